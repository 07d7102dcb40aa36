// The start-up pieces main is made of, in process: which report runs, when
// and how the named files reach the window, and the shortcut labels.
#include "shell/startup.h"

#include <QColor>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using tonewright::ReportKind;

namespace {

// The parser takes the first entry as the program name and skips it. Without the fixed name in
// front, the first real argument of a test would be lost.
QStringList program(std::initializer_list<const char *> args) {
    QStringList out{QStringLiteral("lyro-tonewright")};
    for (const char *arg : args) out << QString::fromUtf8(arg);
    return out;
}

// The command line as main reads it.
struct Parsed {
    // The parser cannot be copied, so it lives in this struct and tests pass it on by reference.
    // Keep the Parsed object alive for as long as something may still read from it.
    QCommandLineParser parser;
    // The options must be registered before parsing, or each of them would count as unknown.
    // parse() only reports errors, whereas process() would end the whole test program.
    explicit Parsed(const QStringList &arguments) {
        tonewright::addStartupOptions(parser);
        EXPECT_TRUE(parser.parse(arguments)) << parser.errorText().toStdString();
    }
};

// A root that records the calls main makes by name.
std::unique_ptr<QObject> recordingRoot(QQmlEngine &engine) {
    // The component is needed only for the creation. The object returned belongs to the caller and
    // must be destroyed before the engine, so declare the engine first.
    QQmlComponent component(&engine);
    // "append" is declared as var so that it keeps the type it is called with. A bool property
    // would convert the argument and hide a wrong type from the check on it.
    component.setData(R"(
        import QtQuick
        QtObject {
            property int calls: 0
            property string urls
            property var append
            function requestPaths(list, appendFlag) {
                calls += 1
                urls = list.map(u => String(u)).join("|")
                append = appendFlag
            }
        })",
                      QUrl());
    // create() returns null when the QML does not compile. A function with a return value cannot
    // use ASSERT, so the failure is only noted here and callers must test the pointer before using
    // it.
    std::unique_ptr<QObject> root(component.create());
    EXPECT_TRUE(root) << component.errorString().toStdString();
    return root;
}

} // namespace

TEST(ShellStartup, ReportChoice) {
    struct Row {
        QStringList arguments;
        ReportKind kind;
        const char *input;
        const char *output;
    };
    // Pairs of report options pin the order of precedence, for instance chapter before lyrics and
    // lyrics before smoke. The input depends on the kind: format takes the --format-fixtures
    // folder even when --smoke-fixture is given, and bundle takes none. In the last row the option
    // has an equals sign but no value and still selects smoke, so being given is what counts.
    const Row rows[] = {
        {program({}), ReportKind::None, "", ""},
        {program({"song.mp3"}), ReportKind::None, "", ""},
        {program({"--smoke-fixture", "f.mp3"}), ReportKind::None, "", ""},
        {program({"--format-fixtures", "dir", "--migrate-vantelo-identity"}), ReportKind::None, "", ""},
        {program({"--rich-report", "r.json", "--analysis-report", "a.json", "--smoke-fixture", "f.mp3"}),
         ReportKind::Analysis, "f.mp3", "a.json"},
        {program({"--analysis-report", "a.json"}), ReportKind::Analysis, "", "a.json"},
        {program({"--smoke-report", "s.json", "--rename-report", "n.json"}), ReportKind::Rename, "", "n.json"},
        {program({"--smoke-report", "s.json", "--batch-report", "b.json", "--smoke-fixture", "f"}),
         ReportKind::Batch, "f", "b.json"},
        {program({"--smoke-report", "s.json", "--bundle-report", "u.json", "--smoke-fixture", "f"}),
         ReportKind::Bundle, "", "u.json"},
        {program({"--lyrics-report", "l.json", "--chapter-report", "c.json"}), ReportKind::Chapter, "", "c.json"},
        {program({"--smoke-report", "s.json", "--lyrics-report", "l.json"}), ReportKind::Lyrics, "", "l.json"},
        {program({"--format-report", "o.json", "--rich-report", "r.json"}), ReportKind::Rich, "", "r.json"},
        {program({"--smoke-report", "s.json", "--format-report", "o.json", "--format-fixtures", "dir",
                  "--smoke-fixture", "f"}),
         ReportKind::Format, "dir", "o.json"},
        {program({"--smoke-report", "s.json", "--smoke-fixture", "f.mp3", "x.mp3"}), ReportKind::Smoke, "f.mp3",
         "s.json"},
        {program({"--smoke-report="}), ReportKind::Smoke, "", ""},
    };
    for (const Row &row : rows) {
        const std::string what = row.arguments.join(' ').toStdString();
        Parsed parsed(row.arguments);
        const tonewright::StartupOptions options = tonewright::readStartupOptions(parsed.parser);
        const tonewright::ReportChoice choice = tonewright::chooseReport(options);
        EXPECT_EQ(choice.kind, row.kind) << what;
        EXPECT_EQ(choice.input, QString::fromUtf8(row.input)) << what;
        EXPECT_EQ(choice.output, QString::fromUtf8(row.output)) << what;
        // The mode flag and the choice must agree for each row. Fixture options or the migration
        // option alone do not make a report mode.
        EXPECT_EQ(tonewright::isReportMode(options), row.kind != ReportKind::None) << what;
    }
}

