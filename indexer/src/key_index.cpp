#include "key_index.h"

#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <limits>
#include <new>

namespace indexer {

namespace {

constexpr std::array<std::uint8_t, 8> kHeaderMagic = {'L', 'Y', 'R', 'O', 'K', 'E', 'Y', 'S'};
constexpr std::array<std::uint8_t, 8> kFooterMagic = {'S', 'Y', 'E', 'K', 'O', 'R', 'Y', 'L'};

using namespace key_index_detail;

constexpr std::array<std::uint8_t, 256> chain_label_codes() {
    std::array<std::uint8_t, 256> codes{};
    for (std::size_t i = 0; i < kChainLabels.size(); ++i)
        codes[static_cast<std::uint8_t>(kChainLabels[i])] = static_cast<std::uint8_t>(i + 1);
    return codes;
}
constexpr auto kChainLabelCode = chain_label_codes();

constexpr std::array<std::uint8_t, 256> jump_label_codes() {
    std::array<std::uint8_t, 256> codes{};
    for (std::size_t i = 0; i < kJumpLabels.size(); ++i)
        codes[static_cast<std::uint8_t>(kJumpLabels[i])] = static_cast<std::uint8_t>(i + 1);
    return codes;
}
constexpr auto kJumpLabelCode = jump_label_codes();

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // zlib takes lengths as uInt; feed large inputs in pieces.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        const std::size_t n = std::min(kPiece, bytes.size() - at);
        crc = ::crc32(crc, bytes.data() + at, static_cast<uInt>(n));
    }
    return static_cast<std::uint32_t>(crc);
}

void put_le(std::vector<std::uint8_t> &out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t get_le(std::span<const std::uint8_t> bytes, std::size_t at, int count) {
    std::uint64_t v = 0;
    for (int i = 0; i < count; ++i) v |= std::uint64_t{bytes[at + static_cast<std::size_t>(i)]} << (8 * i);
    return v;
}

std::uint8_t width_of(std::uint64_t v) {
    std::uint8_t w = 0;
    while (v != 0) {
        ++w;
        v >>= 8;
    }
    return w;
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h * 0xff51afd7ed558ccdull;
}

} // namespace

std::uint32_t key_index_checksum(std::span<const std::uint8_t> bytes) { return crc32_of(bytes); }

KeyIndexBuilder::KeyIndexBuilder(std::size_t register_slots) : stack_(1) {
    bytes_.assign(kHeaderMagic.begin(), kHeaderMagic.end());
    put_le(bytes_, kKeyIndexVersion, 4);
    // Every node written looks up or stores a slot at random, so in small
    // pages nearly every one would also miss the TLB: ask for huge pages.
    register_size_ = std::max<std::size_t>(std::bit_floor(register_slots), 2);
    const std::size_t bytes = register_size_ * sizeof(Slot);
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    const std::size_t alignment = bytes >= kHugePage ? kHugePage : alignof(Slot);
    void *memory = std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
    if (memory == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    if (alignment == kHugePage) ::madvise(memory, bytes, MADV_HUGEPAGE);
#endif
    auto *slots = static_cast<Slot *>(memory);
    std::uninitialized_value_construct_n(slots, register_size_);
    register_.reset(slots);
}

void KeyIndexBuilder::FreeRegister::operator()(Slot *slots) const { std::free(slots); }

KeyIndexBuilder::~KeyIndexBuilder() = default;

// Whether the node written at `address` has exactly the pending node's
// finality, labels, targets and outputs. Only nodes this builder wrote are
// read here, so they decode.
bool KeyIndexBuilder::equals_written(std::uint64_t address, const Pending &node) const {
    const std::span<const std::uint8_t> b(bytes_);
    const std::uint8_t head = b[address];
    const bool final = (head & kFinalFlag) != 0;
    if (final != node.final) return false;
    const auto &ts = node.transitions;
    if (head & kChainFlag) {
        if (ts.size() != 1) return false;
        const std::uint8_t code = head & kLowBits;
        const std::uint64_t start = code ? address : address - 1;
        const std::uint8_t label = code ? static_cast<std::uint8_t>(kChainLabels[code - 1]) : b[address - 1];
        return label == ts[0].label && ts[0].target == start - 1;
    }
    if (head & kJumpFlag) {
        if (ts.size() != 1) return false;
        const std::uint8_t code = head & kBranchBits;
        const std::uint8_t width = jump_width(address);
        const std::uint64_t start = address - width - (code ? 0 : 1);
        const std::uint8_t label = code ? static_cast<std::uint8_t>(kJumpLabels[code - 1]) : b[start];
        return label == ts[0].label && ts[0].target == start - get_le(b, address - width, width);
    }
    std::uint64_t at = address;
    std::uint32_t n = head & kBranchBits;
    if (n == kCountInNextByte) n += b[--at];
    if (n != ts.size()) return false;
    if (n == 0) return true;
    const std::uint8_t widths = b[--at];
    const std::uint8_t tw = widths & 0x0F;
    const std::uint8_t ow = widths >> 4;
    const std::uint64_t labels = at - n;
    const std::uint64_t targets = labels - std::uint64_t{n} * tw;
    const std::uint64_t outputs = targets - std::uint64_t{n} * ow;
    std::uint64_t before = final ? 1 : 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (b[labels + i] != ts[i].label) return false;
        if (outputs - get_le(b, targets + std::uint64_t{i} * tw, tw) != ts[i].target) return false;
        if (get_le(b, outputs + std::uint64_t{i} * ow, ow) != before) return false;
        before += ts[i].count;
    }
    return true;
}

