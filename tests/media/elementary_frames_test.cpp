// The frame walk over ffmpeg-made MP2, AC-3, E-AC-3 and TTA files, what may
// follow the frames, and the header rules on hand-made bytes.
#include "media/elementary_frames.h"
#include "media/elementary_scan.h"

#include "fake_tools.h"

#include <QFile>

using namespace mediatest;
using lyrotest::Bytes;
using tonewright::ElementaryScan;

namespace {

// Pairs the scan with the error text, because verifyElementaryFrames returns one and writes the
// other through a reference, and most tests check both.
struct Walk {
    ElementaryScan scan;
    QString error;
};

// Opens the file read-only and runs one verification from the given absolute offset. The open
// check is non-fatal, so a failed open is recorded and the walk still runs. The device closes on
// return, which leaves the test free to rewrite the same path before the next walk. The default
// argument makes a fresh, unset cancel flag for each call.
Walk walk(const fs::path &file, qint64 offset, const QString &format,
          const tonewright::CancelFlag &cancel = tonewright::makeCancelFlag()) {
    QFile device(qpath(file));
    EXPECT_TRUE(device.open(QIODevice::ReadOnly));
    Walk w;
    // A non-empty starting text means that the isEmpty() check in WalksToTheFileEnd passes only if
    // the verifier clears the error itself on success.
    w.error = QStringLiteral("not cleared");
    w.scan = tonewright::verifyElementaryFrames(device, offset, format, cancel, w.error);
    return w;
}

// Has ffmpeg synthesise one second of a 440 Hz sine at the given rate and encode it. The extra
// arguments go after the input and before the output path, so ffmpeg applies them to the output,
// as with the -metadata pair of the TTA tests.
fs::path encode(const lyrotest::TempDir &dir, const std::string &name, int rate, const std::string &codec,
                const std::string &muxer, std::vector<std::string> extra = {}) {
    const fs::path out = dir / name;
    std::vector<std::string> args{"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=" + std::to_string(rate),
                                  "-c:a", codec};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-f", muxer, out.string()});
    lyrotest::ffmpeg(args);
    return out;
}

// Rewrites the file in place with the bytes added, so a test that needs the length of the audio
// alone must read file_size before it calls this.
void append(const fs::path &file, const Bytes &bytes) {
    Bytes all = lyrotest::readFile(file);
    all.insert(all.end(), bytes.begin(), bytes.end());
    lyrotest::writeFile(file, all);
}

// An ID3v1 tag is exactly 128 bytes and begins with TAG. The other fields stay zero, so the tests
// rest on the marker and the size alone.
Bytes id3v1Tail() {
    Bytes tail(128, 0);
    tail[0] = 'T', tail[1] = 'A', tail[2] = 'G';
    return tail;
}

struct StreamCase {
    const char *name;
    int rate;
    const char *codec;
    const char *muxer;
    const char *format;
};

// GoogleTest finds this overload through the argument's type and uses it to label the parameter,
// in place of a dump of the struct's bytes.
void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

// Encodes the row's stream on request into a folder owned by the test instance, so rows that share
// a muxer, such as the two MP2 ones, do not meet at the same path. The format given to the walk is
// the row's own upper-case string and is not derived from the file name.
class ElementaryFrames : public ::testing::TestWithParam<StreamCase> {
protected:
    fs::path make() {
        const StreamCase &c = GetParam();
        return encode(dir_, std::string("a.") + c.muxer, c.rate, c.codec, c.muxer);
    }
    QString format() const { return QString::fromLatin1(GetParam().format); }
    lyrotest::TempDir dir_;
};

TEST_P(ElementaryFrames, WalksToTheFileEnd) {
    const fs::path file = make();
    const Walk w = walk(file, 0, format());
    EXPECT_TRUE(w.error.isEmpty()) << w.error.toStdString();
    EXPECT_TRUE(w.scan.valid);
    // audioEnd is an exclusive offset from the start of the file, so with nothing after the last
    // frame it equals the file size.
    EXPECT_EQ(w.scan.audioEnd, static_cast<qint64>(fs::file_size(file)));
    EXPECT_FALSE(w.scan.id3v1Trailer || w.scan.trailingBytes || w.scan.apeTrailer);
}

TEST_P(ElementaryFrames, AnId3v1TagAfterTheFramesIsATrailer) {
    const fs::path file = make();
    const auto audio = static_cast<qint64>(fs::file_size(file));
    append(file, id3v1Tail());
    const Walk w = walk(file, 0, format());
    EXPECT_TRUE(w.scan.valid && w.scan.id3v1Trailer);
    EXPECT_FALSE(w.scan.trailingBytes);
    EXPECT_EQ(w.scan.audioEnd, audio);
}

TEST_P(ElementaryFrames, WhatFollowsTheFramesEndsTheWalk) {
    struct Tail {
        const char *name;
        Bytes bytes;
    };
    // One byte more than a tag: TAG at the front is not enough, the remainder must also be exactly
    // 128 bytes long to count as an ID3v1 trailer. Here all 129 bytes count as trailing data.
    Bytes tag129 = id3v1Tail();
    tag129.push_back(0);
    // The three-byte tail begins like an MPEG-2 Layer II header (FF F5), but a header needs 7
    // bytes to be parsed. It therefore counts as trailing data, not as a truncated frame.
    for (const Tail &t : {Tail{"garbage", Bytes(300, 0x55)}, Tail{"129 bytes beginning TAG", tag129},
                          Tail{"fewer than 7 bytes", Bytes{0xFF, 0xF5, 0x00}}}) {
        SCOPED_TRACE(t.name);
        // Encodes again on each pass, because append changed the file of the pass before; the
        // length is then taken before the new tail goes on.
        const fs::path file = make();
        const auto audio = static_cast<qint64>(fs::file_size(file));
        append(file, t.bytes);
        const Walk w = walk(file, 0, format());
        EXPECT_TRUE(w.scan.valid && w.scan.trailingBytes);
        EXPECT_FALSE(w.scan.id3v1Trailer);
        EXPECT_EQ(w.scan.audioEnd, audio);
    }
}

TEST_P(ElementaryFrames, RefusesWhatIsNotWholeFrames) {
    const fs::path file = make();
    const Bytes whole = lyrotest::readFile(file);
    // A truncated last frame.
    lyrotest::writeFile(file, Bytes(whole.begin(), whole.end() - 1));
    // The last header is intact and announces one byte more than the file holds. That makes it a
    // truncation error, unlike unknown bytes after a whole frame, which leave the scan valid.
    Walk w = walk(file, 0, format());
    EXPECT_EQ(w.error, QStringLiteral("Truncated elementary audio frame."));
    EXPECT_FALSE(w.scan.valid);
    // A refused walk reports 0, not the end of the whole frames it passed before the cut one.
    EXPECT_EQ(w.scan.audioEnd, 0);
    // Garbage right after the leading tag.
    Bytes garbage(64, 0x11);
    garbage.insert(garbage.end(), whole.begin(), whole.end());
    lyrotest::writeFile(file, garbage);
    // Unknown bytes are tolerated after at least one frame, but at the starting offset they are an
    // error: the walk does not search ahead for the real frames 64 bytes further on.
    w = walk(file, 0, format());
    EXPECT_EQ(w.error, QStringLiteral("No matching elementary audio frame after the leading tag."));
    // The audio offset past the walkable extent.
    w = walk(file, static_cast<qint64>(garbage.size()), format());
    // An offset equal to the file size leaves nothing to walk and is refused just like a negative
    // one.
    EXPECT_EQ(w.error, QStringLiteral("Invalid elementary audio extent."));
    w = walk(file, -1, format());
    EXPECT_EQ(w.error, QStringLiteral("Invalid elementary audio extent."));
    // A set cancel flag.
    auto cancel = tonewright::makeCancelFlag();
    cancel->store(true);
    // Offset 64 skips the garbage and lands on the first real frame, so the error can come from
    // the flag alone and not from a failed match.
    w = walk(file, 64, format(), cancel);
    EXPECT_EQ(w.error, QStringLiteral("Cancelled."));
}

// The rates reach different length rules: 24 kHz makes MP2 use the MPEG-2 low-rate tables, and at
// 44.1 kHz the ideal MP2 and AC-3 frame lengths are not whole, so frame sizes can vary within a
// stream. The last argument names the tests, which is why row names hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Streams, ElementaryFrames,
                         ::testing::Values(StreamCase{"mp2_24kHz", 24000, "mp2", "mp2", "MP2"},
                                           StreamCase{"mp2_44kHz", 44100, "mp2", "mp2", "MP2"},
                                           StreamCase{"ac3_32kHz", 32000, "ac3", "ac3", "AC3"},
                                           StreamCase{"ac3_44kHz", 44100, "ac3", "ac3", "AC3"},
                                           StreamCase{"ac3_48kHz", 48000, "ac3", "ac3", "AC3"},
                                           StreamCase{"eac3_48kHz", 48000, "eac3", "eac3", "EAC3"}),
                         [](const ::testing::TestParamInfo<StreamCase> &row) { return std::string(row.param.name); });