TEST(ShellStartup, HelpAndVersionAreRecognisedBeforeAnyApplication) {
    struct Row {
        // Unlike the argv of main, this vector has no null pointer at its end, so the function
        // under test has to stop at the count it is given.
        std::vector<const char *> argv;
        bool answered;
    };
    // Help counts only on a command line that is otherwise valid: after "--bogus" it is not
    // answered, while "--version" behind a report option with its value is. The vault window row
    // matches the exit code 2 that shell_command_line_test.cpp expects for the same arguments.
    const Row rows[] = {
        {{"p", "--help"}, true},
        {{"p", "--help-all"}, true},
        {{"p", "-h"}, true},
        {{"p", "--version"}, true},
        {{"p", "-v"}, true},
        {{"p", "--rich-report", "x", "--version"}, true},
        {{"p"}, false},
        {{"p", "song.mp3"}, false},
        {{"p", "--bogus", "--help"}, false},
        {{"p", "--session-vault-window", "--help"}, false},
        {{"p", "--rich-report"}, false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(tonewright::asksForHelpOrVersion(static_cast<int>(row.argv.size()), row.argv.data()), row.answered)
            << row.argv.back();
}

TEST(ShellStartup, CommandLineFilesReachTheRootOnceTheLoopRuns) {
    QQmlEngine engine;
    // The working folder belongs to the whole process, so it is remembered here and restored at
    // the end for the tests that follow.
    const QString before = QDir::currentPath();
    QTemporaryDir earlier;
    QTemporaryDir folder;
    ASSERT_TRUE(earlier.isValid() && folder.isValid());

    // Named files: one call, after the loop started, made absolute against the
    // working folder of that moment, in command-line order, replacing.
    {
        auto root = recordingRoot(engine);
        ASSERT_TRUE(root);
        Parsed parsed(program({"a.mp3", "sub/b.flac"}));
        // Root, parser and context all live until the end of the block, because the call is
        // delivered only while the loop runs further down.
        QObject context;
        ASSERT_TRUE(QDir::setCurrent(earlier.path()));
        tonewright::scheduleCommandLineFiles(parsed.parser, root.get(), &context);
        EXPECT_EQ(root->property("calls").toInt(), 0) << "not before the loop runs";
        // Changing the folder between scheduling and delivery tells the two moments apart. Had the
        // names been resolved at scheduling, the addresses would begin with the earlier folder.
        ASSERT_TRUE(QDir::setCurrent(folder.path()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return root->property("calls").toInt() > 0; }, 5000));
        // Gives a second call the chance to arrive. The wait above returns at the first one, so
        // the count of 1 would otherwise say little.
        QCoreApplication::processEvents();
        EXPECT_EQ(root->property("calls").toInt(), 1);
        const QString d = QDir(folder.path()).absolutePath();
        EXPECT_EQ(root->property("urls").toString(), "file://" + d + "/a.mp3|file://" + d + "/sub/b.flac");
        EXPECT_EQ(root->property("append").metaType(), QMetaType::fromType<bool>());
        EXPECT_FALSE(root->property("append").toBool());
    }
    // No files: no call at all.
    {
        auto root = recordingRoot(engine);
        ASSERT_TRUE(root);
        // Here f.mp3 is the value of an option and not a named file, so it must not be passed to
        // the root.
        Parsed parsed(program({"--smoke-fixture", "f.mp3"}));
        QObject context;
        tonewright::scheduleCommandLineFiles(parsed.parser, root.get(), &context);
        // Lets the loop run once, so that a call queued by mistake would be delivered and counted.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        EXPECT_EQ(root->property("calls").toInt(), 0);
    }
    QDir::setCurrent(before);
}

TEST(ShellStartup, ShortcutLabels) {
    const QVariantMap expected{
        {"undo", "Ctrl+Z"},         {"redo", "Ctrl+Y"},      {"cut", "Ctrl+X"},
        {"copy", "Ctrl+C"},         {"paste", "Ctrl+V"},     {"selectAll", "Ctrl+A"},
        {"trim", "Ctrl+T"},         {"deselect", "Ctrl+Shift+A"}, {"exportAudio", "Ctrl+Shift+E"},
    };
    const QVariantMap labels = tonewright::shortcutLabels();
    // A QVariantMap keeps its keys sorted, so the order in the table above does not matter.
    // Comparing the key lists catches an extra label, which the loop over the expected entries
    // would miss.
    EXPECT_EQ(labels.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(labels.value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
}

// The module as QML tests and later panels reach it: from the resources, with
// its Theme singleton, once "qrc:/" is an import path (Qt 6.4 adds none).
TEST(ShellStartup, ModuleImportsFromTheResources) {
    QQmlEngine engine;
    // Has to come before setData, because imports are looked up while the component compiles.
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport LyroTonewright\nQtObject { property color window: Theme.window }",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    EXPECT_TRUE(object->property("window").value<QColor>().isValid());
    // QFile reaches the compiled-in resources through ":/", where QML uses "qrc:/" for the same
    // tree.
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/LyroTonewright/Main.qml")));
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/branding/Tonewright.png")));
}
