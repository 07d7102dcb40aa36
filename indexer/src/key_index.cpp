#include "key_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace indexer {

namespace {

constexpr std::array<std::uint8_t, 8> kHeaderMagic = {'L', 'Y', 'R', 'O', 'K', 'E', 'Y', 'S'};
constexpr std::array<std::uint8_t, 8> kFooterMagic = {'S', 'Y', 'E', 'K', 'O', 'R', 'Y', 'L'};
constexpr std::uint8_t kFinalFlag = 0x01;
constexpr std::uint32_t kMaxTransitions = 256;

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    // Spread the bits, since the register probes by the low ones.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

void put_varint(std::vector<std::uint8_t> &out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_le(std::vector<std::uint8_t> &out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t get_le(std::span<const std::uint8_t> bytes, std::size_t at, int count) {
    std::uint64_t v = 0;
    for (int i = 0; i < count; ++i) v |= std::uint64_t{bytes[at + static_cast<std::size_t>(i)]} << (8 * i);
    return v;
}

// A varint that ends before `end`, at most ten bytes, no bits beyond 64.
std::optional<std::uint64_t> get_varint(std::span<const std::uint8_t> bytes, std::uint64_t &at, std::uint64_t end) {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (at >= end) return std::nullopt;
        const std::uint8_t b = bytes[at++];
        const std::uint64_t part = b & 0x7F;
        if (shift == 63 && part > 1) return std::nullopt;
        v |= part << shift;
        if (!(b & 0x80)) return v;
    }
    return std::nullopt;
}

std::uint64_t read_varint_trusted(const std::vector<std::uint8_t> &bytes, std::uint64_t &at) {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
        const std::uint8_t b = bytes[at++];
        v |= std::uint64_t{b & 0x7Fu} << shift;
        if (!(b & 0x80)) break;
    }
    return v;
}

std::string damaged_at(std::uint64_t address) {
    return "Key index node at byte " + std::to_string(address) + " is damaged";
}

} // namespace

std::uint32_t key_index_checksum(std::span<const std::uint8_t> bytes) { return crc32(bytes); }

KeyIndexBuilder::KeyIndexBuilder(std::size_t register_slots) : stack_(1) {
    bytes_.assign(kHeaderMagic.begin(), kHeaderMagic.end());
    put_le(bytes_, kKeyIndexVersion, 4);
    register_.resize(std::max<std::size_t>(std::bit_floor(register_slots), 2));
}

KeyIndexBuilder::~KeyIndexBuilder() = default;

// The register is a fixed two-way table of recently written nodes: a node
// equal to one still in it is shared. Common suffixes stay in it; a rare one
// may be pushed out and written again, which costs bytes, never correctness,
// and the fixed size keeps every look-up to one cache-sized table.
std::optional<std::uint64_t> KeyIndexBuilder::find_equal(std::span<const std::uint8_t> node,
                                                         std::uint64_t hash) const {
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    const std::size_t set = (static_cast<std::size_t>(hash) & (register_.size() / 2 - 1)) * 2;
    for (std::size_t i = set; i < set + 2; ++i) {
        const Slot &slot = register_[i];
        if (slot.address_plus_one != 0 && slot.tag == tag && slot.length == node.size() &&
            std::memcmp(bytes_.data() + slot.address_plus_one - 1, node.data(), node.size()) == 0)
            return slot.address_plus_one - 1;
    }
    return std::nullopt;
}

void KeyIndexBuilder::remember(std::uint64_t address, std::uint32_t length, std::uint64_t hash) {
    const std::size_t set = (static_cast<std::size_t>(hash) & (register_.size() / 2 - 1)) * 2;
    register_[set + 1] = register_[set]; // the older entry makes way
    register_[set] = {address + 1, length, static_cast<std::uint32_t>(hash >> 32)};
}

