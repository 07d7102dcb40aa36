// Admitting a selection of 1,000 files (local, regular, readable, no link,
// an audio suffix, canonical and listed once) beside the bare cost of
// resolving the same paths with realpath(3), in one run.
//
// The document is told that the loaded file has unexported audio edits, so
// every request stops at the unsaved-changes question: only the selection
// checks and the list are measured, no open job starts.
#include "document/audio_document.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QUrl>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFiles = 1000;

// Empty files with an audio suffix: the checks never read them.
struct Selection {
    QTemporaryDir dir;
    QVariantList urls;
    std::vector<std::string> paths;

    Selection() {
        for (int i = 0; i < kFiles; ++i) {
            const QString file = dir.filePath(QStringLiteral("track-%1.mp3").arg(i, 4, 10, QChar(u'0')));
            QFile touch(file);
            if (!touch.open(QIODevice::WriteOnly)) std::abort();
            urls.append(QUrl::fromLocalFile(file));
            paths.push_back(QFile::encodeName(file).toStdString());
        }
    }
};

// Made in main and removed before the process leaves.
const Selection *theSelection = nullptr;

const Selection &selection() { return *theSelection; }

void requestFiles(benchmark::State &state) {
    const Selection &files = selection();
    AudioDocument document(nullptr, false);
    document.setAudioEdited(true);
    const QString before = document.statusText();
    for (auto _ : state) document.requestFiles(files.urls);
    // A refused selection would only have set a status.
    if (document.statusText() != before || document.busy()) state.SkipWithError("the selection was not admitted");
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(requestFiles)->Unit(benchmark::kMillisecond);

void realpathOfTheSameFiles(benchmark::State &state) {
    const Selection &files = selection();
    char resolved[PATH_MAX];
    for (auto _ : state) {
        for (const std::string &file : files.paths) benchmark::DoNotOptimize(::realpath(file.c_str(), resolved));
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(realpathOfTheSameFiles)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    {
        const Selection files;
        theSelection = &files;
        benchmark::RunSpecifiedBenchmarks();
        theSelection = nullptr;
    }
    benchmark::Shutdown();
    std::fflush(nullptr);
    // As the document suites' main: Qt Multimedia's PulseAudio teardown can
    // abort at exit on Debian 12, after the work is done.
    std::_Exit(0);
}
