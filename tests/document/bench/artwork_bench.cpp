// Reading the document's `artwork` rows with 64 pictures of 256 KiB (16 MiB
// in all), as the interface does on every keystroke, beside `base64 -d` of
// the same bytes and beside the rows built literally (every picture's text
// decoded for its size and its preview put together on every read).
#include "document/audio_document.h"

#include "media_fixtures.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <random>

namespace {

constexpr int kPictures = 64;
constexpr qsizetype kPictureBytes = 262144;

bool waitFor(const std::function<bool()> &done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 60000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Starts one job and waits for its verdict.
bool runJob(AudioDocument &document, const std::function<void()> &start) {
    bool finished = false;
    bool ok = false;
    const auto connection = QObject::connect(&document, &AudioDocument::operationFinished, [&](QString, bool verdict) {
        finished = true;
        ok = verdict;
    });
    start();
    const bool ended = waitFor([&] { return finished && !document.busy(); });
    QObject::disconnect(connection);
    return ended && ok;
}

// A document holding 64 imported pictures, each a PNG of random pixels padded
// with zeros to 256 KiB.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<AudioDocument> document;
    QStringList images;
    QString base64File; // the Base64 text of all the pictures' bytes

    Fixture() {
        const QString song = dir.filePath(QStringLiteral("song.mp3"));
        lyrotest::makeAudio(song.toStdString(), {"-metadata", "title=Song"});
        QByteArray all;
        std::mt19937 random(5);
        for (int i = 0; i < kPictures; ++i) {
            QImage image(200, 200, QImage::Format_RGB32);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, static_cast<QRgb>(random()));
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            bytes.append(QByteArray(kPictureBytes - bytes.size(), '\0'));
            images.append(dir.filePath(QStringLiteral("picture%1.png").arg(i)));
            QFile file(images.back());
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
            all.append(bytes);
        }
        base64File = dir.filePath(QStringLiteral("pictures.b64"));
        QFile text(base64File);
        text.open(QIODevice::WriteOnly);
        text.write(all.toBase64());

        document = std::make_unique<AudioDocument>(nullptr, false);
        document->setVolume(0);
        if (!runJob(*document, [&] { document->requestOpen(QUrl::fromLocalFile(song)); })) std::abort();
        importAll();
    }

    // Every picture imported anew, so no row of them has been read before.
    // (The draft is counted directly: reading the rows would remember them.)
    qsizetype pictureCount() const { return document->fields().value(QStringLiteral("__artwork")).toList().size(); }
    void importAll() {
        while (pictureCount() > 0) document->removeArtwork(0);
        for (const QString &image : images)
            if (!runJob(*document, [&] { document->importArtwork(QUrl::fromLocalFile(image)); })) std::abort();
        if (pictureCount() != kPictures) std::abort();
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

void setBytes(benchmark::State &state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPictures * kPictureBytes);
}

// The keystroke case: the pictures were shown before.
void artworkRows(benchmark::State &state) {
    AudioDocument &document = *fixture().document;
    for (auto _ : state) benchmark::DoNotOptimize(document.artwork());
    setBytes(state);
}

// The first read after all 64 pictures came into the draft.
void artworkRowsFirstRead(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.importAll();
        state.ResumeTiming();
        benchmark::DoNotOptimize(f.document->artwork());
    }
    setBytes(state);
}

// The rows as the rule reads when written down literally.
void literalRows(benchmark::State &state) {
    const QVariantList pictures = fixture().document->fields().value(QStringLiteral("__artwork")).toList();
    for (auto _ : state) {
        QVariantList rows;
        for (const QVariant &picture : pictures) {
            QVariantMap row = picture.toMap();
            const QString data = row.value(QStringLiteral("data")).toString();
            row.insert(QStringLiteral("preview"),
                       QStringLiteral("data:") + row.value(QStringLiteral("mime")).toString() +
                           QStringLiteral(";base64,") + data);
            row.insert(QStringLiteral("size"), QByteArray::fromBase64(data.toLatin1()).size());
            rows.append(row);
        }
        benchmark::DoNotOptimize(rows);
    }
    setBytes(state);
}

void base64Decode(benchmark::State &state) {
    const std::string file = fixture().base64File.toStdString();
    for (auto _ : state)
        if (lyrotest::runProcess("/usr/bin/base64", {"-d", file}, {}, "/dev/null").exitCode != 0)
            state.SkipWithError("base64 -d failed");
    setBytes(state);
}

BENCHMARK(artworkRows)->Unit(benchmark::kMillisecond);
BENCHMARK(artworkRowsFirstRead)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(literalRows)->Unit(benchmark::kMillisecond);
BENCHMARK(base64Decode)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixture().document.reset();
    return 0;
}
