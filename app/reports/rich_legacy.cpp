/*
 * Puts an older ID3v2.2 tag in front of the current document's audio and takes the result through
 * its conversion to ID3v2.4, recording what the window allows at each stage. The steps follow
 * run.phase and wait by returning without changing it. The conversion has to go in order: preview,
 * acknowledge the structure, settle the opaque frame, stage, confirm, write. The tag, audio and
 * whole fixture are kept separately in the run, so the written file can be checked piece by piece
 * and its backup as a whole. The last step repeats the opening in a compact window and then starts
 * the MP4 phases.
 */
#include "reports/rich_legacy.h"

#include "reports/legacy_tags.h"
#include "reports/rich_mp4.h"

namespace tonewright::rich {

namespace {

// Tells that a preview report exists and succeeded. It can hold while decisions are still open, so
// the early steps wait on this and stepLegacyStaged on compatibilityReady.
bool compatibilityOk(const RichReportRun &run) { return compatibility(run).value(QStringLiteral("ok")).toBool(); }

// The file must open with its picture readable but with every way of changing or saving it closed
// until it is converted.
bool legacyReadonlyAdmission(const RichReportRun &run) {
    const AudioDocument &document = run.document;
    return document.legacyConversionRequired() && document.metadataFrozen() && !document.dirty() &&
           !document.metadataSaveAllowed() && !document.secondaryAvailable() &&
           !document.fieldWritable(QStringLiteral("title")) && !document.artworkWritable() &&
           pictureCount(run) == 1 && controlFlag(run, QStringLiteral("titleField"), "readOnly");
}

void stepLegacyOpened(RichReportRun &run) {
    if (!currentPathIs(run, run.olderId3ReviewPath)) return;
    record(run, QStringLiteral("legacyReadonlyAdmission"), legacyReadonlyAdmission(run));
    // The metadata panel opens its compatibility page by itself for such a file.
    QObject *tabs = findReportControl(run, QStringLiteral("metadataTabs"));
    // Records false when the tabs are missing, since the pointer is tested before its property is
    // read.
    record(run, QStringLiteral("legacyCompatibilitySelected"), tabs && tabs->property("currentIndex").toInt() == 6);
    // Entry 1 is the target that stepLegacyWritten expects to find as ID3 version 4.
    choose(findReportControl(run, QStringLiteral("compatibilityVersion")), 1);
    click(run, QStringLiteral("previewCompatibilityButton"));
    run.phase = 29;
}

void stepStructureReviewed(RichReportRun &run) {
    if (!compatibilityOk(run)) return;
    QObject *stage = findReportControl(run, QStringLiteral("stageCompatibilityButton"));
    // With one or more structural problems unresolved, staging must be refused both by the
    // document and by the button.
    record(run, QStringLiteral("legacyStructureNeedsAcknowledgement"),
           compatibility(run).value(QStringLiteral("structuralUnresolved")).toInt() >= 1 &&
               !run.document.compatibilityCanStage() && stage && !stage->property("enabled").toBool());
    reportScreenshot(run, QStringLiteral("legacy-structure-review"));
    // Nothing later can be staged without this acknowledgement, so a missing control ends the run
    // here rather than leaving it waiting.
    if (!click(run, QStringLiteral("legacyNormalizeAcknowledgement"))) {
        richReportFinish(run, QStringLiteral("Missing normalization acknowledgement"));
        return;
    }
    run.phase = 30;
}

void stepOpaqueFrameListed(RichReportRun &run) {
    if (!compatibilityOk(run)) return;
    // The fixture's tag is expected to raise at least one issue; an empty list means the frame
    // went unnoticed, and the steps below would have nothing to decide.
    if (compatibility(run).value(QStringLiteral("issues")).toList().isEmpty()) {
        richReportFinish(run, QStringLiteral("Legacy opaque-frame review missing"));
        return;
    }
    // Kept in the report itself, from which the next step reads it back to find the same row's
    // control.
    const int index = firstIssueIndex(run);
    run.report.set(QStringLiteral("legacyIssueIndex"), index);
    invokeWithArgument(findReportControl(run, QStringLiteral("compatibilityDecisions")), "showFrame",
                       QVariant(index));
    // Gives the list time to show the row, as its control is looked up by name in the next step.
    restartClock(run);
    run.phase = 31;
}

void stepOpaqueFrameArchived(RichReportRun &run) {
    if (!clockPassed(run, 150)) return;
    const int index = run.report.value(QStringLiteral("legacyIssueIndex")).toInt();
    // The row's index is part of the control's name: index 3 is looked up as compatibilityAction3.
    QObject *action = findReportControl(run, QStringLiteral("compatibilityAction") + QString::number(index));
    if (!action) {
        richReportFinish(run, QStringLiteral("Legacy archive control missing"));
        return;
    }
    choose(action, 1);
    run.phase = 32;
}

void stepLegacyStaged(RichReportRun &run) {
    // Becomes true once the decision made in the step before has been taken into the preview.
    if (!compatibilityReady(run)) return;
    record(run, QStringLiteral("legacySourceArchiveReviewed"),
           compatibility(run).value(QStringLiteral("sourceArchived")).toBool() &&
               controlFlag(run, QStringLiteral("legacyArchiveSource"), "checked"));
    click(run, QStringLiteral("reviewCompatibilityPageButton"));
    click(run, QStringLiteral("stageCompatibilityButton"));
    // Staging changes the draft alone: the snapshot's leading bytes must still be the old tag, and
    // fields stay frozen although saving is now allowed.
    record(run, QStringLiteral("legacyDraftRetainsSourceReadonly"),
           run.document.compatibilityStaged() && run.document.metadataFrozen() &&
               run.document.metadataSaveAllowed() &&
               run.document.fileSnapshot().leadingBytes == run.olderTagBytes);
    reportScreenshot(run, QStringLiteral("legacy-staged"));
    // With the confirmation switched off, one that still appears shows that the conversion demands
    // it.
    run.document.setSetting(QStringLiteral("confirmWrite"), false);
    click(run, QStringLiteral("metaWriteButton"));
    record(run, QStringLiteral("legacyForcesWriteReview"),
           controlFlag(run, QStringLiteral("writeConfirmation"), "visible"));
    reportScreenshot(run, QStringLiteral("legacy-write-review"));
    click(run, QStringLiteral("confirmMetaWriteButton"));
    run.phase = 33;
}

void stepLegacyWritten(RichReportRun &run) {
    if (run.document.dirty()) return;
    const FileSnapshot &snapshot = run.document.fileSnapshot();
    const QByteArray written = readWholeFile(run.olderId3ReviewPath);
    const qint64 audioOffset = snapshot.audioOffset;
    // The audio offset splits the written file in two. The part before it must contain the
    // complete old tag as an archive, and the part after it must equal the original audio with its
    // ID3v1 record. The backup must match the whole fixture.
    record(run, QStringLiteral("legacyWriteArchiveAudioAndBackup"),
           !run.document.legacyConversionRequired() && snapshot.id3Version == 4 &&
               written.left(audioOffset).contains(run.olderTagBytes) &&
               written.mid(audioOffset) == run.olderAudioBytes &&
               readWholeFile(run.document.lastBackup()) == run.olderFixtureBytes &&
               run.document.fieldWritable(QStringLiteral("title")) && pictureCount(run) == 1);
    reportScreenshot(run, QStringLiteral("legacy-written"));
    // Opens the converted file afresh, so that the next checks rest on what was read from disk and
    // not on the state left by the write.
    run.document.requestOpen(fileUrl(run.olderId3ReviewPath));
    run.phase = 34;
}

void stepLegacyReopened(RichReportRun &run) {
    if (run.document.dirty() || run.document.legacyConversionRequired()) return;
    record(run, QStringLiteral("legacyReopenIsOrdinary"),
           run.document.fileSnapshot().id3Version == 4 && run.document.fieldWritable(QStringLiteral("title")) &&
               fieldText(run, QStringLiteral("title")) == QStringLiteral("Legacy title"));
    // Like every other seed, a copy that is not written whole is never opened.
    if (!writeWholeFile(run.olderCompactPath, run.olderFixtureBytes)) {
        richReportFinish(run, QStringLiteral("Cannot create compact legacy fixture"));
        return;
    }
    // Resized before the open is requested, so that the file's page is laid out at the compact
    // size.
    resizeWindow(run, kCompactWindow);
    run.document.requestOpen(fileUrl(run.olderCompactPath));
    run.phase = 35;
}

void stepCompactLegacyOpened(RichReportRun &run) {
    // The document before this one was already converted, so the flag turning true shows that the
    // compact copy is open.
    if (!run.document.legacyConversionRequired()) return;
    scrollMeta(run, true);
    restartClock(run);
    run.phase = 36;
}

void stepCompactLegacyChecked(RichReportRun &run) {
    if (!clockPassed(run, 200)) return;
    const auto reachable = compactReachable(run, QStringLiteral("stageCompatibilityButton"));
    // An empty result means there is no answer yet: the phase stays and the check is made again on
    // a later tick. False is an answer and is recorded.
    if (!reachable) return;
    record(run, QStringLiteral("compactLegacyActionsReachable"), *reachable);
    reportScreenshot(run, QStringLiteral("compact-legacy-review"));
    prepareMp4Fixture(run);
}

} // namespace

// The audio comes from whatever document is open when this is called, so one with a known audio
// offset must be loaded.
void prepareLegacyFixture(RichReportRun &run) {
    const QByteArray front = readWholeFile(run.frontImagePath);
    const auto tag = front.isEmpty() ? std::nullopt : olderId3v22Tag(front);
    const QByteArray current = readWholeFile(run.document.filePath());
    const qint64 audioOffset = run.document.fileSnapshot().audioOffset;
    const QByteArray audio = current.mid(audioOffset) + id3v1Record("Older", {}, 0, 0);
    // The write comes last in the condition, so a missing tag, an unreadable file or an offset
    // outside it stops the run before anything reaches the disk, and the tag is not dereferenced
    // when absent.
    if (!tag || current.isEmpty() || audioOffset < 0 || audioOffset > current.size() ||
        !writeWholeFile(run.olderId3ReviewPath, *tag + audio)) {
        richReportFinish(run, QStringLiteral("Cannot prepare older ID3 fixture"));
        return;
    }
    // Stored after the write succeeded. The audio kept here includes the added ID3v1 record,
    // because the conversion must leave that in place too.
    run.olderTagBytes = *tag;
    run.olderAudioBytes = audio;
    run.olderFixtureBytes = *tag + audio;
    run.document.requestOpen(fileUrl(run.olderId3ReviewPath));
    run.phase = kFirstLegacyPhase;
}

// Position follows the phase numbers the steps assign: stepStructureReviewed is 29 and
// stepCompactLegacyChecked 36, so reordering the table means renumbering the steps.
const std::array<RichStep, 9> kLegacySteps = {
    stepLegacyOpened,   stepStructureReviewed, stepOpaqueFrameListed,   stepOpaqueFrameArchived,
    stepLegacyStaged,   stepLegacyWritten,     stepLegacyReopened,      stepCompactLegacyOpened,
    stepCompactLegacyChecked,
};

} // namespace tonewright::rich
