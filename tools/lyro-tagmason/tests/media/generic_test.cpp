// The generic path end to end: real files from ffmpeg judged by ffprobe and
// ffmpeg, hand-made tags for the item model and the save rules.
#include "adapter_call.h"
#include "core/json.h"
#include "core/structured.h"
#include "id3/lib.h"
#include "id3/plan.h"
#include "id3_bytes.h"
#include "media/generic.h"
#include "media_fixtures.h"
#include "memory_stream.h"

#include "taglib_judge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace id3test;
using lyrotest::callAdapter;
using lyrotest::mpegFrames;
using lyrotest::callAdapterOnFile;
using lyrotest::MemoryStream;
using stream::Op;



// Reads one value out of the report's "fields" object. A report without "fields", a key that isn't
// there and a value that is no string all come back as "<absent>", so a test can tell a field
// reported as empty ("") from one not reported. A tagless file has no keys in "fields", while a
// tagged one lists its empty fields as "".
std::string field(const json::Object &report, std::string_view key) {
    const json::Value *f = report.find("fields");
    const json::Value *v = f ? f->get(key) : nullptr;
    return v && v->is_string() ? std::string(v->as_string()) : std::string("<absent>");
}


// A v2.4 text frame: encoding byte 3 (UTF-8), then the text with no terminator. Tests that compare
// whole frames or files rely on this exact layout.
Bytes text4(std::string_view id, std::string_view text) { return frame(id, cat({B({3}), S(text)})); }

// A 2x1 PNG header, enough for the picture check.
Bytes tinyPng() {
    // Offsets matter here: 8 signature bytes, 4 length bytes and "IHDR" put the big-endian width
    // at bytes 16 to 19 and the height at 20 to 23. The artwork test patches byte 19 to get a
    // second, different picture.
    return cat({B({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13}), S("IHDR"),
                B({0, 0, 0, 2, 0, 0, 0, 1, 8, 2, 0, 0, 0, 0x12, 0x34, 0x56, 0x78})});
}

// The body follows the APIC order: encoding 3, the MIME type and its NUL, the picture type byte,
// the description and its NUL, then the image bytes. The description must not hold a NUL, or the
// rest of it would be read as image data.
Bytes apic4(const Bytes &image, int type, std::string_view description) {
    return frame("APIC", cat({B({3}), S("image/png"), B({0, type}), S(description), B({0}), image}));
}

// v2.4: title, artist, track 3/12, an undescribed comment, a catalog number,
// a private frame no item key covers, one picture.
Bytes handTag(std::size_t padding = 0) {
    // The frame order is part of what the tests expect: the golden reply lists its raw items in
    // this order. With the default padding of 0, an edit that makes the frames longer has to grow
    // the file.
    return tag(4,
               cat({text4("TIT2", "Title"), text4("TPE1", "Artist"), text4("TRCK", "3/12"),
                    frame("COMM", cat({B({3}), S("eng"), B({0}), S("Hello")})),
                    frame("TXXX", cat({B({3}), S("CATALOGNUMBER"), B({0}), S("CAT-1")})),
                    frame("PRIV", cat({S("org.example"), B({0, 1, 2, 3})})), apic4(tinyPng(), 3, "front")}),
               padding);
}

// ------------------------------------------------------------------ ffmpeg fixtures

struct Fixture {
    // One ffmpeg run and what the report should say about its output. The extension in name
    // selects ffmpeg's container unless args give -f, and format is the report's word for the
    // kind.
    const char *name;
    std::vector<std::string> args;
    const char *format;
    const char *title; // nullptr: the file has no tag at all
};

// Built on the first call and kept for the rest of the process, so the reference and the char
// pointers inside stay valid in the loops of several tests.
const std::vector<Fixture> &fixtures() {
    static const std::vector<Fixture> all = {
        {"v3.mp3", {"-metadata", "title=T3", "-id3v2_version", "3"}, "Mpeg", "T3"},
        {"v4.mp3", {"-metadata", "title=T4", "-id3v2_version", "4"}, "Mpeg", "T4"},
        {"plain.wav", {"-fflags", "+bitexact"}, "Wav", nullptr},
        {"info.wav", {"-metadata", "title=Info title"}, "Wav", "Info title"},
        {"name.aiff", {"-metadata", "title=Name title"}, "Aiff", "Name title"},
        {"id3.aiff", {"-metadata", "title=Id3 title", "-write_id3v2", "1"}, "Aiff", "Id3 title"},
        {"adts.aac", {"-metadata", "title=Adts title", "-write_id3v2", "1", "-f", "adts"}, "Aac", "Adts title"},
    };
    return all;
}

// Describes each fixture twice, from disk and from memory, and wants the same reply both times
// with the file left as it was.
TEST(GenericDescribe, FfmpegFilesReportKindTagTypeAndTitle) {
    lyrotest::TempDir dir;
    for (const Fixture &f : fixtures()) {
        fs::path p = lyrotest::makeAudio(dir / f.name, f.args);
        const Bytes before = lyrotest::readFile(p);
        auto r = callAdapterOnFile(p);
        json::Object report = lyrotest::replyObject(r.reply);
        // find gives a null pointer for a key that is not there, so its result is tested before
        // as_bool is called on it. The assert also stops the test before the unchecked lookups
        // below.
        ASSERT_TRUE(report.find("ok") && report.find("ok")->as_bool()) << f.name << ": " << r.reply;
        EXPECT_EQ(report.find("format")->as_string(), f.format) << f.name;
        // The expected tag type is the same for each fixture, even for the WAV without a tag and
        // the one whose title sits in RIFF INFO. It names the type an edit would write, not where
        // the values came from.
        EXPECT_EQ(report.find("tagType")->as_string(), "Id3v2") << f.name;
        if (f.title) {
            EXPECT_EQ(field(report, "title"), f.title) << f.name;
        } else {
            // With no tag the object exists but is empty, unlike a tagged file, which lists its
            // unset fields as "".
            EXPECT_TRUE(report.find("fields")->as_object().empty()) << f.name;
        }
        EXPECT_EQ(lyrotest::readFile(p), before) << f.name;

        // The same through a recording stream: no write, set length or flush.
        MemoryStream m(before);
        // Comparing the complete reply, not just the title, shows that the result depends on the
        // bytes alone and not on the path or the kind of stream.
        EXPECT_EQ(callAdapter(m).reply, r.reply) << f.name;
        EXPECT_EQ(m.count(Op::Write) + m.count(Op::SetLength) + m.count(Op::Flush), 0u) << f.name;
    }
}

// The edit of the issue on every kind, judged by ffprobe and ffmpeg. WAV is
// judged on a file without RIFF INFO, which ffprobe would prefer.
TEST(GenericEdit, FfprobeReadsTheValuesAndTheAudioIsUntouched) {
    lyrotest::TempDir dir;
    // The spaces around "two" must survive, which would show up any trimming on the way. The track
    // is sent as one string although the report's raw items hold number and total apart.
    const std::string edit = R"({"title":"New","artist":"  two  ","track":"3/12"})";
    for (const Fixture &f : fixtures()) {
        if (std::string_view(f.name) == "info.wav") continue;
        fs::path p = lyrotest::makeAudio(dir / f.name, f.args);
        // Taken before the edit, since the edit changes the file in place.
        const std::string md5 = lyrotest::audioMd5(p);
        const Bytes before = lyrotest::readFile(p);
        // An empty hash would mean the audio could not be read. Without this check, two failed
        // reads would compare as equal at the end and pass.
        ASSERT_FALSE(md5.empty()) << f.name;

        auto r = callAdapterOnFile(p, edit);
        json::Object report = lyrotest::replyObject(r.reply);
        ASSERT_TRUE(report.find("ok") && report.find("ok")->as_bool()) << f.name << ": " << r.reply;
        // The reply to an edit is a fresh report, so these lines check what the adapter says it
        // saved. The ffprobe lines after them check what is on disk.
        EXPECT_EQ(field(report, "title"), "New") << f.name;
        EXPECT_EQ(field(report, "artist"), "  two  ") << f.name;
        EXPECT_EQ(field(report, "track"), "3/12") << f.name;

        EXPECT_EQ(lyrotest::probeTag(p, "title"), "New") << f.name;
        EXPECT_EQ(lyrotest::probeTag(p, "artist"), "  two  ") << f.name;
        EXPECT_EQ(lyrotest::probeTag(p, "track"), "3/12") << f.name;
        EXPECT_TRUE(lyrotest::decodesCleanly(p)) << f.name;
        EXPECT_EQ(lyrotest::audioMd5(p), md5) << f.name;

        // Read back from scratch through our own reader too.
        json::Object again = lyrotest::replyObject(callAdapterOnFile(p).reply);
        // The second call carries no edit, so its values can only come from the saved file and not
        // from the plan of the first call.
        EXPECT_EQ(field(again, "title"), "New") << f.name;
        EXPECT_EQ(field(again, "track"), "3/12") << f.name;

        // An existing tag keeps its version; a new one is v2.4.
        const Bytes after = lyrotest::readFile(p);
        // In these two formats the ID3v2 header is at offset 0 and byte 3 is its major version, 3
        // or 4. In WAV and AIFF byte 3 is the last letter of "RIFF" or "FORM" and says nothing
        // about the tag.
        if (std::string_view(f.format) == "Mpeg" || std::string_view(f.format) == "Aac") {
            EXPECT_EQ(after[3], before[3]) << f.name;
        }
    }
}

