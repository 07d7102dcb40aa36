// One complete index build: scan the media roots, read names and provider
// tags, number the songs, derive the keys and write the four index files.
#pragma once

#include "build_result.h"
#include "failure.h"
#include "index_files.h"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace indexer {

// Writes tracks.tsv, postings.tsv, keys.fst and manifest.json into `out`
// (created with its parents). Progress lines follow the process-wide switch.
std::expected<BuildSummary, Failure> build_library_index(const std::filesystem::path &out,
                                                         const std::vector<std::string> &roots);

// The index keys of one song, before the two-byte minimum and the repeats are
// taken out: title, provider and its catalog names, artist forms, stem forms.
std::vector<std::string> song_keys(const TrackRecord &track);

// (artist, title) from a song's display text: split at the first " - ".
std::pair<std::string, std::string> split_artist_title(std::string_view text);

} // namespace indexer
