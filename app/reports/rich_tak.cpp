/*
 * Takes one TAK fixture at a time through phases 81 to 86, where each step returns early until the
 * document has caught up with the step before. The source path and bytes stay fixed for a variant,
 * while takCopyBytes is read again before each write so that the backup can be compared with it.
 * The last step moves to the next fixture and goes back to the first phase, or finishes the run
 * when the list is used up.
 */
#include "reports/rich_tak.h"

#include "reports/rich_format_seeds.h"

#include <QFile>
#include <QVariantMap>

namespace tonewright::rich {

namespace {

const QString kNote = QStringLiteral("TAK-NOTE");
// The first value is typed into the dialog, and the whole list is expected back.
const QStringList kNoteValues{QStringLiteral("TAK Unicode 日本語")};
const QString kComposer = QStringLiteral("TAK Composer 日本語");
const QString kEditedTitle = QStringLiteral("TAK edited title");

// With index 2, "writeReview" becomes "tak_2_writeReview", which keeps the variants' answers apart
// in the report.
QString key(const RichReportRun &run, const char *name) {
    return QStringLiteral("tak_%1_").arg(run.takIndex) + QLatin1String(name);
}

void recordVariant(RichReportRun &run, const char *name, bool held) { record(run, key(run, name), held); }

bool sourceKept(const RichReportRun &run) { return readWholeFile(run.takSourcePath) == run.takBytes; }

// Holds only if takCopyBytes was read after the previous write and before the latest one.
bool backupIsCopyBefore(const RichReportRun &run) {
    return readWholeFile(run.document.lastBackup()) == run.takCopyBytes;
}

void stepTakOpened(RichReportRun &run) {
    if (!currentPathIs(run, run.takSourcePath)) return;
    recordVariant(run, "richCapabilities",
                  run.document.formatLabel() == QStringLiteral("TAK") && run.document.artworkWritable() &&
                      run.document.metadataDetails().value(QStringLiteral("writableFields")).toList().size() == 22 &&
                      !run.document.compatibilityAvailable());
    if (!enterComposerNoteAndFront(run, kComposer, kNote, kNoteValues.first())) return;
    run.phase = 82;
}

void stepTakArtworkImported(RichReportRun &run) {
    // The import finishes later; saving before the picture is in the draft would give a copy
    // without it.
    if (pictureCount(run) != 1) return;
    run.document.saveCopy(fileUrl(run.takCopyPath));
    run.phase = 83;
}

// Acts again on every tick until the artwork preview shows the picture.
void stepTakCopyOpened(RichReportRun &run) {
    if (run.document.dirty() || !currentPathIs(run, run.takCopyPath)) return;
    run.takCopyBytes = readWholeFile(run.takCopyPath);
    // The copy must begin with the source's bytes unchanged: for a source of 1000 bytes, its first
    // 1000 are the same and the tags follow. The emptiness test is needed because any array starts
    // with an empty one.
    recordVariant(run, "copyAndNativeBytes",
                  sourceKept(run) && !run.takBytes.isEmpty() && run.takCopyBytes.startsWith(run.takBytes) &&
                      fieldText(run, QStringLiteral("composer")) == kComposer &&
                      customFieldValues(run, kNote, kNoteValues));
    click(run, QStringLiteral("metadataArtworkTab"));
    if (!artworkPreviewReady(run)) return;
    reportScreenshot(run, QStringLiteral("tak-artwork-") + QString::number(run.takIndex));
    startCountedPlayback(run);
    run.phase = 84;
}

void stepTakPlayed(RichReportRun &run) {
    if (!playbackCounted(run)) return;
    // Playback stops before the same file is written. The row added here is also what the final
    // verdict counts.
    run.takResults.append(stopCountedPlayback(run, run.takList.at(run.takIndex)));
    click(run, QStringLiteral("metadataFieldsTab"));
    if (!richReportSetText(run, QStringLiteral("titleField"), kEditedTitle)) return;
    // The confirmation has to be on for the check below, and the removal write in the next step
    // clicks its confirm button too.
    run.document.setSetting(QStringLiteral("confirmWrite"), true);
    click(run, QStringLiteral("metaWriteButton"));
    recordVariant(run, "writeReview", controlFlag(run, QStringLiteral("writeConfirmation"), "visible"));
    reportScreenshot(run, QStringLiteral("tak-write-") + QString::number(run.takIndex));
    click(run, QStringLiteral("confirmMetaWriteButton"));
    run.phase = 85;
}

void stepTakWritten(RichReportRun &run) {
    if (run.document.dirty()) return;
    recordVariant(run, "writeBackupAndRich",
                  backupIsCopyBefore(run) && sourceKept(run) && customFieldValues(run, kNote, kNoteValues) &&
                      pictureCount(run) == 1 && fieldText(run, QStringLiteral("title")) == kEditedTitle);
    // Read only after the backup check, which still needs the older bytes; from here on it is what
    // the next backup must equal.
    run.takCopyBytes = readWholeFile(run.takCopyPath);
    run.document.removeArtwork(0);
    click(run, QStringLiteral("metaWriteButton"));
    click(run, QStringLiteral("confirmMetaWriteButton"));
    run.phase = 86;
}

void stepTakArtworkRemoved(RichReportRun &run) {
    if (run.document.dirty()) return;
    recordVariant(run, "removeArtworkBackup",
                  backupIsCopyBefore(run) && pictureCount(run) == 0 && sourceKept(run) &&
                      customFieldValues(run, kNote, kNoteValues));
    // With three fixtures, index 0 becomes 1 and a new round starts; when 2 becomes 3 the verdict
    // follows.
    ++run.takIndex;
    if (run.takIndex < run.takList.size()) {
        if (!copyTakFixture(run)) {
            richReportFinish(run, QStringLiteral("Cannot isolate next TAK variant"));
            return;
        }
        run.phase = kFirstTakPhase;
        return;
    }
    run.report.set(QStringLiteral("takNativePlayback"), run.takResults);
    // This compares the number of playback rows with the number of fixtures; the separate checks
    // stay under their own keys.
    record(run, QStringLiteral("allTakVariantsVerified"), run.takResults.size() == run.takList.size());
    richReportFinish(run, QString());
}

} // namespace

bool copyTakFixture(RichReportRun &run) {
    const QString name = run.takList.at(run.takIndex);
    const FormatCopyNames names = takCopyNames(run.takIndex);
    run.takSourcePath = run.inFolder(names.source);
    run.takCopyPath = run.inFolder(names.copy);
    // QFile::copy does not overwrite, so a file already at the target path makes this fail.
    if (!QFile::copy(richFormatFixturePath(run.smokeFixturePath, name), run.takSourcePath)) return false;
    run.takBytes = readWholeFile(run.takSourcePath);
    run.document.requestOpen(fileUrl(run.takSourcePath));
    return true;
}

// The order follows the phases, from 81 for the first entry to 86 for the last. The steps set
// those numbers as literals, so adding a step means renumbering them.
const std::array<RichStep, 6> kTakSteps = {stepTakOpened,     stepTakArtworkImported, stepTakCopyOpened,
                                           stepTakPlayed,     stepTakWritten,         stepTakArtworkRemoved};

} // namespace tonewright::rich
