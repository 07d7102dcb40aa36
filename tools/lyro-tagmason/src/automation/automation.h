// lyro-indexer's data front end: `data encode|decode|stats` and `capabilities`,
// offered the raw arguments before any indexer verb is looked at. Built only
// into lyro-indexer, on top of the structured codec of the tag library.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace automation {

// The structured codec's input limit for the data commands; one byte more is
// read so that an oversized input stays oversized.
inline constexpr std::uint64_t kMaximumBytes = 67108864; // 64 MiB

struct CommandOutcome {
    bool handled = false; // false: not a data command, nothing was written
    int exit_code = 0;    // 0 success, 1 any failure (usage errors included)
};

// `args` are the process arguments after the program path, as raw bytes. Writes
// the result to standard output, or the error document to standard error.
CommandOutcome run_automation_command(std::span<const std::string> args, std::string_view tool,
                                      std::string_view version);

} // namespace automation
