// The audio proof on ffmpeg-made files: metadata-only rewrites keep it (as
// ffmpeg's own packet MD5 agrees), audio changes change it, and every route's
// refusals carry their sentence.
#include "media/audio_proof.h"

#include "ape_bytes.h"
#include "dsd_files.h"
#include "fake_tools.h"

#include "media/tag_calls.h"

#include <QCryptographicHash>
#include <QFile>

using namespace mediatest;
using lyrotest::Bytes;

namespace {

// On success the proof is filled and the message empty; the refusals checked below compare the
// message.
struct Outcome {
    QByteArray proof;
    QString message;
};

// The format name is passed apart from the file, so a test can send one file down different
// routes. The default argument is evaluated per call, which gives each call a fresh, unset cancel
// flag.
Outcome prove(const fs::path &file, const char *format,
              const tonewright::CancelFlag &cancel = tonewright::makeCancelFlag()) {
    Outcome o;
    o.proof = tonewright::verifyAudioPreserved(qpath(file), cancel, o.message, QString::fromLatin1(format));
    return o;
}

// For files that must be accepted. It uses EXPECT because gtest's ASSERT macros cannot be used in
// a function that returns a value; damaged files go through prove instead, where a refusal is an
// allowed outcome.
QByteArray proofOf(const fs::path &file, const char *format) {
    const Outcome o = prove(file, format);
    EXPECT_TRUE(o.message.isEmpty()) << o.message.toStdString();
    EXPECT_FALSE(o.proof.isEmpty());
    return o.proof;
}

// XOR with a non-zero value is certain to change the byte, whatever it held, and at() throws if
// the offset lies outside the file.
void flipByte(const fs::path &file, std::size_t at) {
    Bytes bytes = lyrotest::readFile(file);
    bytes.at(at) ^= 0x5A;
    lyrotest::writeFile(file, bytes);
}

// The timebase of 1/1000 makes the marks milliseconds: two chapters of half a second that together
// fill the one-second sine.
fs::path chapterFile(const lyrotest::TempDir &dir) {
    const fs::path meta = dir / "chapters.txt";
    lyrotest::writeText(meta, ";FFMETADATA1\ntitle=Song\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=One\n"
                              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Two\n");
    return meta;
}

// ---------------------------------------------------------------- metadata-only rewrites

struct RewriteCase {
    // Becomes the suffix of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char *name;
    const char *extension;
    // Selects the proof's route and is case-sensitive; the extension above just makes ffmpeg
    // choose the container.
    const char *format;
    std::vector<std::string> encode; // after the lavfi input
};

// gtest finds this by argument lookup and prints the row's name in failures instead of the bytes
// of the struct.
void PrintTo(const RewriteCase &c, std::ostream *os) { *os << c.name; }

class AudioProof : public ::testing::TestWithParam<RewriteCase> {
protected:
    // Encodes the row's fixture into the test's folder. The output path is added last because
    // ffmpeg applies the options before a file name to that file.
    fs::path make(const std::string &name) {
        const RewriteCase &c = GetParam();
        const fs::path out = dir_ / (name + "." + c.extension);
        std::vector<std::string> args{"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        // The rows are built before a test and its folder exist, so they carry this placeholder,
        // which is swapped here for the path of a freshly written chapter file.
        for (std::string &a : args)
            if (a == "@chapters") a = chapterFile(dir_).string();
        args.push_back(out.string());
        lyrotest::ffmpeg(args);
        return out;
    }
    lyrotest::TempDir dir_;
};

TEST_P(AudioProof, AMetadataOnlyRewriteKeepsIt) {
    const fs::path original = make("original");
    const fs::path rewritten = dir_ / (std::string("rewritten.") + GetParam().extension);
    lyrotest::ffmpeg({"-i", original.string(), "-c", "copy", "-metadata", "title=A different title",
                      "-metadata", "artist=Someone", rewritten.string()});
    // Guards against an empty success: if the rewrite had produced identical bytes, equal proofs
    // would say nothing about metadata.
    ASSERT_NE(lyrotest::readFile(original), lyrotest::readFile(rewritten));
    ASSERT_EQ(lyrotest::audioMd5(original), lyrotest::audioMd5(rewritten)); // the outside judge
    EXPECT_EQ(proofOf(original, GetParam().format), proofOf(rewritten, GetParam().format));
}

TEST_P(AudioProof, OneChangedAudioByteChangesIt) {
    const fs::path file = make("file");
    const QByteArray before = proofOf(file, GetParam().format);
    // Two thirds in: inside the audio of every fixture, past headers and tags.
    flipByte(file, fs::file_size(file) * 2 / 3);
    const Outcome after = prove(file, GetParam().format);
    // The damaged file may either give another proof or be refused with an empty one. Both differ
    // from the earlier proof, which proofOf has checked to be non-empty, so prove is used here.
    EXPECT_NE(after.proof, before);
}

// In the M4A row the sine is input 0 and the chapter file input 1, which is why audio is mapped
// from 0 while metadata and chapters come from 1.
INSTANTIATE_TEST_SUITE_P(
    Formats, AudioProof,
    ::testing::Values(
        RewriteCase{"mp3", "mp3", "MP3", {"-c:a", "libmp3lame", "-metadata", "title=Song"}},
        RewriteCase{"flac", "flac", "Flac", {"-metadata", "title=Song"}},
        RewriteCase{"m4a_with_chapters", "m4a", "Mp4",
                    {"-i", "@chapters", "-map", "0:a", "-map_metadata", "1", "-map_chapters", "1", "-c:a", "aac"}},
        RewriteCase{"wavpack", "wv", "WavPack", {"-metadata", "title=Song"}}),
    [](const ::testing::TestParamInfo<RewriteCase> &row) { return std::string(row.param.name); });

TEST(AudioProofShape, StreamCopyProofIsTheHashAndTheSignature) {
    lyrotest::TempDir dir;
    const fs::path flac = lyrotest::makeAudio(dir / "a.flac");
    const QByteArray proof = proofOf(flac, "Flac");
    const auto md = lyrotest::runProcess("/usr/bin/ffmpeg", {"-v", "error", "-i", flac.string(), "-map", "0:a", "-c:a",
                                                             "copy", "-f", "hash", "-hash", "sha256", "-"});
    // ffmpeg's hash output is "SHA256=" followed by the digest: 7 characters to skip, then 64 hex
    // digits.
    const std::string line = md.out.substr(7, 64);
    EXPECT_EQ(proof.left(64).toStdString(), line);
    // The signature follows the hash directly, as compact JSON with its keys in alphabetical
    // order. The comparison is textual, so even a number turning into a string, such as channels
    // as "1", would change the proof.
    EXPECT_EQ(proof.mid(64).toStdString(),
              R"({"bits_per_raw_sample":"16","bits_per_sample":0,"channel_layout":"mono","channels":1,)"
              R"("codec_name":"flac","sample_fmt":"s16","sample_rate":"44100"})");
}

// ---------------------------------------------------------------- CAF: the info chunk is metadata

// Grows the "info" chunk by one entry ("comment" = `value`), moving the audio after it.
void growCafInfo(const fs::path &file, const std::string &value) {
    // A CAF file starts with an 8-byte header. Chunks follow, each with a 4-byte type and an
    // 8-byte big-endian size that does not count these 12 bytes.
    Bytes b = lyrotest::readFile(file);
    for (std::size_t at = 8; at + 12 <= b.size();) {
        const std::string type(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const std::uint64_t size = lyrotest::be64At(b, at + 4);
        if (type == "info") {
            // An entry is a key and a value, both ended by a zero byte. For the value "abc" that
            // is 8 + 4 = 12 bytes.
            Bytes entry = lyrotest::bytesOf("comment");
            entry.push_back(0);
            for (char ch : value) entry.push_back(static_cast<std::uint8_t>(ch));
            entry.push_back(0);
            // The new entry goes behind the existing ones. Insertion happens after the size and
            // count fields, so their offsets still hold when they are rewritten below.
            const std::size_t end = at + 12 + size;
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(end), entry.begin(), entry.end());
            const std::uint64_t grown = size + entry.size();
            // Writes the new size back big-endian: i = 0 takes the top byte with a shift of 56, i
            // = 7 the lowest with a shift of 0.
            for (int i = 0; i < 8; ++i) b[at + 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(grown >> (8 * (7 - i)));
            // The chunk's body opens with a 4-byte big-endian entry count, which has to rise by
            // one or readers would miss the added entry.
            const std::uint32_t count = (std::uint32_t(b[at + 12]) << 24 | std::uint32_t(b[at + 13]) << 16 |
                                         std::uint32_t(b[at + 14]) << 8 | b[at + 15]) + 1;
            for (int i = 0; i < 4; ++i) b[at + 12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(count >> (8 * (3 - i)));
            lyrotest::writeFile(file, b);
            return;
        }
        // A size of all ones marks a data chunk that runs to the end of the file. No chunk can
        // follow it, and adding it to the offset would wrap around.
        if (size == ~0ULL) break;
        at += 12 + size;
    }
    FAIL() << "no info chunk";
}

TEST(AudioProofCaf, AGrownInfoChunkKeepsItAndAnotherChunkChangesIt) {
    lyrotest::TempDir dir;
    // The title makes ffmpeg write an info chunk, which growCafInfo needs to find.
    const fs::path caf = lyrotest::makeAudio(dir / "a.caf", {"-metadata", "title=Song"});
    const QByteArray before = proofOf(caf, "Caf");
    EXPECT_NE(before.indexOf("|CAF="), -1);
    const std::string md5 = lyrotest::audioMd5(caf);
    growCafInfo(caf, "A comment that moves the audio data");
    // ffprobe reading the comment shows that the hand-edited file is still well formed, so the
    // equal proof below is not that of a broken file.
    EXPECT_EQ(lyrotest::probeTag(caf, "comment"), "A comment that moves the audio data");
    EXPECT_EQ(lyrotest::audioMd5(caf), md5);
    EXPECT_EQ(proofOf(caf, "Caf"), before);
    // The audio description chunk is part of the proof: bytes 8.. are "desc".
    flipByte(caf, 8 + 12 + 20); // desc: frames per packet
    // The changed byte is at 40: 8 of file header, 12 of chunk header, then 20 of the description
    // for sample rate (8), format (4), flags (4) and bytes per packet (4). The audio data is
    // untouched, so the difference has to come from the description.
    EXPECT_NE(prove(caf, "Caf").proof, before);
}

// ---------------------------------------------------------------- elementary streams

TEST(AudioProofElementary, Mp2BetweenTagsKeepsItsProofAcrossTagRewrites) {
    lyrotest::TempDir dir;
    const fs::path mp2 = dir / "a.mp2";
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=duration=1:sample_rate=24000", "-c:a", "mp2", mp2.string()});
    const Bytes audio = lyrotest::readFile(mp2);
    // Rebuilds the file from the same audio with an ID3v2.3 tag in front and, on request, an ID3v1
    // tag behind. The tag size is stored with 7 bits per byte: 200 becomes 1 and 72, 1000 becomes
    // 7 and 104. Two bytes are written, so tagBody must stay below 16'384.
    auto withTags = [&](std::size_t tagBody, bool id3v1) {
        Bytes b{'I', 'D', '3', 3, 0, 0, 0, 0, static_cast<std::uint8_t>(tagBody >> 7),
                static_cast<std::uint8_t>(tagBody & 0x7F)};
        b.resize(10 + tagBody, 0); // padding only: a valid empty tag
        b.insert(b.end(), audio.begin(), audio.end());
        // An ID3v1 tag is the last 128 bytes of a file and begins with "TAG"; zeros leave its
        // fields empty.
        if (id3v1) {
            Bytes tail(128, 0);
            tail[0] = 'T', tail[1] = 'A', tail[2] = 'G';
            b.insert(b.end(), tail.begin(), tail.end());
        }
        lyrotest::writeFile(mp2, b);
        return proofOf(mp2, "MP2");
    };
    const QByteArray plain = withTags(0, false);
    EXPECT_TRUE(plain.startsWith("RAWID3="));
    const QByteArray expected = QCryptographicHash::hash(
        QByteArray(reinterpret_cast<const char *>(audio.data()), static_cast<qsizetype>(audio.size())),
        QCryptographicHash::Sha256).toHex();
    // The prefix "RAWID3=" is 7 characters long, and the 64 hex digits after it must equal the
    // hash of the audio as it was before a tag was added.
    EXPECT_EQ(plain.mid(7, 64), expected);
    EXPECT_EQ(withTags(200, true), plain);
    EXPECT_EQ(withTags(1000, false), plain);

    // Relies on the file left by the last withTags call: 10 header bytes and 1000 of padding
    // precede the audio, so this offset is the middle of the audio.
    flipByte(mp2, 10 + 1000 + audio.size() / 2);
    EXPECT_NE(prove(mp2, "MP2").proof, plain);
    // Named as another elementary format.
    EXPECT_EQ(prove(mp2, "AC3").message, QStringLiteral("The encoded audio does not match its file extension."));
}

TEST(AudioProofElementary, FrameWalkFailuresAndExtentsCarryTheirSentence) {
    lyrotest::TempDir dir;
    const fs::path ac3 = dir / "a.ac3";
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "ac3", ac3.string()});
    Bytes bytes = lyrotest::readFile(ac3);
    // The last frame is now one byte shorter than its header says, so walking frame by frame runs
    // past the end of the file.
    bytes.pop_back();
    lyrotest::writeFile(ac3, bytes);
    EXPECT_EQ(prove(ac3, "AC3").message, QStringLiteral("Truncated elementary audio frame."));

    const fs::path tta = dir / "a.tta";
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-metadata", "title=T", tta.string()});
    const QByteArray before = proofOf(tta, "TTA");
    // TTA shares the proof form of the other elementary streams, here with a file that ffmpeg
    // tagged itself.
    EXPECT_TRUE(before.startsWith("RAWID3="));
}

// ---------------------------------------------------------------- stream checks

TEST(AudioProofStreams, VideoAndSecondAudioTracksAreRefused) {
    lyrotest::TempDir dir;
    const fs::path video = dir / "video.mp4";
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i", "color=c=red:s=32x32:d=1",
                      "-c:a", "aac", "-c:v", "mpeg4", video.string()});
    EXPECT_EQ(prove(video, "Mp4").message,
              QStringLiteral("Choose audio-only files; video and additional streams are protected."));
    // Both streams are audio, so the video refusal does not apply and the sentence about a single
    // audio stream is expected.
    const fs::path two = dir / "two.m4a";
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i", "sine=frequency=880:duration=1",
                      "-map", "0", "-map", "1", "-c:a", "aac", two.string()});
    EXPECT_EQ(prove(two, "Mp4").message, QStringLiteral("Choose a file with one supported audio stream."));
    // A cover picture is not another stream.
    const fs::path cover = dir / "cover.mp3";
    // The attached_pic disposition marks the PNG as a cover; ffprobe lists it as a video stream
    // all the same, which is why it needs an exception.
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-i", lyrotest::makePng(dir / "c.png").string(),
                      "-map", "0", "-map", "1", "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic",
                      cover.string()});
    EXPECT_TRUE(prove(cover, "MP3").message.isEmpty());
    // The M4A chapter text track passes only as "Mp4".
    const fs::path chapters = dir / "chapters.m4a";
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-i", chapterFile(dir).string(), "-map", "0:a",
                      "-map_chapters", "1", "-c:a", "aac", chapters.string()});
    EXPECT_TRUE(prove(chapters, "Mp4").message.isEmpty());
    // The same file is refused under another format name, so the allowance depends on the name
    // passed in and not on what the file contains.
    EXPECT_EQ(prove(chapters, "Aac").message,
              QStringLiteral("Choose audio-only files; video and additional streams are protected."));
}

