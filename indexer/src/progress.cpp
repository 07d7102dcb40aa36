#include "progress.h"

#include "index_files.h"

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
    std::string line = "PROGRESS\t{\"percent\":" + std::to_string(std::min<std::uint64_t>(percent, 99));
    line += ",\"processed\":" + std::to_string(processed);
    line += ",\"total\":" + std::to_string(total);
    line += ",\"status\":\"" + escape_json_string(status) + "\"}\n";
    return line;
}

void emit_progress(std::uint64_t percent, std::uint64_t processed, std::uint64_t total, std::string_view status) {
    if (!g_reporting) return;
    const std::string line = progress_line(percent, processed, total, status);
    if (g_sink) {
        g_sink(line, g_sink_context);
        return;
    }
    if (std::fwrite(line.data(), 1, line.size(), stdout) == line.size()) std::fflush(stdout);
}

} // namespace indexer
