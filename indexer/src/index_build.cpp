/*
 * Builds one complete index from a list of media folders. build_library_index resolves the roots,
 * then read_root turns each into records that merge_tracks folds into one list sorted by path.
 * Only the finished list is numbered; song_keys then derives each song's search keys, and KeyMap
 * gathers them in ordinal order, which its repeat check relies on. KeyMap::finish sorts the keys,
 * and one loop writes postings.tsv and feeds the key index together, so both share one key order.
 * A single Stopwatch spaces out progress lines across the phases, and the first failure ends the
 * build.
 */
#include "index_build.h"

#include "automation/providers.h"
#include "core/utf8.h"
#include "key_index.h"
#include "media_scan.h"
#include "progress.h"
#include "search_text.h"
#include "song_metadata.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <numeric>
#include <string_view>

namespace indexer {

namespace {

using Clock = std::chrono::steady_clock;
// Holds back only the progress lines sent from inside loops; the line that opens a phase does not
// wait for it.
constexpr auto kProgressInterval = std::chrono::milliseconds(200);
// Counted in bytes, not characters: a single ASCII letter is dropped, while one letter that takes
// two bytes in UTF-8 is kept.
constexpr std::size_t kMinKeyBytes = 2;
constexpr std::string_view kMiddleDot = " \xC2\xB7 ";

// Throttle for progress lines. It does not restart by itself: whoever sends a line after due()
// must call reset(), or every later check is due as well. The steady clock keeps it unaffected by
// changes to the wall clock.
class Stopwatch {
public:
    void reset() { start_ = Clock::now(); }
    bool due() const { return Clock::now() - start_ >= kProgressInterval; }

private:
    Clock::time_point start_ = Clock::now();
};

void append_forms(std::vector<std::string> &keys, std::string_view text) {
    keys.push_back(normalize_search_text(text));
    keys.push_back(sorted_token_key(text));
    for (std::string &pair : token_pair_keys(text)) keys.push_back(std::move(pair));
}

// The distinct keys of all songs, each once in one byte arena, found again by
// an open-addressing table, and the (key, ordinal) pairs in ordinal order.
class KeyMap {
public:
    // Ordinals must arrive in ascending order, with all keys of one song together. The repeat
    // check remembers just the last ordinal of each key, and finish() relies on the arrival order
    // to leave each key's ordinals sorted.
    void add(std::string_view key, std::uint32_t ordinal) {
        if (key.size() < kMinKeyBytes) return;
        const std::uint32_t id = intern(key);
        if (last_ordinal_[id] == ordinal) return; // a song's repeated key is listed once
        last_ordinal_[id] = ordinal;
        pairs_.push_back({id, ordinal});
    }
    std::size_t size() const { return keys_.size(); }
    // The view points into the arena, so it holds only until the next add(), which may move the
    // bytes.
    std::string_view key(std::uint32_t id) const { return {arena_.data() + keys_[id].offset, keys_[id].length}; }

