/*
 * Decides from the arguments what the program does: a data command, one of the verbs in a table,
 * or the usage text. The data front end is asked first, and only what it leaves unhandled is
 * looked up as a verb. A verb's handler picks out its options, refuses the call if a required one
 * is missing, and passes the work on. Handlers receive the full argument list, program path and
 * verb name included, and their failures are returned to the caller, not printed here.
 */
#include "indexer_main.h"

#include "automation/automation.h"
#include "build_result.h"
#include "command_line.h"
#include "generations.h"
#include "index_build.h"
#include "index_search.h"

#include <cstdio>
#include <filesystem>

namespace indexer {

namespace {

using Args = std::span<const std::string>;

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

// rebuild and watch share one loop; rebuild reads the interval and ignores it.
Outcome run_sweep_verb(Args args, bool once) {
    SweepSettings settings;
    settings.roots = collect_repeated_option(args, "--media-root");
    auto out = option_value(args, "--out");
    if (!out) return fail("--out is required");
    settings.index_root = std::filesystem::path(std::string(*out));
    settings.interval_seconds = interval_seconds(args);
    settings.once = once;
    run_sweeps(settings);
    return {};
}

// The verb table holds plain function pointers that take only the arguments, so each value of
// `once` needs a function of its own.
Outcome run_rebuild(Args args) { return run_sweep_verb(args, true); }
Outcome run_watch(Args args) { return run_sweep_verb(args, false); }

// When both options are missing, --index is the one reported.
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
    return prune_cache(std::filesystem::path(std::string(*out)));
}

struct Verb {
    std::string_view name;
    Outcome (*run)(Args);
};

// Names must match exactly, case included. A new verb needs a handler of this signature and an
// entry here; the usage text is a separate constant and does not follow from this table.
constexpr Verb kVerbs[] = {
    {"build", run_build},   {"rebuild", run_rebuild}, {"watch", run_watch},
    {"search", run_search}, {"bench", run_bench_verb},     {"prune-cache", run_prune_cache},
};

// Goes to standard error so that standard output carries results only. Returning the code lets
// callers end with `return usage()`.
int usage() {
    std::fwrite(kUsageText.data(), 1, kUsageText.size(), stderr);
    std::fflush(stderr);
    return kExitUsage;
}

} // namespace

std::expected<int, Failure> indexer_main(std::span<const std::string> args) {
    // The program path is dropped: {"lyro-indexer", "build"} is passed on as {"build"}. An empty
    // list is passed as it is, because subspan(1) on an empty span is undefined.
    auto data = automation::run_automation_command(args.empty() ? args : args.subspan(1), kToolName,
                                                   kToolVersion);
    if (data.handled) return data.exit_code;

    // Guards args[1] below, which needs the program path and one more argument.
    if (args.size() < 2) return usage();
    for (const Verb &verb : kVerbs) {
        if (args[1] != verb.name) continue;
        // A known verb that fails returns its failure from here; the usage text after the loop is
        // reached only when no name matched.
        if (auto done = verb.run(args); !done) return std::unexpected(std::move(done.error()));
        return kExitSuccess;
    }
    return usage();
}

} // namespace indexer