// Mutagen reads the chunk we add; a WAV with only RIFF INFO gets an ID3v2
// tag, which the report then describes.
TEST(GenericEdit, MutagenReadsTheWavAndAiffChunks) {
    lyrotest::TempDir dir;
    for (const char *name : {"plain.wav", "info.wav", "name.aiff"}) {
        // The same arguments go to each file, so plain.wav does carry an artist here, unlike the
        // fixture of that name.
        fs::path p = lyrotest::makeAudio(dir / name, {"-fflags", "+bitexact", "-metadata", "artist=Info artist"});
        auto r = callAdapterOnFile(p, R"({"album":"Räume","comment":"c"})");
        ASSERT_NE(r.reply.find("\"ok\":true"), std::string::npos) << r.reply;
        EXPECT_EQ(field(lyrotest::replyObject(r.reply), "album"), "Räume");
        EXPECT_EQ(lyrotest::replyObject(r.reply).find("tagType")->as_string(), "Id3v2");
        // The album is looked up by its key, but mutagen keys a comment by description and
        // language as well, so getall finds the COMM frame whatever those are.
        auto py = lyrotest::python3(
            "import sys, mutagen\n"
            "f = mutagen.File(sys.argv[1])\n"
            "print(f.tags['TALB'].text[0]); print(f.tags.getall('COMM')[0].text[0])\n",
            {p.string()});
        // The script prints one line per value. The umlaut checks that the text encoding survives
        // the trip, and py.err explains a script that died.
        EXPECT_EQ(py.out, "Räume\nc\n") << name << py.err;
    }
}

// v2.3 keeps year and day in TYER and TDAT; both read as one date and are
// written back split.
TEST(GenericEdit, V23DateTravelsInYearAndDayFrames) {
    // In v2.3 TYER holds the year and TDAT the day and month as DDMM, so 2025-12-31 is stored as
    // "2025" and "3112".
    lyrotest::TempDir dir;
    fs::path p = lyrotest::makeAudio(dir / "d.mp3", {"-metadata", "date=2024-05-06", "-id3v2_version", "3"});
    EXPECT_EQ(field(lyrotest::replyObject(callAdapterOnFile(p).reply), "year"), "2024-05-06");
    auto r = callAdapterOnFile(p, R"({"year":"2025-12-31"})");
    EXPECT_EQ(field(lyrotest::replyObject(r.reply), "year"), "2025-12-31") << r.reply;
    // ffprobe joins the two frames back into one date, so this fails if either of them is wrong or
    // was left at the old value.
    EXPECT_EQ(lyrotest::probeTag(p, "date"), "2025-12-31");
    const Bytes file = lyrotest::readFile(p);
    EXPECT_EQ(file[3], 3);
    lib::Id3Tag t = lib::parse_id3v2_tag(lib::view(file)).value();
    int years = 0, days = 0;
    // The comma makes both additions part of the one loop statement. Frames are counted, not just
    // looked for, because an edit that added new date frames without dropping the old ones would
    // leave two of each.
    for (const auto &f : t.frames) years += f.id == "TYER", days += f.id == "TDAT";
    EXPECT_EQ(years, 1);
    EXPECT_EQ(days, 1);
}

// ------------------------------------------------------------------ golden replies

const std::string kReservedNames =
        R"(["ALBUM","DISCSUBTITLE","GROUPING","TITLE","SUBTITLE","ALBUMSORT","ALBUMARTISTSORT","TITLESORT","ARTISTSORT","ALBUMARTIST","ALBUMARTISTS","ARTIST","ARTISTS","ARRANGER","AUTHOR","COMPOSER","CONDUCTOR","DIRECTOR","ENGINEER","LYRICIST","DJMIXER","MIXER","PERFORMER","PRODUCER","PUBLISHER","LABEL","REMIXER","DISCNUMBER","DISCTOTAL","TRACKNUMBER","TRACKTOTAL","RATING","DATE","YEAR","RELEASEDATE","ORIGINALDATE","ISRC","BARCODE","ACOUSTID_ID","ACOUSTID_FINGERPRINT","CATALOGNUMBER","WORK","MOVEMENTNAME","MOVEMENT","MOVEMENTTOTAL","RELEASECOUNTRY","MUSICBRAINZ_TRACKID","MUSICBRAINZ_RELEASETRACKID","MUSICBRAINZ_ALBUMID","MUSICBRAINZ_RELEASEGROUPID","MUSICBRAINZ_ARTISTID","MUSICBRAINZ_ALBUMARTISTID","MUSICBRAINZ_WORKID","RELEASETYPE","COMPILATION","MEDIA","ENCODEDBY","ENCODER","ENCODING","REPLAYGAIN_ALBUM_GAIN","REPLAYGAIN_ALBUM_PEAK","REPLAYGAIN_TRACK_GAIN","REPLAYGAIN_TRACK_PEAK","R128_TRACK_GAIN","R128_ALBUM_GAIN","GENRE","INITIALKEY","COLOR","MOOD","BPM","COPYRIGHT","LICENSE","COMMENT","DESCRIPTION","LANGUAGE","SCRIPT","LYRICS","UNSYNCEDLYRICS","METADATA_BLOCK_PICTURE","COVERART","COVERARTMIME"])";

// Compares the whole reply as text, so key order and spacing count too. A new report key or
// writable field has to be added to the golden strings in this group.
TEST(GenericGolden, TaglessWav) {
    lyrotest::TempDir dir;
    // +bitexact keeps ffmpeg from writing its own encoder entry, which would give this WAV a tag
    // and fill the report.
    fs::path p = lyrotest::makeAudio(dir / "plain.wav", {"-fflags", "+bitexact"});
    auto r = callAdapterOnFile(p);
    // "multiple" names each field with an empty list even when "fields" has no keys at all.
    const std::string emptyMultiple =
        R"({"title":[],"artist":[],"album":[],"year":[],"track":[],"genre":[],"comment":[],"albumArtist":[],"composer":[],"conductor":[],"lyricist":[],"publisher":[],"copyright":[],"language":[],"disc":[],"isrc":[],"key":[],"bpm":[],"grouping":[],"subtitle":[],"catalog":[],"barcode":[]})";
    const std::string writable =
        R"(["title","artist","album","year","track","genre","comment","albumArtist","composer","conductor","lyricist","publisher","copyright","language","disc","isrc","key","bpm","grouping","subtitle","catalog","barcode"])";
    EXPECT_EQ(r.reply, R"({"customNameStyle":"vorbis","reservedCustomNames":)" + kReservedNames +
                           R"(,"custom":[],"customWritable":false,"customMultiple":false,"multiWritableFields":[],"ok":true,"fields":{},"artwork":[],"raw":[],"multiple":)" +
                           emptyMultiple + R"(,"warnings":[],"format":"Wav","tagType":"Id3v2","artworkWritable":true,"writableFields":)" +
                           writable + "}");
}

TEST(GenericGolden, FfmpegV24Mp3) {
    lyrotest::TempDir dir;
    // The track shows three views of one value: "fields" joins it to "2/9", "raw" has TrackNumber
    // 2 and TrackTotal 9 as two items, and "multiple" holds only the number "2".
    fs::path p = lyrotest::makeAudio(dir / "g.mp3", {"-fflags", "+bitexact", "-metadata", "title=Golden", "-metadata",
                                                     "artist=Singer", "-metadata", "track=2/9", "-id3v2_version", "4"});
    EXPECT_EQ(callAdapterOnFile(p).reply,
              R"({"customNameStyle":"vorbis","reservedCustomNames":)" + kReservedNames +
                  R"(,"custom":[],"customWritable":false,"customMultiple":false,"multiWritableFields":[],"ok":true,"fields":{"title":"Golden","artist":"Singer","album":"","year":"","track":"2/9","genre":"","comment":"","albumArtist":"","composer":"","conductor":"","lyricist":"","publisher":"","copyright":"","language":"","disc":"","isrc":"","key":"","bpm":"","grouping":"","subtitle":"","catalog":"","barcode":""},"artwork":[],)"
                  R"("raw":[{"key":"TrackTitle","value":"Golden"},{"key":"TrackArtist","value":"Singer"},{"key":"TrackNumber","value":"2"},{"key":"TrackTotal","value":"9"}],)"
                  R"("multiple":{"title":["Golden"],"artist":["Singer"],"album":[],"year":[],"track":["2"],"genre":[],"comment":[],"albumArtist":[],"composer":[],"conductor":[],"lyricist":[],"publisher":[],"copyright":[],"language":[],"disc":[],"isrc":[],"key":[],"bpm":[],"grouping":[],"subtitle":[],"catalog":[],"barcode":[]},)"
                  R"("warnings":[],"format":"Mpeg","tagType":"Id3v2","artworkWritable":true,"writableFields":["title","artist","album","year","track","genre","comment","albumArtist","composer","conductor","lyricist","publisher","copyright","language","disc","isrc","key","bpm","grouping","subtitle","catalog","barcode"]})");
}

