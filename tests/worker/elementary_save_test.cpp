// Saving elementary-stream files in place and as copies: ffmpeg fixtures
// judged by ffprobe, ffmpeg's packet md5 and sha256sum; every refusal leaves
// the file and its folder as they were; file-system faults and outside
// changes arrive through the save's seams at exact points.
#include "worker/elementary_save.h"

#include "media/audio_proof.h"
#include "media/field_model.h"
#include "media/file_opening.h"
#include "media/id3_previews.h"

#include "id3_bytes.h"
#include "media_fixtures.h"

#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QLockFile>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using lyrotest::Bytes;
using tonewright::FileResult;
using tonewright::FileSnapshot;
using tonewright::SaveFault;
using tonewright::SaveHooks;
using tonewright::WriteOptions;

// POSIX leaves this declaration to the program, and runHelper hands it to posix_spawn so the
// helper gets this process's environment. It stands outside the unnamed namespace because inside
// it would declare a separate variable with internal linkage that nothing defines.
extern char **environ;

namespace {

QString qpath(const fs::path &p) { return QString::fromStdString(p.string()); }

FileSnapshot opened(const fs::path &file) {
    const FileResult r = tonewright::inspectForOpen(qpath(file), tonewright::makeCancelFlag());
    EXPECT_TRUE(r.ok) << file << ": " << r.message.toStdString();
    return r.file;
}

std::string sha256sum(const fs::path &file) {
    const auto r = lyrotest::runProcess("/usr/bin/sha256sum", {file.string()});
    EXPECT_EQ(r.exitCode, 0);
    return r.out.substr(0, 64);
}

std::set<std::string> listing(const fs::path &dir) {
    std::set<std::string> names;
    // Hidden entries and subfolders are included, so a lock, a temporary or a backup left beside
    // the file shows up. The set makes comparisons independent of the order the directory is read
    // in.
    for (const auto &entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

std::string probeChapters(const fs::path &file) {
    return lyrotest::ffprobe({"-v", "error", "-show_chapters", "-of", "compact", file.string()}).out;
}

void appendTo(const fs::path &file, std::size_t count) {
    // The old bytes stay in front and the size grows by count, so this is the change a size check
    // can notice; flipByte makes the one it can't.
    Bytes bytes = lyrotest::readFile(file);
    bytes.insert(bytes.end(), count, 0x55);
    lyrotest::writeFile(file, bytes);
}

// Changes one byte in place: the size stays, the content does not.
void flipByte(const fs::path &file, std::size_t at) {
    QFile f(qpath(file));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(static_cast<qint64>(at)));
    char c = 0;
    // getChar moves the position one byte on, so without the second seek the changed byte would
    // land on the following one. XOR with 0x5A alters whatever value was read.
    ASSERT_TRUE(f.getChar(&c));
    ASSERT_TRUE(f.seek(static_cast<qint64>(at)));
    ASSERT_TRUE(f.putChar(static_cast<char>(c ^ 0x5A)));
}

QVariantMap withTitle(QVariantMap draft, const char *title) {
    draft.insert("title", title);
    return draft;
}

// A reviewed ID3v1 sync of `draft`, staged the way the document stages it.
QVariantMap withTailSync(const FileSnapshot &s, QVariantMap draft) {
    const QVariantMap options{{"action", "sync"}};
    // The review is made from the draft as passed in, so title edits have to be in it before this
    // call. A digest that does not fit is refused by the save, as the tail_review_digest_wrong row
    // shows.
    const FileResult review = tonewright::previewSecondaryTags(s, draft, options, tonewright::makeCancelFlag());
    EXPECT_TRUE(review.ok) << review.message.toStdString();
    draft.insert("__id3v1", options);
    draft.insert("__id3v1Expected", review.review.value("approvedHash"));
    return draft;
}

// The time base is 1/1000 s, so the chapters run from 0 to 0.5 s and from 0.5 to 1 s and cover the
// one-second tone made below.
const char *kChapterText = ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=One\n"
                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Two\n";

fs::path mp3WithChapters(const lyrotest::TempDir &dir) {
    lyrotest::writeText(dir / "chapters.txt", kChapterText);
    const fs::path mp3 = dir / "chapters.mp3";
    // Input 0 is the tone and input 1 the chapter text: audio is mapped from the first and
    // chapters from the second.
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-i", (dir / "chapters.txt").string(), "-map", "0:a",
                      "-map_chapters", "1", "-metadata", "title=Old", mp3.string()});
    return mp3;
}

class ElementarySave : public ::testing::Test {
protected:
    // A little over two copy chunks of MP3 behind an ID3v2.3 tag, so the
    // copy loop reads more than once.
    fs::path songMp3(const std::string &name = "song.mp3") {
        const fs::path file = dir_ / name;
        // 320 kb/s for 60 s is 320000 / 8 * 60, about 2,400,000 bytes, against chunks of
        // 1,048,576: the copy reads two full chunks and then a rest. Hooks that act at a copied
        // count of 1048576 therefore run with more than half of the file still unread.
        lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=60", "-b:a", "320k", "-id3v2_version", "3",
                          "-metadata", "title=Old", "-metadata", "artist=Band", file.string()});
        return file;
    }
    lyrotest::TempDir dir_;
};

TEST_F(ElementarySave, ATitleEditInPlaceKeepsTheAudioAndPublishesACompleteBackup) {
    const fs::path mp3 = songMp3();
    const std::string before = sha256sum(mp3);
    const std::string audio = lyrotest::audioMd5(mp3);
    const FileSnapshot s = opened(mp3);

    const QDateTime started = QDateTime::currentDateTimeUtc();
    const FileResult r = tonewright::saveInPlace(s, withTitle(s.fieldModel, "New title"), WriteOptions{},
                                                 tonewright::makeCancelFlag());
    const QDateTime finished = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_TRUE(r.written);
    EXPECT_TRUE(r.message.isEmpty());
    EXPECT_EQ(lyrotest::probeTag(mp3, "title"), "New title");
    EXPECT_EQ(lyrotest::probeTag(mp3, "artist"), "Band");
    EXPECT_EQ(lyrotest::audioMd5(mp3), audio);
    EXPECT_TRUE(lyrotest::decodesCleanly(mp3));

    // The result describes the file now on disk.
    EXPECT_EQ(QByteArray::fromHex(QByteArray::fromStdString(sha256sum(mp3))), r.file.sha256);
    EXPECT_EQ(r.file.size, static_cast<qint64>(fs::file_size(mp3)));
    EXPECT_EQ(r.file.fieldModel.value("title").toString(), "New title");
    EXPECT_EQ(r.file.path, s.path);
    EXPECT_EQ(r.file.id3Version, 3);

    // The backup: named with the UTC time of the save, the original's bytes.
    const fs::path backup = r.backupPath.toStdString();
    EXPECT_EQ(backup.parent_path(), mp3.parent_path());
    std::smatch m;
    const std::string name = backup.filename().string();
    ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(song\.mp3\.tonewright-backup-(\d{8}-\d{6}-\d{3})-[0-9a-f]{8}\.bak)")))
        << name;
    const QDateTime stamp = QDateTime::fromString(QString::fromStdString(m[1].str()), "yyyyMMdd-HHmmss-zzz");
    // fromString reads the digits as local time; the date and time are relabelled as UTC here
    // without conversion. Otherwise, two hours east of UTC, a stamp of 10:00 would count as 08:00
    // UTC and seem older than the start of the save.
    const QDateTime stampUtc(stamp.date(), stamp.time(), Qt::UTC);
    // Stamped while the save ran, read as UTC.
    EXPECT_GE(started.msecsTo(stampUtc), 0);
    EXPECT_GE(stampUtc.msecsTo(finished), 0);
    EXPECT_EQ(sha256sum(backup), before);

    // Nothing else is left beside the file: no lock, no temporaries.
    EXPECT_EQ(listing(dir_.path()), (std::set<std::string>{"song.mp3", name}));
}

