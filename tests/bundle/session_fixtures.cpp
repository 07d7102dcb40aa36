/*
 * Builds bundles and CD+G files for the session suites and drives a BundleSession through its open
 * and render jobs. A StandIn hands the session an engine whose jobs share its hold and started
 * atomics, so a test can keep a job waiting, see that it began, then release or cancel it. The
 * open helpers start a job and rely on waitForJob, which turns the session's operationFinished
 * signal into a return value. SignalLog listens to the same session independently and keeps the
 * order of what it emitted.
 */
#include "session_fixtures.h"

#include "bundle/cdg_renderer.h"
#include "cdg_packets.h"
#include "media_fixtures.h"
#include "example_bundle.h"

#include <QDir>
#include <QMetaMethod>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace cdg = lyrotest::cdg;
using namespace tonewright;

namespace bundletest {

RecordingBundle handMadeBundle(const QString &rootPath, const QString &cdgFile, qint64 durationMs) {
    RecordingBundle bundle;
    bundle.rootPath = rootPath;
    bundle.sourceDurationMs = durationMs;
    QVariantList rising, falling;
    // Rising runs from 0 to 2047/2048 and falling from 1 down to 1/2048; j = 512 gives 0.25 and
    // 0.75. Dividing by a power of two keeps each value exact, so peaks can be compared without a
    // tolerance.
    for (int j = 0; j < 2048; ++j) {
        rising.append(j / 2048.0);
        falling.append((2048 - j) / 2048.0);
    }
    BundleTrack backing;
    backing.id = QStringLiteral("karaoke-original");
    backing.name = QStringLiteral("Backing track");
    backing.path = QStringLiteral("original-media/backing.mp3");
    backing.channel = -1;
    backing.available = true;
    backing.eqModeled = true;
    backing.durationMs = durationMs;
    backing.peaks = rising;
    BundleTrack dry;
    dry.id = QStringLiteral("microphone-dry");
    dry.name = QStringLiteral("microphone-dry");
    dry.path = QStringLiteral("capture/multitrack-dry.flac");
    dry.channel = 0;
    dry.available = true;
    dry.eqModeled = true;
    dry.durationMs = durationMs;
    dry.peaks = falling;
    EqPoint point;
    // Integer division: 1000 gives 500, and an odd length rounds down.
    point.timeMs = durationMs / 2;
    point.gainsDb = QList<double>(15, 1.0);
    dry.eqPoints = {point};
    // Path, duration and peaks stay at their defaults here, because this track stands for one that
    // has no audio.
    BundleTrack absent;
    absent.id = QStringLiteral("vocal-b");
    absent.name = QStringLiteral("vocal-b");
    absent.channel = 1;
    absent.available = false;
    absent.eqModeled = true;
    bundle.tracks = {backing, dry, absent};
    bundle.mix.spans = {EditSpan{0, durationMs}};
    // One TrackMix per track, appended in the same order, so an index means the same track in both
    // lists. Each mix starts with its track's own EQ points.
    for (const BundleTrack &track : bundle.tracks) {
        TrackMix mix;
        mix.eqPoints = track.eqPoints;
        bundle.mix.tracks.append(mix);
    }
    if (!cdgFile.isEmpty()) {
        auto renderer = std::make_shared<lyro::core::CdgRenderer>();
        // A failed load is recorded as a test failure but does not stop the function, so the
        // renderer is still attached to the bundle.
        EXPECT_TRUE(renderer->load(cdgFile.toStdString()));
        renderer->renderTo(0.0);
        bundle.cdg = renderer;
        bundle.cdgPath = QStringLiteral("original-media/backing.cdg");
    }
    return bundle;
}

// CD+G plays 300 packets a second, so 1,800 packets last 6 s, packet 300 falls at 1 s and packet
// 900 at 3 s. The colour table goes first so that the colours are defined before the presets use
// them.
void writeCdg(const QString &path) {
    std::array<std::array<std::uint8_t, 2>, 8> low{};
    low[1] = cdg::colourBytes(15, 0, 0);
    low[2] = cdg::colourBytes(0, 15, 0);
    low[3] = cdg::colourBytes(0, 0, 15);
    std::vector<cdg::Packet> packets(1800, cdg::empty());
    packets[0] = cdg::colourTable(false, low);
    packets[1] = cdg::memoryPreset(1);
    packets[300] = cdg::memoryPreset(2);
    packets[900] = cdg::solidTile(3, 4, 6);
    lyrotest::writeFile(path.toStdString(), cdg::bytes(packets));
}

namespace {

// Holds a job while the test wants it held; a cancel ends the hold early.
bool heldUntilReleased(const StandIn &standIn, const CancelFlag &cancel) {
    // Counted before the wait, so a test that sees the number rise knows the job has reached its
    // hold.
    standIn.started->fetch_add(1);
    while (standIn.hold->load()) {
        if (isCancelled(cancel)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Checked again because a cancel may arrive together with the release, or before a job that
    // was never held.
    return !isCancelled(cancel);
}

// The length reported is the one asked for, not one measured from the file. The path is filled in
// even on failure, so callers must look at ok first.
AudioJobResult writeTone(const QString &destination, qint64 durationMs) {
    const std::string seconds = std::to_string(static_cast<double>(durationMs) / 1000.0);
    const auto result = lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=f=330:sample_rate=48000:d=" + seconds, "-ac", "2",
                                          "-c:a", "pcm_f32le", destination.toStdString()});
    AudioJobResult audio;
    audio.ok = result.exitCode == 0;
    audio.path = destination;
    audio.durationMs = durationMs;
    if (!audio.ok) audio.message = QStringLiteral("stand-in render failed");
    return audio;
}

} // namespace

// Starts from the default engine, so whatever is not replaced below keeps its normal behaviour.
BundleSession::Engine StandIn::engine() const {
    BundleSession::Engine engine = BundleSession::defaultEngine();
    // The jobs own this copy and can outlive the StandIn. The atomics are shared through their
    // pointers, so a later change to hold reaches running jobs, while bundle is fixed at this
    // moment.
    const StandIn copy = *this;
    engine.open = [copy](const QString &path, const CancelFlag &cancel) {
        BundleSession::JobResult result;
        // The hold comes before the path test, so even a broken bundle can be held, and a cancel
        // wins over its JSON error.
        if (!heldUntilReleased(copy, cancel)) {
            result.message = QStringLiteral("Bundle opening cancelled.");
        } else if (path.endsWith(QStringLiteral("broken.lyro"))) {
            result.message = QStringLiteral("Invalid bundle JSON.");
        } else {
            result.ok = true;
            result.bundle = copy.bundle;
        }
        return result;
    };
    // The tone's length follows the edited spans of the mix, not the source, so cuts show in the
    // rendered duration.
    engine.render = [copy](const RecordingBundle &, const BundleMix &mix, const QString &destination, bool,
                           const CancelFlag &cancel) {
        if (!heldUntilReleased(copy, cancel)) {
            AudioJobResult failed;
            failed.message = QStringLiteral("Bundle mix cancelled.");
            return failed;
        }
        return writeTone(destination, editListDuration(mix.spans));
    };
    return engine;
}

// The context object is the receiver of every connection, so destroying the log disconnects it
// from a session that lives on.
SignalLog::SignalLog(BundleSession &session) {
    const auto record = [this](const char *name) { return [this, name] { names.append(QString::fromLatin1(name)); }; };
    QObject::connect(&session, &BundleSession::metricsChanged, &context, record("metricsChanged"));
    QObject::connect(&session, &BundleSession::changed, &context, record("changed"));
    QObject::connect(&session, &BundleSession::selectionChanged, &context, record("selectionChanged"));
    QObject::connect(&session, &BundleSession::positionChanged, &context, record("positionChanged"));
    QObject::connect(&session, &BundleSession::clipboardChanged, &context, record("clipboardChanged"));
    QObject::connect(&session, &BundleSession::cdgChanged, &context, record("cdgChanged"));
    QObject::connect(&session, &BundleSession::operationFinished, &context,
                     [this](const QString &kind, bool ok) {
                         names.append(QStringLiteral("operationFinished(%1,%2)").arg(kind, ok ? "true" : "false"));
                     });
    QObject::connect(&session, &BundleSession::opened, &context, record("opened"));
}

// The spy only sees signals emitted after this call, so call it right after starting the job,
// before the event loop runs. On a timeout, kind and ok are left untouched.
bool waitForJob(BundleSession &session, QString *kind, bool *ok, int timeoutMs) {
    QSignalSpy spy(&session, &BundleSession::operationFinished);
    if (!spy.wait(timeoutMs)) return false;
    if (kind) *kind = spy.at(0).at(0).toString();
    if (ok) *ok = spy.at(0).at(1).toBool();
    return true;
}

// The engine must be replaced before open starts the job. Testing busy first returns false at once
// when no job began, instead of waiting for the whole timeout.
bool openHandMade(BundleSession &session, StandIn &standIn, const QString &path) {
    session.replaceEngineForTests(standIn.engine());
    session.open(QUrl::fromLocalFile(path));
    bool ok = false;
    return session.busy() && waitForJob(session, nullptr, &ok) && ok;
}

// Returns an empty string if the example cannot be made. The changing CD+G is written last so that
// it replaces the example's own.
QString makeExample(const QString &folder, bool changingCdg) {
    const QString root = folder + QStringLiteral("/Example.lyro");
    if (!makeExampleBundle(root)) return {};
    if (changingCdg) writeCdg(root + QStringLiteral("/original-media/backing.cdg"));
    return root;
}

// A job that finishes with an error also records a test failure with the session's status text; a
// job that never starts or times out only returns false.
bool openFolder(BundleSession &session, const QString &path) {
    session.open(QUrl::fromLocalFile(path));
    bool ok = false;
    QString kind;
    if (!session.busy() || !waitForJob(session, &kind, &ok)) return false;
    EXPECT_TRUE(ok) << session.status().toStdString();
    return ok && kind == QStringLiteral("open");
}

} // namespace bundletest
