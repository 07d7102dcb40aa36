/*
 * Runs a list of raw audio files through the same ten phases, one file at a time, working through
 * the window's controls and recording results under keys that carry the file's index. Each round
 * tags the source, saves a copy, plays it, converts its tag, then adds and removes an ID3v1
 * trailer. The steps share two snapshots: elementaryBytes, the source that must stay unchanged,
 * and elementaryEditedBytes, the copy before its next write, which the following backup check
 * needs. The last step either starts the round again with the next index or passes the run to the
 * TAK phases.
 */
#include "reports/rich_elementary.h"

#include "reports/rich_format_seeds.h"
#include "reports/rich_tak.h"

#include <QFile>
#include <QVariantMap>

namespace tonewright::rich {

namespace {

const QString kNote = QStringLiteral("RAW-NOTE");
const QStringList kNoteValues{QStringLiteral("Raw Unicode 日本語")};
const QString kComposer = QStringLiteral("Raw Composer 日本語");

// The index keeps the variants' results apart: for variant 0, "richCapabilities" becomes
// "elementary_0_richCapabilities".
QString key(const RichReportRun &run, const char *name) {
    return QStringLiteral("elementary_%1_").arg(run.elementaryIndex) + QLatin1String(name);
}

void recordVariant(RichReportRun &run, const char *name, bool held) { record(run, key(run, name), held); }

// The stem brings its own trailing dash, so "elementary-artwork-" gives "elementary-artwork-0" for
// the first variant.
QString shotName(const RichReportRun &run, const char *stem) {
    return QLatin1String(stem) + QString::number(run.elementaryIndex);
}

// Reads the source from disk again, so a write that reached it by mistake would show.
bool sourceKept(const RichReportRun &run) {
    return readWholeFile(run.elementarySourcePath) == run.elementaryBytes;
}

bool richDraftHeld(const RichReportRun &run) {
    return customFieldValues(run, kNote, kNoteValues) && pictureCount(run) == 1;
}

// Holds when elementaryEditedBytes was read after the previous write and before the latest one. A
// step that checks a write must therefore call this first and refresh the snapshot afterwards.
bool backupIsEditedBefore(const RichReportRun &run) {
    return readWholeFile(run.document.lastBackup()) == run.elementaryEditedBytes;
}

// Without an "id3v1" entry this is an empty map, in which text reads as empty and flags as false.
QVariantMap trailer(const RichReportRun &run) {
    return run.document.originalMetadata().value(QStringLiteral("id3v1")).toMap();
}

bool secondaryReady(const RichReportRun &run) {
    return run.document.secondaryReportMap().value(QStringLiteral("ready")).toBool();
}

void stepRawOpened(RichReportRun &run) {
    if (!currentPathIs(run, run.elementarySourcePath)) return;
    recordVariant(run, "richCapabilities",
                  run.document.compatibilityAvailable() && run.document.secondaryAvailable() &&
                      run.document.artworkWritable() &&
                      run.document.metadataDetails().value(QStringLiteral("writableFields")).toList().size() == 22);
    // The fields tab is selected before its text fields are filled in. The title typed here is the
    // one stepRawTrailerWritten expects in the ID3v1 trailer.
    click(run, QStringLiteral("metadataFieldsTab"));
    if (!richReportSetText(run, QStringLiteral("titleField"), QStringLiteral("Raw title")) ||
        !richReportSetText(run, QStringLiteral("artistField"), QStringLiteral("Raw artist")) ||
        !richReportSetText(run, QStringLiteral("genreField"), QStringLiteral("Rock")))
        return;
    if (!enterComposerNoteAndFront(run, kComposer, kNote, kNoteValues.first())) return;
    run.phase = 72;
}

void stepRawArtworkImported(RichReportRun &run) {
    // One picture means the front image has arrived, so the copy saved here contains it.
    if (pictureCount(run) != 1) return;
    run.document.saveCopy(fileUrl(run.elementaryEditedPath));
    run.phase = 73;
}

// Acts again on every tick until the artwork preview shows the picture.
void stepRawCopyOpened(RichReportRun &run) {
    if (run.document.dirty() || !currentPathIs(run, run.elementaryEditedPath)) return;
    recordVariant(run, "copyOriginalAndRichReadback",
                  sourceKept(run) && fieldText(run, QStringLiteral("composer")) == kComposer && richDraftHeld(run));
    // The file before conversion, for the backup check in stepRawConverted. Repeated ticks read
    // the same content, as nothing is written until the phase moves on.
    run.elementaryEditedBytes = readWholeFile(run.elementaryEditedPath);
    click(run, QStringLiteral("metadataArtworkTab"));
    if (!artworkPreviewReady(run)) return;
    recordVariant(run, "loadedArtwork", true);
    reportScreenshot(run, shotName(run, "elementary-artwork-"));
    startCountedPlayback(run);
    run.phase = 74;
}

void stepRawPlayed(RichReportRun &run) {
    if (!playbackCounted(run)) return;
    // One row per variant, labelled with the fixture's name. The phase changes in the same call,
    // so a variant cannot add a second row; the final check compares the number of rows with the
    // number of files.
    QJsonObject row = stopCountedPlayback(run, run.elementaryList.at(run.elementaryIndex));
    row.insert(QStringLiteral("format"), run.document.formatLabel());
    run.elementaryResults.append(row);
    click(run, QStringLiteral("metadataCompatibilityTab"));
    // Entry 0 is the target that stepRawConverted expects to read back as ID3 version 3; the
    // legacy phases choose entry 1 and get version 4.
    choose(findReportControl(run, QStringLiteral("compatibilityVersion")), 0);
    click(run, QStringLiteral("previewCompatibilityButton"));
    run.phase = 75;
}

void stepRawConversionReviewed(RichReportRun &run) {
    // The preview is worked out after the click in the step before, so staging waits for it to be
    // ready.
    if (!compatibilityReady(run)) return;
    click(run, QStringLiteral("reviewCompatibilityPageButton"));
    click(run, QStringLiteral("stageCompatibilityButton"));
    // A staged conversion freezes the metadata, so no field edit can mix with it before the write.
    recordVariant(run, "conversionDraftFrozen",
                  run.document.metadataFrozen() && run.document.compatibilityStaged());
    // The staged conversion must ask before it writes even with the
    // confirmation waived.
    run.document.setSetting(QStringLiteral("confirmWrite"), false);
    click(run, QStringLiteral("metaWriteButton"));
    recordVariant(run, "conversionForcedReview", controlFlag(run, QStringLiteral("writeConfirmation"), "visible"));
    reportScreenshot(run, shotName(run, "elementary-conversion-"));
    click(run, QStringLiteral("confirmMetaWriteButton"));
    run.phase = 76;
}

void stepRawConverted(RichReportRun &run) {
    if (run.document.dirty()) return;
    // Composer, note and picture must survive the conversion, not just the version number change.
    recordVariant(run, "conversionBackupAndRichReadback",
                  run.document.fileSnapshot().id3Version == 3 && backupIsEditedBefore(run) &&
                      fieldText(run, QStringLiteral("composer")) == kComposer && richDraftHeld(run));
    // Refreshed after the backup check above, which still needed the bytes from before the
    // conversion.
    run.elementaryEditedBytes = readWholeFile(run.elementaryEditedPath);
    click(run, QStringLiteral("metadataID3v1Tab"));
    // Entry 0 writes a trailer from the current tag; entry 2, used in the next round of clicks,
    // removes it.
    choose(findReportControl(run, QStringLiteral("secondaryAction")), 0);
    click(run, QStringLiteral("reviewSecondaryButton"));
    run.phase = 77;
}

void stepRawTrailerReviewed(RichReportRun &run) {
    if (!secondaryReady(run)) return;
    click(run, QStringLiteral("stageSecondaryButton"));
    click(run, QStringLiteral("metaWriteButton"));
    // confirmWrite was set to false in the conversion step and is not set back in this code, so
    // the confirmation has to appear in spite of the setting.
    recordVariant(run, "secondaryForcedReview", controlFlag(run, QStringLiteral("writeConfirmation"), "visible"));
    reportScreenshot(run, shotName(run, "elementary-id3v1-"));
    click(run, QStringLiteral("confirmMetaWriteButton"));
    run.phase = 78;
}

void stepRawTrailerWritten(RichReportRun &run) {
    if (run.document.dirty()) return;
    // The trailer's title must be the one typed into the ID3v2 field at the start, which shows
    // that the values were carried over.
    recordVariant(run, "secondarySyncReadbackAndBackup",
                  backupIsEditedBefore(run) &&
                      trailer(run).value(QStringLiteral("fields")).toMap().value(QStringLiteral("title")).toString() ==
                          QStringLiteral("Raw title") &&
                      pictureCount(run) == 1);
    // Now holds the file with its trailer, the state the backup of the removal must show.
    run.elementaryEditedBytes = readWholeFile(run.elementaryEditedPath);
    choose(findReportControl(run, QStringLiteral("secondaryAction")), 2);
    click(run, QStringLiteral("reviewSecondaryButton"));
    run.phase = 79;
}

void stepRawRemovalReviewed(RichReportRun &run) {
    if (!secondaryReady(run)) return;
    click(run, QStringLiteral("stageSecondaryButton"));
    click(run, QStringLiteral("metaWriteButton"));
    click(run, QStringLiteral("confirmMetaWriteButton"));
    run.phase = 80;
}

void stepRawTrailerRemoved(RichReportRun &run) {
    if (run.document.dirty()) return;
    // The backup still has the trailer, the file no longer does, and the ID3v2 note and picture
    // are left in place.
    recordVariant(run, "secondaryRemovalAndOriginal",
                  backupIsEditedBefore(run) && !trailer(run).value(QStringLiteral("present")).toBool() &&
                      sourceKept(run) && richDraftHeld(run));
    // Advance first, because copyRawFormatFixture picks the name and the copies' paths from this
    // index. With seven files the index runs from 0 to 6; at 7 the comparison fails and the run
    // moves on to TAK.
    ++run.elementaryIndex;
    if (run.elementaryIndex < run.elementaryList.size()) {
        if (!copyRawFormatFixture(run)) {
            richReportFinish(run, QStringLiteral("Cannot isolate next elementary fixture"));
            return;
        }
        run.phase = kFirstElementaryPhase;
        return;
    }
    run.report.set(QStringLiteral("elementaryNativePlayback"), run.elementaryResults);
    record(run, QStringLiteral("allElementaryVariantsVerified"),
           run.elementaryResults.size() == run.elementaryList.size());
    if (!copyTakFixture(run)) {
        richReportFinish(run, QStringLiteral("Cannot isolate TAK fixture"));
        return;
    }
    run.phase = kFirstTakPhase;
}

} // namespace

// Does not set the phase; both callers do so after a true result. True means that the open was
// requested, not that it has finished, which is why stepRawOpened checks the path.
bool copyRawFormatFixture(RichReportRun &run) {
    const QString name = run.elementaryList.at(run.elementaryIndex);
    const FormatCopyNames names = elementaryCopyNames(run.elementaryIndex, name);
    run.elementarySourcePath = run.inFolder(names.source);
    run.elementaryEditedPath = run.inFolder(names.copy);
    // QFile::copy does not overwrite, so the index in the copy's name is what lets two variants
    // with the same suffix share the folder.
    if (!QFile::copy(richFormatFixturePath(run.smokeFixturePath, name), run.elementarySourcePath)) return false;
    run.elementaryBytes = readWholeFile(run.elementarySourcePath);
    run.document.requestOpen(fileUrl(run.elementarySourcePath));
    return true;
}

// Needs a list with at least one name, since the copy looks up entry 0 without a check.
void prepareElementaryFixture(RichReportRun &run) {
    run.elementaryIndex = 0;
    if (!copyRawFormatFixture(run)) {
        richReportFinish(run, QStringLiteral("Cannot isolate elementary fixture"));
        return;
    }
    run.phase = kFirstElementaryPhase;
}

// The order follows the phases: stepRawOpened is 71 and stepRawTrailerRemoved 80, which goes back
// to 71 while files remain.
const std::array<RichStep, 10> kElementarySteps = {
    stepRawOpened,         stepRawArtworkImported, stepRawCopyOpened,     stepRawPlayed,
    stepRawConversionReviewed, stepRawConverted,   stepRawTrailerReviewed, stepRawTrailerWritten,
    stepRawRemovalReviewed, stepRawTrailerRemoved,
};

} // namespace tonewright::rich
