// ASF report and edits: real WMA files from ffmpeg judged by ffprobe, ffmpeg
// and TagLib, and hand-made headers for the report's and the edits' edges.
#include "formats/asf.h"

#include "asf_bytes.h"
#include "file_stream.h"
#include "id3/plan.h"
#include "media_fixtures.h"
#include "memory_stream.h"
#include "report_fields.h"

#include <gtest/gtest.h>

#include <taglib/asffile.h>
#include <taglib/asftag.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace asftest;
using lyrotest::MemoryStream;
using lyrotest::strings;

// A plan that does not parse records a test failure but does not stop the test: the caller gets a
// default json::Value and carries on. The parser's own error text goes into the failure message.
json::Value parsePlan(const std::string &text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << v.error();
    return v ? *v : json::Value();
}

// A null plan asks inspect_or_edit for a report only. The stream is opened with caller(false),
// which refuses writes, so a describe that tried to change the file would fail here instead of
// passing unnoticed.
asf::Result<json::Object> describeBytes(const Bytes &file) {
    MemoryStream m(file);
    auto s = m.caller(false);
    return asf::inspect_or_edit(s, nullptr);
}

// Outcome of one edit on an in-memory file. The bytes are kept whether the edit succeeded or
// failed, so a refused plan can be checked for side effects. writes counts Write and SetLength
// calls together; it catches a rewrite with identical bytes, which comparing the bytes alone would
// miss.
struct Edited {
    asf::Result<json::Object> reply;
    Bytes bytes;
    std::size_t writes = 0;
};

// Runs the plan on a writable copy, so the caller's file stays intact as the reference for later
// comparisons. The result is assembled after the call returns, when the stream's data and call
// counts are final.
Edited editValue(const Bytes &file, const json::Value &plan) {
    MemoryStream m(file);
    auto s = m.caller(true);
    auto reply = asf::inspect_or_edit(s, &plan);
    return {std::move(reply), m.data, m.count(stream::Op::Write) + m.count(stream::Op::SetLength)};
}
// The parsed plan is a temporary that lives until editValue has returned, which is long enough for
// the pointer that editValue passes on.
Edited editBytes(const Bytes &file, const std::string &plan) { return editValue(file, parsePlan(plan)); }

// Keeps the object's own member order and does not sort, so comparing the result with a list also
// pins the order in which the report writes its keys.
std::vector<std::string> keysOf(const json::Object &o) {
    std::vector<std::string> keys;
    for (const json::Member &m : o) keys.emplace_back(m.key);
    return keys;
}

// Looks up a top-level key or, given member, one level deeper: at(report, "fields", "title") reads
// report.fields.title. The reference points into report, so the report has to outlive it.
const json::Value &at(const json::Object &report, const char *key, const char *member = nullptr) {
    const json::Value *v = report.find(key);
    EXPECT_NE(v, nullptr) << key;
    if (member != nullptr) v = v->as_object().find(member);
    EXPECT_NE(v, nullptr) << key << "." << (member ? member : "");
    return *v;
}

// Matches a whole string element exactly, not a part of one. Elements of other types are skipped,
// since as_string is called after the is_string check.
bool contains(const json::Value &array, const std::string &text) {
    for (const json::Value &e : array.as_array())
        if (e.is_string() && e.as_string() == text) return true;
    return false;
}

// Parses the file again and lists its attributes in walk order, independent of the JSON report, so
// tests can check where each value was stored. The names and value bytes are copied because the
// parsed header they come from ends with this function.
std::vector<asf::Attribute> attributesIn(const Bytes &file) {
    MemoryStream m(file);
    auto s = m.caller(false);
    auto parsed = asf::parse_file(s);
    EXPECT_TRUE(parsed) << parsed.error();
    std::vector<asf::Attribute> out;
    // The failed EXPECT above has already marked the test as failed, so the empty list returned
    // here cannot make a test that expects no attributes pass.
    if (!parsed) return out;
    for (const asf::AttributeView &v : asf::flatten_attributes(parsed->header.objects)) {
        asf::Attribute a;
        a.name = std::string(v.name);
        // record receives the value bytes alone, without the name or the length fields around
        // them. That is why the artwork test can compare it directly with pictureValue.
        a.record.assign(v.value.begin(), v.value.end());
        a.value_size = static_cast<std::uint32_t>(v.value.size());
        a.storage = v.storage;
        a.language = v.language;
        a.stream = v.stream;
        a.data_type = v.data_type;
        out.push_back(std::move(a));
    }
    return out;
}

// Reads the file size stored in the File Properties Object straight from the bytes, without using
// the parser under test. Byte 30 is where the header's children begin: 16 bytes of GUID, 8 of
// size, 4 of object count and 2 reserved bytes come first. Returns 0 when no such object is found.
std::uint64_t declaredFileSize(const Bytes &file) {
    // The File Properties Object is the first child in every file made here and by ffmpeg.
    for (std::size_t at = 30; at + 24 <= file.size();) {
        std::uint64_t size = 0;
        // ASF integers are little-endian, so the loop starts at the highest byte and shifts down
        // to the lowest. Size bytes 68 00 00 00 00 00 00 00 in hex give 0x68, which is 104.
        for (int i = 7; i >= 0; --i) size = (size << 8) | file[at + 16 + static_cast<std::size_t>(i)];
        if (std::equal(asf::kFilePropertiesGuid.begin(), asf::kFilePropertiesGuid.end(), file.begin() + static_cast<std::ptrdiff_t>(at))) {
            std::uint64_t v = 0;
            // The offset skips the object's 24-byte GUID and size, then the 16-byte file ID; the
            // 8-byte file size comes next.
            for (int i = 7; i >= 0; --i) v = (v << 8) | file[at + 24 + 16 + static_cast<std::size_t>(i)];
            return v;
        }
        // An object's size includes its own 24-byte head, so adding it to the start lands on the
        // next sibling.
        at += static_cast<std::size_t>(size);
    }
    return 0;
}

