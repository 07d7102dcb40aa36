// The waveform timeline on an hour-long file, offscreen: 13 wheel notches in
// and 13 out, then 200 Shift-wheel pans at zoom 16, each step timed from the
// wheel event to the end of grabWindow(). Beside it, the peer: a bare canvas
// stroking 2,048 bars as one path at the viewport's size, repainted on each
// step. Counters give the median and the 90th percentile in milliseconds.
#include "document/audio_document.h"
#include "document/audio_editor.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QUrl>
#include <QWheelEvent>

#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Benchmark functions receive only a State, so main hands over its objects here. They have to be
// set before the benchmarks run, and the objects they point to live in main's frame.
AudioDocument *gDocument = nullptr;
AudioEditor *gEditor = nullptr;
QString gFolder;

// Handles events until the condition holds or five minutes (300,000 ms) pass. Loading and
// preparing report back through the event loop, which nothing else runs.
bool waitFor(const std::function<bool()> &done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 300'000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The host stores each requested zoom in zoomValue, which feeds the timeline's zoom. Without that
// handler a wheel notch would ask for a zoom and the binding would keep the old one. It also lets
// runSteps set the zoom from outside.
const char *kTimelineQml = R"(
import QtQuick
import LyroTonewright
Item {
    id: root
    required property var editor
    required property var documentObject
    property real zoomValue: 1
    WaveformTimeline {
        objectName: "timeline"
        anchors.fill: parent
        editor: root.editor
        document: root.documentObject
        editActions: ({ labels: ({}) })
        zoom: root.zoomValue
        onZoomRequested: value => root.zoomValue = value
    }
}
)";

// It takes the same properties as the timeline host so that makeView and runSteps can treat both
// alike; zoomValue changes nothing in the drawing. In a view 1120 wide the canvas is 1096 wide, a
// bar's share is 1096 / 2048 * 0.8 = 0.43, and the line width is raised to 1.
const char *kPeerQml = R"(
import QtQuick
Item {
    id: root
    required property var editor
    required property var documentObject
    property real zoomValue: 1
    readonly property var bins: {
        const out = []
        for (let i = 0; i < 2048; ++i) out.push(Math.abs(Math.sin(i / 60)) * 0.9)
        return out
    }
    Canvas {
        objectName: "peer"
        x: 12
        y: 12
        width: root.width - 24
        height: root.height - 24
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const W = width
            const centre = (height + 32) / 2
            const half = (height - 64) / 2
            ctx.beginPath()
            for (let i = 0; i < root.bins.length; ++i) {
                const x = (i + 0.5) * W / root.bins.length
                ctx.moveTo(x, centre - root.bins[i] * half)
                ctx.lineTo(x, centre + root.bins[i] * half)
            }
            ctx.strokeStyle = "#6FE7BC"
            ctx.lineWidth = Math.max(1, W / root.bins.length * 0.8)
            ctx.stroke()
        }
    }
}
)";

// The file name is chosen by comparing pointers, not text, so qml has to be kPeerQml itself to
// count as the peer. Null comes back when the file can't be written, the QML fails to load or the
// canvas doesn't become available in time.
std::unique_ptr<QQuickView> makeView(const char *qml, int width) {
    const QString file = gFolder + (qml == kPeerQml ? QStringLiteral("/Peer.qml") : QStringLiteral("/Host.qml"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return nullptr;
    out.write(qml);
    out.close();
    auto view = std::make_unique<QQuickView>();
    view->engine()->addImportPath(QStringLiteral("qrc:/"));
    // These must be set before setSource, which creates the root object and fails if a required
    // property has no value.
    view->setInitialProperties({{QStringLiteral("editor"), QVariant::fromValue<QObject *>(gEditor)},
                                {QStringLiteral("documentObject"), QVariant::fromValue<QObject *>(gDocument)}});
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->resize(width, 300);
    view->setSource(QUrl::fromLocalFile(file));
    if (view->status() != QQuickView::Ready) return nullptr;
    view->show();
    // A canvas paints only once the scene graph of an exposed window exists.
    QQuickItem *canvas = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("peer"));
    if (!canvas) canvas = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("timelineWaveform"));
    if (!canvas || !waitFor([&] { return view->isExposed() && canvas->property("available").toBool(); }))
        return nullptr;
    // The first frame is drawn here, so its one-time setup isn't counted in a step.
    view->grabWindow();
    return view;
}