    // Key ids in ascending byte order of their keys, and for each key (by
    // that order) its ordinals, ascending.
    void finish(std::vector<std::uint32_t> &order, std::vector<std::uint64_t> &starts,
                std::vector<std::uint32_t> &ordinals) const {
        order.resize(keys_.size());
        std::iota(order.begin(), order.end(), 0u);
        // string_view compares chars as unsigned bytes, so UTF-8 lead bytes sort after ASCII. No
        // two keys are equal, so the order is fully determined.
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
        std::vector<std::uint32_t> rank(keys_.size());
        for (std::uint32_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
        // A counting sort by rank keeps each key's ordinals in the order they came: ascending.
        starts.assign(keys_.size() + 1, 0);
        // Counts go one place to the right so that the running sum turns them into start
        // positions. Two keys with 2 and 1 ordinals give 0, 2, 1 and then 0, 2, 3: key r owns the
        // range from starts[r] up to starts[r + 1], and the last entry is the total.
        for (const Pair &p : pairs_) ++starts[rank[p.id] + 1];
        std::partial_sum(starts.begin(), starts.end(), starts.begin());
        // A second copy of the starts serves as write cursors, because starts itself must reach
        // the caller unchanged. Without any keys it is empty.
        std::vector<std::uint64_t> fill(starts.begin(), starts.end() - 1);
        ordinals.resize(pairs_.size());
        for (const Pair &p : pairs_) ordinals[fill[rank[p.id]]++] = p.ordinal;
    }

private:
    // Keys are held as offsets instead of pointers because the arena moves as it grows. The stored
    // hash lets grow() place a key again without reading its bytes, and spares intern() most
    // comparisons of unequal keys.
    struct Ref {
        std::uint64_t offset;
        std::uint32_t length;
        std::uint32_t hash;
    };
    struct Pair {
        std::uint32_t id;
        std::uint32_t ordinal;
    };
    static std::uint32_t hash_of(std::string_view key) {
        std::uint64_t h = 0xcbf29ce484222325ull;
        for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
        // Folds the upper half into the lower, so the bits that the table mask picks depend on
        // both.
        return static_cast<std::uint32_t>(h ^ (h >> 32));
    }
    // Returns the id of a key, storing it on first sight. Ids count up from 0 in order of arrival
    // and index keys_ and last_ordinal_ alike, so both must gain their entry here together.
    std::uint32_t intern(std::string_view key) {
        // Keeps the table at most half full, which guarantees the empty slot that ends the probe
        // loop below. With 1024 slots, the check made while 512 keys are stored finds 513 * 2 =
        // 1026 and doubles the table first.
        if ((keys_.size() + 1) * 2 > table_.size()) grow();
        const std::uint32_t h = hash_of(key);
        const std::size_t mask = table_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const std::uint32_t slot = table_[i];
            if (slot == 0) {
                const auto id = static_cast<std::uint32_t>(keys_.size());
                keys_.push_back({arena_.size(), static_cast<std::uint32_t>(key.size()), h});
                arena_.append(key);
                // Marks a key that no song has used yet, so its first ordinal, even 0, does not
                // look like a repeat.
                last_ordinal_.push_back(UINT32_MAX);
                table_[i] = id + 1;
                return id;
            }
            const Ref &ref = keys_[slot - 1];
            if (ref.hash == h && key == this->key(slot - 1)) return slot - 1;
        }
    }
    void grow() {
        // The size starts at 1024 and only doubles, so it stays a power of two; size - 1 works as
        // a bit mask for that reason alone.
        std::vector<std::uint32_t> bigger(std::max<std::size_t>(table_.size() * 2, 1024), 0);
        const std::size_t mask = bigger.size() - 1;
        for (std::uint32_t id = 0; id < keys_.size(); ++id) {
            std::size_t i = keys_[id].hash & mask;
            while (bigger[i] != 0) i = (i + 1) & mask;
            bigger[i] = id + 1;
        }
        table_.swap(bigger);
    }

