/*
 * Reads a finished index folder back into memory, answers queries against it and prints the
 * results as one JSON document. A query is normalised and matched against the key index, which
 * gives row numbers; each row of the postings table lists song ordinals, and an ordinal is a
 * position in the track table. The three files refer to each other by number alone, so they must
 * come from the same build. The bench path builds its own index first and then times the key
 * look-ups by themselves, without postings or tracks.
 */
#include "index_search.h"

#include "build_result.h"
#include "fuzzy_search.h"
#include "generations.h"
#include "index_build.h"
#include "search_text.h"

#include "core/json_styled_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace indexer {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The flush belongs to the test: fwrite may only fill the stdio buffer, and a full disk or closed
// pipe then shows up when the buffer is flushed. An empty text passes the first test, as 0 bytes
// written equals its size.
Outcome write_stdout(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        return std::unexpected(Failure::of_system(std::error_code(errno, std::generic_category()), "standard output"));
    return {};
}

// Uses the plain reader, not the UTF-8 one, because the key index is binary. The bytes are copied
// since KeyIndex::open takes over a vector and the reader gives a string. The path is put in front
// of the message because open knows only bytes and cannot name the file.
std::expected<KeyIndex, Failure> read_key_index(const fs::path &path) {
    auto bytes = read_whole_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    auto index = KeyIndex::open(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
    if (!index) return std::unexpected(Failure::of(path.string() + ": " + index.error()));
    return std::move(*index);
}

// The documents `search` and `bench` print: members a line each, and each
// row of their list on one line of its own.
constexpr json::Style kDocumentStyle{.broken_levels = 2, .spaced = true, .unicode_controls = true};

std::string fixed6(double ms) {
    std::string out;
    append_fixed6(out, ms);
    return out;
}

} // namespace

// Stops at the first part that fails, so a fault in the keys hides one in the postings or tracks.
// The two texts go to the parsers as given, without the UTF-8 check that load_generation gets from
// read_utf8_file, and a key index message carries no path.
std::expected<LoadedGeneration, Failure> load_generation_bytes(std::vector<std::uint8_t> keys,
                                                               std::string_view postings, std::string_view tracks) {
    LoadedGeneration generation;
    auto index = KeyIndex::open(std::move(keys));
    if (!index) return std::unexpected(Failure::of(index.error()));
    generation.keys = std::move(*index);
    auto rows = parse_postings(postings);
    if (!rows) return std::unexpected(rows.error());
    generation.postings = std::move(*rows);
    auto records = parse_track_table(tracks);
    if (!records) return std::unexpected(records.error());
    generation.tracks = std::move(*records);
    return generation;
}

// Each file is read and parsed before the next one is opened. The sizes of the three tables are
// not compared here; search_ordinals and result_label each check their own number before using it.
std::expected<LoadedGeneration, Failure> load_generation(const fs::path &folder) {
    LoadedGeneration generation;
    auto index = read_key_index(folder / "keys.fst");
    if (!index) return std::unexpected(index.error());
    generation.keys = std::move(*index);
    auto postings = read_utf8_file(folder / "postings.tsv");
    if (!postings) return std::unexpected(postings.error());
    auto rows = parse_postings(*postings);
    if (!rows) return std::unexpected(rows.error());
    generation.postings = std::move(*rows);
    auto tracks = read_utf8_file(folder / "tracks.tsv");
    if (!tracks) return std::unexpected(tracks.error());
    auto records = parse_track_table(*tracks);
    if (!records) return std::unexpected(records.error());
    generation.tracks = std::move(*records);
    return generation;
}

