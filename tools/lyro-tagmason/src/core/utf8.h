// UTF-8 validation and the White_Space set shared by the text formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace utf8 {

// The first fault of a byte string that is not UTF-8, as a sentence:
// "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I". Nothing when the text is valid.
std::optional<std::string> check(std::string_view bytes);

inline bool is_valid(std::string_view bytes) { return !check(bytes).has_value(); }

// The text with every byte that starts no valid sequence replaced by U+FFFD.
std::string replace_invalid(std::string_view bytes);

// Decodes the scalar value at `at` of valid UTF-8 and returns its byte length.
std::size_t decode(std::string_view text, std::size_t at, char32_t &out);
void append(std::string &out, char32_t cp);

// Number of Unicode scalar values in valid UTF-8.
std::size_t count_chars(std::string_view text);

// The first `limit` scalar values of valid UTF-8 (all of it when shorter).
std::string cut_chars(std::string_view text, std::size_t limit);

// Unicode White_Space: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t cp);

// Byte length of the White_Space character at `at`, or 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t at);

// The tokens of a line split at runs of White_Space.
std::vector<std::string_view> split_white_space(std::string_view line);

// Removes White_Space at both ends.
std::string_view trim(std::string_view text);

// Byte-wise equality where only the ASCII letters A-Z and a-z match across case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

} // namespace utf8
