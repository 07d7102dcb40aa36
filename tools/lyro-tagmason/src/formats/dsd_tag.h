// What the DSF and DSDIFF modules share about the ID3v2 tag they carry: its
// report (with the legacy reader as the fallback), the read-only marking, and
// the plan check that compares every plan member with the file as found, so
// a plan that changes nothing writes nothing, even on a read-only file.
#pragma once

#include "core/json.h"
#include "core/stream.h"
#include "id3/lib.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dsd_tag {

// The container's own wording for the two plan faults it names.
struct Sentences {
    std::string_view unknown_value_field; // a "__values" name outside the list fields
    std::string_view invalid_field;       // a plan key that is no report field, or not a string
};

// The fields that take a value list under "__values".
inline constexpr std::string_view kListFields[] = {
    "title",    "artist",    "album",     "genre",    "albumArtist", "composer",
    "conductor", "lyricist", "publisher", "language", "grouping",    "subtitle",
};

// Seek from the start, then read exactly n bytes. A failed seek is the stream's
// fixed sentence; a failed read keeps its own message.
std::expected<lib::Bytes, std::string> read_bytes_at(stream::CallerStream &s, std::uint64_t offset,
                                                     std::uint64_t n);

// Same number of frames, each with the same stored bytes, in order.
bool same_frames(const lib::Id3Tag &a, const lib::Id3Tag &b);

struct TagReport {
    json::Object report;
    bool legacy = false; // only the legacy reader took the tag
};

// `rich::inspect_tag` of the tag in `payload` (empty: an empty v2.4 tag); when
// the editing parser refuses it, the legacy report; its refusal is the error.
std::expected<TagReport, std::string> report_tag(std::span<const std::uint8_t> payload);

// Takes every writable flag away from a read-only report; `custom_too` also
// marks the custom entries.
void mark_read_only(json::Object &report, bool custom_too);

// Appends texts to the report's "warnings" array.
void add_warnings(json::Object &report, const std::vector<std::string> &texts);

// True when no member of `plan` differs from `before`; the first shape fault
// is the error.
std::expected<bool, std::string> plan_is_unchanged(const json::Object &plan, const json::Object &before,
                                                   const Sentences &sentences);

} // namespace dsd_tag
