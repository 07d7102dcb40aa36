/*
 * Takes the run through audio processing, preview, export, small layout and full screen, one step
 * per call. The phase selects a step, and a step returns without changing anything until its wait
 * or condition is met, so the next call tries it again. Once ready, it checks what the step before
 * it started, starts the next action and moves the phase on. The steps lean on the editor's state
 * as it was left, including its undo history, so their order cannot be changed freely. The last
 * step reads the recorded checks back from the report and ends the run.
 */
#include "reports/smoke_processing.h"

#include "document/audio_document.h"
#include "document/audio_editor.h"
#include "reports/smoke_run.h"

#include <QFileInfo>
#include <QJsonValue>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <array>
#include <cmath>
#include <cstdlib>

namespace tonewright {

namespace {

// What the final verdict reads, in its order.
constexpr std::array kFinalVerdictChecks = {
    "selectionMetrics", "calibratedPressure", "visibleZoomSelection", "visibleFitTimeline",
    "fontDefaultFourPixelsHigher", "fontPreferenceRangeVisible", "fontZoomInTwoPixels", "fontZoomOutTwoPixels",
    "fontMaximumAppliedAcrossUi", "fontMinimumAppliedAcrossUi", "typedDurationCreatesSelection",
    "typedDurationFitsNearEnd", "typedDurationCapsToTimeline", "typedDurationLeftAnchor",
    "typedDurationRightAnchor", "typedDurationInteriorAnchor", "typedDurationRefusal", "typedDurationEscape",
    "selectionMoveReturnsToAnchor", "selectionMoveHoverCursor", "selectionMoveGrabCursor",
    "selectionInteriorClickPreservesRange", "selectionMovePreservesLengthAndPlayhead", "selectionMoveClampsLeft",
    "selectionMoveClampsRight", "zoomedSelectionMove", "timeRailCursor", "timeRailSeekPreservesSelection",
    "timeRailDragPreservesSelection", "trackSelectionCursor", "trackClickOnlySelects", "keyboardSelectionMenu",
    "compactSelectionMenuReachable", "textUndoKeepsAudioHistory", "selectionContextMenu", "audioCopyShortcut",
    "audioPasteShortcut", "audioUndoShortcut", "audioRedoShortcut", "textCopyOwnership",
    "trimDoesNotStealTextFocus", "trimShortcut", "audioCutShortcut", "deleteKeepsClipboard",
    "selectionStartDrag", "selectionEndDrag", "selectionHandleKeyboard", "selectionHandleCannotCross",
    "selectionEdgeHandles", "wheelZoomAnchored", "shiftWheelPan", "spaceDragPan", "zoomedHandleDrag",
    "zoomOutClamped", "spaceKeepsTextOwnership", "audioFooterSeventyFivePercent", "timelineMovedUp",
    "largeClippingWarning", "technicalInspector", "wideMetadataColumns", "filenameAboveMetadata",
    "inspectorRightRail", "metadataFillsHeight", "waveformDecoded", "playerOnlyInAudio",
    "waveformPointerSelection", "cutStaged", "trimStaged", "audioUndo", "audioRedo", "audioNavigationGuard",
    "audioEscapeKeepsDraft", "processingControls", "processingModalGuard", "peakNormalization",
    "processedPreview", "processedPreviewDecoded", "processedScrubMapping", "processingUndoInvalidatesPreview",
    "processingRedo", "audioExportVerified", "compactAudioExportReachable", "fullscreenEntered",
    "fullscreenExited"};

const QString kScroll = QStringLiteral("audioScroll");

// Restarting the clock with the phase makes the waits in these steps count from the moment the
// step was entered, not from the start of the run.
void moveTo(SmokeRun &run, int phase) {
    run.phase = phase;
    run.elapsed.restart();
}

// Gains are doubles; the dialog carries hundredths, far above this tolerance.
bool sameGain(double a, double b) { return std::abs(a - b) < 1e-9; }

// Export targets lie in the run's own folder, where the later existence checks look for them.
QUrl folderUrl(const SmokeRun &run, const QString &name) {
    return QUrl::fromLocalFile(run.folder.filePath(name));
}

// The dialog's visibility is read once, before Apply is clicked, and counts in both checks. The
// fades are typed in seconds and read back in milliseconds, so 0.250 must come back as 250 and
// 0.400 as 400.
void processingDialog(SmokeRun &run) {
    if (run.elapsed.elapsed() <= 100) return;
    AudioEditor &editor = *run.audioEditor;
    const bool dialogOpen = smokeControlVisible(run, QStringLiteral("audioProcessingDialog"));
    const QVariant navigation = run.window->property("navigationAllowed");
    smokeCheck(run, "processingModalGuard", dialogOpen && navigation.isValid() && !navigation.toBool());
    smokeSetText(run, QStringLiteral("audioGain"), QStringLiteral("-6"));
    smokeSetText(run, QStringLiteral("audioFadeIn"), QStringLiteral("0.250"));
    smokeSetText(run, QStringLiteral("audioFadeOut"), QStringLiteral("0.400"));
    smokeReportScreenshot(run, QStringLiteral("audio-processing"));
    if (run.finished) return;
    smokeClick(run, QStringLiteral("applyAudioProcessingButton"));
    smokeCheck(run, "processingControls",
               dialogOpen && sameGain(editor.gainDb(), -6) && editor.fadeIn() == 250 && editor.fadeOut() == 400);
    // The dialog is opened again for the normalise button. This makes normalisation a change of
    // its own after the -6 dB one, which the later undo relies on.
    smokeClick(run, QStringLiteral("audioProcessingButton"));
    smokeClick(run, QStringLiteral("normalizeAudioButton"));
    moveTo(run, 22);
}

// The gain stood at -6 dB before, so a value above zero shows that normalisation replaced it. The
// check needs a fixture whose peak leaves room to be raised.
void normalized(SmokeRun &run) {
    if (run.document.busy()) return;
    smokeCheck(run, "peakNormalization", run.audioEditor->gainDb() > 0 && run.audioEditor->edited());
    smokeClick(run, QStringLiteral("previewEditsButton"));
    moveTo(run, 23);
}

// All three conditions must hold before anything is judged; a preview that never arrives is left
// to the run's time-out. The length may differ from 3000 ms by 4 ms, and the document must still
// report the saved copy as its path while the preview is loaded.
void previewReady(SmokeRun &run) {
    AudioDocument &document = run.document;
    if (document.busy() || !document.isProcessedPreview() || !document.seekable()) return;
    const QString saved = QFileInfo(run.saveUrl.toLocalFile()).canonicalFilePath();
    smokeCheck(run, "processedPreview",
               run.audioEditor->edited() && std::llabs(document.duration() - 3000) <= 4 && !saved.isEmpty() &&
                   document.filePath() == saved);
    document.togglePlayback();
    // The buffer count is kept as a baseline, so that audio decoded by earlier playback cannot
    // count for the preview.
    run.savedValue = run.decodedBuffers;
    moveTo(run, 24);
}

// The preview starts at the playhead, so its clock can be past 200 ms at once,
// before the first decoded buffer has reached the counter on a loaded
// machine; a preview that decodes nothing still records false after the grace.
constexpr qint64 kDecodedGraceMs = 2000;

// The grace period covers only the buffer count. While playback has not started or stands at 200
// ms or less, the step keeps returning and records nothing.
void previewPlaying(SmokeRun &run) {
    AudioDocument &document = run.document;
    if (!document.playing() || document.position() <= 200) return;
    if (run.decodedBuffers <= run.savedValue && run.elapsed.elapsed() <= kDecodedGraceMs) return;
    smokeCheck(run, "processedPreviewDecoded", run.decodedBuffers > run.savedValue);
    smokeReportScreenshot(run, QStringLiteral("processed-preview"));
    if (run.finished) return;
    document.togglePlayback();
    // The argument is a time in the source. The next step expects the preview at 1500 ms for
    // source time 3500, a shift of 2000 ms between the two clocks.
    run.audioEditor->scrub(3500);
    moveTo(run, 25);
}

// The seek gets 150 ms to take effect, and both positions may then be off by less than 10 ms.
void undoRedo(SmokeRun &run) {
    if (run.elapsed.elapsed() <= 150) return;
    AudioDocument &document = run.document;
    AudioEditor &editor = *run.audioEditor;
    smokeCheck(run, "processedScrubMapping",
               std::llabs(document.position() - 1500) < 10 && std::llabs(editor.sourcePosition() - 3500) < 10);
    // The normalised gain is noted before the undo, because redo must bring back exactly this
    // value. One undo has to land on -6, the gain applied in the dialog, and must also drop the
    // preview, which was rendered with the gain now undone.
    const double normalizedGain = editor.gainDb();
    editor.undo();
    smokeCheck(run, "processingUndoInvalidatesPreview",
               !document.isProcessedPreview() && sameGain(editor.gainDb(), -6));
    editor.redo();
    smokeCheck(run, "processingRedo", sameGain(editor.gainDb(), normalizedGain));
    editor.exportTo(folderUrl(run, QStringLiteral("rendered-cut.wav")));
    moveTo(run, 18);
}

// A finished export must leave a file and also clear the editor's edited state; the file alone
// does not satisfy the check.
void exported(SmokeRun &run) {
    if (run.document.busy()) return;
    AudioEditor &editor = *run.audioEditor;
    smokeCheck(run, "audioExportVerified",
               QFileInfo::exists(run.folder.filePath(QStringLiteral("rendered-cut.wav"))) && !editor.edited());
    smokeReportScreenshot(run, QStringLiteral("audio-edited"));
    if (run.finished) return;
    // A gain of 24 dB multiplies the amplitude by about 15.8, which the next step expects to be
    // refused. The fades are passed back unchanged, so only the gain differs.
    editor.setEffects(24, editor.fadeIn(), editor.fadeOut());
    editor.exportTo(folderUrl(run, QStringLiteral("must-not-clip.wav")));
    moveTo(run, 28);
}

// The refusal has to show in two ways: a message in the status and no file at the target. A partly
// written file would fail the check.
void clippingRefused(SmokeRun &run) {
    if (run.document.busy()) return;
    smokeCheck(run, "largeClippingWarning",
               run.audioEditor->status().contains(QStringLiteral("would clip")) &&
                   !QFileInfo::exists(run.folder.filePath(QStringLiteral("must-not-clip.wav"))));
    smokeReportScreenshot(run, QStringLiteral("large-warning"));
    if (run.finished) return;
    // The 24 dB gain is taken back before the layout steps, so it does not stay in the editor for
    // the rest of the run.
    run.audioEditor->undo();
    run.window->resize(800, 640);
    moveTo(run, 26);
}

// The wait lets the layout settle at 800 by 640. The timeline needs the focus first, since
// Shift+F10 goes to whichever item holds it.
void compactMenu(SmokeRun &run) {
    if (run.elapsed.elapsed() <= 150) return;
    smokeReportScreenshot(run, QStringLiteral("compact-audio"));
    if (run.finished) return;
    smokeFocus(smokeVisualItem(run, QStringLiteral("timelineContent")));
    reportKeyClick(run.window, Qt::Key_F10, Qt::ShiftModifier);
    QTest::qWait(40);
    {
        // The menu's content item is measured in scene coordinates, where the window's top is 0.
        // In a window 640 high, content from 420 to 636 fits, while content from 430 to 646 does
        // not; a missing item counts as not fitting.
        const QVariant content = smokeControlProperty(run, QStringLiteral("selectionContextMenu"), "contentItem");
        const auto *item = content.value<QQuickItem *>();
        const bool fits = item && item->mapToScene(QPointF(0, 0)).y() >= 0 &&
                          item->mapToScene(QPointF(item->width(), item->height())).y() <= run.window->height();
        smokeCheck(run, "compactSelectionMenuReachable", fits);
    }
    smokeReportScreenshot(run, QStringLiteral("compact-selection-menu"));
    if (run.finished) return;
    reportKeyClick(run.window, Qt::Key_Escape);
    if (QObject *scroll = smokeFindControl(run, kScroll)) {
        // The furthest scroll position is the content height less the visible height: 900 and 560
        // give 340. When the content is shorter than the view the result is negative, and 0 is
        // used instead.
        const qreal bottom = scroll->property("contentHeight").toReal() - scroll->property("height").toReal();
        scroll->setProperty("contentY", bottom > 0 ? bottom : 0);
    }
    moveTo(run, 27);
}

// Runs with the view scrolled to its end, so the check asks whether the export button's lower edge
// can be brought inside the small window.
void compactFooter(SmokeRun &run) {
    if (run.elapsed.elapsed() <= 150) return;
    {
        QQuickItem *button = smokeVisualItem(run, QStringLiteral("exportAudioButton"));
        smokeCheck(run, "compactAudioExportReachable",
                   button && button->mapToScene(QPointF(0, button->height())).y() <= run.window->height());
    }
    smokeReportScreenshot(run, QStringLiteral("compact-audio-footer"));
    if (run.finished) return;
    // The large size and the top scroll position are restored before full screen is entered, so
    // leaving it returns to the normal layout.
    run.window->resize(1440, 900);
    if (QObject *scroll = smokeFindControl(run, kScroll)) scroll->setProperty("contentY", 0);
    if (QObject *action = smokeFindControl(run, QStringLiteral("fullScreenAction")))
        QMetaObject::invokeMethod(action, "trigger", Qt::DirectConnection);
    moveTo(run, 19);
}

// The window system changes the window state in its own time, hence the longer wait of 600 ms here
// and after Escape.
void fullScreen(SmokeRun &run) {
    if (run.elapsed.elapsed() <= 600) return;
    smokeCheck(run, "fullscreenEntered", run.window->visibility() == QWindow::FullScreen);
    smokeReportScreenshot(run, QStringLiteral("fullscreen"));
    if (run.finished) return;
    reportKeyClick(run.window, Qt::Key_Escape);
    moveTo(run, 20);
}

void finalVerdict(SmokeRun &run) {
    if (run.elapsed.elapsed() <= 600) return;
    // Recorded before the loop, because this key is itself in the list that the loop reads.
    smokeCheck(run, "fullscreenExited", run.window->visibility() != QWindow::FullScreen);
    bool passed = true;
    for (const char *key : kFinalVerdictChecks) {
        // A key that was never recorded is not a bool, so a step that was skipped fails the
        // verdict just as a false check does.
        const QJsonValue value = run.report.value(QString::fromLatin1(key));
        passed = passed && value.isBool() && value.toBool();
    }
    if (passed) smokeReportFinish(run, true, QString());
    else smokeReportFinish(run, false, QStringLiteral("Audio timeline/workspace assertions failed."));
}

} // namespace

// The case order is the running order, which is not numeric: 25 leads to 18, then 28, 26, 27, 19
// and 20. The editor is tested here once, so the steps use the pointer without a test.
void smokeProcessingStep(SmokeRun &run) {
    if (run.finished || !run.audioEditor) return;
    switch (run.phase) {
    case 21: processingDialog(run); break;
    case 22: normalized(run); break;
    case 23: previewReady(run); break;
    case 24: previewPlaying(run); break;
    case 25: undoRedo(run); break;
    case 18: exported(run); break;
    case 28: clippingRefused(run); break;
    case 26: compactMenu(run); break;
    case 27: compactFooter(run); break;
    case 19: fullScreen(run); break;
    case 20: finalVerdict(run); break;
    default: break;
    }
}

} // namespace tonewright
