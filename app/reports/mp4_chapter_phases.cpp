/*
 * Drives the structure check dialog over the MP4 fixture, three damaged variants and the copies
 * made from them, recording one named result per expectation. A phase usually ends by starting the
 * check or copy that the next one judges, so the order of the table at the end is the order of the
 * scenario. Paths and kept bytes live in the run object: one phase fills them and later ones
 * compare the files with them again. Finishing the run does not leave the phase function, which is
 * why run.finished is tested after steps that can end it.
 */
#include "reports/mp4_chapter_phases.h"

#include "reports/mp4_chapter_checks.h"
#include "reports/mp4_chapter_seeds.h"

#include <QCoreApplication>
#include <QFile>
#include <QUrl>

namespace tonewright {

namespace {

const QString kCheckButton = QStringLiteral("chapterCheckStructureButton");
const QString kCloseButton = QStringLiteral("closeStructureCheckButton");
const QString kDialog = QStringLiteral("structureCheckDialog");

// Reads the whole file from disk again on every call, so a write made since the bytes were kept
// shows up.
bool unchanged(const QString &path, const QByteArray &bytes) { return readReportFile(path) == bytes; }

bool fixtureUnchanged(const ChapterReportRun &run) { return unchanged(run.mp4FixturePath, run.mp4FixtureBytes); }

// Click, then let the dialog update once before it is read or grabbed.
bool clickAndSettle(ChapterReportRun &run, const QString &name) {
    if (!chapterReportClick(run, name)) return false;
    QCoreApplication::processEvents();
    // Processing events can run handlers that end the report, so the flag is read after it and not
    // before.
    return !run.finished;
}

// A plan or draft the dialog keeps; QML hands it over as a script value.
QVariant dialogValue(ChapterReportRun &run, const char *property) {
    // When the dialog is missing the run is already finished and the value means nothing; callers
    // test run.finished before they judge the plan.
    return plainVariant(reportControlProperty(run, kChapterControls, kDialog, property));
}

bool enabled(ChapterReportRun &run, const QString &name) {
    // A missing button ends the run, but the caller still gets a bool, and "not enabled" is an
    // expected answer in some phases. That is why run.finished is tested right after such a result
    // is recorded.
    return reportControlProperty(run, kChapterControls, name, "enabled").toBool();
}

// Set through its property, not clicked: the save button follows its binding.
bool acknowledge(ChapterReportRun &run, const QString &box) {
    QObject *control = chapterReportFindControl(run, box);
    if (!control) return false;
    control->setProperty("checked", true);
    // Lets work queued by the change finish before the caller asks whether the save button is
    // enabled.
    QCoreApplication::processEvents();
    return !run.finished;
}

// Returns nothing, so the caller has to test run.finished afterwards. The flag is tested after the
// scroll and again after the events, as either can end the run and no picture should be taken
// then.
void scrollAndGrab(ChapterReportRun &run, qreal contentY, const QString &screenshot) {
    reportScrollTo(run, kChapterControls, QStringLiteral("structureReviewScroll"), contentY);
    if (run.finished) return;
    QCoreApplication::processEvents();
    if (!run.finished) reportScreenshot(run, screenshot);
}

QVariantList chapterStructureGraphNodes(ChapterReportRun &run) {
    return plainVariant(
               reportControlProperty(run, kChapterControls, QStringLiteral("checkedChapterStructureGraph"), "nodes"))
        .toList();
}

void checkFile(ChapterReportRun &run, const QString &path) {
    // The click comes first and the check starts if it succeeded. Phases that move on to another
    // file therefore close the dialog before they get here.
    if (chapterReportClick(run, kCheckButton)) run.document.checkFileStructure(QUrl::fromLocalFile(path));
}

// Writes a seeded variant into the run's folder, keeps its bytes and checks
// it; a seed that cannot be made or written ends the run.
void seedAndCheck(ChapterReportRun &run, const Mp4ChapterSeed &seed, const QString &name, const QString &failure,
                  QString &path, QByteArray &kept) {
    // A failed seed carries no bytes, so it has to end the run before anything is written or kept.
    if (!seed.error.isEmpty()) {
        finishReport(run, seed.error);
        return;
    }
    // path and kept refer to fields of the run, so the phase that judges this variant, and later
    // ones, can compare the file with the bytes meant for it.
    path = run.folder.filePath(name);
    kept = seed.bytes;
    QFile file(path);
    // A short write counts as a failure too; otherwise a cut-off file would be checked and its
    // faults taken for the seeded one. Truncate removes what an earlier file of that name held.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(kept) != kept.size()) {
        finishReport(run, failure);
        return;
    }
    // Closing flushes the buffered bytes, so the check reads the complete file.
    file.close();
    checkFile(run, path);
}

// The user's save-file picker: the reviewed request goes to the document with
// a destination of the report's own, exactly as the dialog handed it over.
QVariantMap reviewed(const QVariantMap &plan) {
    // Works on a copy of the request: the plan held by the caller keeps "reviewed" false, and the
    // other entries go on as planned.
    QVariantMap request = plan.value(QStringLiteral("request")).toMap();
    request.insert(QStringLiteral("reviewed"), true);
    return request;
}

void phaseFixtureChecked(ChapterReportRun &run) {
    const QVariantMap check = run.check();
    run.record("mp4ChapterModelsDistinguished", mp4ChapterModelsDistinguished(check));
    run.record("mp4ChapterTimelineAgrees", mp4ChapterTimelineAgrees(check));
    run.record("mp4TextSamplesReadFromMedia", mp4TextSamplesReadFromMedia(check));
    const QVariantList nodes = chapterStructureGraphNodes(run);
    // The graph lookup may have ended the run, in which case an empty node list would be recorded
    // as a wrong hierarchy.
    if (run.finished) return;
    run.record("mp4SamplesNestedInAtomTree", mp4SamplesNestedInAtomTree(nodes));
    run.record("mp4WholeFileChecksAndWriteGuard", mp4WholeFileChecksPassed(check) && !run.document.dirty());
    // Two files must be byte for byte as before, while the corrupted file is expected to differ
    // from its kept bytes by this point.
    run.record("mp4InspectPreservesAllFiles", fixtureUnchanged(run) &&
                                                  !unchanged(run.corruptedPath, run.corruptedBytes) &&
                                                  run.sourceUnchanged());
    reportScreenshot(run, QStringLiteral("mp4-hierarchy"));
    if (!clickAndSettle(run, QStringLiteral("showChapterSamplesButton"))) return;
    reportScreenshot(run, QStringLiteral("mp4-text-samples"));
    if (!clickAndSettle(run, QStringLiteral("showChapterTimelineButton"))) return;
    reportScreenshot(run, QStringLiteral("mp4-timeline"));
    // The pictures above need the dialog open on the fixture; it is closed here because checking
    // the next file clicks the check button again.
    if (!chapterReportClick(run, kCloseButton)) return;
    seedAndCheck(run, seedMp4ChapterDisagreement(run.mp4FixtureBytes), QStringLiteral("MP4 chapter disagreement.m4a"),
                 QStringLiteral("Could not seed MP4 chapter disagreement"), run.mp4DisagreementPath,
                 run.mp4DisagreementBytes);
}

void phaseDisagreementChecked(ChapterReportRun &run) {
    // Detecting the fault is half of the result; the other half is that neither the variant nor
    // its source was written to by the check.
    run.record("mp4DisagreementDetectedWithoutMutation",
               mp4DisagreementDetected(run.check()) && fixtureUnchanged(run) &&
                   unchanged(run.mp4DisagreementPath, run.mp4DisagreementBytes));
    if (!clickAndSettle(run, QStringLiteral("showChapterTimelineButton"))) return;
    reportScreenshot(run, QStringLiteral("mp4-disagreement"));
    if (!clickAndSettle(run, QStringLiteral("showChapterLocationsButton"))) return;
    reportScreenshot(run, QStringLiteral("mp4-disagreement-list"));
    const QString save = QStringLiteral("saveMp4ChapterListCopyButton");
    if (!clickAndSettle(run, QStringLiteral("reviewMp4ChapterListRepairButton"))) return;
    const QVariantMap plan = dialogValue(run, "mp4RepairPlan").toMap();
    if (run.finished) return;
    // The save button must be disabled here and enabled after the acknowledgement below. The two
    // results together show that the acknowledgement is what unlocks saving.
    run.record("mp4ReviewListsRemovalAndRebuild", mp4PlanListsRemovalAndRebuild(plan, 2, 2) && !enabled(run, save));
    if (run.finished) return;
    scrollAndGrab(run, 240, QStringLiteral("mp4-rebuild-review"));
    if (run.finished || !acknowledge(run, QStringLiteral("mp4RepairAcknowledge"))) return;
    run.record("mp4ReviewAcknowledgementEnablesSave", enabled(run, save));
    if (run.finished) return;
    run.mp4RebuiltCopyPath = run.folder.filePath(QStringLiteral("MP4 rebuilt copy.m4a"));
    // Uses the plan read before the acknowledgement; reviewed() sets the one flag that differs.
    // The next phase reads the copy back from the path kept just above.
    run.document.saveReviewedMp4ChapterListCopy(reviewed(plan), QUrl::fromLocalFile(run.mp4RebuiltCopyPath));
}

void phaseRebuiltCopyRead(ChapterReportRun &run) {
    // Besides the copy's four rows, this compares the files it came from: a repair that wrote into
    // its source would pass the read-back and fail here.
    run.record("mp4ReviewedCopyReadbackAndSourcePreservation",
               mp4CopyReadsBack(run.check(), run.mp4RebuiltCopyPath,
                                {"chapterTimeline", "chapterSamples", "containerLayout", "audioDecode"}) &&
                   run.isCurrent(run.corruptedPath) && unchanged(run.mp4DisagreementPath, run.mp4DisagreementBytes) &&
                   fixtureUnchanged(run) && run.sourceUnchanged());
    reportScreenshot(run, QStringLiteral("mp4-rebuilt-copy"));
    if (!chapterReportClick(run, kCloseButton)) return;
    // Seeded from the fixture's bytes and not from the previous variant or copy, so the file
    // carries a single fault.
    seedAndCheck(run, seedMp4MalformedList(run.mp4FixtureBytes), QStringLiteral("MP4 malformed list.m4a"),
                 QStringLiteral("Could not seed malformed MP4 list"), run.mp4MalformedPath, run.mp4MalformedBytes);
}

void phaseMalformedChecked(ChapterReportRun &run) {
    run.record("mp4MalformedListIsolatedFromTrack", mp4MalformedListIsolated(run.check()) &&
                                                        unchanged(run.mp4MalformedPath, run.mp4MalformedBytes));
    if (!clickAndSettle(run, QStringLiteral("reviewMp4ChapterListRepairButton"))) return;
    const QVariantMap plan = dialogValue(run, "mp4RepairPlan").toMap();
    if (run.finished) return;
    // Here the plan has to name the whole atom as removed, unlike the disagreement, where it lists
    // two removed entries.
    run.record("mp4MalformedReviewShowsWholeAtomRemoval", mp4PlanRemovesMalformedAtom(plan));
    reportScreenshot(run, QStringLiteral("mp4-malformed-review"));
    if (!acknowledge(run, QStringLiteral("mp4RepairAcknowledge"))) return;
    run.mp4RecoveredPath = run.folder.filePath(QStringLiteral("MP4 recovered list.m4a"));
    run.document.saveReviewedMp4ChapterListCopy(reviewed(plan), QUrl::fromLocalFile(run.mp4RecoveredPath));
}

void phaseRecoveredListRead(ChapterReportRun &run) {
    run.record("mp4MalformedCopyRecoveredAndSourcePreserved",
               mp4CopyReadsBack(run.check(), run.mp4RecoveredPath,
                                {"containerLayout", "chapterSamples", "chapterTimeline", "audioDecode"}) &&
                   unchanged(run.mp4MalformedPath, run.mp4MalformedBytes) && fixtureUnchanged(run) &&
                   run.sourceUnchanged());
    reportScreenshot(run, QStringLiteral("mp4-malformed-recovered"));
    if (!chapterReportClick(run, kCloseButton)) return;
    seedAndCheck(run, seedMp4DamagedTextSample(run.mp4FixtureBytes), QStringLiteral("MP4 damaged text track.m4a"),
                 QStringLiteral("Could not seed damaged chapter text sample"), run.mp4DamagedPath,
                 run.mp4DamagedBytes);
}

// The fault now lies in the text track and not in the chapter list, so this phase uses the track's
// own plan, acknowledgement box, save button and save call.
void phaseDamagedChecked(ChapterReportRun &run) {
    run.record("mp4DamagedTextSampleIsolated",
               mp4DamagedTextSampleIsolated(run.check()) && unchanged(run.mp4DamagedPath, run.mp4DamagedBytes));
    const QVariantList nodes = chapterStructureGraphNodes(run);
    if (run.finished) return;
    run.record("mp4DamagedSampleMarkedInAtomTree", mp4DamagedSampleMarked(nodes));
    if (!clickAndSettle(run, QStringLiteral("showSampleMapButton"))) return;
    reportScreenshot(run, QStringLiteral("mp4-damaged-text-samples"));
    const QString save = QStringLiteral("saveMp4ChapterTrackCopyButton");
    if (!clickAndSettle(run, QStringLiteral("reviewMp4ChapterTrackRepairButton"))) return;
    const QVariantMap plan = dialogValue(run, "mp4TrackPlan").toMap();
    if (run.finished) return;
    // The same counts as for the list repair: two removed, two rebuilt, for the fixture's two
    // chapters.
    run.record("mp4TrackReviewShowsRetirementAndRebuild",
               mp4PlanListsRemovalAndRebuild(plan, 2, 2) && !enabled(run, save));
    if (run.finished) return;
    scrollAndGrab(run, 560, QStringLiteral("mp4-track-rebuild-review"));
    if (run.finished || !acknowledge(run, QStringLiteral("mp4TrackAcknowledge"))) return;
    run.record("mp4TrackReviewAcknowledgementEnablesSave", enabled(run, save));
    if (run.finished) return;
    run.mp4RebuiltTrackPath = run.folder.filePath(QStringLiteral("MP4 rebuilt text track.m4a"));
    run.document.saveReviewedMp4ChapterTrackCopy(reviewed(plan), QUrl::fromLocalFile(run.mp4RebuiltTrackPath));
}

void phaseRebuiltTrackRead(ChapterReportRun &run) {
    // The malformed variant is compared once more although its own repair is long done, so a late
    // write to it is noticed as well.
    run.record("mp4TrackCopyRecoveredAndSourcePreserved",
               mp4CopyReadsBack(run.check(), run.mp4RebuiltTrackPath,
                                {"containerLayout", "chapterSamples", "chapterTimeline", "audioDecode"}) &&
                   unchanged(run.mp4DamagedPath, run.mp4DamagedBytes) &&
                   unchanged(run.mp4MalformedPath, run.mp4MalformedBytes) && fixtureUnchanged(run) &&
                   run.sourceUnchanged());
    reportScreenshot(run, QStringLiteral("mp4-rebuilt-text-track"));
    if (!chapterReportClick(run, kCloseButton)) return;
    // The edit needs a healthy file, so the dialog goes back to the fixture; the next row waits
    // until the published check carries the fixture's path.
    checkFile(run, run.mp4FixturePath);
}

void phaseEditChapters(ChapterReportRun &run) {
    const QString review = QStringLiteral("reviewMp4ChapterTitlesButton");
    run.record("mp4HealthyTitleEditOffered", reportControlVisible(run, kChapterControls, review));
    if (run.finished || !clickAndSettle(run, review)) return;
    // Starting from the fixture's two chapters, two insertions make four and one deletion leaves
    // three, which is the draft size recorded below. The clicks must keep this order, since the
    // buttons are named by row number and the rows shift.
    for (const char *row : {"insertMp4ChapterButton0", "insertMp4ChapterButton1", "deleteMp4ChapterButton1"})
        if (!clickAndSettle(run, QLatin1String(row))) return;
    const QVariantList draft = dialogValue(run, "mp4TitleDraft").toList();
    if (run.finished) return;
    run.record("mp4ChapterAddDeleteControls", draft.size() == 3);
    // These values come back in mp4EditPlanShowsBothRepresentations and mp4EditedChaptersReadBack,
    // so they have to change together. The dash lies outside ASCII, so the title also tests the
    // text encoding on the way to the copy and back.
    const std::pair<const char *, QString> typing[] = {
        {"mp4ChapterTitleField0", QStringLiteral("Opening \u2014 Reviewed")},
        {"mp4ChapterTitleField1", QStringLiteral("Inserted")},
        {"mp4ChapterStartField1", QStringLiteral("2.000")},
        {"mp4ChapterTitleField2", QStringLiteral("Mid")},
        {"mp4ChapterStartField2", QStringLiteral("4.000")},
    };
    for (const auto &[field, value] : typing)
        if (!chapterReportSetText(run, QLatin1String(field), value)) return;
    // The typed fields settle before the preview is clicked, because the plan is made from the
    // draft they change.
    QCoreApplication::processEvents();
    const QString save = QStringLiteral("saveMp4ChapterTitlesButton");
    if (run.finished || !clickAndSettle(run, QStringLiteral("previewMp4ChapterTitlesButton"))) return;
    const QVariantMap plan = dialogValue(run, "mp4TitlePlan").toMap();
    if (run.finished) return;
    run.record("mp4TitleReviewShowsBothRepresentations",
               mp4EditPlanShowsBothRepresentations(plan) && !enabled(run, save));
    if (run.finished) return;
    scrollAndGrab(run, 260, QStringLiteral("mp4-title-edit-review"));
    if (run.finished || !acknowledge(run, QStringLiteral("mp4TitleAcknowledge"))) return;
    run.record("mp4TitleAcknowledgementEnablesCopy", enabled(run, save));
    if (run.finished) return;
    run.mp4EditedPath = run.folder.filePath(QStringLiteral("MP4 edited chapter titles.m4a"));
    run.document.saveReviewedMp4ChapterEditCopy(reviewed(plan), QUrl::fromLocalFile(run.mp4EditedPath));
}

void phaseEditedCopyRead(ChapterReportRun &run) {
    const QVariantMap check = run.check();
    run.record("mp4TitleCopyReadbackAndSourcePreservation",
               mp4CopyReadsBack(check, run.mp4EditedPath,
                                {"chapterSamples", "chapterTimeline", "containerLayout", "audioDecode"}) &&
                   mp4EditedChaptersReadBack(check) && fixtureUnchanged(run) &&
                   unchanged(run.mp4DamagedPath, run.mp4DamagedBytes) && run.sourceUnchanged());
    reportScreenshot(run, QStringLiteral("mp4-edited-titles-copy"));
    if (!chapterReportClick(run, kCloseButton)) return;
    // An empty text ends the report without an error, as this is the last phase.
    finishReport(run, QString());
}

// An empty map means there is no result to judge yet.
bool checkPublished(ChapterReportRun &run) { return !run.check().isEmpty(); }
// The gate already holds the step while the copy job is busy.
bool copyDone(ChapterReportRun &) { return true; }
// A stale check of another file must not let the edit start.
bool fixtureChecked(ChapterReportRun &run) {
    return run.check().value(QStringLiteral("path")).toString() == QFileInfo(run.mp4FixturePath).absoluteFilePath();
}

} // namespace

