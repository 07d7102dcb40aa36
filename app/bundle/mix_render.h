// The bundle mix render: every audible track decoded from the bundle, run
// through its equaliser automation where it has any, levelled, padded or cut
// to the recording's length, summed, and then cut and joined by the edit
// list into one float WAV. The result is checked (format, length, clipping)
// and published under a new name only while the bundle is still as opened.
#pragma once

#include "base/cancel_flag.h"
#include "bundle/recording_bundle.h"
#include "media/audio_job.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace tonewright {

// Bounds of one render. The EQ frame bound and the WAV bound both stop a
// render at about 3 h 6 min of 48 kHz stereo float.
inline constexpr qint64 kBundleToolTimeLimitMs = 600'000;
inline constexpr qsizetype kBundleToolErrorCap = 32'768;
inline constexpr int kBundleMixPollMs = 50;
inline constexpr qint64 kMaxBundleMixBytes = 4'294'967'296; // 4 GiB
inline constexpr qint64 kMaxEqStageFrames = 536'870'912;
inline constexpr int kBundleMixRate = 48'000;
inline constexpr qint64 kMixDurationToleranceMs = 5;
inline constexpr double kMaxMixPeak = 1.000001;
inline constexpr qsizetype kMixFailureDetailBytes = 1024;

// The WAV of `bundle` under `mix` at `destination` (a new file outside the
// bundle). On success `path` is its absolute path, `durationMs` the edit
// list's output length and `peak` the measured sample peak.
AudioJobResult renderBundleMix(const RecordingBundle &bundle, const BundleMix &mix, const QString &destination,
                               bool allowUnsupported, const CancelFlag &cancel);

// One track decoded to raw 48 kHz stereo float at `stagePath` (a new file)
// through its equaliser automation. False with the reason in `error`.
bool decodeEqTrack(const RecordingBundle &bundle, const BundleTrack &track, const TrackMix &trackMix,
                   const QString &stagePath, const CancelFlag &cancel, QString &error);

// The mixdown's -filter_complex graph from the audible tracks to "[out]", and
// its input arguments in `inputs`. `stageFiles` maps a track index to its EQ
// stage file. Empty with the reason in `error` when nothing is audible.
QString bundleMixArguments(const RecordingBundle &bundle, const BundleMix &mix, const QMap<int, QString> &stageFiles,
                           QStringList &inputs, QString &error);

// The executable `program` on the search path, or empty.
QString findExecutableTool(const QString &program);

// True when `track` of `mix` takes part in the mix: available, not muted,
// and soloed whenever any track is.
bool isAudibleTrack(const RecordingBundle &bundle, const BundleMix &mix, qsizetype track);

// True when `path`, once its folder is resolved through links, lies in the
// bundle folder or below it. Jobs use it so that a symlinked or differently
// spelled folder cannot put their working files inside the opened bundle.
bool isInsideBundle(const RecordingBundle &bundle, const QString &path);

} // namespace tonewright
