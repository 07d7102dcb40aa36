// The smoke run's frame over a small window that closes on the platform's
// Close shortcut: the clipboard snapshot's limits and its restoration, the
// one finish with its verdict and its exit codes, the save URL capture, and
// the first verdict that gates the file-navigation stretch, the file rail's
// verdict, the timeline pass's two bad endings, the clipboard copy the
// timeline's edit checks start from, and the final verdict that ends the run.
#include "reports/smoke_edits.h"
#include "reports/smoke_processing.h"
#include "reports/smoke_run.h"
#include "reports/smoke_steps.h"

#include "document/audio_document.h"
#include "document/audio_editor.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMimeData>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tonewright;

namespace {

// A Window starts hidden, so SetUp shows it. The named item is the timeline track that the
// clipboard test looks up and renames.
const QByteArray kWindowQml = R"(
import QtQuick
Window {
    width: 320; height: 240
    Shortcut { sequences: [StandardKey.Close]; onActivated: close() }
    Item { objectName: "timelineContent"; width: 200; height: 40 }
}
)";

QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A missing or unreadable report becomes an empty object, whose values are undefined, so tests
// that expect a key to be absent also check one that must be present.
QJsonObject readReport(const QString &path) { return QJsonDocument::fromJson(readAll(path)).object(); }

// Each test gets its own window, document and run. Several tests build further runs over the same
// window and document, each with its own report path.
class ReportSmokeFrame : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        engine = std::make_unique<QQmlApplicationEngine>();
        // Connected before the QML is loaded, so warnings from loading are collected as well as
        // those raised while a test runs.
        QObject::connect(engine.get(), &QQmlApplicationEngine::warnings, engine.get(),
                         [this](const QList<QQmlError> &list) {
                             for (const QQmlError &e : list) warnings.append(e.toString());
                         });
        engine->loadData(kWindowQml);
        ASSERT_FALSE(engine->rootObjects().isEmpty());
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        ASSERT_NE(window, nullptr);
        window->show();
        window->requestActivate();
        // Qt delivers window shortcuts only to the active window, and the passing finish relies on
        // the Close shortcut, so no test starts before activation.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, 10000));
        document = std::make_unique<AudioDocument>(nullptr, false);
        run = std::make_unique<SmokeRun>(*qApp, *document, window, reportPath());
        run->report = startEvidence();
        // Some tests close the only window. With Qt's default that would ask the application,
        // which all tests in the binary share, to quit.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override {
        // The run refers to both the document and the window, so it goes first. The engine owns
        // the window and goes last.
        run.reset();
        document.reset();
        engine.reset();
        // Checked at the very end, so one QML warning anywhere in a test fails it, even if its own
        // expectations held.
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    }

    QString reportPath() const { return folder.filePath(QStringLiteral("smoke.json")); }

    QTemporaryDir folder;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
    std::unique_ptr<AudioDocument> document;
    std::unique_ptr<SmokeRun> run;
    QStringList warnings;
};

// One clipboard content and whether the snapshot must accept it. The list's length sets the number
// of formats and its entries set their sizes in bytes.
struct ClipboardCase {
    const char *name;
    QList<qsizetype> formatSizes; // one format of each size, in this order
    bool kept;
};

