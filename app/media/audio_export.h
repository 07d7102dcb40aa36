// Export of an edited timeline into a new WAV, FLAC or MP3 file: measured
// first so nothing clips, rendered into a staged file beside the target,
// checked with ffprobe, and only then published, never over an existing file.
#pragma once

#include "base/job_result.h"
#include "media/audio_job.h"
#include "media/edit_timeline.h"

#include <QStringList>
#include <QVariantMap>

namespace tonewright {

inline constexpr double kMaxExportPeak = 1.000001;
inline constexpr qint64 kExportTimeLimitMs = 600'000;
inline constexpr qsizetype kExportErrorCap = 32'768;
inline constexpr qint64 kMaxExportBytes = 4'294'967'296; // 4 GiB
inline constexpr int kExportPollMs = 50;
inline constexpr qint64 kMp3DurationToleranceMs = 100;
inline constexpr qint64 kLosslessDurationToleranceMs = 5;

// The ffmpeg arguments that render `graph` from `sourcePath` into `stagedPath`
// as `format` ("wav", "flac" or "mp3") with the standard fields of `metadata`.
QStringList exportArguments(const QString &sourcePath, const QString &graph, const QVariantMap &metadata,
                            const QString &format, const QString &stagedPath);

// On success `path` is the new file's absolute path and `durationMs` its
// verified length. On failure nothing is left behind.
AudioJobResult exportAudio(const FileSnapshot &source, const QVariantMap &metadata, const EditList &list,
                           const QString &outputPath, const CancelFlag &cancel, const EditEffects &effects);

} // namespace tonewright
