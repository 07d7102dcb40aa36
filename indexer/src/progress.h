// "PROGRESS" lines of a build: off unless a sweep turns them on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace indexer {

// The process-wide switch; set before a build starts, only read during it.
void set_progress_reporting(bool on);
bool progress_reporting();

// "PROGRESS", TAB, {"percent":…,"processed":…,"total":…,"status":"…"}, line
// feed; percent is capped at 99. Writing failures are dropped.
void emit_progress(std::uint64_t percent, std::uint64_t processed, std::uint64_t total, std::string_view status);

std::string progress_line(std::uint64_t percent, std::uint64_t processed, std::uint64_t total,
                          std::string_view status);

// Where the lines go: standard output (flushed) unless a test sets a sink.
using ProgressSink = void (*)(std::string_view line, void *context);
void set_progress_sink(ProgressSink sink, void *context);

} // namespace indexer
