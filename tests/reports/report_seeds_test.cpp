// The report fixtures built from bytes: the conversion fixture appends a mood
// frame to a real ffmpeg MP3's tag, the M4A chapter variants change a real
// ffmpeg M4A in place, the older tags go around a real ffmpeg MP3's audio,
// the DSD fixtures are written whole or changed in one byte, the MP4 and
// CAF flags change one byte; mutagen, ffprobe and ffmpeg judge the results.
#include "reports/isolated_fixture.h"
#include "reports/legacy_tags.h"
#include "reports/mp4_chapter_seeds.h"
#include "reports/rich_fixtures.h"
#include "reports/rich_flags.h"
#include "reports/rich_format_seeds.h"

#include "media/file_opening.h"
#include "process.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

using lyrotest::ProcessResult;
using lyrotest::runProcess;

QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True means the whole array was accepted; a failed open and a short write both give false.
// Truncating keeps the tail of a longer old file from surviving.
bool writeAll(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Decodes the four-byte integers of ID3v2, which carry seven bits per byte, highest first: 00 00
// 02 01 is 2 * 128 + 1 = 257. The caller must make sure that four bytes exist at `at`.
qint64 synchsafe(const QByteArray &bytes, qsizetype at) {
    qint64 value = 0;
    for (qsizetype i = 0; i < 4; ++i) value = (value << 7) | (quint8(bytes.at(at + i)) & 0x7F);
    return value;
}

// The end of the last frame of an ID3v2.4 tag: ffmpeg pads its tags, and the
// builder's caller hands it a tag without padding.
qint64 lastFrameEnd(const QByteArray &file) {
    // The size field at offset 6 leaves out the ten-byte tag header, so 10 is added to get an
    // offset in the file.
    const qint64 tagEnd = 10 + synchsafe(file, 6);
    // Frames start behind the header. Each step adds a ten-byte frame header and the size stored
    // four bytes into it, and a zero where a frame's name should begin marks the padding. This
    // needs synchsafe frame sizes, hence a version 2.4 tag.
    qint64 at = 10;
    while (at + 10 <= tagEnd && file.at(at) != '\0') at += 10 + synchsafe(file, at + 4);
    return at;
}

// Hashes the audio packets as stored, copied without decoding, so two files with different tags
// and the same audio give the same text. The result is ffmpeg's output line, "MD5=" and the
// digest; a run that fails early may give none, so a comparison of two results means something
// only when one is known to hold a digest.
std::string audioMd5(const QString &path) {
    const std::vector<std::string> args{"-v", "error", "-i", path.toStdString(), "-map", "0:a", "-c", "copy",
                                        "-f", "md5", "-"};
    return runProcess("/usr/bin/ffmpeg", args).out;
}

// Builds the input from a real file, appends the mood frame, and then checks the result three
// ways: the offset by arithmetic, the audio by hash and the tag through mutagen.
TEST(ReportSeeds, ConversionFixtureAppendsMoodBehindTheLastFrame) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString made = dir.filePath("made.mp3");
    const ProcessResult ffmpeg = runProcess(
        "/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a",
                   "libmp3lame", "-id3v2_version", "4", "-metadata", "title=Seed", "-metadata", "album=Seeds",
                   made.toStdString()});
    ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.err;
    const QByteArray padded = readAll(made);
    // The fourth byte is the major version. The frame walk below reads sizes the 2.4 way and would
    // go astray on a 2.3 tag with large frames.
    ASSERT_TRUE(padded.startsWith("ID3\x04"));
    const qint64 paddedEnd = 10 + synchsafe(padded, 6);
    const qint64 framesEnd = lastFrameEnd(padded);
    // Without padding the cut below would remove nothing, and the test would no longer show that
    // the builder gets a tag that ends at its last frame.
    ASSERT_LT(framesEnd, paddedEnd) << "ffmpeg no longer pads its tag";

    // The source as the caller holds it: the same tag, its padding cut off.
    QByteArray source = padded.left(framesEnd) + padded.mid(paddedEnd);
    const qint64 body = framesEnd - 10;
    // Writes the shortened size back as four seven-bit groups, highest first; a body of 200 bytes
    // becomes 00 00 01 48, since 200 = 128 + 72. With the old size left in place, a reader would
    // take the start of the audio for part of the tag.
    for (int i = 0; i < 4; ++i) source[6 + i] = char((body >> (21 - 7 * i)) & 0x7F);
    const QString sourcePath = dir.filePath("source.mp3");
    ASSERT_TRUE(writeAll(sourcePath, source));

    const auto fixture = tonewright::buildConversionFixture(source, framesEnd);
    ASSERT_TRUE(fixture.has_value());
    // The new frame takes 16 bytes: a ten-byte frame header, one encoding byte and the five
    // letters of "Happy". The last 10 is the tag header, which the body length leaves out.
    EXPECT_EQ(fixture->audioOffset, body + 16 + 10) << "the body length plus 10";
    const QString fixturePath = dir.filePath("fixture.mp3");
    ASSERT_TRUE(writeAll(fixturePath, fixture->bytes));
    // From the reported offset on, the fixture must equal the source's audio byte for byte.
    EXPECT_EQ(fixture->bytes.mid(fixture->audioOffset), source.mid(framesEnd));
    const std::string sourceMd5 = audioMd5(sourcePath);
    // Guards the comparison after it, which two failed runs with the same empty output would also
    // pass.
    EXPECT_NE(sourceMd5.find("MD5="), std::string::npos) << sourceMd5;
    EXPECT_EQ(audioMd5(fixturePath), sourceMd5);

    const ProcessResult judge = runProcess(
        "/usr/bin/python3",
        {"-c",
         "import sys\nfrom mutagen.id3 import ID3\nt = ID3(sys.argv[1])\n"
         "print(t.version[:2], [f.FrameID for f in t.values()][-1], t['TMOO'].text, t['TIT2'].text, t['TALB'].text)",
         fixturePath.toStdString()});
    ASSERT_EQ(judge.exitCode, 0) << judge.err;
    // TMOO being the last frame shows that it was appended and not put in front, and the title and
    // album show that the older frames survived the new tag size.
    EXPECT_EQ(judge.out, "(2, 4) TMOO ['Happy'] ['Seed'] ['Seeds']\n");
}

