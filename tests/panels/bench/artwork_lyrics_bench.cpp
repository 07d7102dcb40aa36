// The artwork and lyrics pages under load, each beside its baseline:
// - a keystroke in the metadata panel's title editor while the draft holds
//   two 8 MiB pictures and the Artwork page is hidden, beside setField plus
//   one read of `artwork` (the work the document cannot avoid);
// - the lyrics editor opened on a 4,096-cue record, drawn and applied,
//   beside filling the editor's cue model alone.
// (A timed record holds at most 65,536 text bytes, hence the short cues.)
// Both drive the real document and the panels' own QML, offscreen.
#include "document/audio_document.h"
#include "qml_fixture.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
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

// Times the metadata panel's title editor and the lyrics editor against real documents, and next
// to each a baseline that does the core work without the panel. One shared Bench, built on the
// first call of bench(), holds the window, the QML engine and three opened documents; if its setup
// fails, it keeps an error text that makes ready() skip each benchmark. Panels are created per
// benchmark and destroyed at its end, while the documents live on, so the title benchmarks put the
// title back to "Song". Only the span passed to SetIterationTime counts; checks and settling stay
// outside it. The first call of bench() needs an existing QGuiApplication, because it creates a
// window.
constexpr qsizetype kPictureBytes = 8 * 1024 * 1024;
constexpr int kCues = 4096;

// The peer of the editor: the cue model filled as the editor fills it.
const char kCueModelPeer[] = R"(import QtQuick
QtObject {
    required property QtObject document
    property ListModel cues: ListModel {}
    function fill() {
        const record = (document.lyrics || [])[0]
        cues.clear()
        cues.append((record.cues || []).map(cue => {
            const text = String(cue.text || "")
            const breaks = text.startsWith("\n")
            return { seconds: (Number(cue.time) / 1000).toFixed(3), words: breaks ? text.substring(1) : text,
                     lineBreak: breaks }
        }))
        return cues.count
    }
}
)";

using Clock = std::chrono::steady_clock;

// Polls on the calling thread and keeps its events running, which the documents and the QML need
// to make progress. The condition is tested before the clock, so a result that arrives late in the
// last pass still counts as success. The limit is soft: one slow event handler can overrun it.
bool waitUntil(const std::function<bool()> &done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A PNG of noise padded with zeros to exactly 8 MiB, the import limit.
bool writePicture(const QString &path, quint32 seed) {
    // Noise hardly compresses, but 256 x 256 pixels at three bytes are only 196,608 bytes, far
    // below 8 MiB. That keeps the padding length below positive; a much larger image would break
    // it. The fixed seed gives the same picture on each run.
    QImage image(256, 256, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, random.generate());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // A PNG ends at its own end chunk, so readers can ignore the zeros after it while the file has
    // its full size.
    bytes.append(QByteArray(kPictureBytes - bytes.size(), '\0'));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The constructor reports trouble through `error` and stops at the first failure, so later
// pointers may still be null. Check ready() before using them.
struct Bench {
    QmlFixture fixture;
    QQmlEngine engine;
    QQuickWindow window;
    AudioDocument *pictures = nullptr; // two 8 MiB pictures in the draft
    AudioDocument *lyrics = nullptr;   // one timed record of 4,096 cues
    AudioDocument *plain = nullptr;    // no pictures, no lyrics
    QString error;

    // Makes a one-second file titled "Song", the text the title benchmarks start from and return
    // to. Returns null when ffmpeg fails or loading takes over 20 s.
    AudioDocument *open(const QString &name) {
        const QString path = fixture.path(name);
        if (!fixture.ffmpeg({"-f", "lavfi", "-i", "sine=d=1", "-metadata", "title=Song", path})) return nullptr;
        auto *document = qobject_cast<AudioDocument *>(fixture.makeDocument(false));
        document->requestOpen(QUrl::fromLocalFile(path));
        // Both conditions are needed: a document can be idle because the opening has not begun, or
        // show the path while it is still at work.
        if (!waitUntil([&] { return document->filePath() == path && !document->busy(); }, 20000)) return nullptr;
        return document;
    }

    Bench() {
        engine.addImportPath(QStringLiteral("qrc:/"));
        window.resize(1120, 860);
        window.show();

        pictures = open(QStringLiteral("pictures.mp3"));
        if (!pictures) {
            error = QStringLiteral("pictures.mp3 did not open");
            return;
        }
        // One import at a time: the next starts only when the document is idle and lists i + 1
        // pictures. Seeds 7 and 8 make the two pictures differ.
        for (int i = 0; i < 2; ++i) {
            const QString image = fixture.path(QStringLiteral("picture%1.png").arg(i));
            if (!writePicture(image, 7 + i)) {
                error = QStringLiteral("picture not written");
                return;
            }
            pictures->importArtwork(QUrl::fromLocalFile(image));
            if (!waitUntil([&] { return !pictures->busy() && pictures->artwork().size() == i + 1; }, 20000)) {
                error = QStringLiteral("picture %1 not imported").arg(i);
                return;
            }
        }

        plain = open(QStringLiteral("plain.mp3"));
        lyrics = open(QStringLiteral("lyrics.mp3"));
        if (!lyrics || !plain) {
            error = QStringLiteral("lyrics.mp3 or plain.mp3 did not open");
            return;
        }
        QVariantList cues;
        // A cue each 250 ms; every eighth except the first starts with a line break, so cue 8 is
        // "\nw8" at 2,000 ms. All texts together are 19,881 bytes, 19,370 for the words and 511
        // for the breaks, well inside the record's limit.
        for (int i = 0; i < kCues; ++i)
            cues.append(QVariantMap{{"time", i * 250},
                                    {"text", (i % 8 == 0 && i ? QStringLiteral("\n") : QString()) +
                                                 QStringLiteral("w%1").arg(i)}});
        const QVariantMap record{{"kind", "synchronized"}, {"language", "eng"}, {"description", ""},
                                 {"timestampFormat", 2},   {"contentType", 1},   {"cues", cues}};
        // A refused record is fatal for the whole setup; the document's own error text says why.
        if (!lyrics->setLyrics({record}))
            error = QStringLiteral("lyrics refused: ") + lyrics->property("error").toString();
    }
};

Bench &bench() {
    static Bench instance;
    return instance;
}

// The document is passed at creation, so the panel's first bindings already see it. Returns null
// if the component fails or its root is not an item; the caller then reads
// component.errorString().
std::unique_ptr<QQuickItem> makeItem(Bench &b, QQmlComponent &component, AudioDocument *document) {
    QObject *object = component.createWithInitialProperties({{"document", QVariant::fromValue<QObject *>(document)}});
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        delete object;
        return nullptr;
    }
    // The parent item only places the panel in the scene. It does not own it, so the returned
    // pointer alone deletes it.
    item->setParentItem(b.window.contentItem());
    item->setSize(b.window.size());
    return std::unique_ptr<QQuickItem>(item);
}

// Waits for the next frame the window swaps from now on.
bool nextFrame(QQuickWindow &window) {
    // With a threaded render loop frameSwapped comes from the render thread; hence the atomic flag
    // and the direct connection.
    std::atomic<bool> drawn = false;
    const auto swapped = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { drawn = true; },
                                          Qt::DirectConnection);
    window.contentItem()->update();
    const bool ok = waitUntil([&] { return drawn.load(); }, 10000);
    // The lambda refers to the local flag, so it must be disconnected before returning, also after
    // a timeout.
    QObject::disconnect(swapped);
    return ok;
}

