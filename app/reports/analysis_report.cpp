// The analysis report: opens a private copy of the smoke MP3 in the Audio
// workspace, zooms and fits the timeline around a selection, analyses it,
// calibrates the pressure read-out, scrubs the spectrogram, and proves that
// neither the file nor the editor's draft changed. One routine runs the whole
// sequence with bounded waits; there is no step timer and no time-out.
#include "reports/analysis_report.h"

#include "document/audio_document.h"
#include "document/audio_editor.h"
#include "reports/report_frame.h"
#include "reports/workflow_reports.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace tonewright {

namespace {

constexpr int kStartDelayMs = 100;
constexpr int kPollMs = 20;
constexpr qint64 kWaitLimitMs = 15000;
constexpr qint64 kSelectionStartMs = 1000;
constexpr qint64 kSelectionEndMs = 3000;
// The middle of the 1000 to 3000 ms selection, where a click on the centre of the plot has to
// land.
constexpr qint64 kScrubTargetMs = 2000;
constexpr qint64 kScrubToleranceMs = 10;
constexpr qreal kScrollMarginPx = 16;
// The plot draws between 62 px after its left edge and 18 px before its right.
constexpr qreal kPlotLeftPx = 62;
// The 62 px on the left plus the 18 px on the right; the plot's width less this is the part that
// maps to time.
constexpr qreal kPlotMarginsPx = 80;
constexpr QSize kCompactSize{760, 600};
constexpr QSize kWideSize{1120, 860};

// The fourteen checks that decide "ok", in the order they are recorded.
const char *const kChecks[] = {
    "zoomPreservesSelection", "fitPreservesSelection",  "metricsFrozen",
    "pressureUnavailableInitially", "calibratedPressure", "spectrumAvailable",
    "spectrogramAvailable", "spectrogramScrubsSharedTimeline", "screenshotSaved",
    "selectionInvalidates", "processingInvalidates", "borderlessDetailsBeforeClock",
    "footerScaled", "sourceAndDraftPreserved",
};

// The state shared by the steps of one run. It lives in runAnalysisReport's frame, which stays in
// place while the event loop runs, so the steps may hold references to it.
struct AnalysisReportRun {
    AnalysisReportRun(AudioDocument &doc, QQuickWindow *root, const QString &path)
        : document(doc), window(root), reportPath(path) {}

    AudioDocument &document;
    QQuickWindow *window;
    QString reportPath;
    ReportFolder folder;
    QString copyPath;
    // The copy's bytes from before it was opened, compared with the file again as the last check.
    QByteArray keptBytes;
    EvidenceReport report;
    AudioEditor *editor = nullptr;
    // Set only when the first analysis ended within its wait. It counts towards the verdict but is
    // not among the recorded checks.
    bool analysisIdle = false;
    bool finished = false;
    int exitCode = 1;
    // Timers and connections of the run end with it, even when the loop
    // ends before they fire.
    QObject context;
};

// Polls `condition` every 20 ms, keeping the event loop running, until it
// holds or 15 s have passed; true when it held.
bool boundedWait(const std::function<bool()> &condition) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // The condition comes before the clock: one that already holds costs no wait, and one that
        // comes true during the last sleep still counts.
        if (condition()) return true;
        if (timer.elapsed() >= kWaitLimitMs) return false;
        QTest::qWait(kPollMs);
    }
}

QQuickItem *findItem(const AnalysisReportRun &run, const QString &name) {
    return qobject_cast<QQuickItem *>(findReportObject(run.window, name));
}

bool clickControl(const AnalysisReportRun &run, const QString &name) {
    return invokeClick(findReportObject(run.window, name));
}

bool holdsSelection(const AudioEditor &editor) {
    return editor.selectionStart() == kSelectionStartMs && editor.selectionEnd() == kSelectionEndMs;
}

// A missing timeline reads as 0.0, which fails both the zoomed test (above 1.0) and the fitted
// test (exactly 1.0).
double timelineZoom(const AnalysisReportRun &run) {
    QObject *timeline = findReportObject(run.window, QStringLiteral("waveformTimeline"));
    return timeline ? timeline->property("zoom").toDouble() : 0.0;
}

