/*
 * Runs migrateLegacyDataRoot, which copies one folder tree, and migrateLegacyIdentity, which
 * carries settings and data to a new organisation name and then stores a receipt. Everything
 * happens in temporary folders made anew for each test. Both calls are wrapped to return "ok" or
 * the error sentence, so a single comparison checks the outcome and its wording. Around the calls
 * the tests list the trees and look for staging folders, because a refusal must leave no partial
 * copy. A target that already holds something counts as done, so a test that migrates twice has to
 * remove the target in between.
 */
#include "shell/identity_migration.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using tonewright::migrateLegacyDataRoot;
using tonewright::migrateLegacyIdentity;

namespace {

// One sentence covers several causes, so a match does not tell which one was hit. Each test that
// expects it therefore sets up just one of them.
constexpr char kLinksSentence[] = "Legacy data contains links, special files or too many entries.";

// Makes the parent folders first and returns false on a short write. The file is closed when the
// function returns, so the bytes are on disk for the code under test.
bool writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    // The marker keeps a missing file apart from an empty one, which matters where an empty lock
    // file must survive.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList listTree(const QString &root) {
    QStringList out;
    QDir dir(root);
    for (const QFileInfo &info :
         dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name)) {
        out << info.fileName() + (info.isDir() ? "/" : "");
        // A link to a folder is listed but not entered, so a link cannot lead the walk out of the
        // tree or round in a loop.
        if (info.isDir() && !info.isSymLink())
            for (const QString &child : listTree(info.filePath())) out << info.fileName() + "/" + child;
    }
    return out;
}

// A pid that belonged to a process which has ended: its lock is stale.
qint64 endedPid() {
    QProcess child;
    child.start("/bin/true", {});
    child.waitForStarted();
    // Read before waitForFinished(), since QProcess reports 0 once it has seen the child end.
    const qint64 pid = child.processId();
    child.waitForFinished();
    return pid;
}

// One legacy data root and where it goes, in a folder of its own.
struct Roots {
    QTemporaryDir dir;
    QString legacy() const { return dir.filePath("legacy/Lyro"); }
    // The parent folder "new" does not exist at first, so a plain migration also has to create it.
    QString target() const { return dir.filePath("new/Lyro"); }
    QString migrate() {
        QString error;
        if (migrateLegacyDataRoot(legacy(), target(), &error)) return "ok";
        return error;
    }
    // Staging folders are looked for beside the target, not in it. Their names start with a dot,
    // so the Hidden filter is needed to see them.
    QStringList leftovers() const {
        QStringList out;
        for (const QString &name : QDir(dir.filePath("new")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            if (name.startsWith(".vantelo-migration-")) out << name;
        return out;
    }
};

} // namespace

// The whole migration, with its own XDG roots and settings paths. QSettings
// reads XDG_CONFIG_HOME once per process, so the path is set explicitly too.
class IdentityMigration : public testing::Test, protected Roots {
protected:
    // A second folder beside the inherited one: tests of the data root alone work in dir, those of
    // the whole migration in home.
    QTemporaryDir home;
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        // Set before the test creates a QSettings or starts a migration, so that neither reaches
        // the real user's files. A new home for each test also means no receipt is carried over.
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.filePath("config"));
        // This name is the last part of the settings and data paths, so the literal paths in the
        // tests depend on it.
        QCoreApplication::setApplicationName("Lyro Test");
    }
    QSettings legacySettings() const {
        return QSettings(home.filePath("config/Quelmor/Lyro Test.conf"), QSettings::NativeFormat);
    }
    QString currentConf() const { return home.filePath("config/Vantelo Digital/Lyro Test.conf"); }
    // Like migrate(), but for the whole migration. With skip set, only the identity is expected to
    // change.
    QString run(bool skip = false) {
        QString error;
        return migrateLegacyIdentity(QString(), skip, &error) ? "ok" : error;
    }
};


