// Chapter frames, element IDs, inspection and the table-of-contents graph.
#include "chapter_bytes.h"
#include "id3/chapters.h"
#include "id3/plan.h"
#include "core/json.h"
#include "id3/lib.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace lyrotest::chap;

namespace {

// Checks chapter reading from the smallest piece upwards: single frame bodies, element IDs and
// Base64, then whole tags, then the graph that tables of contents form. Byte helpers build the
// frames, which go to the frame functions directly or, wrapped in a tag, through parsing and
// inspection. The graph tests need no bytes and pass JSON records straight to the check. Most
// tests are tables in which a case gives either an exact result or an exact error sentence, so a
// changed word or key order fails. The tests share no changing state and can run in any order.
json::Value J(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value();
}

// One frame and the outcome expected for it. The error field decides which outcome applies: when
// it is empty the frame must parse into record, otherwise parsing must fail with that sentence.
struct FrameCase {
    const char *name;
    std::string id;
    std::uint16_t flags;
    Bytes body;
    // The tag version, 3 or 4. It changes how subframe sizes are read and which title encodings
    // are accepted, so the same body can pass in one version and fail in the other.
    unsigned version;
    // Exact compact JSON of the record, or empty when `error` is expected.
    std::string record;
    // Also expected as the reason in the read-only record that describes the broken frame.
    std::string error;
};

// GoogleTest prints a parameter in the test listing; the case name says more than its bytes.
void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.name; }

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Joins n small valid subframes to probe the limit on their number. Each has a 10-byte header and
// a 4-byte body, so 256 of them take 3584 bytes: the count is what gets refused at 257, not the
// content.
Bytes manySubframes(std::size_t n) {
    Bytes out;
    for (std::size_t i = 0; i < n; ++i) {
        Bytes s = subframe("TXXX", {0, 'a', 0, 'b'});
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

// The shared opening of many expected records. It stops after the comma that follows endTime, so a
// case adds the offsets, title and extra frames.
const std::string kPlain =
    R"({"sourceIndex":3,"readOnly":false,"elementId":"ch1","kind":"chapter","startTime":0,"endTime":1000,)";

// Bodies follow the order in the frame: ID, times or flags, then subframes. A TOC flag byte of 3
// means top-level and ordered, 2 top-level alone, and 4 sets an unknown bit and is refused. Absent
// offsets become null while stored zeros stay 0. A title with no text still counts as present.
// Encodings 2 and 3 are accepted in version 4 and refused in version 3.
std::vector<FrameCase> frameCases() {
    // A subframe other than the title. The reader does not interpret such subframes but must hand
    // them back as Base64 in extraFrames, so an edit does not lose them.
    Bytes txxx = subframe("TXXX", {3, 'k', 0, 'v'});
    // Twenty zeros could hold two 10-byte subframe headers, so a reader that did not recognize
    // padding would try to parse them and fail.
    Bytes zeros(20, 0);
    // The expected extraFrames covers the padding too: what follows the title is kept byte for
    // byte.
    Bytes txxxAndZeros = cat({txxx, zeros});
    // In SizeExactlyRest the subframe is 12 bytes: a 10-byte header that declares 2, and 2 bytes
    // left, so it fits. Declaring 3 runs past the end, and declaring 0 is refused as well.
    // HighBitSizeV3 and HighBitSizeV4 use the same bytes with a body of 128. As a plain version 3
    // size that is fine, but a version 4 size uses seven bits per byte, so a set high bit is an
    // error.
    return {
        {"NoOffsets", "CHAP", 0, chapBody("ch1", 0, 1000), 4,
         kPlain + R"("startOffset":null,"endOffset":null,"title":"","titlePresent":false,"extraFrames":""})", ""},
        {"ZeroOffsets", "CHAP", 0, chapBody("ch1", 0, 1000, 0, 0), 4,
         kPlain + R"("startOffset":0,"endOffset":0,"title":"","titlePresent":false,"extraFrames":""})", ""},
        {"EqualTimes", "CHAP", 0, chapBody("c", 5, 5), 4,
         R"({"sourceIndex":3,"readOnly":false,"elementId":"c","kind":"chapter","startTime":5,"endTime":5,"startOffset":null,"endOffset":null,"title":"","titlePresent":false,"extraFrames":""})",
         ""},
        {"EndBeforeStart", "CHAP", 0, chapBody("c", 5, 4), 4, "", "Chapter end precedes its start"},
        {"TocFlags03", "CTOC", 0, ctocBody("toc", 3, {"ch1"}), 4,
         R"({"sourceIndex":3,"readOnly":false,"elementId":"toc","kind":"toc","topLevel":true,"ordered":true,"children":["ch1"],"title":"","titlePresent":false,"extraFrames":""})",
         ""},
        {"TocFlags02", "CTOC", 0, ctocBody("toc", 2, {"a", "b"}, title("Contents")), 4,
         R"({"sourceIndex":3,"readOnly":false,"elementId":"toc","kind":"toc","topLevel":true,"ordered":false,"children":["a","b"],"title":"Contents","titlePresent":true,"extraFrames":""})",
         ""},
        {"TocFlags04", "CTOC", 0, ctocBody("toc", 4, {"ch1"}), 4, "", "Invalid TOC flags or child count"},
        {"TocNoChildren", "CTOC", 0, ctocBody("toc", 3, {}), 4, "", "Invalid TOC flags or child count"},
        {"TocTooShort", "CTOC", 0, cat({id0("toc"), Bytes{3}}), 4, "", "Invalid TOC flags or child count"},
        {"TocChildUnterminated", "CTOC", 0, cat({id0("toc"), Bytes{3, 2, 'a', 0, 'b'}}), 4, "",
         "Unterminated chapter ID"},
        {"TitleOnlyEncodingByte", "CHAP", 0, chapBody("ch1", 0, 1000, kNone, kNone, subframe("TIT2", {3})), 4,
         kPlain + R"("startOffset":null,"endOffset":null,"title":"","titlePresent":true,"extraFrames":""})", ""},
        {"TitleTerminatorDropped", "CHAP", 0,
         chapBody("ch1", 0, 1000, kNone, kNone, subframe("TIT2", {3, 'H', 'i', 0})), 4,
         kPlain + R"("startOffset":null,"endOffset":null,"title":"Hi","titlePresent":true,"extraFrames":""})", ""},
        {"TitleInnerZero", "CHAP", 0, chapBody("ch1", 0, 1000, kNone, kNone, subframe("TIT2", {3, 'H', 0, 'i'})),
         4, "", "Chapter title exceeds text bounds"},
        {"TitleTooLong", "CHAP", 0, chapBody("ch1", 0, 1000, kNone, kNone, title(repeat('x', 65537))), 4, "",
         "Chapter title exceeds text bounds"},
        {"TitleAtLimit", "CHAP", 0, chapBody("c", 0, 0, kNone, kNone, title("")), 4,
         R"({"sourceIndex":3,"readOnly":false,"elementId":"c","kind":"chapter","startTime":0,"endTime":0,"startOffset":null,"endOffset":null,"title":"","titlePresent":true,"extraFrames":""})",
         ""},
        {"TitleTxxxPadding", "CHAP", 0, chapBody("ch1", 0, 1000, kNone, kNone, cat({title("One"), txxxAndZeros})),
         4,
         kPlain + R"("startOffset":null,"endOffset":null,"title":"One","titlePresent":true,"extraFrames":")" +
             plan::base64_encode(txxxAndZeros) + R"("})",
         ""},
        // A zero byte before a later non-zero byte is not padding but a subframe header.
        {"ZeroThenLetter", "CHAP", 0,
         chapBody("ch1", 0, 1000, kNone, kNone, cat({title("One"), Bytes{0, 0, 'A', 'B', 0, 0, 0, 1, 0, 0, 'x'}})), 4,
         "", "Invalid chapter subframe ID"},
        {"ZeroThenLetterShort", "CHAP", 0,
         chapBody("ch1", 0, 1000, kNone, kNone, cat({title("One"), Bytes{0, 0, 'A'}})), 4, "",
         "Truncated/over-limit chapter subframes"},
        {"Subframes256", "CHAP", 0, chapBody("ch1", 0, 1000, kNone, kNone, manySubframes(256)), 4,
         kPlain + R"("startOffset":null,"endOffset":null,"title":"","titlePresent":false,"extraFrames":")" +
             plan::base64_encode(manySubframes(256)) + R"("})",
         ""},
        {"Subframes257", "CHAP", 0, chapBody("ch1", 0, 1000, kNone, kNone, manySubframes(257)), 4, "",
         "Truncated/over-limit chapter subframes"},
        {"HeaderCutShort", "CHAP", 0, chapBody("ch1", 0, 1000, kNone, kNone, str("TXXX\0\0\0")), 4, "",
         "Truncated/over-limit chapter subframes"},
        {"SizeExactlyRest", "CHAP", 0, chapBody("c", 0, 0, kNone, kNone, str(std::string("TXXX\0\0\0\2\0\0ab", 12))),
         4,
         R"({"sourceIndex":3,"readOnly":false,"elementId":"c","kind":"chapter","startTime":0,"endTime":0,"startOffset":null,"endOffset":null,"title":"","titlePresent":false,"extraFrames":"VFhYWAAAAAIAAGFi"})",
         ""},
        {"SizeOneMore", "CHAP", 0, chapBody("c", 0, 0, kNone, kNone, str(std::string("TXXX\0\0\0\3\0\0ab", 12))), 4,
         "", "Invalid chapter subframe extent"},
        {"SizeZero", "CHAP", 0, chapBody("c", 0, 0, kNone, kNone, str(std::string("TXXX\0\0\0\0\0\0ab", 12))), 4,
         "", "Invalid chapter subframe extent"},
        {"HighBitSizeV3", "CHAP", 0, chapBody("c", 0, 0, kNone, kNone, subframe("TXXX", Bytes(128, 'x'), 3)), 3,
         R"({"sourceIndex":3,"readOnly":false,"elementId":"c","kind":"chapter","startTime":0,"endTime":0,"startOffset":null,"endOffset":null,"title":"","titlePresent":false,"extraFrames":")" +
             plan::base64_encode(subframe("TXXX", Bytes(128, 'x'), 3)) + R"("})",
         ""},
        {"HighBitSizeV4", "CHAP", 0, chapBody("c", 0, 0, kNone, kNone, subframe("TXXX", Bytes(128, 'x'), 3)), 4, "",
         "Invalid ID3 syncsafe size"},
        {"BadSubframeId", "CHAP", 0, chapBody("c", 0, 0, kNone, kNone, subframe("tit2", {3, 'a'})), 4, "",
         "Invalid chapter subframe ID"},
        {"TwoTitles", "CHAP", 0, chapBody("c", 0, 0, kNone, kNone, cat({title("a"), title("b")})), 4, "",
         "Multiple/flagged chapter titles require explicit resolution"},
        {"FlaggedTitle", "CHAP", 0, chapBody("c", 0, 0, kNone, kNone, subframe("TIT2", {3, 'a'}, 4, 0x0040)), 4, "",
         "Multiple/flagged chapter titles require explicit resolution"},
        {"TitleEncoding4", "CHAP", 0, chapBody("c", 0, 0, kNone, kNone, subframe("TIT2", {4, 'a'})), 4, "",
         "Invalid chapter title encoding"},
        {"TitleUtf8InV3", "CHAP", 0, chapBody("c", 0, 0, kNone, kNone, subframe("TIT2", {3, 'a'}, 3)), 3, "",
         "Invalid chapter title encoding"},
        {"TitleUtf16BeInV3", "CHAP", 0, chapBody("c", 0, 0, kNone, kNone, subframe("TIT2", {2, 0, 'a'}, 3)), 3, "",
         "Invalid chapter title encoding"},
        {"TitleUtf16BeInV4", "CHAP", 0, chapBody("c", 0, 0, kNone, kNone, subframe("TIT2", {2, 0, 'a'})), 4,
         R"({"sourceIndex":3,"readOnly":false,"elementId":"c","kind":"chapter","startTime":0,"endTime":0,"startOffset":null,"endOffset":null,"title":"a","titlePresent":true,"extraFrames":""})",
         ""},
        {"TitleUtf16NoBom", "CHAP", 0, chapBody("c", 0, 0, kNone, kNone, subframe("TIT2", {1, 'a', 0}, 3)), 3, "",
         "UTF-16 ID3 text requires a BOM"},
        {"NestedChap", "CHAP", 0, chapBody("c", 0, 0, kNone, kNone, subframe("CHAP", chapBody("d", 0, 0))), 4, "",
         "Nested chapter frames require explicit structural review"},
        {"NestedCtoc", "CTOC", 0, ctocBody("t", 0, {"c"}, subframe("CTOC", ctocBody("u", 0, {"c"}))), 4, "",
         "Nested chapter frames require explicit structural review"},
        {"FlaggedFrame", "CHAP", 0x0001, chapBody("c", 0, 0), 4, "", "Flagged chapter frames remain protected"},
        {"Unterminated", "CHAP", 0, str("chapter"), 4, "", "Unterminated chapter ID"},
        {"EmptyId", "CHAP", 0, chapBody("", 0, 0), 4, "", "Chapter IDs need 1\u2013255 non-NUL bytes"},
        {"Id256Bytes", "CHAP", 0, chapBody(repeat('i', 256), 0, 0), 4, "", "Chapter IDs need 1\u2013255 non-NUL bytes"},
        {"TruncatedTiming", "CHAP", 0, cat({id0("c"), Bytes(15, 0)}), 4, "", "Truncated chapter timing/offsets"},
        {"Latin1Id", "CHAP", 0, chapBody("\xE9t\xE9", 1, 2), 4,
         R"({"sourceIndex":3,"readOnly":false,"elementId":"été","kind":"chapter","startTime":1,"endTime":2,"startOffset":null,"endOffset":null,"title":"","titlePresent":false,"extraFrames":""})",
         ""},
    };
}

