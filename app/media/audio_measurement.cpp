/*
 * Measures the peak and, on request, the spectrum of an edited timeline by decoding it to raw
 * floats through ffmpeg. Three activities overlap: a side task describes the source while this
 * thread hashes it and then runs the decode. Decoded bytes collect in `pending` until the
 * description arrives and the meter can be built, after which they are measured as they come.
 * peakNormalize uses the same path with the gain set to zero and derives a gain from the peak.
 */
#include "media/audio_measurement.h"

#include "base/side_task.h"
#include "media/level_meter.h"
#include "media/streamed_decode.h"
#include "media/technical_properties.h"
#include "media/tool_runner.h"

#include <cmath>
#include <optional>

namespace tonewright {

namespace {

const QString kOutOfBounds = QStringLiteral("Unsupported channel/rate or invalid analysis range.");

// Decoded bytes kept while the source's description is still awaited.
constexpr qsizetype kMaxWaitingBytes = 16 * 1024 * 1024;

} // namespace

// Continues from the edit graph's [out] label, cuts the range and restarts its timestamps at zero.
// Channel 1 adds pan=mono|c0=c1, which leaves that channel alone; -1 adds nothing and keeps the
// full layout.
QString measurementFilterGraph(const QString &editGraph, qint64 startMs, qint64 endMs, int channel) {
    QString graph = editGraph;
    graph += QStringLiteral(";[out]atrim=start=%1:end=%2,asetpts=PTS-STARTPTS")
                 .arg(millisecondsAsSeconds(startMs), millisecondsAsSeconds(endMs));
    if (channel >= 0) graph += QStringLiteral(",pan=mono|c0=c%1").arg(channel);
    graph += QStringLiteral("[analysis]");
    return graph;
}

// The range is in milliseconds of the edited timeline, not of the source file. A negative `endMs`
// means its end, and `channel` -1 means all channels.
AudioJobResult measureAudio(const FileSnapshot &source, const EditList &list, const EditEffects &effects,
                            const CancelFlag &cancel, qint64 startMs, qint64 endMs, int channel, bool spectrum) {
    const QString editGraph = buildEditFilterGraph(list, effects);
    const QString ffmpeg = findFfmpeg();
    if (editGraph.isEmpty() || ffmpeg.isEmpty())
        return failedAudioJob(QStringLiteral("Invalid processing plan or FFmpeg unavailable."));
    // ffprobe describes the source while it is hashed and decoded: the
    // decode's output waits until the description gives its channels. The
    // decode starts only once the identity is known, so a source changed
    // during the decode is reported as such.
    SideTask<QVariantMap> inspection(cancel, [path = source.path](const CancelFlag &own) {
        return inspectTechnicalProperties(path, own);
    });
    if (!fileMatchesSha256(source.path, source.sha256, cancel))
        return failedAudioJob(QStringLiteral("Source changed or analysis cancelled. Reopen it."));

    const qint64 total = editListDuration(list);
    if (endMs < 0) endMs = total;
    // With a total of 5,000 ms, 0 to -1 becomes 0 to 5,000, while a start of 5,000 is refused as
    // empty. The upper limit of `channel` has to wait for the description in prepare().
    if (channel < -1 || startMs < 0 || startMs >= endMs || endMs > total) return failedAudioJob(kOutOfBounds);

    // An empty meter also signals that the description has not been accepted yet; `refused` tells
    // a rejected description from one not yet taken.
    std::optional<LevelMeter> meter;
    int sampleRate = 0;
    bool refused = false;
    // False when the description refuses the source; else the meter is ready.
    const auto prepare = [&] {
        // The description is taken once: success fills `meter` and failure sets `refused`, and the
        // code after the decode looks at both before it calls prepare() again.
        const QVariantMap technical = inspection.take();
        const qint64 channels = technical.value(QStringLiteral("channels")).toLongLong();
        const qint64 rate = technical.value(QStringLiteral("sampleRate")).toLongLong();
        // Missing values read as 0 and are refused here. For a stereo source `channel` may be 0 or
        // 1.
        if (channels < 1 || channels > kMaxMeasuredChannels || rate < 1 || rate > kMaxMeasuredRate ||
            channel >= channels) {
            refused = true;
            return false;
        }
        // A chosen channel arrives alone, already reduced to mono by the filter graph, so the
        // meter must count one channel whatever the source has.
        const int analysed = channel >= 0 ? 1 : static_cast<int>(channels);
        sampleRate = static_cast<int>(rate);
        meter.emplace(analysed, std::max(channel, 0),
                      spectrum ? std::optional(makeSpectrumAccumulator(analysed, sampleRate, startMs, endMs))
                               : std::nullopt);
        return true;
    };
    // A false from consume() ends up as the non-finite audio message, and too many samples as
    // exceeded bounds.
    const auto measure = [&](QByteArray &bytes) {
        if (!meter->consume(bytes)) return DecodeStep::Refuse;
        return meter->sampleCount() > kMaxMeasuredSamples ? DecodeStep::Overrun : DecodeStep::Continue;
    };

    // Floating-point output keeps samples above full scale, where an integer format would clip
    // them. The clipping test of the export depends on seeing such peaks.
    const QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                QStringLiteral("-protocol_whitelist"), QStringLiteral("file"), QStringLiteral("-i"),
                                source.path, QStringLiteral("-filter_complex"),
                                measurementFilterGraph(editGraph, startMs, endMs, channel), QStringLiteral("-map"),
                                QStringLiteral("[analysis]"), QStringLiteral("-f"), QStringLiteral("f32le"),
                                QStringLiteral("-")};
    QByteArray pending;
    DecodeOutcome outcome = runStreamedDecode(
        ffmpeg, arguments, cancel, DecodeBounds(kMeasurementTimeLimitMs, kMeasurementErrorCap), pending,
        [&](QByteArray &bytes) {
            // Continue without touching `bytes` lets them collect in `pending`. The limit of 16
            // MiB is 4,194,304 floats, about 44 seconds of stereo at 48 kHz.
            if (!meter) {
                // At most kMaxWaitingBytes wait; beyond that the decode waits for the description.
                if (!inspection.ready() && bytes.size() < kMaxWaitingBytes) return DecodeStep::Continue;
                if (!prepare()) return DecodeStep::Refuse;
            }
            return measure(bytes);
        });
    // A cancel once the decode has started is the decode's; otherwise the
    // description's refusal comes first, as when it was taken before the decode.
    const QString cancelledDecode = QStringLiteral("Peak measurement cancelled or exceeded its bounds.");
    if (!refused && !meter && isCancelled(cancel)) return failedAudioJob(cancelledDecode);
    // A short decode can end before the description is ready, in which case prepare() is called
    // here for the first time. After this line the meter exists.
    if (refused || (!meter && !prepare())) return failedAudioJob(kOutOfBounds);
    // Output that came before the description is measured now.
    if (outcome.end == DecodeEnd::Finished && !pending.isEmpty()) {
        // The late result is written into `outcome`, so the switch below treats it as if the
        // decode itself had stopped for that reason.
        const DecodeStep late = measure(pending);
        if (late == DecodeStep::Refuse) outcome.end = DecodeEnd::Refused;
        if (late == DecodeStep::Overrun) outcome.end = DecodeEnd::Overrun;
    }
    switch (outcome.end) {
    case DecodeEnd::NotStarted:
        return failedAudioJob(QStringLiteral("Cannot start peak measurement."));
    case DecodeEnd::Refused:
        return failedAudioJob(QStringLiteral("Non-finite decoded audio. Processing refused."));
    case DecodeEnd::Overrun:
        return failedAudioJob(cancelledDecode);
    case DecodeEnd::Finished:
        break;
    }
    // Bytes still pending at this point were not taken by the meter, and a count of zero means
    // that no audio was decoded. Either way the peak would not stand for the whole range.
    if (!outcome.exitedCleanly || !pending.isEmpty() || meter->sampleCount() == 0)
        return failedAudioJob(QStringLiteral("Could not measure decoded audio."));
    // Repeats the identity check because ffmpeg opened the file by its path after the first one.
    if (!fileMatchesSha256(source.path, source.sha256, cancel))
        return failedAudioJob(QStringLiteral("Source changed during peak measurement."));
    if (!meter->endsOnWholeFrame()) return failedAudioJob(QStringLiteral("Incomplete decoded channel frame."));

