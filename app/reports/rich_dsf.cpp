/*
 * Builds a DSF file, has the document edit, copy and rewrite it through the window's controls, and
 * records named results in the run's report. The work is a chain of steps picked by run.phase: a
 * step that finds its result not there yet returns without changing the phase, so it runs again,
 * and one that succeeds starts the next operation and sets the next number. The steps share byte
 * snapshots in the run: dsfReviewBytes is the untouched original, dsfEditedBytes the copy before
 * its in-place write, dsfReservedBytes the read-only variant. The last step hands the run to the
 * DSDIFF phases.
 */
#include "reports/rich_dsf.h"

#include "reports/rich_dff.h"
#include "reports/rich_format_seeds.h"

#include <QVariantMap>

namespace tonewright::rich {

namespace {

// The DSD chunk's file size and tag pointer change with a tag; the audio
// lies after it.
constexpr qsizetype kDsdChunkSize = 28;

// Two values on purpose: dsfDraftHeld expects a count of 2, so a change in length here must be
// made there too.
const QStringList kDsfArtists{QStringLiteral("First DSD Artist"), QStringLiteral("Second Artist 日本語")};
const QString kNote = QStringLiteral("SESSION-NOTE");
const QStringList kNoteValues{QStringLiteral("DSD Unicode 日本語")};
const QString kComposer = QStringLiteral("DSF Composer 日本語");
const QString kFrontDescription = QStringLiteral("DSD Front 日本語");
const QString kEditedTitle = QStringLiteral("DSF edited title");

// The DSF body of `bytes` is the fixture's, from the fmt chunk on.
bool dsfBodyKept(const RichReportRun &run, const QByteArray &bytes) {
    // The fixture has no tag, so all after its first 28 bytes is fmt and data chunk: 286812 - 28 =
    // 286784 bytes to compare. A longer file passes, since a tag follows the audio; a shorter one,
    // or an empty fixture, fails.
    const qsizetype length = run.dsfReviewBytes.size() - kDsdChunkSize;
    return length > 0 && bytes.size() >= run.dsfReviewBytes.size() &&
           bytes.mid(kDsdChunkSize, length) == run.dsfReviewBytes.mid(kDsdChunkSize);
}

// A missing key reads as 0, which fails the comparisons below instead of needing its own check.
int technicalInt(const QVariantMap &technical, const char *key) {
    return technical.value(QLatin1String(key)).toInt();
}

void stepDsfOpened(RichReportRun &run) {
    // The open was merely requested by the step before, so wait here until the document has moved
    // to the file.
    if (!currentPathIs(run, run.dsfReviewPath)) return;
    const QVariantMap technical = run.document.technical();
    // The expected values follow from the fixture: a DSD rate of 2822400 at one bit per sample,
    // and 2822400 / 8 = 352800 for the sample rate.
    record(run, QStringLiteral("dsfNativeInspection"),
           technicalInt(technical, "dsdSampleRate") == 2822400 && technicalInt(technical, "sampleRate") == 352800 &&
               technicalInt(technical, "bitDepth") == 1 &&
               technical.value(QStringLiteral("compression")).toString() == QStringLiteral("Uncompressed"));
    const QVariantMap details = run.document.metadataDetails();
    // The field count is compared exactly, so a change to the set of writable ID3 fields must also
    // change this 22 and the one in stepRawOpened.
    record(run, QStringLiteral("dsfRichCapabilities"),
           details.value(QStringLiteral("customNameStyle")).toString() == QStringLiteral("id3") &&
               details.value(QStringLiteral("writableFields")).toList().size() == 22 &&
               run.document.artworkWritable() && details.value(QStringLiteral("customWritable")).toBool());

    if (!setComposerAndDisc(run, kComposer) || !addArtists(run, kDsfArtists)) return;
    record(run, QStringLiteral("dsfValuesControls"), artistsAre(run, kDsfArtists));
    reportScreenshot(run, QStringLiteral("dsf-values"));

    click(run, QStringLiteral("metadataCustomTab"));
    addCustomField(run, kNote, kNoteValues.first());
    // addCustomField gives its failure through run.finished; going on would record results and set
    // a phase on a run that has ended.
    if (run.finished) return;
    record(run, QStringLiteral("dsfCustomControls"), customFieldValues(run, kNote, kNoteValues));
    reportScreenshot(run, QStringLiteral("dsf-custom"));
    run.document.importArtwork(fileUrl(run.frontImagePath));
    run.phase = 55;
}

void stepDsfArtworkImported(RichReportRun &run) {
    // The picture count is the sign that the import started in the step before has arrived.
    if (pictureCount(run) != 1) return;
    // Sent again on every tick until the preview shows the picture.
    record(run, QStringLiteral("dsfArtworkDraft"), run.document.setArtworkInfo(0, 3, kFrontDescription));
    click(run, QStringLiteral("metadataArtworkTab"));
    // The result below is recorded as true or not at all: while the preview is not ready, the
    // phase stays at 55.
    if (!artworkPreviewReady(run)) return;
    record(run, QStringLiteral("dsfArtworkPreview"), true);
    reportScreenshot(run, QStringLiteral("dsf-artwork"));
    run.document.saveCopy(fileUrl(run.dsfEditedPath));
    run.phase = 56;
}

// Artists are compared by count and the note by its values. Both the copy and the rewritten file
// go through this check.
bool dsfDraftHeld(const RichReportRun &run) {
    return run.document.fieldValues(QStringLiteral("artist")).size() == 2 &&
           customFieldValues(run, kNote, kNoteValues);
}

void stepDsfCopyOpened(RichReportRun &run) {
    // Both conditions matter: the path shows that the document moved to the copy, the clear dirty
    // flag that no edit is pending.
    if (run.document.dirty() || !currentPathIs(run, run.dsfEditedPath)) return;
    // Must be read before the title edit is written, because stepDsfWritten compares the backup
    // with these bytes.
    run.dsfEditedBytes = readWholeFile(run.dsfEditedPath);
    record(run, QStringLiteral("dsfCopyReadbackAndOriginal"),
           readWholeFile(run.dsfReviewPath) == run.dsfReviewBytes && dsfBodyKept(run, run.dsfEditedBytes) &&
               fieldText(run, QStringLiteral("composer")) == kComposer && dsfDraftHeld(run) &&
               firstPicture(run).value(QStringLiteral("description")).toString() == kFrontDescription);
    run.document.setField(QStringLiteral("title"), kEditedTitle);
    click(run, QStringLiteral("metaWriteButton"));
    // Look for the confirmation between the two clicks, while it is still open.
    record(run, QStringLiteral("dsfWriteReview"), controlFlag(run, QStringLiteral("writeConfirmation"), "visible"));
    reportScreenshot(run, QStringLiteral("dsf-write-review"));
    click(run, QStringLiteral("confirmMetaWriteButton"));
    run.phase = 57;
}

void stepDsfWritten(RichReportRun &run) {
    if (run.document.dirty()) return;
    const QByteArray written = readWholeFile(run.dsfEditedPath);
    // The backup must equal the copy as it was before the title edit, while the first file still
    // equals the fixture.
    record(run, QStringLiteral("dsfWriteReadbackAndBackup"),
           readWholeFile(run.document.lastBackup()) == run.dsfEditedBytes &&
               readWholeFile(run.dsfReviewPath) == run.dsfReviewBytes && dsfBodyKept(run, written) &&
               fieldText(run, QStringLiteral("title")) == kEditedTitle && dsfDraftHeld(run) &&
               pictureCount(run) == 1);
    // The variant is made from the file just written, so it carries the full tag and picture along
    // with its changed reserved byte.
    if (!openVariant(run, seedDsfReserved(written), run.dsfReservedPath, run.dsfReservedBytes,
                     QStringLiteral("Cannot prepare DSF reserved fixture")))
        return;
    run.phase = 58;
}

void stepDsfReservedOpened(RichReportRun &run) {
    if (!currentPathIs(run, run.dsfReservedPath)) return;
    click(run, QStringLiteral("metadataFieldsTab"));
    // Frozen metadata and an allowed save go together here: fields and artwork refuse edits, but
    // the file can still be copied, which the next step relies on.
    record(run, QStringLiteral("dsfReadonlyControls"),
           run.document.metadataFrozen() && run.document.metadataSaveAllowed() && !run.document.artworkWritable() &&
               controlFlag(run, QStringLiteral("titleField"), "readOnly"));
    reportScreenshot(run, QStringLiteral("dsf-readonly"));
    run.document.saveCopy(fileUrl(run.dsfExactCopyPath));
    run.phase = 59;
}

void stepDsfExactCopy(RichReportRun &run) {
    if (run.document.dirty() || !currentPathIs(run, run.dsfExactCopyPath)) return;
    // The copy must match the variant in every byte, the reserved one included, and must itself
    // open frozen.
    record(run, QStringLiteral("dsfReadonlyExactCopy"),
           readWholeFile(run.dsfExactCopyPath) == run.dsfReservedBytes &&
               readWholeFile(run.dsfReservedPath) == run.dsfReservedBytes && run.document.metadataFrozen());
    reportScreenshot(run, QStringLiteral("dsf-exact-copy"));
    prepareDffFixture(run);
}

} // namespace

// The bytes are kept once the write has succeeded, and before the open is requested, since later
// steps compare files on disk with them.
void prepareDsfFixture(RichReportRun &run) {
    const QByteArray fixture = buildDsfReviewFixture();
    if (!writeWholeFile(run.dsfReviewPath, fixture)) {
        richReportFinish(run, QStringLiteral("Cannot prepare isolated DSF"));
        return;
    }
    run.dsfReviewBytes = fixture;
    run.document.requestOpen(fileUrl(run.dsfReviewPath));
    run.phase = kFirstDsfPhase;
}

// The order follows the phase numbers the steps assign: stepDsfOpened is 54, stepDsfExactCopy 59.
// A step added in the middle shifts the numbers after it.
const std::array<RichStep, 6> kDsfSteps = {stepDsfOpened,    stepDsfArtworkImported, stepDsfCopyOpened,
                                           stepDsfWritten,   stepDsfReservedOpened,  stepDsfExactCopy};

} // namespace tonewright::rich
