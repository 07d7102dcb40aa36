#include "base/write_lock.h"

#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonewright {

namespace {

// A live writer fills its lock file a few microseconds after creating it;
// an empty file that stays empty this long, with no holder, was abandoned.
constexpr unsigned long kFillWaitMs = 200;

// Removes the lock file at `path` when it is empty and no process holds it.
// QLockFile keeps a flock on its file for as long as the lock is held, and the
// kernel drops that flock when the process dies.
bool clearAbandonedLock(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT; // already gone: try again
    struct stat st {};
    bool cleared = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        QThread::msleep(kFillWaitMs);
        struct stat again {};
        struct stat named {};
        // Still empty, and still the file under that name (nobody replaced it meanwhile).
        if (::fstat(fd, &again) == 0 && again.st_size == 0 && ::lstat(name.constData(), &named) == 0 &&
            named.st_ino == again.st_ino && named.st_dev == again.st_dev)
            cleared = ::unlink(name.constData()) == 0;
    }
    ::close(fd);
    return cleared;
}

} // namespace

QLockFile::LockError takeWriteLock(QLockFile &lock) {
    lock.setStaleLockTime(0);
    if (lock.tryLock(0)) return QLockFile::NoError;
    if (lock.error() != QLockFile::LockFailedError) return lock.error();
    // A lock that names its process is Qt's to judge; only an unreadable one is looked at here.
    qint64 pid = 0;
    QString host;
    QString application;
    if (lock.getLockInfo(&pid, &host, &application)) {
        // Qt removes a dead writer's lock only under a second lock file of its
        // own; a writer killed while it was clearing a lock can leave that one
        // empty, and Qt then keeps both for its default stale time of 30 s.
        if (!clearAbandonedLock(lock.fileName() + QStringLiteral(".rmlock"))) return QLockFile::LockFailedError;
    } else if (!clearAbandonedLock(lock.fileName())) {
        return QLockFile::LockFailedError;
    }
    if (lock.tryLock(0)) return QLockFile::NoError;
    return lock.error();
}

} // namespace tonewright
