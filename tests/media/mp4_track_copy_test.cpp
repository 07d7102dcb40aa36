// Chapter text-track copies of ch.m4a: a chapter edit, a title edit and the
// recovery of a damaged text sample, judged by ffprobe (titles from the text
// track), mutagen (the chapter list), a strict decode and the audio MD5.
#include "media/mp4_track_copy.h"
#include "media/mp4_track_plan.h"

#include "checked_report.h"
#include "mp4_copy_judges.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJSEngine>
#include <QJSValue>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace mp4test;
using tonewright::Mp4CopyHooks;
using tonewright::Mp4CopyStep;

// Takes the request out of a preview and marks it as reviewed, as the writers require. A preview
// without a request yields an empty map and stays empty here, so the tests' `isEmpty` checks still
// catch a plan that was never made.
QVariantMap reviewed(const QVariantMap &preview) {
    QVariantMap request = preview.value("request").toMap();
    if (!request.isEmpty()) request.insert("reviewed", true);
    return request;
}

// Builds the chapter rows for an edit: a title and a start in seconds. No end is given, so a
// chapter runs until the next start or the end of the track.
QVariantList entries(std::initializer_list<std::pair<const char *, double>> rows) {
    QVariantList out;
    for (const auto &[title, start] : rows) out.append(QVariantMap{{"title", title}, {"startTime", start}});
    return out;
}

// The length prefix counts the title alone, not the 12-byte encd atom behind it. "A" therefore
// takes 2 + 1 + 12 = 15 bytes, and "Intro" or "Verse" takes 19.
Bytes textSampleOf(const Bytes &title) { return be16(std::uint16_t(title.size())) + title + encdAtom(); }

// Gives each test its own folder, freshly encoded source and report, so a test may damage or
// overwrite the source without affecting another. Plans are built on demand from the one report
// taken in SetUp.
class Mp4ChapterTrackCopy : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can rely on a non-empty
    // `source_`.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        source_ = makeChapterM4a(dir_.path());
        ASSERT_FALSE(source_.isEmpty());
        report_ = checkedReport(source_);
    }
    QString path(const char *name) const { return dir_.filePath(QString::fromLatin1(name)); }
    // Only the first title differs from the source, and Outro is as long as Intro, so the sample
    // sizes stay at 19 bytes.
    QVariantMap titlePlan() const { return reviewed(tonewright::previewMp4TitleEdit(report_, {"Outro", "Verse"})); }
    // Changes the number of chapters as well as titles and starts: three rows replace two, all
    // starting within the three seconds of audio.
    QVariantMap chapterPlan() const {
        return reviewed(tonewright::previewMp4ChapterEdit(report_, entries({{"A", 0}, {"B", 0.5}, {"C", 2}})));
    }

    QTemporaryDir dir_;
    QString source_;
    QVariantMap report_;
};

// Source bytes around the zeroed old movie atom, then the new media and movie
// atoms; the audio decodes strictly and is bit-identical.
void expectTrackCopy(const QString &source, const QVariantMap &plan, const tonewright::FileResult &result,
                     const Bytes &samples) {
    // A fatal assertion in the helper returns only from the helper. The wrapper makes this
    // function stop too, before it judges an output that may not exist.
    ASSERT_NO_FATAL_FAILURE(expectSourceAroundFreedMovie(source, plan, result));
    const QString out = result.outputPath;
    const Bytes in = readFile(source), copy = readFile(out);
    // The new mdat begins exactly where the source's bytes end: 8 header bytes, then the samples
    // back to back with nothing between them.
    EXPECT_EQ(copy.mid(in.size(), 8 + samples.size()), be32(std::uint32_t(8 + samples.size())) + Bytes("mdat") + samples);
    // The extra 4 skips the movie atom's size field to reach its type.
    EXPECT_EQ(copy.mid(in.size() + 8 + samples.size() + 4, 4), Bytes("moov"));
    EXPECT_TRUE(strictDecodePasses(out));
    // The MD5 covers the compressed packets as found through the new movie atom, so a wrong audio
    // offset would show here even though the audio bytes themselves were copied unchanged.
    EXPECT_EQ(audioMd5(out), audioMd5(source));
    EXPECT_FALSE(hasStagedLeftover(QFileInfo(out).path()));
}

