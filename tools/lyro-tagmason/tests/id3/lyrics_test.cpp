/*
 * Builds ID3v2.3 and v2.4 tags byte by byte, runs them through lyrics inspection, edit planning
 * and the request validator, and compares the answers with exact JSON, bytes or messages. Frame
 * builders feed tag_bytes, parse_tag turns the result into a tag, and the inspected records of
 * that tag are in turn the starting point for most edit tests. A record sent back unchanged counts
 * as kept, a missing one as removed and a differing one as rewritten, so the plan tests depend on
 * the inspected form. Two tests bring in mutagen, one of them ffprobe too, so that reader and
 * writer are not judged only against each other.
 */
#include "id3/lyrics.h"

#include "core/json.h"
#include "id3/lib.h"
#include "media_fixtures.h"
#include "tagmason.h"

#include "entry_reply.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using lib::Bytes;

// The left operand is taken by value, so a chain such as kBom + le16("d") + kNul2 grows a copy and
// leaves the shared constants untouched.
Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Copies the characters alone, with no terminator. A plain literal converts to a string_view that
// stops at its first NUL, so callers that need zero bytes inside the data pass a string_view with
// an explicit length.
Bytes b(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Most significant byte first, whatever the host order: 258 becomes 00 00 01 02. Used for cue
// times and for v2.3 frame sizes.
Bytes be32(std::uint32_t t) { return {std::uint8_t(t >> 24), std::uint8_t(t >> 16), std::uint8_t(t >> 8), std::uint8_t(t)}; }
// UTF-16LE code units of ASCII text, no mark.
Bytes le16(std::string_view s) {
    Bytes out;
    // One char gives one code unit with a zero high byte, so "Hi" becomes 48 00 69 00. A
    // multi-byte UTF-8 character would come out as several wrong units, which is why tests with
    // such text spell out the bytes.
    for (char c : s) out.insert(out.end(), {std::uint8_t(c), 0});
    return out;
}
// Little-endian byte order mark, the order le16 writes. It is kept apart from le16 so that tests
// can leave it off the descriptor, the text or both.
const Bytes kBom = {0xFF, 0xFE};
const Bytes kNul = {0};
// UTF-16 strings end in a zero code unit, which is two bytes; Latin-1 and UTF-8 strings end in the
// single byte of kNul.
const Bytes kNul2 = {0, 0};

// One frame before it is laid out in a tag. The size is not stored: tag_bytes takes it from the
// body, because its encoding depends on the tag version. Flags stay zero unless a test sets them.
struct Frame {
    std::string id;
    Bytes body;
    std::array<std::uint8_t, 2> flags{};
};

// The caller supplies descriptor, terminator and text already encoded to match enc. Nothing is
// checked here, so a test can pair an encoding with bytes that do not fit it.
Frame uslt(std::uint8_t enc, std::string_view lang, Bytes desc_and_text) {
    return {"USLT", Bytes{enc} + b(lang) + desc_and_text};
}
// Latin-1 / UTF-8 plain record: descriptor, terminator, text.
Frame uslt8(std::string_view lang, std::string_view desc, std::string_view text, std::uint8_t enc = 3) {
    return uslt(enc, lang, b(desc) + kNul + b(text));
}
// The format and type bytes sit between the language and the descriptor, so rest has to start with
// the descriptor and its terminator, then the cues. Both values are written as given, including
// ones the inspector must refuse.
Frame sylt(std::uint8_t enc, std::string_view lang, std::uint8_t format, std::uint8_t type, Bytes rest) {
    return {"SYLT", Bytes{enc} + b(lang) + Bytes{format, type} + rest};
}
// One-byte-terminated cues after an empty descriptor.
Bytes cues8(std::vector<std::pair<std::string, std::uint32_t>> cues) {
    Bytes out = kNul;
    // A cue is its text, a terminator and a four-byte time, in that order. An empty text still
    // costs its terminator, so {"", 7} takes five bytes: 00 00 00 00 07.
    for (auto &[text, t] : cues) out = out + b(text) + kNul + be32(t);
    return out;
}
Frame other(std::string id, std::string_view body = "\x03x") { return {std::move(id), b(body)}; }

// Lays out a ten-byte tag header followed by the frames in the given order, with no padding. That
// order decides the sourceIndex values the tests expect, counted from zero over all frames.
Bytes tag_bytes(std::uint8_t version, const std::vector<Frame> &frames) {
    Bytes body;
    for (const Frame &f : frames) {
        body.insert(body.end(), f.id.begin(), f.id.end());
        auto size = static_cast<std::uint32_t>(f.body.size());
        // Frame sizes are syncsafe, seven bits to a byte, in v2.4 but plain 32-bit numbers in
        // v2.3. A 200-byte body is 00 00 01 48 in the first and 00 00 00 C8 in the second; mixing
        // them up would misplace the following frames once a body reaches 128 bytes.
        if (version == 4) {
            auto s = lib::encode_syncsafe(size);
            body.insert(body.end(), s.begin(), s.end());
        } else {
            body = body + be32(size);
        }
        body.insert(body.end(), f.flags.begin(), f.flags.end());
        body = body + f.body;
    }
    // The tag header's size is syncsafe in both versions and leaves out the ten header bytes
    // themselves, so it is taken from the body before the header is put in front.
    auto size = lib::encode_syncsafe(static_cast<std::uint32_t>(body.size()));
    return Bytes{'I', 'D', '3', version, 0, 0, size[0], size[1], size[2], size[3]} + body;
}

lib::Id3Tag parse_tag(std::uint8_t version, const std::vector<Frame> &frames) {
    // The byte buffer is a temporary that ends with this statement, while the tag is used long
    // after it, so this relies on the tag holding its own data.
    auto tag = lib::parse_id3v2_tag(lib::view(tag_bytes(version, frames)));
    // An ASSERT macro returns without a value and cannot be used in a function that returns one.
    // EXPECT records the failure and the caller goes on with an empty tag.
    EXPECT_TRUE(tag) << tag.error();
    return tag ? *tag : lib::Id3Tag{};
}

json::Array records_of(std::uint8_t version, const std::vector<Frame> &frames) {
    // The report is a temporary, so the array is copied out as the return value before the report
    // is destroyed.
    return lyrics::inspect_lyrics(parse_tag(version, frames)).find("records")->as_array();
}

// Expects the frame to give one record and looks only at the first. An empty string means the
// record has no "reason" member; at() throws instead of reading past the end if no record was
// produced.
std::string reason_of(std::uint8_t version, const Frame &frame) {
    json::Array records = records_of(version, {frame});
    const json::Value *reason = records.at(0).get("reason");
    return reason ? std::string(reason->as_string()) : std::string();
}

// Parses expected values and edits. A typing mistake in a test's own JSON shows up as a failure
// quoting the text, then an empty value is used.
json::Value J(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

// ---------------------------------------------------------------------------
// Inspection

TEST(LyricsInspect, RecordsInKeyOrderWithPositionsAmongAllFrames) {
    // The title and picture take positions 0 and 1, so the lyrics must report sourceIndex 2 and 3.
    // The picture body holds zero bytes, hence the explicit length of 14. Two cues share time
    // 1000, which is still sorted.
    auto tag = parse_tag(4, {other("TIT2"), {"APIC", b(std::string_view("\x03image/png\0\x03\0x", 14))},
                             uslt8("eng", "verse", "Hello\nWorld"),
                             sylt(3, "deu", 2, 1, cues8({{"Hallo", 1000}, {"Welt", 1000}, {"", 2500}}))});
    // Comparing the written text, not the parsed values, also pins the order of the members.
    EXPECT_EQ(json::write(lyrics::inspect_lyrics(tag)),
              R"({"records":[)"
              R"({"kind":"plain","language":"eng","description":"verse","sourceIndex":2,"readOnly":false,"text":"Hello\nWorld"},)"
              R"({"kind":"synchronized","language":"deu","description":"","sourceIndex":3,"readOnly":false,)"
              R"("timestampFormat":2,"contentType":1,"cues":[{"time":1000,"text":"Hallo"},{"time":1000,"text":"Welt"},)"
              R"({"time":2500,"text":""}]}],"writable":true,"limited":false,"recordCount":2})");
}

// Frames that cannot be decoded, or must not be, are still listed, but only with position, kind,
// the read-only mark and a reason. Where a frame has more than one problem, the case also fixes
// which check comes first.
TEST(LyricsInspect, OpaqueRecordsCarryTheirReason) {
    // The body is a valid lyrics frame, so only the non-zero flag byte can cause the refusal.
    Frame flagged = uslt8("eng", "", "x");
    flagged.flags = {0, 0x40};
    // The two-character "én" is valid UTF-8 and three bytes long, yet gets this sentence because
    // it is not ASCII. "e\xFFn" is not valid UTF-8 at all and gets a different one.
    const std::string language = "Use a three-letter language code, or XXX for unknown";
    // The over-limit body has 1 + 3 + 1 + 279548 = 279553 bytes, one above 279552. Its text is
    // also far longer than 65536 bytes, yet the reason given is the frame size, so that check runs
    // before decoding. Literals such as "\x03" "en" are split because the hex escape would
    // otherwise swallow the letter e.
    struct Case {
        const char *name;
        std::uint8_t version;
        Frame frame;
        std::string reason;
    } cases[] = {
        {"flagged", 4, flagged, "Flagged lyrics are preserved without decoding"},
        {"short USLT", 4, {"USLT", b("\x03" "en")}, "Truncated or over-limit lyrics frame"},
        {"short SYLT", 4, {"SYLT", b("\x03" "eng\x02")}, "Truncated or over-limit lyrics frame"},
        {"over limit", 4, uslt8("eng", "", std::string(279552 - 4, 'a')), "Truncated or over-limit lyrics frame"},
        {"UTF-16BE in v2.3", 3, uslt(2, "eng", kNul2 + Bytes{0, 'x'}), "Lyrics encoding is not valid for this ID3 version"},
        {"UTF-8 in v2.3", 3, uslt8("eng", "", "x"), "Lyrics encoding is not valid for this ID3 version"},
        {"encoding 4", 4, uslt8("eng", "", "x", 4), "Lyrics encoding is not valid for this ID3 version"},
        {"digit in language", 4, uslt8("en1", "", "x"), language},
        {"non-ASCII language", 4, uslt8("\xC3\xA9n", "", "x"), language},
        {"broken language", 4, uslt8("e\xFFn", "", "x"), "Invalid lyric language"},
        {"no terminator", 4, uslt(3, "eng", b("desc")), "Missing text terminator"},
        {"odd terminator", 4, uslt(1, "eng", kBom + Bytes{'a'}), "Missing text terminator"},
        {"UTF-16 without any BOM", 4, uslt(1, "eng", le16("d") + kNul2 + le16("text")), "UTF-16 ID3 text requires a BOM"},
        {"text without BOM, empty descriptor", 4, uslt(1, "eng", kNul2 + le16("text")), "UTF-16 ID3 text requires a BOM"},
        {"bad UTF-8", 4, uslt8("eng", "", "\xC3"), "Invalid UTF-8 ID3 text"},
        {"long description", 4, uslt8("eng", std::string(1025, 'd'), ""),
         "Lyrics text must be at most 1024 UTF-8 bytes with no NUL"},
        {"NUL inside text", 4, uslt(0, "eng", b(std::string_view("\0a\0b", 4))),
         "Lyrics text must be at most 65536 UTF-8 bytes with no NUL"},
        {"long text", 4, uslt8("eng", "", std::string(65537, 'a')),
         "Lyrics text must be at most 65536 UTF-8 bytes with no NUL"},
        {"unsorted", 4, sylt(3, "eng", 2, 1, cues8({{"a", 1000}, {"b", 1000}, {"c", 900}})),
         "Unsorted lyrics timestamps are preserved without editing"},
        {"truncated time", 4, sylt(3, "eng", 2, 1, cues8({{"a", 1}}) + b("b") + kNul + Bytes{0, 0, 1}),
         "Truncated lyrics timestamp"},
        {"cue without terminator", 4, sylt(3, "eng", 2, 1, kNul + b("abc")), "Missing text terminator"},
        {"format 3", 4, sylt(3, "eng", 3, 1, cues8({})), "Unknown lyric timestamp format or content type"},
        {"content 8 in v2.3", 3, sylt(0, "eng", 2, 8, cues8({})), "Unknown lyric timestamp format or content type"},
        {"content 9 in v2.4", 4, sylt(0, "eng", 2, 9, cues8({})), "Unknown lyric timestamp format or content type"},
        {"cue text bytes", 4,
         sylt(3, "eng", 2, 1, cues8({{std::string(40000, 'a'), 1}, {std::string(30000, 'b'), 2}})),
         "Lyrics exceed 65536 text bytes"},
    };
    for (const Case &c : cases) {
        // The title in front makes the expected sourceIndex 1, which a position counted among
        // lyrics alone would get wrong.
        json::Array records = records_of(c.version, {other("TIT2"), c.frame});
        ASSERT_EQ(records.size(), 1u) << c.name;
        // Building the whole record and comparing its text means that an extra member, such as a
        // half-decoded language or text, fails the case as well as a wrong reason.
        json::Object expected;
        expected.set("sourceIndex", 1);
        expected.set("kind", c.frame.id == "SYLT" ? "synchronized" : "plain");
        expected.set("readOnly", true);
        expected.set("reason", c.reason);
        EXPECT_EQ(json::write(records[0]), json::write(expected)) << c.name;
    }
}

TEST(LyricsInspect, CueCountLimit) {
    // Empty cues keep the frame small, 4096 * 5 = 20480 bytes of cues, so neither the frame size
    // nor the text limit can interfere. Equal times count as sorted. The 4097th cue is the first
    // to be refused.
    std::vector<std::pair<std::string, std::uint32_t>> cues(4096, {"", 7});
    EXPECT_EQ(reason_of(4, sylt(3, "eng", 2, 1, cues8(cues))), "");
    cues.push_back({"", 7});
    EXPECT_EQ(reason_of(4, sylt(3, "eng", 2, 1, cues8(cues))), "Lyrics exceed 4096 cues");
}

TEST(LyricsInspect, AcceptedVariants) {
    // UTF-16BE is a v2.4 encoding; languages keep their case.
    auto r = records_of(4, {uslt(2, "ENG", Bytes{0, 'd'} + kNul2 + Bytes{0, 'x'})});
    EXPECT_EQ(r[0], J(R"({"kind":"plain","language":"ENG","description":"d","sourceIndex":0,"readOnly":false,"text":"x"})"));
    // Encoding 0 is Latin-1, where é is the single byte E9; the report must hold it as UTF-8.
    r = records_of(3, {uslt(0, "xxx", b("caf\xE9") + kNul + b("\xE9t\xE9"))});
    EXPECT_EQ(r[0], J(R"({"kind":"plain","language":"xxx","description":"café","sourceIndex":0,"readOnly":false,"text":"été"})"));
    // A UTF-16 text without its own mark borrows the descriptor's.
    r = records_of(3, {uslt(1, "eng", kBom + le16("d") + kNul2 + le16("text"))});
    EXPECT_EQ(r[0].get("text")->as_string(), "text");
    // The cue has no mark and takes the byte order from the descriptor, even though that
    // descriptor is only a mark with no characters. Without any mark there, the same kind of text
    // is refused as needing a BOM.
    r = records_of(3, {sylt(1, "eng", 2, 6, kBom + kNul2 + le16("cue") + kNul2 + be32(5))});
    EXPECT_EQ(*r[0].get("cues"), J(R"([{"time":5,"text":"cue"}])"));
    // Content type 8 exists only in v2.4.
    EXPECT_EQ(reason_of(4, sylt(0, "eng", 2, 8, cues8({}))), "");
    // Frame-number stamps decode but stay read only.
    r = records_of(4, {sylt(3, "eng", 1, 1, cues8({{"a", 10}, {"b", 20}}))});
    EXPECT_EQ(json::write(r[0]),
              R"({"kind":"synchronized","language":"eng","description":"","sourceIndex":0,"readOnly":true,)"
              R"("timestampFormat":1,"contentType":1,"cues":[{"time":10,"text":"a"},{"time":20,"text":"b"}],)"
              R"("reason":"MPEG-frame timestamps require explicit time conversion"})");
}

TEST(LyricsInspect, DuplicateIdentitiesAreProtected) {
    const std::string dup = "Duplicate language/description records require explicit resolution";
    // Identity is kind, language and description together, with case significant. The first two
    // frames clash, and so do the last two, which are also read only for their frame-number
    // stamps.
    auto r = records_of(4, {uslt8("eng", "", "one"), uslt8("eng", "", "two"), uslt8("ENG", "", "three"),
                            sylt(3, "eng", 2, 1, cues8({})), sylt(3, "fra", 1, 1, cues8({})),
                            sylt(3, "fra", 1, 1, cues8({{"x", 1}}))});
    // Stops the test here on a wrong count, since the lines below index up to r[5] unchecked.
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0].get("reason")->as_string(), dup);
    EXPECT_EQ(*r[0].get("readOnly"), json::Value(true));
    EXPECT_EQ(r[1].get("reason")->as_string(), dup);
    EXPECT_EQ(r[2].get("reason"), nullptr); // ENG differs from eng
    EXPECT_EQ(r[3].get("reason"), nullptr); // the kind differs
    // The duplicate reason replaces the frame-number one, in place.
    EXPECT_EQ(r[4].get("reason")->as_string(), dup);
    EXPECT_EQ(r[5].as_object().members().back().key, "reason");
}

