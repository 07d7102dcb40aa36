// File names from filename formats ("%a - %t") and metadata fields, safe on
// every platform's file systems; also the karaoke provider-code normaliser.
#pragma once

#include "core/json.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace filename {

inline constexpr std::size_t kMaxTemplateBytes = 512;
inline constexpr std::size_t kMaxFieldValueBytes = 65536;
inline constexpr std::size_t kMaxBuildingBytes = 4096;
inline constexpr std::size_t kMaxFilenameBytes = 240;
inline constexpr std::uint64_t kMaxRequestBytes = 524288; // 512 KiB of request text
inline constexpr std::size_t kMaxProviderCodeChars = 3;

// The audio extensions a generated name may carry, lower case, in display order.
inline constexpr std::array<std::string_view, 30> kSupportedExtensions = {
    "mp3", "flac", "m4a", "m4b", "mp4", "aac", "wav",  "wave", "aif", "aiff",
    "aifc", "ogg", "oga", "opus", "spx", "ape", "mpc", "mp+", "wv",  "wma",
    "asf", "caf", "dsf", "dff", "mp2", "ac3", "eac3", "ec3", "tta", "tak"};

// Answers the template form of a filename request (the smart form, an
// "action" of "smart", is smart_names'). Success is {"ok": true,
// "filename": ...}; a refusal is its sentence.
std::expected<json::Object, std::string> plan_template(const json::Object &request);

// The field key a placeholder name ("title") or letter ("t") reads.
std::optional<std::string_view> placeholder_field(std::string_view placeholder);

// A provider code: 1 to 3 ASCII letters or digits once trimmed, upper-cased.
std::optional<std::string> normalize_provider_code(std::string_view text);

// Control characters: U+0000 to U+001F and U+007F to U+009F.
inline bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }
// Valid UTF-8 without any control character.
bool is_control_free_utf8(std::string_view text);
// Characters that Windows refuses in a file name, besides the controls.
inline bool is_reserved_character(char32_t cp) {
    switch (cp) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return true;
    default:
        return false;
    }
}
// CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9, judged on the part before the
// first dot without its trailing white space, in any letter case.
bool is_reserved_device_name(std::string_view name);

std::string ascii_lower(std::string_view text);

} // namespace filename
