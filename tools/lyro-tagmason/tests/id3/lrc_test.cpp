/*
 * Checks the conversion between LRC lyric text and JSON cues at two levels. Some tests send a JSON
 * or GCF request through the tagmason_lrc_convert entry point and compare the reply byte for byte;
 * the rest call the lrc parsing, checking and formatting functions directly. Small builders make
 * the requests, cues and tags, and failures are compared by their exact error sentence, so
 * changing a sentence means changing these tables. A seeded random test at the end joins both
 * directions by formatting cues and parsing the result back.
 */
#include "id3/lrc.h"

#include "core/json.h"
#include "core/structured.h"
#include "tagmason.h"

#include "entry_reply.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// n copies of one value.
json::Array repeated(std::size_t n, const json::Value &v) {
    json::Array a;
    a.reserve(n);
    for (std::size_t i = 0; i < n; ++i) a.push_back(v);
    return a;
}

// Besides returning the reply, this checks that the callback ran once and that no separate output
// buffer came with it. The checks are EXPECT and not ASSERT, so the reply is still returned and
// compared after one of them fails.
std::string convert(std::string_view request) {
    auto r = lyrotest::callEntry(&tagmason_lrc_convert, request);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.output, nullptr);
    EXPECT_EQ(r.output_len, 0u);
    return r.reply;
}

// Builds the expected reply with the library's own error builder, so a failure test pins the
// sentence and not the layout of the error object.
std::string error_of(std::string_view sentence) { return json::write(json::error_reply(sentence)); }

// Going through the JSON writer means the text is escaped properly, whatever characters it holds.
std::string parse_request(std::string_view lrc_text) {
    json::Object req;
    req.set("action", "parse");
    req.set("text", lrc_text);
    return json::write(req);
}

// The error sentence of a parse, or "" on success.
std::string parse_error(std::string_view lrc_text) {
    auto r = lrc::parse_lrc(lrc_text);
    return r ? std::string() : r.error();
}

// The time is 64 bits wide here, although LRC times must fit 32 bits, so the value reaches the
// JSON object without narrowing.
json::Value cue(std::uint64_t time, std::string_view text) {
    json::Object c;
    c.set("time", time);
    c.set("text", text);
    return c;
}

json::Value tag(std::string_view key, std::string_view value) {
    json::Object t;
    t.set("key", key);
    t.set("value", value);
    return t;
}

// The arrays are taken by value and moved in. A caller that passes a named array keeps its own
// copy, which the size and round-trip tests rely on when they use their cues and tags again.
json::Object format_request(json::Array cues, json::Array metadata) {
    json::Object req;
    req.set("action", "format");
    req.set("cues", std::move(cues));
    req.set("metadata", std::move(metadata));
    return req;
}

std::string repeat(std::string_view piece, std::size_t n) {
    std::string s;
    s.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) s += piece;
    return s;
}

TEST(LrcConvert, ParseReplyKeepsKeyOrderByteForByte) {
    // In these raw strings \n is a JSON escape that the request decoder turns into a line break.
    // The cue at 00:10.50 becomes 10500 and is sorted ahead of the one at 12000, which is why
    // reordered is true.
    EXPECT_EQ(convert(R"({"action":"parse","text":"[ar:Singer]\n[00:12.00]Hello\n[00:10.50]World\n"})"),
              R"({"ok":true,"cues":[{"time":10500,"text":"World"},{"time":12000,"text":"Hello"}],)"
              R"("metadata":[{"key":"ar","value":"Singer"}],"offsetMs":null,"offsetApplied":false,"reordered":true})");
    EXPECT_EQ(convert(R"({"action":"parse","text":"[00:01.00]Hi"})"),
              R"({"ok":true,"cues":[{"time":1000,"text":"Hi"}],"metadata":[],"offsetMs":null,)"
              R"("offsetApplied":false,"reordered":false})");
}

