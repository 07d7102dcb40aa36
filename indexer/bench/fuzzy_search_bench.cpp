// lyro-indexer's typo-tolerant search over 1,000,000 generated keys shaped
// like the indexer's (one to five words of 2 to 9 letters), side by side with
// the brute-force scan that checks the edit distance of every key. Queries are
// keys with 0 to 2 random edits; each query's time includes building its
// automaton. Percentiles are per query, in microseconds.
#include "fuzzy_search.h"
#include "key_index.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kKeys = 1000000;
constexpr std::size_t kQueries = 2000;
// Must not exceed kQueries: the scan takes its sample as queries()[0] up to
// queries()[kBruteQueries - 1] without a bounds check.
constexpr std::size_t kBruteQueries = 100; // the scan is slow; a sample is enough

// The length is drawn once, then one number per letter. Every draw advances the shared generator,
// so an added or removed draw changes all the words that follow, and with them the whole key set.
std::string word(std::mt19937 &rng) {
    std::string w;
    for (std::size_t n = 2 + rng() % 8; n > 0; --n) w += static_cast<char>('a' + rng() % 26);
    return w;
}

// Made on the first call and shared by all benchmarks. The fixed seed gives the same keys on every
// run. Callers rely on the result being sorted and free of duplicates, because built() inserts it
// in this order.
const std::vector<std::string> &keys() {
    static const std::vector<std::string> all = [] {
        std::mt19937 rng(1000000);
        std::vector<std::string> k;
        // One pass may not be enough, since short keys collide often. Of 1,020,000 draws about a
        // fifth have one word and an eighth of those have two letters: some 25,500 draws for only
        // 676 possible keys. When removing duplicates leaves fewer than kKeys, the inner loop tops
        // the list up again.
        while (k.size() < kKeys) {
            while (k.size() < kKeys + kKeys / 50) {
                std::string key = word(rng);
                for (std::size_t n = rng() % 5; n > 0; --n) key += " " + word(rng);
                k.push_back(std::move(key));
            }
            // std::unique drops only neighbouring duplicates, so the sort has to come first. It
            // also gives the order that the index builder needs.
            std::sort(k.begin(), k.end());
            k.erase(std::unique(k.begin(), k.end()), k.end());
        }
        // Drop evenly from the surplus so that exactly kKeys stay, in order.
        std::vector<std::string> exact;
        exact.reserve(kKeys);
        // At least 1, because the loop above ends only with kKeys or more keys. The truncated
        // positions therefore strictly increase and no key is moved from twice. With 1,018,000
        // keys the step is 1.018: i = 55 takes key 55, i = 56 takes key 57, and key 56 is dropped.
        const double step = static_cast<double>(k.size()) / kKeys;
        for (std::size_t i = 0; i < kKeys; ++i)
            exact.push_back(std::move(k[static_cast<std::size_t>(static_cast<double>(i) * step)]));
        return exact;
    }();
    return all;
}

// Uses its own fixed seed, so the texts and their order stay the same between runs and every
// benchmark measures the same queries. Each one is at most two edits away from the key it was made
// from.
const std::vector<std::string> &queries() {
    static const std::vector<std::string> all = [] {
        std::mt19937 rng(2000);
        std::vector<std::string> q;
        const auto &k = keys();
        for (std::size_t i = 0; i < kQueries; ++i) {
            std::string s = k[rng() % k.size()];
            for (std::size_t e = rng() % 3; e > 0; --e) {
                // The range includes s.size() so that an insertion can append. Deletion and
                // replacement do nothing at that position, and a replacement may draw the letter
                // already there, so a query can end up with fewer edits than were drawn.
                const std::size_t at = rng() % (s.size() + 1);
                const char c = static_cast<char>('a' + rng() % 26);
                switch (rng() % 3) {
                case 0: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), c); break;
                case 1:
                    if (at < s.size()) s.erase(at, 1);
                    break;
                default:
                    if (at < s.size()) s[at] = c;
                }
            }
            q.push_back(s);
        }
        return q;
    }();
    return all;
}

// Keeps the key file together with the time it took, so that one build serves the searches, the
// load benchmark and its buildMs counter.
struct Built {
    std::vector<std::uint8_t> bytes;
    double build_ms = 0;
};

const Built &built() {
    static const Built b = [] {
        Built out;
        const auto &k = keys();
        // The clock starts after keys() has returned; otherwise the first call would count key
        // generation as build time. finish() is inside the measured span.
        const auto start = Clock::now();
        indexer::KeyIndexBuilder builder;
        for (const auto &key : k)
            if (!builder.insert(key)) std::abort();
        out.bytes = builder.finish();
        out.build_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        return out;
    }();
    return b;
}

const indexer::KeyIndex &index() {
    static const indexer::KeyIndex opened = [] {
        auto o = indexer::KeyIndex::open(built().bytes);
        if (!o) std::abort();
        return std::move(*o);
    }();
    return opened;
}

// Takes a copy because it sorts, leaving the caller's samples in query order. Needs at least one
// sample. The position is p times the count, cut to a whole number and held to the last element:
// for 2,000 samples p = 0.50 reads position 1000, and for 100 samples p = 0.99 reads position 99,
// the slowest.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void report(benchmark::State &state, const std::vector<double> &us, std::size_t matches) {
    state.counters["p50_us"] = percentile(us, 0.50);
    state.counters["p90_us"] = percentile(us, 0.90);
    state.counters["p99_us"] = percentile(us, 0.99);
    state.counters["queries"] = static_cast<double>(us.size());
    state.counters["matches"] = static_cast<double>(matches);
}