// Expects text that has already been through normalize_search_text, as search_index does; it is
// not normalised again here.
std::expected<std::vector<std::uint32_t>, Failure> search_ordinals(const LoadedGeneration &generation,
                                                                   std::string_view normalised,
                                                                   std::uint32_t distance) {
    auto rows = fuzzy_candidates(generation.keys, normalised, distance);
    if (!rows) return std::unexpected(Failure::of(rows.error()));
    std::vector<std::uint32_t> ordinals;
    for (std::uint64_t row : *rows) {
        // Must come before row(), which reads starts[r + 1] without a check of its own. The
        // comparison is made in 64 bits, ahead of the cast to size_t.
        if (row >= generation.postings.rows()) continue; // a damaged index: nothing to add
        const auto listed = generation.postings.row(static_cast<std::size_t>(row));
        ordinals.insert(ordinals.end(), listed.begin(), listed.end());
    }
    // One song can be listed under several matching keys. Rows holding {4, 9} and {2, 4} gather 4,
    // 9, 2, 4; sorting gives 2, 4, 4, 9, and dropping repeats leaves 2, 4, 9. unique removes only
    // neighbours, so the sort has to come first.
    std::sort(ordinals.begin(), ordinals.end());
    ordinals.erase(std::unique(ordinals.begin(), ordinals.end()), ordinals.end());
    return ordinals;
}

// A number past the table gets a label instead of a failure, so one bad posting does not cost the
// other results. With 3 records, ordinal 2 names the last one and ordinal 3 gives "track #3".
std::string result_label(const std::vector<TrackRecord> &tracks, std::uint32_t ordinal) {
    if (ordinal >= tracks.size()) return "track #" + std::to_string(ordinal);
    return tracks[ordinal].artist + " - " + tracks[ordinal].title;
}

std::string search_document(const SearchReport &report, const std::vector<TrackRecord> &tracks) {
    std::string out;
    json::StyledWriter w(out, kDocumentStyle);
    w.begin_object();
    w.key("name");
    w.string("lyro_indexer_search");
    w.key("query");
    w.string(report.query);
    w.key("distance");
    w.number(report.distance);
    w.key("loadMs");
    w.number_text(fixed6(report.load_ms));
    w.key("searchMs");
    w.number_text(fixed6(report.search_ms));
    w.key("matches");
    w.number(report.ordinals.size());
    w.key("results");
    w.begin_array();
    // "matches" above counts everything, while the list is cut: 40 ordinals give matches 40 and 25
    // results. As the ordinals ascend, the rows shown are the lowest-numbered songs, not the
    // closest matches.
    const std::size_t shown = std::min(report.ordinals.size(), kSearchResultLines);
    for (std::size_t i = 0; i < shown; ++i) {
        const std::uint32_t ordinal = report.ordinals[i];
        w.begin_object();
        w.key("ordinal");
        w.number(ordinal);
        w.key("label");
        w.string(result_label(tracks, ordinal));
        w.end_object();
    }
    w.end_array();
    // Can be a constant because search_index returns its failures before this document is built.
    w.key("ok");
    w.boolean(true);
    w.end_object();
    out.push_back('\n');
    return out;
}

Outcome search_index(const fs::path &index, std::string_view query, std::uint32_t distance) {
    const auto load_start = Clock::now();
    auto folder = resolve_generation(index);
    if (!folder) return std::unexpected(folder.error());
    auto generation = load_generation(*folder);
    if (!generation) return std::unexpected(generation.error());
    SearchReport report;
    report.load_ms = elapsed_ms(load_start);
    report.query = normalize_search_text(query);
    report.distance = distance;
    // Normalising the query falls between the two timings and counts in neither. The load time
    // covers finding the generation as well as reading and parsing its files.
    const auto search_start = Clock::now();
    auto ordinals = search_ordinals(*generation, report.query, distance);
    if (!ordinals) return std::unexpected(ordinals.error());
    report.ordinals = std::move(*ordinals);
    report.search_ms = elapsed_ms(search_start);
    return write_stdout(search_document(report, generation->tracks));
}

