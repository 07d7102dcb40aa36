#include "fuzzy_search.h"

#include "search_text.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace indexer {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr std::string_view kTooLarge = "Levenshtein automaton exceeds size limit of 10000 states";

// The most states an automaton of one distance has per position of its text
// (a state is a base position and a reduced pattern of edits near it, and
// the patterns are the same whatever the text): the lazy automaton is used
// only where text positions times this stays below the limit, so that it
// never meets the limit that build() would report.
constexpr std::size_t kStatesPerPosition[] = {1, 5, 30, 196};

std::uint64_t hash_words(const std::uint32_t *words, std::size_t count) {
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    for (std::size_t i = 0; i < count; ++i) {
        h ^= words[i];
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    return h;
}

void sort_unique(std::vector<std::uint64_t> &rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
}

} // namespace

// Subset construction over the classic nondeterministic automaton whose
// states are (position in the text, edits so far). A deterministic state is
// the set of such pairs, kept small by dropping every pair that another pair
// subsumes: (i, e) covers (j, f) when e + |i - j| <= f, since whatever (j, f)
// still accepts, (i, e) accepts too. Deletions are implicit in that form, so
// a byte c takes (i, e) to (i, e+1) (inserted byte), (i+1, e+1) (substituted)
// and (k+1, e + k - i) for every k >= i where text[k] is c (k - i deleted).
// After m bytes every pair lies within m ± distance, so a state is a base
// position and the edit counts of at most 2 × distance + 1 positions.
class LevenshteinBuilder {
public:
    LevenshteinBuilder(std::string_view text, std::uint32_t distance)
        : text_(text), distance_(distance), n_(text.size()),
          window_(static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{distance} * 2 + 1, n_ + 1))),
          stride_(window_ + 1), scratch_(n_ + 2, kNone) {}

    // The symbol classes, the dead state and the start state, without rows.
    std::expected<void, std::string> begin(LevenshteinAutomaton &a) {
        for (char ch : text_) {
            const auto c = static_cast<std::uint8_t>(ch);
            if (a.class_of_[c] != 0) continue;
            symbols_.push_back(c);
            a.class_of_[c] = static_cast<std::uint8_t>(symbols_.size());
        }
        a.width_ = symbols_.size() + 1;
        std::sort(symbols_.begin(), symbols_.end());
        // The dead state: no pairs, every byte leads back to it.
        pool_.assign(stride_, kNone);
        a.accepting_.assign(1, 0);
        a.ready_.assign(1, 1);
        a.live_at_.assign(1, 0);
        a.live_count_.assign(1, 0);
        a.table_.assign(a.width_, LevenshteinAutomaton::kDead);
        table_slots_.assign(64, 0);
        scratch_[0] = 0;
        if (auto s = intern(0, 0, a); !s) return std::unexpected(s.error());
        return {};
    }

    // Makes the row of `state`: where each symbol class leads, and its live
    // bytes. New states it meets get empty rows, made when asked for.
    std::expected<void, std::string> make_row(std::uint32_t state, const LevenshteinAutomaton &a) {
        const std::uint32_t base = pool_[state * stride_];
        // Only the bytes of the text near the state can match; every
        // other byte behaves as one that is not in the text at all.
        auto other = step(state, -1, a);
        if (!other) return std::unexpected(other.error());
        const std::size_t row = state * a.width_;
        std::fill(a.table_.begin() + static_cast<std::ptrdiff_t>(row),
                  a.table_.begin() + static_cast<std::ptrdiff_t>(row + a.width_), *other);
        const std::size_t reach = static_cast<std::size_t>(
            std::min<std::uint64_t>(n_, std::uint64_t{base} + window_ + distance_));
        for (std::size_t k = base; k < reach; ++k) {
            const auto c = static_cast<std::uint8_t>(text_[k]);
            if (text_.find(static_cast<char>(c), base) < k) continue; // done already
            auto target = step(state, c, a);
            if (!target) return std::unexpected(target.error());
            a.table_[row + a.class_of_[c]] = *target;
        }
        a.live_at_[state] = static_cast<std::uint32_t>(a.live_.size());
        for (std::uint8_t c : symbols_)
            if (a.table_[row + a.class_of_[c]] != LevenshteinAutomaton::kDead) a.live_.push_back(c);
        a.live_count_[state] = static_cast<std::uint32_t>(a.live_.size()) - a.live_at_[state];
        a.ready_[state] = 1;
        return {};
    }

