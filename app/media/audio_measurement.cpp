#include "media/audio_measurement.h"

#include "base/side_task.h"
#include "media/level_meter.h"
#include "media/streamed_decode.h"
#include "media/technical_properties.h"
#include "media/tool_runner.h"

#include <cmath>

namespace tonewright {

namespace {

const QString kOutOfBounds = QStringLiteral("Unsupported channel/rate or invalid analysis range.");

} // namespace

QString measurementFilterGraph(const QString &editGraph, qint64 startMs, qint64 endMs, int channel) {
    QString graph = editGraph;
    graph += QStringLiteral(";[out]atrim=start=%1:end=%2,asetpts=PTS-STARTPTS")
                 .arg(millisecondsAsSeconds(startMs), millisecondsAsSeconds(endMs));
    if (channel >= 0) graph += QStringLiteral(",pan=mono|c0=c%1").arg(channel);
    graph += QStringLiteral("[analysis]");
    return graph;
}

AudioJobResult measureAudio(const FileSnapshot &source, const EditList &list, const EditEffects &effects,
                            const CancelFlag &cancel, qint64 startMs, qint64 endMs, int channel, bool spectrum) {
    const QString editGraph = buildEditFilterGraph(list, effects);
    const QString ffmpeg = findFfmpeg();
    if (editGraph.isEmpty() || ffmpeg.isEmpty())
        return failedAudioJob(QStringLiteral("Invalid processing plan or FFmpeg unavailable."));
    // Both only read the source, so ffprobe describes it while it is hashed.
    SideTask<QVariantMap> inspection(cancel, [path = source.path](const CancelFlag &own) {
        return inspectTechnicalProperties(path, own);
    });
    if (!fileMatchesSha256(source.path, source.sha256, cancel))
        return failedAudioJob(QStringLiteral("Source changed or analysis cancelled. Reopen it."));

    const QVariantMap technical = inspection.take();
    const qint64 channels = technical.value(QStringLiteral("channels")).toLongLong();
    const qint64 rate = technical.value(QStringLiteral("sampleRate")).toLongLong();
    const qint64 total = editListDuration(list);
    if (endMs < 0) endMs = total;
    if (channels < 1 || channels > kMaxMeasuredChannels || rate < 1 || rate > kMaxMeasuredRate || channel < -1 ||
        channel >= channels || startMs < 0 || startMs >= endMs || endMs > total)
        return failedAudioJob(kOutOfBounds);

    const int analysed = channel >= 0 ? 1 : static_cast<int>(channels);
    const int sampleRate = static_cast<int>(rate);
    LevelMeter meter(analysed, std::max(channel, 0),
                     spectrum ? std::optional(makeSpectrumAccumulator(analysed, sampleRate, startMs, endMs))
                              : std::nullopt);
    const QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                QStringLiteral("-protocol_whitelist"), QStringLiteral("file"), QStringLiteral("-i"),
                                source.path, QStringLiteral("-filter_complex"),
                                measurementFilterGraph(editGraph, startMs, endMs, channel), QStringLiteral("-map"),
                                QStringLiteral("[analysis]"), QStringLiteral("-f"), QStringLiteral("f32le"),
                                QStringLiteral("-")};
    QByteArray pending;
    const DecodeOutcome outcome = runStreamedDecode(
        ffmpeg, arguments, cancel, DecodeBounds(kMeasurementTimeLimitMs, kMeasurementErrorCap), pending, [&](QByteArray &bytes) {
            if (!meter.consume(bytes)) return DecodeStep::Refuse;
            return meter.sampleCount() > kMaxMeasuredSamples ? DecodeStep::Overrun : DecodeStep::Continue;
        });
    switch (outcome.end) {
    case DecodeEnd::NotStarted:
        return failedAudioJob(QStringLiteral("Cannot start peak measurement."));
    case DecodeEnd::Refused:
        return failedAudioJob(QStringLiteral("Non-finite decoded audio. Processing refused."));
    case DecodeEnd::Overrun:
        return failedAudioJob(QStringLiteral("Peak measurement cancelled or exceeded its bounds."));
    case DecodeEnd::Finished:
        break;
    }
    if (!outcome.exitedCleanly || !pending.isEmpty() || meter.sampleCount() == 0)
        return failedAudioJob(QStringLiteral("Could not measure decoded audio."));
    if (!fileMatchesSha256(source.path, source.sha256, cancel))
        return failedAudioJob(QStringLiteral("Source changed during peak measurement."));
    if (!meter.endsOnWholeFrame()) return failedAudioJob(QStringLiteral("Incomplete decoded channel frame."));

    AudioJobResult result;
    result.ok = true;
    result.peak = meter.peak();
    result.sampleRate = sampleRate;
    result.channels = meter.channelReport();
    if (spectrum) result.metrics = meter.spectrumReport();
    return result;
}

AudioJobResult peakNormalize(const FileSnapshot &source, const EditList &list, EditEffects effects, double targetDb,
                             const CancelFlag &cancel) {
    if (!std::isfinite(targetDb) || targetDb < kMinPeakTargetDb || targetDb > kMaxPeakTargetDb)
        return failedAudioJob(QStringLiteral("Choose a peak target from −24 to −0.1 dBFS."));
    effects.gainDb = 0.0;
    AudioJobResult result = measureAudio(source, list, effects, cancel, 0, -1, -1, false);
    if (!result.ok) return result;
    if (result.peak <= kSilentPeak) return failedAudioJob(QStringLiteral("Silent audio cannot be peak normalized."));
    const double gain = targetDb - 20.0 * std::log10(result.peak);
    if (gain < kMinGainDb || gain > kMaxGainDb)
        return failedAudioJob(QStringLiteral("Normalization would exceed the −60 to +24 dB gain bounds."));
    result.gainDb = gain;
    return result;
}

} // namespace tonewright