TEST(LyricsInspect, OnlyTheFirst64AreListed) {
    // The title takes position 0, so the 64 listed records have positions 1 to 64 and the last one
    // reports 64. recordCount still gives all 70, and a cut-off list makes the report as a whole
    // not writable.
    std::vector<Frame> frames = {other("TIT2")};
    for (int i = 0; i < 70; ++i) frames.push_back(uslt8("eng", "d" + std::to_string(i), "x"));
    auto report = lyrics::inspect_lyrics(parse_tag(4, frames));
    EXPECT_EQ(report.find("records")->as_array().size(), 64u);
    EXPECT_EQ(*report.find("recordCount"), json::Value(70));
    EXPECT_EQ(*report.find("writable"), json::Value(false));
    EXPECT_EQ(*report.find("limited"), json::Value(true));
    EXPECT_EQ(*report.find("records")->as_array().back().get("sourceIndex"), json::Value(64));
}

// An independent writer: mutagen's USLT and SYLT frames read back through inspection.
TEST(LyricsInspect, ReadsFramesWrittenByMutagen) {
    lyrotest::TempDir dir;
    const std::string script = R"(
import sys
from mutagen.id3 import ID3, USLT, SYLT
path, version = sys.argv[1], int(sys.argv[2])
tag = ID3()
tag.add(USLT(encoding=3, lang='eng', desc='verse', text='Hello\nWörld 🎤'))
tag.add(SYLT(encoding=3, lang='deu', format=2, type=1, desc='karaoke', text=[('Hallo', 1000), ('Welt', 2500)]))
tag.save(path, v2_version=version)
)";
    for (std::uint8_t version : {std::uint8_t{3}, std::uint8_t{4}}) {
        auto path = dir / ("m" + std::to_string(version) + ".id3");
        lyrotest::writeFile(path, {});
        // The path and version travel as arguments, so the script text needs no quoting of either.
        auto run = lyrotest::python3(script, {path.string(), std::to_string(version)});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        Bytes bytes = lyrotest::readFile(path);
        auto tag = lib::parse_id3v2_tag(lib::view(bytes));
        ASSERT_TRUE(tag) << tag.error();
        // Makes sure the v2.3 round really read a v2.3 tag. UTF-8 is refused there, so mutagen has
        // to store the same text in another encoding for the record to come back editable.
        ASSERT_EQ(tag->version, version);
        json::Array records = lyrics::inspect_lyrics(*tag).find("records")->as_array();
        ASSERT_EQ(records.size(), 2u);
        // mutagen orders frames by ID; find each kind.
        for (const json::Value &r : records) {
            // The position depends on the order mutagen chose for its frames, so it is dropped
            // before the rest is compared.
            json::Object cleaned = r.as_object();
            cleaned.erase("sourceIndex");
            if (r.get("kind")->as_string() == "plain")
                EXPECT_EQ(json::Value(cleaned), J(R"({"kind":"plain","language":"eng","description":"verse",)"
                                                  R"("readOnly":false,"text":"Hello\nWörld 🎤"})"))
                    << int(version);
            else
                EXPECT_EQ(json::Value(cleaned),
                          J(R"({"kind":"synchronized","language":"deu","description":"karaoke","readOnly":false,)"
                            R"("timestampFormat":2,"contentType":1,"cues":[{"time":1000,"text":"Hallo"},)"
                            R"({"time":2500,"text":"Welt"}]})"))
                    << int(version);
        }
    }
}