TEST_F(ElementarySave, WithBackupsOffThereIsNone) {
    const fs::path mp3 = songMp3();
    const FileSnapshot s = opened(mp3);
    WriteOptions options;
    options.backupBeforeWrite = false;
    const FileResult r = tonewright::saveInPlace(s, withTitle(s.fieldModel, "No backup"), options,
                                                 tonewright::makeCancelFlag());
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_TRUE(r.backupPath.isEmpty());
    EXPECT_EQ(lyrotest::probeTag(mp3, "title"), "No backup");
    EXPECT_EQ(listing(dir_.path()), (std::set<std::string>{"song.mp3"}));
}

TEST_F(ElementarySave, PreservingTheModifiedTimeGivesTheNewFileTheOriginalOne) {
    const fs::path mp3 = songMp3();
    // Thirty hours back is far enough that a file written during the test can't have this time by
    // chance. It is set before the open, so the snapshot is taken from the dated file.
    const auto old = fs::last_write_time(mp3) - std::chrono::hours(30);
    fs::last_write_time(mp3, old);
    const FileSnapshot s = opened(mp3);
    WriteOptions options;
    options.preserveModifiedTime = true;
    const FileResult r = tonewright::saveInPlace(s, withTitle(s.fieldModel, "Dated"), options,
                                                 tonewright::makeCancelFlag());
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(lyrotest::probeTag(mp3, "title"), "Dated");
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(fs::last_write_time(mp3) - old).count(), 0);
}

TEST_F(ElementarySave, AnUntaggedFileGetsTheTagInFrontOfAllItsBytes) {
    // No ID3v2 tag and no Xing frame are written, so the file begins with plain audio frames. The
    // assertion two lines down confirms that no tag is there, because with one in front the later
    // comparison would not be of an insertion.
    const fs::path mp3 = lyrotest::makeAudio(dir_ / "bare.mp3", {"-id3v2_version", "0", "-write_xing", "0"});
    const Bytes original = lyrotest::readFile(mp3);
    ASSERT_EQ(lyrotest::leadingId3Length(original), 0u);
    const FileSnapshot s = opened(mp3);
    const FileResult r = tonewright::saveInPlace(s, withTitle(s.fieldModel, "Tagged"), WriteOptions{},
                                                 tonewright::makeCancelFlag());
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    const Bytes written = lyrotest::readFile(mp3);
    const std::size_t tag = lyrotest::leadingId3Length(written);
    ASSERT_GT(tag, 0u);
    // Whatever follows the new tag has to be the old file from its first byte to its last: the tag
    // is inserted and nothing is overwritten.
    EXPECT_EQ(Bytes(written.begin() + static_cast<std::ptrdiff_t>(tag), written.end()), original);
    EXPECT_EQ(lyrotest::readFile(r.backupPath.toStdString()), original);
    EXPECT_EQ(lyrotest::probeTag(mp3, "title"), "Tagged");
}

// ID3v1: a reviewed sync replaces or appends the tail; without a review the old tail is copied as it is.
TEST_F(ElementarySave, AReviewedTailSyncBecomesTheLast128Bytes) {
    // With a tail the sync has 128 bytes to replace, without one it has to append them; both runs
    // expect the last 128 bytes to be those their review showed.
    for (const bool hadTail : {true, false}) {
        SCOPED_TRACE(hadTail ? "with a tail" : "without a tail");
        const fs::path mp3 = lyrotest::makeAudio(dir_ / (hadTail ? "tail.mp3" : "notail.mp3"),
                                                 {"-id3v2_version", "3", "-write_id3v1", hadTail ? "1" : "0",
                                                  "-metadata", "title=Old"});
        const Bytes original = lyrotest::readFile(mp3);
        const FileSnapshot s = opened(mp3);
        const QVariantMap options{{"action", "sync"}};
        const QVariantMap edited = withTitle(s.fieldModel, "Tail title");
        const FileResult review = tonewright::previewSecondaryTags(s, edited, options, tonewright::makeCancelFlag());
        ASSERT_TRUE(review.ok) << review.message.toStdString();
        const FileResult r = tonewright::saveInPlace(s, withTailSync(s, edited), WriteOptions{},
                                                     tonewright::makeCancelFlag());
        ASSERT_TRUE(r.ok) << r.message.toStdString();
        const Bytes written = lyrotest::readFile(mp3);
        ASSERT_GE(written.size(), 128u);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(written.data() + written.size() - 128), 128),
                  review.reviewBytes);
        // The audio between the tags is the original's, with the old tail dropped.
        const std::size_t oldTag = lyrotest::leadingId3Length(original);
        const std::size_t newTag = lyrotest::leadingId3Length(written);
        // The new file loses 128 bytes at the end in both runs, the original loses them just when
        // it had a tail. For a file without one, every byte after its leading tag must therefore
        // reappear between the new tags.
        EXPECT_EQ(Bytes(written.begin() + static_cast<std::ptrdiff_t>(newTag), written.end() - 128),
                  Bytes(original.begin() + static_cast<std::ptrdiff_t>(oldTag), original.end() - (hadTail ? 128 : 0)));
        EXPECT_EQ(r.file.trailingBytes, review.reviewBytes);
        EXPECT_EQ(r.file.size, static_cast<qint64>(written.size()));
        EXPECT_EQ(lyrotest::probeTag(mp3, "title"), "Tail title");
    }
}

