/*
 * Reads an APEv2 tag that ends at a known offset into records, and turns records back into bytes.
 * Reading runs backwards: the footer gives the size, the size gives the start of the item area and
 * of the optional header, and parse_items then walks the area and passes each item through
 * make_item. No "APETAGEX" at the end means an empty result, while a tag that starts well and then
 * breaks a rule is an error, so callers get a whole tag or none. serialize_tag needs only the
 * records and writes both header and footer, so a tag read without a header is longer by 32 bytes
 * when written.
 */
#include "formats/ape_tag.h"

#include "core/bytes.h"
#include "core/utf8.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace ape {

namespace {

constexpr std::string_view kPreamble = "APETAGEX";
constexpr std::uint32_t kKnownFlagBits = kHasHeader | kIgnoredBit | kIsHeader | kReadOnlyBit;
constexpr std::uint64_t kMaxReadBytes = 16777216;
// Flags 0 to 7 pass this limit; parse_items refuses kind 3 separately.
constexpr std::uint32_t kItemFlagLimit = 8; // read-only bit and the two kind bits

using bytes::append_le32;
using bytes::le32;

// The view borrows the bytes, so it must not outlive the buffer behind them.
std::string_view as_text(ByteView bytes) {
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct Frame {
    std::uint32_t size = 0;
    std::uint32_t count = 0;
    std::uint32_t flags = 0;
};

// Expects all 32 footer bytes, with the preamble already compared by the caller.
Result<Frame> check_footer(ByteView f, std::uint64_t tail_end) {
    const Frame frame{le32(&f[12]), le32(&f[16]), le32(&f[20])};
    const bool reserved_zero = std::all_of(f.begin() + 24, f.end(), [](std::uint8_t b) { return b == 0; });
    // The stored size covers items and footer but not the header, hence the minimum of 32.
    // Bounding it by tail_end keeps the later subtraction from wrapping below zero.
    if (frame.size > tail_end || le32(&f[8]) != kVersion || frame.size < kFrameBytes || frame.size > kMaxTagBytes ||
        frame.count > kMaxItems || (frame.flags & ~kKnownFlagBits) != 0 || (frame.flags & kIsHeader) != 0 ||
        !reserved_zero)
        return std::unexpected("Unsupported APEv2 footer");
    return frame;
}

} // namespace

Result<Bytes> read_span(stream::CallerStream &s, std::uint64_t offset, std::uint64_t length) {
    // Checked before the buffer is allocated, so a large length costs no memory.
    if (length > kMaxReadBytes) return std::unexpected("TAK metadata exceeds 16 MiB");
    if (auto r = stream::seek_to(s, offset); !r) return std::unexpected(stream::kFailedOrCancelled);
    Bytes out(static_cast<std::size_t>(length));
    if (length == 0) return out;
    if (auto r = stream::read_exact(s, out.data(), length); !r) return std::unexpected(r.error().message);
    return out;
}

Result<std::optional<FoundTag>> read_tag(stream::CallerStream &s, std::uint64_t tail_end) {
    if (tail_end < kFrameBytes) return std::optional<FoundTag>();
    auto footer = read_span(s, tail_end - kFrameBytes, kFrameBytes);
    if (!footer) return std::unexpected(footer.error());
    return read_tag_with_footer(s, tail_end, *footer);
}

Result<std::optional<FoundTag>> read_tag_with_footer(stream::CallerStream &s, std::uint64_t tail_end,
                                                     ByteView footer) {
    if (as_text(footer.first(8)) != kPreamble) return std::optional<FoundTag>();
    auto frame = check_footer(footer, tail_end);
    if (!frame) return std::unexpected(frame.error());

    // Header and item area come in one read when the tag has a header.
    const std::uint64_t area_at = tail_end - frame->size;
    const bool has_header = (frame->flags & kHasHeader) != 0;
    if (has_header && area_at < kFrameBytes) return std::unexpected("Missing APEv2 header");
    const std::uint64_t start = has_header ? area_at - kFrameBytes : area_at;
    // With tail_end 1000, size 132 and a header, the area starts at 868 and the header at 836; the
    // read covers 836 to 968, which is 32 header bytes and 100 item bytes. The footer is left out
    // because it is already in hand.
    auto bytes = read_span(s, start, tail_end - kFrameBytes - start);
    if (!bytes) return std::unexpected(bytes.error());
    ByteView area(*bytes);
    if (has_header) {
        const ByteView header = area.first(kFrameBytes);
        area = area.subspan(kFrameBytes);
        // Preamble, version, size and count fill the first 20 bytes and must agree. The flags may
        // differ only by the header bit, so a read-only bit set on one side alone is a mismatch.
        const bool same = std::equal(header.begin(), header.begin() + 20, footer.begin()) &&
                          le32(&header[20]) == (frame->flags | kIsHeader) &&
                          std::all_of(header.begin() + 24, header.end(), [](std::uint8_t b) { return b == 0; });
        if (!same) return std::unexpected("APEv2 header/footer mismatch");
    }
    auto items = parse_items(area, frame->count);
    if (!items) return std::unexpected(items.error());
    return std::optional<FoundTag>(FoundTag{ApeTagRecord{std::move(*items), (frame->flags & kReadOnlyBit) != 0}, start});
}

Result<std::vector<ApeItemRecord>> parse_items(ByteView area, std::uint32_t count) {
    const std::uint64_t a = area.size();
    std::vector<ApeItemRecord> items;
    // The smallest item takes 11 bytes: 8 of lengths and flags, a two-byte key and its NUL. The
    // reservation thus follows the bytes present and not the claimed count.
    items.reserve(std::min<std::uint64_t>(count, a / 11));
    std::set<std::string> seen;
    std::uint64_t x = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (x + 8 > a) return std::unexpected("Truncated APEv2 item");
        const std::uint32_t value_length = le32(&area[x]);
        const std::uint32_t flags = le32(&area[x + 4]);
        if (flags >= kItemFlagLimit || ((flags >> 1) & 3) == 3) return std::unexpected("Unsupported APEv2 item flags");
        const auto key_begin = area.begin() + static_cast<std::ptrdiff_t>(x + 8);
        const auto nul = std::find(key_begin, area.end(), std::uint8_t{0});
        if (nul == area.end()) return std::unexpected("Missing APEv2 key terminator");
        const std::uint64_t k = static_cast<std::uint64_t>(nul - key_begin);
        if (k < kMinKeyBytes || k > kMaxKeyBytes) return std::unexpected("Invalid APEv2 key length");
        const std::string_view key = as_text(area.subspan(x + 8, k));
        if (!utf8::is_valid(key)) return std::unexpected("Invalid APEv2 key");
        // Keys that differ only in ASCII case, such as "Title" and "TITLE", count as duplicates.
        // The NUL was found inside the area, so x + k + 9 is at most a and the subtraction cannot
        // wrap.
        if (!seen.insert(lower_ascii(key)).second || value_length > a - x - k - 9)
            return std::unexpected("Ambiguous/truncated APEv2 item");
        const auto kind = static_cast<ApeItemKind>((flags >> 1) & 3);
        std::string value(as_text(area.subspan(x + 9 + k, value_length)));
        if (kind == ApeItemKind::Text && !utf8::is_valid(value)) return std::unexpected("Invalid APEv2 UTF-8");
        if (kind == ApeItemKind::Locator && !utf8::is_valid(value)) return std::unexpected("Invalid APEv2 locator");
        // make_item is narrower than the UTF-8 check above: a key with an accented letter passes
        // there and fails here.
        auto item = make_item(key, kind, std::move(value), (flags & kReadOnlyBit) != 0);
        if (!item) return std::unexpected(item.error());
        items.push_back(std::move(*item));
        x += 9 + k + value_length;
    }
    // The items must fill the area exactly; a count of zero with bytes left over fails too.
    if (x != a) return std::unexpected("Unexpected bytes inside APEv2 span");
    return items;
}