TEST(GenericGolden, HandMadeV24Mp3) {
    // Built by hand to cover what the ffmpeg file leaves out: the TXXX catalog number shows up as
    // CatalogNumber, the picture appears under "artwork" and not under "raw", and the private
    // frame gives neither an item nor a warning.
    MemoryStream m(cat({handTag(), mpegFrames()}));
    auto r = callAdapter(m);
    // The report sends the picture as base64 of the stored image bytes, so the expected text is
    // computed from the same helper and not typed in.
    const std::string png = plan::base64_encode(tinyPng());
    EXPECT_EQ(r.reply,
              R"({"customNameStyle":"vorbis","reservedCustomNames":)" + kReservedNames +
                  R"(,"custom":[],"customWritable":false,"customMultiple":false,)"
                  R"("multiWritableFields":[],"ok":true,"fields":{"title":"Title","artist":"Artist","album":"","year":"","track":"3/12","genre":"","comment":"Hello","albumArtist":"","composer":"","conductor":"","lyricist":"","publisher":"","copyright":"","language":"","disc":"","isrc":"","key":"","bpm":"","grouping":"","subtitle":"","catalog":"CAT-1","barcode":""},)"
              R"("artwork":[{"mime":"image/png","type":3,"description":"front","data":")" +
                  png +
                  R"(","sourceIndex":0,"readOnly":false}],)"
                  R"("raw":[{"key":"TrackTitle","value":"Title"},{"key":"TrackArtist","value":"Artist"},{"key":"TrackNumber","value":"3"},{"key":"TrackTotal","value":"12"},{"key":"Comment","value":"Hello"},{"key":"CatalogNumber","value":"CAT-1"}],)"
                  R"("multiple":{"title":["Title"],"artist":["Artist"],"album":[],"year":[],"track":["3"],"genre":[],"comment":["Hello"],"albumArtist":[],"composer":[],"conductor":[],"lyricist":[],"publisher":[],"copyright":[],"language":[],"disc":[],"isrc":[],"key":[],"bpm":[],"grouping":[],"subtitle":[],"catalog":["CAT-1"],"barcode":[]},)"
                  R"("warnings":[],"format":"Mpeg","tagType":"Id3v2","artworkWritable":true,)"
                  R"("writableFields":["title","artist","album","year","track","genre","comment","albumArtist","composer","conductor","lyricist","publisher","copyright","language","disc","isrc","key","bpm","grouping","subtitle","catalog","barcode"]})");
}

// ------------------------------------------------------------------ save rules

lib::Id3Tag leadingTag(const Bytes &file) {
    // Uses EXPECT because gtest's ASSERT returns from the function without a value and cannot be
    // used here. On a parse error the failure is recorded and an empty tag comes back, so frameOf
    // then finds nothing. Callers may pass a temporary and keep the result, as the save test does
    // with handTag().
    auto t = lib::parse_id3v2_tag(lib::view(file));
    EXPECT_TRUE(t.has_value()) << (t ? "" : t.error());
    return t ? *t : lib::Id3Tag{};
}

// Gives the first frame with this id, or null. The pointer goes into t.frames, so t must stay
// alive and unchanged while it is used.
const lib::Id3Frame *frameOf(const lib::Id3Tag &t, std::string_view id) {
    for (const auto &f : t.frames)
        if (f.id == id) return &f;
    return nullptr;
}

TEST(GenericSave, FieldRulesOnTheId3v2Tag) {
    // Each case sends one edit to a fresh copy of handTag, whose track is "3/12" and which has no
    // publisher. A case that does not touch the track therefore expects "3/12" again.
    struct Case {
        const char *name;
        std::string edit;
        // The track is replaced as a whole and not merged: "7" gives "7", not "7/12", and "7/"
        // keeps its slash with nothing behind it.
        std::string trck;      // the TRCK body text after the edit, "-" when absent
        // Three spaces are a value and get stored, while an empty string means no frame. The
        // longest case has 65,536 bytes, the largest accepted size; the refusal test sends one
        // byte more.
        std::string publisher; // the TPUB text, "-" when absent
    } cases[] = {
        {"number only drops the total", R"({"track":"7"})", "7", "-"},
        {"trailing slash keeps an empty total", R"({"track":"7/"})", "7/", "-"},
        {"empty value removes", R"({"track":""})", "-", "-"},
        {"spaces are stored", R"({"publisher":"   "})", "3/12", "   "},
        {"empty publisher stays absent", R"({"publisher":""})", "3/12", "-"},
        {"65,536 bytes pass", R"({"publisher":")" + std::string(65536, 'p') + "\"}", "3/12", std::string(65536, 'p')},
    };
    for (const auto &c : cases) {
        // A successful edit rewrites m.data, so sharing one stream would let a case see the result
        // of the one before.
        MemoryStream m(cat({handTag(), mpegFrames()}));
        auto r = callAdapter(m, c.edit);
        ASSERT_NE(r.reply.find("\"ok\":true"), std::string::npos) << c.name << r.reply;
        // Parses the saved bytes and not the reply, so the checks hold for what is stored and not
        // for how it is reported.
        lib::Id3Tag t = leadingTag(m.data);
        const lib::Id3Frame *trck = frameOf(t, "TRCK");
        const lib::Id3Frame *tpub = frameOf(t, "TPUB");
        // The first body byte is the text encoding and is skipped. The rest must match exactly, so
        // a terminator added after the text would fail too.
        EXPECT_EQ(trck ? std::string(trck->body.begin() + 1, trck->body.end()) : "-", c.trck) << c.name;
        EXPECT_EQ(tpub ? std::string(tpub->body.begin() + 1, tpub->body.end()) : "-", c.publisher) << c.name;
        // Frames no edit touched stay byte for byte, in their order.
        const lib::Id3Tag source = leadingTag(handTag());
        // raw covers the complete frame, header included, so even a changed flag or size byte in
        // an untouched frame is caught. These five ids are the ones in handTag that no case edits.
        for (const char *id : {"TIT2", "PRIV", "APIC", "COMM", "TXXX"})
            EXPECT_EQ(frameOf(t, id)->raw, frameOf(source, id)->raw) << c.name << " " << id;
    }
}

TEST(GenericSave, TagGrowsWithPreferredPaddingAndShrinksInPlace) {
    // The audio is shared by three saves that differ in where the room comes from: old padding, a
    // new tag, and a v2.3 tag without padding.
    const Bytes audio = mpegFrames();
    {   // Fits in the old tag's room: the tag keeps its length, the audio does not move.
        // "Title" becomes "T", so the frames shrink by 4 bytes and the padding has to grow from
        // 200 to 204 for the tag to keep its length.
        MemoryStream m(cat({handTag(200), audio}));
        const std::size_t before = m.data.size();
        callAdapter(m, R"({"title":"T"})");
        EXPECT_EQ(m.data.size(), before);
        // An equal size alone would not show a file that was cut and then extended again. No
        // set-length call may happen at all.
        EXPECT_EQ(m.count(Op::SetLength), 0u);
        // Compares from the end of the file, because the audio has to be its last bytes wherever
        // the tag ends.
        EXPECT_TRUE(std::equal(audio.begin(), audio.end(), m.data.end() - std::ptrdiff_t(audio.size())));
    }
    {   // A tagless MP3 gets a v2.4 tag with 1,024 bytes of padding.
        MemoryStream m(audio);
        auto r = callAdapter(m, R"({"title":"T"})");
        ASSERT_NE(r.reply.find("\"ok\":true"), std::string::npos) << r.reply;
        // The new tag is 1,046 bytes: a 10-byte header, a 12-byte frame (10 for its header, 1 for
        // the encoding, 1 for "T") and 1,024 of padding. The whole file is then compared with this
        // layout.
        const Bytes expectedFrames = text4("TIT2", "T");
        Bytes expected = tag(4, expectedFrames, 1024);
        expected.insert(expected.end(), audio.begin(), audio.end());
        EXPECT_EQ(m.data, expected);
    }
    {   // A v2.3 tag stays v2.3, with the v2.3 date frame and UTF-16 text.
        // Encoding byte 0 is Latin-1. The trailing 3 selects the v2.3 frame layout and must agree
        // with the version given to tag().
        MemoryStream m(cat({tag(3, frame("TIT2", cat({B({0}), S("Old")}), 3)), audio}));
        auto r = callAdapter(m, R"({"title":"Ü","year":"2024"})");
        ASSERT_NE(r.reply.find("\"ok\":true"), std::string::npos) << r.reply;
        lib::Id3Tag t = leadingTag(m.data);
        EXPECT_EQ(t.version, 3);
        ASSERT_NE(frameOf(t, "TYER"), nullptr);
        // Encoding 1 is UTF-16 with a byte order mark: FF FE for little endian, then Ü (U+00DC) as
        // DC 00, without a terminator. v2.3 has no UTF-8 text encoding, so the form used in v2.4
        // tags cannot be written here.
        EXPECT_EQ(frameOf(t, "TIT2")->body, B({1, 0xFF, 0xFE, 0xDC, 0x00}));
    }
}

TEST(GenericSave, EmptyPlanAndEqualValuesStillWrite) {
    // The reserved keys are accepted while their objects are empty. With content, as in the
    // refusal test, both "__values" and "__custom" are turned down for this container.
    for (const char *edit : {"{}", R"({"__values":{}})", R"({"title":"Title"})", R"({"__custom":{}})"}) {
        MemoryStream m(cat({handTag(), mpegFrames()}));
        const Bytes before = m.data;
        auto r = callAdapter(m, edit);
        EXPECT_NE(r.reply.find("\"ok\":true"), std::string::npos) << edit << r.reply;
        // An edit that changes nothing is still a save and has to reach the stream, so comparing
        // the data alone would not be enough. A shortcut that skips the write fails here.
        EXPECT_GE(m.count(Op::Write), 1u) << edit;
        EXPECT_EQ(m.data, before) << edit; // same items, same room
    }
}