TEST_F(ElementarySave, WithoutATailReviewTheOldTailIsCopiedUnchanged) {
    const fs::path mp3 = lyrotest::makeAudio(dir_ / "tail.mp3", {"-id3v2_version", "3", "-write_id3v1", "1",
                                                                 "-metadata", "title=Old"});
    const Bytes original = lyrotest::readFile(mp3);
    const FileSnapshot s = opened(mp3);
    const FileResult r = tonewright::saveInPlace(s, withTitle(s.fieldModel, "Only the front"), WriteOptions{},
                                                 tonewright::makeCancelFlag());
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    const Bytes written = lyrotest::readFile(mp3);
    EXPECT_EQ(Bytes(written.end() - 128, written.end()), Bytes(original.end() - 128, original.end()));
    // An ID3v1 tag begins with "TAG". Without this check the comparison above would also pass on a
    // fixture with no tail, where the last 128 bytes are audio.
    EXPECT_EQ(written[written.size() - 128], 'T');
    EXPECT_EQ(lyrotest::probeTag(mp3, "title"), "Only the front");
}

// Which saves go through the staging temporary: a transfer that cannot read
// fails exactly those, and a plain MP3 edit never notices.
TEST_F(ElementarySave, StagingIsUsedForChaptersConversionsTailsAndFormatsOtherThanMp3) {
    // SaveHooks is filled by position here: the fault hook is the fourth entry and the other five
    // stay empty, so a change in the member order would move it.
    const SaveHooks brokenTransfer{{}, {}, {}, [](SaveFault f) { return f == SaveFault::TransferRead; }, {}, {}};
    const QString refused = "Could not transfer verified conversion staging.";
    struct Row {
        const char *name;
        fs::path file;
        // tail says whether the draft gets a reviewed ID3v1 sync, staged whether the save is
        // expected to go through the staging file and so fail on the transfer.
        bool tail;
        bool staged;
    };
    const fs::path mp2 = dir_ / "layer.mp2";
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "mp2", mp2.string()});
    lyrotest::spliceLeadingTag(mp2, id3test::tag(3, id3test::frame("TIT2", id3test::cat({id3test::B({0}), id3test::S("Old")}), 3), 64));
    const std::vector<Row> rows{
        {"plain mp3", songMp3(), false, false},
        {"mp3 with chapters, title only", mp3WithChapters(dir_), false, true},
        {"mp3 with a tail sync", lyrotest::makeAudio(dir_ / "t.mp3", {"-write_id3v1", "1"}), true, true},
        {"mp2", mp2, false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes before = lyrotest::readFile(row.file);
        const FileSnapshot s = opened(row.file);
        QVariantMap draft = withTitle(s.fieldModel, "Staged?");
        if (row.tail) draft = withTailSync(s, draft);
        const FileResult r = tonewright::saveInPlace(s, draft, WriteOptions{}, tonewright::makeCancelFlag(),
                                                     brokenTransfer);
        // Success in the plain MP3 row is the evidence that this save does no transfer read,
        // because the fault is armed in the same way for that row too. In the other rows the
        // transfer's own sentence has to appear, so a failure for another reason doesn't count.
        EXPECT_EQ(r.ok, !row.staged) << r.message.toStdString();
        if (row.staged) {
            EXPECT_EQ(r.message, refused);
            EXPECT_EQ(lyrotest::readFile(row.file), before);
        }
    }
}

TEST_F(ElementarySave, AnMp2EditIsStagedAndProvedWithUnchangedAudio) {
    const fs::path mp2 = dir_ / "layer.mp2";
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=duration=2:sample_rate=48000", "-c:a", "mp2", mp2.string()});
    lyrotest::spliceLeadingTag(
        mp2, id3test::tag(4, id3test::frame("TIT2", id3test::cat({id3test::B({3}), id3test::S("Layer two")})), 64));
    const std::string audio = lyrotest::audioMd5(mp2);
    const FileSnapshot s = opened(mp2);
    // An empty proof on both sides would make the comparison after the save pass without saying
    // anything.
    ASSERT_FALSE(s.audioProof.isEmpty());
    const FileResult r = tonewright::saveInPlace(s, withTitle(s.fieldModel, "Second layer"), WriteOptions{},
                                                 tonewright::makeCancelFlag());
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(lyrotest::probeTag(mp2, "title"), "Second layer");
    EXPECT_EQ(lyrotest::audioMd5(mp2), audio);
    // The result is the staged file's own inspection, under the file's path.
    EXPECT_EQ(r.file.path, s.path);
    EXPECT_EQ(r.file.audioProof, s.audioProof);
    QString reason;
    // The proof is computed again from the file on disk and compared with the one taken at the
    // open, so the check doesn't rest on what the save returned.
    EXPECT_EQ(tonewright::verifyAudioPreserved(s.path, tonewright::makeCancelFlag(), reason, "MP2"), s.audioProof)
        << reason.toStdString();
    EXPECT_EQ(QByteArray::fromHex(QByteArray::fromStdString(sha256sum(mp2))), r.file.sha256);
}

// The other elementary formats take the same road: a spliced ID3v2 tag in front.
TEST_F(ElementarySave, Ac3Eac3AndTtaTitleEditsKeepTheirAudio) {
    for (const auto &[ext, codec] : std::vector<std::pair<std::string, std::string>>{
             {"ac3", "ac3"}, {"eac3", "eac3"}, {"tta", "tta"}}) {
        SCOPED_TRACE(ext);
        const fs::path file = dir_ / ("audio." + ext);
        lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=duration=1:sample_rate=48000", "-c:a", codec, file.string()});
        lyrotest::spliceLeadingTag(
            file, id3test::tag(3, id3test::frame("TIT2", id3test::cat({id3test::B({0}), id3test::S("Old")}), 3), 32));
        const std::string audio = lyrotest::audioMd5(file);
        const FileSnapshot s = opened(file);
        const FileResult r = tonewright::saveInPlace(s, withTitle(s.fieldModel, "Elementary"), WriteOptions{},
                                                     tonewright::makeCancelFlag());
        ASSERT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_EQ(lyrotest::audioMd5(file), audio);
        // The title is read from a new open of the file on disk, the audio proof on the next line
        // from the save's result.
        EXPECT_EQ(opened(file).fieldModel.value("title").toString(), "Elementary");
        EXPECT_EQ(r.file.audioProof, s.audioProof);
    }
}

TEST_F(ElementarySave, AnMp3WithChaptersShowsAnEditedChapterTitle) {
    const fs::path mp3 = mp3WithChapters(dir_);
    const std::string audio = lyrotest::audioMd5(mp3);
    const FileSnapshot s = opened(mp3);
    QVariantList records = s.raw.value("chapters").toList();
    bool renamed = false;
    // toMap returns a copy, so the changed map has to be assigned back to the record; the loop
    // takes records by reference so that this reaches the list.
    for (QVariant &record : records) {
        QVariantMap map = record.toMap();
        if (map.value("kind").toString() == "chapter" && map.value("title").toString() == "Two") {
            map.insert("title", "Second chapter");
            record = map;
            renamed = true;
        }
    }
    // Without a renamed chapter the save would write the old titles, and the checks below would
    // blame the save for a fixture problem.
    ASSERT_TRUE(renamed) << "no chapter titled Two among " << records.size() << " records";
    QVariantMap draft = withTitle(s.fieldModel, "With chapters");
    draft.insert("__chapters", records);
    const FileResult r = tonewright::saveInPlace(s, draft, WriteOptions{}, tonewright::makeCancelFlag());
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    const std::string chapters = probeChapters(mp3);
    EXPECT_NE(chapters.find("title=Second chapter"), std::string::npos) << chapters;
    EXPECT_NE(chapters.find("title=One"), std::string::npos) << chapters;
    EXPECT_EQ(chapters.find("title=Two"), std::string::npos) << chapters;
    EXPECT_EQ(lyrotest::probeTag(mp3, "title"), "With chapters");
    EXPECT_EQ(lyrotest::audioMd5(mp3), audio);
}

