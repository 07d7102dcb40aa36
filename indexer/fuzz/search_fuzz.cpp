// lyro-indexer's search over a generation made of random tracks.tsv and
// postings.tsv bytes and a damaged keys.fst: loading either fails with a
// message or gives tables the search and its document can use. Whenever the
// key file opens, the automaton walk must find exactly the keys that a plain
// edit-distance check over all of its keys finds, and the one walk for all
// variants must report what one walk per variant does.
//
// Input: byte 0 picks the distance (0-3) and whether the damaged key file gets
// a correct checksum again; bytes 1-2 and 3-4 are the lengths of the tracks
// and postings texts that follow; the next byte (mod 49) is the query's length, then
// the query; every remaining pair of bytes damages the key file (position,
// value to xor).
#include "edit_distance.h"
#include "fuzzy_search.h"
#include "index_search.h"
#include "key_index.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::vector<std::uint8_t> &base_key_file() {
    static const std::vector<std::uint8_t> bytes = [] {
        indexer::KeyIndexBuilder builder(64);
        for (const char *key : {"ab", "bohemian rhapsody", "midnight nova road", "midnight road", "nova road", "queen",
                                "queen rhapsody", "sc", "sound choice", "zz"})
            if (!builder.insert(key)) std::abort();
        return builder.finish();
    }();
    return bytes;
}

// The search walks once for all variants; it must report what one walk per
// variant, in order, reports: the same rows, or the same first failure.
void check_one_walk_for_all(const indexer::KeyIndex &index, std::string_view query, std::uint32_t distance) {
    std::vector<std::uint64_t> each;
    std::string failure;
    for (const auto &variant : indexer::query_variants(query)) {
        auto automaton = indexer::LevenshteinAutomaton::for_search(variant, distance);
        if (!automaton) {
            failure = automaton.error();
            break;
        }
        auto walked = index.for_each_accepted(*automaton, [&](std::uint64_t value) { each.push_back(value); });
        if (!walked) {
            failure = walked.error();
            break;
        }
    }
    std::sort(each.begin(), each.end());
    each.erase(std::unique(each.begin(), each.end()), each.end());
    auto rows = indexer::fuzzy_candidates(index, query, distance);
    if (failure.empty() ? (!rows || *rows != each) : (rows || rows.error() != failure)) std::abort();
}

void check_walk(const indexer::KeyIndex &index, std::string_view query, std::uint32_t distance) {
    check_one_walk_for_all(index, query, distance);
    const auto variants = indexer::query_variants(query);
    std::vector<std::uint64_t> want;
    std::size_t listed = 0;
    auto all = index.for_each([&](std::string_view key, std::uint64_t value) {
        for (const auto &v : variants)
            if (lyrotest::editDistance(key, v) <= distance) {
                want.push_back(value);
                break;
            }
        return ++listed < 10000;
    });
    if (!all || listed >= 10000) return;
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    auto rows = indexer::fuzzy_candidates(index, query, distance);
    if (rows && *rows != want) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 6) return 0;
    const std::uint32_t distance = data[0] & 3;
    const bool fix_checksum = (data[0] & 4) != 0;
    std::size_t at = 5;
    const std::size_t tracks_len = std::min<std::size_t>(data[1] | (data[2] << 8), size - at);
    const std::string tracks(reinterpret_cast<const char *>(data + at), tracks_len);
    at += tracks_len;
    const std::size_t postings_len = std::min<std::size_t>(data[3] | (data[4] << 8), size - at);
    const std::string postings(reinterpret_cast<const char *>(data + at), postings_len);
    at += postings_len;
    std::string query;
    if (at < size) {
        // Long queries only grow the automaton towards its bound, which the
        // tests cover; short ones keep the runs fast enough to explore.
        const std::size_t wanted = data[at++] % 49;
        const std::size_t query_len = std::min(wanted, size - at);
        query.assign(reinterpret_cast<const char *>(data + at), query_len);
        at += query_len;
    }
    std::vector<std::uint8_t> keys = base_key_file();
    for (; at + 1 < size; at += 2) keys[data[at] % keys.size()] ^= data[at + 1];
    if (fix_checksum) {
        const std::size_t crc_at = keys.size() - indexer::kKeyIndexFooterBytes + 16;
        const std::uint32_t crc = indexer::key_index_checksum(std::span(keys).first(crc_at));
        for (int i = 0; i < 4; ++i) keys[crc_at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    }

    auto generation = indexer::load_generation_bytes(std::move(keys), postings, tracks);
    if (!generation) {
        if (generation.error().message.empty()) std::abort(); // every failure says what went wrong
        return 0;
    }
    check_walk(generation->keys, query, distance);
    auto ordinals = indexer::search_ordinals(*generation, query, distance);
    if (!ordinals) return 0;
    indexer::SearchReport report;
    report.query = query;
    report.distance = distance;
    report.ordinals = std::move(*ordinals);
    const std::string document = indexer::search_document(report, generation->tracks);
    if (document.empty() || document.back() != '\n') std::abort();
    return 0;
}