// The first channel line's text, or nothing when no line is shown.
std::optional<QString> channelMetricsText(const AnalysisReportRun &run) {
    // A missing label must not become an empty text: that does not contain "unavailable" and would
    // pass the calibration check.
    QObject *label = findReportObject(run.window, QStringLiteral("channelMetrics"));
    if (!label) return std::nullopt;
    return label->property("text").toString();
}

// Missing keys turn into an empty map or list on the way down, so this is simply false before
// there is an analysis.
bool frequencyListFilled(const AudioEditor &editor, const QString &key) {
    const QVariantMap frequency = editor.metrics().value(QStringLiteral("frequency")).toMap();
    return !frequency.value(key).toList().isEmpty();
}

void scrollMetricsIntoView(const AnalysisReportRun &run) {
    auto *scroll = findItem(run, QStringLiteral("audioScroll"));
    auto *panel = findItem(run, QStringLiteral("selectionMetricsPanel"));
    if (scroll && panel) smokeScrollIntoView(scroll, panel);
}

bool saveWindow(const AnalysisReportRun &run, const QString &path) { return run.window->grabWindow().save(path, "PNG"); }

void resizeWindow(QQuickWindow *window, QSize size) {
    window->setWidth(size.width());
    window->setHeight(size.height());
}

int fontPixelSize(const AnalysisReportRun &run, const QString &name) {
    QObject *label = findReportObject(run.window, name);
    return label ? label->property("font").value<QFont>().pixelSize() : -1;
}

// The two items may have different parents, so their edges are compared in scene coordinates.
// Edges that just touch still count as before.
bool detailsBeforeClock(const AnalysisReportRun &run) {
    auto *details = findItem(run, QStringLiteral("playbackDetailsMiniPanel"));
    auto *clock = findItem(run, QStringLiteral("playbackClock"));
    if (!details || !clock || !details->isVisible()) return false;
    const QPointF detailsRight = details->mapToScene(QPointF(details->width(), 0));
    const QPointF clockLeft = clock->mapToScene(QPointF(0, 0));
    return detailsRight.x() <= clockLeft.x();
}

