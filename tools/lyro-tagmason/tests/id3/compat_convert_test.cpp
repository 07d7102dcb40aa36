// Frame conversion between ID3v2.3 and ID3v2.4: one table of frames in, frames
// or the issue sentence out.
#include "id3/compat_convert.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

using compat::ConvertedFrame;
using compat::Resolution;
using compat::Target;
using Bytes = std::vector<std::uint8_t>;

// Feeds single ID3 frames through the v2.3/v2.4 converter and checks either the exact frames that
// come out or the exact refusal sentence. The small builders here make both the input bodies and
// the expected ones, so a table row reads as values, not as byte dumps. A row travels from the
// table into a library frame, through the conversion with its target and resolution, and back into
// a comparison. Two shorter tests cover the date, time and ID-list helpers directly.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ASCII as UTF-16LE code units.
Bytes le(std::string_view s) {
    // Widening a character by a zero high byte is correct for ASCII only. No byte order mark is
    // added, so callers place it themselves or leave it out on purpose to test strings without
    // one.
    Bytes out;
    for (char c : s) {
        out.push_back(std::uint8_t(c));
        out.push_back(0);
    }
    return out;
}

// A text body: the encoding byte, then the values with terminators between
// them (encoding 1: one mark in front, UTF-16LE, ASCII values only).
Bytes text(int encoding, std::initializer_list<std::string_view> values) {
    // For example, text(3, {"17", "Rock"}) gives 3, "17", 0, "Rock", while text(1, {"A", "B"})
    // gives 1, FF FE, 41 00, 00 00, 42 00. The mark appears once, before the first value, and the
    // last value gets no terminator.
    Bytes out = encoding == 1 ? Bytes{1, 0xFF, 0xFE} : Bytes{std::uint8_t(encoding)};
    // A flag, not a test for empty output, decides on the separator, so empty values keep their
    // place: {"A", "", "B"} yields two zero bytes in a row between A and B.
    bool first = true;
    for (std::string_view v : values) {
        if (!first) {
            out.push_back(0);
            // A UTF-16 terminator is a whole code unit, hence the second zero byte.
            if (encoding == 1) out.push_back(0);
        }
        first = false;
        Bytes b = encoding == 1 ? le(v) : bytes(v);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

struct In {
    std::string id;
    Bytes body;
    // Defaults to zero so that only the rows about flags need to mention it.
    int flag0 = 0;
};

struct Case {
    const char *name;
    // Major version the frame comes from. It matters even when the target has the same version:
    // IPLS from v2.4 to v2.4 is refused as not native to its source.
    int source;
    In frame;
    Target target;
    Resolution resolution;
    // A list, because one frame can become several: a full TDRC timestamp turns into TYER, TDAT
    // and TIME, in that order.
    std::vector<ConvertedFrame> frames; // expected when error is empty
    std::string error = {};
};

// A target is the major version followed by the text encoding byte to write: 0 is Latin-1, 1 is
// UTF-16 with a mark, 3 is UTF-8. The v2.3 targets use only 0 and 1, since that version defines no
// UTF-8 text.
constexpr Target v24{4, 3};
constexpr Target v24Utf16{4, 1};
constexpr Target v23{3, 0};
constexpr Target v23Utf16{3, 1};
// With no resolution chosen, a conversion that would lose or reinterpret data must refuse; the
// other resolutions say which loss or reading is accepted.
constexpr Resolution none = Resolution::None;

// In v2.3, "(17)Rock" means reference 17 plus free text, and "((" escapes a literal parenthesis,
// so "((Live)" becomes "(Live)". References that are empty, unclosed, not a known form or above
// 255 are refused. A leading zero is kept: "(017)" gives "017". Literal skips this reading and
// keeps the text whole.
const char *const kAmbiguousGenre = "Ambiguous legacy genre reference";
// The v2.3 form is references first, then at most one free text: 17, RX, Rock becomes
// "(17)(RX)Rock". Rock before 17 cannot be written that way, and neither can Rock with Pop. A
// number above 255, such as 256, counts as free text.
const char *const kFreeForm = "ID3v2.3 cannot retain multiple free-form genres in this order";
// The v2.3 frames hold a year, a day with month and an hour with minute, so "2004-02-29T23:59"
// fits as 2004, 2902 and 2359. Seconds or a month without a day do not. Reduce keeps the parts
// that fit: 07:08:09 becomes 0708, and the impossible 2003-02-29 shrinks to the year 2003.
const char *const kPrecision = "ID3v2.3 cannot retain this timestamp's complete precision";
// This outranks the missing-encoding error: an empty TSOC frame from v2.3 reports it, while an
// empty TIT2 reports "Missing encoding".
const char *const kNoRepresentation = "Frame has no supported representation in the target version";
// Credits may be joined with a slash, so A and B become "A/B". The list "A/B", "C" is refused
// because "A/B/C" would no longer show where the first value ends. Titles are not joined at all.
const char *const kOrderedList = "ID3v2.3 cannot represent this ordered value list";
// Applies to credit frames only; a title "A/B" passes unchanged. Split turns "A//B" into A, an
// empty value and B, keeping the empty one, and Literal keeps the slash as text.
const char *const kSlash = "Legacy slash-separated credits are ambiguous; choose literal text or separate entries";
// A set flag stops text and opaque frames alike, and choosing First does not get a flagged PRIV
// frame through.
const char *const kFlags = "Frame flags require an explicit archive or discard decision";

TEST(FrameConversion, Table) {
    // The zero byte inside the picture data would cut it short if the tail were handled as a
    // terminated string.
    const Bytes picture = {0x89, 'P', 'N', 'G', 0x00, 0x01};
    // Ends in a zero byte, so a copy that trimmed trailing zeros would fail the comparison.
    const Bytes priv = cat({bytes("owner"), {0}, {1, 2, 3, 0}});
    // In UTF-16 input a later string may lack a mark and then uses the byte order of an earlier
    // one: after FE FF, the bytes 00 78 read as "x". Output differs by frame: a text list gets one
    // mark in front, while in SYLT the description and the lyric each get their own. Timestamps,
    // pictures, prices, dates and URLs pass through byte for byte.
    const Case cases[] = {
        // Genres: references and free text out of v2.3, and back into it.
        {"genre reference and text", 3, {"TCON", text(0, {"(17)Rock"})}, v24, none,
         {{"TCON", text(3, {"17", "Rock"})}}},
        {"doubled parenthesis", 3, {"TCON", text(0, {"((Live)"})}, v24, none, {{"TCON", text(3, {"(Live)"})}}},
        {"two references", 3, {"TCON", text(0, {"(17)(RX)"})}, v24, none, {{"TCON", text(3, {"17", "RX"})}}},
        {"reference kept as written", 3, {"TCON", text(0, {"(017)(CR)"})}, v24, none,
         {{"TCON", text(3, {"017", "CR"})}}},
        {"reference above 255", 3, {"TCON", text(0, {"(300)"})}, v24, none, {}, kAmbiguousGenre},
        {"reference not a number", 3, {"TCON", text(0, {"(abc)"})}, v24, none, {}, kAmbiguousGenre},
        {"unclosed reference", 3, {"TCON", text(0, {"(17"})}, v24, none, {}, kAmbiguousGenre},
        {"empty reference", 3, {"TCON", text(0, {"()Rock"})}, v24, none, {}, kAmbiguousGenre},
        {"genre kept literally", 3, {"TCON", text(0, {"(17)Rock"})}, v24, Resolution::Literal,
         {{"TCON", text(3, {"(17)Rock"})}}},
        {"genre values to v2.3", 4, {"TCON", text(3, {"17", "RX", "Rock"})}, v23, none,
         {{"TCON", text(0, {"(17)(RX)Rock"})}}},
        {"two free-form genres", 4, {"TCON", text(3, {"Rock", "Pop"})}, v23, none, {}, kFreeForm},
        {"reference after free text", 4, {"TCON", text(3, {"Rock", "17"})}, v23, none, {}, kFreeForm},
        {"free text with parenthesis", 4, {"TCON", text(3, {"(Live)"})}, v23, none, {{"TCON", text(0, {"((Live)"})}}},
        {"256 is free text", 4, {"TCON", text(3, {"256"})}, v23, none, {{"TCON", text(0, {"256"})}}},
        {"first genre only", 4, {"TCON", text(3, {"Rock", "Pop"})}, v23, Resolution::First,
         {{"TCON", text(0, {"Rock"})}}},
        {"v2.3 genre stays v2.3", 3, {"TCON", text(0, {"(17)Rock"})}, v23, none, {{"TCON", text(0, {"(17)Rock"})}}},

        // Recording time into the v2.3 year, date and time frames.
        {"full timestamp", 4, {"TDRC", text(3, {"2004-02-29T23:59"})}, v23, none,
         {{"TYER", text(0, {"2004"})}, {"TDAT", text(0, {"2902"})}, {"TIME", text(0, {"2359"})}}},
        {"year only", 4, {"TDRC", text(3, {"2004"})}, v23, none, {{"TYER", text(0, {"2004"})}}},
        {"day that does not exist", 4, {"TDRC", text(3, {"2003-02-29"})}, v23, none, {}, kPrecision},
        {"day that does not exist, reduced", 4, {"TDRC", text(3, {"2003-02-29"})}, v23, Resolution::Reduce,
         {{"TYER", text(0, {"2003"})}}},
        {"seconds, reduced", 4, {"TDRC", text(3, {"2004-05-06T07:08:09"})}, v23, Resolution::Reduce,
         {{"TYER", text(0, {"2004"})}, {"TDAT", text(0, {"0605"})}, {"TIME", text(0, {"0708"})}}},
        {"seconds", 4, {"TDRC", text(3, {"2004-05-06T07:08:09"})}, v23, none, {}, kPrecision},
        {"year and month", 4, {"TDRC", text(3, {"2004-05"})}, v23, none, {}, kPrecision},
        {"not a timestamp", 4, {"TDRC", text(3, {"May 2004"})}, v23, none, {}, "Invalid recording timestamp"},
        {"two timestamps", 4, {"TDRC", text(3, {"2004", "2005"})}, v23, none, {},
         "Multiple recording timestamps require an archive or first-value decision"},
        {"two timestamps, first", 4, {"TDRC", text(3, {"2004", "2005"})}, v23, Resolution::First,
         {{"TYER", text(0, {"2004"})}}},
        {"original release year", 4, {"TDOR", text(3, {"1999"})}, v23, none, {{"TORY", text(0, {"1999"})}}},
        {"original release month", 4, {"TDOR", text(3, {"1999-03"})}, v23, none, {},
         "ID3v2.3 retains only the original release year"},
        {"original release month, reduced", 4, {"TDOR", text(3, {"1999-03"})}, v23, Resolution::Reduce,
         {{"TORY", text(0, {"1999"})}}},
        {"v2.3 year", 3, {"TYER", text(0, {"2004"})}, v24, none, {{"TDRC", text(3, {"2004"})}}},
        {"v2.3 original year", 3, {"TORY", text(0, {"1999"})}, v24, none, {{"TDOR", text(3, {"1999"})}}},
        {"two-digit year", 3, {"TYER", text(0, {"04"})}, v24, none, {}, "Legacy year is not a single four-digit year"},

        // Credits: v2.3 slashes, v2.4 value lists.
        {"slash credit", 3, {"TPE1", text(0, {"A/B"})}, v24, none, {}, kSlash},
        {"slash credit split", 3, {"TPE1", text(0, {"A//B"})}, v24, Resolution::Split,
         {{"TPE1", text(3, {"A", "", "B"})}}},
        {"slash credit literal", 3, {"TOPE", text(0, {"A/B"})}, v24, Resolution::Literal,
         {{"TOPE", text(3, {"A/B"})}}},
        {"slash outside credits", 3, {"TIT2", text(0, {"A/B"})}, v24, none, {{"TIT2", text(3, {"A/B"})}}},
        {"credits joined by slash", 4, {"TPE1", text(3, {"A", "B"})}, v23, none, {{"TPE1", text(0, {"A/B"})}}},
        {"credit holding a slash", 4, {"TCOM", text(3, {"A/B", "C"})}, v23, none, {}, kOrderedList},
        {"credit holding a slash, first", 4, {"TCOM", text(3, {"A/B", "C"})}, v23, Resolution::First,
         {{"TCOM", text(0, {"A/B"})}}},
        {"title list", 4, {"TIT2", text(3, {"A", "B"})}, v23, none, {}, kOrderedList},
        {"involved people", 3, {"IPLS", text(0, {"producer", "Ann"})}, v24, none,
         {{"TIPL", text(3, {"producer", "Ann"})}}},
        {"involved people back", 4, {"TIPL", text(3, {"producer", "Ann"})}, v23Utf16, none,
         {{"IPLS", text(1, {"producer", "Ann"})}}},
        {"involved people unpaired", 3, {"IPLS", text(0, {"producer", "Ann", "mix"})}, v24, none, {},
         "Involved-person entries must be role/name pairs"},
        {"involved people in v2.4", 4, {"IPLS", text(3, {"a", "b"})}, v24, none, {},
         "Credit frame is not native to the source version"},
        {"TIPL in v2.3", 3, {"TIPL", text(0, {"a", "b"})}, v24, none, {},
         "Credit frame is not native to the source version"},
        {"musicians into v2.3", 4, {"TMCL", text(3, {"a", "b"})}, v23, none, {},
         "Musician credits have no distinct ID3v2.3 frame"},

        // User text.
        {"user text to v2.3", 4, {"TXXX", text(3, {"k", "a", "b"})}, v23, none, {},
         "ID3v2.3 custom text supports only one value"},
        {"user text to v2.3, first", 4, {"TXXX", text(3, {"k", "a", "b"})}, v23, Resolution::First,
         {{"TXXX", text(0, {"k", "a"})}}},
        {"user text values borrow the mark", 4, {"TXXX", cat({text(1, {"k"}), {0, 0}, le("a"), {0, 0}, le("b")})},
         v24, none, {{"TXXX", text(3, {"k", "a", "b"})}}},
        {"user text without terminator", 4, {"TXXX", text(3, {"k"})}, v24, none, {}, "Missing text terminator"},

        // IDs without a place in the target.
        {"recording dates", 3, {"TRDA", text(0, {"x"})}, v24, none, {}, kNoRepresentation},
        {"size", 3, {"TSIZ", text(0, {"1"})}, v24, none, {}, kNoRepresentation},
        {"unlisted text frame", 3, {"TSOC", text(0, {"x"})}, v24, none, {}, kNoRepresentation},
        {"v2.3 date into v2.4", 3, {"TDAT", text(0, {"0503"})}, v24, none, {}, kNoRepresentation},
        {"chapter", 4, {"CHAP", bytes("c")}, v23, none, {}, kNoRepresentation},

        // Flags, opaque frames, missing encodings, encodings.
        {"flagged text", 3, {"TIT2", text(0, {"x"}), 0x40}, v24, none, {}, kFlags},
        {"flagged private", 3, {"PRIV", priv, 0x40}, v24, Resolution::First, {}, kFlags},
        {"private copied", 3, {"PRIV", priv}, v24, none, {{"PRIV", priv}}},
        {"URL copied", 4, {"WOAR", bytes("http://x")}, v23, none, {{"WOAR", bytes("http://x")}}},
        {"empty binary frame copied", 4, {"PCNT", {}}, v23, none, {{"PCNT", {}}}},
        {"empty text", 3, {"TIT2", {}}, v24, none, {}, "Missing encoding"},
        {"empty comment", 3, {"COMM", {}}, v24, none, {}, "Missing encoding"},
        {"empty user text", 3, {"TXXX", {}}, v24, none, {}, "Missing encoding"},
        {"empty credits", 3, {"IPLS", {}}, v24, none, {}, "Missing encoding"},
        {"empty unknown frame", 3, {"TSOC", {}}, v24, none, {}, kNoRepresentation},
        {"UTF-16 list to UTF-8", 4, {"TPE2", cat({text(1, {"A"}), {0, 0}, le("B")})}, v24, none,
         {{"TPE2", text(3, {"A", "B"})}}},
        {"UTF-8 to UTF-16", 3, {"TIT2", text(3, {"A"})}, v24Utf16, none, {{"TIT2", text(1, {"A"})}}},
        {"euro into Latin-1", 4, {"TIT2", text(3, {"\xE2\x82\xAC"})}, v23, none, {},
         "Text is not representable in Latin-1"},
        {"e acute into Latin-1", 4, {"TIT2", text(3, {"\xC3\xA9"})}, v23, none, {{"TIT2", Bytes{0, 0xE9}}}},
        {"undecodable text", 4, {"TIT2", Bytes{3, 0xFF}}, v23, none, {}, "Invalid UTF-8 ID3 text"},

        // Structured frames: strings re-encoded, the rest copied.
        {"comment UTF-16 to UTF-8", 3, {"COMM", cat({{1}, bytes("eng"), {0xFF, 0xFE}, le("d"), {0, 0}, le("t")})},
         v24, none, {{"COMM", cat({{3}, bytes("eng"), bytes("d"), {0}, bytes("t")})}}},
        {"comment text borrows the mark", 3,
         {"USLT", cat({{1}, bytes("eng"), {0xFE, 0xFF, 0, 'd', 0, 0, 0, 'x'}})}, v24, none,
         {{"USLT", cat({{3}, bytes("eng"), bytes("d"), {0}, bytes("x")})}}},
        {"comment without language", 3, {"COMM", Bytes{0, 'e', 'n'}}, v24, none, {}, "Truncated language text"},
        {"comment without description end", 3, {"COMM", cat({{0}, bytes("engd")})}, v24, none, {},
         "Missing text terminator"},
        {"terms of use", 3, {"USER", cat({{0}, bytes("engfree")})}, v24Utf16, none,
         {{"USER", cat({{1}, bytes("eng"), {0xFF, 0xFE}, le("free")})}}},
        {"picture", 3, {"APIC", cat({{0}, bytes("image/png"), {0, 3}, bytes("c"), {0}, picture})}, v24Utf16, none,
         {{"APIC", cat({{1}, bytes("image/png"), {0, 3, 0xFF, 0xFE}, le("c"), {0, 0}, picture})}}},
        {"picture without type", 3, {"APIC", cat({{0}, bytes("image/png"), {0}})}, v24, none, {},
         "Missing picture type"},
        {"user URL", 4, {"WXXX", cat({{3}, bytes("d"), {0}, bytes("http://x")})}, v23, none,
         {{"WXXX", cat({{0}, bytes("d"), {0}, bytes("http://x")})}}},
        {"object", 3, {"GEOB", cat({{1}, bytes("a/b"), {0, 0xFF, 0xFE}, le("f"), {0, 0}, le("d"), {0, 0}, {9, 9}})},
         v24, none, {{"GEOB", cat({{3}, bytes("a/b"), {0}, bytes("f"), {0}, bytes("d"), {0}, {9, 9}})}}},
        {"synchronised lyrics", 4, {"SYLT", cat({{3}, bytes("eng"), {2, 1}, bytes("d"), {0}, bytes("la"), {0, 0, 0, 1, 0}})},
         v23Utf16, none,
         {{"SYLT", cat({{1}, bytes("eng"), {2, 1, 0xFF, 0xFE}, le("d"), {0, 0, 0xFF, 0xFE}, le("la"), {0, 0},
                        {0, 0, 1, 0}})}}},
        {"synchronised lyrics cut short", 4, {"SYLT", cat({{3}, bytes("eng"), {2, 1}, bytes("d"), {0}, bytes("la"), {0, 0, 1}})},
         v23, none, {}, "Truncated lyrics timestamp"},
        {"synchronised lyrics without header", 4, {"SYLT", Bytes{3, 'e', 'n', 'g', 2}}, v23, none, {},
         "Truncated synchronized lyrics"},
        {"ownership", 4, {"OWNE", cat({{3}, bytes("USD1"), {0}, bytes("20240101"), bytes("shop")})}, v23, none,
         {{"OWNE", cat({{0}, bytes("USD1"), {0}, bytes("20240101"), bytes("shop")})}}},
        {"ownership without date", 4, {"OWNE", cat({{3}, bytes("USD1"), {0}, bytes("2024")})}, v23, none, {},
         "Truncated ownership date"},
        {"commercial", 4,
         {"COMR", cat({{3}, bytes("USD1"), {0}, bytes("20240101"), bytes("http://s"), {0, 1}, bytes("s"), {0},
                       bytes("d"), {0}, bytes("image/png"), {0}, picture})},
         v23, none,
         {{"COMR", cat({{0}, bytes("USD1"), {0}, bytes("20240101"), bytes("http://s"), {0, 1}, bytes("s"), {0},
                        bytes("d"), {0}, bytes("image/png"), {0}, picture})}}},
        {"commercial without receipt", 4, {"COMR", cat({{3}, bytes("USD1"), {0}, bytes("20240101"), bytes("http://s"), {0}})},
         v23, none, {}, "Missing receipt type"},
        {"commercial without date", 4, {"COMR", cat({{3}, bytes("USD1"), {0}, bytes("2024")})}, v23, none, {},
         "Truncated commercial date"},
    };
    for (const Case &c : cases) {
        // Names the row in failure output, since the assertions below print no name themselves. A
        // failing ASSERT ends the whole table, so later rows do not run.
        SCOPED_TRACE(c.name);
        lib::Id3Frame frame;
        frame.id = c.frame.id;
        frame.body = c.frame.body;
        // The table sets the first flag byte only; the second stays zero in all rows.
        frame.flags = {std::uint8_t(c.frame.flag0), 0};
        auto r = compat::convert_text_frame(frame, std::uint8_t(c.source), c.target, c.resolution);
        if (c.error.empty()) {
            // Has to be an ASSERT because the next line dereferences the result. The error text is
            // read only when the assertion fails, that is, when there is an error to read.
            ASSERT_TRUE(r) << r.error();
            // Compares IDs, bodies and order together, so a wrong encoding byte or swapped date
            // frames fail here.
            EXPECT_EQ(*r, c.frames);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(FrameConversion, CalendarChecks) {
    struct Date {
        // The day comes before the month, as in TDAT: "2902" is 29 February.
        const char *year, *ddmm;
        bool ok;
    };
    // Covers the leap-year rule at its turns: 2004 and 2000 have a 29 February, but 1900 does not,
    // being divisible by 100 and not by 400. 31 April, day 00, month 00 and month 13 fail, and so
    // do a three-digit year and a non-digit in the day.
    const Date dates[] = {{"2004", "2902", true},  {"2003", "2902", false}, {"1900", "2902", false},
                          {"2000", "2902", true},  {"2004", "3104", false}, {"2004", "3112", true},
                          {"2004", "0001", false}, {"2004", "0100", false}, {"2004", "0113", false},
                          {"204", "0101", false},  {"2004", "1-01", false}};
    for (const Date &d : dates) EXPECT_EQ(compat::valid_legacy_date(d.year, d.ddmm), d.ok) << d.year << d.ddmm;
    EXPECT_TRUE(compat::valid_legacy_time("2359"));
    EXPECT_TRUE(compat::valid_legacy_time("0000"));
    // Hours end at 23 and minutes at 59, so 2400 is not accepted as midnight and 1260 does not
    // roll over to 1300.
    EXPECT_FALSE(compat::valid_legacy_time("2400"));
    EXPECT_FALSE(compat::valid_legacy_time("1260"));
    // Four digits are required; a short value is not padded.
    EXPECT_FALSE(compat::valid_legacy_time("123"));
}

TEST(FrameConversion, ListsMatchWholeWords) {
    EXPECT_TRUE(compat::frame_id_listed(compat::kTextFramesV24, "TSST"));
    EXPECT_TRUE(compat::frame_id_listed(compat::kTextFramesV24, "TALB"));
    // A plain substring search would find "TAL" inside "TALB".
    EXPECT_FALSE(compat::frame_id_listed(compat::kTextFramesV24, "TAL"));
    // This would match across the gap between an ID ending in B and a following one starting with
    // TC, if the list were searched as one spaced string.
    EXPECT_FALSE(compat::frame_id_listed(compat::kTextFramesV24, "B TC"));
    // An empty ID is found at the start of any string by a substring search, so it needs its own
    // refusal.
    EXPECT_FALSE(compat::frame_id_listed(compat::kTextFramesV24, ""));
}

} // namespace
