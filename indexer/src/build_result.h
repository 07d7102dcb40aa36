// The result of one index build and the line that `build` prints for it.
#pragma once

#include <chrono>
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

// Milliseconds of the monotonic clock since `since`: (whole seconds +
// nanoseconds / 1e9) × 1000, in double precision.
double elapsed_ms(std::chrono::steady_clock::time_point since);

// A millisecond figure with a fixed number of decimals, rounded.
void append_fixed(std::string &out, double ms, int decimals);
// Six decimals, as every JSON document shows it.
inline void append_fixed6(std::string &out, double ms) { append_fixed(out, ms, 6); }

// One compact JSON object and a line feed; the times with six decimals.
std::string build_result_line(const BuildSummary &summary);

} // namespace indexer
