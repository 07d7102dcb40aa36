#include "reports/smoke_metadata.h"

#include "document/audio_document.h"
#include "media/file_opening.h"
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
const QString kSuggestedName = QStringLiteral("Example Artist - Northern Lights \u2013 Edited [SC].mp3");

void check(SmokeRun &run, const char *key, bool value) { run.report.set(QString::fromLatin1(key), value); }

// A property of a control that is not there reads as an invalid value, so
// the check built on it records false.
QVariant controlProperty(SmokeRun &run, const QString &name, const char *property) {
    QObject *control = smokeFindControl(run, name);
    return control ? control->property(property) : QVariant();
}

bool controlVisible(SmokeRun &run, const QString &name) {
    return controlProperty(run, name, "visible").toBool();
}

QByteArray fileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

FileResult inspect(const QString &path) { return inspectForOpen(path, CancelFlag()); }

QString fieldText(const FileResult &result, const char *key) {
    return result.file.fieldModel.value(QString::fromLatin1(key)).toString();
}

bool providerChosen(SmokeRun &run) {
    return run.document.karaokeProvider() == QLatin1String("SC") && run.document.dirty() &&
           !controlVisible(run, QStringLiteral("karaokeProviderHelp"));
}

void checkSaveCopy(SmokeRun &run) {
    const QString savedPath = run.saveUrl.toLocalFile();
    const FileResult original = inspect(run.fixtureCopyPath);
    const FileResult saved = inspect(savedPath);
    const QByteArray copyBytes = fileBytes(run.fixtureCopyPath);
    check(run, "originalPreserved", copyBytes == fileBytes(run.smokeFixture));
    bool audioPreserved = false;
    if (original.ok && saved.ok)
        audioPreserved = fileBytes(savedPath).mid(saved.file.audioOffset) == copyBytes.mid(original.file.audioOffset);
    check(run, "audioBytesPreserved", audioPreserved);
    check(run, "unicodeMetadataSaved", fieldText(saved, "title") == kEditedTitle);
    check(run, "documentCleanAfterSave", !run.document.dirty());
    check(run, "providerSavedAndReadBack", run.document.karaokeProvider() == QLatin1String("SC"));
    smokeSetText(run, QStringLiteral("karaokeProviderField"), QStringLiteral("sf"));
    check(run, "providerUppercaseDraft", run.document.karaokeProvider() == QLatin1String("SF"));
    run.bytes = fileBytes(run.document.filePath());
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
    const QString canonical = QFileInfo(run.saveUrl.toLocalFile()).canonicalFilePath();
    if (!canonical.isEmpty() && canonical == written && !run.document.dirty())
        currentWritten = fieldText(inspect(written), "title") == kWrittenTitle;
    check(run, "currentFileWritten", currentWritten);
    const QString backup = run.document.lastBackup();
    check(run, "completeBackupPreserved", !backup.isEmpty() && fileBytes(backup) == run.bytes);
    check(run, "inputStillPreserved", fileBytes(run.fixtureCopyPath) == fileBytes(run.smokeFixture));
    check(run, "providerCurrentFileWritten", run.document.karaokeProvider() == QLatin1String("SF"));
    run.phase = 3;
    run.elapsed.restart();
    smokeClick(run, QStringLiteral("audioTab"));
    smokeClick(run, QStringLiteral("transportButton"));
}

} // namespace