// ---------------------------------------------------------------------------
// Plans

lyrics::LyricsPlan plan_ok(const lib::Id3Tag &tag, const json::Value &edit) {
    auto plan = lyrics::plan_lyrics_edit(tag, edit);
    EXPECT_TRUE(plan) << plan.error();
    return plan ? *plan : lyrics::LyricsPlan{};
}

// An empty string stands for an accepted edit, so tests of valid input compare against "".
std::string plan_error(const lib::Id3Tag &tag, const json::Value &edit) {
    auto plan = lyrics::plan_lyrics_edit(tag, edit);
    return plan ? "" : plan.error();
}

json::Value inspected(const lib::Id3Tag &tag) { return *lyrics::inspect_lyrics(tag).find("records"); }

TEST(LyricsPlan, UnchangedRecordsGiveAnEmptyPlan) {
    // All three records are read only: the first two share an identity and the third uses
    // frame-number stamps. Sending them back as inspected must still pass and touch nothing.
    auto tag = parse_tag(4, {uslt8("eng", "", "one"), uslt8("eng", "", "dup"), sylt(3, "eng", 1, 1, cues8({}))});
    auto plan = plan_ok(tag, inspected(tag));
    EXPECT_TRUE(plan.removed.empty());
    EXPECT_TRUE(plan.frames.empty());

    // Inspection lists 64 of these 65 records. Returning that list must not be taken as removing
    // the 65th, while changing even one record is refused because the list is incomplete.
    std::vector<Frame> many;
    for (int i = 0; i < 65; ++i) many.push_back(uslt8("eng", std::to_string(i), "x"));
    auto limited = parse_tag(4, many);
    json::Value same = inspected(limited);
    EXPECT_EQ(plan_error(limited, same), "");
    json::Value changed = same;
    changed.as_array()[0].as_object().set("text", "y");
    EXPECT_EQ(plan_error(limited, changed), "At most 64 lyrics records may be edited; original preserved");
}