TEST_F(ElementarySave, AReviewedConversionWritesThePreviewedBytes) {
    using namespace id3test;
    const fs::path mp3 = lyrotest::makeAudio(dir_ / "v23.mp3");
    // The tag is ID3v2.3 with the year in TYER, a frame that ID3v2.4 replaces with TDRC, so the
    // conversion has more to do than change the version number.
    lyrotest::spliceLeadingTag(mp3, tag(3, cat({frame("TIT2", cat({B({0}), S("Song")}), 3),
                                                frame("TYER", cat({B({0}), S("2004")}), 3)}), 32));
    const std::string audio = lyrotest::audioMd5(mp3);
    const FileSnapshot s = opened(mp3);
    const QVariantMap options{{"version", 4}};
    const FileResult review = tonewright::previewId3Conversion(s, s.fieldModel, options, tonewright::makeCancelFlag());
    ASSERT_TRUE(review.ok) << review.message.toStdString();
    QVariantMap draft = s.fieldModel;
    draft.insert("__id3", options);

    // Sixty-four zeros have the form of a digest but aren't the review's, so what is refused here
    // is the mismatch.
    draft.insert("__id3Expected", QString(64, QLatin1Char('0')));
    const Bytes before = lyrotest::readFile(mp3);
    const FileResult wrong = tonewright::saveInPlace(s, draft, WriteOptions{}, tonewright::makeCancelFlag());
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.message, "Conversion no longer matches a complete approved review. Review it again.");
    EXPECT_EQ(lyrotest::readFile(mp3), before);

    // The approval is the digest of the exact bytes shown in the review. With it in the same draft
    // the save goes through, so the wrong digest was the one reason for the refusal above.
    draft.insert("__id3Expected", tonewright::sha256Hex(review.reviewBytes));
    const FileResult r = tonewright::saveInPlace(s, draft, WriteOptions{}, tonewright::makeCancelFlag());
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    const Bytes written = lyrotest::readFile(mp3);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(written.data()), review.reviewBytes.size()), review.reviewBytes);
    // Byte 3 of an ID3v2 header is the major version, right after the letters "ID3".
    EXPECT_EQ(written[3], 4);
    EXPECT_EQ(r.file.id3Version, 4);
    EXPECT_EQ(lyrotest::probeTag(mp3, "title"), "Song");
    EXPECT_EQ(lyrotest::audioMd5(mp3), audio);
}

// ---- Refusals: the file and its folder stay exactly as they were. ----

struct SaveSetup {
    fs::path file;
    FileSnapshot snapshot;
    QVariantMap draft;
    WriteOptions options;
    SaveHooks hooks;
    tonewright::CancelFlag cancel = tonewright::makeCancelFlag();
    // The lock lives in the setup because a local in arrange would release it on return, before
    // the save starts.
    std::unique_ptr<QLockFile> heldLock;

    // `act` runs once the copy has read the last audio byte.
    void afterTheLastRead(std::function<void()> act) {
        // The number is worked out when this is called, so the snapshot must be filled in by then
        // and its size and offset left alone. The copied count begins at the audio offset, which
        // is why the leading tag is subtracted.
        const qint64 audioBytes = snapshot.size - snapshot.audioOffset;
        hooks.afterCopyRead = [act = std::move(act), audioBytes](qint64 copied) {
            if (copied == audioBytes) act();
        };
    }
};

struct Refusal {
    const char *name;
    // A plain function pointer, which lambdas without captures convert to. What a hook needs from
    // the setup is captured inside the hook itself, since the hook runs after arrange has
    // returned.
    void (*arrange)(SaveSetup &);
    const char *message;
    bool cancelled = false;
};

// Googletest finds this by argument lookup and prints the row's name in failure output; otherwise
// it would dump the struct's bytes.
void PrintTo(const Refusal &r, std::ostream *os) { *os << r.name; }

class ElementarySaveRefusals : public ElementarySave, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ElementarySaveRefusals, LeaveTheFileAsItWas) {
    const Refusal &c = GetParam();
    SaveSetup setup;
    setup.file = songMp3();
    setup.snapshot = opened(setup.file);
    // The draft already holds a new title when arrange runs, so rows can build a tail review on it
    // or blank it.
    setup.draft = withTitle(setup.snapshot.fieldModel, "Refused");
    c.arrange(setup);
    // Taken after arrange, so that the lock file of the lock_held_by_another_writer row counts as
    // part of the folder as it was.
    const std::set<std::string> folder = listing(dir_.path());
    // Seams that change the file on purpose leave what they made; the save must not touch it afterwards.
    Bytes expected = lyrotest::readFile(setup.file);
    // The row's hook is copied out before it is wrapped; a wrapper that called
    // setup.hooks.afterCopyRead would call itself.
    auto afterCopy = setup.hooks.afterCopyRead;
    if (afterCopy)
        setup.hooks.afterCopyRead = [&, afterCopy](qint64 copied) {
            afterCopy(copied);
            // Read again after each call of the hook, so expected ends up as the file stood after
            // the row's own change. If the save wrote to it later, the final comparison would
            // differ. Without such a hook, expected stays at the bytes from before the save.
            expected = lyrotest::readFile(setup.file);
        };

    const FileResult r = tonewright::saveInPlace(setup.snapshot, setup.draft, setup.options, setup.cancel, setup.hooks);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.written);
    EXPECT_EQ(r.message.toStdString(), c.message);
    EXPECT_EQ(r.cancelled, c.cancelled);
    // No backup is reported and, by the folder comparison below, none is left either, even in the
    // row where publishing the backup fails.
    EXPECT_TRUE(r.backupPath.isEmpty());
    EXPECT_EQ(lyrotest::readFile(setup.file), expected);
    EXPECT_EQ(listing(dir_.path()), folder);
}

// The save asks its fault hook about one step at a time; answering true for the wanted step makes
// that step fail, and the others go ahead.
bool faultAt(SaveFault wanted, SaveFault f) { return f == wanted; }

