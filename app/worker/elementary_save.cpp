/*
 * Builds a replacement or a copy from parts computed ahead of any output, then publishes it once
 * its bytes have been checked. Both entry points follow one chain: refuse early, fill a
 * PreparedWrite, stream the audio while hashing source and output, and compare those digests with
 * the opened snapshot and any staged file. Helpers return an empty optional to go on, or a
 * FileResult that the caller returns at once. Order matters: the digests are seeded before the
 * copy starts, and the new tail is hashed before the output digest is finished.
 */
#include "worker/elementary_save.h"

#include "media/field_model.h"
#include "media/file_opening.h"
#include "media/id3_previews.h"
#include "media/sha256.h"
#include "media/tag_calls.h"
#include "worker/chapter_workers.h"
#include "worker/media_save_route.h"
#include "worker/save_protocol.h"
#include "worker/written_metadata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QTemporaryFile>

#include <optional>

namespace tonewright {

namespace {

// 1 MiB per read bounds the memory a copy holds and how long a cancel waits, since the loops look
// at the flag once per chunk.
constexpr qint64 kChunkBytes = 1048576;
// An ID3v1 tag has a fixed size of 128 bytes and sits at the very end of the file.
constexpr qint64 kTailBytes = 128;

// Draft keys outside the ordinary fields. The presence of the first two switches on a conversion
// or a tail write, whatever their value; the third carries the digest approved at review.
const QString kId3 = QStringLiteral("__id3");
const QString kId3v1 = QStringLiteral("__id3v1");
const QString kId3v1Expected = QStringLiteral("__id3v1Expected");

const QString kCancelled = QStringLiteral("Cancelled.");

FileResult fail(const QString &message, bool cancelled = false) { return failedFileResult(message, cancelled); }

// An empty std::function throws when called, so the hook is tested first; without one, no step is
// made to fail.
bool faulted(const SaveHooks &hooks, SaveFault fault) { return hooks.fault && hooks.fault(fault); }

// How this save words the steps it shares with the container save; its
// backups are named in UTC.
const SaveRow kRow{
    BackupClock::Utc,
    QStringLiteral("The current file is read-only. Save a copy instead."),
    QStringLiteral("Another Tonewright writer owns this file. Try again after it finishes."),
    QStringLiteral("Could not create the lock file beside this file: permission denied. The file was not changed."),
    QStringLiteral("Could not create the lock file beside this file. The file was not changed."),
    QStringLiteral("Could not create the required backup. The file was not changed."),
    QStringLiteral("Could not publish the backup. The current file was not replaced."),
    QStringLiteral("Could not preserve modification time. The file was not replaced."),
};

// The device's own sentence for a failed write; never an empty message.
QString writeFailure(const QIODevice &device) {
    const QString reason = device.errorString();
    return reason.isEmpty() ? QStringLiteral("Could not write the new file. The file was not replaced.") : reason;
}

// A short write counts as a failure just as an error does, because write() may return fewer bytes
// than asked, or -1.
bool writeAll(QIODevice &device, const QByteArray &bytes) {
    return device.write(bytes) == bytes.size();
}

// The callback fills the local `reply` through the pointer passed as its context, so it has to run
// before the library call returns.
TagReply describeTag(const QByteArray &tag) {
    TagReply reply;
    tagmason_rich_metadata(spanData(tag), spanSize(tag), nullptr, 0, &receiveJsonAndBytes, &reply);
    return reply;
}

// Everything a write computes from the open source before it writes a byte:
// the new leading tag read back against the draft, the chapter check and the
// reviewed ID3v1 tail.
struct PreparedWrite {
    QByteArray head;   // the original leading bytes, at least audioOffset long
    QByteArray newTag; // the new leading ID3v2 tag
    QJsonObject report; // the tag library's report of the new tag
    // Where the audio starts in the original. In the new file it starts at newTag.size() instead.
    qint64 audioOffset = 0;
    qint64 tailLength = 0; // bytes at the end that are not copied
    // False means an existing ID3v1 tail travels along as the last of the copied bytes.
    bool writesTail = false;
    QByteArray newTail;
    // True when the source has chapters or the draft brings some; it forces staging even for a
    // plain MP3.
    bool chaptersInvolved = false;
};

// An empty optional means success. `out` is filled step by step, so after a failure it may be half
// set and must not be used.
std::optional<FileResult> prepareWrite(QFile &source, const FileSnapshot &snapshot, const QVariantMap &draft,
                                       const CancelFlag &cancel, bool guardEmpty, const SaveHooks &hooks,
                                       PreparedWrite &out) {
    TagReply layout = inspectId3Conversion(source, out.head, draft);
    // Runs ahead of the success test, so a test can also turn a good reply into a failed one.
    if (hooks.editLayout) hooks.editLayout(layout.reply);
    if (!replySucceeded(layout.reply)) return fail(replyFailureMessage(layout.reply));
    out.newTag = layout.bytes;
    // The layout step never answers an offset outside what it read; a reply
    // that does would make the copy drop or duplicate audio bytes.
    const QJsonValue offset = layout.reply.value(QStringLiteral("audioOffset"));
    // A missing or fractional offset becomes -1 and is refused below. The limit of head.size()
    // keeps the later reads of the first audioOffset bytes inside the buffer, and the minimum tag
    // length of 10 makes reading the version byte at index 3 valid.
    out.audioOffset = offset.toInteger(-1);
    if (!offset.isDouble() || out.audioOffset < 0 || out.audioOffset > out.head.size() ||
        out.audioOffset > snapshot.size || !out.newTag.startsWith("ID3") || out.newTag.size() < 10)
        return fail(QStringLiteral("The leading tag's layout does not match the file. Original preserved."));

    // In a conversion the expected fields come from the layout reply; otherwise the draft itself
    // is what the new tag must read back as.
    const bool converting = draft.contains(kId3);
    const QVariantMap fieldSet = converting ? fieldModelFromReply(layout.reply) : draft;
    if (hooks.editStagedTag) hooks.editStagedTag(out.newTag);
    const TagReply readBack = describeTag(out.newTag);
    out.report = readBack.reply;
    QString error;
    // The finished tag bytes are parsed again and compared with the expected fields, so a value
    // lost while building the tag stops the save before any output exists. `error` may stay empty
    // when the parse itself failed, hence the general sentence below.
    if (!replySucceeded(readBack.reply) ||
        !verifyWrittenMetadata(fieldSet, fieldModelFromReply(readBack.reply), snapshot.format, error,
                               readBack.reply.toVariantMap()))
        return fail(error.isEmpty() ? QStringLiteral("Metadata readback failed.") : error);

    FileSnapshot staged = snapshot;
    staged.audioOffset = out.newTag.size();
    staged.raw = readBack.reply.toVariantMap();
    error.clear();
    if (!verifyWrittenChapters(snapshot, draft, staged, cancel, error)) return fail(error, isCancelled(cancel));

    // Either side is enough. A source with 3 chapters and a draft with none still counts, because
    // those chapters had to be carried over or removed.
    out.chaptersInvolved = snapshot.raw.value(QStringLiteral("chapterRecordCount")).toInt() > 0 ||
                           !draft.value(QStringLiteral("__chapters")).toList().isEmpty();

    // Looks at the expected fields and not at the raw draft, so a conversion that would end up
    // with no field is caught too.
    if (guardEmpty && !keepsAnyField(fieldSet))
        return fail(QStringLiteral("Clearing every standard field is blocked by Settings."));

    const TagReply tail = readId3v1Tail(snapshot.trailingBytes);
    out.writesTail = draft.contains(kId3v1);
    // The old tail is dropped when a new one is written and one is really there. Dropping 128
    // bytes without that test would cut off audio.
    out.tailLength = out.writesTail && tail.reply.value(QStringLiteral("present")).toBool() ? kTailBytes : 0;
    if (out.writesTail) {
        // The tail is computed afresh and hashed together with the new leading tag. A change in
        // either since the review gives another digest and stops the save, as does a draft without
        // an approved digest.
        const TagReply review = reviewSecondaryTags(out.head, snapshot.trailingBytes, draft);
        const QByteArray approved = draft.value(kId3v1Expected).toByteArray();
        if (!replySucceeded(review.reply) || !review.reply.value(QStringLiteral("ready")).toBool() ||
            approved.isEmpty() || sha256Hex(out.newTag + review.bytes) != approved)
            return fail(QStringLiteral("Secondary tag no longer matches its approved draft. Review again."));
        out.newTail = review.bytes;
    }
    return std::nullopt;
}

// An MP3 with neither a conversion, a tail write nor chapters goes without staging; its snapshot
// is then derived from the written parts. Other formats are staged in all cases, because their
// snapshot comes from inspecting the staged file.
bool stagingNeeded(const QVariantMap &draft, const QString &format, const PreparedWrite &prepared) {
    return draft.contains(kId3) || draft.contains(kId3v1) || format != QLatin1String("MP3") ||
           prepared.chaptersInvolved;
}

// The sentences one copy loop reports; the two saves word them differently.
struct CopySentences {
    QString cancelled;
    QString unreadable;
    QString grown;
};

// Two running hashes. `source` covers the complete original and can be compared with
// snapshot.sha256; `output` covers the new file in write order: tag, kept audio, new tail.
struct Digests {
    // Both start before the audio copy: the source's head, the new tag.
    explicit Digests(const PreparedWrite &prepared) {
        // The head may reach past the audio start. With a head of 4096 bytes and an audioOffset of
        // 1000, the first 1000 are hashed here and the copy loop adds the rest from 1000 on;
        // hashing the full head would count 3096 bytes twice.
        source.add(prepared.head.constData(), static_cast<std::size_t>(prepared.audioOffset));
        output.add(prepared.newTag.constData(), static_cast<std::size_t>(prepared.newTag.size()));
    }
    Sha256 source;
    Sha256 output;
    // Bytes read from audioOffset on, including a tail that is not written out.
    qint64 copied = 0;
};

// Streams the source from audioOffset to its end into `out` (without the
// dropped tail) and, when given, whole into `backup`, hashing both sides.
std::optional<FileResult> copyAudio(QFile &source, QIODevice &out, QIODevice *backup, const FileSnapshot &snapshot,
                                    const PreparedWrite &prepared, Digests &digests, const CancelFlag &cancel,
                                    const SaveHooks &hooks, const CopySentences &sentences) {
    // The exact number of bytes the loop may read. More means the file grew; fewer is left for the
    // caller to detect after the loop.
    const qint64 audioBytes = snapshot.size - prepared.audioOffset;
    while (!source.atEnd()) {
        if (isCancelled(cancel)) return fail(sentences.cancelled, true);
        const QByteArray chunk = source.read(kChunkBytes);
        // The loop runs while data remains, so an empty read is a failure and would otherwise spin
        // forever.
        if (chunk.isEmpty() || source.error() != QFileDevice::NoError) return fail(sentences.unreadable);
        if (digests.copied + chunk.size() > audioBytes) return fail(sentences.grown);
        // Cuts the dropped tail off even where it straddles two chunks. With 1,048,676 bytes after
        // audioOffset and a tail of 128, the first chunk of 1,048,576 keeps 1,048,548; for the
        // last 100 bytes the limit is -28, raised to 0, so nothing of them is written.
        const qint64 keep = std::min<qint64>(
            chunk.size(), std::max<qint64>(0, snapshot.size - prepared.tailLength - digests.copied - prepared.audioOffset));
        if (out.write(chunk.constData(), keep) != keep) return fail(writeFailure(out));
        digests.output.add(chunk.constData(), static_cast<std::size_t>(keep));
        // The backup gets the uncut chunk, old tail included, because it must equal the original.
        if (backup && !writeAll(*backup, chunk)) return fail(writeFailure(*backup));
        digests.copied += chunk.size();
        // Hashes the full chunk, unlike the output side; leaving out the dropped tail would make
        // the source digest differ from the snapshot's.
        digests.source.add(chunk.constData(), static_cast<std::size_t>(chunk.size()));
        if (hooks.afterCopyRead) hooks.afterCopyRead(digests.copied);
    }
    return std::nullopt;
}

// What the new file is, from what was written (an MP3 written without staging
// is never inspected again, so its snapshot is built here).
FileSnapshot writtenSnapshot(const FileSnapshot &snapshot, const PreparedWrite &prepared, const QByteArray &digest,
                             qint64 copied, const QString &path) {
    FileSnapshot file;
    file.path = path;
    file.fieldModel = fieldModelFromReply(prepared.report);
    file.sha256 = digest;
    // Takes off the dropped tail and adds both new tags. With 1,000,000 bytes copied, a dropped
    // tail of 128, a new tag of 2048 and a new tail of 128, the size is 1,002,048.
    file.size = copied - prepared.tailLength + prepared.newTag.size() + prepared.newTail.size();
    file.audioOffset = prepared.newTag.size();
    // The byte after "ID3" is the tag's major version, for example 3 for ID3v2.3.
    file.id3Version = static_cast<quint8>(prepared.newTag.at(3));
    file.format = snapshot.format;
    file.technical = snapshot.technical;
    file.leadingBytes = prepared.newTag;
    // Without a tail write the old ending was copied unchanged, so the source's trailing bytes
    // still describe the new file.
    file.trailingBytes = prepared.writesTail ? prepared.newTail : snapshot.trailingBytes;
    file.raw = prepared.report.toVariantMap();
    file.raw.insert(QStringLiteral("id3v1"), readId3v1Tail(file.trailingBytes).reply.toVariantMap());
    return file;
}

QString folderOf(const QString &path) { return QFileInfo(path).absolutePath(); }

// Checks the staged file of a format other than MP3 as a fresh open would
// and proves its audio equal to the original's.
std::optional<FileResult> inspectStaged(const QString &stagedPath, const FileSnapshot &snapshot,
                                        const QByteArray &outputDigest, const CancelFlag &cancel,
                                        FileSnapshot &staged) {
    FileResult inspected = inspectForOpen(stagedPath, cancel);
    if (!inspected.ok) return inspected;
    // The digest shows that the file on disk holds the bytes that were hashed while writing; the
    // audio proof shows that its audio matches the original's although the tag around it changed.
    if (inspected.file.sha256 != outputDigest || inspected.file.audioProof != snapshot.audioProof)
        return fail(QStringLiteral("Elementary audio changed during metadata staging. Original preserved."));
    staged = std::move(inspected.file);
    return std::nullopt;
}

// Copies the verified staging temporary into the save file, hashing it again.
std::optional<FileResult> transferStaging(QFileDevice &staging, QIODevice &target, const QByteArray &outputDigest,
                                          const CancelFlag &cancel, const SaveHooks &hooks) {
    // Writing left the position at the end, so without this the loop would transfer nothing.
    if (!staging.seek(0)) return fail(staging.errorString());
    const QString failed = QStringLiteral("Could not transfer verified conversion staging.");
    Sha256 hash;
    while (!staging.atEnd()) {
        if (isCancelled(cancel)) return fail(QStringLiteral("Cancelled before replacement."), true);
        // An injected fault yields an empty chunk, which takes the same path as a real read error.
        const QByteArray chunk = faulted(hooks, SaveFault::TransferRead) ? QByteArray() : staging.read(kChunkBytes);
        if (chunk.isEmpty() || staging.error() != QFileDevice::NoError) return fail(failed);
        if (!writeAll(target, chunk)) return fail(failed);
        hash.add(chunk.constData(), static_cast<std::size_t>(chunk.size()));
    }
    // A staging file that was altered or cut short since its checks shows up here, after the
    // target has been filled. The caller must therefore not publish the target when this fails.
    if (finishedDigest(hash) != outputDigest)
        return fail(QStringLiteral("Conversion staging changed during transfer."));
    return std::nullopt;
}

// What both saves refuse before reading the source; `format` is its
// elementary format, or empty for a file the container save writes.
std::optional<FileResult> refuseBeforeSave(const FileSnapshot &snapshot, const QVariantMap &draft,
                                           const CancelFlag &cancel, QString &format) {
    if (isCancelled(cancel)) return fail(kCancelled, true);
    if (const QString refusal = admitAudioFile(snapshot.path); !refusal.isEmpty()) return fail(refusal);
    format = elementaryFormatForExtension(snapshot.path);
    // The extension now has to name the same format the file was opened as; otherwise the draft
    // would be written by the rules of another format.
    if (!format.isEmpty() && format != snapshot.format)
        return fail(QStringLiteral("Source format identity changed. Reopen the file."));
    if (format.isEmpty() && (draft.contains(kId3) || draft.contains(kId3v1)))
        return fail(QStringLiteral("Conversion requires a leading ID3 audio file."));
    return std::nullopt;
}

// The new trailing tag after the audio, where the draft writes one.
std::optional<FileResult> writeTail(QIODevice &out, const PreparedWrite &prepared, Digests &digests) {
    // Nothing to add here: an old tail that stays was already copied and hashed with the audio.
    if (!prepared.writesTail) return std::nullopt;
    if (!writeAll(out, prepared.newTail)) return fail(writeFailure(out));
    digests.output.add(prepared.newTail.constData(), static_cast<std::size_t>(prepared.newTail.size()));
    return std::nullopt;
}

// The staged file's checks: the conversion's bytes where `conversion`, and
// where `inspect` its inspection as the written file's snapshot `staged`.
std::optional<FileResult> checkStaged(QFileDevice &stagingFile, bool conversion, bool inspect,
                                      const PreparedWrite &prepared, const FileSnapshot &snapshot,
                                      const QByteArray &outputDigest, const CancelFlag &cancel, FileSnapshot &staged) {
    if (conversion) {
        QString error;
        if (!verifyStagedConversion(stagingFile, prepared.newTag, outputDigest, cancel, error))
            return fail(error, isCancelled(cancel));
    }
    if (inspect) return inspectStaged(stagingFile.fileName(), snapshot, outputDigest, cancel, staged);
    return std::nullopt;
}

// The written file's snapshot: an MP3's is derived from what was written, any
// other format's is the inspection of the staged file.
FileSnapshot savedSnapshot(bool mp3, const FileSnapshot &snapshot, const PreparedWrite &prepared,
                           const QByteArray &outputDigest, qint64 copied, FileSnapshot &&staged, const QString &path) {
    // For an MP3 `staged` was never filled, so it is ignored and the snapshot is built from the
    // prepared parts.
    if (mp3) return writtenSnapshot(snapshot, prepared, outputDigest, copied, path);
    FileSnapshot out = std::move(staged);
    out.path = path;
    return out;
}

} // namespace

FileResult saveInPlace(const FileSnapshot &snapshot, const QVariantMap &draft, const WriteOptions &options,
                       const CancelFlag &cancel, const SaveHooks &hooks) {
    QString format;
    if (auto refusal = refuseBeforeSave(snapshot, draft, cancel, format)) return *refusal;
    if (format.isEmpty()) return saveNonElementaryFile(snapshot, draft, snapshot.path, true, options, cancel);
    const bool mp3 = format == QLatin1String("MP3");
    const QString &path = snapshot.path;

    if (!QFileInfo(path).isWritable() || faulted(hooks, SaveFault::NotWritable)) return fail(kRow.readOnly);

    // No age-based expiry: a lock is stale only when its writer is gone.
    QLockFile lock(saveLockName(path));
    // The lock is a local object and is released on return, so it covers the whole span from
    // reading the source to the read-back.
    if (const QString refusal = lockForSave(lock, faulted(hooks, SaveFault::LockUnavailable), kRow); !refusal.isEmpty())
        return fail(refusal);

    QFile source(path);
    // The size is a quick first test; the content is proven later by the digest of the copied
    // bytes.
    if (!source.open(QIODevice::ReadOnly) || source.size() != snapshot.size)
        return fail(QStringLiteral("The current file changed or could not be read. Open it again before writing."));

    PreparedWrite prepared;
    if (auto failure = prepareWrite(source, snapshot, draft, cancel, options.preventEmptyWrite, hooks, prepared))
        return *failure;
    const bool staging = stagingNeeded(draft, format, prepared);

    // QSaveFile writes to a temporary and drops it when destroyed without a commit, so each early
    // return below leaves the original in place.
    QSaveFile saveFile(path);
    if (!openReplacement(saveFile, false)) return fail(saveFile.errorString());
    QTemporaryFile stagingFile(
        stagingTemplate(folderOf(path), QStringLiteral(".tonewright-conversion-"), QFileInfo(path).suffix()));
    // QTemporaryFile creates its file on open(), so an unstaged save leaves no staging file in the
    // folder.
    if (staging && !stagingFile.open()) return fail(stagingFile.errorString());
    // Everything up to the tail goes through this one reference, which keeps the write steps the
    // same with or without staging.
    QIODevice &out = staging ? static_cast<QIODevice &>(stagingFile) : static_cast<QIODevice &>(saveFile);
    if (!writeAll(out, prepared.newTag)) return fail(writeFailure(out));

    SaveBackup backup(path);
    if (options.backupBeforeWrite) {
        if (!backup.open(faulted(hooks, SaveFault::BackupOpen))) return fail(kRow.backupNotMade);
        // The backup starts with the original leading bytes where the output starts with the new
        // tag; copyAudio then feeds both from the same reads.
        if (!writeAll(backup.file(), prepared.head.left(prepared.audioOffset)))
            return fail(writeFailure(backup.file()));
    }

    Digests digests(prepared);
    if (!source.seek(prepared.audioOffset)) return fail(source.errorString());
    const CopySentences sentences{
        QStringLiteral("Cancelled before writing."),
        QStringLiteral("The current file changed or could not be read. The file was not replaced."),
        QStringLiteral("The current file changed or could not be read. The file was not replaced.")};
    if (auto failure = copyAudio(source, out, options.backupBeforeWrite ? &backup.file() : nullptr, snapshot, prepared,
                                 digests, cancel, hooks, sentences))
        return *failure;
    // The count catches a source that ended early, the fresh lookup by path catches a changed size
    // on disk, and the digest catches a change of content at equal length.
    if (digests.copied != snapshot.size - prepared.audioOffset || QFileInfo(path).size() != snapshot.size ||
        finishedDigest(digests.source) != snapshot.sha256)
        return fail(QStringLiteral("The current file changed since opening. Open it again before writing."));

    if (auto failure = writeTail(out, prepared, digests)) return *failure;
    const QByteArray outputDigest = finishedDigest(digests.output);

    FileSnapshot stagedSnapshot;
    if (staging) {
        // The conversion check is on for each staged save here, also for an MP3 staged just for
        // its chapters; the inspection is left to the other formats.
        if (auto failure = checkStaged(stagingFile, true, !mp3, prepared, snapshot, outputDigest, cancel, stagedSnapshot))
            return *failure;
        if (auto failure = transferStaging(stagingFile, saveFile, outputDigest, cancel, hooks)) return *failure;
    }

    // `source` is still the handle opened at the start and may no longer be the file at this path
    // if another program replaced it. Opening the path again proves that the file about to be
    // overwritten is the reviewed one.
    FileResult reinspected = inspectForOpen(path, cancel);
    if (!reinspected.ok) return reinspected;
    if (reinspected.file.sha256 != snapshot.sha256)
        return fail(QStringLiteral("The current file changed while preparing the write. Open it again."));

    // Flushed before the time is set, because a buffered write that reached the file later would
    // change its modification time again.
    if (!saveFile.flush()) return fail(saveFile.errorString());
    if (options.preserveModifiedTime &&
        !keepModifiedTime(saveFile, QFileInfo(path).lastModified(), faulted(hooks, SaveFault::ModifiedTime)))
        return fail(kRow.timeNotKept);

    // The backup is put in place before the original is replaced, so a failure in between leaves
    // both. From here on each result carries its path.
    if (options.backupBeforeWrite) {
        if (!backup.file().flush()) return fail(backup.file().errorString());
        if (!backup.publish(kRow.backupClock, faulted(hooks, SaveFault::BackupPublish)))
            return fail(kRow.backupNotPublished);
    }
    const QString backupPath = backup.publishedPath();

    // Closed before the rename, since some platforms refuse to replace a file that is still open.
    source.close();
    if (hooks.beforePublish) hooks.beforePublish();
    // The last look at the flag. Once the commit has happened a cancel no longer changes the
    // outcome.
    if (isCancelled(cancel)) {
        FileResult cancelled = fail(QStringLiteral("Cancelled before replacement. Any completed backup was retained."), true);
        cancelled.backupPath = backupPath;
        return cancelled;
    }
    if (!commitReplacement(saveFile, faulted(hooks, SaveFault::Commit))) {
        FileResult failed = fail(QStringLiteral("Atomic replacement failed; the original remains. %1").arg(saveFile.errorString()));
        failed.backupPath = backupPath;
        return failed;
    }

    if (hooks.afterPublish) hooks.afterPublish();

    FileResult result;
    result.ok = true;
    result.written = true;
    result.backupPath = backupPath;
    result.file = savedSnapshot(mp3, snapshot, prepared, outputDigest, digests.copied, std::move(stagedSnapshot), path);

    // A mismatch clears `ok` but leaves `written`, `backupPath` and `file` set, because the
    // original has already been replaced and the caller must know it.
    if (options.verifyAfterWrite && !readsBackAs(path, result.file.sha256)) {
        result.ok = false;
        result.message = QStringLiteral(
            "Metadata was written, but the read-back verification failed. Keep the backup and reopen the current file.");
    }
    return result;
}

FileResult saveCopy(const FileSnapshot &snapshot, const QVariantMap &draft, const QString &destination,
                    const CancelFlag &cancel, const SaveHooks &hooks) {
    QString format;
    if (auto refusal = refuseBeforeSave(snapshot, draft, cancel, format)) return *refusal;
    if (format.isEmpty()) {
        // The container save writes every copy with these switches.
        const WriteOptions fixed{true, false, true, true};
        return saveNonElementaryFile(snapshot, draft, destination, false, fixed, cancel);
    }
    const bool mp3 = format == QLatin1String("MP3");

    const QFileInfo target(destination);
    // exists() follows links and answers false for a dangling one, so a link is tested separately.
    if (target.exists() || target.isSymLink() || target.absoluteFilePath() == snapshot.path)
        return fail(QStringLiteral("Choose a new filename. Tonewright preserves the original and existing files."));
    // Case is ignored: a copy of "a.MP3" may be named "b.mp3", but not "b.mp2".
    if (target.suffix().compare(QFileInfo(snapshot.path).suffix(), Qt::CaseInsensitive) != 0)
        return fail(QStringLiteral("Keep the source file extension; Save Copy does not convert audio."));
    if (!target.absoluteDir().exists()) return fail(QStringLiteral("Choose an existing destination folder."));

    const QString changed = QStringLiteral("The original changed since opening. Open it again before saving.");
    QFile source(snapshot.path);
    if (!source.open(QIODevice::ReadOnly)) return fail(source.errorString());
    if (source.size() != snapshot.size) return fail(changed);

    PreparedWrite prepared;
    // The guard against clearing all fields is off here, since the original keeps its own.
    if (auto failure = prepareWrite(source, snapshot, draft, cancel, false, hooks, prepared)) return *failure;
    const bool staging = stagingNeeded(draft, format, prepared);
    if (!source.seek(prepared.audioOffset)) return fail(source.errorString());

    QTemporaryFile stagingFile(stagingTemplate(target.absolutePath(), QStringLiteral(".tonewright-"), target.suffix()));
    // A copy is written to a temporary in the destination folder in all cases; `staging` decides
    // just how much is checked before it is published.
    if (!stagingFile.open()) return fail(stagingFile.errorString());
    if (!writeAll(stagingFile, prepared.newTag)) return fail(writeFailure(stagingFile));

    Digests digests(prepared);
    const CopySentences sentences{kCancelled, QStringLiteral("Could not read the original. The copy was cancelled."),
                                  changed};
    if (auto failure = copyAudio(source, stagingFile, nullptr, snapshot, prepared, digests, cancel, hooks, sentences))
        return *failure;
    if (digests.copied != snapshot.size - prepared.audioOffset || source.size() != snapshot.size ||
        finishedDigest(digests.source) != snapshot.sha256)
        return fail(changed);
    if (auto failure = writeTail(stagingFile, prepared, digests)) return *failure;
    const QByteArray outputDigest = finishedDigest(digests.output);

    if (isCancelled(cancel)) return fail(kCancelled, true);
    // The checks below may open the file by its name and would miss bytes still held in this
    // object's buffer.
    if (!stagingFile.flush()) return fail(stagingFile.errorString());

    FileSnapshot stagedSnapshot;
    if (auto failure = checkStaged(stagingFile, staging, !mp3, prepared, snapshot, outputDigest, cancel, stagedSnapshot))
        return *failure;
    if (staging) {
        // Reads the original again by path, so a file swapped in during the conversion is noticed
        // although the open handle still gave the old bytes.
        FileResult inspected = inspectForOpen(snapshot.path, cancel);
        if (!inspected.ok) return inspected;
        if (inspected.file.sha256 != snapshot.sha256)
            return fail(QStringLiteral("The source changed during conversion. Reopen and review again."));
    }

    source.close();
    if (!publishCopy(stagingFile, snapshot.path, target.absoluteFilePath(), hooks.beforePublish))
        return fail(QStringLiteral("Could not publish the copy. Choose a new writable filename."));

    // Resolved after publication, because canonicalFilePath() is empty for a file that does not
    // exist yet.
    const QString published = QFileInfo(target.absoluteFilePath()).canonicalFilePath();
    FileResult result;
    result.ok = true;
    result.file =
        savedSnapshot(mp3, snapshot, prepared, outputDigest, digests.copied, std::move(stagedSnapshot), published);
    return result;
}

} // namespace tonewright
