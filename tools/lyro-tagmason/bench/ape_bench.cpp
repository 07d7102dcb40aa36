// Describing a WavPack file through a file-backed caller stream, beside TagLib
// reading the same file (FileRef without audio properties, then properties()).
// The file: ffmpeg's WavPack with 16 text fields in its APEv2 tag.
#include "bench_peer.h"
#include "core/json.h"
#include "file_stream.h"
#include "formats/ape.h"
#include "media_fixtures.h"
#include "tagmason.h"

#include <benchmark/benchmark.h>


#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Fixture {
    lyrotest::TempDir dir;
    fs::path wv;
};

const Fixture &fixture() {
    static Fixture *f = [] {
        auto *made = new Fixture();
        made->wv = made->dir / "bench.wv";
        std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=d=2", "-c:a", "wavpack"};
        const char *keys[] = {"title", "artist", "album", "date", "track", "genre", "comment", "album_artist",
                              "composer", "conductor", "lyricist", "publisher", "copyright", "language", "disc",
                              "isrc"};
        for (const char *key : keys) {
            args.push_back("-metadata");
            args.push_back(std::string(key) + "=Value of " + key);
        }
        args.push_back(made->wv.string());
        lyrotest::ffmpeg(args);
        std::fprintf(stderr, "fixture: %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(made->wv)));
        return made;
    }();
    return *f;
}

void ignoreReply(const std::uint8_t *reply, std::uint64_t len, const std::uint8_t *, std::uint64_t, void *context) {
    *static_cast<std::uint64_t *>(context) += len + (reply ? reply[0] : 0);
}

// The whole C entry: sniffing, recognition, the tag, the report as JSON text.
void BM_WavPackAdapterDescribe(benchmark::State &state) {
    const fs::path &path = fixture().wv;
    std::uint64_t seen = 0;
    for (auto _ : state) {
        lyrotest::FileStream file(path, false);
        tagmason_media_adapter(&lyrotest::FileStream::callback, &file, nullptr, 0, &ignoreReply, &seen);
    }
    benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_WavPackAdapterDescribe);

// The module alone: the trailing tag read and the report object.
void BM_WavPackModuleDescribe(benchmark::State &state) {
    lyrobench::describeThroughFile(state, fixture().wv, [](stream::CallerStream &s) {
        return ape::inspect_or_edit(s, "WavPack", nullptr);
    });
}
BENCHMARK(BM_WavPackModuleDescribe);

void BM_TagLibFileRefProperties(benchmark::State &state) { lyrobench::taglibDescribe(state, fixture().wv); }
BENCHMARK(BM_TagLibFileRefProperties);

} // namespace

BENCHMARK_MAIN();
