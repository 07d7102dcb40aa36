/*
 * Runs reports and edits of APE tags through the adapter, on TAK, WavPack, Monkey's Audio and
 * Musepack input, and compares the JSON replies and the stored bytes with expected values. A test
 * builds a tag from items, puts it behind a stream, and calls the adapter without a plan for a
 * report or with a JSON plan for an edit. The reply to a successful edit is a report too, so
 * fields can be read straight from it. In-memory streams show what was written and how often;
 * temporary files serve the tests that ask ffprobe, TagLib or Mutagen for a second opinion.
 */
#include "formats/ape.h"

#include "adapter_call.h"
#include "ape_bytes.h"
#include "core/json.h"
#include "media_fixtures.h"
#include "memory_stream.h"
#include "report_fields.h"
#include "taglib_judge.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace apetest;
using lyrotest::MemoryStream;
using lyrotest::strings;

// A reply that is not a JSON object records a failure with its text and yields an empty object, so
// that the helper can still return a value.
json::Object parsed(const std::string &reply) {
    auto v = json::parse_object(reply);
    EXPECT_TRUE(v.has_value()) << reply;
    return v ? *v : json::Object();
}

// Without an error string the whole reply comes back behind a marker, so a comparison with the
// expected error fails and shows what the adapter answered instead.
std::string errorOf(const json::Object &reply) {
    const json::Value *e = reply.find("error");
    return e && e->is_string() ? std::string(e->as_string()) : std::string("(no error) ") + json::write(reply);
}

// No plan is passed, so this is a pure report. An empty tagBytes gives a stream without a tag.
json::Object describeTak(const Bytes &tagBytes) {
    MemoryStream m(takStream(tagBytes));
    return parsed(lyrotest::callAdapter(m).reply);
}

// The keys in the order and spelling the report lists them, which is how the tests see where an
// edit placed an item and whether it renamed it.
std::vector<std::string> rawKeys(const json::Object &report) {
    std::vector<std::string> out;
    for (const auto &r : report.find("raw")->as_array()) out.emplace_back(r.get("key")->as_string());
    return out;
}

// The image is read into memory before the directory object goes out of scope, so callers hold
// bytes and no path.
Bytes pngImage() {
    lyrotest::TempDir dir;
    return lyrotest::readFile(lyrotest::makePng(dir / "p.png", 8, 8));
}

// Pastes its arguments into the JSON without escaping, so data and description must hold no quote,
// backslash or control character; base64 text meets that. The mime type is image/png whatever the
// data is.
std::string pictureEntry(int type, const std::string &data, const std::string &description = "d") {
    return R"({"mime":"image/png","type":)" + std::to_string(type) + R"(,"description":")" + description +
           R"(","data":")" + data + R"("})";
}

// ---------------------------------------------------------------- refusals

