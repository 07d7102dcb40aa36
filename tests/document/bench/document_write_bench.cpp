// A title write of a 100 MiB MP3 through the document, from the request to
// operationFinished, side by side with the worker's saveInPlace called
// directly on the same file with the same switches. The document should add
// nothing that grows with the file.
#include "document/audio_document.h"
#include "media/file_opening.h"
#include "worker/elementary_save.h"

#include "big_files.h"
#include "id3_bytes.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QString>
#include <QThread>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using benchfiles::folder;

const fs::path &bigMp3() {
    using namespace id3test;
    static const fs::path file = [] {
        fs::path made = benchfiles::makeBigMp3(tag(3, frame("TIT2", cat({B({0}), S("Big")}), 3), 1024));
        ::sync();
        return made;
    }();
    return file;
}

std::int64_t bigSize() { return static_cast<std::int64_t>(fs::file_size(bigMp3())); }

// Between rounds: the backups go, and the last round's dirty pages reach the
// disk before the next round is timed, so neither side pays for the other.
void betweenRounds() {
    for (const auto &entry : fs::directory_iterator(folder().path()))
        if (entry.path().filename().string().find(".tonewright-backup-") != std::string::npos) fs::remove(entry.path());
    ::sync();
}

// Turns the event loop until the document's job reports; its verdict.
bool waitForJob(AudioDocument &document) {
    QEventLoop loop;
    bool verdict = false;
    QObject::connect(&document, &AudioDocument::operationFinished, &loop, [&](const QString &, bool succeeded) {
        verdict = succeeded;
        loop.quit();
    });
    loop.exec();
    return verdict;
}

// Lets the player finish loading the adopted file, as it has long done by the
// time a user has typed a new title; the timed write then stops an idle player.
void settlePlayer(AudioDocument &document) {
    QElapsedTimer clock;
    clock.start();
    const QMediaPlayer &player = document.playerForTests();
    while (player.mediaStatus() == QMediaPlayer::LoadingMedia && clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

void BM_DocumentWrite100MiBMp3(benchmark::State &state) {
    AudioDocument document(nullptr, false);
    document.setVolume(0);
    document.setSetting(QStringLiteral("confirmWrite"), false);
    document.requestOpen(QUrl::fromLocalFile(QString::fromStdString(bigMp3().string())));
    if (!document.busy() || !waitForJob(document)) {
        state.SkipWithError("open failed");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        settlePlayer(document);
        document.setField(QStringLiteral("title"), QStringLiteral("Document %1").arg(++round));
        state.ResumeTiming();
        document.requestWriteMetadata();
        const bool started = document.busy();
        const bool written = started && waitForJob(document);
        state.PauseTiming();
        if (!written) {
            state.SkipWithError(qPrintable(QStringLiteral("write failed: ") + document.errorText()));
            break;
        }
        betweenRounds();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bigSize());
}
BENCHMARK(BM_DocumentWrite100MiBMp3)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_SaveInPlace100MiBMp3(benchmark::State &state) {
    const QString path = QString::fromStdString(bigMp3().string());
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const tonewright::FileResult opened = tonewright::inspectForOpen(path, tonewright::makeCancelFlag());
        if (!opened.ok) {
            state.SkipWithError(qPrintable(opened.message));
            break;
        }
        QVariantMap draft = opened.file.fieldModel;
        draft.insert(QStringLiteral("title"), QStringLiteral("Direct %1").arg(++round));
        state.ResumeTiming();
        const tonewright::FileResult saved =
            tonewright::saveInPlace(opened.file, draft, tonewright::WriteOptions{}, tonewright::makeCancelFlag());
        state.PauseTiming();
        if (!saved.ok) {
            state.SkipWithError(qPrintable(saved.message));
            break;
        }
        betweenRounds();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bigSize());
}
BENCHMARK(BM_SaveInPlace100MiBMp3)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(nullptr);
    // As in the document suites: Qt Multimedia's PulseAudio teardown may abort
    // at exit, after the figures are out.
    std::_Exit(0);
}
