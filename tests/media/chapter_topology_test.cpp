// The chapter text track verification: ffmpeg's chaptered M4A, its byte
// patches, and hand-built sample tables for every check in order.
#include "media/mp4_reports.h"

#include "mp4_fixtures.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace mp4test;
using tonewright::mp4AtomMap;
using tonewright::verifyMp4ChapterTopology;

class Mp4ChapterTopology : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // Writes the bytes to one fixed file name, maps its atoms and verifies against that map, so
    // both steps see the same bytes. The cancel flag goes to the verification alone; the map is
    // built without one, so a flag that is already set still leaves a full map.
    QVariantMap verify(const Bytes &bytes, const tonewright::CancelFlag &cancel = nullptr) const {
        const QString path = dir_.filePath("t.mp4");
        EXPECT_TRUE(writeFile(path, bytes));
        return verifyMp4ChapterTopology(path, mp4AtomMap(path, "Mp4", nullptr), cancel);
    }

    QString chM4a(const QString &name = QStringLiteral("ch.m4a"), const std::vector<std::string> &extra = {}) const {
        // A failed encode is recorded but does not stop the test; the caller gets the empty path
        // and fails on its own checks too.
        const QString path = makeChapterM4a(dir_.path(), name, extra);
        EXPECT_FALSE(path.isEmpty()) << "ffmpeg could not write " << name.toStdString();
        return path;
    }

    QTemporaryDir dir_;
};

// An expected slot row: where a sample lies, its size in bytes and its start in seconds. The index
// counts from 0, while the detail sentences count chapters from 1.
QVariantMap slot(int index, quint64 offset, quint32 size, double start) {
    return {{"index", index},
            {"offset", QVariant::fromValue(offset)},
            {"size", QVariant::fromValue(size)},
            {"startTime", start}};
}

QVariantMap passedSample(QVariantMap s, const QString &title) {
    // A sample row is its slot plus the outcome of reading the text. The map is taken by value, so
    // the caller's slot stays as it was.
    s.insert("status", "passed");
    s.insert("title", title);
    return s;
}

