// The structure check: ffprobe's real replies for ffmpeg-made files, the
// MP4 inspections of ch.m4a and its patches, and hostile replies built in
// the test.
#include "media/structure_check.h"

#include "media/mp4_reports.h"

#include "mp4_fixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace mp4test;
using tonewright::readProbeReply;

// The row of an ffprobe run that went well. readProbeReply takes it as its starting point and may
// lower the status after reading the reply.
const QVariantMap kProbeRow{{"status", "passed"}, {"detail", ""}};
const char *const kLayout =
    "This file has an unsupported stream layout; one audio stream with optional cover art or a referenced MP4 chapter "
    "text track is required.";

// gtest builds a new fixture object for each test, so each one has its own directory and may patch
// or overwrite files freely.
class StructureCheck : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path(const QString &name) const { return dir_.filePath(name); }

    // Runs the real ffprobe by absolute path, so the replies are those of the installed version.
    // The whitelist limits it to local files.
    static QByteArray probe(const QString &file) {
        const auto run = lyrotest::runProcess("/usr/bin/ffprobe", {"-v", "error", "-protocol_whitelist", "file",
                                                                   "-show_streams", "-show_format", "-show_chapters",
                                                                   "-of", "json", file.toStdString()});
        // A failed run is recorded with its stderr, but the output is still returned, since ASSERT
        // cannot be used in a function that returns a value.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return QByteArray::fromStdString(run.out);
    }

    // The MP4 rows and ffprobe's findings for one file, as the check makes them.
    tonewright::ProbeFindings findingsOf(const QString &file) const {
        // The order matters: the topology check reads the atom map, and the reader compares
        // ffprobe's reply with both results.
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
    // Mutable because findingsOf is const yet stores its two MP4 rows here; each call replaces
    // them.
    mutable QVariantMap layout_, samples_;
};

// Same shape as a row of the timeline's entries, so the whole list can be compared at once.
QVariantMap entry(double start, double end, const QString &title) {
    return {{"startTime", start}, {"endTime", end}, {"title", title}};
}

TEST_F(StructureCheck, ChapteredM4aAgreesAcrossEveryChapterView) {
    const auto found = findingsOf(chM4a());
    EXPECT_EQ(found.container.value("status"), "passed");
    EXPECT_EQ(found.container.value("format"), "mov,mp4,m4a,3gp,3g2,mj2");
    // The file has two streams, but the second is the referenced chapter track. It counts neither
    // as audio nor as an additional stream, so the layout is accepted.
    EXPECT_EQ(found.container.value("audioStreams"), 1);
    EXPECT_EQ(found.container.value("additionalStreams"), false);
    ASSERT_EQ(found.streams.size(), 2);
    EXPECT_EQ(found.streams[0].toMap(), QVariantMap({{"index", 0}, {"type", "audio"}, {"codec", "aac"},
                                                     {"chapterTrack", false}, {"trackId", QVariant::fromValue<quint64>(1)}}));
    // ffprobe describes the text track as plain data, so the codec does not reveal its purpose. It
    // is recognized by its track ID, 2, which the audio track refers to for chapters.
    EXPECT_EQ(found.streams[1].toMap(), QVariantMap({{"index", 1}, {"type", "data"}, {"codec", "bin_data"},
                                                     {"chapterTrack", true}, {"trackId", QVariant::fromValue<quint64>(2)}}));
    EXPECT_EQ(found.chapterTimeline.value("status"), "passed");
    EXPECT_EQ(found.chapterTimeline.value("detail"),
              "2 ordered chapters agree across the text samples, demuxer and recognized chapter lists.");
    EXPECT_EQ(found.chapterTimeline.value("entries").toList(),
              QVariantList({entry(0, 1, "Intro"), entry(1, 3, "Verse")}));
    // -1 means that no chapter is in conflict; otherwise the index counts from 0, while the
    // messages count from 1.
    EXPECT_EQ(found.chapterTimeline.value("conflictIndex"), -1);
}