TEST_F(ReportSmokeFrame, ClipboardSnapshotLimits) {
    // Each limit is tried at its last accepted value and one above. The 64 small formats hold only
    // 192 bytes, so the count alone decides there, while kSmokeClipboardBytes - 10 plus 11 is one
    // byte too many with just two formats.
    const QList<ClipboardCase> cases{
        {"64 formats", QList<qsizetype>(64, 3), true},
        {"65 formats", QList<qsizetype>(65, 3), false},
        {"exactly 16 MiB", {kSmokeClipboardBytes}, true},
        {"16 MiB split over two formats", {kSmokeClipboardBytes - 10, 10}, true},
        {"one byte more", {kSmokeClipboardBytes - 10, 11}, false},
    };
    for (const ClipboardCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The clipboard takes ownership of the mime data in setMimeData(), so it is not deleted
        // here.
        auto *data = new QMimeData;
        // The number is padded to three digits, as in application/x-lyro-007. The fill letter
        // starts again at "a" after 26 formats, so formats 0 and 26 differ in name but not in
        // letter.
        for (qsizetype i = 0; i < c.formatSizes.size(); ++i)
            data->setData(QStringLiteral("application/x-lyro-%1").arg(i, 3, 10, QLatin1Char('0')),
                          QByteArray(c.formatSizes[i], char('a' + i % 26)));
        QGuiApplication::clipboard()->setMimeData(data);
        EXPECT_EQ(saveClipboardSnapshot(*run), c.kept);
        // The return value and the stored pointer must agree: a refused clipboard leaves no
        // partial snapshot behind.
        EXPECT_EQ(run->clipboardSnapshot != nullptr, c.kept);
        if (!c.kept) continue;
        // Something else takes the clipboard; the restoration brings every
        // format back with its bytes.
        QGuiApplication::clipboard()->setText(QStringLiteral("overwritten"));
        EXPECT_TRUE(restoreClipboardSnapshot(*run));
        // Restoring uses the snapshot up, so a later restoration finds nothing and cannot put old
        // content over a newer clipboard.
        EXPECT_EQ(run->clipboardSnapshot, nullptr);
        const QMimeData *back = QGuiApplication::clipboard()->mimeData();
        ASSERT_NE(back, nullptr);
        for (qsizetype i = 0; i < c.formatSizes.size(); ++i) {
            const QByteArray bytes = back->data(QStringLiteral("application/x-lyro-%1").arg(i, 3, 10, QLatin1Char('0')));
            EXPECT_EQ(bytes, QByteArray(c.formatSizes[i], char('a' + i % 26))) << i;
        }
    }
}

TEST_F(ReportSmokeFrame, EmptyClipboardRestoresAsTrue) {
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(saveClipboardSnapshot(*run));
    // An empty clipboard still gives a snapshot object, one without formats. A null pointer is
    // kept for a refusal or for a snapshot never taken.
    ASSERT_NE(run->clipboardSnapshot, nullptr);
    EXPECT_TRUE(run->clipboardSnapshot->formats().isEmpty());
    EXPECT_TRUE(restoreClipboardSnapshot(*run));
    // A run that never took a snapshot has nothing to restore either.
    EXPECT_TRUE(restoreClipboardSnapshot(*run));
}

// The test sets only two values and the phase. The verdict, the close check, the clipboard result
// and the screenshot entries have to come from the finish itself.
TEST_F(ReportSmokeFrame, PassingFinishClosesTheWindowAndWritesSortedKeys) {
    run->report.set(QStringLiteral("schemaVersion"), 2);
    run->report.set(QStringLiteral("someCheck"), true);
    run->phase = 4;
    smokeReportFinish(*run, true, QString());
    EXPECT_EQ(run->exitCode, 0);
    const QByteArray json = readAll(reportPath());
    const QJsonObject report = QJsonDocument::fromJson(json).object();
    EXPECT_TRUE(report.value(QStringLiteral("ok")).toBool());
    EXPECT_TRUE(report.value(QStringLiteral("closeShortcutWorks")).toBool());
    EXPECT_TRUE(report.value(QStringLiteral("clipboardRestored")).toBool());
    EXPECT_EQ(report.value(QStringLiteral("phase")).toInt(), 4);
    EXPECT_EQ(report.value(QStringLiteral("error")).toString(), QString());
    EXPECT_TRUE(report.value(QStringLiteral("screenshotSaved")).toBool());
    EXPECT_EQ(report.value(QStringLiteral("screenshot")).toString(), reportPath() + QStringLiteral(".png"));
    // The window must really be gone. The recorded closeShortcutWorks alone would not show that.
    EXPECT_FALSE(window->isVisible());
    QStringList keys;
    // With the multiline option, ^ matches at each line start, and exactly four spaces before the
    // quote pick out top-level keys. A nested key is indented by eight, so its fifth character is
    // a space and it does not match.
    static const QRegularExpression key(QStringLiteral("^    \"([^\"]*)\":"), QRegularExpression::MultilineOption);
    for (auto it = key.globalMatch(QString::fromUtf8(json)); it.hasNext();) keys.append(it.next().captured(1));
    // The file's own key order is compared with a sorted copy, read from the raw text because a
    // parsed QJsonObject would no longer show how the file was ordered.
    QStringList sorted = keys;
    sorted.sort();
    EXPECT_EQ(keys, sorted);
}