// The top-level Header Object's size field sits at bytes 16 to 23 and covers all its children. The
// value is therefore also the offset of the first byte after the header.
std::uint64_t headerSize(const Bytes &file) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | file[16 + static_cast<std::size_t>(i)];
    return v;
}

// Everything behind the header: the data object and any objects after it. An edit may move these
// bytes when the header changes length, but must not alter them, so tests compare this part before
// and after.
Bytes tailAfterHeader(const Bytes &file) {
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(headerSize(file)), file.end());
}

// A PNG signature and an IHDR chunk, with no image data behind them. That is enough for the
// picture tests here, where it counts as an editable PNG although it could not be displayed.
Bytes smallPng() {
    return cat({Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'},
                Bytes{0, 0, 0, 2, 0, 0, 0, 2, 8, 2, 0, 0, 0, 0x12, 0x34, 0x56, 0x78}});
}
// Builds the value of a WM/Picture attribute: type byte, data length, two terminated UTF-16
// strings, then the image. The length covers the image bytes alone. Cases that need a wrong length
// or a missing terminator assemble the bytes by hand instead.
Bytes pictureValue(std::uint8_t type, const std::string &mime, const std::string &description, const Bytes &data) {
    return cat({Bytes{type}, dword(data.size()), u16z(mime), u16z(description), data});
}
// Wraps a picture value as a record with language 0 and data type 1, the byte-array type. Stream 0
// makes it apply to the whole file; another number ties it to one stream, which the report treats
// as not editable.
Bytes pictureRecord(const Bytes &value, std::uint16_t streamNumber = 0) {
    return record(0, streamNumber, u16z("WM/Picture"), 1, value);
}

// Encodes a two-second sine tone, so no sample file is needed. ffmpeg applies options to the file
// named after them, so extra has to stand between the input and the output path for its metadata
// to reach the WMA file.
lyrotest::ProcessResult makeWma(const std::filesystem::path &path, const std::vector<std::string> &extra) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=d=2"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-c:a", "wmav2", path.string()});
    return lyrotest::ffmpeg(args);
}

// ---------------------------------------------------------------- real files

TEST(Asf, FfmpegWmaDescribe) {
    lyrotest::TempDir dir;
    const auto path = dir / "t.wma";
    makeWma(path, {"-metadata", "title=T", "-metadata", "artist=A", "-metadata", "genre=Rock"});
    lyrotest::FileStream file(path, false);
    auto s = file.caller();
    auto report = asf::inspect_or_edit(s, nullptr);
    ASSERT_TRUE(report) << report.error();
    // The comparison covers order as well as presence, so adding, dropping or moving a key in the
    // report fails here.
    EXPECT_EQ(keysOf(*report),
              (std::vector<std::string>{"ok", "format", "tagType", "fields", "multiple", "writableFields",
                                        "multiWritableFields", "customNameStyle", "reservedCustomNames", "custom",
                                        "customWritable", "customMultiple", "artwork", "artworkWritable", "raw",
                                        "warnings", "sourceReadOnly"}));
    EXPECT_EQ(at(*report, "format").as_string(), "Asf");
    EXPECT_FALSE(at(*report, "sourceReadOnly").as_bool());
    EXPECT_EQ(at(*report, "fields", "title").as_string(), "T");
    // ffmpeg was given one title, yet the file holds it twice, while genre comes back once. Equal
    // values are not merged, and the second copy alone is enough to raise the multiple-values
    // warning checked below.
    EXPECT_EQ(strings(at(*report, "multiple", "title")), (std::vector<std::string>{"T", "T"}));
    EXPECT_EQ(strings(at(*report, "multiple", "genre")), (std::vector<std::string>{"Rock"}));
    EXPECT_TRUE(contains(at(*report, "warnings"), "title: multiple values; use Values to retain every entry"));
    // The same count as for a file without tags, so nothing ffmpeg wrote makes a field read only.
    EXPECT_EQ(at(*report, "writableFields").as_array().size(), 22u);
    EXPECT_EQ(keysOf(at(*report, "fields").as_object()).front(), "title");
    EXPECT_EQ(keysOf(at(*report, "fields").as_object()).back(), "barcode");
}

