/*
 * Writes a copy of an MP4 file whose chapter list is rebuilt from a reviewed plan.
 * saveMp4ChapterListCopy checks the source afresh, recomputes the plan and demands that it equals
 * the reviewed one, then hashes the source and builds the new movie atom in memory. The staged
 * temporary takes the source bytes, a free atom over the old movie extent and the new movie at the
 * end. One running hash covers everything written. Publication comes last, after the temporary has
 * been read back and the source hashed a second time, so each earlier refusal leaves the
 * destination name untouched.
 */
#include "media/mp4_chapter_copy.h"

#include "base/file_publish.h"
#include "media/chapter_atoms.h"
#include "media/mp4_chapter_plan.h"
#include "media/report_text.h"
#include "media/structure_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <expected>
#include <vector>

namespace tonewright {

namespace {

// One sentence answers every broken condition in mp4CopyDestinationError, an unsound source path
// included.
const char *const kDestinationRule =
    "Choose a new same-format file in an existing folder; existing files and links are protected.";
// Shared by the copy loop and by the two seeks in stageMovieRelocation.
const char *const kStageUnchanged = "Could not stage unchanged MP4 bytes.";

// Booleans are not numbers here, so sameValue never lets true equal 1.
bool isNumber(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// Meaningful only after isNumber has accepted the value: any type but the two floating ones counts
// as whole.
bool isWhole(const QVariant &value) { return value.typeId() != QMetaType::Double && value.typeId() != QMetaType::Float; }

// Signed and unsigned values must be told apart before a 64-bit conversion, because a negative
// value read as unsigned turns into a huge positive one.
bool isUnsigned(const QVariant &value) {
    return value.typeId() == QMetaType::UInt || value.typeId() == QMetaType::ULongLong ||
           value.typeId() == QMetaType::ULong || value.typeId() == QMetaType::UShort;
}

// Both arguments must have passed isNumber. Two whole numbers compare as 64-bit integers; as soon
// as one side is floating, both compare as doubles.
bool sameNumber(const QVariant &a, const QVariant &b) {
    if (isWhole(a) && isWhole(b)) {
        // Exact in 64 bits: a negative value never equals an unsigned one.
        if (isUnsigned(a) && isUnsigned(b)) return a.toULongLong() == b.toULongLong();
        if (!isUnsigned(a) && !isUnsigned(b)) return a.toLongLong() == b.toLongLong();
        // For mixed signedness, s takes the signed side and u the unsigned one, whichever argument
        // each came from. The sign test runs before the cast, so -1 is refused instead of wrapping
        // to 18446744073709551615.
        const QVariant &s = isUnsigned(a) ? b : a;
        const QVariant &u = isUnsigned(a) ? a : b;
        return s.toLongLong() >= 0 && static_cast<quint64>(s.toLongLong()) == u.toULongLong();
    }
    // A size of 48000 that came back as 48000.0 matches here. Whole numbers up to 2^53 are exact
    // as doubles, and the 4 GiB source limit is far below that.
    return a.toDouble() == b.toDouble();
}

// Compares recursively: numbers by value, maps by key, lists by position, and everything else by
// type and value. A number against a non-number is unequal, so the text "8" does not match 8.
bool sameValue(const QVariant &a, const QVariant &b) {
    if (isNumber(a) || isNumber(b)) return isNumber(a) && isNumber(b) && sameNumber(a, b);
    const int typeA = a.typeId(), typeB = b.typeId();
    if (typeA == QMetaType::QVariantMap || typeB == QMetaType::QVariantMap) {
        if (typeA != typeB) return false;
        const QVariantMap mapA = a.toMap(), mapB = b.toMap();
        // With equal sizes, finding every key of the first map in the second proves the key sets
        // equal, so one pass is enough.
        if (mapA.size() != mapB.size()) return false;
        for (auto it = mapA.cbegin(); it != mapA.cend(); ++it) {
            const auto other = mapB.constFind(it.key());
            // A missing key is a difference in itself; it is not treated as an invalid or default
            // value.
            if (other == mapB.cend() || !sameValue(it.value(), other.value())) return false;
        }
        return true;
    }
    if (typeA == QMetaType::QVariantList || typeB == QMetaType::QVariantList) {
        if (typeA != typeB) return false;
        const QVariantList listA = a.toList(), listB = b.toList();
        if (listA.size() != listB.size()) return false;
        // Order counts: the same chapters in another order are a different request.
        for (qsizetype i = 0; i < listA.size(); ++i)
            if (!sameValue(listA[i], listB[i])) return false;
        return true;
    }
    // The type test comes first so that a QVariant comparison across two types cannot produce a
    // match.
    return typeA == typeB && a == b;
}

// Asks the open handle, not the path, so the answer stays with the opened file even if another one
// takes over its name. Returns -1 on failure, which hashSourceForRepair refuses as a size below 1.
qint64 currentFileSize(const QFile &file) {
    struct stat status {};
    return ::fstat(file.handle(), &status) == 0 ? static_cast<qint64>(status.st_size) : -1;
}

} // namespace

// The bytes are read as unsigned so that values from 0x80 up do not sign-extend into the higher
// bits. For example 00 01 00 08 gives 65536 + 8 = 65544.
quint32 readBigEndian32(const QByteArray &bytes, qsizetype at) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData() + at);
    return (quint32{p[0]} << 24) | (quint32{p[1]} << 16) | (quint32{p[2]} << 8) | p[3];
}

