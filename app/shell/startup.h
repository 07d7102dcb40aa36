// Lyro Tonewright's start-up, apart from main itself: the command line, the
// choice of report mode, the open of the files named on the command line and
// the edit shortcuts' display texts.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class QCommandLineParser;
class QObject;

namespace tonewright {

inline constexpr char kApplicationName[] = "Lyro Tonewright";
inline constexpr char kApplicationVersion[] = LYRO_VERSION;

// The values of the command line. A report option that was not given is
// absent; the two fixture options read as empty then.
struct StartupOptions {
    bool migrateOnly = false;
    std::optional<QString> analysisReport;
    std::optional<QString> smokeReport;
    QString smokeFixture;
    QString formatFixtures;
    std::optional<QString> bundleReport;
    std::optional<QString> renameReport;
    std::optional<QString> batchReport;
    std::optional<QString> chapterReport;
    std::optional<QString> lyricsReport;
    std::optional<QString> richReport;
    std::optional<QString> formatReport;
    QStringList files;
};

// The report modes, in the order in which the first one set wins.
enum class ReportKind { None, Analysis, Rename, Batch, Bundle, Chapter, Lyrics, Rich, Format, Smoke };

struct ReportChoice {
    ReportKind kind = ReportKind::None;
    // What the report reads: the smoke fixture, or the fixture folder of the
    // format report; the bundle report reads nothing.
    QString input;
    QString output;
};

// Adds the help and version options, the twelve options and "files".
void addStartupOptions(QCommandLineParser &parser);
StartupOptions readStartupOptions(const QCommandLineParser &parser);

// True when at least one report option is set.
bool isReportMode(const StartupOptions &options);
// The report that runs, or ReportKind::None for the editor.
ReportChoice chooseReport(const StartupOptions &options);

// True when the arguments parse and ask for help or the version: those are
// answered without a display.
bool asksForHelpOrVersion(int argc, const char *const *argv);
// Prints the help or version text through a core application object and
// ends the process with 0, as the parser does.
[[noreturn]] void answerHelpOrVersion(int argc, char **argv);

// Invokes the root's "requestPaths" with the positional arguments made
// absolute against the working directory, as local-file URLs, and false.
void openCommandLineFiles(const QCommandLineParser &parser, QObject *root);
// With positional arguments, arms a zero-delay timer (context `context`) that
// runs openCommandLineFiles once the event loop runs; otherwise nothing.
void scheduleCommandLineFiles(const QCommandLineParser &parser, QObject *root, QObject *context);

// The nine display texts the edit menu shows as key hints.
QVariantMap shortcutLabels();

} // namespace tonewright
