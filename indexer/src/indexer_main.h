// lyro-indexer's program entry: the data front end first, then one verb.
#pragma once

#include "failure.h"

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace indexer {

inline constexpr std::string_view kToolName = "lyro-indexer";
inline constexpr std::string_view kToolVersion = "0.1.0";

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs the program on the raw process arguments (program path first). Gives the
// exit code of an outcome that is already reported (data commands, usage, a
// verb's success), or the failure of a verb for the process entry to report.
std::expected<int, Failure> indexer_main(std::span<const std::string> args);

} // namespace indexer
