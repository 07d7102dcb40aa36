/*
 * Walks a list of three files with F2, F1, End and Home and records each outcome as a named check
 * in the run's report. The value in run.phase picks the branch. Each branch first judges what the
 * key or click before it led to, then moves the phase on and sends the next one. The last branch
 * cuts the list to one file and leaves the run at phase 15.
 */
#include "reports/smoke_navigation.h"

#include "document/audio_document.h"
#include "reports/smoke_run.h"

#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>

namespace tonewright {

namespace {

// canonicalFilePath() resolves symbolic links and is empty for a file that does not exist. The
// empty case is refused first, so a missing file cannot match a document that has no path.
bool isCurrent(SmokeRun &run, const QString &path, int index) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && canonical == run.document.filePath() &&
           run.document.currentFileIndex() == index;
}

void focusControl(SmokeRun &run, const QString &name) {
    if (auto *item = qobject_cast<QQuickItem *>(smokeFindControl(run, name))) item->forceActiveFocus();
}

// F1 is pressed twice against the same draft. Escape answers the first and must keep the draft and
// index 1; Discard answers the second and lets the move to index 0 go ahead.
void guardAndDiscard(SmokeRun &run) {
    AudioDocument &document = run.document;
    smokeCheck(run, "f2NextFile", isCurrent(run, run.secondTrackPath, 1));
    {
        const QVariant width = smokeControlProperty(run, QStringLiteral("fileRail"), "width");
        smokeCheck(run, "fileRailVisible", width.isValid() && width.toReal() > 190);
    }
    smokeReportScreenshot(run, QStringLiteral("multi-file"));
    document.setField(QStringLiteral("title"), QStringLiteral("Navigation draft"));
    const QString dialog = QStringLiteral("unsavedDialog");
    reportKeyClick(run.window, Qt::Key_F1);
    smokeCheck(run, "fileNavigationGuard", smokeControlVisible(run, dialog) && document.currentFileIndex() == 1);
    reportKeyClick(run.window, Qt::Key_Escape);
    smokeCheck(run, "navigationEscapeKeepsDraft",
               document.dirty() && document.currentFileIndex() == 1 && !smokeControlVisible(run, dialog));
    if (run.finished) return;
    // The phase moves before the click, so that the open which follows Discard is judged as phase
    // 12.
    run.phase = 12;
    reportKeyClick(run.window, Qt::Key_F1);
    // Without the button no open follows, and the time-out ends the run.
    smokeClick(run, QStringLiteral("discardChangesButton"));
}

} // namespace

void smokeCheckNavigationFocus(SmokeRun &run) {
    run.window->raise();
    run.window->requestActivate();
    focusControl(run, QStringLiteral("fileRail"));
    // Activation is granted asynchronously, so events run for 80 ms before the active state and
    // the focus item are read.
    QTest::qWait(80);
    smokeCheck(run, "navigationWindowActive", run.window->isActive());
    QQuickItem *focus = run.window->activeFocusItem();
    run.report.set(QStringLiteral("navigationFocus"), focus ? focus->objectName() : QString());
    if (run.finished) return;
    reportKeyClick(run.window, Qt::Key_F2);
}

void smokeCheckFileNavigation(SmokeRun &run) {
    AudioDocument &document = run.document;
    switch (run.phase) {
    case 10:
        smokeCheck(run, "multiFileDrop", document.fileEntries().size() == 3 && document.currentFileIndex() == 0);
        run.phase = 11;
        reportKeyClick(run.window, Qt::Key_F2);
        break;
    case 11:
        guardAndDiscard(run);
        break;
    case 12:
        smokeCheck(run, "f1PreviousFile", document.currentFileIndex() == 0);
        run.phase = 13;
        focusControl(run, QStringLiteral("fileList"));
        reportKeyClick(run.window, Qt::Key_End);
        break;
    case 13:
        smokeCheck(run, "railEndKey", isCurrent(run, run.thirdTrackPath, 2));
        run.phase = 14;
        reportKeyClick(run.window, Qt::Key_Home);
        break;
    case 14:
        smokeCheck(run, "railHomeKey", document.currentFileIndex() == 0);
        document.requestFiles({QUrl::fromLocalFile(run.saveUrl.toLocalFile())}, false);
        run.phase = 15;
        run.elapsed.restart();
        break;
    default:
        break;
    }
}

} // namespace tonewright