TEST(ElementaryFramesWalk, StartsAfterALeadingTag) {
    lyrotest::TempDir dir;
    const fs::path file = encode(dir, "a.mp2", 24000, "mp2", "mp2");
    // An ID3v2.4 header is 10 bytes, and its last four hold the size of the body without the
    // header. A body of 20 gives 10 + 20 = 30 bytes, the offset passed to the walk.
    Bytes withTag = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};
    withTag.resize(30, 0);
    const Bytes audio = lyrotest::readFile(file);
    withTag.insert(withTag.end(), audio.begin(), audio.end());
    lyrotest::writeFile(file, withTag);
    const Walk w = walk(file, 30, QStringLiteral("MP2"));
    EXPECT_TRUE(w.scan.valid);
    // The end is still counted from the start of the file, so it includes the 30 tag bytes.
    EXPECT_EQ(w.scan.audioEnd, static_cast<qint64>(withTag.size()));
    // The same bytes walked as AC-3 have no frame.
    EXPECT_EQ(walk(file, 30, QStringLiteral("AC3")).error,
              QStringLiteral("No matching elementary audio frame after the leading tag."));
}

// ---------------------------------------------------------------- header rules

struct HeaderCase {
    const char *name;
    Bytes header;
    const char *format;
    // Whole frame in bytes, header included; 0 stands for a header that the parser refuses.
    int length;
};

