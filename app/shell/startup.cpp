/*
 * Declares the command line options, reads them into a StartupOptions value and derives from it
 * which single report, if one, is to run. addStartupOptions supplies the same option set to the
 * early help check and to the help answer, and readStartupOptions expects a parser that knows
 * those names. Files named on the command line go to the root object in one deferred call, and
 * shortcutLabels supplies key texts in the platform's style.
 */
#include "shell/startup.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QKeySequence>
#include <QTimer>
#include <QUrl>

#include <array>
#include <cstdlib>

namespace tonewright {

namespace {

struct OptionRow {
    const char *name;
    const char *valueName; // null for a switch
    const char *description;
};

// Shared by the table and readStartupOptions, so the two spellings cannot drift apart.
constexpr char kMigrateOption[] = "migrate-vantelo-identity";

// The report and fixture names below are repeated as literals in readStartupOptions; a renamed row
// must be renamed there as well, or its option reads as not given.
constexpr std::array kOptions{
    OptionRow{kMigrateOption, nullptr, "Migrate legacy settings and data, then exit without opening media."},
    OptionRow{"analysis-report", "path", "Write isolated selection analysis evidence."},
    OptionRow{"smoke-report", "path", "Write isolated UI smoke evidence."},
    OptionRow{"smoke-fixture", "path", "MP3 to copy into the isolated smoke directory."},
    OptionRow{"format-fixtures", "folder", "Isolated audio format fixtures."},
    OptionRow{"bundle-report", "path", "Write isolated multitrack bundle evidence."},
    OptionRow{"rename-report", "path", "Write isolated file rename evidence."},
    OptionRow{"batch-report", "path", "Write isolated batch metadata evidence."},
    OptionRow{"chapter-report", "path", "Write isolated chapter editing evidence."},
    OptionRow{"lyrics-report", "path", "Write isolated lyrics editing evidence."},
    OptionRow{"rich-report", "path", "Write isolated rich metadata/artwork evidence."},
    OptionRow{"format-report", "path", "Write rendered audio format evidence."},
};

QString value(const QCommandLineParser &parser, const char *name) {
    return parser.value(QString::fromLatin1(name));
}

// Keeps an absent option apart from one given with an empty value: --smoke-report= yields an empty
// text, which still counts as a request.
std::optional<QString> given(const QCommandLineParser &parser, const char *name) {
    if (!parser.isSet(QString::fromLatin1(name))) return std::nullopt;
    return value(parser, name);
}

} // namespace

void addStartupOptions(QCommandLineParser &parser) {
    parser.addHelpOption();
    parser.addVersionOption();
    for (const OptionRow &row : kOptions) {
        QCommandLineOption option(QString::fromLatin1(row.name), QString::fromLatin1(row.description));
        if (row.valueName) option.setValueName(QString::fromLatin1(row.valueName));
        parser.addOption(option);
    }
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Optional audio files to open."),
                                 QString());
}

// The parser must already have parsed the arguments. Report paths stay optional, while the fixture
// paths and the file list fall back to empty.
StartupOptions readStartupOptions(const QCommandLineParser &parser) {
    StartupOptions options;
    options.migrateOnly = parser.isSet(QString::fromLatin1(kMigrateOption));
    options.analysisReport = given(parser, "analysis-report");
    options.smokeReport = given(parser, "smoke-report");
    options.smokeFixture = value(parser, "smoke-fixture");
    options.formatFixtures = value(parser, "format-fixtures");
    options.bundleReport = given(parser, "bundle-report");
    options.renameReport = given(parser, "rename-report");
    options.batchReport = given(parser, "batch-report");
    options.chapterReport = given(parser, "chapter-report");
    options.lyricsReport = given(parser, "lyrics-report");
    options.richReport = given(parser, "rich-report");
    options.formatReport = given(parser, "format-report");
    options.files = parser.positionalArguments();
    return options;
}

bool isReportMode(const StartupOptions &options) { return chooseReport(options).kind != ReportKind::None; }

