// LRC parse and format at the limits: a text of 256 KiB and 4,096 cues.
#include "core/json.h"
#include "id3/lrc.h"
#include "tagmason.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// 4,096 cue lines of 16-byte texts past 10,000 minutes (the widest time tags)
// and metadata filling the text to exactly 256 KiB.
std::string limit_text() {
    // The cues are built first because their total size decides how much metadata is needed. Each
    // line takes 31 bytes, a 14-byte stamp, 16 of text and a newline, so 4,096 lines make 126,976
    // bytes.
    std::string cues;
    for (unsigned i = 0; i < 4096; ++i) {
        char stamp[32];
        // Milliseconds, starting at 10,000 minutes. Steps of 997 change all the parts of the
        // stamp: cue 0 is [10000:00.000], cue 1 [10000:00.997] and cue 61 [10001:00.817]. The last
        // value, 604,082,715, still fits 32 bits.
        unsigned t = 600000000u + i * 997;
        std::snprintf(stamp, sizeof stamp, "[%u:%02u.%03u]", t / 60000, (t / 1000) % 60, t % 1000);
        cues += stamp;
        cues += "sixteen bytes...\n";
    }
    std::string text;
    // With a limit of 262,144 bytes this leaves 135,168 for metadata. A full line takes 1,092
    // bytes (64 of key, 1,024 of value, 4 of punctuation and newline), so 123 full lines leave
    // 852, and a last line with a 784-byte value brings the room to zero.
    std::size_t room = lrc::kMaxLrcBytes - cues.size();
    for (int k = 0; k < 128 && room > 0; ++k) {
        std::string key = "key" + std::to_string(k);
        // The number near the front keeps the padded keys distinct. When little room is left the
        // key shrinks to fill it: with 50 bytes the key takes 46 and the value is empty.
        key.resize(std::min<std::size_t>(64, room > 70 ? 64 : room - 4), 'k');
        std::size_t value = std::min<std::size_t>(1024, room - key.size() - 4);
        text += "[" + key + ":" + std::string(value, 'v') + "]\n";
        room -= key.size() + 4 + value;
    }
    text += cues;
    // Stops the run if the arithmetic above no longer meets the limit exactly, for instance after
    // a change to the stamp, the cue text or the limit.
    if (text.size() != lrc::kMaxLrcBytes) std::abort();
    return text;
}

void BM_ParseLimitText(benchmark::State &state) {
    const std::string text = limit_text();
    for (auto _ : state) {
        auto r = lrc::parse_lrc(text);
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseLimitText)->Unit(benchmark::kMicrosecond);

void BM_FormatLimitText(benchmark::State &state) {
    // The input for formatting is what the parser returns for the limit text, so cues and metadata
    // pass from one to the other unchanged. This happens once, outside the timing.
    auto parsed = lrc::parse_lrc(limit_text());
    json::Object request;
    request.set("action", "format");
    request.set("cues", *parsed->find("cues"));
    request.set("metadata", *parsed->find("metadata"));
    for (auto _ : state) {
        auto r = lrc::format_lrc(request);
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_FormatLimitText)->Unit(benchmark::kMicrosecond);

// 4,096 cues of 16 bytes, no metadata.
json::Array plain_cues() {
    json::Array cues;
    for (unsigned i = 0; i < 4096; ++i) {
        json::Object c;
        // The braces widen the counter before multiplying, so the value stored is a 64-bit
        // unsigned integer. Times rise evenly from 0 to 4,095,000.
        c.set("time", std::uint64_t{i} * 1000);
        c.set("text", "sixteen bytes..." );
        cues.emplace_back(std::move(c));
    }
    return cues;
}

void BM_Format4096Cues(benchmark::State &state) {
    json::Object request;
    request.set("action", "format");
    request.set("cues", plain_cues());
    request.set("metadata", json::Array{});
    for (auto _ : state) {
        auto r = lrc::format_lrc(request);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_Format4096Cues)->Unit(benchmark::kMicrosecond);

void BM_Parse4096Cues(benchmark::State &state) {
    json::Object request;
    request.set("cues", plain_cues());
    request.set("metadata", json::Array{});
    // The text to parse comes from our own formatter, made once before the loop, so this benchmark
    // reads the layout that BM_Format4096Cues produces.
    const std::string text = *lrc::format_lrc(request);
    for (auto _ : state) {
        auto r = lrc::parse_lrc(text);
        benchmark::DoNotOptimize(r);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_Parse4096Cues)->Unit(benchmark::kMicrosecond);

// The same round trip through the C entry, request decoding and reply writing included.
void BM_EntryParseLimitText(benchmark::State &state) {
    json::Object request;
    request.set("action", "parse");
    request.set("text", limit_text());
    // Encoded once, but decoded again by every call in the loop. Newlines in the text are escaped
    // in JSON, so the request is longer than the LRC text itself.
    const std::string bytes = json::write(request);
    std::size_t reply_len = 0;
    for (auto _ : state) {
        // The lambda captures nothing, so it converts to a plain function pointer; reply_len
        // reaches it through the context pointer. It keeps the reply's length and ignores its
        // bytes.
        tagmason_lrc_convert(
            reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(),
            [](const std::uint8_t *, std::uint64_t len, const std::uint8_t *, std::uint64_t, void *ctx) {
                *static_cast<std::size_t *>(ctx) = len;
            },
            &reply_len);
    }
    state.counters["replyBytes"] = static_cast<double>(reply_len);
}
BENCHMARK(BM_EntryParseLimitText)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