// The caller's verdict is not the last word: a check recorded false earlier,
// even one in no verdict list, fails the run and the close is not tried.
TEST_F(ReportSmokeFrame, EarlierFalseCheckFailsAPassingVerdict) {
    run->report.set(QStringLiteral("navigationWindowActive"), false);
    smokeReportFinish(*run, true, QString());
    EXPECT_EQ(run->exitCode, 1);
    const QJsonObject report = readReport(reportPath());
    EXPECT_FALSE(report.value(QStringLiteral("ok")).toBool());
    // The key must be absent, not false: the close is tried only when the verdict still stands
    // after the earlier checks are counted.
    EXPECT_FALSE(report.contains(QStringLiteral("closeShortcutWorks")));
    EXPECT_TRUE(window->isVisible());
}

// The first finish decides the run. One later call claims success and another brings a different
// error, and neither may change the file or the exit code.
TEST_F(ReportSmokeFrame, SecondFinishChangesNothing) {
    smokeReportFinish(*run, false, QStringLiteral("Could not copy isolated fixture."));
    const QByteArray first = readAll(reportPath());
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(run->exitCode, 1);
    // The phase is moved on so that a report written again would differ from the first in its
    // bytes.
    run->phase = 7;
    smokeReportFinish(*run, true, QString());
    smokeReportFinish(*run, false, smokeTimeoutSentence(*document));
    EXPECT_EQ(readAll(reportPath()), first);
    EXPECT_EQ(run->exitCode, 1);
    const QJsonObject report = readReport(reportPath());
    EXPECT_EQ(report.value(QStringLiteral("error")).toString(), QStringLiteral("Could not copy isolated fixture."));
    EXPECT_EQ(report.value(QStringLiteral("phase")).toInt(), 0);
    EXPECT_FALSE(report.contains(QStringLiteral("closeShortcutWorks")));
}

TEST_F(ReportSmokeFrame, UnwritableReportEndsWithTwo) {
    // A plain file sits where the report's folder would have to be, so the path below it cannot be
    // created whatever permissions the test runs with.
    QFile blocker(folder.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SmokeRun blocked(*qApp, *document, window, folder.filePath(QStringLiteral("file/smoke.json")));
    smokeReportFinish(blocked, false, QStringLiteral("Could not copy isolated fixture."));
    // Exit code 2 means the report could not be written, which keeps it apart from 1, a run that
    // failed and said so in its report.
    EXPECT_EQ(blocked.exitCode, 2);
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("file/smoke.json"))));
}

// The first URL is taken in phase 0. Later ones must be ignored, both from a direct call and
// through the document's signal.
TEST_F(ReportSmokeFrame, SaveUrlIsTakenOnlyAtPhaseZero) {
    const QUrl first = QUrl::fromLocalFile(QStringLiteral("/tmp/a/First.mp3"));
    captureSaveUrl(*run, first);
    EXPECT_EQ(run->saveUrl, first);
    run->phase = 1;
    captureSaveUrl(*run, QUrl::fromLocalFile(QStringLiteral("/tmp/a/Later.mp3")));
    EXPECT_EQ(run->saveUrl, first);
    // Through the document's own signal, as the entry connects it.
    QObject::connect(document.get(), &AudioDocument::saveFilenameAsRequested, &run->context,
                     [this](const QUrl &url) { captureSaveUrl(*run, url); });
    // Sender and receiver live in the same thread, so the connected lambda has already run when
    // emit returns and no wait is needed.
    emit document->saveFilenameAsRequested(QUrl::fromLocalFile(QStringLiteral("/tmp/a/Signal.mp3")));
    EXPECT_EQ(run->saveUrl, first);
}