// Within `d` edits, with a band and an early stop once every cell of a row
// is past the distance: the usual way to scan without an index.
bool within(const std::string &a, const std::string &b, std::size_t d, std::vector<std::size_t> &row) {
    // One edit changes the length by at most one, so a larger difference in length already rules
    // the pair out.
    if (a.size() > b.size() + d || b.size() > a.size() + d) return false;
    row.resize(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        std::size_t best = row[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten: the old row[j] is the diagonal neighbour of the next
            // column.
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
            best = std::min(best, row[j]);
        }
        // The smallest value of a row never falls from one row to the next, so the final cell
        // can't come back within `d`.
        if (best > d) return false;
    }
    return row[b.size()] <= d;
}

void BM_KeyIndexBuildAndLoad(benchmark::State &state) {
    const fs::path file = fs::temp_directory_path() / ("lyro-fuzzy-bench-" + std::to_string(::getpid()) + ".fst");
    {
        // The inner scope closes the stream, so the whole file is written out before the first
        // timed read.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char *>(built().bytes.data()), static_cast<std::streamsize>(built().bytes.size()));
    }
    double load_ms = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::ifstream in(file, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto opened = indexer::KeyIndex::open(std::move(bytes));
        if (!opened) state.SkipWithError("open failed");
        // Overwritten each time: loadMs reports the last iteration, not a mean.
        load_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        benchmark::DoNotOptimize(opened);
    }
    fs::remove(file);
    state.counters["keys"] = static_cast<double>(keys().size());
    state.counters["fileMB"] = static_cast<double>(built().bytes.size()) / 1e6;
    state.counters["buildMs"] = built().build_ms;
    state.counters["loadMs"] = load_ms;
}

// One automaton per query text, walked over the key index; its rows are made
// as the walk first needs them, as the search does.
void BM_FuzzyAutomaton(benchmark::State &state) {
    const auto distance = static_cast<std::uint32_t>(state.range(0));
    const auto &idx = index();
    std::vector<double> us;
    std::size_t matches = 0;
    for (auto _ : state) {
        // Cleared per iteration, so the percentiles and the match total describe the last pass
        // over the queries and don't grow with the iteration count.
        us.clear();
        matches = 0;
        for (const auto &q : queries()) {
            const auto start = Clock::now();
            auto automaton = indexer::LevenshteinAutomaton::for_search(q, distance);
            if (!automaton) std::abort();
            std::size_t found = 0;
            if (!idx.for_each_accepted(*automaton, [&](std::uint64_t) { ++found; })) std::abort();
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            matches += found;
        }
    }
    report(state, us, matches);
}

// Construction alone: the part of each query's time spent before the walk.
void BM_AutomatonBuild(benchmark::State &state) {
    const auto distance = static_cast<std::uint32_t>(state.range(0));
    std::vector<double> us;
    std::size_t states = 0;
    for (auto _ : state) {
        us.clear();
        states = 0;
        for (const auto &q : queries()) {
            const auto start = Clock::now();
            auto automaton = indexer::LevenshteinAutomaton::build(q, distance);
            if (!automaton) std::abort();
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            states += automaton->states();
        }
    }
    // The total number of automaton states over all queries goes out under the counter name
    // `matches`.
    report(state, us, states);
}

// The whole search step: every variant of the query (sorted words, pairs).
void BM_FuzzyCandidates(benchmark::State &state) {
    const auto distance = static_cast<std::uint32_t>(state.range(0));
    const auto &idx = index();
    std::vector<double> us;
    std::size_t matches = 0;
    for (auto _ : state) {
        us.clear();
        matches = 0;
        for (const auto &q : queries()) {
            const auto start = Clock::now();
            auto rows = indexer::fuzzy_candidates(idx, q, distance);
            if (!rows) std::abort();
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            // Rows are distinct across the variants, so a key that several variants reach counts
            // once here.
            matches += rows->size();
        }
    }
    report(state, us, matches);
}

// The peer: an edit-distance check of every key, on the first queries. Its
// matches must equal the automaton's on the same queries.
void BM_BruteForceScan(benchmark::State &state) {
    const auto distance = static_cast<std::size_t>(state.range(0));
    const auto &k = keys();
    std::vector<double> us;
    std::size_t matches = 0;
    std::vector<std::size_t> row;
    for (auto _ : state) {
        us.clear();
        matches = 0;
        for (std::size_t i = 0; i < kBruteQueries; ++i) {
            const auto &q = queries()[i];
            const auto start = Clock::now();
            std::size_t found = 0;
            for (const auto &key : k) found += within(q, key, distance, row) ? 1 : 0;
            // The sample is taken before the automaton is built and walked, so the cross-check
            // below adds nothing to the scan's percentiles.
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            matches += found;
            auto automaton = indexer::LevenshteinAutomaton::build(q, static_cast<std::uint32_t>(distance));
            std::size_t walked = 0;
            if (!automaton || !index().for_each_accepted(*automaton, [&](std::uint64_t) { ++walked; })) std::abort();
            if (walked != found) {
                std::fprintf(stderr, "mismatch on [%s]: scan %zu, automaton %zu\n", q.c_str(), found, walked);
                std::abort();
            }
        }
    }
    report(state, us, matches);
}

BENCHMARK(BM_KeyIndexBuildAndLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
// Arg is the edit distance. One iteration is enough because it runs the whole query set, and the
// percentiles come from the samples inside it.
BENCHMARK(BM_AutomatonBuild)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FuzzyAutomaton)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FuzzyCandidates)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BruteForceScan)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
