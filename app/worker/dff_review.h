// The DSDIFF native-text review: the whole draft and the chosen policy for
// the native title and artist are applied to a private copy, proven, and
// summed up with the digest that the save must later reproduce exactly.
#pragma once

#include "base/cancel_flag.h"
#include "base/job_result.h"

#include <QString>
#include <QVariantMap>

namespace tonewright {

// On success `ok` and `review` ("ready", "action", "approvedHash", "target",
// "sourceNative"); the source file is only read.
FileResult previewDffNative(const FileSnapshot &snapshot, const QVariantMap &draft, const QString &policy,
                            const CancelFlag &cancel);

// A failed review result; `cancelled` is the flag's state now.
FileResult failedReviewResult(const QString &message, const CancelFlag &cancel);

} // namespace tonewright
