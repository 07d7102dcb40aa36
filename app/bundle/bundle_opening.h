// Opening a ".lyro" folder read-only into a RecordingBundle, or refusing it
// with one sentence; and the check that the folder still matches its
// fingerprint, which every later job repeats before it publishes anything.
#pragma once

#include "base/cancel_flag.h"
#include "bundle/recording_bundle.h"

#include <functional>

namespace tonewright {

inline constexpr int kMaxBundleEntries = 1024;
inline constexpr int kMaxBundleFiles = 512;
inline constexpr qint64 kMaxBundleBytes = 8'589'934'592; // 8 GiB
inline constexpr qint64 kMaxBundleFileBytes = 4'294'967'296;
inline constexpr qsizetype kMaxOriginalAssets = 128;
inline constexpr qsizetype kMaxCaptureTracks = 32;
inline constexpr qsizetype kMaxAutomationTargets = 128;
inline constexpr qsizetype kMaxEffectsPerTarget = 32;
inline constexpr qint64 kMaxCdgBytes = 67'108'864;

// Points where a test may change the folder or set the cancel flag at a
// known moment of the job. Unset hooks do nothing.
struct BundleOpenHooks {
    std::function<void(int entryCount)> walkEntry; // before each walk entry is checked
    std::function<void()> afterWalk;               // the fingerprint is taken
    std::function<void()> beforeFinalCheck;        // everything else is done
};

// On success ok with the bundle; on failure the sentence and a default bundle.
BundleJobResult openRecordingBundle(const QString &path, const CancelFlag &cancel,
                                    const BundleOpenHooks &hooks = {});

// True when the folder holds exactly bundle.files with their digests.
bool fingerprintBundle(const RecordingBundle &bundle, const CancelFlag &cancel);

} // namespace tonewright
