// A 1,023-row decision page: from the document's compatibilityChanged with
// the report to the first frame swapped after it, for the panel (a ListView
// of decision rows) and, beside it, the same rows in a Repeater in a Column.
// The file holds TIT2 and 1,023 TXXX frames, every second with two values,
// and is reviewed for ID3v2.3, so page 0 lists 1,023 rows.
#include "document/audio_document.h"
#include "qml_fixture.h"

#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace {

// Under python3 -c the first path is sys.argv[1], the bare file, and sys.argv[2] is the file to
// make. The audio is copied first because save() puts the tag into an existing file. An odd i gets
// two values: K1 holds v1 and w1, K0 only v0.
const char kWriter[] = R"(import sys, mutagen.id3 as m
t = m.ID3()
t.add(m.TIT2(encoding=3, text=['Song']))
for i in range(1023):
    t.add(m.TXXX(encoding=3, desc='K%d' % i, text=['v%d' % i, 'w%d' % i] if i % 2 else ['v%d' % i]))
open(sys.argv[2], 'wb').write(open(sys.argv[1], 'rb').read())
t.save(sys.argv[2], v2_version=4)
)";

// The peer: the panel's rows laid out all at once.
const char kRepeaterPeer[] = R"(import QtQuick
import LyroTonewright
Flickable {
    id: peer
    required property QtObject document
    width: 800; height: 340
    contentHeight: column.height
    clip: true
    property var rows: []
    Connections {
        target: peer.document
        function onCompatibilityChanged() {
            const report = peer.document.compatibilityReport
            const byIndex = {}
            for (const row of report.changes || []) byIndex[row.index] = { row: row, issue: null }
            for (const issue of report.issues || []) byIndex[issue.index] = { row: issue, issue: issue }
            peer.rows = Object.keys(byIndex).map(Number).sort((a, b) => a - b).map(at => byIndex[at])
        }
    }
    Column {
        id: column
        width: peer.width
        spacing: 6
        Repeater {
            model: peer.rows
            delegate: CompatibilityDecisionRow {
                width: column.width
                entry: modelData
                actions: [{ text: "Convert", key: "auto" }, { text: "Archive original", key: "archive" },
                          { text: "Discard frame", key: "drop" }]
            }
        }
    }
}
)";

// Nothing here runs the application's event loop, so signals, timers and frames proceed only
// through this polling. The condition is tested before the clock, so one that already holds
// returns true without handling an event.
bool waitUntil(const std::function<bool()> &done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Members are destroyed in reverse order: the window and the engine go before the fixture, which
// owns the document. An early return in the constructor leaves ok false and document null or
// unopened, so ok has to be checked before document is used.
struct Bench {
    QmlFixture fixture;
    QQmlEngine engine;
    QQuickWindow window;
    AudioDocument *document = nullptr;
    QString path;
    bool ok = false;

    Bench() {
        engine.addImportPath(QStringLiteral("qrc:/"));
        const QString bare = fixture.path(QStringLiteral("bare.mp3"));
        path = fixture.path(QStringLiteral("pairs.mp3"));
        // With -id3v2_version 0 ffmpeg writes no ID3v2 header, so the only such tag in the
        // finished file is the one from kWriter.
        if (!fixture.ffmpeg({"-f", "lavfi", "-i", "sine=d=1", "-map_metadata", "-1", "-id3v2_version", "0", bare}))
            return;
        if (fixture.run(QStringLiteral("/usr/bin/python3"), {"-c", kWriter, bare, path}).value("exitCode").toInt())
            return;
        document = qobject_cast<AudioDocument *>(fixture.makeDocument(false));
        document->requestOpen(QUrl::fromLocalFile(path));
        ok = waitUntil([&] { return document->filePath() == path && !document->busy(); }, 20000);
        window.resize(800, 600);
        window.show();
    }
};

// Built on the first call, which comes from a running benchmark and so after main has made the
// application a QQuickWindow needs. Both benchmarks share the one opened document.
Bench &bench() {
    static Bench instance;
    return instance;
}

// The document goes in as an initial property because the peer declares it required. Setting the
// parent item only places the item in the window; the caller owns and deletes it. A failed
// creation gives null.
QQuickItem *makeItem(Bench &b, QQmlComponent &component) {
    QObject *object = component.createWithInitialProperties({{"document", QVariant::fromValue<QObject *>(b.document)}});
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        delete object;
        return nullptr;
    }
    item->setParentItem(b.window.contentItem());
    return item;
}

// One review of page 0 for ID3v2.3: the time from the report's arrival to
// the next swapped frame.
void measure(benchmark::State &state, QQmlComponent &component) {
    Bench &b = bench();
    if (!b.ok) {
        state.SkipWithError("fixture file could not be opened");
        return;
    }
    std::unique_ptr<QQuickItem> item(makeItem(b, component));
    if (!item) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    const QVariantMap plan{{"version", 3}, {"encoding", "utf16"}, {"resolutions", QVariantMap()}, {"page", 0}};
    for (auto _ : state) {
        // Back to an empty page, drawn, before the next report.
        b.document->resetCompatibilityReview();
        b.window.contentItem()->update();
        // The condition is never true, so this just handles events for about 50 ms, and the false
        // result is expected.
        waitUntil([] { return false; }, 50);
        std::chrono::steady_clock::time_point arrived;
        // frameSwapped may come from the render thread.
        std::atomic<bool> seen = false;
        std::atomic<bool> drawn = false;
        // Signals without an ok report, such as one for a cleared review, don't start the clock,
        // and seen keeps a later signal from moving it.
        const auto changed = QObject::connect(b.document, &AudioDocument::compatibilityChanged, [&] {
            if (!seen && b.document->compatibilityReportMap().value("ok").toBool()) {
                seen = true;
                arrived = std::chrono::steady_clock::now();
            }
        });
        std::chrono::steady_clock::time_point framed;
        // The direct connection takes the time in the thread that swaps; a queued one would wait
        // for the GUI thread and add that delay.
        const auto swapped = QObject::connect(&b.window, &QQuickWindow::frameSwapped, &b.window, [&] {
            if (seen && !drawn) {
                drawn = true;
                framed = std::chrono::steady_clock::now();
            }
        }, Qt::DirectConnection);
        b.document->previewCompatibility(plan);
        const bool done = waitUntil([&] { return drawn.load(); }, 60000);
        // Both lambdas hold references to this iteration's locals, so they are disconnected before
        // the timeout check can return.
        QObject::disconnect(changed);
        QObject::disconnect(swapped);
        if (!done) {
            state.SkipWithError("no frame after the report");
            return;
        }
        // Manual time is given in seconds: a gap of 250 ms is passed as 0.25.
        state.SetIterationTime(std::chrono::duration<double>(framed - arrived).count());
    }
}

void BM_CompatibilityPanelListView(benchmark::State &state) {
    QQmlComponent component(&bench().engine, QUrl(QStringLiteral("qrc:/LyroTonewright/CompatibilityPanel.qml")));
    measure(state, component);
}

void BM_RepeaterInColumnPeer(benchmark::State &state) {
    QQmlComponent component(&bench().engine);
    // Inline QML has no file of its own; the URL serves as the base for relative names and appears
    // in error messages.
    component.setData(kRepeaterPeer, QUrl(QStringLiteral("qrc:/bench/RepeaterPeer.qml")));
    measure(state, component);
}

} // namespace

BENCHMARK(BM_CompatibilityPanelListView)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_RepeaterInColumnPeer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