// The exact sentence in each row tells which check stopped the save, so a refusal by another check
// fails the test. Row names become part of the test names and may hold letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    InPlace, ElementarySaveRefusals,
    ::testing::Values(
        Refusal{"cancelled_at_the_start", [](SaveSetup &s) { s.cancel->store(true); }, "Cancelled.", true},
        Refusal{"path_no_longer_admitted", [](SaveSetup &s) { s.snapshot.path += ".gone.mp3"; },
                "Choose a regular audio file, not a shortcut or symbolic link."},
        Refusal{"format_identity_changed", [](SaveSetup &s) { s.snapshot.format = "MP2"; },
                "Source format identity changed. Reopen the file."},
        Refusal{"read_only",
                [](SaveSetup &s) { s.hooks.fault = [](SaveFault f) { return faultAt(SaveFault::NotWritable, f); }; },
                "The current file is read-only. Save a copy instead."},
        Refusal{"lock_held_by_another_writer",
                [](SaveSetup &s) {
                    // The name has to be the one the save itself uses, the file's path with this
                    // suffix; another name would leave the save unhindered.
                    s.heldLock = std::make_unique<QLockFile>(qpath(s.file) + ".tonewright.lock");
                    ASSERT_TRUE(s.heldLock->tryLock(0));
                },
                "Another Tonewright writer owns this file. Try again after it finishes."},
        Refusal{"lock_cannot_be_created",
                [](SaveSetup &s) { s.hooks.fault = [](SaveFault f) { return faultAt(SaveFault::LockUnavailable, f); }; },
                "Could not create the lock file beside this file: permission denied. The file was not changed."},
        Refusal{"size_changed_before_writing", [](SaveSetup &s) { s.snapshot.size += 1; },
                "The current file changed or could not be read. Open it again before writing."},
        Refusal{"conversion_digest_wrong",
                [](SaveSetup &s) {
                    s.draft.insert("__id3", QVariantMap{{"version", 4}});
                    s.draft.insert("__id3Expected", QString(64, QLatin1Char('a')));
                },
                "Conversion no longer matches a complete approved review. Review it again."},
        Refusal{"layout_offset_negative",
                [](SaveSetup &s) { s.hooks.editLayout = [](QJsonObject &layout) { layout.insert("audioOffset", -1); }; },
                "The leading tag's layout does not match the file. Original preserved."},
        Refusal{"layout_offset_beyond_the_head",
                [](SaveSetup &s) {
                    // One byte past the offset the open found is the smallest step too far; the
                    // row above takes the other side with -1.
                    const qint64 beyond = s.snapshot.audioOffset + 1;
                    s.hooks.editLayout = [beyond](QJsonObject &layout) { layout.insert("audioOffset", beyond); };
                },
                "The leading tag's layout does not match the file. Original preserved."},
        // The staged tag is the old one, without the draft's title, when the read-back sees it.
        Refusal{"staged_title_is_not_the_draft",
                [](SaveSetup &s) {
                    // The first audioOffset bytes of the file are its old tag, a complete one
                    // whose title is still "Old". It is refused for its content, because the draft
                    // asks for "Refused".
                    const QByteArray old = s.snapshot.leadingBytes.left(s.snapshot.audioOffset);
                    s.hooks.editStagedTag = [old](QByteArray &tag) { tag = old; };
                },
                "The format did not preserve the requested title. Original preserved."},
        Refusal{"every_field_blanked_even_with_a_custom_field",
                [](SaveSetup &s) {
                    // Two spaces count as blank, so a draft of whitespace is treated as a full
                    // clearing. The custom field added next does not make up for it. Copies are
                    // less strict: the MP2 copy test writes a blank draft.
                    for (const QString &key : tonewright::metadataFieldKeys()) s.draft.insert(key, "  ");
                    s.draft.insert("__custom", QVariantMap{{"KARAOKE_PROVIDER", QStringList{"SF"}}});
                },
                "Clearing every standard field is blocked by Settings."},
        Refusal{"tail_review_digest_wrong",
                [](SaveSetup &s) {
                    s.draft = withTailSync(s.snapshot, s.draft);
                    s.draft.insert("__id3v1Expected", QString(64, QLatin1Char('0')));
                },
                "Secondary tag no longer matches its approved draft. Review again."},
        Refusal{"backup_cannot_be_created",
                [](SaveSetup &s) { s.hooks.fault = [](SaveFault f) { return faultAt(SaveFault::BackupOpen, f); }; },
                "Could not create the required backup. The file was not changed."},
        Refusal{"cancelled_during_the_copy",
                [](SaveSetup &s) {
                    // The flag is set after the first chunk, with more than half of the file still
                    // to read, and the answer is the sentence for a copy that was cut short.
                    auto cancel = s.cancel;
                    s.hooks.afterCopyRead = [cancel](qint64) { cancel->store(true); };
                },
                "Cancelled before writing.", true},
        // A cancel after the last read is seen by the next step that can stop.
        Refusal{"cancelled_after_the_copy_during_the_staging_check",
                [](SaveSetup &s) {
                    // The tail sync puts this save on the staging path, so the cancel is noticed
                    // there. The next row cancels at the same moment without staging and gets
                    // another sentence.
                    s.draft = withTailSync(s.snapshot, s.draft);
                    s.afterTheLastRead([cancel = s.cancel] { cancel->store(true); });
                },
                "Cancelled before publication.", true},
        Refusal{"cancelled_after_the_copy_during_the_re_inspection",
                [](SaveSetup &s) {
                    s.afterTheLastRead([cancel = s.cancel] { cancel->store(true); });
                },
                "Cancelled.", true},
        Refusal{"grows_during_the_copy",
                [](SaveSetup &s) {
                    const fs::path file = s.file;
                    s.hooks.afterCopyRead = [file](qint64 copied) {
                        // The copied count passes this value once, after the first chunk, so the
                        // file grows a single time and while it is still being read.
                        if (copied == 1048576) appendTo(file, 1000);
                    };
                },
                "The current file changed or could not be read. The file was not replaced."},
        Refusal{"same_size_other_bytes",
                [](SaveSetup &s) {
                    const fs::path file = s.file;
                    // The last byte lies far beyond the first chunk. The copy reads it after the
                    // flip, so its digest differs from the one taken at the open although the size
                    // still matches.
                    const auto last = static_cast<std::size_t>(s.snapshot.size - 1);
                    s.hooks.afterCopyRead = [file, last](qint64 copied) {
                        if (copied == 1048576) flipByte(file, last);
                    };
                },
                "The current file changed since opening. Open it again before writing."},
        Refusal{"changed_after_the_copy_before_the_replacement",
                [](SaveSetup &s) {
                    // The first audio byte was read long before, so the copied data is still the
                    // original's. What finds the change is a second look at the file before it is
                    // replaced.
                    const auto first = static_cast<std::size_t>(s.snapshot.audioOffset);
                    s.afterTheLastRead([file = s.file, first] { flipByte(file, first); });
                },
                "The current file changed while preparing the write. Open it again."},
        Refusal{"staging_transfer_fails",
                [](SaveSetup &s) {
                    // A tail sync is needed to reach the transfer; a plain MP3 edit would not
                    // notice this fault.
                    s.draft = withTailSync(s.snapshot, s.draft);
                    s.hooks.fault = [](SaveFault f) { return faultAt(SaveFault::TransferRead, f); };
                },
                "Could not transfer verified conversion staging."},
        Refusal{"modified_time_cannot_be_kept",
                [](SaveSetup &s) {
                    // The option is switched on together with the fault, so that a time that can't
                    // be kept is a broken request and stops the save.
                    s.options.preserveModifiedTime = true;
                    s.hooks.fault = [](SaveFault f) { return faultAt(SaveFault::ModifiedTime, f); };
                },
                "Could not preserve modification time. The file was not replaced."},
        Refusal{"backup_cannot_be_published",
                [](SaveSetup &s) { s.hooks.fault = [](SaveFault f) { return faultAt(SaveFault::BackupPublish, f); }; },
                "Could not publish the backup. The current file was not replaced."}),
    [](const ::testing::TestParamInfo<Refusal> &row) { return std::string(row.param.name); });