TEST(LyricsPlan, RemovalAndReplacement) {
    auto tag = parse_tag(4, {other("TIT2"), uslt8("eng", "a", "one"), other("TALB"), uslt8("fra", "b", "two")});
    // An empty array asks for the removal of the lyrics only. The plan names positions 1 and 3 and
    // leaves out the title and album frames at 0 and 2.
    auto plan = plan_ok(tag, json::Array{});
    EXPECT_EQ(plan.removed, (std::set<std::uint64_t>{1, 3}));
    EXPECT_TRUE(plan.frames.empty());

    json::Value edit = inspected(tag);
    // One changed member puts that record's old position in removed and a whole new frame in
    // frames. The unchanged French record appears in neither.
    edit.as_array()[0].as_object().set("text", "uno");
    plan = plan_ok(tag, edit);
    EXPECT_EQ(plan.removed, (std::set<std::uint64_t>{1}));
    ASSERT_EQ(plan.frames.size(), 1u);
    EXPECT_EQ(plan.frames[0].id, "USLT");
    // The braces matter: Bytes{3} is one byte with the value 3, the UTF-8 encoding, whereas
    // Bytes(3) would be three zero bytes.
    EXPECT_EQ(plan.frames[0].body, Bytes{3} + b("eng") + b("a") + kNul + b("uno"));

    // The plain record could be removed on its own; the frame-number one is what makes the empty
    // array fail.
    auto protected_tag = parse_tag(4, {uslt8("eng", "", "x"), sylt(3, "eng", 1, 1, cues8({}))});
    EXPECT_EQ(plan_error(protected_tag, json::Array{}), "Protected lyric record cannot be removed");
}