// Formatting writes three fraction digits, so 1000 ms becomes [00:01.000], and ends the line with
// a line break, which the JSON reply shows as an escape.
TEST(LrcConvert, FormatReply) {
    EXPECT_EQ(convert(R"({"action":"format","cues":[{"time":1000,"text":"Hi"}],"metadata":[]})"),
              R"({"ok":true,"text":"[00:01.000]Hi\n"})");
}

TEST(LrcConvert, GcfRequestIsAccepted) {
    auto json_request = json::parse(R"({"action":"parse","text":"[ar:Singer]\n[00:01.00]Hi\n"})");
    auto gcf = structured::encode_value(*json_request, structured::Format::Gcf);
    ASSERT_TRUE(gcf) << gcf.error();
    // Makes sure the request really is in GCF form; otherwise the comparison below would only set
    // JSON against JSON.
    ASSERT_TRUE(gcf->starts_with("GCF"));
    EXPECT_EQ(convert(*gcf), convert(json::write(*json_request)));
}

// The action and the number of members are judged before the member names. A parse request with
// "body" in place of "text" has the right count, so it fails later as a text that is not a string;
// a third member fails the shape check at once. Action names are case-sensitive, and an empty cue
// array is a count error, not a type error.
TEST(LrcConvert, RequestShapeFailures) {
    const std::string use = "Use only action/text for parse, or action/cues/metadata for format";
    struct Case {
        const char *request;
        std::string error;
    } cases[] = {
        {R"([1,2])", "LRC request must be an object"},
        {R"("parse")", "LRC request must be an object"},
        {R"({})", use},
        {R"({"text":"[00:01]x","other":1})", use},
        {R"({"action":"parse","text":"[00:01]x","extra":1})", use},
        {R"({"action":"Parse","text":"[00:01]x"})", use},
        {R"({"action":1,"text":"[00:01]x"})", use},
        {R"({"action":"format","cues":[]})", use},
        {R"({"action":"convert","text":"x"})", use},
        {R"({"action":"parse","body":"[00:01]x"})", "LRC text must be a string"},
        {R"({"action":"parse","text":5})", "LRC text must be a string"},
        {R"({"action":"format","cues":[],"metadata":[]})", "LRC needs 1–4096 timed lines"},
        {R"({"action":"format","cues":{},"metadata":[]})", "LRC cues must be an array"},
        {R"({"action":"format","text":[],"metadata":[]})", "LRC cues must be an array"},
        {R"({"action":"format","cues":[{"time":1,"text":"a"}],"meta":[]})", "LRC metadata must be an array"},
    };
    for (const Case &c : cases) EXPECT_EQ(convert(c.request), error_of(c.error)) << c.request;
}

TEST(LrcConvert, SpanAndDecoderFailures) {
    // A null pointer is refused as a span even with length zero, unlike the non-null empty span
    // further down.
    auto r = lyrotest::callEntry(&tagmason_lrc_convert, nullptr, 0);
    EXPECT_EQ(r.reply, error_of("Invalid LRC request span"));

    std::string huge(lrc::kMaxRequestBytes + 1, ' ');
    EXPECT_EQ(convert(huge), error_of("Invalid LRC request span"));

    // Within the span limit, the LRC limit is the parser's to enforce.
    std::string big_text = parse_request(std::string(lrc::kMaxLrcBytes + 1, 'a'));
    // Guards the premise of the next check: if the JSON wrapping pushed the request past the span
    // limit, the span error would hide the LRC limit being tested.
    ASSERT_LE(big_text.size(), lrc::kMaxRequestBytes);
    EXPECT_EQ(convert(big_text), error_of("LRC exceeds 256 KiB or contains NUL"));

    // A non-null pointer with length zero passes the span check and reaches the decoder, so the
    // expected sentence is taken from the decoder, called with the same size limit.
    auto e = lyrotest::callEntry(&tagmason_lrc_convert, reinterpret_cast<const std::uint8_t *>(""), 0);
    EXPECT_EQ(e.reply, error_of(structured::decode_value("", lrc::kMaxRequestBytes).error()));

    // The closing brace is missing. The expected sentence comes from json::parse itself, so this
    // test holds even if the parser words its errors differently.
    const std::string truncated = R"({"action":"parse")";
    EXPECT_EQ(convert(truncated), error_of(json::parse(truncated).error()));

    // A null callback: nothing is read, nothing is called.
    tagmason_lrc_convert(reinterpret_cast<const std::uint8_t *>(1), 5, nullptr, nullptr);
}

