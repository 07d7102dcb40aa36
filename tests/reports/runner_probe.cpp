// A report mode in miniature for the runner's own tests: it runs the frame
// over the small test window and records what the runner gave it (screen,
// fonts, folders, locale, audio server), and rewrites a file in its temporary
// folder so the runner's copies can be checked.
//
//   runner_probe --probe-report PATH [--screen WxH] [--pulse]
#include "reports/report_frame.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QUrl>

using namespace tonewright;

namespace {

// An empty string back from writeReportFixture counts as failure. Both calls use the same file
// name, so the second text takes the place of the first.
bool writeNote(ReportRun &run, const QByteArray &text) {
    return !writeReportFixture(run, QStringLiteral("probe-note.txt"), text).isEmpty();
}

} // namespace

int main(int argc, char **argv) {
    QGuiApplication application(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("probe"));
    QCommandLineParser parser;
    const QCommandLineOption report(QStringLiteral("probe-report"), QString(), QStringLiteral("path"));
    const QCommandLineOption screen(QStringLiteral("screen"), QString(), QStringLiteral("size"));
    const QCommandLineOption pulse(QStringLiteral("pulse"));
    parser.addOptions({report, screen, pulse});
    // process() ends the program itself on an unknown option or a missing value, so nothing below
    // sees bad arguments.
    parser.process(application);

    QQmlApplicationEngine engine;
    engine.load(QUrl::fromLocalFile(QStringLiteral(LYRO_FRAME_WINDOW)));
    // value(0) gives null when the QML did not load, and the cast keeps it null, so the probe
    // exits with 1 before any run exists.
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window) return 1;
    window->showNormal();

    ReportRun run(application, window, parser.value(report));
    // The first version is written before the report begins, so the later rewrite in phase 1 has
    // something to replace.
    if (!writeNote(run, "first")) return 1;
    beginReport(run, QSize(640, 480));
    // The loop calls this again and again. A return without advancePhase() leaves the phase as it
    // is, so the same branch is tried at the next call.
    const auto step = [&] {
        if (run.phase == 0) {
            // Until the window is exposed it is not on the screen, and neither the click nor the
            // screenshot below would mean anything.
            if (!window->isExposed()) return;
            const QSize size = QGuiApplication::primaryScreen()->size();
            // The size is written in the form --screen takes, such as 1280x800, because the next
            // check compares the two as plain text.
            run.report.set(QStringLiteral("screenSize"), QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
            if (parser.isSet(screen))
                run.report.set(QStringLiteral("screenAsAsked"), run.report.value(QStringLiteral("screenSize")).toString() == parser.value(screen));
            const QStringList families = QFontDatabase::families();
            // An empty font list counts as not pinned. Otherwise one stray family is enough to
            // fail: "DejaVu Sans" with "Monospace" gives true, and adding "Noto Sans" gives false.
            bool pinned = !families.isEmpty();
            // Qt lists fontconfig's generic names beside the real families.
            const QStringList generic{QStringLiteral("Monospace"), QStringLiteral("Sans Serif"), QStringLiteral("Serif")};
            for (const QString &family : families)
                pinned = pinned && (family.startsWith(QStringLiteral("DejaVu")) || generic.contains(family));
            run.report.set(QStringLiteral("fontsPinned"), pinned);
            run.report.set(QStringLiteral("families"), families.join(QLatin1Char(',')));
            run.report.set(QStringLiteral("localeUtf8"), qEnvironmentVariable("LANG") == QStringLiteral("C.UTF-8"));
            // An unset TMPDIR reads as empty and must be ruled out first, since QDir of an empty
            // path means the current folder.
            const QString tmp = qEnvironmentVariable("TMPDIR");
            run.report.set(QStringLiteral("folderUnderTmpdir"),
                           !tmp.isEmpty() && run.folder.path().startsWith(QDir(tmp).canonicalPath()));
            run.report.set(QStringLiteral("homeIsPrivate"), QDir::homePath() == qEnvironmentVariable("HOME") &&
                                                                 QDir::homePath().contains(QStringLiteral("lyro-report-")));
            // Without --pulse the key is left out of the report rather than recorded as false.
            if (parser.isSet(pulse)) {
                const QString server = qEnvironmentVariable("PULSE_SERVER");
                // mid(5) drops the five characters of "unix:", so unix:/run/p/native is looked up
                // as /run/p/native.
                run.report.set(QStringLiteral("pulseSocket"),
                               server.startsWith(QStringLiteral("unix:")) && QFileInfo::exists(server.mid(5)));
            }
            // The click is sent first and the window's counter read after it. The counter must be
            // exactly 1, so a click that is lost or delivered twice fails.
            run.report.set(QStringLiteral("clickReached"), reportClick(run, kRenameControls, QStringLiteral("probeButton")) &&
                                                               window->property("clicks").toInt() == 1);
            reportScreenshot(run, QStringLiteral("start"));
            advancePhase(run);
        } else if (phaseDue(run, 1, 150)) {
            // A second version of the file, then the folder goes with the run.
            run.report.set(QStringLiteral("noteRewritten"), writeNote(run, "second"));
            advancePhase(run);
        } else if (phaseDue(run, 2, 150)) {
            finishReport(run, QString());
        }
    };
    return runReportLoop(run, {20, 30000}, step, [] { return QStringLiteral("Probe report timed out"); });
}
