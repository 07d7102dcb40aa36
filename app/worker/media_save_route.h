// Where the saves hand every file that is not an elementary stream: the
// container save, which edits it through the tag library's media adapter.
#pragma once

#include "base/cancel_flag.h"
#include "base/job_result.h"
#include "worker/write_options.h"

#include <QString>
#include <QVariantMap>

namespace tonewright {

// Saves `draft` into `destination` (the snapshot's own path when `inPlace`)
// and answers the container save's result unchanged.
FileResult saveNonElementaryFile(const FileSnapshot &snapshot, const QVariantMap &draft, const QString &destination,
                                 bool inPlace, const WriteOptions &options, const CancelFlag &cancel);

} // namespace tonewright
