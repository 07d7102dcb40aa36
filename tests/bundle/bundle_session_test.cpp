// The bundle editor object: its meta-object as the QML sees it, opening and
// closing with their signals in order, the job machinery (one job at a time,
// cancel, what a busy session ignores, destruction during a job) and the
// save, export and analysis jobs.
#include "session_fixtures.h"

#include "bundle/cdg_renderer.h"
#include "mix_fixtures.h"
#include "wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QScopeGuard>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace bundletest;
using namespace tonewright;

namespace {

// One expected property. The test looks at the first character of notify, so a constant needs an
// empty string there, not a null pointer.
struct PropertyRow {
    const char *name;
    const char *type;
    const char *notify; // empty: constant
    bool writable;
};

// Rows are matched to the meta-object by index, so the order of the declarations is checked too. A
// property added to the class needs its row at the same place in this table.
TEST(BundleSession, PropertiesAsTheQmlSeesThem) {
    const QList<PropertyRow> rows = {
        {"metrics", "QVariantMap", "metricsChanged", false},
        {"metricsStale", "bool", "metricsChanged", false},
        {"loaded", "bool", "changed", false},
        {"ready", "bool", "changed", false},
        {"busy", "bool", "changed", false},
        {"edited", "bool", "changed", false},
        {"fileName", "QString", "changed", false},
        {"filePath", "QString", "changed", false},
        {"status", "QString", "changed", false},
        {"tracks", "QVariantList", "changed", false},
        {"selectedTrack", "int", "changed", true},
        {"peaks", "QVariantList", "changed", false},
        {"regions", "QVariantList", "changed", false},
        {"sourceDuration", "qlonglong", "changed", false},
        {"outputDuration", "qlonglong", "changed", false},
        {"selectionStart", "qlonglong", "selectionChanged", false},
        {"selectionEnd", "qlonglong", "selectionChanged", false},
        {"timelinePosition", "qlonglong", "positionChanged", false},
        {"sourcePosition", "qlonglong", "positionChanged", false},
        {"canUndo", "bool", "changed", false},
        {"canRedo", "bool", "changed", false},
        {"canCopy", "bool", "selectionChanged", false},
        {"canPaste", "bool", "clipboardChanged", false},
        {"playing", "bool", "positionChanged", false},
        {"previewReady", "bool", "changed", false},
        {"volume", "double", "positionChanged", true},
        {"eqBands", "QVariantList", "positionChanged", false},
        {"eqPoints", "QVariantList", "changed", false},
        {"eqFrequencies", "QVariantList", "", false},
        {"eqPresets", "QVariantList", "", false},
        {"eqMinimum", "double", "", false},
        {"eqMaximum", "double", "", false},
        {"eqWritable", "bool", "changed", false},
        {"cdgLoaded", "bool", "changed", false},
        {"cdgSource", "QString", "cdgChanged", false},
        {"warnings", "QStringList", "changed", false},
        {"allowUnsupported", "bool", "changed", true},
    };
    const QMetaObject &meta = BundleSession::staticMetaObject;
    // The offset skips what is inherited from QObject. Comparing the counts first, fatally,
    // catches a property without a row and keeps the loop within both lists.
    ASSERT_EQ(meta.propertyCount() - meta.propertyOffset(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        const PropertyRow &row = rows[i];
        const QMetaProperty property = meta.property(meta.propertyOffset() + i);
        // Adds the property's name to every failure in this round, since the checks themselves
        // would not tell which row was meant.
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(property.name(), row.name);
        EXPECT_STREQ(property.typeName(), row.type);
        EXPECT_TRUE(property.isReadable());
        EXPECT_EQ(property.isWritable(), row.writable);
        // A property is expected either to notify or to be constant, never both: QML bindings
        // re-evaluate on the notify signal, and a constant promises that no such signal is needed.
        if (*row.notify) {
            EXPECT_TRUE(property.hasNotifySignal());
            // Only the signal's name is compared here; the full signatures, arguments included,
            // are covered by the next test.
            EXPECT_EQ(property.notifySignal().name(), QByteArray(row.notify));
            EXPECT_FALSE(property.isConstant());
        } else {
            EXPECT_FALSE(property.hasNotifySignal());
            EXPECT_TRUE(property.isConstant());
        }
    }
}

// moc lists signals ahead of invokable methods and makes a separate entry for each default
// argument that can be left out. That is why analyzeSelection, with two such arguments, fills
// three rows.
TEST(BundleSession, SignalsThenInvokablesInTheirOrder) {
    // Return type, signature, kind (S signal, M invokable).
    const QList<std::tuple<const char *, const char *, char>> rows = {
        {"void", "metricsChanged()", 'S'},
        {"void", "changed()", 'S'},
        {"void", "selectionChanged()", 'S'},
        {"void", "positionChanged()", 'S'},
        {"void", "clipboardChanged()", 'S'},
        {"void", "cdgChanged()", 'S'},
        {"void", "operationFinished(QString,bool)", 'S'},
        {"void", "opened()", 'S'},
        {"void", "invalidateAnalysis()", 'M'},
        {"void", "analyzeSelection(bool,int)", 'M'},
        {"void", "analyzeSelection(bool)", 'M'},
        {"void", "analyzeSelection()", 'M'},
        {"void", "open(QUrl)", 'M'},
        {"void", "close()", 'M'},
        {"void", "cancel()", 'M'},
        {"void", "select(qlonglong,qlonglong)", 'M'},
        {"bool", "setSelectionDuration(QString)", 'M'},
        {"void", "scrubOutput(qlonglong)", 'M'},
        {"void", "togglePlayback()", 'M'},
        {"void", "stop()", 'M'},
        {"void", "preview()", 'M'},
        {"void", "previewSelection()", 'M'},
        {"void", "trim()", 'M'},
        {"void", "cut()", 'M'},
        {"bool", "copySelection()", 'M'},
        {"void", "paste()", 'M'},
        {"void", "removeSelection()", 'M'},
        {"void", "undo()", 'M'},
        {"void", "redo()", 'M'},
        {"void", "reset()", 'M'},
        {"void", "setTrackMix(int,bool,bool,double)", 'M'},
        {"void", "setEqPoint(QVariantList)", 'M'},
        {"void", "removeEqPoint(qlonglong)", 'M'},
        {"void", "saveCopy(QUrl)", 'M'},
        {"void", "exportTo(QUrl)", 'M'},
        {"void", "report(QString)", 'M'},
    };
    const QMetaObject &meta = BundleSession::staticMetaObject;
    // As with the properties, the inherited methods are skipped and the counts must agree before
    // rows are compared by index.
    ASSERT_EQ(meta.methodCount() - meta.methodOffset(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        const auto &[type, signature, kind] = rows[i];
        const QMetaMethod method = meta.method(meta.methodOffset() + i);
        SCOPED_TRACE(signature);
        EXPECT_EQ(method.methodSignature(), QByteArray(signature));
        EXPECT_STREQ(method.typeName(), type);
        // A method declared as a slot would report QMetaMethod::Slot, so moving an invokable into
        // a slots section fails here even though QML could still call it.
        EXPECT_EQ(method.methodType(), kind == 'S' ? QMetaMethod::Signal : QMetaMethod::Method);
        EXPECT_EQ(method.access(), QMetaMethod::Public);
    }
    // Looked up by full signature, because the shorter overloads carry fewer parameter names.
    const QMetaMethod analyze = meta.method(meta.indexOfMethod("analyzeSelection(bool,int)"));
    EXPECT_EQ(analyze.parameterNames(), (QList<QByteArray>{"mix", "channel"}));
    EXPECT_EQ(meta.method(meta.indexOfMethod("setSelectionDuration(QString)")).parameterNames(),
              QList<QByteArray>{"seconds"});
    EXPECT_EQ(meta.method(meta.indexOfMethod("report(QString)")).parameterNames(), QList<QByteArray>{"text"});
    // QML handlers can refer to a signal's arguments by name, so renaming kind or ok would break
    // them without any compile error.
    EXPECT_EQ(meta.method(meta.indexOfSignal("operationFinished(QString,bool)")).parameterNames(),
              (QList<QByteArray>{"kind", "ok"}));
}

TEST(BundleSession, EqConstantsAndAFreshPresetListOnEveryRead) {
    Session fixture;
    BundleSession &s = *fixture.session;
    // The fifteen frequencies are compared in order and exactly; every gain list below has one
    // entry for each of them.
    EXPECT_EQ(s.property("eqFrequencies").toList(),
              (QVariantList{31.5, 50.0, 80.0, 125.0, 200.0, 315.0, 500.0, 800.0, 1250.0, 2000.0, 3150.0, 5000.0, 8000.0,
                            12500.0, 16000.0}));
    EXPECT_EQ(s.property("eqMinimum").toDouble(), -12.0);
    EXPECT_EQ(s.property("eqMaximum").toDouble(), 12.0);
    // Order matters here as well, since the presets are compared by index. All gains lie within
    // the minimum and maximum checked above.
    const QList<QPair<QString, QList<double>>> presets = {
        {"Flat", QList<double>(15, 0.0)},
        {"Vocal Lift", {-2.0, -1.5, -1.0, -0.5, 0.0, 1.0, 1.5, 2.0, 1.5, 1.0, 0.0, -0.5, -1.0, -1.5, -2.0}},
        {"Feedback Tame", {-1.0, -1.0, -1.5, -2.0, -2.5, -2.0, -1.5, -1.0, -1.5, -2.5, -2.0, -1.0, -0.5, 0.0, 0.0}},
        {"Warm Room", {2.0, 1.5, 1.0, 0.5, 0.0, 0.0, -0.5, 0.0, 0.5, 0.0, -0.5, -1.0, -1.0, -1.5, -1.5}},
        {"Bright Cut", {0.0, 0.0, 0.0, 0.5, 0.5, 0.0, -0.5, -1.5, -2.5, -3.0, -3.5, -4.0, -4.0, -4.0, -4.0}},
    };
    QVariantList first = s.property("eqPresets").toList();
    ASSERT_EQ(first.size(), presets.size());
    for (int i = 0; i < presets.size(); ++i) {
        const QVariantMap preset = first.at(i).toMap();
        // A QVariantMap keeps its keys sorted, hence gains before name.
        EXPECT_EQ(preset.keys(), (QStringList{"gains", "name"}));
        EXPECT_EQ(preset.value("name").toString(), presets[i].first);
        QList<double> gains;
        // Unpacked into plain doubles so that the whole list can be compared at once and printed
        // with the preset's name.
        for (const QVariant &gain : preset.value("gains").toList()) gains.append(gain.toDouble());
        EXPECT_EQ(gains, presets[i].second) << presets[i].first.toStdString();
    }
    // What one reader does to its list is not what the next reader gets.
    first[1] = QVariantMap{{"name", "Mine"}};
    // The first list now has four entries and a renamed second one; the second read must still
    // give five, with Vocal Lift in its place.
    first.removeLast();
    const QVariantList second = s.property("eqPresets").toList();
    EXPECT_EQ(second.size(), 5);
    EXPECT_EQ(second.at(1).toMap().value("name").toString(), "Vocal Lift");
}

TEST(BundleSession, StartsEmpty) {
    Session fixture;
    BundleSession &s = *fixture.session;
    EXPECT_EQ(s.status(), "Open a Lyro bundle to begin.");
    EXPECT_FALSE(s.loaded());
    EXPECT_FALSE(s.busy());
    EXPECT_FALSE(s.edited());
    EXPECT_FALSE(s.cdgLoaded());
    EXPECT_EQ(s.cdgSource(), "");
    EXPECT_EQ(s.outputDuration(), 0);
    // Even without a bundle there are fifteen zero gains, one for each frequency, and not an empty
    // list.
    EXPECT_EQ(s.eqBands(), QVariantList(15, 0.0));
    EXPECT_TRUE(s.eqPoints().isEmpty());
    // Compared as float because the volume passes through one: 0.65f widened to double is not
    // equal to the double 0.65.
    EXPECT_FLOAT_EQ(static_cast<float>(s.volume()), 0.65f);
    EXPECT_TRUE(s.metrics().isEmpty());
    EXPECT_FALSE(s.canPaste());
    // Nothing to work on: every guarded call is a no-op.
    SignalLog log(s);
    s.select(0, 10);
    s.trim();
    s.preview();
    s.togglePlayback();
    s.analyzeSelection(true);
    s.saveCopy(QUrl::fromLocalFile(fixture.folder.filePath("x.lyro")));
    // The text is a valid duration, so the refusal comes from the lack of a bundle and not from
    // parsing.
    EXPECT_FALSE(s.setSelectionDuration("1"));
    EXPECT_FALSE(s.copySelection());
    EXPECT_FALSE(s.busy());
    // The guards must return before they emit anything: not even a status change is allowed.
    EXPECT_TRUE(log.names.isEmpty());
}

quint64 counterOf(const QString &source) { return source.section('/', -1).toULongLong(); }

// A session on the hand-made bundle with a CD+G, through the stand-in engine.
struct HandMade {
    // Prepares everything but does not open the bundle, so that a test can attach its signal log
    // first and watch the opening itself.
    HandMade() {
        cdgPath = fixture.folder.filePath("backing.cdg");
        writeCdg(cdgPath);
        standIn.bundle = handMadeBundle(fixture.folder.filePath("Hand.lyro"), cdgPath);
        // The engine has to be in place before the first open, because opening is itself one of
        // the engine's jobs.
        session().replaceEngineForTests(standIn.engine());
    }
    BundleSession &session() { return *fixture.session; }

    Session fixture;
    StandIn standIn;
    QString cdgPath;
};

TEST(BundleSession, OpeningEmitsItsSignalsInOrder) {
    HandMade h;
    BundleSession &s = h.session();
    SignalLog log(s);
    // Only the synchronous part of the opening has run when this returns; the result arrives
    // later, while waitForJob lets events through.
    s.open(QUrl::fromLocalFile(h.standIn.bundle.rootPath));
    EXPECT_TRUE(s.busy());
    EXPECT_EQ(s.status(), "Opening tracks and checking bundle assets…");
    // Busy state and status text share a single changed signal at the start.
    EXPECT_EQ(log.names, QStringList{"changed"});
    // Cleared so that the next comparison covers only what the end of the job emits.
    log.clear();
    bool ok = false;
    ASSERT_TRUE(waitForJob(s, nullptr, &ok));
    EXPECT_TRUE(ok);
    // The picture changes once before opened and once after it, which is where the step of two in
    // the picture number comes from. operationFinished comes last, so its receivers find the other
    // signals already sent.
    EXPECT_EQ(log.names, (QStringList{"cdgChanged", "opened", "cdgChanged", "changed", "selectionChanged",
                                      "positionChanged", "clipboardChanged", "operationFinished(open,true)"}));
    EXPECT_EQ(s.status(), "Bundle ready · trim/cut keeps tracks and CDG together.");
    EXPECT_TRUE(s.loaded());
    EXPECT_FALSE(s.busy());
    EXPECT_FALSE(s.edited());
    EXPECT_TRUE(s.cdgLoaded());
    EXPECT_EQ(s.fileName(), "Hand.lyro");
    EXPECT_EQ(s.sourceDuration(), 1000);
    EXPECT_EQ(s.tracks().size(), 3);

    // A second open of the same bundle: the picture number grows by exactly 2.
    const quint64 before = counterOf(s.cdgSource());
    s.open(QUrl::fromLocalFile(h.standIn.bundle.rootPath));
    ASSERT_TRUE(waitForJob(s, nullptr, &ok));
    EXPECT_TRUE(s.cdgSource().startsWith("image://cdg/frame/"));
    EXPECT_EQ(counterOf(s.cdgSource()), before + 2);
    QSize size;
    // The id asked for is not the current number, yet a full-size picture comes back: the number
    // serves to make the URL new, not to choose a frame.
    EXPECT_EQ(h.fixture.provider.requestImage("frame/1", &size, {}).size(), QSize(300, 216));
}

TEST(BundleSession, ANonLocalUrlDoesNothing) {
    HandMade h;
    BundleSession &s = h.session();
    SignalLog log(s);
    // A remote address and an empty URL are both turned away before a job starts, without a status
    // text or a signal.
    s.open(QUrl("https://example.com/Studio.lyro"));
    s.open(QUrl());
    EXPECT_FALSE(s.busy());
    EXPECT_EQ(s.status(), "Open a Lyro bundle to begin.");
    EXPECT_TRUE(log.names.isEmpty());
    EXPECT_EQ(h.standIn.started->load(), 0);
}

TEST(BundleSession, AFailedOpenKeepsTheBundleItsEditsHistoryAndSelection) {
    HandMade h;
    BundleSession &s = h.session();
    ASSERT_TRUE(openHandMade(s, h.standIn, h.standIn.bundle.rootPath));
    // Edit, selection and playhead are all moved away from their initial values, so that a reset
    // by the failed open would be visible.
    s.setTrackMix(1, false, false, -5);
    s.select(100, 400);
    s.scrubOutput(250);
    const QString source = s.cdgSource();
    SignalLog log(s);
    s.open(QUrl::fromLocalFile(h.fixture.folder.filePath("broken.lyro")));
    bool ok = true;
    ASSERT_TRUE(waitForJob(s, nullptr, &ok));
    EXPECT_FALSE(ok);
    // One changed for the start and one for the end. The other state signals are sent on failure
    // too, but neither opened nor cdgChanged, since the old bundle and its picture stay.
    EXPECT_EQ(log.names, (QStringList{"changed", "changed", "selectionChanged", "positionChanged", "clipboardChanged",
                                      "operationFinished(open,false)"}));
    EXPECT_EQ(s.status(), "Invalid bundle JSON.");
    EXPECT_EQ(s.filePath(), h.standIn.bundle.rootPath);
    EXPECT_TRUE(s.edited());
    EXPECT_TRUE(s.canUndo());
    EXPECT_EQ(s.selectionStart(), 100);
    EXPECT_EQ(s.selectionEnd(), 400);
    EXPECT_EQ(s.timelinePosition(), 250);
    // An unchanged URL means that QML has no reason to fetch the picture again.
    EXPECT_EQ(s.cdgSource(), source);
}

TEST(BundleSession, WhileAJobRunsOnlyCancelReportStopInvalidateAndVolumeAct) {
    HandMade h;
    BundleSession &s = h.session();
    ASSERT_TRUE(openHandMade(s, h.standIn, h.standIn.bundle.rootPath));
    // A finished analysis, so that invalidating it shows.
    BundleSession::Engine engine = h.standIn.engine();
    // Succeeds at once and without figures; all that is needed is an analysis that counts as
    // fresh.
    engine.analyzeMix = [](const RecordingBundle &, const BundleMix &, int, qint64, qint64, bool, bool,
                           const CancelFlag &) {
        BundleSession::JobResult result;
        result.audio.ok = true;
        return result;
    };
    s.replaceEngineForTests(engine);
    // The analysis has to come after the selection, since selecting marks it stale. The copy fills
    // the clipboard, and the track edit gives undo something to work on.
    s.select(100, 400);
    s.copySelection();
    s.scrubOutput(300);
    s.setTrackMix(1, false, false, -5);
    s.analyzeSelection(true);
    ASSERT_TRUE(waitForJob(s));
    ASSERT_FALSE(s.metricsStale());
    h.standIn.hold->store(true);
    s.open(QUrl::fromLocalFile(h.standIn.bundle.rootPath));
    ASSERT_TRUE(s.busy());
    const QString source = s.cdgSource();
    // select and the selected track would mark the analysis stale: not while busy.
    s.select(0, 50);
    s.setSelectedTrack(1);
    EXPECT_FALSE(s.metricsStale());

    s.open(QUrl::fromLocalFile(h.standIn.bundle.rootPath));
    s.select(0, 50);
    // The calls with a return value must also report the refusal to their caller.
    EXPECT_FALSE(s.setSelectionDuration("0.1"));
    EXPECT_FALSE(s.copySelection());
    s.cut();
    s.paste();
    s.trim();
    s.removeSelection();
    s.undo();
    s.reset();
    s.setTrackMix(0, true, false, 0);
    s.setSelectedTrack(1);
    s.setEqPoint(QVariantList(15, 1.0));
    s.removeEqPoint(500);
    s.scrubOutput(10);
    s.togglePlayback();
    s.preview();
    s.previewSelection();
    s.analyzeSelection(true);
    s.saveCopy(QUrl::fromLocalFile(h.fixture.folder.filePath("Copy.lyro")));
    s.exportTo(QUrl::fromLocalFile(h.fixture.folder.filePath("x.flac")));
    s.setAllowUnsupported(true);
    s.close();
    EXPECT_TRUE(s.busy());
    // Selection, track and playhead still hold the values from before the job, although the calls
    // above asked for others.
    EXPECT_EQ(s.selectionStart(), 100);
    EXPECT_EQ(s.selectionEnd(), 400);
    EXPECT_EQ(s.selectedTrack(), 0);
    EXPECT_TRUE(s.canUndo());
    // Undo available and redo not: together they show that the undo() above did not run.
    EXPECT_FALSE(s.canRedo());
    EXPECT_FALSE(s.allowUnsupported());
    EXPECT_TRUE(s.loaded());
    // Had the cut been applied, taking 100 to 400 out of the middle would have left two regions.
    EXPECT_EQ(s.regions().size(), 1);
    EXPECT_EQ(s.timelinePosition(), 300);
    EXPECT_EQ(s.status(), "Opening tracks and checking bundle assets…");

    // What still acts.
    QSignalSpy metrics(&s, &BundleSession::metricsChanged);
    s.invalidateAnalysis();
    EXPECT_TRUE(s.metricsStale());
    // The analysis was fresh until now, so exactly one notification marks its change to stale.
    EXPECT_EQ(metrics.count(), 1);
    s.setVolume(0.25);
    EXPECT_DOUBLE_EQ(s.volume(), 0.25);
    // A report replaces the job's own status text while the job goes on.
    s.report("Still here.");
    EXPECT_EQ(s.status(), "Still here.");
    // Moves the playhead from 300 back to 0 but leaves the open job running; ending that takes the
    // cancel below.
    s.stop();
    EXPECT_EQ(s.timelinePosition(), 0);
    s.cancel();
    bool ok = true;
    QString kind;
    ASSERT_TRUE(waitForJob(s, &kind, &ok));
    // The cancelled job still finishes in the ordinary way, with its kind and a false result, so
    // anyone waiting for operationFinished is not left hanging.
    EXPECT_EQ(kind, "open");
    EXPECT_FALSE(ok);
    EXPECT_EQ(s.status(), "Bundle opening cancelled.");
    EXPECT_EQ(h.standIn.started->load(), 2); // the first open and the held one
    // A cancelled open costs neither the staged edits nor the clipboard.
    EXPECT_TRUE(s.edited());
    EXPECT_TRUE(s.canPaste());
}

TEST(BundleSession, StaysBusyUntilTheJobsResultIsApplied) {
    HandMade h;
    BundleSession &s = h.session();
    ASSERT_TRUE(openHandMade(s, h.standIn, h.standIn.bundle.rootPath));
    BundleSession::Engine engine = h.standIn.engine();
    // Reports success without writing a file; the test is about when the result is taken over, not
    // about saving.
    engine.save = [](const RecordingBundle &, const BundleMix &, const QString &destination, const CancelFlag &) {
        BundleSession::JobResult result;
        result.ok = true;
        result.text = destination;
        return result;
    };
    s.replaceEngineForTests(engine);
    // Something has to be staged first, so that the cleared edited flag at the end is a real
    // change.
    s.setTrackMix(1, false, false, -2);
    s.saveCopy(QUrl::fromLocalFile(h.fixture.folder.filePath("Copy.lyro")));
    // The job has returned, but its result has not reached this thread yet.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(kJobWaitMs));
    // waitForDone runs no event loop on this thread, so the result is still queued here. Were
    // busy() tied to the worker instead, it would already be false and edits would slip in before
    // the result.
    EXPECT_TRUE(s.busy());
    // Must be ignored. If it were accepted, the arriving result would mark -7 dB as saved although
    // the copy was made with -2 dB.
    s.setTrackMix(1, false, false, -7);
    ASSERT_TRUE(waitForJob(s));
    EXPECT_FALSE(s.busy());
    EXPECT_FALSE(s.edited()); // what was saved is what is staged
    // The gain is still the one the save job was given.
    EXPECT_EQ(s.tracks().at(1).toMap().value("gainDb").toDouble(), -2.0);
}

TEST(BundleSession, CancelWithoutAJobOnlyForgetsAPendingPlay) {
    HandMade h;
    BundleSession &s = h.session();
    ASSERT_TRUE(openHandMade(s, h.standIn, h.standIn.bundle.rootPath));
    SignalLog log(s);
    // With nothing running there is no job to end and no state to announce, so neither a signal
    // nor a busy state may follow.
    s.cancel();
    EXPECT_TRUE(log.names.isEmpty());
    EXPECT_FALSE(s.busy());
}

TEST(BundleSession, CloseKeepsStatusAnalysisAndVolume) {
    HandMade h;
    BundleSession &s = h.session();
    ASSERT_TRUE(openHandMade(s, h.standIn, h.standIn.bundle.rootPath));
    BundleSession::Engine engine = h.standIn.engine();
    // Returns a little content, a sample rate and one channel, so that the test can tell kept
    // figures from an emptied map.
    engine.analyzeMix = [](const RecordingBundle &, const BundleMix &, int, qint64, qint64, bool, bool,
                           const CancelFlag &) {
        BundleSession::JobResult result;
        result.audio.ok = true;
        result.audio.sampleRate = 48000;
        result.audio.channels = {QVariantMap{{"channel", 1}}};
        return result;
    };
    s.replaceEngineForTests(engine);
    s.select(100, 300);
    s.analyzeSelection();
    ASSERT_TRUE(waitForJob(s));
    ASSERT_FALSE(s.metricsStale());
    // 0.3 has no exact float form, so reading it back gives 0.3f widened to double, which is what
    // the checks below compare with.
    s.setVolume(0.3);
    s.report("Keep me.");
    const quint64 before = counterOf(s.cdgSource());
    SignalLog log(s);
    s.close();
    // The analysis is marked stale first. cdgChanged comes once here, against twice for an open.
    EXPECT_EQ(log.names, (QStringList{"metricsChanged", "changed", "selectionChanged", "positionChanged", "cdgChanged",
                                      "clipboardChanged"}));
    EXPECT_FALSE(s.loaded());
    EXPECT_EQ(s.cdgSource(), "");
    // Without a bundle the provider hands out a null image, not the last picture shown.
    EXPECT_TRUE(h.fixture.provider.requestImage("frame/9", nullptr, {}).isNull());
    EXPECT_EQ(s.status(), "Keep me.");
    // Stale but not erased: the figures of the closed bundle stay readable and are only marked as
    // no longer current.
    EXPECT_TRUE(s.metricsStale());
    EXPECT_EQ(s.metrics().value("sampleRate").toInt(), 48000);
    EXPECT_DOUBLE_EQ(s.volume(), static_cast<double>(0.3f));
    EXPECT_FALSE(s.canUndo());
    EXPECT_TRUE(s.tracks().isEmpty());
    // A later open counts on from there.
    ASSERT_TRUE(openHandMade(s, h.standIn, h.standIn.bundle.rootPath));
    // Closing takes one number and opening two. The count does not restart, as QML could otherwise
    // be shown a cached picture under a URL it has seen before.
    EXPECT_EQ(counterOf(s.cdgSource()), before + 3);
    EXPECT_DOUBLE_EQ(s.volume(), static_cast<double>(0.3f));
}

TEST(BundleSession, AnalysisStartsWithFourKeysAndKeepsThemWhenItFails) {
    HandMade h;
    BundleSession &s = h.session();
    ASSERT_TRUE(openHandMade(s, h.standIn, h.standIn.bundle.rootPath));
    BundleSession::Engine engine = h.standIn.engine();
    // Shared ownership, because the lambda is copied into the engine and runs on another thread;
    // the copies all count in the same place.
    auto calls = std::make_shared<std::atomic_int>(0);
    engine.analyzeMix = [calls](const RecordingBundle &, const BundleMix &, int track, qint64 start, qint64 end,
                                bool mix, bool, const CancelFlag &) {
        calls->fetch_add(1);
        BundleSession::JobResult result;
        // Only the message is set, and ok keeps its default, which the session treats as a
        // failure.
        result.audio.message = QStringLiteral("Bundle changed or analysis cancelled.");
        // These checks run inside the job and so look at what the session really passed on: the
        // selected lane, the selection's bounds and the mix flag.
        EXPECT_EQ(track, 1);
        EXPECT_EQ(start, 100);
        EXPECT_EQ(end, 300);
        EXPECT_FALSE(mix);
        return result;
    };
    s.replaceEngineForTests(engine);
    s.select(100, 300);
    // The uncaptured lane cannot be analysed.
    s.setSelectedTrack(2);
    s.analyzeSelection();
    // Refused before any analysis begins, so the metrics stay empty and only the status text tells
    // the user why.
    EXPECT_EQ(s.status(), "Choose a captured lane for analysis.");
    EXPECT_FALSE(s.busy());
    EXPECT_TRUE(s.metrics().isEmpty());
    s.setSelectedTrack(1);
    QSignalSpy metrics(&s, &BundleSession::metricsChanged);
    // The engine function has no parameter for a channel, so the 7 is not among the values checked
    // in the lambda.
    s.analyzeSelection(false, 7);
    EXPECT_EQ(s.status(), "Analyzing selected lane…");
    EXPECT_EQ(metrics.count(), 1);
    // These four keys are set as the analysis starts, before any figure exists, so QML can already
    // name the lane and range being measured.
    const QVariantMap started{{"start", qint64(100)}, {"end", qint64(300)}, {"processed", false},
                              {"file", "microphone-dry"}};
    EXPECT_EQ(s.metrics(), started);
    EXPECT_TRUE(s.metricsStale());
    bool ok = true;
    ASSERT_TRUE(waitForJob(s, nullptr, &ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(s.status(), "Bundle changed or analysis cancelled.");
    // The failure adds nothing and removes nothing, and the stale mark keeps the entries from
    // passing as a result.
    EXPECT_EQ(s.metrics(), started);
    EXPECT_TRUE(s.metricsStale());
    // One call only: the attempt on the uncaptured lane never reached the engine.
    EXPECT_EQ(calls->load(), 1);
}

TEST(BundleSession, DestroyingTheSessionCancelsAndAwaitsARenderAndRemovesItsFolder) {
    HandMade h;
    BundleSession &s = h.session();
    ASSERT_TRUE(openHandMade(s, h.standIn, h.standIn.bundle.rootPath));
    // What the render reports is held by shared pointers, so it can still be read after the
    // session is gone.
    auto destination = std::make_shared<QString>();
    auto finished = std::make_shared<std::atomic_bool>(false);
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    BundleSession::Engine engine = h.standIn.engine();
    const StandIn held = h.standIn;
    engine.render = [held, destination, finished, cancelled](const RecordingBundle &, const BundleMix &,
                                                             const QString &path, bool, const CancelFlag &cancel) {
        *destination = path;
        // The path is stored before the counter goes up. The test reads the path only after it has
        // seen the counter change, so the two threads never touch the string at the same time.
        held.started->fetch_add(1);
        // Writes into the preview folder until told to stop.
        const auto deadline = std::chrono::milliseconds(kJobWaitMs);
        // The wait has a deadline, so a session that never cancels leads to a failed check on
        // cancelled and not to a test that hangs.
        cancelled->store(lyrotest::waitUntil([&] { return isCancelled(cancel); }, deadline));
        // Creates a file in the folder after the cancel. A session that removed the folder without
        // waiting for the job would run into this late write.
        QFile(path).open(QIODevice::WriteOnly);
        // Set as the last step before returning, so that a true value means the work in the folder
        // is over.
        finished->store(true);
        return failedAudioJob(QStringLiteral("Bundle mix cancelled."));
    };
    s.replaceEngineForTests(engine);
    // Opening the bundle has already raised the counter, so the start of the render is recognised
    // by a change and not by a fixed value.
    const int before = held.started->load();
    s.preview();
    ASSERT_TRUE(s.busy());
    const auto renderStarted = [&] { return held.started->load() != before; };
    // Without this wait the session could be destroyed before the render had begun, and the
    // destination path would still be empty.
    ASSERT_TRUE(lyrotest::waitUntil(renderStarted, std::chrono::milliseconds(kJobWaitMs)));
    const QString folder = QFileInfo(*destination).absolutePath();
    ASSERT_TRUE(QFileInfo(folder).isDir());
    // Destroys the session, so the reference s must not be used from here on.
    h.fixture.session.reset();
    // Read straight after the destructor with no wait of its own: it is true only if the
    // destructor waited for the job.
    EXPECT_TRUE(finished->load());
    EXPECT_TRUE(cancelled->load()) << "the render was never told to stop";
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// The example bundle of the bundle format, opened and worked on for real.
struct Example {
    // makeExample may return an empty path. The ASSERT macros cannot be used in a constructor, so
    // the tests check root themselves before they use it.
    Example() { root = makeExample(fixture.folder.path()); }
    BundleSession &session() { return *fixture.session; }

    Session fixture;
    QString root;
};

TEST(BundleSession, OpeningTheExampleEmitsItsSignalsInOrder) {
    Example e;
    ASSERT_FALSE(e.root.isEmpty());
    BundleSession &s = e.session();
    SignalLog log(s);
    s.open(QUrl::fromLocalFile(e.root));
    EXPECT_EQ(log.names, QStringList{"changed"});
    log.clear();
    bool ok = false;
    ASSERT_TRUE(waitForJob(s, nullptr, &ok));
    ASSERT_TRUE(ok) << s.status().toStdString();
    EXPECT_EQ(log.names, (QStringList{"cdgChanged", "opened", "cdgChanged", "changed", "selectionChanged",
                                      "positionChanged", "clipboardChanged", "operationFinished(open,true)"}));
    EXPECT_EQ(s.status(), "Bundle ready · trim/cut keeps tracks and CDG together.");
    // A new session counts from 0, and its first open adds two.
    EXPECT_EQ(s.cdgSource(), "image://cdg/frame/2");
    EXPECT_EQ(s.fileName(), "Example.lyro");
    // The session reports the canonical path, with symbolic links resolved, and a temporary folder
    // may well be reached through one.
    EXPECT_EQ(s.filePath(), QFileInfo(e.root).canonicalFilePath());
    EXPECT_EQ(s.sourceDuration(), 6000);
    EXPECT_EQ(s.outputDuration(), 6000);
    EXPECT_TRUE(s.warnings().isEmpty());
    const QVariantList tracks = s.tracks();
    ASSERT_EQ(tracks.size(), 3);
    QStringList ids;
    for (const QVariant &track : tracks) {
        ids.append(track.toMap().value("id").toString());
        // Every lane has the same number of peaks, whatever its source.
        EXPECT_EQ(track.toMap().value("peaks").toList().size(), 512);
    }
    EXPECT_EQ(ids, (QStringList{"karaoke-original", "microphone-dry", "vocal-b"}));
    // One EQ point at 1.5 s on microphone-dry.
    s.setSelectedTrack(1);
    // The EQ points belong to the selected lane, so the track has to be chosen before they are
    // read.
    ASSERT_EQ(s.eqPoints().size(), 1);
    EXPECT_EQ(s.eqPoints().at(0).toMap().value("sourceTime").toLongLong(), 1500);
    // A comma is accepted as the decimal sign: "2,5" becomes 2500 ms, which the status shows with
    // a point and three decimals.
    EXPECT_TRUE(s.setSelectionDuration("2,5"));
    EXPECT_EQ(s.status(), "Selection · 2.500 seconds");
}

TEST(BundleSession, SavingACopyKeepsTheOpenedBundle) {
    Example e;
    ASSERT_FALSE(e.root.isEmpty());
    BundleSession &s = e.session();
    ASSERT_TRUE(openFolder(s, e.root));
    // Two different kinds of edit, a gain and a trim, so that the copy can be checked for both.
    s.setTrackMix(1, false, false, -3);
    s.select(0, 4000);
    s.trim();
    ASSERT_TRUE(s.edited());
    const QString copy = e.fixture.folder.filePath("Copy.lyro");
    s.saveCopy(QUrl::fromLocalFile(copy));
    EXPECT_EQ(s.status(), "Copying and verifying bundle assets…");
    bool ok = false;
    QString kind;
    ASSERT_TRUE(waitForJob(s, &kind, &ok));
    EXPECT_EQ(kind, "save");
    ASSERT_TRUE(ok) << s.status().toStdString();
    // The status names the copy's absolute path, while filePath() below stays with the bundle that
    // was opened: saving a copy does not switch over to it.
    EXPECT_EQ(s.status(), "Saved bundle copy · " + QFileInfo(copy).absoluteFilePath());
    EXPECT_FALSE(s.edited());
    EXPECT_EQ(s.filePath(), QFileInfo(e.root).canonicalFilePath());
    EXPECT_TRUE(s.canUndo()); // saving keeps the history
    s.setTrackMix(1, false, false, -4);
    // The saved mix is now what edited() compares with, so a gain other than -3 counts as a new
    // edit.
    EXPECT_TRUE(s.edited());
    // The copy opens with the saved mix.
    Session other;
    ASSERT_TRUE(openFolder(*other.session, copy));
    EXPECT_EQ(other.session->outputDuration(), 4000);
    // -3 and not -4: the edit made after saving must not reach the copy.
    EXPECT_EQ(other.session->tracks().at(1).toMap().value("gainDb").toDouble(), -3.0);
}

TEST(BundleSession, ExportingWritesAFlacThatFfprobeReads) {
    Example e;
    ASSERT_FALSE(e.root.isEmpty());
    BundleSession &s = e.session();
    ASSERT_TRUE(openFolder(s, e.root));
    // Placed beside the example in the temporary folder, not in it, since an export inside the
    // bundle is refused.
    const QString target = e.fixture.folder.filePath("x.flac");
    s.exportTo(QUrl::fromLocalFile(target));
    EXPECT_EQ(s.status(), "Rendering and verifying mix export…");
    bool ok = false;
    QString kind;
    ASSERT_TRUE(waitForJob(s, &kind, &ok));
    EXPECT_EQ(kind, "export");
    ASSERT_TRUE(ok) << s.status().toStdString();
    EXPECT_EQ(s.status(), "Mix exported · " + QFileInfo(target).absoluteFilePath());
    // Asks ffprobe for the codec it finds in the file, so a wrong format under a .flac name would
    // not pass.
    EXPECT_EQ(mixtest::probeEntry(target.toStdString(), "stream", "codec_name"), "flac");
    // A second export to the same name is refused; the file stays.
    s.exportTo(QUrl::fromLocalFile(target));
    ASSERT_TRUE(waitForJob(s, &kind, &ok));
    // The refusal comes as the result of a job like any other failure, not from the call itself,
    // so the test has to wait for it.
    EXPECT_FALSE(ok);
    EXPECT_EQ(s.status(), "Choose a new mix file outside the bundle.");
}

TEST(BundleSession, AMixAnalysisIgnoresTheChannelArgument) {
    Example e;
    ASSERT_FALSE(e.root.isEmpty());
    BundleSession &s = e.session();
    ASSERT_TRUE(openFolder(s, e.root));
    s.select(1000, 3000);
    QList<QVariantMap> results;
    // The first call names a channel and the second leaves it out. The mix has two channels, so an
    // honoured 3 would have to show up in the results.
    for (const auto &analyze : QList<std::function<void()>>{[&] { s.analyzeSelection(true, 3); },
                                                          [&] { s.analyzeSelection(true); }}) {
        analyze();
        EXPECT_EQ(s.status(), "Rendering mix for selection analysis…");
        bool ok = false;
        ASSERT_TRUE(waitForJob(s, nullptr, &ok));
        ASSERT_TRUE(ok) << s.status().toStdString();
        EXPECT_EQ(s.status(), "Selection analysis ready · frozen to this lane or mix.");
        EXPECT_FALSE(s.metricsStale());
        // Copied before the next round, because the second analysis replaces the session's
        // metrics.
        results.append(s.metrics());
    }
    // Two renders of one mix agree to float rounding (measured: the DC of two
    // renders differed by 2e-10), so figures compare within 1e-6.
    EXPECT_EQ(results[0].keys(), results[1].keys());
    for (const char *key : {"start", "end", "processed", "file", "sampleRate"})
        EXPECT_EQ(results[0].value(key), results[1].value(key)) << key;
    const QVariantList first = results[0].value("channels").toList();
    const QVariantList second = results[1].value("channels").toList();
    // Fatal, because the loop reads both lists by the same index.
    ASSERT_EQ(first.size(), second.size());
    for (int c = 0; c < first.size(); ++c) {
        const QVariantMap a = first.at(c).toMap(), b = second.at(c).toMap();
        EXPECT_EQ(a.keys(), b.keys());
        for (const QString &key : a.keys()) EXPECT_NEAR(a.value(key).toDouble(), b.value(key).toDouble(), 1e-6) << key.toStdString();
    }
    EXPECT_EQ(results[0].value("frequency").toMap().value("dominantHz"),
              results[1].value("frequency").toMap().value("dominantHz"));
    const QVariantMap &metrics = results[0];
    // A mix has no lane name to show, so the label is made from the bundle's file name.
    EXPECT_EQ(metrics.value("file").toString(), "Example.lyro · rendered mix");
    EXPECT_TRUE(metrics.value("processed").toBool());
    EXPECT_EQ(metrics.value("start").toLongLong(), 1000);
    EXPECT_EQ(metrics.value("end").toLongLong(), 3000);
    EXPECT_EQ(metrics.value("channels").toList().size(), 2);
    EXPECT_EQ(metrics.value("sampleRate").toInt(), 48000);
    EXPECT_TRUE(metrics.contains("frequency"));
}

TEST(BundleSession, AFailedAnalysisLeavesTheFourStartKeysStale) {
    Example e;
    ASSERT_FALSE(e.root.isEmpty());
    BundleSession &s = e.session();
    ASSERT_TRUE(openFolder(s, e.root));
    // The capture changes after opening: the analysis must not measure it.
    QFile capture(e.root + "/capture/multitrack-dry.flac");
    // One appended byte is enough to make the file differ from the one that was opened, while the
    // session still holds what it read before.
    ASSERT_TRUE(capture.open(QIODevice::Append));
    capture.write("x", 1);
    capture.close();
    // In the example this lane is a captured one, so the analysis starts and can fail only later,
    // inside the job.
    s.setSelectedTrack(2);
    s.select(1000, 3000);
    s.analyzeSelection();
    EXPECT_EQ(s.status(), "Analyzing selected lane…");
    bool ok = true;
    ASSERT_TRUE(waitForJob(s, nullptr, &ok));
    EXPECT_FALSE(ok);
    // Only the presence of a text is checked here, not its wording.
    EXPECT_FALSE(s.status().isEmpty());
    // Keys such as sampleRate and channels would mean that the changed file had been measured
    // after all.
    EXPECT_EQ(s.metrics().keys(), (QStringList{"end", "file", "processed", "start"}));
    EXPECT_EQ(s.metrics().value("file").toString(), "Vocal B");
    EXPECT_TRUE(s.metricsStale());
}

TEST(BundleSession, DestroyingTheSessionDuringARealRenderRemovesThePreviewFolder) {
    Example e;
    ASSERT_FALSE(e.root.isEmpty());
    // The preview folder goes under a temporary location of this test alone.
    QTemporaryDir privateTemp;
    const QByteArray oldTemp = qgetenv("TMPDIR");
    // Set before preview(), which creates the folder. The example was made earlier and lies
    // elsewhere, so nothing but the session's own folder should turn up here.
    qputenv("TMPDIR", privateTemp.path().toUtf8());
    // Declared after the folder and the example, so it runs before they are destroyed, and it also
    // runs when an ASSERT below leaves the test early.
    const auto restore = qScopeGuard([&] { qputenv("TMPDIR", oldTemp); });
    BundleSession &s = e.session();
    ASSERT_TRUE(openFolder(s, e.root));
    s.preview();
    ASSERT_TRUE(s.busy());
    // Exactly one entry, hidden ones included: the preview folder exists as soon as the render has
    // been requested.
    EXPECT_EQ(QDir(privateTemp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 1);
    // The session goes while a real render may be at work, so its destructor has to end that job
    // before the folder can be removed for good.
    e.fixture.session.reset();
    EXPECT_TRUE(QDir(privateTemp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

} // namespace
