/*
 * Takes the metadata editor from an opened file to a saved copy and then to a write in place,
 * checking the document's state and fresh reads of the files. Finished operations drive it: an
 * open starts the workflow, which ends by saving a copy; the finished save is checked and leads
 * through two delayed confirmation handlers to the write; the finished write is checked and hands
 * over at phase 3. The save URL, the bytes kept before the write and the phase carry state between
 * these callbacks. A failed operation ends the run with the document's error text.
 */
#include "reports/smoke_metadata.h"

#include "document/audio_document.h"
#include "media/file_opening.h"
#include "reports/smoke_navigation.h"
#include "reports/smoke_run.h"

#include <QFile>
#include <QFileInfo>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>
#include <QVariant>

namespace tonewright {

namespace {

const QString kEditedTitle = QStringLiteral("Northern Lights \u2013 Edited");
const QString kWrittenTitle = QStringLiteral("Northern Lights \u2013 Written");
const QString kComment = QStringLiteral("First line\nSecond line");
const QString kTemplate = QStringLiteral("%artist% - %title% [%provider%]");
// What kTemplate gives for the artist, kEditedTitle and provider SC, plus the extension. A change
// to the template or the title has to be made here too.
const QString kSuggestedName = QStringLiteral("Example Artist - Northern Lights \u2013 Edited [SC].mp3");

// Reads the file anew, so the checks see what reached the disk and not what the document holds in
// memory.
FileResult inspect(const QString &path) { return inspectForOpen(path, CancelFlag()); }

// A missing key yields an empty string, which matches none of the expected titles.
QString fieldText(const FileResult &result, const char *key) {
    return result.file.fieldModel.value(QString::fromLatin1(key)).toString();
}

// Checked once after the provider is picked and again after Escape closes the help, where it shows
// that the draft survived.
bool providerChosen(SmokeRun &run) {
    return run.document.karaokeProvider() == QLatin1String("SC") && run.document.dirty() &&
           !smokeControlVisible(run, QStringLiteral("karaokeProviderHelp"));
}

void checkSaveCopy(SmokeRun &run) {
    const QString savedPath = run.saveUrl.toLocalFile();
    const FileResult original = inspect(run.fixtureCopyPath);
    const FileResult saved = inspect(savedPath);
    const QByteArray copyBytes = smokeFileBytes(run.fixtureCopyPath);
    smokeCheck(run, "originalPreserved", copyBytes == smokeFileBytes(run.smokeFixture));
    bool audioPreserved = false;
    // New metadata can shift the start of the audio, so each file is cut at its own offset. If
    // audio starts at 500 in the input and at 900 in the copy, the bytes from 500 on must equal
    // those from 900 on. An unreadable file leaves the result false.
    if (original.ok && saved.ok)
        audioPreserved = smokeFileBytes(savedPath).mid(saved.file.audioOffset) == copyBytes.mid(original.file.audioOffset);
    smokeCheck(run, "audioBytesPreserved", audioPreserved);
    smokeCheck(run, "unicodeMetadataSaved", fieldText(saved, "title") == kEditedTitle);
    smokeCheck(run, "documentCleanAfterSave", !run.document.dirty());
    smokeCheck(run, "providerSavedAndReadBack", run.document.karaokeProvider() == QLatin1String("SC"));
    // Typed in lower case on purpose; the document has to hold it in upper case.
    smokeSetText(run, QStringLiteral("karaokeProviderField"), QStringLiteral("sf"));
    smokeCheck(run, "providerUppercaseDraft", run.document.karaokeProvider() == QLatin1String("SF"));
    // checkWrite compares the backup with these bytes, so they have to be read before the write
    // replaces them.
    run.bytes = smokeFileBytes(run.document.filePath());
    smokeSetText(run, QStringLiteral("titleField"), kWrittenTitle);
    if (!smokeClick(run, QStringLiteral("metaWriteButton"))) {
        smokeReportFinish(run, false, QStringLiteral("Write button missing."));
        return;
    }
    scheduleSmokeHandler(run, 100, [&run] { smokeCheckWriteConfirmation(run); });
}

void checkWrite(SmokeRun &run) {
    const QString written = run.document.filePath();
    run.report.set(QStringLiteral("writtenPath"), written);
    run.report.set(QStringLiteral("expectedWrittenPath"), run.saveUrl.toLocalFile());
    bool currentWritten = false;
    // canonicalFilePath() is empty for a file that does not exist, so that case is ruled out
    // before the paths are compared.
    const QString canonical = QFileInfo(run.saveUrl.toLocalFile()).canonicalFilePath();
    if (!canonical.isEmpty() && canonical == written && !run.document.dirty())
        currentWritten = fieldText(inspect(written), "title") == kWrittenTitle;
    smokeCheck(run, "currentFileWritten", currentWritten);
    // An empty path means that no backup was reported. Otherwise the backup must match the whole
    // file as it stood before the write, not just its tags.
    const QString backup = run.document.lastBackup();
    smokeCheck(run, "completeBackupPreserved", !backup.isEmpty() && smokeFileBytes(backup) == run.bytes);
    // The write went to the saved copy, so the first input must still equal the fixture.
    smokeCheck(run, "inputStillPreserved", smokeFileBytes(run.fixtureCopyPath) == smokeFileBytes(run.smokeFixture));
    smokeCheck(run, "providerCurrentFileWritten", run.document.karaokeProvider() == QLatin1String("SF"));
    run.phase = 3;
    run.elapsed.restart();
    smokeClick(run, QStringLiteral("audioTab"));
    smokeClick(run, QStringLiteral("transportButton"));
}

} // namespace

void smokeOperationFinished(SmokeRun &run, const QString &kind, bool succeeded) {
    // An operation may finish after the run has ended; its result must not start new steps or a
    // second finish.
    if (run.finished) return;
    if (!succeeded) {
        smokeReportFinish(run, false, run.document.errorText());
        return;
    }
    if (kind == QLatin1String("open")) {
        // From phase 10 on, opens come from the dropped files and the navigation. An earlier one
        // is the first open, which starts the metadata workflow.
        if (run.phase >= 10) scheduleSmokeHandler(run, 240, [&run] { smokeCheckFileNavigation(run); });
        else scheduleSmokeHandler(run, 50, [&run] { smokeMetadataWorkflow(run); });
    } else if (kind == QLatin1String("save")) {
        checkSaveCopy(run);
    } else if (kind == QLatin1String("write")) {
        checkWrite(run);
    }
}

void smokeMetadataWorkflow(SmokeRun &run) {
    AudioDocument &document = run.document;
    const QString panel = QStringLiteral("filenamePanel");
    smokeClick(run, QStringLiteral("metaTab"));
    {
        const QVariant expanded = smokeControlProperty(run, panel, "expanded");
        smokeCheck(run, "filenameOptionsInitiallyCollapsed", expanded.isValid() && !expanded.toBool());
    }
    smokeClick(run, QStringLiteral("filenameOptionsButton"));
    smokeCheck(run, "filenameOptionsDisclosure", smokeControlProperty(run, panel, "expanded").toBool());
    document.useFilename();

    smokeClick(run, QStringLiteral("chooseKaraokeProvider"));
    // The wait runs the event loop, so the popup can open before it is examined.
    QTest::qWait(120);
    smokeCheck(run, "providerChooserModal",
          smokeControlVisible(run, QStringLiteral("karaokeProviderHelp")) &&
              run.window->property("navigationAllowed").isValid() &&
              !run.window->property("navigationAllowed").toBool());
    // The search matches by name, not code, and has to narrow the list to a single row.
    smokeSetText(run, QStringLiteral("providerCodeSearch"), QStringLiteral("Sound Choice"));
    QTest::qWait(120);
    {
        const QVariant count = smokeControlProperty(run, QStringLiteral("providerCodeList"), "count");
        smokeCheck(run, "providerSearchFilters", count.isValid() && count.toInt() == 1);
    }
    smokeClick(run, QStringLiteral("useProvider_SC"));
    QTest::qWait(120);
    smokeCheck(run, "providerChosen", providerChosen(run));
    smokeClick(run, QStringLiteral("karaokeProviderHelpButton"));
    QTest::qWait(120);
    smokeReportScreenshot(run, QStringLiteral("provider-help"));
    reportKeyClick(run.window, Qt::Key_Escape);
    QTest::qWait(120);
    smokeCheck(run, "providerHelpEscapeKeepsDraft", providerChosen(run));
    if (run.finished) return;

    if (!smokeSetText(run, QStringLiteral("titleField"), kEditedTitle) ||
        !smokeSetText(run, QStringLiteral("commentField"), kComment)) {
        smokeReportFinish(run, false, QStringLiteral("Metadata editor missing."));
        return;
    }
    // Copied after both fields are set, so one snapshot serves both checks.
    const QVariantMap fields = document.fields();
    smokeCheck(run, "metadataControlEdited",
          document.dirty() && fields.value(QStringLiteral("title")).toString() == kEditedTitle);
    smokeCheck(run, "multilineCommentEdited", fields.value(QStringLiteral("comment")).toString() == kComment);
    smokeReportScreenshot(run, QStringLiteral("dirty"));

    const QString format = QStringLiteral("filenameFormat");
    // A template the document rejects: filenameError() becomes non-empty, yet saving must stay
    // possible through the manual route, which puts a suggestion on the window.
    smokeSetText(run, format, QStringLiteral("%z"));
    QObject *saveButton = smokeFindControl(run, QStringLiteral("saveCopyButton"));
    smokeCheck(run, "invalidTemplateManualSaveAvailable",
          !document.filenameError().isEmpty() && saveButton && saveButton->property("enabled").toBool() &&
              smokeControlProperty(run, QStringLiteral("manualSaveAction"), "enabled").toBool());
    smokeClick(run, QStringLiteral("saveCopyButton"));
    smokeCheck(run, "manualSaveRouteSuggested", !run.window->property("manualSaveSuggestion").toUrl().isEmpty());
    smokeReportScreenshot(run, QStringLiteral("invalid-template"));

    smokeSetText(run, format, QStringLiteral("%a - XX"));
    // In "%a - XX" the two X characters stand at 5 and 6, and the end of a selection is exclusive,
    // so 5 to 7 covers both. Inserting "%t" there must replace them and give "%a - %t". The direct
    // calls finish before the check reads the format.
    if (QObject *field = smokeFindControl(run, format))
        QMetaObject::invokeMethod(field, "select", Qt::DirectConnection, Q_ARG(int, 5), Q_ARG(int, 7));
    if (QObject *panelObject = smokeFindControl(run, panel))
        QMetaObject::invokeMethod(panelObject, "insertField", Qt::DirectConnection,
                                  Q_ARG(QVariant, QVariant(QStringLiteral("%t"))));
    smokeCheck(run, "tokenInsertedAtSelection", document.currentFilenameFormat() == QLatin1String("%a - %t"));
    smokeSetText(run, format, kTemplate);
    smokeCheck(run, "templateControlEdited", document.currentFilenameFormat() == kTemplate);
    if (run.finished) return;

    // An empty URL after the click means there is no target, so the run ends before saveCopy is
    // called with it.
    if (!smokeClick(run, QStringLiteral("saveCopyButton")) || run.saveUrl.isEmpty()) {
        smokeReportFinish(run, false, QStringLiteral("Formatted copy action failed."));
        return;
    }
    // Fully decoded, so that spaces and the dash compare as plain characters and not as percent
    // escapes.
    smokeCheck(run, "filenameSaveSuggested", run.saveUrl.fileName(QUrl::FullyDecoded) == kSuggestedName);
    run.report.set(QStringLiteral("filenameTemplatePreview"), document.filenamePreview());
    // Set before the save starts, so that its finish notification finds the new phase.
    run.phase = 1;
    document.saveCopy(run.saveUrl);
}

void smokeCheckWriteConfirmation(SmokeRun &run) {
    const QString dialog = QStringLiteral("writeConfirmation");
    smokeCheck(run, "writeConfirmationVisible", smokeControlVisible(run, dialog));
    {
        const QVariant height = smokeControlProperty(run, dialog, "height");
        smokeCheck(run, "compactWriteConfirmation", height.isValid() && height.toReal() < 420);
    }
    const QString fileName = run.saveUrl.fileName(QUrl::FullyDecoded);
    // The name must match exactly and the folder just has to be present, each in its own control.
    bool separated = false;
    if (smokeControlProperty(run, QStringLiteral("writeTargetFilename"), "text").toString() == fileName)
        separated = !smokeControlProperty(run, QStringLiteral("writeTargetFolder"), "text").toString().isEmpty();
    smokeCheck(run, "writeTargetSeparated", separated);
    const QVariantList changes =
        smokeControlProperty(run, dialog, "review").toMap().value(QStringLiteral("changes")).toList();
    // Two drafts are pending since the save: the title, from Edited to Written, and the provider,
    // from SC to SF.
    smokeCheck(run, "providerWriteReview", changes.size() == 2);
    smokeReportScreenshot(run, QStringLiteral("write-confirmation"));
    smokeClick(run, QStringLiteral("writePathDisclosure"));
    scheduleSmokeHandler(run, 100, [&run] { smokeCheckWritePath(run); });
}

void smokeCheckWritePath(SmokeRun &run) {
    const QString dialog = QStringLiteral("writeConfirmation");
    // Both are needed: the text has to equal the document's path, and the disclosure click must
    // have expanded it.
    bool available = false;
    if (smokeControlProperty(run, QStringLiteral("writeFullPath"), "text").toString() == run.document.filePath())
        available = smokeControlProperty(run, dialog, "pathExpanded").toBool();
    smokeCheck(run, "fullWritePathAvailable", available);
    smokeReportScreenshot(run, QStringLiteral("write-path"));
    reportKeyClick(run.window, Qt::Key_Escape);
    // The key press runs due timers: the time-out may have finished the run.
    if (run.finished) return;
    // Escape has to cancel without writing: the dialog is gone, the draft is still dirty and no
    // operation is running.
    smokeCheck(run, "escapePreservesDraft",
          !smokeControlVisible(run, dialog) && run.document.dirty() && !run.document.busy());
    // Asks again for the write that Escape cancelled. The phase is set before the confirming
    // click, because that click starts the write whose finish leads to checkWrite.
    run.document.requestWriteMetadata();
    run.phase = 2;
    if (!smokeClick(run, QStringLiteral("confirmMetaWriteButton")))
        smokeReportFinish(run, false, QStringLiteral("Write confirmation control missing."));
}

} // namespace tonewright
