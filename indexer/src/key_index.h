// keys.fst: an acyclic finite-state transducer from index keys (bytes) to
// their rank, the key's line number in postings.tsv.
//
// Layout (integers little-endian):
//   header  "LYROKEYS", u32 version
//   nodes   each written after every node it points to, and read backwards
//           from its last byte, which is its address. The root is the last.
//   footer  u64 key count, u64 root address, u32 CRC-32 of everything before
//           it, "SYEKORYL"
//
// A node's last byte: bit 7 set marks a node with one transition whose
// target is the node written just before it (a chain of unshared key tails,
// the common case); bit 6 marks a final node. For such a node the low six
// bits name the label from a table of the key bytes (space, digits, letters),
// or 0 when the label byte stands before. With bit 7 clear and bit 5 set, the
// node has one transition to a node further back (where a key's tail joins a
// shared suffix): the low five bits name the label from space and the
// letters, or 0 when the label byte stands first, and before the last byte
// stands the target as a distance back from the node's first byte, in as many
// bytes as the last byte's own address takes, so that no width is stored.
// Otherwise the low five bits give the transition count (31: a byte before it
// holds the count less 31), and before that stand a byte of field widths
// (high nibble: output bytes 0-8, low nibble: target bytes 1-8), the labels in
// ascending order, the targets as distances back from the node's first byte,
// and the outputs, each field of fixed width so that a label can be found
// without decoding the others.
//
// A transition's output is the number of keys of its node that sort before
// it (the node's own key when final, then the keys under earlier labels), so
// a key's value is the sum of the outputs on its path. Equal nodes met again
// while still in the builder's register are shared. Walks check every node
// they decode (bounds, targets strictly below, labels ascending), so damaged
// bytes that pass the checksum end a walk with an error rather than a crash;
// enumerations also check that labels ascend, so keys come out in order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace indexer {

inline constexpr std::uint32_t kKeyIndexVersion = 3;
inline constexpr std::size_t kKeyIndexHeaderBytes = 12;
inline constexpr std::size_t kKeyIndexFooterBytes = 28;

// The node bytes' flags and the labels a chain node names in its one byte
// (the bytes of normalised keys); walks decode nodes inline, so they live here.
namespace key_index_detail {
inline constexpr std::uint8_t kChainFlag = 0x80;
inline constexpr std::uint8_t kFinalFlag = 0x40;
inline constexpr std::uint8_t kLowBits = 0x3F;
inline constexpr std::uint8_t kJumpFlag = 0x20;
inline constexpr std::uint8_t kBranchBits = 0x1F;
inline constexpr std::uint32_t kCountInNextByte = 0x1F;
inline constexpr std::uint32_t kMaxTransitions = 256;
inline constexpr std::string_view kChainLabels = " 0123456789abcdefghijklmnopqrstuvwxyz";
inline constexpr std::string_view kJumpLabels = " abcdefghijklmnopqrstuvwxyz";
// The bytes of a jump node's target: as many as its last byte's address takes,
// which is more than any distance back from it can need.
constexpr std::uint8_t jump_width(std::uint64_t address) {
    std::uint8_t w = 1;
    while (w < 8 && (address >> (8 * w)) != 0) ++w;
    return w;
}
} // namespace key_index_detail

// The CRC-32 kept in the footer, over everything before it.
std::uint32_t key_index_checksum(std::span<const std::uint8_t> bytes);

// Builds from keys given in strictly ascending byte order; values are ranks.
class KeyIndexBuilder {
public:
    // The register's slot count (a power of two, at least 2) trades sharing
    // for memory; the default suits millions of keys.
    static constexpr std::size_t kRegisterSlots = std::size_t{1} << 20; // 8 MiB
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
        bool fresh;           // the target was just written, so nothing else points to it yet
    };
    struct Pending {
        bool final = false;
        std::vector<Transition> transitions;
    };
    struct Written {
        std::uint64_t address;
        std::uint64_t count;
        bool fresh;
    };
    Written write_node(const Pending &node, bool share);
    void freeze_to(std::size_t depth);
    bool equals_written(std::uint64_t address, const Pending &node) const;

    std::vector<std::uint8_t> bytes_;
    std::vector<Pending> stack_; // the nodes on the path of the last key, root first
    std::size_t used_ = 1;       // how many of them are on the path now
    std::string last_;
    std::uint64_t count_ = 0;
    // Half the hash picks the set, the other half is kept to tell nodes
    // apart; a node past 4 GiB is not entered, which costs sharing only.
    struct Slot {
        std::uint32_t address_plus_one = 0;
        std::uint32_t tag = 0;
    };
    struct FreeRegister {
        void operator()(Slot *slots) const;
    };
    std::unique_ptr<Slot[], FreeRegister> register_;
    std::size_t register_size_ = 0;
};