TEST_F(Mp4ChapterTopology, FfmpegChapterTrackResolvesToItsTextSamples) {
    // The two files share their expectations except for positions, so the offsets below are taken
    // relative to the first slot.
    for (const auto &[name, extra] : {std::pair<QString, std::vector<std::string>>{"ch.m4a", {}},
                                      {"fast.m4a", {"-movflags", "+faststart"}}}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = chM4a(name, extra);
        const QVariantMap result = verifyMp4ChapterTopology(path, mp4AtomMap(path, "Mp4", nullptr), nullptr);
        // The five keys are status, detail, count, samples and sampleTable.
        EXPECT_EQ(result.size(), 5);
        EXPECT_EQ(result.value("status"), "passed");
        EXPECT_EQ(result.value("detail"),
                  "2 referenced text samples resolved through sample timing, chunk mapping and media bytes.");
        // toLongLong also converts from other number types, so the stored type is checked on its
        // own. The other typeId checks do the same for their fields.
        EXPECT_EQ(result.value("count").typeId(), QMetaType::LongLong);
        EXPECT_EQ(result.value("count").toLongLong(), 2);
        const QVariantMap table = result.value("sampleTable").toMap();
        const QVariantList slotList = table.value("slots").toList();
        ASSERT_EQ(slotList.size(), 2);
        // Samples open the mdat: after faststart the moov comes first and they move.
        const quint64 first = slotList[0].toMap().value("offset").toULongLong();
        if (name == "ch.m4a") {
            EXPECT_EQ(first, 44u);
        }
        // The second sample follows the first directly, at 44 + 19 = 63 without faststart. It
        // starts at 1.0 s because the first lasts 1000 ticks at a timescale of 1000.
        EXPECT_EQ(slotList, QVariantList({slot(0, first, 19, 0.0), slot(1, first + 19, 19, 1.0)}));
        EXPECT_EQ(result.value("samples").toList(),
                  QVariantList({passedSample(slot(0, first, 19, 0.0), "Intro"), passedSample(slot(1, first + 19, 19, 1.0), "Verse")}));
        EXPECT_EQ(table.value("durationTicks").typeId(), QMetaType::ULongLong);
        EXPECT_EQ(table.value("durationTicks").toULongLong(), 3000u);
        EXPECT_EQ(table.value("durationSeconds").toDouble(), 3.0);
        EXPECT_EQ(table.value("trackId").typeId(), QMetaType::ULongLong);
        EXPECT_EQ(table.value("trackId").toULongLong(), 2u);
        EXPECT_EQ(table.value("count").typeId(), QMetaType::UInt);
        EXPECT_EQ(table.value("timescale").typeId(), QMetaType::Double);
        EXPECT_EQ(table.value("timescale").toDouble(), 1000.0);
        // Two length bytes, five text bytes and a 12-byte encd atom make 19. Both samples have
        // that size, so the table states it once instead of listing sizes.
        EXPECT_EQ(table.value("fixedSampleSize").toUInt(), 19u);
        EXPECT_EQ(table.value("chunkOffsetType"), "stco");
        EXPECT_EQ(table.value("timing").toList(),
                  QVariantList({QVariantMap{{"count", QVariant::fromValue(1u)}, {"delta", QVariant::fromValue(1000u)}},
                                QVariantMap{{"count", QVariant::fromValue(1u)}, {"delta", QVariant::fromValue(2000u)}}}));
        // One chunk holds both samples, so its offset is that of the first sample. The indices
        // here count from 0, unlike the chunk numbers in the file's stsc table.
        EXPECT_EQ(table.value("chunks").toList(),
                  QVariantList({QVariantMap{{"index", QVariant::fromValue(0u)},
                                            {"offset", QVariant::fromValue(quint64(first))},
                                            {"firstSample", QVariant::fromValue(0u)},
                                            {"count", QVariant::fromValue(2u)}}}));
        EXPECT_EQ(table.size(), 19);
        if (name == "ch.m4a") {
            EXPECT_EQ(table.value("sttsOffset").typeId(), QMetaType::LongLong);
            // The four tables lie back to back: 50114 + 32 = 50146, + 28 = 50174, + 20 = 50194.
            // Sixteen bytes of header and count plus two timing entries of 8 make 32, and plus one
            // mapping entry of 12 make 28. The absolute offsets depend on what is written before
            // the tables, so they are checked for the plain layout alone.
            const QVariantList extents = {table.value("sttsOffset"), table.value("sttsSize"), table.value("stscOffset"),
                                          table.value("stscSize"), table.value("stszOffset"), table.value("stszSize"),
                                          table.value("chunkOffsetOffset"), table.value("chunkOffsetSize")};
            EXPECT_EQ(extents, QVariantList({qint64(50114), qint64(32), qint64(50146), qint64(28), qint64(50174),
                                             qint64(20), qint64(50194), qint64(20)}));
        }
    }
}

TEST_F(Mp4ChapterTopology, BytePatchesOfFfmpegM4a) {
    // The patches use absolute offsets, so they fit only the default layout without faststart.
    const Bytes original = readFile(chM4a());
    struct Patch {
        const char *name;
        std::function<void(Bytes &)> apply;
        const char *status, *detail;
    };
    // The first sample has its length at 44 and its text at 46; the second starts at 63, so its
    // text is at 65. Byte 50194 + 16 is the first chunk offset, behind the header, flags and count
    // of stco. An unsupported chpl version still passes, because the verification goes by the text
    // track and not by that list.
    const Patch patches[] = {
        {"appended", [](Bytes &b) { b += Bytes(5, 'x'); }, "unverified", "MP4 atom topology is not fully bounded."},
        {"second title byte 0xFF", [](Bytes &b) { b[65] = char(0xFF); }, "failed", "Chapter 2 Text is invalid UTF-8."},
        {"NUL in the first title", [](Bytes &b) { b[46] = 0; }, "failed", "Chapter 1 Text is invalid UTF-8."},
        {"chpl version 2", [](Bytes &b) { b[50340 + 8] = 2; }, "passed",
         "2 referenced text samples resolved through sample timing, chunk mapping and media bytes."},
        {"chap ID 0", [](Bytes &b) { put(b, 48746, be32(0)); }, "unverified", "Chapter track references are ambiguous."},
        {"chap ID 7", [](Bytes &b) { put(b, 48746, be32(7)); }, "failed",
         "Referenced chapter track ID does not resolve to exactly one track."},
        {"stco 20", [](Bytes &b) { put(b, 50194 + 16, be32(20)); }, "failed", "Chapter 1 sample points outside media data."},
        {"text length 18", [](Bytes &b) { put(b, 44, be16(18)); }, "failed", "Chapter 1 text length exceeds its sample."},
    };
    for (const auto &p : patches) {
        SCOPED_TRACE(p.name);
        // A fresh copy for each patch keeps earlier patches from adding up.
        Bytes bytes = original;
        p.apply(bytes);
        const QVariantMap result = verify(bytes);
        EXPECT_EQ(result.value("status"), p.status);
        EXPECT_EQ(result.value("detail"), p.detail);
    }

    // One bad title does not drop the rest: the first row keeps its title, while the second has
    // its slot, a status and a detail but no title. The row's detail lacks the "Chapter 2" that
    // the overall detail puts in front.
    Bytes bad = original;
    bad[65] = char(0xFF);
    const QVariantList samples = verify(bad).value("samples").toList();
    ASSERT_EQ(samples.size(), 2);
    EXPECT_EQ(samples[0].toMap().value("title"), "Intro");
    QVariantMap failed = slot(1, 63, 19, 1.0);
    failed.insert("status", "failed");
    failed.insert("detail", "Text is invalid UTF-8.");
    EXPECT_EQ(samples[1].toMap(), failed);
}

