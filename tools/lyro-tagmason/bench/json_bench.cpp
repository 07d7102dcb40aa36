// Our JSON read and compact write of a 64 MiB document beside
// nlohmann::ordered_json, RapidJSON and simdjson (peers for comparison only)
// reading and writing the same text. RapidJSON and simdjson join the run when
// they are installed.
#include "core/json.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#ifdef LYRO_BENCH_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif
#ifdef LYRO_BENCH_SIMDJSON
#include <simdjson.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// 64 MiB; LYRO_JSON_BENCH_MIB picks another size (smaller for profiling).
std::size_t targetBytes() {
    // The shift by 20 turns MiB into bytes: the default 64 becomes 67,108,864 and a setting of 8
    // gives 8,388,608. Digits are read as decimal, and strtoul's unsigned long makes the whole
    // conditional that type before the shift.
    const char *mib = std::getenv("LYRO_JSON_BENCH_MIB");
    return (mib ? std::strtoul(mib, nullptr, 10) : 64u) << 20;
}

// A library of song records with the value kinds replies carry: strings with
// escapes and non-ASCII, unsigned and negative integers, floats, booleans,
// nulls, nested objects and lists.
void appendRecord(std::string &out, std::size_t i) {
    // The moduli vary the values while keeping every field short. Record 1000 gets artist 23 (1000
    // % 977), year 2000 (1960 + 40), gain -100.25, duration 1060.5e0, explicit false, third tag
    // "8" and a first chapter that ends at 1000, where the second starts. Every third record,
    // starting with 0, is explicit.
    out += "{\"id\":" + std::to_string(i) + ",\"title\":\"Track \\\"" + std::to_string(i) +
           "\\\" — live\",\"artist\":\"Artist " + std::to_string(i % 977) +
           "\",\"year\":" + std::to_string(1960 + i % 64) + ",\"gain\":-" + std::to_string(i % 900) +
           ".25,\"duration\":" + std::to_string(60 + i % 3000) + ".5e0,\"explicit\":" +
           (i % 3 ? "false" : "true") + ",\"comment\":null,\"tags\":[\"karaoke\",\"duet\",\"" +
           std::to_string(i % 31) + "\"],\"chapters\":[{\"start\":0,\"end\":" + std::to_string(i % 5000) +
           ",\"title\":\"Intro\\n\"},{\"start\":" + std::to_string(i % 5000) +
           ",\"end\":-1,\"title\":\"Verse\"}]}";
}

// Builds the text on the first call and hands out the same string afterwards, so all the
// benchmarks work on identical input. They call it before their timing loops, which keeps the
// building out of the results.
const std::string &document() {
    static const std::string text = [] {
        std::string t = "[";
        // Stops once fewer than 400 bytes remain or exactly 400 do. A record is under 300 bytes at
        // these sizes, so the last one, its comma and the closing bracket still fit, and the
        // resize below can only pad, not cut a record in half.
        for (std::size_t i = 0; t.size() < targetBytes() - 400; ++i) {
            if (i) t.push_back(',');
            appendRecord(t, i);
        }
        t.push_back(']');
        t.resize(targetBytes(), ' '); // exactly 64 MiB, trailing white space allowed
        return t;
    }();
    return text;
}