TEST(ReportSeeds, ConversionFixtureRefusesWhatHoldsNoTag) {
    // The length is given because the header holds zero bytes, at which a plain C string would
    // end. It describes a version 2.4 tag with no frames, followed by five bytes of audio, 15
    // bytes in all.
    const QByteArray tagged = QByteArray("ID3\x04\x00\x00\x00\x00\x00\x00", 10) + QByteArray("audio");
    const struct {
        const char *what;
        QByteArray file;
        qint64 offset;
    } rows[] = {
        {"no ID3 header", QByteArray("\xff\xfb\x90\x00 frames", 10), 0},
        {"an offset inside the header", tagged, 9},
        {"an offset past the end", tagged, tagged.size() + 1},
    };
    // Offsets 9 and 16 lie just outside the accepted range at either end; offset 10, tried below,
    // is the smallest one a tag can have.
    for (const auto &row : rows)
        EXPECT_FALSE(tonewright::buildConversionFixture(row.file, row.offset).has_value()) << row.what;
    EXPECT_TRUE(tonewright::buildConversionFixture(tagged, 10).has_value()) << "an empty tag";
}

TEST(ReportSeeds, Id3v22FrameCarriesA24BitLength) {
    // The frame header is six bytes: a three-letter name and a three-byte length that counts the
    // content alone, here 00 00 05 for the encoding byte and "Song".
    EXPECT_EQ(tonewright::id3v22Frame("TT2", QByteArray("\x00Song", 5)),
              QByteArray("TT2\x00\x00\x05\x00Song", 11));
    // Three different length bytes expose a wrong byte order. They are plain eight-bit bytes:
    // 0x010203 stored seven bits at a time would read 04 04 03 instead.
    EXPECT_EQ(tonewright::id3v22Frame("PIC", QByteArray(0x010203, 'x')).left(6), QByteArray("PIC\x01\x02\x03"));
}

// A zero byte goes in after 0xFF when the next byte is 0xE0 or higher, when it is zero, or when
// 0xFF ends the data. In FF FF the first is followed by a high byte and the second ends the data,
// so both get one. FF 7F and FF D0 cannot be mistaken for a sync and pass unchanged.
TEST(ReportSeeds, UnsynchronisationBreaksFalseSyncsOnly) {
    const struct {
        QByteArray in, out;
    } rows[] = {
        {QByteArray("\xFF\xE0", 2), QByteArray("\xFF\x00\xE0", 3)},
        {QByteArray("\xFF\xFB", 2), QByteArray("\xFF\x00\xFB", 3)},
        {QByteArray("\xFF\x00", 2), QByteArray("\xFF\x00\x00", 3)},
        {QByteArray("a\xFF", 2), QByteArray("a\xFF\x00", 3)},
        {QByteArray("\xFF\x7F", 2), QByteArray("\xFF\x7F", 2)},
        {QByteArray("\xFF\xD0", 2), QByteArray("\xFF\xD0", 2)},
        {QByteArray("\xFF\xFF", 2), QByteArray("\xFF\x00\xFF\x00", 4)},
        {QByteArray(), QByteArray()},
    };
    // Compared as hex text so that a failure prints readable bytes.
    for (const auto &row : rows)
        EXPECT_EQ(tonewright::unsynchronise(row.in).toHex(' '), row.out.toHex(' ')) << row.in.toHex(' ').constData();
}

TEST(ReportSeeds, Id3v1RecordPlacesEachField) {
    // The record is always 128 bytes: "TAG", the title at 3, artist at 33, album at 63, year at
    // 93, and in version 1.1 the track at 126 and the genre at 127. Fields that are not given stay
    // zero.
    QByteArray wanted(128, '\0');
    // Fifteen bytes are "TAG" and the twelve letters of "Legacy title"; the zeros behind them fill
    // the rest of the title field.
    wanted.replace(0, 15, "TAGLegacy title");
    wanted.replace(93, 4, "1998");
    wanted[126] = 7;
    wanted[127] = 17;
    EXPECT_EQ(tonewright::id3v1Record("Legacy title", "1998", 7, 17).toHex(), wanted.toHex());
    const QByteArray older = tonewright::id3v1Record("Older", {}, 0, 0);
    // An empty year and zero numbers leave no trace: eight bytes of text and 120 zeros make up the
    // record.
    EXPECT_EQ(older, QByteArray("TAGOlder") + QByteArray(120, '\0'));
    // Both texts are too long for their fields: 40 letters for 30 places and five digits for four.
    // Neither may run into its neighbour, so the artist and album bytes stay zero and the byte
    // after the year does too.
    const QByteArray cut = tonewright::id3v1Record(QByteArray(40, 't'), "19999", 0, 0);
    EXPECT_EQ(cut.size(), 128);
    EXPECT_EQ(cut.mid(3, 30), QByteArray(30, 't')) << "a long title stops at its field";
    EXPECT_EQ(cut.mid(33, 60), QByteArray(60, '\0'));
    EXPECT_EQ(cut.mid(93, 5), QByteArray("1999\0", 5));
}