TEST(AudioProofStreams, MissingToolsAreNamed) {
    lyrotest::TempDir dir;
    const fs::path flac = lyrotest::makeAudio(dir / "a.flac");
    {
        // Each block narrows PATH to a folder with the listed tools, and the guard restores it at
        // the end of the block. The FLAC file is made beforehand, with PATH intact.
        PathGuard path(toolFolder(dir, "probe-only", {"ffprobe"}));
        EXPECT_EQ(prove(flac, "Flac").message,
                  QStringLiteral("FFmpeg is required to verify audio preservation for this format."));
    }
    {
        PathGuard path(toolFolder(dir, "mpeg-only", {"ffmpeg"}));
        EXPECT_EQ(prove(flac, "Flac").message, QStringLiteral("FFprobe is required to verify audio properties."));
    }
    {
        // The trailer-tag formats need no tool at all.
        PathGuard path(toolFolder(dir, "none", {}));
        // This file is created while PATH leads to no tools, so makeAudio must not depend on PATH
        // to find its encoder.
        const fs::path wv = lyrotest::makeAudio(dir / "a.wv", {"-metadata", "title=Song"});
        EXPECT_TRUE(prove(wv, "WavPack").message.isEmpty());
    }
}

TEST(AudioProofStreams, ToolFailuresAndCancel) {
    lyrotest::TempDir dir;
    lyrotest::writeText(dir / "noise.bin", std::string(4096, 'z'));
    // Bytes that are no media yield no audio stream, and zero streams get the same sentence as
    // two.
    EXPECT_EQ(prove(dir / "noise.bin", "Flac").message, QStringLiteral("Choose a file with one supported audio stream."));
    auto cancel = tonewright::makeCancelFlag();
    // The flag is set before the call, so the outcome does not hang on timing.
    cancel->store(true);
    const fs::path flac = lyrotest::makeAudio(dir / "a.flac");
    EXPECT_EQ(prove(flac, "Flac", cancel).message,
              QStringLiteral("Audio property verification cancelled or exceeded its bounds."));
    const fs::path wv = lyrotest::makeAudio(dir / "a.wv");
    // The different sentence shows that WavPack is handled on its own route and does not reach the
    // property check that answered for FLAC.
    EXPECT_EQ(prove(wv, "WavPack", cancel).message, QStringLiteral("Cancelled."));
    // The lower-case name is not the trailer-tag route.
    EXPECT_NE(proofOf(wv, "wavpack"), proofOf(wv, "WavPack"));
}

