// What the bundle editor's suites share: a hand-made bundle with known peaks
// (no ffmpeg), a stand-in engine that opens it and can hold a job open, a
// recorder of every signal in order, and waits on QSignalSpy.
#pragma once

#include "bundle/bundle_session.h"
#include "bundle/cdg_frame_provider.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

namespace bundletest {

using tonewright::BundleMix;
using tonewright::RecordingBundle;

// Generous: an ffmpeg render on a loaded machine may take long.
inline constexpr int kJobWaitMs = 180'000;

// Three tracks over 1,000 ms of source: "karaoke-original" (2,048 rising
// peaks j/2048), "microphone-dry" (falling peaks (2048 - j)/2048, one EQ
// point at 500 ms) and "vocal-b" (not captured: no audio). With `cdgFile`
// set, a CD+G renderer loaded from it (see writeCdg).
// `durationMs` stretches all of it over a longer source.
RecordingBundle handMadeBundle(const QString &rootPath, const QString &cdgFile = {}, qint64 durationMs = 1000);

// A CD+G file of 1,800 packets (6 s) whose picture changes at 0, 1 and 3 s.
void writeCdg(const QString &path);

// Runs the given jobs instead of the engine: opening returns `bundle` (a
// path ending in "broken.lyro" fails with "Invalid bundle JSON."), renders
// write a short WAV through ffmpeg unless held. While `hold` is set, every
// job waits for it to clear or for its cancel flag.
struct StandIn {
    RecordingBundle bundle;
    std::shared_ptr<std::atomic_bool> hold = std::make_shared<std::atomic_bool>(false);
    std::shared_ptr<std::atomic_int> started = std::make_shared<std::atomic_int>(0);
    BundleSession::Engine engine() const;
};

// Every signal of the session by name, in the order emitted.
class SignalLog {
public:
    explicit SignalLog(BundleSession &session);
    QStringList names;
    void clear() { names.clear(); }

private:
    QObject context;
};

// Waits for the next operationFinished; false when none came in time.
bool waitForJob(BundleSession &session, QString *kind = nullptr, bool *ok = nullptr, int timeoutMs = kJobWaitMs);

// Opens `bundle` through a stand-in engine and waits for it.
bool openHandMade(BundleSession &session, StandIn &standIn, const QString &path = QStringLiteral("/hand/Made.lyro"));

// Writes the example bundle ("Example.lyro") into `folder`; with
// `changingCdg` its CD+G is the file of writeCdg. Returns its path.
QString makeExample(const QString &folder, bool changingCdg = false);

// Opens a real bundle folder with the session's own engine and waits.
bool openFolder(BundleSession &session, const QString &path);

// The fixture every session test gets: a provider, a session and a folder.
struct Session {
    QTemporaryDir folder;
    CdgFrameProvider provider;
    std::unique_ptr<BundleSession> session = std::make_unique<BundleSession>(&provider);
};

} // namespace bundletest
