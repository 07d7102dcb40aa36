// The waveform job: a file decoded through ffmpeg into 2,048 peaks for the
// view the user scrubs. The source is only read and proved unchanged.
#pragma once

#include "media/audio_job.h"

namespace tonewright {

inline constexpr int kWaveformRate = 8000; // frames per second of the decode
inline constexpr int kMaxWaveformChannel = 31;
inline constexpr qint64 kWaveformTimeLimitMs = 180'000;
inline constexpr qsizetype kWaveformErrorCap = 8192;
inline constexpr qint64 kMaxWaveformFrames = 345'600'000; // 12 hours at 8 kHz

// `channel` -1 takes a stereo downmix of the whole file; 0..31 only that
// source channel. On success `peaks` and `durationMs` are set.
AudioJobResult buildWaveform(const QString &path, const QByteArray &expectedSha256, const CancelFlag &cancel,
                             int channel);

} // namespace tonewright
