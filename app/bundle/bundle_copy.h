// Saving edits as a new bundle: every file of the opened bundle copied byte
// for byte and checked against the fingerprint taken at opening, the manifest
// and the automation document rewritten with the current mix and read back,
// and the finished folder published under its name in one rename that never
// replaces anything. The opened bundle is only read.
#pragma once

#include "base/cancel_flag.h"
#include "bundle/recording_bundle.h"

#include <QString>

namespace tonewright {

inline constexpr qint64 kBundleCopyPieceBytes = 1'048'576;

// On success `ok` and `text` (the new bundle's absolute path); on failure
// `message`, and no staging folder is left behind.
BundleJobResult saveBundleCopy(const RecordingBundle &bundle, const BundleMix &mix, const QString &destination,
                               const CancelFlag &cancel);

} // namespace tonewright
