// GCF text, generic profile: a compact line-oriented form of JSON values.
//
// The decoder accepts every construct of the generic profile (key=value lines,
// inline scalar lists, tables with constant columns, attachments and inline
// field lists, keyed tables, item lists, grouped sections, deferred counts);
// the encoder writes a fixed subset of them, chosen per value. Failures are
// one message each, returned unchanged to the caller.
//
// Two kinds of value are written but cannot come back equal: an unsigned
// integer above 9223372036854775807 (the encoder refuses it with an
// "out_of_range: integer ..." message) and a float that is zero or integral
// below 2^53 in magnitude (written as an integer, it decodes as one).
#pragma once

#include "core/json.h"

#include <expected>
#include <string>
#include <string_view>

namespace gcf {

// Values nested deeper than this are refused by the decoder with
// "nesting_limit: ..." (the JSON reader allows far less, so no document that
// the structured decoder could accept is refused for it).
inline constexpr int kMaxNesting = 512;

// Decodes a whole GCF document (from its "GCF" header line on). Integers come
// back as the JSON reader makes them: unsigned when not negative.
std::expected<json::Value, std::string> decode(std::string_view text);

// Encodes a value as a generic-profile GCF document.
std::expected<std::string, std::string> encode(const json::Value &value);

} // namespace gcf
