/*
 * Takes a CAF file through phases 49 to 53: edit and copy, write the copy in place, then open a
 * flagged variant and copy that. A step whose awaited file is not open yet, or whose document is
 * still dirty, returns without touching run.phase and so waits. File contents are read into run
 * before the operation that could change them, and the following step compares against those
 * bytes. The last step starts the DSF review.
 */
#include "reports/rich_caf.h"

#include "reports/isolated_fixture.h"
#include "reports/report_frame.h"
#include "reports/rich_dsf.h"
#include "reports/rich_flags.h"

#include <QMetaObject>

namespace tonewright::rich {

namespace {

const QStringList kCafArtists{QStringLiteral("First CAF Artist"), QStringLiteral("Second Artist 日本語")};
const QString kUpperNote = QStringLiteral("SESSION-NOTE");
const QString kMixedNote = QStringLiteral("Session-Note");
const QString kComposer = QStringLiteral("CAF Composer 日本語");

// Checks both spellings together: the mixed-case field must still hold its first value whatever
// was done to the upper-case one, so names merged by letter case fail.
bool notesHeld(const RichReportRun &run, const QStringList &upper) {
    return customFieldValues(run, kUpperNote, upper) &&
           customFieldValues(run, kMixedNote, {QStringLiteral("Case distinct")});
}

void stepCafOpened(RichReportRun &run) {
    if (!currentPathIs(run, run.cafReviewPath)) return;
    const QVariantMap details = run.document.metadataDetails();
    // Artwork must be reported as not writable here, while custom fields and the 22 standard
    // fields are.
    record(run, QStringLiteral("cafRichCapabilities"),
           details.value(QStringLiteral("customNameStyle")).toString() == QStringLiteral("caf") &&
               details.value(QStringLiteral("customWritable")).toBool() &&
               details.value(QStringLiteral("writableFields")).toList().size() == 22 &&
               !run.document.artworkWritable());

    if (!setComposerAndDisc(run, kComposer) || !addArtists(run, kCafArtists)) return;
    record(run, QStringLiteral("cafValuesControls"), artistsAre(run, kCafArtists));
    reportScreenshot(run, QStringLiteral("caf-values"));

    // CAF joins multiple values with commas: a value holding one is refused.
    addFieldValue(run, QStringLiteral("Comma,Artist"));
    // Adding a value can end the run, and then neither the dialog check nor the later phase change
    // may follow.
    if (run.finished) return;
    QObject *dialog = findReportControl(run, QStringLiteral("addMetadataValueDialog"));
    // A refusal shows in two ways: the dialog stays open, and the artist list still has the two
    // values added above instead of three.
    record(run, QStringLiteral("cafCommaDraftRefusal"),
           dialog && dialog->property("visible").toBool() &&
               run.document.fieldValues(QStringLiteral("artist")).size() == 2);
    // The refused value leaves the dialog open, so it is closed here before the custom tab is
    // used.
    if (dialog) QMetaObject::invokeMethod(dialog, "close");

    click(run, QStringLiteral("metadataCustomTab"));
    addCustomField(run, kUpperNote, QStringLiteral("Upper"));
    if (run.finished) return;
    addCustomField(run, kMixedNote, QStringLiteral("Case distinct"));
    if (run.finished) return;
    record(run, QStringLiteral("cafCaseSensitiveCustomControls"), notesHeld(run, {QStringLiteral("Upper")}));
    // Comes after the refused comma and two accepted fields, so an error text left over from the
    // refusal fails it.
    record(run, QStringLiteral("cafAcceptedInputClearsValidation"), run.document.errorText().isEmpty());
    reportScreenshot(run, QStringLiteral("caf-custom"));

    click(run, QStringLiteral("metadataArtworkTab"));
    record(run, QStringLiteral("cafArtworkLimitVisible"),
           controlFlag(run, QStringLiteral("artworkFormatWarning"), "visible") &&
               !controlFlag(run, QStringLiteral("addArtworkButton"), "enabled"));
    reportScreenshot(run, QStringLiteral("caf-artwork-limit"));
    run.document.saveCopy(fileUrl(run.cafEditedPath));
    run.phase = 50;
}

void stepCafCopyOpened(RichReportRun &run) {
    if (run.document.dirty() || !currentPathIs(run, run.cafEditedPath)) return;
    record(run, QStringLiteral("cafCopyReadbackAndOriginal"),
           readWholeFile(run.cafReviewPath) == run.cafReviewBytes &&
               fieldText(run, QStringLiteral("composer")) == kComposer && artistsAre(run, kCafArtists) &&
               notesHeld(run, {QStringLiteral("Upper")}));
    // Read while the copy is clean and before the edits below, since the backup must match the
    // copy as it was before the write.
    run.cafEditedBytes = readWholeFile(run.cafEditedPath);
    // Only the upper-case name is given new values; the next step expects the mixed-case field to
    // be unchanged.
    run.document.setCustomValues(kUpperNote, {QStringLiteral("Updated"), QStringLiteral("Second")});
    run.document.setField(QStringLiteral("title"), QStringLiteral("CAF edited title"));
    click(run, QStringLiteral("metaWriteButton"));
    // The ASF steps that lead here switched confirmWrite on and nothing in this review resets it,
    // so the write button is expected to open the confirmation.
    record(run, QStringLiteral("cafWriteReview"), controlFlag(run, QStringLiteral("writeConfirmation"), "visible"));
    reportScreenshot(run, QStringLiteral("caf-write-review"));
    click(run, QStringLiteral("confirmMetaWriteButton"));
    run.phase = 51;
}

void stepCafWritten(RichReportRun &run) {
    if (run.document.dirty()) return;
    // Three files are involved: the backup holds the copy as it was before the write, the review
    // file still has its first bytes, and the open copy shows the new values.
    record(run, QStringLiteral("cafWriteReadbackAndBackup"),
           readWholeFile(run.document.lastBackup()) == run.cafEditedBytes &&
               readWholeFile(run.cafReviewPath) == run.cafReviewBytes &&
               notesHeld(run, {QStringLiteral("Updated"), QStringLiteral("Second")}) &&
               run.document.fieldValues(QStringLiteral("artist")).size() == 2 &&
               fieldText(run, QStringLiteral("title")) == QStringLiteral("CAF edited title"));
    // The variant is built from the copy as just written, read again from disk, because
    // cafEditedBytes still holds the older contents. If it cannot be prepared, the phase does not
    // move to 52.
    if (!openVariant(run, cafHeaderFlagged(readWholeFile(run.cafEditedPath)), run.cafFlagsPath, run.cafFlagsBytes,
                     QStringLiteral("Cannot prepare CAF flag fixture")))
        return;
    run.phase = 52;
}

void stepCafFlagsOpened(RichReportRun &run) {
    if (!currentPathIs(run, run.cafFlagsPath)) return;
    click(run, QStringLiteral("metadataFieldsTab"));
    // Frozen metadata and an allowed save go together here: fields cannot be edited, yet the file
    // can still be copied, which the end of this step relies on.
    record(run, QStringLiteral("cafReadonlyControls"),
           run.document.metadataFrozen() && run.document.metadataSaveAllowed() &&
               !run.document.fieldWritable(QStringLiteral("title")) &&
               controlFlag(run, QStringLiteral("titleField"), "readOnly"));
    reportScreenshot(run, QStringLiteral("caf-readonly"));
    run.document.saveCopy(fileUrl(run.cafExactCopyPath));
    run.phase = 53;
}

void stepCafExactCopy(RichReportRun &run) {
    if (run.document.dirty() || !currentPathIs(run, run.cafExactCopyPath)) return;
    // Comparing both files with the same bytes shows that the copy is exact and its source
    // unchanged. The copy must be frozen too, as it carries the same flag.
    record(run, QStringLiteral("cafReadonlyExactCopy"),
           readWholeFile(run.cafExactCopyPath) == run.cafFlagsBytes &&
               readWholeFile(run.cafFlagsPath) == run.cafFlagsBytes && run.document.metadataFrozen());
    reportScreenshot(run, QStringLiteral("caf-exact-copy"));
    prepareDsfFixture(run);
}

} // namespace

void prepareCafFixture(RichReportRun &run) {
    if (const auto failure = makeIsolatedFixture(run.smokeFixturePath, QStringLiteral("pcm_s16le"),
                                                 run.cafReviewPath,
                                                 QStringLiteral("Cannot generate isolated CAF fixture: "))) {
        richReportFinish(run, *failure);
        return;
    }
    // Kept for the two later checks that the review file was not altered by saving or writing the
    // copy.
    run.cafReviewBytes = readWholeFile(run.cafReviewPath);
    run.document.requestOpen(fileUrl(run.cafReviewPath));
    run.phase = kFirstCafPhase;
}

// Entry 0 is phase 49 and entry 4 is phase 53; a new step needs its place here and its phase
// number to agree.
const std::array<RichStep, 5> kCafSteps = {stepCafOpened, stepCafCopyOpened, stepCafWritten, stepCafFlagsOpened,
                                           stepCafExactCopy};

} // namespace tonewright::rich
