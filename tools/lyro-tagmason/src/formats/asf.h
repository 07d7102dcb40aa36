// ASF / WMA metadata: the report of a parsed header, edit plans applied to
// the header model, and the in-place rewrite of the Header Object.
#pragma once

#include "core/json.h"
#include "core/stream.h"
#include "formats/asf_header.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace asf {

// One canonical field and the attribute that holds it.
struct FieldRow {
    std::string_view key;
    std::string_view attribute;
    bool numeric; // WORD, DWORD and QWORD values count as current text too
    bool multi;   // accepts a value list in "__values"
};

inline constexpr std::array<FieldRow, 22> kFieldTable = {{
    {"title", "Title", false, true},
    {"artist", "Author", false, true},
    {"album", "WM/AlbumTitle", false, true},
    {"year", "WM/Year", true, false},
    {"track", "WM/TrackNumber", true, false},
    {"genre", "WM/Genre", false, true},
    {"comment", "Description", false, false},
    {"albumArtist", "WM/AlbumArtist", false, true},
    {"composer", "WM/Composer", false, true},
    {"conductor", "WM/Conductor", false, true},
    {"lyricist", "WM/Writer", false, true},
    {"publisher", "WM/Publisher", false, true},
    {"copyright", "Copyright", false, false},
    {"language", "WM/Language", false, true},
    {"disc", "WM/PartOfSet", true, false},
    {"isrc", "WM/ISRC", false, false},
    {"key", "WM/InitialKey", false, false},
    {"bpm", "WM/BeatsPerMinute", true, false},
    {"grouping", "WM/ContentGroupDescription", false, true},
    {"subtitle", "WM/SubTitle", false, true},
    {"catalog", "WM/CatalogNo", false, false},
    {"barcode", "WM/Barcode", false, false},
}};

inline constexpr std::string_view kPictureName = "WM/Picture";
inline constexpr std::size_t kMaxFieldChars = 65536;    // "fields" texts in a report
inline constexpr std::size_t kMaxRawValueChars = 1024;  // "raw" and custom "value" texts
inline constexpr std::size_t kMaxFieldEditBytes = 65536;
inline constexpr std::size_t kMaxCustomEdits = 128;
inline constexpr std::uint64_t kMaxEditedFileBytes = 4294967296ULL;

// The report of a parsed header. Fails only with "ASF exceeds 64 pictures".
Result<json::Object> describe(const Header &header);

// The current values of one name when the edit path may replace them: every
// attribute unscoped and text (or a whole number for numeric fields), at
// most 64 non-empty values as a value list allows.
Result<std::vector<std::string>> current_text_values(const std::vector<Object> &objects, std::string_view name,
                                                     bool numeric);

// The 22 field attribute names, "WM/Picture" and "WM/Track", letter case ignored.
bool is_reserved_name(std::string_view name);

struct PictureString {
    std::string text;
    std::size_t position = 0; // just past the terminating unit
};
Result<PictureString> read_picture_string(ByteView value, std::size_t position);

// Parses the stream and returns its report, or applies the plan (null: a
// describe-only call), rewrites the Header Object in place and returns the
// report of the rewritten file. Nothing is written when nothing changes or
// anything fails before the write.
Result<json::Object> inspect_or_edit(stream::CallerStream &s, const json::Value *plan);

// Replaces every value of a name (any storage) with the given texts.
std::expected<void, std::string> set_attribute_values(std::vector<Object> &objects, std::string_view name,
                                                      const std::vector<std::string> &values);
// A new unscoped attribute in Extended Content Description or Metadata Library storage.
Result<Attribute> encode_attribute(std::string_view name, std::uint16_t data_type, ByteView value, Storage storage);
void add_attribute(std::vector<Object> &objects, Attribute attribute);
void remove_attributes(std::vector<Object> &objects, std::string_view name);

} // namespace asf
