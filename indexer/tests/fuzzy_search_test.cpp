// Typo-tolerant search: the automaton walk over keys.fst must give exactly
// what a plain edit-distance filter over every key gives.
#include "edit_distance.h"
#include "fuzzy_search.h"
#include "index_search.h"
#include "search_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace indexer;
using lyrotest::editDistance;

KeyIndex indexOf(const std::vector<std::string> &sorted) {
    KeyIndexBuilder builder;
    for (const auto &k : sorted) EXPECT_TRUE(builder.insert(k)) << k;
    auto opened = KeyIndex::open(builder.finish());
    EXPECT_TRUE(opened) << opened.error();
    return std::move(*opened);
}

std::vector<std::uint64_t> bruteFuzzy(const std::vector<std::string> &keys, const std::vector<std::string> &variants,
                                      std::uint32_t distance) {
    std::vector<std::uint64_t> rows;
    for (std::uint64_t r = 0; r < keys.size(); ++r)
        for (const auto &v : variants)
            if (editDistance(keys[r], v) <= distance) {
                rows.push_back(r);
                break;
            }
    return rows;
}

std::vector<std::uint64_t> brutePrefix(const std::vector<std::string> &keys, const std::vector<std::string> &variants) {
    std::vector<std::uint64_t> rows;
    for (std::uint64_t r = 0; r < keys.size(); ++r)
        for (const auto &v : variants)
            if (keys[r].starts_with(v)) {
                rows.push_back(r);
                break;
            }
    return rows;
}

std::string randomText(std::mt19937 &rng, std::size_t maxLength) {
    static const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789 ";
    std::string s;
    const std::size_t len = rng() % (maxLength + 1);
    for (std::size_t i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
}

// Up to `edits` random insertions, deletions and substitutions.
std::string mutate(std::mt19937 &rng, std::string s, int edits) {
    static const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789 ";
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 3) {
        case 0: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), alphabet[rng() % alphabet.size()]); break;
        case 1:
            if (at < s.size()) s.erase(at, 1);
            break;
        default:
            if (at < s.size()) s[at] = alphabet[rng() % alphabet.size()];
        }
    }
    return s;
}

TEST(IndexerFuzzySearch, QueryVariants) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"rhapsody queen", {"queen rhapsody", "rhapsody queen"}},
        {"bohemian rhapsody", {"bohemian rhapsody"}},
        {"", {""}},
        {"c b a", {"a b", "a b c", "a c", "b c", "c b a"}},
        {"b a b", {"a b", "b a b"}},
        {"one two three four five six seven eight nine",
         {"eight five four nine one seven six three two", "one two three four five six seven eight nine"}},
    };
    for (const auto &[query, want] : cases) EXPECT_EQ(query_variants(query), want) << query;
}

// 10,000 random keys, 500 queries (random, or keys with up to three edits)
// at distances 0 to 3: the walk gives exactly the rows of the brute-force
// filter, for the fuzzy search and for the prefix search.
TEST(IndexerFuzzySearch, WalkEqualsBruteForceFilter) {
    std::mt19937 rng(23);
    std::set<std::string> set;
    while (set.size() < 10000) set.insert(randomText(rng, 12));
    const std::vector<std::string> keys(set.begin(), set.end());
    const KeyIndex index = indexOf(keys);
    for (int q = 0; q < 500; ++q) {
        const std::uint32_t distance = static_cast<std::uint32_t>(q % 4);
        const std::string query = q % 3 == 0 ? randomText(rng, 8)
                                             : mutate(rng, keys[rng() % keys.size()], static_cast<int>(rng() % 4));
        SCOPED_TRACE("query [" + query + "] distance " + std::to_string(distance));
        const auto variants = query_variants(query);
        auto rows = fuzzy_candidates(index, query, distance);
        ASSERT_TRUE(rows) << rows.error();
        EXPECT_EQ(*rows, bruteFuzzy(keys, variants, distance));
        auto prefixed = prefix_candidates(index, query);
        ASSERT_TRUE(prefixed) << prefixed.error();
        EXPECT_EQ(*prefixed, brutePrefix(keys, variants));
    }
}

// The automaton alone, on random pairs of short texts over a tiny alphabet,
// where edits collide most.
TEST(IndexerFuzzySearch, AutomatonAcceptsExactlyTheTextsWithinTheDistance) {
    std::mt19937 rng(5);
    const std::string alphabet = "ab ";
    auto text = [&](std::size_t max) {
        std::string s;
        for (std::size_t i = rng() % (max + 1); i > 0; --i) s += alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 300; ++round) {
        const std::string pattern = text(9);
        const std::uint32_t distance = static_cast<std::uint32_t>(rng() % 5);
        auto automaton = LevenshteinAutomaton::build(pattern, distance);
        ASSERT_TRUE(automaton) << automaton.error();
        for (int probe = 0; probe < 60; ++probe) {
            const std::string candidate = text(14);
            EXPECT_EQ(automaton->matches(candidate), editDistance(pattern, candidate) <= distance)
                << "[" << pattern << "] [" << candidate << "] " << distance;
        }
    }
}