namespace {

// The document so far goes out a row at a time, so that a failure part way
// leaves its first rows on standard output.
Outcome bench_queries(const fs::path &folder, const BuildSummary &summary) {
    auto index = read_key_index(folder / "keys.fst");
    if (!index) return std::unexpected(index.error());
    std::string out;
    std::size_t sent = 0;
    // The writer keeps appending to `out`, which holds the whole document; `sent` marks how much
    // has gone out. With 120 bytes sent and 200 in `out`, the next call writes the last 80. The
    // mark moves before the write, so a failed part would not be sent again; callers return at
    // once on failure.
    auto send = [&out, &sent]() {
        const std::string_view fresh = std::string_view(out).substr(sent);
        sent = out.size();
        return write_stdout(fresh);
    };
    json::StyledWriter w(out, kDocumentStyle);
    w.begin_object();
    w.key("name");
    w.string("lyro_indexer_bench");
    w.key("tracks");
    w.number(summary.tracks);
    w.key("keys");
    w.number(summary.keys);
    w.key("indexBytes");
    w.number(summary.indexBytes);
    w.key("scanMs");
    w.number_text(fixed6(summary.scanMs));
    w.key("buildMs");
    w.number_text(fixed6(summary.buildMs));
    w.key("queries");
    w.begin_array();
    for (const BenchQuery &q : kBenchQueries) {
        // The first pass sends the index figures, and each later pass sends the row of the query
        // before it. This happens ahead of the clocks, so output time stays out of the
        // measurements.
        if (auto sent_so_far = send(); !sent_so_far) return sent_so_far;
        const std::string nq = normalize_search_text(q.query);
        auto clock = Clock::now();
        auto prefixed = prefix_candidates(*index, nq);
        if (!prefixed) return std::unexpected(Failure::of(prefixed.error()));
        const double prefix_ms = elapsed_ms(clock);
        // Restarted so that the fuzzy time does not include the prefix look-up.
        clock = Clock::now();
        auto fuzzy = fuzzy_candidates(*index, nq, q.distance);
        if (!fuzzy) return std::unexpected(Failure::of(fuzzy.error()));
        const double fuzzy_ms = elapsed_ms(clock);
        w.begin_object();
        w.key("name");
        w.string(q.name);
        w.key("query");
        w.string(nq);
        w.key("distance");
        w.number(q.distance);
        // These two counts are what the key look-ups returned, before any postings are read, so
        // they are not song counts like "matches" in the search document.
        w.key("prefixMatches");
        w.number(prefixed->size());
        w.key("fuzzyMatches");
        w.number(fuzzy->size());
        w.key("prefixMs");
        w.number_text(fixed6(prefix_ms));
        w.key("fuzzyMs");
        w.number_text(fixed6(fuzzy_ms));
        w.end_object();
    }
    w.end_array();
    w.key("ok");
    w.boolean(true);
    w.end_object();
    out.push_back('\n');
    // Carries the last query's row together with the closing brackets and the line feed.
    return send();
}

} // namespace

// mkdir tests and creates in one system call, leaving no gap in which another process could take
// the name. It fails on any existing entry, whereas std::filesystem::create_directory reports no
// error for a folder that is already there. Missing parent folders are not made.
Outcome create_exclusive_folder(const fs::path &folder) {
    if (::mkdir(folder.c_str(), 0700) != 0)
        return std::unexpected(Failure::of_system(std::error_code(errno, std::generic_category()), folder.string()));
    return {};
}

Outcome run_bench(std::string_view media_root) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return fail("The system clock is set before 1970");
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    if (error) return std::unexpected(Failure::of_system(error, "temporary folder"));
    const fs::path folder =
        temp / ("lyro-indexer-bench-" +
                std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count()));
    // The temporary folder is shared: a path planted there beforehand (a
    // folder, or a link to one elsewhere) must not receive the index.
    if (auto made = create_exclusive_folder(folder); !made) return made;
    // bench_queries opens keys.fst directly in this folder, without resolve_generation, so the
    // build has to leave it at the top level.
    auto summary = build_library_index(folder, {std::string(media_root)});
    if (!summary) return std::unexpected(summary.error());
    if (auto done = bench_queries(folder, *summary); !done) return done;
    // The document is already printed by now, so a failed clean-up does not turn the run into a
    // failure; the error_code form reports through `error` instead of throwing.
    fs::remove_all(folder, error);
    return {};
}

} // namespace indexer