QByteArray readWhole(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void record(AnalysisReportRun &run, const char *key, bool value) { run.report.set(QString::fromLatin1(key), value); }

// Steps 4 to 21: every check after the file is open and its waveform ready.
void analysisReportChecks(AnalysisReportRun &run) {
    // Needs run.editor set and its waveform ready. The steps build on one another: the selection
    // made first stays in force until it is narrowed near the end, and the metrics come from the
    // analysis in between.
    AudioEditor &editor = *run.editor;
    AudioDocument &document = run.document;

    editor.select(kSelectionStartMs, kSelectionEndMs);
    clickControl(run, QStringLiteral("zoomSelectionButton"));
    // The wait keeps the event loop running, so the click can take effect in the timeline before
    // the zoom is read.
    QTest::qWait(80);
    record(run, "zoomPreservesSelection", timelineZoom(run) > 1.0 && holdsSelection(editor));

    clickControl(run, QStringLiteral("fitTimelineButton"));
    QTest::qWait(80);
    // Exact on purpose: a fit that leaves 1.0001 has not fitted.
    record(run, "fitPreservesSelection", timelineZoom(run) == 1.0 && holdsSelection(editor));

    clickControl(run, QStringLiteral("metricsToggle"));
    clickControl(run, QStringLiteral("analyzeSelectionButton"));
    // The condition is tested at once, so this relies on the click having made the document busy
    // before it returned.
    run.analysisIdle = boundedWait([&document] { return !document.busy(); });
    record(run, "metricsFrozen",
           !editor.metricsStale() && !editor.metrics().value(QStringLiteral("channels")).toList().isEmpty());

    // Has to be read before a calibration is typed, since the same label is expected to lose the
    // word "unavailable" afterwards.
    const std::optional<QString> before = channelMetricsText(run);
    record(run, "pressureUnavailableInitially", before && before->contains(QStringLiteral("unavailable")));

    if (auto *field = findItem(run, QStringLiteral("pressureCalibration"))) {
        field->forceActiveFocus();
        // Types 1000 key by key into the focused field. No Enter follows, so the read-out has to
        // react to the typing itself.
        for (const int key : {Qt::Key_1, Qt::Key_0, Qt::Key_0, Qt::Key_0}) reportKeyClick(run.window, key);
        QTest::qWait(80);
        const std::optional<QString> after = channelMetricsText(run);
        record(run, "calibratedPressure", after && !after->contains(QStringLiteral("unavailable")));
    } else {
        record(run, "calibratedPressure", false);
    }

    record(run, "spectrumAvailable", frequencyListFilled(editor, QStringLiteral("spectrum")));

    // The check below reads the editor's metrics and not this view. The switch matters for the
    // pictures and for the click on the plot.
    if (QObject *mode = findReportObject(run.window, QStringLiteral("frequencyViewMode")))
        mode->setProperty("currentIndex", 1);
    QTest::qWait(80);
    record(run, "spectrogramAvailable", frequencyListFilled(editor, QStringLiteral("spectrogram")));

    saveWindow(run, run.reportPath + QStringLiteral(".navigation.png"));

    scrollMetricsIntoView(run);

    bool scrubbed = false;
    if (auto *plot = findItem(run, QStringLiteral("selectionFrequencyPlot"))) {
        // The middle of the drawn part, not of the item: a plot 880 px wide draws from 62 to 862,
        // and (880 - 80) * 0.5 + 62 = 462.
        const QPointF local((plot->width() - kPlotMarginsPx) * 0.5 + kPlotLeftPx, plot->height() * 0.5);
        const QPointF scene = plot->mapToScene(local);
        // Rounding moves the click by at most half a pixel. Across 800 px for 2000 ms that is
        // about 1.25 ms, well inside the tolerance.
        reportMouseClick(run.window, QPointF(std::round(scene.x()), std::round(scene.y())));
        QTest::qWait(50);
        // The comparison is strict, so 2009 passes and 2010 does not. The click must also leave
        // the selection as it was.
        scrubbed = std::abs(editor.timelinePosition() - kScrubTargetMs) < kScrubToleranceMs && holdsSelection(editor);
    }
    record(run, "spectrogramScrubsSharedTimeline", scrubbed);

    const QString screenshot = run.reportPath + QStringLiteral(".png");
    run.report.set(QStringLiteral("screenshot"), screenshot);
    // Only this picture decides a check; the results of saving the navigation and compact pictures
    // are not recorded.
    record(run, "screenshotSaved", saveWindow(run, screenshot));

    resizeWindow(run.window, kCompactSize);
    QTest::qWait(120);
    scrollMetricsIntoView(run);
    const QString compact = run.reportPath + QStringLiteral(".compact.png");
    run.report.set(QStringLiteral("compactScreenshot"), compact);
    saveWindow(run, compact);

    // The clock layout and the footer fonts further down are measured at this size, so the compact
    // size must not stay in force.
    resizeWindow(run.window, kWideSize);
    QTest::qWait(80);

    editor.select(kScrubTargetMs, kSelectionEndMs);
    // Read straight after the selection change with no wait between, so the metrics must turn
    // stale within the call.
    record(run, "selectionInvalidates", editor.metricsStale());

    // A fresh analysis is needed here: the metrics are stale from the narrowed selection, and the
    // next check must see them turn stale through the effect change.
    editor.analyzeSelection(true, -1);
    boundedWait([&document] { return !document.busy(); });
    editor.setEffects(-6.0, 0, 0);
    record(run, "processingInvalidates", editor.metricsStale());

    // Takes back the effect change, because the last check demands an unedited draft.
    editor.undo();
    record(run, "borderlessDetailsBeforeClock", detailsBeforeClock(run));

    // Exact pixel sizes are expected. A missing label gives -1 and so matches neither.
    const int statusSize = fontPixelSize(run, QStringLiteral("audioStatusText"));
    record(run, "footerScaled",
           statusSize == 30 && fontPixelSize(run, QStringLiteral("audioPreservationText")) == 28);

    record(run, "sourceAndDraftPreserved",
           readWhole(run.copyPath) == run.keptBytes && !editor.edited() && !document.dirty());
}

// Steps 22 and 23: the verdict, the error text and the evidence file.
void analysisReportFinish(AnalysisReportRun &run) {
    bool ok = run.analysisIdle;
    // A check that was never recorded reads as false, so a run that stopped early cannot pass.
    for (const char *key : kChecks) ok = ok && run.report.value(QString::fromLatin1(key)).toBool(false);
    const QString status = run.editor ? run.editor->status() : QStringLiteral("missing editor");
    run.report.set(QStringLiteral("ok"), ok);
    run.report.set(QStringLiteral("error"), ok ? QString() : run.document.errorText() + QStringLiteral(" / ") + status);
    const bool written = writeEvidence(run.report, run.reportPath);
    // An evidence file that could not be written gives 2 even when the checks passed; otherwise 0
    // means passed and 1 failed.
    run.exitCode = !written ? 2 : (ok ? 0 : 1);
    // Must be set before the loop ends, since runAnalysisReport accepts the loop's code only with
    // this flag.
    run.finished = true;
    QCoreApplication::exit(run.exitCode);
}

void analysisReportWorkflow(AnalysisReportRun &run) {
    AudioDocument &document = run.document;
    QObject *candidate = run.window->property("audioEditor").value<QObject *>();
    // Only the editor itself counts, not something that merely derives from it.
    if (candidate && candidate->metaObject() == &AudioEditor::staticMetaObject)
        run.editor = static_cast<AudioEditor *>(candidate);
    // The early exits go through the finish as well, so that the evidence is written and the event
    // loop is told to end.
    if (!run.editor) return analysisReportFinish(run);

    document.requestOpen(QUrl::fromLocalFile(run.copyPath));
    // Not being busy is not enough: the document may be idle before the open has begun, so a file
    // path is required too.
    if (!boundedWait([&document] { return !document.filePath().isEmpty() && !document.busy(); }))
        return analysisReportFinish(run);

    clickControl(run, QStringLiteral("audioTab"));
    // Report modes leave waveforms to the report: nothing prepares one itself.
    if (!run.editor->ready()) run.editor->prepare();
    AudioEditor &editor = *run.editor;
    if (!boundedWait([&] { return editor.ready() && !document.busy(); })) return analysisReportFinish(run);

    analysisReportChecks(run);
    analysisReportFinish(run);
}

} // namespace

