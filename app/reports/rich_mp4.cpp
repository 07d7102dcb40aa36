/*
 * Runs the MP4 review as a chain of eight steps that share the run object. Each step first checks
 * that its awaited state has arrived, such as an open path, a clean document, a picture count or
 * an elapsed clock, and returns with the phase unchanged if not, so a later tick tries again. Once
 * through, it records its checks, starts the next operation and sets the next phase. File bytes
 * kept in the run before an operation are what later steps compare against, so they must be read
 * before the document changes anything. The last step hands the run to the WMA review.
 */
#include "reports/rich_mp4.h"

#include "reports/isolated_fixture.h"
#include "reports/report_frame.h"
#include "reports/rich_asf.h"
#include "reports/rich_flags.h"

#include <QVariant>

namespace tonewright::rich {

namespace {

// A freeform name in a namespace of our own: it must stay apart from the
// plain custom field of the same name.
const QString kForeignNote = QStringLiteral("----:org.lyro.review:SESSION-NOTE");
// These two names differ only in case and must stay two separate fields through entry, copy and
// write.
const QString kUpperNote = QStringLiteral("SESSION-NOTE");
const QString kLowerNote = QStringLiteral("session-note");

// The second name holds non-ASCII text, so the comparison after the write also covers its
// encoding.
const QStringList kMp4Artists{QStringLiteral("First MP4 Artist"), QStringLiteral("Second Artist 日本語")};

// Checks all three custom fields at once. Only the upper-case field is edited later, so its
// expected values are passed in; the other two must keep their first values, which shows that an
// edit to one name did not spill into its neighbours.
bool customTableHeld(const RichReportRun &run, const QStringList &upper) {
    return customFieldValues(run, kUpperNote, upper) &&
           customFieldValues(run, kLowerNote, {QStringLiteral("Case distinct")}) &&
           customFieldValues(run, kForeignNote, {QStringLiteral("Foreign value")});
}

void stepMp4Opened(RichReportRun &run) {
    if (!currentPathIs(run, run.mp4ReviewPath)) return;
    const QVariantMap details = run.document.metadataDetails();
    record(run, QStringLiteral("mp4RichCapabilities"),
           details.value(QStringLiteral("customNameStyle")).toString() == QStringLiteral("mp4") &&
               details.value(QStringLiteral("customWritable")).toBool() &&
               details.value(QStringLiteral("multiWritableFields")).toStringList().contains(QStringLiteral("artist")));

    if (!addArtists(run, kMp4Artists)) return;
    record(run, QStringLiteral("mp4ValuesControls"), artistsAre(run, kMp4Artists));
    reportScreenshot(run, QStringLiteral("mp4-values"));

    click(run, QStringLiteral("metadataCustomTab"));
    const std::pair<QString, QString> rows[] = {{kUpperNote, QStringLiteral("Upper value")},
                                                {kLowerNote, QStringLiteral("Case distinct")},
                                                {kForeignNote, QStringLiteral("Foreign value")}};
    for (const auto &[name, value] : rows) {
        addCustomField(run, name, value);
        if (run.finished) return;
    }
    // Besides the values, the entry dialog must have closed after the last row.
    record(run, QStringLiteral("mp4CaseAndNamespaceControls"),
           customTableHeld(run, {QStringLiteral("Upper value")}) &&
               !controlFlag(run, QStringLiteral("addCustomValueDialog"), "visible"));
    reportScreenshot(run, QStringLiteral("mp4-custom"));
    run.document.importArtwork(fileUrl(run.frontImagePath));
    run.phase = 38;
}

void stepMp4ArtworkImported(RichReportRun &run) {
    if (pictureCount(run) != 1) return;
    const QVariantMap picture = firstPicture(run);
    // An MP4 cover atom stores neither a picture type nor a description, so the imported picture
    // must report type 0 and an empty text.
    record(run, QStringLiteral("mp4ArtworkTypeContract"),
           picture.value(QStringLiteral("type")).toInt() == 0 &&
               picture.value(QStringLiteral("description")).toString().isEmpty());
    run.document.saveCopy(fileUrl(run.mp4EditedPath));
    run.phase = 39;
}

void stepMp4CopyOpened(RichReportRun &run) {
    if (run.document.dirty() || !currentPathIs(run, run.mp4EditedPath)) return;
    record(run, QStringLiteral("mp4CopyReadbackAndOriginal"),
           readWholeFile(run.mp4ReviewPath) == run.mp4ReviewBytes &&
               customTableHeld(run, {QStringLiteral("Upper value")}) &&
               run.document.fieldValues(QStringLiteral("artist")).size() == 2 && pictureCount(run) == 1);
    // The edited copy is read before anything is staged on it: after the write, the backup must
    // equal exactly these bytes.
    run.mp4EditedBytes = readWholeFile(run.mp4EditedPath);
    click(run, QStringLiteral("metadataRawTab"));
    reportScreenshot(run, QStringLiteral("mp4-raw"));
    // The full iTunes freeform name addresses the same field as the plain SESSION-NOTE. The next
    // phase therefore expects Updated and Second under the plain name, while the field in the
    // other namespace still holds Foreign value.
    run.document.setCustomValues(QStringLiteral("----:com.apple.iTunes:SESSION-NOTE"),
                                 {QStringLiteral("Updated"), QStringLiteral("Second")});
    run.document.setField(QStringLiteral("title"), QStringLiteral("Unrelated title"));
    // The conversion review turns this setting off; it has to be on here for the confirmation to
    // be expected.
    run.document.setSetting(QStringLiteral("confirmWrite"), true);
    click(run, QStringLiteral("metaWriteButton"));
    record(run, QStringLiteral("mp4WriteReview"), controlFlag(run, QStringLiteral("writeConfirmation"), "visible"));
    reportScreenshot(run, QStringLiteral("mp4-write-review"));
    click(run, QStringLiteral("confirmMetaWriteButton"));
    run.phase = 40;
}

// A document that is no longer dirty marks the end of the write. The backup is compared with the
// edited copy, and the first review file must still be untouched, since only the copy was written.
void stepMp4Written(RichReportRun &run) {
    if (run.document.dirty()) return;
    record(run, QStringLiteral("mp4WriteReadbackAndBackup"),
           readWholeFile(run.document.lastBackup()) == run.mp4EditedBytes &&
               readWholeFile(run.mp4ReviewPath) == run.mp4ReviewBytes &&
               customTableHeld(run, {QStringLiteral("Updated"), QStringLiteral("Second")}) &&
               artistsAre(run, kMp4Artists) &&
               fieldText(run, QStringLiteral("title")) == QStringLiteral("Unrelated title") &&
               pictureCount(run) == 1);
    click(run, QStringLiteral("metadataCustomTab"));
    resizeWindow(run, kCompactWindow);
    restartClock(run);
    run.phase = 41;
}

// The resize and the scroll each get their own wait, so the scroll acts on the compact layout and
// the next step measures positions after the scroll.
void stepCompactMp4Shown(RichReportRun &run) {
    if (!clockPassed(run, 200)) return;
    scrollMeta(run, true);
    restartClock(run);
    run.phase = 42;
}

void stepCompactMp4Checked(RichReportRun &run) {
    if (!clockPassed(run, 200)) return;
    // Without a result the phase stays as it is and nothing is recorded.
    const auto reachable = compactReachable(run, QStringLiteral("addCustomValueButton"));
    if (!reachable) return;
    record(run, QStringLiteral("compactMp4CustomActionsReachable"), *reachable);
    reportScreenshot(run, QStringLiteral("compact-mp4-custom"));
    // The variant is made from the edited copy as it stands on disk after the write. No value
    // means the header to change was not found, which ends the run.
    const auto localized = mp4LocaleFlagged(readWholeFile(run.mp4EditedPath));
    if (!localized) {
        richReportFinish(run, QStringLiteral("Cannot locate MP4 locale fixture header"));
        return;
    }
    // A variant that is not written whole is never opened.
    if (!writeWholeFile(run.mp4LocalizedPath, *localized)) {
        richReportFinish(run, QStringLiteral("Cannot prepare localized MP4 fixture"));
        return;
    }
    // Kept so that the last step can prove both the variant and its saved copy are unchanged.
    run.mp4LocalizedBytes = *localized;
    resizeWindow(run, kWideWindow);
    run.document.requestOpen(fileUrl(run.mp4LocalizedPath));
    run.phase = 43;
}

void stepLocalizedMp4Opened(RichReportRun &run) {
    if (!currentPathIs(run, run.mp4LocalizedPath)) return;
    click(run, QStringLiteral("metadataFieldsTab"));
    // Frozen metadata must refuse edits to fields, artwork and custom values, yet still allow
    // saving a copy, which the end of this step relies on.
    record(run, QStringLiteral("localizedMp4ReadonlyControls"),
           run.document.metadataFrozen() && run.document.metadataSaveAllowed() &&
               !run.document.fieldWritable(QStringLiteral("title")) && !run.document.artworkWritable() &&
               controlFlag(run, QStringLiteral("titleField"), "readOnly") &&
               !controlFlag(run, QStringLiteral("newCustomFieldButton"), "enabled"));
    click(run, QStringLiteral("metadataRawTab"));
    record(run, QStringLiteral("localizedMp4WarningVisible"),
           controlText(run, QStringLiteral("rawMetadataText"), "text").contains(QStringLiteral("Localized/flagged")));
    reportScreenshot(run, QStringLiteral("mp4-localized-readonly"));
    run.document.saveCopy(fileUrl(run.mp4ExactCopyPath));
    run.phase = 44;
}

// The copy must match the variant byte for byte, the variant itself must be unchanged, and the
// copy must open frozen as well.
void stepLocalizedMp4Copied(RichReportRun &run) {
    if (run.document.dirty() || !currentPathIs(run, run.mp4ExactCopyPath)) return;
    record(run, QStringLiteral("localizedMp4ExactCopy"),
           readWholeFile(run.mp4ExactCopyPath) == run.mp4LocalizedBytes &&
               readWholeFile(run.mp4LocalizedPath) == run.mp4LocalizedBytes && run.document.metadataFrozen());
    reportScreenshot(run, QStringLiteral("mp4-localized-copy"));
    prepareWmaFixture(run);
}

} // namespace

// Reads the bytes before the file is opened, as the reference for every later check that the
// original was left alone. The phase is set last, so a failed fixture leaves it unchanged.
void prepareMp4Fixture(RichReportRun &run) {
    if (const auto failure = makeIsolatedFixture(run.smokeFixturePath, QStringLiteral("aac"), run.mp4ReviewPath,
                                                 QStringLiteral("Cannot generate isolated MP4 fixture: "))) {
        richReportFinish(run, *failure);
        return;
    }
    run.mp4ReviewBytes = readWholeFile(run.mp4ReviewPath);
    resizeWindow(run, kWideWindow);
    run.document.requestOpen(fileUrl(run.mp4ReviewPath));
    run.phase = kFirstMp4Phase;
}

// Indexed by phase minus kFirstMp4Phase, so the order is fixed by the phase numbers the steps set:
// phase 40 gives index 3, stepMp4Written. A step inserted here shifts every later number.
const std::array<RichStep, 8> kMp4Steps = {
    stepMp4Opened,         stepMp4ArtworkImported, stepMp4CopyOpened,      stepMp4Written,
    stepCompactMp4Shown,   stepCompactMp4Checked,  stepLocalizedMp4Opened, stepLocalizedMp4Copied,
};

} // namespace tonewright::rich
