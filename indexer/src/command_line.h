// lyro-indexer's command line: option lookup, the number rules and the usage text.
//
// Arguments are the raw process arguments, program path first, element 1 the
// verb. They stay raw bytes: an argument that is not UTF-8 never equals a verb
// or an option name, and a path keeps its exact bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace indexer {

inline constexpr std::uint32_t kDefaultDistance = 2;
inline constexpr std::uint64_t kDefaultIntervalSeconds = 300;

// The seven lines that every usage error prints on standard error.
extern const std::string_view kUsageText;

// The value after the first occurrence of `name`, taken unchanged even when it
// looks like an option. Every adjacent pair is looked at, from (program path,
// verb) on, so an option given last counts as absent.
std::optional<std::string_view> option_value(std::span<const std::string> args, std::string_view name);

// The same pair walk, collecting the value after every occurrence, in order.
std::vector<std::string> collect_repeated_option(std::span<const std::string> args,
                                                 std::string_view name);

// Decimal digits with at most one leading '+', no larger than `max`; nothing
// for anything else (empty, a sign '-', other characters, overflow).
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

// --distance, unsigned 32-bit; unusable or absent gives kDefaultDistance.
std::uint32_t search_distance(std::span<const std::string> args);

// --interval-seconds, unsigned 64-bit; unusable or absent gives
// kDefaultIntervalSeconds, and 0 becomes 1 so that a watch loop never spins.
std::uint64_t interval_seconds(std::span<const std::string> args);

} // namespace indexer