TEST(GenericSave, ArtworkKeepsReordersAndAdds) {
    // A second image with different bytes, so a picture that changes place can be told from the
    // first by its content as well as by its description.
    const Bytes png2 = [] {
        Bytes p = tinyPng();
        // The low byte of the width at offsets 16 to 19, taking it from 2 to 5.
        p[19] = 5; // 5 pixels wide
        return p;
    }();
    // The tag has no padding, so the third picture added below cannot fit and the tag must grow.
    Bytes file = cat({tag(4, cat({text4("TIT2", "x"), apic4(tinyPng(), 3, "front"), apic4(png2, 4, "back")})), mpegFrames()});
    MemoryStream m(file);
    json::Object report = lyrotest::replyObject(callAdapter(m).reply);
    // Taken by value because the same pictures are sent back twice, first as they are and then in
    // a new order.
    const json::Array artwork = report.find("artwork")->as_array();
    ASSERT_EQ(artwork.size(), 2u);

    // Sent back unchanged: nothing changes.
    json::Object plan;
    // The pictures go back as the report gave them, sourceIndex included. That index ties a
    // picture to the frame it came from and lets the frame be kept instead of built anew.
    plan.set("__artwork", artwork);
    callAdapter(m, json::write(plan));
    // Compares the complete file, so the picture frames, the title and the audio all have to
    // survive the round trip.
    EXPECT_EQ(m.data, file);

    // Reordered, and a third picture without a source.
    json::Object fresh;
    // This object sets no sourceIndex, which marks it as a new picture whose bytes come from
    // "data".
    fresh.set("mime", "image/png");
    fresh.set("type", 0);
    fresh.set("description", "new");
    fresh.set("data", plan::base64_encode(tinyPng()));
    // The array order is the wanted order in the tag, not the order of the source indexes: source
    // 1 comes first, then source 0, then the new picture.
    plan.set("__artwork", json::Array{artwork[1], artwork[0], fresh});
    auto r = callAdapter(m, json::write(plan));
    // Kept in a named object because pics below is a reference into it.
    json::Object after = lyrotest::replyObject(r.reply);
    const json::Array &pics = after.find("artwork")->as_array();
    ASSERT_EQ(pics.size(), 3u) << r.reply;
    EXPECT_EQ(pics[0].get("description")->as_string(), "back");
    EXPECT_EQ(pics[1].get("description")->as_string(), "front");
    EXPECT_EQ(pics[2].get("description")->as_string(), "new");
    lib::Id3Tag t = leadingTag(m.data);
    // Collects the stored frames in file order. The two old pictures must equal their original
    // frames byte for byte, which shows they were moved and not encoded again. The third is only
    // counted here, as the report has already shown it.
    std::vector<Bytes> apics;
    for (const auto &f : t.frames)
        if (f.id == "APIC") apics.push_back(f.raw);
    ASSERT_EQ(apics.size(), 3u);
    EXPECT_EQ(apics[0], apic4(png2, 4, "back"));
    EXPECT_EQ(apics[1], apic4(tinyPng(), 3, "front"));
}

// An MP3 with only an ID3v1 tail: the report falls back on it, an edit puts
// a new v2.4 tag in front and leaves the tail as it was.
TEST(GenericSave, Id3v1TailIsTheFallbackAndStaysUntouched) {
    // The ID3v1 layout by offset: "TAG", title, artist and album of 30 bytes each, 4 for the year,
    // then the comment at 97. The zero at 125 marks the byte at 126 as a track number, here 5, and
    // the last byte is genre 13, Pop. For the title, 9 characters and 21 zeros make up its 30
    // bytes.
    Bytes tail = cat({S("TAG"), S("Old title"), Bytes(21, 0), S("Old artist"), Bytes(20, 0), Bytes(30, 0), S("1999"),
                      Bytes(28, 0), B({0, 5, 13})});
    // Readers find this tag by its fixed distance of 128 bytes from the end, so one wrong padding
    // count above would make the test check something else.
    ASSERT_EQ(tail.size(), 128u);
    const Bytes file = cat({mpegFrames(), tail});
    MemoryStream m(file);
    json::Object report = lyrotest::replyObject(callAdapter(m).reply);
    EXPECT_EQ(field(report, "title"), "Old title");
    EXPECT_EQ(field(report, "year"), "1999");
    EXPECT_EQ(field(report, "track"), "5");
    EXPECT_EQ(field(report, "genre"), "Pop");
    // Says Id3v2 although the values come from the tail, because an edit will write that type.
    EXPECT_EQ(report.find("tagType")->as_string(), "Id3v2");

    auto r = callAdapter(m, R"({"artist":"New"})");
    json::Object after = lyrotest::replyObject(r.reply);
    EXPECT_EQ(field(after, "artist"), "New") << r.reply;
    // The title is empty and not "<absent>": the new tag holds just the artist, and values from
    // the tail are no longer mixed in once an ID3v2 tag exists.
    EXPECT_EQ(field(after, "title"), ""); // the new primary tag is described
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), m.data.end() - 128));
    EXPECT_EQ(lib::parse_id3v2_tag(lib::view(m.data)).value().version, 4);
}

// A WAV or AIFF with 1,000,000 empty chunks before its audio, through a
// file-backed stream: the chunk walk reads its headers in blocks.
TEST(GenericBounds, AMillionEmptyChunksCostFewStreamCalls) {
    // Guards the cost of walking chunks. The limits are on stream calls and bytes and not on time,
    // so the result does not depend on the machine.
    lyrotest::TempDir dir;
    struct Case {
        const char *name;
        // Chooses the byte order of the sizes and the id of the empty chunks, which are the only
        // ways the two containers differ in this test.
        bool riff;
    } cases[] = {{"a.wav", true}, {"a.aiff", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The "src-" prefix keeps the ffmpeg output apart from the enlarged file, which is written
        // to the same directory under c.name.
        const fs::path src = lyrotest::makeAudio(dir / (std::string("src-") + c.name), {});
        const Bytes plain = lyrotest::readFile(src);
        // Reads a size in the container's byte order, little endian for RIFF and big endian for
        // AIFF. The byte that moves up by 24 bits is cast first, as it would otherwise be shifted
        // as a signed int and could overflow.
        auto u32 = [&](const Bytes &b, std::size_t at) {
            return c.riff ? std::uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24)
                          : std::uint32_t(std::uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]);
        };
        // After the first chunk (fmt or COMM) come the empty ones.
        const std::size_t first = 12 + 8 + u32(plain, 16) + (u32(plain, 16) & 1);
        // An empty chunk is nothing but its header: a 4-byte id and a size of zero. Eight bytes a
        // million times makes the 8,000,000 used below.
        Bytes empty(8, 0);
        std::memcpy(empty.data(), c.riff ? "JUNK" : "APPL", 4);
        Bytes file(plain.begin(), plain.begin() + std::ptrdiff_t(first));
        // Reserved up front so that the million small inserts do not keep moving the buffer.
        file.reserve(plain.size() + 8000000);
        for (int i = 0; i < 1000000; ++i) file.insert(file.end(), empty.begin(), empty.end());
        file.insert(file.end(), plain.begin() + std::ptrdiff_t(first), plain.end());
        // The form size has to cover the added chunks. With the old value the form would end among
        // the empty chunks, and the audio would lie outside it.
        const std::uint32_t form = u32(plain, 4) + 8000000;
        // Stores the new size at bytes 4 to 7. For i = 0, RIFF takes the lowest byte (shift 0) and
        // AIFF the highest (shift 24).
        for (int i = 0; i < 4; ++i)
            file[4 + std::size_t(i)] = std::uint8_t(c.riff ? form >> (8 * i) : form >> (24 - 8 * i));
        const fs::path f = dir / c.name;
        lyrotest::writeFile(f, file);
        const std::string md5 = lyrotest::audioMd5(f);
        // The first pass has no plan and describes, the second edits the same file. The order
        // matters, as the description should be measured on the file without the new tag.
        for (const std::optional<std::string> &plan : {std::optional<std::string>(), std::optional<std::string>(R"({"title":"New"})")}) {
            // An absent plan cannot be replaced by an empty string: an edit that is present but
            // empty is refused, as the refusal test shows.
            const lyrotest::CountedReply r = plan ? lyrotest::callAdapterCounting(f, *plan) : lyrotest::callAdapterCounting(f);
            const json::Object reply = lyrotest::replyObject(r.reply.reply);
            ASSERT_TRUE(reply.find("ok") && reply.find("ok")->as_bool()) << r.reply.reply.substr(0, 300);
            // With one call for each header this would pass a million. The limit of 10,000 means
            // at least 100 headers per call on average.
            EXPECT_LT(r.calls, 10000u);
            EXPECT_LT(r.bytesRead, 3 * file.size());
            // At most 1 MiB may be written to a file of more than 8 MB, so a save that copies the
            // whole file to make room fails.
            EXPECT_LT(r.bytesWritten, 1u << 20);
        }
        const auto py = lyrotest::python3("import sys, mutagen\nprint(mutagen.File(sys.argv[1]).tags['TIT2'].text[0])",
                                          {f.string()});
        // The edit of the second pass must be found by another reader too, which has to get past
        // the million chunks to reach the tag.
        EXPECT_EQ(py.out, "New\n") << py.err;
        EXPECT_EQ(lyrotest::audioMd5(f), md5);
    }
}

