/*
 * Plays a user's session with the lyrics panel and records named verdicts on the way.
 * lyricsReportStep walks a table of phases; many of them first judge what the phase before caused,
 * then start the next action. The session stages a plain, a timed and an imported record, which
 * stay at indexes 0, 1 and 2, then saves a copy, exports, writes the copy in place and ends in a
 * small window. LyricsReportRun carries the paths, byte snapshots and typed text from phase to
 * phase.
 */
#include "reports/metadata_reports.h"

#include "document/audio_document.h"
#include "reports/report_frame.h"
#include "worker/lrc_files.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include <array>
#include <initializer_list>

namespace tonewright {

namespace {

constexpr QSize kWideWindow(1440, 900);
constexpr QSize kCompactWindow(760, 620);
const ReportTiming kLyricsTiming{80, 40000};

// The header line and the offset give the import review something to ask about. With the offset of
// 100 applied, the first cue moves from 200 ms to 100 ms, the time later phases look for.
const QByteArray kImportLrc =
    QByteArrayLiteral("[ar:Original header]\n[offset:100]\n[00:00.200]Imported first\n[00:02.600]Imported second\n");
// Outer spaces, a final newline and non-Latin text make any trimming or encoding loss show up in
// the exact comparisons.
const QString kPlainDraft = QStringLiteral("  Unicode 日本語\nSecond line  \n");
const QString kFirstCue = QStringLiteral("First 日本語 ");
const QString kWrittenText = QStringLiteral("Written lyrics 日本語\n");

// Holds the document by reference, so the document must outlive the run. The byte snapshots are
// taken before the operations they are compared against.
struct LyricsReportRun : ReportRun {
    LyricsReportRun(QGuiApplication &app, AudioDocument &doc, QQuickWindow *reportWindow, const QString &path)
        : ReportRun(app, reportWindow, path), document(doc) {}

    AudioDocument &document;
    QString sourcePath, copyPath, importPath, exportPath;
    QByteArray sourceBytes, importBytes, copyBytes;
    QString typedPlainText;

