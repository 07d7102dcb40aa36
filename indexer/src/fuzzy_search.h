// Typo-tolerant search over keys.fst: the query's variants (the same word
// shapes the index keys have) and one Levenshtein automaton per variant, run
// over the key index so that only branches still within the distance are
// followed.
#pragma once

#include "key_index.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace indexer {

// Largest automaton built for one variant; a larger one fails the search.
inline constexpr std::size_t kMaxAutomatonStates = 10000;

class LevenshteinBuilder;

// A deterministic automaton that accepts exactly the texts within `distance`
// edits (insertions, deletions, substitutions of one byte) of a text, over
// the text's own bytes plus one class for every other byte. build() makes
// every state before any walk, so its size depends only on the text and the
// distance; for_search() makes a state's row only when a walk first asks
// for it, since a walk over the keys meets few of the states.
class LevenshteinAutomaton {
public:
    using State = std::uint32_t;
    static constexpr State kDead = 0;

    // Fails with "Levenshtein automaton exceeds size limit of 10000 states"
    // once the construction reaches more live states than the limit.
    static std::expected<LevenshteinAutomaton, std::string> build(std::string_view text, std::uint32_t distance);
    // The same automaton, made lazily when the whole of it provably stays
    // within the limit (so the outcome equals build()'s), else by build().
    static std::expected<LevenshteinAutomaton, std::string> for_search(std::string_view text,
                                                                       std::uint32_t distance);

    LevenshteinAutomaton();
    LevenshteinAutomaton(LevenshteinAutomaton &&) noexcept;
    LevenshteinAutomaton &operator=(LevenshteinAutomaton &&) noexcept;
    ~LevenshteinAutomaton();

    State start() const { return 1; }
    // The state's row is made first when it is not yet; the row of a state
    // that another row leads to exists once others_live or live_bytes has
    // been asked of that state (what a walk does), so next() reads it directly.
    State next(State state, std::uint8_t byte) const {
        ensure(state);
        return table_[state * width_ + class_of_[byte]];
    }
    bool accepts(State state) const { return accepting_[state] != 0; }
    // Whether a byte that is not in the text leads anywhere from `state`.
    bool others_live(State state) const {
        ensure(state);
        return table_[state * width_] != kDead;
    }
    // The bytes of the text that lead anywhere from `state`, ascending.
    std::span<const std::uint8_t> live_bytes(State state) const {
        ensure(state);
        return std::span(live_).subspan(live_at_[state], live_count_[state]);
    }
    // Live states made so far (the dead one not counted); every one for build().
    std::size_t states() const { return accepting_.size() - 1; }
    bool matches(std::string_view text) const;

private:
    void ensure(State state) const {
        if (!ready_[state]) make_row(state);
    }
    void make_row(State state) const;

    // Mutable: a lazy automaton fills in rows while a walk reads it. One
    // automaton serves one walk on one thread.
    std::size_t width_ = 1;         // symbol classes: 0 for every other byte, then one per distinct byte
    std::uint8_t class_of_[256] = {};
    mutable std::vector<State> table_; // states × width_, row 0 the dead state
    mutable std::vector<std::uint8_t> accepting_;
    mutable std::vector<std::uint8_t> ready_; // per state: its row is made
    mutable std::vector<std::uint8_t> live_;
    mutable std::vector<std::uint32_t> live_at_; // per state, into live_
    mutable std::vector<std::uint32_t> live_count_;
    mutable std::unique_ptr<LevenshteinBuilder> builder_; // kept only while rows remain to be made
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
