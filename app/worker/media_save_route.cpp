#include "worker/media_save_route.h"

namespace tonewright {

FileResult saveNonElementaryFile(const FileSnapshot &, const QVariantMap &, const QString &, bool,
                                 const WriteOptions &, const CancelFlag &) {
    // The container save is not part of this build yet: refuse rather than
    // pretend, and leave the file as it is.
    return failedFileResult(QStringLiteral("Saving this format is not available yet. The file was not changed."));
}

} // namespace tonewright
