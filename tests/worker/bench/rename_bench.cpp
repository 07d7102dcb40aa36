// The rename engine on 1,000 files of 1 MiB, previewed and applied in eight
// jobs of 125, side by side with what it costs at the least: moving the same
// files with mv (one process per file, and as bare no-replace renames), the
// apply's write locks taken alone, and four whole reads of every file by
// sha256sum and by the engine's own SHA-256 (the preview and the apply read
// each file four times). Counters are milliseconds per run; the hash
// counters also give MB/s.
#include "worker/rename_apply.h"
#include "worker/rename_preview.h"
#include "worker/save_protocol.h"

#include "base/file_publish.h"
#include "base/write_lock.h"
#include "media/sha256.h"

#include "big_files.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QLockFile>
#include <QString>

#include <chrono>
#include <cstring>
#include <random>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 1000;
constexpr int kJob = 125;
constexpr std::size_t kMiB = 1048576;

QString qpath(const fs::path &p) { return QString::fromStdString(p.string()); }

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The songs, fresh before every run: 1 MiB each, every one with bytes of its own.
struct Library {
    std::vector<fs::path> files;
    fs::path folder = benchfiles::folder() / "songs";

    void restore() {
        fs::remove_all(folder);
        fs::create_directories(folder);
        static const lyrotest::Bytes base = [] {
            std::mt19937 random(69);
            lyrotest::Bytes bytes(kMiB);
            for (auto &b : bytes) b = static_cast<std::uint8_t>(random());
            return bytes;
        }();
        lyrotest::Bytes bytes = base;
        files.clear();
        for (int i = 0; i < kFiles; ++i) {
            std::memcpy(bytes.data(), &i, sizeof i);
            files.push_back(folder / ("song" + std::to_string(i) + ".mp3"));
            lyrotest::writeFile(files.back(), bytes);
        }
        // Songs on a disk are settled; freshly written ones would make every
        // journal commit of the run wait for their write-back.
        ::sync();
    }
    fs::path renamed(std::size_t i) const { return folder / ("new " + files[i].filename().string()); }
};

void BM_PreviewAndApply(benchmark::State &state) {
    Library songs;
    double preview = 0, apply = 0;
    const QVariantMap rules{{QStringLiteral("prefix"), QStringLiteral("new ")}};
    for (auto _ : state) {
        state.PauseTiming();
        songs.restore();
        state.ResumeTiming();
        for (int from = 0; from < kFiles; from += kJob) {
            QStringList paths;
            for (int i = from; i < from + kJob; ++i) paths.append(qpath(songs.files[static_cast<std::size_t>(i)]));
            auto start = Clock::now();
            const tonewright::RenameResult reviewed =
                tonewright::previewRenames(paths, rules, true, tonewright::makeCancelFlag());
            preview += msSince(start);
            start = Clock::now();
            const tonewright::RenameResult applied =
                tonewright::applyRenames(reviewed.rows, tonewright::makeCancelFlag());
            apply += msSince(start);
            if (applied.undoRecords.size() != kJob) state.SkipWithError("a file was not renamed");
        }
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["ms_preview"] = benchmark::Counter(preview / runs);
    state.counters["ms_apply"] = benchmark::Counter(apply / runs);
}

void BM_PeerMvProcesses(benchmark::State &state) {
    Library songs;
    for (auto _ : state) {
        state.PauseTiming();
        songs.restore();
        state.ResumeTiming();
        for (std::size_t i = 0; i < songs.files.size(); ++i)
            if (lyrotest::runProcess("/bin/mv", {"-n", songs.files[i].string(), songs.renamed(i).string()}).exitCode !=
                0)
                state.SkipWithError("mv failed");
    }
}

void BM_PeerBareRenames(benchmark::State &state) {
    Library songs;
    for (auto _ : state) {
        state.PauseTiming();
        songs.restore();
        state.ResumeTiming();
        for (std::size_t i = 0; i < songs.files.size(); ++i)
            if (!tonewright::publishWithoutReplacing(qpath(songs.files[i]), qpath(songs.renamed(i))))
                state.SkipWithError("rename failed");
    }
}

// The apply's two write locks per file alone (taken as the saves take them,
// then released): QLockFile syncs each new lock file to disk.
void BM_WriteLocksAlone(benchmark::State &state) {
    Library songs;
    for (auto _ : state) {
        state.PauseTiming();
        songs.restore();
        state.ResumeTiming();
        for (std::size_t i = 0; i < songs.files.size(); ++i) {
            QLockFile source(tonewright::saveLockName(qpath(songs.files[i])));
            QLockFile target(tonewright::saveLockName(qpath(songs.renamed(i))));
            if (tonewright::takeWriteLock(source) != QLockFile::NoError ||
                tonewright::takeWriteLock(target) != QLockFile::NoError)
                state.SkipWithError("a lock was refused");
        }
    }
}

void hashCounters(benchmark::State &state, double ms) {
    const double runs = static_cast<double>(state.iterations());
    state.counters["ms_four_passes"] = benchmark::Counter(ms / runs);
    state.counters["MB_per_s"] = benchmark::Counter(4.0 * kFiles * kMiB / 1e6 / (ms / runs / 1000.0));
}

void BM_PeerSha256sumFourPasses(benchmark::State &state) {
    Library songs;
    songs.restore();
    std::vector<std::string> args;
    for (const fs::path &file : songs.files) args.push_back(file.string());
    double ms = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int pass = 0; pass < 4; ++pass)
            if (lyrotest::runProcess("/usr/bin/sha256sum", args).exitCode != 0) state.SkipWithError("sha256sum failed");
        ms += msSince(start);
    }
    hashCounters(state, ms);
}

// The engine's hash as its reads use it: 1 MiB pieces through a file device.
void BM_EngineSha256FourPasses(benchmark::State &state) {
    Library songs;
    songs.restore();
    std::vector<char> piece(kMiB);
    double ms = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int pass = 0; pass < 4; ++pass) {
            for (const fs::path &path : songs.files) {
                QFile file(qpath(path));
                if (!file.open(QIODevice::ReadOnly)) state.SkipWithError("cannot open");
                tonewright::Sha256 hash;
                for (qint64 got; (got = file.read(piece.data(), static_cast<qint64>(kMiB))) > 0;)
                    hash.add(piece.data(), static_cast<std::size_t>(got));
                benchmark::DoNotOptimize(hash.finish());
            }
        }
        ms += msSince(start);
    }
    hashCounters(state, ms);
}

#define LYRO_BENCH_CASE(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
LYRO_BENCH_CASE(BM_PreviewAndApply);
LYRO_BENCH_CASE(BM_WriteLocksAlone);
LYRO_BENCH_CASE(BM_PeerMvProcesses);
LYRO_BENCH_CASE(BM_PeerBareRenames);
LYRO_BENCH_CASE(BM_PeerSha256sumFourPasses);
LYRO_BENCH_CASE(BM_EngineSha256FourPasses);

} // namespace

BENCHMARK_MAIN();