void smokeScrollIntoView(QQuickItem *flickable, QQuickItem *item) {
    const qreal contentHeight = flickable->property("contentHeight").toReal();
    const qreal contentY = flickable->property("contentY").toReal();
    // This position is relative to the visible area and already includes the scrolling, so
    // contentY is added back to get a place in the content. At contentY 200, an item seen at 300
    // gives a target of 484.
    const qreal top = item->mapToItem(flickable, QPointF(0, 0)).y();
    // Content shorter than the view would make this negative, and std::clamp needs an upper bound
    // no lower than its lower one.
    const qreal highest = std::max<qreal>(0, contentHeight - flickable->height());
    flickable->setProperty("contentY", std::clamp<qreal>(contentY + top - kScrollMarginPx, 0, highest));
    QTest::qWait(120);
}

int runAnalysisReport(QGuiApplication &, AudioDocument &document, QQuickWindow *window,
                      const QString &smokeFixture, const QString &output) {
    AnalysisReportRun run(document, window, output);
    run.report.set(QStringLiteral("renderPlatform"), QGuiApplication::platformName());
    // The failures before the loop return 2 and leave no evidence file, as only the finish writes
    // one.
    if (!run.folder.isValid()) return 2;
    run.copyPath = run.folder.filePath(QStringLiteral("analysis.mp3"));
    if (smokeFixture.isEmpty() || !QFile::copy(smokeFixture, run.copyPath)) return 2;
    run.keptBytes = readWhole(run.copyPath);

    // The workflow starts from inside the running loop, because its waits and its final exit call
    // depend on one. It then runs to its end within this single callback.
    QTimer::singleShot(kStartDelayMs, &run.context, [&run] { analysisReportWorkflow(run); });
    const int code = QCoreApplication::exec();
    // A loop that ended without the workflow's finish (the window closed by
    // someone else) proved nothing.
    return run.finished ? code : 1;
}

} // namespace tonewright
