// The compatibility plan over a tag of 512 frames: a clean conversion, a
// review where every frame is an issue (with its trial conversions), an
// archive of every frame, and the whole C entry with its request decoding.
#include "id3/compat_plan.h"
#include "id3_bytes.h"
#include "tagmason.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace id3test;

// Also the item count per pass, so the reported items per second are frames per second.
constexpr int kFrames = 512;

// Each TXXX body is an encoding byte 0, a description, a zero byte and the value: frame 7 holds
// "key7" and "value number 7". The descriptions differ because ID3v2 allows only one TXXX frame
// per description.
Bytes user_text_frames() {
    Bytes frames;
    for (int i = 0; i < kFrames; ++i) {
        const Bytes body = cat({B({0}), S("key" + std::to_string(i)), B({0}), S("value number " + std::to_string(i))});
        const Bytes f = frame("TXXX", body, 3);
        frames.insert(frames.end(), f.begin(), f.end());
    }
    return tag(3, frames);
}

// ID3v2.3 uses "/" to separate several artists in TPE1, so "Artist 7/Guest" can be read as two
// names. The frame id is also repeated 512 times where the standard allows one per tag.
Bytes unconvertible_frames() {
    Bytes frames;
    for (int i = 0; i < kFrames; ++i) {
        const Bytes f = frame("TPE1", cat({B({0}), S("Artist " + std::to_string(i) + "/Guest")}), 3);
        frames.insert(frames.end(), f.begin(), f.end());
    }
    return tag(3, frames);
}

// Parses the tag and the options before the loop, so only the planning is timed. The options text
// must be a JSON object.
void run_plan(benchmark::State &state, const Bytes &tag_bytes, const std::string &options_text) {
    const lib::Id3Tag source = *lib::parse_id3v2_tag(lib::view(tag_bytes));
    const json::Object options = *json::parse_object(options_text);
    for (auto _ : state) {
        auto plan = compat::plan_compatibility(source, options);
        benchmark::DoNotOptimize(plan);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_PlanReady(benchmark::State &state) { run_plan(state, user_text_frames(), R"({"version":4})"); }

void BM_PlanAllIssues(benchmark::State &state) { run_plan(state, unconvertible_frames(), R"({"version":4})"); }

void BM_PlanArchiveAll(benchmark::State &state) {
    std::string options = R"({"version":4,"resolutions":{)";
    // Resolutions are keyed by the frame's index as a string, with a comma before all but the
    // first: "0":"archive","1":"archive" and so on. The closing braces are added in the call
    // below.
    for (int i = 0; i < kFrames; ++i) options += (i ? ",\"" : "\"") + std::to_string(i) + "\":\"archive\"";
    run_plan(state, user_text_frames(), options + "}}");
}

// Unlike run_plan, this hands over raw bytes on every pass, so tag parsing, request decoding and
// the reply are all in the time.
void BM_Entry(benchmark::State &state) {
    const Bytes tag_bytes = user_text_frames();
    // The C entry takes the options nested under "__id3", not at the top level as run_plan's
    // options are.
    const std::string request = R"({"__id3":{"version":4}})";
    for (auto _ : state) {
        std::uint64_t seen = 0;
        // The lambda captures nothing so that it can convert to a plain C function pointer; the
        // length gets out through the context pointer.
        tagmason_compatibility_plan(
            tag_bytes.data(), tag_bytes.size(), reinterpret_cast<const std::uint8_t *>(request.data()),
            request.size(),
            [](const std::uint8_t *, std::uint64_t len, const std::uint8_t *, std::uint64_t, void *ctx) {
                *static_cast<std::uint64_t *>(ctx) = len;
            },
            &seen);
        benchmark::DoNotOptimize(seen);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

BENCHMARK(BM_PlanReady)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlanAllIssues)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlanArchiveAll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Entry)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
