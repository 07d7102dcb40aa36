// Opening a file: ffmpeg fixtures judged by ffprobe and sha256sum, the
// admission table, content against extension, and changes or a cancel at
// exact points of the identity passes.
#include "media/file_opening.h"

#include "media/audio_proof.h"
#include "media/id3_previews.h"

#include "id3_bytes.h"
#include "media_fixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using lyrotest::Bytes;
using tonewright::FileResult;
using tonewright::inspectForOpen;

namespace {

// Runs real and hand-built audio files through inspectForOpen and checks the snapshot or the
// refusal that comes back. The expected values come from outside the code under test where
// possible: ffprobe for the stream, sha256sum for the digest, and the file's own bytes for the tag
// ranges. Later tests cover the admission rules by name, size and file kind, then the match
// between contents and extension. The last group uses the afterHashRead hook to change the file or
// set the cancel flag at a chosen byte count of a chosen hash pass.
QString qpath(const fs::path &p) { return QString::fromStdString(p.string()); }

// Makes a new cancel flag for each call, so an open through this helper is never cancelled; the
// cancel tests call inspectForOpen directly with a flag they hold.
FileResult open(const fs::path &file, const tonewright::OpenInspectionHooks &hooks = {}) {
    return inspectForOpen(qpath(file), tonewright::makeCancelFlag(), hooks);
}

// Takes the first audio stream. If ffprobe prints no usable JSON the result is an empty object,
// and the values read from it are empty too.
QJsonObject probeStream(const fs::path &file) {
    const auto r = lyrotest::ffprobe({"-show_streams", "-select_streams", "a", "-of", "json", file.string()});
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object().value("streams").toArray().first().toObject();
}

// Copies the last n bytes, so the result does not depend on b staying alive. n must not exceed
// b.size(), or the pointer would start before the buffer.
QByteArray tailOf(const Bytes &b, std::size_t n) {
    return QByteArray(reinterpret_cast<const char *>(b.data() + b.size() - n), static_cast<qsizetype>(n));
}

TEST(OpenInspection, AnFfmpegMp3OpensWithItsTagsIdentityAndTechnicalView) {
    lyrotest::TempDir dir;
    const fs::path mp3 = lyrotest::makeAudio(
        dir / "song.mp3", {"-id3v2_version", "3", "-write_id3v1", "1", "-metadata", "title=Song"});
    const FileResult r = open(mp3);
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    const tonewright::FileSnapshot &s = r.file;
    const Bytes bytes = lyrotest::readFile(mp3);
    EXPECT_EQ(s.fieldModel.value("title").toString(), "Song");
    EXPECT_EQ(s.id3Version, 3);
    EXPECT_EQ(s.format, "MP3");
    EXPECT_EQ(s.audioOffset, static_cast<qint64>(lyrotest::leadingId3Length(bytes)));
    EXPECT_EQ(s.size, static_cast<qint64>(bytes.size()));
    // The snapshot stores the canonical path, so a link in the temporary directory's own path must
    // be resolved on both sides.
    EXPECT_EQ(s.path, QFileInfo(qpath(mp3)).canonicalFilePath());

    const auto sum = lyrotest::runProcess("/usr/bin/sha256sum", {mp3.string()});
    // sha256sum prints 64 hex digits and then the file name, while the snapshot holds the raw
    // digest; hence the substr and the toHex.
    EXPECT_EQ(s.sha256.toHex().toStdString(), sum.out.substr(0, 64));

    const QJsonObject stream = probeStream(mp3);
    EXPECT_EQ(s.technical.value("codec").toString(), stream.value("codec_name").toString());
    // ffprobe writes sample_rate as a JSON string, so it is read as text before it becomes a
    // number.
    EXPECT_EQ(s.technical.value("sampleRate").toLongLong(), stream.value("sample_rate").toString().toLongLong());

    EXPECT_TRUE(s.raw.value("id3v1").toMap().value("present").toBool());
    // An ID3v1 tag is the last 128 bytes of a file, and the snapshot must keep exactly those.
    EXPECT_EQ(s.trailingBytes, tailOf(bytes, 128));
    EXPECT_EQ(s.leadingBytes.size(), s.audioOffset);
    EXPECT_TRUE(s.audioProof.isEmpty()); // MP3 takes no baseline at open
}

Bytes textTag(int version, const std::string &title, std::size_t padding = 0) {
    using namespace id3test;
    // Encoding byte 3 means UTF-8. The version goes to both the frame and the tag because ID3v2.4
    // writes frame sizes as syncsafe integers and ID3v2.3 does not.
    return tag(version, frame("TIT2", cat({B({3}), S(title)}), version), padding);
}

TEST(OpenInspection, Mp2BehindALeadingTagIsWalkedAndProven) {
    lyrotest::TempDir dir;
    const fs::path mp2 = dir / "a.mp2";
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=duration=1:sample_rate=24000", "-c:a", "mp2", mp2.string()});
    lyrotest::spliceLeadingTag(mp2, textTag(4, "Layer two", 64));
    FileResult r = open(mp2);
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.file.format, "MP2");
    EXPECT_EQ(r.file.fieldModel.value("title").toString(), "Layer two");
    EXPECT_TRUE(r.file.audioProof.startsWith("RAWID3="));
    QString message;
    // Proving the same file separately must give the identical string, which is what makes the
    // proof taken at open comparable with a later one.
    EXPECT_EQ(r.file.audioProof,
              tonewright::verifyAudioPreserved(qpath(mp2), tonewright::makeCancelFlag(), message, "MP2"));
    EXPECT_TRUE(r.file.trailingBytes.isEmpty()); // the frames run to the end
    EXPECT_FALSE(r.file.raw.value("id3v1").toMap().value("present").toBool());
    EXPECT_TRUE(r.file.raw.value("warnings").toList().isEmpty());