// A real MP3 with the older tags around its audio: mutagen reads the ID3v1.1
// record and the unsynchronised ID3v2.2 tag, ffmpeg still finds the audio.
TEST(ReportSeeds, OlderTagsReadBackWithMutagen) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString audioPath = dir.filePath("audio.mp3");
    // The ID3v2 tag is switched off, because the test puts its own tag in front and a second one
    // behind it would confuse what the readers report.
    const ProcessResult ffmpeg =
        runProcess("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                                       "-c:a", "libmp3lame", "-write_xing", "0", "-id3v2_version", "0",
                                       audioPath.toStdString()});
    ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.err;
    const QByteArray audio = readAll(audioPath);
    ASSERT_FALSE(audio.startsWith("ID3"));
    // Colour bytes of 0xFF make the picture need unsynchronisation too.
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray("\xFF\xE7\xBC\xFF\x00\xFF", 6);

    const auto tag = tonewright::olderId3v22Tag(png);
    ASSERT_TRUE(tag.has_value());
    // Version 2, revision 0, and flag 0x80, the bit that says the whole tag is unsynchronised.
    // Without it a reader would keep the inserted zeros as content.
    EXPECT_EQ(tag->left(6), QByteArray("ID3\x02\x00\x80", 6));
    EXPECT_EQ(synchsafe(*tag, 6), tag->size() - 10) << "the size counts the unsynchronised frames";
    // The unknown frame ends in FF E0 before the tag is unsynchronised; the zero between the two
    // bytes is the inserted one.
    EXPECT_TRUE(tag->endsWith(QByteArray("opaque\xFF\x00\xE0", 9)));

    const QString olderPath = dir.filePath("older.mp3");
    // The order matters: a version 2 tag has to open the file, and a version 1 record is looked
    // for in the last 128 bytes.
    ASSERT_TRUE(writeAll(olderPath, *tag + audio + tonewright::id3v1Record("Older", {}, 0, 0)));
    const QString trailerPath = dir.filePath("trailer.mp3");
    ASSERT_TRUE(writeAll(trailerPath, audio + tonewright::id3v1Record("Legacy title", "1998", 7, 17)));

    // translate=False keeps mutagen from upgrading the tag to version 2.4, so the output shows the
    // version and the three-letter picture format as stored. The frame ZZZ, which mutagen does not
    // know, has to turn up in its list of unknown frames.
    const ProcessResult judge = runProcess(
        "/usr/bin/python3",
        {"-c",
         "import sys\nfrom mutagen.id3 import ID3, ParseID3v1\n"
         "t = ID3(sys.argv[1], translate=False)\n"
         "pic = t.getall('APIC')\n"
         "print(t.version, t['TIT2'].text, t['TPE1'].text, len(pic), pic[0].mime, int(pic[0].type),\n"
         "      pic[0].data.hex())\n"
         "print([f[:3] for f in t.unknown_frames])\n"
         "v1 = ParseID3v1(open(sys.argv[2], 'rb').read()[-128:])\n"
         "print(v1['TIT2'].text, v1['TDRC'].text[0], v1['TRCK'].text, v1['TCON'].text, 'TPE1' in v1)\n",
         olderPath.toStdString(), trailerPath.toStdString()});
    ASSERT_EQ(judge.exitCode, 0) << judge.err;
    // The picture's hex equals the bytes passed in, so mutagen has undone the unsynchronisation.
    // The final False says that the record's empty artist yields no artist frame.
    EXPECT_EQ(judge.out, "(2, 2, 0) ['Legacy title'] ['Legacy artist'] 1 PNG 3 " + png.toHex().toStdString() +
                             "\n[b'ZZZ']\n['Legacy title'] 1998 ['7'] ['17'] False\n");
    EXPECT_EQ(audioMd5(olderPath), audioMd5(audioPath));
}

} // namespace

namespace {

using Mp4Seeder = tonewright::Mp4ChapterSeed (*)(const QByteArray &);

// An input that one of the three seeders has to turn down, with the exact message it gives.
struct Mp4Refusal {
    const char *name;
    Mp4Seeder seed;
    QByteArray fixture;
    const char *error;
};

// An M4A with the chapters "Opening" 0-3 s and "Middle" 3-6 s in both the
// chapter list and the chapter text track, as ffmpeg writes it.
QByteArray chapteredM4a(const QTemporaryDir &dir) {
    // The chapter times count in units of 1/1000 second, so 3000 is three seconds. A failed write
    // returns an empty array, which the caller's size check catches.
    const QString meta = dir.filePath("chapters.txt");
    if (!writeAll(meta, ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=3000\ntitle=Opening\n"
                        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=3000\nEND=6000\ntitle=Middle\n"))
        return {};
    const QString made = dir.filePath("chapters.m4a");
    // The sine tone is input 0 and the chapter file input 1: the audio is mapped from the first
    // and the chapters from the second.
    const ProcessResult ffmpeg = runProcess(
        "/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-i",
                            meta.toStdString(), "-map", "0:a", "-map_chapters", "1", "-c:a", "aac", "-b:a", "96k",
                            made.toStdString()});
    EXPECT_EQ(ffmpeg.exitCode, 0) << ffmpeg.err;
    return readAll(made);
}

// The offsets where two equally long byte strings differ.
std::vector<qsizetype> differences(const QByteArray &a, const QByteArray &b) {
    // Walks the length of `a` and reads `b` at the same places, so `b` must not be shorter;
    // compare the sizes first.
    std::vector<qsizetype> at;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a.at(i) != b.at(i)) at.push_back(i);
    return at;
}

} // namespace