TEST(ApeEdit, RefusedPlansLeaveTheFileByteIdentical) {
    const std::string png = plan::base64_encode(pngImage());
    std::string pictures22 = R"({"__artwork":[)";
    // One picture more than the 21 types. All carry type 99, and a type as low as 21 is already
    // refused as invalid further down, so the expected message about the number of pictures shows
    // that the count is checked before the types.
    for (int i = 0; i < 22; ++i) pictures22 += (i ? "," : "") + pictureEntry(99, png);
    pictures22 += "]}";
    std::string custom129 = R"({"__custom":{)";
    // Names c0 to c128 are all different, which leaves the count of 129, one over the limit, as
    // the reason for the refusal.
    for (int i = 0; i < 129; ++i) custom129 += (i ? "," : "") + ("\"c" + std::to_string(i) + "\":[\"v\"]");
    custom129 += "}}";

    // The third argument of item holds the APE item flags: bit 0 makes it read-only and the value
    // 2 makes it binary, so 3 is a read-only binary item. In the footer flags, bit 0 makes the
    // whole tag read-only.
    const Bytes plain = tag({item("Title", "Old"), item("Mine", "m"), item("Blob", "b", 2)});
    const Bytes readOnlyTag = tag({item("Title", "Old"), item("Mine", "m")}, {.footerFlags = 0x80000001u});
    const Bytes readOnlyItem = tag({item("Title", "Old", 1), item("Cover Art (Front)", "x", 3)});
    struct Case {
        const char *name;
        Bytes tagBytes;
        std::string plan;
        std::string error;
    };
    // Keys that differ only in case make the tag ambiguous, so even a plain title edit is refused.
    // A custom entry needs a writable text item even when it repeats the stored value, unlike a
    // named field. Custom names are compared with the reserved names and with each other without
    // regard to case. The raw string for the cover key has the delimiter x because its text holds
    // a closing parenthesis followed by a quote, which would end an undelimited one.
    const Case cases[] = {
        {"Artist and ARTIST", tag({item("Artist", "A"), item("ARTIST", "B")}), R"({"title":"T"})",
         "Ambiguous/truncated APEv2 item"},
        {"not an object", plain, "[]", "Edits must be an object"},
        {"unknown key", plain, R"({"__lyrics":""})", "Unknown metadata field"},
        {"values not an object", plain, R"({"__values":[]})", "__values must be an object"},
        {"custom not an object", plain, R"({"__custom":1})", "__custom must be an object"},
        {"field not a string", plain, R"({"title":1})", "Fields must be strings"},
        {"field with NUL", plain, R"({"title":"a\u0000b"})", "Invalid metadata field"},
        {"field too long", plain, R"({"comment":")" + std::string(65537, 'x') + "\"}", "Invalid metadata field"},
        {"single-valued in values", plain, R"({"__values":{"year":["1"]}})",
         "Multiple-value editing unavailable for this field"},
        {"unknown in values", plain, R"({"__values":{"mood":["1"]}})", "Unknown multiple-value field"},
        {"read-only tag", readOnlyTag, R"({"title":"New"})", "title is read-only"},
        {"read-only item", readOnlyItem, R"({"title":"New"})", "title is read-only"},
        {"binary item", tag({item("Title", "bin", 2)}), R"({"title":"New"})", "title is read-only"},
        {"129 custom", plain, custom129, "At most 128 custom edits are supported"},
        {"custom Label", plain, R"({"__custom":{"Label":["x"]}})",
         "Duplicate/reserved custom name; use its dedicated field"},
        {"custom cover key", plain, R"x({"__custom":{"cover art (front)":["x"]}})x",
         "Duplicate/reserved custom name; use its dedicated field"},
        {"custom repeated in case", plain, R"({"__custom":{"Mood2":["x"],"MOOD2":["y"]}})",
         "Duplicate/reserved custom name; use its dedicated field"},
        {"custom of one character", plain, R"({"__custom":{"X":["x"]}})",
         "item key has an invalid length (< 2 || > 255)"},
        {"custom with an accent", plain, R"({"__custom":{"Caf\u00e9":["x"]}})",
         "item key contains invalid characters"},
        {"custom binary item", plain, R"({"__custom":{"Blob":["x"]}})", "Custom item is read-only or non-text"},
        {"unchanged custom on a read-only tag", readOnlyTag, R"({"__custom":{"Mine":["m"]}})",
         "Custom item is read-only or non-text"},
        {"artwork not an array", plain, R"({"__artwork":{}})", "Artwork must be an array"},
        {"artwork of a read-only tag", readOnlyTag, R"({"__artwork":[)" + pictureEntry(3, png) + "]}",
         "APE artwork is read-only"},
        {"artwork with a read-only picture", readOnlyItem, R"({"__artwork":[]})", "APE artwork is read-only"},
        {"22 pictures", plain, pictures22, "APE permits one picture per type (21 types)"},
        {"type 21", plain, R"({"__artwork":[)" + pictureEntry(21, png) + "]}", "Invalid picture type"},
        {"type twice", plain, R"({"__artwork":[)" + pictureEntry(3, png) + "," + pictureEntry(3, png) + "]}",
         "APE permits only one picture of each type"},
        {"picture not an image", plain, R"({"__artwork":[)" + pictureEntry(3, "AAAA") + "]}",
         "Use a PNG or JPEG up to 8 MiB, 4096 pixels per side and 16 megapixels"},
    };
    for (const Case &c : cases) {
        const Bytes before = takStream(c.tagBytes);
        MemoryStream m(before);
        EXPECT_EQ(errorOf(parsed(lyrotest::callAdapter(m, c.plan).reply)), c.error) << c.name;
        EXPECT_EQ(m.data, before) << c.name;
        // Equal bytes alone would not reveal a write that put the same content back, so the writes
        // are counted as well.
        EXPECT_EQ(m.count(stream::Op::Write), 0u) << c.name;
    }
}

// ---------------------------------------------------------------- report

TEST(ApeReport, FieldsValuesWarningsAndWritability) {
    // Values within an item are separated by NUL, so the strings are built with an explicit
    // length. In the last one the octal escape stops after three digits, which makes the value 1,
    // NUL, 2.
    const json::Object r = describeTak(tag({item("ARTIST", std::string("A\0B", 3)), item("Genre", ""),
                                            item("Title", "bin", 2), item("Label", "L"),
                                            item("REPLAYGAIN_TRACK_GAIN", "1"), item("albumartist", "x"),
                                            item("Mine", std::string("1\0002", 3))}));
    const json::Value &fields = *r.find("fields");
    // The single field shows the first of several values and the list shows them all. The binary
    // Title counts as neither: its field is empty, its list is empty, and below it is missing from
    // the writable fields.
    EXPECT_EQ(fields.get("artist")->as_string(), "A");
    EXPECT_EQ(fields.get("title")->as_string(), "");
    EXPECT_EQ(strings(r.find("multiple")->get("artist")), (std::vector<std::string>{"A", "B"}));
    // An item with an empty value still counts as one value. It leaves genre writable but takes it
    // out of the fields that accept a list, where a tag without a Genre item has it.
    EXPECT_EQ(strings(r.find("multiple")->get("genre")), (std::vector<std::string>{""}));
    EXPECT_TRUE(strings(r.find("multiple")->get("title")).empty());
    EXPECT_EQ(strings(r.find("warnings")),
              (std::vector<std::string>{"artist: multiple values; changing this field replaces them"}));
    const auto writable = strings(r.find("writableFields"));
    const auto multi = strings(r.find("multiWritableFields"));
    EXPECT_EQ(std::count(writable.begin(), writable.end(), "title"), 0);
    EXPECT_EQ(std::count(writable.begin(), writable.end(), "genre"), 1);
    EXPECT_EQ(std::count(multi.begin(), multi.end(), "genre"), 0);
    EXPECT_EQ(std::count(multi.begin(), multi.end(), "artist"), 1);
    // Reserved keys show only in "raw".
    const json::Array &custom = r.find("custom")->as_array();
    // Label, REPLAYGAIN_TRACK_GAIN and albumartist hold plain text just as Mine does, yet Mine is
    // the only custom entry. Its value keeps the NUL, escaped by the JSON writer, while its values
    // list is split there.
    ASSERT_EQ(custom.size(), 1u);
    EXPECT_EQ(json::write(custom[0]), R"({"key":"Mine","value":"1\u00002","values":["1","2"],"readOnly":false})");
    EXPECT_EQ(r.find("raw")->as_array().size(), 7u);
    // The bytes of a binary item are not put into the report; a fixed marker stands in their
    // place.
    EXPECT_EQ(json::write(r.find("raw")->as_array()[2]), R"({"key":"Title","value":"[binary/locator]","readOnly":false})");
}