// An opened keys.fst. Opening checks the header, footer, version, checksum
// and root; walks check each node they meet.
class KeyIndex {
public:
    static std::expected<KeyIndex, std::string> open(std::vector<std::uint8_t> bytes);

    std::uint64_t size() const { return keys_; }
    std::optional<std::uint64_t> get(std::string_view key) const;

    // A decoded node; `ok` is false when its bytes are damaged.
    struct Node {
        bool ok = false;
        bool final = false;
        std::uint32_t transitions = 0;
        std::uint64_t start = 0; // first byte
        // One transition, to the node just before or further back: its
        // label and target.
        bool chain = false;
        std::uint8_t chain_label = 0;
        std::uint64_t chain_target = 0;
        // Fixed-width fields of the other nodes.
        std::uint64_t labels = 0;
        std::uint64_t targets = 0;
        std::uint64_t outputs = 0;
        std::uint8_t target_width = 0;
        std::uint8_t output_width = 0;
    };
    Node node(std::uint64_t address) const;
    std::uint8_t label(const Node &n, std::uint32_t i) const {
        return n.chain ? n.chain_label : bytes_[n.labels + i];
    }
    // The target of transition i, or nothing when it does not lie below the node.
    std::optional<std::uint64_t> target(const Node &n, std::uint32_t i) const;
    std::uint64_t output(const Node &n, std::uint32_t i) const;
    // Labels strictly ascending: what every written node has.
    bool labels_ascending(const Node &n) const;
    // The transition with `label`, or n.transitions when there is none.
    std::uint32_t find(const Node &n, std::uint8_t label) const;
    std::uint64_t root() const { return root_; }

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
    // start(), next(state, byte) (0 for dead), accepts(state), and, since
    // most states die on all but a few bytes, others_live(state) (whether a
    // byte outside live_bytes(state) can lead anywhere) and live_bytes(state)
    // (ascending).
    template <typename Automaton, typename Visit>
    std::expected<void, std::string> for_each_accepted(const Automaton &automaton, Visit visit) const;
    // The value of every key that any of the automata accepts, once each, in
    // one walk: the same as one walk per automaton, but the nodes that several
    // of them pass through are read once.
    template <typename Automaton, typename Visit>
    std::expected<void, std::string> for_each_accepted_by_any(std::span<const Automaton> automata, Visit visit) const;

private:
    std::uint64_t read_le(std::uint64_t at, std::uint8_t width) const {
        std::uint64_t v = 0;
        for (std::uint8_t k = 0; k < width; ++k) v |= std::uint64_t{bytes_[at + k]} << (8 * k);
        return v;
    }
    static std::string damaged(std::uint64_t address);

    std::vector<std::uint8_t> bytes_;
    std::uint64_t keys_ = 0;
    std::uint64_t root_ = 0;
};