bool ready(benchmark::State &state) {
    Bench &b = bench();
    if (!b.error.isEmpty()) {
        state.SkipWithError(qPrintable(b.error));
        return false;
    }
    return true;
}

// Alternately types "x" at the end of the title and takes it away again.
QString titleAfter(std::int64_t iteration) { return iteration % 2 ? QStringLiteral("Song") : QStringLiteral("Songx"); }

// The caller must return when ready() is false: the document may be null then.
void typeInTitle(benchmark::State &state, AudioDocument *document) {
    if (!ready(state)) return;
    Bench &b = bench();
    QQmlComponent component(&b.engine, QUrl(QStringLiteral("qrc:/LyroTonewright/MetadataPanel.qml")));
    const auto panel = makeItem(b, component, document);
    if (!panel) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    auto *artworkPage = panel->findChild<QQuickItem *>(QStringLiteral("artworkPanel"));
    auto *title = panel->findChild<QQuickItem *>(QStringLiteral("titleField"));
    // A visible Artwork page would add its own drawing to each keystroke, so the benchmark refuses
    // to run in that state.
    if (!artworkPage || !title || artworkPage->isVisible() || !nextFrame(b.window)) {
        state.SkipWithError("no title editor, or the Artwork page shows");
        return;
    }
    // Keys sent to the window go to the item with active focus. With the cursor at the end, "x" is
    // appended and Backspace removes just that letter.
    title->forceActiveFocus();
    title->setProperty("cursorPosition", title->property("length"));
    std::int64_t typed = 0;
    for (auto _ : state) {
        // Even counts type, odd ones delete: "Song" becomes "Songx" at 0 and "Song" again at 1.
        const bool adding = typed % 2 == 0;
        const int key = adding ? Qt::Key_X : Qt::Key_Backspace;
        const QString text = adding ? QStringLiteral("x") : QString();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        const auto start = Clock::now();
        QGuiApplication::sendEvent(&b.window, &press);
        QGuiApplication::sendEvent(&b.window, &release);
        // What the keystroke posted (deferred calls, deletions) belongs to it.
        QCoreApplication::sendPostedEvents();
        const auto end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // Checked outside the timed span. Without it a lost keystroke would pass for a very fast
        // one.
        if (document->fields().value(QStringLiteral("title")).toString() != titleAfter(typed)) {
            state.SkipWithError("the keystroke did not reach the document");
            break;
        }
        ++typed;
    }
    // A run that breaks off halfway can leave "Songx"; the next benchmark on this document expects
    // "Song".
    document->setField(QStringLiteral("title"), QStringLiteral("Song"));
}