KeyIndexBuilder::Written KeyIndexBuilder::write_node(const Pending &node) {
    scratch_.clear();
    scratch_.push_back(node.final ? kFinalFlag : 0);
    put_varint(scratch_, node.transitions.size());
    std::uint64_t count = node.final ? 1 : 0;
    for (const Transition &t : node.transitions) {
        scratch_.push_back(t.label);
        put_varint(scratch_, count);
        put_varint(scratch_, t.target);
        count += t.count;
    }
    const std::uint64_t hash = fnv1a(scratch_);
    if (auto same = find_equal(scratch_, hash)) return {*same, count};
    const std::uint64_t address = bytes_.size();
    bytes_.insert(bytes_.end(), scratch_.begin(), scratch_.end());
    remember(address, static_cast<std::uint32_t>(scratch_.size()), hash);
    return {address, count};
}

// Writes every node deeper than `depth` on the last key's path, deepest first.
// The path's nodes stay allocated for the next key, so their transition
// lists are reused rather than made anew for every byte.
void KeyIndexBuilder::freeze_to(std::size_t depth) {
    while (used_ > depth + 1) {
        Pending &node = stack_[used_ - 1];
        const Written w = write_node(node);
        node.final = false;
        node.transitions.clear();
        --used_;
        Transition &into = stack_[used_ - 1].transitions.back();
        into.target = w.address;
        into.count = w.count;
    }
}

std::expected<void, std::string> KeyIndexBuilder::insert(std::string_view key) {
    if (count_ > 0 && !(std::string_view(last_) < key))
        return std::unexpected("Key index keys must be added in strictly ascending byte order");
    std::size_t common = 0;
    if (count_ > 0)
        while (common < last_.size() && common < key.size() && last_[common] == key[common]) ++common;
    freeze_to(common);
    for (std::size_t d = common; d < key.size(); ++d) {
        stack_[used_ - 1].transitions.push_back({static_cast<std::uint8_t>(key[d]), 0, 0});
        if (used_ == stack_.size()) stack_.emplace_back();
        ++used_;
    }
    stack_[used_ - 1].final = true;
    last_.assign(key);
    ++count_;
    return {};
}

std::vector<std::uint8_t> KeyIndexBuilder::finish() {
    freeze_to(0);
    const std::uint64_t root = bytes_.size();
    // The root is written even when an equal node exists, so it is always the last node.
    const Pending &top = stack_.front();
    scratch_.clear();
    scratch_.push_back(top.final ? kFinalFlag : 0);
    put_varint(scratch_, top.transitions.size());
    std::uint64_t count = top.final ? 1 : 0;
    for (const Transition &t : top.transitions) {
        scratch_.push_back(t.label);
        put_varint(scratch_, count);
        put_varint(scratch_, t.target);
        count += t.count;
    }
    bytes_.insert(bytes_.end(), scratch_.begin(), scratch_.end());
    put_le(bytes_, count_, 8);
    put_le(bytes_, root, 8);
    put_le(bytes_, crc32(bytes_), 4);
    bytes_.insert(bytes_.end(), kFooterMagic.begin(), kFooterMagic.end());
    std::vector<std::uint8_t> out;
    out.swap(bytes_);
    register_.clear();
    stack_.assign(1, {});
    used_ = 1;
    return out;
}

