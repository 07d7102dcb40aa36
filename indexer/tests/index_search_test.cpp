// lyro-indexer search and bench as a script drives them: the document byte
// for byte (timings aside) against a brute-force edit-distance oracle over
// the built postings, pointers, damaged index files, and the bench run.
#include "edit_distance.h"
#include "fuzzy_search.h"
#include "index_search.h"
#include "indexer_run.h"
#include "key_index.h"
#include "media_fixtures.h"
#include "search_text.h"
#include "text_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using indexertest::expectOnlyError;
using indexertest::runIndexer;
using lyrotest::editDistance;
using lyrotest::readText;

namespace {

// Empty fields are kept, so "a", TAB, TAB, "b" gives three fields. An empty line gives one empty
// field, so the first field can be read without a check. Escapes are left as stored.
std::vector<std::string> splitTabs(const std::string &line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

// The built postings as (key, ordinals), in file order.
std::vector<std::pair<std::string, std::vector<std::uint32_t>>> readPostings(const fs::path &file) {
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> rows;
    std::istringstream in(readText(file));
    for (std::string line; std::getline(in, line);) {
        auto fields = splitTabs(line);
        std::vector<std::uint32_t> ords;
        // Field 0 is the key and the rest are song ordinals. A field that does not start with a
        // number makes stoul throw, so this reader is for tables the program built itself.
        for (std::size_t i = 1; i < fields.size(); ++i) ords.push_back(static_cast<std::uint32_t>(std::stoul(fields[i])));
        rows.emplace_back(fields[0], ords);
    }
    return rows;
}

// The slow but plain answer: each key is measured against each query variant, and the ordinals of
// the keys in reach are merged. Normalizing and making variants use the program's own functions,
// so this checks the matching, not those two steps. The set gives ascending ordinals without
// duplicates, the order the document must have.
std::vector<std::uint32_t> oracleOrdinals(const fs::path &postings, const std::string &query, std::uint32_t distance) {
    const auto variants = indexer::query_variants(indexer::normalize_search_text(query));
    std::set<std::uint32_t> found;
    for (const auto &[key, ords] : readPostings(postings))
        for (const auto &v : variants)
            if (editDistance(key, v) <= distance) {
                found.insert(ords.begin(), ords.end());
                // One variant in reach is enough; the others could only add the same ordinals
                // again.
                break;
            }
    return {found.begin(), found.end()};
}

// Covers only the escapes the expected documents here need: TAB, quote and backslash. Other
// control characters would pass through raw, so tests with those write their expected text by
// hand.
std::string jsonString(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\t') {
            out += "\\t";
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The document as laid out, with the two timings written as T.
std::string expectedDocument(const std::string &query, std::uint32_t distance, const std::vector<std::uint32_t> &ords,
                             const std::vector<std::string> &labels) {
    std::string out = "{\n  \"name\": \"lyro_indexer_search\",\n  \"query\": " + jsonString(query) +
                      ",\n  \"distance\": " + std::to_string(distance) + ",\n  \"loadMs\": T,\n  \"searchMs\": T,\n" +
                      "  \"matches\": " + std::to_string(ords.size()) + ",\n  \"results\": [\n";
    // The matches field counts all ordinals, but at most 25 of them are listed: 32 matches give
    // "matches": 32 and 25 rows.
    const std::size_t shown = std::min<std::size_t>(ords.size(), 25);
    for (std::size_t i = 0; i < shown; ++i) {
        // An ordinal beyond the label table, as a damaged index can hold, is shown by its number,
        // for example track #5.
        const std::string label = ords[i] < labels.size() ? labels[ords[i]] : "track #" + std::to_string(ords[i]);
        out += "    {\"ordinal\": " + std::to_string(ords[i]) + ", \"label\": " + jsonString(label) + "}" +
               (i + 1 < shown ? "," : "") + "\n";
    }
    return out + "  ],\n  \"ok\": true\n}\n";
}

// Timings must be fixed-point with six decimals; they are then masked.
std::string maskTimings(const std::string &doc) {
    // The raw string needs its own delimiter because the pattern contains a closing bracket
    // followed by a quote, which would end a plain one. A timing in another format is left
    // unmasked, so the later comparison of documents fails on it.
    static const std::regex timing(R"re(("(loadMs|searchMs)": )[0-9]+\.[0-9]{6},)re");
    return std::regex_replace(doc, timing, "$1T,");
}

// Each test gets its own temporary folder. The media and index paths below are only names inside
// it; a test has to create them or let the build do so.
class IndexerSearch : public ::testing::Test {
protected:
    fs::path media() const { return dir_ / "media"; }
    fs::path index() const { return dir_ / "index"; }

    // A hand-made generation: keys.fst from sorted keys, the two tables as given.
    void writeGeneration(const fs::path &folder, const std::vector<std::string> &keys, const std::string &postings,
                         const std::string &tracks) {
        fs::create_directories(folder);
        indexer::KeyIndexBuilder builder(64);
        // Keys must come in sorted order, and the position of a key is also its line in the
        // postings table. A failing ASSERT ends only this helper, not the test that called it.
        for (const auto &k : keys) ASSERT_TRUE(builder.insert(k));
        lyrotest::writeFile(folder / "keys.fst", builder.finish());
        lyrotest::writeText(folder / "postings.tsv", postings);
        lyrotest::writeText(folder / "tracks.tsv", tracks);
    }

    lyrotest::TempDir dir_;
};

// A generated library of zero-byte songs, built by the program itself; each
// search prints exactly the oracle's document.
TEST_F(IndexerSearch, DocumentEqualsTheOracle) {
    fs::create_directories(media());
    std::vector<std::pair<std::string, std::string>> songs; // artist, title
    // The shared title gives 32 songs for one query, more than the 25 rows a document lists.
    for (int i = 0; i < 32; ++i) songs.emplace_back("Artist " + std::to_string(i), "Love Night");
    songs.emplace_back("Queen", "Bohemian Rhapsody");
    songs.emplace_back("Queen", "Bohemian Rapture");
    // The quotes and the backslash end up in file names and labels, so they exercise the JSON
    // escapes on the way out. This needs a file system that allows both in names.
    songs.emplace_back("Say \"Hi\"", "Back\\slash");
    songs.emplace_back("Nova", "Midnight Road");
    for (const auto &[artist, title] : songs) lyrotest::writeText(media() / (artist + " - " + title + ".mp3"), "");
    auto built = runIndexer({"build", "--media-root", media().string(), "--out", index().string()});
    ASSERT_EQ(built.exitCode, 0) << built.err;

    // Labels by ordinal: the songs in the order of their full paths.
    std::vector<std::pair<std::string, std::string>> byPath;
    for (const auto &[artist, title] : songs) byPath.emplace_back(artist + " - " + title + ".mp3", artist + " - " + title);
    // All songs share one folder, so sorting the file names sorts the full paths. The order is by
    // bytes: Artist 1 comes before Artist 10, and Artist 10 before Artist 2, because a space sorts
    // before a digit.
    std::sort(byPath.begin(), byPath.end());
    std::vector<std::string> labels;
    for (const auto &entry : byPath) labels.push_back(entry.second);

    struct Query {
        std::string text;
        std::uint32_t distance;
        std::size_t atLeast; // matches the case is there to show
    };
    // The misspelt rapsody lacks one letter, so it is found at distance 1 and not at 0. Word
    // order, case and punctuation must not matter, as "Night LOVE!" shows at distance 0. A minimum
    // of 0 makes no claim of its own; the oracle still decides the exact result.
    const std::vector<Query> queries = {
        {"bohemian rapsody", 1, 1}, {"bohemian rapsody", 0, 0},  {"rhapsody queen", 0, 1},
        {"Night LOVE!", 0, 32},     {"love nigt", 1, 32},        {"zzzz nonexistent karaoke", 2, 0},
        {"back slash say hi", 0, 1}, {"", 2, 0},                 {"midnight raod", 2, 1},
        {"queen", 1, 0},
    };
    for (const auto &q : queries) {
        SCOPED_TRACE(q.text + " at " + std::to_string(q.distance));
        auto r = runIndexer({"search", "--index", index().string(), "--query", q.text, "--distance",
                             std::to_string(q.distance)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const auto ords = oracleOrdinals(index() / "postings.tsv", q.text, q.distance);
        // Guards the test itself: if the oracle found too little, an equally empty document would
        // pass without showing anything.
        EXPECT_GE(ords.size(), q.atLeast);
        const std::string masked = maskTimings(r.out);
        // The document repeats the normalized query, not the text as typed.
        EXPECT_EQ(masked, expectedDocument(indexer::normalize_search_text(q.text), q.distance, ords, labels));
        if (ords.size() > 25) {
            EXPECT_NE(masked.find("}\n  ],\n"), std::string::npos);
            // Eight lines come before the rows and three after them, 11 in all, plus one line for
            // each of the 25 rows.
            EXPECT_EQ(std::count(masked.begin(), masked.end(), '\n'), 11 + 25);
        }
        if (ords.empty()) {
            // An empty list still puts its closing bracket on a line of its own, with no blank
            // line between.
            EXPECT_NE(masked.find("  \"results\": [\n  ],\n"), std::string::npos);
        }
    }
}

TEST_F(IndexerSearch, HandMadeTablesFollowTheReadingRules) {
    // Keys: "aa" row 0, "ab" row 1, "ac" row 2 (no postings line: a damaged
    // index), "ad" row 3 neither. Songs: ordinal 5 is past the table.
    const std::string tracks =
        "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider\n"
        "0\t/m/Q \"x\" - T.mp3\t\tQ \"x\"\tBack\\\\slash\\ttab\tSC\n"
        "1\t/m/four\t\tfields\n"                      // four fields: skipped
        "+1\t/m/Five [SC].mp3\t\t\tTitle only\r\n"    // five fields, a CRLF ending
        "2\t/m/x.mp3\t\t\tNo artist\tbad code\textra\n" // seven fields: skipped
        "2\t/m/y.mp3\t\t\tNo artist\t\n";
    // The third and fourth keys have no postings line. Both are within reach of the query, yet
    // they must add nothing and raise no error.
    writeGeneration(index(), {"aa", "ab", "ac", "ad"}, "aa\t0\t5\nab\t1\t2\n", tracks);
    auto r = runIndexer({"search", "--index", index().string(), "--query", "a", "--distance", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // All four keys are one edit from "a", so rows 0 and 1 give ordinals 0, 5, 1 and 2, listed in
    // ascending order. The five-field row counts, its +1 is read as 1 and its carriage return is
    // dropped. An empty artist leaves a label that starts with " - ".
    EXPECT_EQ(maskTimings(r.out), expectedDocument("a", 1, {0, 1, 2, 5},
                                                   {"Q \"x\" - Back\\slash\ttab", " - Title only", " - No artist"}));
    // The TAB in the label is escaped as \t in the document.
    EXPECT_NE(r.out.find(R"("label": "Q \"x\" - Back\\slash\ttab")"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"({"ordinal": 5, "label": "track #5"})"), std::string::npos) << r.out;
}

// Each label byte as the document carries it: the JSON escapes for quotes,
// backslashes and control characters (\u00XX for those without a short
// form), everything else as it is, DEL and non-ASCII letters included.
TEST_F(IndexerSearch, LabelsEscapeControlsAndKeepEveryOtherByte) {
    struct Case {
        const char *name;
        std::string artist; // as written into tracks.tsv
        std::string label;  // as the document writes it
    };
    // The carriage return and line feed are stored as escapes because raw ones would break up the
    // table row; the other control bytes go in as they are. The program therefore has to undo the
    // table's escapes first and then apply those of JSON.
    const Case cases[] = {
        {"backspace and form feed", "a\bb\fc", R"(a\u0008b\u000cc)"},
        {"other controls", std::string("\x01\x1f", 2) + "\\r" + "\\n", R"(\u0001\u001f\r\n)"},
        {"DEL stays", "x\x7Fy", "x\x7Fy"},
        {"non-ASCII stays", "\xC3\x91o\xC3\xB1o \xF0\x9F\x8E\xA4", "\xC3\x91o\xC3\xB1o \xF0\x9F\x8E\xA4"},
        {"quotes and backslashes", "\"q\"\\\\", R"(\"q\"\\)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / c.name;
        writeGeneration(folder, {"aa"}, "aa\t0\n",
                        "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider\n0\t/m/x.mp3\t\t" + c.artist + "\tT\t\n");
        auto r = runIndexer({"search", "--index", folder.string(), "--query", "a", "--distance", "1"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The match covers the whole row with its indent and line end. No comma follows, since
        // this is the only result.
        EXPECT_NE(r.out.find("    {\"ordinal\": 0, \"label\": \"" + c.label + " - T\"}\n"), std::string::npos) << r.out;
    }
}

TEST_F(IndexerSearch, BadFilesEndTheSearchBeforeAnyOutput) {
    const std::string header = "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider\n";
    struct Case {
        std::string name;
        std::string postings;
        std::string tracks;
        std::string errorPart;
    };
    const std::vector<Case> cases = {
        {"letter in postings", "aa\t0\nab\tx\n", header, "postings.tsv line 2: not an unsigned 32-bit number: x"},
        {"empty postings field", "aa\t0\t\n", header, "postings.tsv line 1: not an unsigned 32-bit number: "},
        {"ordinal overflow", "aa\t0\n", header + "4294967296\ta\t\tb\tc\t\n", "tracks.tsv line 2"},
        {"ordinal word", "aa\t0\n", header + "one\ta\t\tb\tc\t\n", "tracks.tsv line 2"},
        {"tracks not UTF-8", "aa\t0\n", header + "0\ta\t\tb\t\xff\t\n", "is not UTF-8 text"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / c.name;
        writeGeneration(folder, {"aa", "ab"}, c.postings, c.tracks);
        auto r = runIndexer({"search", "--index", folder.string(), "--query", "aa"});
        EXPECT_EQ(r.exitCode, 1);
        // Nothing may reach standard output before all files have been read, or a script would get
        // the start of a document that never ends.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("Error: ", 0), 0u);
        EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << r.err;
    }
    // A key file that fails its check, and a missing one.
    const fs::path folder = dir_ / "damaged";
    writeGeneration(folder, {"aa"}, "aa\t0\n", header);
    auto bytes = lyrotest::readFile(folder / "keys.fst");
    // Flipping one bit keeps the length the same, so only the checksum can tell that the file has
    // changed.
    bytes[bytes.size() / 2] ^= 0x10;
    lyrotest::writeFile(folder / "keys.fst", bytes);
    auto r = runIndexer({"search", "--index", folder.string(), "--query", "aa"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Key index checksum does not match its contents"), std::string::npos) << r.err;
    fs::remove(folder / "keys.fst");
    r = runIndexer({"search", "--index", folder.string(), "--query", "aa"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // A missing file shows the system's error number and text, then the full path in quotes.
    EXPECT_EQ(r.err, "Error: generic error 2: No such file or directory \xC2\xB7 \"" + (folder / "keys.fst").string() +
                         "\"\n");
}

TEST_F(IndexerSearch, PointerFile) {
    const std::string header = "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider\n";
    writeGeneration(index() / "generations" / "42", {"aa"}, "aa\t0\n", header + "0\t/m/A - B.mp3\t\tA\tB\t\n");
    // A complete index under this name shows that the pointer below is refused for its text, not
    // because the folder is missing.
    writeGeneration(index() / "a..b", {"aa"}, "aa\t0\n", header);
    const auto search = [&](const fs::path &at) {
        return runIndexer({"search", "--index", at.string(), "--query", "aa", "--distance", "0"});
    };
    // A pointer padded with white space names the generation.
    lyrotest::writeText(index() / "current.txt", " \n generations/42\r\n\t");
    auto r = search(index());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(R"({"ordinal": 0, "label": "A - B"})"), std::string::npos) << r.out;

    // Three of these name folders that exist, so the refusal rests on the text alone: two dots,
    // even inside a name, and absolute paths. A blank or empty pointer is an error too and does
    // not fall back to the index folder itself.
    const std::vector<std::string> refused = {"../index/generations/42\n", "a..b\n", " \n\t ", "",
                                              (index() / "generations" / "42").string() + "\n"};
    for (const std::string &pointer : refused) {
        lyrotest::writeText(index() / "current.txt", pointer);
        expectOnlyError({"search", "--index", index().string(), "--query", "aa", "--distance", "0"}, 1,
                        "Error: \"invalid current index pointer\"\n");
    }
    // A folder named current.txt is no pointer: the path itself is searched.
    const fs::path plain = dir_ / "plain";
    writeGeneration(plain, {"aa"}, "aa\t0\n", header + "0\t/m/C - D.mp3\t\tC\tD\t\n");
    // The tables lie directly in this folder, so the search can succeed only if the directory
    // called current.txt is passed over.
    fs::create_directory(plain / "current.txt");
    r = search(plain);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(R"({"ordinal": 0, "label": "C - D"})"), std::string::npos) << r.out;
    // A generation folder named directly needs no pointer.
    r = search(index() / "generations" / "42");
    // The last refused pointer is still in the index folder at this point, and it does not affect
    // a search started one level further down.
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(IndexerSearch, AutomatonBoundEndsTheSearch) {
    // One short key is enough, because the limit depends on the query and its distance and not on
    // the size of the index.
    writeGeneration(index(), {"aa"}, "aa\t0\n", "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider\n");
    std::string query;
    // The words differ by their number: w0x to w9x take 4 bytes each with the space and w10x to
    // w41x take 5, so 40 + 160 makes exactly 200.
    for (int i = 0; query.size() < 200; ++i) query += "w" + std::to_string(i) + "x ";
    query.resize(200);
    expectOnlyError({"search", "--index", index().string(), "--query", query, "--distance", "10"}, 1,
                    "Error: \"Levenshtein automaton exceeds size limit of 10000 states\"\n");
}

TEST_F(IndexerSearch, BenchRunsTheFiveQueriesAndCleansUp) {
    fs::create_directories(media());
    for (const char *name : {"Queen - Bohemian Rhapsody.mp3", "Queen - Bohemian Rhapsodies.mp3",
                             "Catalog Artist 42 - Venue Standard 4242.mp3", "Catalog Artist 4 - Venue Standard 424.mp3",
                             "Rhapsody - Queen.mp3", "Karaoke - Nonexistent.mp3"})
        lyrotest::writeText(media() / name, "");
    auto built = runIndexer({"build", "--media-root", media().string(), "--out", index().string()});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    // The bench keeps no files to look at, so a normal build of the same songs supplies the key
    // list and the key file size it is compared with.
    const auto postings = readPostings(index() / "postings.tsv");

    // Pointing TMPDIR at an empty folder makes leftovers of the bench visible: the folder must be
    // empty again after the run.
    const fs::path temp = dir_ / "tmp";
    fs::create_directory(temp);
    const char *saved = std::getenv("TMPDIR");
    // The text is copied because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string savedText = saved ? saved : "";
    ::setenv("TMPDIR", temp.c_str(), 1);
    // The second media root does not exist. The bench must still succeed, without a message, and
    // count the six songs of the first.
    auto r = runIndexer({"bench", "--media-root", media().string(), "--media-root", (dir_ / "gone").string()});
    // The variable is restored before the first assertion, since a failing ASSERT would leave the
    // changed value to the tests that follow.
    if (saved) ::setenv("TMPDIR", savedText.c_str(), 1);
    else ::unsetenv("TMPDIR");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_empty(temp));

    std::istringstream lines(r.out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    // Eight lines up to the opening of queries, five query rows and three closing lines make 16.
    // The fixed indexes below depend on this count.
    ASSERT_EQ(got.size(), 16u) << r.out;
    EXPECT_EQ(got[0], "{");
    EXPECT_EQ(got[1], "  \"name\": \"lyro_indexer_bench\",");
    EXPECT_EQ(got[2], "  \"tracks\": 6,");
    EXPECT_EQ(got[3], "  \"keys\": " + std::to_string(postings.size()) + ",");
    EXPECT_EQ(got[4], "  \"indexBytes\": " + std::to_string(fs::file_size(index() / "keys.fst")) + ",");
    EXPECT_TRUE(std::regex_match(got[5], std::regex(R"(  "scanMs": [0-9]+\.[0-9]{6},)"))) << got[5];
    EXPECT_TRUE(std::regex_match(got[6], std::regex(R"(  "buildMs": [0-9]+\.[0-9]{6},)"))) << got[6];
    EXPECT_EQ(got[7], "  \"queries\": [");
    EXPECT_EQ(got[13], "  ],");
    EXPECT_EQ(got[14], "  \"ok\": true");
    EXPECT_EQ(got[15], "}");

    struct Want {
        std::string name, query;
        std::uint32_t distance;
    };
    // These repeat the bench's built-in queries in output order. They are already in normalized
    // form, so they go to query_variants directly.
    const std::vector<Want> wants = {{"typo", "bohemian rapsody", 2},
                                     {"reordered", "rhapsody queen", 1},
                                     {"prefix", "catalog artist 42 venue standard 4242", 1},
                                     {"title_artist", "venue standard 4242 catalog artist 42", 1},
                                     {"miss", "zzzz nonexistent karaoke", 2}};
    for (std::size_t i = 0; i < wants.size(); ++i) {
        const Want &w = wants[i];
        const auto variants = indexer::query_variants(w.query);
        // Both numbers count keys, not songs. A key counts once however many variants reach it:
        // prefix if it starts with a variant, fuzzy if the whole key is within the distance.
        std::size_t prefix = 0, fuzzy = 0;
        for (const auto &[key, ords] : postings) {
            bool p = false, f = false;
            for (const auto &v : variants) {
                p = p || key.starts_with(v);
                f = f || editDistance(key, v) <= w.distance;
            }
            prefix += p;
            fuzzy += f;
        }
        const std::string head = "    {\"name\": \"" + w.name + "\", \"query\": \"" + w.query + "\", \"distance\": " +
                                 std::to_string(w.distance) + ", \"prefixMatches\": " + std::to_string(prefix) +
                                 ", \"fuzzyMatches\": " + std::to_string(fuzzy) + ", \"prefixMs\": ";
        const std::string &line = got[8 + i];
        EXPECT_EQ(line.substr(0, head.size()), head);
        // The check of the head does not stop the test, so the line may be shorter than expected
        // here; the min keeps substr from throwing. The last row must have no comma.
        EXPECT_TRUE(std::regex_match(line.substr(std::min(head.size(), line.size())),
                                     std::regex(std::string(R"([0-9]+\.[0-9]{6}, "fuzzyMs": [0-9]+\.[0-9]{6}\})") +
                                                (i + 1 < wants.size() ? "," : ""))))
            << line;
        // The other four queries must find something, or their counts would compare zero with zero
        // and show nothing.
        if (w.name != "miss") {
            EXPECT_GT(fuzzy, 0u) << w.name;
        }
    }
}

TEST_F(IndexerSearch, BenchFolderIsCreatedExclusively) {
    fs::create_directory(dir_ / "planted");
    fs::create_directory_symlink(dir_ / "planted", dir_ / "link");
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    // An existing folder, a link to a folder and a link to nothing are all refused as existing.
    // The name itself must be free; a link is not followed to see what lies behind it.
    for (const char *name : {"planted", "link", "dangling"}) {
        auto made = indexer::create_exclusive_folder(dir_ / name);
        ASSERT_FALSE(made) << name;
        EXPECT_EQ(made.error().system, std::errc::file_exists) << name;
    }
    // The refused call through the link must not have left anything in the folder it points to.
    EXPECT_TRUE(fs::is_empty(dir_ / "planted"));
    ASSERT_TRUE(indexer::create_exclusive_folder(dir_ / "fresh"));
    // symlink_status does not follow links, so this holds only if the new entry is itself a
    // folder.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir_ / "fresh")));
}

} // namespace
