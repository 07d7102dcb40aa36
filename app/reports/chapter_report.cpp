/*
 * Drives the chapter editor through a scripted sequence on a private MP3 and records a named
 * verdict or text after its steps. Work moves through a table of phases: chapterReportStep picks
 * the row for the current phase, waits until the document is idle and the row is ready and due,
 * runs its action, then advances. The phases share one ChapterReportRun and build on each other:
 * records staged by one are written, read back, edited or damaged by later ones, so rows cannot be
 * reordered alone. Byte arrays taken before a risky step are the baseline for later comparisons.
 * After the last row here the same counter continues into the MP4 table.
 */
#include "reports/chapter_report.h"

#include "reports/chapter_report_run.h"
#include "reports/mp4_chapter_phases.h"
#include "worker/elementary_save.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include <algorithm>
#include <array>

namespace tonewright {

// Works in two stages because the duplicate has to bypass the normal save path. First it saves a
// valid copy whose extra chapter is called "later", then it overwrites those letters in the raw
// file. With the two records of the ID3 phases (chapter "intro", contents "root") the list grows
// to three, which is the count phaseOpenRepair expects. On failure `error` is set and `bytes`
// stays empty.
ChapterSeed seedDuplicateChapterId(const FileSnapshot &snapshot, const QVariantList &chapters,
                                   const QString &destination) {
    QVariantMap model = snapshot.fieldModel;
    QVariantList list = chapters;
    QVariantMap seed;
    // Each chapter overwrites `seed`, so the last one wins. A contents record is changed in a
    // temporary map, because toMap() returns a copy, and has to be assigned back to `entry` to
    // take effect.
    for (QVariant &entry : list) {
        QVariantMap record = entry.toMap();
        const QString kind = record.value(QStringLiteral("kind")).toString();
        if (kind == QLatin1String("chapter")) {
            seed = record;
        } else if (kind == QLatin1String("toc")) {
            record.insert(QStringLiteral("children"), QStringList{QStringLiteral("intro"), QStringLiteral("later")});
            entry = record;
        }
    }
    if (seed.isEmpty()) return {QStringLiteral("Could not find seed chapter"), {}};
    // The clone is a new record, so it must not carry the source index of the chapter it was
    // copied from.
    seed.remove(QStringLiteral("sourceIndex"));
    seed.insert(QStringLiteral("elementId"), QStringLiteral("later"));
    seed.insert(QStringLiteral("title"), QStringLiteral("Later"));
    seed.insert(QStringLiteral("startTime"), 3000);
    seed.insert(QStringLiteral("endTime"), 4000);
    list.append(seed);
    model.insert(QStringLiteral("__chapters"), list);

    const FileResult saved = saveCopy(snapshot, model, destination, CancelFlag());
    if (!saved.ok) return {QStringLiteral("Could not seed chapter repair workflow: ") + saved.message, {}};

    QByteArray bytes = readReportFile(destination);
    // The second search starts four bytes on, past the first match, or it would find the same
    // frame again. A missing first frame gives -1 for both.
    const qsizetype first = bytes.indexOf("CHAP");
    const qsizetype second = first < 0 ? -1 : bytes.indexOf("CHAP", first + 4);
    // An ID3v2 frame header is ten bytes (four of ID, four of size, two of flags), so the element
    // ID starts at second + 10. The explicit length 6 keeps the terminating zero in the
    // comparison, which proves the ID is exactly "later" and not a longer one. Near the end of the
    // file mid() returns fewer bytes and the test simply fails.
    if (second < 0 || bytes.mid(second + 10, 6) != QByteArray("later\0", 6))
        return {QStringLiteral("Could not locate second chapter record"), {}};
    // "later" and "intro" are both five bytes, so the frame size, the tag size and every offset
    // behind them still hold. A replacement of another length would damage more than the ID.
    bytes.replace(second + 10, 5, "intro");
    QFile file(destination);
    // A short write counts as a failure, since a truncated file would test something other than a
    // duplicate ID.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return {QStringLiteral("Could not seed duplicate-ID chapter"), {}};
    file.close();
    return {QString(), bytes};
}

namespace {

constexpr QSize kCompactWindow(760, 620);
const ReportTiming kChapterTiming{80, 60000};

// An ID3v2.4 header that claims a 268,435,455-byte tag, then seven letters.
const QByteArray kBrokenBytes = QByteArrayLiteral("ID3\x04\x00\x00\x7f\x7f\x7f\x7fgarbage");
// Both titles mix Latin and Japanese letters, so the text has to survive typing, and the written
// one also the save and the readback.
const QString kIntroTitle = QStringLiteral("Introduction 日本語");
const QString kWrittenTitle = QStringLiteral("Written chapter 日本語");

QVariant readProperty(ChapterReportRun &run, const QString &name, const char *property) {
    return reportControlProperty(run, kChapterControls, name, property);
}

bool visible(ChapterReportRun &run, const QString &name) { return reportControlVisible(run, kChapterControls, name); }

bool navigationAllowed(const ChapterReportRun &run) { return run.window->property("navigationAllowed").toBool(); }

const QString kDialog = QStringLiteral("chapterEditDialog");
const QString kApply = QStringLiteral("chapterApplyButton");

// Runs once the file is open and the window exposed. It stages a title, goes to the chapter page
// and leaves the chapter dialog opening for phaseChapterTimes to fill.
void phaseOpenChapterDialog(ChapterReportRun &run) {
    run.record("windowVisible", true);
    run.record("windowFocusAtStart", run.window->isActive() ? QStringLiteral("active") : QStringLiteral("background"));
    run.record("chaptersAvailable", run.document.chaptersWritable());
    run.document.setField(QStringLiteral("title"), QStringLiteral("Chapter smoke"));
    if (!chapterReportClick(run, QStringLiteral("metaTab"))) return;
    QObject *menuItem = chapterReportFindControl(run, QStringLiteral("metadataChaptersTab"));
    if (!menuItem) return;
    // The page is reached by raising the menu item's signal instead of clicking it. The direct
    // connection runs the handlers before this call returns, so the page has been requested by the
    // time the add button is clicked.
    QMetaObject::invokeMethod(menuItem, "triggered", Qt::DirectConnection);
    chapterReportClick(run, QStringLiteral("addChapterButton"));
}

void phaseChapterTimes(ChapterReportRun &run) {
    run.record("chapterDialogGuardsNavigation", visible(run, kDialog) && !navigationAllowed(run));
    if (run.finished || !chapterReportSetText(run, QStringLiteral("chapterIdField"), QStringLiteral("intro")) ||
        !chapterReportSetText(run, QStringLiteral("chapterTitleField"), kIntroTitle) ||
        !chapterReportSetText(run, QStringLiteral("chapterStartField"), QStringLiteral("1.000")) ||
        !chapterReportSetText(run, QStringLiteral("chapterEndField"), QStringLiteral("0.500")))
        return;
    // The end lies before the start: refused, the draft kept.
    if (!chapterReportClick(run, kApply)) return;
    // Start 1.000 with end 0.500 must leave three traces: no staged record, the dialog still open,
    // and a validation text shown.
    run.record("invalidTimesKeepDraft", run.chapters().isEmpty() && visible(run, kDialog) &&
                                            !readProperty(run, kDialog, "validation").toString().isEmpty());
    // Only the end is retyped; the other fields must still hold their values from the refused
    // attempt, and the next phase looks for the result.
    if (run.finished || !chapterReportSetText(run, QStringLiteral("chapterEndField"), QStringLiteral("2.600"))) return;
    reportScreenshot(run, QStringLiteral("chapter-dialog"));
    chapterReportClick(run, kApply);
}

void phaseOpenContentsDialog(ChapterReportRun &run) {
    const QVariantList chapters = run.chapters();
    // The typed "2.600" seconds must arrive as 2600 milliseconds in a single record. The document
    // is dirty while the source file still has its first bytes, so the change is staged and not
    // yet written.
    run.record("chapterControlsStageExactDraft",
               chapters.size() == 1 && chapters.at(0).toMap().value(QStringLiteral("endTime")).toLongLong() == 2600 &&
                   run.document.dirty() && run.sourceUnchanged());
    chapterReportClick(run, QStringLiteral("addChapterTocButton"));
}

void phaseContentsLinks(ChapterReportRun &run) {
    const QString children = QStringLiteral("chapterChildrenField");
    if (!chapterReportSetText(run, QStringLiteral("chapterIdField"), QStringLiteral("root")) ||
        !chapterReportSetText(run, QStringLiteral("chapterTitleField"), QStringLiteral("Contents")) ||
        !chapterReportSetText(run, children, QStringLiteral("missing")))
        return;
    // A child that names no record: refused.
    if (!chapterReportClick(run, kApply)) return;
    // One record means that the chapter is still there and the contents record was not added.
    run.record("danglingContentsKeepDraft", run.holds(1) && visible(run, kDialog));
    if (run.finished || !chapterReportSetText(run, children, QStringLiteral("intro"))) return;
    reportScreenshot(run, QStringLiteral("contents-dialog"));
    chapterReportClick(run, kApply);
}

void phaseWriteReviewAndCopy(ChapterReportRun &run) {
    const QVariantList chapters = run.chapters();
    // The contents record was added after the chapter, so it is looked for at the end of the list.
    run.record("contentsControlsStageLinks",
               chapters.size() == 2 && chapters.constLast().toMap().value(QStringLiteral("children")).toStringList() ==
                                           QStringList{QStringLiteral("intro")});
    if (!chapterReportFindControl(run, QStringLiteral("chapterHierarchy"))) return;
    run.record("hierarchyPresent", true);
    reportScreenshot(run, QStringLiteral("hierarchy"));
    if (!chapterReportClick(run, QStringLiteral("metaWriteButton"))) return;
    run.record("writeReviewVisible", visible(run, QStringLiteral("writeConfirmation")));
    if (run.finished) return;
    reportScreenshot(run, QStringLiteral("write-review"));
    // The confirmation stays on screen: the copy goes on by method calls.
    run.document.cancelWriteMetadata();
    // The next row waits on copyAdopted: the copy must have become the open file and the document
    // must be clean before anything is read back.
    run.document.saveCopy(QUrl::fromLocalFile(run.copyPath));
}

// The document now works on the copy. Its bytes are kept here, before the write in place, because
// the backup made by that write is compared with them in phaseReferencedRemoval and
// phaseStructureReview.
void phaseEditSavedChapter(ChapterReportRun &run) {
    run.record("copyReadbackAndOriginalPreserved", run.holds(2) && run.sourceUnchanged());
    run.copyBytes = readReportFile(run.copyPath);
    const QVariantList chapters = run.chapters();
    int index = 0;
    // The position of "intro" is looked up afresh, as the order after the readback need not be the
    // order in which the records were staged.
    for (int i = 0; i < chapters.size(); ++i)
        if (chapters.at(i).toMap().value(QStringLiteral("elementId")).toString() == QLatin1String("intro")) index = i;
    reportChoose(run, kChapterControls, QStringLiteral("chapterRecordSelector"), index);
    if (run.finished) return;
    chapterReportClick(run, QStringLiteral("editChapterButton"));
}

void phaseWriteInPlace(ChapterReportRun &run) {
    if (!chapterReportSetText(run, QStringLiteral("chapterTitleField"), kWrittenTitle)) return;
    // The order matters: apply stages the new title, write opens the review, and confirm starts
    // the write. The next row waits until the document is clean again.
    reportClickControls(run, kChapterControls,
                        {kApply, QStringLiteral("metaWriteButton"), QStringLiteral("confirmMetaWriteButton")});
}

void phaseReferencedRemoval(ChapterReportRun &run) {
    // The backup must equal the copy as it was before this write, while the preview must already
    // show the new title.
    run.record("writeBackupAndChapterReadback",
               readReportFile(run.document.lastBackup()) == run.copyBytes && run.holds(2) &&
                   readProperty(run, QStringLiteral("chapterPreview"), "text").toString().startsWith(kWrittenTitle) &&
                   run.sourceUnchanged());
    // "root" links the selected "intro": the removal must be refused.
    if (run.finished || !chapterReportClick(run, QStringLiteral("removeChapterButton"))) return;
    // A clean document still holding two records shows that the refused removal staged nothing.
    run.record("referencedRemovalRefuses", !run.document.dirty() && run.holds(2));
    // The resize comes last so that the next row's 300 ms wait passes before the compact
    // screenshot is taken.
    run.window->resize(kCompactWindow);
}

void phaseCompactChapters(ChapterReportRun &run) {
    reportScreenshot(run, QStringLiteral("compact-chapters"));
    chapterReportClick(run, QStringLiteral("editChapterButton"));
}

void phaseCompactDialog(ChapterReportRun &run) {
    run.record("compactDialogFits", readProperty(run, kDialog, "width").toReal() <= run.window->width() &&
                                        readProperty(run, kDialog, "height").toReal() <= run.window->height());
    if (run.finished) return;
    reportScreenshot(run, QStringLiteral("compact-dialog"));
    // This text is typed only to be thrown away. The next phase expects Escape to close the dialog
    // and leave the document clean with its two records.
    if (!chapterReportSetText(run, QStringLiteral("chapterTitleField"), QStringLiteral("Cancelled draft"))) return;
    reportKeyClick(run.window, Qt::Key_Escape);
}

void phaseCheckCopyStructure(ChapterReportRun &run) {
    run.record("escapePreservesDraft", !visible(run, kDialog) && !run.document.dirty() && run.holds(2));
    if (run.finished) return;
    reportClickControls(run, kChapterControls,
                        {QStringLiteral("chapterCheckStructureButton"), QStringLiteral("checkCurrentStructureButton")});
}

void phaseStructureReview(ChapterReportRun &run) {
    // A structure check only reads, so the document, its backup and the source are compared with
    // the same baselines as before the check.
    run.record("structureCheckPreservesDocumentAndBackup",
               !run.document.dirty() && run.holds(2) &&
                   readReportFile(run.document.lastBackup()) == run.copyBytes && run.sourceUnchanged());
    run.record("completeDecodeAndContainerCheck",
               run.checkStatus("container") == QLatin1String("passed") &&
                   run.checkStatus("audioDecode") == QLatin1String("passed") &&
                   run.check().value(QStringLiteral("chapters")).toList().size() == 2);
    run.record("structureReviewGuardsNavigation",
               visible(run, QStringLiteral("structureCheckDialog")) && !navigationAllowed(run));
    if (run.finished) return;
    reportScreenshot(run, QStringLiteral("structure-review"));
    chapterReportClick(run, QStringLiteral("closeStructureCheckButton"));
}

void phaseCheckBrokenFile(ChapterReportRun &run) {
    run.record("structureReviewClosesCleanly",
               !visible(run, QStringLiteral("structureCheckDialog")) && !run.document.dirty());
    if (run.finished || !chapterReportClick(run, QStringLiteral("chapterCheckStructureButton"))) return;
    // The button brings up the check dialog, which the next phase closes, and the method call then
    // directs the check to the broken file without a file picker. The copy stays the open document
    // throughout.
    run.document.checkFileStructure(QUrl::fromLocalFile(run.brokenPath));
}

void phaseSeedDuplicateId(ChapterReportRun &run) {
    // The broken file must be reported as needing attention, with its metadata unverified and its
    // audio not passed.
    run.record("malformedFileReviewIsNotHealthy",
               run.check().value(QStringLiteral("status")).toString() == QLatin1String("attention") &&
                   run.checkStatus("metadata") == QLatin1String("unverified") &&
                   run.checkStatus("audioDecode") != QLatin1String("passed"));
    // Checking another file must neither replace the open document nor change either file on disk.
    run.record("separateMalformedCheckPreservesCurrentDocument",
               run.isCurrent(run.copyPath) && !run.document.dirty() && run.holds(2) &&
                   readReportFile(run.brokenPath) == run.brokenBytes && run.sourceUnchanged());
    reportScreenshot(run, QStringLiteral("malformed-structure"));
    if (!chapterReportClick(run, QStringLiteral("closeStructureCheckButton"))) return;
    // The seed is built from the copy, which is still the open document here; requestOpen below
    // then switches to the seeded file. The bytes are kept as the baseline for the repair's
    // backup.
    const ChapterSeed seed = seedDuplicateChapterId(run.document.fileSnapshot(), run.chapters(), run.corruptedPath);
    if (!seed.error.isEmpty()) {
        finishReport(run, seed.error);
        return;
    }
    run.corruptedBytes = seed.bytes;
    run.document.requestOpen(QUrl::fromLocalFile(run.corruptedPath));
}

void phaseOpenRepair(ChapterReportRun &run) {
    // Three records are the original chapter, the contents record and the added chapter. They are
    // listed, but a repeated ID must make chapter editing unavailable.
    run.record("duplicateIdBlocksOrdinaryEditing", !run.document.chaptersWritable() && run.holds(3));
    chapterReportClick(run, QStringLiteral("chapterRepairButton"));
}

// Walks the whole repair in one phase: choose a source record, preview the plan, acknowledge it,
// stage it and confirm the write. The steps depend on one another, so a failed click returns at
// once.
void phaseReviewRepair(ChapterReportRun &run) {
    run.record("repairChecksWholeFile", run.checkStatus("container") == QLatin1String("passed") &&
                                            run.checkStatus("audioDecode") == QLatin1String("passed"));
    const QString dialog = QStringLiteral("chapterRepairDialog");
    if (!chapterReportFindControl(run, dialog)) return;
    // The last inspected chapter: in the seeded file, the second "intro".
    int ordinal = -1;
    // The index comes from the metadata as inspected in the file. Element IDs cannot tell the two
    // "intro" chapters apart, but the source index can, and it also forms the name of the control
    // to click: an index of 2 gives "chapterRepairSource2".
    const QVariantList inspected = run.document.originalMetadata().value(QStringLiteral("chapters")).toList();
    for (const QVariant &entry : inspected) {
        const QVariantMap record = entry.toMap();
        if (record.value(QStringLiteral("kind")).toString() == QLatin1String("chapter"))
            ordinal = record.value(QStringLiteral("sourceIndex")).toInt();
    }
    if (ordinal < 0) {
        finishReport(run, QStringLiteral("No inspected chapter ordinal for repair"));
        return;
    }
    if (!chapterReportClick(run, QStringLiteral("chapterRepairSource") + QString::number(ordinal))) {
        finishReport(run, QStringLiteral("Could not select inspected repair record"));
        return;
    }
    if (!chapterReportClick(run, QStringLiteral("chapterRepairPreviewButton"))) return;
    const QVariantMap plan = plainVariant(readProperty(run, dialog, "plan")).toMap();
    if (run.finished) return;
    QStringList keys = plan.keys();
    std::sort(keys.begin(), keys.end());
    // The error and the keys are recorded as text beside the verdict, so a failed plan can be
    // understood from the report alone.
    run.record("repairPlanError", plan.value(QStringLiteral("error")).toString());
    run.record("repairPlanKeys", keys.join(QLatin1Char(',')));
    run.record("repairReviewListsCompleteRemovals", plan.value(QStringLiteral("ok")).toBool() &&
                                                        plan.value(QStringLiteral("removed")).toList().size() == 2 &&
                                                        plan.value(QStringLiteral("records")).toList().size() == 2);
    reportScreenshot(run, QStringLiteral("repair-source"));
    reportScrollTo(run, kChapterControls, QStringLiteral("chapterRepairScroll"), 420);
    if (run.finished) return;
    // Lets pending events run so that the scrolled view settles before the second screenshot.
    // Other handlers can run here too, hence the second look at `finished`.
    QCoreApplication::processEvents();
    if (run.finished) return; // the time-out may have ended the run meanwhile
    reportScreenshot(run, QStringLiteral("repair-review"));
    QObject *acknowledge = chapterReportFindControl(run, QStringLiteral("chapterRepairAcknowledge"));
    if (!acknowledge) return;
    // The box is ticked through its property and not by a click, and before the stage button is
    // pressed.
    acknowledge->setProperty("checked", true);
    if (!chapterReportClick(run, QStringLiteral("chapterRepairStageButton"))) return;
    // Staging alone must not write: the repair is pending, the metadata is frozen and the document
    // is dirty.
    run.record("repairStagesReviewedDraft",
               run.document.chapterRepairStaged() && run.document.metadataFrozen() && run.document.dirty());
    if (!chapterReportClick(run, QStringLiteral("metaWriteButton"))) return;
    run.record("repairForcesFinalWriteReview", visible(run, QStringLiteral("writeConfirmation")));
    if (run.finished) return;
    reportScreenshot(run, QStringLiteral("repair-write-review"));
    chapterReportClick(run, QStringLiteral("confirmMetaWriteButton"));
}

void phaseRepairReadBack(ChapterReportRun &run) {
    // The backup must hold the damaged file exactly as seeded. The repaired one must be editable
    // again with two records, down from three.
    run.record("repairBackupAndCleanReadback", readReportFile(run.document.lastBackup()) == run.corruptedBytes &&
                                                   run.document.chaptersWritable() && run.holds(2) &&
                                                   run.sourceUnchanged());
    // Prepares the MP4 part from within the last ID3 row. The step routine then advances the phase
    // to 17, the first MP4 row.
    startMp4ChapterPhases(run);
}

// For rows that follow a dialog action and need only their time to pass; the busy test in
// chapterReportStep still applies to them.
bool always(ChapterReportRun &) { return true; }
bool fileOpenAndWindowExposed(ChapterReportRun &run) { return firstPhaseReady(run, run.document, false); }
bool copyAdopted(ChapterReportRun &run) { return run.isCurrent(run.copyPath) && !run.document.dirty(); }
bool documentClean(ChapterReportRun &run) { return !run.document.dirty(); }
bool checkPublished(ChapterReportRun &run) { return !run.check().isEmpty(); }
bool corruptedOpen(ChapterReportRun &run) { return run.isCurrent(run.corruptedPath); }

// Phase n is row n; a row that completes moves the run to the next one.
const std::array<ChapterPhase, 17> kChapterPhases{{
    {fileOpenAndWindowExposed, -1, phaseOpenChapterDialog},
    {always, 200, phaseChapterTimes},
    {always, 200, phaseOpenContentsDialog},
    {always, 200, phaseContentsLinks},
    {always, 200, phaseWriteReviewAndCopy},
    {copyAdopted, 200, phaseEditSavedChapter},
    {always, 200, phaseWriteInPlace},
    {documentClean, 200, phaseReferencedRemoval},
    {always, 300, phaseCompactChapters},
    {always, 200, phaseCompactDialog},
    {always, 200, phaseCheckCopyStructure},
    {checkPublished, 200, phaseStructureReview},
    {always, 200, phaseCheckBrokenFile},
    {checkPublished, 200, phaseSeedDuplicateId},
    {corruptedOpen, 200, phaseOpenRepair},
    {checkPublished, 200, phaseReviewRepair},
    {documentClean, 200, phaseRepairReadBack},
}};

QString chapterReportTimeout(const ChapterReportRun &run) {
    return QStringLiteral("Chapter workflow timed out: ") + run.document.errorText();
}

// Called repeatedly by the report loop and does at most one phase per call. While the document is
// busy it returns at once, so no row has to test for that itself. Phases 0 to 16 are rows of the
// table above; phase 17 maps to 17 - 17 = 0, the first MP4 row. Past the last row of both tables
// it does nothing.
void chapterReportStep(ChapterReportRun &run) {
    const auto id3Rows = int(kChapterPhases.size());
    if (run.document.busy() || run.phase < 0 || run.phase >= id3Rows + int(kMp4ChapterPhases.size())) return;
    const ChapterPhase &row = run.phase < id3Rows ? kChapterPhases[std::size_t(run.phase)]
                                                  : kMp4ChapterPhases[std::size_t(run.phase - id3Rows)];
    // A wait of -1 is passed as soon as `ready` holds, since no elapsed time is below zero.
    if (!row.ready(run) || !phaseDue(run, run.phase, row.waitMs)) return;
    row.act(run);
    // An action that ended the run must not move the phase on.
    if (!run.finished) advancePhase(run);
}

} // namespace

// Prepares the files and baselines first, then connects, then opens the source. `run` lives on
// this stack frame and the callbacks hold references to it, which works because runReportLoop
// returns only when the run is over.
int runChapterReport(QGuiApplication &application, AudioDocument &document, QQuickWindow *window,
                     const QString &smokeFixture, const QString &output) {
    ChapterReportRun run(application, document, window, output);
    // The MP4 fixture is expected beside the report output under a fixed name, and its bytes are
    // read before any phase runs.
    run.mp4FixturePath = QFileInfo(output).absoluteDir().filePath(QStringLiteral("chapters.m4a"));
    run.mp4FixtureBytes = readReportFile(run.mp4FixturePath);
    if (!copyReportFixture(run, smokeFixture, QStringLiteral("Chapter source.mp3"))) return 1;
    run.sourcePath = run.fixturePaths.constFirst();
    // Read before the document opens the file, so that sourceUnchanged() compares with the
    // untouched fixture.
    run.sourceBytes = readReportFile(run.sourcePath);
    run.copyPath = run.folder.filePath(QStringLiteral("Chapter copy.mp3"));
    run.corruptedPath = run.folder.filePath(QStringLiteral("Corrupted chapters.mp3"));
    // An empty path means that the fixture could not be written.
    run.brokenPath = writeReportFixture(run, QStringLiteral("Broken.mp3"), kBrokenBytes);
    if (run.brokenPath.isEmpty()) return 1;
    run.brokenBytes = kBrokenBytes;
    // Connected before requestOpen, so that a failure of the very first open is reported too.
    // Using the run's context object as receiver ends the connection together with the run that
    // the lambda refers to.
    QObject::connect(&document, &AudioDocument::operationFinished, &run.context,
                     [&run, &document](const QString &, bool succeeded) {
                         reportOperationFailed(run, document, succeeded);
                     });

    beginReport(run, kChapterWideWindow);
    document.setVolume(0);
    document.requestOpen(QUrl::fromLocalFile(run.sourcePath));
    return runReportLoop(
        run, kChapterTiming, [&run] { chapterReportStep(run); },
        [&run] { return chapterReportTimeout(run); });
}

} // namespace tonewright