TEST(Asf, FfmpegWmaEditJudgedByOutsideReaders) {
    lyrotest::TempDir dir;
    const auto path = dir / "t.wma";
    makeWma(path, {"-metadata", "title=T", "-metadata", "artist=A", "-metadata", "genre=Rock"});
    // Both references have to be taken now, because the edit further down changes this same path
    // in place.
    const Bytes before = lyrotest::readFile(path);
    const std::string md5 = lyrotest::audioMd5(path);

    // An empty plan writes nothing and answers as a describe does.
    {
        // The stream is writable on purpose: the zero counts below then show that the edit chose
        // not to write, not that it was prevented from writing.
        MemoryStream m(before);
        auto s = m.caller(true);
        const json::Value empty = json::Object{};
        auto reply = asf::inspect_or_edit(s, &empty);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(m.count(stream::Op::Write), 0u);
        EXPECT_EQ(m.count(stream::Op::SetLength), 0u);
        EXPECT_EQ(json::Value(*reply), json::Value(*describeBytes(before)));
    }

    const json::Value plan =
        parsePlan(R"({"title":"Hello","__values":{"genre":["Rock","Pop"]},"__custom":{"MyTag":["x"]}})");
    json::Object reply;
    {
        // The block ends the writable FileStream before the outside tools open the path. The reply
        // is copied out because r ends with the block too.
        lyrotest::FileStream file(path, true);
        auto s = file.caller();
        auto r = asf::inspect_or_edit(s, &plan);
        ASSERT_TRUE(r) << r.error();
        reply = *r;
    }
    const Bytes after = lyrotest::readFile(path);
    // The stream data must be byte-identical, and the size stored in the header must follow the
    // new length. The tag, decode and MD5 checks after this let outside programs confirm the same
    // file.
    EXPECT_EQ(tailAfterHeader(after), tailAfterHeader(before));
    EXPECT_EQ(declaredFileSize(after), after.size());
    EXPECT_EQ(lyrotest::probeTag(path, "title"), "Hello");
    EXPECT_TRUE(lyrotest::decodesCleanly(path));
    EXPECT_EQ(lyrotest::audioMd5(path), md5);

    // The false argument tells TagLib not to read audio properties; the tag is all that is needed
    // here.
    TagLib::ASF::File taglib(path.c_str(), false);
    ASSERT_TRUE(taglib.isValid());
    const auto &items = taglib.tag()->attributeListMap();
    // The map is const, so operator[] cannot insert a missing key. Each contains check is fatal
    // and comes before the lookup it guards.
    ASSERT_TRUE(items.contains("WM/Genre"));
    std::vector<std::string> genres;
    for (const auto &a : items["WM/Genre"]) genres.push_back(a.toString().to8Bit(true));
    // TagLib lists values in object order, and ffmpeg may put the Header Extension first.
    std::sort(genres.begin(), genres.end());
    EXPECT_EQ(genres, (std::vector<std::string>{"Pop", "Rock"}));
    ASSERT_TRUE(items.contains("MyTag"));
    EXPECT_EQ(items["MyTag"].front().toString().to8Bit(true), "x");
    EXPECT_EQ(taglib.tag()->title().to8Bit(true), "Hello");

    // A plain title in the plan replaced both copies that ffmpeg had written, so one value
    // remains.
    EXPECT_EQ(strings(at(reply, "multiple", "title")), (std::vector<std::string>{"Hello"}));
    EXPECT_EQ(strings(at(reply, "multiple", "genre")), (std::vector<std::string>{"Rock", "Pop"}));
    // Describing the saved file afresh must give the reply that the edit returned. This ties the
    // reply to what is really on disk, not to what the edit meant to write.
    lyrotest::FileStream again(path, false);
    auto s = again.caller();
    auto fresh = asf::inspect_or_edit(s, nullptr);
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(json::Value(*fresh), json::Value(reply));
}

// ---------------------------------------------------------------- report

TEST(AsfReport, EmptyFileOffersEveryField) {
    // asfFile({}) yields a header without tag objects. Fields with no value still appear in the
    // report, as an empty string under fields and an empty array under multiple.
    auto report = describeBytes(asfFile({}));
    ASSERT_TRUE(report) << report.error();
    for (const json::Member &m : at(*report, "fields").as_object()) EXPECT_EQ(m.value.as_string(), "") << m.key.view();
    for (const json::Member &m : at(*report, "multiple").as_object()) EXPECT_TRUE(m.value.as_array().empty()) << m.key.view();
    EXPECT_EQ(at(*report, "writableFields").as_array().size(), 22u);
    EXPECT_EQ(strings(at(*report, "multiWritableFields")),
              (std::vector<std::string>{"title", "artist", "album", "genre", "albumArtist", "composer", "conductor",
                                        "lyricist", "publisher", "language", "grouping", "subtitle"}));
    for (const char *key : {"custom", "artwork", "raw", "warnings"}) EXPECT_TRUE(at(*report, key).as_array().empty()) << key;
    EXPECT_TRUE(at(*report, "artworkWritable").as_bool());
    EXPECT_TRUE(at(*report, "customWritable").as_bool());
    // Checking the last name and the total catches an entry added, lost or moved to the end
    // without repeating the whole list here.
    EXPECT_EQ(strings(at(*report, "reservedCustomNames")).back(), "WM/Track");
    EXPECT_EQ(at(*report, "reservedCustomNames").as_array().size(), 24u);
}

TEST(AsfReport, ReadOnlyFileWarnsForEveryField) {
    // The file holds a title in two storages and one custom name, so the test shows that a
    // read-only file is still reported in full. The flags value is what locks it.
    const Bytes file = asfFile({.objects = {contentDescription({u16z("T"), {}, {}, {}, {}}),
                                            headerExtension({metadataLibrary({record(0, 0, u16z("Title"), 0, u16z("U")),
                                                                              record(0, 0, u16z("Mine"), 0, u16z("m"))})})},
                                .flags = 3});
    auto report = describeBytes(file);
    ASSERT_TRUE(report) << report.error();
    // The expected warnings are built from kFieldTable, so their order has to follow the table,
    // with the file-wide warning first. Title has the values T and U, so its multiple-values
    // warning comes right after its read-only one, before the next field.
    std::vector<std::string> expected = {"Broadcast/non-seekable or unmodeled ASF flags are read only"};
    for (const asf::FieldRow &row : asf::kFieldTable) {
        expected.push_back(std::string(row.key) + ": scoped/typed or over-limit ASF values; read only");
        if (row.key == "title") expected.push_back("title: multiple values; use Values to retain every entry");
    }
    EXPECT_EQ(strings(at(*report, "warnings")), expected);
    EXPECT_TRUE(at(*report, "writableFields").as_array().empty());
    EXPECT_TRUE(at(*report, "multiWritableFields").as_array().empty());
    EXPECT_FALSE(at(*report, "customWritable").as_bool());
    EXPECT_FALSE(at(*report, "artworkWritable").as_bool());
    EXPECT_TRUE(at(*report, "sourceReadOnly").as_bool());
    const json::Array &custom = at(*report, "custom").as_array();
    ASSERT_EQ(custom.size(), 1u);
    EXPECT_TRUE(custom[0].get("readOnly")->as_bool());
}

