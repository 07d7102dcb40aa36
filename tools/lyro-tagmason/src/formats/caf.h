// Core Audio Format files: the chunk walk, the Information chunk (text
// metadata as key/value strings) described as a metadata report, and edits
// that rebuild only that chunk in place. Every other chunk keeps its bytes.
#pragma once

#include "core/bytes.h"
#include "core/json.h"
#include "core/result.h"
#include "core/stream.h"
#include "id3/plan.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace caf {

using bytes::Bytes;
using bytes::ByteView;
using result::Check;
using result::Result;

inline constexpr std::uint64_t kMinFileBytes = 68; // header, description, 4-byte data chunk
inline constexpr std::uint64_t kMaxFileBytes = TAGMASON_MAX_STREAM_BYTES; // 4 GiB, inclusive
inline constexpr std::uint64_t kChunkHeaderBytes = 12;
inline constexpr std::size_t kMaxChunks = 65536;
inline constexpr std::size_t kMaxInfoEntries = 65536;
inline constexpr std::uint64_t kMaxInfoBytes = 16777216; // all info chunks together
inline constexpr std::uint64_t kMaxInfoPayloadBytes = 16777204; // rebuilt chunk, header excluded
inline constexpr double kMaxSampleRate = 768000.0;
inline constexpr std::uint32_t kMaxChannels = 64;
inline constexpr std::size_t kMaxFieldChars = 65536;
inline constexpr std::size_t kMaxShownValueChars = 1024;
inline constexpr std::size_t kMaxPlanFieldBytes = 65536;
inline constexpr std::size_t kMaxCustomEdits = 128;

struct CafChunk {
    std::uint64_t offset = 0; // of the 12-byte header
    std::uint64_t size = 0;   // payload; a "data" chunk of size -1 gets the bytes to the end
    std::array<char, 4> type{};

    bool is(std::string_view t) const { return std::string_view(type.data(), type.size()) == t; }
};

// Keys and values exactly as stored (without their NUL): UTF-8 by rule, but
// checked only where they are used.
struct CafInfoEntry {
    std::string key;
    std::string value;
    bool operator==(const CafInfoEntry &) const = default;
};

struct CafInfo {
    std::vector<CafInfoEntry> entries;
    std::string trailing; // bytes after the last entry, kept as read
    bool operator==(const CafInfo &) const = default;
};

struct CafFile {
    std::vector<CafChunk> chunks;
    bool info_present = false;
    std::size_t info_index = 0; // into chunks: the first info chunk
    CafInfo info;
    std::vector<std::string> reasons; // why parts are read only, in the order found
    bool read_only = false;           // the Information chunk may not be rewritten
    bool midi_present = false;
};

// A canonical field and the CAF keys that hold it: the first is written when
// the file has none of them, the others are aliases read and rewritten in place.
struct FieldKeys {
    std::string_view field;
    std::span<const std::string_view> keys;
    bool list; // several values joined with "," in one CAF value
};

// One of the 26 CAF keys of the field table (also the reserved custom names).
bool is_mapped_key(std::string_view key);

Result<CafFile> parse_file(stream::CallerStream &s);
json::Object describe(const CafFile &file);
// Describes the file, or applies the plan first when one is given (null: describe only).
Result<json::Object> inspect_or_edit(stream::CallerStream &s, const json::Value *plan);

// The CAF keys of one canonical field, first key first (empty for other names).
std::span<const std::string_view> info_key_for_field(std::string_view field);
// The entries, in stored order, whose key is one of the field's keys.
std::vector<const CafInfoEntry *> entries_for_field(const CafInfo &info, std::string_view field);
// The field's current values, or why the field cannot be written.
Result<std::vector<std::string>> resolve_field_values(const CafFile &file, std::string_view field);
Check validate_custom_name(std::string_view name);
// A list field's text split at every comma (empty pieces kept, nothing
// trimmed); any other field's text is one value. An empty text has no values.
std::vector<std::string> split_values(std::string_view text, bool list_field);
// The bytes as text when they are valid UTF-8.
Result<std::string_view> decode_text(std::string_view bytes);
// One NUL-terminated string from `position`, which moves past the NUL.
Result<std::string> read_string(ByteView chunk, std::size_t &position);
Result<Bytes> read_at(stream::CallerStream &s, std::uint64_t offset, std::uint64_t length);

// The first entry whose key equals the name.
const CafInfoEntry *find_entry(const CafInfo &info, std::string_view name);
// A non-empty value replaces the first matching entry's value in place, or is
// appended; an empty value removes every entry of that key.
void set_info_entry(CafInfo &info, std::string_view key, std::string_view value);
// The values joined with ","; a value holding a comma is refused.
Result<std::string> check_list_value(const std::vector<std::string> &values);
// The whole Information chunk, header included, as it is written.
Result<Bytes> build_info_chunk(const CafInfo &info);

} // namespace caf
