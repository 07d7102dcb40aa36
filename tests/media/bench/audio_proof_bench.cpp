// The audio proof of a 100 MiB MP2 (whole frames concatenated) side by side
// with sha256sum of the same file: the proof adds one ffprobe run and the
// frame walk to a full-file SHA-256.
#include "media/audio_proof.h"

#include "media_fixtures.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <cstdlib>

namespace {

namespace fs = std::filesystem;

// A lower bound, not the exact size: whole copies of the seed are appended until it is reached.
// Sixty seconds at 384 kbit/s is about 2.88 MB, so 37 copies give roughly 106.6 MB.
constexpr std::size_t kFileBytes = 100u * 1024 * 1024;

const fs::path &bigMp2() {
    // Function statics build the file on the first call and share it between both benchmarks. The
    // directory comes first because the lambda writes into it.
    static lyrotest::TempDir dir;
    static const fs::path file = [] {
        const fs::path seed = dir / "seed.mp2";
        lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=60:sample_rate=48000", "-c:a", "mp2",
                          "-b:a", "384k", seed.string()});
        const lyrotest::Bytes frames = lyrotest::readFile(seed);
        lyrotest::Bytes all;
        // Room for one extra seed covers the overshoot of the last append, so the loop does not
        // reallocate.
        all.reserve(kFileBytes + frames.size());
        while (all.size() < kFileBytes) all.insert(all.end(), frames.begin(), frames.end());
        const fs::path out = dir / "big.mp2";
        lyrotest::writeFile(out, all);
        return out;
    }();
    return file;
}

void BM_AudioProofMp2(benchmark::State &state) {
    // Fetched before the loop, so that encoding and writing the file stay out of the timing.
    const QString path = QString::fromStdString(bigMp2().string());
    for (auto _ : state) {
        QString message;
        const QByteArray proof = tonewright::verifyAudioPreserved(path, tonewright::makeCancelFlag(), message,
                                                                  QStringLiteral("MP2"));
        if (proof.isEmpty()) state.SkipWithError(message.toStdString().c_str());
        benchmark::DoNotOptimize(proof.data());
    }
    // Uses the size on disk because the file overshoots kFileBytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(bigMp2())));
}

void BM_Sha256sum(benchmark::State &state) {
    const std::string path = bigMp2().string();
    for (auto _ : state) {
        const auto r = lyrotest::runProcess("/usr/bin/sha256sum", {path});
        if (r.exitCode != 0) state.SkipWithError("sha256sum failed");
        benchmark::DoNotOptimize(r.out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(bigMp2())));
}

// Wall time, because work done in child processes does not show in this process's CPU time.
BENCHMARK(BM_AudioProofMp2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
