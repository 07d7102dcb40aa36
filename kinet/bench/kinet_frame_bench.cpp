// Frame pacing of the Kinet scene against a minimal Quick 3D window with the
// same camera, lights and MSAA at 1280 x 820. Run under a display with GL
// (xvfb-run -a -s "-screen 0 1280x1024x24"). Reports, side by side:
//   - median and p95 frame interval while the yaw turns for 5 s;
//   - time from process start to the first frame, with a warm and an empty
//     XDG_CACHE_HOME (the program re-runs itself for these);
//   - frame intervals during timeline playback.
#include "kinet/dashboard_scene.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// Milliseconds of turning per measurement, checked once per frame, so a run ends on the first
// frame at or after this time.
constexpr int kTurnMs = 5000;

// The root must be a Window, for the cast to QQuickWindow, and must have a landscapeYaw property,
// because turnYaw drives both scenes through that name.
const char kMinimalScene[] = R"(
import QtQuick
import QtQuick3D
Window {
    property real landscapeYaw: -22
    width: 1280; height: 820; visible: true; color: "#101214"
    View3D {
        anchors.fill: parent
        camera: cam
        environment: SceneEnvironment {
            clearColor: "#11161a"; backgroundMode: SceneEnvironment.Color
            antialiasingMode: SceneEnvironment.MSAA; antialiasingQuality: SceneEnvironment.Medium
        }
        PerspectiveCamera { id: cam; position: Qt.vector3d(0, 235, 700); eulerRotation.x: -18; clipFar: 3000 }
        DirectionalLight { eulerRotation.x: -42; eulerRotation.y: 32; brightness: 1.2 }
        PointLight { position: Qt.vector3d(-320, 180, 360); brightness: 42; color: "#5dd6b5" }
        Node {
            eulerRotation.x: -38; eulerRotation.y: landscapeYaw
            Model { source: "#Cube"; materials: DefaultMaterial { diffuseColor: "#5dd6b5" } }
        }
    }
}
)";

// Times are in milliseconds. All zeros mean that no interval was recorded. `frames` counts
// intervals, one fewer than the frames seen.
struct Figures {
    double median = 0, p95 = 0;
    std::size_t frames = 0;
};

// Takes its own copy because sorting destroys the time order. With 300 intervals the median is
// element 150 and p95 is element 285; for an even count the median is the upper of the two middle
// values.
Figures summarise(std::vector<double> intervals) {
    Figures f;
    f.frames = intervals.size();
    if (intervals.empty()) return f;
    std::sort(intervals.begin(), intervals.end());
    f.median = intervals[intervals.size() / 2];
    f.p95 = intervals[std::min(intervals.size() - 1, intervals.size() * 95 / 100)];
    return f;
}

// Records frame intervals while `step` runs before every frame, until `done`.
template <typename Step, typename Done> Figures recordFrames(QQuickWindow *window, Step step, Done done) {
    std::vector<double> intervals;
    QElapsedTimer clock;
    // -1 means no frame yet: the first swap only sets the starting point and yields no interval.
    qint64 last = -1;
    clock.start();
    QEventLoop loop;
    // The threaded render loop emits frameSwapped on the render thread. With the event loop object
    // as context, the handler is queued to the GUI thread, where `step` may write properties, so
    // the times are those of delivery there.
    auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0) intervals.push_back(static_cast<double>(now - last) / 1e6);
        last = now;
        // Tested after the interval is stored, so the closing frame still counts.
        if (done(clock.elapsed())) {
            loop.quit();
            return;
        }
        step();
        // A scene in which nothing changes draws no frames, so each frame has to request the next
        // one or the loop would never end.
        window->update();
    });
    // Requests the first frame, without which the handler would never be called.
    window->update();
    loop.exec();
    QObject::disconnect(connection);
    return summarise(intervals);
}

// Turns by one degree per frame, not per unit of time, so each frame has a new angle to draw and a
// faster machine turns further in the same 5 s.
Figures turnYaw(QQuickWindow *window) {
    return recordFrames(
        window, [window] { window->setProperty("landscapeYaw", window->property("landscapeYaw").toDouble() + 1.0); },
        [](qint64 ms) { return ms >= kTurnMs; });
}

// Used as a warm-up that keeps start-up frames out of the figures. The `done` callback runs once
// per swap, so counting its calls counts frames; the summary is discarded.
void waitForFrames(QQuickWindow *window, int count) {
    int seen = 0;
    recordFrames(window, [] {}, [&](qint64) { return ++seen >= count; });
}

void print(const char *what, const Figures &f) {
    std::printf("%-34s median %7.2f ms   p95 %7.2f ms   (%zu frames)\n", what, f.median, f.p95, f.frames);
}

