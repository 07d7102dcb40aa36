// The build in-process: progress phases, and the provider answers of tags.
#include "automation/providers.h"
#include "id3_bytes.h"
#include "index_build.h"
#include "media_fixtures.h"
#include "progress.h"
#include "song_metadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace id3test;

namespace {

// The sink hands over a view, so the line is copied into an owned string. The context must be a
// live vector of strings, and it has to stay alive for as long as this sink is installed.
void collect(std::string_view line, void *context) { static_cast<std::vector<std::string> *>(context)->emplace_back(line); }

std::uint64_t percentOf(const std::string &line) {
    // The searched text is 10 characters long, so at + 10 is the first digit and stoull stops at
    // the comma after the number. Pass only lines that hold the field.
    const auto at = line.find("\"percent\":");
    return std::stoull(line.substr(at + 10));
}

// Phases of one root of 1,000 songs: scan below 20, metadata at 20 then below
// 70, keys at 70 then below 85, song table 85, key files 90.
TEST(IndexerBuildProgress, PhasesFollowTheTable) {
    lyrotest::TempDir dir;
    fs::create_directories(dir / "m" / "a" / "b");
    // The remainder spreads the songs over three depths: 334 in a, 333 in a/b and 333 in the root
    // itself. The number in each name keeps the 1,000 files distinct.
    for (int i = 0; i < 1000; ++i)
        lyrotest::writeText(dir / "m" / (i % 3 == 0 ? "a" : i % 3 == 1 ? "a/b" : ".") /
                                ("Artist " + std::to_string(i) + " - Song " + std::to_string(i) + ".mp3"),
                            "");
    std::vector<std::string> lines;
    indexer::set_progress_sink(collect, &lines);
    indexer::set_progress_reporting(true);
    auto summary = indexer::build_library_index(dir / "out", {(dir / "m").string()});
    // Reporting and sink are reset before the first assertion. A failing ASSERT leaves the
    // function at once, and the sink would then still point at the destroyed vector.
    indexer::set_progress_reporting(false);
    indexer::set_progress_sink(nullptr, nullptr);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->tracks, 1000u);

    // The progress line shows the resolved path, so the expected text must be canonical too; a
    // temporary folder reached through a symbolic link would otherwise not match.
    const std::string root = fs::canonical(dir / "m").string();
    // One opening scan event plus the four fixed events make five lines, the least a full run can
    // give.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.front(), "PROGRESS\t{\"percent\":0,\"processed\":0,\"total\":0,\"status\":\"Scanning folder 1 of 1: " +
                                 root + "\"}\n");
    // The bytes C2 B7 are the middle dot in UTF-8. The space after them also ends the hex escape,
    // which would swallow a following hex digit.
    const std::vector<std::string> fixed = {
        "PROGRESS\t{\"percent\":20,\"processed\":0,\"total\":1000,\"status\":\"Reading song metadata \xC2\xB7 folder 1 of 1\"}\n",
        "PROGRESS\t{\"percent\":70,\"processed\":1000,\"total\":1000,\"status\":\"Building search index\"}\n",
        "PROGRESS\t{\"percent\":85,\"processed\":1000,\"total\":1000,\"status\":\"Saving song table\"}\n",
        "PROGRESS\t{\"percent\":90,\"processed\":1000,\"total\":1000,\"status\":\"Saving search index\"}\n",
    };
    // Between the fixed events only throttled ticks of the phase before may come.
    std::size_t next = 0;
    // Both tables are indexed by next, the count of fixed events already seen. With next at 1 the
    // metadata phase is running, so a tick must lie from 20 up to but not including 70.
    const std::uint64_t below[] = {20, 70, 85, 90};
    const std::uint64_t from[] = {0, 20, 70, 85};
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Fixed events are matched in order. Were the 20 event missing, the 70 event would be
        // compared with fixed[0], fall through to the range check and fail there, because 70 is
        // not below 20.
        if (next < fixed.size() && lines[i] == fixed[next]) {
            ++next;
            continue;
        }
        // Ticks are allowed only in the first three phases. Once the 85 event has come, the next
        // line must be the 90 event, and nothing may follow that one.
        ASSERT_LT(next, 3u) << lines[i];
        EXPECT_GE(percentOf(lines[i]), from[next]) << lines[i];
        EXPECT_LT(percentOf(lines[i]), below[next]) << lines[i];
    }
    EXPECT_EQ(next, fixed.size());
}