// ---------------------------------------------------------------- trailer tags

TEST(AudioProofTrailer, ApeTrailersAreMeasuredStrictly) {
    lyrotest::TempDir dir;
    using namespace apetest;
    const Bytes audio = apetest::audio(400);
    // One row per trailer shape. Accepted rows must all hash to the same 400 bytes of audio,
    // whatever tags surround them.
    struct Case {
        const char *name;
        Bytes bytes;
        const char *error; // nullptr: hashes the audio alone
    };
    Bytes id3 = id3v1();
    // In the flag rows 0x20000000 is the APE bit for "this is the header" and 0x80000000 the bit
    // for "the tag has a header". A size of 32 with no items covers the footer alone, so in the
    // second of these rows audio bytes stand where the announced header should be.
    for (const Case &c : {
             Case{"footer only", cat({audio, tag({item("Title", "A")}, {.header = false, .footerFlags = 0})}), nullptr},
             Case{"header and footer and ID3v1", cat({audio, tag({item("Title", "Longer")}), id3}), nullptr},
             Case{"no tag", audio, nullptr},
             Case{"version 1000", cat({audio, tag({}, {.version = 1000})}), "Unsupported APE trailer extent."},
             Case{"a header flagged as footer", cat({audio, frame(32, 0, 0x20000000u)}), "Unsupported APE trailer extent."},
             Case{"announced header missing", cat({audio, frame(32, 0, 0x80000000u)}), "Missing APE tag header."},
             Case{"only tags", tag({item("Title", "A")}), "No audio payload found."},
         }) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "t.ape";
        lyrotest::writeFile(file, c.bytes);
        const Outcome o = prove(file, "Ape");
        if (c.error == nullptr) {
            EXPECT_EQ(o.proof, QCryptographicHash::hash(QByteArray(reinterpret_cast<const char *>(audio.data()), 400),
                                                        QCryptographicHash::Sha256)
                                   .toHex());
        } else {
            EXPECT_EQ(o.message, QString::fromLatin1(c.error));
            EXPECT_TRUE(o.proof.isEmpty());
        }
    }
}