// The first verdict of phase 9, written out here rather than taken from the
// code it judges.
const QStringList kFirstVerdict{
    "providerChooserModal", "providerSearchFilters", "providerChosen", "providerHelpEscapeKeepsDraft",
    "providerSavedAndReadBack", "providerUppercaseDraft", "providerWriteReview", "providerCurrentFileWritten",
    "missingTagsCheckDoesNotEdit", "missingTagsBlocksNavigation", "missingTagsWhitespaceDetected",
    "missingTagsEditFocusVisible", "missingTagsReadsDraft", "missingTagsCompleteIgnoresComment",
    "missingTagsEscapePreservesDraft", "missingTagsSourcePreserved", "filenameOptionsInitiallyCollapsed",
    "filenameOptionsDisclosure", "compactFilenameCollapsed", "threePrimaryMetadataPages", "specialistPageViaMenu",
    "specialistClearsPrimaryHighlight", "tagsReturnsFromSpecialist", "metadataPageArrowNavigation",
    "metadataPageResetsOuterScroll", "metadataActionsMenuReachable", "metadataControlEdited",
    "multilineCommentEdited", "invalidTemplateManualSaveAvailable", "manualSaveRouteSuggested",
    "tokenInsertedAtSelection", "templateControlEdited", "filenameSaveSuggested", "originalPreserved",
    "audioBytesPreserved", "unicodeMetadataSaved", "documentCleanAfterSave", "writeConfirmationVisible",
    "compactWriteConfirmation", "writeTargetSeparated", "fullWritePathAvailable", "escapePreservesDraft",
    "currentFileWritten", "completeBackupPreserved", "inputStillPreserved", "realSpectrum",
    "pausePreservesPosition", "resumeAdvances", "jogPointerSeek", "jogKeyboardSeek", "audioLengthAvailable",
    "stopResetsPosition", "spectrumIdle", "compactSaveVisible"};

// One way to spoil an otherwise complete set of checks. changedValue is read only when changedKey
// is set, so the null value in the first case has no effect.
struct VerdictCase {
    const char *name;
    const char *changedKey; // null: every check true
    QJsonValue changedValue; // undefined: the key is left out
    bool secondTrackTaken;
    const char *error;
};

// Phase 9 with the window active: the verdict over the checks so far, then
// the rail copies; each failure ends the run there, keeping its checks.
TEST_F(ReportSmokeFrame, FirstVerdictGatesTheRailFixtures) {
    // The first case passes the verdict and fails at the copies. The others fail the verdict by a
    // false, an absent and a numeric value, since 1 does not count as true.
    const QList<VerdictCase> cases{
        {"a rail copy cannot be made", nullptr, QJsonValue(), true, "Could not create rail fixtures."},
        {"one check false", "audioLengthAvailable", QJsonValue(false), false,
         "One or more UI/metadata/transport assertions failed."},
        {"one check missing", "compactSaveVisible", QJsonValue(QJsonValue::Undefined), false,
         "One or more UI/metadata/transport assertions failed."},
        {"one check not a boolean", "realSpectrum", QJsonValue(1), false,
         "One or more UI/metadata/transport assertions failed."},
    };
    QFile fixture(folder.filePath(QStringLiteral("fixture.mp3")));
    ASSERT_TRUE(fixture.open(QIODevice::WriteOnly));
    fixture.write("fixture bytes");
    fixture.close();
    int index = 0;
    for (const VerdictCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The index is raised here, before the paths below use it, so each case has its own report
        // and rail files and cannot trip over those of an earlier one.
        const QString report = folder.filePath(QStringLiteral("verdict-%1.json").arg(++index));
        SmokeRun verdict(*qApp, *document, window, report);
        verdict.report = startEvidence();
        verdict.smokeFixture = fixture.fileName();
        verdict.secondTrackPath = folder.filePath(QStringLiteral("second-%1.mp3").arg(index));
        verdict.thirdTrackPath = folder.filePath(QStringLiteral("third-%1.mp3").arg(index));
        // QFile::copy does not replace an existing file, so an occupied second path is enough to
        // make the rail copies fail.
        if (c.secondTrackTaken) {
            ASSERT_TRUE(QFile::copy(fixture.fileName(), verdict.secondTrackPath));
        }
        for (const QString &key : kFirstVerdict) verdict.report.set(key, true);
        if (c.changedKey) {
            const QString key = QString::fromLatin1(c.changedKey);
            // The checks are taken out as a JSON object, changed there, and set again one by one
            // in a fresh report. That way a key can be left out altogether, and the entries from
            // startEvidence() are carried over.
            QJsonObject object = verdict.report.object();
            if (c.changedValue.isUndefined()) object.remove(key);
            else object.insert(key, c.changedValue);
            verdict.report = EvidenceReport();
            for (auto it = object.begin(); it != object.end(); ++it) verdict.report.set(it.key(), it.value());
        }
        verdict.phase = 9;
        verdict.elapsed.start();
        ASSERT_TRUE(window->isActive());
        // The step is driven from the wait's condition instead of a timer: each round calls it
        // once, and Qt handles events between rounds until the run finishes or five seconds pass.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            smokeReportStep(verdict);
            return verdict.finished;
        }, 5000));
        EXPECT_EQ(verdict.exitCode, 1);
        const QJsonObject written = readReport(report);
        EXPECT_EQ(written.value(QStringLiteral("error")).toString(), QString::fromLatin1(c.error));
        EXPECT_EQ(written.value(QStringLiteral("phase")).toInt(), 9);
        // This key is not among the prepared checks, so its presence shows that the phase itself
        // looked at the window before it judged.
        EXPECT_TRUE(written.value(QStringLiteral("windowActiveAfterPopup")).toBool());
        EXPECT_EQ(written.value(QStringLiteral("jogPointerSeek")), QJsonValue(true));
        // The file-navigation checks begin with this key, so its absence shows that the run
        // stopped at the gate.
        EXPECT_FALSE(written.contains(QStringLiteral("multiFileDrop")));
        EXPECT_FALSE(QFile::exists(verdict.thirdTrackPath));
        // The second copy exists only where the test put it. A failed verdict must end the run
        // before any rail file is made.
        EXPECT_EQ(QFile::exists(verdict.secondTrackPath), c.secondTrackTaken);
    }
}