std::expected<KeyIndex, std::string> KeyIndex::open(std::vector<std::uint8_t> bytes) {
    const std::span<const std::uint8_t> all(bytes);
    if (all.size() < kKeyIndexHeaderBytes + kKeyIndexFooterBytes + 2)
        return std::unexpected("Key index is too short: " + std::to_string(all.size()) + " bytes");
    if (!std::equal(kHeaderMagic.begin(), kHeaderMagic.end(), all.begin()))
        return std::unexpected("Key index does not begin with its magic bytes");
    const auto version = static_cast<std::uint32_t>(get_le(all, 8, 4));
    if (version != kKeyIndexVersion)
        return std::unexpected("Key index format version " + std::to_string(version) + " is not supported");
    const std::size_t footer = all.size() - kKeyIndexFooterBytes;
    if (!std::equal(kFooterMagic.begin(), kFooterMagic.end(), all.begin() + static_cast<std::ptrdiff_t>(footer + 20)))
        return std::unexpected("Key index does not end with its magic bytes");
    const std::uint64_t keys = get_le(all, footer, 8);
    const std::uint64_t root = get_le(all, footer + 8, 8);
    if (static_cast<std::uint32_t>(get_le(all, footer + 16, 4)) != crc32(all.first(footer + 16)))
        return std::unexpected("Key index checksum does not match its contents");
    if (root < kKeyIndexHeaderBytes || root >= footer)
        return std::unexpected("Key index root lies outside its nodes");

    // Walk every node in file order: each one must decode, point only at nodes
    // written before it, and carry the outputs its targets' key counts give.
    std::vector<std::uint64_t> starts;
    std::vector<std::uint64_t> counts;
    std::uint64_t at = kKeyIndexHeaderBytes;
    while (at < footer) {
        const std::uint64_t address = at;
        const std::uint8_t flags = all[at++];
        if (flags & ~kFinalFlag) return std::unexpected(damaged_at(address));
        auto n = get_varint(all, at, footer);
        if (!n || *n > kMaxTransitions) return std::unexpected(damaged_at(address));
        std::uint64_t count = (flags & kFinalFlag) ? 1 : 0;
        if (count > keys) return std::unexpected(damaged_at(address));
        int previous_label = -1;
        for (std::uint64_t i = 0; i < *n; ++i) {
            if (at >= footer) return std::unexpected(damaged_at(address));
            const int label = all[at++];
            auto output = get_varint(all, at, footer);
            auto target = get_varint(all, at, footer);
            if (!output || !target || label <= previous_label || *output != count)
                return std::unexpected(damaged_at(address));
            previous_label = label;
            auto found = std::lower_bound(starts.begin(), starts.end(), *target);
            if (found == starts.end() || *found != *target) return std::unexpected(damaged_at(address));
            const std::uint64_t below = counts[static_cast<std::size_t>(found - starts.begin())];
            if (below == 0 || below > keys - count) return std::unexpected(damaged_at(address));
            count += below;
        }
        if (count > keys) return std::unexpected(damaged_at(address));
        starts.push_back(address);
        counts.push_back(count);
        if (address == root) {
            if (at != footer) return std::unexpected("Key index root is not its last node");
            if (count != keys) return std::unexpected("Key index key count does not match its nodes");
        }
    }
    if (starts.empty() || starts.back() != root) return std::unexpected("Key index root lies outside its nodes");

    KeyIndex index;
    index.bytes_ = std::move(bytes);
    index.keys_ = keys;
    index.root_ = root;
    return index;
}

KeyIndex::Node KeyIndex::node(std::uint64_t address) const {
    Node n;
    if (address >= bytes_.size()) return n;
    n.final = (bytes_[address] & kFinalFlag) != 0;
    std::uint64_t at = address + 1;
    n.transitions = static_cast<std::uint32_t>(read_varint_trusted(bytes_, at));
    n.first = at;
    return n;
}

KeyIndex::Transition KeyIndex::transition(std::uint64_t position) const {
    Transition t;
    if (position >= bytes_.size()) return t;
    t.label = bytes_[position];
    std::uint64_t at = position + 1;
    t.output = read_varint_trusted(bytes_, at);
    t.target = read_varint_trusted(bytes_, at);
    t.next = at;
    return t;
}

std::optional<std::uint64_t> KeyIndex::get(std::string_view key) const {
    std::uint64_t address = root_;
    std::uint64_t value = 0;
    for (char ch : key) {
        const Node n = node(address);
        std::uint64_t at = n.first;
        bool moved = false;
        for (std::uint32_t i = 0; i < n.transitions; ++i) {
            const Transition t = transition(at);
            at = t.next;
            if (t.label != static_cast<std::uint8_t>(ch)) continue;
            address = t.target;
            value += t.output;
            moved = true;
            break;
        }
        if (!moved) return std::nullopt;
    }
    if (!node(address).final) return std::nullopt;
    return value;
}

} // namespace indexer