private:
    // The state that `byte` (or, given -1, any byte not in the text) leads to.
    std::expected<std::uint32_t, std::string> step(std::uint32_t state, int byte, const LevenshteinAutomaton &a) {
        const std::uint32_t *pairs = &pool_[state * stride_];
        const std::size_t base = pairs[0];
        std::size_t lo = n_ + 1;
        std::size_t hi = 0;
        auto offer = [&](std::size_t at, std::uint32_t edits) {
            if (edits < scratch_[at]) scratch_[at] = edits;
            lo = std::min(lo, at);
            hi = std::max(hi, at);
        };
        for (std::size_t j = 0; j < window_; ++j) {
            const std::uint32_t e = pairs[1 + j];
            if (e == kNone) continue;
            const std::size_t i = base + j;
            if (e < distance_) {
                offer(i, e + 1);
                if (i < n_) offer(i + 1, e + 1);
            }
            if (byte < 0) continue;
            const std::size_t last = static_cast<std::size_t>(
                std::min<std::uint64_t>(n_, std::uint64_t{i} + (distance_ - e) + 1));
            for (std::size_t k = i; k < last; ++k)
                if (static_cast<std::uint8_t>(text_[k]) == byte) offer(k + 1, e + static_cast<std::uint32_t>(k - i));
        }
        if (lo > hi) return LevenshteinAutomaton::kDead;
        return intern(lo, hi, a);
    }

    // Reduces the pairs offered in scratch_[lo..hi] and finds or adds their
    // state; scratch_ is left clear.
    std::expected<std::uint32_t, std::string> intern(std::size_t lo, std::size_t hi, const LevenshteinAutomaton &a) {
        constexpr std::uint64_t kFar = std::numeric_limits<std::uint64_t>::max();
        // A pair survives when no pair to its left or right covers it.
        left_.assign(hi - lo + 1, kFar);
        std::uint64_t run = kFar;
        for (std::size_t p = lo; p <= hi; ++p) {
            left_[p - lo] = run;
            if (scratch_[p] != kNone) run = std::min<std::uint64_t>(run, scratch_[p]);
            if (run != kFar) ++run;
        }
        run = kFar;
        bool accepting = false;
        survivors_.clear();
        for (std::size_t p = hi + 1; p-- > lo;) {
            const std::uint32_t e = scratch_[p];
            const std::uint64_t covered = std::min(run, left_[p - lo]);
            if (e != kNone) run = std::min<std::uint64_t>(run, e);
            if (run != kFar) ++run;
            scratch_[p] = kNone;
            if (e == kNone || covered <= e) continue;
            survivors_.push_back({p, e});
            if (std::uint64_t{e} + (n_ - p) <= distance_) accepting = true;
        }
        // Survivors were collected right to left: the last is the base.
        const std::size_t base = survivors_.back().first;
        key_.assign(stride_, kNone);
        key_[0] = static_cast<std::uint32_t>(base);
        for (const auto &[p, e] : survivors_) key_[1 + (p - base)] = e;
        return find_or_add(accepting, a);
    }

    std::expected<std::uint32_t, std::string> find_or_add(bool accepting, const LevenshteinAutomaton &a) {
        const std::uint64_t h = hash_words(key_.data(), stride_);
        std::size_t mask = table_slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const std::uint32_t id = table_slots_[i];
            if (id == 0) break;
            if (std::equal(key_.begin(), key_.end(), pool_.begin() + static_cast<std::ptrdiff_t>(id * stride_)))
                return id;
        }
        const auto id = static_cast<std::uint32_t>(a.accepting_.size());
        if (id > kMaxAutomatonStates) return std::unexpected(std::string(kTooLarge));
        pool_.insert(pool_.end(), key_.begin(), key_.end());
        a.accepting_.push_back(accepting ? 1 : 0);
        a.ready_.push_back(0);
        a.live_at_.push_back(0);
        a.live_count_.push_back(0);
        a.table_.resize(a.table_.size() + a.width_, LevenshteinAutomaton::kDead);
        if ((id + 1) * 2 > table_slots_.size()) {
            std::vector<std::uint32_t> bigger(table_slots_.size() * 2, 0);
            mask = bigger.size() - 1;
            for (std::uint32_t s = 1; s <= id; ++s) {
                std::size_t i = hash_words(&pool_[s * stride_], stride_) & mask;
                while (bigger[i] != 0) i = (i + 1) & mask;
                bigger[i] = s;
            }
            table_slots_.swap(bigger);
            return id;
        }
        std::size_t i = h & mask;
        while (table_slots_[i] != 0) i = (i + 1) & mask;
        table_slots_[i] = id;
        return id;
    }

    std::string text_; // its own copy: a lazy automaton outlives the caller's text
    std::vector<std::uint8_t> symbols_; // the text's distinct bytes, ascending
    std::uint32_t distance_;
    std::size_t n_;
    std::size_t window_;
    std::size_t stride_;
    std::vector<std::uint32_t> scratch_; // edits offered per position
    std::vector<std::uint64_t> left_;
    std::vector<std::pair<std::size_t, std::uint32_t>> survivors_;
    std::vector<std::uint32_t> key_;
    std::vector<std::uint32_t> pool_; // per state: base, then the edits of each window position
    std::vector<std::uint32_t> table_slots_;
};