// Phase 15 over a document that lists no file: the single-file check reads
// false, so the rail verdict ends the run there, once, before the wide layout.
TEST_F(ReportSmokeFrame, RailVerdictEndsTheRunBeforeTheWideLayout) {
    AudioEditor editor(document.get());
    run->audioEditor = &editor;
    // All the other rail checks are set to true, which leaves the single-file check as the one
    // that can fail this verdict.
    for (const char *key : {"multiFileDrop", "fileRailVisible", "f2NextFile", "f1PreviousFile", "fileNavigationGuard",
                            "navigationEscapeKeepsDraft", "railHomeKey", "railEndKey"})
        run->report.set(QString::fromLatin1(key), true);
    // Kept for comparison at the end: a run that went on to the wide layout would have resized the
    // window.
    const QSize size = window->size();
    run->phase = 15;
    run->elapsed.start();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        smokeReportStep(*run);
        return run->finished;
    }, 5000));
    EXPECT_EQ(run->exitCode, 1);
    const QJsonObject written = readReport(reportPath());
    EXPECT_EQ(written.value(QStringLiteral("error")).toString(), QStringLiteral("File rail/navigation assertions failed."));
    EXPECT_EQ(written.value(QStringLiteral("phase")).toInt(), 15);
    // Compared with a JSON false, so an absent key, which reads as undefined, does not pass for a
    // failed check.
    EXPECT_EQ(written.value(QStringLiteral("singleFileRailHidden")), QJsonValue(false));
    // The screenshot entry is there although the verdict fails, so the picture is taken before the
    // run is judged.
    EXPECT_TRUE(written.contains(QStringLiteral("screenshot_single-file")));
    EXPECT_FALSE(written.contains(QStringLiteral("technicalInspector")));
    EXPECT_EQ(window->size(), size);
    // Even with the phase moved forward by hand, a step on a finished run must leave the written
    // report as it is.
    run->phase = 16;
    smokeReportStep(*run);
    EXPECT_EQ(readReport(reportPath()), written);
}

// What the edit checks find when they start: whether the track can be looked up, how many
// clipboard formats there are, and whether the run must refuse.
struct EditsClipboardCase {
    const char *name;
    bool track;
    int formats;
    bool refused;
};

