// LRC lyrics text: the line-timed form only. Parsing gives sorted cues and the
// metadata tags; formatting writes cues and tags back so that they parse to the
// same values. The offset tag is reported, never applied to the cue times.
#pragma once

#include "core/json.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lrc {

inline constexpr std::size_t kMaxLrcBytes = 262144;           // whole LRC text, parsed or formatted
inline constexpr std::size_t kMaxRequestBytes = 2097152;      // request span of the conversion entry
inline constexpr std::size_t kMaxTimestampsPerLine = 4096;
inline constexpr std::size_t kMaxCues = 4096;
inline constexpr std::size_t kMaxMetadataTags = 128;
inline constexpr std::size_t kMaxCueTextBytes = 65536;        // one cue and all cues together
inline constexpr std::size_t kMaxMetadataKeyBytes = 64;
inline constexpr std::size_t kMaxMetadataValueBytes = 1024;

struct MetadataEntry {
    std::string key;
    std::string value;
};

// The body of a time tag (the characters between "[" and "]") as milliseconds,
// or nothing when the body is not a time tag.
std::optional<std::uint32_t> parse_timestamp(std::string_view body);

// At most `limit` bytes and none of NUL, LF and CR.
std::expected<void, std::string> check_line_text(std::string_view text, std::size_t limit);

// One {key, value} metadata object, checked.
std::expected<MetadataEntry, std::string> read_metadata_entry(const json::Value &value);

// The offset of the only offset tag, nothing without one; two or more fail.
// Entries that are not valid metadata are ignored here.
std::expected<std::optional<std::int32_t>, std::string> require_single_offset(const json::Array &metadata);

// The checks every cue list passes before it is accepted or written.
std::expected<void, std::string> validate_cues(const json::Array &cues);

// {"ok", "cues", "metadata", "offsetMs", "offsetApplied", "reordered"}.
std::expected<json::Object, std::string> parse_lrc(std::string_view text);

// Writes the request's "cues" and "metadata" as LRC text.
std::expected<std::string, std::string> format_lrc(const json::Object &request);

} // namespace lrc