TEST(LyricsPlan, BodiesPerVersion) {
    auto v4 = parse_tag(4, {});
    auto v3 = parse_tag(3, {});
    json::Value plain = J(R"([{"kind":"plain","language":"eng","description":"","text":"Hi"}])");
    // at(0) throws if planning failed and plan_ok returned an empty plan, so no missing element is
    // read.
    EXPECT_EQ(plan_ok(v4, plain).frames.at(0).body, (Bytes{0x03, 0x65, 0x6E, 0x67, 0x00, 0x48, 0x69}));
    // v2.3 has no UTF-8, so the writer uses UTF-16 and marks each string separately: FF FE 00 00
    // is an empty descriptor with its mark and terminator, then FF FE starts the text. The final
    // text has no terminator.
    EXPECT_EQ(plan_ok(v3, plain).frames.at(0).body,
              (Bytes{0x01, 0x65, 0x6E, 0x67, 0xFF, 0xFE, 0x00, 0x00, 0xFF, 0xFE, 0x48, 0x00, 0x69, 0x00}));

    json::Value synced = J(R"([{"kind":"synchronized","language":"deu","description":"d","readOnly":false,)"
                           R"("timestampFormat":2,"contentType":8,"cues":[{"time":1,"text":"a"},{"time":258,"text":""}]}])");
    auto frame = plan_ok(v4, synced).frames.at(0);
    EXPECT_EQ(frame.id, "SYLT");
    // The time 258 is 00 00 01 02, which would expose a swapped byte order, and the empty second
    // cue still writes its terminator.
    EXPECT_EQ(frame.body, (Bytes{3} + b("deu") + Bytes{2, 8} + b("d") + kNul + b("a") + kNul + be32(1) + kNul + be32(258)));
    // 𝄞 (U+1D11E) needs a surrogate pair in v2.3.
    json::Value clef = J(R"([{"kind":"synchronized","language":"eng","description":"","timestampFormat":2,)"
                         R"("contentType":6,"cues":[{"time":5,"text":"𝄞"}]}])");
    // U+1D11E less 0x10000 is 0xD11E. Its upper ten bits give D834 and its lower ten DD1E, stored
    // low byte first as 34 D8 1E DD. The cue text carries its own mark too.
    EXPECT_EQ(plan_ok(v3, clef).frames.at(0).body,
              (Bytes{1} + b("eng") + Bytes{2, 6} + kBom + kNul2 + kBom + Bytes{0x34, 0xD8, 0x1E, 0xDD} + kNul2 + be32(5)));
}