// The edit checks start only from a clipboard the run can give back: no
// track or a clipboard it may not copy ends the run before anything touches
// the clipboard; otherwise the run holds the copy until its finish.
TEST_F(ReportSmokeFrame, TimelineEditsStartFromAClipboardCopy) {
    const QList<EditsClipboardCase> cases{
        {"no track", false, 1, true},
        {"65 formats", true, 65, true},
        {"one format", true, 1, false},
    };
    // The item is looked up once and the pointer kept, because the first case takes its name away
    // and a second search would not find it.
    QQuickItem *track = smokeVisualItem(*run, QStringLiteral("timelineContent"));
    ASSERT_NE(track, nullptr);
    AudioEditor editor(document.get());
    int index = 0;
    for (const EditsClipboardCase &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty object name hides the track from the lookup. The later cases give the name
        // back, so the item itself never has to be destroyed.
        track->setObjectName(c.track ? QStringLiteral("timelineContent") : QString());
        // Each format holds its own number as text, so application/x-user-12 carries "12" and a
        // mixed-up restoration would show.
        auto *data = new QMimeData;
        for (int i = 0; i < c.formats; ++i)
            data->setData(QStringLiteral("application/x-user-%1").arg(i), QByteArray::number(i));
        QGuiApplication::clipboard()->setMimeData(data);
        const QString report = folder.filePath(QStringLiteral("edits-%1.json").arg(++index));
        SmokeRun edits(*qApp, *document, window, report);
        edits.report = startEvidence();
        edits.audioEditor = &editor;
        edits.phase = 17;
        edits.elapsed.start();
        // The edit step is called directly and just once: this single call must either end the run
        // or take the snapshot and move on.
        smokeEditsStep(edits);
        EXPECT_EQ(edits.finished, c.refused);
        if (c.refused) {
            EXPECT_EQ(edits.exitCode, 1);
            const QJsonObject written = readReport(report);
            EXPECT_EQ(written.value(QStringLiteral("error")).toString(),
                      QStringLiteral("Cannot safely preserve clipboard for edit checks."));
            EXPECT_EQ(written.value(QStringLiteral("phase")).toInt(), 17);
            // These two keys mark where the refusal falls: after the space key check is recorded
            // and before the selection menu is tried.
            EXPECT_TRUE(written.contains(QStringLiteral("spaceKeepsTextOwnership")));
            EXPECT_FALSE(written.contains(QStringLiteral("selectionContextMenu")));
        } else {
            // An accepted clipboard takes the run from phase 17 straight to 21 with the snapshot
            // still held.
            EXPECT_EQ(edits.phase, 21);
            ASSERT_NE(edits.clipboardSnapshot, nullptr);
            // Finished by hand as a failure, because giving the clipboard back must not depend on
            // the run having passed.
            smokeReportFinish(edits, false, QStringLiteral("stopped here"));
            EXPECT_EQ(readReport(report).value(QStringLiteral("clipboardRestored")), QJsonValue(true));
        }
        // Checked for refused and accepted cases alike: the clipboard must hold the same formats
        // and bytes as before, whether it was left alone or restored. The count also rules out
        // formats added by the run.
        const QMimeData *back = QGuiApplication::clipboard()->mimeData();
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->formats().size(), c.formats);
        for (int i = 0; i < c.formats; ++i)
            EXPECT_EQ(back->data(QStringLiteral("application/x-user-%1").arg(i)), QByteArray::number(i)) << i;
    }
}

