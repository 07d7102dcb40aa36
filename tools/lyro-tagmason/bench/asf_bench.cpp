// Describing a WMA file through a file-backed caller stream, beside TagLib
// reading the same file (FileRef without audio properties, then properties()).
// The file: ffmpeg's WMA with 16 text fields and a 2 KiB PNG cover.
#include "bench_peer.h"
#include "core/json.h"
#include "file_stream.h"
#include "formats/asf.h"
#include "media_fixtures.h"
#include "memory_stream.h"

#include <benchmark/benchmark.h>


#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Fixture {
    lyrotest::TempDir dir;
    fs::path wma;
};

// A PNG of about 2 KiB: a fractal compresses badly, so a small image suffices.
fs::path makeCover(const fs::path &dir) {
    const fs::path png = dir / "cover.png";
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "mandelbrot=s=30x30", "-frames:v", "1", png.string()});
    return png;
}

const Fixture &fixture() {
    static Fixture *f = [] {
        auto *made = new Fixture();
        const fs::path cover = makeCover(made->dir.path());
        made->wma = made->dir / "bench.wma";
        std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=d=2", "-i", cover.string(), "-map", "0:a", "-map",
                                         "1:v", "-c:a", "wmav2", "-c:v", "copy", "-disposition:v", "attached_pic"};
        const char *keys[] = {"title", "artist", "album", "date", "track", "genre", "comment", "album_artist",
                              "composer", "conductor", "lyricist", "publisher", "copyright", "language", "disc",
                              "isrc"};
        for (const char *key : keys) {
            args.push_back("-metadata");
            args.push_back(std::string(key) + "=Value of " + key);
        }
        args.push_back(made->wma.string());
        lyrotest::ffmpeg(args);
        std::fprintf(stderr, "fixture: %ju bytes, cover %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(made->wma)),
                     static_cast<std::uintmax_t>(fs::file_size(cover)));
        return made;
    }();
    return *f;
}

void BM_AsfDescribe(benchmark::State &state) {
    lyrobench::describeThroughFile(
        state, fixture().wma, [](stream::CallerStream &s) { return asf::inspect_or_edit(s, nullptr); });
}
BENCHMARK(BM_AsfDescribe);

// The same, with the reply written as JSON text as the C entry hands it over.
void BM_AsfDescribeJson(benchmark::State &state) {
    lyrobench::describeThroughFile(
        state, fixture().wma, [](stream::CallerStream &s) { return asf::inspect_or_edit(s, nullptr); }, true);
}
BENCHMARK(BM_AsfDescribeJson);

// The two halves of a describe: the file walk through the callback, and the
// report built from a parsed model.
void BM_AsfParseOnly(benchmark::State &state) {
    const fs::path &path = fixture().wma;
    for (auto _ : state) {
        lyrotest::FileStream file(path, false);
        auto s = file.caller();
        auto parsed = asf::parse_file(s);
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_AsfParseOnly);

// The walk over bytes already in memory: what the model costs without the host's file calls.
void BM_AsfParseMemory(benchmark::State &state) {
    const std::vector<std::uint8_t> bytes = lyrotest::readFile(fixture().wma);
    for (auto _ : state) {
        lyrotest::MemoryStream memory(bytes);
        auto s = memory.caller(false);
        auto parsed = asf::parse_file(s);
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_AsfParseMemory);

void BM_AsfReportOnly(benchmark::State &state) {
    lyrotest::FileStream file(fixture().wma, false);
    auto s = file.caller();
    auto parsed = asf::parse_file(s);
    if (!parsed) {
        state.SkipWithError(parsed.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto report = asf::describe(parsed->header);
        benchmark::DoNotOptimize(report);
    }
}
BENCHMARK(BM_AsfReportOnly);

void BM_TagLibFileRefProperties(benchmark::State &state) { lyrobench::taglibDescribe(state, fixture().wma); }
BENCHMARK(BM_TagLibFileRefProperties);

} // namespace

BENCHMARK_MAIN();