// A name so long that the lock file's name exceeds the file system's limit:
// the lock fails without another holder and says so.
TEST_F(ElementarySave, ALockThatCannotBeCreatedIsNotBlamedOnAnotherWriter) {
    // The file name has 245 + 4 = 249 characters, within the common limit of 255. With the 16
    // characters of ".tonewright.lock" the lock's name needs 265, so creating it fails while the
    // song itself can be made and opened.
    const fs::path mp3 = songMp3(std::string(245, 'n') + ".mp3");
    const Bytes before = lyrotest::readFile(mp3);
    const FileSnapshot s = opened(mp3);
    const FileResult r = tonewright::saveInPlace(s, withTitle(s.fieldModel, "Long"), WriteOptions{},
                                                 tonewright::makeCancelFlag());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Could not create the lock file beside this file. The file was not changed.");
    EXPECT_EQ(lyrotest::readFile(mp3), before);
    EXPECT_EQ(listing(dir_.path()).size(), 1u);
}

TEST_F(ElementarySave, ConversionMarkersOnANonElementaryFileAreRefused) {
    const fs::path flac = lyrotest::makeAudio(dir_ / "a.flac");
    const Bytes before = lyrotest::readFile(flac);
    const FileSnapshot s = opened(flac);
    // Neither key comes with a digest. The answer is about the kind of file rather than about a
    // missing review, for a save in place and for a copy alike.
    for (const char *key : {"__id3", "__id3v1"}) {
        QVariantMap draft = s.fieldModel;
        draft.insert(key, QVariantMap{{"version", 4}});
        EXPECT_EQ(tonewright::saveInPlace(s, draft, WriteOptions{}, tonewright::makeCancelFlag()).message,
                  "Conversion requires a leading ID3 audio file.");
        EXPECT_EQ(tonewright::saveCopy(s, draft, qpath(dir_ / "b.flac"), tonewright::makeCancelFlag()).message,
                  "Conversion requires a leading ID3 audio file.");
    }
    EXPECT_EQ(lyrotest::readFile(flac), before);
}

// ---- After the backup is published: the file stays, the backup is reported. ----

// `file` still holds `before`, and so does the reported backup beside it, the
// folder's only other entry.
void expectKeptWithItsBackup(const FileResult &r, const fs::path &file, const std::string &before, const fs::path &dir) {
    // Fatal because the digest below needs a path. ASSERT leaves just this helper, not the calling
    // test.
    ASSERT_FALSE(r.backupPath.isEmpty());
    EXPECT_EQ(sha256sum(r.backupPath.toStdString()), before);
    EXPECT_EQ(sha256sum(file), before);
    EXPECT_EQ(listing(dir).size(), 2u);
}

TEST_F(ElementarySave, ACancelAfterTheBackupKeepsTheFileAndReportsTheBackup) {
    const fs::path mp3 = songMp3();
    const std::string before = sha256sum(mp3);
    const FileSnapshot s = opened(mp3);
    auto cancel = tonewright::makeCancelFlag();
    SaveHooks hooks;
    // beforePublish runs when the backup is already complete and the file isn't yet replaced, so a
    // cancel here still keeps the original but no longer prevents the backup.
    hooks.beforePublish = [cancel] { cancel->store(true); };
    const FileResult r = tonewright::saveInPlace(s, withTitle(s.fieldModel, "Never"), WriteOptions{}, cancel, hooks);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.written);
    EXPECT_EQ(r.message, "Cancelled before replacement. Any completed backup was retained.");
    expectKeptWithItsBackup(r, mp3, before, dir_.path());
}

TEST_F(ElementarySave, AFailedReplacementKeepsTheFileAndTheBackup) {
    const fs::path mp3 = songMp3();
    const std::string before = sha256sum(mp3);
    const FileSnapshot s = opened(mp3);
    SaveHooks hooks;
    hooks.fault = [](SaveFault f) { return f == SaveFault::Commit; };
    const FileResult r = tonewright::saveInPlace(s, withTitle(s.fieldModel, "Never"), WriteOptions{},
                                                 tonewright::makeCancelFlag(), hooks);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.written);
    EXPECT_TRUE(r.message.startsWith("Atomic replacement failed; the original remains. ")) << r.message.toStdString();
    // The fixed sentence is followed by a reason whose wording is left open; the length check just
    // requires that something comes after it.
    EXPECT_GT(r.message.size(), QString("Atomic replacement failed; the original remains. ").size());
    expectKeptWithItsBackup(r, mp3, before, dir_.path());
}

TEST_F(ElementarySave, AFileChangedRightAfterTheReplacementFailsTheReadBack) {
    const fs::path mp3 = songMp3();
    const FileSnapshot s = opened(mp3);
    SaveHooks hooks;
    // Ten more bytes arrive between the replacement and the read-back. The file is then neither
    // the original nor what the save wrote, which is why ok is false while written is true and the
    // backup stays reported.
    hooks.afterPublish = [mp3] { appendTo(mp3, 10); };
    const FileResult r = tonewright::saveInPlace(s, withTitle(s.fieldModel, "Changed after"), WriteOptions{},
                                                 tonewright::makeCancelFlag(), hooks);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.written);
    EXPECT_EQ(r.message,
              "Metadata was written, but the read-back verification failed. Keep the backup and reopen the current file.");
    EXPECT_FALSE(r.backupPath.isEmpty());
    EXPECT_EQ(lyrotest::probeTag(mp3, "title"), "Changed after");

    // Without the read-back the same change goes unnoticed, as asked.
    const FileSnapshot again = opened(mp3);
    WriteOptions noReadBack;
    noReadBack.verifyAfterWrite = false;
    hooks.afterPublish = [mp3] { appendTo(mp3, 10); };
    EXPECT_TRUE(tonewright::saveInPlace(again, withTitle(again.fieldModel, "Unchecked"), noReadBack,
                                        tonewright::makeCancelFlag(), hooks)
                    .ok);
}

