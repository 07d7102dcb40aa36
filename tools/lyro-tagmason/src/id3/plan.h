// The vocabulary every metadata module speaks: canonical field keys, the
// reserved keys of an edit plan, value lists, custom names, pictures (records,
// the PNG / JPEG header check, the report form) and strict Base64.
#pragma once

#include "core/bytes.h"
#include "core/json.h"
#include "core/json_writer.h"
#include "core/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plan {

using bytes::Bytes;
using bytes::ByteView;

using result::Result;
using result::Check;

// The 22 canonical field keys, in report order.
inline constexpr std::array<std::string_view, 22> kCanonicalFields = {
    "title",     "artist",   "album",     "year",     "track",    "genre",
    "comment",   "albumArtist", "composer", "conductor", "lyricist", "publisher",
    "copyright", "language", "disc",      "isrc",     "key",      "bpm",
    "grouping",  "subtitle", "catalog",   "barcode",
};

// Reserved plan keys (each owned by one module; a module refuses those it
// does not model).
inline constexpr std::string_view kValuesKey = "__values";
inline constexpr std::string_view kCustomKey = "__custom";
inline constexpr std::string_view kArtworkKey = "__artwork";
inline constexpr std::string_view kLyricsKey = "__lyrics";
inline constexpr std::string_view kChaptersKey = "__chapters";
inline constexpr std::string_view kChapterRepairKey = "__chapterRepair";
inline constexpr std::string_view kId3Key = "__id3";
inline constexpr std::string_view kId3v1Key = "__id3v1";
inline constexpr std::string_view kDffKey = "__dff";
inline constexpr std::array<std::string_view, 9> kReservedKeys = {
    kValuesKey, kCustomKey, kArtworkKey, kLyricsKey, kChaptersKey,
    kChapterRepairKey, kId3Key, kId3v1Key, kDffKey,
};

bool is_canonical_field(std::string_view key);
bool is_reserved_key(std::string_view key);
// A plain plan key: no leading double underscore.
inline bool is_field_key(std::string_view key) { return !key.starts_with("__"); }

// Limits.
inline constexpr std::size_t kMaxValues = 64;
inline constexpr std::size_t kMaxValueChars = 4096;
inline constexpr std::size_t kMaxCustomNameChars = 128;
inline constexpr std::size_t kMaxPictureDescriptionBytes = 4096;
inline constexpr std::size_t kMaxPictureBase64Bytes = 12582912;
inline constexpr std::size_t kMaxPictureBytes = 8388608; // 8 MiB
inline constexpr std::uint64_t kMaxPictureType = 20;
inline constexpr std::uint32_t kMaxPictureSide = 4096;
inline constexpr std::uint64_t kMaxPicturePixels = 16000000;
inline constexpr std::size_t kMaxReportPictures = 64;
inline constexpr std::size_t kMaxReportEntries = 512;

// One JSON value as a value list: an array of 1-4096-character strings
// without U+0000, at most 64.
Result<std::vector<std::string>> parse_value_list(const json::Value &value);
// One value of such a list: 1 to kMaxValueChars characters, no NUL.
bool value_text_ok(std::string_view text);

// Several values in one stored text, separated by U+0000: every piece
// counts, so an empty text is one empty value.
std::vector<std::string> split_at_nul(std::string_view text);

// 1-128 characters, no surrounding White_Space, no C0 / DEL / C1 controls.
Check validate_custom_name(std::string_view name);

// "image/png" with an IHDR, or "image/jpeg" with a frame header before the
// scan; dimensions 1-4096 per side and at most 16 megapixels. The mime is
// compared exactly.
bool check_picture_image(ByteView image, std::string_view mime);

// The checked picture of a plan.
struct PictureData {
    std::string mime;
    std::string description;
    std::uint8_t type = 0; // 0-20
    Bytes image;
};

// One element of "__artwork". "sourceIndex" is not looked at.
Result<PictureData> parse_picture_edit(const json::Value &value);

// A report picture: mime, type, description, data (Base64), sourceIndex,
// readOnly (the image fails the check for its stored mime or exceeds 8 MiB).
json::Object describe_picture(std::string_view mime, std::uint64_t type, std::string_view description,
                              ByteView image, std::uint64_t source_index);
// The same entry written as text, the Base64 data encoded in place.
void write_picture(json::Writer &out, std::string_view mime, std::uint64_t type, std::string_view description,
                   ByteView image, std::uint64_t source_index);

// One entry of a report's "custom" array.
json::Object describe_custom(std::string_view key, std::string_view value,
                             const std::vector<std::string> &values, bool read_only);

// The plan's member under a reserved key: null when absent, the object, or
// "<key> must be an object".
Result<const json::Object *> get_reserved_object(const json::Object &plan, std::string_view key);

// RFC 4648 Base64, standard alphabet. Encoding writes "=" padding; decoding
// needs canonical padding and zero trailing bits, and accepts nothing else
// (no white space, no URL alphabet).
std::string base64_encode(ByteView bytes);
// Appends the Base64 text of `bytes` to `out`.
void base64_append(std::string &out, ByteView bytes);
// The length of the Base64 text of `bytes` bytes.
std::size_t base64_size(std::size_t bytes);
// Writes the Base64 text of `bytes` at `to` (room for base64_size); returns the end.
char *base64_write(char *to, ByteView bytes);
std::optional<Bytes> base64_decode(std::string_view text);
// The size base64_decode gives for a valid text of this length and padding,
// known without decoding; nothing when the length is not a multiple of 4.
std::optional<std::size_t> base64_decoded_size(std::string_view text);

} // namespace plan
