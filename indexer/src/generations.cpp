#include "generations.h"

#include "core/utf8.h"
#include "index_build.h"
#include "index_files.h"
#include "progress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

namespace indexer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPointerPrefix = "generations/";

Failure errno_failure(const fs::path &path) {
    return Failure::of_system(std::error_code(errno, std::generic_category()), path.string());
}

Failure code_failure(const std::error_code &code, const fs::path &path) {
    return Failure::of_system(code, path.string());
}

// The plain sentence of a failure: the program's own message, or the
// system's description followed by what it concerned.
std::string plain_message(const Failure &failure) {
    if (!failure.system) return failure.message;
    std::string text = failure.system.message();
    if (!failure.message.empty()) text += ": " + failure.message;
    return text;
}

void write_stream(std::FILE *stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream); // a failed flush changes nothing about the sweep
}

// The pointer's text, written where no link can redirect it.
Outcome write_pointer_temp(const fs::path &path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return std::unexpected(errno_failure(path));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const Failure failure = errno_failure(path);
            ::close(fd);
            return std::unexpected(failure);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return std::unexpected(errno_failure(path));
    return {};
}

// fsync of a file or folder. A file system that cannot sync folders answers
// EINVAL for one; its entries are as durable as it makes them.
Outcome sync_to_disk(const fs::path &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(errno_failure(path));
    struct stat status {};
    const bool folder = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
    if (::fsync(fd) != 0 && !(folder && errno == EINVAL)) {
        const Failure failure = errno_failure(path);
        ::close(fd);
        return std::unexpected(failure);
    }
    ::close(fd);
    return {};
}

Outcome rename_in_one_step(const fs::path &from, const fs::path &to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno_failure(to));
    return {};
}

// Syncs every file and folder below `folder`, each folder after what it
// holds, and `folder` itself last.
Outcome sync_tree(const fs::path &folder, const PublishOps &ops) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return std::unexpected(code_failure(error, folder));
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return std::unexpected(code_failure(error, folder));
        const fs::file_status status = it->symlink_status(error);
        if (error) return std::unexpected(code_failure(error, it->path()));
        if (fs::is_directory(status)) {
            if (auto synced = sync_tree(it->path(), ops); !synced) return synced;
        } else if (fs::is_regular_file(status)) {
            if (auto synced = ops.sync(it->path()); !synced) return synced;
        }
    }
    if (error) return std::unexpected(code_failure(error, folder));
    return ops.sync(folder);
}

bool exists_no_follow(const fs::path &path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Removes what a failed sweep made: the new generation folder (only when this
// sweep created it), then a left-over pointer temp. A removal that fails
// replaces the sweep's first failure.
Failure clean_up(Failure first, const fs::path &folder, bool created, const fs::path &temp) {
    std::error_code error;
    if (created && exists_no_follow(folder)) {
        fs::remove_all(folder, error);
        if (error) return code_failure(error, folder);
    }
    if (exists_no_follow(temp)) {
        fs::remove(temp, error);
        if (error) return code_failure(error, temp);
    }
    return first;
}

// Pauses until `interval` seconds after `started` on the monotonic clock, in
// steps small enough that no duration overflows.
void pause_until(std::chrono::steady_clock::time_point started, std::uint64_t interval) {
    constexpr std::uint64_t kStep = 86400;
    auto deadline = started;
    while (interval > 0) {
        const std::uint64_t step = std::min(interval, kStep);
        deadline += std::chrono::seconds(step);
        interval -= step;
        std::this_thread::sleep_until(deadline);
    }
}

} // namespace

std::expected<std::string, Failure> generation_name(std::chrono::system_clock::time_point now) {
    const auto since = now.time_since_epoch();
    if (since.count() < 0) return std::unexpected(Failure::of("The system clock is set before 1970"));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    // seconds × 10^9 + nanoseconds, written without a 128-bit type.
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, "%09lld", static_cast<long long>(nanos));
    if (seconds.count() == 0) return std::to_string(nanos);
    return std::to_string(seconds.count()) + fraction;
}

bool is_generation_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::expected<fs::path, Failure> resolve_generation(const fs::path &index) {
    const fs::path pointer = index / kPointerFile;
    std::error_code error;
    if (!fs::is_regular_file(pointer, error)) return index;
    auto text = read_utf8_file(pointer);
    if (!text) return std::unexpected(text.error());
    const std::string_view target = utf8::trim(*text);
    if (target.empty() || target.find("..") != std::string_view::npos || fs::path(target).is_absolute())
        return std::unexpected(Failure::of("invalid current index pointer"));
    return index / target;
}

Outcome sweep_generations(const fs::path &root, const fs::path &keep) {
    const fs::path folder = root / kGenerationsFolder;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return std::unexpected(code_failure(error, folder));
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return std::unexpected(code_failure(error, folder));
        const fs::path &entry = it->path();
        const fs::file_status status = it->symlink_status(error);
        if (error) return std::unexpected(code_failure(error, entry));
        if (!fs::is_directory(status) || !is_generation_name(entry.filename().native())) continue;
        if (entry == keep) continue;
        fs::remove_all(entry, error);
        if (error) return std::unexpected(code_failure(error, entry));
    }
    if (error) return std::unexpected(code_failure(error, folder));
    return {};
}

