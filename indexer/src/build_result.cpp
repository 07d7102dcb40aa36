#include "build_result.h"

#include <charconv>

namespace indexer {

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since).count();
    return (static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9) * 1000.0;
}

// Locale-independent, and large enough for any finite double in fixed form.
void append_fixed(std::string &out, double ms, int decimals) {
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, ms, std::chars_format::fixed, decimals);
    if (ec == std::errc()) out.append(buf, end);
}

std::string build_result_line(const BuildSummary &summary) {
    std::string line = R"({"name":"lyro_indexer_build","tracks":)";
    line += std::to_string(summary.tracks);
    line += R"(,"keys":)";
    line += std::to_string(summary.keys);
    line += R"(,"indexBytes":)";
    line += std::to_string(summary.indexBytes);
    line += R"(,"scanMs":)";
    append_fixed6(line, summary.scanMs);
    line += R"(,"buildMs":)";
    append_fixed6(line, summary.buildMs);
    line += ",\"ok\":true}\n";
    return line;
}

} // namespace indexer
