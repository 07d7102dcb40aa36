// The rich report: drives the Meta workspace through rich ID3 editing,
// artwork, a write, a saved copy and a reviewed ID3v2.3 conversion on
// private copies of the smoke MP3, phase by phase on a step timer, and
// records each check as a boolean of the evidence. The trailer and legacy
// reviews that follow, up to the elementary streams and the TAK files, live
// in sources of their own.
#include "reports/metadata_reports.h"

#include "document/audio_document.h"
#include "media/file_opening.h"
#include "reports/report_frame.h"
#include "reports/rich_fixtures.h"
#include "reports/rich_asf.h"
#include "reports/rich_caf.h"
#include "reports/rich_dff.h"
#include "reports/rich_dsf.h"
#include "reports/rich_elementary.h"
#include "reports/rich_legacy.h"
#include "reports/rich_mp4.h"
#include "reports/rich_run.h"
#include "reports/rich_tak.h"
#include "reports/rich_trailer.h"

#include <QFile>
#include <QFileInfo>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

#include <array>
#include <utility>

namespace tonewright {

namespace {

using namespace rich;

const ReportTiming kRichTiming{60, 120000};

// ---- Rich editing, artwork, write and copy ----

const std::pair<const char *, const char *> kExtendedTexts[] = {
    {"albumArtistField", "Album Artist"}, {"composerField", "Composer Name"}, {"discField", "2/9"},
    {"bpmField", "123"},                  {"keyField", "Cm"},                 {"catalogField", "CAT-123"},
};

// Stages text fields, artist values and custom fields through the controls, all in one tick, and
// leaves the draft unwritten. The values chosen here are read back after the write, in the saved
// copy and, for some, after the conversion, so changing one means changing those checks too.
void phaseEditing(RichReportRun &run) {
    click(run, QStringLiteral("metaTab"));
    click(run, QStringLiteral("metadataMoreTab"));
    for (const auto &[control, text] : kExtendedTexts)
        if (!richReportSetText(run, QLatin1String(control), QString::fromUtf8(text))) return;
    // The six modified fields are the six rows of kExtendedTexts, so a new row changes this
    // number. The count is taken before artists and custom fields are staged.
    record(run, QStringLiteral("extendedControlsStageDraft"),
           fieldText(run, QStringLiteral("composer")) == QStringLiteral("Composer Name") &&
               fieldText(run, QStringLiteral("disc")) == QStringLiteral("2/9") &&
               run.document.modifiedFields().size() == 6);
    reportScreenshot(run, QStringLiteral("more"));

    click(run, QStringLiteral("metadataValuesTab"));
    click(run, QStringLiteral("addMetadataValueButton"));
    // While the dialog is open the window must not allow navigation, so this check has to come
    // before the value is confirmed.
    record(run, QStringLiteral("valueDialogBlocksNavigation"),
           controlFlag(run, QStringLiteral("addMetadataValueDialog"), "visible") &&
               !run.window->property("navigationAllowed").toBool());
    if (!richReportSetText(run, QStringLiteral("newMetadataValue"), QStringLiteral("First Artist"))) return;
    click(run, QStringLiteral("confirmMetadataValueButton"));
    click(run, QStringLiteral("addMetadataValueButton"));
    if (!richReportSetText(run, QStringLiteral("newMetadataValue"), QStringLiteral("Second Artist 日本語"))) return;
    click(run, QStringLiteral("confirmMetadataValueButton"));
    // Both artists must come back as two values in the order they were added, not joined into one
    // text.
    const QVariantList artists = run.document.fieldValues(QStringLiteral("artist"));
    record(run, QStringLiteral("individualValuesStageDraft"),
           artists == QVariantList{QStringLiteral("First Artist"), QStringLiteral("Second Artist 日本語")});
    reportScreenshot(run, QStringLiteral("values"));

    click(run, QStringLiteral("metadataCustomTab"));
    click(run, QStringLiteral("newCustomFieldButton"));
    if (!richReportSetText(run, QStringLiteral("newCustomFieldName"), QStringLiteral("SESSION-NOTE")) ||
        !richReportSetText(run, QStringLiteral("newCustomFieldValue"), QStringLiteral("Reviewed custom value")))
        return;
    click(run, QStringLiteral("confirmCustomValueButton"));
    record(run, QStringLiteral("customControlsStageDraft"),
           customFieldValues(run, QStringLiteral("SESSION-NOTE"), {QStringLiteral("Reviewed custom value")}));
    reportScreenshot(run, QStringLiteral("custom"));

    click(run, QStringLiteral("newCustomFieldButton"));
    if (!richReportSetText(run, QStringLiteral("newCustomFieldName"), QStringLiteral("PROCESS-NOTE")) ||
        !richReportSetText(run, QStringLiteral("newCustomFieldValue"), QStringLiteral("Second field")))
        return;
    click(run, QStringLiteral("confirmCustomValueButton"));
    // Edits the first value of whichever custom field is selected. After PROCESS-NOTE was added
    // that must be the new field, so the check below wants the edit there, SESSION-NOTE unchanged
    // and the selector still on PROCESS-NOTE.
    if (!richReportSetText(run, QStringLiteral("customValue0"), QStringLiteral("Second field edited"))) return;
    record(run, QStringLiteral("customSelectionStableDuringEditing"),
           customFieldValues(run, QStringLiteral("PROCESS-NOTE"), {QStringLiteral("Second field edited")}) &&
               customFieldValues(run, QStringLiteral("SESSION-NOTE"), {QStringLiteral("Reviewed custom value")}) &&
               controlText(run, QStringLiteral("customFieldSelector"), "displayText") ==
                   QStringLiteral("PROCESS-NOTE"));
    reportScreenshot(run, QStringLiteral("custom-second-field"));

    click(run, QStringLiteral("metadataRawTab"));
    // The raw page shows the tag in the file, not the draft, so the staged composer must not
    // appear yet. A missing control counts as a failed check.
    QObject *raw = findReportControl(run, QStringLiteral("rawMetadataText"));
    record(run, QStringLiteral("rawShowsOriginal"),
           raw && !raw->property("text").toString().contains(QStringLiteral("Composer Name")));
    reportScreenshot(run, QStringLiteral("raw-original"));

    click(run, QStringLiteral("metadataArtworkTab"));
    record(run, QStringLiteral("artworkImportAvailable"),
           controlFlag(run, QStringLiteral("addArtworkButton"), "enabled"));
    // The import's result is not read here; the next phase waits until the picture and its preview
    // are there.
    run.document.importArtwork(fileUrl(run.frontImagePath));
    restartClock(run);
    run.phase = 1;
}

// Runs only after stepArtworkShown has seen one picture with a ready preview, which is why the
// first check is recorded as plain true.
void phaseDescribeArtwork(RichReportRun &run) {
    record(run, QStringLiteral("artworkPreviewReady"), true);
    // The type is changed by keyboard: with the control focused, one Down key must lead to type 4,
    // the ID3 code for a back cover. The check therefore depends on the type the import starts
    // with.
    if (QQuickItem *type = findReportItem(run, QStringLiteral("artworkType"))) type->forceActiveFocus();
    reportKeyClick(run.window, Qt::Key_Down);
    if (!richReportSetText(run, QStringLiteral("artworkDescription"), QStringLiteral("Back cover reviewed"))) return;
    const QVariantMap picture = firstPicture(run);
    record(run, QStringLiteral("artworkInfoControls"),
           picture.value(QStringLiteral("type")).toInt() == 4 &&
               picture.value(QStringLiteral("description")).toString() == QStringLiteral("Back cover reviewed"));
    reportScreenshot(run, QStringLiteral("artwork"));
    // The new image goes in place of picture 0 while its edited type and description are staged;
    // the next phase checks that both survive.
    run.document.replaceArtwork(0, fileUrl(run.backImagePath));
    run.phase = 2;
}

// Judges the written file, then tries removing, closing and reverting on it. It ends by importing
// a second picture, so the next phase waits for a count of two.
void phaseWritten(RichReportRun &run) {
    const QByteArray written = readWholeFile(run.richFixturePath);
    // The document now describes the written file, so the audio offset of the original comes from
    // inspecting the smoke fixture, of which the rich fixture is a plain copy.
    const FileResult inspection = inspectForOpen(run.smokeFixturePath, makeCancelFlag());
    const FileSnapshot &snapshot = run.document.fileSnapshot();
    const QVariantMap fields = run.document.fields();
    const QVariantList pictures = run.document.artwork();
    record(run, QStringLiteral("richWriteReadback"),
           fields.value(QStringLiteral("composer")).toString() == QStringLiteral("Composer Name") &&
               pictures.size() == 1 &&
               pictures.first().toMap().value(QStringLiteral("mime")).toString() == QStringLiteral("image/jpeg") &&
               run.document.fieldValues(QStringLiteral("artist")).size() == 2 &&
               customFieldValues(run, QStringLiteral("SESSION-NOTE"), {QStringLiteral("Reviewed custom value")}));
    // The new tag may have another length, so each side is cut at its own audio offset and
    // compared from there to the end of the file. The backup must equal the whole fixture as it
    // was before the write.
    record(run, QStringLiteral("writeAudioAndBackupPreserved"),
           inspection.ok &&
               written.mid(snapshot.audioOffset) == run.richFixtureBytes.mid(inspection.file.audioOffset) &&
               readWholeFile(run.document.lastBackup()) == run.richFixtureBytes);

    click(run, QStringLiteral("metadataRawTab"));
    // The reverse of the earlier raw check: after the write the page must show the composer and an
    // APIC frame, which is ID3's attached picture.
    const QString raw = controlText(run, QStringLiteral("rawMetadataText"), "text");
    record(run, QStringLiteral("rawRefreshAfterWrite"),
           raw.contains(QStringLiteral("Composer Name")) && raw.contains(QStringLiteral("APIC")));
    reportScreenshot(run, QStringLiteral("raw-written"));

    click(run, QStringLiteral("metadataArtworkTab"));
    click(run, QStringLiteral("removeArtworkButton"));
    record(run, QStringLiteral("removeStagesDraft"), pictureCount(run) == 0 && run.document.dirty());
    // Closing with the removal still staged must raise the unsaved dialog. Escape has to dismiss
    // it without dropping the draft, and only then does the revert bring the picture back, so the
    // order of these calls matters.
    run.document.requestClose();
    record(run, QStringLiteral("artworkCloseGuard"), controlFlag(run, QStringLiteral("unsavedDialog"), "visible"));
    reportKeyClick(run.window, Qt::Key_Escape);
    record(run, QStringLiteral("artworkEscapeKeepsDraft"), run.document.dirty() && pictureCount(run) == 0);
    run.document.revert();
    record(run, QStringLiteral("artworkRevertRestores"), pictureCount(run) == 1 && !run.document.dirty());
    run.document.importArtwork(fileUrl(run.frontImagePath));
    run.phase = 5;
}


// ---- Version conversion review ----

// Builds the conversion fixture from the file the document holds and opens
// it. A fixture that cannot be built or written whole ends the run: opening
// a truncated file would judge the wrong bytes.
void prepareConversionFixture(RichReportRun &run) {
    // The document holds the tagged copy at this point, with two artists and two pictures. The
    // later conversion checks count on both numbers.
    const auto fixture = buildConversionFixture(readWholeFile(run.document.filePath()),
                                                run.document.fileSnapshot().audioOffset);
    if (!fixture || !writeWholeFile(run.conversionReviewPath, fixture->bytes)) {
        richReportFinish(run, QStringLiteral("Cannot prepare isolated conversion fixture"));
        return;
    }
    // Kept for the check after the conversion: the bytes must equal the backup, and the offset
    // tells where the fixture's audio begins.
    run.conversionFixtureBytes = fixture->bytes;
    run.conversionAudioOffset = fixture->audioOffset;
    run.document.requestOpen(fileUrl(run.conversionReviewPath));
    run.phase = 9;
}

// Scrolls the outer page and then the panel's own content, since the artwork page sits as one
// scrolling area inside another.
void scrollArtworkToEnd(const RichReportRun &run) {
    scrollMeta(run, true);
    scrollFlickable(contentItemOf(run, QStringLiteral("artworkPanel")), true);
}

void phaseCompactArtwork(RichReportRun &run) {
    // The artwork page lays out its compact rows only once it is shown, after
    // the first scroll: its end has moved since.
    scrollArtworkToEnd(run);
    record(run, QStringLiteral("compactArtworkControlsReachable"),
           aboveFooter(run, QStringLiteral("artworkDescription"), kHeaderBottom, false));
    reportScreenshot(run, QStringLiteral("compact-artwork"));
    resizeWindow(run, kWideWindow);
    reportScreenshot(run, QStringLiteral("complete"));
    prepareConversionFixture(run);
}


// Stages the conversion, checks it and clears it again, so that staging can be shown to be
// reversible before the real one. The caller sets the next phase.
void phaseStagedConversion(RichReportRun &run) {
    record(run, QStringLiteral("normalConversionActionsReachable"),
           aboveFooter(run, QStringLiteral("stageCompatibilityButton"), std::nullopt, false));
    click(run, QStringLiteral("reviewCompatibilityPageButton"));
    click(run, QStringLiteral("stageCompatibilityButton"));
    // One archived frame is expected because stepConversionIssueShown settled one issue. While the
    // conversion is staged, ordinary fields must be read only.
    record(run, QStringLiteral("conversionReviewStagesReadonlyDraft"),
           run.document.compatibilityStaged() &&
               compatibility(run).value(QStringLiteral("archives")).toInt() == 1 &&
               controlFlag(run, QStringLiteral("titleField"), "readOnly") &&
               !run.document.fieldWritable(QStringLiteral("artist")));
    reportScreenshot(run, QStringLiteral("compatibility-staged"));
    click(run, QStringLiteral("clearCompatibilityButton"));
    record(run, QStringLiteral("conversionClearRestoresDraft"),
           !run.document.compatibilityStaged() && !run.document.dirty() &&
               run.document.fieldValues(QStringLiteral("artist")).size() == 2);
    // The preview is asked for again after the clear; stepArchivePreviewed waits for its result.
    click(run, QStringLiteral("previewCompatibilityButton"));
}

// The file must now be ID3v2.3 with no conversion left staged. Audio is compared from each file's
// own offset to its end, as the tag's length may differ, and both pictures must have come through.
void phaseConversionWritten(RichReportRun &run) {
    const FileSnapshot &snapshot = run.document.fileSnapshot();
    const QByteArray converted = readWholeFile(run.conversionReviewPath);
    record(run, QStringLiteral("conversionWrittenWithAudioAndBackupPreserved"),
           snapshot.id3Version == 3 && !run.document.compatibilityStaged() &&
               readWholeFile(run.document.lastBackup()) == run.conversionFixtureBytes &&
               run.conversionFixtureBytes.mid(run.conversionAudioOffset) == converted.mid(snapshot.audioOffset) &&
               pictureCount(run) == 2);
    record(run, QStringLiteral("conversionReadbackKeepsCustomValues"),
           customFieldValues(run, QStringLiteral("SESSION-NOTE"), {QStringLiteral("Reviewed custom value")}));
    reportScreenshot(run, QStringLiteral("compatibility-written"));
    resizeWindow(run, kCompactWindow);
    restartClock(run);
}

void stepFixtureOpened(RichReportRun &run) {
    if (run.document.filePath().isEmpty()) return;
    phaseEditing(run);
}

// The count alone is not enough: the preview must also be ready, because the step behind it takes
// a screenshot of the artwork page.
void stepArtworkShown(RichReportRun &run) {
    if (pictureCount(run) != 1 || !artworkPreviewReady(run)) return;
    phaseDescribeArtwork(run);
}

void stepArtworkReplaced(RichReportRun &run) {
    // The picture count is one before and after the replacement, so the MIME type is what shows
    // that the new image has arrived.
    if (firstPicture(run).value(QStringLiteral("mime")).toString() != QStringLiteral("image/jpeg")) return;
    record(run, QStringLiteral("replaceKeepsPictureInfo"),
           firstPicture(run).value(QStringLiteral("type")).toInt() == 4 &&
               firstPicture(run).value(QStringLiteral("description")).toString() ==
                   QStringLiteral("Back cover reviewed"));
    run.document.extractArtwork(0, fileUrl(run.extractedImagePath));
    run.phase = 3;
}

// Waits for the extracted file to exist, then wants it identical to the image that was put in.
// Extracting must leave the draft dirty, because the write that follows depends on it.
void stepArtworkExtracted(RichReportRun &run) {
    if (!QFileInfo::exists(run.extractedImagePath)) return;
    record(run, QStringLiteral("extractExactAndDraftRetained"),
           readWholeFile(run.backImagePath) == readWholeFile(run.extractedImagePath) && run.document.dirty());
    click(run, QStringLiteral("metaWriteButton"));
    record(run, QStringLiteral("writeReviewIncludesArtwork"),
           controlFlag(run, QStringLiteral("writeConfirmation"), "visible"));
    reportScreenshot(run, QStringLiteral("write-review"));
    click(run, QStringLiteral("confirmMetaWriteButton"));
    run.phase = 4;
}

void stepRichFileWritten(RichReportRun &run) {
    if (run.document.dirty()) return;
    phaseWritten(run);
}

// Selects the second picture so that the screenshot shows it, then saves a copy with both. The
// draft must still be dirty at that point, which means the copy is made from staged changes.
void stepSecondPicture(RichReportRun &run) {
    if (pictureCount(run) != 2) return;
    if (QObject *panel = findReportControl(run, QStringLiteral("artworkPanel")))
        panel->setProperty("selectedIndex", 1);
    record(run, QStringLiteral("multiplePictures"), pictureCount(run) == 2 && run.document.dirty());
    reportScreenshot(run, QStringLiteral("multiple-pictures"));
    run.document.saveCopy(fileUrl(run.taggedCopyPath));
    run.phase = 6;
}

// The path changes once the copy has been opened. It must hold the draft's content and be clean,
// as nothing has been edited in it.
void stepTaggedCopyOpened(RichReportRun &run) {
    if (!currentPathIs(run, run.taggedCopyPath)) return;
    record(run, QStringLiteral("richCopyReadback"),
           pictureCount(run) == 2 && fieldText(run, QStringLiteral("catalog")) == QStringLiteral("CAT-123") &&
               run.document.fieldValues(QStringLiteral("artist")).size() == 2 &&
               customFieldValues(run, QStringLiteral("SESSION-NOTE"), {QStringLiteral("Reviewed custom value")}) &&
               !run.document.dirty());
    resizeWindow(run, kCompactWindow);
    click(run, QStringLiteral("metadataMoreTab"));
    restartClock(run);
    run.phase = 7;
}

void stepCompactMorePage(RichReportRun &run) {
    if (!clockPassed(run, 200)) return;
    record(run, QStringLiteral("compactMoreAvailable"),
           controlFlag(run, QStringLiteral("composerField"), "visible"));
    reportScreenshot(run, QStringLiteral("compact-more"));
    click(run, QStringLiteral("metadataArtworkTab"));
    // This first scroll makes the compact page show its rows; phaseCompactArtwork scrolls again
    // after the wait.
    scrollArtworkToEnd(run);
    restartClock(run);
    run.phase = 8;
}

void stepCompactArtworkPage(RichReportRun &run) {
    if (!clockPassed(run, 200)) return;
    phaseCompactArtwork(run);
}

// Asks for a preview without settling any issue, so that the next step can see the conversion held
// back.
void stepConversionFixtureOpened(RichReportRun &run) {
    if (!currentPathIs(run, run.conversionReviewPath)) return;
    scrollMeta(run, false);
    click(run, QStringLiteral("metadataCompatibilityTab"));
    choose(findReportControl(run, QStringLiteral("compatibilityVersion")), 0);
    click(run, QStringLiteral("previewCompatibilityButton"));
    run.phase = 10;
}

void stepConversionPreviewed(RichReportRun &run) {
    // An empty map means that no preview has arrived yet.
    if (compatibility(run).isEmpty()) return;
    // With an issue undecided the preview must be neither ready nor open to staging.
    record(run, QStringLiteral("conversionRequiresExplicitChoice"),
           !compatibilityReady(run) && !run.document.compatibilityCanStage());
    reportScreenshot(run, QStringLiteral("compatibility-issue"));
    const int index = firstIssueIndex(run);
    invokeWithArgument(findReportControl(run, QStringLiteral("compatibilityDecisions")), "showFrame",
                       QVariant(index));
    restartClock(run);
    // The next step runs on a later tick and has no locals from this one, so the index travels in
    // the report, where it also becomes part of the evidence.
    run.report.set(QStringLiteral("conversionIssueIndex"), index);
    run.phase = 11;
}

void stepConversionIssueShown(RichReportRun &run) {
    if (!clockPassed(run, 150)) return;
    const int index = run.report.value(QStringLiteral("conversionIssueIndex")).toInt();
    // The control's name ends in the issue's index: index 2 would look for compatibilityAction2.
    // If it is absent the run ends here, as no later phase could get past the undecided issue.
    QObject *action = findReportControl(run, QStringLiteral("compatibilityAction") + QString::number(index));
    if (!action) {
        richReportFinish(run, QStringLiteral("Missing conversion issue control"));
        return;
    }
    choose(action, 1);
    run.phase = 12;
}

void stepConversionStaged(RichReportRun &run) {
    if (!compatibilityReady(run)) return;
    phaseStagedConversion(run);
    run.phase = 13;
}

// The second preview starts with the issue open again. This time the decision goes straight to the
// document instead of through the control, as a map from the issue's index, written as text, to
// the archive choice.
void stepArchivePreviewed(RichReportRun &run) {
    if (compatibility(run).isEmpty()) return;
    const QString index = QString::number(firstIssueIndex(run));
    run.document.previewCompatibility(QVariantMap{
        {QStringLiteral("version"), 3},
        {QStringLiteral("encoding"), QStringLiteral("utf16")},
        {QStringLiteral("resolutions"), QVariantMap{{index, QStringLiteral("archive")}}},
    });
    run.phase = 14;
}

void stepConversionWriteReview(RichReportRun &run) {
    if (!compatibilityReady(run)) return;
    click(run, QStringLiteral("reviewCompatibilityPageButton"));
    click(run, QStringLiteral("stageCompatibilityButton"));
    // Turned off on purpose: a conversion must show the write confirmation even when the user has
    // asked not to be prompted for writes.
    run.document.setSetting(QStringLiteral("confirmWrite"), false);
    click(run, QStringLiteral("metaWriteButton"));
    record(run, QStringLiteral("conversionForcesFinalWriteReview"),
           controlFlag(run, QStringLiteral("writeConfirmation"), "visible"));
    reportScreenshot(run, QStringLiteral("compatibility-write-review"));
    click(run, QStringLiteral("confirmMetaWriteButton"));
    run.phase = 15;
}

void stepConversionWritten(RichReportRun &run) {
    if (run.document.dirty()) return;
    phaseConversionWritten(run);
    run.phase = 16;
}

// The resize gets a wait before the scroll and the scroll another before the check, so that
// positions are measured on the settled compact page.
void stepCompactConversionScrolled(RichReportRun &run) {
    if (!clockPassed(run, 200)) return;
    scrollMeta(run, true);
    restartClock(run);
    run.phase = 17;
}

void stepCompactConversionChecked(RichReportRun &run) {
    if (!clockPassed(run, 200)) return;
    record(run, QStringLiteral("compactConversionActionsReachable"),
           aboveFooter(run, QStringLiteral("stageCompatibilityButton"), kHeaderBottom, true));
    reportScreenshot(run, QStringLiteral("compact-compatibility"));
    // This call leaves the scripted phases: the trailer review opens its own fixture and takes
    // over from here.
    prepareTrailerFixture(run);
}

// The scripted phases up to the trailer review, in order.
constexpr std::array<RichStep, kFirstTrailerPhase> kRichSteps = {
    stepFixtureOpened,
    stepArtworkShown,
    stepArtworkReplaced,
    stepArtworkExtracted,
    stepRichFileWritten,
    stepSecondPicture,
    stepTaggedCopyOpened,
    stepCompactMorePage,
    stepCompactArtworkPage,
    stepConversionFixtureOpened,
    stepConversionPreviewed,
    stepConversionIssueShown,
    stepConversionStaged,
    stepArchivePreviewed,
    stepConversionWriteReview,
    stepConversionWritten,
    stepCompactConversionScrolled,
    stepCompactConversionChecked,
};

// Runs at most one step per tick, picked by the phase. For phase 40 the MP4 table gives 40 minus
// 37, index 3, while tables that start later get a negative index and decline.
void richReportStep(RichReportRun &run) {
    // Steps start an operation and set the next phase in the same call, so nothing may run until
    // the document is idle again. After a failed operation no further step runs.
    if (run.document.busy() || run.operationFailed) return;
    const auto runStep = [&run](const auto &steps, int first) {
        const int at = run.phase - first;
        if (at < 0 || static_cast<std::size_t>(at) >= steps.size()) return false;
        // A table declared longer than its list holds empty slots.
        if (const RichStep step = steps[static_cast<std::size_t>(at)]) step(run);
        return true;
    };
    // A step may change the phase while it runs. The chain stops at the first table that accepts
    // the phase, so the new phase is not looked up until the next tick. An empty slot also counts
    // as accepted.
    if (runStep(kTakSteps, kFirstTakPhase) || runStep(kElementarySteps, kFirstElementaryPhase) ||
        runStep(kDffSteps, kFirstDffPhase) || runStep(kDsfSteps, kFirstDsfPhase) ||
        runStep(kCafSteps, kFirstCafPhase) || runStep(kAsfSteps, kFirstAsfPhase) ||
        runStep(kMp4Steps, kFirstMp4Phase) || runStep(kLegacySteps, kFirstLegacyPhase) ||
        runStep(kTrailerSteps, kFirstTrailerPhase))
        return;
    runStep(kRichSteps, 0);
}

// Draws the two artwork images; false when either cannot be saved.
bool drawArtwork(const RichReportRun &run) {
    // QImage picks the format from the file's suffix. stepArtworkReplaced waits for image/jpeg, so
    // the back image has to be saved as JPEG and the front one in another format, or that wait
    // would end before the replacement.
    QImage image(128, 128, QImage::Format_RGB32);
    image.fill(QColor(QStringLiteral("#6FE7BC")));
    if (!image.save(run.frontImagePath)) return false;
    image.fill(QColor(QStringLiteral("#477CE8")));
    return image.save(run.backImagePath);
}

} // namespace

// Prepares private files, connects the failure handling and then hands control to the report loop.
// The run object lives on this stack frame and the callbacks refer to it, so it must outlast the
// loop. Failing to prepare the files returns 1 before anything is opened.
int runRichReport(QGuiApplication &application, AudioDocument &document, QQuickWindow *window,
                  const QString &smokeFixture, const QString &output) {
    RichReportRun run(application, document, window, output);
    run.report = startEvidence();
    run.smokeFixturePath = smokeFixture;
    countDecodedAudio(run, document.audioBufferOutput());
    run.elapsed.start();
    // All edits go to a copy inside the run's folder, so the smoke fixture is never written and
    // can be inspected later for its audio offset. QFile::copy refuses to overwrite, so an
    // existing target also fails here.
    if (!run.folder.isValid() || smokeFixture.isEmpty() || !QFile::copy(smokeFixture, run.richFixturePath)) {
        richReportFinish(run, QStringLiteral("Cannot isolate fixture"));
        return 1;
    }
    if (!drawArtwork(run)) return 1;
    // Read before the file is opened, as the reference for the backup and audio checks after the
    // first write.
    run.richFixtureBytes = readWholeFile(run.richFixturePath);
    // Operations that end after the run has finished are ignored. The connection is bound to
    // run.context, so it goes away with that object and the handler cannot be called on a dead
    // run.
    QObject::connect(&document, &AudioDocument::operationFinished, &run.context,
                     [&run](const QString &, bool succeeded) {
                         if (!run.finished) richReportOperationFailed(run, succeeded);
                     });
    window->resize(kWideWindow);
    window->requestActivate();
    // Muted so that nothing is heard if audio plays during the report.
    document.setVolume(0);
    document.requestOpen(fileUrl(run.richFixturePath));
    // The message is built by a callback, so it carries the document's error text as it stands
    // when the timeout happens, not as it is now.
    return runReportLoop(
        run, kRichTiming, [&run] { richReportStep(run); },
        [&run] { return QStringLiteral("Rich metadata workflow timed out: ") + run.document.errorText(); });
}

} // namespace tonewright