TEST(ApeReport, ReadOnlyTagAndLongTags) {
    // One flag on the tag closes all four ways to edit: named fields, value lists, custom items
    // and artwork.
    const json::Object ro = describeTak(tag({item("Title", "T")}, {.footerFlags = 0x80000001u}));
    EXPECT_FALSE(ro.find("customWritable")->as_bool());
    EXPECT_FALSE(ro.find("artworkWritable")->as_bool());
    EXPECT_TRUE(ro.find("writableFields")->as_array().empty());
    EXPECT_TRUE(ro.find("multiWritableFields")->as_array().empty());

    std::vector<Bytes> items;
    // 600 different custom keys, of which the raw and the custom list each show 512.
    for (int i = 0; i < 600; ++i) items.push_back(item("k" + std::to_string(i), "v"));
    const json::Object many = describeTak(tag(items));
    EXPECT_EQ(many.find("raw")->as_array().size(), 512u);
    EXPECT_EQ(many.find("custom")->as_array().size(), 512u);

    // With no tag present nothing is read-only, so the counts are those of the full lists: 22
    // named fields, 12 of which accept several values.
    const json::Object none = describeTak({});
    EXPECT_EQ(none.find("writableFields")->as_array().size(), 22u);
    EXPECT_EQ(none.find("multiWritableFields")->as_array().size(), 12u);
    EXPECT_EQ(none.find("fields")->get("title")->as_string(), "");
}

TEST(ApeReport, CoverArtItems) {
    const Bytes png = pngImage();
    // A picture item holds a description, a NUL and then the image bytes. The NUL is added as a
    // one-character string because appending a literal would stop in front of it.
    const std::string value = "desc" + std::string(1, '\0') + std::string(png.begin(), png.end());
    const json::Object r = describeTak(tag({item("COVER ART (FRONT)", value, 2), item("Cover Art (Back)", "text"),
                                            item("Cover Art (Other)", "no nul at all", 2)}));
    const json::Array &art = r.find("artwork")->as_array();
    // Three cover items give two entries. The first is found although its key is in capitals, and
    // the Front in the key gives it type 3. The second has no image that could be described, so
    // mime and description are empty and it is read-only.
    ASSERT_EQ(art.size(), 2u);
    EXPECT_EQ(art[0].get("type")->as_uint(), 3u);
    EXPECT_EQ(art[0].get("mime")->as_string(), "image/png");
    EXPECT_EQ(art[0].get("description")->as_string(), "desc");
    EXPECT_EQ(art[0].get("data")->as_string(), plan::base64_encode(png));
    EXPECT_FALSE(art[0].get("readOnly")->as_bool());
    EXPECT_EQ(art[1].get("sourceIndex")->as_uint(), 1u);
    EXPECT_EQ(art[1].get("mime")->as_string(), "");
    EXPECT_EQ(art[1].get("description")->as_string(), "");
    EXPECT_TRUE(art[1].get("readOnly")->as_bool());
    // Cover keys stay out of the custom list, including those of items that yield no usable
    // picture.
    EXPECT_TRUE(r.find("custom")->as_array().empty());
}

// ---------------------------------------------------------------- edits

struct Edited {
    // What an edit left behind: the adapter's reply, the stream's bytes after the call and the
    // number of write operations it took.
    json::Object reply;
    Bytes data;
    std::size_t writes;
};

Edited editTak(const Bytes &tagBytes, const std::string &plan) {
    MemoryStream m(takStream(tagBytes));
    json::Object reply = parsed(lyrotest::callAdapter(m, plan).reply);
    return {std::move(reply), m.data, m.count(stream::Op::Write)};
}

TEST(ApeEdit, PlansThatChangeNothingWriteNothing) {
    const Bytes png = pngImage();
    const std::string value = "d" + std::string(1, '\0') + std::string(png.begin(), png.end());
    // The tag is read-only, so a plan treated as a real change would be refused. It passes because
    // title A equals the first of the two stored values and the artwork is the report's own.
    const Bytes roWithArt = tag({item("Title", std::string("A\0B", 3)), item("Cover Art (Front)", value, 2)},
                                {.footerFlags = 0x80000001u});
    const json::Object before = describeTak(roWithArt);
    // The artwork goes back in exactly as the report wrote it, the way a caller would return
    // pictures it did not touch.
    const std::string sameArt = R"({"title":"A","__artwork":)" + json::write(*before.find("artwork")) + "}";
    // The other cases clear a title that is not there, name a custom item in another case with its
    // present value, and send back the stored list of artists. None of these rewrites the tag to
    // adjust spelling.
    const std::pair<Bytes, std::string> cases[] = {
        {roWithArt, sameArt},
        {tag({item("Genre", "G")}), R"({"title":""})"},
        {tag({item("Mine", "m")}), R"({"__custom":{"mine":["m"]}})"},
        {tag({item("Artist", std::string("A\0B", 3))}), R"({"__values":{"artist":["A","B"]}})"},
    };
    for (const auto &[t, plan] : cases) {
        Edited e = editTak(t, plan);
        EXPECT_TRUE(e.reply.contains("ok")) << plan << json::write(e.reply);
        EXPECT_EQ(e.writes, 0u) << plan;
        EXPECT_EQ(e.data, takStream(t)) << plan;
    }
}

