// GCF decode and encode beside our JSON read and write, over the same value:
// a music library index of many records, which GCF writes as one table.
#include "core/gcf.h"
#include "core/json.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// 64 * 1048576 = 67108864 bytes, a target for the GCF text; the JSON text of the same value gets
// whatever size it needs.
constexpr std::size_t kTargetGcfBytes = 64u << 20;

// Depends only on i, so the sample and the full value are built by the same formula. The
// remainders make artists, albums and genres repeat, while id, title and path stay unique.
json::Value record(std::uint64_t i) {
    static const char *genres[] = {"Rock", "Jazz", "Classical", "Hip-Hop", "Electronic", "Folk"};
    json::Object o;
    o.set("id", i);
    o.set("title", "Track title number " + std::to_string(i));
    o.set("artist", "Artist " + std::to_string(i % 977));
    o.set("album", "Album, volume " + std::to_string(i % 131)); // the comma forces quotes
    o.set("genre", genres[i % 6]);
    o.set("year", static_cast<std::uint64_t>(1960 + i % 64));
    o.set("track", static_cast<std::uint64_t>(1 + i % 17));
    // The added 0.001 keeps a fraction in every value: i = 0 gives 60.501 and i = 1 gives 60.626.
    o.set("duration", 60.5 + static_cast<double>(i % 3000) / 8.0 + 0.001);
    // Runs from -0.005 down to -8.995, so it is never zero or whole; i = 250 gives -2.505.
    o.set("gain", -static_cast<double>(i % 900) / 100.0 - 0.005);
    // Four records in five have no comment key and the fifth has a null one, so the encoding has
    // to keep absent and null apart.
    if (i % 5 == 0) o.set("comment", nullptr);
    o.set("path", "/music/Artist " + std::to_string(i % 977) + "/track-" + std::to_string(i) + ".flac");
    o.set("kind", "audio");
    return json::Value(std::move(o));
}

struct Fixture {
    json::Value value;
    std::string gcf_text;
    std::string json_text;

    Fixture() {
        // Size the value from a sample so the GCF document is about 64 MiB.
        json::Array sample;
        for (std::uint64_t i = 500000; i < 501000; ++i) sample.push_back(record(i));
        // An average over 1000 records with six-digit ids, which spreads any fixed table header
        // thinly. At 150 bytes a record, the count below would be 447392.
        std::size_t per_record = gcf::encode(json::Value(sample))->size() / 1000;
        json::Array rows;
        std::size_t count = kTargetGcfBytes / per_record;
        rows.reserve(count);
        for (std::uint64_t i = 0; i < count; ++i) rows.push_back(record(i));
        value = json::Value(std::move(rows));
        gcf_text = *gcf::encode(value);
        json_text = json::write(value);
        auto back = gcf::decode(gcf_text);
        // Compares the decoded value with the source before anything is timed, and aborts on a
        // difference, so no figures come from a document that loses data.
        if (!back || !(*back == value)) {
            std::fprintf(stderr, "benchmark document does not round-trip\n");
            std::abort();
        }
        // Goes to stderr, which keeps it out of the benchmark results on stdout.
        std::fprintf(stderr, "records %zu, GCF %zu bytes, JSON %zu bytes\n", count, gcf_text.size(),
                     json_text.size());
    }
};

// Built once on the first call, outside the timed loops, and shared by all four benchmarks.
const Fixture &fixture() {
    static const Fixture f;
    return f;
}

void BM_GcfDecode(benchmark::State &state) {
    const auto &f = fixture();
    // The decoded value is a temporary destroyed within the pass, so the time includes freeing it.
    for (auto _ : state) benchmark::DoNotOptimize(gcf::decode(f.gcf_text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.gcf_text.size()));
}

void BM_JsonParse(benchmark::State &state) {
    const auto &f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(f.json_text));
    // Each benchmark counts bytes of its own format, so compare GCF and JSON by time per pass
    // rather than by bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.json_text.size()));
}

void BM_GcfEncode(benchmark::State &state) {
    const auto &f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(gcf::encode(f.value));
    // For the writers, the bytes counted are those of the output text.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.gcf_text.size()));
}

void BM_JsonWrite(benchmark::State &state) {
    const auto &f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(json::write(f.value));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.json_text.size()));
}

// A fixed three passes, since each one works through a document of about 64 MiB.
BENCHMARK(BM_GcfDecode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GcfEncode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_JsonWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
