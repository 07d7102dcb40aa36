// The ID3v1 tail: the fixed 128-byte "TAG" record at the end of elementary
// stream files. Reading it, planning what a write does with it (preserve,
// remove, sync), and reviewing a sync against the leading ID3v2 tag.
#pragma once

#include "core/json.h"
#include "id3/lib.h"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace id3v1 {

inline constexpr std::size_t kTailBytes = 128;
inline constexpr std::uint8_t kNoGenre = 255;
inline constexpr std::size_t kGenreCount = 192;
// Bounds of what a plan request may hand in per field.
inline constexpr std::size_t kMaxFieldValues = 64;
inline constexpr std::size_t kMaxValueChars = 65536;
inline constexpr std::uint64_t kMaxPlanBytes = 524288; // plan span of the ID3v1 entry

extern const std::array<std::string_view, kGenreCount> GENRE_NAMES;

// The report of a tail (an absent one when the bytes are not a tail), or
// "ID3v1 tail must be at most 128 bytes".
std::expected<json::Object, std::string> parse_id3v1(std::span<const std::uint8_t> tail);

// The genre code of a genre text (255 for the empty text); nothing when the
// text names no genre.
std::optional<std::uint8_t> resolve_genre(std::string_view text);

// The reply of a plan and the bytes the file should end with (empty: no tail).
struct PlanResult {
    json::Object reply;
    std::vector<std::uint8_t> output;
};

std::expected<PlanResult, std::string> plan_id3v1(std::span<const std::uint8_t> tail,
                                                  const json::Object &request);

std::expected<std::vector<std::string>, std::string> collect_field_list(const json::Array &values);

// The key's object; nothing when absent; "<key> must be an object" otherwise.
std::expected<const json::Object *, std::string> optional_object(const json::Object &request,
                                                                 std::string_view key);

// The frames of a parsed tag that feed a sync field, in tag order.
std::vector<const lib::Id3Frame *> matching_frames(const std::vector<lib::Id3Frame> &frames,
                                                   std::string_view field);
// The seven sync fields as lists of the values the tag holds for them.
std::expected<json::Object, std::string> collect_sync_fields(const lib::Id3Tag &tag);

// The tail with each (field, value) written as a sync writes it: text cut to
// its width, a date to its year, "n/total" to its number. A value the tail
// cannot hold (not Latin-1, no known genre, no track byte in a v1.0 tail)
// clears the field rather than leave the old value behind.
using Tail = std::array<std::uint8_t, kTailBytes>;
Tail write_fields(const Tail &tail, const std::vector<std::pair<std::string_view, std::string>> &fields);

// Plans the tail of a file whose leading tag would be rewritten by the draft's
// other edits; a sync takes its fields from that rewritten tag.
std::expected<PlanResult, std::string> review_secondary_tag(std::span<const std::uint8_t> tag,
                                                            std::span<const std::uint8_t> tail,
                                                            const json::Object &draft);

} // namespace id3v1