TEST(ApeEdit, ItemOrderKeySpellingAndValueLists) {
    // The plan gives the artist twice, and the list under __values wins over C. An empty list
    // removes the custom item although its case differs, and an empty title removes TITLE. The
    // changed artist is taken from its first place and added behind Album under the key Artist,
    // followed by the new language item.
    Edited e = editTak(tag({item("ARTIST", "Old"), item("Album", "Al"), item("mine", "m"), item("TITLE", "T")}),
                       R"({"artist":"C","__values":{"artist":["A","B"]},"language":"en","__custom":{"Mine":[]},)"
                       R"("title":""})");
    ASSERT_TRUE(e.reply.contains("ok")) << json::write(e.reply);
    EXPECT_EQ(rawKeys(e.reply), (std::vector<std::string>{"Album", "Artist", "language"}));
    // Parses the written bytes again, so the check covers what is stored and not only what the
    // reply claims. The two artists are one item joined by a NUL.
    MemoryStream m(e.data);
    auto s = m.caller(false);
    auto layout = tak::parse_stream(s);
    ASSERT_TRUE(layout) << layout.error();
    ASSERT_EQ(layout->tag.items.size(), 3u);
    EXPECT_EQ(layout->tag.items[1].value, std::string("A\0B", 3));
    EXPECT_EQ(layout->tag.items[2].value, "en");
}

TEST(ApeEdit, PicturesKeepTheirBytesAndMoveToTheEnd) {
    const Bytes png = pngImage();
    const std::string value = "d" + std::string(1, '\0') + std::string(png.begin(), png.end());
    // The picture stands before the title here, so its place after the edit shows whether pictures
    // are moved.
    const Bytes t = tag({item("COVER ART (FRONT)", value, 2), item("Title", "T")});
    const json::Object before = describeTak(t);
    const json::Value &kept = before.find("artwork")->as_array()[0];
    // The new back cover is listed before the kept front cover, and the tag follows the order of
    // the plan, after the other items. The kept entry comes from the report, and its item keeps
    // the key in capitals where a new one gets the usual spelling.
    const std::string plan =
        R"({"__artwork":[)" + pictureEntry(4, plan::base64_encode(png), "back") + "," + json::write(kept) + "]}";
    Edited e = editTak(t, plan);
    ASSERT_TRUE(e.reply.contains("ok")) << json::write(e.reply);
    EXPECT_EQ(rawKeys(e.reply), (std::vector<std::string>{"Title", "Cover Art (Back)", "COVER ART (FRONT)"}));
    const json::Array &art = e.reply.find("artwork")->as_array();
    ASSERT_EQ(art.size(), 2u);
    EXPECT_EQ(art[0].get("description")->as_string(), "back");
    EXPECT_EQ(art[1].get("data")->as_string(), kept.get("data")->as_string());
}