// ---------------------------------------------------------------- TAK

// ffmpeg cannot write TAK: the stream is test-built, and fake tools stand in for
// ffprobe's description and ffmpeg's decoded-sample hash.
class AudioProofTak : public ::testing::Test {
protected:
    // The fake ffprobe also lists an attachment stream, which must not count as an additional
    // stream. The fake ffmpeg pads 7 with zeros to 64 digits, the length of a real SHA-256, and
    // gives that answer for whatever input it gets.
    void SetUp() override {
        folder_ = dir_ / "bin";
        fs::create_directories(folder_);
        writeScript(folder_ / "ffprobe",
                    R"(printf '{"streams":[{"codec_type":"audio","codec_name":"tak","sample_rate":"44100","channels":2},)"
                    R"({"codec_type":"attachment","codec_name":"bin_data"}]}')");
        writeScript(folder_ / "ffmpeg", "printf 'SHA256=%064d\\n' 7");
    }
    // The fakes are on PATH just for the call to prove. The same file is overwritten between
    // calls, so two proofs differ through the bytes passed in.
    Outcome proveTak(const Bytes &bytes) {
        lyrotest::writeFile(dir_ / "a.tak", bytes);
        PathGuard path(folder_);
        return prove(dir_ / "a.tak", "Tak");
    }
    lyrotest::TempDir dir_;
    fs::path folder_;
};

