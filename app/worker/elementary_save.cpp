#include "worker/elementary_save.h"

#include "worker/media_save_route.h"

namespace tonewright {

FileResult saveInPlace(const FileSnapshot &snapshot, const QVariantMap &draft, const WriteOptions &options,
                       const CancelFlag &cancel, const SaveHooks &) {
    return saveNonElementaryFile(snapshot, draft, snapshot.path, true, options, cancel);
}

FileResult saveCopy(const FileSnapshot &snapshot, const QVariantMap &draft, const QString &destination,
                    const CancelFlag &cancel, const SaveHooks &) {
    return saveNonElementaryFile(snapshot, draft, destination, false, WriteOptions{}, cancel);
}

} // namespace tonewright