// The fraction is a decimal part of a second, so .5 is 500 ms and .05 is 50 ms, with at most three
// digits. Seconds need exactly two digits below 60. The largest time is 71582 * 60000 + 47295 =
// 4294967295, the top of 32 bits, and one millisecond more gives no value. Spaces and signs are
// refused, not skipped.
TEST(LrcTimestamp, Bodies) {
    struct Case {
        const char *body;
        std::optional<std::uint32_t> ms;
    } cases[] = {
        {"01:02.5", 62500},
        {"1:02.05", 62050},
        {"00:05", 5000},
        {"00:05.123", 5123},
        {"12345678:00", std::nullopt}, // 740,740,680,000 ms is past 32 bits
        {"71582:47.295", 4294967295u},
        {"71582:47.296", std::nullopt},
        {"00:05.", std::nullopt},
        {"00:60.00", std::nullopt},
        {"0:5.00", std::nullopt},
        {"00:05.1234", std::nullopt},
        {"123456789:00", std::nullopt},
        {":05.00", std::nullopt},
        {" 00:05", std::nullopt},
        {"00:05 ", std::nullopt},
        {"+0:05", std::nullopt},
        {"00:05:00", std::nullopt},
        {"0005", std::nullopt},
        {"ar:Singer", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(lrc::parse_timestamp(c.body), c.ms) << c.body;
}

// An offset tag is reported but not added to the times: with +250 the cue at 1000 stays at 1000.
// Reordered compares file order with time order, so equal times leave it false. After the
// timestamps, a bracket that holds no timestamp belongs to the text, and spaces in the text are
// kept. Leading byte order marks are skipped, even two in a row.
TEST(LrcParse, CueOrderAndOffsets) {
    struct Case {
        const char *text;
        std::vector<std::pair<std::uint32_t, std::string>> cues;
        bool reordered;
        json::Value offset;
    } cases[] = {
        {"[00:05.00][00:20.00]Chorus", {{5000, "Chorus"}, {20000, "Chorus"}}, false, nullptr},
        {"[00:20.00][00:05.00]Chorus", {{5000, "Chorus"}, {20000, "Chorus"}}, true, nullptr},
        {"[00:01]b\n[00:01]a\n", {{1000, "b"}, {1000, "a"}}, false, nullptr}, // stable on equal times
        {"[offset:+250]\n[00:01.00]x", {{1000, "x"}}, false, 250},
        {"[Offset:-40]\n[00:01.00]x", {{1000, "x"}}, false, -40},
        {"[offset:-2147483648]\n[00:01]x", {{1000, "x"}}, false, json::Value(std::int64_t{-2147483648LL})},
        {"[00:01.00][xx]text", {{1000, "[xx]text"}}, false, nullptr},
        {"[00:01.00]  spaced ", {{1000, "  spaced "}}, false, nullptr},
        {"[00:01.00]", {{1000, ""}}, false, nullptr},
        {"\xEF\xBB\xBF\xEF\xBB\xBF[00:01]x", {{1000, "x"}}, false, nullptr},
        {"[00:01]a\r\n\r\n[00:02]b\r\n", {{1000, "a"}, {2000, "b"}}, false, nullptr},
        {"[00:01]a < b > c", {{1000, "a < b > c"}}, false, nullptr},
        {"[00:01]a\rb\r", {}, false, nullptr}, // inner CR: refused below
    };
    for (const Case &c : cases) {
        auto r = lrc::parse_lrc(c.text);
        // An empty cue list marks a row that must be refused. It cannot mean a successful parse,
        // because a parse needs at least one timed line.
        if (c.cues.empty()) {
            EXPECT_FALSE(r) << c.text;
            continue;
        }
        ASSERT_TRUE(r) << c.text << ": " << r.error();
        json::Array expected;
        for (auto &[t, s] : c.cues) expected.push_back(cue(t, s));
        EXPECT_EQ(*r->find("cues"), json::Value(expected)) << c.text;
        EXPECT_EQ(*r->find("reordered"), json::Value(c.reordered)) << c.text;
        EXPECT_EQ(*r->find("offsetMs"), c.offset) << c.text;
        EXPECT_EQ(*r->find("offsetApplied"), json::Value(false));
    }
    // CR LF and LF files read alike.
    EXPECT_EQ(lrc::parse_lrc("[ar:A]\r\n[00:02]b\r\n[00:01]a\r\n"), lrc::parse_lrc("[ar:A]\n[00:02]b\n[00:01]a\n"));
}

// The key ends at the first colon, so "ti:A: B" has the value "A: B". Spaces around a value are
// kept, an empty value is allowed, and a tag after the lyrics is collected like one before them.
TEST(LrcParse, MetadataKeptAsWritten) {
    auto r = lrc::parse_lrc("[ar: Singer ]\n[ti:A: B]\n[by:]\n[00:01]x\n[x-y_z:v]\n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r->find("metadata"),
              json::Value(json::Array{tag("ar", " Singer "), tag("ti", "A: B"), tag("by", ""), tag("x-y_z", "v")}));
}

TEST(LrcParse, Failures) {
    // One sentence covers three causes: a text or value that is too long, a line break inside it,
    // or a NUL.
    const std::string crlf = "LRC text exceeds limits or contains an embedded line break/NUL";
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"[ar:Singer]\n", "LRC needs 1–4096 timed lines"},
        {"", "LRC needs 1–4096 timed lines"},
        {"[offset:1.5]\n[00:01]x", "LRC offset must be a signed 32-bit millisecond integer"},
        {"[offset:2147483648]\n[00:01]x", "LRC offset must be a signed 32-bit millisecond integer"},
        {"[offset:+]\n[00:01]x", "LRC offset must be a signed 32-bit millisecond integer"},
        {"[offset:1]\n[OFFSET:2]\n[00:01]x", "Multiple LRC offsets require explicit resolution"},
        {"  [00:01]x", "LRC line 1: expected a timestamp or metadata tag"},
        {"[00:01]a\n\r\n\nplain words", "LRC line 4: expected a timestamp or metadata tag"},
        {"[00:01]a\n\xEF\xBB\xBF[00:02]b", "LRC line 2: expected a timestamp or metadata tag"},
        {"[00:01]a<00:01.50>b", "Enhanced word-timed LRC requires a separate reviewed conversion"},
        {"[00:01]a<b<00:02>c", "Enhanced word-timed LRC requires a separate reviewed conversion"},
        {"[ti:A [live] version]\n[00:01]x", "LRC metadata cannot contain brackets"},
        {"[12:title]\n[00:01]x", "Invalid LRC metadata key"},
        {"[01:2.50]", "Invalid LRC metadata key"},
        {"[01:2.50]x", "LRC line 1: expected a timestamp or metadata tag"},
        {"[a b:c]\n[00:01]x", "Invalid LRC metadata key"},
        {"[:c]\n[00:01]x", "Invalid LRC metadata key"},
        {"[" + std::string(65, 'k') + ":v]\n[00:01]x", "Invalid LRC metadata key"},
        {"[k:" + std::string(1025, 'v') + "]\n[00:01]x", crlf},
        {"[k:a\rb]\n[00:01]x", crlf},
        {"[title]\n[00:01]x", "Invalid LRC metadata"},
        {"[]\n[00:01]x", "Invalid LRC metadata"},
        {"[00:01]a\n\n[00:01.00", "LRC line 3: missing closing bracket"},
        {"[00:01][xx", "LRC line 1: missing closing bracket"},
        {"[ar:x", "LRC line 1: missing closing bracket"},
        {"[00:01]a\rb", crlf},
        {"[00:01]" + std::string(65537, 'a'), crlf},
        {"[00:01][00:02]" + std::string(40000, 'a'), "LRC exceeds 65536 lyric text bytes"},
        {std::string("[00:01]a\0b", 10), "LRC exceeds 256 KiB or contains NUL"},
        {"[00:01]" + std::string(lrc::kMaxLrcBytes - 6, 'a'), "LRC exceeds 256 KiB or contains NUL"},
        {repeat("[00:01]", 4097) + "x", "Too many timestamps on one LRC line"},
        {repeat("[00:01]\n", 4097), "At most 4096 LRC timed lines are supported"},
        {repeat("[k:v]\n", 129) + "[00:01]x", "At most 128 LRC metadata tags are supported"},
    };
    // Some rows hold up to 256 KiB of text, so the failure message shows just the first 60 bytes.
    for (const Case &c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text.substr(0, 60);
}

// These inputs sit exactly on the limits that the failure table exceeds by one: 4096 timestamps on
// one line or spread over lines, 128 tags, the largest 32-bit time and 65536 bytes of text. Change
// the two tests together.
TEST(LrcParse, LimitsThatPass) {
    EXPECT_EQ(parse_error(repeat("[00:01]", 4096) + "x"), "");
    EXPECT_EQ(parse_error(repeat("[00:01]\n", 4096)), "");
    EXPECT_EQ(parse_error(repeat("[k:v]\n", 128) + "[00:01]x"), "");
    EXPECT_EQ(parse_error("[71582:47.295]last"), "");
    std::string exact = "[00:01]" + std::string(65536, 'a');
    EXPECT_EQ(parse_error(exact), "");
}

// An empty error means the cues are accepted. Times must be written as integers, so 1.0 fails
// although its value is whole. Equal times are allowed; only the step back from 200 to 100 breaks
// the order. Text starting with a complete timestamp is refused because, once written after the
// cue's own stamp, it would be read as a second one. An unclosed "[00:01.00" passes here, although
// parsing refuses such a line.
TEST(LrcCues, Checks) {
    struct Case {
        const char *cues;
        std::string error;
    } cases[] = {
        {R"([{"time":1,"text":"a","style":"b"}])", "LRC cue requires only time and text"},
        {R"([{"time":1}])", "LRC cue requires only time and text"},
        {R"(["a"])", "LRC cue requires only time and text"},
        {R"([{"time":-1,"text":"a"}])", "LRC time must be an unsigned 32-bit millisecond integer"},
        {R"([{"time":1.0,"text":"a"}])", "LRC time must be an unsigned 32-bit millisecond integer"},
        {R"([{"time":4294967296,"text":"a"}])", "LRC time must be an unsigned 32-bit millisecond integer"},
        {R"([{"time":"1","text":"a"}])", "LRC time must be an unsigned 32-bit millisecond integer"},
        {R"([{"time":200,"text":"a"},{"time":200,"text":"b"},{"time":100,"text":"c"}])",
         "LRC cues must be chronological"},
        {R"([{"time":1,"text":null}])", "LRC cue text must be a string"},
        {R"([{"time":1,"text":"a\nb"}])", "LRC text exceeds limits or contains an embedded line break/NUL"},
        {R"([{"time":1,"text":"a\u0000b"}])", "LRC text exceeds limits or contains an embedded line break/NUL"},
        {R"([{"time":1,"text":"[00:01.00]x"}])",
         "LRC line text cannot begin with another timestamp; use a reviewed alternative"},
        {R"([{"time":1,"text":"x<1:00.5>y"}])", "Enhanced word-timed LRC requires a separate reviewed conversion"},
        {R"([{"time":4294967295,"text":"[live]x"},{"time":4294967295,"text":"<b>"}])", ""},
        {R"([{"time":1,"text":"[00:01.00"}])", ""},
    };
    for (const Case &c : cases) {
        auto ok = lrc::validate_cues(json::parse(c.cues)->as_array());
        EXPECT_EQ(ok ? std::string() : ok.error(), c.error) << c.cues;
    }
    // All the cues share one time, so the order is valid and the count alone causes the error.
    json::Array many = repeated(4097, cue(1, "a"));
    EXPECT_EQ(lrc::validate_cues(many).error(), "LRC needs 1–4096 timed lines");
}

// A key made of digits alone is refused, while "2b" passes. The name offset is matched whatever
// its case, so "oFFset" must carry an integer, but "offsets" is an ordinary key whose value is
// free text.
TEST(LrcMetadata, Entries) {
    struct Case {
        const char *entry;
        std::string error;
    } cases[] = {
        {R"({"key":"ar","value":"x","extra":1})", "LRC metadata requires only key and value"},
        {R"({"key":"ar"})", "LRC metadata requires only key and value"},
        {R"(["ar","x"])", "LRC metadata requires only key and value"},
        {R"({"key":1,"value":"x"})", "LRC key must be a string"},
        {R"({"key":"ar","value":1})", "LRC value must be a string"},
        {R"({"key":"2024","value":"x"})", "Invalid LRC metadata key"},
        {R"({"key":"","value":"x"})", "Invalid LRC metadata key"},
        {R"({"key":"ä","value":"x"})", "Invalid LRC metadata key"},
        {R"({"key":"ar","value":"a]"})", "LRC metadata cannot contain brackets"},
        {R"({"key":"ar","value":"a\nb"})", "LRC text exceeds limits or contains an embedded line break/NUL"},
        {R"({"key":"oFFset","value":"12ms"})", "LRC offset must be a signed 32-bit millisecond integer"},
        {R"({"key":"offset","value":"+120"})", ""},
        {R"({"key":"offsets","value":"soon"})", ""},
        {R"({"key":"2b","value":""})", ""},
    };
    for (const Case &c : cases) {
        auto r = lrc::read_metadata_entry(*json::parse(c.entry));
        EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.entry;
    }
    // Offset selection ignores entries that are not valid metadata.
    json::Array tags{tag("offset", "5"), tag("offset", "x"), tag("ar", "a")};
    // The entry with value "x" is not a valid offset and is left out, so a single offset of 5
    // remains and there is no error about multiple offsets.
    EXPECT_EQ(lrc::require_single_offset(tags).value(), 5);
    // Having no offset is a success that holds an empty optional, which is different from an
    // error.
    EXPECT_EQ(lrc::require_single_offset(json::Array{}).value(), std::nullopt);
}

// Tags come before the cues, and a cue with empty text still gets its line.
TEST(LrcFormat, Lines) {
    auto text = lrc::format_lrc(format_request({cue(5025, "Hi"), cue(61000, "")}, {tag("ar", "Singer")}));
    EXPECT_EQ(text.value(), "[ar:Singer]\n[00:05.025]Hi\n[01:01.000]\n");

    // Minutes do not roll over into hours: 6000000 ms is 100 minutes, and the field grows past two
    // digits as needed. The offset value keeps its plus sign as given.
    text = lrc::format_lrc(format_request({cue(6000000, "a"), cue(4294967295u, "b")}, {tag("offset", "+120")}));
    EXPECT_EQ(text.value(), "[offset:+120]\n[100:00.000]a\n[71582:47.295]b\n");

    text = lrc::format_lrc(format_request({cue(0, "[live]x")}, {}));
    EXPECT_EQ(text.value(), "[00:00.000][live]x\n");
}

// Formatting applies the cue and metadata checks itself and reports the same sentences, so a
// caller need not run them first. The last row is built from parsed JSON because tag() cannot make
// an entry with a third member.
TEST(LrcFormat, Failures) {
    struct Case {
        json::Object request;
        std::string error;
    } cases[] = {
        {format_request({}, {tag("ar", "x")}), "LRC needs 1–4096 timed lines"},
        {format_request({cue(2, "a"), cue(1, "b")}, {}), "LRC cues must be chronological"},
        {format_request({cue(1, "[00:01.00]x")}, {}),
         "LRC line text cannot begin with another timestamp; use a reviewed alternative"},
        {format_request({cue(1, "a")}, {tag("offset", "1"), tag("Offset", "2")}),
         "Multiple LRC offsets require explicit resolution"},
        {format_request({cue(1, "a")}, repeated(129, tag("k", "v"))), "At most 128 LRC metadata tags are supported"},
        {format_request({cue(1, "a")}, {tag("ar", "x]")}), "LRC metadata cannot contain brackets"},
        {format_request({cue(1, "a")}, {tag("2024", "x")}), "Invalid LRC metadata key"},
        {format_request({cue(1, "a")}, {json::Value(json::Object(*json::parse_object(R"({"key":"a","value":"b","c":1})")))}),
         "LRC metadata requires only key and value"},
    };
    for (const Case &c : cases) {
        auto r = lrc::format_lrc(c.request);
        EXPECT_EQ(r ? std::string() : r.error(), c.error) << json::write(c.request).substr(0, 80);
    }
}

TEST(LrcFormat, SizeLimitNeedsLongMetadata) {
    json::Array tags;
    for (int i = 0; i < 128; ++i) {
        std::string key = "k" + std::to_string(i);
        // Pads the key to 64 bytes, the longest that is accepted; the number near the front keeps
        // the keys different.
        key.resize(64, 'x');
        tags.push_back(tag(key, std::string(1024, 'v')));
    }
    json::Array cues;
    // A start of 600000000 ms is minute 10000, which gives the stamp five minute digits. The texts
    // total 4096 * 16 = 65536 bytes, the most that parsing allows.
    for (int i = 0; i < 4096; ++i) cues.push_back(cue(600000000u + static_cast<unsigned>(i), std::string(16, 't')));
    EXPECT_EQ(lrc::format_lrc(format_request(cues, tags)).error(), "Formatted LRC exceeds 256 KiB");
    // With 123 tags the total is 134316 + 126976 = 261292 bytes, which fits. One more tag would
    // make 262384 and go over again.
    tags.erase(tags.begin() + 123, tags.end());
    auto fits = lrc::format_lrc(format_request(cues, tags));
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_LE(fits->size(), lrc::kMaxLrcBytes);
}

// Random cue texts drawn from characters that stress the line reader: brackets,
// angle brackets, colons, points, digits, spaces and non-ASCII text.
std::string random_text(std::mt19937 &rng, std::size_t max_len) {
    static const std::vector<std::string> pieces = {"a", "Z", " ", ":", ".", "[", "]", "<", ">", "0", "5",
                                                    "é", "愛", "🎤", "-", "_", "\t", "\"", "\\"};
    // The length counts pieces, not bytes: one piece can be four bytes of UTF-8, so 12 pieces can
    // reach 48 bytes. Zero is possible and gives an empty text.
    std::uniform_int_distribution<std::size_t> len(0, max_len), pick(0, pieces.size() - 1);
    std::string s;
    for (std::size_t n = len(rng); n > 0; --n) s += pieces[pick(rng)];
    return s;
}

TEST(LrcRoundTrip, FormatThenParseGivesTheSameCuesAndMetadata) {
    // The fixed seed makes a failing round repeatable with the same standard library.
    std::mt19937 rng(20240517);
    int checked = 0;
    for (int round = 0; round < 400; ++round) {
        json::Array cues;
        std::uniform_int_distribution<int> count(1, 40);
        std::uniform_int_distribution<std::uint32_t> step(0, 90000);
        // About one round in four starts within a million milliseconds of the 32-bit limit, so
        // that long stamps and the largest time get exercised.
        std::uint64_t t = std::uniform_int_distribution<std::uint32_t>(0, 3)(rng) == 0 ? 4294000000u : 0;
        for (int i = count(rng); i > 0; --i) {
            // The sum is made in 64 bits and then capped, so it cannot wrap round to a small time
            // and break the order. A step of zero, or several cues at the cap, gives equal times,
            // whose order must survive the round trip.
            t = std::min<std::uint64_t>(t + step(rng), UINT32_MAX);
            cues.push_back(cue(t, random_text(rng, 12)));
        }
        json::Array tags;
        static const char *keys[] = {"ar", "ti", "al", "by", "length", "re", "ve", "x-Custom_1", "offset"};
        bool has_offset = false;
        for (int i = std::uniform_int_distribution<int>(0, 5)(rng); i > 0; --i) {
            // The upper bound 8 is the last index of keys and must change together with that list.
            std::string key = keys[std::uniform_int_distribution<int>(0, 8)(rng)];
            std::string value = random_text(rng, 8);
            // Brackets are not allowed in metadata values, so they are removed here to keep the
            // tags from making the whole request fail.
            std::erase_if(value, [](char c) { return c == '[' || c == ']'; });
            if (key == "offset") {
                // A second offset would be refused as ambiguous, so it is dropped and the round
                // gets one tag fewer.
                if (has_offset) continue;
                has_offset = true;
                value = std::to_string(std::uniform_int_distribution<int>(-100000, 100000)(rng));
            }
            tags.push_back(tag(key, value));
        }
        json::Object request = format_request(cues, tags);
        auto text = lrc::format_lrc(request);
        // A random text can happen to start with a timestamp such as "[00:05]" or contain a word
        // time such as "<00:05>". Formatting then refuses the request, and the round ends without
        // being counted.
        if (!text) {
            // Only generated texts the checks refuse may fail, and then parse must refuse them too.
            EXPECT_NE(text.error(), "Formatted LRC exceeds 256 KiB");
            continue;
        }
        auto parsed = lrc::parse_lrc(*text);
        // A cue text such as "[a" is written as "[00:01.000][a". The parser looks for the end of
        // the second bracket and finds none, so the parse fails although formatting accepted the
        // cue.
        bool unclosed = false;
        for (const json::Value &c : cues) {
            const std::string_view s = c.get("text")->as_string();
            if (s.starts_with('[') && s.find(']') == std::string_view::npos) unclosed = true;
        }
        if (unclosed) {
            // The one documented exception: a cue text opening a bracket it never closes.
            ASSERT_FALSE(parsed);
            EXPECT_NE(parsed.error().find(": missing closing bracket"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(parsed) << *text << "\n" << parsed.error();
        EXPECT_EQ(*parsed->find("cues"), json::Value(cues)) << *text;
        EXPECT_EQ(*parsed->find("metadata"), json::Value(tags)) << *text;
        EXPECT_EQ(*parsed->find("reordered"), json::Value(false));
        // The expected offset is worked out from the original tags, not from the parsed reply, so
        // the two sides are independent. No offset must appear as null.
        auto offset = lrc::require_single_offset(tags).value();
        EXPECT_EQ(*parsed->find("offsetMs"), offset ? json::Value(*offset) : json::Value(nullptr));
        ++checked;
    }
    // Skipped rounds prove nothing about equality, so more than 100 of the 400 must have gone
    // through the full comparison.
    EXPECT_GT(checked, 100);
}

} // namespace