// The final verdict of phase 20, written out here rather than taken from the
// code it judges; the phase records "fullscreenExited" itself.
const QStringList kFinalVerdict{
    "selectionMetrics", "calibratedPressure", "visibleZoomSelection", "visibleFitTimeline",
    "fontDefaultFourPixelsHigher", "fontPreferenceRangeVisible", "fontZoomInTwoPixels", "fontZoomOutTwoPixels",
    "fontMaximumAppliedAcrossUi", "fontMinimumAppliedAcrossUi", "typedDurationCreatesSelection",
    "typedDurationFitsNearEnd", "typedDurationCapsToTimeline", "typedDurationLeftAnchor", "typedDurationRightAnchor",
    "typedDurationInteriorAnchor", "typedDurationRefusal", "typedDurationEscape", "selectionMoveReturnsToAnchor",
    "selectionMoveHoverCursor", "selectionMoveGrabCursor", "selectionInteriorClickPreservesRange",
    "selectionMovePreservesLengthAndPlayhead", "selectionMoveClampsLeft", "selectionMoveClampsRight",
    "zoomedSelectionMove", "timeRailCursor", "timeRailSeekPreservesSelection", "timeRailDragPreservesSelection",
    "trackSelectionCursor", "trackClickOnlySelects", "keyboardSelectionMenu", "compactSelectionMenuReachable",
    "textUndoKeepsAudioHistory", "selectionContextMenu", "audioCopyShortcut", "audioPasteShortcut",
    "audioUndoShortcut", "audioRedoShortcut", "textCopyOwnership", "trimDoesNotStealTextFocus", "trimShortcut",
    "audioCutShortcut", "deleteKeepsClipboard", "selectionStartDrag", "selectionEndDrag",
    "selectionHandleKeyboard", "selectionHandleCannotCross", "selectionEdgeHandles", "wheelZoomAnchored",
    "shiftWheelPan", "spaceDragPan", "zoomedHandleDrag", "zoomOutClamped", "spaceKeepsTextOwnership",
    "audioFooterSeventyFivePercent", "timelineMovedUp", "largeClippingWarning", "technicalInspector",
    "wideMetadataColumns", "filenameAboveMetadata", "inspectorRightRail", "metadataFillsHeight",
    "waveformDecoded", "playerOnlyInAudio", "waveformPointerSelection", "cutStaged", "trimStaged", "audioUndo",
    "audioRedo", "audioNavigationGuard", "audioEscapeKeepsDraft", "processingControls", "processingModalGuard",
    "peakNormalization", "processedPreview", "processedPreviewDecoded", "processedScrubMapping",
    "processingUndoInvalidatesPreview", "processingRedo", "audioExportVerified", "compactAudioExportReachable",
    "fullscreenEntered"};

// The final verdict's counterpart to VerdictCase, without the rail file. A null changedKey marks
// the passing case, and its value is then not read.
struct FinalCase {
    const char *name;
    const char *changedKey; // null: every check true
    QJsonValue changedValue; // undefined: the key is left out
};

// Phase 20 with the window out of full screen ends the run either way: one
// check false, missing or not a boolean fails it with the verdict's sentence;
// all true passes it, and the passing finish closes the window, so it is last.
TEST_F(ReportSmokeFrame, FinalVerdictEndsTheRun) {
    const QList<FinalCase> cases{
        {"one check false", "timelineMovedUp", QJsonValue(false)},
        {"one check missing", "processingRedo", QJsonValue(QJsonValue::Undefined)},
        {"one check not a boolean", "audioUndo", QJsonValue(1)},
        {"every check true", nullptr, QJsonValue()},
    };
    AudioEditor editor(document.get());
    int index = 0;
    for (const FinalCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString report = folder.filePath(QStringLiteral("final-%1.json").arg(++index));
        SmokeRun final(*qApp, *document, window, report);
        final.report = startEvidence();
        final.audioEditor = &editor;
        // The changed key is skipped in the loop and set at most once afterwards: timelineMovedUp
        // becomes false, audioUndo becomes 1, and processingRedo stays absent because its value is
        // undefined.
        for (const QString &key : kFinalVerdict)
            if (!c.changedKey || key != QLatin1String(c.changedKey)) final.report.set(key, true);
        if (c.changedKey && !c.changedValue.isUndefined())
            final.report.set(QString::fromLatin1(c.changedKey), c.changedValue);
        final.phase = 20;
        final.elapsed.start();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            smokeReportStep(final);
            return final.finished;
        }, 5000));
        const QJsonObject written = readReport(report);
        EXPECT_EQ(written.value(QStringLiteral("phase")).toInt(), 20);
        // The window never was in full screen, so this check holds in each case, and only the
        // changed key can be what fails the verdict.
        EXPECT_EQ(written.value(QStringLiteral("fullscreenExited")), QJsonValue(true));
        if (c.changedKey) {
            EXPECT_EQ(final.exitCode, 1);
            EXPECT_EQ(written.value(QStringLiteral("error")).toString(),
                      QStringLiteral("Audio timeline/workspace assertions failed."));
            // A failed finish leaves the window open, which the next case in the loop needs.
            EXPECT_TRUE(window->isVisible());
        } else {
            EXPECT_EQ(final.exitCode, 0);
            EXPECT_EQ(written.value(QStringLiteral("ok")), QJsonValue(true));
            // The passing finish has used the Close shortcut, so no further case could run over
            // this window.
            EXPECT_FALSE(window->isVisible());
        }
    }
}