inline KeyIndex::Node KeyIndex::node(std::uint64_t address) const {
    Node n;
    if (address < kKeyIndexHeaderBytes || address >= bytes_.size()) return n;
    const std::uint8_t head = bytes_[address];
    n.final = (head & key_index_detail::kFinalFlag) != 0;
    if (head & key_index_detail::kChainFlag) {
        const std::uint8_t code = head & key_index_detail::kLowBits;
        if (code > key_index_detail::kChainLabels.size()) return n;
        n.chain = true;
        n.transitions = 1;
        n.start = code ? address : address - 1;
        n.chain_label = code ? static_cast<std::uint8_t>(key_index_detail::kChainLabels[code - 1]) : bytes_[address - 1];
        n.chain_target = n.start - 1;
        // The target, the node just before, must lie in the node area too.
        n.ok = n.start > kKeyIndexHeaderBytes;
        return n;
    }
    if (head & key_index_detail::kJumpFlag) {
        const std::uint8_t code = head & key_index_detail::kBranchBits;
        if (code > key_index_detail::kJumpLabels.size()) return n;
        const std::uint8_t width = key_index_detail::jump_width(address);
        if (address < kKeyIndexHeaderBytes + width + (code ? 0 : 1)) return n;
        n.chain = true;
        n.transitions = 1;
        n.start = address - width - (code ? 0 : 1);
        n.chain_label = code ? static_cast<std::uint8_t>(key_index_detail::kJumpLabels[code - 1]) : bytes_[n.start];
        const std::uint64_t delta = read_le(address - width, width);
        if (delta == 0 || delta > n.start - kKeyIndexHeaderBytes) return n;
        n.chain_target = n.start - delta;
        n.ok = true;
        return n;
    }
    std::uint64_t at = address;
    std::uint32_t count = head & key_index_detail::kBranchBits;
    if (count == key_index_detail::kCountInNextByte) {
        if (at == kKeyIndexHeaderBytes) return n;
        count += bytes_[--at];
        if (count > key_index_detail::kMaxTransitions) return n;
    }
    n.transitions = count;
    if (count == 0) {
        n.start = at;
        n.ok = true;
        return n;
    }
    if (at == kKeyIndexHeaderBytes) return n;
    const std::uint8_t widths = bytes_[--at];
    n.target_width = widths & 0x0F;
    n.output_width = widths >> 4;
    if (n.target_width == 0 || n.target_width > 8 || n.output_width > 8) return n;
    const std::uint64_t need = std::uint64_t{count} * (1 + n.target_width + n.output_width);
    if (at < kKeyIndexHeaderBytes + need) return n;
    n.labels = at - count;
    n.targets = n.labels - std::uint64_t{count} * n.target_width;
    n.outputs = n.targets - std::uint64_t{count} * n.output_width;
    n.start = n.outputs;
    n.ok = true;
    return n;
}

inline std::optional<std::uint64_t> KeyIndex::target(const Node &n, std::uint32_t i) const {
    if (n.chain) return n.chain_target;
    const std::uint64_t delta = read_le(n.targets + std::uint64_t{i} * n.target_width, n.target_width);
    if (delta == 0 || delta > n.start - kKeyIndexHeaderBytes) return std::nullopt;
    return n.start - delta;
}

inline std::uint64_t KeyIndex::output(const Node &n, std::uint32_t i) const {
    if (n.chain) return n.final ? 1 : 0;
    return read_le(n.outputs + std::uint64_t{i} * n.output_width, n.output_width);
}

inline std::uint32_t KeyIndex::find(const Node &n, std::uint8_t wanted) const {
    if (n.chain) return n.chain_label == wanted ? 0 : 1;
    const std::uint8_t *first = bytes_.data() + n.labels;
    const std::uint8_t *last = first + n.transitions;
    const std::uint8_t *at = n.transitions <= 8 ? std::find(first, last, wanted) : std::lower_bound(first, last, wanted);
    if (at == last || *at != wanted) return n.transitions;
    return static_cast<std::uint32_t>(at - first);
}

template <typename Visit>
std::expected<void, std::string> KeyIndex::for_each_with_prefix(std::string_view prefix, Visit visit) const {
    std::uint64_t address = root_;
    std::uint64_t value = 0;
    for (char ch : prefix) {
        const Node n = node(address);
        if (!n.ok) return std::unexpected(damaged(address));
        const std::uint32_t i = find(n, static_cast<std::uint8_t>(ch));
        if (i == n.transitions) return {};
        const auto below = target(n, i);
        if (!below) return std::unexpected(damaged(address));
        value += output(n, i);
        address = *below;
    }
    std::string key(prefix);
    struct Frame {
        Node node;
        std::uint64_t address;
        std::uint32_t next;
        std::uint64_t value;
        std::size_t depth;
    };
    const Node start = node(address);
    if (!start.ok || !labels_ascending(start)) return std::unexpected(damaged(address));
    if (start.final && !visit(std::string_view(key), value)) return {};
    std::vector<Frame> stack{{start, address, 0, value, key.size()}};
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.next == top.node.transitions) {
            stack.pop_back();
            continue;
        }
        const std::uint32_t i = top.next++;
        const auto below = target(top.node, i);
        if (!below) return std::unexpected(damaged(top.address));
        const std::uint64_t reached = top.value + output(top.node, i);
        const std::size_t depth = top.depth;
        key.resize(depth);
        key.push_back(static_cast<char>(label(top.node, i)));
        const Node n = node(*below);
        if (!n.ok || !labels_ascending(n)) return std::unexpected(damaged(*below));
        if (n.final && !visit(std::string_view(key), reached)) return {};
        if (n.transitions != 0) stack.push_back({n, *below, 0, reached, depth + 1});
    }
    return {};
}

