// Lyro Kinet's entry as a user starts it: arguments, identity migration,
// exit codes and what it logs. Each case runs the program with its own XDG roots.
#include "process.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using lyrotest::ProcessResult;
using lyrotest::runProcess;

namespace {

const std::string kKinet = LYRO_KINET_EXE;
// A second executable, used by the last test for a scene whose root is an item and not a window.
const std::string kItemSceneProbe = LYRO_KINET_ITEM_SCENE_PROBE;
// This text and the next are matched as parts of the program's stderr, so rewording either message
// there means changing it here too.
const std::string kComplete = "Vantelo identity migration complete.";
const std::string kLinks = "Legacy data contains links, special files or too many entries.";

// The variables are set in the test process and inherited by the program it starts. GoogleTest
// builds a new fixture for each test, so every test begins with an empty home directory and no
// receipt.
class KinetEntry : public testing::Test {
protected:
    QTemporaryDir home;
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
        qputenv("XDG_CACHE_HOME", home.filePath("cache").toUtf8());
        qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Without this Qt may send its log elsewhere, such as the system journal, when stderr is
        // no terminal, and the checks on r.err would find nothing.
        qputenv("QT_FORCE_STDERR_LOGGING", "1");
        // A dashboard run leaves by itself once its window is up.
        qputenv("LYRO_KINET_QUIT_AFTER_START", "200");
    }
    QString legacyData() const { return home.filePath("data/Quelmor/Lyro Kinet"); }
    void breakLegacyData() const {
        ASSERT_TRUE(QDir().mkpath(legacyData()));
        // The link's target is never created. The link itself is what the migration must refuse,
        // whatever it points to.
        ASSERT_TRUE(QFile::link(home.filePath("elsewhere"), legacyData() + "/link"));
    }
    // True only when the settings file opens and holds the flag. A missing file therefore counts
    // as no receipt, which the failure test relies on.
    bool receipt() const {
        QFile conf(home.filePath("config/Vantelo Digital/Lyro Kinet.conf"));
        return conf.open(QIODevice::ReadOnly) && conf.readAll().contains("vanteloIdentityV2=true");
    }
};

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The dashboard came up: the scene loaded without a single QML warning.
void expectDashboard(const ProcessResult &r, const char *what) {
    EXPECT_EQ(r.exitCode, 0) << what << '\n' << r.err;
    // QML warnings carry the URL of the source they come from, so this prefix catches them without
    // knowing their wording.
    EXPECT_FALSE(contains(r.err, "qrc:/")) << what << '\n' << r.err;
    EXPECT_FALSE(contains(r.err, "QQmlApplicationEngine failed")) << what << '\n' << r.err;
    // The completion message belongs to runs with the migrate option. A normal start may migrate
    // too, but must not print it.
    EXPECT_FALSE(contains(r.err, kComplete)) << what;
}

} // namespace

TEST_F(KinetEntry, MigrateOptionAnywhereExitsAfterTheMigration) {
    ASSERT_TRUE(QDir().mkpath(legacyData()));
    QFile history(legacyData() + "/history.json");
    ASSERT_TRUE(history.open(QIODevice::WriteOnly));
    history.write("{}");
    // Closing flushes the buffered bytes to disk before the program looks for the file.
    history.close();
    // Both runs share one home, so the second meets data that is already migrated and must still
    // report success. It also places the option between unknown arguments.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--migrate-vantelo-identity"},
          std::vector<std::string>{"--unknown", "x", "--migrate-vantelo-identity", "y"}}) {
        const ProcessResult r = runProcess(kKinet, args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(contains(r.err, kComplete)) << r.err;
    }
    EXPECT_TRUE(receipt());
    EXPECT_TRUE(QFile::exists(home.filePath("data/Vantelo Digital/Lyro Kinet/history.json")));
}

// A machine without a display (a server, an ssh session) migrates too: the
// X11 platform with no display to open would abort a GUI application.
TEST_F(KinetEntry, MigrateOptionNeedsNoDisplay) {
    ASSERT_TRUE(QDir().mkpath(legacyData()));
    // Overrides the offscreen platform from SetUp, under which a missing display would go
    // unnoticed.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    const ProcessResult r = runProcess(kKinet, {"--migrate-vantelo-identity"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, kComplete)) << r.err;
    EXPECT_TRUE(receipt());
}

TEST_F(KinetEntry, OtherArgumentsOpenTheDashboard) {
    expectDashboard(runProcess(kKinet, {}), "no arguments");
    // The option is matched by exact letter case, so this spelling counts as an unknown argument
    // and opens the window.
    expectDashboard(runProcess(kKinet, {"--Migrate-Vantelo-Identity"}), "option in other letter case");
    expectDashboard(runProcess(kKinet, {"--whatever", "file.txt"}), "unknown arguments");
    // No legacy directory was made in this test, so the receipt is written even when there is
    // nothing to move.
    EXPECT_TRUE(receipt()) << "the migration ran before the window";
}

TEST_F(KinetEntry, FailedMigrationExitsWithTwo) {
    breakLegacyData();
    // The first failure must leave no mark that lets the second run pass as done. Both ways of
    // starting end with 2, the dashboard start included.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, std::vector<std::string>{"--migrate-vantelo-identity"}}) {
        const ProcessResult r = runProcess(kKinet, args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_TRUE(contains(r.err, kLinks)) << r.err;
        EXPECT_FALSE(contains(r.err, kComplete)) << r.err;
    }
    EXPECT_FALSE(receipt());
    // A refused migration leaves no half-filled target directory behind.
    EXPECT_FALSE(QFile::exists(home.filePath("data/Vantelo Digital/Lyro Kinet")));
}

// Exit code 1 stands for a scene that cannot be used, which keeps it apart from the 2 of a failed
// migration.
TEST_F(KinetEntry, ItemRootedSceneExitsWithOne) {
    const ProcessResult r = runProcess(kItemSceneProbe, {});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "Lyro Kinet root object is not a QQuickWindow.")) << r.err;
}
