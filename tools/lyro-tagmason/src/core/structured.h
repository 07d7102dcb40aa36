// Structured requests and replies: JSON or GCF text in, JSON or GCF text out.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace structured {

enum class Format : std::uint32_t { Json = 0, Gcf = 1, Automatic = 2 };

inline constexpr std::uint64_t kMaxOutputBytes = 67108864; // 64 MiB, JSON and GCF alike

// Decodes JSON or complete generic GCF text under the caller's byte limit.
std::expected<json::Value, std::string> decode_value(std::string_view text, std::uint64_t limit);
// As decode_value, but the value must be an object.
std::expected<json::Object, std::string> decode_object(std::string_view text, std::uint64_t limit);
// The format a caller names by number (0, 1, 2); anything else is refused
// with "Unknown structured format".
std::expected<Format, std::string> format_from(std::uint32_t number);

// Encodes a value as JSON, GCF, or (Automatic) whichever is exact and shorter.
std::expected<std::string, std::string> encode_value(const json::Value &value, Format format);
// decode_value and encode_value in one: the text in the format asked for.
std::expected<std::string, std::string> convert(std::string_view text, std::uint64_t limit, Format format);

} // namespace structured