QByteArray digestOf(const Bytes &b) {
    return QCryptographicHash::hash(QByteArray(reinterpret_cast<const char *>(b.data()), static_cast<qsizetype>(b.size())),
                                    QCryptographicHash::Sha256)
        .toHex();
}

TEST_F(AudioProofTak, TheApeTagIsLeftOutAndTheRestHashed) {
    using namespace apetest;
    const Outcome a = proveTak(takStream(tag({item("Title", "A")})));
    ASSERT_TRUE(a.message.isEmpty()) << a.message.toStdString();
    // The proof joins the hash of the file without its APE tag, ffmpeg's line for the decoded
    // samples, and the audio stream's properties as sorted JSON. The last two come from the fakes
    // and stay constant, so the comparisons below test the first part.
    EXPECT_EQ(a.proof, "TAK=" + digestOf(takStream()) + "|PCM=SHA256=" + QByteArray(63, '0') + "7" +
                           R"({"channels":2,"codec_name":"tak","sample_rate":"44100"})");
    // A rewritten tag of another size, or no tag at all (a first write), keeps it.
    EXPECT_EQ(proveTak(takStream(tag({item("Title", "A much longer title"), item("Artist", "B")}))).proof, a.proof);
    EXPECT_EQ(proveTak(takStream()).proof, a.proof);
    // An ID3v1 tail after the tag is not part of the APE range.
    EXPECT_EQ(proveTak(takStream(cat({tag({item("Title", "A")}), id3v1()}))).proof.mid(4, 64),
              digestOf(cat({takStream(), id3v1()})));
    // One changed audio byte.
    Bytes changed = apetest::audio();
    // The fake ffmpeg reports the same decoded hash as before, so the change has to show in the
    // hash of the file's bytes.
    changed[10] ^= 1;
    EXPECT_NE(proveTak(takStream(tag({item("Title", "A")}), changed)).proof, a.proof);
}