TEST(ReportSeeds, Mp4ChapterSeedersRefuseAFixtureWithoutTheirBytes) {
    // Apart from the missing titles, the rows probe the edges. The malformed list changes the byte
    // in front of the title, so a title at offset 0 leaves nothing to change. The damaged sample
    // changes offset 44, which takes at least 45 bytes.
    const Mp4Refusal cases[] = {
        {"disagreement without a title", tonewright::seedMp4ChapterDisagreement, QByteArray("ftypM4A Middle"),
         "Missing chapter-list title in M4A fixture"},
        {"malformed list without a title", tonewright::seedMp4MalformedList, QByteArray("ftypM4A Middle"),
         "Missing MP4 list title for malformed repair"},
        {"malformed list with the title at 0", tonewright::seedMp4MalformedList, QByteArray("Opening and more"),
         "Missing MP4 list title for malformed repair"},
        {"damaged sample of 44 bytes", tonewright::seedMp4DamagedTextSample, QByteArray(44, 'x'),
         "Missing MP4 chapter text sample fixture"},
        {"damaged sample of no bytes", tonewright::seedMp4DamagedTextSample, QByteArray(),
         "Missing MP4 chapter text sample fixture"},
    };
    for (const Mp4Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        const tonewright::Mp4ChapterSeed seed = c.seed(c.fixture);
        EXPECT_EQ(seed.error.toStdString(), c.error);
        // A refusal returns no bytes at all, so a half-changed fixture cannot be used by mistake.
        EXPECT_TRUE(seed.bytes.isEmpty());
    }
    // The smallest input each seeder accepts.
    EXPECT_TRUE(tonewright::seedMp4ChapterDisagreement("Opening").error.isEmpty());
    // The byte 7 in front is the length of "Opening", the way the chapter list stores a title; it
    // is also the byte this seeder changes.
    EXPECT_TRUE(tonewright::seedMp4MalformedList("\x07Opening").error.isEmpty());
    EXPECT_TRUE(tonewright::seedMp4DamagedTextSample(QByteArray(45, 'x')).error.isEmpty());
}

// Each variant has to differ from the real file at exactly the listed offsets and keep its audio.
// ffprobe must still report "Opening" for all three, even where the chapter list now says
// "Changed".
TEST(ReportSeeds, Mp4ChapterVariantsDifferOnlyWhereSeededAndStillDecode) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray fixture = chapteredM4a(dir);
    ASSERT_GT(fixture.size(), 1000);
    // The title occurs in the chapter text track and in the chapter list. The last occurrence is
    // the list's, the one the first two seeders change.
    const qsizetype title = fixture.lastIndexOf("Opening");
    // Keeps the title clear of offset 44, which the damaged sample changes, so the expected
    // offsets of the variants cannot fall together.
    ASSERT_GT(title, 44);
    const std::string fixtureAudio = audioMd5(dir.filePath("chapters.m4a"));
    ASSERT_FALSE(fixtureAudio.empty());

    struct Variant {
        const char *name;
        Mp4Seeder seed;
        // Offsets in ascending order, as differences() returns them; the first one is also where
        // `at` is compared.
        std::vector<qsizetype> changed;
        QByteArray at;    // the bytes found at the first change afterwards
        const char *first; // the first chapter's title as ffprobe reads it
    };
    // "Changed" over "Opening" shares the fourth byte "n", so six bytes change.
    const Variant variants[] = {
        {"disagreement", tonewright::seedMp4ChapterDisagreement,
         {title, title + 1, title + 2, title + 4, title + 5, title + 6}, "Changed", "Opening"},
        {"malformed list", tonewright::seedMp4MalformedList, {title - 1}, "\xFAOpening", "Opening"},
        {"damaged text sample", tonewright::seedMp4DamagedTextSample, {44}, "\x7F", "Opening"},
    };
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        const tonewright::Mp4ChapterSeed seed = v.seed(fixture);
        ASSERT_TRUE(seed.error.isEmpty()) << seed.error.toStdString();
        // An assertion, because the comparison below needs equal lengths.
        ASSERT_EQ(seed.bytes.size(), fixture.size());
        EXPECT_EQ(differences(fixture, seed.bytes), v.changed);
        EXPECT_EQ(seed.bytes.mid(v.changed.front(), v.at.size()), v.at);

        const QString path = dir.filePath(QString::fromUtf8(v.name) + ".m4a");
        ASSERT_TRUE(writeAll(path, seed.bytes));
        // With -xerror and explode, ffmpeg stops with a failure at the first decoding error
        // instead of carrying on. The map restricts the test to the audio, so the seeded chapter
        // data is not what it judges.
        const ProcessResult strict = runProcess(
            "/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-xerror", "-err_detect", "explode", "-i",
                                path.toStdString(), "-map", "0:a:0", "-f", "null", "-"});
        EXPECT_EQ(strict.exitCode, 0) << strict.err;
        EXPECT_EQ(audioMd5(path), fixtureAudio);
        const ProcessResult probe = runProcess(
            "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "chapter_tags=title", "-of", "csv=p=0",
                                 path.toStdString()});
        EXPECT_EQ(probe.exitCode, 0) << probe.err;
        // ffprobe prints one title per line; the text up to the first line break is the first
        // chapter's.
        EXPECT_EQ(probe.out.substr(0, probe.out.find('\n')), v.first);
    }
}