TEST(ApeEdit, UnknownContainerKind) {
    // The stream is the same kind of TAK stream the other tests use, so the container name is what
    // gets refused. A null plan asks for a report.
    MemoryStream m(takStream());
    auto s = m.caller(false);
    auto r = ape::inspect_or_edit(s, "Flac", nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not an APE-tagged container");
}

// ---------------------------------------------------------------- real files

// A WavPack file with an APE tag and an ID3v1 tail behind it: an edit of a
// field the tail holds writes it there too, cut to the tail's widths, and a
// cleared field clears it. Mutagen reads the tail; ffprobe and TagLib the file.
TEST(ApeWavPack, Id3v1TailFollowsTheEdit) {
    // The ID3v1 layout has fixed places: title at 3, artist at 33, album at 63, year at 93,
    // comment at 97, and the genre number in the last byte. Byte 126 holds the track number
    // because byte 125 in front of it is zero.
    Bytes tail(128, 0);
    // Copies the text without a terminator or a width check. The zeros already in the tail end
    // each field, so the text must be shorter than the field or fill it exactly.
    auto put = [&](std::size_t at, std::string_view text) { std::copy(text.begin(), text.end(), tail.begin() + std::ptrdiff_t(at)); };
    put(0, "TAG"), put(3, "Old title"), put(33, "Tail artist"), put(63, "Tail album"), put(93, "1999"), put(97, "c");
    tail[126] = 5, tail[127] = 13;
    // The reading of the tail without its comment line, which sorts first and is put in front
    // where it is needed.
    const std::string kept = "TALB=Tail album\nTCON=13\nTDRC=1999\nTIT2=Old title\nTPE1=Tail artist\nTRCK=5\n";
    // The expected tails follow from the field widths. The artist is cut at 30 bytes, after
    // "than"; the year keeps the first four characters of the date; the track keeps the 3 of 3/12;
    // and the genre becomes a number, 17 for Rock. Text that Latin-1 can hold is stored, and other
    // text leaves the field empty.
    struct Case {
        const char *name;
        std::string edit;
        std::string tail; // mutagen's reading of the tail after the edit
        std::string title;  // ffprobe's title: the tail wins over the APE tag
        std::string taglib; // TagLib's: the APE tag wins over the tail
    } cases[] = {
        {"title", R"({"title":"New title"})",
         "COMM=c\nTALB=Tail album\nTCON=13\nTDRC=1999\nTIT2=New title\nTPE1=Tail artist\nTRCK=5\n", "New title", "New title"},
        {"cleared title, long artist", R"({"title":"","artist":"A much longer artist name than thirty bytes"})",
         "COMM=c\nTALB=Tail album\nTCON=13\nTDRC=1999\nTPE1=A much longer artist name than\nTRCK=5\n", "", ""},
        {"date, number/total, genre name, Latin-1 comment",
         R"({"year":"2024-05-06","track":"3/12","genre":"Rock","comment":"Ünïcode ok"})",
         "COMM=Ünïcode ok\nTALB=Tail album\nTCON=17\nTDRC=2024\nTIT2=Old title\nTPE1=Tail artist\nTRCK=3\n", "Old title", "T"},
        {"text beyond Latin-1 clears the field", R"({"album":"日本"})",
         "COMM=c\nTCON=13\nTDRC=1999\nTIT2=Old title\nTPE1=Tail artist\nTRCK=5\n", "Old title", "T"},
        {"a field the tail lacks leaves it", R"({"composer":"Someone"})", "COMM=c\n" + kept, "Old title", "T"},
    };
    lyrotest::TempDir dir;
    const Bytes wv = lyrotest::readFile(lyrotest::makeAudio(dir / "src.wv", {"-c:a", "wavpack", "-metadata", "title=T"}));
    for (const Case &c : cases) {
        const auto path = dir / "a.wv";
        // Each case starts again from the unedited file with a fresh tail, so no edit carries over
        // into the next case.
        lyrotest::writeFile(path, cat({wv, tail}));
        const std::string md5 = lyrotest::audioMd5(path);
        const json::Object edited = parsed(lyrotest::callAdapterOnFile(path, c.edit).reply);
        ASSERT_TRUE(edited.contains("ok")) << c.name << json::write(edited);
        // Reads the last 128 bytes of the file, so it also fails if the edit puts anything behind
        // the tail. The keys are sorted to give the output a fixed order.
        auto py = lyrotest::python3("import sys\n"
                                    "from mutagen.id3 import ParseID3v1\n"
                                    "f = ParseID3v1(open(sys.argv[1], 'rb').read()[-128:])\n"
                                    "for k in sorted(f): print(k + '=' + str(f[k].text[0]))\n",
                                    {path.string()});
        EXPECT_EQ(py.out, c.tail) << c.name << py.err;
        EXPECT_EQ(lyrotest::probeTag(path, "title"), c.title) << c.name;
        EXPECT_EQ(lyrotest::taglibFields(path).title, c.taglib) << c.name;
        // The hash covers the audio and not the file, which changes with its tags.
        EXPECT_EQ(lyrotest::audioMd5(path), md5) << c.name;
    }
}

TEST(ApeWavPack, ArtistEditSeenByFfprobeWithTheAudioUntouched) {
    lyrotest::TempDir dir;
    const auto path = lyrotest::makeAudio(dir / "a.wv", {"-c:a", "wavpack", "-metadata", "title=T"});
    const std::string md5 = lyrotest::audioMd5(path);
    // An empty hash would equal another empty hash, and the comparison after the edit would prove
    // nothing.
    ASSERT_FALSE(md5.empty());

    const json::Object described = parsed(lyrotest::callAdapterOnFile(path).reply);
    EXPECT_EQ(described.find("format")->as_string(), "WavPack") << json::write(described);
    EXPECT_EQ(described.find("tagType")->as_string(), "Ape");
    EXPECT_EQ(described.find("fields")->get("title")->as_string(), "T");

    const json::Object edited = parsed(lyrotest::callAdapterOnFile(path, R"({"artist":"Someone"})").reply);
    ASSERT_TRUE(edited.contains("ok")) << json::write(edited);
    EXPECT_EQ(edited.find("fields")->get("artist")->as_string(), "Someone");
    const std::string probed = lyrotest::probeFormatTags(path);
    EXPECT_NE(probed.find("Artist=Someone"), std::string::npos) << probed;
    // Searches for the untouched title by its value and the line end, whatever key ffprobe prints
    // for it.
    EXPECT_NE(probed.find("=T\n"), std::string::npos) << probed;
    EXPECT_EQ(lyrotest::audioMd5(path), md5);
    EXPECT_TRUE(lyrotest::decodesCleanly(path));

    // Opens the file anew, which shows that the edit reached the disk and not just the reply.
    const json::Object again = parsed(lyrotest::callAdapterOnFile(path).reply);
    EXPECT_EQ(again.find("fields")->get("artist")->as_string(), "Someone");
}

} // namespace

