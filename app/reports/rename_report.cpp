/*
 * Runs a scripted pass through the rename workflow as a state machine: runRenameReport prepares
 * three copies of one audio file plus a paired .cdg, and a timer then calls renameReportStep until
 * the run finishes. A tick does at most one phase, which typically checks what the previous phase
 * started, records named booleans and starts the next action. RenameReportRun carries the paths
 * and expected bytes across phases. The order is fixed, because later phases build on the names,
 * selection and settings that earlier ones left. A failed check only records false, while a
 * missing control ends the run.
 */
#include "reports/rename_report.h"

#include "document/audio_document.h"
#include "document/batch_session.h"
#include "document/rename_session.h"
#include "reports/report_frame.h"

#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

namespace tonewright {

namespace {

constexpr QSize kWideWindow(1440, 900);
constexpr QSize kCompactWindow(800, 640);
// A tick comes every 80 ms and the whole run may take 55 seconds. A phase that waits for more than
// 200 ms therefore starts on about the third tick.
const ReportTiming kRenameTiming{80, 55000};

QByteArray readWholeFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Lives on the stack of runRenameReport for the whole event loop, so the step and time-out
// callbacks can hold references to it.
struct RenameReportRun : ReportRun {
    RenameReportRun(QGuiApplication &app, AudioDocument &doc, BatchSession &batchSession,
                    RenameSession &renameSession, QQuickWindow *reportWindow, const QString &path)
        : ReportRun(app, reportWindow, path), document(doc), batch(batchSession), renamer(renameSession) {}

    AudioDocument &document;
    BatchSession &batch;
    RenameSession &renamer;
    // These stay the original paths for the whole run, even while the files carry other names; the
    // checks after a rename and after the undo compare against them.
    QString copy1, copy2, copy3;
    QByteArray fixtureBytes;
    QString cdgPath;
    // Known content for the paired file, compared again after the rename and after the undo to
    // show that the same bytes moved there and back.
    QByteArray cdgBytes = QByteArray(24, '\x09');
    // Empty until phase ten fills it; phase twelve drops this file and phase thirteen expects it
    // to be the current one.
    QString secondTarget;

