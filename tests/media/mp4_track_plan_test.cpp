// Chapter track edit planning on the reports of ch.m4a and its damaged twin,
// and on reports edited in the test for every refusal and bound.
#include "media/mp4_track_plan.h"

#include "checked_report.h"
#include "mp4_fixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

using namespace mp4test;
using tonewright::previewMp4ChapterEdit;
using tonewright::previewMp4ChapterTrackRepair;
using tonewright::previewMp4TitleEdit;

// Both reports are built once and shared by every test as statics, so a test that needs a changed
// report must edit a copy. A write to healthy_ or damaged_ would carry over into later tests. The
// test bodies hand the planner a report and never open the media file themselves.
class Mp4TrackEditPlan : public ::testing::Test {
protected:
    // A failed ASSERT returns from this function at once and leaves the reports after it empty, so
    // a broken fixture can also show up as refused plans in the tests.
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        const QString source = makeChapterM4a(dir_->path());
        ASSERT_FALSE(source.isEmpty());
        healthy_ = checkedReport(source);
        Bytes damaged = readFile(source);
        // One byte is replaced in place, so the file keeps its length and its atom offsets. The
        // recovery test relies on this when it expects the same output size as a title edit of the
        // healthy file.
        damaged[65] = char(0xFF);
        ASSERT_TRUE(writeFile(dir_->filePath("damaged.m4a"), damaged));
        damaged_ = checkedReport(dir_->filePath("damaged.m4a"));
    }
    // Deleting the QTemporaryDir also removes the directory and both files; the reports are values
    // and do not need them.
    static void TearDownTestSuite() { delete dir_; }

    static QTemporaryDir *dir_;
    static QVariantMap healthy_, damaged_;
};

QTemporaryDir *Mp4TrackEditPlan::dir_ = nullptr;
QVariantMap Mp4TrackEditPlan::healthy_, Mp4TrackEditPlan::damaged_;

// Has the same shape as a row of targetEntries, so the lists built here serve both as planner
// input and as the expected value in a comparison.
QVariantMap entry(double start, const QString &title) { return {{"startTime", start}, {"title", title}}; }

QVariantList entries(std::initializer_list<std::pair<double, const char *>> list) {
    QVariantList out;
    for (const auto &[start, title] : list) out.append(entry(start, title));
    return out;
}

// Growth of the planned copy over its source. For the three-chapter edit below it would be 52367 -
// 50385 = 1982.
qint64 added(const QVariantMap &plan) {
    const QVariantMap request = plan.value("request").toMap();
    return request.value("expectedOutputSize").toLongLong() - request.value("sourceSize").toLongLong();
}

// QVariantMap::value returns a copy, so the changed inner map has to be inserted again or the
// report would stay as it was.
void setIn(QVariantMap &report, const QString &row, const QString &key, const QVariant &value) {
    QVariantMap inner = report.value(row).toMap();
    inner.insert(key, value);
    report.insert(row, inner);
}

// Same copy, change and reinsert as setIn, but two levels down: the sample table goes back into
// chapterSamples, and that goes back into the report.
void setInTable(QVariantMap &report, const QString &key, const QVariant &value) {
    QVariantMap samples = report.value("chapterSamples").toMap();
    QVariantMap table = samples.value("sampleTable").toMap();
    table.insert(key, value);
    samples.insert("sampleTable", table);
    report.insert("chapterSamples", samples);
}