// Holds no state of its own; it exists to give the test its parameter type.
class FrameParse : public testing::TestWithParam<FrameCase> {};

// Runs a case through both frame functions. They must agree on a readable frame. On a broken one
// the parser returns the error, while describe_chapter_frame still returns a record, marked
// read-only, so the frame can be shown and protected.
TEST_P(FrameParse, RecordOrSentence) {
    const FrameCase &c = GetParam();
    chapters::FrameView view{c.id, c.flags, c.body};
    // The source index 3 is handed in by the caller and not read from the frame, which is why the
    // expected records contain it.
    auto parsed = chapters::parse_chapter_frame(view, 3, c.version);
    json::Object described = chapters::describe_chapter_frame(view, 3, c.version);
    if (c.error.empty()) {
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(json::write(*parsed), c.record);
        EXPECT_EQ(json::write(described), c.record);
    } else {
        // If a broken frame parses after all, the message shows the record it produced.
        ASSERT_FALSE(parsed.has_value()) << json::write(*parsed);
        EXPECT_EQ(parsed.error(), c.error);
        // Both sides are compared as written text, so the keys have to be set in the order the
        // function uses. There is no elementId: the body did not parse, so no identity can be
        // claimed.
        json::Object expected;
        expected.set("sourceIndex", 3);
        // The kind comes from the frame ID, so it is known even when the body is unreadable.
        expected.set("kind", c.id == "CHAP" ? "chapter" : "toc");
        expected.set("readOnly", true);
        expected.set("reason", c.error);
        EXPECT_EQ(json::write(described), json::write(expected));
    }
}