// An MP3 whose ID3v2 tag carries megabytes of padding takes an edit the way
// taggers that work in place do: only the header and frames are written, the
// zeros already on disk stay unread and unwritten, the audio does not move.
TEST(GenericBounds, Id3PaddingIsLeftOnDiskWhenTheEditFits) {
    lyrotest::TempDir dir;
    // -write_id3v2 0 leaves the tag out, so the file can be joined behind the hand-made tags
    // without a second one in between.
    const Bytes audio = lyrotest::readFile(lyrotest::makeAudio(dir / "src.mp3", {"-write_id3v2", "0"}));
    const Bytes frames = text4("TIT2", "Old");
    struct Case {
        const char *name;
        Bytes file;
        // Set far below the padding of the smallest case, 64 KiB against 1 MiB, so writing the
        // padding out again cannot stay under it.
        std::uint64_t maxWritten;
    };
    Bytes junk = tag(4, frames, 8u << 20);
    // Ten bytes of header and the frames come first, so the stray byte lies 4,096 bytes into the
    // padding, well behind the end of the new, slightly longer title frame.
    junk[10 + frames.size() + 4096] = 0x5A; // a stray byte in the padding: cleared by the edit
    Case cases[] = {
        {"15 MiB of zero padding", cat({tag(4, frames, 15u << 20), audio}), 64u << 10},
        {"junk inside 8 MiB of padding", cat({junk, audio}), 64u << 10},
        {"a v2.3 tag with 1 MiB of padding", cat({tag(3, frame("TIT2", cat({B({0}), S("Old")}), 3), 1u << 20), audio}),
         64u << 10},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path, and writeFile puts the new case's bytes there before the hash
        // is taken.
        const fs::path f = dir / "padded.mp3";
        lyrotest::writeFile(f, c.file);
        const std::string md5 = lyrotest::audioMd5(f);
        const lyrotest::CountedReply r = lyrotest::callAdapterCounting(f, R"({"title":"New title"})");
        const json::Object reply = lyrotest::replyObject(r.reply.reply);
        ASSERT_TRUE(reply.find("ok") && reply.find("ok")->as_bool()) << r.reply.reply.substr(0, 300);
        EXPECT_LT(r.bytesWritten, c.maxWritten);
        const Bytes after = lyrotest::readFile(f);
        // The size must match before the iterators are used: the comparison below counts back from
        // the end, and tagEnd is worked out from it.
        ASSERT_EQ(after.size(), c.file.size());
        EXPECT_TRUE(std::equal(audio.begin(), audio.end(), after.end() - std::ptrdiff_t(audio.size())));
        // The audio has just been shown to be the tail of the file, so what comes before it is the
        // tag.
        const std::size_t tagEnd = after.size() - audio.size();
        const lib::Id3Tag t = leadingTag(after);
        ASSERT_NE(frameOf(t, "TIT2"), nullptr);
        // Behind the frames the tag holds nothing but zeros.
        const auto firstPad = std::search_n(after.begin() + 10, after.begin() + std::ptrdiff_t(tagEnd), 64, 0);
        EXPECT_TRUE(std::all_of(firstPad, after.begin() + std::ptrdiff_t(tagEnd), [](std::uint8_t b) { return b == 0; }));
        const auto py = lyrotest::python3("import sys, mutagen\nprint(mutagen.File(sys.argv[1]).tags['TIT2'].text[0])",
                                          {f.string()});
        EXPECT_EQ(py.out, "New title\n") << py.err;
        EXPECT_EQ(lyrotest::probeTag(f, "title"), "New title");
        // The hash from before the edit must still match, so the decoder found the audio at the
        // same content behind the changed tag.
        EXPECT_EQ(lyrotest::audioMd5(f), md5);
    }
}

// A number is turned into a name with or without parentheses, but only on an exact match: "13 "
// with its trailing space stays as stored. 191 is the last number shown as a name; 192 comes back
// unchanged instead of failing.
TEST(GenericDescribe, NumericGenresReadAsNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"(13)", "Pop"}, {"13", "Pop"}, {"(191)", "Psybient"}, {"(192)", "(192)"}, {"13 ", "13 "}, {"Pop", "Pop"}};
    for (const auto &[stored, shown] : cases) {
        MemoryStream m(cat({tag(4, text4("TCON", stored)), mpegFrames()}));
        EXPECT_EQ(field(lyrotest::replyObject(callAdapter(m).reply), "genre"), shown) << stored;
    }
}

// ------------------------------------------------------------------ refusals

TEST(GenericRefusals, EveryRefusalLeavesTheFileByteIdentical) {
    const std::string png = plan::base64_encode(tinyPng());
    // Builds a picture without a sourceIndex, so it counts as new and its data is checked and
    // added to the artwork total.
    auto picture = [&](const std::string &data) {
        return R"({"mime":"image/png","type":3,"description":"","data":")" + data + "\"}";
    };
    std::string many = R"({"__artwork":[)";
    // One more than the limit of 64. Each picture is tiny and acceptable by itself, so the count
    // is the only reason to refuse.
    for (int i = 0; i < 65; ++i) many += (i ? "," : "") + picture(png);
    many += "]}";
    Bytes sixMiB = tinyPng();
    // A valid PNG header followed by zeros. At 6 MiB each picture stays below the 8 MiB limit for
    // one, but three make 18 MiB and pass the 16 MiB limit for the total. In base64 each takes 8
    // MiB, so the edit text is about 24 MiB and still below its own limit of 32 MiB.
    sixMiB.resize(6 * 1048576, 0);
    const std::string big = plan::base64_encode(sixMiB);
    const std::string overArtwork =
        R"({"__artwork":[)" + picture(big) + "," + picture(big) + "," + picture(big) + "]}";

    // Each case breaks one rule, and the exact sentence shows which check refused it. The two size
    // limits are tested one step beyond: 65,537 bytes for a value and 33,554,433, which is 32 MiB
    // + 1, for the whole edit.
    struct Case {
        const char *name;
        std::string edit;
        // Compared as the complete message. For the empty edit it is taken from
        // structured::decode_value itself, so this case follows the decoder's wording.
        std::string error;
    } cases[] = {
        {"foreign reserved key", R"({"__dff":{}})", "Unknown metadata field"},
        {"lyrics key", R"({"__lyrics":[]})", "Unknown metadata field"},
        {"unknown field", R"({"titel":"x"})", "Unknown metadata field"},
        {"not an object", "[1]", "Edits must be an object"},
        {"malformed", "{", "EOF while parsing an object at line 1 column 1"},
        {"number value", R"({"title":1})", "Fields must be strings"},
        {"NUL in value", R"({"title":"a\u0000b"})", "Invalid metadata field"},
        {"65,537 bytes", R"({"album":")" + std::string(65537, 'a') + "\"}", "Invalid metadata field"},
        {"value lists", R"({"__values":{"title":["a"]}})", "Multiple-value editing unavailable for this container"},
        {"custom", R"({"__custom":{"X":"y"}})", "Custom editing unavailable for this container"},
        {"values not an object", R"({"__values":[]})", "__values must be an object"},
        {"artwork not an array", R"({"__artwork":{}})", "Artwork must be an array"},
        {"65 pictures", many, "At most 64 pictures are supported"},
        {"GIF picture", R"({"__artwork":[{"mime":"image/gif","type":3,"description":"","data":"R0lGODlh"}]})",
         "Use a PNG or JPEG up to 8 MiB, 4096 pixels per side and 16 megapixels"},
        {"three new 6 MiB pictures", overArtwork, "Artwork exceeds 16 MiB"},
        {"32 MiB + 1", std::string(33554433, ' '), "Invalid edit span"},
        {"present but empty", "", structured::decode_value("", 33554432).error()},
    };
    // A tagged file on which a valid edit would succeed, so a refusal can only come from the edit.
    const Bytes file = cat({handTag(), mpegFrames()});
    for (const auto &c : cases) {
        MemoryStream m(file);
        auto r = callAdapter(m, c.edit);
        EXPECT_EQ(lyrotest::replyError(r.reply), c.error) << c.name;
        EXPECT_EQ(m.data, file) << c.name;
        // Checked next to the data because a write that put back the same bytes, or one that was
        // undone, would leave the data equal.
        EXPECT_EQ(m.count(Op::Write), 0u) << c.name;
    }
}