// Reads exactly the size seen at opening, in pieces of at most 1 MiB, so memory use does not grow
// with the file. An empty result is the only failure signal; callers test isEmpty and pass on the
// message.
QByteArray hashSourceForRepair(const QString &path, const CancelFlag &cancel, QString &message) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        message = str("Cannot read the source within the 4 GiB repair limit.");
        return {};
    }
    const qint64 size = currentFileSize(file);
    // This also catches the -1 of a failed size query. A file of exactly 4294967296 bytes is still
    // accepted.
    if (size < 1 || size > kMaxRepairSourceBytes) {
        message = str("Cannot read the source within the 4 GiB repair limit.");
        return {};
    }
    Sha256 hash;
    std::vector<char> buffer(static_cast<std::size_t>(kRepairReadBytes));
    for (qint64 done = 0; done < size;) {
        if (isCancelled(cancel)) {
            message = str("Cancelled.");
            return {};
        }
        const qint64 got = file.read(buffer.data(), std::min(kRepairReadBytes, size - done));
        // The loop runs only while bytes are still owed, so an end of file here means the source
        // shrank and counts as a failure.
        if (got <= 0 || file.error() != QFileDevice::NoError) {
            message = str("Source read failed.");
            return {};
        }
        hash.add(buffer.data(), static_cast<std::size_t>(got));
        done += got;
    }
    // The loop stops at the first size, so bytes appended meanwhile would go unhashed without this
    // test. The handle shows growth or truncation of the opened file, and the path shows a
    // replacement of another size.
    if (currentFileSize(file) != size || QFileInfo(path).size() != size) {
        message = str("Source changed while hashing.");
        return {};
    }
    const auto digest = hash.finish();
    return QByteArray(reinterpret_cast<const char *>(digest.data()), static_cast<qsizetype>(digest.size()));
}

// Both files advance from their current positions, so the caller must seek the source first. A
// count of zero or less copies nothing and succeeds.
bool copyUnchangedBytes(QFile &source, QFileDevice &staged, qint64 count, const CancelFlag &cancel, Sha256 &hash,
                        QString &message) {
    // The buffer is never larger than the count, so a short copy does not allocate the full 1 MiB.
    std::vector<char> buffer(static_cast<std::size_t>(std::min(std::max<qint64>(count, 0), kRepairReadBytes)));
    while (count > 0) {
        if (isCancelled(cancel)) {
            message = str("Cancelled.");
            return false;
        }
        const qint64 got = source.read(buffer.data(), std::min(kRepairReadBytes, count));
        // A source that ends early and a staged file that takes fewer bytes than offered fail
        // alike; a partial piece is not retried.
        if (got <= 0 || source.error() != QFileDevice::NoError || staged.write(buffer.data(), got) != got) {
            message = str(kStageUnchanged);
            return false;
        }
        // Hashed only after the write was accepted in full, so the digest describes what was
        // handed to the staged file.
        hash.add(buffer.data(), static_cast<std::size_t>(got));
        count -= got;
    }
    return true;
}