PublishOps system_publish_ops() { return {sync_to_disk, rename_in_one_step}; }

std::expected<BuildSummary, Failure> publish_generation(const std::vector<std::string> &roots, const fs::path &root,
                                                        const PublishOps &ops) {
    const fs::path generations = root / kGenerationsFolder;
    std::error_code error;
    fs::create_directories(generations, error);
    if (error) return std::unexpected(code_failure(error, generations));
    auto name = generation_name(std::chrono::system_clock::now());
    if (!name) return std::unexpected(name.error());
    const fs::path folder = generations / *name;
    const fs::path temp = root / kPointerTemp;
    const fs::path pointer = root / kPointerFile;

    // The folder must be new: an existing one may be the current generation
    // (a clock set back), which this sweep must neither fill nor remove.
    if (::mkdir(folder.c_str(), 0755) != 0) return std::unexpected(errno_failure(folder));
    auto summary = build_library_index(folder, roots);
    if (!summary) return std::unexpected(clean_up(summary.error(), folder, true, temp));
    emit_progress(95, summary->tracks, summary->tracks, "Replacing saved library cache");
    // The generation, its entry in the generations folder and the pointer's
    // text are on the disk before the rename names them.
    Outcome durable = sync_tree(folder, ops);
    if (durable) durable = ops.sync(generations);
    if (durable) durable = write_pointer_temp(temp, std::string(kPointerPrefix) + *name + "\n");
    if (durable) durable = ops.sync(temp);
    if (durable) durable = ops.sync(root); // holds the entry of a generations folder this sweep made
    if (durable) durable = ops.rename(temp, pointer);
    if (!durable) return std::unexpected(clean_up(durable.error(), folder, true, temp));
    // The rename itself lives in the root's entry list. The new generation is
    // current from here on, so a failure no longer removes it.
    if (auto synced = ops.sync(root); !synced) return std::unexpected(synced.error());
    emit_progress(97, summary->tracks, summary->tracks, "Removing previous cache files");
    if (auto swept = sweep_generations(root, folder); !swept) return std::unexpected(swept.error());
    return summary;
}

std::string updated_line(const BuildSummary &summary) {
    std::string line = "UPDATED\ttracks=" + std::to_string(summary.tracks) + "\tkeys=" +
                       std::to_string(summary.keys) + "\tindexBytes=" + std::to_string(summary.indexBytes) +
                       "\tscanMs=";
    append_fixed(line, summary.scanMs, 3);
    line += "\tbuildMs=";
    append_fixed(line, summary.buildMs, 3);
    return line + "\n";
}

std::string published_sentence(const BuildSummary &summary) {
    std::string line = "lyro-indexer: published " + std::to_string(summary.tracks) + " tracks, " +
                       std::to_string(summary.keys) + " keys, " + std::to_string(summary.indexBytes) + " bytes in ";
    append_fixed(line, summary.scanMs + summary.buildMs, 3);
    return line + " ms\n";
}

void run_sweeps(const SweepSettings &settings) {
    set_progress_reporting(true);
    const std::uint64_t interval = std::max<std::uint64_t>(settings.interval_seconds, 1);
    for (;;) {
        const auto started = std::chrono::steady_clock::now();
        auto summary = publish_generation(settings.roots, settings.index_root);
        if (summary) {
            write_stream(stdout, updated_line(*summary));
            write_stream(stderr, published_sentence(*summary));
        } else {
            write_stream(stdout, "FAILED\n");
            write_stream(stderr, "lyro-indexer: index sweep failed: " + plain_message(summary.error()) + "\n");
        }
        if (settings.once) return;
        pause_until(started, interval);
    }
}

Outcome prune_cache(const fs::path &root) {
    auto text = read_utf8_file(root / kPointerFile);
    if (!text) return std::unexpected(text.error());
    const std::string_view pointer = utf8::trim(*text);
    if (!pointer.starts_with(kPointerPrefix) || !is_generation_name(pointer.substr(kPointerPrefix.size())))
        return fail("invalid cache pointer");
    const fs::path folder = root / pointer;
    for (const char *file : {"keys.fst", "tracks.tsv", "manifest.json"}) {
        std::error_code error;
        if (!fs::is_regular_file(folder / file, error))
            return fail("current cache is incomplete; preserving generations");
    }
    if (auto swept = sweep_generations(root, folder); !swept) return swept;
    const fs::path temp = root / kPointerTemp;
    // unlink, not remove: a folder of that name is a failure, not something to delete.
    if (exists_no_follow(temp) && ::unlink(temp.c_str()) != 0) return std::unexpected(errno_failure(temp));
    const std::string_view done = "Current media cache retained; obsolete generations removed\n";
    if (std::fwrite(done.data(), 1, done.size(), stdout) != done.size() || std::fflush(stdout) != 0)
        return std::unexpected(errno_failure("standard output"));
    return {};
}

} // namespace indexer