// Only the chapter list is patched. The demuxer takes its chapters from the text track, so it
// still reports Verse at 1 s and the two views come apart.
TEST_F(StructureCheck, ChapterListPatchesDisagreeWithTheDemuxer) {
    const Bytes original = readFile(chM4a());
    struct Patch {
        const char *name;
        std::function<void(Bytes &)> apply;
        const char *detail;
        int conflictIndex;
    };
    // The chapter list atom starts at 50340 with its count byte at +16 and its first entry at +17.
    // An entry is an 8-byte start in units of 100 ns, a length byte and the title, so Intro takes
    // 14 bytes and the second entry starts at +31. Its title begins 9 bytes later, and the fifth
    // letter is at +4. 20000000 units are 2 s; 10060000 are 1.006 s, 6 ms away from the demuxer.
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
        // Each patch starts from the original bytes, so no earlier patch is left in the file.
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
    // 10040000 units are 1.004 s, 4 ms after the demuxer's start.
    put(close, 50340 + 31, be64(10040000));
    ASSERT_TRUE(writeFile(path("close.m4a"), close));
    EXPECT_EQ(findingsOf(path("close.m4a")).chapterTimeline.value("status"), "passed");
}

TEST_F(StructureCheck, CoverArtIsAcceptedAndASecondAudioStreamIsNot) {
    // Returns the exit code, so each call can be asserted. -y lets ffmpeg overwrite without asking
    // and -nostdin keeps it from reading the terminal.
    const auto ffmpeg = [](const std::vector<std::string> &args) {
        std::vector<std::string> all = {"-nostdin", "-v", "error", "-y"};
        all.insert(all.end(), args.begin(), args.end());
        return lyrotest::runProcess("/usr/bin/ffmpeg", all).exitCode;
    };
    const std::string png = path("c.png").toStdString(), mp3 = path("c.mp3").toStdString(),
                      two = path("two.m4a").toStdString();
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1", png}), 0);
    // The attached_pic disposition marks the picture as cover art, which the layout rule allows
    // beside the one audio stream.
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-i", png, "-map", "0", "-map", "1", "-c:a",
                      "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic", mp3}),
              0);
    // The fourth argument says that the file is not an MP4, so there is no atom map to pass.
    const auto cover = readProbeReply(kProbeRow, true, probe(path("c.mp3")), false, {}, {});
    EXPECT_EQ(cover.container.value("status"), "passed");
    EXPECT_EQ(cover.container.value("audioStreams"), 1);
    EXPECT_EQ(cover.container.value("additionalStreams"), false);
    EXPECT_EQ(cover.streams.size(), 2);
    // Without MP4 rows there is nothing to compare, and the timeline stays empty instead of being
    // marked unverified.
    EXPECT_TRUE(cover.chapterTimeline.isEmpty());

    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i", "sine=duration=1:frequency=880",
                      "-map", "0", "-map", "1", "-c:a", "aac", two}),
              0);
    const auto found = findingsOf(path("two.m4a"));
    // Two audio streams make the layout unsupported, which is unverified and not failed: the file
    // may be intact, but the check does not cover it.
    EXPECT_EQ(found.container.value("status"), "unverified");
    EXPECT_EQ(found.container.value("detail"), kLayout);
    EXPECT_EQ(found.container.value("audioStreams"), 2);
    // The timeline is judged apart from the layout. With no chapters in any view there is nothing
    // to disagree about, so it passes with 0 entries.
    EXPECT_EQ(found.chapterTimeline.value("status"), "passed");
    EXPECT_EQ(found.chapterTimeline.value("detail"),
              "0 ordered demuxer chapter entries; recognized chapter lists agree when present. Sample bytes are not "
              "independently certified.");
}

