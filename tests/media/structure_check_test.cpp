// The structure check: ffprobe's real replies for ffmpeg-made files, the
// MP4 inspections of ch.m4a and its patches, and hostile replies built in
// the test.
#include "media/structure_check.h"

#include "media/mp4_inspection.h"

#include "mp4_fixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace mp4test;
using tonewright::readProbeReply;

const QVariantMap kProbeRow{{"status", "passed"}, {"detail", ""}};
const char *const kLayout =
    "This file has an unsupported stream layout; one audio stream with optional cover art or a referenced MP4 chapter "
    "text track is required.";

class StructureCheck : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path(const QString &name) const { return dir_.filePath(name); }

    static QByteArray probe(const QString &file) {
        const auto run = lyrotest::runProcess("/usr/bin/ffprobe", {"-v", "error", "-protocol_whitelist", "file",
                                                                   "-show_streams", "-show_format", "-show_chapters",
                                                                   "-of", "json", file.toStdString()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return QByteArray::fromStdString(run.out);
    }

    // The MP4 rows and ffprobe's findings for one file, as the check makes them.
    tonewright::ProbeFindings findingsOf(const QString &file) const {
        layout_ = tonewright::mp4AtomMap(file, "Mp4", nullptr);
        samples_ = tonewright::verifyMp4ChapterTopology(file, layout_, nullptr);
        return readProbeReply(kProbeRow, true, probe(file), true, layout_, samples_);
    }

    QString chM4a() const {
        const QString file = makeChapterM4a(dir_.path());
        EXPECT_FALSE(file.isEmpty());
        return file;
    }

    QTemporaryDir dir_;
    mutable QVariantMap layout_, samples_;
};

QVariantMap entry(double start, double end, const QString &title) {
    return {{"startTime", start}, {"endTime", end}, {"title", title}};
}

TEST_F(StructureCheck, ChapteredM4aAgreesAcrossEveryChapterView) {
    const auto found = findingsOf(chM4a());
    EXPECT_EQ(found.container.value("status"), "passed");
    EXPECT_EQ(found.container.value("format"), "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(found.container.value("audioStreams"), 1);
    EXPECT_EQ(found.container.value("additionalStreams"), false);
    ASSERT_EQ(found.streams.size(), 2);
    EXPECT_EQ(found.streams[0].toMap(), QVariantMap({{"index", 0}, {"type", "audio"}, {"codec", "aac"},
                                                     {"chapterTrack", false}, {"trackId", QVariant::fromValue<quint64>(1)}}));
    EXPECT_EQ(found.streams[1].toMap(), QVariantMap({{"index", 1}, {"type", "data"}, {"codec", "bin_data"},
                                                     {"chapterTrack", true}, {"trackId", QVariant::fromValue<quint64>(2)}}));
    EXPECT_EQ(found.chapterTimeline.value("status"), "passed");
    EXPECT_EQ(found.chapterTimeline.value("detail"),
              "2 ordered chapters agree across the text samples, demuxer and recognized chapter lists.");
    EXPECT_EQ(found.chapterTimeline.value("entries").toList(),
              QVariantList({entry(0, 1, "Intro"), entry(1, 3, "Verse")}));
    EXPECT_EQ(found.chapterTimeline.value("conflictIndex"), -1);
}

TEST_F(StructureCheck, ChapterListPatchesDisagreeWithTheDemuxer) {
    const Bytes original = readFile(chM4a());
    struct Patch {
        const char *name;
        std::function<void(Bytes &)> apply;
        const char *detail;
        int conflictIndex;
    };
    const Patch patches[] = {
        {"Versa", [](Bytes &b) { put(b, 50340 + 31 + 9 + 4, "a"); },
         "MP4 chapter list and demuxed timeline disagree at chapter 2: list 'Versa' vs demuxer 'Verse'.", 1},
        {"first start 2 s", [](Bytes &b) { put(b, 50340 + 17, be64(20000000)); },
         "MP4 chapter list is malformed: MP4 chpl chapter starts are out of order at entry 2", 1},
        {"second start 1.006 s", [](Bytes &b) { put(b, 50340 + 31, be64(10060000)); },
         "MP4 chapter list and demuxed timeline disagree at chapter 2: list 'Verse' vs demuxer 'Verse'.", 1},
        {"count 1", [](Bytes &b) { b[50340 + 16] = 1; }, // the list is then malformed by its trailing bytes
         "MP4 chapter list is malformed: MP4 chpl has unexpected trailing bytes", 1},
    };
    for (const auto &p : patches) {
        SCOPED_TRACE(p.name);
        Bytes bytes = original;
        p.apply(bytes);
        ASSERT_TRUE(writeFile(path("p.m4a"), bytes));
        const auto found = findingsOf(path("p.m4a"));
        EXPECT_EQ(found.chapterTimeline.value("status"), "failed");
        EXPECT_EQ(found.chapterTimeline.value("detail"), p.detail);
        EXPECT_EQ(found.chapterTimeline.value("conflictIndex"), p.conflictIndex);
    }
    // Within 5 ms the list and the demuxer agree.
    Bytes close = original;
    put(close, 50340 + 31, be64(10040000));
    ASSERT_TRUE(writeFile(path("close.m4a"), close));
    EXPECT_EQ(findingsOf(path("close.m4a")).chapterTimeline.value("status"), "passed");
}

TEST_F(StructureCheck, CoverArtIsAcceptedAndASecondAudioStreamIsNot) {
    const auto ffmpeg = [](const std::vector<std::string> &args) {
        std::vector<std::string> all = {"-nostdin", "-v", "error", "-y"};
        all.insert(all.end(), args.begin(), args.end());
        return lyrotest::runProcess("/usr/bin/ffmpeg", all).exitCode;
    };
    const std::string png = path("c.png").toStdString(), mp3 = path("c.mp3").toStdString(),
                      two = path("two.m4a").toStdString();
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1", png}), 0);
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-i", png, "-map", "0", "-map", "1", "-c:a",
                      "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic", mp3}),
              0);
    const auto cover = readProbeReply(kProbeRow, true, probe(path("c.mp3")), false, {}, {});
    EXPECT_EQ(cover.container.value("status"), "passed");
    EXPECT_EQ(cover.container.value("audioStreams"), 1);
    EXPECT_EQ(cover.container.value("additionalStreams"), false);
    EXPECT_EQ(cover.streams.size(), 2);
    EXPECT_TRUE(cover.chapterTimeline.isEmpty());

    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i", "sine=duration=1:frequency=880",
                      "-map", "0", "-map", "1", "-c:a", "aac", two}),
              0);
    const auto found = findingsOf(path("two.m4a"));
    EXPECT_EQ(found.container.value("status"), "unverified");
    EXPECT_EQ(found.container.value("detail"), kLayout);
    EXPECT_EQ(found.container.value("audioStreams"), 2);
    EXPECT_EQ(found.chapterTimeline.value("status"), "passed");
    EXPECT_EQ(found.chapterTimeline.value("detail"),
              "0 ordered demuxer chapter entries; recognized chapter lists agree when present. Sample bytes are not "
              "independently certified.");
}