void startMp4ChapterPhases(ChapterReportRun &run) {
    // Without the fixture's bytes there is nothing to seed from or compare with, so the run ends
    // before the dialog is opened.
    if (run.mp4FixtureBytes.isEmpty()) {
        finishReport(run, QStringLiteral("Missing MP4 chapter smoke fixture"));
        return;
    }
    // Resized before the dialog opens, so the pictures that follow are taken at the wide size.
    run.window->resize(kChapterWideWindow);
    checkFile(run, run.mp4FixturePath);
}

// The condition of a row fits what the row before it started: a check waits for a published
// result, a saved copy uses copyDone, and the edit asks for the fixture's own check. A row taken
// out without lowering the 9, here and in the header, would leave an empty row at the end.
const std::array<ChapterPhase, 9> kMp4ChapterPhases{{
    {checkPublished, 200, phaseFixtureChecked},
    {checkPublished, 200, phaseDisagreementChecked},
    {copyDone, 200, phaseRebuiltCopyRead},
    {checkPublished, 200, phaseMalformedChecked},
    {copyDone, 200, phaseRecoveredListRead},
    {checkPublished, 200, phaseDamagedChecked},
    {copyDone, 200, phaseRebuiltTrackRead},
    {fixtureChecked, 200, phaseEditChapters},
    {copyDone, 200, phaseEditedCopyRead},
}};

} // namespace tonewright