namespace {

// Returns ffprobe's key=value lines without section markers, so a test can compare the whole
// output as one string. Failure is not reported apart from the text, which then does not match.
std::string probeEntries(const QString &path, const char *entries) {
    return runProcess("/usr/bin/ffprobe",
                      {"-v", "error", "-show_entries", entries, "-of", "default=nw=1", path.toStdString()})
        .out;
}

// The DSDIFF fixture the rich report finds beside the smoke MP3, from the
// fixture maker's own writer.
QByteArray dffNativeFixture(const QTemporaryDir &dir) {
    const QString path = dir.filePath("native.dff");
    // Calls the writer inside the Python module instead of running the script as a whole, since
    // one file is all that is needed; the module is found through the scripts folder put on its
    // search path.
    const ProcessResult made = runProcess(
        "/usr/bin/python3",
        {"-c",
         "import sys, pathlib; sys.path.insert(0, sys.argv[1]); import make_rich_fixtures as m; "
         "m.write_dff_native(pathlib.Path(sys.argv[2]))",
         LYRO_REPORT_SCRIPTS, path.toStdString()});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return readAll(path);
}

// A one-second MP3 without tags, standing in for the smoke MP3.
QString sourceMp3(const QTemporaryDir &dir) {
    const QString path = dir.filePath("source.mp3");
    // The file carries the title "Smoke", which lets the isolated fixture test show that the title
    // does not pass into the files made from it.
    const ProcessResult ffmpeg =
        runProcess("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                                       "-c:a", "libmp3lame", "-metadata", "title=Smoke", path.toStdString()});
    EXPECT_EQ(ffmpeg.exitCode, 0) << ffmpeg.err;
    return path;
}

} // namespace

// Checks the layout by offset first and then has ffprobe, ffmpeg and mutagen read the same file.
TEST(ReportSeeds, DsfReviewFixtureIsMonoDsdIdleThatFfprobeAndMutagenRead) {
    const QByteArray dsf = tonewright::buildDsfReviewFixture();
    // The header is 92 bytes: 28 for the DSD chunk, 52 for the format chunk and 12 for the data
    // chunk's name and size. The remaining 286,720 bytes are 70 blocks of 4096, and at eight
    // one-bit samples per byte they give 2,293,760 samples.
    ASSERT_EQ(dsf.size(), 286812);
    EXPECT_EQ(dsf.left(4), "DSD ");
    EXPECT_EQ(dsf.mid(80, 4), "data");
    // 0x69 is 01101001, four ones and four zeros, so the one-bit signal averages to silence.
    EXPECT_EQ(dsf.mid(92), QByteArray(286720, char(0x69)));
    EXPECT_NE(dsf.at(91), char(0x69)) << "the data chunk's size ends the header";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("review.dsf");
    ASSERT_TRUE(writeAll(path, dsf));
    // ffprobe counts bytes and not bits for DSD, so its rate is 2,822,400 / 8 = 352,800. The
    // duration is 2,293,760 / 2,822,400 = 0.812698 seconds.
    EXPECT_EQ(probeEntries(path, "stream=codec_name,sample_rate,channels:format=duration"),
              "codec_name=dsd_lsbf_planar\nsample_rate=352800\nchannels=1\nduration=0.812698\n");
    const ProcessResult decode = runProcess(
        "/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-xerror", "-err_detect", "explode", "-i", path.toStdString(),
                            "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0) << decode.err;
    EXPECT_TRUE(decode.err.empty()) << decode.err;
    // mutagen reads the header fields the table gives: rate, channels, bits, and
    // 2,293,760 samples as the length.
    const ProcessResult mutagen = runProcess(
        "/usr/bin/python3",
        {"-c",
         "import sys; from mutagen.dsf import DSF; i = DSF(sys.argv[1]).info; "
         "print(i.sample_rate, i.channels, i.bits_per_sample, round(i.length * 2822400))",
         path.toStdString()});
    EXPECT_EQ(mutagen.out, "2822400 1 1 2293760\n") << mutagen.err;
}

// Starts from files that are valid and changes one header byte in each, so the audio is still
// readable. The inspection test further down expects the editor to open both results as read-only.
TEST(ReportSeeds, ReadOnlyDsdVariantsChangeOneByteEach) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray dsf = tonewright::buildDsfReviewFixture();
    const QByteArray dff = dffNativeFixture(dir);
    ASSERT_EQ(dff.size(), 705800);

    const auto reserved = tonewright::seedDsfReserved(dsf);
    ASSERT_TRUE(reserved.has_value());
    EXPECT_EQ(reserved->size(), dsf.size());
    // The format chunk starts at 28 and is 52 bytes long; its last four bytes, from 76, are the
    // reserved field, which is zero in the source.
    EXPECT_EQ(differences(dsf, *reserved), std::vector<qsizetype>{76});
    EXPECT_EQ(reserved->at(76), 1);

    // The version bytes follow 28 bytes of fixed structure: the FRM8 name, its size and form type
    // take 16, and the FVER name and size another 12. Checking the source first gives the change
    // from 5 to 6 its meaning.
    ASSERT_EQ(dff.at(28), 1);
    ASSERT_EQ(dff.at(29), 5) << "the fixture is DSDIFF 1.5";
    const auto future = tonewright::seedDffFutureVersion(dff);
    ASSERT_TRUE(future.has_value());
    EXPECT_EQ(future->size(), dff.size());
    EXPECT_EQ(differences(dff, *future), std::vector<qsizetype>{29});
    EXPECT_EQ(future->at(29), 6);

    // The DSD audio of both stays what ffmpeg reads from the source.
    const QString dffPath = dir.filePath("source.dff");
    const QString futurePath = dir.filePath("future.dff");
    ASSERT_TRUE(writeAll(dffPath, dff));
    ASSERT_TRUE(writeAll(futurePath, *future));
    EXPECT_EQ(probeEntries(dffPath, "stream=codec_name,sample_rate,channels:format_tags=title"),
              "codec_name=dsd_msbf\nsample_rate=352800\nchannels=2\nTAG:title=Tonewright Test\n");
    // The version byte lies outside the audio, so the hashes have to agree.
    EXPECT_EQ(audioMd5(futurePath), audioMd5(dffPath));
}

TEST(ReportSeeds, ReadOnlyDsdVariantsRefuseOtherBytes) {
    const QByteArray dsf = tonewright::buildDsfReviewFixture();
    // The smallest DSDIFF start that holds a version, 32 bytes. Its sizes are zero, so the
    // assertion below also shows that the seeder goes by the chunk names and not by the sizes.
    QByteArray dff("FRM8");
    dff += QByteArray(8, '\0') + "DSD FVER" + QByteArray(8, '\0') + QByteArray("\x01\x05\x00\x00", 4);
    // The unchanged bytes have to be accepted first; otherwise the refusals below could come from
    // something other than the change each row makes.
    ASSERT_TRUE(tonewright::seedDffFutureVersion(dff).has_value());
    struct Case {
        const char *what;
        QByteArray dsf;
        QByteArray dff;
    };
    // The format chunk's name stands at 28 and FVER at 16. Replacing a name by another of four
    // letters keeps all later offsets where they were.
    QByteArray noFmt = dsf;
    noFmt.replace(28, 4, "junk");
    QByteArray noFver = dff;
    noFver.replace(16, 4, "PROP");
    // The cut inputs stop just before the byte to change: 76 bytes end at offset 75, and 29 bytes
    // end at offset 28.
    const Case cases[] = {
        {"empty", {}, {}},
        {"cut before the byte", dsf.left(76), dff.left(29)},
        {"the other format", dff, dsf},
        {"no fmt chunk / no FVER first", noFmt, noFver},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(tonewright::seedDsfReserved(c.dsf).has_value());
        EXPECT_FALSE(tonewright::seedDffFutureVersion(c.dff).has_value());
    }
}

TEST(ReportSeeds, FormatFixturesLieBesideTheSmokeFolderAndKeepTheirSuffix) {
    // The path goes up from the smoke file's folder with "..", and the dots stay in the text, so
    // compare it as a string with that in mind.
    EXPECT_EQ(tonewright::richFormatFixturePath("/data/fixtures/smoke.mp3", tonewright::dffNativeFixtureName()),
              "/data/fixtures/../formats/Tonewright Test - DFF Native.dff");
    const QStringList elementary = tonewright::elementaryFixtureNames();
    ASSERT_EQ(elementary.size(), 7);
    const QString suffixes[] = {"mp2", "mp2", "ac3", "ac3", "eac3", "tta", "tta"};
    for (int i = 0; i < elementary.size(); ++i) {
        // Neighbouring fixtures share a suffix, so the index in the name keeps, for example, the
        // two mp2 copies apart in one folder.
        const auto names = tonewright::elementaryCopyNames(i, elementary.at(i));
        EXPECT_EQ(names.source, QStringLiteral("raw-source-%1.%2").arg(i).arg(suffixes[i]));
        EXPECT_EQ(names.copy, QStringLiteral("raw-edited-%1.%2").arg(i).arg(suffixes[i]));
    }
    // "eac3" contains "ac3"; the whole suffix has to survive the naming.
    EXPECT_EQ(tonewright::elementaryCopyNames(4, elementary.at(4)).source, "raw-source-4.eac3");
    ASSERT_EQ(tonewright::takFixtureNames().size(), 2);
    EXPECT_EQ(tonewright::takCopyNames(1).source, "tak-source-1.tak");
    EXPECT_EQ(tonewright::takCopyNames(1).copy, "tak-copy-1.tak");

    // The names are the ones the fixture maker writes, found where the path says.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The folder has to exist although nothing is put in it: the system resolves
    // "fixtures/../formats" by way of "fixtures".
    ASSERT_TRUE(QDir(dir.path()).mkpath("fixtures"));
    const QString formats = dir.filePath("formats");
    // Prints the names from the Python module's own tables, so a rename on either side, or a
    // change of order, fails here.
    const ProcessResult made = runProcess(
        "/usr/bin/python3",
        {"-c",
         "import sys; sys.path.insert(0, sys.argv[1]); import make_rich_fixtures as m; "
         "print('\\n'.join([m.DFF_NAME] + [e[0] for e in m.ELEMENTARY] + [t[0] for t in m.TAK]))",
         LYRO_REPORT_SCRIPTS});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const QStringList expected =
        QStringList{tonewright::dffNativeFixtureName()} + elementary + tonewright::takFixtureNames();
    // Trimming drops the line break after the last name, which would otherwise add an empty entry
    // to the list.
    EXPECT_EQ(QString::fromStdString(made.out).trimmed().split('\n'), expected);
    ASSERT_TRUE(QDir().mkpath(formats));
    for (const QString &name : expected) {
        // One byte is enough, since the check is about the path and not the content.
        ASSERT_TRUE(writeAll(QDir(formats).filePath(name), "x"));
        EXPECT_TRUE(QFileInfo::exists(tonewright::richFormatFixturePath(dir.filePath("fixtures/smoke.mp3"), name)))
            << name.toStdString();
    }
}

// The editor's own inspection admits every file the rich report opens, with
// the native facts and write permissions its phases check.
TEST(ReportSeeds, RichFormatFilesOpenAsTheReportExpects) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir formats(dir.filePath("formats"));
    // Runs the whole fixture maker, which fills the folder with every DFF, elementary and TAK file
    // the cases below open.
    const ProcessResult made = runProcess(
        "/usr/bin/python3", {std::string(LYRO_REPORT_SCRIPTS) + "/make_rich_fixtures.py", formats.path().toStdString()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const QByteArray dsf = tonewright::buildDsfReviewFixture();
    const QString dff = formats.filePath(tonewright::dffNativeFixtureName());
    ASSERT_TRUE(writeAll(dir.filePath("review.dsf"), dsf));
    // Should the seeder refuse, an empty file is written instead of reading an optional without a
    // value.
    ASSERT_TRUE(writeAll(dir.filePath("reserved.dsf"), tonewright::seedDsfReserved(dsf).value_or(QByteArray())));
    ASSERT_TRUE(writeAll(dir.filePath("future.dff"), tonewright::seedDffFutureVersion(readAll(dff)).value_or(QByteArray())));

    struct Case {
        QString path;
        const char *format;
        bool readOnly;
    };
    // Each DSD format comes as a pair: the plain file must be editable, and the one with its
    // single changed byte must open as read-only.
    std::vector<Case> cases{{dir.filePath("review.dsf"), "Dsf", false},
                            {dir.filePath("reserved.dsf"), "Dsf", true},
                            {dff, "Dff", false},
                            {dir.filePath("future.dff"), "Dff", true}};
    // Follows the order of elementaryFixtureNames(), so a fixture added or moved there needs the
    // same change here.
    const char *elementaryFormats[] = {"MP2", "MP2", "AC3", "AC3", "EAC3", "TTA", "TTA"};
    for (int i = 0; i < 7; ++i)
        cases.push_back({formats.filePath(tonewright::elementaryFixtureNames().at(i)), elementaryFormats[i], false});
    for (const QString &name : tonewright::takFixtureNames()) cases.push_back({formats.filePath(name), "Tak", false});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // A fresh cancel flag that nobody sets, so the inspection runs to its end.
        const tonewright::FileResult opened = tonewright::inspectForOpen(c.path, tonewright::makeCancelFlag());
        ASSERT_TRUE(opened.ok) << opened.message.toStdString();
        EXPECT_EQ(opened.file.format, c.format);
        // A reply without the permission grants it, as the document reads it.
        const QVariantMap &raw = opened.file.raw;
        EXPECT_EQ(raw.value("sourceReadOnly").toBool(), c.readOnly);
        EXPECT_EQ(!raw.contains("artworkWritable") || raw.value("artworkWritable").toBool(), !c.readOnly);
        // Of the format names in the table only "Dsf" and "Dff" begin with D. Both carry the two
        // rates side by side, the one-bit rate of 2,822,400 and an eighth of it, 352,800.
        if (QByteArray(c.format).startsWith('D')) {
            const QVariantMap technical = opened.file.technical;
            EXPECT_EQ(technical.value("dsdSampleRate").toInt(), 2822400);
            EXPECT_EQ(technical.value("sampleRate").toInt(), 352800);
            EXPECT_EQ(technical.value("bitDepth").toInt(), 1);
            EXPECT_EQ(technical.value("compression").toString(), "Uncompressed");
        }
        // QString makes this a comparison of text; two plain C strings would compare their
        // addresses.
        if (c.format == QStringLiteral("Dff")) {
            EXPECT_EQ(opened.file.fieldModel.value("title").toString(), "Tonewright Test");
            EXPECT_EQ(opened.file.fieldModel.value("artist").toString(), "Tonewright");
        }
    }
}

// The flag goes into the last byte of the locale field of the first "data" found after "ilst".
// From the "d" that is offset 11: four bytes of name, four of type and four of locale.
TEST(ReportSeeds, LocaleFlagRefusesWhatHoldsNoItemValue) {
    // "data" starts at 9 in the last two cases: its language byte is at 20.
    const struct {
        const char *name;
        // In the second row "data" stands before "ilst" and so does not count. The last row is 20
        // bytes long, one short of holding offset 20.
        QByteArray file;
    } cases[] = {
        {"no ilst", QByteArray("moovudta....data0123456789ab")},
        {"no data after ilst", QByteArray("....data....ilst....ilst")},
        {"data overlapping ilst only", QByteArray("ilstata")},
        {"language byte past the end", QByteArray("ilst.....data0123456")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(tonewright::mp4LocaleFlagged(c.file).has_value());
    }
    // One digit more than the last refusal, 21 bytes, so the language byte is the very last one.
    const QByteArray shortest("ilst.....data01234567");
    const auto flagged = tonewright::mp4LocaleFlagged(shortest);
    ASSERT_TRUE(flagged.has_value());
    EXPECT_EQ(differences(shortest, *flagged), std::vector<qsizetype>{20});
    EXPECT_EQ(flagged->at(20), '\x01');
    // The search for "data" starts right after "ilst".
    const QByteArray adjacent("ilstdata0123456789ab");
    // With no gap, "data" starts at 4 and the flag falls on 15. A refusal falls back to the input
    // itself, which gives no differences and fails the check.
    EXPECT_EQ(differences(adjacent, tonewright::mp4LocaleFlagged(adjacent).value_or(adjacent)),
              std::vector<qsizetype>{15});

    EXPECT_FALSE(tonewright::cafHeaderFlagged("caff\x00\x01\x00").has_value());
    // The file header is the name, a two-byte version and two-byte flags, highest byte first, so
    // the lowest flag bit lives in offset 7. The length is given because of the zero bytes.
    const QByteArray header("caff\x00\x01\x00\x00", 8);
    EXPECT_EQ(tonewright::cafHeaderFlagged(header), QByteArray("caff\x00\x01\x00\x01", 8));
}

// The fixture run makes the review files from an MP3 with a title: ffmpeg's
// own files carry no title, the patches change one byte each, and the
// patched files still decode.
TEST(ReportSeeds, IsolatedFixturesAndTheirFlaggedVariants) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = sourceMp3(dir);
    const QString m4a = dir.filePath("review.m4a");
    const QString caf = dir.filePath("review.caf");
    // An empty optional is success; otherwise the function returns the failure text, which starts
    // with the prefix passed last.
    EXPECT_EQ(tonewright::makeIsolatedFixture(source, "aac", m4a, "MP4: "), std::nullopt);
    EXPECT_EQ(tonewright::makeIsolatedFixture(source, "pcm_s16le", caf, "CAF: "), std::nullopt);

    const ProcessResult items = runProcess(
        "/usr/bin/python3", {"-c", "import sys\nfrom mutagen.mp4 import MP4\nprint(sorted(MP4(sys.argv[1]).tags))",
                             m4a.toStdString()});
    ASSERT_EQ(items.exitCode, 0) << items.err;
    EXPECT_EQ(items.out, "['\xC2\xA9too']\n");

    const QByteArray review = readAll(m4a);
    const auto localized = tonewright::mp4LocaleFlagged(review);
    ASSERT_TRUE(localized.has_value());
    // Finds the value as the patch does, from just behind "ilst", since "data" can also occur
    // earlier in the file.
    const qsizetype data = review.indexOf("data", review.indexOf("ilst") + 4);
    EXPECT_EQ(differences(review, *localized), std::vector<qsizetype>{data + 11});
    const QByteArray cafBytes = readAll(caf);
    ASSERT_TRUE(cafBytes.startsWith("caff"));
    const auto flagged = tonewright::cafHeaderFlagged(cafBytes);
    ASSERT_TRUE(flagged.has_value());
    EXPECT_EQ(differences(cafBytes, *flagged), std::vector<qsizetype>{7});

    for (const auto &[name, bytes] : {std::pair{"localized.m4a", *localized}, std::pair{"flagged.caf", *flagged}}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(name);
        ASSERT_TRUE(writeAll(path, bytes));
        // A full decode to nowhere: the patched byte must not keep ffmpeg from reading the file to
        // its end.
        const ProcessResult decode = runProcess(
            "/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-i", path.toStdString(), "-f", "null", "-"});
        EXPECT_EQ(decode.exitCode, 0) << decode.err;
    }
}