QString mp4CopyDestinationError(const QString &sourcePath, const QString &destinationPath) {
    const QFileInfo source(sourcePath);
    // Equality with the canonical path also refuses relative paths, ".." parts and links in any
    // parent folder, which isSymLink on the file alone would not see.
    const bool sourceSound = !sourcePath.isEmpty() && !source.isSymLink() && source.isFile() && source.isReadable() &&
                             source.canonicalFilePath() == sourcePath;
    if (!sourceSound || destinationPath.isEmpty()) return str(kDestinationRule);
    const QFileInfo destination(destinationPath);
    // exists() follows links and is false for a dangling one, so isSymLink is tested as well. Only
    // the last suffix counts: "book.m4b" may be copied to "new.M4B" but not to "new.mp4".
    if (destination.exists() || destination.isSymLink() || destination.absoluteFilePath() == sourcePath ||
        !QFileInfo(destination.absolutePath()).isDir() || destination.fileName().isEmpty() ||
        destination.suffix().compare(source.suffix(), Qt::CaseInsensitive) != 0)
        return str(kDestinationRule);
    return {};
}

// The mark is dropped from both sides because checkReviewedSource tests it on its own. All other
// keys must agree, so an added or missing key is a mismatch too.
bool sameReviewedRequest(const QVariantMap &given, const QVariantMap &fresh) {
    QVariantMap a = given, b = fresh;
    a.remove(str("reviewed"));
    b.remove(str("reviewed"));
    return sameValue(QVariant(a), QVariant(b));
}

std::optional<FileResult> checkReviewedSource(const QVariantMap &plan, const QString &destinationPath,
                                              const QString &unreviewed, const CancelFlag &cancel, FileResult &checked) {
    // The type is tested before the value because toBool would also accept a number such as 1 or a
    // text such as "true".
    if (plan.value(str("reviewed")).typeId() != QMetaType::Bool || !plan.value(str("reviewed")).toBool())
        return failedFileResult(unreviewed);
    const QString sourcePath = plan.value(str("sourcePath")).toString();
    if (const QString refusal = mp4CopyDestinationError(sourcePath, destinationPath); !refusal.isEmpty())
        return failedFileResult(refusal);
    // The report in `checked` is what the caller plans from again, so the plan's own figures are
    // compared with it and not simply believed.
    checked = checkFileStructure(sourcePath, cancel);
    if (!checked.ok) return failedFileResult(checked.message, checked.cancelled);
    return std::nullopt;
}

// The digest is handed back because publish compares the source with it once more after staging.
std::optional<FileResult> openReviewedSource(const QString &sourcePath, const QString &sourceSha256, qint64 sourceSize,
                                             const CancelFlag &cancel, QFile &source, QByteArray &digest) {
    QString message;
    digest = hashSourceForRepair(sourcePath, cancel, message);
    if (digest.isEmpty()) return failedFileResult(message, isCancelled(cancel));
    // toHex gives lower-case digits and this comparison is exact, so the request must hold its
    // hash in lower case.
    if (QString::fromLatin1(digest.toHex()) != sourceSha256)
        return failedFileResult(str("The MP4 source changed after review. Review it again."));
    source.setFileName(sourcePath);
    // Hashing used its own handle, so the size is checked again on the one that the copy will read
    // from.
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || currentFileSize(source) != sourceSize)
        return failedFileResult(str("Cannot reopen the reviewed MP4 source."));
    return std::nullopt;
}

// `destination_` must stay declared before `file_`, whose initializer reads it. The temporary sits
// in the destination's folder, so publication is a rename within one folder and needs no second
// copy of the data.
StagedMp4Copy::StagedMp4Copy(const QString &destinationPath, const QString &templateName)
    : destination_(QFileInfo(destinationPath).absoluteFilePath()),
      file_(QFileInfo(destination_).absolutePath() + QLatin1Char('/') + templateName + QFileInfo(destination_).suffix()) {}

