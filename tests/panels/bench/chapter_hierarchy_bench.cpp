// The chapter hierarchy's cost as the user meets it: the node list built
// from the records and the first frame that shows it, for the largest
// editable graph (512 records: a top-level contents over two contents of
// 255 and 254 chapters) and for a 3,000-record chain that the display limit
// cuts at 2,048 nodes. An empty document is the baseline of one frame.
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

// Builds chapter and contents records as variant maps, hands them to a ChapterHierarchy item and
// times either the span up to the next swapped frame or the item's build function alone. Records
// refer to each other by elementId: a contents lists its children's ids, so the graph exists only
// through matching strings. main creates one View after the application object and publishes it
// through the global `view`, which all benchmarks share; they must not run before that. Each timed
// display starts from an empty document that has already been drawn.
QVariantMap chapter(const QString &id, int index) {
    return {{QStringLiteral("kind"), QStringLiteral("chapter")},
            {QStringLiteral("elementId"), id},
            {QStringLiteral("title"), QStringLiteral("C%1").arg(index)},
            {QStringLiteral("titlePresent"), true},
            {QStringLiteral("extraFrames"), QString()},
            {QStringLiteral("startTime"), index * 10},
            {QStringLiteral("endTime"), index * 10 + 10},
            {QStringLiteral("startOffset"), QVariant()},
            {QStringLiteral("endOffset"), QVariant()},
            {QStringLiteral("readOnly"), false}};
}

// The children are ids, not records, so a contents may come before the records it names; both
// graphs below depend on that.
QVariantMap contents(const QString &id, const QStringList &children, bool topLevel) {
    return {{QStringLiteral("kind"), QStringLiteral("toc")},
            {QStringLiteral("elementId"), id},
            {QStringLiteral("title"), QString()},
            {QStringLiteral("titlePresent"), false},
            {QStringLiteral("extraFrames"), QString()},
            {QStringLiteral("topLevel"), topLevel},
            {QStringLiteral("ordered"), true},
            {QStringLiteral("children"), children},
            {QStringLiteral("readOnly"), false}};
}

// 1 + 2 + 255 + 254 = 512 records. The index runs on across both lists, so times do not overlap:
// a254 covers 2,540 to 2,550 and b0 starts at 2,550.
QVariantList largestGraph() {
    QStringList a, b;
    for (int i = 0; i < 255; ++i) a << QStringLiteral("a%1").arg(i);
    for (int i = 0; i < 254; ++i) b << QStringLiteral("b%1").arg(i);
    QVariantList records{contents(QStringLiteral("toc"), {QStringLiteral("ta"), QStringLiteral("tb")}, true),
                         contents(QStringLiteral("ta"), a, false), contents(QStringLiteral("tb"), b, false)};
    int index = 0;
    for (const QString &id : a + b) records.append(chapter(id, index++));
    return records;
}

// 2,999 contents, each with the next as its only child, then one chapter: c0 leads to c1 and so on
// down to c2999. Only c0 is top-level, so the depth grows with each record.
QVariantList chain() {
    QVariantList records;
    for (int i = 0; i < 2999; ++i)
        records.append(contents(QStringLiteral("c%1").arg(i), {QStringLiteral("c%1").arg(i + 1)}, i == 0));
    records.append(chapter(QStringLiteral("c2999"), 2999));
    return records;
}

// A plain map takes the place of a document object.
QVariantMap document(const QVariantList &records) {
    return {{QStringLiteral("chapters"), records},
            {QStringLiteral("filePath"), QStringLiteral("/songs/Set List.mp3")},
            {QStringLiteral("tagVersionLabel"), QStringLiteral("ID3v2.4")}};
}

// Members are destroyed in reverse order, so the item goes first, while its engine and window
// still exist.
struct View {
    QQuickWindow window;
    QQmlEngine engine;
    std::unique_ptr<QQuickItem> hierarchy;

    View() {
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport LyroTonewright\n"
                          "ChapterHierarchy { width: 800; document: ({ chapters: [] }) }",
                          QUrl(QStringLiteral("qrc:/bench/Hierarchy.qml")));
        hierarchy.reset(qobject_cast<QQuickItem *>(component.create()));
        // No benchmark can run without the item, so the process stops here with the QML error.
        if (!hierarchy) qFatal("%s", qPrintable(component.errorString()));
        hierarchy->setParentItem(window.contentItem());
        window.resize(800, 600);
        window.show();
        // Takes the window's first frame now, so its one-time cost does not fall into the first
        // measurement.
        frame([] {});
    }

    // Runs `change` and waits for the frame that follows it; the seconds.
    template <typename Change> double frame(Change change) {
        // The loop is the context of both connections, so they end with it. Quitting is queued
        // because a direct quit before exec() would be lost.
        QEventLoop loop;
        QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        // Ends the wait if no frame comes; such a frame then counts as about 10 s.
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        const auto start = std::chrono::steady_clock::now();
        change();
        // Asks for a frame even when the change altered nothing, as in the empty baseline.
        window.update();
        loop.exec();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

// Does not own the View. The benchmarks are registered before main runs, when no application
// exists yet, so the window cannot be a static object.
View *view = nullptr;

void showRecords(benchmark::State &state, const QVariantList &records) {
    const QVariantMap shown = document(records);
    const QVariantMap empty = document({});
    for (auto _ : state) {
        // This frame is not counted. It clears the list, so the next change builds all nodes anew.
        view->frame([&] { view->hierarchy->setProperty("document", empty); });
        state.SetIterationTime(view->frame([&] { view->hierarchy->setProperty("document", shown); }));
    }
    // Read while the last records are still shown, so it tells how many nodes the display limit
    // let through.
    state.counters["nodes"] = static_cast<double>(view->hierarchy->property("nodes").toList().size());
}

// The node list alone, called from here: the records go in and the nodes
// come out as variants, so both conversions count.
void buildOnly(benchmark::State &state, const QVariantList &records) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QVariant out;
        // A QML function with untyped parameters takes and returns QVariant, so each argument is
        // wrapped as one; a bare list or string would not match.
        QMetaObject::invokeMethod(view->hierarchy.get(), "build", Q_RETURN_ARG(QVariant, out),
                                  Q_ARG(QVariant, QVariant(records)), Q_ARG(QVariant, QVariant(QString())),
                                  Q_ARG(QVariant, QVariant(QString())), Q_ARG(QVariant, QVariant(QVariantMap())));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
void BM_BuildOnly512(benchmark::State &state) { buildOnly(state, largestGraph()); }
void BM_BuildOnlyChain(benchmark::State &state) { buildOnly(state, chain()); }
BENCHMARK(BM_BuildOnly512)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildOnlyChain)->UseManualTime()->Unit(benchmark::kMillisecond);

// Replaces an empty document with another, which leaves the cost of the frame itself.
void BM_EmptyDocument(benchmark::State &state) { showRecords(state, {}); }
void BM_LargestGraph512(benchmark::State &state) { showRecords(state, largestGraph()); }
void BM_Chain3000(benchmark::State &state) { showRecords(state, chain()); }

BENCHMARK(BM_EmptyDocument)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargestGraph512)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chain3000)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    // Must be set before the QGuiApplication, which picks its platform on construction. A value
    // from the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Declared after the application, so it is also destroyed before it.
    View shared;
    view = &shared;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    view = nullptr;
    return 0;
}