QByteArray json(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// The ID is a hexadecimal string, as ffprobe prints it for MP4 tracks.
QJsonObject audioStream(int index = 0) {
    return {{"index", index}, {"codec_type", "audio"}, {"codec_name", "aac"}, {"id", "0x1"}};
}

// The times are taken as QJsonValue because ffprobe writes them as strings, and one case needs to
// pass numbers instead.
QJsonObject chapter(const QJsonValue &start, const QJsonValue &end, const QString &title) {
    return {{"start_time", start}, {"end_time", end}, {"tags", QJsonObject{{"title", title}}}};
}

// An atom map that references chapter track 2 and lists `chapters` (start, title) in a chpl.
QVariantMap layoutWith(const QList<std::pair<quint64, QString>> &chapters) {
    QVariantList list;
    for (const auto &[start, title] : chapters)
        list.append(QVariantMap{{"start100ns", QVariant::fromValue(start)}, {"title", title}});
    // Carries only the keys these tests need: the two statuses and the chapter models. The first
    // model makes track 2 the chapter track, and the second holds the list that is compared with
    // the demuxer.
    return {{"status", "passed"},
            {"topologyStatus", "passed"},
            {"chapterModels",
             QVariantList{QVariantMap{{"kind", "quicktime-track-reference"},
                                      {"trackIds", QVariantList{QVariant::fromValue<quint32>(2)}}},
                          QVariantMap{{"kind", "nero-chpl"}, {"status", "parsed"}, {"chapters", list}}}}};
}

TEST_F(StructureCheck, HostileProbeReplies) {
    // One audio stream alone satisfies the layout rule, so cases that use it pass on the container
    // side and isolate the chapter handling.
    const QJsonArray oneAudio{audioStream()};
    // 129 streams and 513 chapters lie one past their bounds of 128 and 512. The 128 data streams
    // lie on the bound: they are read, and the reply then fails for want of an audio stream.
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
    // The cases fall into three groups. A reply whose streams cannot be read gives no timeline at
    // all. A chapter array that is missing or too long leaves the timeline unverified. Chapters
    // that were read but have bad times, or do not fit the list, make it failed. The container
    // verdict does not depend on the chapters.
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
    // The list puts a at 12.004 s and b at 12.000 s, while the demuxer in the last case has both
    // at 12.000. Each pair is within 5 ms, so it passes even though the list runs backwards by 4
    // ms. The other cases must fail before this comparison or on the number of entries, since the
    // list has two.
    const QVariantMap layout = layoutWith({{120040000, "a"}, {120000000, "b"}});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = readProbeReply(kProbeRow, true, c.reply, true, layout, {});
        EXPECT_EQ(found.container.value("status"), c.containerStatus);
        EXPECT_EQ(found.container.value("detail"), c.containerDetail);
        EXPECT_EQ(found.chapterTimeline.value("status"), c.timelineStatus);
        EXPECT_EQ(found.chapterTimeline.value("detail"), c.timelineDetail);
        // The index is present once the timeline has been judged, passed or failed, and absent
        // while it is unverified. The QString is needed to compare the text; two char pointers
        // would compare addresses.
        EXPECT_EQ(found.chapterTimeline.contains("conflictIndex"), QString(c.timelineStatus) != "unverified");
    }

    // A start 6 ms off disagrees; a stream ID of another base still names the chapter track.
    const QVariantMap off = layoutWith({{120060000, "a"}});
    // The subtitle stream gives its ID as 02 where the audio stream uses 0x1. It still has to
    // match track 2, or it would count as an unrelated stream and the container would not pass.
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
    // The reply is the valid one from above, so the empty stream list shows that it was ignored
    // because of the false flag and not because it could not be parsed.
    const auto failed = readProbeReply(failedRow, false, reply, true, off, {});
    EXPECT_EQ(failed.container, failedRow);
    EXPECT_TRUE(failed.streams.isEmpty());
    EXPECT_EQ(failed.chapterTimeline.value("status"), "unverified");
}

TEST_F(StructureCheck, TextSamplesAreComparedWithTheDemuxedTimeline) {
    const QByteArray reply = json({{"streams", QJsonArray{audioStream()}},
                                   {"chapters", QJsonArray{chapter("0", "1", "Intro"), chapter("1", "3", "Verse")}}});
    // The first sample agrees in every case; the title and start of the second are what vary.
    auto samples = [](const QString &second, double start) {
        return QVariantMap{{"status", "passed"},
                           {"samples", QVariantList{QVariantMap{{"title", "Intro"}, {"startTime", 0.0}},
                                                    QVariantMap{{"title", second}, {"startTime", start}}}}};
    };
    // The chapter list agrees with the demuxer here, so any disagreement comes from the text
    // samples.
    const QVariantMap layout = layoutWith({{0, "Intro"}, {10000000, "Verse"}});
    // 1.004 s lies within the same 5 ms tolerance that the chapter list gets.
    EXPECT_EQ(readProbeReply(kProbeRow, true, reply, true, layout, samples("Verse", 1.004)).chapterTimeline.value("detail"),
              "2 ordered chapters agree across the text samples, demuxer and recognized chapter lists.");
    const auto title = readProbeReply(kProbeRow, true, reply, true, layout, samples("Versa", 1.0)).chapterTimeline;
    EXPECT_EQ(title.value("detail"), "Chapter text sample and demuxed timeline disagree at chapter 2.");
    EXPECT_EQ(title.value("conflictIndex"), 1);
    QVariantMap one = samples("Verse", 1.0);
    // Keeps one sample of two, so the entry counts already differ before any titles or times are
    // compared.
    one.insert("samples", one.value("samples").toList().mid(0, 1));
    EXPECT_EQ(readProbeReply(kProbeRow, true, reply, true, layout, one).chapterTimeline.value("detail"),
              "Referenced chapter text samples and demuxed timeline have different entry counts.");
}