TEST(AsfReport, TypedScopedAndRepeatedValues) {
    // One file mixes every case the checks below need: numbers in place of text, a value bound to
    // language 1, a name repeated in another storage under another case, and types with no text
    // form.
    const Bytes file = asfFile({.objects = {
        contentDescription({u16z("CD title"), {}, {}, {}, u16z("PG")}),
        extendedContent({descriptor(u16z("WM/Year"), 3, dword(2001)), descriptor(u16z("WM/Genre"), 3, dword(5)),
                         descriptor(u16z("MyTag"), 0, u16z("one")), descriptor(u16z("WM/Track"), 3, dword(4)),
                         descriptor(u16z("Flag"), 2, dword(1)), descriptor(u16z("Id"), 6, Bytes(16, 0))}),
        headerExtension({metadataLibrary({record(0, 0, u16z("Title"), 0, u16z("Second")),
                                          record(1, 0, u16z("WM/AlbumTitle"), 0, u16z("Scoped")),
                                          record(0, 0, u16z("MYTAG"), 0, u16z("two"))})})}});
    auto report = describeBytes(file);
    ASSERT_TRUE(report) << report.error();
    const json::Value &writable = at(*report, "writableFields");
    // Both year and genre are stored as numbers and both are shown as text, but year stays
    // writable while genre does not. A numeric type alone therefore does not lock a field.
    EXPECT_EQ(at(*report, "fields", "year").as_string(), "2001");
    EXPECT_TRUE(contains(writable, "year"));
    EXPECT_EQ(at(*report, "fields", "genre").as_string(), "5");
    EXPECT_FALSE(contains(writable, "genre"));
    EXPECT_TRUE(contains(at(*report, "warnings"), "genre: scoped/typed or over-limit ASF values; read only"));
    EXPECT_EQ(at(*report, "fields", "title").as_string(), "CD title");
    EXPECT_EQ(strings(at(*report, "multiple", "title")), (std::vector<std::string>{"CD title", "Second"}));
    EXPECT_TRUE(contains(at(*report, "warnings"), "title: multiple values; use Values to retain every entry"));
    // The album value belongs to language 1, so it is left out of fields and multiple. It still
    // locks the field, since an unscoped edit could not represent it.
    EXPECT_EQ(at(*report, "fields", "album").as_string(), "");
    EXPECT_TRUE(at(*report, "multiple", "album").as_array().empty());
    EXPECT_FALSE(contains(writable, "album"));

    // Custom entries: Rating, one entry for MyTag across storages, Flag and Id; WM/Track only raw.
    const json::Array &custom = at(*report, "custom").as_array();
    ASSERT_EQ(custom.size(), 4u);
    EXPECT_EQ(keysOf(custom[0].as_object()), (std::vector<std::string>{"key", "values", "value", "readOnly"}));
    EXPECT_EQ(custom[0].get("key")->as_string(), "Rating");
    EXPECT_EQ(custom[1].get("key")->as_string(), "MyTag");
    // MyTag and MYTAG count as one name. The entry takes the spelling found first and gathers the
    // values in storage order.
    EXPECT_EQ(strings(*custom[1].get("values")), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(custom[1].get("value")->as_string(), "one");
    EXPECT_FALSE(custom[1].get("readOnly")->as_bool());
    EXPECT_EQ(custom[2].get("key")->as_string(), "Flag");
    // A boolean can be shown as text but not edited as text, so the entry is read only. The
    // 16-byte value of type 6 has no text form and gets a placeholder.
    EXPECT_EQ(custom[2].get("value")->as_string(), "1");
    EXPECT_TRUE(custom[2].get("readOnly")->as_bool());
    EXPECT_EQ(custom[3].get("value")->as_string(), "[non-text]");

    const json::Array &raw = at(*report, "raw").as_array();
    // Two values come from the Content Description, six from the extended list and three from the
    // library: 2 + 6 + 3 = 11. The empty Content Description slots add no entry. Index 7 is
    // therefore Id, and index 9 is the album bound to language 1.
    ASSERT_EQ(raw.size(), 11u);
    EXPECT_EQ(keysOf(raw[0].as_object()),
              (std::vector<std::string>{"key", "value", "size", "dataType", "stream", "language", "readOnly"}));
    EXPECT_EQ(raw[0].get("key")->as_string(), "Title"); // storage order: Content Description first
    EXPECT_EQ(raw[5].get("key")->as_string(), "WM/Track");
    EXPECT_EQ(raw[7].get("value")->as_string(), "[non-text]");
    EXPECT_EQ(raw[7].get("size")->as_uint(), 16u);
    EXPECT_TRUE(raw[9].get("readOnly")->as_bool());
    EXPECT_EQ(raw[9].get("language")->as_uint(), 1u);
}

TEST(AsfReport, RawListingStopsAt512) {
    std::vector<Bytes> descriptors;
    // The names are numbered from N0 so that the last entry shows which ones were kept. With 600
    // given, the first 512 remain and end at N511; the rest are dropped without an error.
    for (int i = 0; i < 600; ++i) descriptors.push_back(descriptor(u16z("N" + std::to_string(i)), 0, u16z("v")));
    auto report = describeBytes(asfFile({.objects = {extendedContent(descriptors)}}));
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(at(*report, "raw").as_array().size(), 512u);
    EXPECT_EQ(at(*report, "custom").as_array().size(), 512u);
    EXPECT_EQ(at(*report, "custom").as_array().back().get("key")->as_string(), "N511");
}

TEST(AsfReport, Pictures) {
    const Bytes png = smallPng();
    // described is the number of pictures expected under artwork. A null warning means that no
    // warning is checked for that case.
    struct Case {
        const char *name;
        std::vector<Bytes> records;
        std::size_t described;
        const char *warning;
        bool writable;
    };
    // Being listed and being editable are separate results. The malformed records are not listed,
    // raise a warning and lock artwork. The picture on stream 1 and the GIF are well formed and
    // are listed, yet they lock it as well. The false length says 9 where 4 bytes follow.
    const std::vector<Case> cases = {
        {"a valid picture", {pictureRecord(pictureValue(3, "image/png", "Cover", png))}, 1, nullptr, true},
        {"type byte 21", {pictureRecord(pictureValue(21, "image/png", "", png))}, 0,
         "WM/Picture: Unknown ASF picture type; retained without editing", false},
        {"a MIME type without its terminator", {pictureRecord(cat({Bytes{3}, dword(4), u16("image/png")}))}, 0,
         "WM/Picture: Truncated ASF picture string; retained without editing", false},
        {"a data length that lies", {pictureRecord(cat({Bytes{3}, dword(9), u16z("a"), u16z(""), Bytes(4, 1)}))}, 0,
         "WM/Picture: ASF picture data-length mismatch; retained without editing", false},
        {"a text value", {record(0, 0, u16z("WM/Picture"), 0, u16z("not a picture"))}, 0,
         "WM/Picture: Invalid ASF picture record; retained without editing", false},
        {"stream number 1", {pictureRecord(pictureValue(3, "image/png", "", png), 1)}, 1, nullptr, false},
        {"a GIF", {pictureRecord(pictureValue(0, "image/gif", "", Bytes{'G', 'I', 'F'}))}, 1, nullptr, false},
    };
    for (const Case &c : cases) {
        auto report = describeBytes(asfFile({.objects = {headerExtension({metadataLibrary(c.records)})}}));
        ASSERT_TRUE(report) << c.name << ": " << report.error();
        EXPECT_EQ(at(*report, "artwork").as_array().size(), c.described) << c.name;
        EXPECT_EQ(at(*report, "artworkWritable").as_bool(), c.writable) << c.name;
        if (c.warning) {
            EXPECT_TRUE(contains(at(*report, "warnings"), c.warning)) << c.name;
        }
    }
    // The table counts pictures but does not look inside them, so the contents of a good one are
    // checked here.
    auto report = describeBytes(
        asfFile({.objects = {headerExtension({metadataLibrary({pictureRecord(pictureValue(3, "image/png", "Cover", png))})})}}));
    const json::Value &picture = at(*report, "artwork").as_array().at(0);
    EXPECT_EQ(picture.get("mime")->as_string(), "image/png");
    EXPECT_EQ(picture.get("type")->as_uint(), 3u);
    EXPECT_EQ(picture.get("description")->as_string(), "Cover");
    EXPECT_EQ(picture.get("data")->as_string(), plan::base64_encode(png));
    EXPECT_FALSE(picture.get("readOnly")->as_bool());

    // 65 is one over the limit. Unlike the raw listing, which is cut short, too many pictures fail
    // the whole call, even for an empty plan that would change nothing.
    std::vector<Bytes> many(65, pictureRecord(pictureValue(3, "image/png", "", png)));
    const Bytes file = asfFile({.objects = {headerExtension({metadataLibrary(many)})}});
    EXPECT_EQ(describeBytes(file).error(), "ASF exceeds 64 pictures");
    EXPECT_EQ(editBytes(file, "{}").reply.error(), "ASF exceeds 64 pictures");
}

// ---------------------------------------------------------------- edits

TEST(AsfEdit, RefusedPlansLeaveTheFileUntouched) {
    // A file that accepts edits in general but holds an album bound to language 2, so an album
    // change is refused while other fields stay open. The custom value and the picture give the
    // other cases something to act on.
    const Bytes plain = asfFile({.objects = {contentDescription({u16z("T"), {}, {}, {}, {}}),
                                             extendedContent({descriptor(u16z("Mine"), 0, u16z("m"))}),
                                             headerExtension({metadataLibrary(
                                                 {record(2, 0, u16z("WM/AlbumTitle"), 0, u16z("scoped")),
                                                  pictureRecord(pictureValue(3, "image/png", "", smallPng()))})})}});
    const Bytes readOnly = asfFile({.objects = {contentDescription({u16z("T"), {}, {}, {}, {}})}, .flags = 3});
    // The picture type 21 is not a known one. The file's flags do not lock it, so a refusal here
    // comes from the picture alone.
    const Bytes oddPicture = asfFile(
        {.objects = {headerExtension({metadataLibrary({pictureRecord(pictureValue(21, "image/png", "", smallPng()))})})}});
    std::string many = "{";
    // Builds n0 to n128, which is 129 names and one more than allowed.
    for (int i = 0; i < 129; ++i) many += (i ? "," : "") + std::string("\"n") + std::to_string(i) + "\":[\"x\"]";
    many += "}";
    // A plan that is valid in itself, so the refusals that use it come from the state of the file.
    const std::string onePicture = R"({"__artwork":[{"mime":"image/png","type":3,"description":"","data":")" +
                                   plan::base64_encode(smallPng()) + "\"}]}";
    std::string pictures = "[";
    // Each of these empty entries would be refused as a picture. Getting the count error instead
    // shows that the number is checked before the entries.
    for (int i = 0; i < 65; ++i) pictures += (i ? "," : "") + std::string("{}");
    pictures += "]";
    const std::string bigValue(4096, 'v');
    std::string huge = "{";
    // 40 names with 64 values of 4,096 characters make 10,485,760 characters, or 20,971,520 bytes
    // as UTF-16, which is over the 16,777,216 allowed. Forty names stay below the limit of 128
    // custom edits, so the header size is what fails.
    for (int n = 0; n < 40; ++n) {
        huge += (n ? ",\"" : "\"") + std::string("Big") + std::to_string(n) + "\":[";
        for (int i = 0; i < 64; ++i) huge += (i ? ",\"" : "\"") + bigValue + "\"";
        huge += "]";
    }
    huge += "}";
    struct Case {
        const char *name;
        const Bytes *file;
        std::string plan;
        std::string error;
    };
    // Where a plan has two faults, the expected text also pins which check runs first: __values is
    // judged before __custom. The long title passes the field limit of 65,536 bytes but needs
    // 32,768 units with its terminator. That is 65,536 bytes, one more than a 16-bit length can
    // hold. The names Über and üBER show that letter case is ignored beyond ASCII too.
    const std::vector<Case> cases = {
        {"a plan that is not an object", &plain, "[]", "Edits must be an object"},
        {"a lyrics key", &plain, R"({"title":"x","__lyrics":{}})", "Unknown ASF edit field"},
        {"a dff key", &plain, R"({"__dff":{}})", "Unknown ASF edit field"},
        {"values not an object", &plain, R"({"__values":[],"__custom":1})", "__values must be an object"},
        {"custom not an object", &plain, R"({"__custom":[]})", "__custom must be an object"},
        {"a single-value field in values", &plain, R"({"__values":{"year":["1"]}})", "Unknown ASF multiple-value field"},
        {"a number for a field", &plain, R"({"title":1})", "Fields must be strings"},
        {"a NUL in a field", &plain, R"({"title":"a\u0000b"})", "Invalid ASF field"},
        {"a field over 65,536 bytes", &plain, "{\"album\":\"" + std::string(65537, 'a') + "\"}", "Invalid ASF field"},
        {"a bad value list", &plain, R"({"__values":{"genre":"Rock"}})", "Values must be an array"},
        {"a scoped field", &plain, R"({"album":"x"})", "Scoped/non-text native ASF values are read only"},
        {"a field change on a read-only file", &readOnly, R"({"title":"x"})", "Protected/unmodeled ASF is read only"},
        {"a custom change on a read-only file", &readOnly, R"({"__custom":{"Mine":["x"]}})", "ASF is read only"},
        {"an artwork change on a read-only file", &readOnly, onePicture, "ASF native artwork is read only"},
        {"an artwork change beside an odd picture", &oddPicture, onePicture, "ASF native artwork is read only"},
        {"artwork not an array", &plain, R"({"__artwork":{}})", "Artwork must be an array"},
        {"65 pictures", &plain, "{\"__artwork\":" + pictures + "}", "At most 64 pictures are supported"},
        {"a bad picture", &plain, R"({"__artwork":[{"mime":"image/png"}]})", "Invalid picture type"},
        {"129 custom edits", &plain, "{\"__custom\":" + many + "}", "At most 128 custom edits are supported"},
        {"a reserved custom name", &plain, R"({"__custom":{"title":["x"]}})", "Reserved/duplicate ASF custom name"},
        {"a reserved picture name", &plain, R"({"__custom":{"WM/PICTURE":["x"]}})", "Reserved/duplicate ASF custom name"},
        {"two names equal but for case", &plain, R"({"__custom":{"Über":["x"],"üBER":["y"]}})",
         "Reserved/duplicate ASF custom name"},
        {"a custom name with a trailing space", &plain, R"({"__custom":{"x ":["x"]}})",
         "Custom names must contain 1\u2013128 characters without surrounding spaces or control characters"},
        {"a title of 32,767 characters", &plain, "{\"title\":\"" + std::string(32767, 't') + "\"}",
         "ASF content string exceeds WORD length"},
        {"a header over 16 MiB", &plain, "{\"__custom\":" + huge + "}", "ASF header exceeds 16 MiB"},
    };
    for (const Case &c : cases) {
        // A refusal has to come before the first write. The write count is checked beside the
        // bytes because writing the old content back would leave the bytes equal.
        Edited e = editBytes(*c.file, c.plan);
        ASSERT_FALSE(e.reply) << c.name;
        EXPECT_EQ(e.reply.error(), c.error) << c.name;
        EXPECT_EQ(e.writes, 0u) << c.name;
        EXPECT_EQ(e.bytes, *c.file) << c.name;
    }
}

