/*
 * Tries a native text policy for a DSDIFF file on a temporary copy and returns the digest of the
 * resulting bytes, which a save can then demand of its own staged copy. Refusals that need no file
 * come first, then a hashed copy, the tag library's edit, a fresh inspection, and the same
 * metadata and chapter checks the save uses. The source is only read, and the copy is removed when
 * the function returns.
 */
#include "worker/dff_review.h"

#include "media/file_opening.h"
#include "media/sha256.h"
#include "media/tag_calls.h"
#include "worker/chapter_workers.h"
#include "worker/hashed_copy.h"
#include "worker/written_metadata.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryFile>

namespace tonewright {

// The flag is read at the moment of failure, so a copy stopped by a cancel is marked cancelled
// even though its sentence speaks of the source.
FileResult failedReviewResult(const QString &message, const CancelFlag &cancel) {
    return failedFileResult(message, isCancelled(cancel));
}

FileResult previewDffNative(const FileSnapshot &snapshot, const QVariantMap &draft, const QString &policy,
                            const CancelFlag &cancel) {
    if (isCancelled(cancel)) return failedReviewResult(QStringLiteral("Cancelled."), cancel);
    const bool knownPolicy = policy == QLatin1String("sync") || policy == QLatin1String("preserve") ||
                             policy == QLatin1String("remove");
    if (snapshot.format != QLatin1String("Dff") || snapshot.raw.value(QStringLiteral("sourceReadOnly")).toBool() ||
        !knownPolicy)
        return failedReviewResult(QStringLiteral("Choose a supported native DFF text policy."), cancel);
    // The insert below would replace an existing "__dff" while an old "__dffExpected" digest
    // stayed in the plan.
    if (draft.contains(QStringLiteral("__dff")) || draft.contains(QStringLiteral("__dffExpected")))
        return failedReviewResult(QStringLiteral("Clear the staged DFF review before changing its choice."), cancel);

    QFile source(snapshot.path);
    if (!source.open(QIODevice::ReadOnly) || source.size() != snapshot.size)
        return failedReviewResult(QStringLiteral("The source changed. Open it again."), cancel);
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/tonewright-dff-review-XXXXXX.dff"));
    {
        // Hashing while copying proves that the copied bytes are the inspected ones, which catches
        // a change that kept the file size.
        Sha256 hash;
        bool copied = copy.open() && copyStreamHashing(source, copy, hash, cancel);
        if (copied) {
            const auto digest = hash.finish();
            copied = QByteArray(reinterpret_cast<const char *>(digest.data()),
                                static_cast<qsizetype>(digest.size())) == snapshot.sha256;
        }
        if (!copied)
            return failedReviewResult(
                QStringLiteral("DFF source changed or review staging failed. Original preserved."), cancel);
    }
    source.close();

    // The policy goes into a separate plan, so the checks below still compare against the draft as
    // it was given.
    QVariantMap plan = draft;
    plan.insert(QStringLiteral("__dff"), QVariantMap{{QStringLiteral("native"), policy}});
    const QJsonObject reply = inspectMediaFile(copy, plan, cancel);
    // The flush must come before the inspection, which opens the copy by name and would miss bytes
    // still buffered here.
    if (!replySucceeded(reply) || !copy.flush()) {
        const QString error = reply.value(QStringLiteral("error")).toString();
        return failedReviewResult(error.isEmpty() ? QStringLiteral("DFF review staging failed.") : error, cancel);
    }

    FileResult reviewed = inspectForOpen(copy.fileName(), cancel);
    if (!reviewed.ok) return reviewed;
    QString error;
    // The audio proof is compared first and sets no sentence, so a mismatch there leaves `error`
    // empty and selects the general message below.
    const bool preserved =
        reviewed.file.audioProof == snapshot.audioProof &&
        verifyWrittenMetadata(draft, reviewed.file.fieldModel, QStringLiteral("Dff"), error, reviewed.file.raw) &&
        verifyWrittenChapters(snapshot, draft, reviewed.file, cancel, error);
    if (!preserved)
        return failedReviewResult(
            error.isEmpty() ? QStringLiteral("Complete DFF audio/chunk/index preservation failed during review.")
                            : error,
            cancel);

    FileResult result;
    result.ok = true;
    // "approvedHash" is 64 lower-case hexadecimal characters, the form the save requires in
    // "__dffExpected". The copy's snapshot is not returned whole, as its path names a file about
    // to be removed.
    result.review = QVariantMap{
        {QStringLiteral("ready"), true},
        {QStringLiteral("action"), policy},
        {QStringLiteral("approvedHash"), QString::fromLatin1(reviewed.file.sha256.toHex())},
        {QStringLiteral("target"), reviewed.file.raw},
        {QStringLiteral("sourceNative"), snapshot.raw.value(QStringLiteral("nativeDff"))},
    };
    return result;
}

} // namespace tonewright
