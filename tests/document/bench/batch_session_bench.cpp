// The batch selection following the document's file list: 1,000 loaded files,
// all selected, and the list announced again (the sync keeps the selection
// that is still loaded). Beside it the same filter written with a
// QStringList::contains loop, in one run. The aim is under 0.5 ms.
//
// ffmpeg makes the first file, which the document opens; the other 999 are
// empty files with an audio suffix, listed but never read.
#include "document/audio_document.h"
#include "document/batch_session.h"

#include "media_fixtures.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

constexpr int kFiles = 1000;

bool waitFor(const std::function<bool()> &done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 60'000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// A document with 1,000 loaded files and a session that selected them all.
struct Loaded {
    QTemporaryDir dir;
    AudioDocument document{nullptr, false};
    BatchSession batch{&document};

    Loaded() {
        QVariantList urls;
        for (int i = 0; i < kFiles; ++i) {
            const QString file = dir.filePath(QStringLiteral("track-%1.mp3").arg(i, 4, 10, QChar(u'0')));
            if (i == 0) {
                lyrotest::makeAudio(file.toStdString());
            } else {
                QFile touch(file);
                if (!touch.open(QIODevice::WriteOnly)) std::abort();
            }
            urls.append(QUrl::fromLocalFile(file));
        }
        document.setVolume(0);
        document.requestFiles(urls);
        if (!waitFor([&] { return !document.busy() && document.fileEntries().size() == kFiles; })) std::abort();
        batch.selectAll();
        if (batch.selectedPaths().size() != kFiles) std::abort();
    }
};

Loaded *theFiles = nullptr;

void syncWithDocumentFiles(benchmark::State &state) {
    Loaded &files = *theFiles;
    for (auto _ : state) emit files.document.filesChanged();
    if (files.batch.selectedPaths().size() != kFiles) state.SkipWithError("the selection was not kept");
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(syncWithDocumentFiles)->Unit(benchmark::kMillisecond);

void containsLoopOverTheSameFiles(benchmark::State &state) {
    Loaded &files = *theFiles;
    const QStringList selected = files.batch.selectedPaths();
    for (auto _ : state) {
        const QStringList &loaded = files.document.filePaths();
        QStringList kept;
        for (const QString &path : selected)
            if (loaded.contains(path)) kept.append(path);
        benchmark::DoNotOptimize(kept);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(containsLoopOverTheSameFiles)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    {
        Loaded files;
        theFiles = &files;
        benchmark::RunSpecifiedBenchmarks();
        theFiles = nullptr;
    }
    benchmark::Shutdown();
    std::fflush(nullptr);
    // As the document suites' main: Qt Multimedia's PulseAudio teardown can
    // abort at exit on Debian 12, after the work is done.
    std::_Exit(0);
}