ReportChoice chooseReport(const StartupOptions &o) {
    // The order is the priority. With both --smoke-report and --format-report given, Format comes
    // first and is chosen.
    const std::array<std::pair<ReportKind, const std::optional<QString> *>, 9> order{{
        {ReportKind::Analysis, &o.analysisReport},
        {ReportKind::Rename, &o.renameReport},
        {ReportKind::Batch, &o.batchReport},
        {ReportKind::Bundle, &o.bundleReport},
        {ReportKind::Chapter, &o.chapterReport},
        {ReportKind::Lyrics, &o.lyricsReport},
        {ReportKind::Rich, &o.richReport},
        {ReportKind::Format, &o.formatReport},
        {ReportKind::Smoke, &o.smokeReport},
    }};
    for (const auto &[kind, output] : order) {
        if (!output->has_value()) continue;
        // Format takes the fixture folder, Bundle takes no input, and the remaining kinds share
        // the smoke fixture.
        const QString input = kind == ReportKind::Format   ? o.formatFixtures
                              : kind == ReportKind::Bundle ? QString()
                                                           : o.smokeFixture;
        return {kind, input, **output};
    }
    return {};
}

bool asksForHelpOrVersion(int argc, const char *const *argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    addStartupOptions(parser);
    // Arguments that do not parse count as not asking; parse, unlike process, neither prints the
    // error nor ends the program.
    if (!parser.parse(arguments)) return false;
    return parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")) ||
           parser.isSet(QStringLiteral("version"));
}

// Meant to be called once asksForHelpOrVersion has said yes. A QCoreApplication is enough for
// printing, so no display is needed.
void answerHelpOrVersion(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kApplicationVersion));
    QCommandLineParser parser;
    addStartupOptions(parser);
    parser.process(application);
    // The parser has printed and ended the process; nothing else reaches here.
    std::exit(0);
}

void openCommandLineFiles(const QCommandLineParser &parser, QObject *root) {
    // Relative names are resolved against the working directory of this moment, so it must not
    // change between start and the deferred call.
    const QDir here = QDir::current();
    QVariantList urls;
    for (const QString &name : parser.positionalArguments())
        urls << QUrl::fromLocalFile(here.absoluteFilePath(name));
    // The method is looked up by name at run time, so renaming requestPaths or changing its two
    // QVariant parameters would not be caught at build time.
    QMetaObject::invokeMethod(root, "requestPaths", Q_ARG(QVariant, QVariant(urls)), Q_ARG(QVariant, QVariant(false)));
}

void scheduleCommandLineFiles(const QCommandLineParser &parser, QObject *root, QObject *context) {
    if (parser.positionalArguments().isEmpty()) return;
    // The zero timer waits for the event loop. The parser is held by reference and root by
    // pointer, so both must live until then; destroying context first cancels the call.
    QTimer::singleShot(0, context, [&parser, root] { openCommandLineFiles(parser, root); });
}

QVariantMap shortcutLabels() {
    // Standard keys follow the platform, and of several bindings the first is shown; an action
    // without a binding gives an empty text.
    const auto standard = [](QKeySequence::StandardKey key) {
        return QKeySequence(key).toString(QKeySequence::NativeText);
    };
    // Fixed shortcuts are parsed and printed back so that they look like the standard ones.
    const auto literal = [](const char *text) {
        return QKeySequence::fromString(QString::fromLatin1(text), QKeySequence::NativeText)
            .toString(QKeySequence::NativeText);
    };
    return {
        {QStringLiteral("undo"), standard(QKeySequence::Undo)},
        {QStringLiteral("redo"), standard(QKeySequence::Redo)},
        {QStringLiteral("cut"), standard(QKeySequence::Cut)},
        {QStringLiteral("copy"), standard(QKeySequence::Copy)},
        {QStringLiteral("paste"), standard(QKeySequence::Paste)},
        {QStringLiteral("selectAll"), standard(QKeySequence::SelectAll)},
        {QStringLiteral("trim"), literal("Ctrl+T")},
        {QStringLiteral("deselect"), literal("Ctrl+Shift+A")},
        {QStringLiteral("exportAudio"), literal("Ctrl+Shift+E")},
    };
}

} // namespace tonewright
