// The breadth-first walk of one media root under fixed safety limits, the
// song and CD+G file names, and the path texts of the index.
#pragma once

#include "failure.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace indexer {

// What one root may hold before the scan gives up on it.
struct ScanLimits {
    std::uint64_t depth = 64;         // folder nesting below the root
    std::uint64_t folders = 100000;   // folders read, the root included
    std::uint64_t entries = 1000000;  // directory entries seen
    std::uint64_t songs = 500000;     // song files found
};

// Bytes as UTF-8 text: each maximal invalid subsequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The text after the last dot of a file name; none when there is no dot or
// the only dot comes first (".mp3").
std::optional<std::string_view> file_extension(std::string_view name);
// The file name without its extension.
std::string_view file_stem(std::string_view name);
// mp3, mp4, m4a, wav, ogg, mov, avi, mkv, flac, webm, ASCII letters in any case.
bool is_media_extension(std::string_view extension);

// The path below `root` as text, "/" between components, invalid UTF-8 as
// U+FFFD. Fails when the path does not lie under the root.
std::expected<std::string, Failure> relative_media_path(const std::filesystem::path &root,
                                                        const std::filesystem::path &path);

// The paired CD+G file: the song with the extension "cdg", else "CDG", when
// that names a regular file (links followed).
std::optional<std::filesystem::path> find_cdg_pair(const std::filesystem::path &song);

// Called for every entry seen, with the entries and songs counted so far.
using ScanTick = std::function<void(std::uint64_t entries, std::uint64_t songs)>;

// The song files below a canonical root, breadth first, links skipped, sorted
// component by component. Fails on a limit or on any listing error.
std::expected<std::vector<std::filesystem::path>, Failure> scan_media_root(const std::filesystem::path &root,
                                                                          const ScanTick &tick,
                                                                          const ScanLimits &limits = {});

} // namespace indexer
