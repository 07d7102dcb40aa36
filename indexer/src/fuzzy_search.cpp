#include "fuzzy_search.h"

#include "search_text.h"

#include <algorithm>
#include <limits>

namespace indexer {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr std::string_view kTooLarge = "Levenshtein automaton exceeds size limit of 10000 states";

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

    std::expected<LevenshteinAutomaton, std::string> run() {
        LevenshteinAutomaton a;
        std::vector<std::uint8_t> symbols;
        for (char ch : text_) {
            const auto c = static_cast<std::uint8_t>(ch);
            if (a.class_of_[c] != 0) continue;
            symbols.push_back(c);
            a.class_of_[c] = static_cast<std::uint8_t>(symbols.size());
        }
        a.width_ = symbols.size() + 1;
        std::vector<std::uint8_t> ascending = symbols;
        std::sort(ascending.begin(), ascending.end());
        // The dead state: no pairs, every byte leads back to it.
        pool_.assign(stride_, kNone);
        a.accepting_.push_back(0);
        a.table_.assign(a.width_, LevenshteinAutomaton::kDead);
        a.live_start_.assign(2, 0);
        table_slots_.assign(64, 0);

        scratch_[0] = 0;
        if (auto s = intern(0, 0, a); !s) return std::unexpected(s.error());
        for (std::uint32_t state = 1; state < a.accepting_.size(); ++state) {
            a.table_.resize(a.table_.size() + a.width_);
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
                const std::size_t slot = row + a.class_of_[c];
                if (text_.find(static_cast<char>(c), base) < k) continue; // done already
                auto target = step(state, c, a);
                if (!target) return std::unexpected(target.error());
                a.table_[slot] = *target;
            }
            for (std::uint8_t c : ascending)
                if (a.table_[row + a.class_of_[c]] != LevenshteinAutomaton::kDead) a.live_.push_back(c);
            a.live_start_.push_back(static_cast<std::uint32_t>(a.live_.size()));
        }
        return a;
    }

private:
    // The state that `byte` (or, given -1, any byte not in the text) leads to.
    std::expected<std::uint32_t, std::string> step(std::uint32_t state, int byte, LevenshteinAutomaton &a) {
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
    std::expected<std::uint32_t, std::string> intern(std::size_t lo, std::size_t hi, LevenshteinAutomaton &a) {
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

    std::expected<std::uint32_t, std::string> find_or_add(bool accepting, LevenshteinAutomaton &a) {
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

    std::string_view text_;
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

std::expected<LevenshteinAutomaton, std::string> LevenshteinAutomaton::build(std::string_view text,
                                                                            std::uint32_t distance) {
    return LevenshteinBuilder(text, distance).run();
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

std::expected<std::vector<std::uint64_t>, std::string> fuzzy_candidates(const KeyIndex &index,
                                                                         std::string_view query,
                                                                         std::uint32_t distance) {
    std::vector<std::uint64_t> rows;
    for (const std::string &variant : query_variants(query)) {
        auto automaton = LevenshteinAutomaton::build(variant, distance);
        if (!automaton) return std::unexpected(automaton.error());
        auto walked = index.for_each_accepted(*automaton, [&](std::uint64_t value) { rows.push_back(value); });
        if (!walked) return std::unexpected(walked.error());
    }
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