Result<ApeItemRecord> make_item(std::string_view key, ApeItemKind kind, std::string value, bool read_only) {
    if (key.size() < kMinKeyBytes || key.size() > kMaxKeyBytes)
        return std::unexpected("item key has an invalid length (< 2 || > 255)");
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
    // 0x7E.
    if (!std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x20 && c <= 0x7E; }))
        return std::unexpected("item key contains invalid characters");
    for (std::string_view illegal : {"ID3", "TAG", "OggS", "MP+"})
        if (utf8::equals_ignoring_ascii_case(key, illegal))
            return std::unexpected("key '" + std::string(key) + "' is illegal");
    return ApeItemRecord{std::string(key), kind, std::move(value), read_only};
}

std::uint64_t item_bytes(const ApeTagRecord &tag) {
    std::uint64_t n = 0;
    for (const ApeItemRecord &i : tag.items) n += 9 + i.key.size() + i.value.size();
    return n;
}

Bytes serialize_tag(const ApeTagRecord &tag) {
    if (tag.items.empty()) return {};
    const std::uint64_t items = item_bytes(tag);
    // The header is not counted. One item with key "Title" and value "Song" takes 9 + 5 + 4 = 18
    // bytes, so the stored size is 50 and the whole tag 82.
    const auto tag_size = static_cast<std::uint32_t>(items + kFrameBytes);
    const auto count = static_cast<std::uint32_t>(tag.items.size());
    const std::uint32_t read_only = tag.read_only ? kReadOnlyBit : 0;
    Bytes out;
    out.reserve(static_cast<std::size_t>(items + 2 * kFrameBytes));
    auto frame = [&](std::uint32_t flags) {
        out.insert(out.end(), kPreamble.begin(), kPreamble.end());
        append_le32(out, kVersion);
        append_le32(out, tag_size);
        append_le32(out, count);
        append_le32(out, flags | read_only);
        out.insert(out.end(), 8, 0);
    };
    frame(kHasHeader | kIgnoredBit | kIsHeader);
    for (const ApeItemRecord &i : tag.items) {
        append_le32(out, static_cast<std::uint32_t>(i.value.size()));
        // Mirrors the layout parse_items reads: bit 0 is read-only, the next two bits the kind. A
        // read-only Locator gives 1 | 2 << 1 = 5.
        append_le32(out, static_cast<std::uint32_t>(i.read_only ? 1 : 0) | static_cast<std::uint32_t>(i.kind) << 1);
        out.insert(out.end(), i.key.begin(), i.key.end());
        out.push_back(0);
        out.insert(out.end(), i.value.begin(), i.value.end());
    }
    frame(kHasHeader | kIgnoredBit);
    return out;
}

// The pointer leads into tag.items, so adding or removing items can invalidate it.
const ApeItemRecord *find_item(const ApeTagRecord &tag, std::string_view key) {
    for (const ApeItemRecord &i : tag.items)
        if (utf8::equals_ignoring_ascii_case(i.key, key)) return &i;
    return nullptr;
}

} // namespace ape
