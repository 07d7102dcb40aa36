// One 34 ms playback tick of a recording bundle on the GUI thread, to the
// frame it causes: the spectrum meter gets new bands, the playhead moves and
// the CD+G preview shows a new picture. Beside it the tick with only the
// meter or only the picture changing, and the bare frame of the same scene.
// The real BundleSession over the example bundle, whose CD+G stream is the
// seeded one that changes from packet to packet; the panels' own QML,
// offscreen. Run it with an audio output (the private null sink will do).
#include "bundle/cdg_frame_provider.h"
#include "qml_fixture.h"

#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTickMs = 34;
constexpr int kBands = 24;

// The Audio workspace's cards of a playing bundle; the meter reads a stand-in
// for the player's bands.
const char kScene[] = R"(import QtQuick
import QtQuick.Controls
import LyroTonewright
Item {
    id: root
    required property QtObject session
    property QtObject meterSource: QtObject {
        property var bands: []
        property bool playing: true
        property bool spectrumAvailable: true
    }
    Action { id: none }
    SpectrumMeter { document: root.meterSource; width: 420; height: 64 }
    CdgPreview { session: root.session; y: 70; width: 332; height: 300 }
    BundlePanel {
        session: root.session
        y: 380
        width: 1000
        height: implicitHeight
        editActions: ({ labels: {}, trim: none, cut: none, copy: none, paste: none, remove: none, undo: none,
                        redo: none, selectAll: none, deselect: none, previewSelection: none, exportAudio: none })
    }
}
)";

bool waitUntil(const std::function<bool()> &done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Waits for the next frame the window swaps from now on.
bool nextFrame(QQuickWindow &window) {
    std::atomic<bool> drawn = false;
    const auto swapped = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { drawn = true; },
                                          Qt::DirectConnection);
    window.update();
    const bool ok = waitUntil([&] { return drawn.load(); }, 10000);
    QObject::disconnect(swapped);
    return ok;
}

struct Bench {
    QmlFixture fixture;
    QQmlEngine engine;
    QQuickWindow window;
    QObject *session = nullptr;
    QObject *meter = nullptr;
    std::unique_ptr<QQuickItem> scene;
    QList<QVariantList> bandSets;
    QString error;

    Bench() {
        engine.addImportPath(QStringLiteral("qrc:/"));
        auto *provider = new CdgFrameProvider;
        engine.addImageProvider(QStringLiteral("cdg"), provider);
        fixture.setCdgProvider(provider);
        window.resize(1120, 1100);
        window.show();

        const QString folder = fixture.path(QStringLiteral("example.lyro"));
        if (!fixture.makeExampleBundle(folder) ||
            !fixture.writeCdgStream(folder + QStringLiteral("/original-media/backing.cdg"), 2026, 1800)) {
            error = QStringLiteral("the bundle was not made: ") + fixture.lastErrorText();
            return;
        }
        session = fixture.makeBundleSession();
        QMetaObject::invokeMethod(session, "open", Q_ARG(QUrl, QUrl::fromLocalFile(folder)));
        if (!waitUntil([&] { return session->property("loaded").toBool() && !session->property("busy").toBool(); },
                       30000) ||
            !session->property("cdgLoaded").toBool()) {
            error = QStringLiteral("the bundle did not open: ") + session->property("status").toString();
            return;
        }

        QQmlComponent component(&engine);
        component.setData(kScene, QUrl(QStringLiteral("qrc:/bench/BundleTickScene.qml")));
        QObject *object = component.createWithInitialProperties({{"session", QVariant::fromValue(session)}});
        scene.reset(qobject_cast<QQuickItem *>(object));
        if (!scene) {
            delete object;
            error = component.errorString();
            return;
        }
        scene->setParentItem(window.contentItem());
        scene->setSize(window.size());
        meter = scene->property("meterSource").value<QObject *>();

        QRandomGenerator random(34);
        for (int set = 0; set < 16; ++set) {
            QVariantList bands;
            for (int i = 0; i < kBands; ++i) bands.append(random.generateDouble());
            bandSets.append(bands);
        }
        if (!nextFrame(window)) error = QStringLiteral("no first frame");
    }
};

Bench &bench() {
    static Bench instance;
    return instance;
}

bool ready(benchmark::State &state) {
    if (!bench().error.isEmpty()) {
        state.SkipWithError(qPrintable(bench().error));
        return false;
    }
    return true;
}

enum Change { Bands = 1, Playhead = 2 };

void tick(benchmark::State &state, int change) {
    if (!ready(state)) return;
    Bench &b = bench();
    qlonglong position = 0;
    std::int64_t n = 0;
    double changeMs = 0;
    for (auto _ : state) {
        position = (position + kTickMs) % 5900;
        const auto start = Clock::now();
        if (change & Bands) b.meter->setProperty("bands", b.bandSets.at(static_cast<int>(n++ % b.bandSets.size())));
        if (change & Playhead) QMetaObject::invokeMethod(b.session, "scrubOutput", Q_ARG(qlonglong, position));
        QCoreApplication::sendPostedEvents();
        changeMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!nextFrame(b.window)) {
            state.SkipWithError("no frame");
            break;
        }
        const auto end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if ((change & Playhead) && b.session->property("timelinePosition").toLongLong() != position) {
            state.SkipWithError("the playhead did not move");
            break;
        }
    }
    // The bindings, the meter's opacities and the picture's decoding, before
    // the frame is asked for.
    state.counters["change_ms"] = benchmark::Counter(changeMs / static_cast<double>(state.iterations()));
}

void BM_PlaybackTick_Full(benchmark::State &state) { tick(state, Bands | Playhead); }
void BM_PlaybackTick_MeterOnly(benchmark::State &state) { tick(state, Bands); }
void BM_PlaybackTick_PlayheadAndCdgOnly(benchmark::State &state) { tick(state, Playhead); }
void BM_PlaybackTick_BareFrame(benchmark::State &state) { tick(state, 0); }

} // namespace

BENCHMARK(BM_PlaybackTick_Full)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_PlaybackTick_MeterOnly)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_PlaybackTick_PlayheadAndCdgOnly)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_PlaybackTick_BareFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);
