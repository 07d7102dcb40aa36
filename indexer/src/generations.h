// An index root: complete index generations under "generations", and the
// pointer file current.txt that names the current one. A sweep builds a new
// generation in a folder of its own, switches the pointer to it with one
// rename and only then removes the older generations, so a reader that
// follows a freshly read pointer always finds a complete generation. Every
// file and folder of the generation, and the pointer's own text, reach the
// disk before that rename, and the root's entry list after it: a power loss
// never leaves a pointer that names bytes the disk does not hold.
#pragma once

#include "build_result.h"
#include "failure.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace indexer {

inline constexpr std::string_view kPointerFile = "current.txt";
inline constexpr std::string_view kPointerTemp = "current.txt.tmp";
inline constexpr std::string_view kGenerationsFolder = "generations";

// Nanoseconds since the Unix epoch, in decimal without leading zeros (the
// value may need more than 64 bits). Fails for a clock before the epoch.
std::expected<std::string, Failure> generation_name(std::chrono::system_clock::time_point now);

// Non-empty and ASCII digits only.
bool is_generation_name(std::string_view name);

// The folder a search reads for an --index path: the generation that the
// path's current.txt names, or the path itself when it holds no such file (a
// folder of that name does not count). A pointer that is empty after trimming
// white space, holds "..", or is absolute fails with
// "invalid current index pointer": publication only ever writes
// "generations/<digits>".
std::expected<std::filesystem::path, Failure> resolve_generation(const std::filesystem::path &index);

// Removes every generation of the root but `keep`: real folders with digit
// names only; links, files and other names are never touched.
Outcome sweep_generations(const std::filesystem::path &root, const std::filesystem::path &keep);

// The file-system calls whose order makes a publication durable; a test
// replaces them to record that order or to make one of them fail.
struct PublishOps {
    // Flushes a file's bytes, or a folder's entry list, to the disk.
    std::function<Outcome(const std::filesystem::path &path)> sync;
    // Moves `from` to `to` in one step, replacing `to`.
    std::function<Outcome(const std::filesystem::path &from, const std::filesystem::path &to)> rename;
};

// fsync(2) and rename(2).
PublishOps system_publish_ops();

// One sweep: build into a new generation, sync it, point current.txt at it,
// sync the root, remove the others. A failure before the pointer moves
// removes what the sweep made and leaves the previous generation current.
std::expected<BuildSummary, Failure> publish_generation(const std::vector<std::string> &roots,
                                                        const std::filesystem::path &root,
                                                        const PublishOps &ops = system_publish_ops());

struct SweepSettings {
    std::vector<std::string> roots;
    std::filesystem::path index_root;
    std::uint64_t interval_seconds = 300; // at least 1
    bool once = false;                    // rebuild: one sweep
};

// Sweeps with progress lines on, each reported as UPDATED or FAILED on
// standard output and a sentence on standard error; a failed sweep does not
// stop the loop. Returns only after the one sweep of `once`.
void run_sweeps(const SweepSettings &settings);

// The removal step alone, once the pointer is checked to have the form that
// publication writes and to name a generation with its key file, song table
// and manifest. Prints "Current media cache retained; obsolete generations removed".
Outcome prune_cache(const std::filesystem::path &root);

// The UPDATED line and the "published" sentence of a sweep.
std::string updated_line(const BuildSummary &summary);
std::string published_sentence(const BuildSummary &summary);

} // namespace indexer