    AudioJobResult result;
    result.ok = true;
    result.peak = meter->peak();
    result.sampleRate = sampleRate;
    result.channels = meter->channelReport();
    if (spectrum) result.metrics = meter->spectrumReport();
    return result;
}

// `effects` is a copy, so clearing its gain does not reach the caller. The returned gain is
// therefore the full value to set, not an addition to the current one. The job proposes it and
// writes no file.
AudioJobResult peakNormalize(const FileSnapshot &source, const EditList &list, EditEffects effects, double targetDb,
                             const CancelFlag &cancel) {
    // NaN compares false with both limits and would slip through them, so finiteness is tested
    // first.
    if (!std::isfinite(targetDb) || targetDb < kMinPeakTargetDb || targetDb > kMaxPeakTargetDb)
        return failedAudioJob(QStringLiteral("Choose a peak target from −24 to −0.1 dBFS."));
    effects.gainDb = 0.0;
    AudioJobResult result = measureAudio(source, list, effects, cancel, 0, -1, -1, false);
    if (!result.ok) return result;
    // Must precede the logarithm, which has no finite value for a peak of zero.
    if (result.peak <= kSilentPeak) return failedAudioJob(QStringLiteral("Silent audio cannot be peak normalized."));
    // A peak of 0.5 is about -6.02 dB, so a target of -1 gives a gain of about +5.02 dB.
    const double gain = targetDb - 20.0 * std::log10(result.peak);
    // An out-of-range gain is refused, not clamped, because a clamped one would miss the target. A
    // peak of 0.01 with a target of -1 would need +39 dB and fails.
    if (gain < kMinGainDb || gain > kMaxGainDb)
        return failedAudioJob(QStringLiteral("Normalization would exceed the −60 to +24 dB gain bounds."));
    result.gainDb = gain;
    return result;
}

} // namespace tonewright