// Times parsing alone. The result is destroyed at the end of each pass, so the cost of freeing it
// is part of the figure.
void OursRead(benchmark::State &state) {
    const std::string &text = document();
    for (auto _ : state) {
        auto v = json::parse(text);
        if (!v) state.SkipWithError(v.error().c_str());
        // Keeps the optimizer from dropping a parse whose result nothing else uses.
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void OursWrite(benchmark::State &state) {
    // Parsed once ahead of the loop, so the loop times writing alone. The dereference relies on
    // the generated document being valid JSON.
    const json::Value v = *json::parse(document());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = json::write(v);
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    // The rate is based on the size of the text written, not of the document read: the padding at
    // the document's end, for one, has no place in compact output. The size is taken from the last
    // pass, as every pass writes the same value.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void NlohmannRead(benchmark::State &state) {
    const std::string &text = document();
    for (auto _ : state) {
        // ordered_json keeps object members in their order of insertion, where plain
        // nlohmann::json sorts them by key. A parse error would throw here, which is why no result
        // is checked.
        auto v = nlohmann::ordered_json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void NlohmannWrite(benchmark::State &state) {
    const auto v = nlohmann::ordered_json::parse(document());
    std::size_t bytes = 0;
    for (auto _ : state) {
        // dump() without an indent argument writes compact text, the counterpart of json::write
        // above.
        std::string out = v.dump();
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Read and compact write in one go: what a program does with a request.
void OursReadWrite(benchmark::State &state) {
    const std::string &text = document();
    for (auto _ : state) {
        auto v = json::parse(text);
        if (!v) state.SkipWithError(v.error().c_str());
        std::string out = json::write(*v);
        benchmark::DoNotOptimize(out);
    }
    // Counts the input once per pass although it is both read and written. The other round trips
    // and the rewrite count the same way, so their rates can be compared directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The one-pass rewrite that converting JSON to JSON takes (no tree).
void OursRewrite(benchmark::State &state) {
    const std::string &text = document();
    for (auto _ : state) {
        auto out = json::rewrite(text);
        // A false result means the rewrite declined the text. It is reported as an error so that a
        // quick refusal can't pass for a fast run.
        if (!out) state.SkipWithError("rewrite stood aside");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Counterpart of OursReadWrite: the tree and the output string are both created and freed inside
// the timed loop.
void NlohmannReadWrite(benchmark::State &state) {
    const std::string &text = document();
    for (auto _ : state) {
        auto v = nlohmann::ordered_json::parse(text);
        std::string out = v.dump();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

#ifdef LYRO_BENCH_RAPIDJSON
void RapidJsonReadWrite(benchmark::State &state) {
    const std::string &text = document();
    for (auto _ : state) {
        rapidjson::Document d;
        // Full precision asks RapidJSON for correctly rounded doubles; its default number parsing
        // is faster but may be slightly off. This overload takes a length and does not parse in
        // place, so the shared text stays intact for the next pass.
        d.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
        if (d.HasParseError()) state.SkipWithError("RapidJSON parse error");
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        // Accept walks the tree and sends each value to the writer as an event; the plain Writer
        // adds no white space.
        d.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
#endif

#ifdef LYRO_BENCH_SIMDJSON
void SimdjsonReadWrite(benchmark::State &state) {
    // simdjson may read a little past the end of its input, so the text is copied once, outside
    // the timing, into a string with the padding it needs.
    const simdjson::padded_string text(document());
    // Reused across passes, so its buffers need not be allocated anew each time. The element
    // parsed below points into this parser and is valid only until the next parse, hence its use
    // within the same pass.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element doc;
        if (parser.parse(text).get(doc) != simdjson::SUCCESS) state.SkipWithError("simdjson parse error");
        std::string out = simdjson::minify(doc);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
#endif

// Each pass handles the whole document and takes long, so every benchmark runs for at least two
// seconds to gather enough passes. Round trips are registered first, then reading and writing on
// their own.
BENCHMARK(OursReadWrite)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(OursRewrite)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(NlohmannReadWrite)->Unit(benchmark::kMillisecond)->MinTime(2);
#ifdef LYRO_BENCH_RAPIDJSON
BENCHMARK(RapidJsonReadWrite)->Unit(benchmark::kMillisecond)->MinTime(2);
#endif
#ifdef LYRO_BENCH_SIMDJSON
BENCHMARK(SimdjsonReadWrite)->Unit(benchmark::kMillisecond)->MinTime(2);
#endif
BENCHMARK(OursRead)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(NlohmannRead)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(OursWrite)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(NlohmannWrite)->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace

BENCHMARK_MAIN();
