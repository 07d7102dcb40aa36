/*
 * Exercises the audio timeline through the window's own controls: a step drags, scrolls, clicks or
 * presses a key, then compares the editor's state with what that input must produce. The stretches
 * run once, in a fixed order, on one shared AudioEditor, so the selection, zoom and focus left by
 * one are the starting point of the next. Positions are in milliseconds, and the expected
 * durations build on a source of 8000. A finished run stops the sequence between stretches;
 * otherwise it ends by opening the processing dialog and moving to phase 21.
 */
#include "reports/smoke_edits.h"

#include "document/audio_document.h"
#include "document/audio_editor.h"
#include "reports/smoke_run.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <cmath>

namespace tonewright {

namespace {

const QString kStartGrip = QStringLiteral("selectionStartGrip");
const QString kEndGrip = QStringLiteral("selectionEndGrip");
const QString kSelectionField = QStringLiteral("selectionStart");
const QString kClipMime = QStringLiteral("application/x-lyro-tonewright-session-clip");

// Borrowed pointers, looked up once for the whole pass. Each may be null when its control is not
// found.
struct Timeline {
    QQuickItem *waveform = nullptr;
    QQuickItem *track = nullptr;
    QQuickItem *viewport = nullptr;
};

// NaN for a missing item makes the comparisons in the checks false, where a 0 could pass for a
// real position.
qreal itemReal(const QQuickItem *item, const char *property) {
    return item ? item->property(property).toReal() : std::nan("");
}

bool windowFlag(SmokeRun &run, const char *property) { return run.window->property(property).toBool(); }

// An empty point stays empty, so a missing item travels through to the mouse helpers without a
// test at each call.
std::optional<QPoint> shifted(std::optional<QPoint> point, int dx) {
    return point.transform([dx](QPoint p) { return p + QPoint(dx, 0); });
}

// The offset is in pixels, negative to the left. The release lands on the point the move reached,
// so it adds no further movement.
void pointerDrag(SmokeRun &run, std::optional<QPoint> from, int dx, int delayMs) {
    smokeMousePress(run, from);
    smokeMouseMove(run, shifted(from, dx), delayMs);
    smokeMouseRelease(run, shifted(from, dx));
}

// Steps 32 to 37: the grips drag, nudge by key, cannot cross, and both stay
// reachable with the whole timeline selected.
void grips(SmokeRun &run, const Timeline &items) {
    AudioEditor &editor = *run.audioEditor;
    const auto [a1, b1] = smokeSelection(run);
    // How many milliseconds 80 pixels cover depends on the timeline's width, so the check asks for
    // more than 100 ms of movement instead of an exact value. It also requires the other edge to
    // stay put.
    smokeDragItem(run, kStartGrip, 80);
    smokeCheck(run, "selectionStartDrag", editor.selectionStart() > a1 + 100 && editor.selectionEnd() == b1);
    const qint64 a2 = editor.selectionStart();
    smokeDragItem(run, kEndGrip, -80);
    smokeCheck(run, "selectionEndDrag", editor.selectionEnd() < b1 - 100 && editor.selectionStart() == a2);
    const qint64 b2 = editor.selectionEnd();
    // The key acts on the end grip, the one dragged last, so this has to follow that drag. One
    // Shift+Right moves the edge by exactly 100 ms.
    reportKeyClick(run.window, Qt::Key_Right, Qt::ShiftModifier);
    smokeCheck(run, "selectionHandleKeyboard", editor.selectionEnd() == b2 + 100 && editor.selectionStart() == a2);
    // Far enough to overshoot the end grip. The start must stop 1 ms short of it: with the end at
    // 5000, the start stays at 4999.
    smokeDragItem(run, kStartGrip, 900);
    smokeCheck(run, "selectionHandleCannotCross", editor.selectionEnd() == editor.selectionStart() + 1);
    editor.select(0, editor.sourceDuration());
    // With the whole source selected the grips sit at the outer edges. The left side of one and
    // the right side of the other must still lie within the viewport, or they could not be
    // grabbed.
    QQuickItem *start = smokeVisualItem(run, kStartGrip);
    QQuickItem *end = smokeVisualItem(run, kEndGrip);
    smokeCheck(run, "selectionEdgeHandles",
               items.viewport && start && end && start->mapToItem(items.viewport, QPointF(0, 0)).x() >= 0 &&
                   end->mapToItem(items.viewport, QPointF(end->width(), 0)).x() <= items.viewport->width());
    // wheelAndPan relies on this selection and checks that panning leaves it at 2000 to 6000.
    editor.select(2000, 6000);
    smokeReportScreenshot(run, QStringLiteral("audio-handles"));
}

// Steps 38 to 44: wheel zoom about the centre, Shift-wheel and Space-drag
// panning, moves while zoomed, the zoom-out clamp and Space in a text field.
void wheelAndPan(SmokeRun &run, const Timeline &items) {
    AudioEditor &editor = *run.audioEditor;
    const auto contentX = [&items]() { return itemReal(items.viewport, "contentX"); };
    const auto zoom = [&items]() { return itemReal(items.waveform, "zoom"); };
    smokeWheel(run, items.waveform, 480, Qt::NoModifier);
    {
        // The middle of the visible part as a fraction of the content. With contentX 600, a
        // viewport 800 wide and content 2000 wide it is (600 + 400) / 2000 = 0.5, so zooming about
        // the centre has to keep it there.
        const qreal centre =
            (contentX() + itemReal(items.viewport, "width") / 2) / itemReal(items.viewport, "contentWidth");
        smokeCheck(run, "wheelZoomAnchored", zoom() > 2 && std::abs(centre - 0.5) < 0.002);
    }
    // Saved because the lambdas read the live property on each call.
    const qreal z = zoom();
    const qreal x1 = contentX();
    smokeWheel(run, items.waveform, -120, Qt::ShiftModifier);
    smokeCheck(run, "shiftWheelPan", zoom() == z && contentX() > x1 + 50);
    const qreal x2 = contentX();
    // Pressed and released separately, since Space has to be down during the drag. Pulling the
    // content 100 pixels left raises contentX by about as much; the selection, playback and the
    // released pan flag show that Space did nothing else.
    QTest::keyPress(run.window, Qt::Key_Space);
    pointerDrag(run, smokeItemPoint(items.waveform, 0.5, 0.5), -100, 50);
    QTest::keyRelease(run.window, Qt::Key_Space);
    smokeCheck(run, "spaceDragPan",
               contentX() > x2 + 90 && smokeSelectionIs(run, 2000, 6000) && !run.document.playing() &&
                   !windowFlag(run, "timelinePanHeld"));
    // The middle of the 8000 ms timeline lies inside the selection, so the drag moves it whole:
    // the start shifts by 1 to 249 ms and the length stays 4000.
    pointerDrag(run, smokeItemPoint(items.track, 0.5, 0.5), 40, 30);
    smokeCheck(run, "zoomedSelectionMove",
               editor.selectionStart() >= 2001 && editor.selectionStart() <= 2249 &&
                   editor.selectionEnd() - editor.selectionStart() == 4000);
    editor.select(2000, 6000);
    const qint64 a3 = editor.selectionStart();
    smokeDragItem(run, kEndGrip, -40);
    smokeCheck(run, "zoomedHandleDrag", editor.selectionEnd() < 6000 && editor.selectionStart() == a3);
    // Sixteen wheel notches of 120 out against four in, well past the limit, so zoom must stop at
    // 1 and the offset return to 0.
    smokeWheel(run, items.waveform, -1920, Qt::NoModifier);
    smokeCheck(run, "zoomOutClamped", zoom() == 1 && contentX() == 0);
    smokeFocus(smokeVisualItem(run, kSelectionField));
    reportKeyClick(run.window, Qt::Key_Space);
    smokeCheck(run, "spaceKeepsTextOwnership", !windowFlag(run, "timelinePanHeld") && !run.document.playing());
}

QByteArray clipBytes() {
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return data ? data->data(kClipMime) : QByteArray();
}

// Steps 46 to 57: the selection menu by pointer and by keyboard, then the
// clipboard and edit shortcuts, kept apart from the text field's own.
void menuAndShortcuts(SmokeRun &run, const Timeline &items) {
    AudioEditor &editor = *run.audioEditor;
    const QString menu = QStringLiteral("selectionContextMenu");
    // wheelAndPan left the focus in the text field, where the shortcuts below would belong to text
    // editing.
    smokeFocus(items.track);
    editor.select(1000, 2000);
    // The middle is about 4000 ms, outside the selection of 1000 to 2000, so this also shows that
    // a right click does not change the selection.
    smokeMouseClick(run, smokeItemPoint(items.waveform, 0.5, 0.5), Qt::RightButton);
    QTest::qWait(40);
    smokeCheck(run, "selectionContextMenu",
               smokeControlVisible(run, menu) && smokeSelectionIs(run, 1000, 2000) &&
                   !windowFlag(run, "navigationAllowed"));
    smokeReportScreenshot(run, QStringLiteral("selection-menu"));
    if (run.finished) return;
    reportKeyClick(run.window, Qt::Key_Escape);
    smokeFocus(items.track);
    reportKeyClick(run.window, Qt::Key_F10, Qt::ShiftModifier);
    smokeCheck(run, "keyboardSelectionMenu", smokeControlVisible(run, menu));
    reportKeyClick(run.window, Qt::Key_Escape);
    smokeFocus(items.track);
    smokeStandardKeyClick(run, QKeySequence::Copy);
    smokeCheck(run, "audioCopyShortcut", editor.canPaste() && !editor.edited());
    // An empty selection serves as the insertion point. The copied 1000 ms go in at 6000: the
    // duration grows from 8000 to 9000, and the pasted part, 6000 to 7000, becomes the selection.
    editor.select(6000, 6000);
    smokeStandardKeyClick(run, QKeySequence::Paste);
    smokeCheck(run, "audioPasteShortcut",
               editor.outputDuration() == 9000 && smokeSelectionIs(run, 6000, 7000) &&
                   editor.requiresProcessedPreview());
    smokeReportScreenshot(run, QStringLiteral("pasted-audio"));
    if (run.finished) return;
    smokeStandardKeyClick(run, QKeySequence::Undo);
    smokeCheck(run, "audioUndoShortcut", editor.outputDuration() == 8000);
    smokeStandardKeyClick(run, QKeySequence::Redo);
    smokeCheck(run, "audioRedoShortcut", editor.outputDuration() == 9000);
    // The selection starts at 6000, so the field's text contains "6.000". Copying it replaces the
    // audio clip on the clipboard, which is why canPaste() has to turn false.
    smokeFocus(smokeVisualItem(run, kSelectionField));
    smokeStandardKeyClick(run, QKeySequence::SelectAll);
    smokeStandardKeyClick(run, QKeySequence::Copy);
    smokeCheck(run, "textCopyOwnership",
               !editor.canPaste() &&
                   QGuiApplication::clipboard()->text(QClipboard::Clipboard).contains(QStringLiteral("6.000")) &&
                   editor.outputDuration() == 9000);
    smokeStandardKeyClick(run, QKeySequence::Undo);
    smokeCheck(run, "textUndoKeepsAudioHistory", editor.outputDuration() == 9000);
    reportKeyClick(run.window, Qt::Key_T, Qt::ControlModifier);
    smokeCheck(run, "trimDoesNotStealTextFocus", editor.outputDuration() == 9000);
    smokeFocus(items.track);
    editor.select(1000, 2000);
    reportKeyClick(run.window, Qt::Key_T, Qt::ControlModifier);
    smokeCheck(run, "trimShortcut", editor.outputDuration() == 1000);
    // Takes back the trim, so the duration is 9000 again and cutting 1000 leaves 8000.
    smokeStandardKeyClick(run, QKeySequence::Undo);
    editor.select(1000, 2000);
    smokeStandardKeyClick(run, QKeySequence::Cut);
    smokeCheck(run, "audioCutShortcut", editor.outputDuration() == 8000 && editor.canPaste());
    // Held for comparison: deleting another 1000 ms leaves 7000 and must not replace the clip that
    // the cut stored.
    const QByteArray clip = clipBytes();
    editor.select(0, 1000);
    reportKeyClick(run.window, Qt::Key_Delete);
    smokeCheck(run, "deleteKeepsClipboard", editor.outputDuration() == 7000 && clipBytes() == clip);
}

// Steps 58 to 64: the staged cut and trim buttons with undo and redo, and
// the guard that keeps unsaved edits when the document is asked to close.
void stagedEdits(SmokeRun &run) {
    AudioEditor &editor = *run.audioEditor;
    // Discards the shortcut edits, so the durations count from 8000 again: cutting 2000 leaves
    // 6000, and trimming to the first 3000 leaves 3000.
    editor.reset();
    smokeReportScreenshot(run, QStringLiteral("audio-selection"));
    if (run.finished) return;
    editor.select(1000, 3000);
    smokeClick(run, QStringLiteral("cutAudioButton"));
    smokeCheck(run, "cutStaged", editor.edited() && editor.outputDuration() == 6000);
    editor.undo();
    smokeCheck(run, "audioUndo", editor.outputDuration() == 8000);
    editor.redo();
    smokeCheck(run, "audioRedo", editor.outputDuration() == 6000);
    editor.select(0, 3000);
    smokeClick(run, QStringLiteral("trimAudioButton"));
    smokeCheck(run, "trimStaged", editor.outputDuration() == 3000);
    const QString dialog = QStringLiteral("audioUnsavedDialog");
    // The trim above is deliberately still staged, because the dialog guards unsaved audio edits.
    // Escape has to close it and keep them.
    run.document.requestClose();
    smokeCheck(run, "audioNavigationGuard", smokeControlVisible(run, dialog));
    reportKeyClick(run.window, Qt::Key_Escape);
    smokeCheck(run, "audioEscapeKeepsDraft", editor.edited() && !smokeControlVisible(run, dialog));
}

} // namespace

void smokeEditsStep(SmokeRun &run) {
    if (run.finished || !run.audioEditor) return;
    Timeline items;
    items.waveform = smokeVisualItem(run, QStringLiteral("waveformTimeline"));
    items.track = smokeVisualItem(run, QStringLiteral("timelineContent"));
    items.viewport = smokeVisualItem(run, QStringLiteral("timelineViewport"));
    grips(run, items);
    if (run.finished) return;
    wheelAndPan(run, items);
    // Nothing below may touch the clipboard before the run holds a copy of
    // what the user had there; the finish puts it back.
    if (!items.track || !saveClipboardSnapshot(run)) {
        smokeReportFinish(run, false, QStringLiteral("Cannot safely preserve clipboard for edit checks."));
        return;
    }
    menuAndShortcuts(run, items);
    if (run.finished) return;
    stagedEdits(run);
    if (run.finished) return;
    smokeClick(run, QStringLiteral("audioProcessingButton"));
    run.phase = 21;
    run.elapsed.restart();
}

} // namespace tonewright