KeyIndexBuilder::Written KeyIndexBuilder::write_node(const Pending &node, bool share) {
    const auto &ts = node.transitions;
    std::uint64_t count = node.final ? 1 : 0;
    std::uint64_t hash = node.final ? 0x51 : 0x17;
    for (const Transition &t : ts) {
        hash = mix(mix(hash, t.label), t.target);
        count += t.count;
    }
    // The register: a fixed two-way table of recently written nodes. Common
    // suffixes stay in it; a rare one may be pushed out and written again,
    // which costs bytes, never correctness.
    const std::size_t set = (static_cast<std::size_t>(hash) & (register_size_ / 2 - 1)) * 2;
    __builtin_prefetch(&register_[set], 1);
    // A node pointing at a node that was just written cannot equal any node
    // written before, since none of those points there: no look-up needed.
    if (std::any_of(ts.begin(), ts.end(), [](const Transition &t) { return t.fresh; })) share = false;
    if (share)
        for (std::size_t i = set; i < set + 2; ++i) {
            const Slot &slot = register_[i];
            if (slot.address_plus_one != 0 && slot.tag == static_cast<std::uint32_t>(hash >> 32) &&
                equals_written(slot.address_plus_one - 1, node))
                return {slot.address_plus_one - 1, count, false};
        }

    const std::uint64_t start = bytes_.size();
    const std::uint8_t final_bit = node.final ? kFinalFlag : 0;
    if (ts.size() == 1 && ts[0].target + 1 == start) {
        const std::uint8_t code = kChainLabelCode[ts[0].label];
        if (code == 0) bytes_.push_back(ts[0].label);
        bytes_.push_back(static_cast<std::uint8_t>(kChainFlag | final_bit | code));
    } else if (ts.size() == 1) {
        // The target's width follows from where the last byte lands, which
        // in turn depends on the width.
        const std::uint8_t code = kJumpLabelCode[ts[0].label];
        const std::uint64_t label_bytes = code ? 0 : 1;
        std::uint8_t width = 1;
        while (jump_width(start + label_bytes + width) > width) ++width;
        if (code == 0) bytes_.push_back(ts[0].label);
        put_le(bytes_, start - ts[0].target, width);
        bytes_.push_back(static_cast<std::uint8_t>(kJumpFlag | final_bit | code));
    } else {
        std::uint64_t max_delta = 1;
        std::uint64_t max_output = 0;
        std::uint64_t before = node.final ? 1 : 0;
        for (const Transition &t : ts) {
            max_delta = std::max(max_delta, start - t.target);
            max_output = std::max(max_output, before);
            before += t.count;
        }
        const std::uint8_t tw = width_of(max_delta);
        const std::uint8_t ow = width_of(max_output);
        before = node.final ? 1 : 0;
        for (const Transition &t : ts) {
            put_le(bytes_, before, ow);
            before += t.count;
        }
        for (const Transition &t : ts) put_le(bytes_, start - t.target, tw);
        for (const Transition &t : ts) bytes_.push_back(t.label);
        if (!ts.empty()) bytes_.push_back(static_cast<std::uint8_t>(ow << 4 | tw));
        const auto n = static_cast<std::uint32_t>(ts.size());
        if (n >= kCountInNextByte) bytes_.push_back(static_cast<std::uint8_t>(n - kCountInNextByte));
        bytes_.push_back(static_cast<std::uint8_t>(final_bit | std::min(n, kCountInNextByte)));
    }
    const std::uint64_t address = bytes_.size() - 1;
    // A bit of the hash picks the way to replace: moving the older entry
    // would read the set first, and that read, a cache miss for nearly every
    // node, was most of the build's time; a store alone need not wait.
    if (address < std::numeric_limits<std::uint32_t>::max())
        register_[set + ((hash >> 31) & 1)] = {static_cast<std::uint32_t>(address + 1), static_cast<std::uint32_t>(hash >> 32)};
    return {address, count, true};
}

