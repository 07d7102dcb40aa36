/*
 * Turns the figures of a finished build into one line of JSON, with the clock and number helpers
 * it needs. Times are formatted to text first and handed to the writer as ready-made numbers,
 * which fixes their decimals.
 */
#include "build_result.h"

#include "core/json_styled_writer.h"

#include <charconv>

namespace indexer {

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since).count();
    return (static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9) * 1000.0;
}

// Locale-independent, and large enough for any finite double in fixed form.
void append_fixed(std::string &out, double ms, int decimals) {
    // The largest double has 309 digits before the point; sign, point and six decimals still fit.
    // If the conversion fails, nothing is appended.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, ms, std::chars_format::fixed, decimals);
    if (ec == std::errc()) out.append(buf, end);
}

std::string build_result_line(const BuildSummary &summary) {
    std::string line;
    json::StyledWriter w(line, {});
    w.begin_object();
    w.key("name");
    w.string("lyro_indexer_build");
    w.key("tracks");
    w.number(summary.tracks);
    w.key("keys");
    w.number(summary.keys);
    w.key("indexBytes");
    w.number(summary.indexBytes);
    std::string ms;
    append_fixed6(ms, summary.scanMs);
    w.key("scanMs");
    w.number_text(ms);
    // append_fixed6 adds to the string, so without this buildMs would begin with the digits of
    // scanMs.
    ms.clear();
    append_fixed6(ms, summary.buildMs);
    w.key("buildMs");
    w.number_text(ms);
    w.key("ok");
    w.boolean(true);
    w.end_object();
    line.push_back('\n');
    return line;
}

} // namespace indexer