// A failed run gives the prefix and ffmpeg's own words; an existing output is
// declined at once, since the child's input is closed.
TEST(ReportSeeds, IsolatedFixtureFailuresCarryFfmpegsError) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto missing = tonewright::makeIsolatedFixture(dir.filePath("missing.mp3"), "aac",
                                                         dir.filePath("out.m4a"), "Cannot generate: ");
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->startsWith("Cannot generate: ")) << missing->toStdString();
    EXPECT_TRUE(missing->contains("No such file or directory")) << missing->toStdString();
    // The failed run must not leave an output file that a later step could take for a good one.
    EXPECT_FALSE(QFile::exists(dir.filePath("out.m4a")));

    const QString source = sourceMp3(dir);
    const QString existing = dir.filePath("existing.m4a");
    ASSERT_TRUE(writeAll(existing, "kept"));
    const auto declined = tonewright::makeIsolatedFixture(source, "aac", existing, "Cannot generate: ");
    ASSERT_TRUE(declined.has_value());
    EXPECT_TRUE(declined->contains("Not overwriting")) << declined->toStdString();
    // The four bytes still being there shows that the refusal came before the output was opened
    // for writing.
    EXPECT_EQ(readAll(existing), "kept");
}

// The program found on the search path fails, is missing or overruns: each
// ends with the prefix and what the program wrote to its standard error.
TEST(ReportSeeds, IsolatedFixtureBadPrograms) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The failing and overrunning scripts write to standard error before they end or hang, so
    // their text must follow the prefix. With no program there is nothing to quote and the prefix
    // stands alone. In the last script exec replaces the shell, so stopping the process stops the
    // sleep itself and leaves no child behind.
    const struct {
        const char *name;
        const char *script; // none: no ffmpeg on the path
        const char *error;
    } cases[] = {
        {"failing", "#!/bin/sh\necho 'Invalid data found' >&2\nexit 1\n", "Fixture: Invalid data found\n"},
        {"missing", nullptr, "Fixture: "},
        {"overrunning", "#!/bin/sh\necho started >&2\nexec /bin/sleep 60\n", "Fixture: started\n"},
    };
    // Kept so that the search path can be put back; it belongs to the whole process and so to
    // every later test.
    const QByteArray path = qgetenv("PATH");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.filePath(c.name);
        ASSERT_TRUE(QDir().mkpath(folder));
        // Without a script the folder stays empty, which is how the "missing" row gets a path with
        // no ffmpeg on it.
        if (c.script) {
            QFile script(folder + "/ffmpeg");
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            script.write(c.script);
            // Closing flushes the text and drops the write handle; Linux refuses to execute a file
            // that is still open for writing.
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // The path holds this folder alone, so the real ffmpeg cannot step in. For the same reason
        // the last script calls sleep by its full path.
        qputenv("PATH", folder.toUtf8());
        const auto failure =
            tonewright::makeIsolatedFixture(dir.filePath("in.mp3"), "aac", dir.filePath("out.m4a"), "Fixture: ");
        // Restored before the check, so the path is right again whatever the result.
        qputenv("PATH", path);
        // "(made)" stands for an unexpected success and matches none of the expected texts.
        EXPECT_EQ(failure.value_or("(made)").toStdString(), c.error);
    }
}
