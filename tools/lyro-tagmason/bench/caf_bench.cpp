// CAF at the Information chunk's limits: 65,536 entries in a chunk just under
// 16 MiB, described, and edited in place. TagLib does not read CAF, so there
// is no peer beside these.
#include "formats/caf.h"
#include "memory_stream.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;

void put_be(Bytes &out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_chunk(Bytes &out, const char *type, const Bytes &payload) {
    out.insert(out.end(), type, type + 4);
    put_be(out, payload.size(), 8);
    out.insert(out.end(), payload.begin(), payload.end());
}

// "title" first, then 65,535 distinct custom keys; every value 247 bytes.
Bytes limit_file() {
    caf::CafInfo info;
    info.entries.reserve(caf::kMaxInfoEntries);
    for (std::size_t i = 0; i < caf::kMaxInfoEntries; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "K%05zu", i);
        info.entries.push_back({i == 0 ? std::string("title") : std::string(key), std::string(247, 'v')});
    }
    auto chunk = caf::build_info_chunk(info);
    if (!chunk) std::abort();

    Bytes file = {'c', 'a', 'f', 'f', 0, 1, 0, 0};
    Bytes desc;
    put_be(desc, 0x40E5888000000000ULL, 8); // 44,100.0
    desc.insert(desc.end(), {'l', 'p', 'c', 'm'});
    for (std::uint32_t v : {0u, 2u, 1u, 1u, 16u}) put_be(desc, v, 4);
    put_chunk(file, "desc", desc);
    file.insert(file.end(), chunk->begin(), chunk->end());
    put_chunk(file, "data", Bytes(4 + 176400, 0x11));
    return file;
}

void BM_DescribeLimitFile(benchmark::State &state) {
    lyrotest::MemoryStream m(limit_file());
    for (auto _ : state) {
        auto s = m.caller(false);
        m.calls.clear();
        auto r = caf::inspect_or_edit(s, nullptr);
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.counters["bytes"] = static_cast<double>(m.data.size());
}
BENCHMARK(BM_DescribeLimitFile)->Unit(benchmark::kMillisecond);

// Each iteration is a real edit: the title alternates between two lengths, so
// the chunk is rebuilt, the audio data behind it moves, and the file is read back.
void BM_EditLimitFile(benchmark::State &state) {
    lyrotest::MemoryStream m(limit_file());
    const json::Value plans[] = {*json::parse(R"({"title":"Short"})"),
                                 *json::parse(R"({"title":"A somewhat longer title"})")};
    std::size_t n = 0;
    for (auto _ : state) {
        auto s = m.caller(true);
        m.calls.clear();
        auto r = caf::inspect_or_edit(s, &plans[n++ % 2]);
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.counters["bytes"] = static_cast<double>(m.data.size());
}
BENCHMARK(BM_EditLimitFile)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