LevenshteinAutomaton::LevenshteinAutomaton() = default;
LevenshteinAutomaton::LevenshteinAutomaton(LevenshteinAutomaton &&) noexcept = default;
LevenshteinAutomaton &LevenshteinAutomaton::operator=(LevenshteinAutomaton &&) noexcept = default;
LevenshteinAutomaton::~LevenshteinAutomaton() = default;

std::expected<LevenshteinAutomaton, std::string> LevenshteinAutomaton::build(std::string_view text,
                                                                            std::uint32_t distance) {
    LevenshteinAutomaton a;
    LevenshteinBuilder builder(text, distance);
    if (auto begun = builder.begin(a); !begun) return std::unexpected(begun.error());
    // Rows in the order their states were met, as new ones are met.
    for (std::uint32_t state = 1; state < a.accepting_.size(); ++state)
        if (auto made = builder.make_row(state, a); !made) return std::unexpected(made.error());
    return a;
}

std::expected<LevenshteinAutomaton, std::string> LevenshteinAutomaton::for_search(std::string_view text,
                                                                                 std::uint32_t distance) {
    if (distance >= std::size(kStatesPerPosition) ||
        (text.size() + 1) * kStatesPerPosition[distance] >= kMaxAutomatonStates)
        return build(text, distance);
    LevenshteinAutomaton a;
    a.builder_ = std::make_unique<LevenshteinBuilder>(text, distance);
    if (auto begun = a.builder_->begin(a); !begun) return std::unexpected(begun.error());
    return a;
}

void LevenshteinAutomaton::make_row(State state) const {
    // Only a lazy automaton has rows left to make, and within its bound
    // the limit is never reached.
    if (!builder_ || !builder_->make_row(state, *this)) std::abort();
}

bool LevenshteinAutomaton::matches(std::string_view text) const {
    State s = start();
    for (char ch : text) {
        s = next(s, static_cast<std::uint8_t>(ch));
        if (s == kDead) return false;
    }
    return accepts(s);
}

std::vector<std::string> query_variants(std::string_view query) {
    std::vector<std::string> variants{std::string(query)};
    std::string sorted = sorted_token_key(query);
    if (sorted != query) variants.push_back(std::move(sorted));
    for (std::string &pair : token_pair_keys(query)) variants.push_back(std::move(pair));
    std::sort(variants.begin(), variants.end());
    variants.erase(std::unique(variants.begin(), variants.end()), variants.end());
    return variants;
}

namespace {

// One walk per variant, in order: what decides which failure a search
// reports when a variant's automaton is too large or the key file is damaged.
std::expected<std::vector<std::uint64_t>, std::string> candidates_one_by_one(const KeyIndex &index,
                                                                             const std::vector<std::string> &variants,
                                                                             std::uint32_t distance) {
    std::vector<std::uint64_t> rows;
    for (const std::string &variant : variants) {
        auto automaton = LevenshteinAutomaton::for_search(variant, distance);
        if (!automaton) return std::unexpected(automaton.error());
        auto walked = index.for_each_accepted(*automaton, [&](std::uint64_t value) { rows.push_back(value); });
        if (!walked) return std::unexpected(walked.error());
    }
    sort_unique(rows);
    return rows;
}

} // namespace

std::expected<std::vector<std::uint64_t>, std::string> fuzzy_candidates(const KeyIndex &index,
                                                                         std::string_view query,
                                                                         std::uint32_t distance) {
    // The variants share most of the nodes near the root, so one walk serves
    // them all; should it fail, the walks one by one tell which failure the
    // search reports.
    const std::vector<std::string> variants = query_variants(query);
    std::vector<LevenshteinAutomaton> automata;
    automata.reserve(variants.size());
    for (const std::string &variant : variants) {
        auto automaton = LevenshteinAutomaton::for_search(variant, distance);
        if (!automaton) return candidates_one_by_one(index, variants, distance);
        automata.push_back(std::move(*automaton));
    }
    std::vector<std::uint64_t> rows;
    auto walked = index.for_each_accepted_by_any(std::span<const LevenshteinAutomaton>(automata),
                                                 [&](std::uint64_t value) { rows.push_back(value); });
    if (!walked) return candidates_one_by_one(index, variants, distance);
    sort_unique(rows);
    return rows;
}

std::expected<std::vector<std::uint64_t>, std::string> prefix_candidates(const KeyIndex &index,
                                                                          std::string_view query) {
    std::vector<std::uint64_t> rows;
    for (const std::string &variant : query_variants(query)) {
        auto walked = index.for_each_with_prefix(variant, [&](std::string_view, std::uint64_t value) {
            rows.push_back(value);
            return true;
        });
        if (!walked) return std::unexpected(walked.error());
    }
    sort_unique(rows);
    return rows;
}

} // namespace indexer
