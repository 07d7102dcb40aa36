// Smart rename rules: the new name of one file from its current name, one
// rules object shared by a whole batch, its fields and its batch position;
// and the filename entry, which answers the template form through filename.
#pragma once

#include "core/json.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace smart_names {

inline constexpr std::size_t kMaxNameBytes = 1024;
inline constexpr std::size_t kMaxRuleTextBytes = 512;
inline constexpr std::size_t kMaxIntermediateBytes = 4096;
inline constexpr std::size_t kMaxExtensionChars = 8;
inline constexpr std::size_t kMaxPatternNesting = 64;
inline constexpr std::int64_t kMaxPatternProgramBytes = 2097152; // 2 MiB
inline constexpr std::int64_t kMaxPatternCacheBytes = 2097152;   // 2 MiB
// Number rules: their largest accepted values, named in the refusal.
inline constexpr std::uint64_t kMaxRemoveChars = 1024;     // removeFirst, removeLast, removeAt, removeCount
inline constexpr std::uint64_t kMaxInsertAt = 1025;        // one past the longest name
inline constexpr std::uint64_t kMaxNumberStart = 999999;   // numberStart and numberStep
inline constexpr std::uint64_t kMaxBatchIndex = 127;       // a batch of 128 files
inline constexpr std::uint64_t kMaxNumberWidth = 8;

// Answers the smart form of a filename request ("action": "smart").
std::expected<json::Object, std::string> plan_smart_name(const json::Object &request);

// True when every key of the rules object is one of the 24 rule keys.
bool is_known_rule_key(const json::Object &rules);

// A text rule: empty when absent; a string of at most 512 bytes without controls.
std::expected<std::string, std::string> read_rule_text(const json::Object &rules, std::string_view key);
// A number rule: `fallback` when absent; a non-negative integer up to `maximum`.
std::expected<std::uint64_t, std::string> read_rule_number(const json::Object &object,
                                                           std::string_view key,
                                                           std::uint64_t fallback,
                                                           std::uint64_t maximum);
// A flag: false when absent; otherwise a JSON boolean.
std::expected<bool, std::string> read_rule_flag(const json::Object &rules, std::string_view key);

// Passes a text of at most 4,096 bytes.
std::expected<std::string, std::string> check_intermediate_length(std::string text);

// Find and replace, literal or by regular expression (linear-time engine).
std::expected<std::string, std::string> apply_replace_rule(std::string_view name,
                                                           const json::Object &rules);

} // namespace smart_names
