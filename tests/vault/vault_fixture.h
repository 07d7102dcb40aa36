// What every vault test shares: a folder of its own that holds the
// application data and the temporaries, the Python peer, and file helpers.
#pragma once

#include "vault/vault_error.h"

#include "process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vaulttest {

// Runs the block and returns the sentence it raised ("" when none).
template <typename Block> std::string sentenceOf(Block &&block) {
    try {
        // Only VaultError is caught, so an exception of another type passes through and fails the
        // test by itself.
        block();
    } catch (const tonewright::VaultError &error) {
        return error.sentence().toStdString();
    }
    return {};
}

inline QByteArray readAll(const QString &path) {
    QFile file(path);
    // A file that cannot be opened gives a null array; isEmpty() alone does not tell it from an
    // empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    // Old content is cut off first, and a short write returns false.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline int modeOf(const QString &path) {
    struct stat info {};
    // lstat looks at a symbolic link itself and not at its target. The -1 for a missing entry
    // cannot be mistaken for a mode, which is never negative.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    // Drops the file type and keeps the permission, set-id and sticky bits: 0100600 becomes 0600.
    return static_cast<int>(info.st_mode & 07777);
}

inline QStringList entriesOf(const QString &folder) {
    // Dot files, sockets and broken links are listed too, so a leftover of such a kind shows up;
    // sorting by name lets a test compare with a fixed list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Debian's python3 with PyNaCl; the python3 first on PATH may lack it.
inline lyrotest::ProcessResult runPeer(const std::vector<std::string> &args) {
    std::vector<std::string> all{LYRO_VAULT_PEER};
    all.insert(all.end(), args.begin(), args.end());
    return lyrotest::runProcess("/usr/bin/python3", all);
}

inline lyrotest::ProcessResult diffTrees(const QString &a, const QString &b) {
    // diff exits with 0 for equal trees, 1 for a difference and 2 for trouble.
    return lyrotest::runProcess("/usr/bin/diff", {"-r", a.toStdString(), b.toStdString()});
}

class VaultFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Returns 1 when the library is already set up, as happens from the second test of a
        // process on, so 0 and 1 both pass.
        ASSERT_GE(sodium_init(), 0);
        // appData() spells this name out again; change both together.
        QCoreApplication::setApplicationName(QStringLiteral("lyro-vault-test"));
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("tmp")));
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("work")));
        ::setenv("XDG_DATA_HOME", QFile::encodeName(path(QStringLiteral("data"))).constData(), 1);
        ::setenv("TMPDIR", QFile::encodeName(tmp()).constData(), 1);
    }

    QString path(const QString &name) const { return dir_.filePath(name); }
    QString work(const QString &name = {}) const {
        return name.isEmpty() ? path(QStringLiteral("work")) : path(QStringLiteral("work/") + name);
    }
    QString tmp() const { return path(QStringLiteral("tmp")); }
    QString appData() const { return path(QStringLiteral("data/lyro-vault-test")); }

    // googletest builds a new fixture object per test, so each test gets its own folder, deleted
    // with the object.
    QTemporaryDir dir_;
};

} // namespace vaulttest
