/*
 * Drives the batch editor through its controls in numbered phases and records what each step left
 * in the window, the batch session and three copies of one fixture. A repeated step function holds
 * back while the session or the document is busy, and runs a phase only once its conditions hold.
 * Phases mostly end by starting the action whose outcome the next one checks, so their order is
 * fixed. Bytes kept in memory serve as the reference for the copies and for the backups made by
 * the writes.
 */
#include "reports/batch_report.h"

#include "base/cancel_flag.h"
#include "base/job_result.h"
#include "document/audio_document.h"
#include "document/batch_session.h"
#include "media/file_opening.h"
#include "reports/report_frame.h"

#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <atomic>
#include <memory>

namespace tonewright {

namespace {

constexpr QSize kWideWindow(1440, 900);
constexpr QSize kCompactWindow(800, 640);
const ReportTiming kBatchTiming{80, 45000};

// An unreadable file gives no bytes, so a missing backup does not match a fixture that has
// content.
QByteArray readWholeFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

struct BatchReportRun : ReportRun {
    BatchReportRun(QGuiApplication &app, AudioDocument &doc, BatchSession &batchSession, QQuickWindow *reportWindow,
                   const QString &path)
        : ReportRun(app, reportWindow, path), document(doc), batch(batchSession) {}

    AudioDocument &document;
    BatchSession &batch;
    // In the order of the rail's rows: batchSelect_0 belongs to copy1 and batchSelect_2 to copy3.
    QString copy1, copy2, copy3;
    // Read from the first copy before anything is opened. It stands for all three, which are made
    // from the same file.
    QByteArray fixtureBytes;
    // The reference for the second write's backups. By then two copies carry the new album, so the
    // fixture's bytes no longer describe them.
    QList<QByteArray> bytesBefore;

