// One keystroke with 64 pictures (16 MiB) in the draft: setField followed by
// the reads the metadata panels make on fieldsChanged (dirty, modifiedFields,
// fields, customFields).
// - Keystroke: the document as the editor runs it; the draft is a copy of the
//   saved model, so its picture texts are shared with it.
// - DraftComparison/shared and /separate: the two comparisons a keystroke
//   pays for (the whole draft for dirty, the picture list for modifiedFields)
//   on a draft whose picture texts are shared with the saved model, and on
//   one holding separate but equal copies of them, as a draft rebuilt from
//   another reply would.
#include "document/audio_document.h"
#include "media_fixtures.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kPictures = 64;
constexpr qsizetype kPictureBytes = 256 * 1024; // 64 x 256 KiB = 16 MiB

// 64 picture records holding Base64 text of random bytes.
QVariantList pictures() {
    QVariantList records;
    QRandomGenerator generator(7);
    for (int i = 0; i < kPictures; ++i) {
        QByteArray bytes(kPictureBytes, Qt::Uninitialized);
        generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), kPictureBytes / 4);
        records.append(QVariantMap{{QStringLiteral("mime"), QStringLiteral("image/png")},
                                   {QStringLiteral("type"), 3},
                                   {QStringLiteral("description"), QString()},
                                   {QStringLiteral("data"), QString::fromLatin1(bytes.toBase64())},
                                   {QStringLiteral("readOnly"), false}});
    }
    return records;
}

QTemporaryDir &scratch() {
    static QTemporaryDir dir;
    return dir;
}

// A small MP3 whose open result carries the 64 pictures.
AudioDocument &documentWithPictures() {
    static AudioDocument *document = [] {
        const QString file = scratch().filePath(QStringLiteral("song.mp3"));
        lyrotest::makeAudio(file.toStdString(), {"-metadata", "title=Song"});
        auto *opened = new AudioDocument(nullptr, false);
        opened->setVolume(0);
        const QVariantList artwork = pictures();
        opened->replaceJobInterceptorForTests([artwork](const QString &, const auto &work, const auto &cancel) {
            tonewright::FileResult result = work(cancel);
            result.file.fieldModel.insert(QStringLiteral("__artwork"), artwork);
            result.file.raw.insert(QStringLiteral("artwork"), artwork);
            return result;
        });
        bool finished = false;
        QObject::connect(opened, &AudioDocument::operationFinished, [&finished] { finished = true; });
        opened->requestOpen(QUrl::fromLocalFile(file));
        while (!finished) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
        if (opened->fields().value(QStringLiteral("__artwork")).toList().size() != kPictures) std::abort();
        return opened;
    }();
    return *document;
}

void BM_Keystroke(benchmark::State &state) {
    AudioDocument &document = documentWithPictures();
    int keystroke = 0;
    for (auto _ : state) {
        document.setField(QStringLiteral("title"), QStringLiteral("Song %1").arg(++keystroke % 8));
        benchmark::DoNotOptimize(document.dirty());
        benchmark::DoNotOptimize(document.modifiedFields());
        benchmark::DoNotOptimize(document.fields());
        benchmark::DoNotOptimize(document.customFields());
    }
    document.setField(QStringLiteral("title"), QStringLiteral("Song"));
}

// Arg 0: the draft shares the saved model's picture texts; 1: it holds equal copies.
void BM_DraftComparison(benchmark::State &state) {
    const QVariantMap saved = documentWithPictures().fileSnapshot().fieldModel;
    QVariantMap draft = saved;
    if (state.range(0) == 1) {
        QVariantList copies;
        for (const QVariant &record : saved.value(QStringLiteral("__artwork")).toList()) {
            QVariantMap copy = record.toMap();
            const QString data = copy.value(QStringLiteral("data")).toString();
            copy.insert(QStringLiteral("data"), QString(data.constData(), data.size()));
            copies.append(copy);
        }
        draft.insert(QStringLiteral("__artwork"), copies);
    }
    const QString artwork = QStringLiteral("__artwork");
    int keystroke = 0;
    for (auto _ : state) {
        draft.insert(QStringLiteral("title"), QStringLiteral("Song %1").arg(++keystroke % 8));
        benchmark::DoNotOptimize(draft != saved);
        benchmark::DoNotOptimize(draft.value(artwork) != saved.value(artwork));
    }
}

} // namespace

BENCHMARK(BM_Keystroke)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_DraftComparison)->ArgName("separate")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(nullptr);
    // Qt Multimedia's PulseAudio teardown can abort at exit; nothing is left to do.
    std::_Exit(0);
}