// ---- Save copy ----

TEST_F(ElementarySave, ACopyCarriesTheNewTagsTheSameAudioAndTheSourcePermissions) {
    const fs::path mp3 = songMp3();
    // Read and write for the owner, read for the group, nothing for others: mode 640, unlike the
    // 644 that a umask of 022 gives new files. Equal permissions on the copy thus point to the
    // source and not to the default.
    fs::permissions(mp3, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string before = sha256sum(mp3);
    const FileSnapshot s = opened(mp3);
    const fs::path copy = dir_ / "song copy.MP3"; // the suffix's letter case may differ
    const FileResult r = tonewright::saveCopy(s, withTitle(s.fieldModel, "Copied"), qpath(copy),
                                              tonewright::makeCancelFlag());
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    // written speaks of the opened file being replaced; a successful copy leaves it false and has
    // no backup to report.
    EXPECT_FALSE(r.written);
    EXPECT_TRUE(r.backupPath.isEmpty());
    EXPECT_EQ(r.file.path.toStdString(), fs::canonical(copy).string());
    EXPECT_EQ(lyrotest::probeTag(copy, "title"), "Copied");
    EXPECT_EQ(lyrotest::audioMd5(copy), lyrotest::audioMd5(mp3));
    EXPECT_EQ(QByteArray::fromHex(QByteArray::fromStdString(sha256sum(copy))), r.file.sha256);
    EXPECT_EQ(fs::status(copy).permissions(), fs::status(mp3).permissions());
    EXPECT_EQ(sha256sum(mp3), before);
    EXPECT_EQ(listing(dir_.path()), (std::set<std::string>{"song.mp3", "song copy.MP3"}));
}

TEST_F(ElementarySave, ACopyOfAnMp2IsProvedAndABlankDraftIsStillWritten) {
    const fs::path mp2 = dir_ / "layer.mp2";
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "mp2", "-metadata", "title=Old", mp2.string()});
    const FileSnapshot s = opened(mp2);
    QVariantMap blank = s.fieldModel;
    // For a save in place this clearing is refused; here the source stays as it is and the blank
    // copy is written.
    for (const QString &key : tonewright::metadataFieldKeys()) blank.insert(key, "");
    const fs::path copy = dir_ / "blank.mp2";
    const FileResult r = tonewright::saveCopy(s, blank, qpath(copy), tonewright::makeCancelFlag());
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.file.audioProof, s.audioProof);
    EXPECT_EQ(r.file.path.toStdString(), fs::canonical(copy).string());
    EXPECT_EQ(lyrotest::probeTag(copy, "title"), "");
    EXPECT_EQ(lyrotest::audioMd5(copy), lyrotest::audioMd5(mp2));
}

struct CopyRefusal {
    const char *name;
    void (*arrange)(const fs::path &dir, fs::path &target);
    const char *message;
};

void PrintTo(const CopyRefusal &r, std::ostream *os) { *os << r.name; }

class ElementarySaveCopyRefusals : public ElementarySave, public ::testing::WithParamInterface<CopyRefusal> {};

// The target is judged before the source is read: a snapshot that no longer
// matches the source would otherwise give another sentence.
TEST_P(ElementarySaveCopyRefusals, RefuseTheTargetBeforeReading) {
    const CopyRefusal &c = GetParam();
    const fs::path mp3 = songMp3();
    FileSnapshot s = opened(mp3);
    s.size += 1;
    fs::path target = dir_ / "copy.mp3";
    // Whatever arrange creates has to exist before the listing is taken, so that the folder
    // comparison shows just what the save added.
    c.arrange(dir_.path(), target);
    const std::set<std::string> folder = listing(dir_.path());
    const Bytes before = lyrotest::readFile(mp3);
    const FileResult r = tonewright::saveCopy(s, withTitle(s.fieldModel, "Copy"), qpath(target),
                                              tonewright::makeCancelFlag());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.toStdString(), c.message);
    EXPECT_EQ(lyrotest::readFile(mp3), before);
    EXPECT_EQ(listing(dir_.path()), folder);
}

// The dangling link is a name already taken, although a check that follows links would find no
// file there. The extension row differs from the accepted "song copy.MP3" in more than letter
// case.
INSTANTIATE_TEST_SUITE_P(
    Targets, ElementarySaveCopyRefusals,
    ::testing::Values(
        CopyRefusal{"existing_file",
                    [](const fs::path &, fs::path &target) { lyrotest::writeText(target, "keep me"); },
                    "Choose a new filename. Tonewright preserves the original and existing files."},
        CopyRefusal{"dangling_link",
                    [](const fs::path &folder, fs::path &target) { fs::create_symlink(folder / "nowhere.mp3", target); },
                    "Choose a new filename. Tonewright preserves the original and existing files."},
        CopyRefusal{"the_source_itself", [](const fs::path &folder, fs::path &target) { target = folder / "song.mp3"; },
                    "Choose a new filename. Tonewright preserves the original and existing files."},
        CopyRefusal{"another_extension", [](const fs::path &folder, fs::path &target) { target = folder / "copy.flac"; },
                    "Keep the source file extension; Save Copy does not convert audio."},
        CopyRefusal{"missing_folder", [](const fs::path &folder, fs::path &target) { target = folder / "absent" / "copy.mp3"; },
                    "Choose an existing destination folder."}),
    [](const ::testing::TestParamInfo<CopyRefusal> &row) { return std::string(row.param.name); });

TEST_F(ElementarySave, ACopyTargetCreatedJustBeforePublicationIsNeverReplaced) {
    const fs::path mp3 = songMp3();
    const FileSnapshot s = opened(mp3);
    const fs::path target = dir_ / "copy.mp3";
    SaveHooks hooks;
    // The target is free when it is first checked and taken by the time of publication, so the
    // last step itself has to refuse an existing name. The other's text must survive, and the
    // copy's temporary must be gone.
    hooks.beforePublish = [target] { lyrotest::writeText(target, "someone else's"); };
    const FileResult r = tonewright::saveCopy(s, withTitle(s.fieldModel, "Late"), qpath(target),
                                              tonewright::makeCancelFlag(), hooks);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Could not publish the copy. Choose a new writable filename.");
    EXPECT_EQ(lyrotest::readFile(target), lyrotest::bytesOf("someone else's"));
    EXPECT_EQ(listing(dir_.path()), (std::set<std::string>{"song.mp3", "copy.mp3"}));
}

