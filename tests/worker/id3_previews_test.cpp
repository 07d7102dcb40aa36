// The ID3 layout step and the two reviews, judged by ffprobe where the
// reviewed bytes become a file.
#include "media/id3_previews.h"

#include "media/field_model.h"
#include "media/file_opening.h"

#include "id3_bytes.h"
#include "media_fixtures.h"

#include <QFile>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using lyrotest::Bytes;
using tonewright::FileResult;

namespace {

// Follows an ID3 tag from an opened snapshot through a preview to the layout step that would write
// it. A preview returns the exact bytes a save would use; the digest of those bytes, placed in the
// draft, is the approval the layout step checks before it hands the same bytes back. The secondary
// review covers the 128-byte tag at the end of the file and has its own approval hash. Refusals
// are checked by their full message, and ffprobe reads the converted tag from a real file.
QString qpath(const fs::path &p) { return QString::fromStdString(p.string()); }

// Encoding byte 0 marks Latin-1 text, and the frame is always built for ID3v2.3.
Bytes textFrame(const char *id, const std::string &text) {
    using namespace id3test;
    return frame(id, cat({B({0}), S(text)}), 3);
}

// An ffmpeg MP3 whose leading tag is replaced by `tag`.
fs::path mp3With(const lyrotest::TempDir &dir, const std::string &name, const Bytes &tag,
                 std::vector<std::string> extra = {}) {
    // ffmpeg writes the audio first, with any extra options, and the splice then swaps the leading
    // tag, so the frames behind it are real.
    const fs::path mp3 = lyrotest::makeAudio(dir / name, extra);
    lyrotest::spliceLeadingTag(mp3, tag);
    return mp3;
}

// Uses EXPECT because a GoogleTest ASSERT cannot be used in a function that returns a value. After
// a failed open the test therefore goes on with whatever snapshot came back.
tonewright::FileSnapshot opened(const fs::path &file) {
    const FileResult r = tonewright::inspectForOpen(qpath(file), tonewright::makeCancelFlag());
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    return r.file;
}

class Id3Previews : public ::testing::Test {
protected:
    // ID3v2.3 splits a date over three frames: TYER is the year, TDAT is day then month and TIME
    // is hour then minute. 2004, 0503 and 1230 thus mean 5 March 2004, 12:30.
    fs::path datedMp3() {
        using namespace id3test;
        return mp3With(dir_, "dated.mp3",
                       tag(3, cat({textFrame("TIT2", "Song"), textFrame("TYER", "2004"), textFrame("TDAT", "0503"),
                                   textFrame("TIME", "1230")}),
                           32));
    }
    lyrotest::TempDir dir_;
};

TEST_F(Id3Previews, AVersionThreeDateConvertsToVersionFourAsFfprobeReadsIt) {
    const fs::path mp3 = datedMp3();
    const tonewright::FileSnapshot s = opened(mp3);
    const QVariantMap options{{"version", 4}};
    const FileResult r = tonewright::previewId3Conversion(s, s.fieldModel, options, tonewright::makeCancelFlag());
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_TRUE(r.review.value("ready").toBool());
    EXPECT_EQ(r.review.value("limitedConversions").toInt(), 0);
    ASSERT_FALSE(r.reviewBytes.isEmpty());
    // Byte 3 of an ID3 header, right after the three letters, is the major version.
    EXPECT_EQ(r.reviewBytes.at(3), 4);

    // The reviewed bytes spliced onto the audio: what the user saw is what ffprobe reads.
    const fs::path converted = dir_ / "converted.mp3";
    // The splice goes onto a copy because the layout step below needs the original file with its
    // old tag.
    fs::copy_file(mp3, converted);
    lyrotest::spliceLeadingTag(converted, Bytes(r.reviewBytes.begin(), r.reviewBytes.end()));
    // The day and month have changed places: 0503 became 03-05 in the single ID3v2.4 timestamp.
    EXPECT_EQ(lyrotest::probeTag(converted, "date"), "2004-03-05T12:30");
    EXPECT_EQ(lyrotest::probeTag(converted, "title"), "Song");

    // The layout step with the staged review writes exactly those bytes.
    QVariantMap draft = s.fieldModel;
    draft.insert("__id3", options);
    // The approval is the digest of the reviewed bytes, so it fits one exact conversion result and
    // no other.
    draft.insert("__id3Expected", tonewright::sha256Hex(r.reviewBytes));
    QFile device(qpath(mp3));
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    QByteArray leading;
    const tonewright::TagReply staged = tonewright::inspectId3Conversion(device, leading, draft);
    EXPECT_TRUE(tonewright::replySucceeded(staged.reply)) << staged.reply.value("error").toString().toStdString();
    EXPECT_EQ(staged.bytes, r.reviewBytes);
    // The offset is where audio starts in the source file, behind the old tag, not behind the new
    // one.
    EXPECT_EQ(staged.reply.value("audioOffset").toInteger(), s.audioOffset);
    EXPECT_EQ(leading, s.leadingBytes);

    // A digest of 63 characters (or another digest) is no approval.
    for (const QString &digest : {QString::fromLatin1(tonewright::sha256Hex(r.reviewBytes).left(63)),
                                  QString(64, QLatin1Char('0'))}) {
        // insert replaces the digest from the round before, so only the approval differs from the
        // draft that succeeded.
        draft.insert("__id3Expected", digest);
        // The earlier call read from this same device, so each attempt starts again from the first
        // byte.
        ASSERT_TRUE(device.seek(0));
        const tonewright::TagReply refused = tonewright::inspectId3Conversion(device, leading, draft);
        EXPECT_EQ(refused.reply.value("error").toString(),
                  "Conversion no longer matches a complete approved review. Review it again.");
        // A refusal must not return bytes that a caller could write.
        EXPECT_TRUE(refused.bytes.isEmpty());
    }
}

TEST_F(Id3Previews, ConversionPreviewRefusals) {
    const tonewright::FileSnapshot s = opened(datedMp3());
    auto cancel = tonewright::makeCancelFlag();
    // Only the format differs from the snapshot that can be converted, so the refusal has to come
    // from it.
    tonewright::FileSnapshot container = s;
    container.format = "Flac";
    EXPECT_EQ(tonewright::previewId3Conversion(container, s.fieldModel, {{"version", 4}}, cancel).message,
              "Version conversion requires a leading ID3 audio file.");
    EXPECT_EQ(tonewright::previewId3Conversion(s, s.fieldModel, {{"version", 5}}, cancel).message,
              "Choose ID3v2.3 or ID3v2.4");
    // Set last, so that the two calls above report their own refusals and not the cancel.
    cancel->store(true);
    const FileResult r = tonewright::previewId3Conversion(s, s.fieldModel, {{"version", 4}}, cancel);
    EXPECT_EQ(r.message, "Cancelled.");
    EXPECT_TRUE(r.cancelled);
}

TEST_F(Id3Previews, ASecondaryReviewIsBoundToTheTitleOfTheLeadingTag) {
    const fs::path mp3 = lyrotest::makeAudio(
        dir_ / "tail.mp3", {"-id3v2_version", "3", "-write_id3v1", "1", "-metadata", "title=Song"});
    const tonewright::FileSnapshot s = opened(mp3);
    const QVariantMap options{{"action", "sync"}};
    const FileResult a = tonewright::previewSecondaryTags(s, s.fieldModel, options, tonewright::makeCancelFlag());
    ASSERT_TRUE(a.ok) << a.message.toStdString();
    const QByteArray hash = a.review.value("approvedHash").toByteArray();
    EXPECT_EQ(hash.size(), 64);
    // 128 bytes is the fixed length of an ID3v1 tag, and 64 is the length of a SHA-256 digest in
    // hex.
    EXPECT_EQ(a.reviewBytes.size(), 128);
    EXPECT_TRUE(a.reviewBytes.startsWith("TAG"));

    QVariantMap edited = s.fieldModel;
    edited.insert("title", "Another title");
    const FileResult b = tonewright::previewSecondaryTags(s, edited, options, tonewright::makeCancelFlag());
    ASSERT_TRUE(b.ok) << b.message.toStdString();
    // The file and the options are unchanged, so the new title alone must change the hash; an
    // approval given for the old title cannot pass for the new one.
    EXPECT_NE(b.review.value("approvedHash").toByteArray(), hash);
    EXPECT_TRUE(b.reviewBytes.contains("Another title"));

    QVariantMap staged = s.fieldModel;
    // A conversion waiting in the draft blocks the secondary review until it is saved or cleared.
    staged.insert("__id3", QVariantMap{{"version", 4}});
    EXPECT_EQ(tonewright::previewSecondaryTags(s, staged, options, tonewright::makeCancelFlag()).message,
              "Save or clear ID3v2 conversion first; secondary review is for leading ID3 audio files.");
}

TEST_F(Id3Previews, AVersionTwoTagOpensThroughTheLegacyReview) {
    using namespace id3test;
    // ID3v2.2: three-letter frame IDs and three-byte sizes.
    const Bytes body = cat({B({0}), S("Old title")});
    // The body is 1 + 9 = 10 bytes, so the size reads 0, 0, 10. Only the lowest size byte is
    // filled, which limits the body to 255 bytes.
    const Bytes frame22 = cat({S("TT2"), B({0, 0, static_cast<int>(body.size())}), body});
    const Bytes tag22 = cat({S("ID3"), B({2, 0, 0}), syncsafe(static_cast<std::uint32_t>(frame22.size() + 16)), frame22,
                             Bytes(16, 0)});
    const fs::path mp3 = mp3With(dir_, "old.mp3", tag22);
    const tonewright::FileSnapshot s = opened(mp3);
    EXPECT_EQ(s.id3Version, 2);
    // The frame is 3 + 3 + 10 = 16 bytes; with 16 of padding and the ten-byte header the audio
    // starts at 42.
    EXPECT_EQ(s.audioOffset, static_cast<qint64>(tag22.size()));
    EXPECT_EQ(s.leadingBytes.size(), static_cast<qsizetype>(tag22.size()));
    EXPECT_TRUE(s.raw.value("requiresConversion").toBool());
    EXPECT_EQ(s.fieldModel.value("title").toString(), "Old title");

    // Editing before converting is refused by the layout step.
    QFile device(qpath(mp3));
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    QByteArray leading;
    QVariantMap draft = s.fieldModel;
    // Only the title is changed and no conversion is requested, so the layout step sees a plain
    // edit of a version 2 tag.
    draft.insert("title", "New");
    EXPECT_EQ(tonewright::inspectId3Conversion(device, leading, draft).reply.value("error").toString(),
              "This tag needs reviewed conversion before metadata editing or saving. Convert the unchanged source first.");
    // Asking for the conversion does not help while the draft still differs from the opened
    // fields.
    EXPECT_EQ(tonewright::previewId3Conversion(s, draft, {{"version", 4}}, tonewright::makeCancelFlag()).message,
              "Convert the unchanged source before editing its metadata.");
}

} // namespace