namespace {

TEST(ApeReport, GoldenTakReply) {
    // The tag is 93 bytes long: 32 for the header, 15 for the Title item, 14 for Mine and 32 for
    // the footer. An item takes eight bytes, its key, a NUL and its value. The ID3v1 tail behind
    // it is reported apart and is not part of apeSize.
    MemoryStream m(takStream(cat({tag({item("Title", "T"), item("Mine", "m")}), id3v1()})));
    // The reply is compared as text, so key order, list order and repeated names count too. The
    // pieces join into one string, and the delimiter json is needed because the text itself holds
    // a closing parenthesis followed by a quote.
    const std::string expected = R"json({"customNameStyle":"ape","reservedCustomNames":["Album","DiscSubtitle","Grouping","Title","Subtitle")json"
        R"json(,"ALBUMSORT","ALBUMARTISTSORT","TITLESORT","ARTISTSORT","Album Artist","ALBUMARTISTS","Artist","Arti)json"
        R"json(sts","Arranger","Writer","Composer","Conductor","Director","Engineer","Lyricist","DjMixer","Mixer",")json"
        R"json(Performer","Producer","Label","MixArtist","Disc","Disc","Track","Track","Year","Year","RELEASEDATE",)json"
        R"json("ORIGINALYEAR","ISRC","Barcode","ACOUSTID_ID","ACOUSTID_FINGERPRINT","CatalogNumber","WORKTITLE","MO)json"
        R"json(VEMENTNAME","MOVEMENT","MOVEMENTTOTAL","RELEASECOUNTRY","MUSICBRAINZ_TRACKID","MUSICBRAINZ_RELEASETR)json"
        R"json(ACKID","MUSICBRAINZ_ALBUMID","MUSICBRAINZ_RELEASEGROUPID","MUSICBRAINZ_ARTISTID","MUSICBRAINZ_ALBUMA)json"
        R"json(RTISTID","MUSICBRAINZ_WORKID","MUSICBRAINZ_ALBUMTYPE","Compilation","Media","EncodedBy","REPLAYGAIN_)json"
        R"json(ALBUM_GAIN","REPLAYGAIN_ALBUM_PEAK","REPLAYGAIN_TRACK_GAIN","REPLAYGAIN_TRACK_PEAK","Genre","Color",)json"
        R"json("Mood","Copyright","Comment","language","Script","Lyrics","UnsyncedLyrics","Title","Artist","Album",)json"
        R"json("Year","Track","Genre","Comment","Album Artist","Composer","Conductor","Lyricist","Publisher","Copyr)json"
        R"json(ight","language","Disc","ISRC","INITIALKEY","BPM","Grouping","Subtitle","CatalogNumber","Barcode","C)json"
        R"json(over Art (Other)","Cover Art (Png Icon)","Cover Art (Icon)","Cover Art (Front)","Cover Art (Back)",")json"
        R"json(Cover Art (Leaflet)","Cover Art (Media)","Cover Art (Lead Artist)","Cover Art (Artist)","Cover Art ()json"
        R"json(Conductor)","Cover Art (Band)","Cover Art (Composer)","Cover Art (Lyricist)","Cover Art (Recording L)json"
        R"json(ocation)","Cover Art (During Recording)","Cover Art (During Performance)","Cover Art (Video Capture))json"
        R"json(","Cover Art (Fish)","Cover Art (Illustration)","Cover Art (Band Logotype)","Cover Art (Publisher Lo)json"
        R"json(gotype)","ID3","TAG","OGGS","MP+"],"custom":[{"key":"Mine","value":"m","values":["m"],"readOnly":fal)json"
        R"json(se}],"customWritable":true,"customMultiple":true,"multiWritableFields":["title","artist","album","ge)json"
        R"json(nre","albumArtist","composer","conductor","lyricist","publisher","language","grouping","subtitle"],")json"
        R"json(ok":true,"format":"Tak","tagType":"Ape","fields":{"title":"T","artist":"","album":"","year":"","trac)json"
        R"json(k":"","genre":"","comment":"","albumArtist":"","composer":"","conductor":"","lyricist":"","publisher)json"
        R"json(":"","copyright":"","language":"","disc":"","isrc":"","key":"","bpm":"","grouping":"","subtitle":"",)json"
        R"json("catalog":"","barcode":""},"multiple":{"title":["T"],"artist":[],"album":[],"year":[],"track":[],"ge)json"
        R"json(nre":[],"comment":[],"albumArtist":[],"composer":[],"conductor":[],"lyricist":[],"publisher":[],"cop)json"
        R"json(yright":[],"language":[],"disc":[],"isrc":[],"key":[],"bpm":[],"grouping":[],"subtitle":[],"catalog")json"
        R"json(:[],"barcode":[]},"raw":[{"key":"Title","value":"T","readOnly":false},{"key":"Mine","value":"m","rea)json"
        R"json(dOnly":false}],"warnings":[],"artwork":[],"writableFields":["title","artist","album","year","track",)json"
        R"json("genre","comment","albumArtist","composer","conductor","lyricist","publisher","copyright","language")json"
        R"json(,"disc","isrc","key","bpm","grouping","subtitle","catalog","barcode"],"artworkWritable":true,"apeOff)json"
        R"json(set":89,"apeSize":93,"nativeAudioEnd":null,"secondaryId3v1Present":true})json";
    EXPECT_EQ(lyrotest::callAdapter(m).reply, expected);
}

} // namespace