TEST(AsfEdit, UnchangedPlansWriteNothing) {
    const Bytes png = smallPng();
    // Year is stored as a number and title has a second value. Either would be lost if an
    // unchanged field were written again as a single text value.
    const Bytes file = asfFile({.objects = {contentDescription({u16z("T"), {}, {}, {}, {}}),
                                            extendedContent({descriptor(u16z("WM/Year"), 3, dword(2001))}),
                                            headerExtension({metadataLibrary(
                                                {record(0, 0, u16z("Title"), 0, u16z("T2")),
                                                 pictureRecord(pictureValue(3, "image/png", "", png))})})}});
    const Bytes readOnly = asfFile({.objects = {contentDescription({u16z("T"), {}, {}, {}, {}})}, .flags = 3});
    auto report = describeBytes(file);
    ASSERT_TRUE(report);
    // The artwork is taken from the report itself, so the test also proves that a client can send
    // back what it received, readOnly member included, and have it count as no change.
    const std::string artwork = json::write(at(*report, "artwork"));
    // The plain title T equals the reported first value, so it counts as unchanged and T2 stays.
    // The __values form has to name both values to mean the same thing.
    for (const std::string &plan : {std::string("{}"), std::string(R"({"title":"T"})"), std::string(R"({"year":"2001"})"),
                                    R"({"__artwork":)" + artwork + "}", std::string(R"({"__values":{"title":["T","T2"]}})")}) {
        Edited e = editBytes(file, plan);
        ASSERT_TRUE(e.reply) << plan << ": " << e.reply.error();
        EXPECT_EQ(e.writes, 0u) << plan;
        EXPECT_EQ(e.bytes, file) << plan;
        EXPECT_EQ(json::Value(*e.reply), json::Value(*report)) << plan;
    }
    // A read-only file refuses changes, not plans. The same title and the removal of a name that
    // is not there both amount to nothing, so the call succeeds.
    Edited e = editBytes(readOnly, R"({"title":"T","__custom":{"None":[]}})");
    ASSERT_TRUE(e.reply) << e.reply.error();
    EXPECT_EQ(e.writes, 0u);
}