    Bytes withGarbage = lyrotest::readFile(mp2);
    // 0x33 cannot begin an MPEG frame, whose first byte is 0xFF, so the frame walk has to end
    // where these bytes start. The file still opens, with a warning.
    withGarbage.insert(withGarbage.end(), 200, 0x33);
    lyrotest::writeFile(mp2, withGarbage);
    r = open(mp2);
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    // The whole list is compared, so a second warning would fail here too.
    EXPECT_EQ(r.file.raw.value("warnings").toList(),
              QVariantList{"Bytes after elementary frames are preserved exactly; no trailer is changed without "
                           "frame-boundary admission."});
}

TEST(OpenInspection, RefusesWhatItCannotOpenSoundly) {
    lyrotest::TempDir dir;
    using namespace id3test;
    // A file that is only a leading tag whose last 128 bytes begin "TAG".
    const Bytes onlyTag = tag(3, frame("TIT2", cat({B({0}), S("x"), S("TAG"), Bytes(125, 'y')}), 3));
    // The frame body is 1 + 1 + 3 + 125 = 130 bytes, so the final 128, "TAG" and 125 y's, lie
    // inside the leading tag and look like an ID3v1 tag at the same time.
    lyrotest::writeFile(dir / "tag.mp3", onlyTag);
    EXPECT_EQ(open(dir / "tag.mp3").message, "Leading and trailing tags overlap.");

    // Both header probes refuse: the legacy review's own refusal is the message.
    Bytes badHeader = lyrotest::readFile(lyrotest::makeAudio(dir / "bad.mp3"));
    // A full ten-byte ID3 header: the three letters, major version 5, revision 0, no flags and a
    // size of zero.
    const Bytes v5 = cat({S("ID3"), B({5, 0, 0, 0, 0, 0, 0})});
    badHeader.insert(badHeader.begin(), v5.begin(), v5.end());
    lyrotest::writeFile(dir / "bad.mp3", badHeader);
    tonewright::TagReply legacy;
    // The review is called directly with just the header bytes, and the callback fills legacy; its
    // error text then serves as the expected message.
    tagmason_legacy_review(v5.data(), v5.size(), nullptr, 0, &tonewright::receiveJsonAndBytes, &legacy);
    // Without this check two empty messages would compare equal below and the test would prove
    // nothing.
    ASSERT_FALSE(legacy.reply.value("error").toString().isEmpty());
    EXPECT_EQ(open(dir / "bad.mp3").message, legacy.reply.value("error").toString());

    // A truncated MP2 frame fails with the walk's reason.
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "mp2", (dir / "cut.mp2").string()});
    Bytes cut = lyrotest::readFile(dir / "cut.mp2");
    // One missing byte leaves the last frame shorter than its header says.
    cut.pop_back();
    lyrotest::writeFile(dir / "cut.mp2", cut);
    const FileResult r = open(dir / "cut.mp2");
    EXPECT_EQ(r.message, "Truncated elementary audio frame.");
    EXPECT_FALSE(r.cancelled);
}