TEST_F(StructureCheck, IdentityHash) {
    QString error;
    ASSERT_TRUE(writeFile(path("h.bin"), "abc"));
    // The expected value is the published SHA-256 digest of the three bytes abc.
    EXPECT_EQ(tonewright::hashFileForCheck(path("h.bin"), nullptr, error).toHex(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // An empty digest signals failure, and the reason is left in the error argument.
    EXPECT_TRUE(tonewright::hashFileForCheck(path("missing"), nullptr, error).isEmpty());
    EXPECT_EQ(error, "Cannot read this file within the 4 GiB check limit.");
    auto cancel = tonewright::makeCancelFlag();
    // The flag is set before the call, so even a file of three bytes must be given up without a
    // digest.
    cancel->store(true);
    EXPECT_TRUE(tonewright::hashFileForCheck(path("h.bin"), cancel, error).isEmpty());
    EXPECT_EQ(error, "Cancelled.");
}

// --- the whole check ---

QVariantMap rowOf(const tonewright::FileResult &result, const char *row) {
    // A row that is absent comes back as an empty map, so this cannot tell absent from empty.
    // Tests that care use contains on the report.
    return result.structureCheck.value(row).toMap();
}

TEST_F(StructureCheck, ChapteredM4aAndItsFaststartTwinPass) {
    const QString plain = chM4a();
    // With faststart the movie atom comes before the media data, so the chunk offsets differ from
    // the plain file. Both layouts must pass the same checks.
    const QString fast = makeChapterM4a(dir_.path(), "fast.m4a", {"-movflags", "+faststart"});
    for (const QString &file : {plain, fast}) {
        SCOPED_TRACE(file.toStdString());
        const auto result = tonewright::checkFileStructure(file, nullptr);
        ASSERT_TRUE(result.ok) << result.message.toStdString();
        const QVariantMap report = result.structureCheck;
        EXPECT_EQ(report.value("status"), "checks-passed") << report.value("metadata").toMap().value("detail").toString().toStdString();
        EXPECT_EQ(report.value("path"), QFileInfo(file).canonicalFilePath());
        // The type is pinned because sizes up to 4 GiB do not fit a 32-bit int.
        EXPECT_EQ(report.value("size").typeId(), QMetaType::LongLong);
        // 32 digest bytes written as hexadecimal digits.
        EXPECT_EQ(report.value("sourceSha256").toString().size(), 64);
        EXPECT_EQ(rowOf(result, "metadata").value("status"), "admitted");
        EXPECT_EQ(rowOf(result, "metadata").value("format"), "Mp4");
        EXPECT_EQ(rowOf(result, "containerLayout").value("status"), "passed");
        EXPECT_EQ(rowOf(result, "chapterSamples").value("status"), "passed");
        EXPECT_EQ(rowOf(result, "chapterTimeline").value("detail"),
                  "2 ordered chapters agree across the text samples, demuxer and recognized chapter lists.");
        EXPECT_EQ(rowOf(result, "audioDecode").value("status"), "passed");
        EXPECT_TRUE(report.value("scope").toString().endsWith("This is not repair authorization."));
    }
}

TEST_F(StructureCheck, ConflictingChapterListNeedsAttention) {
    Bytes bytes = readFile(chM4a());
    // Turns Verse into Versa in the chapter list, the same single letter that the patch table
    // above changes.
    put(bytes, 50340 + 31 + 9 + 4, "a");
    ASSERT_TRUE(writeFile(path("versa.m4a"), bytes));
    const auto result = tonewright::checkFileStructure(path("versa.m4a"), nullptr);
    // ok means that the check ran to its end, not that the file passed. The verdict is in the
    // report's status, and one failed row is enough to make it attention.
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(result.structureCheck.value("status"), "attention");
    EXPECT_EQ(rowOf(result, "chapterTimeline").value("detail"),
              "MP4 chapter list and demuxed timeline disagree at chapter 2: list 'Versa' vs demuxer 'Verse'.");
    EXPECT_EQ(rowOf(result, "chapterTimeline").value("conflictIndex"), 1);
    // The patched byte lies in the movie atom and not in the audio data, so decoding is
    // unaffected.
    EXPECT_EQ(rowOf(result, "audioDecode").value("status"), "passed");
}

TEST_F(StructureCheck, OtherFilesAndLayouts) {
    const auto ffmpeg = [](const std::vector<std::string> &args) {
        std::vector<std::string> all = {"-nostdin", "-v", "error", "-y"};
        all.insert(all.end(), args.begin(), args.end());
        return lyrotest::runProcess("/usr/bin/ffmpeg", all).exitCode;
    };
    const std::string png = path("c.png").toStdString();
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1", png}), 0);
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-i", png, "-map", "0", "-map", "1", "-c:a", "libmp3lame",
                      "-c:v", "png", "-disposition:v", "attached_pic", path("c.mp3").toStdString()}),
              0);
    const auto mp3 = tonewright::checkFileStructure(path("c.mp3"), nullptr);
    ASSERT_TRUE(mp3.ok) << mp3.message.toStdString();
    EXPECT_EQ(rowOf(mp3, "container").value("audioStreams"), 1);
    // The cover picture is listed as a stream of its own, although audioStreams counts 1.
    EXPECT_EQ(mp3.structureCheck.value("streams").toList().size(), 2);
    EXPECT_EQ(rowOf(mp3, "containerLayout").value("detail"), "No byte-level atom map for this format.");
    // For a format without an atom map the two chapter rows are left out altogether. rowOf would
    // show an empty map either way, so the keys are tested directly.
    EXPECT_FALSE(mp3.structureCheck.contains("chapterSamples"));
    EXPECT_FALSE(mp3.structureCheck.contains("chapterTimeline"));
    EXPECT_EQ(rowOf(mp3, "audioDecode").value("status"), "passed");

    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i", "sine=duration=1:frequency=880",
                      "-map", "0", "-map", "1", "-c:a", "aac", path("two.m4a").toStdString()}),
              0);
    const auto two = tonewright::checkFileStructure(path("two.m4a"), nullptr);
    ASSERT_TRUE(two.ok) << two.message.toStdString();
    EXPECT_EQ(rowOf(two, "container").value("detail"), kLayout);
    // Decoding depends on the stream inspection. With the layout unverified it is not attempted,
    // and the row says so instead of reporting a decode error.
    EXPECT_EQ(rowOf(two, "audioDecode"),
              QVariantMap({{"status", "unverified"}, {"detail", "Audio decode was not admitted by stream inspection."}}));
    EXPECT_EQ(two.structureCheck.value("status"), "attention");
}