// Child mode: show the scene, print when the first frame is on screen, leave.
int firstFrame(bool minimal) {
    std::optional<KinetAnalyticsModel> model;
    std::optional<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
    if (minimal) {
        engine.emplace();
        engine->loadData(kMinimalScene);
        window = engine->rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine->rootObjects().first());
    } else {
        window = openKinetDashboard(QUrl(QString::fromLatin1(kKinetSceneUrl)), model, engine);
    }
    // Leaves without printing the marker, which the parent process reports as -1.
    if (!window) return 1;
    // Connected before the event loop starts, so the first swap cannot be missed. The window as
    // context brings the handler to the GUI thread.
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [] {
        std::puts("first-frame");
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }, Qt::SingleShotConnection);
    return QGuiApplication::exec();
}

// Runs this same program as a child and returns seconds. The clock stops when the child has
// exited, so its shutdown is part of the figure. A child that takes longer than 60 s or never
// prints the marker gives -1.
double timeToFirstFrame(const QString &mode, const QString &cacheHome) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the child's environment is changed, so the parent's own cache location stays as it was.
    env.insert("XDG_CACHE_HOME", cacheHome);
    child.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(), {"--first-frame", mode});
    if (!child.waitForFinished(60000) || !child.readAllStandardOutput().contains("first-frame")) return -1;
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

// The warm runs share one folder, filled by a first run whose time is thrown away. Both figures
// are the best of three, which damps noise from other load.
void firstFrames(const QString &mode) {
    QTemporaryDir warm;
    timeToFirstFrame(mode, warm.path());  // fills the cache
    // Larger than any real reading, so the first run replaces it.
    double warmSeconds = 1e9;
    for (int i = 0; i < 3; ++i) warmSeconds = std::min(warmSeconds, timeToFirstFrame(mode, warm.path()));
    double coldSeconds = 1e9;
    for (int i = 0; i < 3; ++i) {
        // Created inside the loop and removed at the end of each pass, so no run finds what an
        // earlier one cached.
        QTemporaryDir empty;
        coldSeconds = std::min(coldSeconds, timeToFirstFrame(mode, empty.path()));
    }
    std::printf("first frame %-22s warm %5.2f s   empty cache %5.2f s\n", qPrintable(mode), warmSeconds, coldSeconds);
}

} // namespace

int main(int argc, char **argv) {
    // Set before any window exists, because Qt Quick chooses its render loop when it first needs
    // one. Children come through here too and use the same loop.
    qputenv("QSG_RENDER_LOOP", "threaded");
    // The model's projections run on this pool; a single-core machine still gets two threads.
    QThreadPool::globalInstance()->setMaxThreadCount(std::max(QThread::idealThreadCount(), 2));
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Child runs branch off before anything is measured or printed. Any mode other than "minimal"
    // means the dashboard.
    if (args.size() == 3 && args[1] == "--first-frame") return firstFrame(args[2] == "minimal");

    std::printf("Lyro Kinet frames, %d threads\n", QThread::idealThreadCount());
    {
        // The block ends this engine and its window before the dashboard opens, so the two never
        // compete for the display.
        QQmlApplicationEngine engine;
        engine.loadData(kMinimalScene);
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        waitForFrames(window, 10);
        print("minimal scene, yaw turning", turnYaw(window));
    }
    {
        std::optional<KinetAnalyticsModel> model;
        std::optional<QQmlApplicationEngine> engine;
        QQuickWindow *window = openKinetDashboard(QUrl(QString::fromLatin1(kKinetSceneUrl)), model, engine);
        waitForFrames(window, 10);
        print("dashboard, 73 sessions, yaw turning", turnYaw(window));
        // Playback starts from a single visible session, so that there is history left to play.
        model->setVisibleSessionCount(1);
        window->setProperty("playingHistory", true);
        // The step is empty because the scene drives itself here. Recording ends on the first
        // frame after playingHistory has turned false.
        print("dashboard during playback", recordFrames(window, [] {}, [window](qint64) {
                  return !window->property("playingHistory").toBool();
              }));
        // An untyped parameter of a QML function is a QVariant, so the string has to be wrapped
        // for the call to match.
        QMetaObject::invokeMethod(window, "toggleFocus", Q_ARG(QVariant, QVariant(QStringLiteral("landscape"))));
        waitForFrames(window, 10);
        print("landscape focused, yaw turning", turnYaw(window));
    }
    // The children start only after both windows above are gone, so they have the display to
    // themselves.
    firstFrames("minimal");
    firstFrames("dashboard");
    return 0;
}
