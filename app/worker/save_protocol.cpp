/*
 * Provides the single steps of a metadata save, from taking the lock and making the backup to
 * replacing or publishing the file and reading it back. The steps report failure through their
 * return value, and a true `refused` makes the step that takes it fail. Staged temporaries keep
 * their auto-remove until their bytes have reached the final name, so a failed step leaves them to
 * be deleted with their object.
 */
#include "worker/save_protocol.h"

#include "base/file_publish.h"
#include "base/write_lock.h"
#include "media/field_model.h"
#include "media/sha256.h"
#include "worker/hashed_copy.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QUuid>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace tonewright {

namespace {

QString backupName(const QString &original, BackupClock clock) {
    const QDateTime now = clock == BackupClock::Utc ? QDateTime::currentDateTimeUtc() : QDateTime::currentDateTime();
    // Milliseconds and eight hex digits of a random UUID keep apart the names of backups made
    // within the same second.
    return original + QStringLiteral(".tonewright-backup-%1-%2.bak")
                          .arg(now.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")),
                               QUuid::createUuid().toString(QUuid::Id128).left(8));
}

} // namespace

QByteArray finishedDigest(Sha256 &hash) {
    const auto digest = hash.finish();
    return {reinterpret_cast<const char *>(digest.data()), static_cast<qsizetype>(digest.size())};
}

// Text of spaces alone counts as empty, and draft entries outside metadataFieldKeys() do not
// count.
bool keepsAnyField(const QVariantMap &draft) {
    for (const QString &key : metadataFieldKeys())
        if (!draft.value(key).toString().trimmed().isEmpty()) return true;
    return false;
}

QString lockForSave(QLockFile &lock, bool refused, const SaveRow &row) {
    // A refused lock takes the same path as a real permission error, without trying to take the
    // lock.
    switch (refused ? QLockFile::PermissionError : takeWriteLock(lock)) {
    case QLockFile::NoError:
        return {};
    case QLockFile::LockFailedError:
        return row.lockHeld;
    case QLockFile::PermissionError:
        return row.lockDenied;
    default:
        return row.lockFailed;
    }
}

QString saveLockName(const QString &path) { return path + QStringLiteral(".tonewright.lock"); }

QString stagingTemplate(const QString &folder, const QString &prefix, const QString &extension) {
    // QTemporaryFile replaces the six X with its unique part. Staging in the given folder lets a
    // later rename stay within one file system.
    return folder + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX.") + extension;
}

SaveBackup::SaveBackup(const QString &original)
    : original_(original),
      temporary_(stagingTemplate(QFileInfo(original).absolutePath(), QStringLiteral(".tonewright-backup-"),
                                 QStringLiteral("tmp"))) {}

bool SaveBackup::open(bool refused) { return !refused && temporary_.open(); }

bool SaveBackup::publish(BackupClock clock, bool refused) {
    // Closing writes out buffered bytes, so the backup is complete before it gets its final name.
    temporary_.close();
    const QString name = backupName(original_, clock);
    if (refused || !publishWithoutReplacing(temporary_.fileName(), name)) return false;
    temporary_.setAutoRemove(false);
    published_ = name;
    return true;
}

bool openReplacement(QSaveFile &replacement, bool refused) {
    replacement.setDirectWriteFallback(false);
    return !refused && replacement.open(QIODevice::WriteOnly);
}

bool keepModifiedTime(QFileDevice &replacement, const QDateTime &modified, bool refused) {
    // An unknown time counts as a failure. setFileTime needs an open file, so this has to run
    // before the commit closes it.
    return !refused && modified.isValid() && replacement.setFileTime(modified, QFileDevice::FileModificationTime);
}

bool commitReplacement(QSaveFile &replacement, bool refused) {
    // After cancelWriting, commit() discards the temporary and returns false, so the original
    // stays.
    if (refused) replacement.cancelWriting();
    return replacement.commit();
}

bool giveModeOf(const QString &original, QFileDevice &staged) {
    struct stat status {};
    // The mask keeps the nine permission bits and drops set-user-ID, set-group-ID and sticky.
    // fchmod needs the handle, so the file must still be open.
    return ::stat(QFile::encodeName(original).constData(), &status) == 0 &&
           ::fchmod(staged.handle(), status.st_mode & 0777) == 0;
}

bool replaceWithStaged(QTemporaryFile &staged, const QString &original) {
    // flush comes first because fsync only covers what has left Qt's buffer; the other way round,
    // the last bytes could miss the sync.
    if (!staged.flush() || ::fsync(staged.handle()) != 0) return false;
    staged.close();
    if (::rename(QFile::encodeName(staged.fileName()).constData(), QFile::encodeName(original).constData()) != 0)
        return false;
    staged.setAutoRemove(false);
    return true;
}

bool publishCopy(QTemporaryFile &staged, const QString &source, const QString &target,
                 const std::function<void()> &beforeRename) {
    // The mode is set while the handle is open, ahead of the close below.
    if (!giveModeOf(source, staged)) return false;
    staged.close();
    if (beforeRename) beforeRename();
    if (!publishWithoutReplacing(staged.fileName(), target)) return false;
    staged.setAutoRemove(false);
    return true;
}

QByteArray digestOfFile(const QString &path, const CancelFlag &cancel) {
    QFile file(path);
    Sha256 hash;
    if (!file.open(QIODevice::ReadOnly) || !hashStream(file, hash, cancel)) return {};
    return finishedDigest(hash);
}

bool readsBackAs(const QString &path, const QByteArray &digest) {
    // digestOfFile answers empty on failure, so without the first test an empty `digest` would
    // match a file that could not be read.
    return !digest.isEmpty() && digestOfFile(path, CancelFlag{}) == digest;
}

} // namespace tonewright
