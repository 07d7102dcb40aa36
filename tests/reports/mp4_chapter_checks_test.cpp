// The chapter report's readings of an M4A structure check, over the real check
// of the fixture its maker writes and of the three variants the report seeds.
#include "reports/mp4_chapter_checks.h"
#include "reports/mp4_chapter_seeds.h"

#include "media/structure_check.h"

#include "process.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using lyrotest::runProcess;

// A file that cannot be opened reads as empty bytes, so the failure shows up in the caller's
// comparison.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A short write counts as a failure. The file is closed on return, which flushes it before the
// structure check opens the same path.
bool writeAll(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// An ok result means that the check could run, not that the file passed: the malformed and damaged
// variants are expected to be ok here too, with their findings inside the returned map.
QVariantMap checked(const QString &path) {
    const auto result = tonewright::checkFileStructure(path, nullptr);
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    return result.structureCheck;
}

// The parent is the index of another node in the same list, or -1 for a top-level one. It is a
// double, the type numbers have when they come from QML.
QVariantMap node(const char *label, double parent) { return {{"label", label}, {"parent", parent}, {"problem", ""}}; }

} // namespace

TEST(ReportMp4ChapterChecks, ReadTheFixtureAndTheSeededVariants) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fixture = dir.filePath("chapters.m4a");
    // The maker runs once and every variant is seeded from these bytes, so nothing below makes
    // sense if it fails.
    const auto made = runProcess("/usr/bin/python3", {LYRO_CHAPTER_MAKER, fixture.toStdString()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const QByteArray bytes = readAll(fixture);

    struct Case {
        const char *name;
        tonewright::Mp4ChapterSeed (*seed)(const QByteArray &);
        bool models, timeline, samples, whole, disagreement, malformed, damaged;
    };
    // The last three columns are the detectors: each is true for its own variant alone and false
    // for the untouched fixture, so a detector that fires on any damage would fail here.
    const Case cases[] = {
        {"fixture", nullptr, true, true, true, true, false, false, false},
        {"disagreement", tonewright::seedMp4ChapterDisagreement, true, false, true, false, true, false, false},
        // A malformed list fails the layout and the timeline, not the samples.
        {"malformed list", tonewright::seedMp4MalformedList, false, false, true, false, false, true, false},
        // The timeline falls back to the list's title for the unreadable sample.
        {"damaged text sample", tonewright::seedMp4DamagedTextSample, true, true, false, false, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString path = fixture;
        // Variants go to files of their own, which leaves the fixture as the maker wrote it.
        if (c.seed) {
            path = dir.filePath(QString::fromUtf8(c.name) + ".m4a");
            ASSERT_TRUE(writeAll(path, c.seed(bytes).bytes));
        }
        const QVariantMap check = checked(path);
        EXPECT_EQ(tonewright::mp4ChapterModelsDistinguished(check), c.models);
        EXPECT_EQ(tonewright::mp4ChapterTimelineAgrees(check), c.timeline);
        EXPECT_EQ(tonewright::mp4TextSamplesReadFromMedia(check), c.samples);
        EXPECT_EQ(tonewright::mp4WholeFileChecksPassed(check), c.whole);
        EXPECT_EQ(tonewright::mp4DisagreementDetected(check), c.disagreement);
        EXPECT_EQ(tonewright::mp4MalformedListIsolated(check), c.malformed);
        EXPECT_EQ(tonewright::mp4DamagedTextSampleIsolated(check), c.damaged);
        // The copy reads back when the named checks passed, even if others did not: the
        // disagreement and the damaged sample leave layout and audio intact, while the malformed
        // list breaks the layout.
        EXPECT_EQ(tonewright::mp4CopyReadsBack(check, path, {"containerLayout", "audioDecode"}), !c.malformed);
        // The result must belong to the path asked about. With no checks named, the differing path
        // is all that can refuse it.
        EXPECT_FALSE(tonewright::mp4CopyReadsBack(check, dir.filePath("elsewhere.m4a"), {}));
        // Seeding the same bytes again gives the expected content, so the comparison does not
        // depend on anything read back before the check.
        EXPECT_EQ(readAll(path), c.seed ? c.seed(bytes).bytes : bytes) << "the check changed the file";
    }
    EXPECT_FALSE(tonewright::mp4ChapterModelsDistinguished({}));
    EXPECT_FALSE(tonewright::mp4WholeFileChecksPassed({}));
}

// Plans come back from QML with counts and times as doubles; a request that
// was already reviewed, or a plan that is not ok, does not pass.
TEST(ReportMp4ChapterChecks, PlansReadAsNumbersWhateverTheirType) {
    const QVariantMap request{{"reviewed", false}, {"rebuildSampleMap", true}};
    // Empty maps are enough, as only the number of removed rows is compared.
    const QVariantList removed{QVariantMap{}, QVariantMap{}};
    const QVariantList rebuilt{QVariantMap{{"title", QStringLiteral("Opening \u2014 Reviewed")}, {"startTime", 0.0}},
                               QVariantMap{{"title", "Inserted"}, {"startTime", 2.0}},
                               QVariantMap{{"title", "Mid"}, {"startTime", 4.0}}};
    const QVariantMap plan{{"ok", true}, {"removed", removed}, {"rebuilt", rebuilt}, {"request", request}};
    EXPECT_TRUE(tonewright::mp4EditPlanShowsBothRepresentations(plan));
    EXPECT_TRUE(tonewright::mp4PlanListsRemovalAndRebuild(plan, 2, 3));
    // The same plan with one start as the integer 4 instead of 4.0 has to be read alike.
    QVariantMap integral = plan;
    QVariantList rows = rebuilt;
    rows[2] = QVariantMap{{"title", "Mid"}, {"startTime", 4}};
    integral.insert("rebuilt", rows);
    EXPECT_TRUE(tonewright::mp4EditPlanShowsBothRepresentations(integral));
    // Each refusal below changes a single entry of a plan that passed, so that entry alone decides
    // the result.
    QVariantMap reviewed = plan;
    reviewed.insert("request", QVariantMap{{"reviewed", true}, {"rebuildSampleMap", true}});
    EXPECT_FALSE(tonewright::mp4PlanListsRemovalAndRebuild(reviewed, 2, 3));
    QVariantMap refused = plan;
    refused.insert("ok", false);
    EXPECT_FALSE(tonewright::mp4EditPlanShowsBothRepresentations(refused));
    // A start of 4.5 would pass as 4 if the times were cut to whole numbers before comparing.
    rows[2] = QVariantMap{{"title", "Mid"}, {"startTime", 4.5}};
    integral.insert("rebuilt", rows);
    EXPECT_FALSE(tonewright::mp4EditPlanShowsBothRepresentations(integral));
    // Zero counts fit the empty lists of an empty plan, so the refusal has to come from what the
    // plan lacks and not from a wrong count.
    EXPECT_FALSE(tonewright::mp4PlanListsRemovalAndRebuild({}, 0, 0)) << "a plan without a request";
}

// The label and the flag are needed together: the right label without a problem fails, and so does
// a problem on chapter 2. Here the flag is a boolean, and an unflagged node ahead of the damaged
// one does not end the search.
TEST(ReportMp4ChapterChecks, DamagedSampleMarkedOnlyAsAProblem) {
    EXPECT_TRUE(tonewright::mp4DamagedSampleMarked(
        {QVariantMap{{"label", "moov"}, {"problem", false}},
         QVariantMap{{"label", "Chapter 1: Damaged text - 0.000 s"}, {"problem", true}}}));
    EXPECT_FALSE(tonewright::mp4DamagedSampleMarked(
        {QVariantMap{{"label", "Chapter 1: Damaged text - 0.000 s"}, {"problem", false}}}));
    EXPECT_FALSE(tonewright::mp4DamagedSampleMarked(
        {QVariantMap{{"label", "Chapter 2: Damaged text - 3.000 s"}, {"problem", true}}}));
    EXPECT_FALSE(tonewright::mp4DamagedSampleMarked({}));
}

TEST(ReportMp4ChapterChecks, SampleNestedOnlyUnderTheLatestSampleMap) {
    struct Case {
        const char *name;
        QVariantList nodes;
        bool nested;
    };
    // Parents are list positions. In the first case the chapter at 2 points to 1, the sample map.
    // In the second it points to 0, the referenced list, and the map that follows has no child. In
    // the third it points to the map at 0 while the latest one is at 1, so it does not count.
    const Case cases[] = {
        {"under the sample map", {node("moov", -1), node("Chapter sample map (stsc)", 0), node("Chapter 1: Opening", 1)},
         true},
        {"only in the referenced list", {node("Referenced text samples", -1), node("Chapter 1: Opening", 0),
                                         node("Chapter sample map", -1)},
         false},
        {"under an earlier sample map", {node("Chapter sample map", -1), node("Chapter sample map", -1),
                                         node("Chapter 1: Opening", 0)},
         false},
        {"no sample map", {node("moov", -1), node("Chapter 1: Opening", 0)}, false},
        {"no nodes", {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tonewright::mp4SamplesNestedInAtomTree(c.nodes), c.nested);
    }
}
