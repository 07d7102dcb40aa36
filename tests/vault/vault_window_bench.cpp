// The vault window's costs: a "venues" round trip through the window's object
// beside the same worker started from a shell, and the window's start-up (to
// its first rendered frame) offscreen and, when DISPLAY is set, on X, beside
// the bare start of the same program. Run with 20 repetitions; read the medians.
#include "vault/session_vault_window.h"
#include "vault/vault_files.h"

#include "standin_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

vaulttest::Standin &standin() {
    // Built on first use and shared by all benchmarks of the process; main() stops it.
    static vaulttest::Standin server;
    return server;
}

QTemporaryDir &folder() {
    // Deleted with its content when the statics are destroyed, after main() has returned.
    static QTemporaryDir dir;
    return dir;
}

QString file(const QString &name) { return folder().filePath(name); }

bool prepared() {
    // The block runs once per process and its result is kept, so a failed start makes every later
    // benchmark skip at once and is not tried again.
    static const bool ready = [] {
        if (!standin().start()) return false;
        // The variables are set in this process because the programs started later inherit them.
        qputenv("LYRO_VAULT_ORIGIN", standin().origin().toUtf8());
        qputenv("LYRO_VAULT_CA_FILE", QFile::encodeName(standin().caFile()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(file(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(file(QStringLiteral("config"))));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(file(QStringLiteral("cache"))));
        qputenv("TMPDIR", QFile::encodeName(folder().path()));
        // The folder has to exist before XDG_RUNTIME_DIR names it, and Qt expects it to be closed
        // to other users.
        if (!tonewright::makePrivateFolders(file(QStringLiteral("runtime")))) return false;
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(file(QStringLiteral("runtime"))));
        // The object and the shell's worker read the same token.
        return QDir().mkpath(SessionVaultWindow::vaultFolder()) &&
               vaulttest::writeBytes(SessionVaultWindow::vaultFolder() + QStringLiteral("/account.token"),
                                     vaulttest::kStandinToken);
    }();
    return ready;
}

// The worker as the window starts it, through its object and event loop.
void BM_VenuesThroughObject(benchmark::State &state) {
    if (!prepared()) return state.SkipWithError("stand-in did not start");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Built before the clock starts, so its construction is not part of the figure.
    SessionVaultWindow vault(true);
    vault.setProgram(QStringLiteral(LYRO_TONEWRIGHT_EXE));
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        // Returns while the worker is still running. The loop below sleeps until an event arrives
        // and checks busy() again, so the time ends once the object has taken in the result and
        // not merely when the process is gone.
        vault.refreshVenues();
        while (vault.busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        if (vault.status() != QLatin1String("1 assigned venues.")) return state.SkipWithError(vault.status().toStdString().c_str());
    }
}

// The same worker, its request written beforehand, run by /bin/sh.
void BM_VenuesFromShell(benchmark::State &state) {
    if (!prepared()) return state.SkipWithError("stand-in did not start");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString request = file(QStringLiteral("request.json"));
    const QJsonObject body{{QStringLiteral("action"), QStringLiteral("venues")},
                           {QStringLiteral("tokenFile"), SessionVaultWindow::vaultFolder() + QStringLiteral("/account.token")}};
    // A VaultError becomes text here, so the benchmark can be skipped with the reason and the
    // process goes on.
    const std::string refused = vaulttest::sentenceOf(
        [&] { tonewright::writePrivateFile(request, QJsonDocument(body).toJson(QJsonDocument::Compact), true); });
    if (!refused.empty()) return state.SkipWithError(refused.c_str());
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        // After -c and the command, sh takes the next argument as $0 and the one after it as $1,
        // so paths need no quoting. exec replaces the shell, and the exit code checked below is
        // the worker's own.
        const auto run = lyrotest::runProcess("/bin/sh", {"-c", "exec \"$0\" --session-vault \"$1\"", LYRO_TONEWRIGHT_EXE,
                                                          request.toStdString()});
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        if (run.exitCode != 0) return state.SkipWithError(run.err.c_str());
    }
}