    // Uses only the folder part of copy1, so it still works after copy1 itself has been renamed.
    QString besideCopy1(const QString &name) const { return QFileInfo(copy1).dir().filePath(name); }
    // One set of bytes serves for the three copies because they come from the same source. A file
    // that cannot be opened reads as empty and so fails to match any fixture that has content.
    bool matchesFixture(const QString &path) const { return readWholeFile(path) == fixtureBytes; }
    QVariantMap row(int index) const {
        const QVariantList rows = renamer.rows();
        // A row past the end gives an empty map, whose texts are empty, so a check on a missing
        // row records false instead of reading out of range. The index must not be negative.
        return index < rows.size() ? rows.at(index).toMap() : QVariantMap();
    }
    // The checks below expect 2 for the Files workspace and 1 for the meta tab.
    int workspaceIndex() const { return window->property("workspaceIndex").toInt(); }
    bool objectVisible(const QString &name) const {
        // Looks the object up without ending the run when it is absent, unlike reportFindControl.
        // Phase eight needs that, since there the confirmation is expected not to show.
        QObject *object = findReportObject(window, name);
        return object && object->property("visible").toBool();
    }
    QString objectText(const QString &name) const {
        QObject *object = findReportObject(window, name);
        return object ? object->property("text").toString() : QString();
    }
    // The value must go in as a boolean: EvidenceReport::passes looks at booleans only, so one
    // false recorded here makes the run fail.
    void record(const char *key, bool value) { report.set(QLatin1String(key), value); }
};

QQuickItem *findItem(RenameReportRun &run, const QString &name) {
    return qobject_cast<QQuickItem *>(reportFindControl(run, kRenameControls, name));
}

bool setText(RenameReportRun &run, const QString &name, const QString &text) {
    // The result of reportSetText is dropped on purpose of the return value here: callers stop
    // only when the run has finished, which a missing control causes. The same holds for choose.
    reportSetText(run, kRenameControls, name, text);
    return !run.finished;
}

bool click(RenameReportRun &run, const QString &name) { return reportClick(run, kRenameControls, name); }

bool choose(RenameReportRun &run, const QString &name, int index) {
    reportChoose(run, kRenameControls, name, index);
    return !run.finished;
}

// Ctrl+A in the focused rule field must select its text, not every file of
// the rail.
bool renameReportCheckSelectAll(RenameReportRun &run) {
    QQuickItem *field = findItem(run, QStringLiteral("nameRule_find"));
    if (!field) return false;
    field->forceActiveFocus();
    reportKeyClick(run.window, Qt::Key_A, Qt::ControlModifier);
    // Two paths are still selected from phase one, copy1 and copy3. Had the rail taken Ctrl+A, the
    // count would be 3 again.
    return run.batch.selectedPaths().size() == 2 && field->property("selectedText").toString() == QStringLiteral("^\\d+_");
}

// One drag-enter and one drop of `path` at the window's centre; true when
// both were accepted.
bool dropFile(QQuickWindow *window, const QString &path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPointF centre(window->width() / 2, window->height() / 2);
    // The enter goes first, as in a real drag, because Qt Quick hands a drop to the item that took
    // the enter. Both events are sent synchronously, so the mime data on the stack outlives their
    // use.
    QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    const bool entered = enter.isAccepted();
    QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    return entered && drop.isAccepted();
}

void phaseOne(RenameReportRun &run) {
    const bool onFiles = run.workspaceIndex() == 2;
    run.record("filesTabShortcut", onFiles);
    run.record("filesTabOpens", onFiles && run.objectVisible(QStringLiteral("filesPanel")));

    QQuickItem *list = findItem(run, QStringLiteral("fileList"));
    if (!list) return;
    // The list needs the focus before Ctrl+A, since the shortcut's effect depends on what holds
    // it; renameReportCheckSelectAll later shows the other case.
    list->forceActiveFocus();
    reportKeyClick(run.window, Qt::Key_A, Qt::ControlModifier);
    run.record("filesRailSelectAll", run.batch.selectedPaths().size() == 3);

    QQuickItem *check = findItem(run, QStringLiteral("batchSelect_1"));
    if (!check) return;
    // With three files selected, a click on the check box at index 1 takes out the second one and
    // leaves copy1 and copy3, in that order.
    reportMouseClick(run.window, itemScenePoint(check, QPointF(check->width() / 2, check->height() / 2)));
    run.record("filesRailSelectSubset", run.batch.selectedPaths() == QStringList{run.copy1, run.copy3});

    if (!choose(run, QStringLiteral("renameScope"), 1)) return;
    // The pattern removes leading digits and the underscore: "01_First.mp3" becomes "First.mp3"
    // with the empty replacement, and the prefix set below makes it "Ready - First.mp3".
    if (!setText(run, QStringLiteral("nameRule_find"), QStringLiteral("^\\d+_"))) return;
    if (!click(run, QStringLiteral("renameRegex"))) return;
    if (!setText(run, QStringLiteral("nameRule_replace"), QString())) return;
    const bool ownership = renameReportCheckSelectAll(run);
    // A missing field has already finished the run and written the report, so nothing more may be
    // recorded.
    if (run.finished) return;
    run.record("renameRulesTextSelectAllOwnership", ownership);

    QObject *tabs = reportFindControl(run, kRenameControls, QStringLiteral("filenameRuleTabs"));
    if (!tabs) return;
    tabs->setProperty("currentIndex", 2);
    if (!setText(run, QStringLiteral("nameRule_prefix"), QStringLiteral("Ready - "))) return;
    reportScreenshot(run, QStringLiteral("rules"));
    // Asks for the preview. Phase two waits for reviewed(), so a shortcut without effect shows up
    // as a time-out rather than as a false check.
    reportKeyClick(run.window, Qt::Key_R, Qt::ControlModifier);
}

void phaseTwo(RenameReportRun &run) {
    const QVariantList rows = run.renamer.rows();
    run.record("previewNamesShortcut", run.renamer.reviewed());
    // Besides counting the two rows, this proves that a preview touches no file: both audio copies
    // and the .cdg must still be at their old paths.
    run.record("selectedPreviewOnly", run.renamer.readyCount() == 2 && rows.size() == 2 &&
                                          run.matchesFixture(run.copy1) && run.matchesFixture(run.copy3) &&
                                          QFileInfo::exists(run.cdgPath));
    run.record("regexAndPrefixPreview",
               run.row(0).value(QStringLiteral("after")).toString() == QStringLiteral("Ready - First.mp3") &&
                   run.row(1).value(QStringLiteral("after")).toString() == QStringLiteral("Ready - Third.mp3"));
    reportScreenshot(run, QStringLiteral("preview"));
    click(run, QStringLiteral("applyNamesButton"));
}

void phaseThree(RenameReportRun &run) {
    // The click on apply must only have opened the confirmation, which also blocks navigation
    // while it is pending.
    run.record("renameConfirmationDefault", run.renamer.confirmationPending() &&
                                                run.objectVisible(QStringLiteral("renameConfirmation")) &&
                                                !run.window->property("navigationAllowed").toBool());
    reportScreenshot(run, QStringLiteral("confirmation"));
    if (!click(run, QStringLiteral("cancelNamesConfirmation"))) return;
    // After cancel the preview must still be valid, because the next click applies it again
    // without building a new one.
    run.record("renameCancelPreservesSources",
               QFileInfo::exists(run.copy1) && QFileInfo::exists(run.cdgPath) && run.renamer.reviewed());
    if (!click(run, QStringLiteral("applyNamesButton"))) return;
    // Starts the actual rename. Its result is read in phase four, which the busy check in
    // renameReportStep holds back until the renamer is idle.
    click(run, QStringLiteral("confirmNamesButton"));
}

void phaseFour(RenameReportRun &run) {
    const QString renamed = run.besideCopy1(QStringLiteral("Ready - First.mp3"));
    // Covers three things at once: the selected file moved with its bytes intact, the unselected
    // copy2 stayed where it was, and both the document and its player now point at the new path.
    run.record("selectedRenameKeepsBytesAndCurrentPath",
               run.row(0).value(QStringLiteral("status")).toString() == QStringLiteral("Renamed") &&
                   run.matchesFixture(renamed) && run.matchesFixture(run.copy2) &&
                   run.document.filePath() == renamed &&
                   run.document.playerForTests().source().toLocalFile() == renamed);
    // The pair must follow the new base name, "01_First.cdg" to "Ready - First.cdg", and leave
    // nothing at the old path.
    run.record("pairedCdgRenamed",
               readWholeFile(run.besideCopy1(QStringLiteral("Ready - First.cdg"))) == run.cdgBytes &&
                   !QFileInfo::exists(run.cdgPath));
    const QStringList selected = run.batch.selectedPaths();
    run.record("railSelectionFollowsRename", selected.contains(renamed) && !selected.contains(run.copy1));
    reportScreenshot(run, QStringLiteral("results"));
    QQuickItem *list = findItem(run, QStringLiteral("renameReviewList"));
    if (!list) return;
    list->forceActiveFocus();
    QQuickWindow *window = run.window;
    // Undo is a window shortcut: it must arrive once the step has returned,
    // with the review list (no text field) holding the focus.
    QTimer::singleShot(100, window, [window] { reportKeyClick(window, Qt::Key_Z, Qt::ControlModifier); });
}

void phaseFive(RenameReportRun &run) {
    // Undo does not move files at once; it prepares a preview of two rows that needs the same
    // apply and confirm clicks as a normal rename.
    run.record("renameUndoShortcut", run.renamer.undoing());
    run.record("undoReviewReady", run.renamer.undoing() && run.renamer.readyCount() == 2);
    if (!click(run, QStringLiteral("applyNamesButton"))) return;
    click(run, QStringLiteral("confirmNamesButton"));
}

void phaseSix(RenameReportRun &run) {
    // The files must be back under their first names with unchanged bytes, and canUndo() must be
    // false so that the undo cannot be repeated.
    run.record("undoRestoresAudioAndCdg", run.document.filePath() == run.copy1 && run.matchesFixture(run.copy1) &&
                                              run.matchesFixture(run.copy3) &&
                                              readWholeFile(run.cdgPath) == run.cdgBytes && !run.renamer.canUndo());
    if (QObject *settings = reportFindControl(run, kRenameControls, QStringLiteral("settingsPanel")))
        QMetaObject::invokeMethod(settings, "open", Qt::DirectConnection);
}

void phaseSeven(RenameReportRun &run) {
    // The clicks toggle, so both settings must be on when the run arrives here; phases three and
    // four have relied on that. The calls are direct, so the settings read next already hold the
    // result.
    if (!click(run, QStringLiteral("setting_confirmRename"))) return;
    if (!click(run, QStringLiteral("setting_renamePairedCdg"))) return;
    const QVariantMap settings = run.document.property("settings").toMap();
    run.record("renameSettingsToggle", !settings.value(QStringLiteral("confirmRename")).toBool() &&
                                           !settings.value(QStringLiteral("renamePairedCdg")).toBool());
    QObject *panel = reportFindControl(run, kRenameControls, QStringLiteral("settingsPanel"));
    if (!panel) return;
    QMetaObject::invokeMethod(panel, "close", Qt::DirectConnection);
    QObject *files = reportFindControl(run, kRenameControls, QStringLiteral("filesPanel"));
    if (!files) return;
    // Clears the earlier rules before the new prefix is typed; done afterwards, it would replace
    // the map that the prefix had just gone into.
    files->setProperty("rules", QVariantMap());
    run.renamer.invalidate();
    if (!choose(run, QStringLiteral("renameScope"), 2)) return;
    if (!setText(run, QStringLiteral("nameRule_prefix"), QStringLiteral("All - "))) return;
    click(run, QStringLiteral("previewNamesButton"));
}

void phaseEight(RenameReportRun &run) {
    run.record("allLoadedRenamePreview", run.renamer.readyCount() == 3 && run.renamer.rows().size() == 3);
    // With pairing off, the rename would separate "01_First.mp3" from its .cdg, and the first row
    // has to say so.
    run.record("disabledCdgPairingWarning",
               run.row(0).value(QStringLiteral("sidecar")).toString().contains(QStringLiteral("broken")));
    // There is no confirm click after this one, so phase nine can only succeed if apply starts the
    // rename by itself.
    if (!click(run, QStringLiteral("applyNamesButton"))) return;
    run.record("renameConfirmationCanBeDisabled",
               !run.renamer.confirmationPending() && !run.objectVisible(QStringLiteral("renameConfirmation")));
}

void phaseNine(RenameReportRun &run) {
    const QVariantList rows = run.renamer.rows();
    // The .cdg must still have its old name here, as pairing was switched off in phase seven.
    bool verified = rows.size() == 3 && QFileInfo::exists(run.cdgPath);
    for (const QVariant &row : rows) {
        const QVariantMap map = row.toMap();
        verified = verified && map.value(QStringLiteral("status")).toString() == QStringLiteral("Renamed") &&
                   run.matchesFixture(map.value(QStringLiteral("target")).toString());
    }
    run.record("allLoadedRenameVerified", verified);
    // Only resizes; the measuring is left to phase ten, more than 250 ms later, so that the layout
    // can settle first.
    run.window->resize(kCompactWindow);
}

void phaseTen(RenameReportRun &run) {
    QQuickItem *apply = findItem(run, QStringLiteral("applyNamesButton"));
    if (!apply) return;
    QQuickItem *list = findItem(run, QStringLiteral("renameReviewList"));
    if (!list) return;
    // The bottom right corner in scene coordinates shows whether the whole button fits. In the 800
    // by 640 window, a corner at (780, 630) passes and one at (780, 650) does not.
    const QPointF corner = apply->mapToScene(QPointF(apply->width(), apply->height()));
    run.record("compactRenameActionsReachable",
               corner.x() <= run.window->width() && corner.y() <= run.window->height() && list->height() > 60);
    reportScreenshot(run, QStringLiteral("compact"));
    if (!click(run, QStringLiteral("metaTab"))) return;
    run.record("metaStillAvailable", run.workspaceIndex() == 1);
    const QVariantList rows = run.renamer.rows();
    // Two rows are needed: the first target is opened alone and the second is kept for the drop.
    if (rows.size() <= 1) {
        finishReport(run, QStringLiteral("Rename results unavailable for Files drop check"));
        return;
    }
    run.secondTarget = rows.at(1).toMap().value(QStringLiteral("target")).toString();
    const QString first = rows.at(0).toMap().value(QStringLiteral("target")).toString();
    // Cuts the loaded list down to one file, so that phase thirteen can tell an appended drop (two
    // files) from a replaced list (one file).
    run.document.requestFiles(QVariantList{QUrl::fromLocalFile(first)}, false);
}

void phaseTwelve(RenameReportRun &run) {
    auto *rail = qobject_cast<QQuickItem *>(findReportObject(run.window, QStringLiteral("fileRail")));
    // A missing rail records false here and lets the run go on.
    run.record("singleFileRailVisibleInFiles", rail && rail->isVisible() && rail->width() > 180);
    run.record("filesShowsCurrentDocument",
               run.objectText(QStringLiteral("filesCurrentFileName")) == run.document.fileName() &&
                   run.objectText(QStringLiteral("filesCurrentFilePath")) == run.document.filePath());
    QObject *dropArea = findReportObject(run.window, QStringLiteral("fileDropArea"));
    run.record("filesDropTargetAboveWorkspace", dropArea && dropArea->property("z").toReal() > 0);
    // Only acceptance is checked now; the loading it starts is checked in phase thirteen.
    run.record("filesDropAccepted", dropFile(run.window, run.secondTarget));
}

void renameReportStep(RenameReportRun &run) {
    // Phases never overlap background work. The elapsed time keeps running meanwhile, so after a
    // long job the next phase can be due on the first idle tick.
    if (run.document.busy() || run.renamer.busy()) return;
    const int phase = run.phase;
    // In the switch, return means "not yet" and leaves phase and timer alone for the next tick,
    // while break ends in this call. The timer restarts after the phase's work, so each wait
    // counts from its end.
    const auto advanceUnlessFinished = [&run] {
        if (!run.finished) advancePhase(run);
    };
    switch (phase) {
    case 0:
        // Needs an active window too, because the run works through keyboard shortcuts.
        if (!firstPhaseReady(run, run.document, true)) return;
        reportKeyClick(run.window, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        break;
    case 1:
        if (!phaseDue(run, 1, 250)) return;
        phaseOne(run);
        break;
    case 2:
        // Phases two, five and eight read a preview, so they also wait for reviewed(); elapsed
        // time alone would not show that it is ready.
        if (!run.renamer.reviewed() || !phaseDue(run, 2, 200)) return;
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
        if (!run.renamer.reviewed() || !phaseDue(run, 5, 200)) return;
        phaseFive(run);
        break;
    case 6:
        if (!phaseDue(run, 6, 200)) return;
        phaseSix(run);
        break;
    case 7:
        if (!phaseDue(run, 7, 200)) return;
        phaseSeven(run);
        break;
    case 8:
        if (!run.renamer.reviewed() || !phaseDue(run, 8, 200)) return;
        phaseEight(run);
        break;
    case 9:
        if (!phaseDue(run, 9, 200)) return;
        phaseNine(run);
        break;
    case 10:
        if (!phaseDue(run, 10, 250)) return;
        phaseTen(run);
        break;
    case 11:
        // Waits for the list to hold exactly the one file requested in phase ten, so the Files tab
        // is not opened on the old list.
        if (run.document.filePath().isEmpty() || run.document.property("files").toList().size() != 1 ||
            !phaseDue(run, 11, 150))
            return;
        click(run, QStringLiteral("filesTab"));
        break;
    case 12:
        if (!phaseDue(run, 12, 200)) return;
        phaseTwelve(run);
        break;
    case 13:
        if (run.document.filePath().isEmpty() || run.document.property("files").toList().size() != 2 ||
            !phaseDue(run, 13, 200))
            return;
        run.record("filesDropAppendsAndSelects",
                   run.document.filePath() == run.secondTarget &&
                       run.objectText(QStringLiteral("filesCurrentFileName")) == run.document.fileName());
        reportScreenshot(run, QStringLiteral("files-drop"));
        // An empty error leaves the verdict to the recorded booleans. Returning instead of
        // breaking keeps the phase counter at 13.
        finishReport(run, QString());
        return;
    default:
        return;
    }
    advanceUnlessFinished();
}

} // namespace

int runRenameReport(QGuiApplication &application, AudioDocument &document, BatchSession &batch,
                    RenameSession &renamer, QQuickWindow *window, const QString &smokeFixture,
                    const QString &output) {
    RenameReportRun run(application, document, batch, renamer, window, output);
    // Set-up failures return 1 before beginReport, so they leave no report behind.
    for (const char *name : {"01_First.mp3", "02_Second.mp3", "03_Third.mp3"})
        if (!copyReportFixture(run, smokeFixture, QLatin1String(name))) return 1;
    run.copy1 = run.fixturePaths.at(0);
    run.copy2 = run.fixturePaths.at(1);
    run.copy3 = run.fixturePaths.at(2);
    run.fixtureBytes = readWholeFile(run.copy1);
    // The .cdg shares folder and base name with the first copy, which makes it that file's pair.
    run.cdgPath = run.besideCopy1(QStringLiteral("01_First.cdg"));
    QFile cdg(run.cdgPath);
    if (!cdg.open(QIODevice::WriteOnly | QIODevice::Truncate) || cdg.write(run.cdgBytes) != run.cdgBytes.size())
        return 1;
    // Closing flushes the bytes to disk before the document opens the fixtures and before the file
    // is renamed.
    cdg.close();

    beginReport(run, kWideWindow);
    openReportFixtures(run, document);
    return runReportLoop(
        run, kRenameTiming, [&run] { renameReportStep(run); },
        [&run] { return QStringLiteral("Rename workflow timed out: ") + run.renamer.status(); });
}

} // namespace tonewright
