// Normalisation and the derived key forms, and the key list of one song.
#include "index_build.h"
#include "search_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace indexer;

TEST(IndexerSearchText, NormalisesToLowerWordsAndSingleSpaces) {
    // Bytes outside ASCII letters and digits act as separators, and a run of them becomes one
    // space, or nothing at either end. The two bytes of an accented letter therefore split "Déjà"
    // into "d j", while "Café" just loses its tail and Japanese text leaves an empty key.
    const std::pair<std::string, std::string> cases[] = {
        {"Midnight Road (Live)", "midnight road live"},
        {"rock/pop", "rock pop"},
        {"  --Hello--  ", "hello"},
        {"Caf\xC3\xA9", "caf"},
        {"D\xC3\xA9j\xC3\xA0 vu", "d j vu"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", ""},
        {"", ""},
        {"A\tB\nC\x01" "D", "a b c d"},
        {"Bad\xFF\xFEName", "bad name"},
        {"ABC123xyz", "abc123xyz"},
    };
    for (const auto &[in, want] : cases) EXPECT_EQ(normalize_search_text(in), want) << in;
}

TEST(IndexerSearchText, SortedKeyAndPairs) {
    // Repeated words are dropped before sorting, so "the" appears once.
    EXPECT_EQ(sorted_token_key("the the end"), "end the");
    EXPECT_EQ(sorted_token_key(" !! "), "");
    // Each pair is in alphabetical order inside and the list is sorted too, so the word order of
    // the input leaves no trace.
    EXPECT_EQ(token_pair_keys("Nova Midnight Road"),
              (std::vector<std::string>{"midnight nova", "midnight road", "nova road"}));
    EXPECT_TRUE(token_pair_keys("a a a").empty());
    // Nine distinct words yield no pairs at all, while eight yield the full 8 * 7 / 2 = 28.
    EXPECT_TRUE(token_pair_keys("one two three four five six seven eight nine").empty());
    EXPECT_EQ(token_pair_keys("one two three four five six seven eight").size(), 28u);
}

TEST(IndexerSearchText, ArtistTitleSplit) {
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(split_artist_title("Nova - Midnight Road"), (P{"Nova", "Midnight Road"}));
    // Only the first " - " splits, so later ones stay in the title.
    EXPECT_EQ(split_artist_title("A - B - C"), (P{"A", "B - C"}));
    EXPECT_EQ(split_artist_title("Medley -"), (P{"", "Medley -"}));
    // Trimming the outer space leaves "- Title", which no longer holds " - ", so the whole text
    // becomes the title and the artist stays empty.
    EXPECT_EQ(split_artist_title(" - Title"), (P{"", "- Title"}));
    // Unicode White_Space (no-break space, ideographic space) is trimmed around the parts.
    EXPECT_EQ(split_artist_title("\xC2\xA0" "Nova - Road\xE3\x80\x80"), (P{"Nova", "Road"}));
}

TEST(IndexerSearchText, KeysOfOneSong) {
    TrackRecord track{7, "/m/Nova - Midnight Road [SC].mp3", "", "Nova", "Midnight Road", "SC"};
    auto keys = song_keys(track);
    std::set<std::string> got(keys.begin(), keys.end());
    // The words midnight, nova, road and sc give six pairs, next to the whole phrases and their
    // sorted forms. "midnight road" is both the title and a pair; the sets hide such repeats, so
    // the test says nothing about duplicates in the returned list.
    const std::set<std::string> want = {
        "midnight road", "sc", "sound choice", "nova midnight road", "midnight road nova", "midnight nova road",
        "midnight nova", "midnight road", "nova road", "nova midnight road sc", "midnight nova road sc",
        "midnight sc", "nova sc", "road sc"};
    EXPECT_EQ(got, want);

    TrackRecord lullaby{0, "/m/Lullaby.mp3", "", "", "Lullaby", ""};
    auto only = song_keys(lullaby);
    // With no artist and no code, every form comes down to the single title word.
    EXPECT_EQ(std::set<std::string>(only.begin(), only.end()), (std::set<std::string>{"lullaby"}));
}

} // namespace
