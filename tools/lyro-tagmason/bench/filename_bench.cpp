// A rename batch of 1,000 different names through the C entry. The rules panel
// holds one find/replace per rules object, so "three regex rules" is three
// smart requests per name, each applied to the previous result.
#include "core/json.h"
#include "tagmason.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// For i = 100 the name is "Artist 003 - Song Title 100 (Karaoke Version) [SC1100-00].mp3". The
// unpadded title number keeps all the names distinct.
std::vector<std::string> batchNames() {
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "Artist %03d - Song Title %d (Karaoke Version) [SC%04d-%02d].mp3", i % 97,
                      i, 1000 + i, i % 20);
        names.emplace_back(buf);
    }
    return names;
}

struct Rule {
    std::string find;
    std::string replace;
    bool regex;
};

// Order matters, as each rule sees the result of the one before, and BM_OneRegexRule_1000Names
// picks its rule by index. The first pattern is lower case while the names say "Karaoke", so its
// match depends on case being ignored. The second turns "[SC1100-00]" into "[SC 00]", dropping the
// middle digits. The third splits at the first " - ", because its first group is lazy, and swaps
// the two sides.
const std::vector<Rule> kRegexRules = {
    {R"(\s*\(karaoke[^)]*\))", "", true},
    {R"(\[([A-Z]+)(\d+)-(\d+)\])", "[$1 ${3}]", true},
    {R"(^(.+?) - (.+)$)", "$2 - $1", true},
};

std::string request(const std::string &name, const Rule &rule) {
    json::Object rules;
    rules.set("find", rule.find);
    rules.set("replace", rule.replace);
    rules.set("regex", rule.regex);
    json::Object o;
    o.set("action", "smart");
    o.set("name", name);
    o.set("rules", json::Value(std::move(rules)));
    return json::write(o);
}

// Leaves an empty string when the reply is not a JSON object or has no "filename", which runBatch
// takes as a failed rule. The name is copied out because the parsed object ends with this
// function.
void keepName(const std::uint8_t *reply, std::uint64_t len, const std::uint8_t *, std::uint64_t, void *context) {
    auto parsed = json::parse_object(std::string_view(reinterpret_cast<const char *>(reply), len));
    auto *out = static_cast<std::string *>(context);
    const json::Value *name = parsed ? parsed->find("filename") : nullptr;
    *out = name ? name->as_string() : std::string();
}

void runBatch(benchmark::State &state, const std::vector<Rule> &rules) {
    const std::vector<std::string> names = batchNames();
    for (auto _ : state) {
        for (const std::string &original : names) {
            // Starts from the original name each time, so later iterations do the same work as the
            // first.
            std::string name = original;
            for (const Rule &rule : rules) {
                // Writing the request and parsing the reply in keepName both happen inside the
                // timed loop.
                const std::string text = request(name, rule);
                // Fresh for each rule, so a result left by the previous rule can't hide a failure.
                std::string next;
                tagmason_filename_plan(reinterpret_cast<const std::uint8_t *>(text.data()), text.size(), keepName,
                                       &next);
                if (next.empty()) {
                    state.SkipWithError("a rule failed");
                    return;
                }
                name = std::move(next);
            }
            benchmark::DoNotOptimize(name);
        }
    }
    // Counts names, not requests: a name that passes through three rules is still one item.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}

void BM_ThreeRegexRules_1000Names(benchmark::State &state) { runBatch(state, kRegexRules); }
void BM_OneRegexRule_1000Names(benchmark::State &state) { runBatch(state, {kRegexRules[1]}); }
void BM_OneLiteralRule_1000Names(benchmark::State &state) { runBatch(state, {{"Karaoke", "KAR", false}}); }

BENCHMARK(BM_ThreeRegexRules_1000Names)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneRegexRule_1000Names)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneLiteralRule_1000Names)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