// From the start of the window process to its first rendered frame, as the
// scene graph's render-loop log reports it; the process is then killed.
double windowUpSeconds(const QByteArray &platform, const QStringList &arguments, bool untilExit) {
    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set for the child alone, so offscreen and X runs can follow each other in one process.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(platform));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.scenegraph.time.renderloop=true"));
    // Without this a Qt built for the system journal may log there when stderr is no terminal, and
    // the pipe would stay silent.
    env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    window.setProcessEnvironment(env);
    window.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    // Runs before start(), so creating the process and loading its libraries are counted.
    clock.start();
    QByteArray err;
    double seconds = -1;
    bool done = false;
    QObject::connect(&window, &QProcess::readyReadStandardError, [&] {
        // Collected over all reads, because the word looked for may be split between two of them,
        // such as " rend" and "ered ".
        err += window.readAllStandardError();
        // The check for a negative value keeps the first frame; later ones do not move the figure.
        if (!untilExit && seconds < 0 && err.contains(" rendered ")) {
            seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            done = true;
        }
    });
    QObject::connect(&window, &QProcess::finished, [&] {
        // When a frame was wanted and the process ended without one, seconds stays -1, which
        // windowBench() takes as failure.
        if (untilExit) seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        done = true;
    });
    // Ends the wait after 30 seconds. It is also the way out when the program cannot be started,
    // since QProcess then emits no finished signal; its event wakes the waiting loop.
    QTimer deadline;
    QObject::connect(&deadline, &QTimer::timeout, [&] { done = true; });
    deadline.start(30000);
    window.start(QStringLiteral(LYRO_TONEWRIGHT_EXE), arguments);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Has to come before kill(): after a missed deadline with untilExit, the end forced by kill()
    // would otherwise turn -1 into a time. The slots also refer to locals that are destroyed
    // before window is.
    window.disconnect();
    // Measured already; how it ends does not matter here.
    window.kill();
    window.waitForFinished(5000);
    return seconds;
}

void windowBench(benchmark::State &state, const QByteArray &platform, const QStringList &arguments, bool untilExit) {
    if (!prepared()) return state.SkipWithError("stand-in did not start");
    // Without a display the X plugin cannot start, so the run is skipped with a reason and not
    // reported as a missing frame.
    if (platform == "xcb" && qEnvironmentVariableIsEmpty("DISPLAY")) return state.SkipWithError("no DISPLAY (run under xvfb-run)");
    for (auto _ : state) {
        const double seconds = windowUpSeconds(platform, arguments, untilExit);
        if (seconds < 0) return state.SkipWithError("the window showed no frame");
        state.SetIterationTime(seconds);
    }
}

const QStringList kWindow{QStringLiteral("--session-vault-window")};
// Refused arguments: the program starts and ends before any window exists.
const QStringList kBareStart{QStringLiteral("--session-vault-window"), QStringLiteral("--vault-ui-report")};

void BM_WindowUpOffscreen(benchmark::State &state) { windowBench(state, "offscreen", kWindow, false); }
void BM_WindowUpXcb(benchmark::State &state) { windowBench(state, "xcb", kWindow, false); }
void BM_ProgramBareStartOffscreen(benchmark::State &state) { windowBench(state, "offscreen", kBareStart, true); }
void BM_ProgramBareStartXcb(benchmark::State &state) { windowBench(state, "xcb", kBareStart, true); }

// Manual time makes SetIterationTime() the only source of the figure. One iteration in each of 20
// repetitions gives 20 separate samples, from which the median is taken.
#define VAULT_BENCH(name) \
    BENCHMARK(name)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)
VAULT_BENCH(BM_VenuesThroughObject);
VAULT_BENCH(BM_VenuesFromShell);
VAULT_BENCH(BM_WindowUpOffscreen);
VAULT_BENCH(BM_WindowUpXcb);
VAULT_BENCH(BM_ProgramBareStartOffscreen);
VAULT_BENCH(BM_ProgramBareStartXcb);

} // namespace

int main(int argc, char **argv) {
    // Must exist before a QProcess or an event loop is used.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lyro-vault-bench"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The server is a static and would outlive the application object, so it is stopped while that
    // still exists.
    standin().stop();
    return 0;
}
