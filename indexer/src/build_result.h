// The result of one index build and the line that `build` prints for it.
#pragma once

#include <cstdint>
#include <string>

namespace indexer {

struct BuildSummary {
    std::uint64_t tracks = 0;     // songs indexed
    std::uint64_t keys = 0;       // distinct index keys
    std::uint64_t indexBytes = 0; // byte length of the key file
    double scanMs = 0;
    double buildMs = 0;
};

// A millisecond figure with exactly six decimals, as every JSON document shows it.
void append_fixed6(std::string &out, double ms);

// One compact JSON object and a line feed; the times with six decimals.
std::string build_result_line(const BuildSummary &summary);

} // namespace indexer
