/*
 * Drives the window through the metadata pages, their menus and the missing-tags dialog with
 * synthetic clicks and keys, then judges the run so far. The step timer enters through one
 * dispatcher that picks a handler by run.phase; each handler waits on run.elapsed and returns
 * early until its delay has passed. Outcomes are recorded under names, and the verdict reads the
 * same names back from run.report, so a renamed check must change in both places. If the verdict
 * holds, two more copies of the fixture are made and dropped on the window, and control goes to
 * the navigation handlers.
 */
#include "reports/smoke_compact.h"

#include "document/audio_document.h"
#include "reports/smoke_navigation.h"
#include "reports/smoke_run.h"

#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <array>

namespace tonewright {

namespace {

// Every check the first verdict requires, in the order it reads them: what
// the metadata, Save Copy and write stretch, the transport stretch and the
// compact pages recorded. Font and contrast wait for the final verdict.
constexpr std::array kFirstVerdictChecks = {
    "providerChooserModal", "providerSearchFilters", "providerChosen", "providerHelpEscapeKeepsDraft",
    "providerSavedAndReadBack", "providerUppercaseDraft", "providerWriteReview", "providerCurrentFileWritten",
    "missingTagsCheckDoesNotEdit", "missingTagsBlocksNavigation", "missingTagsWhitespaceDetected",
    "missingTagsEditFocusVisible", "missingTagsReadsDraft", "missingTagsCompleteIgnoresComment",
    "missingTagsEscapePreservesDraft", "missingTagsSourcePreserved",
    "filenameOptionsInitiallyCollapsed", "filenameOptionsDisclosure", "compactFilenameCollapsed",
    "threePrimaryMetadataPages", "specialistPageViaMenu", "specialistClearsPrimaryHighlight",
    "tagsReturnsFromSpecialist", "metadataPageArrowNavigation", "metadataPageResetsOuterScroll",
    "metadataActionsMenuReachable", "metadataControlEdited", "multilineCommentEdited",
    "invalidTemplateManualSaveAvailable", "manualSaveRouteSuggested", "tokenInsertedAtSelection",
    "templateControlEdited", "filenameSaveSuggested", "originalPreserved", "audioBytesPreserved",
    "unicodeMetadataSaved", "documentCleanAfterSave", "writeConfirmationVisible", "compactWriteConfirmation",
    "writeTargetSeparated", "fullWritePathAvailable", "escapePreservesDraft", "currentFileWritten",
    "completeBackupPreserved", "inputStillPreserved", "realSpectrum", "pausePreservesPosition", "resumeAdvances",
    "jogPointerSeek", "jogKeyboardSeek", "audioLengthAvailable", "stopResetsPosition", "spectrumIdle",
    "compactSaveVisible"};

const QString kPanel = QStringLiteral("metadataPanel");
const QString kMissingTags = QStringLiteral("missingTagsDialog");

// Gives -1 when the property cannot be read. An invalid QVariant converts to 0, which would pass
// for the page with index 0.
int currentSection(SmokeRun &run) {
    const QVariant section = smokeControlProperty(run, kPanel, "currentSection");
    return section.isValid() ? section.toInt() : -1;
}

bool checked(SmokeRun &run, const QString &name) { return smokeControlProperty(run, name, "checked").toBool(); }

// Null when the scroll area is absent or its contentItem holds no QObject; callers test for that
// before they touch contentY.
QObject *scrollContent(SmokeRun &run) {
    QObject *scroll = smokeFindControl(run, QStringLiteral("metaScroll"));
    return scroll ? scroll->property("contentItem").value<QObject *>() : nullptr;
}

// The text opens with the count of empty tags, as in "5 of 6" once one of six has been filled.
QString summary(SmokeRun &run) {
    return smokeControlProperty(run, QStringLiteral("missingTagsSummary"), "text").toString();
}

// The field lies vertically inside the scroll area, in scene coordinates.
bool insideScroll(SmokeRun &run, const QString &fieldName) {
    auto *field = qobject_cast<QQuickItem *>(smokeFindControl(run, fieldName));
    auto *scroll = qobject_cast<QQuickItem *>(smokeFindControl(run, QStringLiteral("metaScroll")));
    if (!field || !scroll) return false;
    const qreal fieldTop = field->mapToScene(QPointF(0, 0)).y();
    const qreal scrollTop = scroll->mapToScene(QPointF(0, 0)).y();
    // Touching an edge still counts as inside: with the scroll area at y 100 and 400 high, a field
    // 30 high passes from y 100 to y 470.
    return fieldTop >= scrollTop && fieldTop + field->height() <= scrollTop + scroll->height();
}

// Compares the dirty flag, the fields in memory and the bytes on disk, so that both a stray draft
// edit and a stray write show up. The snapshots must be taken before the action under test.
bool unchanged(SmokeRun &run, const QVariantMap &fields, const QByteArray &bytes) {
    return !run.document.dirty() && run.document.fields() == fields &&
           smokeFileBytes(run.document.filePath()) == bytes;
}

void compactPages(SmokeRun &run) {
    if (run.elapsed.elapsed() <= 150) return;
    AudioDocument &document = run.document;

    // The button toggles. smokeMetadataWorkflow left the panel expanded with the same button, so
    // this click has to collapse it.
    smokeClickItem(run, QStringLiteral("filenameOptionsButton"));
    {
        // isValid() comes first because an unreadable property would also convert to false and
        // look collapsed.
        const QVariant expanded = smokeControlProperty(run, QStringLiteral("filenamePanel"), "expanded");
        smokeCheck(run, "compactFilenameCollapsed",
                   expanded.isValid() && !expanded.toBool() && !smokeControlVisible(run, QStringLiteral("filenameFormat")));
    }
    {
        const QVariant count = smokeControlProperty(run, QStringLiteral("metadataPrimaryTabs"), "count");
        smokeCheck(run, "threePrimaryMetadataPages", count.isValid() && count.toInt() == 3);
    }
    smokeClickItem(run, QStringLiteral("metadataMoreButton"));
    smokeReportScreenshot(run, QStringLiteral("metadata-more-menu"));
    {
        // Both results are stored before they are combined: visibility has to be read before the
        // click can close the menu, and the click must happen even if the menu was not seen, which
        // a short-circuiting && would prevent.
        const bool menuShown = smokeControlVisible(run, QStringLiteral("metadataSectionsMenu"));
        const bool rawClicked = smokeClickItem(run, QStringLiteral("metadataRawTab"));
        smokeCheck(run, "specialistPageViaMenu", menuShown && rawClicked && currentSection(run) == 5);
    }
    const QString fieldsTab = QStringLiteral("metadataFieldsTab");
    smokeCheck(run, "specialistClearsPrimaryHighlight",
               !checked(run, fieldsTab) && !checked(run, QStringLiteral("metadataArtworkTab")) &&
                   !checked(run, QStringLiteral("metadataLyricsTab")));
    smokeClickItem(run, fieldsTab);
    smokeCheck(run, "tagsReturnsFromSpecialist", currentSection(run) == 0 && checked(run, fieldsTab));
    // Arrow keys go to the focused item, so the tab itself needs focus before the key presses.
    if (auto *tab = qobject_cast<QQuickItem *>(smokeFindControl(run, fieldsTab))) tab->forceActiveFocus();
    reportKeyClick(run.window, Qt::Key_Right);
    QTest::qWait(80);
    // Saved before the Left key changes it. Section indexes do not follow the tab order: Right
    // leads from 0 to 4, and Left back to 0.
    const int noted = currentSection(run);
    reportKeyClick(run.window, Qt::Key_Left);
    QTest::qWait(80);
    smokeCheck(run, "metadataPageArrowNavigation", noted == 4 && currentSection(run) == 0);

    smokeClickItem(run, QStringLiteral("metadataToolsButton"));
    smokeReportScreenshot(run, QStringLiteral("metadata-actions-menu"));
    smokeCheck(run, "metadataActionsMenuReachable",
               smokeControlVisible(run, QStringLiteral("metadataToolsMenu")) &&
                   smokeControlProperty(run, QStringLiteral("metadataFromFilename"), "enabled").toBool() &&
                   smokeControlProperty(run, QStringLiteral("metadataCleanSpacing"), "enabled").toBool());
    reportKeyClick(run.window, Qt::Key_Escape);
    QTest::qWait(100);
    {
        // Without content the value stays invalid; its toReal() would be 0, the very value
        // expected, hence the isValid() test.
        QObject *content = scrollContent(run);
        const QVariant contentY = content ? content->property("contentY") : QVariant();
        smokeCheck(run, "metadataPageResetsOuterScroll", contentY.isValid() && contentY.toReal() == 0);
    }
    // The key presses and waits above run the event loop, so the run may already be over. The
    // steps below edit the document.
    if (run.finished) return;

    // Taken before the dialog first opens and used twice: right after opening it, and after the
    // final revert.
    const QVariantMap fieldsSnapshot = document.fields();
    const QByteArray bytesSnapshot = smokeFileBytes(document.filePath());
    smokeCheck(run, "missingTagsCheckDoesNotEdit",
               smokeOpenMissingTags(run) && smokeControlVisible(run, kMissingTags) &&
                   unchanged(run, fieldsSnapshot, bytesSnapshot));
    {
        const QVariant allowed = run.window->property("navigationAllowed");
        smokeCheck(run, "missingTagsBlocksNavigation", allowed.isValid() && !allowed.toBool());
    }
    reportKeyClick(run.window, Qt::Key_Escape);
    QTest::qWait(100);
    // A space and a tab make a non-empty string, so title and artist test that blanks count as
    // missing. The four keys below get truly empty strings, which brings the count to 6 of 6.
    const QString blank = QStringLiteral(" \t");
    smokeSetText(run, QStringLiteral("titleField"), blank);
    smokeSetText(run, QStringLiteral("artistField"), blank);
    for (const char *key : {"album", "year", "track", "genre"}) document.setField(QString::fromLatin1(key), QString());
    smokeCheck(run, "missingTagsWhitespaceDetected",
               smokeOpenMissingTags(run) && summary(run).startsWith(QLatin1String("6 of 6")));

    smokeReportScreenshot(run, QStringLiteral("missing-tags"));
    smokeClickItem(run, QStringLiteral("missingTagEdit_genre"));
    {
        // The edit button has to close the dialog, focus the field and scroll it into view; focus
        // alone would pass with the field out of sight.
        auto *genre = qobject_cast<QQuickItem *>(smokeFindControl(run, QStringLiteral("genreField")));
        smokeCheck(run, "missingTagsEditFocusVisible",
                   !smokeControlVisible(run, kMissingTags) && genre && genre->hasActiveFocus() &&
                       insideScroll(run, QStringLiteral("genreField")));
    }
    // Filling one of the six in the draft, without saving, must lower the count to 5.
    smokeSetText(run, QStringLiteral("genreField"), QStringLiteral("Ambient"));
    smokeCheck(run, "missingTagsReadsDraft",
               smokeOpenMissingTags(run) && summary(run).startsWith(QLatin1String("5 of 6")));

    smokeClickItem(run, QStringLiteral("missingTagsDone"));
    const QString draft = QStringLiteral("Review draft");
    // Genre still holds "Ambient" from above, so these five values complete the six. The comment
    // is emptied on purpose to show that it is not counted.
    document.setField(QStringLiteral("title"), draft);
    document.setField(QStringLiteral("artist"), draft);
    document.setField(QStringLiteral("album"), draft);
    document.setField(QStringLiteral("year"), QStringLiteral("2026"));
    document.setField(QStringLiteral("track"), QStringLiteral("1"));
    document.setField(QStringLiteral("comment"), QString());
    smokeCheck(run, "missingTagsCompleteIgnoresComment",
               smokeOpenMissingTags(run) && summary(run) == QLatin1String("All 6 common tags are filled."));

    smokeReportScreenshot(run, QStringLiteral("missing-tags-complete"));
    reportKeyClick(run.window, Qt::Key_Escape);
    QTest::qWait(100);
    smokeCheck(run, "missingTagsEscapePreservesDraft", !smokeControlVisible(run, kMissingTags) && document.dirty());
    // Drops the draft built up since the snapshots; the fields and the file must then match them
    // again.
    document.revert();
    smokeCheck(run, "missingTagsSourcePreserved", unchanged(run, fieldsSnapshot, bytesSnapshot));

    // Showing the genre field may have scrolled the page, so it goes back to the top for the
    // screenshot.
    if (QObject *content = scrollContent(run)) content->setProperty("contentY", 0);
    smokeReportScreenshot(run, QStringLiteral("compact"));
    {
        // The footer's bottom edge may touch the window's but not pass it: in a window 640 high, a
        // footer 40 high passes at y 600 and fails at y 601.
        auto *footer = qobject_cast<QQuickItem *>(smokeFindControl(run, QStringLiteral("statusFooter")));
        smokeCheck(run, "compactSaveVisible",
                   footer && footer->mapToScene(QPointF(0, 0)).y() + footer->height() <= run.window->height());
    }
    if (run.finished) return;
    run.window->resize(1120, 860);
    run.phase = 9;
    // Restarted with the phase change, so that the delays in verdictAndDrop count from the resize.
    run.elapsed.restart();
}

bool firstVerdict(SmokeRun &run) {
    bool passed = run.window->isVisible() && run.window->isExposed();
    for (const char *key : kFirstVerdictChecks) {
        // Anything but a boolean true fails, so a check that was skipped and never recorded cannot
        // pass unnoticed.
        const QJsonValue value = run.report.value(QString::fromLatin1(key));
        passed = passed && value.isBool() && value.toBool();
    }
    return passed;
}

void dropFiles(SmokeRun &run) {
    const QUrl second = QUrl::fromLocalFile(run.secondTrackPath);
    const QUrl third = QUrl::fromLocalFile(run.thirdTrackPath);
    QMimeData data;
    // The saved file is listed twice on purpose: four URLs name three files, and verdictAndDrop
    // expects exactly three entries.
    data.setUrls({run.saveUrl, second, third, run.saveUrl});
    // The enter event goes first, as in a real drag, because a Qt Quick drop target takes a drop
    // after accepting the enter. sendEvent delivers synchronously, so the data on the stack
    // outlives both events.
    QDragEnterEvent enter(QPoint(450, 30), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(run.window, &enter);
    QDropEvent drop(QPointF(450.0, 30.0), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(run.window, &drop);
}

void verdictAndDrop(SmokeRun &run) {
    if (run.elapsed.elapsed() <= 100) return;
    // Key presses need an active window. Between 100 and 4000 ms each tick asks for activation
    // again; from 4000 ms on, the run ends as failed.
    if (!run.window->isActive()) {
        if (run.elapsed.elapsed() < 4000) {
            run.window->raise();
            run.window->requestActivate();
            return;
        }
        smokeCheck(run, "windowActiveAfterPopup", false);
        smokeReportFinish(run, false,
                          QStringLiteral("The smoke window did not regain focus after a native popup; keyboard "
                                         "shortcuts could not be verified."));
        return;
    }
    smokeCheck(run, "windowActiveAfterPopup", true);
    if (!firstVerdict(run)) {
        smokeReportFinish(run, false, QStringLiteral("One or more UI/metadata/transport assertions failed."));
        return;
    }
    // QFile::copy does not overwrite, so a file left at either path fails here as well.
    if (!QFile::copy(run.smokeFixture, run.secondTrackPath) || !QFile::copy(run.smokeFixture, run.thirdTrackPath)) {
        smokeReportFinish(run, false, QStringLiteral("Could not create rail fixtures."));
        return;
    }
    // Must be set before the drop: smokeOperationFinished sends an "open" at phase 10 or later to
    // the navigation check, but an earlier one back into the metadata workflow.
    run.phase = 10;
    run.elapsed.restart();
    dropFiles(run);
    AudioDocument &document = run.document;
    // Returning here leaves the run at phase 10, which the dispatcher below ignores, so the files
    // are not dropped a second time.
    if (document.busy() || document.fileEntries().size() != 3) return;
    run.report.set(QStringLiteral("navigationAllowedAfterDrop"), run.window->property("navigationAllowed").toBool());
    run.report.set(QStringLiteral("nextEnabledAfterDrop"),
                   smokeControlProperty(run, QStringLiteral("nextFileAction"), "enabled").toBool());
    run.report.set(QStringLiteral("nextIndexAfterDrop"), document.currentFileIndex());
    smokeCheck(run, "multiFileDrop", true);
    // The clock keeps running: the navigation handlers wait on opens, not on it.
    run.phase = 11;
    scheduleSmokeHandler(run, 240, [&run] { smokeCheckNavigationFocus(run); });
}

} // namespace

void smokeCompactStep(SmokeRun &run) {
    if (run.phase == 8) compactPages(run);
    else if (run.phase == 9) verdictAndDrop(run);
}

} // namespace tonewright
