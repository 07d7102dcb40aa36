// Lyric frames (USLT plain, SYLT synchronised) as JSON records, and the plan
// that turns an edited record list back into frames. Inspection never fails:
// what cannot be decoded or safely rewritten becomes a read-only record with
// its reason, and its frame is kept byte for byte.
#pragma once

#include "core/json.h"
#include "id3/lib.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lyrics {

inline constexpr std::size_t kMaxRecords = 64;              // listed, and editable at all
inline constexpr std::size_t kMaxFrameBodyBytes = 279552;
inline constexpr std::size_t kMaxCues = 4096;
inline constexpr std::size_t kMaxTextBytes = 65536;         // one text, and all cue texts of a record
inline constexpr std::size_t kMaxDescriptionBytes = 1024;
inline constexpr std::uint64_t kMaxRequestBytes = 33554432; // validation entry request span
inline constexpr std::uint64_t kMaxSourceIndex = 65535;     // inspected source records of a request

// (kind, language, description), compared byte for byte.
struct Identity {
    std::string kind;
    std::string language;
    std::string description;
    friend bool operator==(const Identity &, const Identity &) = default;
};

// The identity of a record with string kind, language and description.
std::optional<Identity> record_identity(const json::Value &record);

// Exactly three ASCII letters of either case ("XXX" included).
std::expected<void, std::string> is_language_code(std::string_view text);

// At most `limit` UTF-8 bytes and no U+0000.
std::expected<void, std::string> check_text_limit(std::string_view text, std::size_t limit);

// The string member `key`, as a view into the record.
std::expected<std::string_view, std::string> require_string_member(const json::Object &record,
                                                                   std::string_view key);

// {"records", "writable", "limited", "recordCount"} of the tag's USLT and SYLT
// frames; "sourceIndex" is the frame's position among all frames of the tag.
json::Object inspect_lyrics(const lib::Id3Tag &tag);

struct NewFrame {
    std::string id; // "USLT" or "SYLT"
    lib::Bytes body;
};

struct LyricsPlan {
    std::set<std::uint64_t> removed; // frame positions to leave out of the rewritten tag
    std::vector<NewFrame> frames;    // appended after all kept frames, in this order
};

// Plans the "__lyrics" value against the tag's own inspection.
std::expected<LyricsPlan, std::string> plan_lyrics_edit(const lib::Id3Tag &tag, const json::Value &edit);

// Plans an edited record list against inspected source records; new frames are
// encoded for `version` (3: UTF-16 with BOM, 4: UTF-8).
std::expected<LyricsPlan, std::string> plan_lyrics_records(std::uint8_t version, const json::Array &source,
                                                           bool writable, const json::Value &edit);

} // namespace lyrics