    std::string arena_;
    std::vector<Ref> keys_;
    std::vector<std::uint32_t> last_ordinal_;
    // Holds id + 1, so that 0 can mean an empty slot and id 0 stays representable.
    std::vector<std::uint32_t> table_;
    std::vector<Pair> pairs_;
};

std::string root_text(const std::filesystem::path &root) { return lossy_utf8(root.native()); }

// Step 3 of a root: songs with names, tags and CD+G pairs, as full-path records.
std::expected<std::vector<TrackRecord>, Failure> read_root(const std::filesystem::path &root, std::size_t index,
                                                           std::size_t count, std::uint64_t before,
                                                           Stopwatch &watch) {
    const std::uint64_t n = count;
    // The roots share the range from 0 to 70 in equal parts, rounded down: with three roots the
    // second starts at 70 / 3 = 23 and the third at 140 / 3 = 46.
    const std::uint64_t base = (index * 70) / n;
    const std::string of = std::to_string(index + 1) + " of " + std::to_string(n);
    watch.reset();
    emit_progress(base, before, 0, "Scanning folder " + of + ": " + root_text(root));
    auto songs = scan_media_root(root, [&](std::uint64_t e, std::uint64_t s) {
        if (!progress_reporting() || !watch.due()) return;
        // The number of entries is not known until the walk ends, so this term nears 20 without
        // reaching it: with one root, 5000 entries give 10 and 45000 give 18.
        emit_progress(base + ((e * 20) / (e + 5000)) / n, before + s, 0,
                      "Scanning folder " + of + std::string(kMiddleDot) + std::to_string(e) + " entries checked");
        watch.reset();
    });
    if (!songs) return std::unexpected(songs.error());

    const std::uint64_t found = songs->size();
    // Metadata starts where the scan's share ends. With three roots the second has 23 + 6 = 29;
    // its songs add at most 49 / 3 = 16, and the resulting 45 stays below the third root's 46.
    const std::uint64_t meta = base + (n <= 20 ? 20 / n : 0);
    const std::string reading = "Reading song metadata" + std::string(kMiddleDot) + "folder " + of;
    emit_progress(meta, before, before + found, reading);
    const std::string root_prefix = root_text(root);
    std::vector<TrackRecord> records;
    records.reserve(songs->size());
    for (std::uint64_t k = 0; k < found; ++k) {
        const std::filesystem::path &song = (*songs)[k];
        const std::string name = song.filename().native();
        const std::string_view raw_stem = file_stem(name);
        // A stem that is not valid UTF-8 counts as empty, so no broken bytes reach the artist or
        // title.
        const std::string_view stem = utf8::is_valid(raw_stem) ? raw_stem : std::string_view();
        auto named = providers::provider_from_file_name(stem);
        TrackRecord track;
        std::tie(track.artist, track.title) = split_artist_title(named.text);
        track.provider = named.code.value_or("");
        const ProviderTagAnswer answer = read_song_metadata(song);
        // An answer from the metadata overrules the file name even when it carries no code, which
        // leaves the provider empty. The code from the name survives only when there was no
        // answer.
        if (answer.answered) track.provider = answer.code.value_or("");
        if (progress_reporting() && watch.due()) {
            emit_progress(((k * 50) / std::max<std::uint64_t>(found, 1)) / n + meta, before + k, before + found,
                          reading);
            watch.reset();
        }
        auto media = relative_media_path(root, song);
        // A song without a relative path fails the whole root, whereas a CD+G partner without one
        // is just left out and the song is kept.
        if (!media) return std::unexpected(media.error());
        track.media_rel = root_prefix + "/" + *media;
        if (auto cdg = find_cdg_pair(song))
            if (auto rel = relative_media_path(root, *cdg)) track.cdg_rel = root_prefix + "/" + *rel;
        records.push_back(std::move(track));
    }
    return records;
}

// Adds one root's records to the tracks found so far: sorted by full path,
// the first record of a path kept.
void merge_tracks(std::vector<TrackRecord> &tracks, std::vector<TrackRecord> &&records) {
    tracks.insert(tracks.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    // Earlier roots come first in the list and a stable sort keeps them first among equal paths,
    // so their record wins. With the roots /m and /m/a, a song /m/a/x is found twice and the
    // record from /m stays.
    std::stable_sort(tracks.begin(), tracks.end(),
                     [](const TrackRecord &a, const TrackRecord &b) { return a.media_rel < b.media_rel; });
    tracks.erase(std::unique(tracks.begin(), tracks.end(),
                             [](const TrackRecord &a, const TrackRecord &b) { return a.media_rel == b.media_rel; }),
                 tracks.end());
}

Failure errno_failure(const std::error_code &code, const std::filesystem::path &path) {
    return Failure::of_system(code, path.string());
}

} // namespace

// If either side is blank after trimming, the whole text becomes the title and the artist stays
// empty. "A - B - C" gives artist "A" and title "B - C"; " - Intro" gives only the title "-
// Intro".
std::pair<std::string, std::string> split_artist_title(std::string_view text) {
    const std::size_t at = text.find(" - ");
    if (at != std::string_view::npos) {
        const std::string_view artist = utf8::trim(text.substr(0, at));
        const std::string_view title = utf8::trim(text.substr(at + 3));
        if (!artist.empty() && !title.empty()) return {std::string(artist), std::string(title)};
    }
    return {std::string(), std::string(utf8::trim(text))};
}

// The artist is keyed both before and after the title, so either word order matches. The stem of
// the file name is added for every song, including those with no artist.
std::vector<std::string> song_keys(const TrackRecord &track) {
    std::vector<std::string> keys;
    keys.push_back(normalize_search_text(track.title));
    if (!track.provider.empty()) {
        keys.push_back(normalize_search_text(track.provider));
        for (const std::string &name : providers::catalog_provider_names(track.provider))
            keys.push_back(normalize_search_text(name));
    }
    if (!track.artist.empty()) {
        const std::string at = track.artist + " " + track.title;
        keys.push_back(normalize_search_text(at));
        keys.push_back(normalize_search_text(track.title + " " + track.artist));
        keys.push_back(sorted_token_key(at));
        for (std::string &pair : token_pair_keys(at)) keys.push_back(std::move(pair));
    }
    const std::string_view media = track.media_rel;
    const std::size_t slash = media.rfind('/');
    append_forms(keys, file_stem(slash == std::string_view::npos ? media : media.substr(slash + 1)));
    return keys;
}

std::expected<BuildSummary, Failure> build_library_index(const std::filesystem::path &out,
                                                         const std::vector<std::string> &roots) {
    if (roots.empty()) return std::unexpected(Failure::of("at least one --media-root is required"));
    std::vector<std::filesystem::path> canonical;
    // All roots are resolved before the first scan, so a missing one fails early. Canonical paths
    // also give a folder reached by two spellings the same record paths, which lets merge_tracks
    // drop the repeats.
    for (const std::string &root : roots) {
        std::error_code error;
        auto resolved = std::filesystem::canonical(root, error);
        if (error) return std::unexpected(errno_failure(error, root));
        canonical.push_back(std::move(resolved));
    }
    const auto scan_start = Clock::now();

    std::vector<TrackRecord> tracks;
    Stopwatch watch;
    for (std::size_t i = 0; i < canonical.size(); ++i) {
        auto records = read_root(canonical[i], i, canonical.size(), tracks.size(), watch);
        if (!records) return std::unexpected(records.error());
        merge_tracks(tracks, std::move(*records));
    }
    const std::uint64_t total = tracks.size();
    // Numbering has to wait for the last merge, since each merge sorts again and removes records.
    // From here on a track's ordinal equals its position in the list and its row in tracks.tsv,
    // counted from 0 after the header.
    for (std::size_t j = 0; j < tracks.size(); ++j) tracks[j].ordinal = static_cast<std::uint32_t>(j);

    BuildSummary summary;
    summary.tracks = total;
    summary.scanMs = elapsed_ms(scan_start);
    const auto build_start = Clock::now();

    emit_progress(70, total, total, "Building search index");
    watch.reset();
    KeyMap keys;
    for (std::size_t j = 0; j < tracks.size(); ++j) {
        if (progress_reporting() && watch.due()) {
            emit_progress(70 + (j * 15) / std::max<std::uint64_t>(total, 1), j, total, "Building search index");
            watch.reset();
        }
        for (const std::string &key : song_keys(tracks[j])) keys.add(key, tracks[j].ordinal);
    }

    emit_progress(85, total, total, "Saving song table");
    std::error_code error;
    std::filesystem::create_directories(out, error);
    if (error) return std::unexpected(errno_failure(error, out));
    {
        auto table = BufferedFile::create(out / "tracks.tsv");
        if (!table) return std::unexpected(table.error());
        if (auto w = table->write(kTrackTableHeader); !w) return std::unexpected(w.error());
        std::string row;
        for (const TrackRecord &track : tracks) {
            row.clear();
            append_track_row(row, track);
            if (auto w = table->write(row); !w) return std::unexpected(w.error());
        }
        if (auto done = table->finish(); !done) return std::unexpected(done.error());
    }

    emit_progress(90, total, total, "Saving search index");
    std::vector<std::uint32_t> order;
    std::vector<std::uint64_t> starts;
    std::vector<std::uint32_t> ordinals;
    keys.finish(order, starts, ordinals);
    KeyIndexBuilder index;
    {
        auto postings = BufferedFile::create(out / "postings.tsv");
        if (!postings) return std::unexpected(postings.error());
        std::string line;
        for (std::size_t r = 0; r < order.size(); ++r) {
            const std::string_view key = keys.key(order[r]);
            // Row r of postings.tsv must belong to the r-th key inserted here, so both are
            // produced in the same pass. A key "abba" with songs 3 and 7 becomes a row of abba, 3
            // and 7 with tabs between them.
            if (auto added = index.insert(key); !added) return std::unexpected(Failure::of(added.error()));
            line.assign(key);
            for (std::uint64_t p = starts[r]; p < starts[r + 1]; ++p) {
                line.push_back('\t');
                line.append(std::to_string(ordinals[p]));
            }
            line.push_back('\n');
            if (auto w = postings->write(line); !w) return std::unexpected(w.error());
        }
        if (auto done = postings->finish(); !done) return std::unexpected(done.error());
    }
    const std::vector<std::uint8_t> fst = index.finish();
    if (auto w = write_whole_file(out / "keys.fst", fst); !w) return std::unexpected(w.error());
    summary.keys = keys.size();
    summary.indexBytes = fst.size();
    // Taken before the manifest is written because the manifest carries this figure.
    summary.buildMs = elapsed_ms(build_start);

    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // Checked before the cast below, where a negative count would wrap to a huge unsigned number.
    if (since_epoch.count() < 0) return std::unexpected(Failure::of("The system clock is set before 1970"));
    IndexManifest manifest;
    for (const auto &root : canonical) manifest.media_roots.push_back(root_text(root));
    manifest.summary = summary;
    manifest.created_unix = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
    const std::string text = manifest_text(manifest);
    // Written last: in a fresh folder, a manifest appears only after the other three files were
    // written and closed without error.
    if (auto w = write_whole_file(out / "manifest.json",
                                  {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()});
        !w)
        return std::unexpected(w.error());
    return summary;
}

} // namespace indexer