TEST_F(ElementarySave, ACopyStopsWhenTheSourceChangesOrTheJobIsCancelled) {
    const fs::path mp3 = songMp3();
    const FileSnapshot s = opened(mp3);
    const fs::path target = dir_ / "copy.mp3";
    const qint64 chunk = 1048576;
    struct Row {
        const char *name;
        // Gets the count of copied bytes and the row's cancel flag; the flag is new for each row,
        // so it can't be captured when the table is built.
        std::function<void(qint64, const tonewright::CancelFlag &)> change;
        QString message;
        bool cancelled;
        bool staged = false;
    };
    const qint64 last = s.size - 1;
    const std::vector<Row> rows{
        {"grows", [&](qint64 c, const tonewright::CancelFlag &) { if (c == chunk) appendTo(mp3, 10); },
         "The original changed since opening. Open it again before saving.", false},
        {"other bytes",
         [&](qint64 c, const tonewright::CancelFlag &) { if (c == chunk) flipByte(mp3, static_cast<std::size_t>(last)); },
         "The original changed since opening. Open it again before saving.", false},
        {"cancelled", [](qint64, const tonewright::CancelFlag &f) { f->store(true); }, "Cancelled.", true},
        // After its last read the copy has hashed the source whole; only the staged save looks again.
        {"changed after the last read of a staged copy",
         [&](qint64 c, const tonewright::CancelFlag &) {
             // At this count the whole audio has been read, and the flipped byte is the first of
             // it. The copy already holds the original byte, so the digest made while copying does
             // not reveal the change.
             if (c == s.size - s.audioOffset) flipByte(mp3, static_cast<std::size_t>(s.audioOffset));
         },
         "The source changed during conversion. Reopen and review again.", false, true},
    };
    const Bytes original = lyrotest::readFile(mp3);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Earlier rows grow or alter the source. Writing the original bytes back makes the one
        // snapshot fit again, so each row meets its own change and no other.
        lyrotest::writeFile(mp3, original);
        auto cancel = tonewright::makeCancelFlag();
        SaveHooks hooks;
        hooks.afterCopyRead = [&](qint64 copied) { row.change(copied, cancel); };
        const QVariantMap draft = withTitle(s.fieldModel, "Copy");
        // The tail sync is what sends the last row down the staged path, where the source is
        // looked at again.
        const FileResult r = tonewright::saveCopy(s, row.staged ? withTailSync(s, draft) : draft, qpath(target), cancel,
                                                  hooks);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, row.message);
        EXPECT_EQ(r.cancelled, row.cancelled);
        EXPECT_EQ(listing(dir_.path()), (std::set<std::string>{"song.mp3"}));
    }
}

// ---- A writer killed at any moment ----

// About `bytes` of MP3 frames behind a small ID3v2.3 tag.
Bytes bigMp3Bytes(const lyrotest::TempDir &dir, std::size_t bytes) {
    const fs::path seed = dir / "seed.mp3";
    // 30 s at 320 kb/s give about 1,200,000 bytes. No Xing frame is written, as its length figures
    // would be repeated with the frames and would not fit the joined file.
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=30", "-b:a", "320k", "-write_xing", "0",
                      "-id3v2_version", "0", seed.string()});
    const Bytes frames = lyrotest::readFile(seed);
    fs::remove(seed);
    using namespace id3test;
    // The loop below appends whole seeds until the size is reached: for 20 MiB, 20,971,520 /
    // 1,200,000 is about 17.5, so 18 rounds and an overshoot of less than one seed.
    Bytes all = tag(3, frame("TIT2", cat({B({0}), S("Big")}), 3), 256);
    while (all.size() < bytes) all.insert(all.end(), frames.begin(), frames.end());
    return all;
}

// Runs the helper; with a delay, kills it with SIGKILL after that long (or
// reaps it if it finished first). Answers the exit status, -1 when killed.
int runHelper(const fs::path &file, std::optional<std::chrono::microseconds> killAfter) {
    const std::string program = LYRO_SAVE_KILL_HELPER;
    const std::string path = file.string();
    // posix_spawn takes char pointers without const, hence the casts. program and path must
    // outlive the call, because the vector points into them, and the null pointer ends the list.
    std::vector<char *> argv{const_cast<char *>(program.c_str()), const_cast<char *>(path.c_str()),
                             const_cast<char *>("Killed"), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -2;
    if (killAfter) {
        // A helper that finishes early stays a zombie until waitpid below, so its pid can't have
        // passed to another process when the signal is sent.
        std::this_thread::sleep_for(*killAfter);
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    // A signal can interrupt the wait, so it is repeated. The helper must be gone before this
    // returns, since the kill test hashes the file and saves to it right after.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ElementarySave, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewFileAndNoLock) {
    // Twenty MiB make the save last long enough for random moments to fall into different stages
    // of it.
    const Bytes original = bigMp3Bytes(dir_, 20u * 1024 * 1024);
    const fs::path file = dir_ / "killed.mp3";
    lyrotest::writeFile(file, original);
    const std::string oldHash = sha256sum(file);

    // The new bytes: one complete save of the same bytes elsewhere; its length sets the range of moments.
    lyrotest::TempDir reference;
    lyrotest::writeFile(reference / "killed.mp3", original);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(runHelper(reference / "killed.mp3", std::nullopt), 0);
    // Start-up of the process is inside the measured time, as it is inside the delay in each
    // round, so both count from about the same point.
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    const std::string newHash = sha256sum(reference / "killed.mp3");
    ASSERT_NE(newHash, oldHash);

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    // Delays go up to 110 percent of that time: if the reference took 200 ms, up to 220 ms. Some
    // rounds can then land after the replacement, or after the helper has ended.
    std::uniform_int_distribution<long long> moment(0, span.count() * 11 / 10);
    int replaced = 0;
    int locksLeft = 0;
    for (int round = 0; round < 30; ++round) {
        const std::chrono::microseconds delay(moment(random));
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ", round " << round << ", killed after " << delay.count()
                                          << " us");
        // The save at the end of the last round left the title "Next" in the file, so the original
        // bytes are put back first.
        lyrotest::writeFile(file, original);
        runHelper(file, delay);
        const std::string now = sha256sum(file);
        // A partly written file would match neither digest. The new one can be known in advance
        // because the same input and title are expected to give the same bytes, whatever folder
        // the file is in.
        EXPECT_TRUE(now == oldHash || now == newHash) << now;
        if (now == newHash) ++replaced;
        // A lock file left behind is counted and not treated as a failure: a process ended by
        // SIGKILL has no chance to remove it.
        if (fs::exists(dir_ / "killed.mp3.tonewright.lock")) ++locksLeft;

        // Whatever the dead writer left, its lock does not stop the next save.
        const FileSnapshot s = opened(file);
        WriteOptions options;
        options.backupBeforeWrite = false;
        const FileResult next = tonewright::saveInPlace(s, withTitle(s.fieldModel, "Next"), options,
                                                        tonewright::makeCancelFlag());
        EXPECT_TRUE(next.ok) << next.message.toStdString();
        EXPECT_FALSE(fs::exists(dir_ / "killed.mp3.tonewright.lock"));
    }
    // The counts are information and not checks, since the split between old and new files depends
    // on the random moments.
    std::cout << "kill test: seed " << seed << ", " << replaced << " of 30 rounds ended with the new file, "
              << locksLeft << " left a dead writer's lock\n";
}

} // namespace