QByteArray json(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QJsonObject audioStream(int index = 0) {
    return {{"index", index}, {"codec_type", "audio"}, {"codec_name", "aac"}, {"id", "0x1"}};
}

QJsonObject chapter(const QJsonValue &start, const QJsonValue &end, const QString &title) {
    return {{"start_time", start}, {"end_time", end}, {"tags", QJsonObject{{"title", title}}}};
}

// An atom map that references chapter track 2 and lists `chapters` (start, title) in a chpl.
QVariantMap layoutWith(const QList<std::pair<quint64, QString>> &chapters) {
    QVariantList list;
    for (const auto &[start, title] : chapters)
        list.append(QVariantMap{{"start100ns", QVariant::fromValue(start)}, {"title", title}});
    return {{"status", "passed"},
            {"topologyStatus", "passed"},
            {"chapterModels",
             QVariantList{QVariantMap{{"kind", "quicktime-track-reference"},
                                      {"trackIds", QVariantList{QVariant::fromValue<quint32>(2)}}},
                          QVariantMap{{"kind", "nero-chpl"}, {"status", "parsed"}, {"chapters", list}}}}};
}

TEST_F(StructureCheck, HostileProbeReplies) {
    const QJsonArray oneAudio{audioStream()};
    QJsonArray streams129, streams128, chapters513;
    for (int i = 0; i < 129; ++i) streams129.append(audioStream(i));
    for (int i = 0; i < 128; ++i) streams128.append(QJsonObject{{"codec_type", "data"}});
    for (int i = 0; i < 513; ++i) chapters513.append(chapter(QString::number(i), QString::number(i + 1), "c"));
    struct Case {
        const char *name;
        QByteArray reply;
        const char *containerStatus, *containerDetail;
        const char *timelineStatus, *timelineDetail;
    };
    const char *const kNoTimeline = "No bounded demuxer chapter timeline was available.";
    const char *const kInvalid = "Inspection returned an invalid stream description.";
    const char *const kBadTimes = "Demuxer chapter times are missing, invalid or out of order.";
    const Case cases[] = {
        {"not JSON", "{\"streams\": [", "unverified", kInvalid, "unverified", kNoTimeline},
        {"an array", "[]", "unverified", kInvalid, "unverified", kNoTimeline},
        {"streams an object", json({{"streams", QJsonObject{}}}), "unverified", kInvalid, "unverified", kNoTimeline},
        {"129 streams", json({{"streams", streams129}}), "unverified", kInvalid, "unverified", kNoTimeline},
        {"128 data streams", json({{"streams", streams128}, {"chapters", QJsonArray{}}}), "unverified", kLayout, "failed",
         "Referenced MP4 chapter track has no demuxed chapter entries."},
        {"wrong types", json({{"streams", QJsonArray{QJsonObject{{"codec_type", 1}, {"index", "x"}, {"id", true}}, audioStream()}},
                              {"format", "mp4"}, {"chapters", QJsonArray{chapter("0", "1", "a")}}}),
         "unverified", kLayout, "failed", "MP4 chapter list and demuxed chapter timeline have different entry counts."},
        {"no chapters key", json({{"streams", oneAudio}}), "passed", "", "unverified",
         "Demuxer chapter list is missing or exceeds the 512-entry inspection bound."},
        {"513 chapters", json({{"streams", oneAudio}, {"chapters", chapters513}}), "passed", "", "unverified",
         "Demuxer chapter list is missing or exceeds the 512-entry inspection bound."},
        {"numbers for times", json({{"streams", oneAudio}, {"chapters", QJsonArray{chapter(0, 1, "a")}}}), "passed", "",
         "failed", kBadTimes},
        {"start goes back",
         json({{"streams", oneAudio}, {"chapters", QJsonArray{chapter("0", "1", "a"), chapter("2", "3", "b"), chapter("1", "4", "c")}}}),
         "passed", "", "failed", kBadTimes},
        {"end before start", json({{"streams", oneAudio}, {"chapters", QJsonArray{chapter("1", "1", "a")}}}), "passed", "",
         "failed", kBadTimes},
        {"negative start", json({{"streams", oneAudio}, {"chapters", QJsonArray{chapter("-1", "1", "a")}}}), "passed", "",
         "failed", kBadTimes},
        {"infinite end", json({{"streams", oneAudio}, {"chapters", QJsonArray{chapter("0", "inf", "a")}}}), "passed", "",
         "failed", kBadTimes},
        {"equal starts, list agrees",
         json({{"streams", oneAudio}, {"chapters", QJsonArray{chapter("12.000", "13", "a"), chapter("12.000", "14", "b")}}}),
         "passed", "", "passed",
         "2 ordered demuxer chapter entries; recognized chapter lists agree when present. Sample bytes are not "
         "independently certified."},
    };
    const QVariantMap layout = layoutWith({{120040000, "a"}, {120000000, "b"}});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = readProbeReply(kProbeRow, true, c.reply, true, layout, {});
        EXPECT_EQ(found.container.value("status"), c.containerStatus);
        EXPECT_EQ(found.container.value("detail"), c.containerDetail);
        EXPECT_EQ(found.chapterTimeline.value("status"), c.timelineStatus);
        EXPECT_EQ(found.chapterTimeline.value("detail"), c.timelineDetail);
        EXPECT_EQ(found.chapterTimeline.contains("conflictIndex"), QString(c.timelineStatus) != "unverified");
    }

    // A start 6 ms off disagrees; a stream ID of another base still names the chapter track.
    const QVariantMap off = layoutWith({{120060000, "a"}});
    const QByteArray reply = json({{"streams", QJsonArray{audioStream(), QJsonObject{{"codec_type", "subtitle"},
                                                                                     {"codec_name", "mov_text"},
                                                                                     {"id", "02"}}}},
                                   {"chapters", QJsonArray{chapter("12.000000", "13", "a")}}});
    const auto found = readProbeReply(kProbeRow, true, reply, true, off, {});
    EXPECT_EQ(found.chapterTimeline.value("detail"),
              "MP4 chapter list and demuxed timeline disagree at chapter 1: list 'a' vs demuxer 'a'.");
    EXPECT_EQ(found.chapterTimeline.value("conflictIndex"), 0);
    EXPECT_EQ(found.streams.value(1).toMap().value("chapterTrack"), true);
    EXPECT_EQ(found.container.value("status"), "passed");

    // A run that did not exit with 0 keeps its row and reads nothing.
    const QVariantMap failedRow{{"status", "failed"}, {"detail", "boom"}};
    const auto failed = readProbeReply(failedRow, false, reply, true, off, {});
    EXPECT_EQ(failed.container, failedRow);
    EXPECT_TRUE(failed.streams.isEmpty());
    EXPECT_EQ(failed.chapterTimeline.value("status"), "unverified");
}

