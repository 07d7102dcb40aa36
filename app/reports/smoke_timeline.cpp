/*
 * Drives three phases, one per timer tick: the lone file's verdict, the wide layout, then one long
 * pass over the audio timeline. A phase returns early until its wait is over, so a later tick
 * retries it; phases 15 and 16 then set `run.phase` and restart `run.elapsed` for the next. Most
 * checks only record a value and go on, while a failed rail verdict, a stuck analysis or missing
 * grips end the run at once. In phase 17 the order matters: the dragged selection and the playhead
 * left by the rail are noted early and compared or restored later. Positions are fractions of a
 * timeline expected to last 8000.
 */
#include "reports/smoke_timeline.h"

#include "document/audio_document.h"
#include "document/audio_editor.h"
#include "reports/smoke_run.h"

#include <QElapsedTimer>
#include <QFont>
#include <QJsonValue>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace tonewright {

namespace {

// The waveform's top must sit below 320 px at the base font. The rows above
// it (menu bar, header, the now-playing card's three lines, the transport row
// and the timeline's label row) grow with the font adjustment, about 7 px per
// point together: at the default +4 the layout puts the waveform at 342 px.
qreal timelineTopBound(int fontAdjustment) {
    // At +4 the bound is 320 + 28 = 348, which leaves 6 px over the 342 px layout. A negative
    // adjustment does not tighten it: -4 still gives 320.
    return 320 + 7 * std::max(0, fontAdjustment);
}

// How long the selection analysis may keep the document busy.
constexpr int kSmokeAnalysisMs = 10000;

// What the file-navigation stretch recorded, in the order the verdict reads it.
constexpr std::array kRailVerdictChecks = {
    "multiFileDrop", "fileRailVisible", "f2NextFile", "f1PreviousFile", "fileNavigationGuard",
    "navigationEscapeKeepsDraft", "railHomeKey", "railEndKey", "singleFileRailHidden"};

// A check that was never recorded reads as an undefined value, fails `isBool` and so fails the
// verdict, just like a recorded false. A missing editor fails it too, whatever the report holds.
bool railVerdict(SmokeRun &run) {
    bool passed = run.audioEditor != nullptr;
    for (const char *key : kRailVerdictChecks) {
        const QJsonValue value = run.report.value(QString::fromLatin1(key));
        passed = passed && value.isBool() && value.toBool();
    }
    return passed;
}

// Scene coordinates let items with different parents be compared; their own `x` and `y` are
// relative to the parent.
QPointF sceneTopLeft(const QQuickItem *item) { return item->mapToScene(QPointF(0, 0)); }

// Phase 15. The rail's width has to be recorded before the verdict, because `singleFileRailHidden`
// is one of the keys the verdict reads.
void singleFile(SmokeRun &run) {
    if (run.elapsed.elapsed() <= 250) return;
    AudioDocument &document = run.document;
    {
        const QVariant width = smokeControlProperty(run, QStringLiteral("fileRail"), "width");
        // An invalid width must fail here: it would convert to 0 and pass for a hidden rail.
        smokeCheck(run, "singleFileRailHidden",
                   document.fileEntries().size() == 1 && width.isValid() && width.toReal() < 1);
    }
    smokeReportScreenshot(run, QStringLiteral("single-file"));
    // A run that has ended by now gets no verdict and no new phase.
    if (run.finished) return;
    if (!railVerdict(run)) {
        smokeReportFinish(run, false, QStringLiteral("File rail/navigation assertions failed."));
        return;
    }
    {
        const QVariantMap technical = document.technical();
        bool isNumber = false;
        // `isNumber` tells a missing or unreadable rate from a real number; both would otherwise
        // arrive as plain integers.
        const int rate = technical.value(QStringLiteral("sampleRate")).toInt(&isNumber);
        // The codec is compared as written: another case is another name.
        smokeCheck(run, "technicalInspector",
                   technical.value(QStringLiteral("codec")).toString() == QStringLiteral("mp3") && isNumber &&
                       rate >= 1);
    }
    // The new size needs time to reach the layout, so the restarted clock makes phase 16 wait more
    // than 150 ms before it measures.
    run.window->resize(1440, 900);
    run.phase = 16;
    run.elapsed.restart();
}

// Phase 16. Its checks only record, so a wrong layout still lets the run go on to the audio
// workspace; the false values count at the finish.
void wideLayout(SmokeRun &run) {
    if (run.elapsed.elapsed() <= 150) return;
    smokeReportScreenshot(run, QStringLiteral("wide-meta"));
    smokeCheck(run, "wideMetadataColumns",
               smokeControlProperty(run, QStringLiteral("workspace"), "wide").toBool());
    QQuickItem *filename = smokeVisualItem(run, QStringLiteral("filenamePanel"));
    QQuickItem *metadata = smokeVisualItem(run, QStringLiteral("metadataPanel"));
    QQuickItem *inspector = smokeVisualItem(run, QStringLiteral("inspectorRail"));
    smokeCheck(run, "filenameAboveMetadata",
               filename && metadata && sceneTopLeft(filename).y() < sceneTopLeft(metadata).y());
    // The inspector has to start beyond the metadata panel's right edge: with the panel at x 300
    // and 700 wide, an inspector at 1000 fails and one at 1001 passes.
    smokeCheck(run, "inspectorRightRail",
               inspector && metadata && inspector->isVisible() &&
                   sceneTopLeft(inspector).x() > sceneTopLeft(metadata).x() + metadata->width());
    smokeCheck(run, "metadataFillsHeight", metadata && metadata->height() > 430);
    if (run.finished) return;
    smokeClick(run, QStringLiteral("audioTab"));
    // Phase 17 does nothing until the editor reports a duration and the document is no longer
    // busy, so no fixed wait is needed here.
    if (run.audioEditor) run.audioEditor->prepare();
    run.phase = 17;
    run.elapsed.restart();
}

// The items phase 17 points at, found once per pass.
struct Timeline {
    QQuickItem *waveform = nullptr;
    QQuickItem *track = nullptr;
    QQuickItem *pointer = nullptr;
};

// -1 stands for a missing control. `QFont::pixelSize` also gives -1 for a font sized in points, so
// neither case can match an expected pixel size.
int fontPixels(SmokeRun &run, const QString &name) {
    const QVariant font = smokeControlProperty(run, name, "font");
    return font.isValid() ? font.value<QFont>().pixelSize() : -1;
}

// -1 rather than 0 for a missing item or property, since 0 is `Qt::ArrowCursor`, a real shape.
int cursorShape(const QQuickItem *pointer) {
    if (!pointer) return -1;
    bool isNumber = false;
    const int shape = pointer->property("cursorShape").toInt(&isNumber);
    return isNumber ? shape : -1;
}

// -1 fails both later tests, zoom above 1 and zoom equal to 1.
qreal zoomOf(const QQuickItem *waveform) {
    return waveform ? waveform->property("zoom").toReal() : -1;
}

// The bound is exclusive: with 4800 and 30, 4829 is near and 4830 is not. The slack absorbs the
// rounding of a pointer position to whole pixels.
bool near(qint64 value, qint64 expected, qint64 below) { return std::llabs(value - expected) < below; }

// The move comes before the release, so the pointer travels with the button held. A missing end
// point skips its own events only.
void drag(SmokeRun &run, std::optional<QPoint> from, std::optional<QPoint> to) {
    smokeMousePress(run, from);
    smokeMouseMove(run, to, 30);
    smokeMouseRelease(run, to);
}

// Steps 1 to 5: the layout of the decoded workspace and a selection dragged
// across the waveform.
void layoutAndPointerSelection(SmokeRun &run, const Timeline &items) {
    // Safe to dereference only because `timelinePointer` returns before this call when there is no
    // editor.
    AudioEditor &editor = *run.audioEditor;
    const QVariant statusHeight = smokeControlProperty(run, QStringLiteral("audioStatusArea"), "height");
    smokeCheck(run, "audioFooterSeventyFivePercent",
               fontPixels(run, QStringLiteral("audioStatusText")) == 30 &&
                   fontPixels(run, QStringLiteral("audioPreservationText")) == 28 && statusHeight.isValid() &&
                   statusHeight.toReal() >= 180);
    const int fontAdjustment =
        run.document.settingsMap().value(QStringLiteral("fontAdjustment")).toInt();
    smokeCheck(run, "timelineMovedUp",
               items.waveform && sceneTopLeft(items.waveform).y() < timelineTopBound(fontAdjustment));
    // The duration may be off by 2 either way, so 7998 to 8002 pass; the peak count must match
    // exactly.
    smokeCheck(run, "waveformDecoded",
               editor.peaks().size() == 2048 && std::llabs(editor.sourceDuration() - 8000) <= 2);
    smokeCheck(run, "playerOnlyInAudio",
               smokeControlVisible(run, QStringLiteral("audioPanel")) &&
                   !smokeControlVisible(run, QStringLiteral("statusFooter")));
    // From a quarter to three quarters of 8000 is a selection of about 4000. The check below asks
    // for more than 3000, enough to rule out a click or a stub of a drag.
    smokeMousePress(run, smokeItemPoint(items.waveform, 0.25, 0.5));
    smokeMouseMove(run, smokeItemPoint(items.waveform, 0.75, 0.5), 60);
    smokeMouseRelease(run, smokeItemPoint(items.waveform, 0.75, 0.5));
    smokeCheck(run, "waveformPointerSelection", editor.selectionEnd() - editor.selectionStart() > 3000);
}

// Steps 6 to 10: the time rail seeks and drags the playhead and leaves the
// selection alone; a click on the track below it only selects.
void railAndTrack(SmokeRun &run, const Timeline &items, std::pair<qint64, qint64> s0, qint64 &p0) {
    AudioEditor &editor = *run.audioEditor;
    // The offset of 10 px from the top keeps the pointer in the time rail; 0.6 of the width stands
    // for 4800 of 8000.
    const auto rail = items.track ? smokeItemOffset(items.track, 0.6 * items.track->width(), 10) : std::nullopt;
    smokeMouseMove(run, rail, 30);
    smokeCheck(run, "timeRailCursor", cursorShape(items.pointer) == Qt::PointingHandCursor);
    smokeMouseClick(run, rail);
    smokeCheck(run, "timeRailSeekPreservesSelection",
               near(editor.timelinePosition(), 4800, 30) && smokeSelection(run) == s0);
    // The drag ends at 0.8, thus 6400, and also 35 px lower than it began. The press made in the
    // rail must still govern it: the playhead follows and the selection stays.
    const auto railEnd = items.track ? smokeItemOffset(items.track, 0.8 * items.track->width(), 45) : std::nullopt;
    smokeMousePress(run, rail);
    smokeMouseMove(run, railEnd, 30);
    smokeMouseRelease(run, railEnd);
    smokeCheck(run, "timeRailDragPreservesSelection",
               near(editor.timelinePosition(), 6400, 30) && smokeSelection(run) == s0);
    // Taken from the editor instead of assuming 6400, as the drag is only accurate to within 30
    // and later checks compare the playhead exactly.
    p0 = editor.timelinePosition();
    smokeMouseMove(run, smokeItemPoint(items.track, 0.1, 0.5), 30);
    smokeCheck(run, "trackSelectionCursor", cursorShape(items.pointer) == Qt::CrossCursor);
    // A tenth of 8000 is 800. The click must leave an empty selection there, start equal to end,
    // without taking the playhead along.
    smokeMouseClick(run, smokeItemPoint(items.track, 0.1, 0.5));
    smokeCheck(run, "trackClickOnlySelects",
               near(editor.selectionStart(), 800, 30) && editor.selectionEnd() == editor.selectionStart() &&
                   editor.timelinePosition() == p0);
}

// Steps 11 to 17: a selection slides by its interior, keeps its length and
// the playhead, returns to its anchor and clamps at both ends.
void selectionMove(SmokeRun &run, const Timeline &items, qint64 p0) {
    AudioEditor &editor = *run.audioEditor;
    const auto at = [&items](qreal fx) { return smokeItemPoint(items.track, fx, 0.5); };
    // The pointer at 0.375 is at 3000, the middle of this selection, so what follows acts on its
    // interior and not on an edge.
    editor.select(2000, 4000);
    smokeMouseMove(run, at(0.375), 30);
    smokeCheck(run, "selectionMoveHoverCursor", cursorShape(items.pointer) == Qt::OpenHandCursor);
    smokeMouseClick(run, at(0.375));
    smokeCheck(run, "selectionInteriorClickPreservesRange", smokeSelectionIs(run, 2000, 4000));
    smokeMousePress(run, at(0.375));
    smokeCheck(run, "selectionMoveGrabCursor", cursorShape(items.pointer) == Qt::ClosedHandCursor);
    // From 3000 to 4000 is a shift of 1000, so 2000 to 4000 becomes about 3000 to 5000. The start
    // has pixel slack; the length must be exact.
    smokeMouseMove(run, at(0.5), 30);
    smokeMouseRelease(run, at(0.5));
    smokeCheck(run, "selectionMovePreservesLengthAndPlayhead",
               near(editor.selectionStart(), 3000, 30) && editor.selectionEnd() - editor.selectionStart() == 2000 &&
                   editor.timelinePosition() == p0 && !editor.edited());
    // The actual range is kept because its start is only near 3000, while the return to the anchor
    // must restore it exactly.
    const std::pair<qint64, qint64> s1 = smokeSelection(run);
    smokeMousePress(run, at(0.5));
    // `transform` leaves a missing point empty, so a missing track skips this move instead of
    // reading an absent value.
    smokeMouseMove(run, at(0.5).transform([](QPoint p) { return p + QPoint(50, 0); }), 30);
    smokeMouseMove(run, at(0.5), 30);
    smokeMouseRelease(run, at(0.5));
    smokeCheck(run, "selectionMoveReturnsToAnchor", smokeSelection(run) == s1);
    // The shift of -4000 would put the start near -1000. The selection must stop at 0 with its
    // length of 2000 kept.
    drag(run, at(0.5), at(0));
    smokeCheck(run, "selectionMoveClampsLeft", smokeSelectionIs(run, 0, 2000));
    // One pixel inside the right edge, so that the point still lies on the track.
    const auto rightEdge =
        items.track ? smokeItemOffset(items.track, items.track->width() - 1, items.track->height() / 2) : std::nullopt;
    // The pointer grabs at 1000, the middle of 0 to 2000, and moves by nearly 7000. The end would
    // pass 8000, so the selection has to stop at 6000 to 8000.
    drag(run, at(0.125), rightEdge);
    smokeCheck(run, "selectionMoveClampsRight", smokeSelectionIs(run, 6000, 8000));
}

// The checks that follow expect the typed length to come out as 2600.
void typeDuration(SmokeRun &run, QQuickItem *track) {
    if (track) typeBundleDuration(track, run.window);
}

// Types one digit on the focused track and confirms with Return; the waits let the window handle
// each key before the next step.
void typeOneDigit(SmokeRun &run, QQuickItem *track, int key) {
    smokeFocus(track);
    reportKeyClick(run.window, key);
    QTest::qWait(30);
    reportKeyClick(run.window, Qt::Key_Return);
    QTest::qWait(30);
}

bool popupVisible(SmokeRun &run) { return smokeControlVisible(run, QStringLiteral("selectionDurationPopup")); }

// Steps 18 to 25: typed selection lengths anchor, refuse, escape, start at
// the playhead, fit before the end and cap to the timeline.
void typedDurations(SmokeRun &run, const Timeline &items, qint64 p0) {
    AudioEditor &editor = *run.audioEditor;
    // A selection that starts at 0 keeps its start: 0 + 2600. The popup must be gone afterwards
    // and nothing may be playing.
    editor.select(0, 1000);
    typeDuration(run, items.track);
    smokeCheck(run, "typedDurationLeftAnchor",
               smokeSelectionIs(run, 0, 2600) && !popupVisible(run) && !run.document.playing());
    // A selection that ends at the timeline's end keeps its end: 8000 - 2600 = 5400.
    editor.select(7000, 8000);
    typeDuration(run, items.track);
    smokeCheck(run, "typedDurationRightAnchor", smokeSelectionIs(run, 5400, 8000));
    // With neither edge at an end of the timeline the start is kept: 1000 + 2600 = 3600.
    editor.select(1000, 2000);
    typeDuration(run, items.track);
    smokeCheck(run, "typedDurationInteriorAnchor", smokeSelectionIs(run, 1000, 3600));
    // A length of 0 is refused: the range stays, the popup stays open and marked invalid, and file
    // navigation is blocked meanwhile.
    typeOneDigit(run, items.track, Qt::Key_0);
    smokeCheck(run, "typedDurationRefusal",
               smokeSelectionIs(run, 1000, 3600) && popupVisible(run) &&
                   smokeControlProperty(run, QStringLiteral("selectionDurationPopup"), "invalid").toBool() &&
                   !run.window->property("navigationAllowed").toBool() && editor.timelinePosition() == p0 &&
                   !editor.edited());
    smokeReportScreenshot(run, QStringLiteral("selection-duration"));
    if (run.finished) return;
    // The first Escape leaves the refused entry, so that the digit 3 starts a new one; the second
    // abandons that and must keep 1000 to 3600.
    reportKeyClick(run.window, Qt::Key_Escape);
    smokeFocus(items.track);
    reportKeyClick(run.window, Qt::Key_3);
    QTest::qWait(30);
    reportKeyClick(run.window, Qt::Key_Escape);
    smokeCheck(run, "typedDurationEscape", smokeSelectionIs(run, 1000, 3600) && !popupVisible(run));
    // With an empty selection the length starts at the playhead: 1000 to 3600, and the playhead
    // itself stays.
    editor.select(0, 0);
    editor.scrubOutput(1000);
    typeDuration(run, items.track);
    smokeCheck(run, "typedDurationCreatesSelection",
               smokeSelectionIs(run, 1000, 3600) && editor.timelinePosition() == 1000);
    // From 7000 the length would reach 9600, beyond 8000. The range has to slide back to 5400 to
    // 8000 instead of being cut short.
    editor.select(0, 0);
    editor.scrubOutput(7000);
    typeDuration(run, items.track);
    smokeCheck(run, "typedDurationFitsNearEnd", smokeSelectionIs(run, 5400, 8000) && editor.timelinePosition() == 7000);
    // The 9 asks for more than the timeline holds, so the whole of it is selected and the status
    // names the length that was applied.
    typeOneDigit(run, items.track, Qt::Key_9);
    smokeCheck(run, "typedDurationCapsToTimeline",
               smokeSelectionIs(run, 0, 8000) && editor.status().contains(QStringLiteral("8.000")) &&
                   !popupVisible(run));
}

// Steps 26 to 30: metrics of the noted selection, a pressure calibration,
// then zoom to the selection and back to the whole timeline. False when the
// analysis outlived its time and the run has ended.
bool metricsAndZoom(SmokeRun &run, const Timeline &items, std::pair<qint64, qint64> s0, qint64 p0) {
    AudioEditor &editor = *run.audioEditor;
    // The typed lengths changed both playhead and selection. Both go back to the noted values, and
    // the zoom checks below compare against `s0` again.
    editor.scrubOutput(p0);
    editor.select(s0.first, s0.second);
    smokeClick(run, QStringLiteral("metricsToggle"));
    smokeClick(run, QStringLiteral("analyzeSelectionButton"));
    // `QTest::qWait` keeps events running while the analysis works; a blocking sleep would stop
    // the window from handling them.
    QElapsedTimer analysis;
    analysis.start();
    while (run.document.busy() && analysis.elapsed() < kSmokeAnalysisMs) QTest::qWait(20);
    // Asks the document and not the clock, so an analysis that finished right at the limit still
    // passes.
    if (run.document.busy()) {
        smokeReportFinish(run, false, QStringLiteral("Selection analysis timed out."));
        return false;
    }
    smokeCheck(run, "selectionMetrics",
               !editor.metricsStale() &&
                   !editor.metrics().value(QStringLiteral("channels")).toList().isEmpty());
    // Setting `text` from code does not emit `textEdited`, so the signal is invoked by hand; the
    // direct connection runs its handlers before the call returns.
    if (QObject *calibration = smokeFindControl(run, QStringLiteral("pressureCalibration"))) {
        calibration->setProperty("text", QStringLiteral("1000"));
        QMetaObject::invokeMethod(calibration, "textEdited", Qt::DirectConnection);
    }
    QTest::qWait(30);
    {
        const QVariant text = smokeControlProperty(run, QStringLiteral("channelMetrics"), "text");
        smokeCheck(run, "calibratedPressure",
                   text.isValid() && text.toString().contains(QStringLiteral("kPa")) &&
                       !text.toString().contains(QStringLiteral("unavailable")));
    }
    smokeReportScreenshot(run, QStringLiteral("selection-metrics"));
    if (run.finished) return false;
    smokeClick(run, QStringLiteral("metricsToggle"));
    smokeClick(run, QStringLiteral("zoomSelectionButton"));
    QTest::qWait(50);
    // Zooming changes the view only: the selection must still equal the noted one.
    smokeCheck(run, "visibleZoomSelection", zoomOf(items.waveform) > 1 && smokeSelection(run) == s0);
    smokeReportScreenshot(run, QStringLiteral("selection-zoom"));
    if (run.finished) return false;
    smokeClick(run, QStringLiteral("fitTimelineButton"));
    QTest::qWait(50);
    // A zoom of 1 shows the whole timeline. `qFuzzyCompare` suits this since neither side is
    // expected to be 0.
    smokeCheck(run, "visibleFitTimeline", qFuzzyCompare(zoomOf(items.waveform), 1.0) && smokeSelection(run) == s0);
    return true;
}

// Phase 17 up to the grips: true when the pass goes on to the edits.
bool timelinePointer(SmokeRun &run) {
    // Nothing is recorded and the phase stays 17, so the next tick simply tries again until the
    // waveform is decoded.
    if (!run.audioEditor || run.audioEditor->sourceDuration() < 1 || run.document.busy()) return false;
    Timeline items;
    items.waveform = smokeVisualItem(run, QStringLiteral("waveformTimeline"));
    items.track = smokeVisualItem(run, QStringLiteral("timelineContent"));
    layoutAndPointerSelection(run, items);
    items.pointer = smokeVisualItem(run, QStringLiteral("timelinePointerArea"));
    // Must come after the waveform drag that makes this selection and before the rail, whose
    // checks require it unchanged.
    const std::pair<qint64, qint64> s0 = smokeSelection(run);
    qint64 p0 = 0;
    railAndTrack(run, items, s0, p0);
    selectionMove(run, items, p0);
    typedDurations(run, items, p0);
    // `typedDurations` can return early on a finished run, so `finished` is tested before any more
    // input is sent.
    if (run.finished || !metricsAndZoom(run, items, s0, p0)) return false;
    if (!smokeVisualItem(run, QStringLiteral("selectionStartGrip")) ||
        !smokeVisualItem(run, QStringLiteral("selectionEndGrip"))) {
        smokeReportFinish(run, false, QStringLiteral("Selection handles are missing."));
        return false;
    }
    return true;
}

} // namespace

// Phases 15 and 16 yield false even when they advance, so their successor begins on a later tick.
bool smokeTimelineStep(SmokeRun &run) {
    if (run.phase == 15) singleFile(run);
    else if (run.phase == 16) wideLayout(run);
    else if (run.phase == 17) return timelinePointer(run);
    return false;
}

} // namespace tonewright