// Phase 17 over a prepared two-second tone in a window without the audio
// workspace: the pass runs through with its input skipped and ends once,
// either when the analysis keeps the document busy past its time (a stand-in
// analyze button holds the document busy) or at the missing selection grips.
TEST_F(ReportSmokeFrame, TimelinePassEndsOnItsBadInputs) {
    const QString tone = folder.filePath(QStringLiteral("tone.wav"));
    // execute() waits for ffmpeg and returns its exit code, or a negative number when it crashes
    // or cannot be started, so a machine without ffmpeg stops the test here.
    ASSERT_EQ(QProcess::execute(QStringLiteral("ffmpeg"),
                                {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", tone}),
              0);
    // The request is followed by a wait for both flags, because a loaded document may still be
    // busy and the editor should start from an idle one.
    document->requestFiles({QUrl::fromLocalFile(tone)}, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->loaded() && !document->busy(); }, 10000));
    AudioEditor editor(document.get());
    editor.prepare();
    // The passes need a known duration and an idle document; a document still busy from preparing
    // would look like an analysis that does not end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.sourceDuration() >= 1 && !document->busy(); }, 10000));

    QQmlComponent stand(engine.get());
    // The clicked signal is declared in QML, so C++ has no member function to connect to. The
    // handler therefore changes the object name, whose change signal QObject does provide.
    stand.setData("import QtQuick\nItem { objectName: \"analyzeSelectionButton\"; signal clicked(); "
                  "onClicked: objectName = \"analysisStarted\" }", QUrl());
    std::unique_ptr<QObject> button(stand.create());
    ASSERT_NE(button, nullptr);
    // This puts the button into the window's item tree, where the pass can find it. It does not
    // pass on ownership, which stays with the unique_ptr.
    qobject_cast<QQuickItem *>(button.get())->setParentItem(window->contentItem());
    // Any change of the button's name marks the document busy, and nothing in the pass clears that
    // again, so the analysis seems never to end. The same connection also fires when the test
    // resets the name below.
    QObject::connect(button.get(), &QObject::objectNameChanged, document.get(), [this] { document->setBusy(true); });

    const QList<std::pair<const char *, QString>> cases{
        {"analysis outlives its time", QStringLiteral("Selection analysis timed out.")},
        {"no grips", QStringLiteral("Selection handles are missing.")},
    };
    int index = 0;
    for (const auto &[name, error] : cases) {
        SCOPED_TRACE(name);
        const QString report = folder.filePath(QStringLiteral("timeline-%1.json").arg(++index));
        SmokeRun pass(*qApp, *document, window, report);
        pass.report = startEvidence();
        pass.audioEditor = &editor;
        pass.phase = 17;
        pass.elapsed.start();
        // One call is enough: the typed durations, the wait for the analysis and the failing end
        // all happen inside it, so finished is asserted straight away.
        smokeReportStep(pass);
        ASSERT_TRUE(pass.finished);
        EXPECT_EQ(pass.exitCode, 1);
        const QJsonObject written = readReport(report);
        EXPECT_EQ(written.value(QStringLiteral("error")).toString(), error);
        EXPECT_EQ(written.value(QStringLiteral("phase")).toInt(), 17);
        // The typed duration checks come before the analysis, so both passes must have recorded
        // this one.
        EXPECT_TRUE(written.contains(QStringLiteral("typedDurationCapsToTimeline")));
        // The first pass stops while it waits and must not record selection metrics. The second,
        // with index 2, gets past the analysis and records them before it misses the grips.
        EXPECT_EQ(written.contains(QStringLiteral("selectionMetrics")), index == 2);
        // Neither pass gets as far as dragging a grip, so this check must not appear, not even as
        // false.
        EXPECT_FALSE(written.contains(QStringLiteral("selectionStartDrag")));
        // The second pass finds a free document and no analyze button.
        button->setObjectName(QString());
        // This has to follow the renaming: going from "analysisStarted" to an empty name fires the
        // connection above and marks the document busy once more. In the reverse order the second
        // pass would start with a busy document.
        document->setBusy(false);
    }
}

} // namespace