void smokeOperationFinished(SmokeRun &run, const QString &kind, bool succeeded) {
    if (run.finished) return;
    if (!succeeded) {
        smokeReportFinish(run, false, run.document.errorText());
        return;
    }
    if (kind == QLatin1String("open")) {
        // The file-navigation stretch (phase 10 on) is scripted later; until
        // then its opens are left alone.
        if (run.phase < 10) scheduleSmokeHandler(run, 50, [&run] { smokeMetadataWorkflow(run); });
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
        const QVariant expanded = controlProperty(run, panel, "expanded");
        check(run, "filenameOptionsInitiallyCollapsed", expanded.isValid() && !expanded.toBool());
    }
    smokeClick(run, QStringLiteral("filenameOptionsButton"));
    check(run, "filenameOptionsDisclosure", controlProperty(run, panel, "expanded").toBool());
    document.useFilename();

    smokeClick(run, QStringLiteral("chooseKaraokeProvider"));
    QTest::qWait(120);
    check(run, "providerChooserModal",
          controlVisible(run, QStringLiteral("karaokeProviderHelp")) &&
              run.window->property("navigationAllowed").isValid() &&
              !run.window->property("navigationAllowed").toBool());
    smokeSetText(run, QStringLiteral("providerCodeSearch"), QStringLiteral("Sound Choice"));
    QTest::qWait(120);
    {
        const QVariant count = controlProperty(run, QStringLiteral("providerCodeList"), "count");
        check(run, "providerSearchFilters", count.isValid() && count.toInt() == 1);
    }
    smokeClick(run, QStringLiteral("useProvider_SC"));
    QTest::qWait(120);
    check(run, "providerChosen", providerChosen(run));
    smokeClick(run, QStringLiteral("karaokeProviderHelpButton"));
    QTest::qWait(120);
    smokeReportScreenshot(run, QStringLiteral("provider-help"));
    reportKeyClick(run.window, Qt::Key_Escape);
    QTest::qWait(120);
    check(run, "providerHelpEscapeKeepsDraft", providerChosen(run));
    if (run.finished) return;

    if (!smokeSetText(run, QStringLiteral("titleField"), kEditedTitle) ||
        !smokeSetText(run, QStringLiteral("commentField"), kComment)) {
        smokeReportFinish(run, false, QStringLiteral("Metadata editor missing."));
        return;
    }
    const QVariantMap fields = document.fields();
    check(run, "metadataControlEdited",
          document.dirty() && fields.value(QStringLiteral("title")).toString() == kEditedTitle);
    check(run, "multilineCommentEdited", fields.value(QStringLiteral("comment")).toString() == kComment);
    smokeReportScreenshot(run, QStringLiteral("dirty"));

    const QString format = QStringLiteral("filenameFormat");
    smokeSetText(run, format, QStringLiteral("%z"));
    QObject *saveButton = smokeFindControl(run, QStringLiteral("saveCopyButton"));
    check(run, "invalidTemplateManualSaveAvailable",
          !document.filenameError().isEmpty() && saveButton && saveButton->property("enabled").toBool() &&
              controlProperty(run, QStringLiteral("manualSaveAction"), "enabled").toBool());
    smokeClick(run, QStringLiteral("saveCopyButton"));
    check(run, "manualSaveRouteSuggested", !run.window->property("manualSaveSuggestion").toUrl().isEmpty());
    smokeReportScreenshot(run, QStringLiteral("invalid-template"));

    smokeSetText(run, format, QStringLiteral("%a - XX"));
    if (QObject *field = smokeFindControl(run, format))
        QMetaObject::invokeMethod(field, "select", Qt::DirectConnection, Q_ARG(int, 5), Q_ARG(int, 7));
    if (QObject *panelObject = smokeFindControl(run, panel))
        QMetaObject::invokeMethod(panelObject, "insertField", Qt::DirectConnection,
                                  Q_ARG(QVariant, QVariant(QStringLiteral("%t"))));
    check(run, "tokenInsertedAtSelection", document.currentFilenameFormat() == QLatin1String("%a - %t"));
    smokeSetText(run, format, kTemplate);
    check(run, "templateControlEdited", document.currentFilenameFormat() == kTemplate);
    if (run.finished) return;

    if (!smokeClick(run, QStringLiteral("saveCopyButton")) || run.saveUrl.isEmpty()) {
        smokeReportFinish(run, false, QStringLiteral("Formatted copy action failed."));
        return;
    }
    check(run, "filenameSaveSuggested", run.saveUrl.fileName(QUrl::FullyDecoded) == kSuggestedName);
    run.report.set(QStringLiteral("filenameTemplatePreview"), document.filenamePreview());
    run.phase = 1;
    document.saveCopy(run.saveUrl);
}

void smokeCheckWriteConfirmation(SmokeRun &run) {
    const QString dialog = QStringLiteral("writeConfirmation");
    check(run, "writeConfirmationVisible", controlVisible(run, dialog));
    {
        const QVariant height = controlProperty(run, dialog, "height");
        check(run, "compactWriteConfirmation", height.isValid() && height.toReal() < 420);
    }
    const QString fileName = run.saveUrl.fileName(QUrl::FullyDecoded);
    bool separated = false;
    if (controlProperty(run, QStringLiteral("writeTargetFilename"), "text").toString() == fileName)
        separated = !controlProperty(run, QStringLiteral("writeTargetFolder"), "text").toString().isEmpty();
    check(run, "writeTargetSeparated", separated);
    const QVariantList changes =
        controlProperty(run, dialog, "review").toMap().value(QStringLiteral("changes")).toList();
    check(run, "providerWriteReview", changes.size() == 2);
    smokeReportScreenshot(run, QStringLiteral("write-confirmation"));
    smokeClick(run, QStringLiteral("writePathDisclosure"));
    scheduleSmokeHandler(run, 100, [&run] { smokeCheckWritePath(run); });
}

void smokeCheckWritePath(SmokeRun &run) {
    const QString dialog = QStringLiteral("writeConfirmation");
    bool available = false;
    if (controlProperty(run, QStringLiteral("writeFullPath"), "text").toString() == run.document.filePath())
        available = controlProperty(run, dialog, "pathExpanded").toBool();
    check(run, "fullWritePathAvailable", available);
    smokeReportScreenshot(run, QStringLiteral("write-path"));
    reportKeyClick(run.window, Qt::Key_Escape);
    // The key press runs due timers: the time-out may have finished the run.
    if (run.finished) return;
    check(run, "escapePreservesDraft",
          !controlVisible(run, dialog) && run.document.dirty() && !run.document.busy());
    run.document.requestWriteMetadata();
    run.phase = 2;
    if (!smokeClick(run, QStringLiteral("confirmMetaWriteButton")))
        smokeReportFinish(run, false, QStringLiteral("Write confirmation control missing."));
}

} // namespace tonewright