// Reads the sample offsets, in order, from the structure check of the finished copy. A missing map
// or list gives an empty result, which then fails the caller's comparison.
QVariantList sampleOffsets(const tonewright::FileResult &result) {
    QVariantList out;
    for (const QVariant &row : result.structureCheck.value("chapterSamples").toMap().value("samples").toList())
        out.append(row.toMap().value("offset"));
    return out;
}

TEST_F(Mp4ChapterTrackCopy, ChapterEditWritesThreeChaptersIntoBothViews) {
    const QVariantMap plan = chapterPlan();
    ASSERT_FALSE(plan.isEmpty());
    const std::string before = sha256sum(source_);
    const auto result = tonewright::saveMp4ChapterEditCopy(plan, path("abc.m4a"), tonewright::makeCancelFlag());
    expectTrackCopy(source_, plan, result, textSampleOf("A") + textSampleOf("B") + textSampleOf("C"));
    // The source's 50385 bytes, an 8-byte mdat header and three 15-byte samples make 50438; the
    // remaining 1929 bytes are the new movie atom.
    EXPECT_EQ(QFileInfo(result.outputPath).size(), 52367);
    EXPECT_EQ(sha256sum(source_), before);

    // The chapter list stores starts only, so the ends keep the -1 that `mutagenChapters` fills
    // in.
    EXPECT_EQ(mutagenChapters(result.outputPath),
              (std::vector<JudgedChapter>{{"A", 0, -1}, {"B", 0.5, -1}, {"C", 2, -1}}));
    // Ends follow from the text track's durations: each is the next chapter's start, and the last
    // is the 3-second end.
    EXPECT_EQ(ffprobeChapters(result.outputPath),
              (std::vector<JudgedChapter>{{"A", 0, 0.5}, {"B", 0.5, 2}, {"C", 2, 3}}));
    // The old samples stay where they were, unreferenced; the one new chunk follows the source.
    const Bytes copy = readFile(result.outputPath);
    // Each old sample is 19 bytes, so the second starts at 44 + 19 = 63.
    EXPECT_EQ(copy.mid(44, 19), textSampleOf("Intro"));
    EXPECT_EQ(copy.mid(63, 19), textSampleOf("Verse"));
    // The first sample follows the new mdat header at 50385 + 8 = 50393, and the others follow at
    // steps of 15.
    EXPECT_EQ(sampleOffsets(result), (QVariantList{QVariant::fromValue<quint64>(50393), QVariant::fromValue<quint64>(50408),
                                                   QVariant::fromValue<quint64>(50423)}));
    const QVariantList chunks =
        result.structureCheck.value("chapterSamples").toMap().value("sampleTable").toMap().value("chunks").toList();
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_EQ(chunks[0].toMap().value("offset").toULongLong(), 50393u);
}

TEST_F(Mp4ChapterTrackCopy, TitleEditRetitlesTheFirstChapter) {
    const QVariantMap plan = titlePlan();
    ASSERT_FALSE(plan.isEmpty());
    const auto result = tonewright::saveMp4TitleEditCopy(plan, path("outro.m4a"), tonewright::makeCancelFlag());
    expectTrackCopy(source_, plan, result, textSampleOf("Outro") + textSampleOf("Verse"));
    // 50385 + 8 + 2 × 19 = 50431, which leaves 1907 bytes for the movie atom.
    EXPECT_EQ(QFileInfo(result.outputPath).size(), 52338);
    EXPECT_EQ(mutagenChapters(result.outputPath), (std::vector<JudgedChapter>{{"Outro", 0, -1}, {"Verse", 1, -1}}));
    const auto probed = ffprobeChapters(result.outputPath);
    ASSERT_EQ(probed.size(), 2u);
    EXPECT_EQ(probed[0].title, "Outro");
    EXPECT_EQ(probed[1].title, "Verse");
}

TEST_F(Mp4ChapterTrackCopy, TheTrackWriterTakesATitlePlanDirectly) {
    const auto result = tonewright::saveMp4ChapterTrackCopy(titlePlan(), path("direct.m4a"), tonewright::makeCancelFlag());
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    // `at` throws when ffprobe found no chapters, which fails the test instead of reading past the
    // end.
    EXPECT_EQ(ffprobeChapters(result.outputPath).at(0).title, "Outro");
}