TEST_F(AudioProofTak, RefusalsCarryTheirSentence) {
    using namespace apetest;
    // Not TAK at all: the adapter's own sentence.
    lyrotest::writeFile(dir_ / "x.tak", Bytes(64, 'x'));
    QFile device(qpath(dir_ / "x.tak"));
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    // The expected sentence is fetched from the inspection itself, so the test checks that it is
    // passed on unchanged and does not depend on its wording.
    const QString adapterSays =
        tonewright::inspectMediaFile(device, std::nullopt, tonewright::makeCancelFlag()).value("error").toString();
    // Without this, two empty messages would compare equal and the refusal would go untested.
    ASSERT_FALSE(adapterSays.isEmpty());
    EXPECT_EQ(proveTak(Bytes(64, 'x')).message, adapterSays);

    // The program's error output is appended as it came, including the final newline.
    writeScript(folder_ / "ffmpeg", "echo 'tak: invalid frame' >&2; exit 1");
    EXPECT_EQ(proveTak(takStream()).message, QStringLiteral("TAK decode verification failed: tak: invalid frame\n"));
    // The exit status is 0 here but the digest is not 64 digits long. Nothing was written to the
    // error output, so the sentence ends after the colon.
    writeScript(folder_ / "ffmpeg", "printf 'SHA256=short\\n'");
    EXPECT_EQ(proveTak(takStream()).message, QStringLiteral("TAK decode verification failed: "));
    writeScript(folder_ / "ffprobe", R"(printf '{"streams":[{"codec_type":"audio","codec_name":"flac"}]}')");
    // The fake ffmpeg is still the one with the short digest, yet the codec sentence is returned:
    // the stream check answers ahead of the decode check.
    EXPECT_EQ(proveTak(takStream()).message, QStringLiteral("Expected a TAK audio stream."));
}