// Several roots share the 0..70 range: each starts at (i × 70) / n, with the
// tracks found so far; above 20 roots the metadata event adds nothing.
TEST(IndexerBuildProgress, RootsShareTheScanRange) {
    lyrotest::TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    // All songs lie in the first root, so the second root's scan event must already carry 120
    // processed tracks although its own folder is empty.
    for (int i = 0; i < 120; ++i) lyrotest::writeText(dir / "a" / ("Song " + std::to_string(i) + ".mp3"), "");
    std::vector<std::string> lines;
    indexer::set_progress_sink(collect, &lines);
    indexer::set_progress_reporting(true);
    auto two = indexer::build_library_index(dir / "out2", {(dir / "a").string(), (dir / "b").string()});
    std::vector<std::string> many_lines;
    // Swapping the sink between the builds keeps the two runs apart, so the counts below see only
    // the run with 25 roots.
    indexer::set_progress_sink(collect, &many_lines);
    // The same empty folder is given 25 times. Repeated roots are not merged and an empty root
    // still reports its metadata phase, which is why 25 such events are expected.
    auto many = indexer::build_library_index(dir / "out25", std::vector<std::string>(25, (dir / "b").string()));
    indexer::set_progress_reporting(false);
    indexer::set_progress_sink(nullptr, nullptr);
    ASSERT_TRUE(two);
    ASSERT_TRUE(many);

    const std::string b = fs::canonical(dir / "b").string();
    // The second of two roots starts at (1 × 70) / 2 = 35. The total is still 0 because it is not
    // known while scanning.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "PROGRESS\t{\"percent\":35,\"processed\":120,\"total\":0,\"status\":\"Scanning folder 2 of 2: " + b + "\"}\n"),
              lines.end());
    // With two roots the step from scan to metadata shrinks from 20 to 20 / 2 = 10, and the first
    // root starts at 0.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "PROGRESS\t{\"percent\":10,\"processed\":0,\"total\":120,\"status\":\"Reading song metadata \xC2\xB7 folder 1 of 2\"}\n"),
              lines.end());
    std::vector<std::uint64_t> meta;
    for (const auto &line : many_lines)
        if (line.find("Reading song metadata") != std::string::npos) meta.push_back(percentOf(line));
    ASSERT_EQ(meta.size(), 25u);
    // The division is in whole numbers: root index 13 gives 910 / 25 = 36, and the last, 24, gives
    // 1680 / 25 = 67.
    for (std::uint64_t i = 0; i < 25; ++i) EXPECT_EQ(meta[i], (i * 70) / 25) << i;
}

TEST(IndexerBuildProgress, OffWritesNothing) {
    lyrotest::TempDir dir;
    fs::create_directories(dir / "m");
    std::vector<std::string> lines;
    // A sink alone must not produce lines; reporting has to be switched on as well. The switch
    // belongs to no object, so the tests above must leave it off for this one to hold.
    indexer::set_progress_sink(collect, &lines);
    auto summary = indexer::build_library_index(dir / "out", {(dir / "m").string()});
    indexer::set_progress_sink(nullptr, nullptr);
    ASSERT_TRUE(summary);
    EXPECT_TRUE(lines.empty());
}

// The TXXX body is a zero encoding byte, the description, a zero terminator and the value. The
// version and flag0 go on to the frame header, so a caller must give the same version here and to
// tag.
Bytes userText(const std::string &description, const std::string &value, int version = 3, int flag0 = 0) {
    return frame("TXXX", cat({B({0}), S(description), B({0}), S(value)}), version, flag0);
}

