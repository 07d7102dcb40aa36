// The canonical fields of the generic path: how the 22 fields map onto the
// generic item model, how a plan's fields, value lists and pictures are applied
// to a tag, the generic report, and the failure texts of the tag reader and
// writer. The container modules use these too, so they stand apart from the
// adapter's dispatch.
#pragma once

#include "core/json.h"
#include "media/generic.h"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace media {

// A report object, or the sentence of why there is none.
using Report = std::expected<json::Object, std::string>;

// How the tag reader's and writer's failures reach a reply (the detailed
// cause is not shown; only the file kind is named).
std::string format_parse_error(std::optional<generic::FileKind> kind);
std::string format_write_error(std::optional<generic::FileKind> kind);
inline std::string format_parse_error(const generic::Failure &f) { return format_parse_error(f.kind); }
// A stream or span-writer failure while writing is passed on as it stands.
inline std::string format_write_error(const generic::Failure &f) {
    return f.passed_on.empty() ? format_write_error(f.kind) : f.passed_on;
}

// ---------------------------------------------------------------- fields

struct StandardField {
    std::string_view name;
    generic::ItemKey key;
};

// The canonical fields in report order with their item keys; "bpm" stands
// here with the key of the non-Vorbis tag types (see field_key).
inline constexpr std::array<StandardField, 22> STANDARD_FIELDS = {{
    {"title", generic::key("TrackTitle")},
    {"artist", generic::key("TrackArtist")},
    {"album", generic::key("AlbumTitle")},
    {"year", generic::key("RecordingDate")},
    {"track", generic::key("TrackNumber")},
    {"genre", generic::key("Genre")},
    {"comment", generic::key("Comment")},
    {"albumArtist", generic::key("AlbumArtist")},
    {"composer", generic::key("Composer")},
    {"conductor", generic::key("Conductor")},
    {"lyricist", generic::key("Lyricist")},
    {"publisher", generic::key("Publisher")},
    {"copyright", generic::key("CopyrightMessage")},
    {"language", generic::key("Language")},
    {"disc", generic::key("DiscNumber")},
    {"isrc", generic::key("Isrc")},
    {"key", generic::key("InitialKey")},
    {"bpm", generic::key("IntegerBpm")},
    {"grouping", generic::key("ContentGroup")},
    {"subtitle", generic::key("TrackSubtitle")},
    {"catalog", generic::key("CatalogNumber")},
    {"barcode", generic::key("Barcode")},
}};

inline constexpr std::array<std::string_view, 12> MULTI_VALUE_FIELDS = {
    "title", "artist", "album", "genre", "albumArtist", "composer",
    "conductor", "lyricist", "publisher", "language", "grouping", "subtitle",
};

// The item key of a field under a tag type (bpm: "Bpm" for Vorbis comments).
generic::ItemKey field_key(const StandardField &field, generic::TagType type);

json::Object read_standard_fields(const generic::Tag &tag);
// (number, total) when the text holds a "/".
std::optional<std::pair<std::string, std::string>> split_number_total(std::string_view text);
json::Object collect_multiple_values(const generic::Tag *tag, generic::TagType primary);
json::Array multiple_value_warnings(const json::Object &multiple);
json::Object describe_raw_item(const generic::Item &item);
json::Object describe_tag_picture(const generic::Picture &picture, std::uint64_t index);
bool is_multi_writable(std::string_view field, const json::Object &multiple, generic::TagType primary,
                       const generic::Tag *tag);

// The three edit steps on the primary tag, in the order the adapter runs them.
std::expected<void, std::string> apply_fields(generic::Tag &tag, const json::Object &plan,
                                              const json::Object &before, generic::TagType primary);
std::expected<void, std::string> apply_values(generic::Tag &tag, const json::Object &values,
                                              generic::TagType primary);
std::expected<void, std::string> apply_artwork(generic::Tag &tag, const json::Object &plan);

// The report of the generic path.
// "custom" carries the Vorbis container's custom records (empty otherwise).
Report build_report(const generic::File &file, json::Array custom = {});

} // namespace media
