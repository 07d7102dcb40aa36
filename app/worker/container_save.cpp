#include "worker/container_save.h"

#include "media/file_opening.h"
#include "media/sha256.h"
#include "media/tag_calls.h"
#include "worker/chapter_workers.h"
#include "worker/dff_review.h"
#include "worker/hashed_copy.h"
#include "worker/save_protocol.h"
#include "worker/written_metadata.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLockFile>
#include <QTemporaryFile>

#include <memory>
#include <optional>

namespace tonewright {

namespace {

const QString kDffPolicy = QStringLiteral("__dff");
const QString kDffExpected = QStringLiteral("__dffExpected");

// How this save words the steps it shares with the elementary save; its
// backups are named in local time.
const SaveRow kRow{
    BackupClock::Local,
    QStringLiteral("The current file is read-only."),
    QStringLiteral("Another Tonewright writer holds this file."),
    QStringLiteral("Cannot create the write lock beside this file. Original preserved."),
    QStringLiteral("Cannot create the write lock beside this file. Original preserved."),
    QStringLiteral("A complete backup could not be created. Original preserved."),
    QStringLiteral("Cannot publish the backup. Original preserved."),
    QStringLiteral("Cannot preserve the original modification time."),
};

// 64 lower-case hexadecimal characters, and nothing that decoding would skip.
bool isLowerHexDigest(const QVariant &value) {
    if (value.typeId() != QMetaType::QString) return false;
    const QString text = value.toString();
    if (text.size() != 64) return false;
    const QByteArray raw = QByteArray::fromHex(text.toLatin1());
    return raw.size() == 32 && QString::fromLatin1(raw.toHex()) == text;
}

// A DSDIFF file carries its title and artist twice, so any change to its
// metadata must be the one the user reviewed on a copy.
QString reviewGateRefusal(const FileSnapshot &snapshot, const QVariantMap &draft) {
    const bool staged = draft.contains(kDffPolicy);
    if (snapshot.format != QLatin1String("Dff")) {
        if (staged || draft.contains(kDffExpected))
            return QStringLiteral("Native DFF review cannot be applied to another format.");
        return {};
    }
    if (staged ? !isLowerHexDigest(draft.value(kDffExpected)) : draft != snapshot.fieldModel)
        return QStringLiteral("Review and apply native DFF text choices before saving metadata.");
    return {};
}

// The source must still be a readable regular file; a copy's target must
// not exist yet; neither may change the extension.
QString targetRefusal(const QFileInfo &source, const QFileInfo &destination, bool inPlace) {
    if (source.isSymLink() || !source.isFile() || !source.isReadable())
        return QStringLiteral("The source is no longer a readable regular file.");
    if (!inPlace && (destination.exists() || destination.isSymLink()))
        return QStringLiteral("Choose a new filename; existing files are protected.");
    if (destination.suffix().compare(source.suffix(), Qt::CaseInsensitive) != 0)
        return QStringLiteral("Keep the original file extension; saving does not convert audio.");
    return {};
}

// The proof of the staged copy, from `staged`, its fresh inspection: the
// read-back proves the staged audio with the same proof and format the open
// took, and fails with the proof's own sentence when it cannot take one, so
// the copy is read for its proof once rather than twice. Nothing is backed
// up yet, so no failure names a backup.
std::optional<FileResult> proveStaged(const FileSnapshot &snapshot, const QVariantMap &draft,
                                      const CancelFlag &cancel, const FileResult &staged) {
    const auto fail = [&](const QString &message) { return failedMediaSave(message, {}, cancel); };
    if (!staged.ok) return staged;
    if (!snapshot.audioProof.isEmpty() && staged.file.audioProof != snapshot.audioProof)
        return fail(QStringLiteral("Audio preservation check failed. Original preserved."));
    const QByteArray stagedDigest = staged.file.sha256;
    if (draft.contains(kDffPolicy) && QString::fromLatin1(stagedDigest.toHex()) != draft.value(kDffExpected).toString())
        return fail(QStringLiteral("DFF staged bytes differ from the reviewed result. Original preserved."));
    if (snapshot.raw.value(QStringLiteral("sourceReadOnly")).toBool() && stagedDigest != snapshot.sha256)
        return fail(QStringLiteral("Read-only metadata copy changed source bytes. Original preserved."));
    QString error;
    if (!verifyWrittenMetadata(draft, staged.file.fieldModel, snapshot.format, error, staged.file.raw) ||
        !verifyWrittenChapters(snapshot, draft, staged.file, cancel, error))
        return fail(error.isEmpty() ? QStringLiteral("Metadata readback failed.") : error);
    return std::nullopt;
}

} // namespace

FileResult failedMediaSave(const QString &message, const QString &backupPath, const CancelFlag &cancel) {
    FileResult result = failedFileResult(message, isCancelled(cancel));
    result.backupPath = backupPath;
    return result;
}

FileResult saveMediaFile(const FileSnapshot &snapshot, const QVariantMap &draft, const QString &target, bool inPlace,
                         const WriteOptions &options, const CancelFlag &cancel, const MediaSaveHooks &hooks) {
    QString backupPath;
    const auto fail = [&](const QString &message) { return failedMediaSave(message, backupPath, cancel); };
    // Without a backup there is nothing to point at, so the sentence ends at its first clause.
    const auto retained = [&](const QString &first) {
        return backupPath.isEmpty() ? first : first + QStringLiteral(" Backup retained: ") + backupPath;
    };
    const auto reach = [&](MediaSavePoint point, const QString &stagingPath) {
        if (hooks.reached) hooks.reached(point, stagingPath);
    };
    const auto refused = [&](MediaSaveRefusal what) { return hooks.refuse && hooks.refuse(what); };

    if (const QString refusal = reviewGateRefusal(snapshot, draft); !refusal.isEmpty()) return fail(refusal);
    if (isCancelled(cancel)) return fail(QStringLiteral("Cancelled."));

    // An in-place save writes the opened file whatever name it is given.
    const QString destination = inPlace ? snapshot.path : target;
    const QFileInfo source(snapshot.path);
    const QFileInfo destinationInfo(destination);
    if (const QString refusal = targetRefusal(source, destinationInfo, inPlace); !refusal.isEmpty())
        return fail(refusal);

    // Declared first so that it is released last, after every file below is settled.
    std::unique_ptr<QLockFile> lock;
    if (inPlace) {
        if (!source.isWritable() || refused(MediaSaveRefusal::Writable)) return fail(kRow.readOnly);
        if (options.preventEmptyWrite && !keepsAnyField(draft))
            return fail(QStringLiteral("Clearing every standard field is blocked in Settings."));
        lock = std::make_unique<QLockFile>(saveLockName(snapshot.path));
        if (const QString refusal = lockForSave(*lock, refused(MediaSaveRefusal::Lock), kRow); !refusal.isEmpty())
            return fail(refusal);
    }
    reach(MediaSavePoint::Checked, {});

    QFile original(snapshot.path);
    if (!original.open(QIODevice::ReadOnly) || original.size() != snapshot.size)
        return fail(QStringLiteral("The source changed. Open it again."));
    QTemporaryFile staging(
        stagingTemplate(destinationInfo.absolutePath(), QStringLiteral(".tonewright-media-"), source.suffix()));
    if (!staging.open()) return fail(QStringLiteral("Cannot create a temporary file in the selected folder."));
    {
        Sha256 hash;
        if (!copyStreamHashing(original, staging, hash, cancel) || finishedDigest(hash) != snapshot.sha256)
            return fail(QStringLiteral("The source changed or staging failed. Original preserved."));
    }

    // The tag library sees every edit and the review's policy; the reviewed
    // digest stays here, where the staged bytes are held against it.
    QVariantMap edits = draft;
    edits.remove(kDffExpected);
    const QJsonObject reply = inspectMediaFile(staging, edits, cancel);
    if (!replySucceeded(reply) || !staging.flush()) {
        const QString error = reply.value(QStringLiteral("error")).toString();
        return fail(error.isEmpty() ? QStringLiteral("Metadata staging failed.") : error);
    }
    reach(MediaSavePoint::StagedEdit, staging.fileName());

    // In place, the staged bytes are hashed again before they replace the
    // file, so one identity read of the private copy is enough here.
    FileResult staged = inspectForOpen(staging.fileName(), cancel, {},
                                       inPlace ? IdentityReads::Once : IdentityReads::Twice);
    if (auto failure = proveStaged(snapshot, draft, cancel, staged)) return *failure;
    const QByteArray stagedDigest = staged.file.sha256;
    reach(MediaSavePoint::Proven, staging.fileName());

    if (inPlace && options.backupBeforeWrite) {
        SaveBackup backup(snapshot.path);
        Sha256 hash;
        if (!backup.open(refused(MediaSaveRefusal::BackupCreate)) ||
            !copyStreamHashing(original, backup.file(), hash, cancel) || finishedDigest(hash) != snapshot.sha256)
            return fail(kRow.backupNotMade);
        if (!backup.publish(kRow.backupClock, refused(MediaSaveRefusal::BackupPublish)))
            return fail(kRow.backupNotPublished);
        backupPath = backup.publishedPath();
    }
    reach(MediaSavePoint::BackupPublished, staging.fileName());
    original.close();

    if (inPlace) {
        // The proven staged copy itself replaces the file, by one rename or
        // not at all: its bytes are held against the proof once more, and it
        // takes the original's permissions (and, when asked, its time).
        Sha256 hash;
        if (refused(MediaSaveRefusal::ReplacementOpen) || !hashStream(staging, hash, cancel) ||
            finishedDigest(hash) != stagedDigest || !giveModeOf(snapshot.path, staging))
            return fail(retained(QStringLiteral("Cannot stage atomic replacement.")));
        if (options.preserveModifiedTime &&
            !keepModifiedTime(staging, source.lastModified(), refused(MediaSaveRefusal::ModifiedTime)))
            return fail(kRow.timeNotKept);
    }
    reach(MediaSavePoint::ReplacementStaged, staging.fileName());

    // Only the digest is compared, so the original is hashed, not inspected
    // again. A cancel makes the re-read fail too; it is reported as what it is.
    const QByteArray current = digestOfFile(snapshot.path, cancel);
    if (isCancelled(cancel)) return fail(QStringLiteral("Cancelled."));
    if (current != snapshot.sha256) return fail(retained(QStringLiteral("The original changed before publication.")));

    // A copy is the source's file under a new name: it keeps the source's permissions.
    const bool published =
        inPlace ? !refused(MediaSaveRefusal::Publish) && replaceWithStaged(staging, snapshot.path)
                : !refused(MediaSaveRefusal::Publish) &&
                      publishCopy(staging, snapshot.path, destinationInfo.absoluteFilePath());
    if (!published) return fail(retained(QStringLiteral("Cannot publish metadata output.")));
    reach(MediaSavePoint::Published, staging.fileName());

    FileResult result = std::move(staged);
    result.ok = true;
    result.cancelled = false;
    result.message.clear();
    result.file.path = QFileInfo(destination).canonicalFilePath();
    result.backupPath = backupPath;
    result.written = inPlace;
    // After the commit the save is no longer cancellable: the read-back runs to its end.
    if (inPlace && options.verifyAfterWrite && !readsBackAs(snapshot.path, stagedDigest)) {
        result.ok = false;
        result.message = retained(QStringLiteral("Metadata was written, but post-write verification failed."));
    }
    return result;
}

} // namespace tonewright