namespace {

// Monkey's Audio 3.99: descriptor (52 bytes), header (24), one seek entry, audio.
Bytes monkeysAudio(const Bytes &after) {
    // The sizes in the descriptor must agree with what follows: 52 bytes of descriptor, 24 of
    // header and a seek table of 4. The seek entry is therefore 80, the offset at which the audio
    // begins.
    const Bytes a = audio();
    return cat({text("MAC "), le(3990, 2), le(0, 2), le(52, 4), le(24, 4), le(4, 4), le(0, 4), le(a.size(), 4),
                le(0, 4), le(0, 4), Bytes(16, 0), le(2000, 2), le(0, 2), le(73728, 4), le(100, 4), le(1, 4),
                le(16, 2), le(1, 2), le(44100, 4), le(80, 4), a, after});
}

// Musepack SV7: "MP+", version, frame count, stream header, audio.
Bytes musepack(const Bytes &after) { return cat({text("MP+"), Bytes{7}, le(1, 4), Bytes(16, 0), audio(), after}); }

TEST(ApeBuiltFiles, MonkeysAudioAndMusepackReportAndEditTheirTrailingTag) {
    struct Case {
        const char *file;
        Bytes bytes;
        const char *format;
        bool tagged;
    };
    // The edit changes the title, and the album is there to show that an untouched item survives
    // it.
    const Bytes t = tag({item("Title", "Old"), item("Album", "Al")});
    const Case cases[] = {
        {"a.ape", monkeysAudio(t), "Ape", true},
        {"a.mpc", musepack(t), "Mpc", true},
        {"tail.ape", monkeysAudio(cat({t, id3v1()})), "Ape", true},
        {"none.mpc", musepack({}), "Mpc", false},
    };
    lyrotest::TempDir dir;
    for (const Case &c : cases) {
        const auto path = dir / c.file;
        lyrotest::writeFile(path, c.bytes);
        const json::Object described = parsed(lyrotest::callAdapterOnFile(path).reply);
        EXPECT_EQ(described.find("format")->as_string(), c.format) << c.file << json::write(described);
        EXPECT_EQ(described.find("tagType")->as_string(), "Ape") << c.file;
        const bool tagged = c.tagged;
        EXPECT_EQ(described.find("fields")->get("title")->as_string(), tagged ? "Old" : "") << c.file;

        const json::Object edited = parsed(lyrotest::callAdapterOnFile(path, R"({"title":"New"})").reply);
        ASSERT_TRUE(edited.contains("ok")) << c.file << json::write(edited);
        const Bytes after = lyrotest::readFile(path);
        // The length of what precedes the tag: the file less the old tag and, in one case, less
        // the 128-byte tail behind it. For the untagged file nothing is taken off, so all its
        // bytes must still be there at the front.
        const std::size_t headLength = c.bytes.size() - (tagged ? t.size() : 0) -
                                       (std::string_view(c.file) == "tail.ape" ? 128 : 0);
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(headLength),
                               after.begin()))
            << c.file;
        if (std::string_view(c.file) == "tail.ape") {
            // The tail follows the title edit; its other bytes stay.
            Bytes tail = id3v1();
            tail[3] = 'N', tail[4] = 'e', tail[5] = 'w';
            EXPECT_TRUE(std::equal(after.end() - 128, after.end(), tail.begin())) << c.file;
        } else {
            // A second reader has to find the new title in the files without a tail. The album is
            // expected only where there was a tag to keep it from.
            const std::string probed = lyrotest::probeFormatTags(path);
            EXPECT_NE(probed.find("Title=New"), std::string::npos) << c.file << probed;
            if (tagged) {
                EXPECT_NE(probed.find("Album=Al"), std::string::npos) << c.file << probed;
            }
        }
        const json::Object again = parsed(lyrotest::callAdapterOnFile(path).reply);
        EXPECT_EQ(again.find("fields")->get("title")->as_string(), "New") << c.file;
    }
}

// A leading ID3v2 tag whose body ends in bytes that look like an ID3v1 tail
// 128 bytes before the end of a short file (a stream header and nothing
// more): they are no tail, and the edit appends its tag after the stream
// instead of writing into the leading tag.
TEST(ApeBuiltFiles, LookalikeTailInsideTheLeadingTagIsNoTail) {
    // The stream is 12 bytes, so the last 128 bytes of the file reach 116 bytes back into the tag
    // body, and the fake goes to 200 - 116 = 84 within it. With the 10-byte ID3v2 header in front
    // it stands at 94, which is 128 from the end of the 222-byte file.
    const Bytes stream = cat({text("MAC "), le(3990, 2), Bytes(6, 0)});
    Bytes body(200, 0);
    const Bytes fake = cat({text("TAG"), text("fake title")});
    const std::size_t fakeAt = body.size() - (128 - stream.size());
    ASSERT_LT(stream.size(), 128u);
    std::copy(fake.begin(), fake.end(), body.begin() + static_cast<std::ptrdiff_t>(fakeAt));
    // ID3v2 writes its size in bytes of seven bits each, so the body of 200 is stored as 1 and 72:
    // 1 * 128 + 72.
    const Bytes leading = cat({text("ID3"), Bytes{4, 0, 0, 0, 0, 1}, Bytes{static_cast<std::uint8_t>(body.size() - 128)},
                               body});
    const Bytes file = cat({leading, stream});
    ASSERT_EQ(std::string(file.end() - 128, file.end() - 125), "TAG");

    MemoryStream m(file);
    const json::Object edited = parsed(lyrotest::callAdapter(m, R"({"title":"New"})").reply);
    ASSERT_TRUE(edited.contains("ok")) << json::write(edited);
    const Bytes after = m.data;
    ASSERT_GT(after.size(), file.size());
    // The file has to grow by the new tag and stay the same up to its old end, which rules out a
    // write into the leading tag.
    EXPECT_TRUE(std::equal(file.begin(), file.end(), after.begin())) << "the file before the new tag changed";
    MemoryStream again(after);
    const json::Object reread = parsed(lyrotest::callAdapter(again).reply);
    EXPECT_EQ(reread.find("fields")->get("title")->as_string(), "New") << json::write(reread);
}

