/*
 * Reviews a DFF file in eleven steps, phases 60 to 70, around its two sets of text: the ordinary
 * fields and the native title and artist. A native choice is previewed, waited for through
 * reviewReady, ticked as reviewed and applied before the document is saved. The keep choice goes
 * into a copy, and that copy is then written in place with the sync and the remove choice. Steps
 * that find their state not ready return with run.phase unchanged and run again on a later tick.
 * The bytes held in run move along with the writes, so a backup is compared with the contents just
 * before its own write. The last step starts the elementary review.
 */
#include "reports/rich_dff.h"

#include "reports/rich_elementary.h"
#include "reports/rich_format_seeds.h"

#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

namespace tonewright::rich {

namespace {

const QString kNativeTitle = QStringLiteral("Tonewright Test");
const QString kUnicodeTitle = QStringLiteral("DFF Unicode 日本語");
const QString kAsciiTitle = QStringLiteral("DFF ASCII title");
const QString kAsciiArtist = QStringLiteral("DFF ASCII artist");
const QString kAbsent = QStringLiteral("(Absent)");

// The policy combo's entries: keep, sync from the ID3 draft, remove.
constexpr int kSyncPolicy = 1;
// Keep, entry 0, has no constant because the first previews are made without choosing an entry.
constexpr int kRemovePolicy = 2;

// A report without the ready key counts as not ready, since an absent map value converts to false.
bool reviewReady(const RichReportRun &run) {
    return run.document.dffNativeReportMap().value(QStringLiteral("ready")).toBool();
}

// The native title and artist the open file holds.
QVariantMap nativeFields(const RichReportRun &run) {
    // Absent keys turn into empty maps on the way down, so a file without native text gives an
    // empty result. The removal check depends on that.
    return run.document.originalMetadata()
        .value(QStringLiteral("nativeDff"))
        .toMap()
        .value(QStringLiteral("fields"))
        .toMap();
}

QString nativeTitle(const RichReportRun &run) { return nativeFields(run).value(QStringLiteral("title")).toString(); }

QString panelText(const RichReportRun &run, const QString &name) { return controlText(run, name, "text"); }

// Compares whole contents with the bytes read in prepareDffFixture, so a single changed byte in
// the source file is noticed.
bool reviewFileKept(const RichReportRun &run) { return readWholeFile(run.dffReviewPath) == run.dffReviewBytes; }

// The order matters: the apply button is expected to be disabled until the reviewed box has been
// clicked.
void applyReviewedChoice(RichReportRun &run) {
    click(run, QStringLiteral("dffNativeReviewed"));
    click(run, QStringLiteral("dffNativeApply"));
}

// The policy is set first so that the preview is worked out for it. The result is not awaited
// here; the caller's next phase does that through reviewReady.
void preview(RichReportRun &run, int policy) {
    choose(findReportControl(run, QStringLiteral("dffNativePolicy")), policy);
    click(run, QStringLiteral("dffNativePreview"));
}

void stepDffOpened(RichReportRun &run) {
    if (!currentPathIs(run, run.dffReviewPath)) return;
    const QVariantMap details = run.document.metadataDetails();
    // The expected DSD rate is 64 times 44100, which is 2822400.
    record(run, QStringLiteral("dffNativeAndRichCapabilities"),
           run.document.dffNativeAvailable() && details.value(QStringLiteral("writableFields")).toList().size() == 22 &&
               run.document.artworkWritable() &&
               run.document.technical().value(QStringLiteral("dsdSampleRate")).toInt() == 2822400);
    click(run, QStringLiteral("metadataFieldsTab"));
    if (!richReportSetText(run, QStringLiteral("titleField"), kUnicodeTitle)) return;
    // A changed draft waits for the native text choice before any save.
    record(run, QStringLiteral("dffUnreviewedSaveBlocked"),
           !run.document.metadataSaveAllowed() && findReportControl(run, QStringLiteral("metaWriteButton")) &&
               !controlFlag(run, QStringLiteral("metaWriteButton"), "enabled"));
    run.document.importArtwork(fileUrl(run.frontImagePath));
    run.phase = 61;
}

void stepDffArtworkImported(RichReportRun &run) {
    if (pictureCount(run) != 1) return;
    click(run, QStringLiteral("metadataDFFTab"));
    reportScreenshot(run, QStringLiteral("dff-native-before"));
    click(run, QStringLiteral("dffNativePreview"));
    run.phase = 62;
}

void stepDffKeepReviewed(RichReportRun &run) {
    if (!reviewReady(run)) return;
    // The draft title is already the Unicode one, yet both columns must show the native title:
    // keeping means the draft does not reach the native text.
    record(run, QStringLiteral("dffReviewShowsExactValues"),
           panelText(run, QStringLiteral("dffNativeBeforetitle")) == kNativeTitle &&
               panelText(run, QStringLiteral("dffNativeAftertitle")) == kNativeTitle &&
               findReportControl(run, QStringLiteral("dffNativeApply")) &&
               !controlFlag(run, QStringLiteral("dffNativeApply"), "enabled"));
    applyReviewedChoice(run);
    // Applying the choice locks the draft that was reviewed and lifts the block on saving seen in
    // phase 60.
    record(run, QStringLiteral("dffReviewedDraftFrozen"),
           run.document.dffNativeStaged() && run.document.metadataFrozen() && run.document.metadataSaveAllowed());
    reportScreenshot(run, QStringLiteral("dff-native-staged"));
    click(run, QStringLiteral("dffNativeClear"));
    // Clearing undoes both effects of applying: the draft can be edited again and saving is
    // blocked again, but the typed title stays.
    record(run, QStringLiteral("dffClearRetainsDraft"),
           !run.document.metadataFrozen() && !run.document.metadataSaveAllowed() &&
               fieldText(run, QStringLiteral("title")) == kUnicodeTitle);
    // The cleared choice has to be previewed and applied anew before the copy can be saved, which
    // phase 63 does.
    click(run, QStringLiteral("dffNativePreview"));
    run.phase = 63;
}

void stepDffKeepStaged(RichReportRun &run) {
    if (!reviewReady(run)) return;
    applyReviewedChoice(run);
    run.document.saveCopy(fileUrl(run.dffEditedPath));
    run.phase = 64;
}

void stepDffCopyOpened(RichReportRun &run) {
    if (run.document.dirty() || !currentPathIs(run, run.dffEditedPath)) return;
    // This and the checks down to the picture test run again on each tick spent waiting. They give
    // the same answer each time because nothing is edited until the picture has shown.
    run.dffEditedBytes = readWholeFile(run.dffEditedPath);
    record(run, QStringLiteral("dffCopyReadbackAndOriginal"),
           reviewFileKept(run) && fieldText(run, QStringLiteral("title")) == kUnicodeTitle && pictureCount(run) == 1 &&
               nativeTitle(run) == kNativeTitle);
    click(run, QStringLiteral("metadataArtworkTab"));
    // The copy's picture shows a while after it opened: the phase comes back
    // on every tick until it does.
    if (!artworkPreviewReady(run)) return;
    // Getting past the wait is itself the proof, so the result is recorded as plain true.
    record(run, QStringLiteral("dffLoadedArtworkPreview"), true);
    reportScreenshot(run, QStringLiteral("dff-artwork"));
    click(run, QStringLiteral("metadataFieldsTab"));
    // These edits must stay below the picture test: a repeated pass would otherwise compare the
    // new title with the Unicode one and fail.
    if (!richReportSetText(run, QStringLiteral("titleField"), kAsciiTitle) ||
        !richReportSetText(run, QStringLiteral("artistField"), kAsciiArtist))
        return;
    click(run, QStringLiteral("metadataDFFTab"));
    preview(run, kSyncPolicy);
    run.phase = 65;
}

void stepDffSyncReviewed(RichReportRun &run) {
    if (!reviewReady(run)) return;
    // With syncing, the proposed native text must equal the title and artist typed in the previous
    // phase.
    record(run, QStringLiteral("dffSyncReview"),
           panelText(run, QStringLiteral("dffNativeAftertitle")) == kAsciiTitle &&
               panelText(run, QStringLiteral("dffNativeAfterartist")) == kAsciiArtist);
    applyReviewedChoice(run);
    // A staged native choice asks before writing even with confirmation off.
    run.document.setSetting(QStringLiteral("confirmWrite"), false);
    click(run, QStringLiteral("metaWriteButton"));
    record(run, QStringLiteral("dffForcedWriteReview"),
           controlFlag(run, QStringLiteral("writeConfirmation"), "visible"));
    reportScreenshot(run, QStringLiteral("dff-write-review"));
    click(run, QStringLiteral("confirmMetaWriteButton"));
    run.phase = 66;
}

void stepDffSyncWritten(RichReportRun &run) {
    if (run.document.dirty()) return;
    // The backup must match the copy as read in phase 64, while the native title now in the file
    // is the synced one.
    record(run, QStringLiteral("dffWriteReadbackAndBackup"),
           readWholeFile(run.document.lastBackup()) == run.dffEditedBytes && reviewFileKept(run) &&
               nativeTitle(run) == kAsciiTitle && pictureCount(run) == 1);
    // Refreshed only after the check above has used the old bytes. The removal write makes its own
    // backup, which must equal the file as it is now.
    run.dffEditedBytes = readWholeFile(run.dffEditedPath);
    preview(run, kRemovePolicy);
    run.phase = 67;
}

void stepDffRemovalReviewed(RichReportRun &run) {
    if (!reviewReady(run)) return;
    record(run, QStringLiteral("dffRemovalReview"), panelText(run, QStringLiteral("dffNativeAftertitle")) == kAbsent);
    applyReviewedChoice(run);
    // confirmWrite is still off from phase 65, so the second click relies on the staged choice
    // forcing the confirmation.
    click(run, QStringLiteral("metaWriteButton"));
    click(run, QStringLiteral("confirmMetaWriteButton"));
    run.phase = 68;
}

void stepDffRemovalWritten(RichReportRun &run) {
    if (run.document.dirty()) return;
    // Removal must empty the native fields and nothing else: the ordinary title and the picture
    // have to survive the write.
    record(run, QStringLiteral("dffRemovalPreservesPrimaryAndBackup"),
           readWholeFile(run.document.lastBackup()) == run.dffEditedBytes && nativeFields(run).isEmpty() &&
               fieldText(run, QStringLiteral("title")) == kAsciiTitle && pictureCount(run) == 1);
    // Built from the file after removal, read again from disk, as dffEditedBytes holds the
    // contents before it. Phase 69 is not set if the variant cannot be opened.
    if (!openVariant(run, seedDffFutureVersion(readWholeFile(run.dffEditedPath)), run.dffFuturePath, run.dffFutureBytes,
                     QStringLiteral("Cannot prepare readonly DFF fixture")))
        return;
    run.phase = 69;
}

void stepDffFutureOpened(RichReportRun &run) {
    if (!currentPathIs(run, run.dffFuturePath)) return;
    // Saving stays allowed although the metadata is frozen and the native choice unavailable,
    // because an unchanged copy can still be made. The preview button must exist and be disabled.
    record(run, QStringLiteral("dffReadonlyControls"),
           run.document.metadataFrozen() && !run.document.dffNativeAvailable() && run.document.metadataSaveAllowed() &&
               findReportControl(run, QStringLiteral("dffNativePreview")) &&
               !controlFlag(run, QStringLiteral("dffNativePreview"), "enabled"));
    reportScreenshot(run, QStringLiteral("dff-readonly"));
    run.document.saveCopy(fileUrl(run.dffExactPath));
    run.phase = 70;
}

void stepDffExactCopy(RichReportRun &run) {
    if (run.document.dirty() || !currentPathIs(run, run.dffExactPath)) return;
    // The copy and its source are both compared with the variant's bytes, and the copy must open
    // frozen as well.
    record(run, QStringLiteral("dffReadonlyExactCopy"),
           readWholeFile(run.dffExactPath) == run.dffFutureBytes &&
               readWholeFile(run.dffFuturePath) == run.dffFutureBytes && run.document.metadataFrozen());
    reportScreenshot(run, QStringLiteral("dff-exact-copy"));
    prepareElementaryFixture(run);
}

} // namespace

void prepareDffFixture(RichReportRun &run) {
    const QString fixture = richFormatFixturePath(run.smokeFixturePath, dffNativeFixtureName());
    // QFile::copy refuses a missing source and an existing target; a copy that
    // came up short would review the wrong bytes.
    const qint64 size = QFileInfo(fixture).size();
    if (!QFile::copy(fixture, run.dffReviewPath) || QFileInfo(run.dffReviewPath).size() != size) {
        richReportFinish(run, QStringLiteral("Cannot isolate playable DFF fixture"));
        return;
    }
    // The baseline is read from the run's own copy, before the document opens it, and
    // reviewFileKept compares against it later.
    run.dffReviewBytes = readWholeFile(run.dffReviewPath);
    run.document.requestOpen(fileUrl(run.dffReviewPath));
    run.phase = kFirstDffPhase;
}

// Position and phase go together: entry 0 is phase 60 and entry 10 is phase 70. Inserting a step
// shifts the ones after it, so the phase numbers they set must shift too.
const std::array<RichStep, 11> kDffSteps = {stepDffOpened,       stepDffArtworkImported, stepDffKeepReviewed,
                                            stepDffKeepStaged,   stepDffCopyOpened,      stepDffSyncReviewed,
                                            stepDffSyncWritten,  stepDffRemovalReviewed, stepDffRemovalWritten,
                                            stepDffFutureOpened, stepDffExactCopy};

} // namespace tonewright::rich
