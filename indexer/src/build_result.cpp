#include "build_result.h"

#include <charconv>

namespace indexer {

// Locale-independent, and large enough for any finite double in fixed form.
void append_fixed6(std::string &out, double ms) {
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, ms, std::chars_format::fixed, 6);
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