    bool matchesFixture(const QString &path) const { return readWholeFile(path) == fixtureBytes; }
    QStringList selection() const { return batch.selectedPaths(); }
    // An object that does not exist counts as not visible, so a dialog that was destroyed on
    // closing passes as closed.
    bool objectVisible(const QString &name) const {
        QObject *object = findReportObject(window, name);
        return object && object->property("visible").toBool();
    }
    void record(const char *key, bool value) { report.set(QLatin1String(key), value); }
};

// Also null when the control exists but is not a visual item; phaseEight allows for that.
QQuickItem *findItem(BatchReportRun &run, const QString &name) {
    return qobject_cast<QQuickItem *>(reportFindControl(run, kBatchControls, name));
}

bool click(BatchReportRun &run, const QString &name) { return reportClick(run, kBatchControls, name); }

// The choice itself reports nothing back here, so success is read from whether the run has been
// ended.
bool choose(BatchReportRun &run, const QString &name, int index) {
    reportChoose(run, kBatchControls, name, index);
    return !run.finished;
}

bool setText(BatchReportRun &run, const QString &name, const QString &text) {
    reportSetText(run, kBatchControls, name, text);
    return !run.finished;
}

// The direct call runs the method before returning, so the caller can go on from its effect
// without another turn of the event loop.
bool invokeOn(BatchReportRun &run, const QString &name, const char *method) {
    QObject *object = reportFindControl(run, kBatchControls, name);
    return object && QMetaObject::invokeMethod(object, method, Qt::DirectConnection);
}

// A click on the row beside the check box: 55 px right of it, on the row's
// own click area, so it acts as a row click and not as a check-box toggle.
bool batchReportClickRow(BatchReportRun &run, const QString &checkBox, Qt::KeyboardModifiers modifiers) {
    QQuickItem *box = findItem(run, checkBox);
    if (!box) return false;
    // For a box 20 px wide and 20 px high this is the point (75, 10), counted from the box's own
    // corner.
    const QPointF point = itemScenePoint(box, QPointF(box->width() + 55, box->height() / 2));
    QTest::mouseClick(run.window, Qt::LeftButton, modifiers, point.toPoint());
    return true;
}

// The rail opens with an animation once a second file is listed, and that
// animation only moves as frames are drawn: on a loaded machine the rail can
// still be shut, or half open, long after the Meta tab was chosen, and a row
// click beside a check box then lands outside its clip, on the workspace.
// The rows are reachable once the file list lies wholly inside the rail and
// the layout has given the rail the width it asks for.
bool batchReportRailOpen(const BatchReportRun &run) {
    // Looked up without reportFindControl, because a rail or list that is not there yet is a
    // reason to try again at the next step.
    auto *rail = qobject_cast<QQuickItem *>(findReportObject(run.window, QStringLiteral("fileRail")));
    auto *list = qobject_cast<QQuickItem *>(findReportObject(run.window, QStringLiteral("fileList")));
    if (!rail || !list || !rail->isVisible() || !rail->property("selectionMode").toBool() ||
        !rail->property("navigationAllowed").toBool() || rail->width() != rail->implicitWidth())
        return false;
    const QRectF railArea = rail->mapRectToScene(QRectF(0, 0, rail->width(), rail->height()));
    const QRectF listArea = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    // The row count must also agree with the document's files; otherwise a check box that phaseOne
    // needs may not exist yet.
    return !listArea.isEmpty() && railArea.contains(listArea) &&
           list->property("count").toInt() == run.document.property("files").toList().size();
}

// The plain click sets the anchor and the shift click extends from it to the third row, which
// gives three files. The control click then takes the middle one out and leaves copy1 and copy3.
void phaseOne(BatchReportRun &run) {
    if (!batchReportClickRow(run, QStringLiteral("batchSelect_0"), Qt::NoModifier)) return;
    if (!batchReportClickRow(run, QStringLiteral("batchSelect_2"), Qt::ShiftModifier)) return;
    run.record("shiftClickSelectsRange", run.selection().size() == 3);
    if (!batchReportClickRow(run, QStringLiteral("batchSelect_1"), Qt::ControlModifier)) return;
    run.record("commandClickTogglesSelection", run.selection() == QStringList{run.copy1, run.copy3});
    QQuickItem *list = findItem(run, QStringLiteral("fileList"));
    if (!list) return;
    // The shortcut is sent to the window as a key press, so the list needs the focus to receive
    // it.
    list->forceActiveFocus();
    reportKeyClick(run.window, Qt::Key_A, Qt::ControlModifier);
    run.record("railSelectAllShortcut", run.selection().size() == 3);
    if (!batchReportClickRow(run, QStringLiteral("batchSelect_1"), Qt::ControlModifier)) return;
    QQuickItem *box = findItem(run, QStringLiteral("batchSelect_2"));
    if (!box) return;
    // From all three files, the control click removes the second. The two clicks on the third box
    // take that file out and put it back, so copy1 and copy3 are expected again.
    const QPointF centre = itemScenePoint(box, QPointF(box->width() / 2, box->height() / 2));
    reportMouseClick(run.window, centre);
    reportMouseClick(run.window, centre);
    run.record("railSelectsExactSubset", run.selection() == QStringList{run.copy1, run.copy3});
    reportScreenshot(run, QStringLiteral("rail-selection"));
    if (!click(run, QStringLiteral("railBatchButton"))) return;
    if (!choose(run, QStringLiteral("batchAction_album"), 1)) return;
    // The text holds characters outside Latin-1, so phaseFour's comparison also covers how those
    // come through the write.
    if (!setText(run, QStringLiteral("batchValue_album"), QStringLiteral("Shared album 日本語"))) return;
    click(run, QStringLiteral("reviewBatchButton"));
}

void phaseTwo(BatchReportRun &run) {
    // A review must not write: two rows are ready, and all three copies still hold the fixture's
    // bytes.
    run.record("selectedReviewOnlyIncludesChosenFiles",
               run.batch.readyCount() == 2 && run.batch.rows().size() == 2 && run.matchesFixture(run.copy1) &&
                   run.matchesFixture(run.copy2) && run.matchesFixture(run.copy3));
    run.record("batchModalGuardsNavigation", !run.window->property("navigationAllowed").toBool());
    reportScreenshot(run, QStringLiteral("selected-review"));
    click(run, QStringLiteral("applyBatchButton"));
}

void phaseThree(BatchReportRun &run) {
    // The dialog has to appear before the first write, so copy1 must still be untouched while it
    // is shown.
    run.record("confirmationDefaultsOn",
               run.objectVisible(QStringLiteral("batchConfirmation")) && run.matchesFixture(run.copy1));
    reportScreenshot(run, QStringLiteral("confirmation"));
    if (!click(run, QStringLiteral("cancelBatchConfirmation"))) return;
    // Cancelling drops only the pending confirmation. The review has to survive it, because the
    // next click applies the batch again without a new review.
    run.record("cancelConfirmationKeepsReviewAndOriginals",
               run.batch.reviewed() && !run.batch.confirmationPending() && run.matchesFixture(run.copy1));
    if (!click(run, QStringLiteral("applyBatchButton"))) return;
    click(run, QStringLiteral("confirmBatchButton"));
}

void phaseFour(BatchReportRun &run) {
    const QVariantList rows = run.batch.rows();
    // Starting from the row count keeps an empty list from passing, as the loop would then have
    // nothing to reject.
    bool written = rows.size() == 2;
    for (const QVariant &row : rows) {
        const QVariantMap map = row.toMap();
        written = written && map.value(QStringLiteral("status")).toString() == QStringLiteral("Written") &&
                  run.matchesFixture(map.value(QStringLiteral("backupPath")).toString());
    }
    const QVariantMap fields = run.document.property("fields").toMap();
    // Besides the written rows, this covers the document on display, which must show the new album
    // without being dirty, and the unselected second copy, which must be unchanged.
    run.record("selectedWriteBackupsAndCurrentProjection",
               written && fields.value(QStringLiteral("album")).toString() == QStringLiteral("Shared album 日本語") &&
                   run.matchesFixture(run.copy2) && !run.document.property("dirty").toBool());
    reportScreenshot(run, QStringLiteral("results"));
    // The editor is closed before the settings open, so that the two are not open over each other.
    if (!invokeOn(run, QStringLiteral("batchEditor"), "close") || run.finished) return;
    invokeOn(run, QStringLiteral("settingsPanel"), "open");
}

void phaseFive(BatchReportRun &run) {
    if (!click(run, QStringLiteral("setting_confirmBatchWrite"))) return;
    run.record("settingsCanDisableBatchConfirmation",
               !run.document.property("settings").toMap().value(QStringLiteral("confirmBatchWrite")).toBool());
    reportScreenshot(run, QStringLiteral("settings"));
    if (!invokeOn(run, QStringLiteral("settingsPanel"), "close") || run.finished) return;
    if (!click(run, QStringLiteral("railBatchButton"))) return;
    // Only two files are still selected, so the three rows expected in phaseSix have to come from
    // this change of scope.
    if (!choose(run, QStringLiteral("batchScope"), 1)) return;
    if (!choose(run, QStringLiteral("batchAction_genre"), 1)) return;
    if (!setText(run, QStringLiteral("batchValue_genre"), QStringLiteral("Batch genre"))) return;
    click(run, QStringLiteral("reviewBatchButton"));
}

void phaseSix(BatchReportRun &run) {
    run.record("allLoadedReviewIncludesThreeFiles", run.batch.readyCount() == 3 && run.batch.rows().size() == 3);
    reportScreenshot(run, QStringLiteral("all-review"));
    // Must be read before the apply click, since each backup is later compared with its file as it
    // was just before this write.
    run.bytesBefore = {readWholeFile(run.copy1), readWholeFile(run.copy2), readWholeFile(run.copy3)};
    if (!click(run, QStringLiteral("applyBatchButton"))) return;
    // Read directly after the click: with the setting off, neither a pending confirmation nor its
    // dialog may have appeared.
    run.record("disabledConfirmationAppliesWithoutDialog",
               !run.batch.confirmationPending() && !run.objectVisible(QStringLiteral("batchConfirmation")));
}

void phaseSeven(BatchReportRun &run) {
    const QVariantList rows = run.batch.rows();
    const QStringList copies{run.copy1, run.copy2, run.copy3};
    bool verified = true;
    // Every copy is read back, even after a failed one.
    for (int i = 0; i < copies.size(); ++i) {
        // Rows are matched to copies by position. A list that is too short gives an empty row
        // here, and the index test then fails that copy.
        const QVariantMap row = i < rows.size() ? rows.at(i).toMap() : QVariantMap();
        const bool rowOk = i < rows.size() &&
                           row.value(QStringLiteral("status")).toString() == QStringLiteral("Written") &&
                           i < run.bytesBefore.size() &&
                           readWholeFile(row.value(QStringLiteral("backupPath")).toString()) == run.bytesBefore.at(i);
        // The genre is read from the file again and not from the open document, so the check
        // covers what reached the disk. The flag is fresh and stays false, so this read is not
        // cancelled.
        const FileResult read = inspectForOpen(copies.at(i), std::make_shared<std::atomic_bool>(false));
        const bool readBack = read.ok && read.file.fieldModel.value(QStringLiteral("genre")).toString() ==
                                             QStringLiteral("Batch genre");
        verified = verified && rowOk && readBack;
    }
    run.record("allLoadedWriteReadbackAndBackups", verified);
    // Comes last because the resize may take effect later; phase 8 waits for the new size before
    // it measures.
    run.window->resize(kCompactWindow);
}

void phaseEight(BatchReportRun &run) {
    QQuickItem *editor = findItem(run, QStringLiteral("batchEditor"));
    // The editor may be an object that is not a visual item. Its width and height are enough here,
    // so the plain object serves as well.
    QObject *editorObject = editor ? static_cast<QObject *>(editor)
                                   : reportFindControl(run, kBatchControls, QStringLiteral("batchEditor"));
    if (!editorObject) return;
    QQuickItem *apply = findItem(run, QStringLiteral("applyBatchButton"));
    if (!apply) return;
    // The button's lower right corner in scene coordinates; if it lies within the window's width
    // and height, the button is not cut off on those sides.
    const QPointF corner = apply->mapToScene(QPointF(apply->width(), apply->height()));
    run.record("compactBatchFitsAndActionsReachable",
               editorObject->property("width").toReal() <= run.window->width() &&
                   editorObject->property("height").toReal() <= run.window->height() &&
                   corner.y() <= run.window->height() && corner.x() <= run.window->width());
    reportScreenshot(run, QStringLiteral("compact"));
    reportKeyClick(run.window, Qt::Key_Escape);
}

void batchReportStep(BatchReportRun &run) {
    // Returning leaves the phase number alone, so the same phase is tried again at the next step.
    // This keeps the checks from reading files while a job is still at work on them.
    if (run.batch.busy() || run.document.busy()) return;
    switch (run.phase) {
    case 0:
        if (!firstPhaseReady(run, run.document, true)) return;
        click(run, QStringLiteral("metaTab"));
        break;
    case 1:
        if (!phaseDue(run, 1, 200) || !batchReportRailOpen(run)) return;
        phaseOne(run);
        break;
    case 2:
        // The review is a condition of its own, because phaseTwo reads its rows and a wait alone
        // does not show that they are there.
        if (!run.batch.reviewed() || !phaseDue(run, 2, 200)) return;
        phaseTwo(run);
        break;
    case 3:
        if (!phaseDue(run, 3, 200)) return;
        phaseThree(run);
        break;
    case 4:
        if (!phaseDue(run, 4, 200)) return;
        phaseFour(run);
        break;
    case 5:
        if (!phaseDue(run, 5, 200)) return;
        phaseFive(run);
        break;
    case 6:
        if (!run.batch.reviewed() || !phaseDue(run, 6, 200)) return;
        phaseSix(run);
        break;
    case 7:
        if (!phaseDue(run, 7, 200)) return;
        phaseSeven(run);
        break;
    case 8:
        // Under xcb the resize lands a moment later, and only then do the
        // compact checks and the screenshot mean anything.
        if (!phaseDue(run, 8, 250) || run.window->size() != kCompactWindow) return;
        phaseEight(run);
        break;
    case 9:
        if (!phaseDue(run, 9, 150)) return;
        run.record("escapeClosesCompletedBatch", !run.objectVisible(QStringLiteral("batchEditor")));
        // Leaves without advancing: this is the last phase, and the empty text stands for no
        // error.
        finishReport(run, QString());
        return;
    default:
        return;
    }
    // A phase that ended the run keeps its number; otherwise the next one begins.
    if (!run.finished) advancePhase(run);
}

} // namespace

int runBatchReport(QGuiApplication &application, AudioDocument &document, BatchSession &batch,
                   QQuickWindow *window, const QString &smokeFixture, const QString &output) {
    // The callbacks below hold this object by reference, so it must stay in place until
    // runReportLoop returns.
    BatchReportRun run(application, document, batch, window, output);
    for (const char *name : {"First song.mp3", "Second song.mp3", "Third song.mp3"})
        if (!copyReportFixture(run, smokeFixture, QLatin1String(name))) return 1;
    run.copy1 = run.fixturePaths.at(0);
    run.copy2 = run.fixturePaths.at(1);
    run.copy3 = run.fixturePaths.at(2);
    run.fixtureBytes = readWholeFile(run.copy1);

    beginReport(run, kWideWindow);
    openReportFixtures(run, document);
    // Passed as a function so that the message quotes the batch status at the moment of the
    // time-out and not at the start.
    return runReportLoop(
        run, kBatchTiming, [&run] { batchReportStep(run); },
        [&run] { return QStringLiteral("Batch workflow timed out: ") + run.batch.status(); });
}

} // namespace tonewright