TEST_F(IdentityMigration, CopiesTheWholeTreeWithHiddenAndEmptyFolders) {
    ASSERT_TRUE(writeFile(legacy() + "/a.txt", "alpha"));
    ASSERT_TRUE(writeFile(legacy() + "/.hidden", "h"));
    // At 70,000 bytes the file is larger than 64 KiB (65,536), so a copy that stopped after one
    // such block would be noticed.
    ASSERT_TRUE(writeFile(legacy() + "/deep/er/b.bin", QByteArray(70000, 'b')));
    // Only the lower-case suffix marks a lock. This file must be copied, whereas app.lock and
    // notes.lock in later tests are left out.
    ASSERT_TRUE(writeFile(legacy() + "/Notes.LOCK", "not a lock in this case"));
    ASSERT_TRUE(QDir().mkpath(legacy() + "/empty"));
    // Taken before the call, so the same list can prove both that the copy is complete and that
    // the source is unchanged.
    const QStringList before = listTree(legacy());
    EXPECT_EQ(migrate(), "ok");
    EXPECT_EQ(listTree(target()), before);
    EXPECT_EQ(readFile(target() + "/deep/er/b.bin"), QByteArray(70000, 'b'));
    EXPECT_EQ(readFile(target() + "/Notes.LOCK"), "not a lock in this case");
    EXPECT_EQ(listTree(legacy()), before) << "the legacy tree is never changed";
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(IdentityMigration, NewRootStates) {
    ASSERT_TRUE(writeFile(legacy() + "/a.txt", "alpha"));
    // An empty new root is replaced by the copy.
    ASSERT_TRUE(QDir().mkpath(target()));
    EXPECT_EQ(migrate(), "ok");
    EXPECT_EQ(readFile(target() + "/a.txt"), "alpha");

    // One holding only a hidden file is left alone, and counts as done.
    ASSERT_TRUE(QDir(target()).removeRecursively());
    ASSERT_TRUE(writeFile(target() + "/.keep", "k"));
    EXPECT_EQ(migrate(), "ok");
    EXPECT_EQ(listTree(target()), QStringList{".keep"});

    // The same path, or no legacy root: nothing to do.
    QString error;
    EXPECT_TRUE(migrateLegacyDataRoot(legacy(), legacy(), &error));
    EXPECT_TRUE(migrateLegacyDataRoot(dir.filePath("absent"), dir.filePath("elsewhere"), &error));
    // With nothing to migrate, not even an empty target may appear.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("elsewhere")));
}

TEST_F(IdentityMigration, RefusedShapes) {
    // arrange gets a new Roots for each case, not the one the fixture inherits, so the shapes
    // cannot mix.
    struct Case {
        const char *what;
        std::function<void(Roots &)> arrange;
        const char *sentence;
    };
    const Case cases[] = {
        {"legacy root is a link",
         [](Roots &t) {
             QDir().mkpath(t.dir.filePath("real"));
             QDir().mkpath(t.dir.filePath("legacy"));
             // The link leads to a real folder, so a check that follows links would take it for a
             // valid root.
             QFile::link(t.dir.filePath("real"), t.legacy());
         },
         "Legacy data root is not a regular directory."},
        {"legacy root is a file", [](Roots &t) { writeFile(t.legacy(), "x"); },
         "Legacy data root is not a regular directory."},
        {"new root is a link",
         [](Roots &t) {
             writeFile(t.legacy() + "/a", "a");
             QDir().mkpath(t.dir.filePath("new"));
             // This link dangles, and an existence check that follows links would report no target
             // at all. The link itself has to be noticed.
             QFile::link(t.dir.filePath("nowhere"), t.target());
         },
         "New data root is a symbolic link."},
        {"new root is a file",
         [](Roots &t) {
             writeFile(t.legacy() + "/a", "a");
             writeFile(t.target(), "x");
         },
         "New data root is not a directory."},
        {"link deep inside",
         [](Roots &t) {
             writeFile(t.legacy() + "/a", "a");
             writeFile(t.legacy() + "/sub/zz", "z");
             // The link points to a regular file inside the same tree and is still refused, so
             // where a link leads makes no difference.
             QFile::link(t.legacy() + "/a", t.legacy() + "/sub/link");
         },
         kLinksSentence},
        {"dangling link",
         [](Roots &t) {
             writeFile(t.legacy() + "/a", "a");
             QFile::link(t.dir.filePath("gone"), t.legacy() + "/dangling");
         },
         kLinksSentence},
        {"fifo",
         [](Roots &t) {
             // Opening a fifo for reading blocks until a writer comes, so the entry has to be
             // recognised by its type before anything tries to copy it.
             writeFile(t.legacy() + "/a", "a");
             ::mkfifo(QFile::encodeName(t.legacy() + "/pipe").constData(), 0600);
         },
         kLinksSentence},
        {"parent cannot be made",
         [](Roots &t) {
             writeFile(t.legacy() + "/a", "a");
             // A file takes the place of the parent folder, so the folder cannot be created.
             // listTree() gives an empty list for it both times.
             writeFile(t.dir.filePath("new"), "a file where the parent folder should be");
         },
         "Cannot create migration parent."},
    };
    for (const Case &c : cases) {
        Roots t;
        ASSERT_TRUE(t.dir.isValid());
        c.arrange(t);
        // May already hold an entry: where the new root is a file or a link, the list is "Lyro"
        // before and must be the same after.
        const QStringList newBefore = listTree(t.dir.filePath("new"));
        EXPECT_EQ(t.migrate(), c.sentence) << c.what;
        EXPECT_EQ(listTree(t.dir.filePath("new")), newBefore) << c.what << ": nothing is copied or left behind";
    }
}

TEST_F(IdentityMigration, EntryLimit) {
    // 9,999 files and their folder: exactly 10,000 entries.
    for (int i = 0; i < 9999; ++i) ASSERT_TRUE(writeFile(legacy() + QString("/files/%1").arg(i), "x"));
    EXPECT_EQ(migrate(), "ok");
    // The two extra entries are "." and "..", which QDir counts by default.
    EXPECT_EQ(QDir(target() + "/files").count(), 9999u + 2u);

    ASSERT_TRUE(QDir(target()).removeRecursively());
    // Now there are 9,999 files, their folder and this file, 10,001 entries, the smallest number
    // that is refused.
    ASSERT_TRUE(writeFile(legacy() + "/one-more", "x"));
    EXPECT_EQ(migrate(), kLinksSentence);
    EXPECT_FALSE(QFileInfo::exists(target()));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(IdentityMigration, LegacyLocks) {
    ASSERT_TRUE(writeFile(legacy() + "/a.txt", "alpha"));
    // A lock of a process that has ended is stale: taken over, not copied, released (deleted).
    ASSERT_TRUE(writeFile(legacy() + "/app.lock", QByteArray::number(endedPid()) + "\nlegacy-app\n" +
                                                       QSysInfo::machineHostName().toUtf8() + "\n"));
    EXPECT_EQ(migrate(), "ok");
    EXPECT_EQ(listTree(target()), QStringList{"a.txt"});
    EXPECT_FALSE(QFileInfo::exists(legacy() + "/app.lock"));

    // A lock held by a running process blocks the migration.
    ASSERT_TRUE(QDir(target()).removeRecursively());
    // The test process is itself the running holder, so the pid in the record is alive.
    QLockFile held(legacy() + "/held.lock");
    ASSERT_TRUE(held.tryLock(0));
    EXPECT_EQ(migrate(), "Close the legacy application before migrating its data.");
    EXPECT_FALSE(QFileInfo::exists(target()));
    // The refused attempt must leave the holder's lock file in place.
    EXPECT_TRUE(QFileInfo::exists(legacy() + "/held.lock"));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(IdentityMigration, MovesSettingsAndDataOnce) {
    {
        QSettings legacy(home.filePath("config/Quelmor/Lyro Test.conf"), QSettings::NativeFormat);
        legacy.setValue("ui/theme", "dark");
        // This key exists on both sides with different values, while ui/theme is only in the
        // legacy file. Together they show that missing keys are added and present ones are not
        // overwritten.
        legacy.setValue("shared", "old");
        legacy.sync();
        QSettings current(currentConf(), QSettings::NativeFormat);
        current.setValue("shared", "new");
        current.sync();
    }
    ASSERT_TRUE(writeFile(home.filePath("data/Quelmor/Lyro Test/history.json"), "{}"));
    // This folder sits beside the .conf file and shares its base name. It must be carried over as
    // a tree, apart from the settings keys.
    ASSERT_TRUE(writeFile(home.filePath("config/Quelmor/Lyro Test/extra.ini"), "x=1"));

    EXPECT_EQ(run(), "ok");
    EXPECT_EQ(QCoreApplication::organizationName(), "Vantelo Digital");
    EXPECT_EQ(QCoreApplication::organizationDomain(), tonewright::kOrganizationDomain);
    {
        QSettings current(currentConf(), QSettings::NativeFormat);
        EXPECT_EQ(current.value("ui/theme").toString(), "dark");
        EXPECT_EQ(current.value("shared").toString(), "new") << "the current value wins";
        // The receipt, stored among the current settings, is what later runs look at.
        EXPECT_TRUE(current.value("migration/vanteloIdentityV2").toBool());
    }
    EXPECT_EQ(readFile(home.filePath("data/Vantelo Digital/Lyro Test/history.json")), "{}");
    EXPECT_EQ(readFile(home.filePath("config/Vantelo Digital/Lyro Test/extra.ini")), "x=1");
    // The migration's own lock must be gone after success. HeldMigrationLock takes this same path
    // to block a run.
    EXPECT_FALSE(QFileInfo::exists(home.filePath("config/Vantelo Digital/Lyro Test.vantelo-migration.lock")));

    // A second run reads only the receipt: new legacy keys are not copied.
    {
        // The inner scope ends before the next run, so the destructor has written the new key to
        // the file by then.
        QSettings legacy(home.filePath("config/Quelmor/Lyro Test.conf"), QSettings::NativeFormat);
        legacy.setValue("late", 1);
    }
    EXPECT_EQ(run(), "ok");
    EXPECT_FALSE(QSettings(currentConf(), QSettings::NativeFormat).contains("late"));
}

TEST_F(IdentityMigration, SkipSetsTheIdentityAndTouchesNothing) {
    // The name is global to the process and an earlier test may have set it already, so a
    // different value is needed to prove that the skipped run sets it.
    QCoreApplication::setOrganizationName("Someone Else");
    ASSERT_TRUE(writeFile(home.filePath("data/Quelmor/Lyro Test/history.json"), "{}"));
    EXPECT_EQ(run(true), "ok");
    EXPECT_EQ(QCoreApplication::organizationName(), "Vantelo Digital");
    EXPECT_FALSE(QFileInfo::exists(currentConf()));
    EXPECT_FALSE(QFileInfo::exists(home.filePath("data/Vantelo Digital")));
}

TEST_F(IdentityMigration, FailuresLeaveNoReceipt) {
    ASSERT_TRUE(writeFile(home.filePath("data/Quelmor/Lyro Test/a"), "a"));
    // A link in the data tree makes the data step fail after the identity migration has begun.
    ASSERT_TRUE(QFile::link(home.filePath("data/Quelmor/Lyro Test/a"), home.filePath("data/Quelmor/Lyro Test/b")));
    EXPECT_EQ(run(), kLinksSentence);
    // Without a receipt the next run does the work again, and a receipt stored here would leave
    // the data behind for good.
    EXPECT_FALSE(QSettings(currentConf(), QSettings::NativeFormat).contains("migration/vanteloIdentityV2"));

    // Once the link is gone the next start resumes.
    ASSERT_TRUE(QFile::remove(home.filePath("data/Quelmor/Lyro Test/b")));
    EXPECT_EQ(run(), "ok");
    EXPECT_EQ(readFile(home.filePath("data/Vantelo Digital/Lyro Test/a")), "a");
}

TEST_F(IdentityMigration, HeldMigrationLock) {
    // QLockFile does not create folders, so the lock below needs this one to exist.
    ASSERT_TRUE(QDir().mkpath(home.filePath("config/Vantelo Digital")));
    QLockFile other(home.filePath("config/Vantelo Digital/Lyro Test.vantelo-migration.lock"));
    ASSERT_TRUE(other.tryLock(0));
    // A second QLockFile on the same path is refused even within one process, so no other program
    // is needed for this test.
    EXPECT_EQ(run(), "Another identity migration is active.");
    other.unlock();
    EXPECT_EQ(run(), "ok");
}

TEST_F(IdentityMigration, SettingsFolderCannotBeMade) {
    // The file has the name the settings folder needs, so making that folder fails.
    ASSERT_TRUE(writeFile(home.filePath("config/Vantelo Digital"), "a file in the way"));
    EXPECT_EQ(run(), "Cannot create settings directory.");
}

// A .lock file with no lock record names no holder. It must not block every
// start, and, being legacy data, it is neither deleted nor changed; it is not
// copied either. Age makes no difference.
TEST_F(IdentityMigration, LockFileWithoutRecordIsLeftAlone) {
    // One file has text that is no lock record and the other is empty. Both must be treated alike.
    for (const QByteArray &content : {QByteArray("notes of the old program\n"), QByteArray()}) {
        Roots t;
        ASSERT_TRUE(t.dir.isValid());
        const QString lockPath = t.legacy() + "/notes.lock";
        ASSERT_TRUE(writeFile(t.legacy() + "/a.txt", "alpha"));
        ASSERT_TRUE(writeFile(lockPath, content));
        QFile lock(lockPath);
        ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
        // 300 seconds is well past QLockFile's default stale time of 30 seconds, so a check by age
        // alone would take the file for stale and could delete it.
        const QDateTime fiveMinutesAgo = QDateTime::currentDateTime().addSecs(-300);
        // The time is set after the content, since writing would move it forward again. ReadWrite
        // opens the file without truncating it.
        ASSERT_TRUE(lock.setFileTime(fiveMinutesAgo, QFileDevice::FileModificationTime));
        lock.close();

        EXPECT_EQ(t.migrate(), "ok") << content.constData();
        EXPECT_EQ(listTree(t.target()), QStringList{"a.txt"}) << "not copied";
        EXPECT_EQ(readFile(lockPath), content) << "byte-identical";
        // Compared in whole seconds, because file systems differ in how finely they store times.
        EXPECT_EQ(QFileInfo(lockPath).lastModified().toSecsSinceEpoch(), fiveMinutesAgo.toSecsSinceEpoch());
        EXPECT_TRUE(t.leftovers().isEmpty());
    }
}

// The settings stores' own failures, each with its sentence and no receipt.
TEST_F(IdentityMigration, SettingsStoresThatFail) {
    // A legacy settings file the INI reader cannot parse.
    ASSERT_TRUE(writeFile(home.filePath("config/Quelmor/Lyro Test.conf"), "[General\nkey=\"unterminated\n\x01=\x02"));
    EXPECT_EQ(run(), "Cannot read legacy settings.");
    EXPECT_FALSE(QFileInfo::exists(currentConf()));
    // Removed so that the second half fails for its own reason and not at reading again.
    ASSERT_TRUE(QFile::remove(home.filePath("config/Quelmor/Lyro Test.conf")));

    // A current settings file that is a folder: the copied keys cannot be stored.
    {
        QSettings legacy(home.filePath("config/Quelmor/Lyro Test.conf"), QSettings::NativeFormat);
        legacy.setValue("ui/theme", "dark");
    }
    // QSettings cannot write its file over a folder, so the failure comes when the keys are
    // stored, after the legacy file has been read.
    ASSERT_TRUE(QDir().mkpath(currentConf()));
    EXPECT_EQ(run(), "Cannot persist migrated settings.");
    // The obstacle must still be there, not deleted or replaced to make room for the file.
    EXPECT_TRUE(QFileInfo(currentConf()).isDir());
}