// bench() is evaluated before the call, so the first benchmark to run builds the whole setup here,
// outside any timing.
void BM_TitleKeystroke_MetadataPanel(benchmark::State &state) { typeInTitle(state, bench().pictures); }

// The same keystroke in a draft without pictures: what the pictures add.
void BM_TitleKeystroke_MetadataPanelNoPictures(benchmark::State &state) { typeInTitle(state, bench().plain); }

// Uses the same document and the same alternating titles as the panel benchmark, so each call
// really changes the text. DoNotOptimize keeps the unused artwork value from being dropped.
void BM_TitleKeystroke_SetFieldBaseline(benchmark::State &state) {
    if (!ready(state)) return;
    Bench &b = bench();
    std::int64_t typed = 0;
    for (auto _ : state) {
        const QString text = titleAfter(typed++);
        const auto start = Clock::now();
        b.pictures->setField(QStringLiteral("title"), text);
        benchmark::DoNotOptimize(b.pictures->property("artwork"));
        const auto end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    b.pictures->setField(QStringLiteral("title"), QStringLiteral("Song"));
}

void BM_LyricsEditor_OpenApply4096(benchmark::State &state) {
    if (!ready(state)) return;
    Bench &b = bench();
    QQmlComponent component(&b.engine, QUrl(QStringLiteral("qrc:/LyroTonewright/LyricsPanel.qml")));
    const auto panel = makeItem(b, component, b.lyrics);
    if (!panel) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    // The dialog belongs to the panel, so this pointer is good only while `panel` lives.
    auto *dialog = panel->property("editDialog").value<QObject *>();
    if (!dialog || !nextFrame(b.window)) {
        state.SkipWithError("no editor");
        return;
    }
    double openMs = 0;
    double applyMs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        QMetaObject::invokeMethod(dialog, "openFor", Q_ARG(QVariant, 0), Q_ARG(QVariant, QStringLiteral("synchronized")));
        // Open means drawn: the rows the list makes are part of it.
        if (!dialog->property("opened").toBool() && !waitUntil([&] { return dialog->property("opened").toBool(); }, 10000)) {
            state.SkipWithError("the editor did not open");
            break;
        }
        if (!nextFrame(b.window)) {
            state.SkipWithError("no frame of the editor");
            break;
        }
        // Splits the iteration in two: start to here is opening, from here to `end` is applying.
        // The two counters therefore add up to the mean iteration time.
        const auto shown = Clock::now();
        QMetaObject::invokeMethod(dialog, "apply");
        // The editor closing is the sign that apply was accepted. If it stays open, its validation
        // text becomes the benchmark's error.
        if (!waitUntil([&] { return !dialog->property("visible").toBool(); }, 10000)) {
            state.SkipWithError(qPrintable(QStringLiteral("the editor stayed open: ") +
                                           dialog->property("validation").toString()));
            break;
        }
        const auto end = Clock::now();
        openMs += std::chrono::duration<double, std::milli>(shown - start).count();
        applyMs += std::chrono::duration<double, std::milli>(end - shown).count();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // Closed and drawn before the next opening.
        waitUntil([&] { return !dialog->property("opened").toBool(); }, 2000);
        nextFrame(b.window);
    }
    // Averages over the iterations: 500 ms of opening in 10 rounds is reported as 50.
    state.counters["open_ms"] = benchmark::Counter(openMs / static_cast<double>(state.iterations()));
    state.counters["apply_ms"] = benchmark::Counter(applyMs / static_cast<double>(state.iterations()));
}

void BM_LyricsEditor_FillCueModelBaseline(benchmark::State &state) {
    if (!ready(state)) return;
    Bench &b = bench();
    QQmlComponent component(&b.engine);
    // The component is compiled from the string above; the URL only gives it a name and a base for
    // messages and relative paths.
    component.setData(kCueModelPeer, QUrl(QStringLiteral("qrc:/bench/CueModelPeer.qml")));
    std::unique_ptr<QObject> peer(
        component.createWithInitialProperties({{"document", QVariant::fromValue<QObject *>(b.lyrics)}}));
    if (!peer) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    for (auto _ : state) {
        QVariant count;
        const auto start = Clock::now();
        QMetaObject::invokeMethod(peer.get(), "fill", Q_RETURN_ARG(QVariant, count));
        const auto end = Clock::now();
        // A partly filled model would make the baseline look too cheap. The check also notices if
        // the editor benchmark left the document with another number of cues.
        if (count.toInt() != kCues) {
            state.SkipWithError("the cue model is not full");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

} // namespace

// An even count gives 200 insertions and 200 deletions, so both directions weigh the same and the
// last one restores the title.
BENCHMARK(BM_TitleKeystroke_MetadataPanel)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(400);
BENCHMARK(BM_TitleKeystroke_MetadataPanelNoPictures)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(400);
BENCHMARK(BM_TitleKeystroke_SetFieldBaseline)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(400);
BENCHMARK(BM_LyricsEditor_OpenApply4096)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LyricsEditor_FillCueModelBaseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