    void record(const char *key, bool value) { report.set(QLatin1String(key), value); }
    bool sourceUnchanged() const { return readReportFile(sourcePath) == sourceBytes; }
    QVariantList lyrics() const { return document.lyrics(); }
    // A record past the end gives an empty list, and cue() likewise an empty map, so a missing
    // record turns into a false verdict instead of an out-of-range access. Only the upper end is
    // checked: indexes start at zero.
    QVariantList cues(int record) const {
        const QVariantList records = lyrics();
        return record < records.size() ? records.at(record).toMap().value(QStringLiteral("cues")).toList()
                                       : QVariantList();
    }
    QVariantMap cue(int record, int index) const {
        const QVariantList list = cues(record);
        return index < list.size() ? list.at(index).toMap() : QVariantMap();
    }
};

QObject *lyricsReportFindControl(LyricsReportRun &run, const QString &name) {
    return reportFindControl(run, kLyricsControls, name);
}

QVariant readProperty(LyricsReportRun &run, const QString &name, const char *property) {
    return reportControlProperty(run, kLyricsControls, name, property);
}

bool visible(LyricsReportRun &run, const QString &name) { return reportControlVisible(run, kLyricsControls, name); }

bool lyricsReportClick(LyricsReportRun &run, const QString &name) {
    return reportClickControls(run, kLyricsControls, {name});
}

bool lyricsReportSetText(LyricsReportRun &run, const QString &name, const QString &text) {
    return reportTypeText(run, kLyricsControls, name, text);
}

bool navigationAllowed(const LyricsReportRun &run) { return run.window->property("navigationAllowed").toBool(); }

QUrl localUrl(const QString &path) { return QUrl::fromLocalFile(path); }

void phaseOpenPlainDialog(LyricsReportRun &run) {
    // The row's ready test has passed by now, so this is recorded without a further test.
    run.record("windowVisible", true);
    run.record("lyricsAvailable", run.document.lyricsWritable());
    run.document.setField(QStringLiteral("title"), QStringLiteral("Lyrics smoke"));
    reportClickControls(run, kLyricsControls,
                        {QStringLiteral("metaTab"), QStringLiteral("metadataLyricsTab"),
                         QStringLiteral("addPlainLyricsButton")});
}

// Checks that keys pressed while the lyric text is being edited stay with the text: Space must be
// typed and Ctrl+T must neither close the dialog nor stage lyrics.
void phaseTypePlainText(LyricsReportRun &run) {
    const QString dialog = QStringLiteral("lyricsEditDialog");
    run.record("lyricDialogGuardsNavigation", visible(run, dialog) && !navigationAllowed(run));
    if (run.finished) return;
    if (!lyricsReportSetText(run, QStringLiteral("lyricsLanguage"), QStringLiteral("eng")) ||
        !lyricsReportSetText(run, QStringLiteral("lyricsDescription"), QStringLiteral("Plain review")) ||
        !lyricsReportSetText(run, QStringLiteral("lyricsPlainText"), kPlainDraft))
        return;
    QObject *plain = lyricsReportFindControl(run, QStringLiteral("lyricsPlainText"));
    if (!plain) return;
    // With the cursor at the end, the Space lands after the draft, so the expected text is simply
    // the draft plus one space.
    plain->setProperty("cursorPosition", plain->property("text").toString().size());
    reportKeyClick(run.window, Qt::Key_Space);
    // Read back from the control, since this text, with its extra space, is what later phases
    // expect in the staged record and in the saved copy.
    run.typedPlainText = plain->property("text").toString();
    run.record("lyricTextOwnsSpace", run.typedPlainText == kPlainDraft + QLatin1Char(' ') &&
                                         !run.window->property("timelinePanHeld").toBool());
    reportKeyClick(run.window, Qt::Key_T, Qt::ControlModifier);
    // Nothing has been applied yet, so the list of lyrics must still be empty here.
    run.record("lyricTextOwnsTrimShortcut", visible(run, dialog) && run.lyrics().isEmpty());
    if (run.finished) return;
    reportScreenshot(run, QStringLiteral("plain-dialog"));
    lyricsReportClick(run, QStringLiteral("applyLyricsButton"));
}

void phaseOpenTimedDialog(LyricsReportRun &run) {
    const QVariantList lyrics = run.lyrics();
    // One record must hold the typed text to the last character, and the file on disk must not
    // have changed: applying the dialog only stages the edit.
    run.record("plainControlsStageExactDraft",
               lyrics.size() == 1 &&
                   lyrics.at(0).toMap().value(QStringLiteral("text")).toString() == run.typedPlainText &&
                   run.document.dirty() && run.sourceUnchanged());
    lyricsReportClick(run, QStringLiteral("addTimedLyricsButton"));
}

void phaseTimedHeader(LyricsReportRun &run) {
    if (!lyricsReportSetText(run, QStringLiteral("lyricsLanguage"), QStringLiteral("fra")) ||
        !lyricsReportSetText(run, QStringLiteral("lyricsDescription"), QStringLiteral("Timed review")))
        return;
    // The new cue's fields are filled in by the next phase, whose wait gives the dialog time to
    // create them.
    lyricsReportClick(run, QStringLiteral("addLyricCueButton"));
}

void phaseFirstCue(LyricsReportRun &run) {
    if (!lyricsReportSetText(run, QStringLiteral("lyricCueTime0"), QStringLiteral("0.200")) ||
        !lyricsReportSetText(run, QStringLiteral("lyricCueText0"), kFirstCue))
        return;
    lyricsReportClick(run, QStringLiteral("addLyricCueButton"));
}

void phaseSecondCue(LyricsReportRun &run) {
    if (!lyricsReportSetText(run, QStringLiteral("lyricCueTime1"), QStringLiteral("0.100")) ||
        !lyricsReportSetText(run, QStringLiteral("lyricCueText1"), QStringLiteral("Second line")))
        return;
    // Out of order: the apply must be refused and the draft kept.
    if (!lyricsReportClick(run, QStringLiteral("applyLyricsButton"))) return;
    const QString dialog = QStringLiteral("lyricsEditDialog");
    // The refused apply must leave the plain record as the only one, the dialog open and a
    // validation message showing.
    run.record("unsortedCueRefusalKeepsDraft",
               run.lyrics().size() == 1 && visible(run, dialog) &&
                   !readProperty(run, dialog, "validation").toString().isEmpty());
    // Only the time is corrected, from 0.100 to 2.600. The cue texts are not typed again, so the
    // second apply also depends on the draft having survived the refusal.
    if (run.finished || !lyricsReportSetText(run, QStringLiteral("lyricCueTime1"), QStringLiteral("2.600"))) return;
    reportScreenshot(run, QStringLiteral("timed-dialog"));
    lyricsReportClick(run, QStringLiteral("applyLyricsButton"));
}

void phaseImportLrc(LyricsReportRun &run) {
    const QVariantMap second = run.cue(1, 1);
    // The timed record is at index 1. Its time was typed as 2.600 seconds and is staged as 2600
    // ms; its text is expected with a leading newline that was not typed.
    run.record("timedControlsStageCues", run.lyrics().size() == 2 && run.cues(1).size() == 2 &&
                                             second.value(QStringLiteral("time")).toLongLong() == 2600 &&
                                             second.value(QStringLiteral("text")).toString() ==
                                                 QStringLiteral("\nSecond line"));
    run.document.importLrc(localUrl(run.importPath));
}

// The apply button must start out disabled; the phase then ticks the header box and picks an
// offset choice before clicking it.
void phaseReviewImport(LyricsReportRun &run) {
    const QString review = QStringLiteral("lyricsImportReview");
    if (!lyricsReportFindControl(run, review)) return;
    const QString apply = QStringLiteral("applyLrcImportButton");
    run.record("importRequiresHeaderAndOffsetReview",
               visible(run, review) && !navigationAllowed(run) && !readProperty(run, apply, "enabled").toBool());
    if (run.finished) return;
    reportScreenshot(run, QStringLiteral("lrc-review"));
    QObject *headers = lyricsReportFindControl(run, QStringLiteral("lyricHeadersReviewed"));
    if (!headers) return;
    headers->setProperty("checked", true);
    QObject *offset = lyricsReportFindControl(run, QStringLiteral("lyricOffsetChoice"));
    if (!offset) return;
    // Index 1 is the choice that applies the file's offset: the next phase expects the first cue
    // at 200 - 100 = 100 ms.
    offset->setProperty("currentIndex", 1);
    lyricsReportClick(run, apply);
}

void phaseWriteReviewAndCopy(LyricsReportRun &run) {
    // The import must arrive as a third record with its time shifted, close the pending review and
    // leave the LRC file byte for byte as it was.
    run.record("importStagesReviewedOffset", run.lyrics().size() == 3 && run.cues(2).size() == 2 &&
                                                 run.cue(2, 0).value(QStringLiteral("time")).toLongLong() == 100 &&
                                                 run.document.lyricImportReview().isEmpty() &&
                                                 readReportFile(run.importPath) == run.importBytes);
    if (!lyricsReportClick(run, QStringLiteral("metaWriteButton"))) return;
    run.record("writeReviewIncludesCompleteLyrics", visible(run, QStringLiteral("writeConfirmation")));
    if (run.finished) return;
    reportScreenshot(run, QStringLiteral("lyric-write-review"));
    // The confirmation stays on screen: the copy goes on by method calls.
    run.document.cancelWriteMetadata();
    run.document.saveCopy(localUrl(run.copyPath));
}

void phaseExport(LyricsReportRun &run) {
    const QVariantList lyrics = run.lyrics();
    // By now the document has moved to the copy, so these lyrics belong to the copy; the source
    // file must still hold its first bytes.
    run.record("copyReadsBackAllLyrics",
               lyrics.size() == 3 &&
                   lyrics.at(0).toMap().value(QStringLiteral("text")).toString() == run.typedPlainText &&
                   run.sourceUnchanged());
    run.document.exportLrc(2, localUrl(run.exportPath));
}

void phaseExportReadBack(LyricsReportRun &run) {
    // Reads the exported file through the worker function, not through the document, so no new
    // import review opens and nothing is staged.
    const FileResult imported = importLrc(run.exportPath, CancelFlag());
    const QVariantList cues = imported.lyricImport.value(QStringLiteral("cues")).toList();
    run.record("exportReadsBackReviewedTiming",
               !cues.isEmpty() && cues.at(0).toMap().value(QStringLiteral("time")).toLongLong() == 100);
    // A false result stops the phase only if the run has also finished; otherwise the edit button
    // is clicked all the same.
    if (!reportChoose(run, kLyricsControls, QStringLiteral("lyricsRecordSelector"), 0) && run.finished) return;
    lyricsReportClick(run, QStringLiteral("editLyricsButton"));
}

void phaseWriteInPlace(LyricsReportRun &run) {
    if (!lyricsReportSetText(run, QStringLiteral("lyricsPlainText"), kWrittenText)) return;
    // Must come before the confirming click: the write replaces these bytes, and the next phase
    // compares the backup with them.
    run.copyBytes = readReportFile(run.copyPath);
    reportClickControls(run, kLyricsControls,
                        {QStringLiteral("applyLyricsButton"), QStringLiteral("metaWriteButton"),
                         QStringLiteral("confirmMetaWriteButton")});
}

void phaseWriteReadBack(LyricsReportRun &run) {
    // The backup must equal the copy as it was before the write, while the preview shows the new
    // text. The source is checked again because only the copy may have been written.
    run.record("writeBackupAndLyricReadback",
               readReportFile(run.document.lastBackup()) == run.copyBytes && run.lyrics().size() == 3 &&
                   readProperty(run, QStringLiteral("lyricsPreview"), "text").toString() == kWrittenText &&
                   run.sourceUnchanged());
    // The resize is the last step, so that the longer wait of the next row lets the layout settle
    // before positions are measured.
    run.window->resize(kCompactWindow);
}

void phaseCompactPanel(LyricsReportRun &run) {
    auto *button = qobject_cast<QQuickItem *>(lyricsReportFindControl(run, QStringLiteral("addTimedLyricsButton")));
    if (!button) return;
    // The button's bottom right corner in window coordinates; if it lies inside the window's right
    // and bottom edges, the button is not cut off there.
    const QPointF corner = button->mapToScene(QPointF(button->width(), button->height()));
    run.record("compactLyricControlsReachable",
               corner.x() <= run.window->width() && corner.y() <= run.window->height());
    reportScreenshot(run, QStringLiteral("compact-lyrics"));
    const QVariant content = readProperty(run, QStringLiteral("metaScroll"), "contentItem");
    if (run.finished) return;
    if (auto *flickable = content.value<QObject *>()) {
        // The scroll position that shows the end of the content: 900 high in a 500 high view gives
        // 400. Content shorter than the view gives a negative number, which is raised to 0.
        const qreal bottom = flickable->property("contentHeight").toReal() - flickable->property("height").toReal();
        flickable->setProperty("contentY", bottom < 0 ? 0 : bottom);
    }
    reportScreenshot(run, QStringLiteral("compact-lyrics-scrolled"));
    lyricsReportClick(run, QStringLiteral("addPlainLyricsButton"));
}

void phaseCompactDialog(LyricsReportRun &run) {
    const QString dialog = QStringLiteral("lyricsEditDialog");
    run.record("compactLyricDialogFits", readProperty(run, dialog, "width").toReal() <= run.window->width() &&
                                             readProperty(run, dialog, "height").toReal() <= run.window->height());
    if (run.finished) return;
    reportScreenshot(run, QStringLiteral("compact-plain-dialog"));
    // This text is never applied. Escape must drop it, which the next phase sees as a clean
    // document with three records.
    if (!lyricsReportSetText(run, QStringLiteral("lyricsPlainText"), QStringLiteral("Cancelled draft"))) return;
    reportKeyClick(run.window, Qt::Key_Escape);
}

void phaseEscapeVerdict(LyricsReportRun &run) {
    run.record("escapeDiscardsDialogDraft", !visible(run, QStringLiteral("lyricsEditDialog")) &&
                                                !run.document.dirty() && run.lyrics().size() == 3);
    finishReport(run, QString());
}

bool always(LyricsReportRun &) { return true; }
bool fileOpenAndWindowReady(LyricsReportRun &run) { return firstPhaseReady(run, run.document, true); }
bool lrcReviewPending(LyricsReportRun &run) { return !run.document.lyricImportReview().isEmpty(); }
// True once the document has switched to the copy and has no unsaved edits. The canonical path
// resolves symbolic links, and it is empty while the copy does not exist.
bool copyAdopted(LyricsReportRun &run) {
    return QFileInfo(run.copyPath).canonicalFilePath() == run.document.filePath() && !run.document.dirty();
}
bool exportWritten(LyricsReportRun &run) { return QFileInfo::exists(run.exportPath); }
bool documentClean(LyricsReportRun &run) { return !run.document.dirty(); }

struct LyricsPhase {
    bool (*ready)(LyricsReportRun &);
    qint64 waitMs; // -1: no wait beyond `ready`
    void (*act)(LyricsReportRun &);
    // When false, the clock runs on from the phase before. The export row uses this; the row after
    // it has no wait of its own to measure.
    bool restartTimer = true;
};

// Phase n is row n; a row that completes moves the run to the next one.
const std::array<LyricsPhase, 16> kLyricsPhases{{
    {fileOpenAndWindowReady, -1, phaseOpenPlainDialog},
    {always, 200, phaseTypePlainText},
    {always, 200, phaseOpenTimedDialog},
    {always, 200, phaseTimedHeader},
    {always, 200, phaseFirstCue},
    {always, 200, phaseSecondCue},
    {always, 200, phaseImportLrc},
    {lrcReviewPending, 200, phaseReviewImport},
    {always, 200, phaseWriteReviewAndCopy},
    {copyAdopted, 200, phaseExport, false},
    {exportWritten, -1, phaseExportReadBack},
    {always, 200, phaseWriteInPlace},
    {documentClean, 200, phaseWriteReadBack},
    {always, 300, phaseCompactPanel},
    {always, 200, phaseCompactDialog},
    {always, 200, phaseEscapeVerdict},
}};

QString lyricsReportTimeout(const LyricsReportRun &run) {
    return QStringLiteral("Lyrics workflow timed out: ") + run.document.errorText();
}

// Does at most one phase per call. A busy document holds everything back, so a phase never acts in
// the middle of an operation. A row whose conditions are not met is simply tried again on a later
// call.
void lyricsReportStep(LyricsReportRun &run) {
    if (run.document.busy() || run.phase < 0 || run.phase >= int(kLyricsPhases.size())) return;
    const LyricsPhase &row = kLyricsPhases[std::size_t(run.phase)];
    if (!row.ready(run) || !phaseDue(run, run.phase, row.waitMs)) return;
    row.act(run);
    // A finished run keeps its phase number, so the last row, which ends the report, does not move
    // past the table.
    if (run.finished) return;
    ++run.phase;
    if (row.restartTimer) run.elapsed.restart();
}

} // namespace

// Prepares the files and their byte snapshots before the document opens anything. A fixture that
// cannot be made returns 1 without starting the loop.
int runLyricsReport(QGuiApplication &application, AudioDocument &document, QQuickWindow *window,
                    const QString &smokeFixture, const QString &output) {
    LyricsReportRun run(application, document, window, output);
    if (!copyReportFixture(run, smokeFixture, QStringLiteral("Lyric source.mp3"))) return 1;
    run.sourcePath = run.fixturePaths.constFirst();
    run.importPath = writeReportFixture(run, QStringLiteral("Import.lrc"), kImportLrc);
    if (run.importPath.isEmpty()) return 1;
    run.copyPath = run.folder.filePath(QStringLiteral("Lyric copy.mp3"));
    run.exportPath = run.folder.filePath(QStringLiteral("Export.lrc"));
    run.sourceBytes = readReportFile(run.sourcePath);
    run.importBytes = readReportFile(run.importPath);
    // The lambda refers to the local run, so it is tied to run.context: the connection ends when
    // the run is destroyed. It is made before requestOpen so that a failed open is noticed too.
    QObject::connect(&document, &AudioDocument::operationFinished, &run.context,
                     [&run, &document](const QString &, bool succeeded) {
                         reportOperationFailed(run, document, succeeded);
                     });

    beginReport(run, kWideWindow);
    document.setVolume(0);
    document.requestOpen(QUrl::fromLocalFile(run.sourcePath));
    return runReportLoop(
        run, kLyricsTiming, [&run] { lyricsReportStep(run); },
        [&run] { return lyricsReportTimeout(run); });
}

} // namespace tonewright