// The hand-built chapter track: mdat at 0 holding the samples from byte 8.
struct Built {
    // Each sample is 2 length bytes plus 5 text bytes. Behind the 8-byte mdat header they lie at 8
    // to 14 and 15 to 21, so the mdat ends at 22. The chunk offsets in the cases are chosen
    // against these numbers.
    Bytes media = textSample("Intro") + textSample("Verse");
    ChapterTrack track;
    Built() {
        // The tables agree with one another: two timed samples, both in chunk 1, a fixed size of 7
        // and one chunk at byte 8. Changing one of them alone can break that agreement.
        track.stts = stts({{1, 1000}, {1, 2000}});
        track.stsc = stsc({{1, 2}});
        track.stsz = stszFixed(7, 2);
        track.chunkOffsets = stco({8});
    }
    // Assembled on each call, so edits made to media and track after construction take effect.
    Bytes bytes() const { return chapterFile(media, track); }
};

// Two 19-byte samples, as ffmpeg writes them: the text and an encd atom.
void encdSamples(Built &b) {
    // Media and size table must change together: with the fixed size left at 7, the second slot
    // would start inside the first sample.
    b.media = textSample("Intro", encdAtom()) + textSample("Verse", encdAtom());
    b.track.stsz = stszFixed(19, 2);
}

struct Case {
    const char *name;
    std::function<void(Built &)> edit;
    const char *status, *detail;
};

// Named because the loop below also compares with it to tell whether a case got as far as the
// sample text.
const char *const kPassed2 = "2 referenced text samples resolved through sample timing, chunk mapping and media bytes.";

