/*
 * Passes its arguments straight through to saveMediaFile and returns that result, adding no check
 * of its own.
 */
#include "worker/media_save_route.h"

#include "worker/container_save.h"

namespace tonewright {

FileResult saveNonElementaryFile(const FileSnapshot &snapshot, const QVariantMap &draft, const QString &destination,
                                 bool inPlace, const WriteOptions &options, const CancelFlag &cancel) {
    return saveMediaFile(snapshot, draft, destination, inPlace, options, cancel);
}

} // namespace tonewright
