// Lyro Tonewright as a user starts it: options, exit codes, the pre-interface
// modes, the report flag, the root check and the identity migration. QSettings
// keeps its folder for the whole process, so every case runs the program as a
// child with XDG roots of its own.
#include "process.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

using lyrotest::ProcessResult;
using lyrotest::runProcess;

namespace {

// The build passes the three executables in as string macros: the real program and two probe
// programs that stand in for it where a test needs another root object.
const std::string kProgram = LYRO_TONEWRIGHT_EXE;
const std::string kItemRootProbe = LYRO_ITEM_ROOT_PROBE;
const std::string kWindowProbe = LYRO_WINDOW_PROBE;
// The "info: " prefix comes from the message pattern that SetUp puts in the environment, so a
// search for this text checks the log channel as well as the sentence.
const std::string kComplete = "info: Vantelo identity migration complete.";

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Makes the parent folders first, since QFile does not create them. A failed mkpath needs no check
// of its own because the open then fails, and a short write also returns false.
bool writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Returns a marker instead of empty bytes when the file cannot be opened, so a missing file is
// told apart from an empty one. A negative contains() check on the result also passes when the
// file does not exist.
QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A pid that belonged to a process which has ended.
qint64 endedPid() {
    QProcess child;
    child.start(QStringLiteral("/bin/true"), {});
    child.waitForStarted();
    // The pid has to be read while the child is still known as running, because QProcess reports 0
    // once it has finished. The wait after it reaps the child, so the number no longer names a
    // live process when it is returned.
    const qint64 pid = child.processId();
    child.waitForFinished();
    return pid;
}

// Each test gets a fresh fixture, and with it a new home folder that is removed afterwards. The
// variables are set in the test process itself and reach the program only because children inherit
// them, so a change made by a test must come before the run it is meant for.
class ShellCommandLine : public testing::Test {
protected:
    QTemporaryDir home;
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
        qputenv("XDG_CACHE_HOME", home.filePath("cache").toUtf8());
        qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
        // Lets the program build its window without a display server. Setting it here for each
        // test also brings it back after VersionAndHelpNeedNoDisplay has removed it.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Qt may otherwise send its messages to a system log when standard error is no terminal,
        // and the checks on captured error text would find nothing.
        qputenv("QT_FORCE_STDERR_LOGGING", "1");
        // The channel shows: the Part's sentences go to info or critical.
        qputenv("QT_MESSAGE_PATTERN", "%{type}: %{message}");
    }
    // Legacy and new locations differ only in the organisation folder, for data and settings
    // alike. Tests hand the full settings path to QSettings, so the folder it remembers for the
    // process plays no part.
    QString legacyData() const { return home.filePath("data/Quelmor/Lyro Tonewright"); }
    QString newData() const { return home.filePath("data/Vantelo Digital/Lyro Tonewright"); }
    QString legacyConf() const { return home.filePath("config/Quelmor/Lyro Tonewright.conf"); }
    QString currentConf() const { return home.filePath("config/Vantelo Digital/Lyro Tonewright.conf"); }
    // Names of staging entries and lock files still lying beside the migrated data or settings.
    // Only the top level of the two organisation folders is searched, not the application folder
    // inside. A folder that does not exist adds nothing, so an empty list also fits a migration
    // that never created it.
    QStringList leftovers() const {
        QStringList out;
        // Hidden is needed because the staging names begin with a dot, and System because entries
        // such as broken links or pipes are otherwise left out of the listing.
        for (const QString &folder : {home.filePath("data/Vantelo Digital"), home.filePath("config/Vantelo Digital")})
            for (const QString &name :
                 QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                if (name.startsWith(".vantelo-migration-") || name.endsWith(".lock")) out << name;
        return out;
    }
};

} // namespace

TEST_F(ShellCommandLine, VersionAndHelpNeedNoDisplay) {
    // This first run still has the offscreen platform and compares the whole output, so extra text
    // around the version line fails here. The loop below only looks for a part of it.
    const ProcessResult version = runProcess(kProgram, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "Lyro Tonewright " LYRO_VERSION "\n");

    // A plain terminal: a GUI application object would abort in the platform.
    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    for (const char *option : {"--help", "--help-all", "--version", "-h", "-v"}) {
        const ProcessResult r = runProcess(kProgram, {option});
        EXPECT_EQ(r.exitCode, 0) << option << '\n' << r.err;
        // The letter after the dashes picks the expected text: "-v" matches at index 1,
        // "--version" at index 2. For "-h" index 2 is the closing zero of the string, so the read
        // stays in bounds and "Usage:" is expected.
        EXPECT_TRUE(contains(r.out, option[1] == 'v' || option[2] == 'v' ? "Lyro Tonewright " LYRO_VERSION : "Usage:"))
            << option << '\n' << r.out;
    }
}