void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }

class ElementaryFrameHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ElementaryFrameHeader, AnnouncesItsLength) {
    const HeaderCase &c = GetParam();
    // The size is passed explicitly because the headers contain zero bytes, at which a length
    // taken from a C string would stop.
    const QByteArray bytes(reinterpret_cast<const char *>(c.header.data()), static_cast<qsizetype>(c.header.size()));
    EXPECT_EQ(tonewright::parseElementaryFrameHeader(bytes, QString::fromLatin1(c.format)), c.length);
}

// AC-3 header: sync, CRC, fscod|frmsizecod, bsid<<3|bsmod.
Bytes ac3(std::uint8_t codes, std::uint8_t bsid) { return {0x0B, 0x77, 0, 0, codes, static_cast<std::uint8_t>(bsid << 3), 0}; }
// E-AC-3 header: sync, strmtyp|substreamid|frmsiz (11 bits), fscod|..., bsid<<3.
Bytes eac3(std::uint8_t b2, std::uint8_t b3, std::uint8_t b4, std::uint8_t bsid) {
    // The top two bits of b2 are the stream type, and its low three bits with b3 form frmsiz. A
    // frame is 2 * (frmsiz + 1) bytes: 00 FF gives 2 * 256 = 512, and 07 FF gives 2 * 2048 = 4096.
    // The closing zero brings the header to the 7 bytes the parser needs.
    return {0x0B, 0x77, b2, b3, b4, static_cast<std::uint8_t>(bsid << 3), 0};
}

