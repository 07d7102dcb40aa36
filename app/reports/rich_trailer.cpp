/*
 * Gives a copy of the current file an ID3v1 trailer that disagrees with its leading tag, then has
 * the document bring the trailer in line and later remove it. Preparation stores the audio bytes
 * and the whole fixture, and the steps after each write compare the file and its backup with them.
 * Changes go through a fixed order: ask for a review, wait until it is ready, stage it, write,
 * confirm, and wait for the document to be no longer dirty. The last steps repeat the layout check
 * in a compact window and hand over to the legacy fixture.
 */
#include "reports/rich_trailer.h"

#include "reports/legacy_tags.h"
#include "reports/rich_legacy.h"

#include <QJsonObject>
#include <QQuickItem>

namespace tonewright::rich {

namespace {

// An ID3v1 tag is a fixed 128 bytes at the very end of the file.
constexpr qsizetype kTrailerBytes = 128;

QVariantMap secondary(const RichReportRun &run) { return run.document.secondaryReportMap(); }
// Also false while there is no review at all, so a step that expects "not ready" must first see
// that the map is not empty.
bool secondaryReady(const RichReportRun &run) { return secondary(run).value(QStringLiteral("ready")).toBool(); }

// The draft keeps several artists as a list; the check wants any of them.
bool artistHolds(const RichReportRun &run, const QString &text) {
    const QVariant artist = run.document.fields().value(QStringLiteral("artist"));
    // Several names have no single string form in a QVariant, so they are joined first. The line
    // break keeps the end of one name and the start of the next from matching together.
    if (artist.typeId() == QMetaType::QVariantList || artist.typeId() == QMetaType::QStringList)
        return artist.toStringList().join(QLatin1Char('\n')).contains(text);
    return artist.toString().contains(text);
}

QVariantMap originalTrailer(const RichReportRun &run) {
    return run.document.originalMetadata().value(QStringLiteral("id3v1")).toMap();
}

// A missing level gives an empty map and in the end an empty string, so a file without a trailer
// needs no test of its own.
QString trailerArtist(const RichReportRun &run) {
    return originalTrailer(run).value(QStringLiteral("fields")).toMap().value(QStringLiteral("artist")).toString();
}

// The getter is passed as a member pointer so that one function serves both height and
// implicitHeight. A missing item gives 0 in the layout figures.
qreal itemNumber(const RichReportRun &run, const QString &name, qreal (QQuickItem::*read)() const) {
    QQuickItem *item = findReportItem(run, name);
    return item ? (item->*read)() : 0;
}

qreal edge(const RichReportRun &run, const QString &name, bool bottom) {
    const auto edges = sceneEdges(run, name);
    if (!edges) return 0;
    return bottom ? edges->second : edges->first;
}

// These are plain figures with no verdict. They help to explain the reachability check recorded
// after them: a stageBottom of 880 against a footerTop of 860 means the button runs 20 into the
// footer.
QJsonObject secondaryLayout(const RichReportRun &run) {
    const QString stack = QStringLiteral("metadataStack");
    const QString meta = QStringLiteral("metadataPanel");
    const QString panel = QStringLiteral("secondaryPanel");
    return QJsonObject{
        {QStringLiteral("stackImplicit"), itemNumber(run, stack, &QQuickItem::implicitHeight)},
        {QStringLiteral("stackHeight"), itemNumber(run, stack, &QQuickItem::height)},
        {QStringLiteral("stageBottom"), edge(run, QStringLiteral("stageSecondaryButton"), true)},
        {QStringLiteral("footerTop"), edge(run, QStringLiteral("statusFooter"), false)},
        {QStringLiteral("metaHeight"), itemNumber(run, meta, &QQuickItem::height)},
        {QStringLiteral("metaImplicit"), itemNumber(run, meta, &QQuickItem::implicitHeight)},
        {QStringLiteral("secondaryHeight"), itemNumber(run, panel, &QQuickItem::height)},
        {QStringLiteral("secondaryImplicit"), itemNumber(run, panel, &QQuickItem::implicitHeight)},
    };
}

// Stages the reviewed trailer change and asks for the write; the staged
// change must force the confirmation although the setting is off.
void stageAndConfirm(RichReportRun &run, const QString &check, const QString &screenshot) {
    click(run, QStringLiteral("stageSecondaryButton"));
    click(run, QStringLiteral("metaWriteButton"));
    // The dialog's visibility is read before the confirm button is clicked, while the dialog is
    // still waiting for its answer.
    record(run, check, controlFlag(run, QStringLiteral("writeConfirmation"), "visible"));
    reportScreenshot(run, screenshot);
    click(run, QStringLiteral("confirmMetaWriteButton"));
}

void stepTrailerOpened(RichReportRun &run) {
    if (!currentPathIs(run, run.secondaryReviewPath)) return;
    scrollMeta(run, false);
    click(run, QStringLiteral("metadataRawTab"));
    record(run, QStringLiteral("rawShowsTrailingDifferences"),
           controlText(run, QStringLiteral("rawMetadataText"), "text")
               .contains(QStringLiteral("differs from leading tag")));
    reportScreenshot(run, QStringLiteral("secondary-original"));
    click(run, QStringLiteral("metadataID3v1Tab"));
    click(run, QStringLiteral("fillSecondaryButton"));
    // The title now comes from the trailer, while the artist must still hold the leading tag's
    // Japanese text, so filling may not overwrite an artist that is already there.
    record(run, QStringLiteral("secondaryFillKeepsPrimaryArtist"),
           fieldText(run, QStringLiteral("title")) == QStringLiteral("Legacy title") &&
               artistHolds(run, QStringLiteral("日本語")));
    click(run, QStringLiteral("reviewSecondaryButton"));
    run.phase = 19;
}

void stepTrailerReviewed(RichReportRun &run) {
    // The review arrives some time after the click. Without this wait, the check below would pass
    // on an empty map.
    if (secondary(run).isEmpty()) return;
    record(run, QStringLiteral("secondaryRequiresUnicodeChoice"),
           !secondaryReady(run) && !run.document.secondaryCanStage());
    reportScreenshot(run, QStringLiteral("secondary-issue"));
    // Brings the artist row into view; the clock then gives its controls 150 ms to appear before
    // the next step looks for them.
    invokeWithArgument(findReportControl(run, QStringLiteral("secondaryValues")), "showField",
                       QVariant(QStringLiteral("artist")));
    restartClock(run);
    run.phase = 20;
}

void stepArtistReplaced(RichReportRun &run) {
    if (!clockPassed(run, 150)) return;
    // The replace control must be clicked before its text field is used. If it is still missing
    // after the wait, the run ends here instead of trying again.
    if (!click(run, QStringLiteral("secondaryReplaceartist"))) {
        richReportFinish(run, QStringLiteral("Missing secondary replacement control"));
        return;
    }
    if (!richReportSetText(run, QStringLiteral("secondaryOverrideartist"), QStringLiteral("Legacy Artist"))) return;
    // Asks for a second review, now with the replacement. The first one was expected not to be
    // ready, so in the next step readiness marks the new one.
    click(run, QStringLiteral("reviewSecondaryButton"));
    run.phase = 21;
}

void stepReplacementReady(RichReportRun &run) {
    if (!secondaryReady(run)) return;
    run.report.set(QStringLiteral("secondaryLayout"), secondaryLayout(run));
    record(run, QStringLiteral("normalSecondaryActionsReachable"),
           aboveFooter(run, QStringLiteral("stageSecondaryButton"), std::nullopt, false));
    const QVariantMap target = secondary(run).value(QStringLiteral("target")).toMap();
    record(run, QStringLiteral("secondaryTargetChoiceReviewed"),
           target.value(QStringLiteral("fields")).toMap().value(QStringLiteral("artist")).toString() ==
               QStringLiteral("Legacy Artist"));
    reportScreenshot(run, QStringLiteral("secondary-ready"));

    // This first staging is a trial: it shows that the draft is locked while a change is staged,
    // and it is cleared again before anything is written.
    click(run, QStringLiteral("stageSecondaryButton"));
    record(run, QStringLiteral("secondaryStagesReadonlyDraft"),
           run.document.secondaryStaged() && run.document.metadataFrozen() &&
               !run.document.fieldWritable(QStringLiteral("title")));
    click(run, QStringLiteral("clearSecondaryButton"));
    // Clearing may drop only the staged trailer change: the title filled in earlier stays, and the
    // document is still dirty.
    record(run, QStringLiteral("secondaryClearKeepsEarlierEdits"),
           !run.document.secondaryStaged() &&
               fieldText(run, QStringLiteral("title")) == QStringLiteral("Legacy title") && run.document.dirty());
    // The review is asked for again directly from the document, with the same artist override, so
    // that the next step has one to stage and write.
    run.document.previewSecondary(QVariantMap{
        {QStringLiteral("action"), QStringLiteral("sync")},
        {QStringLiteral("overrides"), QVariantMap{{QStringLiteral("artist"), QStringLiteral("Legacy Artist")}}},
    });
    run.phase = 22;
}

void stepSyncWriteReview(RichReportRun &run) {
    if (!secondaryReady(run)) return;
    stageAndConfirm(run, QStringLiteral("secondaryForcesWriteConfirmation"), QStringLiteral("secondary-write-review"));
    run.phase = 23;
}

void stepSyncWritten(RichReportRun &run) {
    if (run.document.dirty()) return;
    const QByteArray written = readWholeFile(run.secondaryReviewPath);
    const qint64 audioOffset = run.document.fileSnapshot().audioOffset;
    // In a file of 5000 bytes with audio from 1000, 5000 - 1000 - 128 leaves 3872 bytes of audio.
    // The result is tested for being negative because mid() takes a length of -1 as "up to the
    // end".
    const qint64 audioBytes = written.size() - audioOffset - kTrailerBytes;
    record(run, QStringLiteral("secondaryWritePreservesAudioBackupAndPrimary"),
           audioBytes >= 0 && written.mid(audioOffset, audioBytes) == run.conversionAudioBytes &&
               readWholeFile(run.document.lastBackup()) == run.trailerFixtureBytes &&
               artistHolds(run, QStringLiteral("日本語")) &&
               trailerArtist(run) == QStringLiteral("Legacy Artist") &&
               pictureCount(run) == 2);
    reportScreenshot(run, QStringLiteral("secondary-written"));
    // The third action removes the trailer.
    choose(findReportControl(run, QStringLiteral("secondaryAction")), 2);
    click(run, QStringLiteral("reviewSecondaryButton"));
    run.phase = 24;
}

void stepRemovalWriteReview(RichReportRun &run) {
    if (!secondaryReady(run)) return;
    stageAndConfirm(run, QStringLiteral("secondaryRemovalConfirmed"), QStringLiteral("secondary-removal-review"));
    run.phase = 25;
}

void stepRemovalWritten(RichReportRun &run) {
    if (run.document.dirty()) return;
    const QByteArray written = readWholeFile(run.secondaryReviewPath);
    record(run, QStringLiteral("secondaryRemovalPreservesAudioAndRichMetadata"),
           !originalTrailer(run).value(QStringLiteral("present")).toBool() &&
               written.mid(run.document.fileSnapshot().audioOffset) == run.conversionAudioBytes &&
               pictureCount(run) == 2 &&
               customFieldValues(run, QStringLiteral("SESSION-NOTE"), {QStringLiteral("Reviewed custom value")}));
    // The resize and the scroll each get their own 200 ms, since the end of the page is known only
    // once it has been laid out at the new size.
    resizeWindow(run, kCompactWindow);
    restartClock(run);
    run.phase = 26;
}

void stepCompactTrailerScrolled(RichReportRun &run) {
    if (!clockPassed(run, 200)) return;
    scrollMeta(run, true);
    restartClock(run);
    run.phase = 27;
}

void stepCompactTrailerChecked(RichReportRun &run) {
    if (!clockPassed(run, 200)) return;
    record(run, QStringLiteral("compactSecondaryActionsReachable"),
           aboveFooter(run, QStringLiteral("stageSecondaryButton"), kHeaderBottom, true));
    reportScreenshot(run, QStringLiteral("compact-secondary"));
    // The wide window is restored before the handover. This step sets no phase itself and leaves
    // the run to prepareLegacyFixture.
    resizeWindow(run, kWideWindow);
    prepareLegacyFixture(run);
}

} // namespace

void prepareTrailerFixture(RichReportRun &run) {
    const QByteArray current = readWholeFile(run.document.filePath());
    const qint64 audioOffset = run.document.fileSnapshot().audioOffset;
    const QByteArray fixture = current + id3v1Record("Legacy title", "1998", 7, 17);
    // The write comes last in the condition, so nothing is written when the file could not be read
    // or its audio offset lies outside it. An offset equal to the size is accepted and means no
    // audio bytes.
    if (current.isEmpty() || audioOffset < 0 || audioOffset > current.size() ||
        !writeWholeFile(run.secondaryReviewPath, fixture)) {
        richReportFinish(run, QStringLiteral("Cannot prepare secondary fixture"));
        return;
    }
    // Taken from the file before the trailer was added, so this holds audio alone; that is why the
    // check after the first write leaves out the last 128 bytes.
    run.conversionAudioBytes = current.mid(audioOffset);
    run.trailerFixtureBytes = fixture;
    resizeWindow(run, kWideWindow);
    run.document.requestOpen(fileUrl(run.secondaryReviewPath));
    run.phase = kFirstTrailerPhase;
}

// The order must follow the phase numbers the steps set: the second entry goes with 19 and the
// last with 27. Moving an entry without changing those literals would run the wrong step.
const std::array<RichStep, 10> kTrailerSteps = {
    stepTrailerOpened,     stepTrailerReviewed,    stepArtistReplaced, stepReplacementReady,
    stepSyncWriteReview,   stepSyncWritten,        stepRemovalWriteReview, stepRemovalWritten,
    stepCompactTrailerScrolled, stepCompactTrailerChecked,
};

} // namespace tonewright::rich
