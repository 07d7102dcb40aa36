// Spawn to first frame: Lyro Tonewright opening "Artist - Song.mp3"
// offscreen with fresh settings folders, against a bare QQuickWindow shown by
// this program itself (re-run with --bare-window). Both report the monotonic
// milliseconds of their first swapped frame on the "lyro.startup" category.
#include "process.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

namespace {

// Debug messages start out disabled here because the threshold is QtInfoMsg; the rule that
// spawnToFirstFrame puts in the child's environment turns them on.
Q_LOGGING_CATEGORY(startupLog, "lyro.startup", QtInfoMsg)

double monotonicMs() {
    // Microseconds divided by 1000 keep the fraction of a millisecond. Parent and child readings
    // can be subtracted only because the steady clock is shared by the processes of one machine.
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count()) /
           1000.0;
}

int runBareWindow(int argc, char **argv) {
    QGuiApplication application(argc, argv);
    QQuickWindow window;
    // The direct connection takes the time in the thread that emits the signal, with no wait for
    // the GUI event loop; single shot limits the report to the first frame.
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [] { qCDebug(startupLog, "first frame at %lld ms", static_cast<long long>(monotonicMs())); },
        static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection));
    window.resize(1120, 860);
    window.show();
    return QGuiApplication::exec();
}

// Starts `program`, waits for its first-frame line and returns the time
// from the spawn to that frame in seconds, or a negative value.
double spawnToFirstFrame(const QString &program, const QStringList &args, const QString &folder) {
    // Declared before the process, so the folder is removed only after the process object is gone.
    QTemporaryDir settings;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_LOGGING_RULES", "lyro.startup.debug=true");
    env.insert("XDG_CONFIG_HOME", settings.filePath("config"));
    env.insert("XDG_DATA_HOME", settings.filePath("data"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Qt's log goes to standard error here, and waitForReadyRead watches only the current read
    // channel.
    process.setReadChannel(QProcess::StandardError);
    static const QRegularExpression line(QStringLiteral("lyro.startup: first frame at (\\d+) ms"));
    const double spawned = monotonicMs();
    process.start(program, args);
    QString err;
    double result = -1;
    // The 20 seconds apply to each wait, not to the whole run. Text is gathered in err because a
    // line may arrive in pieces; the pattern's closing " ms" keeps a half-read number from
    // matching.
    while (process.waitForReadyRead(20000)) {
        err += QString::fromLocal8Bit(process.readAllStandardError());
        const auto match = line.match(err);
        if (match.hasMatch()) {
            // For example, a spawn at 5000.4 and a frame at 5312 give 0.3116 seconds.
            result = (match.captured(1).toDouble() - spawned) / 1000.0;
            break;
        }
    }
    process.kill();
    process.waitForFinished(5000);
    return result;
}

struct Fixture {
    QTemporaryDir folder;
    Fixture() {
        lyrotest::runProcess("/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=d=2", "-y",
                                                 folder.filePath("Artist - Song.mp3").toStdString()});
    }
};

// Built on the first call. The benchmarks call it while forming the arguments, so ffmpeg has
// finished before the spawn time is taken.
Fixture &fixture() {
    static Fixture f;
    return f;
}

void BM_TonewrightFirstFrame(benchmark::State &state) {
    for (auto _ : state) {
        const double seconds = spawnToFirstFrame(QStringLiteral(LYRO_TONEWRIGHT_EXE), {"Artist - Song.mp3"},
                                                 fixture().folder.path());
        if (seconds < 0) state.SkipWithError("no first frame");
        state.SetIterationTime(seconds);
    }
}
// Each repetition is one spawn, timed by the value handed to SetIterationTime, which leaves out
// killing the child.
BENCHMARK(BM_TonewrightFirstFrame)->UseManualTime()->Iterations(1)->Repetitions(10)->Unit(benchmark::kMillisecond);

void BM_BareQuickWindowFirstFrame(benchmark::State &state) {
    for (auto _ : state) {
        const double seconds = spawnToFirstFrame(QCoreApplication::applicationFilePath(), {"--bare-window"},
                                                 fixture().folder.path());
        if (seconds < 0) state.SkipWithError("no first frame");
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_BareQuickWindowFirstFrame)->UseManualTime()->Iterations(1)->Repetitions(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    // Checked first, since a process may hold only one application object and the bare window
    // needs a QGuiApplication.
    if (argc > 1 && std::strcmp(argv[1], "--bare-window") == 0) return runBareWindow(argc, argv);
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
