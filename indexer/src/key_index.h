// keys.fst: an acyclic finite-state transducer from index keys (bytes) to
// their rank, the key's line number in postings.tsv.
//
// Layout (integers little-endian, varints LEB128):
//   header  "LYROKEYS", u32 version
//   nodes   each written after every node it points to, so targets always lie
//           at lower addresses and the root is the last node:
//             u8 flags (bit 0: final), varint transition count,
//             per transition, labels strictly ascending:
//               u8 label, varint output, varint target address
//   footer  u64 key count, u64 root address, u32 CRC-32 of everything before
//           it, "SYEKORYL"
// A transition's output is the number of keys of its node that sort before
// it (the node's own key when final, then the keys under earlier labels), so
// a key's value is the sum of the outputs on its path. Equal nodes met again
// while still in the builder's register are shared, which keeps millions of
// similar keys small, and every walk from the root (a whole key, a prefix, or
// an edit-distance automaton) meets the values on its way.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace indexer {

inline constexpr std::uint32_t kKeyIndexVersion = 1;
inline constexpr std::size_t kKeyIndexHeaderBytes = 12;
inline constexpr std::size_t kKeyIndexFooterBytes = 28;

// The CRC-32 kept in the footer, over everything before it.
std::uint32_t key_index_checksum(std::span<const std::uint8_t> bytes);

// Builds from keys given in strictly ascending byte order; values are ranks.
class KeyIndexBuilder {
public:
    // The register's slot count (a power of two, at least 2) trades sharing
    // for memory; the default suits millions of keys.
    static constexpr std::size_t kRegisterSlots = std::size_t{1} << 21; // 32 MiB
    explicit KeyIndexBuilder(std::size_t register_slots = kRegisterSlots);
    ~KeyIndexBuilder();
    KeyIndexBuilder(const KeyIndexBuilder &) = delete;
    KeyIndexBuilder &operator=(const KeyIndexBuilder &) = delete;

    // Refuses a key that is not greater than the one before; its value is the
    // number of keys inserted before it.
    std::expected<void, std::string> insert(std::string_view key);
    std::uint64_t size() const { return count_; }
    // The whole file. The builder is spent afterwards.
    std::vector<std::uint8_t> finish();

private:
    struct Transition {
        std::uint8_t label;
        std::uint64_t target; // address, once the node below is written
        std::uint64_t count;  // keys below the transition
    };
    struct Pending {
        bool final = false;
        std::vector<Transition> transitions;
    };
    struct Written {
        std::uint64_t address;
        std::uint64_t count;
    };
    Written write_node(const Pending &node);
    void freeze_to(std::size_t depth);
    std::optional<std::uint64_t> find_equal(std::span<const std::uint8_t> node, std::uint64_t hash) const;
    void remember(std::uint64_t address, std::uint32_t length, std::uint64_t hash);

    std::vector<std::uint8_t> bytes_;
    std::vector<Pending> stack_; // the nodes on the path of the last key, root first
    std::size_t used_ = 1;       // how many of them are on the path now
    std::string last_;
    std::uint64_t count_ = 0;
    std::vector<std::uint8_t> scratch_;
    struct Slot {
        std::uint64_t address_plus_one = 0;
        std::uint32_t length = 0;
        std::uint32_t tag = 0;
    };
    std::vector<Slot> register_;
};

// An opened keys.fst; the opener checks every node, so the walks trust them.
class KeyIndex {
public:
    // Refuses bytes that are too short, damaged, or of another version.
    static std::expected<KeyIndex, std::string> open(std::vector<std::uint8_t> bytes);

    std::uint64_t size() const { return keys_; }
    std::optional<std::uint64_t> get(std::string_view key) const;

    struct Node {
        bool final = false;
        std::uint32_t transitions = 0;
        std::uint64_t first = 0; // byte position of the first transition
    };
    struct Transition {
        std::uint8_t label = 0;
        std::uint64_t output = 0;
        std::uint64_t target = 0;
        std::uint64_t next = 0; // byte position of the following transition
    };
    std::uint64_t root() const { return root_; }
    Node node(std::uint64_t address) const;
    Transition transition(std::uint64_t position) const;

    // Every key beginning with `prefix`, with its value, in ascending order;
    // `visit` returns false to stop.
    template <typename Visit>
    std::expected<void, std::string> for_each_with_prefix(std::string_view prefix, Visit visit) const;
    template <typename Visit> std::expected<void, std::string> for_each(Visit visit) const {
        return for_each_with_prefix({}, visit);
    }

    // The value of every key that a deterministic automaton accepts as a
    // whole. Only branches on which the automaton is still alive are followed,
    // so the work follows the keys near what it accepts. The automaton gives
    // start(), next(state, byte) (0 for dead) and accepts(state).
    template <typename Automaton, typename Visit>
    std::expected<void, std::string> for_each_accepted(const Automaton &automaton, Visit visit) const;

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t keys_ = 0;
    std::uint64_t root_ = 0;
};

template <typename Visit>
std::expected<void, std::string> KeyIndex::for_each_with_prefix(std::string_view prefix, Visit visit) const {
    std::uint64_t address = root_;
    std::uint64_t value = 0;
    for (char ch : prefix) {
        const Node n = node(address);
        bool moved = false;
        std::uint64_t at = n.first;
        for (std::uint32_t i = 0; i < n.transitions && !moved; ++i) {
            const Transition t = transition(at);
            at = t.next;
            if (t.label != static_cast<std::uint8_t>(ch)) continue;
            address = t.target;
            value += t.output;
            moved = true;
        }
        if (!moved) return {};
    }
    std::string key(prefix);
    struct Frame {
        std::uint64_t at;
        std::uint32_t remaining;
        std::uint64_t value;
        std::size_t depth;
    };
    const Node start = node(address);
    if (start.final && !visit(std::string_view(key), value)) return {};
    std::vector<Frame> stack{{start.first, start.transitions, value, key.size()}};
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.remaining == 0) {
            stack.pop_back();
            continue;
        }
        const Transition t = transition(top.at);
        top.at = t.next;
        --top.remaining;
        const std::uint64_t reached = top.value + t.output;
        const std::size_t depth = top.depth;
        key.resize(depth);
        key.push_back(static_cast<char>(t.label));
        const Node below = node(t.target);
        if (below.final && !visit(std::string_view(key), reached)) return {};
        stack.push_back({below.first, below.transitions, reached, depth + 1});
    }
    return {};
}

template <typename Automaton, typename Visit>
std::expected<void, std::string> KeyIndex::for_each_accepted(const Automaton &automaton, Visit visit) const {
    struct Frame {
        std::uint64_t at;
        std::uint32_t remaining;
        std::uint32_t state;
        std::uint64_t value;
    };
    const Node start = node(root_);
    const auto first = automaton.start();
    if (start.final && automaton.accepts(first)) visit(std::uint64_t{0});
    std::vector<Frame> stack{{start.first, start.transitions, first, 0}};
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.remaining == 0) {
            stack.pop_back();
            continue;
        }
        const Transition t = transition(top.at);
        top.at = t.next;
        --top.remaining;
        const auto state = automaton.next(top.state, t.label);
        if (state == 0) continue;
        const std::uint64_t reached = top.value + t.output;
        const Node below = node(t.target);
        if (below.final && automaton.accepts(state)) visit(reached);
        if (below.transitions != 0) stack.push_back({below.first, below.transitions, state, reached});
    }
    return {};
}

} // namespace indexer