TEST(LyricsPlan, Refusals) {
    const std::vector<Frame> frames = {uslt8("eng", "a", "one"), uslt8("eng", "b", "two"),
                                       sylt(3, "eng", 1, 1, cues8({{"x", 1}}))};
    // Only for the case marked v3: content type 7 is refused in v2.3 but accepted in v2.4. Its one
    // plain record is editable, so leaving it out of that edit is not itself an error.
    auto tag3 = parse_tag(3, {uslt(1, "eng", kBom + le16("a") + kNul2 + kBom + le16("one"))});
    auto tag = parse_tag(4, frames);
    const std::string a = R"({"kind":"plain","language":"eng","description":"a","sourceIndex":0,"readOnly":false,"text":"one"})";
    const std::string bb = R"({"kind":"plain","language":"eng","description":"b","sourceIndex":1,"readOnly":false,"text":"two"})";
    // Taken from inspection, because this record is read only and the slightest difference would
    // count as an edit of it.
    const std::string c = json::write(inspected(tag).as_array()[2]);
    // Sends all three existing records back unchanged and adds one more, so a refusal can come
    // only from the addition. Without the protected third record, the edit would fail for removing
    // it.
    auto with = [&](std::string extra) { return "[" + a + "," + bb + "," + c + (extra.empty() ? "" : "," + extra) + "]"; };
    // Gives a valid start of a new synchronized record. The text ends in a comma, so members must
    // hold at least one member.
    auto sync = [](std::string members) {
        return R"({"kind":"synchronized","language":"fra","description":"","timestampFormat":2,"contentType":1,)" + members + "}";
    };
    // Covers both ways to clash: a new record using the identity of record 0, and record 1 renamed
    // from "b" to "a" while record 0 still has it.
    const std::string dup = "Duplicate lyric language/description";
    // Limits are probed just outside: the time 4294967296 is 2^32, one above the largest 32-bit
    // value. Numbers written as 3.0 or 2.0 are refused although they are whole. The case that uses
    // replace swaps the protected cue's "x" for "y", a change of one character.
    struct Case {
        std::string edit;
        std::string error;
        bool v3 = false;
    } cases[] = {
        {R"({"records":[]})", "__lyrics must be an array"},
        {"[" + a + "," + a + "]", "Repeated lyric source index"},
        {R"([{"sourceIndex":3.0}])", "Invalid lyric source index"},
        {R"([{"sourceIndex":-1}])", "Invalid lyric source index"},
        {R"([{"sourceIndex":"0"}])", "Invalid lyric source index"},
        {R"([{"sourceIndex":9}])", "Unknown lyric source index"},
        {with("") .replace(with("").find("\"x\""), 3, "\"y\""), "Protected lyric record cannot be edited"},
        {with("1"), "Lyrics records must be objects"},
        {with(R"({"language":"fra"})"), "Lyrics kind must be a string"},
        {with(R"({"kind":"karaoke","language":"fra"})"), "Unknown lyrics kind"},
        {with(R"({"kind":"plain","language":"fra","description":"","text":"x","reason":"r"})"),
         "Unknown or protected lyrics record properties"},
        {with(R"({"kind":"plain","language":"fra","description":"","text":"x","readOnly":true})"),
         "Unknown or protected lyrics record properties"},
        {with(R"({"kind":"plain","language":"fra","description":"","text":"x","cues":[]})"),
         "Unknown or protected lyrics record properties"},
        {with(sync(R"("cues":[],"text":"")")), "Unknown or protected lyrics record properties"},
        {with(R"({"kind":"plain","description":"","text":"x"})"), "Lyrics language must be a string"},
        {with(R"({"kind":"plain","language":"fr","description":"","text":"x"})"),
         "Use a three-letter language code, or XXX for unknown"},
        {with(R"({"kind":"plain","language":"fra","description":null,"text":"x"})"), "Lyrics description must be a string"},
        {with(R"({"kind":"plain","language":"fra","description":")" + std::string(1025, 'd') + R"(","text":"x"})"),
         "Lyrics text must be at most 1024 UTF-8 bytes with no NUL"},
        {with(R"({"kind":"plain","language":"fra","description":"","text":"a\u0000b"})"),
         "Lyrics text must be at most 65536 UTF-8 bytes with no NUL"},
        {with(R"({"kind":"plain","language":"fra","description":""})"), "Lyrics text must be a string"},
        {with(R"({"kind":"synchronized","language":"fra","description":"","timestampFormat":1,"contentType":1,"cues":[]})"),
         "New or edited lyrics require millisecond timestamps"},
        {with(R"({"kind":"synchronized","language":"fra","description":"","timestampFormat":2.0,"contentType":1,"cues":[]})"),
         "New or edited lyrics require millisecond timestamps"},
        {with(R"({"kind":"synchronized","language":"fra","description":"","contentType":1,"cues":[]})"),
         "New or edited lyrics require millisecond timestamps"},
        {with(R"({"kind":"synchronized","language":"fra","description":"","timestampFormat":2,"contentType":9,"cues":[]})"),
         "Invalid lyrics content type"},
        {with(R"({"kind":"synchronized","language":"fra","description":"","timestampFormat":2,"cues":[]})"),
         "Invalid lyrics content type"},
        {R"([{"kind":"synchronized","language":"fra","description":"","timestampFormat":2,"contentType":7,"cues":[]}])",
         "Invalid lyrics content type", true},
        {with(sync(R"("cues":{})")), "Lyrics cues must be an array"},
        {with(sync(R"("cues":[{"time":1,"text":"a","style":"b"}])")), "Each cue requires only time and text"},
        {with(sync(R"("cues":[{"time":1}])")), "Each cue requires only time and text"},
        {with(sync(R"("cues":[{"time":4294967296,"text":"a"}])")), "Lyrics time must be a 32-bit unsigned integer"},
        {with(sync(R"("cues":[{"time":1.5,"text":"a"}])")), "Lyrics time must be a 32-bit unsigned integer"},
        {with(sync(R"("cues":[{"time":200,"text":"a"},{"time":200,"text":"b"},{"time":100,"text":"c"}])")),
         "Lyrics cues must be chronological"},
        {with(sync(R"("cues":[{"time":1,"text":7}])")), "Lyrics text must be a string"},
        {with(sync(R"("cues":[{"time":1,"text":")" + std::string(40000, 'a') + R"("},{"time":2,"text":")" +
                   std::string(30000, 'a') + R"("}])")),
         "Lyrics exceed 65536 text bytes"},
        {with(R"({"kind":"plain","language":"eng","description":"a","text":"again"})"), dup},
        {"[" + a + R"(,{"kind":"plain","language":"eng","description":"a","sourceIndex":1,"text":"renamed"},)" + c + "]", dup},
        {R"([{"kind":"plain","language":"deu","description":"","text":"1"}])", "Protected lyric record cannot be removed"},
    };
    for (const Case &k : cases) {
        // Some edits carry tens of thousands of characters, so a failure prints only the first
        // 200.
        EXPECT_EQ(plan_error(k.v3 ? tag3 : tag, J(k.edit)), k.error) << k.edit.substr(0, 200);
    }
    // Within the limits: content type 7 in v2.4, the plain and the synchronized record of one identity.
    EXPECT_EQ(plan_error(tag, J(with(sync(R"("cues":[{"time":0,"text":"a"},{"time":0,"text":"b"}])")))), "");
    EXPECT_EQ(plan_error(parse_tag(4, {}), J(R"([{"kind":"synchronized","language":"fra","description":"","timestampFormat":2,)"
                                             R"("contentType":7,"cues":[]},{"kind":"plain","language":"fra","description":"","text":""}])")),
              "");
    // Neither record exists in the tag, so new records must be checked against each other and not
    // only against the inspected ones.
    EXPECT_EQ(plan_error(parse_tag(4, {}), J(R"([{"kind":"plain","language":"eng","description":"","text":""},)"
                                             R"({"kind":"plain","language":"eng","description":"","text":"x"}])")),
              dup);
}