// ---------------------------------------------------------------- admission and content

TEST(OpenInspection, AdmissionTable) {
    lyrotest::TempDir dir;
    // Creates a file of the given length without writing data and returns its path. The QFile
    // closes when the lambda returns, before the path is used.
    const auto sized = [&](const std::string &name, qint64 size) {
        QFile f(qpath(dir / name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_TRUE(f.resize(size)); // sparse
        return dir / name;
    };
    const fs::path mp3 = lyrotest::makeAudio(dir / "real.mp3");
    // The link points to a real MP3, so its refusal must come from being a link and not from what
    // it leads to.
    fs::create_symlink(mp3, dir / "link.mp3");
    fs::create_directory(dir / "folder.mp3");
    struct Case {
        fs::path path;
        const char *refusal; // "" admitted
    };
    const char *tooBig = "Choose an audio file smaller than 4 GiB.";
    const char *notRegular = "Choose a regular audio file, not a shortcut or symbolic link.";
    // 4294967296 is exactly 4 GiB and is admitted; one byte more is refused. An empty file gets
    // the same message as one that is too big. The ten-byte files hold no audio, yet UPPER.MP3 and
    // plus.mp+ pass, so admission does not judge contents and ignores the extension's case.
    for (const Case &c : {Case{sized("exact.mp3", 4294967296), ""}, Case{sized("over.flac", 4294967297), tooBig},
                          Case{sized("empty.wav", 0), tooBig}, Case{dir / "link.mp3", notRegular},
                          Case{dir / "folder.mp3", notRegular}, Case{dir / "missing.mp3", notRegular},
                          Case{sized("notes.txt", 10), "Choose a supported audio file."},
                          Case{sized("noext", 10), "Choose a supported audio file."},
                          Case{sized("UPPER.MP3", 10), ""}, Case{sized("plus.mp+", 10), ""}}) {
        SCOPED_TRACE(c.path.filename().string());
        EXPECT_EQ(tonewright::admitAudioFile(qpath(c.path)), QString::fromUtf8(c.refusal));
    }
    fs::remove(dir / "exact.mp3");
    fs::remove(dir / "over.flac");
}

TEST(OpenInspection, ContentMustMatchItsExtension) {
    lyrotest::TempDir dir;
    const fs::path upper = lyrotest::makeAudio(dir / "x.MP3", {"-f", "mp3"});
    const FileResult mp3 = open(upper);
    ASSERT_TRUE(mp3.ok) << mp3.message.toStdString();
    EXPECT_EQ(mp3.file.format, "MP3");
    // The lookup ignores case, and an extension that is not an elementary format gives an empty
    // string.
    EXPECT_EQ(tonewright::elementaryFormatForExtension("song.Ec3"), "EAC3");
    EXPECT_EQ(tonewright::elementaryFormatForExtension("song.flac"), "");

    // The -f option picks the container whatever the file name says, so this is FLAC data under a
    // .wav name.
    const fs::path flacAsWav = lyrotest::makeAudio(dir / "flac.wav", {"-f", "flac"});
    EXPECT_EQ(open(flacAsWav).message, "The file contents do not match its audio extension.");

    const fs::path opus = lyrotest::makeAudio(dir / "voice.ogg", {"-c:a", "libopus", "-f", "ogg"});
    const FileResult ogg = open(opus);
    ASSERT_TRUE(ogg.ok) << ogg.message.toStdString();
    // The format is named after the codec found inside, not after the .ogg extension.
    EXPECT_EQ(ogg.file.format, "Opus");
    // Here the audio proof is taken at open, unlike for the MP3 in the first test.
    EXPECT_FALSE(ogg.file.audioProof.isEmpty());
    EXPECT_TRUE(ogg.file.leadingBytes.isEmpty()); // kept for elementary files only
    // The same bytes that opened as .ogg are refused as .spx, so only the name decides.
    fs::copy_file(opus, dir / "voice.spx");
    EXPECT_EQ(open(dir / "voice.spx").message, "The file contents do not match its audio extension.");
}

// ---------------------------------------------------------------- change and cancel

TEST(OpenInspection, AFileRewrittenBetweenTheHashPassesIsRefused) {
    lyrotest::TempDir dir;
    const fs::path flac = lyrotest::makeAudio(dir / "a.flac");
    const auto size = static_cast<qint64>(fs::file_size(flac));
    tonewright::OpenInspectionHooks hooks;
    hooks.afterHashRead = [&](int pass, qint64 hashed) {
        // Acts only after the last read of pass 1, so the first digest covers the old bytes and
        // the second pass reads the new ones.
        if (pass != 1 || hashed != size) return;
        Bytes b = lyrotest::readFile(flac);
        b[b.size() / 2] ^= 0xFF; // same size, same first bytes
        lyrotest::writeFile(flac, b);
    };
    const FileResult r = open(flac, hooks);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "The file changed while opening. Open it again.");
    // A refused open must not hand back a partly filled snapshot.
    EXPECT_TRUE(r.file.path.isEmpty());
}

TEST(OpenInspection, AFileGrowingDuringTheFirstPassIsRefused) {
    lyrotest::TempDir dir;
    const fs::path wav = dir / "long.wav";
    // 40 seconds of mono 16-bit audio at the sine source's default 44100 Hz is about 3.5 MB, so
    // more reads follow the first mebibyte.
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=duration=40", "-c:a", "pcm_s16le", wav.string()});
    tonewright::OpenInspectionHooks hooks;
    hooks.afterHashRead = [&](int pass, qint64 hashed) {
        // Fires once, after the first 1 MiB of pass 1, while the rest of the file is still unread.
        // The hook must report exactly this count for the append to happen.
        if (pass == 1 && hashed == 1048576) {
            std::ofstream out(wav, std::ios::binary | std::ios::app);
            out << std::string(4096, 'x');
        }
    };
    EXPECT_EQ(open(wav, hooks).message, "The file changed while opening. Open it again.");
}

TEST(OpenInspection, ACancelBetweenHashReadsEndsTheOpen) {
    lyrotest::TempDir dir;
    const fs::path wav = dir / "long.wav";
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=duration=40", "-c:a", "pcm_s16le", wav.string()});
    for (int pass : {1, 2}) {
        SCOPED_TRACE(pass);
        // Each pass needs its own flag, because one left set from pass 1 would end the next open
        // before it reached pass 2.
        auto cancel = tonewright::makeCancelFlag();
        tonewright::OpenInspectionHooks hooks;
        hooks.afterHashRead = [&](int p, qint64 hashed) {
            if (p == pass && hashed == 1048576) cancel->store(true);
        };
        const FileResult r = inspectForOpen(qpath(wav), cancel, hooks);
        EXPECT_EQ(r.message, "Cancelled.");
        EXPECT_TRUE(r.cancelled);
        EXPECT_FALSE(r.ok);
    }
    auto cancel = tonewright::makeCancelFlag();
    // With the flag set before the call, the open must report the cancel without help from a hook.
    cancel->store(true);
    const FileResult before = inspectForOpen(qpath(wav), cancel);
    EXPECT_TRUE(before.cancelled);
}

} // namespace
