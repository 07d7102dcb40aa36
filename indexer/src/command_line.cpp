/*
 * Reads options straight from the argument list, without a parsing pass or any record of which
 * arguments were used. The typed readers look up an option's text, pass it through parse_unsigned
 * with the limit of their type, and fall back to a default instead of reporting an error.
 */
#include "command_line.h"

#include <limits>

namespace indexer {

const std::string_view kUsageText =
    "usage:\n"
    "  lyro-indexer prune-cache --out <index-root>\n"
    "  lyro-indexer rebuild --media-root <dir> [--media-root <dir> ...] --out <index-root>\n"
    "  lyro-indexer build --media-root <dir> [--media-root <dir> ...] --out <index-dir>\n"
    "  lyro-indexer watch --media-root <dir> [--media-root <dir> ...] --out <index-root> "
    "[--interval-seconds <n>]\n"
    "  lyro-indexer search --index <index-dir-or-root> --query <text> [--distance <n>]\n"
    "  lyro-indexer bench --media-root <dir>\n";

// The view points into `args`, so those strings must outlive it.
std::optional<std::string_view> option_value(std::span<const std::string> args, std::string_view name) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
    return std::nullopt;
}

std::vector<std::string> collect_repeated_option(std::span<const std::string> args,
                                                 std::string_view name) {
    std::vector<std::string> values;
    // Steps by one, not by pairs, so a value equal to `name` also counts as an option: "--out
    // --out x" yields "--out" and "x".
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) values.push_back(args[i + 1]);
    return values;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so `value` can't overflow. With max 4294967295 and value
        // 429496729, digit 5 passes and digit 6 is refused. `max` must be at least 9, or the
        // subtraction could wrap.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::uint32_t search_distance(std::span<const std::string> args) {
    auto text = option_value(args, "--distance");
    if (!text) return kDefaultDistance;
    auto value = parse_unsigned(*text, std::numeric_limits<std::uint32_t>::max());
    return value ? static_cast<std::uint32_t>(*value) : kDefaultDistance;
}

std::uint64_t interval_seconds(std::span<const std::string> args) {
    auto text = option_value(args, "--interval-seconds");
    if (!text) return kDefaultIntervalSeconds;
    auto value = parse_unsigned(*text, std::numeric_limits<std::uint64_t>::max());
    if (!value) return kDefaultIntervalSeconds;
    return *value == 0 ? 1 : *value;
}

} // namespace indexer
