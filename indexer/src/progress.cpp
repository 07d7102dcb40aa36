/*
 * Formats progress reports as tagged JSON lines and hands each to the sink, or to standard output
 * when none is set. The switch, the sink and its context are plain process-wide variables without
 * locking. The switch is tested first, so a build with reporting off formats nothing.
 */
#include "progress.h"

#include "core/json_styled_writer.h"

#include <algorithm>
#include <cstdio>

namespace indexer {

namespace {

bool g_reporting = false;
ProgressSink g_sink = nullptr;
void *g_sink_context = nullptr;

} // namespace

void set_progress_reporting(bool on) { g_reporting = on; }
bool progress_reporting() { return g_reporting; }

void set_progress_sink(ProgressSink sink, void *context) {
    g_sink = sink;
    g_sink_context = context;
}

std::string progress_line(std::uint64_t percent, std::uint64_t processed, std::uint64_t total,
                          std::string_view status) {
    std::string line = "PROGRESS\t";
    json::StyledWriter w(line, {.unicode_controls = true});
    w.begin_object();
    w.key("percent");
    // Only the percentage is capped: percent 100 with 5 of 5 processed is written as 99, 5 and 5.
    w.number(std::min<std::uint64_t>(percent, 99));
    w.key("processed");
    w.number(processed);
    w.key("total");
    w.number(total);
    w.key("status");
    w.string(status);
    w.end_object();
    line.push_back('\n');
    return line;
}

void emit_progress(std::uint64_t percent, std::uint64_t processed, std::uint64_t total, std::string_view status) {
    if (!g_reporting) return;
    const std::string line = progress_line(percent, processed, total, status);
    if (g_sink) {
        g_sink(line, g_sink_context);
        return;
    }
    // A short write skips the flush and is otherwise ignored.
    if (std::fwrite(line.data(), 1, line.size(), stdout) == line.size()) std::fflush(stdout);
}

} // namespace indexer
