// The CD+G renderer over a seeded five-minute song (90,000 packets): played at
// 25 frames per second, each picture read through, then 1,000 random seeks;
// side by side with ffmpeg's cdgraphics decoder turning the same file into
// 25 fps RGBA frames.
#include "bundle/cdg_renderer.h"

#include "cdg_packets.h"
#include "process.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;
namespace cdg = lyrotest::cdg;
using lyro::core::CdgRenderer;

namespace {

// Over 300 s this is 300 packets a second, so each frame at 25 fps moves the song on by 12
// packets.
constexpr std::size_t kPackets = 90000;
constexpr int kFrames = 7500; // 300 s at 25 fps
constexpr int kSeeks = 1000;

// 60 % empty packets, 30 % tiles, 6 % XOR tiles, 2.5 % colour tables, 1 %
// scrolls, the rest border presets, and a 16-packet memory preset every 30 s.
std::vector<cdg::Packet> song() {
    // A fixed seed, so repeated runs of one build play the same song.
    std::mt19937 rng(36);
    auto byte = [&] { return static_cast<std::uint8_t>(rng()); };
    std::vector<cdg::Packet> packets;
    packets.reserve(kPackets);
    std::uint8_t presetColour = 0;
    for (std::size_t i = 0; i < kPackets; ++i) {
        // 9,000 packets are 30 s. The sixteen packets of a preset share the colour drawn at the
        // first one and carry their repeat number: i = 9003 is repeat 3.
        if (i % 9000 < 16) {
            if (i % 9000 == 0) presetColour = byte();
            packets.push_back(cdg::memoryPreset(presetColour, static_cast<std::uint8_t>(i % 9000)));
            continue;
        }
        // A number from 0 to 999, compared with rising limits below, so each limit is a share in
        // thousandths: 930 falls between 900 and 960 and gives an XOR tile.
        const auto roll = rng() % 1000;
        std::array<std::uint8_t, 12> pattern;
        for (auto &row : pattern) row = byte();
        // Rows 0 to 17 and columns 0 to 49 keep each tile inside the CD+G grid. These are drawn
        // before the kind is chosen, so an empty packet uses up the same draws.
        const auto row = static_cast<std::uint8_t>(rng() % 18), column = static_cast<std::uint8_t>(rng() % 50);
        if (roll < 600) packets.push_back(cdg::empty());
        else if (roll < 900) packets.push_back(cdg::tile(byte(), byte(), row, column, pattern));
        else if (roll < 960) packets.push_back(cdg::tile(byte(), byte(), row, column, pattern, true));
        else if (roll < 985) packets.push_back(cdg::graphics(rng() % 2 ? cdg::kColoursLow : cdg::kColoursHigh,
                                                              {byte(), byte(), byte(), byte(), byte(), byte(), byte(),
                                                               byte(), byte(), byte(), byte(), byte(), byte(), byte(),
                                                               byte(), byte()}));
        else if (roll < 995) packets.push_back(cdg::scroll(rng() % 2, byte(), static_cast<std::uint8_t>(rng() % 3 << 4),
                                                            static_cast<std::uint8_t>(rng() % 3 << 4)));
        else packets.push_back(cdg::borderPreset(byte()));
    }
    return packets;
}

// The song file lives as long as the program; made once.
struct SongFile {
    std::string path;
    SongFile() {
        // The process id keeps two benchmark runs at the same time from writing or deleting each
        // other's file.
        path = (fs::temp_directory_path() / ("lyro-cdg-bench-" + std::to_string(::getpid()) + ".cdg")).string();
        const std::vector<std::uint8_t> bytes = cdg::bytes(song());
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before anyone opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~SongFile() { std::remove(path.c_str()); }
};

// The first caller writes the file and later callers get the same path, so both benchmarks read
// identical input.
const std::string &songPath() {
    static const SongFile file;
    return file.path;
}

// What a consumer does with a picture at the least: reads it through.
unsigned touch(const std::uint8_t *frame) {
    // One byte in 64 is enough to touch each cache line of the usual size. The sum may wrap; it
    // only gives the reads a result that is used.
    unsigned sum = 0;
    for (std::size_t i = 0; i < CdgRenderer::kFrameBytes; i += 64) sum += frame[i];
    return sum;
}

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_CdgSong(benchmark::State &state) {
    const std::string &path = songPath();
    double playSeconds = 0, seekSeconds = 0;
    std::uint64_t mostReplayed = 0;
    for (auto _ : state) {
        // A fresh renderer each pass. Loading counts towards the benchmark's own time but not
        // towards the play and seek figures, whose clock starts after it.
        CdgRenderer renderer;
        if (!renderer.load(path)) {
            state.SkipWithError("load failed");
            return;
        }
        const auto start = Clock::now();
        for (int f = 0; f < kFrames; ++f) {
            // Time only moves forward here, from 0 to 7499 / 25 = 299.96 s, so this is the
            // sequential case.
            renderer.renderTo(f / 25.0);
            benchmark::DoNotOptimize(touch(renderer.frame()));
        }
        const auto played = Clock::now();
        // Seeded again in each pass, so all passes seek to the same 1,000 places, from 0 to
        // 299.999 s.
        std::mt19937 rng(7);
        for (int s = 0; s < kSeeks; ++s) {
            // packetsRun is a running total. The difference across one renderTo() is what that
            // seek had to run, and the largest over all passes is kept.
            const std::uint64_t before = renderer.counters().packetsRun;
            renderer.renderTo(static_cast<double>(rng() % 300000) / 1000.0);
            benchmark::DoNotOptimize(touch(renderer.frame()));
            mostReplayed = std::max(mostReplayed, renderer.counters().packetsRun - before);
        }
        playSeconds += seconds(played - start);
        seekSeconds += seconds(Clock::now() - played);
    }
    const auto n = static_cast<double>(state.iterations());
    // The sums cover n passes. Two passes that play for 0.5 s each give 7500 * 2 / 1.0 = 15,000
    // frames a second; seeks taking 0.02 s a pass give 20 microseconds each.
    state.counters["framesPerSecond"] = kFrames * n / playSeconds;
    state.counters["playSeconds"] = playSeconds / n;
    state.counters["usPerSeek"] = seekSeconds / n / kSeeks * 1e6;
    state.counters["mostPacketsReplayed"] = static_cast<double>(mostReplayed);
}
BENCHMARK(BM_CdgSong)->Unit(benchmark::kMillisecond)->UseRealTime();

// The time includes starting ffmpeg and reading the file. It has no seeks, so its match in the
// other benchmark is the play figure.
void BM_FfmpegCdgSong(benchmark::State &state) {
    const std::string &path = songPath();
    for (auto _ : state) {
        const lyrotest::ProcessResult run = lyrotest::runProcess(
            "/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-vf", "fps=25", "-pix_fmt", "rgba", "-f",
                                "rawvideo", "-y", "/dev/null"});
        if (run.exitCode != 0) {
            state.SkipWithError(("ffmpeg failed: " + run.err).c_str());
            return;
        }
    }
    // The library multiplies by the passes and divides by the elapsed time: two passes in 3 s give
    // 7500 * 2 / 3 = 5,000.
    state.counters["framesPerSecond"] =
        benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FfmpegCdgSong)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