// The clock starts before the repaint request, so that cost is included. A null angle sends no
// wheel event, which is how the peer is driven. Both sendEvent and grabWindow return only when
// their work is done, so the end time covers the rendered image.
double stepMs(QQuickView &view, QPoint angle, Qt::KeyboardModifiers modifiers, const std::function<void()> &before) {
    const auto start = std::chrono::steady_clock::now();
    if (before) before();
    if (!angle.isNull()) {
        const QPointF at(view.width() / 2.0, 150);
        QWheelEvent event(at, view.mapToGlobal(at), QPoint(), angle, Qt::NoButton, modifiers, Qt::NoScrollPhase,
                          false);
        QCoreApplication::sendEvent(&view, &event);
    }
    view.grabWindow();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Takes the vector by value because it sorts it, then rounds to the nearest rank. With 78 zoom
// times and p = 0.9 the index is 0.9 * 77 + 0.5 = 69.8, cut to 69. An empty set gives 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// The 26 zoom steps and the 200 pans; the peer repaints on each.
void runSteps(benchmark::State &state, bool peer) {
    const int width = static_cast<int>(state.range(0));
    auto view = makeView(peer ? kPeerQml : kTimelineQml, width);
    if (!view) {
        state.SkipWithError("the view did not load");
        return;
    }
    QQuickItem *root = view->rootObject();
    auto *canvas = peer ? root->findChild<QQuickItem *>(QStringLiteral("peer")) : nullptr;
    // For the timeline this stays an empty function, which stepMs skips; there the wheel event
    // alone causes the change.
    const std::function<void()> repaint = canvas ? std::function<void()>([canvas] {
        QMetaObject::invokeMethod(canvas, "requestPaint");
    }) : std::function<void()>();
    std::vector<double> zooms;
    std::vector<double> pans;
    for (auto _ : state) {
        root->setProperty("zoomValue", 1.0);
        view->grabWindow();
        double total = 0;
        for (int i = 0; i < 26; ++i) {
            // An angle delta of 120 is one notch of a common wheel.
            const QPoint angle(0, i < 13 ? 120 : -120);
            zooms.push_back(stepMs(*view, peer ? QPoint() : angle, Qt::NoModifier, repaint));
            total += zooms.back();
        }
        // Resetting the zoom and drawing it once happen outside stepMs, so neither enters the
        // total.
        root->setProperty("zoomValue", 16.0);
        view->grabWindow();
        for (int i = 0; i < 200; ++i) {
            const QPoint angle(0, i < 100 ? -120 : 120);
            pans.push_back(stepMs(*view, peer ? QPoint() : angle, Qt::ShiftModifier, repaint));
            total += pans.back();
        }
        // The total of all 226 steps, turned from milliseconds into seconds. The counters below
        // describe single steps instead, gathered over all iterations.
        state.SetIterationTime(total / 1000.0);
    }
    state.counters["zoom_p50_ms"] = percentile(zooms, 0.5);
    state.counters["zoom_p90_ms"] = percentile(zooms, 0.9);
    state.counters["pan_p50_ms"] = percentile(pans, 0.5);
    state.counters["pan_p90_ms"] = percentile(pans, 0.9);
}

void BM_Peer(benchmark::State &state) { runSteps(state, true); }
void BM_Timeline(benchmark::State &state) { runSteps(state, false); }

// Each Arg is a view width, read in runSteps through state.range(0).
BENCHMARK(BM_Peer)->Arg(1120)->Arg(1920)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Timeline)->Arg(1120)->Arg(1920)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    // Qt picks its platform plugin while the application object is built, so the variable has to
    // be set first.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    gFolder = dir.path();
    const QString hour = dir.filePath(QStringLiteral("hour.flac"));
    QProcess ffmpeg;
    // An hour at 8,000 samples a second is 28.8 million samples. The envelope falls to zero every
    // 300 s, which gives the waveform twelve swells.
    ffmpeg.start(QStringLiteral("/usr/bin/ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("aevalsrc='0.9*abs(sin(2*PI*t/600))*sin(2*PI*220*t)':s=8000:d=3600"),
                  QStringLiteral("-c:a"), QStringLiteral("flac"), hour});
    if (!ffmpeg.waitForFinished(300'000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    AudioDocument document(nullptr, false);
    document.setVolume(0);
    document.requestOpen(QUrl::fromLocalFile(hour));
    if (!waitFor([&] { return document.loaded() && !document.busy(); })) return 1;
    // Declared after the document it works on, so an early return destroys the editor first.
    AudioEditor editor(&document);
    editor.prepare();
    if (!waitFor([&] { return editor.ready() && !editor.busy(); })) return 1;
    gDocument = &document;
    gEditor = &editor;
    std::fprintf(stderr, "prepared: %lld ms, %lld peaks\n", static_cast<long long>(editor.outputDuration()),
                 static_cast<long long>(editor.peaks().size()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // std::_Exit runs no destructors and flushes no streams, so buffered results would be lost
    // without this call.
    std::fflush(nullptr);
    std::_Exit(0);
}