TEST_F(StructureCheck, CorruptAc3FrameFailsTheStrictDecode) {
    ASSERT_EQ(lyrotest::runProcess("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                       "sine=duration=2", "-ac", "2", "-c:a", "ac3", path("a.ac3").toStdString()})
                  .exitCode,
              0);
    Bytes bytes = readFile(path("a.ac3"));
    // Looks for the two-byte AC-3 sync word from the middle of the file on, so the frames before
    // it stay intact. The length is passed explicitly to QByteArray.
    const qsizetype sync = bytes.indexOf(QByteArray("\x0b\x77", 2), bytes.size() / 2);
    // indexOf returns -1 when nothing is found, which would put the loop below at wrong offsets.
    ASSERT_GT(sync, 0);
    // The first 40 bytes from the sync word are left alone, so the frame is still found as a
    // frame. XOR with 0x55 changes each of the 400 bytes whatever its value, so the damage cannot
    // come out as a no-op.
    for (qsizetype i = sync + 40; i < sync + 440; ++i) bytes[i] = char(bytes[i] ^ 0x55);
    ASSERT_TRUE(writeFile(path("bad.ac3"), bytes));
    const auto result = tonewright::checkFileStructure(path("bad.ac3"), nullptr);
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    // The file opens and its stream is recognized, so the damage shows up in the decode row and
    // the check as a whole still completes.
    EXPECT_EQ(rowOf(result, "audioDecode").value("status"), "failed");
    EXPECT_TRUE(rowOf(result, "audioDecode").value("detail").toString().contains("corrupt decoded frame"))
        << rowOf(result, "audioDecode").value("detail").toString().toStdString();
    EXPECT_EQ(result.structureCheck.value("status"), "attention");
}

TEST_F(StructureCheck, RefusedPathsGiveNoReport) {
    const char *const kRefused = "Choose a nonempty regular readable file up to 4 GiB; symbolic links are not checked.";
    ASSERT_TRUE(writeFile(path("empty.m4a"), {}));
    const QString source = chM4a();
    // The link points to a valid file, so it is refused for being a link and not for its content.
    ASSERT_TRUE(QFile::link(source, path("link.m4a")));
    // An empty file, a link, a directory and a missing path all get the same message and an empty
    // report.
    for (const QString &file : {path("empty.m4a"), path("link.m4a"), dir_.path(), path("missing.m4a")}) {
        SCOPED_TRACE(file.toStdString());
        const auto result = tonewright::checkFileStructure(file, nullptr);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, kRefused);
        EXPECT_TRUE(result.structureCheck.isEmpty());
    }
}