// ---------------------------------------------------------------- DSDIFF and DSF suffixes

TEST(AudioProofDsd, DffProofCarriesItsIdentity) {
    lyrotest::TempDir dir;
    const fs::path folder = dir / "bin";
    fs::create_directories(folder);
    writeScript(folder / "ffprobe",
                R"(printf '{"streams":[{"codec_type":"audio","codec_name":"dsd_msbf","sample_rate":"352800"}]}')");
    // Both tools give fixed answers, so a difference between two proofs in this test comes from
    // the bytes of the file.
    writeScript(folder / "ffmpeg", "printf 'SHA256=%064d\\n' 1");
    PathGuard path(folder);
    lyrotest::DffSpec spec;
    lyrotest::writeFile(dir / "a.dff", lyrotest::buildDff(spec));
    const QByteArray a = proofOf(dir / "a.dff", "Dff");
    // "|DFF=" is 5 characters and the digest 64, so starting 69 from the end means that this part
    // closes the proof.
    EXPECT_EQ(a.indexOf("|DFF="), a.size() - 69);
    // The rebuilt file differs from the first by its title alone, which is metadata and must leave
    // the proof as it was.
    spec.title = "Title";
    lyrotest::writeFile(dir / "a.dff", lyrotest::buildDff(spec));
    EXPECT_EQ(proofOf(dir / "a.dff", "Dff"), a);
    lyrotest::writeFile(dir / "a.dff", Bytes(20, 0));
    EXPECT_EQ(prove(dir / "a.dff", "Dff").message, QStringLiteral("Invalid DFF Form."));

    // DSF: the size and metadata pointer fields are outside the hash.
    Bytes dsf = lyrotest::buildDsf({});
    lyrotest::writeFile(dir / "a.dsf", dsf);
    const QByteArray d = proofOf(dir / "a.dsf", "Dsf");
    // Bytes 12 to 19 hold the file size and 20 to 27 the metadata pointer. Both are turned into
    // nonsense, and the file must still be accepted with the same proof.
    for (std::size_t i = 12; i < 28; ++i) dsf[i] ^= 0xFF;
    lyrotest::writeFile(dir / "a.dsf", dsf);
    EXPECT_EQ(proofOf(dir / "a.dsf", "Dsf"), d);
    // The two fields keep their altered values, so this one byte is the sole difference from the
    // file accepted just before.
    dsf[100] ^= 1;
    lyrotest::writeFile(dir / "a.dsf", dsf);
    EXPECT_NE(prove(dir / "a.dsf", "Dsf").proof, d);
}

} // namespace
