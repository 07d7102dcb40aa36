// Typo-tolerant search over keys.fst: the query's variants (the same word
// shapes the index keys have) and one Levenshtein automaton per variant, run
// over the key index so that only branches still within the distance are
// followed.
#pragma once

#include "key_index.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace indexer {

// Largest automaton built for one variant; a larger one fails the search.
inline constexpr std::size_t kMaxAutomatonStates = 10000;

// A deterministic automaton that accepts exactly the texts within `distance`
// edits (insertions, deletions, substitutions of one byte) of a text. It is
// built whole before any walk, over the text's own bytes plus one class for
// every other byte, so its size depends only on the text and the distance.
class LevenshteinAutomaton {
public:
    using State = std::uint32_t;
    static constexpr State kDead = 0;

    // Fails with "Levenshtein automaton exceeds size limit of 10000 states"
    // once the construction reaches more live states than the limit.
    static std::expected<LevenshteinAutomaton, std::string> build(std::string_view text, std::uint32_t distance);

    State start() const { return 1; }
    State next(State state, std::uint8_t byte) const { return table_[state * width_ + class_of_[byte]]; }
    bool accepts(State state) const { return accepting_[state] != 0; }
    // Whether a byte that is not in the text leads anywhere from `state`.
    bool others_live(State state) const { return table_[state * width_] != kDead; }
    // The bytes of the text that lead anywhere from `state`, ascending.
    std::span<const std::uint8_t> live_bytes(State state) const {
        return std::span(live_).subspan(live_start_[state], live_start_[state + 1] - live_start_[state]);
    }
    // Live states (the dead one not counted).
    std::size_t states() const { return accepting_.size() - 1; }
    bool matches(std::string_view text) const;

private:
    std::size_t width_ = 1;         // symbol classes: 0 for every other byte, then one per distinct byte
    std::uint8_t class_of_[256] = {};
    std::vector<State> table_;      // states × width_, row 0 the dead state
    std::vector<std::uint8_t> accepting_;
    std::vector<std::uint8_t> live_;
    std::vector<std::uint32_t> live_start_; // per state, into live_; one more than the states
    friend class LevenshteinBuilder;
};

// The query, its sorted-word form when that differs, and its word pairs;
// ascending bytewise, without repeats.
std::vector<std::string> query_variants(std::string_view query);

// The postings rows (values of keys.fst) of every key within `distance` edits
// of any variant of `query`, whole keys only; ascending, without repeats.
std::expected<std::vector<std::uint64_t>, std::string> fuzzy_candidates(const KeyIndex &index,
                                                                         std::string_view query,
                                                                         std::uint32_t distance);

// The rows of every key beginning with any variant of `query`; ascending,
// without repeats.
std::expected<std::vector<std::uint64_t>, std::string> prefix_candidates(const KeyIndex &index,
                                                                          std::string_view query);

} // namespace indexer
