// Chapter workers: pointer relocation and the record comparison on hand-made
// reports, and the two library calls on an ffmpeg MP3 with chapters.
#include "worker/chapter_workers.h"

#include "media/file_opening.h"

#include "media_fixtures.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using tonewright::FileSnapshot;

namespace {

// Builds a chapter record whose times are fixed, so records in the table differ only by id,
// pointers and the read-only mark. An omitted `end` still leaves an endOffset key, holding an
// invalid QVariant, while readOnly is present only when true.
QVariantMap chapter(const char *id, QVariant start, QVariant end = QVariant(), bool readOnly = false) {
    QVariantMap r{{"kind", "chapter"}, {"elementId", id}, {"startTime", 0}, {"endTime", 500},
                  {"startOffset", start}, {"endOffset", end}, {"sourceIndex", 0}};
    if (readOnly) r.insert("readOnly", true);
    return r;
}
QVariantMap toc(QVariant start) { return {{"kind", "toc"}, {"elementId", "toc"}, {"startOffset", start}}; }

// chapterRecordCount is taken from the list, so a report made here is always consistent. limited()
// is what makes the two disagree.
FileSnapshot snapshot(const char *format, qint64 audioOffset, QVariantList chapters) {
    FileSnapshot s;
    s.format = format;
    s.audioOffset = audioOffset;
    s.raw = {{"chapters", chapters}, {"chapterRecordCount", chapters.size()}};
    return s;
}

// One comparison of a file before and after staging. An empty draft asks for no chapter change, so
// the staged records must then equal the original ones, with their pointers moved along with the
// audio.
struct Case {
    const char *name;
    FileSnapshot original;
    QVariantMap draft;
    FileSnapshot staged;
    const char *error; // "" passes
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside Case. Failures
// then print the case name instead of the struct's raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class ChapterWorkers : public ::testing::TestWithParam<Case> {};

TEST_P(ChapterWorkers, VerifiesWrittenChapters) {
    const Case &c = GetParam();
    QString error;
    const bool ok = tonewright::verifyWrittenChapters(c.original, c.draft, c.staged, tonewright::makeCancelFlag(), error);
    // Success is expected exactly when the expected error is empty. With the next check, a refusal
    // without a message fails the test, and so does a success that leaves one.
    EXPECT_EQ(ok, *c.error == '\0');
    EXPECT_EQ(error, QString::fromUtf8(c.error));
}

const char *kDiffer =
    "Complete chapter titles, timing, TOC or byte pointers differ from the requested metadata. Original preserved.";
// A valid QVariant holding nullptr, which is how Qt represents a JSON null. It is not the same as
// the invalid QVariant() that chapter() uses for an omitted end.
const QVariant kNull = QVariant::fromValue(nullptr);

// Overrides the count that snapshot() derived, so a report can claim 600 records while its list is
// empty. That leaves the count as the only thing the 600 against 599 case can differ in.
FileSnapshot limited(FileSnapshot s, int count) {
    s.raw.insert("chaptersLimited", true);
    s.raw.insert("chapterRecordCount", count);
    return s;
}

// Pointers move by the change in audioOffset: from 100 to 200, 150 becomes 250 and 900 becomes
// 1000. A pointer of 50 lies before the old offset and is refused. 4294967295 is the largest
// 32-bit value and is refused as it stands, while 4294967200 is accepted until adding 100 takes it
// past that limit. A `__chapters` draft replaces the original records as the expectation, in any
// order. Default snapshots have no chapter keys at all, unlike snapshot() with an empty list.
INSTANTIATE_TEST_SUITE_P(
    Pointers, ChapterWorkers,
    ::testing::Values(
        Case{"unchanged_tag_length_keeps_pointers", snapshot("MP3", 100, {chapter("a", 150, 900)}), {},
             snapshot("MP3", 100, {chapter("a", 150, 900)}), ""},
        Case{"grown_tag_moves_pointers", snapshot("MP3", 100, {chapter("a", 150, 900)}), {},
             snapshot("MP3", 200, {chapter("a", 250, 1000)}), ""},
        Case{"pointers_not_moved_differ", snapshot("MP3", 100, {chapter("a", 150, 900)}), {},
             snapshot("MP3", 200, {chapter("a", 150, 900)}), kDiffer},
        Case{"null_pointer_neither_checked_nor_moved", snapshot("MP2", 100, {chapter("a", kNull, 900)}), {},
             snapshot("MP2", 200, {chapter("a", kNull, 1000)}), ""},
        Case{"read_only_and_toc_keep_their_pointers",
             snapshot("MP3", 100, {chapter("a", 150, 900, true), toc(150)}), {},
             snapshot("MP3", 200, {chapter("a", 150, 900, true), toc(150)}), ""},
        Case{"reordered_draft_passes", snapshot("MP3", 100, {}),
             {{"__chapters", QVariantList{chapter("b", 300), chapter("a", 150)}}},
             snapshot("MP3", 100, {chapter("a", 150), chapter("b", 300)}), ""},
        Case{"pointer_inside_the_old_tag", snapshot("MP3", 100, {chapter("a", 50)}), {},
             snapshot("MP3", 200, {chapter("a", 150)}), "Chapter byte pointer lies inside original metadata."},
        Case{"pointer_all_bits_set", snapshot("MP3", 100, {chapter("a", 4294967295LL)}), {},
             snapshot("MP3", 100, {chapter("a", 4294967295LL)}), "Invalid chapter byte pointer."},
        Case{"pointer_not_a_number", snapshot("MP3", 100, {chapter("a", "x")}), {},
             snapshot("MP3", 100, {chapter("a", "x")}), "Invalid chapter byte pointer."},
        Case{"relocated_past_bounds", snapshot("MP3", 100, {chapter("a", 4294967200LL)}), {},
             snapshot("MP3", 200, {chapter("a", 4294967300LL)}), "Relocated chapter byte pointer exceeds bounds."},
        Case{"dsf_pointers_stay", snapshot("Dsf", 0, {chapter("a", 150)}), {}, snapshot("Dsf", 0, {chapter("a", 150)}), ""},
        Case{"other_formats_cannot_verify_pointers", snapshot("Flac", 0, {chapter("a", 150)}), {},
             snapshot("Flac", 0, {chapter("a", 150)}), "Chapter pointer verification is unavailable for this format."},
        Case{"a_conversion_passes", snapshot("MP3", 100, {chapter("a", 150)}), {{"__id3", QVariantMap{}}},
             snapshot("MP3", 100, {}), ""},
        Case{"no_chapters_anywhere", FileSnapshot{}, {}, FileSnapshot{}, ""},
        Case{"chapters_disappeared", snapshot("MP3", 100, {chapter("a", 150)}), {}, FileSnapshot{},
             "Chapter metadata disappeared during staging. Original preserved."},
        Case{"limited_count_changed", limited(snapshot("MP3", 100, {}), 600), {}, limited(snapshot("MP3", 100, {}), 599),
             "Complete chapter count changed during staging."}),
    [](const ::testing::TestParamInfo<Case> &row) { return std::string(row.param.name); });

// The same empty snapshots pass in no_chapters_anywhere, so the refusal here can come only from
// the flag set beforehand.
TEST(ChapterWorkersCancel, ACancelComesFirst) {
    auto cancel = tonewright::makeCancelFlag();
    cancel->store(true);
    QString error;
    EXPECT_FALSE(tonewright::verifyWrittenChapters(FileSnapshot{}, {}, FileSnapshot{}, cancel, error));
    EXPECT_EQ(error, "Cancelled before chapter verification.");
}

TEST(ChapterWorkersEntries, ValidationAndRepairOfAnFfmpegMp3WithChapters) {
    lyrotest::TempDir dir;
    lyrotest::writeText(dir / "chapters.txt", ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=One\n"
                                              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Two\n");
    const fs::path mp3 = dir / "chapters.mp3";
    // Audio comes from the first input and chapters from the second, the text file. Its times are
    // in thousandths of a second, so the chapters run from 0 to 500 ms and from 500 to 1000 ms and
    // fill the one-second tone.
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-i", (dir / "chapters.txt").string(), "-map", "0:a",
                      "-map_chapters", "1", mp3.string()});
    const auto opened = tonewright::inspectForOpen(QString::fromStdString(mp3.string()), tonewright::makeCancelFlag());
    ASSERT_TRUE(opened.ok) << opened.message.toStdString();
    const FileSnapshot &s = opened.file;
    const QVariantList records = s.raw.value("chapters").toList();
    // The checks below compare against these records and would prove little with an empty list, so
    // the test stops here if none were read.
    ASSERT_FALSE(records.isEmpty());

