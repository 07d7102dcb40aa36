// The chapter-list copy writer and what both MP4 chapter copy writers share:
// the source hash, the unchanged-byte copy, the destination rule, staging and
// publication. A copy keeps every media byte at its offset: the old movie
// atom becomes free space and the rebuilt one is appended, so no chunk offset
// of the audio changes. The source is only read; the destination name is
// created only by the final no-replace rename of a verified staged copy.
#pragma once

#include "base/cancel_flag.h"
#include "base/job_result.h"
#include "media/mp4_report_records.h"
#include "media/sha256.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryFile>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QFile;

namespace tonewright {

inline constexpr qint64 kMaxRepairSourceBytes = 4294967296;
inline constexpr qint64 kMaxMovieAtomBytes = 16777216;
inline constexpr qint64 kRepairReadBytes = 1048576;
inline constexpr qint64 kZeroFillBlockBytes = 65536;

// Points between the writers' steps where a test may change the world (edit
// the source, set the cancel flag, create the destination) without racing.
enum class Mp4CopyStep {
    SourceChecked,   // the source's structure check and the fresh plan are done
    BeforeZeroFill,  // the bytes before the old movie atom are staged
    StagedChecked,   // the staged copy's structure check is done
    BeforePublish,   // the source's second hash matched
};
struct Mp4CopyHooks {
    std::function<void(Mp4CopyStep)> atStep;
    void at(Mp4CopyStep step) const {
        if (atStep) atStep(step);
    }
};

// The 32-byte SHA-256 of the whole file (1 byte to 4 GiB), or empty with `message` set.
QByteArray hashSourceForRepair(const QString &path, const CancelFlag &cancel, QString &message);

// Copies `count` bytes from the source's position to the staged file's,
// adding each to `hash`; false with `message` set.
bool copyUnchangedBytes(QFile &source, QFileDevice &staged, qint64 count, const CancelFlag &cancel, Sha256 &hash,
                        QString &message);

// The destination rule: a new name beside nothing, in an existing folder, of
// the source's suffix (any letter case); the source a readable regular file
// named by its canonical path. The refusal sentence when broken, else empty.
QString mp4CopyDestinationError(const QString &sourcePath, const QString &destinationPath);

// The first checks of every copy writer: a request marked reviewed (else
// `unreviewed`), the destination rule, and the source's structure checked
// afresh into `checked`. The refusal, or nothing.
std::optional<FileResult> checkReviewedSource(const QVariantMap &plan, const QString &destinationPath,
                                              const QString &unreviewed, const CancelFlag &cancel, FileResult &checked);

// Hashes the whole source into `digest`, refuses it unless it is the reviewed
// request's `sourceSha256`, then opens it (unbuffered) into `source` at the
// reviewed `sourceSize`. The refusal, or nothing.
std::optional<FileResult> openReviewedSource(const QString &sourcePath, const QString &sourceSha256, qint64 sourceSize,
                                             const CancelFlag &cancel, QFile &source, QByteArray &digest);

// True when the two requests are equal without their "reviewed" keys. Numbers
// compare by value, so a request that came back through QML (integers as
// doubles) still matches; text, truth values, lists and maps compare exactly.
bool sameReviewedRequest(const QVariantMap &given, const QVariantMap &fresh);

// The staged copy of one writer: a temporary beside the destination, written
// front to back under one running SHA-256, removed unless published.
class StagedMp4Copy {
public:
    // `templateName` such as ".tonewright-mp4-XXXXXX."; the destination's suffix follows.
    StagedMp4Copy(const QString &destinationPath, const QString &templateName);
    bool open(QString &message);
    QString path() const { return file_.fileName(); }
    QTemporaryFile &file() { return file_; }
    Sha256 &hash() { return hash_; }

    bool write(const QByteArray &bytes);
    // A "free" atom of `size` bytes: its header, then zeros in 64 KiB blocks
    // with the cancel flag tested before each. Sets `message` and `cancelled`.
    bool writeFreeAtom(qint64 size, const CancelFlag &cancel, const char *headerFailure, QString &message, bool &cancelled);
    // Gives the copy the source's permission bits, flushes and closes it.
    bool finish(const QFile &source);
    // The digest of everything written, lower-case hexadecimal.
    QString writtenSha256();

    // Hashes the source again, then renames the staged copy to the
    // destination without replacing anything there. The failure result or,
    // on success, an ok result with `outputPath` set.
    FileResult publish(const QString &sourcePath, const QByteArray &firstDigest, const CancelFlag &cancel,
                       const Mp4CopyHooks &hooks);

private:
    QString destination_;
    QTemporaryFile file_;
    Sha256 hash_;
    QString digest_;
};

// The success result: the staged report with "path" naming the published file.
FileResult publishedCopyResult(const QString &outputPath, QVariantMap stagedReport);

// What a writer stages: the source up to its old movie atom, that extent as
// a free atom, the rest of the source, then `appended` (the rebuilt atoms).
struct MovieRelocation {
    qint64 sourceSize = 0;
    qint64 moovOffset = 0;
    qint64 moovSize = 0;
    QByteArray appended;
    const char *freeHeaderFailure = ""; // the sentences of this writer
    const char *finishFailure = "";
};
// Writes the relocation into `staged` (opened here) and closes `source`. The refusal, or nothing.
std::optional<FileResult> stageMovieRelocation(StagedMp4Copy &staged, QFile &source, const MovieRelocation &relocation,
                                               const CancelFlag &cancel, const Mp4CopyHooks &hooks);

// Checks the staged copy afresh; publishes it when `readBackMatches` accepts
// its report, else refuses with `mismatch`.
FileResult publishVerifiedCopy(StagedMp4Copy &staged, const QString &sourcePath, const QByteArray &firstDigest,
                               const std::function<bool(const QVariantMap &)> &readBackMatches, const char *mismatch,
                               const CancelFlag &cancel, const Mp4CopyHooks &hooks);

// Common read-back demands on a staged copy's report against the source's.
bool stagedRowsPassed(const QVariantMap &staged, const QVariantMap &source, const QString &writtenSha256);

// True when some chapter list of the staged atom map matches `targets`.
bool stagedListMatches(const CheckedLayout &staged, const std::vector<ChapterEntry> &targets);

// Reads a big-endian 32-bit value; the caller keeps `at` + 4 inside `bytes`.
quint32 readBigEndian32(const QByteArray &bytes, qsizetype at);

// The reviewed chapter-list repair copy, written to `destinationPath`.
FileResult saveMp4ChapterListCopy(const QVariantMap &plan, const QString &destinationPath, const CancelFlag &cancel,
                                  const Mp4CopyHooks &hooks = {});

} // namespace tonewright
