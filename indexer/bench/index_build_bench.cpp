// lyro-indexer's build over 100,000 generated songs (nested folders, a CD+G
// file beside each, all zero bytes) side by side with the least any indexer
// must do: walk the same tree and open each song to read its first 10 bytes.
// The sweeps of watch over the same tree show what publishing adds to a build:
// the pointer, its rename and the removal of the previous generation.
#include "generations.h"
#include "index_build.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kSongs = 100000;

const char *const kWords[] = {"midnight", "road", "love", "heart", "night", "fire", "dance", "rain", "summer",
                              "blue", "river", "dream", "light", "song", "wild", "home", "city", "star",
                              "golden", "angel", "shadow", "ocean", "thunder", "velvet", "echo", "silver"};
const char *const kCodes[] = {"SC", "SF", "CB", "DK", "ZM", "KV", "SYB", "PS"};

// The tree lives as long as the program; made once.
const fs::path &songTree() {
    static const fs::path root = [] {
        fs::path dir = fs::temp_directory_path() / ("lyro-index-bench-" + std::to_string(::getpid()));
        std::mt19937 rng(7);
        auto word = [&] { return std::string(kWords[rng() % std::size(kWords)]); };
        for (int i = 0; i < kSongs; ++i) {
            const int artist = i / 20;
            const fs::path folder = dir / ("genre " + std::to_string(artist % 50)) / ("Artist " + std::to_string(artist));
            if (i % 20 == 0) fs::create_directories(folder);
            std::string title = word() + " " + word();
            if (rng() % 2) title += " " + word();
            const std::string stem = "Artist " + std::to_string(artist) + " - " + title + " " + std::to_string(i) +
                                     " [" + kCodes[rng() % std::size(kCodes)] + "]";
            std::fclose(std::fopen((folder / (stem + ".mp3")).c_str(), "w"));
            std::fclose(std::fopen((folder / (stem + ".cdg")).c_str(), "w"));
        }
        return dir;
    }();
    return root;
}

void BM_IndexBuild(benchmark::State &state) {
    const fs::path &tree = songTree();
    const fs::path out = tree.string() + "-out";
    indexer::BuildSummary last;
    for (auto _ : state) {
        auto summary = indexer::build_library_index(out, {tree.string()});
        if (!summary) {
            state.SkipWithError("build failed");
            return;
        }
        last = *summary;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["tracks"] = static_cast<double>(last.tracks);
    state.counters["keys"] = static_cast<double>(last.keys);
    state.counters["indexBytes"] = static_cast<double>(last.indexBytes);
    state.counters["scanMs"] = last.scanMs;
    state.counters["buildMs"] = last.buildMs;
    state.counters["peakRssMiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    fs::remove_all(out);
}

void BM_WalkAndRead10Bytes(benchmark::State &state) {
    const fs::path &tree = songTree();
    std::size_t songs = 0;
    for (auto _ : state) {
        songs = 0;
        for (const auto &entry : fs::recursive_directory_iterator(tree)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".mp3") continue;
            const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            char head[10];
            benchmark::DoNotOptimize(::read(fd, head, sizeof head));
            ::close(fd);
            ++songs;
        }
    }
    state.counters["songs"] = static_cast<double>(songs);
}

// One watch sweep per iteration into one index root: each sweep builds a new
// generation and removes the one before. afterBuildShare is the part of the
// sweep outside the build's own scan and build time (manifest, pointer,
// rename, removal), over all sweeps.
void BM_WatchSweep(benchmark::State &state) {
    const fs::path &tree = songTree();
    const fs::path root = tree.string() + "-root";
    double sweep_ms = 0;
    double build_ms = 0;
    double worst_share = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto summary = indexer::publish_generation({tree.string()}, root);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!summary) {
            state.SkipWithError("sweep failed");
            return;
        }
        sweep_ms += ms;
        build_ms += summary->scanMs + summary->buildMs;
        worst_share = std::max(worst_share, (ms - summary->scanMs - summary->buildMs) / ms);
    }
    state.counters["sweepMs"] = sweep_ms / static_cast<double>(state.iterations());
    state.counters["afterBuildMs"] = (sweep_ms - build_ms) / static_cast<double>(state.iterations());
    state.counters["afterBuildShare"] = (sweep_ms - build_ms) / sweep_ms;
    state.counters["worstSweepShare"] = worst_share;
    fs::remove_all(root);
}

BENCHMARK(BM_WalkAndRead10Bytes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IndexBuild)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WatchSweep)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(songTree());
    return 0;
}