// An AC-3 frame covers 1536 samples, so 32 kbit/s at 48 kHz takes 128 bytes. At 44.1 kHz the same
// rate needs 139.3 bytes, hence 138 for the even size code and 140 for the odd one. In E-AC-3,
// 0xE0 sets fscod to 3 and moves the rate to the next two bits; 0xF0 sets those to 3 as well,
// which is reserved. The last row shows that the format name is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Rules, ElementaryFrameHeader,
    ::testing::Values(
        // MPEG-1 Layer II, 192 kbit/s, 48 kHz: 144000 * 192 / 48000 = 576; padding adds one.
        HeaderCase{"mpeg1_192k_48k", {0xFF, 0xFD, 0xA4, 0, 0, 0, 0}, "MP2", 576},
        HeaderCase{"mpeg1_padded", {0xFF, 0xFD, 0xA6, 0, 0, 0, 0}, "MP2", 577},
        // MPEG-1 at 44.1 kHz, 128 kbit/s: floor(417.96) = 417.
        HeaderCase{"mpeg1_128k_44k", {0xFF, 0xFD, 0x80, 0, 0, 0, 0}, "MP2", 417},
        // MPEG-2 (low rates), 64 kbit/s at 24 kHz: 384.
        HeaderCase{"mpeg2_64k_24k", {0xFF, 0xF5, 0x84, 0, 0, 0, 0}, "MP2", 384},
        // MPEG-2.5, 8 kbit/s at 8 kHz: 144.
        HeaderCase{"mpeg25_8k_8k", {0xFF, 0xE5, 0x18, 0, 0, 0, 0}, "MP2", 144},
        HeaderCase{"free_format", {0xFF, 0xFD, 0x04, 0, 0, 0, 0}, "MP2", 0},
        HeaderCase{"bad_rate_index", {0xFF, 0xFD, 0xF4, 0, 0, 0, 0}, "MP2", 0},
        HeaderCase{"sampling_index_3", {0xFF, 0xFD, 0xAC, 0, 0, 0, 0}, "MP2", 0},
        HeaderCase{"reserved_version", {0xFF, 0xED, 0xA4, 0, 0, 0, 0}, "MP2", 0},
        HeaderCase{"layer_three", {0xFF, 0xFB, 0xA4, 0, 0, 0, 0}, "MP2", 0},
        HeaderCase{"six_bytes", {0xFF, 0xFD, 0xA4, 0, 0, 0}, "MP2", 0},
        HeaderCase{"ac3_48k_32k", ac3(0x00, 8), "AC3", 128},
        HeaderCase{"ac3_44k_even", ac3(0x40, 8), "AC3", 138},
        HeaderCase{"ac3_44k_odd", ac3(0x41, 8), "AC3", 140},
        HeaderCase{"ac3_32k_640k", ac3(0x80 | 37, 8), "AC3", 3840},
        HeaderCase{"ac3_size_code_38", ac3(38, 8), "AC3", 0},
        HeaderCase{"ac3_rate_code_3", ac3(0xC0, 8), "AC3", 0},
        HeaderCase{"ac3_bsid_16_is_not_ac3", ac3(0x00, 16), "AC3", 0},
        HeaderCase{"eac3_bsid_16", eac3(0x00, 0xFF, 0x00, 16), "EAC3", 512},
        HeaderCase{"eac3_bsid_10_is_not_eac3", eac3(0x00, 0xFF, 0x00, 10), "EAC3", 0},
        HeaderCase{"eac3_stream_type_3", eac3(0xC0, 0xFF, 0x00, 16), "EAC3", 0},
        HeaderCase{"eac3_reduced_rate", eac3(0x07, 0xFF, 0xE0, 16), "EAC3", 4096},
        HeaderCase{"eac3_reduced_rate_code_3", eac3(0x00, 0xFF, 0xF0, 16), "EAC3", 0},
        HeaderCase{"tta_has_no_frame_headers", ac3(0x00, 8), "TTA", 0},
        HeaderCase{"other_format", ac3(0x00, 8), "ac3", 0}),
    [](const ::testing::TestParamInfo<HeaderCase> &row) { return std::string(row.param.name); });

TEST(ElementaryFramesCrc, IsTheIeeeCrc32) {
    // This is the published check value of CRC-32 for these nine digits. Empty input gives 0
    // because the initial and the final inversion cancel out.
    EXPECT_EQ(tonewright::crc32(QByteArrayLiteral("123456789")), 0xCBF43926u);
    EXPECT_EQ(tonewright::crc32(QByteArray()), 0u);
}

// The frame bound on memory: E-AC-3 frames of 8 bytes make 2,000,000 frames small.
TEST(ElementaryFramesWalk, TwoMillionFramesAreTheBound) {
    const Bytes frame = eac3(0x00, 0x03, 0x00, 16); // 2 * (3 + 1) = 8 bytes
    Bytes stream;
    // Leaves room for one frame more than the loop writes, so the byte added later does not
    // reallocate 16 MB.
    stream.reserve(2000001 * 8);
    for (int i = 0; i < 2000000; ++i) {
        stream.insert(stream.end(), frame.begin(), frame.end());
        stream.push_back(0);
    }
    std::string error;
    tonewright::MemorySource exact(stream);
    const auto ok = tonewright::elementary::scan(exact, 0, tonewright::elementary::Kind::Eac3, error);
    EXPECT_TRUE(ok.valid) << error;
    EXPECT_EQ(ok.audioEnd, static_cast<std::int64_t>(stream.size()));
    // A single leftover byte would normally be trailing data. After 2,000,000 frames it is refused
    // instead, so the bound applies as soon as data remains, before that data is classified.
    stream.push_back(0);
    tonewright::MemorySource more(stream);
    const auto refused = tonewright::elementary::scan(more, 0, tonewright::elementary::Kind::Eac3, error);
    EXPECT_FALSE(refused.valid);
    EXPECT_EQ(error, "Elementary audio frame count exceeds bounds.");
}