// Stream bytes ending in "APETAGEX" and a few more, found by the media fuzz
// target: with the new tag behind them, "TAG" stands 128 bytes before the new
// end, and readers would take the file's last 128 bytes for an ID3v1 tail and
// lose the tag. The edit is refused before any byte is written.
TEST(ApeBuiltFiles, AnEditWhoseEndWouldReadAsAnId3v1TailWritesNothing) {
    // This plan makes a tag of exactly 120 bytes: 64 for header and footer, 16 for the title, 22
    // for the artist with its spaces kept, and 18 for the track. The empty publisher adds nothing.
    // "TAG" starts eight bytes before the end of either stream, and 8 + 120 is 128. Another value
    // or key length would move the end and miss the case.
    const char *edit = R"({"title":"Fz","artist":"  two  ","track":"3/12","publisher":""})";
    const struct {
        const char *name;
        Bytes file;
    } cases[] = {
        {"musepack", cat({text("MPCKLink"), Bytes{0, 0xB4}, text("ttp://xAPETAGEX"), Bytes{0, 0, 0}})},
        {"wavpack", cat({text("wvpk"), le(0x516, 4), le(0x410, 4), le(0x516, 4), le(0x410, 4), le(0x640, 4),
                         Bytes{0x00, 0x24, 0x3a, 0x68, 0x18, 0xca, 0x6e, 0xaf, 0xfa, 0x33, 0x57, 0xb8, 0x64, 0x39,
                               0x1f, 0x64, 0x52, 0xe8, 0x88, 0xb1, 0x1e, 0xad, 0x3f, 0x97, 0x52, 0x0d, 0, 0, 0, 0, 0,
                               0, 0},
                         text("enboder"), Bytes{0}, text("Lavf59.27.100APETAGEX"), Bytes{0xd0, 0, 0}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStream m(c.file);
        // Before the edit the stream is read as untagged, so the "APETAGEX" in it is not mistaken
        // for a tag and the refusal below concerns the new end alone.
        ASSERT_EQ(parsed(lyrotest::callAdapter(m).reply).find("fields")->get("title")->as_string(), "");
        const json::Object r = parsed(lyrotest::callAdapter(m, edit).reply);
        EXPECT_EQ(errorOf(r), "Edited APE tag would end where an ID3v1 tail is read");
        EXPECT_EQ(m.data, c.file);
    }
}

// In TAK, "TAG" that the new end puts 128 bytes from the end is no tail
// where the reader knows it lies inside the audio: that edit goes ahead.
TEST(ApeBuiltFiles, TakEditEndingOnATagLookalikeInKnownAudioIsWritten) {
    const std::string edit = R"({"title":"Fz"})";
    const std::size_t audioBytes = 256;
    // How far the edit moves the end of a stream without the lookalike.
    MemoryStream plain(takStream({}, audio(audioBytes)));
    ASSERT_EQ(parsed(lyrotest::callAdapter(plain, edit).reply).find("fields")->get("title")->as_string(), "Fz");
    // Measuring the growth keeps the test independent of the layout of the tag. It must stay under
    // 128 for the lookalike to fall inside the audio.
    const std::size_t grown = plain.data.size() - takStream({}, audio(audioBytes)).size();
    ASSERT_LT(grown, 128u);
    Bytes lookalike = audio(audioBytes);
    // If the file grows by 80 bytes, the letters go to 256 - 48 = 208: the 48 bytes from there to
    // the end of the audio and the 80 of the tag make 128.
    const std::size_t at = audioBytes - (128 - grown);
    lookalike[at] = 'T', lookalike[at + 1] = 'A', lookalike[at + 2] = 'G';

    // The last-frame block tells the reader how far the audio reaches, which is how it knows that
    // the letters belong to it.
    const Bytes known = cat({text("tBaK"), streamInfo(), lastFrame(0, audioBytes), endBlock(), lookalike});
    MemoryStream k(known);
    ASSERT_EQ(parsed(lyrotest::callAdapter(k, edit).reply).find("fields")->get("title")->as_string(), "Fz");
    // A second call reads the stream as the edit left it, and finds the tag despite the letters
    // 128 bytes before its end.
    EXPECT_EQ(parsed(lyrotest::callAdapter(k).reply).find("fields")->get("title")->as_string(), "Fz");
}

TEST(ApeBuiltFiles, BrokenTrailingTagIsAParseFailureOfTheKind) {
    // The same pair of keys in a TAK stream is refused with the tag reader's own message; here the
    // reply names the kind of file instead, and a report without any plan is enough to get it.
    MemoryStream m(musepack(tag({item("Artist", "A"), item("ARTIST", "B")})));
    EXPECT_EQ(errorOf(parsed(lyrotest::callAdapter(m).reply)), "failed to parse Mpc file");
}

} // namespace