template <typename Automaton, typename Visit>
std::expected<void, std::string> KeyIndex::for_each_accepted(const Automaton &automaton, Visit visit) const {
    // A key's value is the sum of the outputs on its path, but only the few
    // accepted keys need it: it is added up from the stack when one is met,
    // so the walk never reads the output fields of the many nodes it merely
    // passes through (each a likely cache miss).
    struct Frame {
        Node node;
        std::uint64_t address;
        std::uint32_t next;  // transition, or position in the live bytes
        std::uint32_t taken; // the transition followed last
        std::uint32_t state;
    };
    const Node start = node(root_);
    if (!start.ok) return std::unexpected(damaged(root_));
    const auto first = automaton.start();
    if (start.final && automaton.accepts(first)) visit(std::uint64_t{0});
    std::vector<Frame> stack{{start, root_, 0, 0, first}};
    while (!stack.empty()) {
        Frame &top = stack.back();
        const Node &n = top.node;
        std::uint32_t i = n.transitions;
        if (automaton.others_live(top.state)) {
            // Most bytes still lead somewhere: look at every label. The
            // children lie far apart in the file, so ask for all of them
            // from memory at once rather than wait for each in turn.
            if (top.next == 0 && !n.chain)
                for (std::uint32_t t = 0; t < n.transitions; ++t)
                    if (automaton.next(top.state, label(n, t)) != 0)
                        if (const auto below = target(n, t)) __builtin_prefetch(bytes_.data() + *below);
            while (top.next < n.transitions && i == n.transitions) {
                const std::uint32_t t = top.next++;
                if (automaton.next(top.state, label(n, t)) != 0) i = t;
            }
        } else {
            // Only a few bytes do: look those up.
            const auto live = automaton.live_bytes(top.state);
            if (top.next == 0 && !n.chain && live.size() > 1)
                for (const std::uint8_t byte : live)
                    if (const std::uint32_t t = find(n, byte); t != n.transitions)
                        if (const auto below = target(n, t)) __builtin_prefetch(bytes_.data() + *below);
            while (top.next < live.size() && i == n.transitions) i = find(n, live[top.next++]);
        }
        if (i == n.transitions) {
            stack.pop_back();
            continue;
        }
        top.taken = i;
        const auto state = automaton.next(top.state, label(n, i));
        const auto below = target(n, i);
        if (!below) return std::unexpected(damaged(top.address));
        const Node child = node(*below);
        if (!child.ok) return std::unexpected(damaged(*below));
        if (child.final && automaton.accepts(state)) {
            std::uint64_t reached = 0;
            for (const Frame &f : stack) reached += output(f.node, f.taken);
            visit(reached);
        }
        if (child.transitions != 0) stack.push_back({child, *below, 0, 0, state});
    }
    return {};
}