TEST_F(Mp4TrackEditPlan, ChapterEditOfFfmpegM4a) {
    // The healthy file has two chapters, Intro at 0 and Verse at 1 s, and its chapter track ends
    // at 3 s. Going to three chapters changes the sample count, so the sample map must be rebuilt.
    const QVariantMap plan = previewMp4ChapterEdit(healthy_, entries({{0, "A"}, {0.5, "B"}, {2, "C"}}));
    ASSERT_EQ(plan.value("ok"), true) << plan.value("error").toString().toStdString();
    const QVariantMap request = plan.value("request").toMap();
    // The 21 keys are what a recovery request holds; a chapter edit adds 11 of its own and a title
    // edit adds 6.
    EXPECT_EQ(request.size(), 21 + 11);
    EXPECT_EQ(request.value("mode"), "chapter-edit");
    EXPECT_EQ(request.value("rebuildSampleMap"), true);
    // The new samples are appended after the 50385 source bytes behind an 8-byte mdat header, so
    // the single chunk starts at 50385 + 8 = 50393.
    EXPECT_EQ(request.value("chunks").toList(),
              QVariantList({QVariantMap{{"index", 0},
                                        {"offset", QVariant::fromValue<quint64>(50393)},
                                        {"firstSample", 0},
                                        {"count", QVariant::fromValue<qint64>(3)}}}));
    // A sample takes 14 bytes beyond its title, so a one-letter title gives 15. With the 8-byte
    // header the new mdat is 8 + 3 * 15 = 53 bytes.
    EXPECT_EQ(request.value("sampleSizes").toList(),
              QVariantList({QVariant::fromValue<qint64>(15), QVariant::fromValue<qint64>(15), QVariant::fromValue<qint64>(15)}));
    EXPECT_EQ(request.value("newMdatSize"), QVariant::fromValue<qint64>(53));
    // Starts become ticks of 1/1000 s: 0, 500 and 2000. Each duration runs to the next start and
    // the last one to the track end at 3000, which gives 500, 1500 and 1000, so the track length
    // stays the same.
    EXPECT_EQ(request.value("sampleDurations").toList(),
              QVariantList({QVariant::fromValue<quint64>(500), QVariant::fromValue<quint64>(1500), QVariant::fromValue<quint64>(1000)}));
    EXPECT_EQ(request.value("durationTicks"), QVariant::fromValue<quint64>(3000));
    QStringList ancestors;
    // The ancestors of the timing atom are listed from the innermost outwards and stop at trak.
    // Type and offset are joined into one string so that a mismatch in order or position is easy
    // to read.
    for (const QVariant &a : request.value("timingAncestors").toList())
        ancestors << QStringLiteral("%1@%2").arg(a.toMap().value("type").toString()).arg(a.toMap().value("offset").toLongLong());
    EXPECT_EQ(ancestors, QStringList({"stbl@50031", "minf@49911", "mdia@49823", "trak@49687"}));
    // 50385 source bytes plus 1982 added: 53 for the new mdat and 1929 for the rebuilt movie atom.
    EXPECT_EQ(request.value("expectedOutputSize"), QVariant::fromValue<qint64>(52367));
    EXPECT_EQ(request.value("targetEntries").toList(), entries({{0, "A"}, {0.5, "B"}, {2, "C"}}));
    EXPECT_EQ(request.value("sttsOffset"), QVariant::fromValue<qint64>(50114));
    EXPECT_EQ(request.value("chplVersion"), 1);
    EXPECT_EQ(request.value("reviewed"), false);
    EXPECT_TRUE(plan.value("detail").toString().startsWith("Edit 3 chapters in both the chapter list"));
    EXPECT_TRUE(plan.value("detail").toString().endsWith("adds 1982 bytes."));
    // The plan hands back the sample rows that the copy will no longer reference, unchanged from
    // the report.
    EXPECT_EQ(plan.value("removed"), healthy_.value("chapterSamples").toMap().value("samples"));
    // The same input must give an equal plan, down to each value in the request.
    EXPECT_EQ(previewMp4ChapterEdit(healthy_, entries({{0, "A"}, {0.5, "B"}, {2, "C"}})), plan);

    // Keeping the count keeps the checked chunks; starts snap to the track's ticks.
    const QVariantMap kept = previewMp4ChapterEdit(healthy_, entries({{0, "Intro"}, {1.0004, "Verse"}, }));
    // 1.0004 s rounds to tick 1000, where Verse already starts, and the titles are unchanged, so
    // nothing is left to edit.
    EXPECT_EQ(kept.value("error"), "Change at least one chapter title or start time before previewing a copy.");
    const QVariantMap moved = previewMp4ChapterEdit(healthy_, entries({{0, "Intro"}, {1.5, "Verse"}}));
    ASSERT_EQ(moved.value("ok"), true);
    EXPECT_EQ(moved.value("request").toMap().value("rebuildSampleMap"), false);
    // With two chapters before and after, the plan carries the chunk rows of the checked report
    // instead of building new ones.
    EXPECT_EQ(moved.value("request").toMap().value("chunks"),
              healthy_.value("chapterSamples").toMap().value("sampleTable").toMap().value("chunks"));
    // 1907 is the size of the movie atom when its tables keep their sizes. Durations 1000 and 2000
    // needed two stts runs; two of 1500 share one, which saves 8 bytes. The new mdat adds its
    // 8-byte header and two 19-byte samples, so the total is 1945.
    EXPECT_EQ(added(moved), 1907 - 8 + 8 + 19 + 19); // durations 1500, 1500: one stts run fewer
    const QVariantMap deleted = previewMp4ChapterEdit(healthy_, entries({{0, "Intro"}}));
    ASSERT_EQ(deleted.value("ok"), true);
    // The count drops from two to one, yet the rebuilt chunk still begins right behind the new
    // mdat header.
    EXPECT_EQ(deleted.value("request").toMap().value("chunks").toList().value(0).toMap().value("offset").toULongLong(),
              50393u);
}

