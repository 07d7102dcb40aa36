/*
 * Decodes one audio stream through ffmpeg to 8 kHz stereo floats and folds them into peaks as they
 * arrive, so the whole decode is never held in memory. The file's hash is checked before and after
 * the decode, which ties the peaks to the expected content. Failures come back as a failed job
 * with a message; peaks and duration are set only at the end.
 */
#include "media/waveform.h"

#include "media/streamed_decode.h"
#include "media/tool_runner.h"
#include "media/waveform_peaks.h"

namespace tonewright {

AudioJobResult buildWaveform(const QString &path, const QByteArray &expectedSha256, const CancelFlag &cancel,
                             int channel) {
    const QString ffmpeg = findFfmpeg();
    if (ffmpeg.isEmpty()) return failedAudioJob(QStringLiteral("FFmpeg is needed to build waveforms."));
    if (!fileMatchesSha256(path, expectedSha256, cancel))
        return failedAudioJob(QStringLiteral("Source changed or waveform cancelled. Reopen the file."));
    if (channel < -1 || channel > kMaxWaveformChannel)
        return failedAudioJob(QStringLiteral("Invalid waveform channel."));

    QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                          QStringLiteral("-protocol_whitelist"), QStringLiteral("file"), QStringLiteral("-i"), path,
                          QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-vn")};
    // Channel 3 gives "pan=mono|c0=c3". The later "-ac 2" spreads that mono signal over two
    // channels, so the frame size stays the same in both modes.
    if (channel >= 0) arguments << QStringLiteral("-af") << QStringLiteral("pan=mono|c0=c%1").arg(channel);
    arguments << QStringLiteral("-ac") << QStringLiteral("2") << QStringLiteral("-ar") << QString::number(kWaveformRate)
              << QStringLiteral("-f") << QStringLiteral("f32le") << QStringLiteral("-");

    WaveformBuckets buckets;
    QByteArray pending;
    const DecodeOutcome outcome = runStreamedDecode(
        ffmpeg, arguments, cancel, DecodeBounds(kWaveformTimeLimitMs, kWaveformErrorCap), pending, [&](QByteArray &bytes) {
            buckets.consume(bytes);
            // The count is tested after a piece is consumed, so it can pass the limit by part of a
            // piece; exactly the limit still continues.
            return buckets.frameCount() > kMaxWaveformFrames ? DecodeStep::Overrun : DecodeStep::Continue;
        });
    switch (outcome.end) {
    case DecodeEnd::NotStarted:
        return failedAudioJob(QStringLiteral("Cannot start waveform decoding."));
    case DecodeEnd::Overrun:
    case DecodeEnd::Refused:
        return failedAudioJob(QStringLiteral("Waveform cancelled or exceeded the 12-hour/3-minute decoding bounds."));
    case DecodeEnd::Finished:
        break;
    }
    // Must precede peaks(): a clip under 64 frames has no closed bucket until now.
    buckets.finish();
    // Bytes left in pending mean that the output broke off inside an 8-byte frame.
    if (!outcome.exitedCleanly || !pending.isEmpty() || buckets.frameCount() == 0)
        return failedAudioJob(QStringLiteral("Could not decode a waveform for this file."));
    if (!fileMatchesSha256(path, expectedSha256, cancel))
        return failedAudioJob(QStringLiteral("The source changed while decoding. Reopen it."));

    AudioJobResult result;
    result.ok = true;
    // Multiplying first keeps the milliseconds: 20000 frames give 2500.
    result.durationMs = buckets.frameCount() * 1000 / kWaveformRate;
    result.peaks = buckets.peaks();
    return result;
}

} // namespace tonewright
