/*
 * Opens an audio file for reading and builds a snapshot of its tags, its hash and, for formats
 * other than MP3, a proof of its audio. The size, the leading bytes and the tail are read first
 * and compared with the file again after hashing, which ties the tags to the hashed content. The
 * proof runs between two hash passes or beside a single one, depending on how the caller wants the
 * identity read. The first failure or cancellation ends the job with its own message, and a
 * snapshot is handed out only at the very end.
 */
#include "media/file_opening.h"

#include "base/side_task.h"
#include "media/audio_proof.h"
#include "media/elementary_frames.h"
#include "media/field_model.h"
#include "media/id3_previews.h"
#include "media/sha256.h"
#include "media/tag_calls.h"
#include "media/technical_properties.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <cstring>
#include <optional>

namespace tonewright {

namespace {

constexpr qint64 kHashReadBytes = 1048576;
constexpr qint64 kTailBytes = 128;

const QString kChanged = QStringLiteral("The file changed while opening. Open it again.");

FileResult fail(const QString &message, bool cancelled = false) { return failedFileResult(message, cancelled); }
FileResult cancelledResult() { return failedFileResult(QStringLiteral("Cancelled."), true); }

QString suffixOf(const QString &path) { return QFileInfo(path).suffix().toLower(); }

// When `failure` is set the digest stays empty, so callers must look at `failure` first.
struct HashPass {
    QByteArray digest;
    std::optional<FileResult> failure;
};

// One identity pass over the whole file in 1 MiB reads. `readFailure` is the
// sentence for an empty read, an error, or more bytes than `size`.
HashPass hashWholeFile(QFile &file, qint64 size, const CancelFlag &cancel, int pass,
                       const OpenInspectionHooks &hooks, const QString &readFailure, const QString &grown) {
    HashPass result;
    if (!file.seek(0)) {
        result.failure = fail(file.errorString());
        return result;
    }
    Sha256 hash;
    qint64 hashed = 0;
    // An empty file skips the loop and gets the digest of no input.
    while (hashed < size) {
        if (isCancelled(cancel)) {
            result.failure = cancelledResult();
            return result;
        }
        // Each read asks for a full piece even near the end, so growth shows up: with a size of
        // 1500000 the second read should bring 451424 bytes, and 10 more make `hashed` 1500010. A
        // size that is an exact multiple of the piece ends the loop before any added bytes are
        // read, so callers compare the size as well.
        const QByteArray piece = file.read(kHashReadBytes);
        if (piece.isEmpty() || file.error() != QFileDevice::NoError) {
            result.failure = fail(readFailure);
            return result;
        }
        hash.add(piece.constData(), static_cast<std::size_t>(piece.size()));
        hashed += piece.size();
        if (hashed > size) {
            result.failure = fail(grown);
            return result;
        }
        // Runs before the next cancel check, so a hook that cancels between reads stops the pass
        // before another piece is read.
        if (hooks.afterHashRead) hooks.afterHashRead(pass, hashed);
    }
    const auto digest = hash.finish();
    result.digest = QByteArray(reinterpret_cast<const char *>(digest.data()), static_cast<qsizetype>(digest.size()));
    return result;
}

// Empty `expected` matches wherever the seek succeeds, which lets an elementary file without a
// final tag pass the later tail check.
bool sameBytesAt(QFile &file, qint64 offset, const QByteArray &expected) {
    return file.seek(offset) && file.read(expected.size()) == expected;
}

// Works on a copy of the array and puts it back, since changing the copy alone would leave the
// reply as it was. A warning already listed is not added twice.
void appendWarning(QJsonObject &reply, const QString &warning) {
    QJsonArray warnings = reply.value(QStringLiteral("warnings")).toArray();
    if (!warnings.contains(warning)) warnings.append(warning);
    reply.insert(QStringLiteral("warnings"), warnings);
}

// True when the bytes where an elementary file's audio should begin carry
// the signature of a container format instead (a FLAC or MP4 file renamed to
// .mp3, say): its tags live elsewhere and an ID3 write would damage it.
bool containerSignatureAt(QFile &file, qint64 offset) {
    if (!file.seek(offset)) return false;
    // At the end of the file this may return fewer than 12 bytes; mid() then yields a shorter
    // piece that equals no signature, so the answer is false.
    const QByteArray head = file.read(12);
    const auto at = [&head](qsizetype position, const char *magic) {
        return head.mid(position, qsizetype(std::strlen(magic))) == magic;
    };
    static const char *const kMagics[] = {"fLaC", "OggS", "RIFF", "RF64", "FORM", "MAC ", "MPCK", "MP+",
                                          "wvpk", "caff", "DSD ", "FRM8", "tBaK"};
    for (const char *magic : kMagics)
        if (at(0, magic)) return true;
    // "ftyp" is looked for at byte 4 because an MP4 box starts with its four-byte size.
    return at(4, "ftyp") || head.startsWith(QByteArray::fromHex("3026b2758e66cf11"));
}

} // namespace

FileResult inspectForOpen(const QString &path, const CancelFlag &cancel, const OpenInspectionHooks &hooks,
                          IdentityReads reads) {
    if (isCancelled(cancel)) return cancelledResult();
    if (const QString refusal = admitAudioFile(path); !refusal.isEmpty()) return fail(refusal);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return fail(file.errorString());
    // This first size is the reference for the whole job: the hash loop, the tail position and the
    // later change checks all use it.
    const qint64 size = file.size();
    const QString elementary = elementaryFormatForExtension(path);
    const bool isElementary = !elementary.isEmpty();

    // Tags.
    QByteArray leading;
    TagReply tags;
    // Both branches work on the same open file, and `leading` is compared with the start of the
    // file once the hash is done.
    if (isElementary) {
        tags = inspectId3Conversion(file, leading, std::nullopt);
    } else {
        leading = file.read(10);
        tags.reply = inspectMediaFile(file, std::nullopt, cancel);
    }
    if (!replySucceeded(tags.reply)) return fail(replyFailureMessage(tags.reply));
    QJsonObject reply = tags.reply;
    const qint64 audioOffset = reply.value(QStringLiteral("audioOffset")).toInteger(0);

    // The tail of elementary files.
    QByteArray trailing;
    if (isElementary) {
        if (containerSignatureAt(file, audioOffset))
            return fail(QStringLiteral("The file contents do not match its audio extension."));
        // A file shorter than the tail is read whole: with 100 bytes the offset is 0 and `wanted`
        // is 100.
        if (!file.seek(std::max<qint64>(size - kTailBytes, 0))) return fail(file.errorString());
        const qint64 wanted = std::min(size, kTailBytes);
        trailing = file.read(wanted);
        if (trailing.size() != wanted || file.error() != QFileDevice::NoError)
            return fail(QStringLiteral("Could not read the final tag bytes."));
        if (elementary != QLatin1String("MP3")) {
            QString reason;
            // The walk starts where the leading tag ends, so the tag inspection has to come first.
            const ElementaryScan scan = verifyElementaryFrames(file, audioOffset, elementary, cancel, reason);
            if (!scan.valid) return fail(reason, isCancelled(cancel));
            // Without an ID3v1 tail the last bytes are audio, not a tag.
            if (!scan.id3v1Trailer) trailing.clear();
            if (scan.apeTrailer)
                appendWarning(reply, QStringLiteral(
                    "Secondary APEv2 is preserved exactly. Its values are not synchronized by ID3 edits."));
            if (scan.trailingBytes)
                appendWarning(reply, QStringLiteral("Bytes after elementary frames are preserved exactly; no trailer "
                                                    "is changed without frame-boundary admission."));
        }
        const TagReply tail = readId3v1Tail(trailing);
        if (!replySucceeded(tail.reply)) return fail(replyFailureMessage(tail.reply));
        // The tail must start at or after the audio: in a file of 1000 bytes it starts at 872, so
        // an audio offset of 872 passes and 900 fails.
        if (tail.reply.value(QStringLiteral("present")).toBool() && size - kTailBytes < audioOffset)
            return fail(QStringLiteral("Leading and trailing tags overlap."));
        reply.insert(QStringLiteral("id3v1"), tail.reply);
    }

    // ffprobe's description is for display only and guards nothing, so it
    // runs beside everything below.
    SideTask<QVariantMap> technical(cancel, [path](const CancelFlag &own) {
        return inspectTechnicalProperties(path, own);
    });
    const QString format = isElementary ? elementary : reply.value(QStringLiteral("format")).toString();
    const bool proven = format != QLatin1String("MP3");
    const bool extensionFits = formatExtensionTable().value(format).contains(suffixOf(path));

    // A private copy is read for its identity once, and nobody changes it
    // meanwhile, so that read runs beside the audio proof; a file others may
    // change is hashed before and after the proof, so the proof is known to
    // be of the bytes the digest names. A test hook between reads wants them on the job's thread.
    const bool hashBeside = proven && extensionFits && reads == IdentityReads::Once && !hooks.afterHashRead;
    // Captures `file` by reference, so while this runs as a side task the job's own thread must
    // not seek or read it; the proof beside it is given the path instead.
    const auto identityPass = [&file, size, &hooks](const CancelFlag &passCancel) {
        return hashWholeFile(file, size, passCancel, 1, hooks, QStringLiteral("Could not read the audio file."),
                             kChanged);
    };
    std::optional<SideTask<HashPass>> besideProof;
    if (hashBeside) besideProof.emplace(cancel, identityPass);
    QString proofFailure;
    QByteArray audioProof;
    // A failed proof is not reported yet. The identity checks come first, so a file that changed
    // meanwhile is named as changed and not as a bad proof.
    if (hashBeside) audioProof = verifyAudioPreserved(path, cancel, proofFailure, format);

    // Identity, first pass, and the re-check of what was read before it.
    const HashPass first = hashBeside ? besideProof->take() : identityPass(cancel);
    // The side pass has handed over its result by now, so `file` can be used here again.
    if (first.failure) return *first.failure;
    // The tags were read before the hash. Finding the same leading bytes and size now links them
    // to the content the digest describes.
    if (!sameBytesAt(file, 0, leading) || file.size() != size) return fail(kChanged);
    if (isElementary && !sameBytesAt(file, std::max<qint64>(size - kTailBytes, 0), trailing))
        return fail(QStringLiteral("The final tag changed while opening."));

    FileSnapshot snapshot;
    snapshot.path = QFileInfo(path).canonicalFilePath();
    snapshot.fieldModel = fieldModelFromReply(reply);
    snapshot.sha256 = first.digest;
    snapshot.size = size;
    snapshot.audioOffset = audioOffset;
    // The byte after "ID3" is the major version, so an ID3v2.3 tag gives 3; a file without a
    // leading tag gives 0.
    snapshot.id3Version = leading.startsWith("ID3") && leading.size() > 3 ? static_cast<quint8>(leading[3]) : 0;
    snapshot.format = format;
    if (!isElementary) snapshot.tagType = reply.value(QStringLiteral("tagType")).toString();

    if (proven) {
        // An extension that does not fit also rules out the proof beside the hash, so no proof has
        // been computed in vain at this point.
        if (!extensionFits) return fail(QStringLiteral("The file contents do not match its audio extension."));
        if (!hashBeside) audioProof = verifyAudioPreserved(path, cancel, proofFailure, format);
        snapshot.audioProof = audioProof;
        // An empty proof means failure; the cancel flag decides whether it is reported as a
        // cancellation.
        if (snapshot.audioProof.isEmpty()) return fail(proofFailure, isCancelled(cancel));
        if (reads == IdentityReads::Twice) {
            const HashPass second = hashWholeFile(file, size, cancel, 2, hooks,
                                                  QStringLiteral("Could not verify file identity."),
                                                  QStringLiteral("Could not verify file identity."));
            if (second.failure) return *second.failure;
            // Equal digests on both sides of the proof show that it saw the hashed bytes. The size
            // is asked of the path again and not of the open handle, so another file of different
            // size put under that name is noticed.
            if (second.digest != first.digest || QFileInfo(path).size() != size) return fail(kChanged);
        }
    }

    // Copied only now, so that the ID3v1 reply and the warnings added above are included.
    snapshot.raw = reply.toVariantMap();
    if (isElementary) {
        snapshot.leadingBytes = leading;
        snapshot.trailingBytes = trailing;
    }
    // Collected last to give the side task the most time. The cancel check must follow it, as a
    // cancellation during this wait would otherwise end in a successful result.
    snapshot.technical = technical.take();
    if (isCancelled(cancel)) return cancelledResult();
    FileResult result;
    result.ok = true;
    result.file = std::move(snapshot);
    return result;
}

} // namespace tonewright