TEST_F(Mp4TrackEditPlan, TitleEditsOfFfmpegM4a) {
    // Outro is as long as Intro, so both samples stay at 19 bytes and the fixed-size sample table
    // still fits. The growth is 1907 + 8 + 19 + 19 = 1953 bytes.
    const QVariantMap plan = previewMp4TitleEdit(healthy_, {"Outro", "Verse"});
    ASSERT_EQ(plan.value("ok"), true) << plan.value("error").toString().toStdString();
    const QVariantMap request = plan.value("request").toMap();
    EXPECT_EQ(request.size(), 21 + 6);
    EXPECT_EQ(request.value("mode"), "title-edit");
    EXPECT_EQ(request.value("expectedOutputSize"), QVariant::fromValue<qint64>(52338));
    EXPECT_TRUE(plan.value("detail").toString().endsWith("adds 1953 bytes."));
    EXPECT_FALSE(request.contains("sttsOffset"));
    // A title edit takes no times from the caller; the starts 0 and 1 come from the checked
    // chapters.
    EXPECT_EQ(request.value("targetEntries").toList(), entries({{0, "Outro"}, {1, "Verse"}}));

    // Chorus is one byte longer than Verse, so the samples would be 19 and 20 bytes, which one
    // fixed size cannot describe. A title edit refuses this.
    EXPECT_EQ(previewMp4TitleEdit(healthy_, {"Intro", "Chorus"}).value("error"),
              "Fixed-size chapter samples would become unequal; this sample table needs a different repair path.");
    EXPECT_EQ(previewMp4TitleEdit(healthy_, {"Intro", "Verse"}).value("error"),
              "Change at least one chapter title or start time before previewing a copy.");
    EXPECT_EQ(previewMp4TitleEdit(healthy_, {"Intro"}).value("error"), "Provide one title for every checked chapter.");
}

TEST_F(Mp4TrackEditPlan, RecoveryOfDamagedSampleText) {
    const QVariantMap plan = previewMp4ChapterTrackRepair(damaged_);
    ASSERT_EQ(plan.value("ok"), true) << plan.value("error").toString().toStdString();
    const QVariantMap request = plan.value("request").toMap();
    EXPECT_EQ(request.size(), 21);
    // A recovery request is told from the two edits by the absence of a mode key, and it carries
    // no chapter-list offset.
    EXPECT_FALSE(request.contains("mode"));
    EXPECT_FALSE(request.contains("chplOffset"));
    // Both titles are still planned in full although the sample text in the media was damaged.
    EXPECT_EQ(request.value("targetEntries").toList(), entries({{0, "Intro"}, {1, "Verse"}}));
    EXPECT_EQ(request.value("expectedOutputSize"), QVariant::fromValue<qint64>(52338));
    EXPECT_EQ(plan.value("detail"),
              "Retire 2 original text-sample references, including damaged entries; append rebuilt samples and a "
              "redirected movie atom. Original media offsets and bytes stay unchanged. The new copy adds 1953 bytes.");

    // Damaged text can be rebuilt, but a sample of an unsupported kind cannot. Marking the second
    // row unverified must turn the whole plan into a refusal that holds just ok and error.
    QVariantMap unverified = damaged_;
    QVariantList samples = unverified.value("chapterSamples").toMap().value("samples").toList();
    QVariantMap second = samples[1].toMap();
    second.insert("status", "unverified");
    samples[1] = second;
    setIn(unverified, "chapterSamples", "samples", samples);
    EXPECT_EQ(previewMp4ChapterTrackRepair(unverified),
              QVariantMap({{"ok", false},
                           {"error", "An unsupported chapter sample is present; its payload cannot be safely rebuilt by "
                                     "this path."}}));
    // An intact file has no damaged text to recover, so it is refused as well.
    EXPECT_EQ(previewMp4ChapterTrackRepair(healthy_).value("error"),
              "Text-track recovery needs a complete MP4 check with damaged sample text, valid sample tables, bounded "
              "atoms and passing container/audio checks.");
}