template <typename Automaton, typename Visit>
std::expected<void, std::string> KeyIndex::for_each_accepted_by_any(std::span<const Automaton> automata,
                                                                    Visit visit) const {
    // Each frame carries the automata still alive at its node with their
    // states, so the nodes near the root, which every automaton passes
    // through, are read once for all of them. Values are added up from the
    // stack for accepted keys only, as in for_each_accepted.
    struct Live {
        std::uint32_t which;
        std::uint32_t state;
    };
    struct Frame {
        Node node;
        std::uint64_t address;
        std::uint32_t next;  // transition, or position in the frame's bytes
        std::uint32_t taken; // the transition followed last
        std::uint32_t live_at, live_count;
        std::uint32_t bytes_at, bytes_count; // when every label is to be tried, none
        bool every_label;
    };
    std::vector<Live> lives;
    std::vector<std::uint8_t> bytes;
    std::vector<Frame> stack;
    auto accepted = [&](std::size_t from) {
        for (std::size_t k = from; k < lives.size(); ++k)
            if (automata[lives[k].which].accepts(lives[k].state)) return true;
        return false;
    };
    auto alive_after = [&](const Frame &f, std::uint8_t byte) {
        for (std::uint32_t k = f.live_at; k < f.live_at + f.live_count; ++k)
            if (automata[lives[k].which].next(lives[k].state, byte) != 0) return true;
        return false;
    };
    // Where most bytes still lead somewhere, every label is tried; else only
    // the bytes some automaton can still take. The children lie far apart in
    // the file, so all that will be followed are asked for from memory at
    // once rather than waited for in turn.
    auto push = [&](const Node &n, std::uint64_t address, std::uint32_t live_at) {
        Frame f{n, address, 0, 0, live_at, static_cast<std::uint32_t>(lives.size()) - live_at,
                static_cast<std::uint32_t>(bytes.size()), 0, false};
        for (std::uint32_t k = f.live_at; k < f.live_at + f.live_count && !f.every_label; ++k)
            f.every_label = automata[lives[k].which].others_live(lives[k].state);
        if (f.every_label) {
            if (!n.chain)
                for (std::uint32_t t = 0; t < n.transitions; ++t)
                    if (alive_after(f, label(n, t)))
                        if (const auto below = target(n, t)) __builtin_prefetch(bytes_.data() + *below);
        } else {
            for (std::uint32_t k = f.live_at; k < f.live_at + f.live_count; ++k) {
                const auto live = automata[lives[k].which].live_bytes(lives[k].state);
                bytes.insert(bytes.end(), live.begin(), live.end());
            }
            if (f.live_count > 1) {
                std::sort(bytes.begin() + f.bytes_at, bytes.end());
                bytes.erase(std::unique(bytes.begin() + f.bytes_at, bytes.end()), bytes.end());
            }
            f.bytes_count = static_cast<std::uint32_t>(bytes.size()) - f.bytes_at;
            if (!n.chain && f.bytes_count > 1)
                for (std::uint32_t k = f.bytes_at; k < f.bytes_at + f.bytes_count; ++k)
                    if (const std::uint32_t t = find(n, bytes[k]); t != n.transitions)
                        if (const auto below = target(n, t)) __builtin_prefetch(bytes_.data() + *below);
        }
        stack.push_back(f);
    };

    const Node start = node(root_);
    if (!start.ok) return std::unexpected(damaged(root_));
    for (std::uint32_t k = 0; k < automata.size(); ++k) lives.push_back({k, automata[k].start()});
    if (start.final && accepted(0)) visit(std::uint64_t{0});
    push(start, root_, 0);
    while (!stack.empty()) {
        Frame &top = stack.back();
        const Node &n = top.node;
        const auto child_at = static_cast<std::uint32_t>(lives.size());
        std::uint32_t i = n.transitions;
        while (i == n.transitions) {
            std::uint32_t t = 0;
            if (top.every_label) {
                if (top.next == n.transitions) break;
                t = top.next++;
            } else {
                if (top.next == top.bytes_count) break;
                t = find(n, bytes[top.bytes_at + top.next++]);
                if (t == n.transitions) continue;
            }
            const std::uint8_t byte = label(n, t);
            for (std::uint32_t k = top.live_at; k < top.live_at + top.live_count; ++k)
                if (const auto state = automata[lives[k].which].next(lives[k].state, byte); state != 0)
                    lives.push_back({lives[k].which, state});
            if (lives.size() != child_at) i = t;
        }
        if (i == n.transitions) {
            lives.resize(top.live_at);
            bytes.resize(top.bytes_at);
            stack.pop_back();
            continue;
        }
        top.taken = i;
        const auto below = target(n, i);
        if (!below) return std::unexpected(damaged(top.address));
        const Node child = node(*below);
        if (!child.ok) return std::unexpected(damaged(*below));
        if (child.final && accepted(child_at)) {
            std::uint64_t reached = 0;
            for (const Frame &f : stack) reached += output(f.node, f.taken);
            visit(reached);
        }
        if (child.transitions != 0)
            push(child, *below, child_at);
        else
            lives.resize(child_at);
    }
    return {};
}

} // namespace indexer