TEST(GenericBadInput, BrokenSizesFailWithoutReadingPastOrWriting) {
    const Bytes audio = mpegFrames();
    Bytes tooBig = cat({handTag(), audio});
    // Byte 6 is the top byte of the tag size, which uses 7 bits per byte. It counts in steps of 2
    // MiB, so 0x7F stands for 127 × 2 = 254 MiB.
    tooBig[6] = 0x7F; // the tag claims about 254 MiB
    Bytes truncatedFrame = cat({tag(4, text4("TIT2", "abc")), audio});
    // The first frame starts at 10 with its id, and its size takes bytes 14 to 17. Setting the
    // lowest one makes the frame claim 127 bytes where it has 4.
    truncatedFrame[17] = 0x7F; // frame size past the tag

    // Fills in the outer RIFF size from the real length, little endian, so the form itself is
    // sound and each case fails on its inner size alone.
    auto riff = [](const Bytes &chunks) {
        Bytes out = cat({S("RIFF"), B({0, 0, 0, 0}), S("WAVE"), chunks});
        const auto size = static_cast<std::uint32_t>(out.size() - 8);
        out[4] = std::uint8_t(size), out[5] = std::uint8_t(size >> 8), out[6] = std::uint8_t(size >> 16),
        out[7] = std::uint8_t(size >> 24);
        return out;
    };
    // A complete format chunk, 16 bytes of PCM with one channel, 44,100 Hz and 16 bits, so the
    // reader gets past it to the broken chunk.
    const Bytes fmt = cat({S("fmt "), B({16, 0, 0, 0, 1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0})});
    // The size is 0xFFFFFFFC. Added to the 8-byte header in 32 bits it would wrap round to 4, and
    // a walk trusting that sum would land inside the same chunk.
    const Bytes wrappingList = riff(cat({fmt, S("LIST"), B({0xFC, 0xFF, 0xFF, 0xFF}), S("INFO"), S("data"), B({0, 0, 0, 0})}));
    // The list holds 12 bytes: "INFO" and the 8-byte header of one entry. That entry claims 0xF0,
    // or 240 bytes, although nothing of the list is left.
    const Bytes infoPastList = riff(cat({fmt, S("LIST"), B({12, 0, 0, 0}), S("INFO"), S("INAM"), B({0xF0, 0, 0, 0}), S("data"), B({0, 0, 0, 0})}));
    // The tag is 24 bytes long, 10 of header and a 14-byte frame, but the chunk says 12 and so
    // ends in the middle of it.
    const Bytes id3PastChunk = riff(cat({fmt, S("id3 "), B({12, 0, 0, 0}), tag(4, text4("TIT2", "abc")), S("data"), B({0, 0, 0, 0})}));
    // NAME claims 0x7FFFFFFF bytes with ten behind it. The reader must compare the size with the
    // form before using it to read or allocate.
    Bytes aiffHuge = cat({S("FORM"), B({0, 0, 0, 30}), S("AIFF"), S("NAME"), B({0x7F, 0xFF, 0xFF, 0xFF}), S("abcdefghij")});

    struct Case {
        const char *name;
        Bytes bytes;
        std::string error;
    } cases[] = {
        {"tag larger than the file", tooBig, "failed to parse file"}, // no audio found behind it
        {"frame past the tag", truncatedFrame, "failed to parse Mpeg file"},
        {"wrapping LIST size", wrappingList, "failed to parse Wav file"},
        {"INFO entry past its list", infoPastList, "failed to parse Wav file"},
        {"id3 chunk smaller than its tag", id3PastChunk, "failed to parse Wav file"},
        {"AIFF text chunk past the form", aiffHuge, "failed to parse Aiff file"},
    };
    for (const auto &c : cases) {
        // Describing and editing have to fail with the same sentence, which shows that the edit
        // stops while parsing and does not get as far as writing.
        for (bool edit : {false, true}) {
            MemoryStream m(c.bytes);
            auto r = edit ? callAdapter(m, R"({"title":"x"})") : callAdapter(m);
            EXPECT_EQ(lyrotest::replyError(r.reply), c.error) << c.name;
            EXPECT_EQ(m.data, c.bytes) << c.name;
            EXPECT_EQ(m.count(Op::Write), 0u) << c.name;
        }
    }
}

// A chunk walk that stops on a chunk running past the form (a truncated or
// streamed WAV) still describes, but a new tag chunk would land where no
// reader finds it: the edit is refused and nothing is written.
TEST(GenericBadInput, NoNewChunkBehindATruncatedChunk) {
    lyrotest::TempDir dir;
    Bytes wav = lyrotest::readFile(lyrotest::makeAudio(dir / "t.wav", {"-fflags", "+bitexact", "-metadata", "title=Kept"}));
    const Bytes data = S("data");
    auto at = std::search(wav.begin(), wav.end(), data.begin(), data.end());
    ASSERT_NE(at, wav.end());
    // Bytes 4 to 7 behind the id are the little-endian chunk size, here 0x7FFFFFFF. The title can
    // still be read because the walk meets the INFO list before it stops at this chunk.
    at[4] = 0xFF, at[5] = 0xFF, at[6] = 0xFF, at[7] = 0x7F; // the audio claims 2 GiB
    MemoryStream m(wav);
    EXPECT_EQ(field(lyrotest::replyObject(callAdapter(m).reply), "title"), "Kept");
    // The message says "write" and not "parse": the file was read without trouble and only the
    // save was turned down.
    EXPECT_EQ(lyrotest::replyError(callAdapter(m, R"({"title":"New"})").reply), "failed to write Wav file");
    EXPECT_EQ(m.data, wav);
    EXPECT_EQ(m.count(Op::Write), 0u);
}

// Tags only the legacy reader reads describe, but are never rewritten here:
// the save could not keep their structure, so the edit is refused untouched.
TEST(GenericBadInput, LegacyTagsDescribeButAreNotRewritten) {
    // A v2.2 frame has a 6-byte header, a 3-letter id and a 3-byte size, with no flags. With the
    // encoding byte and "Old" the frame is 10 bytes, the size given in the tag header.
    const Bytes v22 = cat({S("ID3"), B({2, 0, 0, 0, 0, 0, 10}), S("TT2"), B({0, 0, 4, 0}), S("Old")});
    Bytes unsync = tag(4, text4("TIT2", "Sync"));
    // Byte 5 holds the header flags. The tag has no 0xFF byte that would need escaping, so its
    // content is the same with the flag as without it and only the flag makes it special.
    unsync[5] = 0x80; // unsynchronisation flag
    const std::pair<Bytes, std::string> cases[] = {{v22, "Old"}, {unsync, "Sync"}};
    for (const auto &[t, title] : cases) {
        const Bytes file = cat({t, mpegFrames()});
        // One stream serves both calls. The description comes first and must not write, so the
        // edit sees the original bytes, and the count at the end covers the two together.
        MemoryStream m(file);
        json::Object report = lyrotest::replyObject(callAdapter(m).reply);
        EXPECT_EQ(report.find("format")->as_string(), "Mpeg");
        EXPECT_EQ(field(report, "title"), title);
        EXPECT_EQ(lyrotest::replyError(callAdapter(m, R"({"title":"New"})").reply), "failed to write Mpeg file");
        EXPECT_EQ(m.data, file);
        EXPECT_EQ(m.count(Op::Write), 0u);
    }
}

TEST(GenericRecognise, AdtsIsToldApartFromMpegBehindTagAndJunk) {
    // Both headers start with a sync pattern of set bits, and the two layer bits in the second
    // byte tell them apart: 00 in 0xF1 for ADTS, 01 in 0xFB for MPEG Layer III.
    const Bytes adts = B({0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC});
    const Bytes mp3 = B({0xFF, 0xFB, 0x90, 0x64});
    // The junk limit is tested from both sides: a frame behind 1,024 junk bytes is found, one
    // behind 1,025 is not, whether the junk starts the file or follows a tag. The long tags and
    // the 3,500-byte padding put the frame beyond the first block read, so the search has to carry
    // on across reads.
    struct Case {
        const char *name;
        Bytes bytes;
        // nullopt means that the file was read but matched no known kind, which is an answer and
        // not an error.
        std::optional<generic::FileKind> kind;
    } cases[] = {
        {"ADTS at 0", cat({adts, Bytes(64, 0)}), generic::FileKind::Aac},
        {"MPEG at 0", cat({mp3, Bytes(64, 0)}), generic::FileKind::Mpeg},
        {"ADTS after a tag", cat({tag(4, {}, 8), adts, Bytes(64, 0)}), generic::FileKind::Aac},
        {"MPEG after a tag and 1,024 junk bytes", cat({tag(4, {}, 8), Bytes(1024, 0x11), mp3, Bytes(8, 0)}),
         generic::FileKind::Mpeg},
        {"MPEG after a tag longer than the first read", cat({tag(4, {}, 5000), mp3, Bytes(8, 0)}), generic::FileKind::Mpeg},
        {"ADTS behind junk that runs past the first read", cat({tag(4, {}, 3500), Bytes(1000, 0x11), adts}),
         generic::FileKind::Aac},
        {"ADTS after 1,025 junk bytes", cat({tag(4, {}, 8), Bytes(1025, 0x11), adts}), std::nullopt},
        {"MPEG behind 26 junk bytes at 0", cat({Bytes(26, 0x11), mp3, Bytes(8, 0)}), generic::FileKind::Mpeg},
        {"MPEG behind 102 junk bytes at 0", cat({Bytes(102, 0x11), mp3, Bytes(8, 0)}), generic::FileKind::Mpeg},
        {"MPEG behind 297 junk bytes at 0", cat({Bytes(297, 0x11), mp3, Bytes(8, 0)}), generic::FileKind::Mpeg},
        {"MPEG behind 1,024 junk bytes at 0", cat({Bytes(1024, 0x11), mp3, Bytes(8, 0)}), generic::FileKind::Mpeg},
        {"MPEG behind 1,025 junk bytes at 0", cat({Bytes(1025, 0x11), mp3, Bytes(8, 0)}), std::nullopt},
        {"a false sync at 0 is no frame", cat({B({0xFF, 0xFF, 0xFF}), Bytes(40, 0x11), mp3}), generic::FileKind::Mpeg},
        {"FLAC after a tag", cat({tag(4, {}, 8), S("fLaC"), Bytes(8, 0)}), generic::FileKind::Flac},
        {"WAV", cat({S("RIFF"), B({4, 0, 0, 0}), S("WAVE")}), generic::FileKind::Wav},
        {"AIFC", cat({S("FORM"), B({0, 0, 0, 4}), S("AIFC")}), generic::FileKind::Aiff},
        {"MP4", cat({B({0, 0, 0, 24}), S("ftypM4A "), Bytes(8, 0)}), generic::FileKind::Mp4},
        {"Opus", cat({S("OggS"), Bytes(22, 0), B({1, 19}), S("OpusHead"), Bytes(11, 0)}), generic::FileKind::Opus},
        {"Vorbis", cat({S("OggS"), Bytes(22, 0), B({1, 30}), B({1}), S("vorbis"), Bytes(23, 0)}), generic::FileKind::Vorbis},
        {"WavPack", cat({S("wvpk"), Bytes(28, 0)}), generic::FileKind::WavPack},
        {"Musepack", cat({S("MPCK"), Bytes(28, 0)}), generic::FileKind::Mpc},
        {"Monkey's Audio", cat({S("MAC "), Bytes(28, 0)}), generic::FileKind::Ape},
        {"text", S("hello, this is not audio at all"), std::nullopt},
    };
    for (const auto &c : cases) {
        MemoryStream m(c.bytes);
        // caller, stream and source are built each from the one before, and stay in scope until
        // recognise has finished.
        auto s = m.caller(false);
        stream::MediaStream ms{s};
        generic::Source src{ms, c.bytes.size(), {}};
        auto k = generic::recognise(src);
        // Two layers are checked: has_value says that reading worked, and the optional inside says
        // which kind was found, if any.
        ASSERT_TRUE(k.has_value()) << c.name;
        EXPECT_EQ(*k, c.kind) << c.name;
    }
}

