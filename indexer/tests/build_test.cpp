// lyro-indexer build as a script drives it: a song tree made at test time
// (ffmpeg audio, zero-byte CD+G files, links, odd names) gives exact index
// files; provider tags, limits and bad roots behave as a host expects.
#include "id3_bytes.h"
#include "indexer_run.h"
#include "key_index.h"
#include "media_fixtures.h"
#include "text_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace id3test;
using indexertest::runIndexer;
using lyrotest::readText;

namespace {

// --- An independent model of the keys, written plainly from the rules. ---

std::string norm(const std::string &text) {
    std::vector<std::string> words;
    std::string word;
    // The unsigned type matters: bytes of a multi-byte character then lie above 'z' and act as
    // separators, so "D\xC3\xA9j\xC3\xA0 vu" becomes "d j vu".
    for (unsigned char c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            word += static_cast<char>(c);
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    // A word that runs to the end of the text meets no separator, so it has to be stored here.
    if (!word.empty()) words.push_back(word);
    std::string out;
    for (const auto &w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

std::set<std::string> distinctWords(const std::string &text) {
    // The set both sorts the words and drops repeats; sortedKey and pairKeys rely on that order.
    std::set<std::string> words;
    std::istringstream in(norm(text));
    for (std::string w; in >> w;) words.insert(w);
    return words;
}

std::string sortedKey(const std::string &text) {
    std::string out;
    for (const auto &w : distinctWords(text)) out += (out.empty() ? "" : " ") + w;
    return out;
}

std::vector<std::string> pairKeys(const std::string &text) {
    auto set = distinctWords(text);
    std::vector<std::string> w(set.begin(), set.end()), out;
    // The bounds are written out instead of taken from kMaxPairWords, so a changed constant shows
    // up as a failing test. The nine-word file name in the song tree falls just outside them.
    if (w.size() < 2 || w.size() > 8) return out;
    for (std::size_t i = 0; i < w.size(); ++i)
        for (std::size_t j = i + 1; j < w.size(); ++j) out.push_back(w[i] + " " + w[j]);
    return out;
}

// One expected line of tracks.tsv. An empty string stands for an absent CD+G file, artist or
// provider, and the ordinal is not stored because it is the row's position.
struct Row {
    std::string media, cdg, artist, title, provider;
};

// A code listed here also makes its full name a key; one that is not listed would add just the
// code itself.
const std::map<std::string, std::string> kCatalogNames = {{"SC", "Sound Choice"}, {"SF", "Sunfly"}, {"KV", "Karaoke Version"}};

using Postings = std::map<std::string, std::set<std::uint32_t>>;

// Positions in `rows` become the ordinals, so the caller must pass the rows already in index
// order. Keys come out sorted by bytes and the ordinals of each key ascending, which postingsText
// depends on.
Postings modelPostings(const std::vector<Row> &rows) {
    Postings keys;
    for (std::uint32_t ord = 0; ord < rows.size(); ++ord) {
        const Row &r = rows[ord];
        std::vector<std::string> k = {norm(r.title)};
        if (!r.provider.empty()) {
            k.push_back(norm(r.provider));
            if (kCatalogNames.count(r.provider)) k.push_back(norm(kCatalogNames.at(r.provider)));
        }
        if (!r.artist.empty()) {
            // For Nova and Midnight Road this block gives "nova midnight road", "midnight road
            // nova", the sorted "midnight nova road", and the pairs "midnight nova", "midnight
            // road" and "nova road".
            const std::string at = r.artist + " " + r.title;
            k.push_back(norm(at));
            k.push_back(norm(r.title + " " + r.artist));
            k.push_back(sortedKey(at));
            for (auto &p : pairKeys(at)) k.push_back(p);
        }
        // Without a slash rfind gives npos, and adding 1 wraps it to 0, so the whole text is
        // taken.
        std::string name = r.media.substr(r.media.rfind('/') + 1);
        const std::string stem = name.substr(0, name.rfind('.'));
        // The stem still holds the bracketed code, so "Nova - Midnight Road [SC]" also yields
        // "nova midnight road sc" and pairs such as "nova sc".
        k.push_back(norm(stem));
        k.push_back(sortedKey(stem));
        for (auto &p : pairKeys(stem)) k.push_back(p);
        // Keys under two bytes are dropped, which covers empty ones as well: the title "x" gets no
        // key of its own. Keys repeated within a row collapse in the set of ordinals.
        for (const auto &key : k)
            if (key.size() >= 2) keys[key].insert(ord);
    }
    return keys;
}

std::string postingsText(const Postings &keys) {
    std::string out;
    for (const auto &[key, ords] : keys) {
        // Keys need no escaping, since normalised text holds only lower-case ASCII letters, digits
        // and spaces.
        out += key;
        for (auto o : ords) out += "\t" + std::to_string(o);
        out += "\n";
    }
    return out;
}

std::string escapeTsv(std::string s) {
    std::string out;
    for (char c : s) {
        // The backslash has to be doubled so that a real tab, written as a backslash and "t",
        // differs from a name that contains those two characters. Each input character is handled
        // once, so added backslashes are not escaped again.
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

std::string tracksText(const std::vector<Row> &rows) {
    // Although the headings say media_rel and cdg_rel, the rows in these tests carry full paths
    // below the canonical root.
    std::string out = "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider\n";
    for (std::size_t i = 0; i < rows.size(); ++i)
        out += std::to_string(i) + "\t" + escapeTsv(rows[i].media) + "\t" + escapeTsv(rows[i].cdg) + "\t" +
               escapeTsv(rows[i].artist) + "\t" + escapeTsv(rows[i].title) + "\t" + escapeTsv(rows[i].provider) + "\n";
    return out;
}

Bytes providerFrame(const std::string &value, int version, int flag0 = 0) {
    // The body is a zero encoding byte, the description, a zero byte that ends it, and then the
    // value, which runs to the end of the frame.
    return frame("TXXX", cat({B({0}), S("KARAOKE_PROVIDER"), B({0}), S(value)}), version, flag0);
}

// The single stdout line, with the figures the files must agree with.
struct ResultLine {
    std::uint64_t tracks = 0, keys = 0, indexBytes = 0;
};

ResultLine parseResultLine(const std::string &out) {
    // The figures start at zero and the checks below do not stop the test, so a malformed line
    // also shows up later as wrong counts.
    ResultLine r;
    EXPECT_EQ(out.rfind(R"({"name":"lyro_indexer_build","tracks":)", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_NE(out.find(R"(,"ok":true})" "\n"), std::string::npos) << out;
    std::sscanf(out.c_str(), R"({"name":"lyro_indexer_build","tracks":%lu,"keys":%lu,"indexBytes":%lu)", &r.tracks,
                &r.keys, &r.indexBytes);
    return r;
}

// Each test gets its own temporary folder. Neither path is created here: a test makes the media
// folder itself, and the output folder must come from the build, so its absence shows that nothing
// was written.
class IndexerBuild : public ::testing::Test {
protected:
    fs::path media() const { return dir_ / "media"; }
    fs::path out() const { return dir_ / "out"; }
    lyrotest::TempDir dir_;
};

TEST_F(IndexerBuild, SongTreeBuildsExactIndexFiles) {
    const fs::path m = media();
    fs::create_directories(m / "sub" / "deeper");
    // A folder with the name of a CD+G file: Dir.mp3 must stay unpaired, because a pair has to be
    // a regular file.
    fs::create_directories(m / "Dir.cdg");
    lyrotest::makeAudio(m / "Nova - Midnight Road [SC].mp3");
    lyrotest::writeText(m / "Nova - Midnight Road [SC].cdg", "");
    // These files are empty, so their expected rows rest on the names alone. ".mp3" and
    // "notes.txt" get no row, the first because a leading dot starts no extension. Song.CDG tests
    // the upper-case fallback for the pair.
    for (const char *name : {"A - B - C.mp3", "Medley - .mp3", "[SC].mp3", ".mp3", "notes.txt", "Song.MP3", "Song.CDG",
                             "Dir.mp3", "sub/Up\\Down live.mp3", "sub/Tab\there - x.mp3", "sub/deeper/one two three four five six seven eight nine.mp3",
                             "sub/Caf\xC3\xA9 - D\xC3\xA9j\xC3\xA0 vu.ogg", "[sc] Lower - Case.mp3", "Artist [SC] - Middle.mp3",
                             "Title [ SC ].mp3", "Four [ABCD].mp3", "Bad\xFF\xFEName - X.mp3"})
        lyrotest::writeText(m / name, "");
    lyrotest::makeAudio(m / "sub" / "Cafe - Tone.flac");
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=32x32:d=0.2", "-c:v", "libvpx", "-f", "webm", (m / "clip.WEBM").string()});
    // Provider tags: a v2.3 frame "sc " beats [SF]; a flagged v2.4 header keeps
    // [SF]; two provider frames clear [SC].
    lyrotest::makeAudio(m / "Tagged - Song [SF].mp3", {"-id3v2_version", "3", "-metadata", "KARAOKE_PROVIDER=sc "});
    lyrotest::makeAudio(m / "Flagged - Song [SF].mp3");
    lyrotest::spliceLeadingTag(m / "Flagged - Song [SF].mp3", tag(4, providerFrame("KV", 4), 0, 0x40));
    lyrotest::makeAudio(m / "Twice - Song [SC].mp3");
    lyrotest::spliceLeadingTag(m / "Twice - Song [SC].mp3", tag(3, cat({providerFrame("SC", 3), providerFrame("SC", 3)})));
    // Neither link may add a row. If links were followed, link.mp3 would be an extra song and
    // everything below sub would be listed a second time through linked.
    fs::create_symlink(m / "A - B - C.mp3", m / "link.mp3");
    fs::create_directory_symlink(m / "sub", m / "linked");

    auto r = runIndexer({"build", "--media-root", m.string(), "--out", out().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // The index records resolved paths, so the expectation must resolve the temporary folder as
    // well, in case it lies behind a link.
    const std::string root = fs::canonical(m).string();
    auto at = [&](const std::string &rel) { return root + "/" + rel; };
    // Listed by topic, not in index order. The file with the bytes FF FE in its name is expected
    // with two U+FFFD and with neither artist nor title, so its keys come from the stem alone,
    // beginning with "bad name x".
    std::vector<Row> rows = {
        {at("Nova - Midnight Road [SC].mp3"), at("Nova - Midnight Road [SC].cdg"), "Nova", "Midnight Road", "SC"},
        {at("A - B - C.mp3"), "", "A", "B - C", ""},
        {at("Medley - .mp3"), "", "", "Medley -", ""},
        {at("[SC].mp3"), "", "", "[SC]", ""},
        {at("clip.WEBM"), "", "", "clip", ""},
        {at("Song.MP3"), at("Song.CDG"), "", "Song", ""},
        {at("Dir.mp3"), "", "", "Dir", ""},
        {at("sub/Up\\Down live.mp3"), "", "", "Up\\Down live", ""},
        {at("sub/Tab\there - x.mp3"), "", "Tab\there", "x", ""},
        {at("sub/deeper/one two three four five six seven eight nine.mp3"), "", "", "one two three four five six seven eight nine", ""},
        {at("sub/Caf\xC3\xA9 - D\xC3\xA9j\xC3\xA0 vu.ogg"), "", "Caf\xC3\xA9", "D\xC3\xA9j\xC3\xA0 vu", ""},
        {at("sub/Cafe - Tone.flac"), "", "Cafe", "Tone", ""},
        {at("[sc] Lower - Case.mp3"), "", "Lower", "Case", "SC"},
        {at("Artist [SC] - Middle.mp3"), "", "Artist [SC]", "Middle", ""},
        {at("Title [ SC ].mp3"), "", "", "Title [ SC ]", ""},
        {at("Four [ABCD].mp3"), "", "", "Four [ABCD]", ""},
        {at("Bad\xEF\xBF\xBD\xEF\xBF\xBDName - X.mp3"), "", "", "", ""},
        {at("Tagged - Song [SF].mp3"), "", "Tagged", "Song", "SC"},
        {at("Flagged - Song [SF].mp3"), "", "Flagged", "Song", "SF"},
        {at("Twice - Song [SC].mp3"), "", "Twice", "Song", ""},
    };
    // This must happen before the model runs, since positions become ordinals. Comparing whole
    // paths matches the scan's order by components only while no sibling of a folder has that
    // folder's name followed by a byte below "/", as "sub x.mp3" would beside "sub".
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.media < b.media; });

    EXPECT_EQ(readText(out() / "tracks.tsv"), tracksText(rows));
    const Postings model = modelPostings(rows);
    EXPECT_EQ(readText(out() / "postings.tsv"), postingsText(model));
    // A check on the model itself: the full name must lead to exactly the rows whose provider is
    // SC. There are three: the Nova song, "[sc] Lower - Case" and the tagged one, whose code comes
    // from its frame.
    std::set<std::uint32_t> sc;
    for (std::uint32_t i = 0; i < rows.size(); ++i)
        if (rows[i].provider == "SC") sc.insert(i);
    ASSERT_TRUE(model.count("sound choice"));
    EXPECT_EQ(model.at("sound choice"), sc);

    const ResultLine line = parseResultLine(r.out);
    EXPECT_EQ(line.tracks, rows.size());
    EXPECT_EQ(line.keys, model.size());
    // indexBytes counts keys.fst alone, not the two text files or the manifest.
    EXPECT_EQ(line.indexBytes, fs::file_size(out() / "keys.fst"));

    // keys.fst opens and maps every postings key to its line number.
    auto index = indexer::KeyIndex::open(lyrotest::readFile(out() / "keys.fst"));
    ASSERT_TRUE(index) << index.error();
    EXPECT_EQ(index->size(), model.size());
    std::uint64_t rank = 0;
    // The model's keys run in the same order as the lines of postings.tsv, so the value stored for
    // a key is its zero-based line number there.
    for (const auto &[key, ords] : model) EXPECT_EQ(index->get(key), rank++) << key;

    const std::string manifest = readText(out() / "manifest.json");
    // Everything up to the first time is fixed and compared as one text; the times and the
    // creation stamp differ between runs, so below only their form is checked.
    const std::string head = "{\n  \"schema\": \"lyro.fst-index.v1\",\n  \"mediaRoot\": \"" + root +
                             "\",\n  \"mediaRoots\": [\"" + root + "\"],\n  \"tracks\": " + std::to_string(rows.size()) +
                             ",\n  \"keys\": " + std::to_string(model.size()) + ",\n  \"indexBytes\": " +
                             std::to_string(line.indexBytes) + ",\n  \"scanMs\": ";
    EXPECT_EQ(manifest.substr(0, head.size()), head);
    // The min keeps substr from throwing when the manifest is shorter than expected, so the
    // mismatch is reported as a failed check instead.
    std::string rest = manifest.substr(std::min(head.size(), manifest.size()));
    std::istringstream lines(rest);
    std::string scan, build, created, close;
    std::getline(lines, scan);
    std::getline(lines, build);
    std::getline(lines, created);
    std::getline(lines, close);
    auto fixed6 = [](const std::string &text) {
        // Seven characters from the dot to the end means the dot and six digits: in "0.123456" the
        // dot is at 1 and the size is 8. A minus sign or an exponent is refused.
        const auto dot = text.find('.');
        return dot != std::string::npos && dot > 0 && text.size() - dot == 7 &&
               text.find_first_not_of("0123456789.") == std::string::npos;
    };
    // `head` ended just before the number, so this line holds the value and a comma, and the comma
    // is cut off.
    EXPECT_TRUE(fixed6(scan.substr(0, scan.size() - 1))) << scan;
    EXPECT_EQ(scan.back(), ',');
    ASSERT_EQ(build.rfind("  \"buildMs\": ", 0), 0u);
    // The prefix is 13 characters long; taking 14 from the size leaves out the closing comma too.
    EXPECT_TRUE(fixed6(build.substr(13, build.size() - 14))) << build;
    ASSERT_EQ(created.rfind("  \"createdUnix\": ", 0), 0u);
    // The prefix takes 17 characters, and stoll reads the digits after it. Only a lower bound can
    // be tested, as the value depends on the clock.
    EXPECT_GT(std::stoll(created.substr(17)), 1700000000);
    EXPECT_EQ(close, "}");
    EXPECT_EQ(manifest.back(), '\n');
}

// WAV goes through Tagmason's media adapter, whose generic report lists custom
// fields only for Vorbis comments: a TXXX in the WAV's ID3 chunk is no answer,
// and the file name's code stands.
TEST_F(IndexerBuild, WavThroughTheMediaAdapterKeepsTheFileNameCode) {
    fs::create_directories(media());
    const fs::path wav = lyrotest::makeAudio(media() / "Wav - Song [SC].wav");
    // ffmpeg writes no ID3 chunk into WAV; mutagen adds one with the provider frame.
    auto tagged = lyrotest::python3(R"(
import sys, mutagen.wave, mutagen.id3
f = mutagen.wave.WAVE(sys.argv[1])
f.add_tags()
f.tags.add(mutagen.id3.TXXX(encoding=3, desc="KARAOKE_PROVIDER", text=["KV"]))
f.save()
)", {wav.string()});
    // Stops here if the tagging script failed; otherwise an untagged file would give the same
    // expected row and the test would prove nothing.
    ASSERT_EQ(tagged.exitCode, 0) << tagged.err;
    auto r = runIndexer({"build", "--media-root", media().string(), "--out", out().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string root = fs::canonical(media()).string();
    // The chunk says KV and the name says SC, so a KV here would mean that the chunk had been
    // taken as an answer.
    EXPECT_EQ(readText(out() / "tracks.tsv"), tracksText({{root + "/Wav - Song [SC].wav", "", "Wav", "Song", "SC"}}));
}

// A FLAC's Vorbis comments reach the indexer through Tagmason's media adapter.
TEST_F(IndexerBuild, FlacProviderTagGivesItsCode) {
    fs::create_directories(media());
    // Tag and file name disagree, so the KV expected below can come only from the comment.
    lyrotest::makeAudio(media() / "Flac - Song [SC].flac", {"-metadata", "KARAOKE_PROVIDER=KV"});
    auto r = runIndexer({"build", "--media-root", media().string(), "--out", out().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string root = fs::canonical(media()).string();
    EXPECT_EQ(readText(out() / "tracks.tsv"), tracksText({{root + "/Flac - Song [SC].flac", "", "Flac", "Song", "KV"}}));
}

TEST_F(IndexerBuild, NestingOf64FoldersBuildsAnd65Fail) {
    fs::path deep = media();
    // The root itself is depth 0, so the innermost of these folders sits exactly at the limit of
    // 64 and must still be read.
    for (int i = 1; i <= 64; ++i) deep /= "d";
    fs::create_directories(deep);
    auto r = runIndexer({"build", "--media-root", media().string(), "--out", out().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readText(out() / "tracks.tsv"), "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider\n");
    // The size is that of the header line: 42 letters and underscores, five tabs and the line
    // feed.
    EXPECT_EQ(fs::file_size(out() / "tracks.tsv"), 48u);
    EXPECT_EQ(readText(out() / "postings.tsv"), "");
    auto empty = indexer::KeyIndex::open(lyrotest::readFile(out() / "keys.fst"));
    // A build without songs still writes a key index that opens, with no keys in it.
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->size(), 0u);

    fs::create_directory(deep / "q\"\\");
    const fs::path second = dir_ / "second";
    // The output goes to a fresh folder, so the files of the first run play no part in this one.
    r = runIndexer({"build", "--media-root", media().string(), "--out", second.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    std::string shown = fs::canonical(media()).string();
    for (int i = 1; i <= 64; ++i) shown += "/d";
    EXPECT_EQ(r.err, "Error: \"Media folder nesting exceeded the safe depth limit: " + shown + "/q\\\"\\\\\"\n");
}

TEST_F(IndexerBuild, MissingRootsWriteNothing) {
    fs::create_directories(media());
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The second case names a good root before the missing one, and still nothing may be written:
    // one bad root fails the whole build.
    const std::vector<Case> cases = {
        {{"build", "--out", out().string()}, "Error: \"at least one --media-root is required\"\n"},
        {{"build", "--media-root", media().string(), "--media-root", (dir_ / "gone").string(), "--out", out().string()},
         "Error: generic error 2: No such file or directory \xC2\xB7 \"" + (dir_ / "gone").string() + "\"\n"},
    };
    for (const auto &c : cases) indexertest::expectOnlyError(c.args, 1, c.err);
    EXPECT_FALSE(fs::exists(out()));

    // A root that cannot be listed fails with the system's error, before anything is written.
    lyrotest::writeText(dir_ / "file.mp3", "");
    // Unlike the missing root, which is reported as it was typed, this path exists and can be
    // resolved, so the message shows its canonical form.
    indexertest::expectOnlyError({"build", "--media-root", (dir_ / "file.mp3").string(), "--out", out().string()}, 1,
                                 "Error: generic error 20: Not a directory \xC2\xB7 \"" +
                                     fs::canonical(dir_ / "file.mp3").string() + "\"\n");
    EXPECT_FALSE(fs::exists(out()));
}

TEST_F(IndexerBuild, RepeatedAndNestedRootsListEachSongOnce) {
    fs::create_directories(media() / "inner");
    lyrotest::writeText(media() / "Outer - Song.mp3", "");
    lyrotest::writeText(media() / "inner" / "Inner - Song.mp3", "");
    const std::string root = fs::canonical(media()).string();
    // The inner root comes first, then the outer one twice, so each song is reachable more than
    // once. The second --out is there to be ignored: the first one wins.
    auto r = runIndexer({"build", "--media-root", (media() / "inner").string(), "--media-root", media().string(),
                         "--media-root", media().string(), "--out", out().string(), "--out", (dir_ / "other").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(parseResultLine(r.out).tracks, 2u);
    EXPECT_FALSE(fs::exists(dir_ / "other"));
    // The order follows the paths, not the order of the roots: "O" sorts before "i" by bytes, so
    // the outer song comes first although its root was given later.
    EXPECT_EQ(readText(out() / "tracks.tsv"),
              tracksText({{root + "/Outer - Song.mp3", "", "Outer", "Song", ""},
                          {root + "/inner/Inner - Song.mp3", "", "Inner", "Song", ""}}));
    const std::string manifest = readText(out() / "manifest.json");
    // Duplicates are removed from the songs but not from the roots: mediaRoots keeps all three in
    // the order given, and mediaRoot is the first of them.
    EXPECT_NE(manifest.find("  \"mediaRoot\": \"" + root + "/inner\",\n  \"mediaRoots\": [\"" + root + "/inner\", \"" +
                            root + "\", \"" + root + "\"],\n"),
              std::string::npos)
        << manifest;
}

TEST_F(IndexerBuild, UnreadableFolderFailsTheBuild) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    fs::create_directories(media() / "locked");
    // A readable song beside the locked folder shows that the build fails as a whole instead of
    // indexing what it could reach.
    lyrotest::writeText(media() / "Song.mp3", "");
    fs::permissions(media() / "locked", fs::perms::none);
    auto r = runIndexer({"build", "--media-root", media().string(), "--out", out().string()});
    // Access is restored before any check, so the temporary folder can be removed even when one of
    // them fails.
    fs::permissions(media() / "locked", fs::perms::owner_all);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: generic error 13: Permission denied \xC2\xB7 \"" + fs::canonical(media()).string() +
                         "/locked\"\n");
}

} // namespace