TEST(AsfEdit, StorageRule) {
    struct Case {
        const char *name;
        std::string plan;
        std::vector<std::pair<std::string, asf::Storage>> attributes; // in walk order afterwards
    };
    // 32,766 characters and a terminator take 65,534 bytes, which fits a 16-bit length; one more
    // character makes 65,536 and moves the value to the Metadata Library. A first value otherwise
    // goes to the extended list and later ones to the library. Rating and comment have fixed slots
    // in the Content Description, so the first rating reads back under the fixed name and the
    // second keeps the plan's spelling.
    const std::vector<Case> cases = {
        {"a first value of 32,766 characters", "{\"album\":\"" + std::string(32766, 'a') + "\"}",
         {{"WM/AlbumTitle", asf::Storage::ExtendedContent}}},
        {"a first value of 32,767 characters", "{\"album\":\"" + std::string(32767, 'a') + "\"}",
         {{"WM/AlbumTitle", asf::Storage::MetadataLibrary}}},
        {"two genres", R"({"__values":{"genre":["Rock","Pop"]}})",
         {{"WM/Genre", asf::Storage::ExtendedContent}, {"WM/Genre", asf::Storage::MetadataLibrary}}},
        {"two rating values under another case", R"({"__custom":{"rATING":["PG","R"]}})",
         {{"Rating", asf::Storage::ContentDescription}, {"rATING", asf::Storage::MetadataLibrary}}},
        {"a comment", R"({"comment":"c"})", {{"Description", asf::Storage::ContentDescription}}},
    };
    for (const Case &c : cases) {
        Edited e = editBytes(asfFile({}), c.plan);
        ASSERT_TRUE(e.reply) << c.name << ": " << e.reply.error();
        std::vector<std::pair<std::string, asf::Storage>> got;
        for (const asf::Attribute &a : attributesIn(e.bytes)) got.emplace_back(a.name, a.storage);
        EXPECT_EQ(got, c.attributes) << c.name;
    }
}

