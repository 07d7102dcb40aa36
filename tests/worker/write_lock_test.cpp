// The save lock: dead writers' locks are cleared, live ones are respected.
#include "base/write_lock.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

using namespace tonewright;

namespace {

enum class Holder { None, EmptyAbandoned, EmptyFlocked, LiveQtLock, DeadQtLock, DeadQtLockEmptyRmlock, ForeignText };

struct LockCase {
    const char *name;
    Holder holder;
    QLockFile::LockError expected;
};

void PrintTo(const LockCase &c, std::ostream *os) { *os << c.name; }

class WriteLock : public ::testing::TestWithParam<LockCase> {};

// Leaves at `path` what a writer that takes the lock and dies without releasing it leaves.
void lockInDeadChild(const QString &path) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QLockFile lock(path);
        lock.setStaleLockTime(0);
        _exit(lock.tryLock(0) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_P(WriteLock, TakesOnlyWhatNoLiveWriterHolds) {
    const LockCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("song.mp3.tonewright.lock"));
    int heldFd = -1;
    QLockFile other(path);
    switch (c.holder) {
    case Holder::None:
        break;
    case Holder::EmptyAbandoned:
    case Holder::EmptyFlocked: {
        // A writer that died (or is still running) between creating the file and writing its id.
        heldFd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(heldFd, 0);
        if (c.holder == Holder::EmptyFlocked) {
            ASSERT_EQ(::flock(heldFd, LOCK_EX | LOCK_NB), 0);
        } else {
            ::close(heldFd);
            heldFd = -1;
        }
        break;
    }
    case Holder::LiveQtLock:
        other.setStaleLockTime(0);
        ASSERT_TRUE(other.tryLock(0));
        break;
    case Holder::DeadQtLock:
    case Holder::DeadQtLockEmptyRmlock:
        lockInDeadChild(path);
        ASSERT_TRUE(QFile::exists(path));
        if (c.holder == Holder::DeadQtLockEmptyRmlock) {
            // The dead writer was itself clearing an older lock: Qt guards that
            // with a second lock file, and the writer died before filling it.
            const int fd = ::open(QFile::encodeName(path + QStringLiteral(".rmlock")).constData(),
                                  O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
        break;
    case Holder::ForeignText: {
        // Not Qt's format and not empty: nothing says its writer is gone.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("held\n");
        break;
    }
    }

    QLockFile lock(path);
    EXPECT_EQ(takeWriteLock(lock), c.expected);
    if (c.expected == QLockFile::NoError) {
        EXPECT_TRUE(lock.isLocked());
        lock.unlock();
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_FALSE(QFile::exists(path + QStringLiteral(".rmlock")));
    } else {
        EXPECT_FALSE(lock.isLocked());
        EXPECT_TRUE(QFile::exists(path)); // a held lock is never removed
    }
    if (heldFd >= 0) ::close(heldFd);
}

const LockCase kCases[] = {
    {"NoLock", Holder::None, QLockFile::NoError},
    {"EmptyLockOfADeadWriter", Holder::EmptyAbandoned, QLockFile::NoError},
    {"EmptyLockStillHeld", Holder::EmptyFlocked, QLockFile::LockFailedError},
    {"LockOfALiveWriter", Holder::LiveQtLock, QLockFile::LockFailedError},
    {"LockOfADeadWriter", Holder::DeadQtLock, QLockFile::NoError},
    {"LockOfADeadWriterBehindAnEmptyRemovalLock", Holder::DeadQtLockEmptyRmlock, QLockFile::NoError},
    {"UnreadableButNotEmpty", Holder::ForeignText, QLockFile::LockFailedError},
};

INSTANTIATE_TEST_SUITE_P(Holders, WriteLock, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LockCase> &param) { return param.param.name; });

} // namespace
