// The two reading verbs: `search` answers one typo-tolerant query against a
// generation and prints the first 25 songs; `bench` indexes one media folder
// into a throw-away folder and times five fixed queries against it.
#pragma once

#include "failure.h"
#include "index_files.h"
#include "key_index.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace indexer {

inline constexpr std::size_t kSearchResultLines = 25;

// One generation read back whole; read fresh for every search, never cached.
struct LoadedGeneration {
    KeyIndex keys;
    PostingsTable postings;
    std::vector<TrackRecord> tracks; // addressed by position, not by their ordinal field
};

// keys.fst, postings.tsv and tracks.tsv of a folder, in that order.
std::expected<LoadedGeneration, Failure> load_generation(const std::filesystem::path &folder);
// The same from the three files' bytes.
std::expected<LoadedGeneration, Failure> load_generation_bytes(std::vector<std::uint8_t> keys,
                                                               std::string_view postings, std::string_view tracks);

// The ordinals of every song with a key within `distance` of a variant of the
// normalised query; ascending, without repeats. Rows past postings.tsv add
// nothing.
std::expected<std::vector<std::uint32_t>, Failure> search_ordinals(const LoadedGeneration &generation,
                                                                   std::string_view normalised, std::uint32_t distance);

struct SearchReport {
    std::string query; // normalised
    std::uint32_t distance = 0;
    double load_ms = 0;
    double search_ms = 0;
    std::vector<std::uint32_t> ordinals; // all matches; the document shows the first 25
};
// "artist - title" of the record at position `ordinal`, or "track #N" past the table.
std::string result_label(const std::vector<TrackRecord> &tracks, std::uint32_t ordinal);
std::string search_document(const SearchReport &report, const std::vector<TrackRecord> &tracks);

// The search verb: the document on standard output, or a failure before any output.
Outcome search_index(const std::filesystem::path &index, std::string_view query, std::uint32_t distance);

struct BenchQuery {
    std::string_view name;
    std::string_view query;
    std::uint32_t distance;
};
inline constexpr BenchQuery kBenchQueries[] = {
    {"typo", "bohemian rapsody", 2},
    {"reordered", "rhapsody queen", 1},
    {"prefix", "catalog artist 42 venue standard 4242", 1},
    {"title_artist", "venue standard 4242 catalog artist 42", 1},
    {"miss", "zzzz nonexistent karaoke", 2},
};

// Makes a new folder readable by its owner only; an existing path of that
// name, a link included, is refused.
Outcome create_exclusive_folder(const std::filesystem::path &folder);

// The bench verb over one media folder. The throw-away index folder in the
// system's temporary folder is created exclusively (an existing path or link
// there is refused) and removed after a successful run.
Outcome run_bench(std::string_view media_root);

} // namespace indexer
