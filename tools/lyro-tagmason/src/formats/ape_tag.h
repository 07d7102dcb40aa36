// APEv2 tags as stored: the records a reader hands on, the strict reader of a
// tag that ends at a given offset (footer, optional header, items), the item
// constructor that guards keys, and the serializer of a rewritten tag.
#pragma once

#include "core/bytes.h"
#include "core/result.h"
#include "core/stream.h"
#include "id3/plan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ape {

using bytes::Bytes;
using bytes::ByteView;
using result::Result;

inline constexpr std::uint64_t kFrameBytes = 32;           // header or footer
inline constexpr std::uint32_t kVersion = 2000;
inline constexpr std::uint64_t kMaxTagBytes = 16777216;    // items + footer
inline constexpr std::uint64_t kMaxItemBytes = 16777152;   // room for header and footer
inline constexpr std::uint32_t kMaxItems = 65536;
inline constexpr std::size_t kMinKeyBytes = 2;
inline constexpr std::size_t kMaxKeyBytes = 255;
inline constexpr std::uint32_t kHasHeader = 0x80000000u;
inline constexpr std::uint32_t kIgnoredBit = 0x40000000u;
inline constexpr std::uint32_t kIsHeader = 0x20000000u;
inline constexpr std::uint32_t kReadOnlyBit = 0x1u;

enum class ApeItemKind : std::uint8_t { Text = 0, Binary = 1, Locator = 2 };

struct ApeItemRecord {
    std::string key; // as stored, case kept
    ApeItemKind kind = ApeItemKind::Text;
    std::string value; // UTF-8 text for Text and Locator, raw bytes for Binary
    bool read_only = false;
    bool operator==(const ApeItemRecord &) const = default;
};

struct ApeTagRecord {
    std::vector<ApeItemRecord> items; // file order, keys unique ignoring ASCII case
    bool read_only = false;
    bool operator==(const ApeTagRecord &) const = default;
};

// A tag found before `tail_end`: its record and its first byte (header included).
struct FoundTag {
    ApeTagRecord tag;
    std::uint64_t start = 0;
};

// Reads exactly `length` bytes at `offset` (at most 16 MiB per read).
Result<Bytes> read_span(stream::CallerStream &s, std::uint64_t offset, std::uint64_t length);

// The tag whose footer ends at `tail_end`, nothing when no "APETAGEX" is
// there, or the sentence of the first fault.
Result<std::optional<FoundTag>> read_tag(stream::CallerStream &s, std::uint64_t tail_end);
// The same with the 32 bytes before `tail_end` already read.
Result<std::optional<FoundTag>> read_tag_with_footer(stream::CallerStream &s, std::uint64_t tail_end,
                                                     ByteView footer);

// Checks a stored item area of `count` items.
Result<std::vector<ApeItemRecord>> parse_items(ByteView area, std::uint32_t count);

// The item constructor: refuses malformed and reserved keys.
Result<ApeItemRecord> make_item(std::string_view key, ApeItemKind kind, std::string value, bool read_only = false);

// Header, items and footer with both "has header" bits; no items: no bytes.
Bytes serialize_tag(const ApeTagRecord &tag);

// Bytes of the item area as written (9 + key + value per item).
std::uint64_t item_bytes(const ApeTagRecord &tag);

// The first item whose key equals `key` ignoring ASCII case.
const ApeItemRecord *find_item(const ApeTagRecord &tag, std::string_view key);

} // namespace ape