// Writes every node deeper than `depth` on the last key's path, deepest first.
// The path's nodes stay allocated for the next key, so their transition
// lists are reused rather than made anew for every byte.
void KeyIndexBuilder::freeze_to(std::size_t depth) {
    while (used_ > depth + 1) {
        Pending &node = stack_[used_ - 1];
        const Written w = write_node(node, true);
        node.final = false;
        node.transitions.clear();
        --used_;
        Transition &into = stack_[used_ - 1].transitions.back();
        into.target = w.address;
        into.count = w.count;
        into.fresh = w.fresh;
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
        stack_[used_ - 1].transitions.push_back({static_cast<std::uint8_t>(key[d]), 0, 0, false});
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
    // The root is written even when an equal node exists, so it is always the last node.
    const std::uint64_t root = write_node(stack_.front(), false).address;
    put_le(bytes_, count_, 8);
    put_le(bytes_, root, 8);
    put_le(bytes_, crc32_of(bytes_), 4);
    bytes_.insert(bytes_.end(), kFooterMagic.begin(), kFooterMagic.end());
    std::vector<std::uint8_t> out;
    out.swap(bytes_);
    register_.reset();
    register_size_ = 0;
    stack_.assign(1, {});
    used_ = 1;
    return out;
}

std::string KeyIndex::damaged(std::uint64_t address) {
    return "Key index node at byte " + std::to_string(address) + " is damaged";
}

std::expected<KeyIndex, std::string> KeyIndex::open(std::vector<std::uint8_t> bytes) {
    const std::span<const std::uint8_t> all(bytes);
    if (all.size() < kKeyIndexHeaderBytes + kKeyIndexFooterBytes + 1)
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
    if (static_cast<std::uint32_t>(get_le(all, footer + 16, 4)) != crc32_of(all.first(footer + 16)))
        return std::unexpected("Key index checksum does not match its contents");
    // The root is the last node: it ends right before the footer.
    if (root + 1 != footer) return std::unexpected("Key index root lies outside its nodes");

    KeyIndex index;
    index.bytes_ = std::move(bytes);
    index.bytes_.resize(footer); // walks never read past the nodes
    index.keys_ = keys;
    index.root_ = root;
    if (!index.node(root).ok) return std::unexpected(damaged(root));
    return index;
}

bool KeyIndex::labels_ascending(const Node &n) const {
    for (std::uint32_t i = 1; i < n.transitions && !n.chain; ++i)
        if (bytes_[n.labels + i] <= bytes_[n.labels + i - 1]) return false;
    return true;
}

std::optional<std::uint64_t> KeyIndex::get(std::string_view key) const {
    std::optional<std::uint64_t> found;
    std::uint64_t address = root_;
    std::uint64_t value = 0;
    for (char ch : key) {
        const Node n = node(address);
        if (!n.ok) return std::nullopt;
        const std::uint32_t i = find(n, static_cast<std::uint8_t>(ch));
        if (i == n.transitions) return std::nullopt;
        const auto below = target(n, i);
        if (!below) return std::nullopt;
        value += output(n, i);
        address = *below;
    }
    const Node last = node(address);
    if (last.ok && last.final) found = value;
    return found;
}

} // namespace indexer