TEST(IndexerSongMetadata, Id3ProviderAnswers) {
    using indexer::ProviderTagAnswer;
    lyrotest::TempDir dir;
    struct Case {
        const char *name;
        Bytes file;
        ProviderTagAnswer answer;
    };
    const Bytes audio = B({0xFF, 0xFB, 0x90, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});
    // Used for the truncated case, which drops the last three bytes so that the file ends before
    // its tag does.
    const Bytes whole = tag(3, userText("KARAOKE_PROVIDER", "SC"));
    // Three answers are told apart: a code, a tag that is there but gives no usable code
    // (nullopt), and no tag at all (none). Values are trimmed and upper-cased, so " sc " becomes
    // SC; three characters pass and four do not. Two frames give nullopt even when they agree. The
    // frame name must match in case, and a tag that cannot be read as a whole counts as none.
    const std::vector<Case> cases = {
        {"plain", cat({tag(3, userText("KARAOKE_PROVIDER", "sc ")), audio}), ProviderTagAnswer::of("SC")},
        {"padded", cat({tag(4, userText("KARAOKE_PROVIDER", " sc ", 4), 16), audio}), ProviderTagAnswer::of("SC")},
        {"digit", cat({tag(3, userText("KARAOKE_PROVIDER", "SC1")), audio}), ProviderTagAnswer::of("SC1")},
        {"other", cat({tag(3, userText("karaoke_provider", "SC")), audio}), ProviderTagAnswer::none()},
        {"two", cat({tag(3, cat({userText("KARAOKE_PROVIDER", "SC"), userText("KARAOKE_PROVIDER", "SC")})), audio}),
         ProviderTagAnswer::of(std::nullopt)},
        {"flagged frame", cat({tag(3, userText("KARAOKE_PROVIDER", "SC", 3, 0x40)), audio}), ProviderTagAnswer::of(std::nullopt)},
        {"too long", cat({tag(3, userText("KARAOKE_PROVIDER", "ABCD")), audio}), ProviderTagAnswer::of(std::nullopt)},
        {"header flag", cat({tag(4, userText("KARAOKE_PROVIDER", "SC", 4), 0, 0x80), audio}), ProviderTagAnswer::none()},
        {"v2.2", cat({S("ID3"), B({2, 0, 0, 0, 0, 0, 0}), audio}), ProviderTagAnswer::none()},
        {"short", S("ID3\x03"), ProviderTagAnswer::none()},
        {"id3v1 only", cat({audio, S("TAG"), Bytes(125, 0)}), ProviderTagAnswer::none()},
        {"truncated tag", Bytes(whole.begin(), whole.end() - 3), ProviderTagAnswer::none()},
    };
    for (const auto &c : cases) {
        const fs::path p = dir / (std::string(c.name) + ".mp3");
        lyrotest::writeFile(p, c.file);
        EXPECT_EQ(indexer::read_song_metadata(p), c.answer) << c.name;
    }
    // A file that cannot be opened answers like one without a tag, not with an error.
    EXPECT_EQ(indexer::read_song_metadata(dir / "missing.mp3"), ProviderTagAnswer::none());
}