TEST_F(Mp4ChapterTopology, EveryCheckInOrder) {
    // A case has to pass the earlier checks to reach its own, so the rest of its track stays
    // valid. In "sizes truncated" the last 4 bytes are cut and the size field is lowered from 28
    // to 24, which keeps the atom itself well formed. In "overlap" the second chunk starts at 14
    // while the first sample ends at 15. In "second sample past the mdat" 17 + 7 = 24 lies beyond
    // 22.
    const Case cases[] = {
        {"plain", [](Built &) {}, "passed", kPassed2},
        {"edit list at media time 0", [](Built &b) { b.track.edts = atom("edts", elst()); }, "passed", kPassed2},
        {"edit list at media time 5", [](Built &b) { b.track.edts = atom("edts", elst(5)); }, "unverified",
         "Chapter edit timing needs separate review."},
        {"edit list of two entries", [](Built &b) { b.track.edts = atom("edts", elst(0, 2)); }, "unverified",
         "Chapter edit timing needs separate review."},
        {"edit container without a list", [](Built &b) { b.track.edts = atom("edts"); }, "unverified",
         "Chapter edit list is missing or ambiguous."},
        {"two edit containers", [](Built &b) { b.track.edts = atom("edts", elst()) + atom("edts", elst()); },
         "unverified", "Multiple chapter edit containers are unsupported."},
        {"version-1 tkhd", [](Built &b) { b.track.tkhdAtom = tkhd(2, 1); }, "passed", kPassed2},
        {"version-2 tkhd", [](Built &b) { b.track.tkhdAtom = tkhd(2, 2); }, "failed",
         "Referenced chapter track ID does not resolve to exactly one track."},
        {"short tkhd", [](Built &b) { b.track.tkhdAtom = fullAtom("tkhd", 0, Bytes(8, '\0') + be32(2) + Bytes(7, '\0')); },
         "failed", "Referenced chapter track ID does not resolve to exactly one track."},
        {"unknown ID", [](Built &b) { b.track.referencedId = 3; }, "failed",
         "Referenced chapter track ID does not resolve to exactly one track."},
        {"two IDs", [](Built &b) { b.track.referenceIds = be32(2) + be32(2); }, "unverified",
         "Multiple referenced chapter tracks need separate review."},
        {"timescale 0", [](Built &b) { b.track.timescale = 0; }, "unverified", "Chapter media timescale is unsupported."},
        {"composition offsets", [](Built &b) { b.track.extraStbl = fullAtom("ctts", 0, be32(0)); }, "unverified",
         "Chapter composition offsets need separate review."},
        {"stco and co64", [](Built &b) { b.track.extraStbl = co64({8}); }, "unverified",
         "Both 32-bit and 64-bit chapter chunk tables are present."},
        {"two stco, one co64", [](Built &b) { b.track.chunkOffsets = stco({8}) + stco({8}) + co64({8}); }, "passed", kPassed2},
        {"no chunk table", [](Built &b) { b.track.chunkOffsets.clear(); }, "unverified",
         "Chapter sample table is incomplete or exceeds a payload bound."},
        {"stsd flags", [](Built &b) { b.track.stsd[11] = 1; }, "unverified",
         "Chapter sample table version or flags are unsupported."},
        {"stsd tx3g", [](Built &b) { put(b.track.stsd, 20, "tx3g"); }, "unverified",
         "Only one self-contained QuickTime text sample description is supported."},
        {"stsd data reference 2", [](Built &b) { put(b.track.stsd, 30, be16(2)); }, "unverified",
         "Only one self-contained QuickTime text sample description is supported."},
        {"no samples", [](Built &b) { b.track.stsz = stszFixed(7, 0); }, "unverified",
         "Chapter sample count is empty or exceeds 512."},
        {"513 samples", [](Built &b) { b.track.stsz = stszFixed(7, 513); }, "unverified",
         "Chapter sample count is empty or exceeds 512."},
        {"sizes truncated", [](Built &b) { b.track.stsz = stszList({7, 7}); b.track.stsz.chop(4); put(b.track.stsz, 0, be32(24)); },
         "failed", "Chapter sample sizes are truncated."},
        {"sample of 1 byte", [](Built &b) { b.track.stsz = stszList({1, 7}); }, "unverified",
         "A chapter text sample is outside the 2–4,096 byte bound."},
        {"sample of 4,097 bytes", [](Built &b) { b.track.stsz = stszList({7, 4097}); }, "unverified",
         "A chapter text sample is outside the 2–4,096 byte bound."},
        {"no timing entries", [](Built &b) { b.track.stts = fullAtom("stts", 0, be32(0) + be32(0) + be32(0)); }, "failed",
         "Chapter time-to-sample table is invalid."},
        {"timing entry count beyond its table", [](Built &b) { b.track.stts = stts({{1, 1000}, {1, 1000}}); put(b.track.stts, 12, be32(3)); },
         "failed", "Chapter time-to-sample table is invalid."},
        {"one sample untimed", [](Built &b) { b.track.stts = stts({{1, 1000}}); }, "failed",
         "Chapter timing and sample counts disagree."},
        {"timing for 3 samples", [](Built &b) { b.track.stts = stts({{3, 1000}}); }, "failed",
         "Chapter sample timing count or duration is invalid."},
        {"delta 0", [](Built &b) { b.track.stts = stts({{1, 0}, {1, 1000}}); }, "failed",
         "Chapter sample timing count or duration is invalid."},
        {"513 chunks", [](Built &b) { b.track.chunkOffsets = stco(std::vector<std::uint32_t>(513, 8)); }, "unverified",
         "Chapter chunk table is unsupported or exceeds 512 entries."},
        {"stco payload too long", [](Built &b) { b.track.chunkOffsets = stco({8, 8}); put(b.track.chunkOffsets, 12, be32(1)); },
         "unverified", "Chapter chunk table is unsupported or exceeds 512 entries."},
        {"mapping from chunk 2", [](Built &b) { b.track.stsc = stsc({{2, 2}}); }, "failed",
         "Chapter sample-to-chunk mapping must begin at chunk one."},
        {"groups repeat a chunk", [](Built &b) { b.track.stsc = stsc({{1, 1}, {1, 1}}); b.track.chunkOffsets = stco({8, 15}); },
         "failed", "Chapter sample-to-chunk groups are out of order."},
        {"group beyond the chunks", [](Built &b) { b.track.stsc = stsc({{1, 1}, {3, 1}}); b.track.chunkOffsets = stco({8, 15}); },
         "failed", "Chapter sample-to-chunk groups are out of order."},
        {"0 samples per chunk", [](Built &b) { b.track.stsc = stsc({{1, 0}}); }, "failed",
         "Chapter sample-to-chunk mapping is invalid."},
        {"description index 2", [](Built &b) { b.track.stsc = stsc({{1, 2}}, 2); }, "failed",
         "Chapter sample-to-chunk mapping is invalid."},
        {"a chunk too many", [](Built &b) { b.track.chunkOffsets = stco({8, 15}); }, "failed",
         "Chapter sample-to-chunk mapping is invalid."},
        {"a chunk too few", [](Built &b) { b.track.stsc = stsc({{1, 1}}); }, "failed",
         "Chapter chunk mapping does not cover every sample."},
        {"overlap", [](Built &b) { b.track.stsc = stsc({{1, 1}}); b.track.chunkOffsets = stco({8, 14}); }, "failed",
         "Chapter text samples overlap in media data."},
        {"one shared chunk offset", [](Built &b) { b.track.stsc = stsc({{1, 1}}); b.track.chunkOffsets = stco({8, 8}); },
         "failed", "Chapter text samples overlap in media data."},
        {"inside the mdat header", [](Built &b) { b.track.chunkOffsets = stco({4}); }, "failed",
         "Chapter 1 sample points outside media data."},
        {"second sample past the mdat", [](Built &b) { b.track.stsc = stsc({{1, 1}}); b.track.chunkOffsets = stco({8, 17}); },
         "failed", "Chapter 2 sample points outside media data."},
        {"in the movie atom", [](Built &b) { b.track.chunkOffsets = stco({30}); }, "failed",
         "Chapter 1 sample points outside media data."},
        // Sums that wrap past 2^64 land inside the mdat; they must not count as placed there.
        {"co64 at 2^64 - 10", [](Built &b) { encdSamples(b); b.track.chunkOffsets = co64({~std::uint64_t{0} - 9}); },
         "failed", "Chapter 1 sample points outside media data."},
        {"co64 at 2^64 - 10, one sample per chunk",
         [](Built &b) {
             // The samples are 19 bytes here, so the end of one at 2^64 - 10 wraps round to 9,
             // inside the mdat. A check of the end alone would accept it.
             encdSamples(b);
             // One sample per chunk leaves the first valid at 8, so the fault is reported for
             // chapter 2.
             b.track.stsc = stsc({{1, 1}});
             b.track.chunkOffsets = co64({8, ~std::uint64_t{0} - 9});
         },
         "failed", "Chapter 2 sample points outside media data."},
        {"co64 in range", [](Built &b) { b.track.chunkOffsets = co64({8}); }, "passed", kPassed2},
        {"text length past the sample", [](Built &b) { put(b.media, 0, be16(6)); }, "failed",
         "Chapter 1 text length exceeds its sample."},
        {"invalid first, stray bytes second",
         [](Built &b) {
             // The samples take 2 + 1 = 3 and 2 + 2 + 4 = 8 bytes. Invalid UTF-8 alone gives
             // "failed", but the stray bytes of the second sample turn the overall status into
             // "unverified", while the detail still comes from the first.
             b.media = textSample("\xff") + textSample("ab", "xxxx");
             b.track.stsz = stszList({3, 8});
         },
         "unverified", "Chapter 1 Text is invalid UTF-8."},
        {"encd atom behind the text", encdSamples, "passed", kPassed2},
        {"an atom running past the sample",
         [](Built &b) {
             // The encd atom states 13 bytes but has 12, so it would end one byte past its 19-byte
             // sample. The text in front of it is readable.
             b.media = textSample("Intro", be32(13) + Bytes("encd") + Bytes(4, '\0')) + textSample("Verse", encdAtom());
             b.track.stsz = stszFixed(19, 2);
         },
         "unverified", "Chapter 1 Unsupported trailing sample data."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so edits do not carry over.
        Built built;
        c.edit(built);
        const QVariantMap result = verify(built.bytes());
        EXPECT_EQ(result.value("status"), c.status);
        EXPECT_EQ(result.value("detail"), c.detail);
        // Placement is the last table check; the sentences after it come from the sample text.
        const QString detail = c.detail;
        // A digit after "Chapter" marks a sentence about one sample; table sentences such as
        // "Chapter timing and sample counts disagree." have none. Placement sentences carry a
        // digit too, so they are excluded by their wording.
        const bool reachedText = detail == kPassed2 || (detail.contains(QRegularExpression("^Chapter \\d ")) &&
                                                        !detail.contains("sample points"));
        // Once the samples are placed, the table and the count are kept even when a text is bad.
        // Before that point both stay empty, so a result does not expose a table that failed its
        // checks.
        EXPECT_EQ(result.value("sampleTable").toMap().isEmpty(), !reachedText);
        EXPECT_EQ(result.value("count").toLongLong(), reachedText ? 2 : 0);
    }
}

TEST_F(Mp4ChapterTopology, FiveSamplesOnThreeChunks) {
    Built built;
    built.media.clear();
    std::vector<std::uint32_t> chunkOffsets;
    // Each sample is its title plus two length bytes, laid end to end: 3, 4, 5, 4 and 3 bytes.
    for (const char *title : {"a", "bb", "ccc", "dd", "e"}) built.media += textSample(title);
    built.track.stsz = stszList({3, 4, 5, 4, 3});
    built.track.stts = stts({{5, 40}});
    // The first group gives chunks 1 and 2 two samples each, the second gives chunk 3 one, which
    // makes 5. The chunks then start at 8, at 8 + 3 + 4 = 15 and at 15 + 5 + 4 = 24.
    built.track.stsc = stsc({{1, 2}, {3, 1}});
    built.track.chunkOffsets = stco({8, 15, 24});
    const QVariantMap result = verify(built.bytes());
    EXPECT_EQ(result.value("detail"),
              "5 referenced text samples resolved through sample timing, chunk mapping and media bytes.");
    const QVariantMap table = result.value("sampleTable").toMap();
    QStringList chunks, slotList, titles;
    for (const QVariant &c : table.value("chunks").toList())
        chunks << QStringLiteral("%1@%2:%3+%4")
                      .arg(c.toMap().value("index").toUInt())
                      .arg(c.toMap().value("offset").toULongLong())
                      .arg(c.toMap().value("firstSample").toUInt())
                      .arg(c.toMap().value("count").toUInt());
    for (const QVariant &s : table.value("slots").toList())
        slotList << QStringLiteral("%1@%2/%3").arg(s.toMap().value("offset").toULongLong()).arg(s.toMap().value("size").toUInt()).arg(s.toMap().value("startTime").toDouble());
    for (const QVariant &s : result.value("samples").toList()) titles << s.toMap().value("title").toString();
    EXPECT_EQ(chunks, QStringList({"0@8:0+2", "1@15:2+2", "2@24:4+1"}));
    // Within a chunk the offsets add up the sizes, as in 8 + 3 = 11; a new chunk starts again from
    // its own offset. Each step of 40 ticks at a timescale of 1000 is 0.04 s.
    EXPECT_EQ(slotList, QStringList({"8@3/0", "11@4/0.04", "15@5/0.08", "20@4/0.12", "24@3/0.16"}));
    EXPECT_EQ(titles, QStringList({"a", "bb", "ccc", "dd", "e"}));
    EXPECT_EQ(table.value("durationTicks").toULongLong(), 200u);
    // Zero, because the sizes come from a list here.
    EXPECT_EQ(table.value("fixedSampleSize").toUInt(), 0u);

    // The last group applies to the chunks after it too, so a fourth chunk would need a sixth
    // sample.
    built.track.chunkOffsets = stco({8, 15, 24, 27});
    EXPECT_EQ(verify(built.bytes()).value("detail"), "Chapter sample-to-chunk mapping is invalid.");
}

TEST_F(Mp4ChapterTopology, SampleBoundsAndEmptyTitles) {
    Built built;
    // 512 samples of two zero bytes, each a text length of 0 and so an empty title. They meet the
    // largest sample count and the smallest sample size at once.
    built.media = Bytes(512 * 2, '\0');
    built.track.stsz = stszFixed(2, 512);
    built.track.stts = stts({{512, 1}});
    built.track.stsc = stsc({{1, 512}});
    const QVariantMap result = verify(built.bytes());
    EXPECT_EQ(result.value("status"), "passed");
    EXPECT_EQ(result.value("count").toLongLong(), 512);
    EXPECT_EQ(result.value("samples").toList().value(511).toMap().value("title"), "");

    // 2 + 4094 = 4096 bytes is the largest sample accepted; the case table above has 4,097
    // refused.
    built.media = textSample(Bytes(4094, 'x'));
    built.track.stsz = stszFixed(4096, 1);
    built.track.stts = stts({{1, 1}});
    built.track.stsc = stsc({{1, 1}});
    EXPECT_EQ(verify(built.bytes()).value("status"), "passed");
}

TEST_F(Mp4ChapterTopology, WithoutAReferenceOrABoundedMap) {
    // A chpl list alone does not count as a chapter track; only a track reference does.
    EXPECT_EQ(verify(atom("moov", atom("udta", atom("chpl", Bytes("\0\0\0\0\0", 5))))).value("status"), "absent");
    const QVariantMap absent = verify(atom("free"));
    // An absent track still gives the five keys, with empty containers and a 64-bit zero, so a
    // reader finds the same shape as in a passed result.
    EXPECT_EQ(absent, QVariantMap({{"status", "absent"},
                                   {"detail", "No referenced QuickTime chapter track is present."},
                                   {"samples", QVariantList()},
                                   {"count", QVariant::fromValue<qint64>(0)},
                                   {"sampleTable", QVariantMap()}}));

    Built built;
    // The second moov is appended behind the file, so the offsets of the first stay valid. Two
    // references are ambiguous even though both name track 2.
    const Bytes two = built.bytes() + atom("moov", atom("trak", atom("tref", atom("chap", be32(2)))));
    EXPECT_EQ(verify(two).value("detail"), "Chapter track references are ambiguous.");

    // A map from elsewhere: the file behind the path is gone.
    const QString path = dir_.filePath("gone.mp4");
    ASSERT_TRUE(writeFile(path, built.bytes()));
    // The map must be made while the file exists. The verification opens the path again for the
    // table bytes and so meets the missing file.
    const QVariantMap map = mp4AtomMap(path, "Mp4", nullptr);
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(verifyMp4ChapterTopology(path, map, nullptr).value("detail"), "Chapter track source is unreadable.");
    // The path is still missing here, yet the detail speaks of the topology: an empty map is
    // refused before the file is read.
    EXPECT_EQ(verifyMp4ChapterTopology(path, QVariantMap(), nullptr).value("detail"),
              "MP4 atom topology is not fully bounded.");
}

TEST_F(Mp4ChapterTopology, CancelBeforeTheSampleTextStage) {
    auto cancel = tonewright::makeCancelFlag();
    // Set before the call, on a track that would pass otherwise, so the flag alone decides the
    // result.
    cancel->store(true);
    const QVariantMap result = verify(Built().bytes(), cancel);
    // Cancelling gives "unverified" and not "failed", as no fault was found. The samples and the
    // table stay empty, unlike after a bad text, where the table is kept.
    EXPECT_EQ(result.value("status"), "unverified");
    EXPECT_EQ(result.value("detail"), "Cancelled chapter sample inspection.");
    EXPECT_TRUE(result.value("samples").toList().isEmpty());
    EXPECT_TRUE(result.value("sampleTable").toMap().isEmpty());
}

} // namespace
