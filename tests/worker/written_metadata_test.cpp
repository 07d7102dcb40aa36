// The read-back comparison of a write and the staging check, one table per
// comparison.
#include "worker/written_metadata.h"

#include "media/sha256.h"

#include <QTemporaryFile>

#include <gtest/gtest.h>

using tonewright::verifyWrittenMetadata;

namespace {

// One comparison: what a write asked for against what was read back from the file.
struct Case {
    const char *name;
    // Plain keys hold single values. Keys starting with two underscores hold structured ones:
    // value lists, custom fields, artwork and lyrics.
    QVariantMap requested;
    QVariantMap stored;
    // Selects the comparison rules: the same pair of values can pass for one format and fail for
    // another.
    const char *format;
    // Extra read-back data for multiple values and custom fields, which are compared with this map
    // and not with `stored`.
    QVariantMap report;
    const char *error; // "" passes
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class WrittenMetadata : public ::testing::TestWithParam<Case> {};

// The error text starts with a marker, because success must leave the caller's string alone and
// failure must replace it with the exact sentence.
TEST_P(WrittenMetadata, ComparesWhatWasAskedWithWhatWasRead) {
    const Case &c = GetParam();
    QString error = QStringLiteral("untouched");
    const bool ok = verifyWrittenMetadata(c.requested, c.stored, QString::fromLatin1(c.format), error, c.report);
    EXPECT_EQ(ok, *c.error == '\0');
    EXPECT_EQ(error, *c.error == '\0' ? QStringLiteral("untouched") : QString::fromUtf8(c.error));
}

// Builds the report part for custom fields. The style affects name matching: removing
// KARAOKE_PROVIDER passes in the id3 row although Karaoke_Provider remains, but fails in the
// vorbis row, where case is ignored.
QVariantMap custom(const char *style, QVariantList records) {
    return {{"customNameStyle", style}, {"custom", records}};
}
// nativeKey matters in the mp4 row, where the request names the field by its full native key
// instead of the short one.
QVariantMap record(const char *key, QStringList values, const char *nativeKey = "") {
    return {{"key", key}, {"values", values}, {"nativeKey", nativeKey}};
}
// The index may change in a rewrite: the row with reordered lyrics passes although "a" moves from
// index 0 to 5.
QVariantMap lyric(const char *text, int index) {
    return {{"kind", "unsynchronized"}, {"text", text}, {"sourceIndex", index}};
}
// Only the description varies, so a failing artwork row can have no other cause.
QVariantMap picture(const char *description) {
    return {{"type", 3}, {"mime", "image/png"}, {"description", description}, {"data", "AAAA"}};
}

const char *kTitle = "The format did not preserve the requested title. Original preserved.";
const char *kTrack = "The format did not preserve the requested track. Original preserved.";
const char *kProvider = "The format did not preserve custom field KARAOKE_PROVIDER. Original preserved.";

// Track numbers show the format rules best. On Mp4, 01/09 equals 1/9 because both parts are
// compared as numbers; on Flac the same pair fails as text. 1/x is not numeric, and 065536 is
// above 65535, so neither gets the numeric treatment. A trailing space may vanish on MP3 but not
// on Mp4. Order counts for multiple and custom values but not for lyrics. Custom values are
// gathered from all records with a matching name, in record order.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrittenMetadata,
    ::testing::Values(
        Case{"equal_fields_pass", {{"title", "Song"}, {"artist", "A"}}, {{"title", "Song"}, {"artist", "A"}}, "Flac", {}, ""},
        Case{"unrequested_fields_are_not_checked", {{"title", "Song"}}, {{"title", "Song"}, {"artist", "X"}}, "Flac", {}, ""},
        Case{"trailing_space_passes_on_mp3", {{"title", "Song "}}, {{"title", "Song"}}, "MP3", {}, ""},
        Case{"trailing_space_fails_on_mp4", {{"title", "Song "}}, {{"title", "Song"}}, "Mp4", {}, kTitle},
        Case{"mp4_track_numbers", {{"track", "01/09"}}, {{"track", "1/9"}}, "Mp4", {}, ""},
        Case{"mp4_track_not_a_number", {{"track", "1/x"}}, {{"track", "1/9"}}, "Mp4", {}, kTrack},
        Case{"mp4_track_above_65535", {{"track", "065536"}}, {{"track", "65536"}}, "Mp4", {}, kTrack},
        Case{"leading_zero_elsewhere_counts", {{"track", "01/09"}}, {{"track", "1/9"}}, "Flac", {}, kTrack},
        Case{"multiple_values_in_order", {{"__values", QVariantMap{{"artist", QStringList{"A", "B"}}}}}, {}, "Flac",
             {{"multiple", QVariantMap{{"artist", QStringList{"A", "B"}}}}}, ""},
        Case{"multiple_values_reordered", {{"__values", QVariantMap{{"artist", QStringList{"A", "B"}}}}}, {}, "Flac",
             {{"multiple", QVariantMap{{"artist", QStringList{"B", "A"}}}}},
             "The format did not preserve every requested artist value. Original preserved."},
        Case{"custom_values_from_every_matching_record",
             {{"__custom", QVariantMap{{"KARAOKE_PROVIDER", QStringList{"SF", "ZZ"}}}}}, {}, "Flac",
             custom("vorbis", {record("karaoke_provider", {"SF"}), record("OTHER", {"x"}),
                               record("KARAOKE_PROVIDER", {"ZZ"})}),
             ""},
        Case{"custom_values_in_another_order",
             {{"__custom", QVariantMap{{"KARAOKE_PROVIDER", QStringList{"ZZ", "SF"}}}}}, {}, "Flac",
             custom("vorbis", {record("karaoke_provider", {"SF"}), record("KARAOKE_PROVIDER", {"ZZ"})}), kProvider},
        Case{"removed_custom_field_with_another_case_in_id3",
             {{"__custom", QVariantMap{{"KARAOKE_PROVIDER", QStringList{}}}}}, {}, "MP3",
             custom("id3", {record("Karaoke_Provider", {"SF"})}), ""},
        Case{"removed_custom_field_with_another_case_elsewhere",
             {{"__custom", QVariantMap{{"KARAOKE_PROVIDER", QStringList{}}}}}, {}, "Flac",
             custom("vorbis", {record("Karaoke_Provider", {"SF"})}), kProvider},
        Case{"mp4_native_key", {{"__custom", QVariantMap{{"----:com.apple.iTunes:KARAOKE_PROVIDER", QStringList{"SF"}}}}},
             {}, "Mp4",
             custom("mp4", {record("KARAOKE_PROVIDER", {"SF"}, "----:com.apple.iTunes:KARAOKE_PROVIDER")}), ""},
        Case{"artwork_not_requested", {{"title", "T"}}, {{"title", "T"}, {"__artwork", QVariantList{picture("a")}}},
             "Flac", {}, ""},
        Case{"artwork_description_lost", {{"__artwork", QVariantList{picture("Front")}}},
             {{"__artwork", QVariantList{picture("")}}}, "Flac", {},
             "The format did not preserve the requested artwork/type/description. Original preserved."},
        Case{"lyrics_in_another_order", {{"__lyrics", QVariantList{lyric("a", 0), lyric("b", 1)}}},
             {{"__lyrics", QVariantList{lyric("b", 0), lyric("a", 5)}}}, "MP3", {}, ""},
        Case{"lyric_lost", {{"__lyrics", QVariantList{lyric("a", 0), lyric("b", 1)}}},
             {{"__lyrics", QVariantList{lyric("a", 0)}}}, "MP3", {},
             "The format did not preserve every requested lyric record and cue. Original preserved."}),
    [](const ::testing::TestParamInfo<Case> &row) { return std::string(row.param.name); });

TEST(WrittenMetadataStaging, TheStagedFileMustBeTheApprovedBytes) {
    // A ten-byte ID3v2 header announcing two bytes of content, then those two. The literal macro
    // keeps the embedded zeros; building the array from a plain C string would stop at the first
    // one.
    const QByteArray tag = QByteArrayLiteral("ID3\x04\x00\x00\x00\x00\x00\x02xx");
    // Not a whole number of MiB, so a reader that works in such blocks ends on a partial one.
    const QByteArray audio(3 * 1048576 + 5, 'a');
    tonewright::Sha256 hash;
    const QByteArray all = tag + audio;
    // The digest covers tag and audio together, so it changes if either does.
    hash.add(all.constData(), static_cast<std::size_t>(all.size()));
    const auto raw = hash.finish();
    const QByteArray digest(reinterpret_cast<const char *>(raw.data()), 32);

    struct Staged {
        const char *name;
        QByteArray content;
        bool cancel;
        const char *error; // "" passes
    };
    QByteArray changed = all;
    // Changing the very last byte means the difference is found only if the file is read to its
    // end.
    changed[changed.size() - 1] = 'b';
    // The replaced tag keeps its length and differs in the fourth byte only. It breaks the digest
    // as well, yet the expected message is the one about the tag, so the tag has to be judged
    // first. The cancelled row has correct content, which leaves the flag as its only reason to
    // fail.
    for (const Staged &s : {Staged{"exact", all, false, ""},
                            Staged{"one audio byte", changed, false, "Staged tag/audio bytes differ from the approved conversion."},
                            Staged{"another tag", "ID3\x03" + all.mid(4), false, "Converted tag readback failed before publication."},
                            Staged{"cancelled", all, true, "Cancelled before publication."}}) {
        SCOPED_TRACE(s.name);
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        // Writing leaves the position at the end and nothing here rewinds it, so the check has to
        // return to the start by itself.
        ASSERT_EQ(file.write(s.content), s.content.size());
        auto cancel = tonewright::makeCancelFlag();
        cancel->store(s.cancel);
        QString error;
        const bool ok = tonewright::verifyStagedConversion(file, tag, digest, cancel, error);
        EXPECT_EQ(ok, *s.error == '\0');
        EXPECT_EQ(error, QString::fromUtf8(s.error));
        if (ok) {
            // After a pass the whole file must have been consumed, with nothing left behind the
            // hashed bytes.
            EXPECT_TRUE(file.atEnd());
        }
    }
}

} // namespace
