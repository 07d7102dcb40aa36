#include "indexer_main.h"

#include "automation/automation.h"
#include "build_result.h"
#include "command_line.h"
#include "index_build.h"
#include "index_search.h"

#include <cstdio>
#include <filesystem>

namespace indexer {

namespace {

using Args = std::span<const std::string>;

// Until a verb's work exists it says so, naming the options it has read, so
// that a call can be checked before the work is there.
Outcome not_built(std::string_view verb, std::string details) {
    std::string message(verb);
    message.append(" is not built yet · ");
    message.append(details);
    return fail(message);
}

std::string list_text(const std::vector<std::string> &items) {
    if (items.empty()) return "(none)";
    std::string text;
    for (const auto &item : items) {
        if (!text.empty()) text.append(", ");
        text.append(item);
    }
    return text;
}

// Options are read in a fixed order, all of them before any work starts.
Outcome run_build(Args args) {
    auto roots = collect_repeated_option(args, "--media-root");
    auto out = option_value(args, "--out");
    if (!out) return fail("--out is required");
    auto summary = build_library_index(std::filesystem::path(std::string(*out)), roots);
    if (!summary) return std::unexpected(std::move(summary.error()));
    const std::string line = build_result_line(*summary);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return {};
}

Outcome run_sweep_verb(Args args, std::string_view verb) {
    auto roots = collect_repeated_option(args, "--media-root");
    auto out = option_value(args, "--out");
    if (!out) return fail("--out is required");
    const std::uint64_t interval = interval_seconds(args);
    std::string details = "media roots: " + list_text(roots) + " · out: " + std::string(*out);
    // rebuild runs one sweep, so the interval means nothing to it.
    if (verb == "watch") details += " · interval: " + std::to_string(interval) + " s";
    return not_built(verb, details);
}

Outcome run_rebuild(Args args) { return run_sweep_verb(args, "rebuild"); }
Outcome run_watch(Args args) { return run_sweep_verb(args, "watch"); }

Outcome run_search(Args args) {
    auto index = option_value(args, "--index");
    if (!index) return fail("--index is required");
    auto query = option_value(args, "--query");
    if (!query) return fail("--query is required");
    return search_index(std::filesystem::path(std::string(*index)), *query, search_distance(args));
}

Outcome run_bench_verb(Args args) {
    // bench indexes one folder: only the first --media-root counts.
    auto root = option_value(args, "--media-root");
    if (!root) return fail("--media-root is required");
    return indexer::run_bench(*root);
}

Outcome run_prune_cache(Args args) {
    auto out = option_value(args, "--out");
    if (!out) return fail("--out is required");
    return not_built("prune-cache", "out: " + std::string(*out));
}

struct Verb {
    std::string_view name;
    Outcome (*run)(Args);
};

constexpr Verb kVerbs[] = {
    {"build", run_build},   {"rebuild", run_rebuild}, {"watch", run_watch},
    {"search", run_search}, {"bench", run_bench_verb},     {"prune-cache", run_prune_cache},
};

int usage() {
    std::fwrite(kUsageText.data(), 1, kUsageText.size(), stderr);
    std::fflush(stderr);
    return kExitUsage;
}

} // namespace

std::expected<int, Failure> indexer_main(std::span<const std::string> args) {
    auto data = automation::run_automation_command(args.empty() ? args : args.subspan(1), kToolName,
                                                   kToolVersion);
    if (data.handled) return data.exit_code;

    if (args.size() < 2) return usage();
    for (const Verb &verb : kVerbs) {
        if (args[1] != verb.name) continue;
        if (auto done = verb.run(args); !done) return std::unexpected(std::move(done.error()));
        return kExitSuccess;
    }
    return usage();
}

} // namespace indexer
