/*
 * Walks one WMA file through editing, copying and an in-place write by polling. A step first tests
 * whether the state it waits for has arrived; if not, it returns with run.phase unchanged and is
 * tried again on a later tick. Once the state is there, the step records its checks, starts the
 * next document operation and moves the phase on. The bytes of the review file and of the edited
 * copy are kept in run, where later steps compare them with what is on disk. The last step hands
 * over to the CAF review.
 */
#include "reports/rich_asf.h"

#include "reports/isolated_fixture.h"
#include "reports/report_frame.h"
#include "reports/rich_caf.h"

namespace tonewright::rich {

namespace {

const QStringList kWmaArtists{QStringLiteral("First WMA Artist"), QStringLiteral("Second Artist 日本語")};
const QString kUnicodeNote = QStringLiteral("SESSION-NOTE 日本語");
const QString kComposer = QStringLiteral("Composer 日本語");

void stepWmaOpened(RichReportRun &run) {
    if (!currentPathIs(run, run.wmaReviewPath)) return;
    const QVariantMap details = run.document.metadataDetails();
    // The count of 22 is exact, so gaining or losing a single writable field fails this check.
    record(run, QStringLiteral("asfRichCapabilities"),
           details.value(QStringLiteral("customNameStyle")).toString() == QStringLiteral("asf") &&
               details.value(QStringLiteral("customWritable")).toBool() &&
               details.value(QStringLiteral("writableFields")).toList().size() == 22 &&
               run.document.artworkWritable());

    if (!setComposerAndDisc(run, kComposer) || !addArtists(run, kWmaArtists)) return;
    record(run, QStringLiteral("asfValuesControls"), artistsAre(run, kWmaArtists));
    reportScreenshot(run, QStringLiteral("asf-values"));

    click(run, QStringLiteral("metadataCustomTab"));
    addCustomField(run, kUnicodeNote, QStringLiteral("Custom Unicode value"));
    // addCustomField can end the run; going on would record checks and set a phase for a report
    // that is already over.
    if (run.finished) return;
    record(run, QStringLiteral("asfUnicodeCustomControls"),
           customFieldValues(run, kUnicodeNote, {QStringLiteral("Custom Unicode value")}));
    reportScreenshot(run, QStringLiteral("asf-custom"));
    run.document.importArtwork(fileUrl(run.frontImagePath));
    run.phase = 46;
}

void stepWmaArtworkImported(RichReportRun &run) {
    // The import started at the end of phase 45 has arrived once there is one picture; until then
    // phase 46 repeats.
    if (pictureCount(run) != 1) return;
    record(run, QStringLiteral("asfPictureTypeDescription"),
           run.document.setArtworkInfo(0, 3, QStringLiteral("Front 日本語")));
    run.document.saveCopy(fileUrl(run.wmaEditedPath));
    run.phase = 47;
}

void stepWmaCopyOpened(RichReportRun &run) {
    // Both tests are needed: the path shows that the copy is the open file, and the clean state
    // that no draft is pending.
    if (run.document.dirty() || !currentPathIs(run, run.wmaEditedPath)) return;
    record(run, QStringLiteral("asfCopyReadbackAndOriginal"),
           readWholeFile(run.wmaReviewPath) == run.wmaReviewBytes &&
               fieldText(run, QStringLiteral("composer")) == kComposer && artistsAre(run, kWmaArtists) &&
               customFieldValues(run, kUnicodeNote, {QStringLiteral("Custom Unicode value")}) &&
               firstPicture(run).value(QStringLiteral("description")).toString() == QStringLiteral("Front 日本語"));
    // Taken before the write below, because the backup of that write must equal these bytes.
    run.wmaEditedBytes = readWholeFile(run.wmaEditedPath);
    click(run, QStringLiteral("metadataRawTab"));
    reportScreenshot(run, QStringLiteral("asf-raw"));
    // ASF names match in any letter case: the lower-case name addresses the
    // field entered in upper case.
    run.document.setCustomValues(QStringLiteral("session-note 日本語"),
                                 {QStringLiteral("Updated"), QStringLiteral("Second")});
    run.document.setField(QStringLiteral("title"), QStringLiteral("Unrelated title"));
    run.document.setSetting(QStringLiteral("confirmWrite"), true);
    click(run, QStringLiteral("metaWriteButton"));
    record(run, QStringLiteral("asfWriteReview"), controlFlag(run, QStringLiteral("writeConfirmation"), "visible"));
    reportScreenshot(run, QStringLiteral("asf-write-review"));
    click(run, QStringLiteral("confirmMetaWriteButton"));
    run.phase = 48;
}

void stepWmaWritten(RichReportRun &run) {
    if (run.document.dirty()) return;
    // The values are looked up under the upper-case name although the edit used the lower-case
    // one, so the edit must have reached the existing field.
    record(run, QStringLiteral("asfWriteReadbackAndBackup"),
           readWholeFile(run.document.lastBackup()) == run.wmaEditedBytes &&
               readWholeFile(run.wmaReviewPath) == run.wmaReviewBytes &&
               customFieldValues(run, kUnicodeNote, {QStringLiteral("Updated"), QStringLiteral("Second")}) &&
               artistsAre(run, kWmaArtists) && pictureCount(run) == 1 &&
               fieldText(run, QStringLiteral("title")) == QStringLiteral("Unrelated title"));
    reportScreenshot(run, QStringLiteral("asf-write-complete"));
    prepareCafFixture(run);
}

} // namespace

void prepareWmaFixture(RichReportRun &run) {
    if (const auto failure = makeIsolatedFixture(run.smokeFixturePath, QStringLiteral("wmav2"), run.wmaReviewPath,
                                                 QStringLiteral("Cannot generate isolated WMA fixture: "))) {
        richReportFinish(run, *failure);
        return;
    }
    // Baseline for the later checks that work on the copy leaves this file unchanged.
    run.wmaReviewBytes = readWholeFile(run.wmaReviewPath);
    resizeWindow(run, kWideWindow);
    run.document.requestOpen(fileUrl(run.wmaReviewPath));
    run.phase = kFirstAsfPhase;
}

// The order follows the phases: phase 45 belongs to entry 0 and phase 48, the write check, to
// entry 3.
const std::array<RichStep, 4> kAsfSteps = {stepWmaOpened, stepWmaArtworkImported, stepWmaCopyOpened,
                                           stepWmaWritten};

} // namespace tonewright::rich