TEST(IndexerSongMetadata, MediaAdapterReportAnswers) {
    using indexer::ProviderTagAnswer;
    struct Case {
        const char *report;
        ProviderTagAnswer answer;
    };
    // How the key is compared depends on customNameStyle: mp4 needs the full prefixed key, vorbis
    // ignores case, and id3 or no style wants the exact upper-case name. A matching key with zero,
    // two or overlong values gives nullopt, while a report of the wrong shape, such as a string
    // for values or an object for custom, gives none.
    const Case cases[] = {
        {R"({"ok":true,"customNameStyle":"mp4","custom":[{"key":"----:com.apple.iTunes:KARAOKE_PROVIDER","values":["KV"]}]})",
         ProviderTagAnswer::of("KV")},
        {R"({"ok":true,"customNameStyle":"mp4","custom":[{"key":"karaoke_provider","values":["KV"]}]})", ProviderTagAnswer::none()},
        {R"({"ok":true,"customNameStyle":"vorbis","custom":[{"key":"karaoke_provider","values":["kv"]}]})", ProviderTagAnswer::of("KV")},
        {R"({"ok":true,"customNameStyle":"vorbis","custom":[{"key":"KARAOKE_PROVIDER","values":["KV"]},{"key":"KARAOKE_PROVIDER","values":["KV"]}]})",
         ProviderTagAnswer::of(std::nullopt)},
        {R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":["SC","SF"]}]})", ProviderTagAnswer::of(std::nullopt)},
        {R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":[]}]})", ProviderTagAnswer::of(std::nullopt)},
        {R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":["ABCD"]}]})", ProviderTagAnswer::of(std::nullopt)},
        {R"({"ok":true,"custom":[{"key":"KARAOKE_PROVIDER","values":"SC"}]})", ProviderTagAnswer::none()},
        {R"({"ok":true,"customNameStyle":"id3","custom":[{"key":"Karaoke_Provider","values":["SC"]}]})", ProviderTagAnswer::none()},
        {R"({"ok":false,"error":"cannot describe"})", ProviderTagAnswer::none()},
        {R"({"ok":true,"custom":{}})", ProviderTagAnswer::none()},
    };
    for (const auto &c : cases) {
        auto value = json::parse(c.report);
        // A typing slip in a case's JSON stops here with the text shown, before the empty result
        // would be dereferenced.
        ASSERT_TRUE(value) << c.report;
        EXPECT_EQ(indexer::provider_answer_from_report(*value), c.answer) << c.report;
    }
}

TEST(IndexerProviders, FileNameGroups) {
    struct Case {
        const char *stem;
        const char *text;
        std::optional<std::string> code;
    };
    // A code counts only as a single bracket group at the very start or end, without inner spaces,
    // with some title left beside it. The length alone is not enough: XQZ is refused while BKD, a
    // catalog code, is taken. Where no code is taken, the text comes back as it was given.
    const Case cases[] = {
        {"Artist - Title [SC]", "Artist - Title", "SC"},
        {"[sc] Artist - Title", "Artist - Title", "SC"},
        {" Artist - Title [Sc] ", "Artist - Title", "SC"},
        {"Artist [SC] - Title", "Artist [SC] - Title", std::nullopt},
        {"A [SC] [DK]", "A [SC] [DK]", std::nullopt},
        {"Title ]SC[", "Title ]SC[", std::nullopt},
        {"Title [ SC ]", "Title [ SC ]", std::nullopt},
        {"Title [XQZ]", "Title [XQZ]", std::nullopt},
        {"Title [ABCD]", "Title [ABCD]", std::nullopt},
        {"[SC]", "[SC]", std::nullopt},
        {"Song [BKD]", "Song", "BKD"},
    };
    for (const auto &c : cases) {
        auto got = providers::provider_from_file_name(c.stem);
        EXPECT_EQ(got.text, c.text) << c.stem;
        EXPECT_EQ(got.code, c.code) << c.stem;
    }
}

TEST(IndexerProviders, CatalogHasItsProviders) {
    const json::Value &catalog = providers::provider_catalog();
    const auto *list = catalog.if_object()->find("providers")->if_array();
    ASSERT_NE(list, nullptr);
    // The exact count makes a change to the catalog show up here, so adding or removing a provider
    // means changing this number.
    EXPECT_EQ(list->size(), 37u);
    EXPECT_TRUE(providers::find_catalog_provider("SC"));
    // The lookup is case-sensitive, so callers must upper-case a code first, as the file name
    // reader does for [sc].
    EXPECT_FALSE(providers::find_catalog_provider("sc"));
    EXPECT_EQ(providers::catalog_provider_names("SC"), std::vector<std::string>{"Sound Choice"});
    EXPECT_EQ(providers::catalog_provider_names("BKD"), std::vector<std::string>{"BuyKaraokeDownloads"});
}

} // namespace
