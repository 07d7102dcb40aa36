// The walk of one root: its limits, links and names, and the path texts.
#include "media_fixtures.h"
#include "media_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace indexer;

namespace {

// A small tree of 3 folders, 5 entries and 2 songs at depth 2: each limit
// fails one past its size.
TEST(IndexerMediaScan, EachLimitFailsOnePastItsSize) {
    lyrotest::TempDir dir;
    fs::create_directories(dir / "a" / "b");
    // The folders are the root, a and b. The entries are a, b and the three files, and b lies at
    // depth 2. notes.txt counts as an entry but not as a song, which keeps the entry limit and the
    // song limit apart.
    for (const char *name : {"a/1.mp3", "a/b/2.flac", "a/b/notes.txt"}) lyrotest::writeText(dir / name, "");
    // The expected paths and the depth message are built from this root and compared exactly, so a
    // temporary folder reached through a link has to be resolved first.
    const fs::path root = fs::canonical(dir.path());
    struct Case {
        ScanLimits limits;
        std::string error; // empty: the scan succeeds
    };
    // The limits read depth, folders, entries, songs. The first row matches the tree exactly and
    // passes. Each later row lowers one number by one, so only that limit can trip.
    const std::vector<Case> cases = {
        {{2, 3, 5, 2}, ""},
        {{1, 3, 5, 2}, "Media folder nesting exceeded the safe depth limit: " + (root / "a" / "b").string()},
        {{2, 2, 5, 2}, "Media folder exceeded the safe directory limit"},
        {{2, 3, 4, 2}, "Media folder exceeded the safe entry limit"},
        {{2, 3, 5, 1}, "Media folder exceeded the safe song limit"},
    };
    for (const auto &c : cases) {
        auto songs = scan_media_root(root, {}, c.limits);
        if (c.error.empty()) {
            ASSERT_TRUE(songs);
            EXPECT_EQ(*songs, (std::vector<fs::path>{root / "a" / "1.mp3", root / "a" / "b" / "2.flac"}));
        } else {
            ASSERT_FALSE(songs);
            EXPECT_EQ(songs.error().message, c.error);
        }
    }
}

TEST(IndexerMediaScan, NamesAndPathTexts) {
    // A leading dot starts a name, not an extension, so the result is nullopt rather than "mp3".
    EXPECT_EQ(file_extension(".mp3"), std::nullopt);
    EXPECT_EQ(file_extension("a.b.WEBM"), "WEBM");
    EXPECT_EQ(file_stem("Medley - .mp3"), "Medley - ");
    EXPECT_TRUE(is_media_extension("Mp3"));
    EXPECT_FALSE(is_media_extension("cdg"));
    EXPECT_FALSE(is_media_extension("mp3 "));
    // One U+FFFD per maximal invalid subsequence.
    const std::string fffd = "\xEF\xBF\xBD";
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xFE escape.
    EXPECT_EQ(lossy_utf8("a\xFF\xFE" "b"), "a" + fffd + fffd + "b");
    EXPECT_EQ(lossy_utf8("\xE2\x82" "x"), fffd + "x");
    EXPECT_EQ(lossy_utf8("\xF0\x9F\x8E"), fffd);
    // A0 cannot follow ED in valid UTF-8, so the sequence breaks at its first byte and each of the
    // three bytes gets its own replacement. The cut-off E2 82 above is a valid beginning and gets
    // just one.
    EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), fffd + fffd + fffd);
    EXPECT_EQ(lossy_utf8("\xC3\xA9\xC0\xAF"), "\xC3\xA9" + fffd + fffd);
    EXPECT_EQ(relative_media_path("/m/root", "/m/root/a/b.mp3").value(), "a/b.mp3");
    EXPECT_FALSE(relative_media_path("/m/root", "/m/other/b.mp3"));
}

} // namespace