    // Handing back the inspected records unchanged must be accepted. The refusal that follows then
    // comes from sourceReadOnly alone, the only value that differs.
    EXPECT_TRUE(tonewright::prepareChaptersEdit(s, records).value("ok").toBool());
    FileSnapshot readOnly = s;
    readOnly.raw.insert("sourceReadOnly", true);
    EXPECT_EQ(tonewright::prepareChaptersEdit(readOnly, records),
              (QVariantMap{{"ok", false}, {"error", "Chapter metadata is read only for this source."}}));

    const QVariantMap repair = tonewright::planChapterRepair(s, {}, true);
    ASSERT_TRUE(repair.value("ok").toBool()) << repair.value("error").toString().toStdString();
    // The whole request is compared, so an extra key would fail too. The empty removal list and
    // the `true` passed above reappear as remove and rebuildContents, and source must hold the
    // records exactly as inspected.
    EXPECT_EQ(repair.value("request").toMap(),
              (QVariantMap{{"source", records}, {"remove", QVariantList{}}, {"rebuildContents", true}, {"reviewed", false}}));

    FileSnapshot countMismatch = s;
    // A count one above the list's length stands for a report that does not hold all its records.
    // The plan must be refused, with no request a caller could go on to use.
    countMismatch.raw.insert("chapterRecordCount", records.size() + 1);
    const QVariantMap refused = tonewright::planChapterRepair(countMismatch, {}, false);
    EXPECT_EQ(refused.value("error").toString(),
              "Repair requires complete ordinary strict-ID3 chapter inspection for this source.");
    EXPECT_FALSE(refused.contains("request"));
    // Only the format changes, so the same complete records that were accepted for the MP3 must be
    // refused under another format name.
    FileSnapshot flac = s;
    flac.format = "Flac";
    EXPECT_FALSE(tonewright::planChapterRepair(flac, {}, false).value("ok").toBool());
}

} // namespace