// The automaton the search makes row by row accepts what the whole one
// accepts; and where it is used (text positions times the most states one
// position can have: 1, 5, 30, 196 for distances 0 to 3, under the limit)
// the whole one stays within the limit too, so the search fails exactly when
// it failed with the whole automaton. Long texts over few bytes and over many
// are the largest ones.
TEST(IndexerFuzzySearch, LazyAutomatonEqualsTheWholeOne) {
    std::mt19937 rng(52);
    const std::vector<std::string> alphabets = {"a", "ab ", "abcdefgh", "abcdefghijklmnopqrstuvwxyz 0123456789"};
    const std::size_t longest[] = {1998, 332, 50};
    for (int round = 0; round < 200; ++round) {
        const std::string &alphabet = alphabets[rng() % alphabets.size()];
        const auto distance = static_cast<std::uint32_t>(rng() % 4);
        const std::size_t length = distance == 0 ? rng() % 200 : longest[distance - 1] - rng() % 3;
        std::string pattern;
        for (std::size_t i = 0; i < length; ++i) pattern += alphabet[rng() % alphabet.size()];
        auto whole = LevenshteinAutomaton::build(pattern, distance);
        ASSERT_TRUE(whole) << whole.error() << " [" << pattern << "] " << distance;
        const std::size_t per_position[] = {1, 5, 30, 196};
        EXPECT_LE(whole->states(), (pattern.size() + 1) * per_position[distance]);
        auto lazy = LevenshteinAutomaton::for_search(pattern, distance);
        ASSERT_TRUE(lazy);
        for (int probe = 0; probe < 20; ++probe) {
            const std::string candidate = probe % 2 ? mutate(rng, pattern, static_cast<int>(rng() % 5))
                                                    : pattern.substr(0, rng() % (pattern.size() + 1));
            EXPECT_EQ(lazy->matches(candidate), whole->matches(candidate)) << "[" << candidate << "] " << distance;
        }
        EXPECT_LE(lazy->states(), whole->states());
    }
    // Past the bound the search builds the whole automaton, and its refusal.
    const std::string wide(60, 'q');
    EXPECT_EQ(LevenshteinAutomaton::for_search(wide, 3)->states(), LevenshteinAutomaton::build(wide, 3)->states());
}

TEST(IndexerFuzzySearch, CasesOfTheSearch) {
    const std::vector<std::string> keys = {"ab", "bohemian rhapsody", "queen", "queen rhapsody", "sc", "x1z", "zz"};
    const KeyIndex index = indexOf(keys);
    auto rows = [&](std::string_view query, std::uint32_t distance) {
        auto found = fuzzy_candidates(index, query, distance);
        EXPECT_TRUE(found) << found.error();
        return found.value_or(std::vector<std::uint64_t>{});
    };
    EXPECT_EQ(rows("bohemian rapsody", 1), std::vector<std::uint64_t>{1});
    EXPECT_EQ(rows("bohemian rapsody", 0), std::vector<std::uint64_t>{});
    EXPECT_EQ(rows("rhapsody queen", 0), std::vector<std::uint64_t>{3});
    // The empty query reaches every key of at most `distance` bytes.
    EXPECT_EQ(rows("", 2), (std::vector<std::uint64_t>{0, 4, 6}));
    EXPECT_EQ(rows("", 3), (std::vector<std::uint64_t>{0, 4, 5, 6}));
    EXPECT_EQ(rows("", 1), std::vector<std::uint64_t>{});
    // Whole keys only: "queen" is a prefix of "queen rhapsody" but far from it.
    EXPECT_EQ(rows("queen", 2), std::vector<std::uint64_t>{2});
}

TEST(IndexerFuzzySearch, AutomatonSizeIsBounded) {
    // 200 characters of distinct words at distance 10 grow past the bound.
    std::string query;
    for (int i = 0; query.size() < 200; ++i) query += (query.empty() ? "" : " ") + std::string("w") + std::to_string(i) + "q";
    query.resize(200);
    auto big = LevenshteinAutomaton::build(query, 10);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "Levenshtein automaton exceeds size limit of 10000 states");
    const KeyIndex index = indexOf({"ab"});
    auto rows = fuzzy_candidates(index, query, 10);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), "Levenshtein automaton exceeds size limit of 10000 states");
    // A huge distance over the empty text is a chain of one state per edit.
    EXPECT_FALSE(LevenshteinAutomaton::build("", 10000));
    EXPECT_TRUE(LevenshteinAutomaton::build("", 9999));

    // The bench queries, every variant at its distance, stay far below.
    for (const BenchQuery &q : kBenchQueries)
        for (const std::string &variant : query_variants(normalize_search_text(q.query))) {
            auto automaton = LevenshteinAutomaton::build(variant, q.distance);
            ASSERT_TRUE(automaton) << variant;
            EXPECT_LT(automaton->states(), kMaxAutomatonStates / 10) << variant;
        }
}

} // namespace
