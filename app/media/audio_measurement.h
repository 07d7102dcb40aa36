// Measurement of an edited timeline's range at the source's own rate and
// channels (peak, per-channel levels, optionally the spectrum), and the peak
// normalisation built on it.
#pragma once

#include "base/job_result.h"
#include "media/audio_job.h"
#include "media/edit_timeline.h"

namespace tonewright {

inline constexpr int kMaxMeasuredChannels = 32;
inline constexpr qint64 kMaxMeasuredRate = 384'000;
inline constexpr qint64 kMeasurementTimeLimitMs = 600'000;
inline constexpr qsizetype kMeasurementErrorCap = 32'768;
inline constexpr qint64 kMaxMeasuredSamples = 530'841'600'000; // 12 hours at 384 kHz on 32 channels
inline constexpr double kMinPeakTargetDb = -24.0;
inline constexpr double kMaxPeakTargetDb = -0.1;
inline constexpr double kSilentPeak = 1e-7;

// The edit graph followed by the analysed range (output ms) and, for
// `channel` >= 0, that source channel alone, labelled "[analysis]".
QString measurementFilterGraph(const QString &editGraph, qint64 startMs, qint64 endMs, int channel);

// `startMs`/`endMs` are output positions; a negative `endMs` means the end of
// the output. `channel` -1 measures every channel. On success `peak`,
// `sampleRate`, `channels` and (with `spectrum`) `metrics` are set.
AudioJobResult measureAudio(const FileSnapshot &source, const EditList &list, const EditEffects &effects,
                            const CancelFlag &cancel, qint64 startMs, qint64 endMs, int channel, bool spectrum);

// The whole output measured at 0 dB gain (fades kept) and the gain that
// brings its peak to `targetDb`, in `gainDb`.
AudioJobResult peakNormalize(const FileSnapshot &source, const EditList &list, EditEffects effects, double targetDb,
                             const CancelFlag &cancel);

} // namespace tonewright
