// Opening a 100 MiB MP3 and a 100 MiB FLAC side by side with their peers
// (sha256sum of the file plus one ffprobe run), and opens per second of 200
// small MP3s.
#include "media/file_opening.h"

#include "big_files.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

namespace fs = std::filesystem;
using benchfiles::folder;

// About 100 MiB each: MP3 frames concatenated behind a small ID3v2.3 tag, and
// ten minutes of 16-bit stereo noise in FLAC.
const fs::path &bigMp3() {
    // ID3v2.3 with one TIT2 frame "Big" (encoding 0).
    static const fs::path file = benchfiles::makeBigMp3(
        {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 14, 'T', 'I', 'T', '2', 0, 0, 0, 4, 0, 0, 0, 'B', 'i', 'g'});
    // The tag's size byte, 14, is the ten-byte frame header plus four bytes of body (the encoding
    // byte and "Big"). It leaves out the tag's own ten-byte header, so the audio starts at byte
    // 24.
    return file;
}
const fs::path &bigFlac() {
    // At 16 bits, 600 s x 44,100 samples x 2 channels x 2 bytes is 105,840,000 bytes, or about 101
    // MiB before compression.
    static const fs::path file = benchfiles::makeBigFlac(600);
    return file;
}
// Encodes one song and copies it 200 times, on the first call only. The seed small.mp3 is not in
// the returned list.
const std::vector<fs::path> &smallMp3s() {
    static const std::vector<fs::path> files = [] {
        const fs::path seed = lyrotest::makeAudio(folder() / "small.mp3", {"-metadata", "title=Small"});
        std::vector<fs::path> all;
        for (int i = 0; i < 200; ++i) {
            all.push_back(folder() / ("small" + std::to_string(i) + ".mp3"));
            fs::copy_file(seed, all.back());
        }
        return all;
    }();
    return files;
}

void open(benchmark::State &state, const fs::path &file) {
    const QString path = QString::fromStdString(file.string());
    for (auto _ : state) {
        const auto r = tonewright::inspectForOpen(path, tonewright::makeCancelFlag());
        if (!r.ok) state.SkipWithError(r.message.toStdString().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
}

// The two programs run one after the other, so the time is their sum, with two process starts
// included. Throughput counts the file's size once, as open() does, which keeps the two rates
// comparable.
void peers(benchmark::State &state, const fs::path &file) {
    for (auto _ : state) {
        const auto sum = lyrotest::runProcess("/usr/bin/sha256sum", {file.string()});
        const auto probe = lyrotest::runProcess("/usr/bin/ffprobe", {"-v", "error", "-show_streams", "-of", "json",
                                                                     file.string()});
        if (sum.exitCode != 0 || probe.exitCode != 0) state.SkipWithError("peer failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
}

void BM_OpenMp3(benchmark::State &state) { open(state, bigMp3()); }
void BM_PeersMp3(benchmark::State &state) { peers(state, bigMp3()); }
void BM_OpenFlac(benchmark::State &state) { open(state, bigFlac()); }
void BM_PeersFlac(benchmark::State &state) { peers(state, bigFlac()); }

void BM_OpenSmallMp3s(benchmark::State &state) {
    // The paths are converted before the loop so that only the opens are timed.
    std::vector<QString> paths;
    for (const fs::path &p : smallMp3s()) paths.push_back(QString::fromStdString(p.string()));
    for (auto _ : state)
        for (const QString &path : paths)
            if (!tonewright::inspectForOpen(path, tonewright::makeCancelFlag()).ok) state.SkipWithError("open failed");
    // kIsRate divides the total by the elapsed time. One iteration opens all 200 files, so three
    // iterations in two seconds would show 300 opens/s.
    state.counters["opens/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * paths.size()), benchmark::Counter::kIsRate);
}

// MinTime lets the library choose the number of iterations, repeating until about three seconds
// are measured. Totals therefore have to be scaled by iterations(), as the functions above do.
BENCHMARK(BM_OpenMp3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PeersMp3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_OpenFlac)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PeersFlac)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_OpenSmallMp3s)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