TEST_F(Mp4ChapterTrackCopy, RecoveryRewritesTheDamagedSampleAndKeepsTheList) {
    Bytes damaged = readFile(source_);
    // The Verse sample starts at 63 with its two length bytes, so 65 is the first letter. 0xFF
    // can't occur in UTF-8, which makes the title unreadable while the sample's size stays right.
    damaged[65] = char(0xFF);
    const QString broken = path("broken.m4a");
    ASSERT_TRUE(writeFile(broken, damaged));
    const QVariantMap plan = reviewed(tonewright::previewMp4ChapterTrackRepair(checkedReport(broken)));
    ASSERT_FALSE(plan.isEmpty());
    // A recovery plan has no mode, and the track writer must accept that, although it refuses a
    // mode it doesn't know.
    ASSERT_FALSE(plan.contains("mode"));
    const auto result = tonewright::saveMp4ChapterTrackCopy(plan, path("recovered.m4a"), tonewright::makeCancelFlag());
    expectTrackCopy(broken, plan, result, textSampleOf("Intro") + textSampleOf("Verse"));
    EXPECT_EQ(QFileInfo(result.outputPath).size(), 52338);
    const auto probed = ffprobeChapters(result.outputPath);
    ASSERT_EQ(probed.size(), 2u);
    EXPECT_EQ(probed[1].title, "Verse");
    EXPECT_EQ(mutagenChapters(result.outputPath), (std::vector<JudgedChapter>{{"Intro", 0, -1}, {"Verse", 1, -1}}));
    // The chapter list and the movie atom's length are the source's.
    const Bytes copy = readFile(result.outputPath);
    const qint64 moov = plan.value("moovOffset").toLongLong();
    // The search starts at the movie atom so that audio bytes can't match by chance; stepping back
    // 4 includes the size field.
    const qsizetype oldList = damaged.indexOf("chpl", moov) - 4;
    // The new movie atom lies past the source's bytes, so the search starts there.
    const qsizetype newList = copy.indexOf("chpl", damaged.size()) - 4;
    EXPECT_EQ(copy.mid(newList, 45), damaged.mid(oldList, 45));
    // 46 is the 8-byte mdat header plus two 19-byte samples, so these four bytes are the new movie
    // atom's size.
    EXPECT_EQ(copy.mid(damaged.size() + 46, 4), damaged.mid(moov, 4));
}

TEST_F(Mp4ChapterTrackCopy, AcceptsARequestHandedBackThroughQml) {
    int argc = 1;
    char name[] = "mp4_track_copy_test";
    char *argv[] = {name, nullptr};
    // QJSEngine needs an application object, and `argc` and `argv` must outlive it.
    const QCoreApplication application(argc, argv);
    QJSEngine engine;
    QVariantMap plan = titlePlan();
    plan.insert("reviewed", false);
    QVariantMap back = engine.toScriptValue(plan).toVariant().toMap();
    back.insert("reviewed", true);
    // JavaScript numbers come back as doubles. Without this check the test could pass without ever
    // handing the writer a changed type.
    ASSERT_EQ(back.value("sourceSize").typeId(), QMetaType::Double);
    const auto result = tonewright::saveMp4TitleEditCopy(back, path("qml.m4a"), tonewright::makeCancelFlag());
    EXPECT_TRUE(result.ok) << result.message.toStdString();
}