TEST_F(StructureCheck, TextSamplesAreComparedWithTheDemuxedTimeline) {
    const QByteArray reply = json({{"streams", QJsonArray{audioStream()}},
                                   {"chapters", QJsonArray{chapter("0", "1", "Intro"), chapter("1", "3", "Verse")}}});
    auto samples = [](const QString &second, double start) {
        return QVariantMap{{"status", "passed"},
                           {"samples", QVariantList{QVariantMap{{"title", "Intro"}, {"startTime", 0.0}},
                                                    QVariantMap{{"title", second}, {"startTime", start}}}}};
    };
    const QVariantMap layout = layoutWith({{0, "Intro"}, {10000000, "Verse"}});
    EXPECT_EQ(readProbeReply(kProbeRow, true, reply, true, layout, samples("Verse", 1.004)).chapterTimeline.value("detail"),
              "2 ordered chapters agree across the text samples, demuxer and recognized chapter lists.");
    const auto title = readProbeReply(kProbeRow, true, reply, true, layout, samples("Versa", 1.0)).chapterTimeline;
    EXPECT_EQ(title.value("detail"), "Chapter text sample and demuxed timeline disagree at chapter 2.");
    EXPECT_EQ(title.value("conflictIndex"), 1);
    QVariantMap one = samples("Verse", 1.0);
    one.insert("samples", one.value("samples").toList().mid(0, 1));
    EXPECT_EQ(readProbeReply(kProbeRow, true, reply, true, layout, one).chapterTimeline.value("detail"),
              "Referenced chapter text samples and demuxed timeline have different entry counts.");
}

TEST_F(StructureCheck, IdentityHash) {
    QString error;
    ASSERT_TRUE(writeFile(path("h.bin"), "abc"));
    EXPECT_EQ(tonewright::hashFileForCheck(path("h.bin"), nullptr, error).toHex(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(tonewright::hashFileForCheck(path("missing"), nullptr, error).isEmpty());
    EXPECT_EQ(error, "Cannot read this file within the 4 GiB check limit.");
    auto cancel = tonewright::makeCancelFlag();
    cancel->store(true);
    EXPECT_TRUE(tonewright::hashFileForCheck(path("h.bin"), cancel, error).isEmpty());
    EXPECT_EQ(error, "Cancelled.");
}

} // namespace