// Uses the case name as the last part of the test name, so a single case can be filtered.
// GoogleTest needs these names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Chapters, FrameParse, testing::ValuesIn(frameCases()),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// An element ID is UTF-8 text in JSON and Latin-1 bytes in the tag. The check converts from one to
// the other and applies its length limit to the converted bytes.
TEST(ElementId, TextRules) {
    struct Case {
        std::string text;
        // Set when the text is accepted. An absent value means the error sentence is expected.
        std::optional<std::string> bytes;
        std::string error;
    };
    // The two bytes C3 A9 are U+00E9 and become the single byte E9. C4 80 is U+0100, the first
    // character that no longer fits in one Latin-1 byte. The text with a zero inside is given its
    // length of 3, because a plain literal would end at the zero.
    const Case cases[] = {
        {"chapter-1", "chapter-1", ""},
        {"\xC3\xA9", "\xE9", ""},
        {std::string(255, 'a'), std::string(255, 'a'), ""},
        {std::string(256, 'a'), std::nullopt, "Chapter IDs need 1\u2013255 non-NUL bytes"},
        {"", std::nullopt, "Chapter IDs need 1\u2013255 non-NUL bytes"},
        {std::string("a\0b", 3), std::nullopt, "Chapter IDs need 1\u2013255 non-NUL bytes"},
        {"\xC4\x80", std::nullopt, "Chapter IDs must use Latin-1 bytes"},
        {"\xF0\x9F\x8E\xB5", std::nullopt, "Chapter IDs must use Latin-1 bytes"},
        // 128 two-byte characters are 256 bytes of text but 128 ID bytes.
        {[] {
             std::string s;
             for (int i = 0; i < 128; ++i) s += "\xC3\xA9";
             return s;
         }(),
         std::string(128, '\xE9'), ""},
    };
    for (const auto &c : cases) {
        auto r = chapters::check_element_id(c.text);
        // Branches on the expected outcome and not on the result, so an ID that is wrongly
        // accepted or refused fails in either branch.
        if (c.bytes) {
            ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
            EXPECT_EQ(*r, *c.bytes);
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

// The cursor is passed by reference and left just after the terminator, so a caller can read what
// follows the ID, or the next child ID of a table, from the same span.
TEST(ElementId, CursorMovesPastZero) {
    Bytes body = {'a', 'b', 0, 'c', 0};
    // The span points into body and does not own the bytes, so body has to outlive it.
    std::span<const std::uint8_t> cursor(body);
    auto id = chapters::parse_element_id(cursor);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, "ab");
    // Of 5 bytes, 2 belong to the ID and 1 is its zero, which leaves the c and the last zero.
    EXPECT_EQ(cursor.size(), 2u);
    EXPECT_EQ(cursor[0], 'c');
}

// Accepting a single spelling for a given byte string means that decoding and encoding again
// returns the same text, so extraFrames can be compared as text.
TEST(Base64, CanonicalOnly) {
    // Covers no input, one byte, two bytes and three. AP8A decodes to 00 FF 00, which shows that
    // zero bytes survive.
    for (const char *ok : {"", "QQ==", "QUI=", "QUJD", "AP8A"}) {
        auto d = plan::base64_decode(ok);
        ASSERT_TRUE(d.has_value()) << ok;
        EXPECT_EQ(plan::base64_encode(*d), ok);
    }
    // QR== would decode to the same byte as QQ==, but its unused low bits are not zero. The others
    // have a wrong length, misplaced padding, data after padding, a character of the URL alphabet,
    // or white space.
    for (const char *bad : {"Q", "QR==", "QUJ=x", "QUJ", "Q===", "=QQQ", "QQ==QUJD", "QU-D", "QU D", "QUI=\n"})
        EXPECT_FALSE(plan::base64_decode(bad).has_value()) << bad;
}

// ---- Inspection -------------------------------------------------------------------

lib::Id3Tag parseTag(const Bytes &bytes) {
    // The frames come from the test helpers, so a failure here points at the tag bytes and not at
    // chapter rules.
    auto tag = lib::parse_id3v2_tag(bytes);
    EXPECT_TRUE(tag.has_value()) << tag.error();
    return tag ? *tag : lib::Id3Tag{};
}

// Having no chapters is a normal state: the report stays writable and gives no reason.
TEST(Inspection, NoChapters) {
    auto report = chapters::inspect_chapters(parseTag(tagBytes(4, {{"TIT2", textFrameBody("x")}})));
    EXPECT_EQ(json::write(report), R"({"records":[],"writable":true,"limited":false,"recordCount":0,"reason":""})");
}

// The frames are numbered 0 to 3 in tag order: TIT2 is 0, CHAP 1, TPE1 2 and CTOC 3. The records
// must therefore report 1 and 3, not their own positions 0 and 1.
TEST(Inspection, SourceIndexCountsEveryFrame) {
    auto report = chapters::inspect_chapters(parseTag(tagBytes(
        3, {{"TIT2", textFrameBody("x")},
            {"CHAP", chapBody("ch1", 0, 10, kNone, kNone, title("One", 3))},
            {"TPE1", textFrameBody("y")},
            {"CTOC", ctocBody("toc", 3, {"ch1"})}})));
    // A reference into report, so report must be a named variable that lives to the end of the
    // test.
    const auto &records = report.find("records")->as_array();
    // Has to stop the test on failure, since the lines below index both records.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].get("sourceIndex")->as_uint(), 1u);
    EXPECT_EQ(records[1].get("sourceIndex")->as_uint(), 3u);
    EXPECT_EQ(records[0].get("title")->as_string(), "One");
    EXPECT_TRUE(report.find("writable")->as_bool());
}

// Two different reasons appear. The record says why this frame is protected; the report says why
// nothing can be edited: a frame with an unknown ID could clash with a new ID or be the target of
// a table.
TEST(Inspection, FlaggedOnlyChapterIsProtected) {
    auto report = chapters::inspect_chapters(parseTag(tagBytes(4, {{"CHAP", chapBody("c", 0, 1), 0x0002}})));
    EXPECT_EQ(
        json::write(report),
        R"({"records":[{"sourceIndex":0,"kind":"chapter","readOnly":true,"reason":"Flagged chapter frames remain protected"}],"writable":false,"limited":false,"recordCount":1,"reason":"Opaque chapter identities prevent graph editing"})");
}

// Each frame is valid by itself, and both tables may list the same chapter. Only together do the
// two top-level flags break a rule, and the graph check's sentence becomes the reason of the
// report.
TEST(Inspection, TwoTopLevelTables) {
    auto report = chapters::inspect_chapters(parseTag(tagBytes(
        4, {{"CHAP", chapBody("c", 0, 1)}, {"CTOC", ctocBody("a", 2, {"c"})}, {"CTOC", ctocBody("b", 2, {"c"})}})));
    EXPECT_FALSE(report.find("writable")->as_bool());
    EXPECT_EQ(report.find("reason")->as_string(), "Only one top-level TOC is allowed");
}

// Inspection stops listing at 512 records but goes on counting, so recordCount is 513. Here
// limited explains the refusal, and reason stays empty.
TEST(Inspection, MoreThan512ChapterFrames) {
    std::vector<RawFrame> frames;
    // The leading text frame shifts the numbering by one, so the last listed record, at position
    // 511, has sourceIndex 512.
    frames.push_back({"TIT2", textFrameBody("x")});
    for (int i = 0; i < 513; ++i) frames.push_back({"CHAP", chapBody("c" + std::to_string(i), 0, 1)});
    auto report = chapters::inspect_chapters(parseTag(tagBytes(4, frames)));
    const auto &records = report.find("records")->as_array();
    EXPECT_EQ(records.size(), 512u);
    EXPECT_EQ(records.back().get("sourceIndex")->as_uint(), 512u);
    EXPECT_FALSE(report.find("writable")->as_bool());
    EXPECT_TRUE(report.find("limited")->as_bool());
    EXPECT_EQ(report.find("recordCount")->as_uint(), 513u);
    EXPECT_EQ(report.find("reason")->as_string(), "");
}

// ---- Graph ----------------------------------------------------------------------------

std::string chap(const std::string &id) {
    // Holds just a kind, an ID and times. The graph check must not need titles, offsets or a
    // source index.
    return R"({"kind":"chapter","elementId":")" + id + R"(","startTime":0,"endTime":1})";
}
// The children are raw JSON, so a case can pass something that is not an array. The ordered flag
// is left out, as it has no part in the graph.
std::string toc(const std::string &id, bool top, const std::string &children) {
    return R"({"kind":"toc","elementId":")" + id + R"(","topLevel":)" + (top ? "true" : "false") +
           R"(,"children":)" + children + "}";
}
// Joins record texts into a JSON array; with no items it gives an empty one.
std::string list(std::initializer_list<std::string> items) {
    std::string out = "[";
    // A length above 1 means that something already follows the opening bracket, so a comma is
    // due.
    for (const auto &i : items) out += (out.size() > 1 ? "," : "") + i;
    return out + "]";
}
// Names c0 to c(n-1), the same IDs that manyChapters creates, so the children of a large table all
// exist and their number is the one thing tested.
std::string manyChildren(int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += (i ? ",\"c" : "\"c") + std::to_string(i) + "\"";
    return out + "]";
}
// Puts a comma before every record, the first included, because the result is placed after a table
// in the same array.
std::string manyChapters(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "," + chap("c" + std::to_string(i));
    return out;
}

// The check reads no frames, so records that no tag could produce can be tried as well. Each
// refused case is expected to give one particular sentence, which also fixes which rule is
// reported when more than one is broken.
TEST(Graph, Table) {
    struct Case {
        const char *name;
        std::string records;
        std::string error; // "" = passes
    };
    // Chapters need not be listed, a top-level table is not required, and a table may name entries
    // that come later. In SharedChild x is reached through both B and C; that is two paths and not
    // a cycle, so a search must not refuse an entry just because it was seen before.
    // TopLevelListsItself gets the sentence about top-level children, while the same loop in a
    // lower table, SelfCycle, is reported as a cycle. A table takes at most 255 children, so 255
    // passes and 256 fails.
    const Case cases[] = {
        {"Empty", "[]", ""},
        {"UnlistedChapters", list({chap("a"), chap("b")}), ""},
        {"NoTopLevel", list({chap("a"), toc("t", false, R"(["a"])")}), ""},
        {"SharedChild", list({chap("x"), toc("A", true, R"(["B","C"])"), toc("B", false, R"(["x"])"),
                              toc("C", false, R"(["x"])")}),
         ""},
        {"ChapterChildrenIgnored", list({R"({"kind":"chapter","elementId":"a","children":7})"}), ""},
        {"OpaqueIdentity", list({chap("a"), R"({"sourceIndex":1,"kind":"chapter","readOnly":true,"reason":"x"})"}),
         "Opaque chapter identities prevent graph editing"},
        {"NotAnObject", "[1]", "Opaque chapter identities prevent graph editing"},
        {"NonLatin1", list({chap("\xC4\x80")}), "Chapter IDs must use Latin-1 bytes"},
        {"EmptyId", list({chap("")}), "Chapter IDs need 1\u2013255 non-NUL bytes"},
        {"DuplicateIds", list({chap("a"), chap("a")}), "Chapter and TOC IDs must be unique"},
        {"TwoTopLevel", list({chap("a"), toc("t", true, R"(["a"])"), toc("u", true, R"(["a"])")}),
         "Only one top-level TOC is allowed"},
        {"ChildrenNotArray", list({toc("t", false, R"("a")")}), "TOC children must be an array"},
        {"ChildrenMissing", list({R"({"kind":"toc","elementId":"t"})"}), "TOC children must be an array"},
        {"NoChildren", list({toc("t", false, "[]")}), "Each TOC needs 1\u2013255 children"},
        {"Children255", "[" + toc("t", false, manyChildren(255)) + manyChapters(255) + "]", ""},
        {"Children256", "[" + toc("t", false, manyChildren(256)) + manyChapters(256) + "]",
         "Each TOC needs 1\u2013255 children"},
        {"ChildNotString", list({chap("a"), toc("t", false, R"(["a",1])")}), "TOC children must be IDs"},
        {"RepeatedChild", list({chap("a"), toc("t", false, R"(["a","a"])")}),
         "Repeated child or top-level TOC used as a child"},
        {"TopLevelAsChild", list({chap("a"), toc("top", true, R"(["a"])"), toc("t", false, R"(["top"])")}),
         "Repeated child or top-level TOC used as a child"},
        {"TopLevelListsItself", list({toc("top", true, R"(["top"])")}),
         "Repeated child or top-level TOC used as a child"},
        {"MissingChild", list({chap("a"), toc("t", false, R"(["a","b"])")}), "TOC references a missing chapter/TOC"},
        {"TwoTableCycle", list({chap("c"), toc("A", false, R"(["B"])"), toc("B", false, R"(["A","c"])")}),
         "TOC graph contains a cycle"},
        {"SelfCycle", list({toc("A", false, R"(["A"])")}), "TOC graph contains a cycle"},
        {"DeepChainNoCycle",
         list({toc("A", true, R"(["B"])"), toc("B", false, R"(["C"])"), toc("C", false, R"(["D"])"),
               toc("D", false, R"(["e"])"), chap("e")}),
         ""},
    };
    for (const auto &c : cases) {
        // A named value keeps the array alive while the check runs.
        json::Value records = J(c.records);
        auto r = chapters::check_toc_graph(records.as_array());
        // There are three outcomes. An unexpected pass has a branch of its own, because a result
        // that succeeded has no error to compare.
        if (c.error.empty())
            EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error();
        else if (r)
            ADD_FAILURE() << c.name << ": passed, expected " << c.error;
        else
            EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

} // namespace