bool StagedMp4Copy::open(QString &message) {
    if (file_.open()) return true;
    message = file_.errorString();
    return false;
}

// On a short write the hash is left as it was and no longer matches the file, so the caller must
// give up on this copy.
bool StagedMp4Copy::write(const QByteArray &bytes) {
    if (file_.write(bytes) != bytes.size()) return false;
    hash_.add(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return true;
}

// `size` includes the 8 header bytes and must be at least 8 and fit 32 bits; the caller's movie
// limits ensure both. A size of 150000 gives the header and then zero blocks of 65536, 65536 and
// 18920 bytes.
bool StagedMp4Copy::writeFreeAtom(qint64 size, const CancelFlag &cancel, const char *headerFailure, QString &message,
                                  bool &cancelled) {
    QByteArray header(8, '\0');
    storeBigEndian32(header, 0, static_cast<quint32>(size));
    header.replace(4, 4, "free");
    if (!write(header)) {
        message = str(headerFailure);
        return false;
    }
    const QByteArray zeros(kZeroFillBlockBytes, '\0');
    for (qint64 left = size - 8; left > 0;) {
        if (isCancelled(cancel)) {
            message = str("Cancelled.");
            cancelled = true;
            return false;
        }
        const qint64 block = std::min(left, kZeroFillBlockBytes);
        // Written directly and not through write(), since the last block is usually only a part of
        // the zero array. The hash must therefore be fed here as well.
        if (file_.write(zeros.constData(), block) != block) {
            message = str("Could not stage the old movie free space.");
            return false;
        }
        hash_.add(zeros.constData(), static_cast<std::size_t>(block));
        left -= block;
    }
    return true;
}

bool StagedMp4Copy::finish(const QFile &source) {
    // A copy is the user's file like the source: it keeps the source's
    // permission bits, not the temporary's 0600.
    struct stat status {};
    // Both handles must still be open, so this comes before the close and before the caller closes
    // the source. The mask 0777 leaves out the set-user, set-group and sticky bits.
    if (::fstat(source.handle(), &status) != 0 || ::fchmod(file_.handle(), status.st_mode & 0777) != 0) return false;
    if (!file_.flush()) return false;
    file_.close();
    // Errors that surface only on closing are caught here, before the copy is checked or
    // published.
    return file_.error() == QFileDevice::NoError;
}

// The digest is taken once and kept, so later calls return the same text. Call it only when all
// writing is done; bytes written afterwards would not be in it.
QString StagedMp4Copy::writtenSha256() {
    if (digest_.isEmpty()) digest_ = QString::fromStdString(hash_.finishHex());
    return digest_;
}

FileResult StagedMp4Copy::publish(const QString &sourcePath, const QByteArray &firstDigest, const CancelFlag &cancel,
                                  const Mp4CopyHooks &hooks) {
    QString message;
    // The first digest dates from before the copying. A source that differs now may have been
    // changed while it was being read, so the staged bytes may mix two states.
    const QByteArray second = hashSourceForRepair(sourcePath, cancel, message);
    if (second.isEmpty()) return failedFileResult(message, isCancelled(cancel));
    if (second != firstDigest) return failedFileResult(str("The source changed before copy publication. Review it again."));
    hooks.at(Mp4CopyStep::BeforePublish);
    const QFileInfo destination(destination_);
    // The rename itself refuses an existing name; the test before it only
    // spares a doomed attempt.
    if (destination.exists() || destination.isSymLink() || !publishWithoutReplacing(file_.fileName(), destination_))
        return failedFileResult(str("Could not publish the new copy without replacing an existing file."));
    // The temporary's name is gone; removing it now could only hit a stranger's file.
    file_.setAutoRemove(false);
    // The structure report is not filled in here; publishVerifiedCopy adds it through
    // publishedCopyResult.
    FileResult result;
    result.ok = true;
    result.written = true;
    result.outputPath = destination_;
    return result;
}

FileResult publishedCopyResult(const QString &outputPath, QVariantMap stagedReport) {
    FileResult result;
    result.ok = true;
    result.written = true;
    result.outputPath = outputPath;
    // The report was made on the temporary, so its path names a file that the rename has done away
    // with.
    stagedReport.insert(str("path"), outputPath);
    result.structureCheck = stagedReport;
    return result;
}

bool stagedRowsPassed(const QVariantMap &staged, const QVariantMap &source, const QString &writtenSha256) {
    const QString passed = str("passed");
    // A copy that the editor's own open inspection would refuse is no verified copy.
    const bool metadataKept =
        statusOf(source, "metadata") != str("admitted") || statusOf(staged, "metadata") == str("admitted");
    // In the staged report "sourceSha256" is the hash of the staged file as read back, so equality
    // with the running hash shows that the disk holds what was written. The metadata row is
    // demanded only if the source had it admitted; a source without it may still be copied.
    return staged.value(str("sourceSha256")).toString() == writtenSha256 && statusOf(staged, "containerLayout") == passed &&
           statusOf(staged, "chapterTimeline") == passed && statusOf(staged, "chapterSamples") == passed &&
           statusOf(staged, "container") == passed && statusOf(staged, "audioDecode") == passed &&
           staged.value(str("streams")) == source.value(str("streams")) && metadataKept;
}

bool stagedListMatches(const CheckedLayout &staged, const std::vector<ChapterEntry> &targets) {
    // One matching list is enough; other models are passed over, and a layout without any list
    // never matches.
    for (const CheckedChapterModel &model : staged.models)
        if (model.isList() && chapterListMatchesEntries(model.chapters, targets)) return true;
    return false;
}

// With a 10000-byte source and a 500-byte movie at 1000, this writes bytes 0 to 999, a 500-byte
// free atom, the 8500 bytes from 1500 on, then the appended atoms. The free atom's equal size is
// what keeps all later bytes at their offsets.
std::optional<FileResult> stageMovieRelocation(StagedMp4Copy &staged, QFile &source, const MovieRelocation &relocation,
                                               const CancelFlag &cancel, const Mp4CopyHooks &hooks) {
    // The names bind by position, so they must follow the field order of MovieRelocation.
    const auto &[sourceSize, moovOffset, moovSize, appended, freeHeaderFailure, finishFailure] = relocation;
    QString message;
    if (!staged.open(message)) return failedFileResult(message);
    bool cancelled = false;
    // The header checks and the movie read have moved the source position, so it is set back to
    // the start.
    if (!source.seek(0)) return failedFileResult(str(kStageUnchanged), isCancelled(cancel));
    if (!copyUnchangedBytes(source, staged.file(), moovOffset, cancel, staged.hash(), message))
        return failedFileResult(message, isCancelled(cancel));
    hooks.at(Mp4CopyStep::BeforeZeroFill);
    if (!staged.writeFreeAtom(moovSize, cancel, freeHeaderFailure, message, cancelled))
        return failedFileResult(message, cancelled);
    // The source still stands at the old movie atom, because the free atom was written without
    // reading it.
    if (!source.seek(moovOffset + moovSize)) return failedFileResult(str(kStageUnchanged), isCancelled(cancel));
    if (!copyUnchangedBytes(source, staged.file(), sourceSize - moovOffset - moovSize, cancel, staged.hash(), message))
        return failedFileResult(message, isCancelled(cancel));
    // finish reads the source's permission bits from its handle, so the source is closed only
    // afterwards.
    if (!staged.write(appended) || !staged.finish(source)) return failedFileResult(str(finishFailure));
    source.close();
    return std::nullopt;
}

// The staged copy must be finished by now: the check opens it by path. On any refusal the
// temporary is left to `staged`, which removes it when destroyed.
FileResult publishVerifiedCopy(StagedMp4Copy &staged, const QString &sourcePath, const QByteArray &firstDigest,
                               const std::function<bool(const QVariantMap &)> &readBackMatches, const char *mismatch,
                               const CancelFlag &cancel, const Mp4CopyHooks &hooks) {
    const FileResult stagedCheck = checkFileStructure(staged.path(), cancel);
    if (!stagedCheck.ok) return failedFileResult(stagedCheck.message, stagedCheck.cancelled);
    hooks.at(Mp4CopyStep::StagedChecked);
    const QVariantMap &readBack = stagedCheck.structureCheck;
    // Tested before publish, so a copy that fails its read-back never gets the destination name.
    if (!readBackMatches(readBack)) return failedFileResult(str(mismatch));
    const FileResult published = staged.publish(sourcePath, firstDigest, cancel, hooks);
    if (!published.ok) return published;
    return publishedCopyResult(published.outputPath, readBack);
}

namespace {

// Every top-level atom the report lists still has its checked plain header,
// so the movie atom can move to the end.
std::optional<FileResult> checkTopLevelHeaders(QFile &source, const CheckedLayout &layout) {
    for (const CheckedNode &node : layout.nodes) {
        // Only rows without a parent are top-level atoms; nested atoms and chapter payload rows
        // are skipped.
        if (node.parent != -1) continue;
        if (node.offset < 0 || node.size < 8 || node.size > kMax32BitField || !source.seek(node.offset))
            return failedFileResult(str("A top-level MP4 atom is outside the repair bounds."));
        const QByteArray header = source.read(8);
        // In MP4 a size field of 0 means "up to the end of the file" and 1 means a 64-bit size
        // follows. Neither equals a node size of 8 or more, so both are refused; an atom running
        // to the end would swallow the appended movie.
        if (header.size() < 8 || readBigEndian32(header, 0) != static_cast<quint64>(node.size) ||
            header.mid(4, 4) != node.type.toLatin1())
            return failedFileResult(str("A zero-size, extended or changed top-level atom prevents safe movie relocation."));
    }
    return std::nullopt;
}

// The reviewed movie atom with its chapter list rebuilt, or the refusal.
std::expected<QByteArray, QString> rebuiltListMovie(QFile &source, const Mp4ChapterListRequest &request) {
    const auto &r = request;
    // Proves the nesting before any slicing: udta starts after the movie header, chpl after the
    // udta header, and chpl ends within the movie. The limits are written as subtractions of sizes
    // already checked, so large offsets cannot overflow a sum.
    if (r.moovOffset < 0 || r.moovSize < 8 || r.moovSize > kMaxMovieAtomBytes || r.moovOffset > r.sourceSize - r.moovSize ||
        r.udtaOffset < r.moovOffset + 8 || r.chplOffset < r.udtaOffset + 8 || r.chplSize < 0 ||
        r.chplOffset > r.moovOffset + r.moovSize - r.chplSize || !source.seek(r.moovOffset))
        return std::unexpected(str("The reviewed movie atom is no longer at its checked extent."));
    QByteArray movie = source.read(r.moovSize);
    if (movie.size() < r.moovSize || movie.mid(4, 4) != "moov" ||
        readBigEndian32(movie, 0) != static_cast<quint64>(r.moovSize))
        return std::unexpected(str("The reviewed movie atom changed."));

    // File offsets become positions in `movie`. With the movie at 1000, udta at 1300 and chpl at
    // 1308, u is 300 and c is 308.
    const qint64 u = r.udtaOffset - r.moovOffset, c = r.chplOffset - r.moovOffset;
    // udta ends at or after chpl's end only if the plan is sound; its header must lie inside the movie bytes.
    if (u + 8 > r.moovSize || c + 8 > r.moovSize || movie.mid(u + 4, 4) != "udta" ||
        readBigEndian32(movie, u) != static_cast<quint64>(r.udtaSize) || movie.mid(c + 4, 4) != "chpl" ||
        readBigEndian32(movie, c) != static_cast<quint64>(r.chplSize))
        return std::unexpected(str("The reviewed chapter-list ancestry changed."));

    QString error;
    // An empty result means the rebuild failed, and `error` then holds the reason.
    const QByteArray chpl = rebuildChplAtom(movie.mid(c, r.chplSize), r.targets, error);
    if (chpl.isEmpty()) return std::unexpected(error);
    // Only the list changes length: a 500-byte movie whose list grows from 60 to 80 bytes becomes
    // 520, and udta grows by the same 20.
    const qint64 rebuiltSize = r.moovSize - r.chplSize + chpl.size();
    if (rebuiltSize > kMaxMovieAtomBytes) return std::unexpected(str("The rebuilt movie atom exceeds 16 MiB."));
    const qint64 newUdtaSize = r.udtaSize + (chpl.size() - r.chplSize);
    if (newUdtaSize < 8 || newUdtaSize > kMax32BitField)
        return std::unexpected(str("The reviewed chapter-list ancestry changed."));
    // The udta header lies before the list, so u stays valid after the replacement. Both enclosing
    // sizes must then be rewritten, or readers would lose their place after the list.
    movie.replace(c, r.chplSize, chpl);
    storeBigEndian32(movie, 0, static_cast<quint32>(movie.size()));
    storeBigEndian32(movie, u, static_cast<quint32>(newUdtaSize));
    // The old movie extent stays in the file as free space, so the output is the source size plus
    // the whole new movie, not just the difference.
    if (r.sourceSize + movie.size() != r.expectedOutputSize)
        return std::unexpected(str("The rebuilt file size differs from review."));
    return movie;
}

} // namespace

// The order matters: plan comparison, hash and header checks all come before staging, so a refused
// request creates no temporary file.
FileResult saveMp4ChapterListCopy(const QVariantMap &plan, const QString &destinationPath, const CancelFlag &cancel,
                                  const Mp4CopyHooks &hooks) {
    if (isCancelled(cancel)) return failedFileResult(str("Cancelled."), true);
    FileResult checked;
    if (auto refusal =
            checkReviewedSource(plan, destinationPath, str("A reviewed MP4 chapter-list plan is required."), cancel, checked))
        return *refusal;
    const QString sourcePath = plan.value(str("sourcePath")).toString();
    const QVariantMap &report = checked.structureCheck;
    const CheckedReport source = readCheckedReport(report);
    // The plan is worked out again from the fresh report, so the reviewed map serves only for
    // comparison and for the source path.
    const auto fresh = planMp4ChapterListRepair(source);
    if (!fresh) return failedFileResult(fresh.error());
    // From here on the fresh request is read: equal to the reviewed one.
    const Mp4ChapterListRequest &request = fresh->request;
    if (!sameReviewedRequest(plan, request.toVariant()))
        return failedFileResult(str("The MP4 source or chapter repair plan changed. Review it again."));
    hooks.at(Mp4CopyStep::SourceChecked);

    QFile file;
    QByteArray firstDigest;
    if (auto refusal = openReviewedSource(sourcePath, request.sourceSha256, request.sourceSize, cancel, file, firstDigest))
        return *refusal;
    if (auto refusal = checkTopLevelHeaders(file, source.layout)) return *refusal;
    auto movie = rebuiltListMovie(file, request);
    if (!movie) return failedFileResult(movie.error());

    // Lives until this function returns, so every early return below also removes the temporary.
    StagedMp4Copy staged(destinationPath, str(".tonewright-mp4-XXXXXX."));
    if (auto refusal = stageMovieRelocation(staged, file,
                                            {request.sourceSize, request.moovOffset, request.moovSize, std::move(*movie),
                                             "Could not stage the old movie extent as free space.",
                                             "Could not finish the rebuilt movie atom."},
                                            cancel, hooks))
        return *refusal;
    // Captures locals by reference, which holds because publishVerifiedCopy calls it before
    // returning. By then staging is finished and the written digest is final.
    const auto readBackMatches = [&](const QVariantMap &readBack) {
        if (!stagedRowsPassed(readBack, report, staged.writtenSha256())) return false;
        const CheckedReport copy = readCheckedReport(readBack);
        // Two separate demands: the chapter track's sample rows must equal the source's, and the
        // rebuilt list must hold the requested targets.
        return copy.chapterSamples.sampleRows == source.chapterSamples.sampleRows &&
               stagedListMatches(copy.layout, request.targets);
    };
    return publishVerifiedCopy(staged, sourcePath, firstDigest, readBackMatches,
                               "Staged MP4 chapter, stream or complete-audio readback differs from review. Original "
                               "preserved.",
                               cancel, hooks);
}

} // namespace tonewright