TEST_F(ShellCommandLine, HelpListsTheOptionsInOrder) {
    const ProcessResult r = runProcess(kProgram, {"--help"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // One entry per option or argument, wrapped descriptions joined, spacing
    // folded: the parser's layout is its own.
    QStringList entries;
    // Folds the help text to one string per entry. An option line such as "  -v, --version
    // Displays version information." becomes "-v, --version Displays version information."; a
    // wrapped rest of a description is joined to the entry before it.
    for (const QString &line : QString::fromStdString(r.out).split('\n')) {
        const QString folded = line.simplified();
        // Drops blank lines, the usage line and section headings, which end in a colon. A wrapped
        // description line that ends in a colon would be dropped too, so avoid that when wording
        // an option.
        if (folded.isEmpty() || folded.endsWith(':') || folded.startsWith("Usage:")) continue;
        // Exactly two leading spaces start an entry, and a third space marks a continuation. The
        // check for an empty list keeps text that stands before the first entry from being
        // appended to nothing.
        if (line.startsWith("  ") && !line.startsWith("   ")) entries << folded;
        else if (!entries.isEmpty()) entries.last() += ' ' + folded;
    }
    // The lists are compared whole, so an option that is added, removed, reworded or moved must be
    // changed here as well.
    const QStringList expected{
        "-h, --help Displays help on commandline options.",
        "--help-all Displays help including Qt specific options.",
        "-v, --version Displays version information.",
        "--migrate-vantelo-identity Migrate legacy settings and data, then exit without opening media.",
        "--analysis-report <path> Write isolated selection analysis evidence.",
        "--smoke-report <path> Write isolated UI smoke evidence.",
        "--smoke-fixture <path> MP3 to copy into the isolated smoke directory.",
        "--format-fixtures <folder> Isolated audio format fixtures.",
        "--bundle-report <path> Write isolated multitrack bundle evidence.",
        "--rename-report <path> Write isolated file rename evidence.",
        "--batch-report <path> Write isolated batch metadata evidence.",
        "--chapter-report <path> Write isolated chapter editing evidence.",
        "--lyrics-report <path> Write isolated lyrics editing evidence.",
        "--rich-report <path> Write isolated rich metadata/artwork evidence.",
        "--format-report <path> Write rendered audio format evidence.",
        "files Optional audio files to open.",
    };
    EXPECT_EQ(entries, expected) << r.out;
}

TEST_F(ShellCommandLine, ArgumentsAndExitCodes) {
    // Each row is one run of the program. The out field is dereferenced without a check and must
    // not be null, whereas a null err is allowed and demands a silent standard error. Non-empty
    // texts are searched for, not compared whole.
    struct Row {
        std::vector<std::string> args;
        int exitCode;
        const char *out; // a part of standard output; empty: nothing at all
        const char *err; // a part of standard error; null: nothing at all
    };
    // Without --smoke-fixture the rich report writes its refusal and ends
    // with 1; its evidence goes into the private home (see below).
    const char *richRefused = "";
    // Several rows move the same word to another place to pin who handles it. "capabilities" in
    // front of a report option ends with 2 from the data command; behind the report's value it is
    // an ordinary argument, and the report's own 1 comes back.
    const Row rows[] = {
        {{"--bogus"}, 1, "", "Unknown option 'bogus'."},
        {{"--rich-report"}, 1, "", "Missing value after '--rich-report'."},
        {{"song.mp3", "--rich-report"}, 1, "", "Missing value after '--rich-report'."},
        // Arguments that are no valid text in any encoding.
        {{"--\xff\xfe"}, 1, "", "Unknown option"},
        {{"\xff\xfe.mp3", "--rich-report", "\xc3("}, 1, "", richRefused},
        // The data command takes over only as the first argument, in this case.
        {{"capabilities"}, 0, "\"schemaVersion\":1", nullptr},
        {{"capabilities", "--rich-report", "r.json"}, 2, "", "\"status\":\"error\""},
        {{"data"}, 2, "", "\"status\":\"error\""},
        {{"--rich-report", "r.json", "capabilities"}, 1, "", richRefused},
        {{"Data", "--rich-report", "r.json"}, 1, "", richRefused},
        {{"x.mp3", "data", "--rich-report", "r.json"}, 1, "", richRefused},
        // The vault modes take over only right after the program path.
        {{"--session-vault"}, 2, "", "Usage: --session-vault private-request.json"},
        {{"--session-vault", "a", "b"}, 2, "", "Usage: --session-vault private-request.json"},
        {{"--session-vault-window", "a"}, 2, "", nullptr},
        {{"--session-vault-window", "--vault-ui-report"}, 2, "", nullptr},
        {{"--session-vault-window", "--help"}, 2, "", nullptr},
        {{"--rich-report", "x", "--session-vault"}, 1, "", "Unknown option 'session-vault'."},
        {{"--rich-report", "x", "--session-vault-window"}, 1, "", "Unknown option 'session-vault-window'."},
        // Analysis beats rich (which would end with 1 without its fixture):
        // the analysis report without its fixture ends with 2.
        {{"--rich-report", "r", "--analysis-report", "a"}, 2, "", ""},
    };
    for (const Row &row : rows) {
        // Built from the row as written, before paths are rewritten, so a failure message can be
        // matched to its row in the table.
        std::string what;
        for (const std::string &arg : row.args) what += arg + ' ';
        // A report path lands in the private home, not in the test's folder.
        std::vector<std::string> args = row.args;
        // Starts at 1 because each step looks at the argument before it. For {"--rich-report",
        // "x", "--session-vault"} only "x" becomes a path in the home folder. A value beginning
        // with a dash is left alone, and a row that ends in "--rich-report" has nothing to
        // rewrite, so its missing value stays missing.
        for (std::size_t i = 1; i < args.size(); ++i)
            if (args[i - 1] == "--rich-report" && !args[i].starts_with("-"))
                args[i] = home.path().toStdString() + "/" + args[i];
        const ProcessResult r = runProcess(kProgram, args);
        EXPECT_EQ(r.exitCode, row.exitCode) << what << '\n' << r.err;
        if (*row.out) EXPECT_TRUE(contains(r.out, row.out)) << what << '\n' << r.out;
        else EXPECT_EQ(r.out, "") << what;
        if (row.err) EXPECT_TRUE(contains(r.err, row.err)) << what << '\n' << r.err;
        else EXPECT_EQ(r.err, "") << what;
    }
    EXPECT_FALSE(QFileInfo::exists(currentConf())) << "no run here reached the editor's settings";

    // Any other report beats smoke: the bundle report runs, and with no
    // ffmpeg on the search path it ends at once with its refusal.
    const QByteArray path = qgetenv("PATH");
    // The search path is replaced by a folder that was never created, so no tool can be found
    // through it. The variable belongs to the whole test process, which is why it is put back
    // right after the run and before the checks.
    qputenv("PATH", home.filePath("no-tools").toUtf8());
    const QString evidence = home.filePath("bundle.json");
    const ProcessResult r =
        runProcess(kProgram, {"--smoke-report", home.filePath("s.json").toStdString(), "--bundle-report",
                              evidence.toStdString()});
    qputenv("PATH", path);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // Both reports were asked for on one command line. The missing smoke file together with the
    // bundle refusal in the other file shows which of the two ran.
    EXPECT_FALSE(QFileInfo::exists(home.filePath("s.json")));
    EXPECT_TRUE(readFile(evidence).contains("\"Cannot make isolated bundle fixture\"")) << readFile(evidence).data();
}

// What main hands the window, told by a probe root that ends the run itself.
TEST_F(ShellCommandLine, ReportModeAgainstTheEditor) {
    // Report mode: smokeMode, the window not maximised, no settings read or
    // written, no files opened, no migration.
    ASSERT_TRUE(writeFile(legacyData() + "/history.json", "{}"));
    // The legacy file written just before gives a migration something to do. Without it, the
    // missing new data folder checked below would prove nothing.
    const ProcessResult report = runProcess(kWindowProbe, {"--rich-report", "r.json", "a.mp3"});
    EXPECT_EQ(report.exitCode, 1) << report.err;
    EXPECT_TRUE(contains(report.err, "probe smokeMode true")) << report.err;
    // Nine is also the number of labels that the ShortcutLabels test in shell_startup_test.cpp
    // expects, so the two have to change together.
    EXPECT_TRUE(contains(report.err, "probe objects true labels 9 fixedFont true")) << report.err;
    EXPECT_FALSE(contains(report.err, "probe visibility 4")) << report.err << " (4 is Window.Maximized)";
    EXPECT_FALSE(contains(report.err, "probe requestPaths")) << report.err;
    EXPECT_FALSE(QFileInfo::exists(home.filePath("config/Vantelo Digital"))) << "the document persisted";
    EXPECT_FALSE(QFileInfo::exists(home.filePath("data/Vantelo Digital"))) << "the migration ran";

    // The editor: migrated, maximised, and the toggled setting is stored.
    const ProcessResult editor = runProcess(kWindowProbe, {});
    // This run must come second, as it creates the very folders whose absence was checked after
    // the report run. It also moves the same history.json that the report run left alone.
    EXPECT_EQ(editor.exitCode, 0) << editor.err;
    EXPECT_TRUE(contains(editor.err, "probe smokeMode false")) << editor.err;
    EXPECT_TRUE(contains(editor.err, "probe visibility 4")) << editor.err << " (4 is Window.Maximized)";
    EXPECT_FALSE(contains(editor.err, "probe requestPaths")) << "no files, no call";
    EXPECT_EQ(readFile(newData() + "/history.json"), "{}");
    // Opened only after the child has ended, so it reads what the child stored on disk. A key that
    // is missing reads as false, so both checks fail unless the value was really written.
    QSettings stored(currentConf(), QSettings::NativeFormat);
    EXPECT_TRUE(stored.value("guards/reducedMotion").toBool());
    EXPECT_TRUE(stored.value("migration/vanteloIdentityV2").toBool());
}

TEST_F(ShellCommandLine, NamedFilesReachTheWindowAsOneList) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QProcess probe;
    // The probe is started through QProcess directly so that it can have a working folder of its
    // own, which the relative names are resolved against. Neither named file is created, so the
    // window is handed the paths without the files having to exist.
    probe.setWorkingDirectory(folder.path());
    probe.start(QString::fromStdString(kWindowProbe), {"a.mp3", "sub/b.flac"});
    ASSERT_TRUE(probe.waitForFinished(60000));
    const QString err = QString::fromUtf8(probe.readAllStandardError());
    EXPECT_EQ(probe.exitCode(), 0) << err.toStdString();
    // The child learns its working folder from the system, with symbolic links resolved. The
    // expected text needs the canonical form too, or it would differ wherever the temporary folder
    // is reached through a link.
    const QString d = QDir(folder.path()).canonicalPath();
    EXPECT_TRUE(err.contains("probe requestPaths file://" + d + "/a.mp3|file://" + d + "/sub/b.flac boolean false"))
        << err.toStdString();
}

TEST_F(ShellCommandLine, ItemRootEndsWithOne) {
    const ProcessResult r = runProcess(kItemRootProbe, {"song.mp3"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // With the message pattern from SetUp each critical message starts with this prefix, so its
    // absence means that none was logged and the exit code alone reports the failure.
    EXPECT_FALSE(contains(r.err, "critical:")) << "main logs nothing of its own\n" << r.err;
}

TEST_F(ShellCommandLine, MigrationOfALegacyTree) {
    {
        // The block ends before the program starts because QSettings writes its pending values at
        // the latest when it is destroyed. "shared" is set on both sides to create a conflict; the
        // other two keys exist only on the legacy side.
        QSettings legacy(legacyConf(), QSettings::NativeFormat);
        legacy.setValue("shared", "old");
        legacy.setValue("ui/theme", "dark");
        legacy.setValue("guards/confirmWrite", false);
        QSettings current(currentConf(), QSettings::NativeFormat);
        current.setValue("shared", "new");
    }
    ASSERT_TRUE(writeFile(legacyData() + "/.hidden", "h"));
    ASSERT_TRUE(QDir().mkpath(legacyData() + "/empty"));
    ASSERT_TRUE(writeFile(legacyData() + "/nested/deeper/take.bin", QByteArray(5000, 'x')));
    ASSERT_TRUE(writeFile(legacyData() + "/nested/top.txt", "top"));
    // The capital suffix shows that lock files are recognised by the exact lower-case ".lock";
    // this one has to arrive in the new folder.
    ASSERT_TRUE(writeFile(legacyData() + "/Upper.LOCK", "copied like any file"));
    // The record holds three lines: pid, name and host. The pid belongs to an ended process and
    // the host is this machine, so the record can be recognised as stale.
    ASSERT_TRUE(writeFile(legacyData() + "/dead.lock", QByteArray::number(endedPid()) + "\nlegacy\n" +
                                                           QSysInfo::machineHostName().toUtf8() + "\n"));
    ASSERT_TRUE(writeFile(legacyData() + "/notes.lock", "the old program's notes, no lock record"));

    const ProcessResult r = runProcess(kProgram, {"--migrate-vantelo-identity"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, kComplete)) << r.err;

    // The stale record was taken over and released; the file without a
    // record stays as it was; neither is copied.
    const ProcessResult diff = runProcess("/usr/bin/diff", {"-r", legacyData().toStdString(), newData().toStdString()});
    // A recursive diff prints nothing for equal trees, so this single line covers hidden files,
    // the empty folder, nested contents and stray extras at once. dead.lock does not show up
    // because it is gone from the legacy side as well.
    EXPECT_EQ(diff.out, "Only in " + legacyData().toStdString() + ": notes.lock\n");
    EXPECT_EQ(readFile(legacyData() + "/notes.lock"), "the old program's notes, no lock record");
    EXPECT_FALSE(QFileInfo::exists(legacyData() + "/dead.lock"));
    EXPECT_TRUE(QFileInfo(newData() + "/empty").isDir());

    {
        QSettings current(currentConf(), QSettings::NativeFormat);
        // The merge keeps a value already present and fills in what is absent: "shared" stays
        // "new" although the legacy file says "old", and the theme arrives as "dark".
        EXPECT_TRUE(current.value("migration/vanteloIdentityV2").toBool());
        EXPECT_EQ(current.value("shared").toString(), "new");
        EXPECT_EQ(current.value("ui/theme").toString(), "dark");
        EXPECT_FALSE(current.value("guards/confirmWrite").toBool());
    }
    // Looks at the raw file as well, so the mark is confirmed without going through QSettings.
    EXPECT_TRUE(readFile(currentConf()).contains("vanteloIdentityV2=true"));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();

    // A second run must succeed and leave the settings file the same byte for byte. The QSettings
    // object above has already been destroyed, so it cannot write in between.
    const QByteArray settingsBefore = readFile(currentConf());
    const ProcessResult again = runProcess(kProgram, {"--migrate-vantelo-identity"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(readFile(currentConf()), settingsBefore);
}

TEST_F(ShellCommandLine, FailedMigrationEndsWithTwoBeforeAnyWindow) {
    ASSERT_TRUE(writeFile(legacyData() + "/a.txt", "a"));
    // A named pipe is a special file that can be made without extra rights. The call needs the
    // legacy folder to exist, which writeFile has just seen to with the regular file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(legacyData() + "/pipe").constData(), 0600), 0);
    // Covers an ordinary start and the explicit option. The second pass works on whatever the
    // first one left behind, so it also shows that a failed attempt fails the same way when
    // repeated.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, std::vector<std::string>{"--migrate-vantelo-identity"}}) {
        const ProcessResult r = runProcess(kWindowProbe, args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_TRUE(contains(r.err, "critical: Legacy data contains links, special files or too many entries."))
            << r.err;
        EXPECT_FALSE(contains(r.err, "probe")) << "no window\n" << r.err;
        EXPECT_FALSE(contains(r.err, kComplete)) << r.err;
    }
    // Passes both when no settings file was made and when one exists without the mark. A mark
    // written after a failure would wrongly record the migration as done.
    EXPECT_FALSE(readFile(currentConf()).contains("vanteloIdentityV2"));
    // a.txt could have been copied on its own, so the missing target folder shows that a failed
    // migration leaves no partial copy in place.
    EXPECT_FALSE(QFileInfo::exists(newData()));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
}

TEST_F(ShellCommandLine, MigrateOptionInReportModeWritesNothing) {
    ASSERT_TRUE(writeFile(legacyData() + "/a.txt", "a"));
    {
        QSettings legacy(legacyConf(), QSettings::NativeFormat);
        legacy.setValue("ui/theme", "dark");
    }
    // The two options act together: the migration option decides how the run ends, while the
    // report option keeps it from writing. The completion sentence is therefore expected even
    // though neither new folder appears below.
    const ProcessResult r = runProcess(kProgram, {"--migrate-vantelo-identity", "--rich-report", "r.json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, kComplete)) << r.err;
    EXPECT_FALSE(contains(r.err, "--rich-report")) << "the report does not run\n" << r.err;
    EXPECT_FALSE(QFileInfo::exists(home.filePath("config/Vantelo Digital")));
    EXPECT_FALSE(QFileInfo::exists(home.filePath("data/Vantelo Digital")));
    EXPECT_EQ(readFile(legacyData() + "/a.txt"), "a");
}