TEST_F(Mp4ChapterTrackCopy, RefusalsLeaveTheSourceAndFolderAsTheyWere) {
    using Writer = tonewright::FileResult (*)(const QVariantMap &, const QString &, const tonewright::CancelFlag &,
                                               const Mp4CopyHooks &);
    struct Row {
        const char *name;
        Writer writer;
        QVariantMap plan;
        const char *message;
    };
    // Each variant spoils one field of an otherwise valid plan, so its message can be tied to that
    // field.
    QVariantMap unknown = titlePlan(), unreviewed = chapterPlan(), bigger = chapterPlan(), biggerMedia = titlePlan();
    unknown.insert("mode", "chapter-merge");
    unreviewed.remove("reviewed");
    bigger.insert("expectedOutputSize", bigger.value("expectedOutputSize").toLongLong() + 1);
    biggerMedia.insert("newMdatSize", biggerMedia.value("newMdatSize").toLongLong() + 1);
    const std::vector<Row> table = {
        {"title plan to the chapter entry", tonewright::saveMp4ChapterEditCopy, titlePlan(),
         "A reviewed MP4 chapter edit plan is required."},
        {"chapter plan to the title entry", tonewright::saveMp4TitleEditCopy, chapterPlan(),
         "A reviewed MP4 chapter-title plan is required."},
        {"unknown mode", tonewright::saveMp4ChapterTrackCopy, unknown, "Unknown MP4 chapter copy plan."},
        {"not reviewed", tonewright::saveMp4ChapterEditCopy, unreviewed, "A reviewed MP4 chapter plan is required."},
        {"expected size plus one", tonewright::saveMp4ChapterEditCopy, bigger,
         "The MP4 source or chapter text-track plan changed. Review it again."},
        {"new media size plus one", tonewright::saveMp4TitleEditCopy, biggerMedia,
         "The MP4 source or chapter text-track plan changed. Review it again."},
    };
    const std::string before = sha256sum(source_);
    const auto folder = folderState(dir_.path());
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        // A function pointer carries no default arguments, so the empty hooks are passed
        // explicitly.
        const auto result = row.writer(row.plan, path("new.m4a"), tonewright::makeCancelFlag(), {});
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(result.message.toStdString(), row.message);
        // Checked after each row, because all rows share one destination and a leftover would
        // disturb the next.
        EXPECT_EQ(folderState(dir_.path()), folder);
    }
    EXPECT_EQ(sha256sum(source_), before);
}

// `writer` with `plan` bound.
Mp4CopyRun bound(tonewright::FileResult (*writer)(const QVariantMap &, const QString &, const tonewright::CancelFlag &,
                                                   const Mp4CopyHooks &),
                 const QVariantMap &plan) {
    // Captures the plan by value, so the returned function doesn't depend on the caller's map
    // staying alive.
    return [writer, plan](const QString &destination, const tonewright::CancelFlag &cancel, const Mp4CopyHooks &hooks) {
        return writer(plan, destination, cancel, hooks);
    };
}

TEST_F(Mp4ChapterTrackCopy, ACancelDuringTheZeroFillRemovesTheStagedCopy) {
    expectCancelAtZeroFillLeavesTheFolder(dir_.path(), bound(tonewright::saveMp4ChapterEditCopy, chapterPlan()));
}

TEST_F(Mp4ChapterTrackCopy, ADestinationCreatedBeforePublicationIsLeftUntouched) {
    expectDestinationTakenBeforePublicationIsKept(dir_.path(), source_,
                                                   bound(tonewright::saveMp4TitleEditCopy, titlePlan()));
}

TEST_F(Mp4ChapterTrackCopy, ASourceChangedAfterTheCheckIsRefused) {
    // Byte 100 lies past both text samples, which end at 82, and flipping it keeps the file's
    // size. The refusal must therefore come from the content, not from the chapters or the length.
    expectSourceChangedAfterTheCheckIsRefused(dir_.path(), source_, 100,
                                              bound(tonewright::saveMp4ChapterEditCopy, chapterPlan()));
}

TEST_F(Mp4ChapterTrackCopy, ReadBackDemandsTheOpenAdmissionTheSourceHad) {
    const auto result = tonewright::saveMp4TitleEditCopy(titlePlan(), path("outro.m4a"), tonewright::makeCancelFlag());
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    const QVariantMap staged = result.structureCheck;
    const QString digest = staged.value("sourceSha256").toString();
    // The refusal below means something only if the source itself was admitted.
    ASSERT_EQ(report_.value("metadata").toMap().value("status"), "admitted");
    EXPECT_TRUE(tonewright::stagedRowsPassed(staged, report_, digest));
    // Changes just the metadata status in a copy of rows that have passed, so that status alone
    // decides the result.
    QVariantMap refused = staged;
    QVariantMap metadata = refused.value("metadata").toMap();
    metadata.insert("status", "unverified");
    refused.insert("metadata", metadata);
    EXPECT_FALSE(tonewright::stagedRowsPassed(refused, report_, digest));
    // A source the open refused asks no more of its copy.
    QVariantMap unadmittedSource = report_;
    unadmittedSource.insert("metadata", metadata);
    EXPECT_TRUE(tonewright::stagedRowsPassed(refused, unadmittedSource, digest));
    // Rows that passed above fail with another digest, so the source's hash is compared as well.
    EXPECT_FALSE(tonewright::stagedRowsPassed(staged, report_, QString(64, QLatin1Char('0'))));
}

} // namespace