TEST(LyricsPlan, SharedIdentityWithUnchangedReadOnlyRecords) {
    // Two inspected duplicates sent back unchanged are fine; a new record of
    // their identity is not, whether it comes before or after them.
    auto tag = parse_tag(4, {uslt8("eng", "", "one"), uslt8("eng", "", "two")});
    json::Array same = inspected(tag).as_array();
    EXPECT_EQ(plan_error(tag, same), "");
    json::Value fresh = J(R"({"kind":"plain","language":"eng","description":"","text":"three"})");
    json::Array after = same;
    after.push_back(fresh);
    EXPECT_EQ(plan_error(tag, after), "Duplicate lyric language/description");
    json::Array before = {fresh};
    for (const json::Value &v : same) before.push_back(v);
    EXPECT_EQ(plan_error(tag, before), "Duplicate lyric language/description");
    // Reordering unchanged records is no edit of theirs.
    json::Array swapped = {same[1], same[0]};
    // Records are matched by sourceIndex, not by place in the array, so swapping the two leaves
    // nothing to remove or write.
    auto plan = plan_ok(tag, swapped);
    EXPECT_TRUE(plan.removed.empty());
    EXPECT_TRUE(plan.frames.empty());
}

TEST(LyricsPlan, OpaqueRecordsBlockNewIdentities) {
    Frame flagged = uslt8("eng", "", "x");
    flagged.flags = {0, 0x40};
    // The flagged frame is listed without language or description, so it might already hold
    // whatever identity an edit introduces. The French record is the editable one.
    auto tag = parse_tag(4, {flagged, uslt8("fra", "", "bonjour")});
    json::Array records = inspected(tag).as_array();
    const std::string opaque = "Opaque lyric records prevent adding or renaming records; their identities cannot be verified";

    json::Array added = records;
    added.push_back(J(R"({"kind":"plain","language":"deu","description":"","text":"hallo"})"));
    EXPECT_EQ(plan_error(tag, added), opaque);

    json::Array renamed = records;
    renamed[1].as_object().set("description", "new");
    EXPECT_EQ(plan_error(tag, renamed), opaque);

    // Changing only the text keeps the identity, so the opaque neighbour does not stand in the way
    // and one frame is replaced.
    json::Array retexted = records;
    retexted[1].as_object().set("text", "salut");
    auto plan = plan_ok(tag, retexted);
    EXPECT_EQ(plan.removed, (std::set<std::uint64_t>{1}));
    ASSERT_EQ(plan.frames.size(), 1u);

    // This list leaves out the flagged record, which counts as removing it.
    EXPECT_EQ(plan_error(tag, json::Array{records[1]}), "Protected lyric record cannot be removed");
}

// ---------------------------------------------------------------------------
// The validation entry

std::string validate(std::string_view request) {
    // Success and failure alike must answer with exactly one reply and no output bytes, so this is
    // checked for every request passed through here.
    auto r = lyrotest::callEntry(&tagmason_lyrics_validation, request);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.output, nullptr);
    EXPECT_EQ(r.output_len, 0u);
    return r.reply;
}

// Builds the expected reply with the library's own error_reply and writer, so escaping cannot
// differ and only the sentence is tested.
std::string error_of(std::string_view sentence) { return json::write(json::error_reply(sentence)); }

TEST(LyricsValidation, Requests) {
    // There is no tag here: the request itself carries the inspected records, and position 5 needs
    // no frame behind it. The second list differs only in its text.
    const std::string src = R"([{"kind":"plain","language":"eng","description":"","sourceIndex":5,"readOnly":false,"text":"Hi"}])";
    const std::string changed = R"([{"kind":"plain","language":"eng","description":"","sourceIndex":5,"readOnly":false,"text":"Ho"}])";
    // The parts are pasted in as raw JSON text, so a case can supply a wrong type, such as a
    // quoted 4, 4.0 or an object for an array.
    auto req = [](std::string version, std::string source, std::string limited, std::string records) {
        return R"({"version":)" + version + R"(,"source":)" + source + R"(,"limited":)" + limited +
               R"(,"records":)" + records + "}";
    };
    // Given for an added, renamed or missing member. A misspelt "version" gets the version message
    // instead, so the version is checked before the member names.
    const std::string use = "Use version/source/limited/records for lyric draft validation";
    const std::string ok = R"({"ok":true})";
    struct Case {
        std::string request;
        std::string reply;
    } cases[] = {
        {req("4", src, "false", src), ok},
        {req("4", src, "true", src), ok},
        {req("3", src, "false", changed), ok},
        {req("4", src, "false", "[]"), ok},
        {req("4", src, "true", changed), error_of("At most 64 lyrics records may be edited; original preserved")},
        {req("4", src, "false", "{}"), error_of("__lyrics must be an array")},
        {R"({"version":4,"source":[],"limited":false,"records":[],"extra":1})", error_of(use)},
        {R"({"version":4,"source":[],"limited":false,"record":[]})", error_of(use)},
        {R"({"version":4,"source":[],"limited":false})", error_of(use)},
        {R"({"versio":4,"source":[],"limited":false,"records":[]})", error_of("Lyrics ID3 version must be 3 or 4")},
        {req("2", "[]", "false", "[]"), error_of("Lyrics ID3 version must be 3 or 4")},
        {req(R"("4")", "[]", "false", "[]"), error_of("Lyrics ID3 version must be 3 or 4")},
        {req("4.0", "[]", "false", "[]"), error_of("Lyrics ID3 version must be 3 or 4")},
        {req("4", "{}", "false", "[]"), error_of("Invalid inspected lyric source")},
        {req("4", R"([{"sourceIndex":70000,"readOnly":false}])", "false", "[]"),
         error_of("Invalid inspected lyric source index")},
        {req("4", R"([{"readOnly":false}])", "false", "[]"), error_of("Invalid inspected lyric source index")},
        {req("4", R"([5])", "false", "[]"), error_of("Invalid inspected lyric source index")},
        {req("4", R"([{"sourceIndex":5,"readOnly":false},{"sourceIndex":5,"readOnly":false}])", "false", "[]"),
         error_of("Invalid or duplicated inspected lyric source")},
        {req("4", R"([{"sourceIndex":5}])", "false", "[]"), error_of("Invalid or duplicated inspected lyric source")},
        {req("4", R"([{"sourceIndex":5,"readOnly":"no"}])", "false", "[]"),
         error_of("Invalid or duplicated inspected lyric source")},
        {req("4", "[]", "0", "[]"), error_of("Lyrics limited must be a boolean")},
        {"[1]", error_of("Lyrics request must be an object")},
    };
    for (const Case &c : cases) EXPECT_EQ(validate(c.request), c.reply) << c.request;

    // Every record is valid by itself and the positions differ, so only the count can fail: an
    // inspection lists at most 64 records, and a source of 65 cannot have come from one.
    std::string sixty_five = "[";
    for (int i = 0; i < 65; ++i)
        sixty_five += (i ? "," : "") + std::string(R"({"sourceIndex":)") + std::to_string(i) + R"(,"readOnly":false})";
    sixty_five += "]";
    EXPECT_EQ(validate(req("4", sixty_five, "false", "[]")), error_of("Invalid inspected lyric source"));
}