TEST(AsfEdit, NewObjectsAreAppendedAtTheEnd) {
    // The padding object marks a position: the edit must neither use it up nor move it, and the
    // new objects have to come after it. Two genres are given because the second one needs a
    // Header Extension as well.
    const Bytes file = asfFile({.objects = {object(kPaddingGuid, Bytes(4, 0))}});
    Edited e = editBytes(file, R"({"__values":{"genre":["Rock","Pop"]}})");
    ASSERT_TRUE(e.reply) << e.reply.error();
    MemoryStream m(e.bytes);
    auto s = m.caller(false);
    auto parsed = asf::parse_file(s);
    ASSERT_TRUE(parsed);
    const auto &objects = parsed->header.objects;
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[0].guid, asf::kFilePropertiesGuid);
    EXPECT_EQ(objects[1].guid, kPaddingGuid);
    EXPECT_EQ(objects[2].guid, asf::kExtendedContentGuid);
    EXPECT_EQ(objects[3].guid, asf::kHeaderExtensionGuid);
    const auto &ext = std::get<asf::HeaderExtensionBody>(objects[3].body);
    // A new Header Extension has to carry the two reserved values that ASF prescribes, or other
    // readers may reject the file.
    EXPECT_EQ(ext.reserved1, asf::kExtensionReserved1);
    EXPECT_EQ(ext.reserved2, 6);
    ASSERT_EQ(ext.children.size(), 1u);
    EXPECT_EQ(ext.children[0].guid, asf::kMetadataLibraryGuid);
}

TEST(AsfEdit, ReplacesEveryValueOfAName) {
    // Title, year and mytag are each spread over several storages, in differing case and, for
    // year, differing types. A copy left behind in any of them would show up in the list below.
    const Bytes file = asfFile({.objects = {
        contentDescription({u16z("T"), {}, {}, {}, {}}),
        extendedContent({descriptor(u16z("Keep"), 0, u16z("k")), descriptor(u16z("title"), 0, u16z("T3")),
                         descriptor(u16z("WM/Year"), 0, u16z("1999")), descriptor(u16z("mytag"), 0, u16z("a"))}),
        attributeList(asf::kMetadataGuid, {record(0, 0, u16z("WM/Year"), 3, dword(1999))}),
        headerExtension({metadataLibrary({record(0, 0, u16z("Title"), 0, u16z("T2")),
                                          record(0, 0, u16z("MYTAG"), 0, u16z("b"))})})}});
    Edited e = editBytes(file, R"({"title":"New","year":"","__custom":{"MyTag":["c"]}})");
    ASSERT_TRUE(e.reply) << e.reply.error();
    std::vector<std::pair<std::string, asf::Storage>> got;
    for (const asf::Attribute &a : attributesIn(e.bytes)) got.emplace_back(a.name, a.storage);
    // Title has one value left in its fixed slot, and the empty year removed both of its copies.
    // MyTag is written with the plan's spelling behind Keep, which was not named and so stays in
    // place.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, asf::Storage>>{
                       {"Title", asf::Storage::ContentDescription},
                       {"Keep", asf::Storage::ExtendedContent},
                       {"MyTag", asf::Storage::ExtendedContent}}));
    EXPECT_EQ(at(*e.reply, "fields", "title").as_string(), "New");
    EXPECT_EQ(at(*e.reply, "fields", "year").as_string(), "");
    // The kept descriptor keeps its exact record bytes.
    const Bytes keep = descriptor(u16z("Keep"), 0, u16z("k"));
    EXPECT_NE(std::search(e.bytes.begin(), e.bytes.end(), keep.begin(), keep.end()), e.bytes.end());
}