// ------------------------------------------------------------------ real-world files

// Top-level chunks of a WAV or AIFF (id and whole bytes); the entries of a
// WAV INFO list are listed as "INFO/" and their id.
std::vector<std::pair<std::string, Bytes>> chunksOf(const Bytes &file) {
    // RIFF starts with 'R' and an AIFF form with 'F', so the first byte settles the byte order of
    // the sizes. The file must not be empty.
    const bool riff = file[0] == 'R';
    auto size = [&](std::size_t at) -> std::size_t {
        const std::uint8_t *p = file.data() + at;
        // The top byte is widened before it is shifted by 24, so a size of 2 GiB or more does not
        // turn negative.
        return riff ? p[0] | (p[1] << 8) | (p[2] << 16) | (std::size_t(p[3]) << 24)
                    : (std::size_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    };
    std::vector<std::pair<std::string, Bytes>> out;
    // Starts behind the 12-byte form header and goes on while a full 8-byte chunk header is left.
    // Because of that, end is at least at + 8 and the loop moves forward even on an empty chunk.
    for (std::size_t at = 12; at + 8 <= file.size();) {
        // Chunks are padded to an even length and the pad byte is not in the size: n = 5 takes 8 +
        // 5 + 1 = 14 bytes. The end is cut at the file's end for a chunk that claims more.
        const std::size_t n = size(at + 4), end = std::min(file.size(), at + 8 + n + (n & 1));
        const std::string id(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at) + 4);
        // An INFO list is opened up and its own header is not recorded. That header holds the
        // total size, which changes with an edit of one entry, and would make a comparison of the
        // other entries fail.
        if (id == "LIST" && std::equal(file.begin() + std::ptrdiff_t(at) + 8, file.begin() + std::ptrdiff_t(at) + 12, "INFO")) {
            for (std::size_t p = at + 12; p + 8 <= at + 8 + n;) {
                // Entries have the same header and padding as chunks, and are cut at the end of
                // the list.
                const std::size_t m = size(p + 4), stop = std::min(end, p + 8 + m + (m & 1));
                out.emplace_back("INFO/" + std::string(file.begin() + std::ptrdiff_t(p), file.begin() + std::ptrdiff_t(p) + 4),
                                 Bytes(file.begin() + std::ptrdiff_t(p), file.begin() + std::ptrdiff_t(stop)));
                p = stop;
            }
        } else {
            out.emplace_back(id, Bytes(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(end)));
        }
        at = end;
    }
    return out;
}

// The chunks other than the ones named, in order.
std::vector<std::pair<std::string, Bytes>> chunksBut(const Bytes &file, const std::vector<std::string> &ids) {
    // Works on a copy and keeps the order, so comparing two results also finds chunks that were
    // swapped. Entries of a WAV INFO list are named with their prefix, as in "INFO/IART".
    auto all = chunksOf(file);
    std::erase_if(all, [&](const auto &c) { return std::find(ids.begin(), ids.end(), c.first) != ids.end(); });
    return all;
}

// Matches the id as chunksOf spells it: case counts, and an INFO entry needs its "INFO/" prefix.
bool hasChunk(const Bytes &file, const std::string &id) {
    auto all = chunksOf(file);
    return std::any_of(all.begin(), all.end(), [&](const auto &c) { return c.first == id; });
}

// Mutagen's first text of two ID3 frames, "-" for an absent one.
std::string mutagenTexts(const fs::path &p, const std::string &a, const std::string &b) {
    // Each frame gives one line, so the result for two frames looks like "New\n-\n". The script's
    // error output is appended, which makes a failed script show its message in the comparison
    // instead of an empty string.
    auto py = lyrotest::python3("import sys, mutagen\n"
                                "t = mutagen.File(sys.argv[1]).tags\n"
                                "for k in sys.argv[2:]:\n"
                                "    v = t.getall(k) if t else []\n"
                                "    print(v[0].text[0] if v else '-')\n",
                                {p.string(), a, b});
    return py.out + py.err;
}

