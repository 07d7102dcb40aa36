// Text escapes of the index files and the manifest layout.
#include "index_files.h"

#include <gtest/gtest.h>

namespace {

using namespace indexer;

TEST(IndexerIndexFiles, TsvEscapesRoundTrip) {
    // The backslash is escaped as well as TAB, LF and CR. Without that, the two characters
    // backslash and n would be stored unchanged and read back as a line feed.
    const std::pair<std::string, std::string> cases[] = {
        {"Up\\Down live", "Up\\\\Down live"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"\\n", "\\\\n"},
        {"C:\\", "C:\\\\"},
        {"plain", "plain"},
    };
    for (const auto &[text, stored] : cases) {
        EXPECT_EQ(escape_tsv_chain(text), stored);
        EXPECT_EQ(unescape_tsv_field(stored), text);
    }
    // Reading is lenient: an unknown escape and a lone backslash at the end both stay as they are.
    EXPECT_EQ(unescape_tsv_field("a\\x\\"), "a\\x\\");
}

TEST(IndexerIndexFiles, ManifestEscapesControlsAsUnicode) {
    IndexManifest m;
    m.media_roots = {"C:\\Songs \"x\"\t\n\r\b\f\x01\x1f\xC3\xA9"};
    const std::string text = manifest_text(m);
    EXPECT_NE(text.find("\"mediaRoot\": \"C:\\\\Songs \\\"x\\\"\\t\\n\\r\\u0008\\u000c\\u0001\\u001f\xC3\xA9\",\n"),
              std::string::npos)
        << text;
}

TEST(IndexerIndexFiles, ManifestLayout) {
    IndexManifest m;
    m.media_roots = {"C:\\Songs", "/b", "/b"};
    // Filled by position: tracks, keys, index bytes, scan and build time. Reordering the struct's
    // fields would silently shift these values.
    m.summary = {3, 17, 4096, 2.0, 1532.25};
    m.created_unix = 1797000000;
    EXPECT_EQ(manifest_text(m), "{\n"
                                "  \"schema\": \"lyro.fst-index.v1\",\n"
                                "  \"mediaRoot\": \"C:\\\\Songs\",\n"
                                "  \"mediaRoots\": [\"C:\\\\Songs\", \"/b\", \"/b\"],\n"
                                "  \"tracks\": 3,\n"
                                "  \"keys\": 17,\n"
                                "  \"indexBytes\": 4096,\n"
                                "  \"scanMs\": 2.000000,\n"
                                "  \"buildMs\": 1532.250000,\n"
                                "  \"createdUnix\": 1797000000\n"
                                "}\n");
}

TEST(IndexerIndexFiles, TrackRow) {
    std::string row;
    // The empty third field still gets its TAB, which keeps the row at six fields.
    append_track_row(row, {12, "/m/a\tb.mp3", "", "Art\\n", "T", "SC"});
    EXPECT_EQ(row, "12\t/m/a\\tb.mp3\t\tArt\\\\n\tT\tSC\n");
}

} // namespace