TEST(AsfEdit, GrowingAndShrinkingMoveTheRestOfTheFile) {
    const Bytes file = asfFile({.objects = {extendedContent({descriptor(u16z("Mine"), 0, u16z("m"))})},
                                .after = {object(kIndexGuid, Bytes(100, 7)), object(asf::kMarkerGuid, {})}});
    // A marker after the data makes the file read only; drop it for this case.
    const Bytes editable = asfFile({.objects = {extendedContent({descriptor(u16z("Mine"), 0, u16z("m"))})},
                                    .after = {object(kIndexGuid, Bytes(100, 7))}});
    // The marker object alone causes the refusal: the next edit makes the same kind of change to a
    // file without it and succeeds.
    EXPECT_EQ(editBytes(file, R"({"album":"x"})").reply.error(), "Protected/unmodeled ASF is read only");

    // 2 + 28 bytes of name ("WM/AlbumTitle" and its terminator) + 4 + the value with its
    // terminator: 483 units make a descriptor of 1,000 bytes.
    const std::string value(482, 'v');
    Edited grown = editBytes(editable, "{\"album\":\"" + value + "\"}");
    ASSERT_TRUE(grown.reply) << grown.reply.error();
    EXPECT_EQ(grown.bytes.size(), editable.size() + 1000);
    EXPECT_EQ(declaredFileSize(grown.bytes), grown.bytes.size());
    EXPECT_EQ(tailAfterHeader(grown.bytes), tailAfterHeader(editable));
    EXPECT_EQ(at(*grown.reply, "fields", "album").as_string(), value);

    // Starts from the grown file, so the album's 1,000 bytes go away again together with Mine.
    // Mine takes 2 + 10 + 4 + 4 = 20 bytes: name length, name, type and value length, value. The
    // file ends up 20 bytes below its first size.
    Edited shrunk = editBytes(grown.bytes, R"({"album":"","__custom":{"Mine":[]}})");
    ASSERT_TRUE(shrunk.reply) << shrunk.reply.error();
    EXPECT_EQ(shrunk.bytes.size(), editable.size() - 20); // the "Mine" descriptor; its object stays
    EXPECT_EQ(declaredFileSize(shrunk.bytes), shrunk.bytes.size());
    EXPECT_EQ(tailAfterHeader(shrunk.bytes), tailAfterHeader(editable));
}

TEST(AsfEdit, ArtworkReplacesEveryPicture) {
    const Bytes png = smallPng();
    const Bytes file = asfFile({.objects = {headerExtension({metadataLibrary(
                                    {pictureRecord(pictureValue(3, "image/png", "a", png)),
                                     pictureRecord(pictureValue(4, "image/png", "b", png))})})}});
    // An empty array means remove all pictures, unlike a plan without __artwork, which leaves them
    // alone.
    Edited removed = editBytes(file, R"({"__artwork":[]})");
    ASSERT_TRUE(removed.reply) << removed.reply.error();
    EXPECT_TRUE(at(*removed.reply, "artwork").as_array().empty());
    EXPECT_TRUE(attributesIn(removed.bytes).empty());

    const std::string plan = R"({"__artwork":[{"mime":"image/png","type":6,"description":"New","data":")" +
                             plan::base64_encode(png) + "\"}]}";
    // Works on the file left by the removal, so the single picture found afterwards can come only
    // from this plan.
    Edited added = editBytes(removed.bytes, plan);
    ASSERT_TRUE(added.reply) << added.reply.error();
    const json::Array &artwork = at(*added.reply, "artwork").as_array();
    ASSERT_EQ(artwork.size(), 1u);
    EXPECT_EQ(artwork[0].get("type")->as_uint(), 6u);
    EXPECT_EQ(artwork[0].get("description")->as_string(), "New");
    auto attributes = attributesIn(added.bytes);
    ASSERT_EQ(attributes.size(), 1u);
    // The stored form is checked as well as the report: a byte-array value in the Metadata
    // Library, byte for byte what pictureValue builds.
    EXPECT_EQ(attributes[0].storage, asf::Storage::MetadataLibrary);
    EXPECT_EQ(attributes[0].data_type, 1);
    EXPECT_EQ(attributes[0].record, pictureValue(6, "image/png", "New", png));
}

TEST(AsfEdit, WriteFailuresReachTheCaller) {
    const Bytes file = asfFile({});
    MemoryStream m(file);
    // The plan itself is valid, so the edit gets as far as writing. The stream's own error text
    // has to come back unchanged, with the data untouched.
    auto s = m.caller(false); // a describe-only stream cannot be written
    const json::Value plan = parsePlan(R"({"title":"x"})");
    EXPECT_EQ(asf::inspect_or_edit(s, &plan).error(), "Read-only stream");
    EXPECT_EQ(m.data, file);
}

TEST(AsfEdit, HeaderReadBackMismatchIsReported) {
    MemoryStream m(asfFile({}));
    // Stays negative until the first flush, so reads made before that are not counted. Each flush
    // sets the count back to zero.
    int readsAfterFlush = -1;
    // The hook sees each stream call and alters the data as a side effect. Returning 0 injects no
    // error, so the edit goes on and has to notice the change by itself.
    m.fault = [&](const lyrotest::StreamCall &c) -> std::int64_t {
        if (c.op == static_cast<std::uint32_t>(stream::Op::Flush)) readsAfterFlush = 0;
        else if (c.op == static_cast<std::uint32_t>(stream::Op::Read) && readsAfterFlush >= 0 && ++readsAfterFlush == 2) {
            // The span writer has read its bytes back; another writer changes the title
            // before the header is parsed again.
            const Bytes title = u16z("Zzz");
            // Changing Z to Y keeps the length and structure of the header, so it still parses.
            // The mismatch can then be found only by comparing contents, which is the check under
            // test.
            auto at = std::search(m.data.begin(), m.data.end(), title.begin(), title.end());
            if (at != m.data.end()) *at = 'Y';
        }
        return 0;
    };
    auto s = m.caller(true);
    const json::Value plan = parsePlan(R"({"title":"Zzz"})");
    EXPECT_EQ(asf::inspect_or_edit(s, &plan).error(), "Complete ASF header readback mismatch; do not publish staging");
}

} // namespace