// An edit of a field that the WAV INFO list or the AIFF text chunks also hold
// writes the value there too, or removes the item when the field is cleared.
// ffprobe prefers those copies to the ID3 chunk; mutagen reads the ID3 chunk.
TEST(GenericEdit, WavInfoAndAiffTextCopiesFollowTheEdit) {
    // Besides the two fields that are edited, each file has a third one set to "Kept", whose copy
    // in the text chunks must come through both edits unchanged.
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *second;     // the field set, then cleared
        const char *probeKey;   // its ffprobe key
        const char *frame;      // its ID3 frame
        const char *chunk;      // its copy in the text chunks
        const char *titleChunk; // the title's copy
    } cases[] = {
        {"i.wav", {"-metadata", "title=Old", "-metadata", "artist=Band", "-metadata", "album=Kept"}, "artist", "artist",
         "TPE1", "INFO/IART", "INFO/INAM"},
        {"n.aiff", {"-metadata", "title=Old", "-metadata", "comment=Note", "-metadata", "copyright=Kept"}, "comment",
         "comment", "COMM", "ANNO", "NAME"},
    };
    lyrotest::TempDir dir;
    for (const Case &c : cases) {
        fs::path p = lyrotest::makeAudio(dir / c.name, c.args);
        const Bytes original = lyrotest::readFile(p);
        const std::string md5 = lyrotest::audioMd5(p);
        // The chunks an edit may change: the two text copies and the ID3 chunk in either spelling.
        // What remains after removing them has to be the same before and after, in the same order.
        const std::vector<std::string> edited = {c.titleChunk, c.chunk, "ID3 ", "id3 "};
        // Makes sure that ffmpeg really wrote both copies. Without them the later checks would say
        // nothing about keeping copies in step.
        ASSERT_TRUE(hasChunk(original, c.titleChunk) && hasChunk(original, c.chunk)) << c.name;

        // The field name is joined into the JSON text, which for the WAV gives
        // {"title":"Räume","artist":"Zwei"}.
        auto r = callAdapterOnFile(p, std::string(R"({"title":"Räume",")") + c.second + R"(":"Zwei"})");
        ASSERT_NE(r.reply.find("\"ok\":true"), std::string::npos) << c.name << r.reply;
        EXPECT_EQ(lyrotest::probeTag(p, "title"), "Räume") << c.name;
        EXPECT_EQ(lyrotest::probeTag(p, c.probeKey), "Zwei") << c.name;
        EXPECT_EQ(mutagenTexts(p, "TIT2", c.frame), "Räume\nZwei\n") << c.name;
        EXPECT_EQ(chunksBut(lyrotest::readFile(p), edited), chunksBut(original, edited)) << c.name;

        // Clears only the second field. The title is not part of this edit, so its text copy and
        // its ID3 frame must both keep the value from the first.
        r = callAdapterOnFile(p, std::string(R"({")") + c.second + R"(":""})");
        ASSERT_NE(r.reply.find("\"ok\":true"), std::string::npos) << c.name << r.reply;
        const Bytes after = lyrotest::readFile(p);
        EXPECT_FALSE(hasChunk(after, c.chunk)) << c.name;
        EXPECT_TRUE(hasChunk(after, c.titleChunk)) << c.name;
        EXPECT_EQ(lyrotest::probeTag(p, c.probeKey), "") << c.name;
        EXPECT_EQ(lyrotest::probeTag(p, "title"), "Räume") << c.name;
        // The cleared field must be gone from the ID3 chunk as well, which the "-" line shows;
        // ffprobe has just shown the same from its side.
        EXPECT_EQ(mutagenTexts(p, "TIT2", c.frame), "Räume\n-\n") << c.name;
        EXPECT_EQ(chunksBut(after, edited), chunksBut(original, edited)) << c.name;
        EXPECT_EQ(lyrotest::audioMd5(p), md5) << c.name;
        EXPECT_TRUE(lyrotest::decodesCleanly(p)) << c.name;
    }
}

// Two ID3 chunks: the first is the file's tag; an edit rewrites it and leaves
// the other byte for byte.
TEST(GenericEdit, FirstOfTwoId3ChunksIsTheTag) {
    // Writes a chunk in the container's byte order and adds a zero byte if the body is odd. The
    // pad is left out of the size, as the format wants, and without it the next chunk would start
    // one byte off.
    auto chunk = [](std::string_view id, const Bytes &body, bool riff) {
        const auto n = static_cast<std::uint32_t>(body.size());
        Bytes size = riff ? B({int(n & 0xFF), int((n >> 8) & 0xFF), int((n >> 16) & 0xFF), int(n >> 24)}) : be32(n);
        return cat({S(id), size, body, Bytes(n & 1, 0)});
    };
    // The WAV uses the two spellings of the id, so the choice has to go by position and not by
    // spelling.
    struct Case {
        const char *name;
        const char *first;
        const char *second;
    } cases[] = {{"two.wav", "id3 ", "ID3 "}, {"two.aiff", "ID3 ", "ID3 "}};
    lyrotest::TempDir dir;
    for (const Case &c : cases) {
        const bool riff = std::string_view(c.name).ends_with(".wav");
        fs::path p = lyrotest::makeAudio(dir / c.name, {"-fflags", "+bitexact"});
        // Hashed before the chunks are added; they lie outside the audio, so the value must still
        // hold at the end.
        const std::string md5 = lyrotest::audioMd5(p);
        // A v2.3 tag with its own padding, unlike the v2.4 tag in the first chunk, so an edit that
        // took the wrong chunk or merged the two would show.
        const Bytes second = chunk(c.second, tag(3, frame("TIT2", cat({B({0}), S("Second")}), 3), 20), riff);
        Bytes file = cat({lyrotest::readFile(p), chunk(c.first, tag(4, text4("TIT2", "First"), 40), riff), second});
        // The form size leaves out the 8 bytes of "RIFF" or "FORM" and the size itself. It is
        // updated at offset 4, since the two added chunks would otherwise lie outside the form.
        const auto form = static_cast<std::uint32_t>(file.size() - 8);
        const Bytes size = riff ? B({int(form & 0xFF), int((form >> 8) & 0xFF), int((form >> 16) & 0xFF), int(form >> 24)})
                                : be32(form);
        std::copy(size.begin(), size.end(), file.begin() + 4);
        lyrotest::writeFile(p, file);

        EXPECT_EQ(field(lyrotest::replyObject(callAdapterOnFile(p).reply), "title"), "First") << c.name;
        auto r = callAdapterOnFile(p, R"({"title":"New"})");
        EXPECT_EQ(field(lyrotest::replyObject(r.reply), "title"), "New") << c.name << r.reply;
        const Bytes after = lyrotest::readFile(p);
        // Searches for the second chunk with its header and padding anywhere in the file, since it
        // may have moved but must not have changed.
        EXPECT_NE(std::search(after.begin(), after.end(), second.begin(), second.end()), after.end()) << c.name;
        EXPECT_EQ(mutagenTexts(p, "TIT2", "TPE1"), "New\n-\n") << c.name;
        EXPECT_EQ(field(lyrotest::replyObject(callAdapterOnFile(p).reply), "title"), "New") << c.name;
        EXPECT_EQ(lyrotest::audioMd5(p), md5) << c.name;
    }
}

// Tags the exact reader refuses but other readers read: what they read is
// described, an edit writes those frames into the tag's old room, and
// mutagen and TagLib read the result.
TEST(GenericEdit, BestEffortTagsDescribeAndTakeAnEdit) {
    const Bytes title = text4("TIT2", "Title"), artist = text4("TPE1", "Artist");
    // Each tag keeps its title and artist readable around one defect, and has 40 or 64 bytes of
    // padding at the end. That leaves room for the album, whose frame takes 14 bytes in v2.4.
    struct Case {
        const char *name;
        Bytes tag;
    } cases[] = {
        {"zero-size frame between two good ones", tag(4, cat({title, frame("TPE2", {}), artist}), 64)},
        {"v2.3 zero-size frame", tag(3, cat({frame("TIT2", cat({B({0}), S("Title")}), 3), frame("TCOM", {}, 3),
                                             frame("TPE1", cat({B({0}), S("Artist")}), 3)}), 64)},
        {"extended-header flag without one", tag(4, cat({title, artist}), 64, 0x40)},
        {"junk where the next frame would be", tag(4, cat({title, artist, S("junk!"), Bytes(3, 0xEE)}), 64)},
        {"junk in the padding", tag(4, cat({title, artist, Bytes(20, 0), S("x")}), 40)},
    };
    lyrotest::TempDir dir;
    for (const Case &c : cases) {
        fs::path p = lyrotest::makeAudio(dir / "b.mp3", {"-fflags", "+bitexact"});
        // From here on the file begins with c.tag, and the comparison of the rest below uses its
        // size as the border.
        lyrotest::spliceLeadingTag(p, c.tag);
        const Bytes before = lyrotest::readFile(p);
        const std::string md5 = lyrotest::audioMd5(p);

        json::Object report = lyrotest::replyObject(callAdapterOnFile(p).reply);
        EXPECT_EQ(field(report, "title"), "Title") << c.name;
        EXPECT_EQ(field(report, "artist"), "Artist") << c.name;

        // Adds a field and touches neither of the existing ones, so the title and artist found
        // afterwards must have been carried over from the damaged tag.
        auto r = callAdapterOnFile(p, R"({"album":"Neu"})");
        ASSERT_NE(r.reply.find("\"ok\":true"), std::string::npos) << c.name << r.reply;
        const Bytes after = lyrotest::readFile(p);
        // The tag keeps its room; everything behind it is as it was.
        ASSERT_EQ(after.size(), before.size()) << c.name;
        EXPECT_TRUE(std::equal(before.begin() + std::ptrdiff_t(c.tag.size()), before.end(),
                               after.begin() + std::ptrdiff_t(c.tag.size()))) << c.name;
        // leadingTag records a failure if the tag does not parse, so the save must leave a
        // well-formed tag behind and not just add a frame to the damaged one.
        lib::Id3Tag t = leadingTag(after);
        EXPECT_EQ(t.version, c.tag[3]) << c.name;
        // The zero-size frame of the first case is not written back. The v2.3 case has an empty
        // TCOM instead, which the "-" in the mutagen check below covers.
        EXPECT_EQ(frameOf(t, "TPE2"), nullptr) << c.name;

        EXPECT_EQ(mutagenTexts(p, "TIT2", "TPE1"), "Title\nArtist\n") << c.name;
        EXPECT_EQ(mutagenTexts(p, "TALB", "TCOM"), "Neu\n-\n") << c.name;
        const lyrotest::TaglibFields tl = lyrotest::taglibFields(p);
        EXPECT_EQ(tl.title, "Title") << c.name;
        EXPECT_EQ(tl.artist, "Artist") << c.name;
        EXPECT_EQ(tl.album, "Neu") << c.name;
        EXPECT_EQ(lyrotest::audioMd5(p), md5) << c.name;
    }
}

// Best effort stops at a bad frame header, but a frame that runs past its tag
// is a truncated file: refused with the existing sentence, nothing written.
TEST(GenericBadInput, BestEffortNeverReadsPastTheTag) {
    Bytes past = tag(4, cat({text4("TIT2", "abc"), frame("TPE2", {}), text4("TPE1", "xyz")}));
    // The last frame is 14 bytes long and its size field lies 10 to 7 bytes before the end. This
    // is the third size byte, worth 128 per step, so the claim grows from 4 to 127 × 128 + 4 =
    // 16,260 bytes.
    past[past.size() - 8] = 0x7F; // TPE1 claims more than the tag holds
    Bytes extended = tag(4, text4("TIT2", "abc"), 0, 0x40);
    // The low size byte of the first frame, as in the truncated case above. The tag also sets the
    // extended-header flag without having one, so the size is met on the best-effort path.
    extended[17] = 0x7F;
    for (const Bytes &t : {past, extended}) {
        const Bytes file = cat({t, mpegFrames()});
        for (bool edit : {false, true}) {
            MemoryStream m(file);
            auto r = edit ? callAdapter(m, R"({"title":"x"})") : callAdapter(m);
            EXPECT_EQ(lyrotest::replyError(r.reply), "failed to parse Mpeg file") << hex(t);
            EXPECT_EQ(m.data, file);
            EXPECT_EQ(m.count(Op::Write), 0u);
        }
    }
}

// MPEG audio behind junk and no tag: recognised, described and tagged.
TEST(GenericEdit, MpegBehindJunkTakesATag) {
    lyrotest::TempDir dir;
    // Turns off the Xing header frame and the ID3v2 tag, so the file starts directly with MPEG
    // audio.
    fs::path p = lyrotest::makeAudio(dir / "j.mp3", {"-fflags", "+bitexact", "-write_xing", "0", "-id3v2_version", "0"});
    const Bytes audio = lyrotest::readFile(p);
    // If ffmpeg did write a tag, the junk would sit in front of it and the file would no longer be
    // the untagged one this test needs.
    ASSERT_EQ(lyrotest::leadingId3Length(audio), 0u);
    lyrotest::writeFile(p, cat({Bytes(297, 0x11), audio}));
    json::Object report = lyrotest::replyObject(callAdapterOnFile(p).reply);
    EXPECT_EQ(report.find("format")->as_string(), "Mpeg");
    auto r = callAdapterOnFile(p, R"({"title":"Behind junk"})");
    ASSERT_NE(r.reply.find("\"ok\":true"), std::string::npos) << r.reply;
    EXPECT_EQ(mutagenTexts(p, "TIT2", "TPE1"), "Behind junk\n-\n");
    EXPECT_EQ(lyrotest::taglibFields(p).title, "Behind junk");
    const Bytes after = lyrotest::readFile(p);
    // The audio must still be the end of the file byte for byte. The junk in front of it is not
    // checked here.
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), after.end() - std::ptrdiff_t(audio.size())));
}

} // namespace
