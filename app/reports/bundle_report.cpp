// The bundle report. Everything runs on the GUI thread: a 100 ms step timer
// walks the phases, polling the session's busy flag between its background
// jobs (open, lane and mix analysis, render, save). The run has its own
// finish (the verdict is the 27 named checks, not every boolean), its own
// screenshot (a failed save ends the run) and its own control finder.
#include "reports/bundle_report.h"

#include "bundle/bundle_documents.h"
#include "bundle/bundle_opening.h"
#include "bundle/bundle_session.h"
#include "bundle/file_digest.h"
#include "media/tool_runner.h"
#include "reports/report_frame.h"
#include "reports/workflow_reports.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <array>
#include <cmath>

namespace tonewright {

namespace {

constexpr int kStepPeriodMs = 100;
constexpr qint64 kRunLimitMs = 180000;
constexpr int kSettleTicks = 3;
// Clicks land on whole pixels, so a position read back from the timeline can miss its target by a
// few milliseconds. The bound is inclusive: for 2800, near() accepts 2771 to 2829.
constexpr qint64 kPositionToleranceMs = 29;
constexpr QSize kWideSize{1440, 1000};
constexpr QSize kCompactSize{800, 640};
constexpr char kFallbackFfmpeg[] = "/opt/homebrew/bin/ffmpeg";

// 1,200 packets of 24 bytes: four seconds at 300 packets per second.
constexpr int kCdgPacketBytes = 24;
constexpr int kCdgPackets = 1200;
// A packet opens with its command byte, its instruction byte and two parity bytes, so the 16 data
// bytes start at offset 4. The fixture leaves the parity bytes zero.
constexpr int kCdgDataOffset = 4;

// The 27 checks that make the verdict, in the order they are judged.
const char *const kChecks[] = {
    "bundleLaneMetrics",
    "bundleScopeInvalidates",
    "bundleMixMetrics",
    "bundleDurationCreatesSelection",
    "bundleDurationCapsToTimeline",
    "bundleDurationLeftAnchor",
    "bundleDurationRightAnchor",
    "bundleSelectionMove",
    "bundleRailPreservesSelectionAndTrack",
    "bundleTrackOnlySelects",
    "threeRealTracks",
    "cdgLoaded",
    "cdgUpperRight",
    "eqDialogVisible",
    "factoryCurveExact",
    "lockSetsAllBands",
    "compareRestoresA",
    "eqPointDraft",
    "synchronizedTrim",
    "mixVerified",
    "mixPlaybackAdvanced",
    "bundleCopySaved",
    "eqRoundTrip",
    "originalMediaExact",
    "compactSaveReachable",
    "bundleNavigationGuard",
    "cancelKeepsDraft",
};

// ---- the fixture ----

bool runFixtureFfmpeg(const QStringList &arguments) {
    // The tool search has precedence, and the fixed path is tried only when the search gives
    // nothing. The call blocks until the tool exits or a bound expires. A failed start, a timeout
    // and a non-zero exit should all come back as false, so callers have one failure to handle.
    QString program = findFfmpeg();
    if (program.isEmpty()) program = QString::fromLatin1(kFallbackFfmpeg);
    ToolBounds bounds;
    bounds.startWaitMs = 2000;
    bounds.timeoutMs = 15000;
    return runBoundedTool(program, arguments, bounds, CancelFlag()).exitedWithZero();
}

// One packet that carries an instruction. The index is its place in the stream, which also sets
// its time: at 300 packets per second, index 600 is due at 2 s. Data bytes not listed in an
// initialiser are zero.
struct CdgPacket {
    int index;
    char instruction;
    std::array<char, 16> data;
};

// Builds a stream whose screen is red from the start, green from 1 s (packet 300) and red again
// from 2 s (packet 600). The scrub to 1100 ms in timelinePass therefore falls in the green
// stretch. A colour is packed as RRRRGG and GGBBBB: 0x3C, 0x00 gives red 15, and 0x03, 0x30 gives
// green 15.
QByteArray bundleFixtureCdg() {
    constexpr char kMemoryPreset = 1;
    constexpr char kLoadColoursLow = 30;
    // Entry 1 pure red, entry 2 pure green (12-bit colours split over the
    // 6-bit data bytes); the rest black.
    const CdgPacket packets[] = {
        {0, kLoadColoursLow, {0, 0, 0x3C, 0x00, 0x03, 0x30}},
        {1, kMemoryPreset, {1}},
        {300, kMemoryPreset, {2}},
        {600, kMemoryPreset, {1}},
    };
    // Packets that are not written below stay all zero. Their command byte is then not the CD+G
    // one, so they carry no graphics and just fill out the four seconds.
    QByteArray bytes(kCdgPackets * kCdgPacketBytes, '\0');
    for (const CdgPacket &packet : packets) {
        // Packet 300 starts at byte 300 * 24 = 7200, and its data goes to bytes 7204 to 7219. The
        // four bytes after the data stay zero.
        const int at = packet.index * kCdgPacketBytes;
        bytes[at] = 0x09;
        bytes[at + 1] = packet.instruction;
        for (std::size_t i = 0; i < packet.data.size(); ++i)
            bytes[at + kCdgDataOffset + static_cast<int>(i)] = packet.data[i];
    }
    return bytes;
}

// Replaces whatever the file held. A short write counts as a failure, just as a file that cannot
// be opened does.
bool writeWhole(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The paths here must match the files makeBundleFixture writes. The two captured tracks go with
// the two channels of the FLAC capture, while the third stands for the backing MP3. The ordinals 0
// to 2 are the indexes the run later passes to setSelectedTrack.
QJsonObject fixtureManifest() {
    const QJsonObject backing{{"id", "backing"},
                              {"role", "karaoke-audio"},
                              {"bundlePath", "original-media/backing.mp3"},
                              {"fileName", "Backing track"}};
    const QJsonObject lyrics{{"id", "lyrics"},
                             {"role", "karaoke-cdg"},
                             {"bundlePath", "original-media/backing.cdg"},
                             {"fileName", "backing.cdg"}};
    const QJsonArray tracks{
        QJsonObject{{"ordinal", 0}, {"id", "microphone-dry"}, {"name", "Vocal A"}, {"captured", true},
                    {"deviceInput", true}},
        QJsonObject{{"ordinal", 1}, {"id", "vocal-b"}, {"name", "Vocal B"}, {"captured", true},
                    {"deviceInput", true}},
        QJsonObject{{"ordinal", 2}, {"id", "karaoke-original"}, {"name", "Original karaoke"}, {"captured", false}},
    };
    return {{"schema", QString::fromLatin1(kFormerBundleSchema)},
            {"schemaVersion", 1},
            {"status", "saved"},
            {"originalAssets", QJsonArray{backing, lyrics}},
            {"tracks", tracks},
            {"capture", QJsonObject{{"path", "capture/multitrack-dry.flac"}, {"channelCount", 2}}},
            {"automation", QJsonObject{{"effectsPath", QString::fromLatin1(kDefaultEffectsPath)}}},
            {"futureField", "retain me"}};
}

// The equaliser starts with an empty event list and sits on the first track. The run applies its
// own curve to track 1, so the single point expected there later can only come from the dialog.
QJsonObject fixtureAutomation() {
    const QJsonObject equaliser{{"type", "equalizer"}, {"mode", "automation"}, {"events", QJsonArray()}};
    return {{"schema", QString::fromLatin1(kFormerAutomationSchema)},
            {"schemaVersion", 1},
            {"tracks", QJsonArray{QJsonObject{{"targetTrackId", "microphone-dry"},
                                              {"effects", QJsonArray{equaliser}}}}},
            {"futureField", "retain me too"}};
}

// ---- the run ----

struct BundleReportRun {
    // The bundle path is computed from the folder member, which works because the folder is
    // declared before it. Members are initialised in declaration order, so swapping the two
    // declarations would read a folder that is not yet constructed.
    BundleReportRun(BundleSession &bundleSession, QQuickWindow *root, const QString &path)
        : session(bundleSession), window(root), reportPath(path),
          bundleFolder(folder.filePath(QStringLiteral("Studio.lyro"))) {}

    // Neither the session nor the window is owned. Both must outlive the run, which lives on the
    // stack of runBundleReport.
    BundleSession &session;
    QQuickWindow *window;
    QString reportPath;
    ReportFolder folder;
    QString bundleFolder;
    // The phases are visited in the order 0, 1, 11, 12, 1, 2, 3, 4, 5, 6, 7, 8. Phase 1 comes
    // twice, and timelinePassDue tells the visits apart: the first starts the lane analysis, the
    // second runs the timeline pass.
    int phase = 0;
    // Counts the idle ticks seen in phase 1. It has to be reset before the second visit, otherwise
    // that visit would go on without settling.
    int settleTicks = 0;
    bool timelinePassDue = false;
    // Frames the window has shown since the compact resize: its layouts are
    // polished only when a frame is prepared, and the scroll to the end must
    // see the compact sizes.
    int framesSinceResize = 0;
    // Started before the fixture is made, so the time ffmpeg takes counts towards the run limit.
    QElapsedTimer elapsed;
    QTimer stepTimer;
    EvidenceReport evidence;
    bool finished = false;
    // Set while a step runs: its waits and drag run the event loop, where
    // the step timer fires again.
    bool stepping = false;
    int exitCode = 1;
};

void record(BundleReportRun &run, const char *key, const QJsonValue &value) {
    run.evidence.set(QString::fromLatin1(key), value);
}

// Ends the run with one report and one exit code. The exit call only asks the event loop to stop
// and then returns, so a caller must leave its step at once after this. Otherwise it would go on
// driving the window and could finish the run a second time. The recorded phase shows where the
// run stopped.
void bundleReportFinish(BundleReportRun &run, bool ok, const QString &error) {
    run.stepTimer.stop();
    run.finished = true;
    run.evidence.set(QStringLiteral("ok"), ok);
    run.evidence.set(QStringLiteral("error"), error);
    run.evidence.set(QStringLiteral("phase"), run.phase);
    run.evidence.set(QStringLiteral("status"), run.session.status());
    if (!writeEvidence(run.evidence, run.reportPath))
        qWarning("Could not write the report %s.", qPrintable(run.reportPath));
    run.exitCode = ok ? 0 : 1;
    QCoreApplication::exit(run.exitCode);
}

// The image lands beside the report: for a report out.json and the name eq, the file is
// out.json.eq.png. A false return means the run has already been finished, so the caller must
// simply return.
bool bundleReportScreenshot(BundleReportRun &run, const QString &name) {
    const QString path = run.reportPath + QLatin1Char('.') + name + QStringLiteral(".png");
    const QImage image = run.window->grabWindow();
    if (image.isNull() || !image.save(path, "PNG")) {
        bundleReportFinish(run, false, QStringLiteral("Screenshot failed"));
        return false;
    }
    run.evidence.set(QStringLiteral("screenshot_") + name, path);
    return true;
}

// Gives null for a missing object and leaves the run going. The callers turn that into a failed
// check or end the run with a message of their own, unlike the require functions below.
QObject *find(const BundleReportRun &run, const char *name) {
    return findObjectByObjectName(run.window, QString::fromLatin1(name));
}

QQuickItem *findItem(const BundleReportRun &run, const char *name) {
    return qobject_cast<QQuickItem *>(find(run, name));
}

// The controls the run presumes once the bundle is open: a missing one ends
// the run at once, naming the gap.
QObject *requireControl(BundleReportRun &run, QObject *root, const char *name) {
    // A null root is treated like a missing control. When this returns null the report is already
    // written, so callers return without finishing again.
    QObject *control = root ? findObjectByObjectName(root, QString::fromLatin1(name)) : nullptr;
    if (!control) bundleReportFinish(run, false, QStringLiteral("Missing bundle control ") + QString::fromLatin1(name));
    return control;
}

// Looks in two steps, so a missing panel is reported under its own name rather than as the control
// inside it. The second search is confined to the panel, so an object of the same name elsewhere
// in the window is not picked up.
QObject *requirePanelControl(BundleReportRun &run, const char *name) {
    QObject *panel = requireControl(run, run.window, "bundlePanel");
    return panel ? requireControl(run, panel, name) : nullptr;
}

QQuickItem *requireItem(BundleReportRun &run, const char *name) {
    QObject *control = requireControl(run, run.window, name);
    auto *item = qobject_cast<QQuickItem *>(control);
    // This covers an object that exists but is not a visual item. When the object is missing,
    // requireControl has already finished the run, and without the test on control the report
    // would be written twice.
    if (control && !item)
        bundleReportFinish(run, false, QStringLiteral("Missing bundle control ") + QString::fromLatin1(name));
    return item;
}

bool near(qint64 value, qint64 target) { return std::abs(value - target) <= kPositionToleranceMs; }

// Exact on both ends, for selections that come from set or typed values. Those that come from a
// mouse position go through near() instead.
bool selectionIs(const BundleSession &session, qint64 start, qint64 end) {
    return session.selectionStart() == start && session.selectionEnd() == end;
}

// Scene coordinates are what the window's mouse events use. Rounding to whole pixels here is the
// reason for the position tolerance.
QPoint scenePoint(const QQuickItem *item, qreal x, qreal y) { return item->mapToScene(QPointF(x, y)).toPoint(); }

// QML functions take their arguments as QVariant, so the list of one URL and the flag are both
// wrapped. The result only says whether the function could be called, not whether the bundle
// opened. Phase 1 finds that out from the source duration.
bool requestBundlePath(QQuickWindow *window, const QString &urlText) {
    const QVariantList urls{QUrl(urlText)};
    return QMetaObject::invokeMethod(window, "requestPaths", Qt::DirectConnection, Q_ARG(QVariant, QVariant(urls)),
                                     Q_ARG(QVariant, QVariant(false)));
}

QString bundleUrl(const BundleReportRun &run) { return QUrl::fromLocalFile(run.bundleFolder).toString(); }

QString savedFolder(const BundleReportRun &run) { return run.folder.filePath(QStringLiteral("Saved.lyro")); }

// Number lists compared entry by entry as numbers.
bool sameGains(const QVariant &a, const QVariant &b) {
    // A value that is not a list converts to an empty one, which matches only another empty list.
    // Comparing as doubles lets an integer 3 equal 3.0, whichever type the QML side stored.
    const QVariantList left = a.toList();
    const QVariantList right = b.toList();
    if (left.size() != right.size()) return false;
    for (qsizetype i = 0; i < left.size(); ++i)
        if (left[i].toDouble() != right[i].toDouble()) return false;
    return true;
}

// An index past the last preset gives an invalid value instead of reading out of range. The index
// must not be negative.
QVariant presetGains(const BundleSession &session, int index) {
    const QVariantList presets = session.eqPresets();
    return index < presets.size() ? presets[index].toMap().value(QStringLiteral("gains")) : QVariant();
}

// Asks for metrics of the first second of track 1. The phase moves on only after both controls
// were found and clicked. Phase 11 then waits for the session to be idle before it reads the
// result.
void laneAnalysisStart(BundleReportRun &run) {
    BundleSession &session = run.session;
    session.select(0, 1000);
    session.setSelectedTrack(1);
    QObject *toggle = requirePanelControl(run, "metricsToggle");
    if (!toggle) return;
    invokeClick(toggle);
    QObject *analyze = requirePanelControl(run, "analyzeSelectionButton");
    if (!analyze) return;
    invokeClick(analyze);
    run.phase = 11;
}

void mixAnalysisStart(BundleReportRun &run) {
    BundleSession &session = run.session;
    // Must be recorded before the track changes below, because that change is expected to make
    // these metrics stale. The next check relies on exactly that.
    record(run, "bundleLaneMetrics",
           !session.metricsStale() && !session.metrics().value(QStringLiteral("channels")).toList().isEmpty() &&
               !session.edited());
    session.setSelectedTrack(2);
    record(run, "bundleScopeInvalidates", session.metricsStale());
    session.select(0, 1000);
    QObject *scope = requirePanelControl(run, "metricsProcessingScope");
    if (!scope) return;
    // Switches the second analysis to the processed mix. The result has to say so itself:
    // mixAnalysisRecorded expects its processed flag and two channels.
    scope->setProperty("checked", true);
    QObject *analyze = requirePanelControl(run, "analyzeSelectionButton");
    if (!analyze) return;
    invokeClick(analyze);
    run.phase = 12;
}

void mixAnalysisRecorded(BundleReportRun &run) {
    BundleSession &session = run.session;
    const QVariantMap metrics = session.metrics();
    record(run, "bundleMixMetrics",
           !session.metricsStale() && metrics.value(QStringLiteral("processed")).toBool() &&
               metrics.value(QStringLiteral("channels")).toList().size() == 2 && !session.edited());
    QQuickItem *scroll = requireItem(run, "bundleScroll");
    if (!scroll) return;
    auto *metricsPanel = qobject_cast<QQuickItem *>(requirePanelControl(run, "selectionMetricsPanel"));
    if (!metricsPanel) return;
    const qreal y = metricsPanel->mapToItem(scroll, QPointF(0, 0)).y();
    // Leaves 20 pixels above the panel in the screenshot: a panel 500 pixels down gives contentY
    // 480. A panel nearer the top than that is held at 0.
    scroll->setProperty("contentY", std::max<qreal>(0, y - 20));
    if (!bundleReportScreenshot(run, QStringLiteral("analysis"))) return;
    QObject *toggle = requirePanelControl(run, "metricsToggle");
    if (!toggle) return;
    // Undoes the click made in laneAnalysisStart. With the scroll back at the top, the timeline is
    // in its usual place before the pointer work begins.
    invokeClick(toggle);
    scroll->setProperty("contentY", 0);
    // Sends the next visit to phase 1 into timelinePass. Clearing the tick count gives the layout
    // time to settle after the toggle.
    run.timelinePassDue = true;
    run.settleTicks = 0;
    run.phase = 1;
}

// Clicks, a drag and typed lengths on the bundle timeline, then the CD+G
// frame at 1.1 s; ends by opening the EQ dialog.
void timelinePass(BundleReportRun &run) {
    BundleSession &session = run.session;
    QObject *image = find(run, "cdgPreviewImage");
    QQuickItem *preview = findItem(run, "bundleCdgPreview");
    record(run, "threeRealTracks", session.tracks().size() == 3);
    // Status 1 is Image.Ready in Qt Quick, so the frame must have been decoded and not merely
    // requested.
    record(run, "cdgLoaded", session.cdgLoaded() && image && image->property("status").toInt() == 1);
    // The corner is written to the evidence in either case. A missing preview shows up there as
    // -1, -1, and the check below fails on the null item.
    const QPointF corner = preview ? preview->mapToScene(QPointF(0, 0)) : QPointF(-1, -1);
    record(run, "cdgX", corner.x());
    record(run, "cdgY", corner.y());
    record(run, "cdgUpperRight", preview && corner.x() > run.window->width() / 2.0 && corner.y() < 140);

    // Sets a known selection and track, so the rail click can be shown to leave both alone.
    session.select(500, 1500);
    session.setSelectedTrack(1);
    QQuickItem *timeline = findItem(run, "timelineContent");
    if (!timeline) return bundleReportFinish(run, false, QStringLiteral("Bundle timeline unavailable"));
    const qreal w = timeline->width();
    // With h = 324 each lane is 100 pixels high and the third spans 224 to 324. The lane height
    // below then comes to 24 + 300 * 5 / 6 = 274, its middle.
    const qreal h = timeline->height();
    // The middle of the third of three lanes under the 24-pixel rail.
    const qreal laneY = 24 + (h - 24) * 5 / 6;

    // A height of 10 is inside the rail. The timeline is 4000 ms long, so 0.7 of the width is 2800
    // ms. The position moves there and the later checks expect it to stay.
    reportMouseClick(run.window, scenePoint(timeline, 0.7 * w, 10));
    record(run, "bundleRailPreservesSelectionAndTrack",
           near(session.timelinePosition(), 2800) && selectionIs(session, 500, 1500) && session.selectedTrack() == 1);

    // A click in a lane selects that track and collapses the selection to the clicked point, 0.5 *
    // 4000 = 2000 ms. The position must still be the 2800 set by the rail.
    reportMouseClick(run.window, scenePoint(timeline, 0.5 * w, laneY));
    record(run, "bundleTrackOnlySelects",
           session.selectedTrack() == 2 && near(session.selectionStart(), 2000) &&
               session.selectionEnd() == session.selectionStart() && near(session.timelinePosition(), 2800));

    // The drag has to start inside the selection in order to move it. It goes from 1000 ms to 1500
    // ms, so the 500 to 1500 selection shifts by 500 and becomes 1000 to 2000. Its length must
    // stay exactly 1000, while the start may be off by the pixel rounding.
    session.select(500, 1500);
    const QPoint from = scenePoint(timeline, 0.25 * w, laneY);
    const QPoint to = scenePoint(timeline, 0.375 * w, laneY);
    QTest::mousePress(run.window, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(run.window, to, 30);
    QTest::mouseRelease(run.window, Qt::LeftButton, Qt::NoModifier, to);
    record(run, "bundleSelectionMove",
           near(session.selectionStart(), 1000) && session.selectionEnd() - session.selectionStart() == 1000 &&
               session.selectedTrack() == 2 && near(session.timelinePosition(), 2800) && !session.edited());

    // The typed length is 2600 ms. It fits after the start at 0, so the start holds and the end
    // moves to 2600.
    session.select(0, 1000);
    typeBundleDuration(timeline, run.window);
    record(run, "bundleDurationLeftAnchor", selectionIs(session, 0, 2600));

    // From 3000 the typed length would end at 5600, past the 4000 ms timeline. The end holds
    // instead and the start moves back to 4000 - 2600 = 1400.
    session.select(3000, 4000);
    typeBundleDuration(timeline, run.window);
    record(run, "bundleDurationRightAnchor",
           selectionIs(session, 1400, 4000) && near(session.timelinePosition(), 2800) && !session.edited());

    // With nothing selected, the new selection begins at the output position: 500 + 2600 = 3100.
    session.select(0, 0);
    session.scrubOutput(500);
    typeBundleDuration(timeline, run.window);
    record(run, "bundleDurationCreatesSelection", selectionIs(session, 500, 3100));

    // Typing 9 asks for nine seconds on a four-second timeline, so the whole of it is selected and
    // the status names the capped length. The waits let the window handle one key before the next
    // is sent.
    timeline->forceActiveFocus();
    reportKeyClick(run.window, Qt::Key_9);
    QTest::qWait(30);
    reportKeyClick(run.window, Qt::Key_Return);
    QTest::qWait(30);
    record(run, "bundleDurationCapsToTimeline",
           selectionIs(session, 0, 4000) && session.status().contains(QStringLiteral("4.000")));

    // Clears the selection and shows the CD+G frame 100 ms after the change to green. Track 1 must
    // be selected before the dialog opens, because savedCopyChecks looks for the EQ point on that
    // track.
    session.select(0, 0);
    session.scrubOutput(1100);
    session.setSelectedTrack(1);
    if (!bundleReportScreenshot(run, QStringLiteral("tracks-cdg"))) return;

    if (!invokeClick(find(run, "bundleAddEq")))
        return bundleReportFinish(run, false, QStringLiteral("EQ button unavailable"));
    run.phase = 2;
}

void eqDialogSequence(BundleReportRun &run) {
    BundleSession &session = run.session;
    QObject *dialog = find(run, "bundleEqDialog");
    record(run, "eqDialogVisible", dialog && dialog->property("visible").toBool());
    if (!dialog) return bundleReportFinish(run, false, QStringLiteral("EQ dialog unavailable"));

    QObject *factory = requireControl(run, run.window, "bundleEqFactory");
    if (!factory) return;
    // The combo index and the preset index read below must stay equal, since the check compares
    // the loaded curve with that preset.
    factory->setProperty("currentIndex", 1);
    invokeClick(find(run, "bundleEqLoadFactory"));
    const QVariant vocalLift = presetGains(session, 1);
    record(run, "factoryCurveExact", sameGains(dialog->property("gains"), vocalLift));

    // The order matters: the preset is stored as A before the lock and the band edit replace the
    // curve. The swap can then be judged by whether the preset's gains come back.
    invokeClick(find(run, "bundleEqStoreA"));
    dialog->setProperty("locked", true);
    // With the lock on, setting band 8 alone must bring all 15 bands to 2.5.
    QMetaObject::invokeMethod(dialog, "bandGain", Qt::DirectConnection, Q_ARG(QVariant, QVariant(8)),
                              Q_ARG(QVariant, QVariant(2.5)));
    const QVariantList locked = dialog->property("gains").toList();
    record(run, "lockSetsAllBands",
           locked.size() == 15 &&
               std::all_of(locked.begin(), locked.end(), [](const QVariant &v) { return v.toDouble() == 2.5; }));

    invokeClick(find(run, "bundleEqSwap"));
    record(run, "compareRestoresA", sameGains(dialog->property("gains"), vocalLift));

    // The lock comes off before a curve with a single raised band is set, flat except for 3.0 on
    // band 8. The whole list is replaced, so nothing of the earlier curves remains in what is
    // applied.
    dialog->setProperty("locked", false);
    QVariantList gains(15, 0.0);
    gains[8] = 3.0;
    dialog->setProperty("gains", gains);
    if (!bundleReportScreenshot(run, QStringLiteral("eq"))) return;
    // A missing button does not end the run here. No point is then added, and the eqPointDraft
    // check fails instead.
    if (QObject *apply = find(run, "bundleApplyEq")) invokeClick(apply);
    record(run, "eqPointDraft", session.eqPoints().size() == 1);

    // Keeping 1000 to 3000 leaves 2000 ms of output that starts at source position 1000, and both
    // values are compared exactly.
    session.select(1000, 3000);
    if (QObject *trim = find(run, "bundleTrimButton")) invokeClick(trim);
    record(run, "synchronizedTrim", session.outputDuration() == 2000 && session.sourcePosition() == 1000);
    if (!bundleReportScreenshot(run, QStringLiteral("trim"))) return;

    // One undo has to take back the trim and leave the EQ point, which the saved copy is later
    // expected to contain. The preview is then requested on that state, and phase 3 waits for it.
    session.undo();
    session.preview();
    run.phase = 3;
}

void savedCopyChecks(BundleReportRun &run) {
    BundleSession &session = run.session;
    const QString saved = savedFolder(run);
    record(run, "bundleCopySaved", QFileInfo::exists(saved + QStringLiteral("/manifest.json")) && !session.edited());
    // Reads the copy from disk again, apart from the session, so the check does not depend on what
    // the session still holds in memory. The size test must come before the index to guard the
    // access to track 1.
    const BundleJobResult reread = openRecordingBundle(saved, CancelFlag());
    record(run, "eqRoundTrip",
           reread.ok && reread.bundle.tracks.size() >= 2 && reread.bundle.tracks[1].eqPoints.size() == 1);
    const QString backing = QStringLiteral("/original-media/backing.mp3");
    const QByteArray savedDigest = hashFileSha256(saved + backing, CancelFlag());
    const QByteArray fixtureDigest = hashFileSha256(run.bundleFolder + backing, CancelFlag());
    // Two files that could not be hashed would both give an empty digest and compare equal, so an
    // empty one is ruled out first.
    record(run, "originalMediaExact", !savedDigest.isEmpty() && savedDigest == fixtureDigest);
    // Cleared before the resize, so that frames shown at the wide size do not count towards the
    // two that phase 6 waits for.
    run.framesSinceResize = 0;
    run.window->resize(kCompactSize);
}

void compactChecks(BundleReportRun &run) {
    QQuickItem *button = requireItem(run, "bundleSaveButton");
    if (!button) return;
    QQuickItem *scroll = requireItem(run, "bundleScroll");
    if (!scroll) return;
    const qreal y = button->mapToItem(scroll, QPointF(0, 0)).y();
    // The button must lie wholly within the visible part of the scroll area, with one pixel
    // allowed for rounding. In an area 500 high, a button 40 high passes at y = 461 and fails at
    // 462.
    record(run, "compactSaveReachable", y >= 0 && scroll->height() + 1 >= button->height() + y);
    if (!bundleReportScreenshot(run, QStringLiteral("compact"))) return;
    // Makes a fresh edit after the save, so the session has something to lose. Opening the bundle
    // again should then bring up the unsaved dialog, which guardChecks looks for on the next tick.
    run.session.setTrackMix(1, false, false, -3.0);
    requestBundlePath(run.window, bundleUrl(run));
    run.phase = 8;
}

void guardChecks(BundleReportRun &run) {
    QObject *dialog = find(run, "bundleUnsavedDialog");
    record(run, "bundleNavigationGuard", dialog && dialog->property("visible").toBool());
    if (!bundleReportScreenshot(run, QStringLiteral("unsaved"))) return;
    // Rejecting stands for Cancel. It runs before the next line, so the draft check sees the state
    // after the dialog was turned down.
    if (dialog) QMetaObject::invokeMethod(dialog, "reject", Qt::DirectConnection);
    record(run, "cancelKeepsDraft", run.session.edited() && run.session.sourceDuration() > 0);
    bool verdict = true;
    for (const char *key : kChecks) {
        const QJsonValue value = run.evidence.value(QString::fromLatin1(key));
        // A key that was never recorded is not a boolean and fails the verdict. A name in the list
        // must therefore match the one given to record(), while other evidence such as cdgX has no
        // say.
        verdict = verdict && value.isBool() && value.toBool();
    }
    bundleReportFinish(run, verdict, verdict ? QString() : QStringLiteral("Bundle rendered assertions failed"));
}

void bundleReportStep(BundleReportRun &run) {
    // These returns come before the stepping flag is set. Inside the switch every path must break
    // rather than return, because the flag is cleared after it and a flag left set would block all
    // later ticks.
    if (run.finished || run.stepping) return;
    if (run.elapsed.elapsed() > kRunLimitMs)
        return bundleReportFinish(run, false, QStringLiteral("Bundle rendered workflow timed out"));
    BundleSession &session = run.session;
    const bool idle = !session.busy();
    run.stepping = true;
    switch (run.phase) {
    case 0:
        // The trailing slash opens the folder by a second spelling of its URL. The later request
        // in compactChecks uses the plain one.
        if (requestBundlePath(run.window, bundleUrl(run) + QLatin1Char('/'))) run.phase = 1;
        else bundleReportFinish(run, false, QStringLiteral("Bundle Open route unavailable"));
        break;
    case 1:
        if (!idle) break;
        // An idle session without a duration means the open failed, and its status is passed on as
        // the error.
        if (session.sourceDuration() <= 0) {
            bundleReportFinish(run, false, session.status());
            break;
        }
        // The pass runs on the third idle tick. Busy ticks leave at the test above and are not
        // counted.
        if (++run.settleTicks < kSettleTicks) break;
        if (run.timelinePassDue) timelinePass(run);
        else laneAnalysisStart(run);
        break;
    case 11:
        if (idle) mixAnalysisStart(run);
        break;
    case 12:
        if (idle) mixAnalysisRecorded(run);
        break;
    case 2:
        eqDialogSequence(run);
        break;
    case 3:
        if (!idle) break;
        // Recorded before the failure exit, so the report holds the false value as well as the
        // session's message.
        record(run, "mixVerified", session.previewReady());
        if (!session.previewReady()) {
            bundleReportFinish(run, false, session.status());
            break;
        }
        // The position was left at 1100 ms by the timeline pass. Without going back to 0, the test
        // for more than 200 ms in phase 4 would pass before anything had played.
        session.scrubOutput(0);
        session.togglePlayback();
        run.phase = 4;
        break;
    case 4:
        // There is no failure branch here: if playback does not advance, the run limit ends the
        // run.
        if (!session.playing() || session.timelinePosition() <= 200) break;
        record(run, "mixPlaybackAdvanced", true);
        session.stop();
        session.saveCopy(QUrl::fromLocalFile(savedFolder(run)));
        run.phase = 5;
        break;
    case 5:
        if (!idle) break;
        savedCopyChecks(run);
        run.phase = 6;
        break;
    case 6:
        if (run.framesSinceResize < 2) break;
        if (QQuickItem *scroll = requireItem(run, "bundleScroll")) {
            // The furthest scroll offset: content 1500 high in a view of 600 gives 900, and
            // content that fits gives 0. The button is measured on the next tick, in phase 7.
            const qreal end = scroll->property("contentHeight").toReal() - scroll->height();
            scroll->setProperty("contentY", std::max<qreal>(0, end));
            run.phase = 7;
        }
        break;
    case 7:
        compactChecks(run);
        break;
    case 8:
        guardChecks(run);
        break;
    default:
        break;
    }
    run.stepping = false;
}

} // namespace

// Creates the folders first, since ffmpeg does not make missing ones for its output. The first
// failure returns false and can leave a partly filled folder behind.
bool makeBundleFixture(const QString &bundleFolder) {
    const QDir bundle(bundleFolder);
    for (const char *folder : {"capture", "original-media", "automation"}) bundle.mkpath(QString::fromLatin1(folder));
    const QString path = bundleFolder + QLatin1Char('/');
    const QString lavfi = QStringLiteral("lavfi");
    if (!runFixtureFfmpeg({"-v", "error", "-f", lavfi, "-i", "sine=frequency=440:duration=4", "-c:a", "libmp3lame",
                           path + "original-media/backing.mp3"}))
        return false;
    // Joins two mono tones into one stereo file, 1000 Hz left and 2000 Hz right, so the two
    // captured tracks can be told apart by their sound.
    if (!runFixtureFfmpeg({"-v", "error", "-f", lavfi, "-i", "sine=frequency=1000:duration=4", "-f", lavfi, "-i",
                           "sine=frequency=2000:duration=4", "-filter_complex",
                           "[0:a][1:a]join=inputs=2:channel_layout=stereo[out]", "-map", "[out]", "-ar", "48000",
                           "-c:a", "flac", path + "capture/multitrack-dry.flac"}))
        return false;
    if (!writeWhole(path + "original-media/backing.cdg", bundleFixtureCdg())) return false;
    return writeJsonFile(path + "manifest.json", fixtureManifest()) &&
           writeJsonFile(path + QString::fromLatin1(kDefaultEffectsPath), fixtureAutomation());
}

// Searches depth first and returns the first match, starting with the root itself. A name used
// twice gives whichever is reached first. Object children come before visual ones, and the second
// pass is needed for items that are shown inside the root but owned by another object.
QObject *findObjectByObjectName(QObject *root, const QString &name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QObject *child : root->children())
        if (QObject *found = findObjectByObjectName(child, name)) return found;
    auto *item = qobject_cast<QQuickItem *>(root);
    if (!item) return nullptr;
    for (QQuickItem *child : item->childItems()) {
        // Items owned by the root were already searched as object children, so their subtrees are
        // not walked twice.
        if (child->parent() == root) continue;
        if (QObject *found = findObjectByObjectName(child, name)) return found;
    }
    return nullptr;
}

int runBundleReport(QGuiApplication &, BundleSession &session, QQuickWindow *window, const QString &output) {
    BundleReportRun run(session, window, output);
    // The report's folder must exist before the fixture is made, because a fixture failure writes
    // a report too.
    QDir().mkpath(QFileInfo(output).absolutePath());
    run.evidence = startEvidence();
    run.elapsed.start();
    // The event loop is not running yet, so this path writes the report and returns the code
    // itself instead of going through bundleReportFinish.
    if (!run.folder.isValid() || !makeBundleFixture(run.bundleFolder)) {
        run.evidence.set(QStringLiteral("ok"), false);
        run.evidence.set(QStringLiteral("error"), QStringLiteral("Cannot make isolated bundle fixture"));
        writeEvidence(run.evidence, output);
        return 1;
    }
    session.setVolume(0);
    window->resize(kWideSize);
    window->requestActivate();
    // The timer is the context of both connections. They end with the run, so the window cannot
    // call into a run that is gone. It also brings the count to the GUI thread when frames are
    // swapped on a render thread.
    QObject::connect(window, &QQuickWindow::frameSwapped, &run.stepTimer, [&run] { ++run.framesSinceResize; });
    QObject::connect(&run.stepTimer, &QTimer::timeout, &run.stepTimer, [&run] { bundleReportStep(run); });
    run.stepTimer.start(kStepPeriodMs);
    // Returns the code that bundleReportFinish passed to the exit call.
    const int code = QCoreApplication::exec();
    // A loop that ended without the finish (the window closed by someone
    // else) proved nothing.
    return run.finished ? code : 1;
}

} // namespace tonewright
