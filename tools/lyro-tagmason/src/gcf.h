// GCF text, generic profile: a compact line-oriented form of JSON values.
#pragma once

#include "json.h"

#include <expected>
#include <string>
#include <string_view>

namespace gcf {

// Decodes a whole GCF document (from its "GCF" header line on).
std::expected<json::Value, std::string> decode(std::string_view text);

// Encodes a value as a generic-profile GCF document.
std::expected<std::string, std::string> encode(const json::Value &value);

} // namespace gcf