TEST(LyricsValidation, SpansAndDecoding) {
    // A null pointer is refused as a span even with length zero. The non-null empty input further
    // down passes that check and fails later, in decoding, with another message.
    auto r = lyrotest::callEntry(&tagmason_lyrics_validation, nullptr, 0);
    EXPECT_EQ(r.reply, error_of("Invalid lyrics validation span"));
    // One byte over the limit, and all spaces, so the refusal has to come from the length and not
    // from parsing.
    std::string huge(lyrics::kMaxRequestBytes + 1, ' ');
    EXPECT_EQ(validate(huge), error_of("Invalid lyrics validation span"));

    auto empty = lyrotest::callEntry(&tagmason_lyrics_validation, reinterpret_cast<const std::uint8_t *>(""), 0);
    EXPECT_EQ(empty.calls, 1);
    EXPECT_NE(empty.reply.find(R"({"ok":false,"error":")"), std::string::npos);
    EXPECT_NE(empty.reply, error_of("Invalid lyrics validation span"));
    // The parser's own message must reach the caller unchanged.
    EXPECT_EQ(validate("{\"version\":"), error_of(json::parse("{\"version\":").error()));

    // Address 1 cannot be read, so with null for the last two arguments the call has to return
    // without touching the input. No check follows: a read would crash the test.
    tagmason_lyrics_validation(reinterpret_cast<const std::uint8_t *>(1), 3, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Frames we write, judged by ffprobe and mutagen.

TEST(LyricsFrames, OutsideReadersSeeThePlannedFrames) {
    lyrotest::TempDir dir;
    // None of these records has a sourceIndex, so all three are additions, and the planned frames
    // must keep this order for the comparison at the end.
    const json::Value edit = J(R"([
        {"kind":"plain","language":"eng","description":"","text":"Hello wörld\nsecond line"},
        {"kind":"plain","language":"XXX","description":"","text":"unknown 🎤"},
        {"kind":"synchronized","language":"deu","description":"karaoke","timestampFormat":2,"contentType":1,
         "cues":[{"time":1000,"text":"Hallo"},{"time":2500,"text":"Wélt"}]}])");
    for (std::uint8_t version : {std::uint8_t{3}, std::uint8_t{4}}) {
        SCOPED_TRACE(int(version));
        // The body begins with a zero byte for Latin-1, so the length 6 is given explicitly; a
        // bare literal would end up empty.
        std::vector<Frame> frames = {{"TIT2", b(std::string_view("\0title", 6))}};
        auto plan = lyrics::plan_lyrics_edit(parse_tag(version, frames), edit);
        ASSERT_TRUE(plan) << plan.error();
        // Planned frames go behind the title, with zero flags. The plan was made against a tag
        // holding only that title, so there is nothing to remove.
        for (const auto &f : plan->frames) frames.push_back({f.id, f.body});
        Bytes tag = tag_bytes(version, frames);

        auto mp3 = lyrotest::makeAudio(dir / ("v" + std::to_string(version) + ".mp3"));
        lyrotest::spliceLeadingTag(mp3, tag);
        std::string tags = lyrotest::probeFormatTags(mp3);
        // ffprobe names each plain lyric after its language, which makes the language code visible
        // along with the text.
        EXPECT_NE(tags.find("lyrics-eng=Hello wörld\nsecond line"), std::string::npos) << tags;
        EXPECT_NE(tags.find("lyrics-XXX=unknown 🎤"), std::string::npos) << tags;
        EXPECT_TRUE(lyrotest::decodesCleanly(mp3));

        auto run = lyrotest::python3(R"(
import sys, json
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
out = {'version': t.version[1],
       'uslt': sorted([f.lang, f.desc, f.text] for f in t.getall('USLT')),
       'sylt': [[f.lang, f.desc, f.format, f.type, [[x, y] for x, y in f.text]] for f in t.getall('SYLT')]}
print(json.dumps(out, ensure_ascii=False))
)", {mp3.string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // The script sorts the plain lyrics by language, and capitals sort before small letters,
        // so XXX comes first although eng was written first.
        EXPECT_EQ(J(run.out), J(std::string(R"({"version":)") + std::to_string(version) +
                               R"(,"uslt":[["XXX","","unknown 🎤"],["eng","","Hello wörld\nsecond line"]],)"
                               R"("sylt":[["deu","karaoke",2,1,[["Hallo",1000],["Wélt",2500]]]]})"));

        // And our own inspection reads back what was asked.
        auto reread = lib::parse_id3v2_tag(lib::view(lyrotest::readFile(mp3)));
        ASSERT_TRUE(reread) << reread.error();
        json::Array records = lyrics::inspect_lyrics(*reread).find("records")->as_array();
        ASSERT_EQ(records.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            json::Object r = records[i].as_object();
            // The title is frame 0, so the record for edit entry i sits at i + 1.
            EXPECT_EQ(*r.find("sourceIndex"), json::Value(i + 1));
            r.erase("sourceIndex");
            // The edit has neither sourceIndex nor readOnly. With both dropped, what was read back
            // has to equal what was asked for.
            r.erase("readOnly");
            EXPECT_EQ(json::Value(r), edit.as_array()[i]);
        }
    }
}

} // namespace