// ---------------------------------------------------------------- TTA

class ElementaryFramesTta : public ::testing::Test {
protected:
    // ffmpeg's TTA at 48 kHz (50,155 samples a frame) with its APEv2 tag.
    fs::path make() { return encode(dir_, "a.tta", 48000, "tta", "tta", {"-metadata", "title=Song"}); }
    lyrotest::TempDir dir_;
};

TEST_F(ElementaryFramesTta, FfmpegTtaEndsInItsApeTag) {
    const fs::path file = make();
    const Walk w = walk(file, 0, QStringLiteral("TTA"));
    EXPECT_TRUE(w.scan.valid) << w.error.toStdString();
    // An APEv2 tag sets both flags: apeTrailer says what was recognised, trailingBytes that
    // something other than an ID3v1 tag follows the audio.
    EXPECT_TRUE(w.scan.apeTrailer);
    EXPECT_TRUE(w.scan.trailingBytes); // the APEv2 tag is not audio
    EXPECT_FALSE(w.scan.id3v1Trailer);
    // The audio ends where the tag's header begins.
    const Bytes bytes = lyrotest::readFile(file);
    const std::string text(bytes.begin(), bytes.end());
    // The marker stands in the tag's header and again in its footer; find returns the first, which
    // is where the audio stops.
    EXPECT_EQ(w.scan.audioEnd, static_cast<qint64>(text.find("APETAGEX")));
}

TEST_F(ElementaryFramesTta, AnId3v1AfterTheApeTagSetsAllThree) {
    const fs::path file = make();
    append(file, id3v1Tail());
    const Walk w = walk(file, 0, QStringLiteral("TTA"));
    EXPECT_TRUE(w.scan.valid && w.scan.apeTrailer && w.scan.id3v1Trailer && w.scan.trailingBytes);
}

TEST_F(ElementaryFramesTta, AFlippedSeekTableByteFailsItsCrc) {
    const fs::path file = make();
    Bytes bytes = lyrotest::readFile(file);
    // The TTA1 header takes 22 bytes with its own CRC, so this change leaves the header intact and
    // only the seek table's CRC can fail.
    bytes[22] ^= 0x01; // first seek-table entry
    lyrotest::writeFile(file, bytes);
    EXPECT_EQ(walk(file, 0, QStringLiteral("TTA")).error, QStringLiteral("Invalid TTA seek table CRC."));
}

TEST_F(ElementaryFramesTta, RefusesBrokenStructure) {
    const Bytes good = lyrotest::readFile(make());
    struct Case {
        const char *name;
        Bytes bytes;
        const char *error;
    };
    Bytes badHeaderCrc = good;
    // Bytes 18 to 21 store the header CRC, so the fields stay good and just the stored value is
    // wrong.
    badHeaderCrc[18] ^= 1;
    Bytes noSignature = good;
    // This breaks the header CRC too, yet the expected error is the missing signature, so the
    // signature has to be checked first.
    noSignature[0] = 'X';
    // Holds the 22-byte header and three bytes of the seek table, less than one 4-byte entry.
    const Bytes cut(good.begin(), good.begin() + 25);
    // Everything but the tag and the last frame byte: the table promises more than is there.
    const std::string text(good.begin(), good.end());
    const Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(text.find("APETAGEX")) - 1);
    for (const Case &c : {Case{"header CRC", badHeaderCrc, "Unsupported TTA PCM header or CRC."},
                          Case{"signature", noSignature, "Missing TTA1 header."},
                          Case{"25 bytes", cut, "Invalid TTA header extent."},
                          Case{"last frame cut", truncated, "Truncated TTA encoded frame."}}) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir_ / "case.tta";
        lyrotest::writeFile(file, c.bytes);
        const Walk w = walk(file, 0, QStringLiteral("TTA"));
        EXPECT_EQ(w.error, QString::fromLatin1(c.error));
        EXPECT_FALSE(w.scan.valid);
    }
}

} // namespace
