// Describing an M4A file through a file-backed caller stream, beside TagLib
// reading the same file (FileRef without audio properties, then properties()).
// The file: ffmpeg's AAC in MP4 with 16 text fields and a 2 KiB PNG cover.
#include "bench_peer.h"
#include "core/json.h"
#include "file_stream.h"
#include "formats/ilst.h"
#include "media_fixtures.h"

#include <benchmark/benchmark.h>


#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Fixture {
    lyrotest::TempDir dir;
    fs::path m4a;
};

const Fixture &fixture() {
    static Fixture *f = [] {
        auto *made = new Fixture();
        // A fractal compresses badly, so a small image gives about 2 KiB.
        const fs::path cover = made->dir / "cover.png";
        lyrotest::ffmpeg({"-f", "lavfi", "-i", "mandelbrot=s=30x30", "-frames:v", "1", cover.string()});
        made->m4a = made->dir / "bench.m4a";
        std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=d=2", "-i", cover.string(), "-map", "0:a", "-map",
                                         "1:v", "-c:a", "aac", "-c:v", "copy", "-disposition:v", "attached_pic"};
        const char *keys[] = {"title", "artist", "album", "date", "track", "genre", "comment", "album_artist",
                              "composer", "grouping", "lyrics", "description", "copyright", "disc", "show",
                              "synopsis"};
        for (const char *key : keys) {
            args.push_back("-metadata");
            args.push_back(std::string(key) + "=" + (std::string(key) == "track" || std::string(key) == "disc"
                                                         ? "3/12"
                                                         : "Value of " + std::string(key)));
        }
        args.push_back(made->m4a.string());
        lyrotest::ffmpeg(args);
        std::fprintf(stderr, "fixture: %ju bytes, cover %ju bytes\n",
                     static_cast<std::uintmax_t>(fs::file_size(made->m4a)),
                     static_cast<std::uintmax_t>(fs::file_size(cover)));
        return made;
    }();
    return *f;
}

void BM_IlstDescribe(benchmark::State &state) {
    lyrobench::describeThroughFile(
        state, fixture().m4a, [](stream::CallerStream &s) { return ilst::inspect_or_edit(s, nullptr); });
}
BENCHMARK(BM_IlstDescribe);

// The same, with the reply written as JSON text as the C entry hands it over.
void BM_IlstDescribeJson(benchmark::State &state) {
    lyrobench::describeThroughFile(
        state, fixture().m4a, [](stream::CallerStream &s) { return ilst::inspect_or_edit(s, nullptr); }, true);
}
BENCHMARK(BM_IlstDescribeJson);

void BM_TagLibFileRefProperties(benchmark::State &state) { lyrobench::taglibDescribe(state, fixture().m4a); }
BENCHMARK(BM_TagLibFileRefProperties);

} // namespace

BENCHMARK_MAIN();