TEST_F(StructureCheck, WithoutFfprobeOnThePath) {
    const QString source = chM4a();
    const QByteArray saved = qgetenv("PATH");
    // The directory holds no ffprobe, so the lookup through PATH finds nothing. The m4a is made
    // beforehand, while the old PATH is still in place.
    qputenv("PATH", dir_.path().toUtf8());
    const auto result = tonewright::checkFileStructure(source, nullptr);
    // Restored before the first assertion. A failed ASSERT leaves the test at once and would
    // otherwise pass the changed PATH on to later tests in this process.
    qputenv("PATH", saved);
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    // A missing tool leaves the container unverified. The check still completes with ok set, and
    // decoding is not admitted because no stream was inspected.
    EXPECT_EQ(rowOf(result, "container"), QVariantMap({{"status", "unverified"}, {"detail", "Required inspection tool is unavailable."}}));
    EXPECT_EQ(rowOf(result, "audioDecode").value("detail"), "Audio decode was not admitted by stream inspection.");
    EXPECT_TRUE(result.structureCheck.value("streams").toList().isEmpty());
    EXPECT_EQ(result.structureCheck.value("status"), "attention");
}

TEST_F(StructureCheck, ChangeOrCancelDuringTheCheck) {
    const QString source = chM4a();
    tonewright::StructureCheckHooks change;
    // Runs between the first and the second hash. Flipping one bit keeps the file size the same,
    // so the change has to be found in the content.
    change.beforeSecondHash = [&] {
        Bytes bytes = readFile(source);
        bytes[100] = char(bytes[100] ^ 1);
        writeFile(source, bytes);
    };
    // A result from bytes that changed halfway belongs to neither state of the file, so no part of
    // the report is returned.
    const auto changed = tonewright::checkFileStructure(source, nullptr, change);
    EXPECT_FALSE(changed.ok);
    EXPECT_EQ(changed.message, "The file changed during the check. Results were discarded.");
    EXPECT_TRUE(changed.structureCheck.isEmpty());

    auto cancel = tonewright::makeCancelFlag();
    tonewright::StructureCheckHooks stop;
    // Sets the same flag that is passed to the check, at a point where the probe is done and
    // decoding is about to start. The cancel must still be noticed there.
    stop.beforeDecode = [&] { cancel->store(true); };
    // The file keeps its flipped bit from the first half. That does not matter, as the hashes are
    // compared within one run and these hooks leave the file alone.
    const auto cancelled = tonewright::checkFileStructure(source, cancel, stop);
    EXPECT_FALSE(cancelled.ok);
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.message, "Cancelled.");
}

} // namespace