TEST_F(Mp4TrackEditPlan, ChapterEditRefusals) {
    // All checks on tick order share this text, whereas a start that is negative or NaN is
    // reported against its own entry.
    const char *const kStarts =
        "Chapter starts must begin at 0, increase strictly and remain before the existing track end.";
    const char *const kEntry1 = "Chapter-list entry 1 cannot safely replace its sample timing or text.";
    const char *const kCount = "Keep between 1 and 255 chapters in the reviewed copy.";
    QVariantList many;
    // The last start is 2.55 s, still before the track end at 3 s, and the starts lie 10 ticks
    // apart, so the count is the one thing wrong with this list.
    for (int i = 0; i < 256; ++i) many.append(entry(i * 0.01, "c"));
    struct Case {
        const char *name;
        std::function<void(QVariantMap &)> edit;
        QVariantList targets;
        const char *error;
    };
    // The start cases turn on rounding to ticks. 0.0006 s becomes tick 1, not 0; 1 and 1.0004 both
    // become 1000; 2.9996 becomes 3000, which is the track end itself and no longer before it.
    // 1e300 must be refused although its tick count fits no integer type.
    const Case cases[] = {
        {"timeline failed", [](QVariantMap &r) { setIn(r, "chapterTimeline", "status", "failed"); }, entries({{0, "A"}}),
         "Chapter editing needs a complete MP4 check with matching chapter representations, valid sample tables and "
         "passing container/audio checks."},
        {"too many slots", [](QVariantMap &r) { setInTable(r, "slots", QVariantList()); }, entries({{0, "A"}}),
         "Referenced chapter sample slots are incomplete or outside the review bound."},
        {"cover picture",
         [](QVariantMap &r) { r.insert("streams", r.value("streams").toList() + QVariantList{QVariantMap{{"type", "video"}}}); },
         entries({{0, "A"}}), "An unrelated stream is present; text-track recovery is unavailable."},
        {"other track ID", [](QVariantMap &r) { setInTable(r, "trackId", QVariant::fromValue<quint64>(5)); }, entries({{0, "A"}}),
         "Recovery requires one audio stream and one matching referenced chapter text track."},
        {"no entries", [](QVariantMap &) {}, {}, kCount},
        {"256 entries", [](QVariantMap &) {}, many, kCount},
        {"timescale 0", [](QVariantMap &r) { setInTable(r, "timescale", 0.0); }, entries({{0, "A"}}),
         "The checked chapter duration cannot be edited safely."},
        {"first start not at tick 0", [](QVariantMap &) {}, entries({{0.0006, "A"}}), kStarts},
        {"repeated tick", [](QVariantMap &) {}, entries({{0, "A"}, {1, "B"}, {1.0004, "C"}}), kStarts},
        {"start falls back", [](QVariantMap &) {}, entries({{0, "A"}, {2, "B"}, {1, "C"}}), kStarts},
        {"start at the track end", [](QVariantMap &) {}, entries({{0, "A"}, {2.9996, "B"}}), kStarts},
        {"huge start", [](QVariantMap &) {}, entries({{0, "A"}, {1e300, "B"}}), kStarts},
        {"empty title", [](QVariantMap &) {}, entries({{0, ""}}), kEntry1},
        {"title of 256 bytes", [](QVariantMap &) {}, QVariantList{entry(0, QString(256, 'x'))}, kEntry1},
        {"NaN start", [](QVariantMap &) {}, entries({{0, "A"}, {std::numeric_limits<double>::quiet_NaN(), "B"}}),
         "Chapter-list entry 2 cannot safely replace its sample timing or text."},
        {"negative start", [](QVariantMap &) {}, entries({{-0.25, "A"}}), kEntry1},
        {"chunks do not start at 0",
         [](QVariantMap &r) {
             // The first chunk row is copied out and becomes the whole table, now starting at
             // sample 1, so sample 0 belongs to no chunk.
             QVariantMap chunk = r.value("chapterSamples").toMap().value("sampleTable").toMap().value("chunks").toList()[0].toMap();
             chunk.insert("firstSample", 1u);
             setInTable(r, "chunks", QVariantList{chunk});
         },
         entries({{0, "A"}}), "Chapter chunk grouping is incomplete."},
        {"chunks short of the samples",
         [](QVariantMap &r) {
             // One chunk with one sample is left for a track of two samples.
             QVariantMap chunk = r.value("chapterSamples").toMap().value("sampleTable").toMap().value("chunks").toList()[0].toMap();
             chunk.insert("count", 1u);
             setInTable(r, "chunks", QVariantList{chunk});
         },
         entries({{0, "A"}}), "Chapter chunk grouping does not cover every sample."},
        {"stsz extent", [](QVariantMap &r) { setInTable(r, "stszSize", QVariant::fromValue<qint64>(24)); }, entries({{0, "A"}}),
         "Chapter size, sample-to-chunk or chunk-offset atoms do not match the checked movie extents."},
        {"stts extent", [](QVariantMap &r) { setInTable(r, "sttsOffset", QVariant::fromValue<qint64>(50115)); },
         entries({{0, "A"}}), "The chapter timing atom does not match the checked movie extent."},
        {"stco near 4 GiB", [](QVariantMap &r) { r.insert("size", QVariant::fromValue<qint64>(4294967295LL - 38 + 1)); },
         entries({{0, "A"}, {1, "B"}}), "Rebuilt chapter chunk offsets exceed the 32-bit table."},
        {"co64 near 4 GiB",
         [](QVariantMap &r) {
             // Two one-letter titles need 8 + 15 + 15 = 38 bytes of mdat, so this source size puts
             // its end one past 4294967295. With stco that breaks the 32-bit offset rule; co64
             // gets past that rule and then meets the output size limit. A co64 atom with one
             // offset is 24 bytes.
             r.insert("size", QVariant::fromValue<qint64>(4294967295LL - 38 + 1));
             setInTable(r, "chunkOffsetType", "co64");
             setInTable(r, "chunkOffsetSize", QVariant::fromValue<qint64>(24));
         },
         entries({{0, "A"}, {1, "B"}}), "Movie/media atoms or output size exceed bounded recovery limits."},
        {"timing ancestry loops",
         [](QVariantMap &r) {
             QVariantMap layout = r.value("containerLayout").toMap();
             QVariantList nodes = layout.value("nodes").toList();
             for (QVariant &n : nodes) {
                 QVariantMap node = n.toMap();
                 // The node at 49687 is the chapter trak, the outermost ancestor in the healthy
                 // plan. With a parent of 43 the climb from the timing atom no longer ends
                 // properly, and the planner must refuse instead of going round for good.
                 if (node.value("type") == "trak" && node.value("offset").toLongLong() == 49687) node.insert("parent", 43);
                 n = node;
             }
             layout.insert("nodes", nodes);
             r.insert("containerLayout", layout);
         },
         entries({{0, "A"}}), "The chapter timing ancestry is incomplete."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits its own copy, so the cases do not depend on their order.
        QVariantMap report = healthy_;
        c.edit(report);
        // The whole map is compared, so a refusal that also carried a request or a detail would
        // fail here.
        EXPECT_EQ(previewMp4ChapterEdit(report, c.targets), QVariantMap({{"ok", false}, {"error", c.error}}));
    }
}

TEST_F(Mp4TrackEditPlan, BoundsThatStillPlan) {
    QVariantList chapters255;
    // One entry fewer than the refused list of 256, with the last start at 2.54 s.
    for (int i = 0; i < 255; ++i) chapters255.append(entry(i * 0.01, "c"));
    const QVariantMap plan = previewMp4ChapterEdit(healthy_, chapters255);
    ASSERT_EQ(plan.value("ok"), true) << plan.value("error").toString().toStdString();
    EXPECT_EQ(plan.value("request").toMap().value("sampleSizes").toList().size(), 255);

    const QVariantMap longTitle = previewMp4ChapterEdit(healthy_, QVariantList{entry(0, QString(255, 'x'))});
    ASSERT_EQ(longTitle.value("ok"), true) << longTitle.value("error").toString().toStdString();
    // 255 bytes is the longest title that still plans: 255 + 14 = 269.
    EXPECT_EQ(longTitle.value("request").toMap().value("sampleSizes").toList(), QVariantList({QVariant::fromValue<qint64>(269)}));

    // The first start rounds to tick 0; halves round away from zero.
    const QVariantMap snapped = previewMp4ChapterEdit(healthy_, entries({{0.0004, "Intro"}, {1.0005, "Verse"}}));
    ASSERT_EQ(snapped.value("ok"), true) << snapped.value("error").toString().toStdString();
    // Verse moves by a single tick to 1001, which is enough to count as a change, and the last
    // duration shrinks to 3000 - 1001 = 1999.
    EXPECT_EQ(snapped.value("request").toMap().value("sampleDurations").toList(),
              QVariantList({QVariant::fromValue<quint64>(1001), QVariant::fromValue<quint64>(1999)}));
}

} // namespace
