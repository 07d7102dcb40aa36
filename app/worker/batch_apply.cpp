/*
 * Walks the reviewed entries in order and appends exactly one file result for each, so both lists
 * share their indices. Neither a failed save nor a cancel ends the loop: after a cancel the
 * remaining ready rows are marked as not written.
 */
#include "worker/batch_apply.h"

namespace tonewright {

namespace {

const QString kStatus = QStringLiteral("status");
const QString kMessage = QStringLiteral("message");

// `written` is tested before `cancelled`, so a file that was already changed is never reported as
// merely cancelled or failed.
QString statusOf(const FileResult &saved) {
    if (saved.ok) return QStringLiteral("Written");
    if (saved.written) return QStringLiteral("Written — verification failed");
    if (saved.cancelled) return QStringLiteral("Cancelled");
    return QStringLiteral("Failed");
}

QString messageOf(const FileResult &saved) {
    if (!saved.ok) return saved.message;
    return saved.backupPath.isEmpty() ? QStringLiteral("Metadata verified.")
                                      : QStringLiteral("Original backup retained.");
}

} // namespace

BatchResult applyBatch(const QList<BatchEntry> &entries, const WriteOptions &options, const CancelFlag &cancel,
                       const SaveHooks &hooks) {
    BatchResult result;
    result.entries = entries;
    for (BatchEntry &entry : result.entries) {
        // Such a row keeps the status and message the review gave it.
        if (!entry.ready) {
            result.fileResults.append(FileResult());
            continue;
        }
        // Cleared ahead of every outcome, so applying the returned entries again writes nothing.
        entry.ready = false;
        if (isCancelled(cancel)) {
            entry.row.insert(kStatus, QStringLiteral("Not written"));
            entry.row.insert(kMessage, QStringLiteral("Cancelled before this file."));
            result.fileResults.append(FileResult());
            continue;
        }
        FileResult saved = saveInPlace(entry.snapshot, entry.plan, options, cancel, hooks);
        entry.row.insert(kStatus, statusOf(saved));
        entry.row.insert(kMessage, messageOf(saved));
        entry.row.insert(QStringLiteral("backupPath"), saved.backupPath);
        entry.row.insert(QStringLiteral("committed"), saved.written);
        // Moved last, since the row above still reads from it.
        result.fileResults.append(std::move(saved));
    }
    return result;
}

} // namespace tonewright
