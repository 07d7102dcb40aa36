#include "core/json.h"
#include "core/json_chunks.h"
#include "core/json_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <functional>
#include <latch>
#include <random>
#include <stdexcept>
#include <variant>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using json::Value;

struct ErrorCase {
    const char *text;
    const char *message;
};

TEST(JsonReader, ErrorSentencesWithLineAndColumn) {
    const ErrorCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e999", "number out of range at line 1 column 5"},
        {"-1e999", "number out of range at line 1 column 6"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\u00", "EOF while parsing a string at line 1 column 5"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1] x", "trailing characters at line 1 column 5"},
        {"{}\n\n  }", "trailing characters at line 3 column 3"},
        {"[\n1,\n  x]", "expected value at line 3 column 3"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
    };
    for (const auto &c : cases) {
        auto r = json::parse(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error(), c.message) << c.text;
    }
}

TEST(JsonReader, NestingLimit) {
    std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(json::parse(ok).has_value());
    std::string deep = std::string(128, '[') + std::string(128, ']');
    auto r = json::parse(deep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");
    // Objects and arrays count together.
    std::string mixed;
    for (int i = 0; i < 64; ++i) mixed += "{\"a\":[";
    auto m = json::parse(mixed);
    ASSERT_FALSE(m);
    EXPECT_NE(m.error().find("recursion limit exceeded"), std::string::npos);
}

TEST(JsonReader, NumberKinds) {
    struct Case {
        const char *text;
        json::Kind kind;
    };
    const Case cases[] = {
        {"0", json::Kind::UInt},
        {"18446744073709551615", json::Kind::UInt},
        {"18446744073709551616", json::Kind::Float},
        {"-1", json::Kind::Int},
        {"-9223372036854775808", json::Kind::Int},
        {"-9223372036854775809", json::Kind::Float},
        {"1.0", json::Kind::Float},
        {"1e2", json::Kind::Float},
        {"-0", json::Kind::Float},
        {"1e-400", json::Kind::Float},
    };
    for (const auto &c : cases) {
        auto r = json::parse(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error();
        EXPECT_EQ(r->kind(), c.kind) << c.text;
    }
    EXPECT_EQ(json::parse("-9223372036854775808")->as_int(), INT64_MIN);
    EXPECT_EQ(json::parse("18446744073709551615")->as_uint(), UINT64_MAX);
    EXPECT_EQ(json::parse("1e-400")->as_float(), 0.0);
}

// Floats read bit for bit as the general conversion reads them, on both sides
// of every limit of the short-decimal road (19 digits, 2^53, exponent 22).
TEST(JsonReader, FloatsReadAsTheGeneralConversionReadsThem) {
    auto expectSame = [](const std::string &text) {
        auto r = json::parse(text);
        ASSERT_TRUE(r) << text << ": " << r.error();
        double want = 0;
        std::from_chars(text.data(), text.data() + text.size(), want);
        const double got = r->kind() == json::Kind::Float ? r->as_float() : std::nan("");
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << text << " read as " << got << ", not " << want;
    };
    for (const char *text : {"0.1", "-0.0", "0.0", "-123.25", "1234.5e0", "9007199254740992.0", "9007199254740993.0",
                             "9007199254740995e0", "1234567890123456789.0", "12345678901234567890.0",
                             "0.0000000000000000001", "1e22", "1e23", "-1e-22", "1e-23", "123456789e-22",
                             "4.35e-20", "1E+2", "1e-0", "5e-324", "1.7976931348623157e308", "0.30000000000000004",
                             "1e000000000000000000000005", "2.2250738585072011e-308"})
        expectSame(text);
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        std::string text = random() % 2 ? "-" : "";
        const int whole = static_cast<int>(random() % 12), fraction = static_cast<int>(random() % 12);
        text += std::to_string(random() % 10);
        for (int k = 0; k < whole; ++k) text.push_back(static_cast<char>('0' + random() % 10));
        if (text.size() > 1 + (text[0] == '-') && text[text[0] == '-'] == '0') text[text[0] == '-'] = '1';
        text.push_back('.');
        text.push_back(static_cast<char>('0' + random() % 10));
        for (int k = 0; k < fraction; ++k) text.push_back(static_cast<char>('0' + random() % 10));
        if (random() % 2) text += "e" + std::to_string(static_cast<int>(random() % 61) - 30);
        expectSame(text);
    }
}

TEST(JsonReader, RepeatedKeyKeepsFirstPositionAndLastValue) {
    // Members "k0":v0, "k1":1 .. "k<n-1>":n-1, without the closing brace.
    auto members = [](int n, std::string_view v0) {
        std::string text = R"({"k0":)" + std::string(v0);
        for (int i = 1; i < n; ++i) text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
        return text;
    };
    struct Case {
        std::string text;
        std::string written;
        std::size_t size;
        std::string_view key;
        std::uint64_t last;
    };
    // Past 32 members the reader finds a repeat through a map instead of a scan.
    const Case cases[] = {
        {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})", 2, "a", 3},
        {members(33, "0") + R"(,"k0":99})", members(33, "99") + "}", 33, "k0", 99},
        {members(40, "0") + R"(,"k0":99})", members(40, "99") + "}", 40, "k0", 99},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        auto r = json::parse(c.text);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(json::write(*r), c.written);
        EXPECT_EQ(r->as_object().size(), c.size);
        // The lookup sees the last value, not a stale first member.
        EXPECT_EQ(*r->as_object().find(c.key), json::Value(c.last));
    }
    // Random objects of short and long keys, many repeated, against a
    // reference that keeps first positions and last values.
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        const int distinct = 1 + static_cast<int>(random() % 40), count = 1 + static_cast<int>(random() % 60);
        std::vector<std::pair<std::string, int>> expected;
        std::string text = "{";
        for (int i = 0; i < count; ++i) {
            const auto which = random() % static_cast<unsigned>(distinct);
            const std::string key = (which % 3 ? "k" : "a key longer than an inline one ") + std::to_string(which);
            text += (i ? ",\"" : "\"") + key + "\":" + std::to_string(i);
            auto at = std::find_if(expected.begin(), expected.end(), [&](const auto &e) { return e.first == key; });
            if (at == expected.end())
                expected.emplace_back(key, i);
            else
                at->second = i;
        }
        text += "}";
        std::string written = "{";
        for (std::size_t i = 0; i < expected.size(); ++i)
            written += (i ? ",\"" : "\"") + expected[i].first + "\":" + std::to_string(expected[i].second);
        EXPECT_EQ(json::write(*json::parse(text)), written + "}") << text;
    }
}

TEST(JsonReader, StringsAndEscapes) {
    auto r = json::parse(R"(["\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "\u0000"])");
    ASSERT_TRUE(r) << r.error();
    const auto &a = r->as_array();
    EXPECT_EQ(a[0].as_string(), "\"\\/\b\f\n\r\t");
    EXPECT_EQ(a[1].as_string(), "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(a[2].as_string(), std::string(1, '\0'));
}

// Keys and strings of every length around the inline limits, with an escape
// or a non-ASCII character at every place, followed by more text (short text
// is read from the 16 bytes after its quote) or ending the document: each
// reads as its decoded text, and a repeated key is found as the same key.
TEST(JsonReader, ShortKeysAndStringsAtEveryLength) {
    struct Special {
        const char *written, *decoded;
    };
    const Special specials[] = {{"", ""}, {"\\n", "\n"}, {"\\\"", "\""}, {"\\u0001", "\x01"}, {"\xC3\xA9", "\xC3\xA9"}};
    for (std::size_t length = 0; length <= 17; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
            for (const Special &sp : specials) {
                std::string written, decoded;
                for (std::size_t i = 0; i < length; ++i) {
                    if (i == at) {
                        written += sp.written;
                        decoded += sp.decoded;
                    }
                    written.push_back(static_cast<char>('a' + i));
                    decoded.push_back(static_cast<char>('a' + i));
                }
                for (const std::string &tail : {std::string(R"(,"more":"text to read past the short strings"})"),
                                               std::string("}")}) {
                    const std::string text = "{\"" + written + "\":\"" + written + "\",\"" + written + "\":[\"" +
                                             written + "\"]" + tail;
                    SCOPED_TRACE(text);
                    auto r = json::parse(text);
                    ASSERT_TRUE(r) << r.error();
                    const json::Object &o = r->as_object();
                    ASSERT_EQ(o.size(), tail == "}" ? 1u : 2u);
                    EXPECT_TRUE(o.members()[0].key == json::Key(decoded));
                    ASSERT_TRUE(o.find(decoded));
                    EXPECT_EQ(o.find(decoded)->as_array()[0].as_string(), decoded);
                    EXPECT_EQ(json::write(*r), "{" + json::write(json::Value(decoded)) + ":[" +
                                                  json::write(json::Value(decoded)) + "]" +
                                                  (tail == "}" ? "" : tail.substr(0, tail.size() - 1)) + "}");
                }
            }
        }
    }
}

TEST(JsonReader, ObjectTwinNamesWhatItFound) {
    const ErrorCase cases[] = {
        {"[1]", "invalid type: sequence, expected a map at line 1 column 1"},
        {"\"abc\"", "invalid type: string \"abc\", expected a map at line 1 column 5"},
        {"5", "invalid type: integer `5`, expected a map at line 1 column 1"},
        {"-5", "invalid type: integer `-5`, expected a map at line 1 column 2"},
        {"1.5", "invalid type: floating point `1.5`, expected a map at line 1 column 3"},
        {"true", "invalid type: boolean `true`, expected a map at line 1 column 4"},
        {"null", "invalid type: null, expected a map at line 1 column 4"},
        // White space after the value does not move the position.
        {"5 \n", "invalid type: integer `5`, expected a map at line 1 column 1"},
        {"\"a\"  ", "invalid type: string \"a\", expected a map at line 1 column 3"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{} 1", "trailing characters at line 1 column 4"},
    };
    for (const auto &c : cases) {
        auto r = json::parse_object(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.message) << c.text;
    }
    auto ok = json::parse_object(" {\"k\":[]} ");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 1u);
}

TEST(JsonWriter, CompactWithExactEscaping) {
    json::Object o;
    o.set("q", "a\"b\\c/d");
    o.set("c", std::string("\b\t\n\f\r\x01\x1f\x7f", 8));
    o.set("u", "\xC3\xA9");
    EXPECT_EQ(json::write(o), "{\"q\":\"a\\\"b\\\\c/d\",\"c\":\"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\",\"u\":\"\xC3\xA9\"}");
}

// Strings are copied a word at a time with the tail taken as an overlapping
// last word: every length around the word size, with an escape at every place
// (or none), through the tree writer and the piecewise writer, against a
// byte-by-byte escaper.
TEST(JsonWriter, EscapesAtEveryPlaceOfShortAndWordSizedStrings) {
    auto expected = [](std::string_view s) {
        std::string out = "\"";
        for (char c : s) {
            if (c == '"') out += "\\\"";
            else if (c == '\\') out += "\\\\";
            else if (c == '\n') out += "\\n";
            else if (c == '\x01') out += "\\u0001";
            else out += c;
        }
        return out + "\"";
    };
    for (std::size_t length = 0; length <= 26; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
            for (char special : {'"', '\\', '\n', '\x01'}) {
                std::string s(length, 'x');
                for (std::size_t i = 0; i < length; ++i) s[i] = static_cast<char>('a' + i % 26);
                if (at < length) s[at] = special;
                // and a second one at the end, after a run shorter than a word
                std::string twice = s;
                if (length > 0 && at + 1 < length) twice[length - 1] = special;
                EXPECT_EQ(json::write(json::Value(twice)), expected(twice)) << length << " " << at;
                EXPECT_EQ(json::write(json::Value(s)), expected(s)) << length << " " << at;
                json::Object keyed;
                keyed.set(twice, json::Value(1u));
                EXPECT_EQ(json::write(keyed), "{" + expected(twice) + ":1}") << length << " " << at;
                std::string piecewise = "[1";
                {
                    json::Writer w(piecewise);
                    w.string(s);
                }
                EXPECT_EQ(piecewise, "[1" + expected(s)) << length << " " << at;
            }
        }
    }
}

TEST(JsonWriter, FloatsKeepAFractionOrExponent) {
    struct Case {
        double value;
        const char *text;
    };
    const Case cases[] = {
        {1.0, "1.0"},      {0.1, "0.1"},       {1e100, "1e100"},   {1.5e-7, "1.5e-7"},
        {-2.5, "-2.5"},    {0.0, "0.0"},       {-0.0, "-0.0"},     {123456.789, "123456.789"},
        {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {0.00001, "0.00001"}, {1e-6, "1e-6"},
        {1.7976931348623157e308, "1.7976931348623157e308"}, {5e-324, "5e-324"},
    };
    for (const auto &c : cases) {
        std::string out;
        json::write_double_to(out, c.value);
        EXPECT_EQ(out, c.text);
        auto back = json::parse(out);
        ASSERT_TRUE(back) << out;
        EXPECT_EQ(back->as_float(), c.value) << out;
    }
}

// Values with few decimals take a short cut to their digits; across the
// magnitudes where it applies and just past them, the text must carry exactly
// the shortest digits std::to_chars finds and read back to the same double.
TEST(JsonWriter, FewDecimalsGiveTheShortestDigits) {
    auto significant = [](std::string text) {
        if (auto e = text.find('e'); e != std::string::npos) text.resize(e);
        std::erase_if(text, [](char c) { return c == '-' || c == '.'; });
        text.erase(0, text.find_first_not_of('0'));
        text.erase(text.find_last_not_of('0') + 1);
        return text;
    };
    std::mt19937_64 random(30);
    std::vector<double> values = {0.5, 0.25, 0.001, 0.3, 1.001, 9.999, 10.01, 4503599627370495.0,
                                  4503599627370496.0, 450359962737049.5, 45035996273704.95, 0.1 + 0.2};
    const double powers[] = {1, 10, 100, 1000, 10000};
    for (int i = 0; i < 20000; ++i) {
        const auto n = static_cast<double>(random() >> (11 + random() % 50));
        values.push_back(n / powers[random() % 5]);
        values.push_back(std::nextafter(n / powers[random() % 5], 0.0));
    }
    for (double d : values) {
        for (double v : {d, -d}) {
            if (v == 0) continue;
            std::string out;
            json::write_double_to(out, v);
            char buf[64];
            const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
            ASSERT_EQ(significant(out), significant(std::string(buf, r.ptr))) << out;
            double back = 0;
            std::from_chars(out.data(), out.data() + out.size(), back);
            ASSERT_EQ(back, v) << out;
        }
    }
}

// A default string view holds no storage at all (a null pointer); it is
// still the empty string, for keys and values alike.
TEST(JsonWriter, EmptyViewWithoutStorage) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key(std::string_view{});
    w.string(std::string_view{});
    w.end_object();
    EXPECT_EQ(out, R"({"":""})");
}

TEST(JsonWriter, RoundTripsThroughTheReader) {
    const char *text = R"({"a":[1,-2,3.25,true,false,null,"x"],"b":{"c":{}},"d":[],"e":18446744073709551615})";
    auto v = json::parse(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(json::write(*v), text);
}

// The piecewise writer places the separators itself, across nesting, empty
// containers and whole trees, and gives the bytes json::write gives.
TEST(JsonWriter, PiecewiseTextIsTheTreeWritten) {
    const auto tree = json::parse(R"({"a":[],"b":{},"c":[{"d":[1,[true,null]],"e":"q\"\n"},{}],"f":{"g":[[]]},"h":1.5})");
    ASSERT_TRUE(tree);
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.end_array();
    w.key("b");
    w.begin_object();
    w.end_object();
    w.key("c");
    w.begin_array();
    w.begin_object();
    w.key("d");
    w.begin_array();
    w.number(1);
    w.value(*json::parse("[true,null]"));
    w.end_array();
    w.key("e");
    w.string("q\"\n");
    w.end_object();
    w.value(json::Object{});
    w.end_array();
    w.key("f");
    w.begin_object();
    w.key("g");
    w.begin_array();
    char *nested = w.place(2);
    std::memcpy(nested, "[]", 2);
    w.placed(nested + 2);
    w.end_array();
    w.end_object();
    w.key("h");
    w.value(1.5);
    w.end_object();
    EXPECT_EQ(out, json::write(*tree));

    std::string scalars;
    json::Writer list(scalars);
    list.begin_array();
    list.boolean(false);
    list.null();
    list.string("");
    list.number(18446744073709551615u);
    list.end_array();
    EXPECT_EQ(scalars, R"([false,null,"",18446744073709551615])");

    // A placed value, long enough to move the string, is the whole text.
    std::string appended;
    {
        json::Writer last(appended);
        const std::string text = "\"" + std::string(4096, 'x') + "\"";
        char *at = last.place(text.size());
        std::memcpy(at, text.data(), text.size());
        last.placed(at + text.size());
    }
    EXPECT_EQ(appended, "\"" + std::string(4096, 'x') + "\"");
}

// The one-pass rewrite gives the text the tree road gives, and stands aside
// (nothing) wherever the tree road has more to say: faults, repeated keys,
// nesting past the limit.
TEST(JsonRewrite, GivesTheTreeTextOrStandsAside) {
    const std::string deep = std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
    const std::string too_deep = "[" + deep + "]";
    const std::string wide = [] {
        std::string t = "{";
        for (int i = 0; i < 40; ++i) t += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        return t + "\"k7\":true}";
    }();
    // Keys with escapes are compared by what they stand for, in small and
    // large objects alike.
    const std::string wide_escaped = wide.substr(0, wide.size() - 10) + R"("\u006b7":true})";
    const std::string escaped_twin = R"({"a":1,"\u0061":3})";
    // Compact text longer than its input (the string it is written into
    // grows), and input mostly white space (the room left is given back).
    const std::string longer = [] {
        std::string t = "[1e15";
        for (int i = 0; i < 3000; ++i) t += ",1E2,-0,1e15";
        return t + "]";
    }();
    const std::string spacious = "[" + std::string(100000, ' ') + "1," + std::string(100000, '\n') + "2]";
    const std::string texts[] = {
        longer, spacious,
        R"( {"a" : [1, -2, 3.25, -0, 1e2, 18446744073709551616, -9223372036854775808, -9223372036854775809]} )",
        R"(["\u00e9\/\n\ud83d\ude00", "", {}, [], null, true, false, {"":{"":[]}}])",
        R"("just a string")", "0", "-0.0", "1E400", "[1,]", "[1 2]", "{\"a\":1,}", "{\"a\" 1}", "{1:2}",
        R"({"a":1,"b":2,"a":3})", "nul", "[tru]", "\"\x01\"", "\"\\x\"", "01", "[\"a\"] x", "", " ",
        "\"\xC3\"", deep, too_deep, wide, wide_escaped, escaped_twin,
        R"({"\u0061":1,"b":{"\n":2,"c\"":{"x\t":3,"\u00e9":[]}},"a\u00e9":4,"\u00e9":5})",
    };
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        const auto tree = json::parse(text);
        const auto rewritten = json::rewrite(text);
        if (rewritten) {
            ASSERT_TRUE(tree);
            EXPECT_EQ(*rewritten, json::write(*tree));
            EXPECT_LE(rewritten->capacity(), 2 * rewritten->size() + 4096);
        }
        // Every valid text without repeated keys within the limit takes the one pass.
        const bool repeats = text.find(R"("a":3)") != std::string::npos || text == wide || text == wide_escaped ||
                             text == escaped_twin;
        EXPECT_EQ(rewritten.has_value(), tree.has_value() && !repeats) << (tree ? "" : tree.error());
    }
}

TEST(JsonEquality, IgnoresKeyOrderButNotNumberKind) {
    EXPECT_EQ(*json::parse(R"({"a":1,"b":[1,2]})"), *json::parse(R"({"b":[1,2],"a":1})"));
    EXPECT_FALSE(*json::parse("1") == *json::parse("1.0"));
    EXPECT_FALSE(*json::parse("[1,2]") == *json::parse("[2,1]"));
    EXPECT_FALSE(*json::parse(R"({"a":1})") == *json::parse(R"({"a":1,"b":1})"));
    EXPECT_FALSE(Value(std::uint64_t{1}) == Value(std::int64_t{1}));
}

TEST(JsonObject, LargeObjectsStayInOrderAndFindable) {
    json::Object o;
    for (int i = 0; i < 100; ++i) o.set("k" + std::to_string(i), i);
    o.set("k5", "replaced");
    EXPECT_EQ(o.size(), 100u);
    EXPECT_EQ(o.members()[5].value.as_string(), "replaced");
    EXPECT_TRUE(o.erase("k0"));
    EXPECT_EQ(o.find("k99")->as_uint(), 99u);
    EXPECT_EQ(o.members().front().key, "k1");
    json::Object copy = o;
    EXPECT_EQ(copy.find("k50")->as_uint(), 50u);
    EXPECT_EQ(copy, o);
}

// Text sits inside a value up to 14 bytes and inside a key up to 15; longer
// text has a block of its own. Every length around those limits, with a NUL
// and a high byte in it, must survive each way a value or key is made, copied,
// moved and compared.
TEST(JsonValue, TextAndKeysAroundTheInlineLimits) {
    for (std::size_t n = 0; n <= 40; ++n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text.push_back(static_cast<char>(i == 3 ? '\0' : 'a' + i % 26));
        if (n > 6) text[5] = '\xC3', text[6] = '\xA9';
        SCOPED_TRACE(n);

        Value v(text);
        EXPECT_EQ(v.as_string(), text);
        Value copied = v;
        Value moved = std::move(copied);
        EXPECT_EQ(moved.as_string(), text);
        EXPECT_TRUE(copied.is_null());
        Value assigned = 7;
        assigned = moved;
        EXPECT_EQ(assigned.as_string(), text);
        assigned = Value(json::Array{Value(text)});
        EXPECT_EQ(assigned.as_array()[0].as_string(), text);

        json::Key key(text);
        EXPECT_EQ(key.view(), text);
        json::Key key_copy = key;
        json::Key key_moved = std::move(key_copy);
        EXPECT_TRUE(key_copy.empty());
        EXPECT_TRUE(key_moved == key);
        EXPECT_TRUE(key_moved == std::string_view(text));
        json::Key other(text + "x");
        EXPECT_FALSE(other == key);
        if (n > 0) {
            std::string changed = text;
            changed.back() = '!';
            EXPECT_FALSE(json::Key(changed) == key);
        }

        json::Object o;
        o.set(json::Key(text), Value(text));
        o.set(json::Key(text + "x"), 1);
        EXPECT_EQ(o.find(text)->as_string(), text);
        const auto back = json::parse(json::write(o));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, Value(o));
    }
}

// Growing a list or an object moves its elements: a value taken from the same
// container must be read before that happens.
TEST(JsonValue, EditsFromTheContainersOwnElements) {
    const std::string long_text(40, 'z');
    for (std::size_t n = 1; n <= 9; ++n) {
        SCOPED_TRACE(n);
        json::Array a;
        for (std::size_t i = 0; i < n; ++i) a.push_back(Value(long_text + std::to_string(i)));
        json::Array b = a, c = a, d = a;
        a.push_back(a[0]);
        EXPECT_EQ(a.back().as_string(), long_text + "0");
        b.push_back(std::move(b[0]));
        EXPECT_EQ(b.back().as_string(), long_text + "0");
        EXPECT_TRUE(b[0].is_null());
        c.emplace_back(c.back());
        EXPECT_EQ(c.back().as_string(), c[n - 1].as_string());
        d.insert(d.begin(), d.back());
        EXPECT_EQ(d.front().as_string(), long_text + std::to_string(n - 1));
        EXPECT_EQ(d.size(), n + 1);
    }

    Value v = *json::parse(R"([{"a":[1,"a long text of more than fourteen bytes"]},2])");
    v = v.as_array()[0];
    EXPECT_EQ(json::write(v), R"({"a":[1,"a long text of more than fourteen bytes"]})");
    v = std::move(v.as_object().find("a")->as_array()[1]);
    EXPECT_EQ(v.as_string(), "a long text of more than fourteen bytes");

    json::Object o;
    for (int i = 0; i < 4; ++i) o.set("member number " + std::to_string(i), "value " + std::to_string(i));
    o.set("copy", o.members()[2].value);
    EXPECT_EQ(o.find("copy")->as_string(), "value 2");
}

// Random edits of a list beside a vector of the same texts.
TEST(JsonValue, ListEditsMatchAVector) {
    std::mt19937 random(7);
    json::Array a;
    std::vector<std::string> model;
    for (int step = 0; step < 3000; ++step) {
        const std::string text = std::string(random() % 30, 'q') + std::to_string(step);
        switch (random() % 6) {
        case 0:
        case 1:
            a.push_back(Value(text));
            model.push_back(text);
            break;
        case 2: {
            const std::size_t at = model.empty() ? 0 : random() % (model.size() + 1);
            a.insert(a.begin() + at, Value(text));
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), text);
            break;
        }
        case 3:
            if (!model.empty()) {
                const std::size_t at = random() % model.size();
                const std::size_t len = std::min<std::size_t>(random() % 4, model.size() - at);
                a.erase(a.begin() + at, a.begin() + at + len);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(at),
                            model.begin() + static_cast<std::ptrdiff_t>(at + len));
            }
            break;
        case 4:
            if (!model.empty()) {
                a.pop_back();
                model.pop_back();
            }
            break;
        default:
            if (random() % 50 == 0) {
                a.clear();
                model.clear();
            }
        }
        ASSERT_EQ(a.size(), model.size());
    }
    for (std::size_t i = 0; i < model.size(); ++i) EXPECT_EQ(a[i].as_string(), model[i]);
    EXPECT_THROW((void)a.at(model.size()), std::out_of_range);
}

// Objects past 64 members keep an index of their keys; it must follow every
// growth, removal and copy.
TEST(JsonValue, LargeObjectIndexFollowsEveryEdit) {
    json::Object o;
    for (int i = 0; i < 300; ++i) o.append(std::string(i % 20, 'k') + std::to_string(i), i);
    for (int i = 0; i < 300; i += 3) ASSERT_TRUE(o.erase(std::string(i % 20, 'k') + std::to_string(i)));
    for (int i = 0; i < 300; ++i) {
        const std::string key = std::string(i % 20, 'k') + std::to_string(i);
        const Value *found = o.find(key);
        if (i % 3 == 0) {
            EXPECT_EQ(found, nullptr) << key;
        } else {
            ASSERT_NE(found, nullptr) << key;
            EXPECT_EQ(found->as_uint(), static_cast<std::uint64_t>(i));
        }
    }
    json::Object copy = o;
    copy.set("k1", "replaced");
    EXPECT_EQ(copy.find("k1")->as_string(), "replaced");
    EXPECT_EQ(o.find("k1")->as_uint(), 1u);
    json::Object moved = std::move(copy);
    EXPECT_EQ(moved.find("kkkkkkkkkkkkkkkkkkk299")->as_uint(), 299u);
    EXPECT_EQ(moved.size(), 200u);
}

TEST(JsonValue, AccessToAnotherKindThrows) {
    const Value text("abc"), number(1), list(json::Array{});
    EXPECT_THROW((void)text.as_uint(), std::bad_variant_access);
    EXPECT_THROW((void)number.as_string(), std::bad_variant_access);
    EXPECT_THROW((void)list.as_object(), std::bad_variant_access);
    EXPECT_EQ(number.if_string(), std::nullopt);
    EXPECT_EQ(list.if_object(), nullptr);
}

// A read document keeps its text and blocks in one arena. Whatever leaves the
// document (moved out, grown, copied) must stay whole after the document is
// gone; under the sanitizers a slip shows as a use after free or a leak.
TEST(JsonDocument, WhatLeavesTheDocumentOutlivesIt) {
    const std::string long_text = "a text of more than fourteen bytes";
    const std::string long_key = "a key of more than fifteen bytes";
    const std::string text = R"({"list":[1,")" + long_text + R"(",{"inner":")" + long_text + R"("}],")" + long_key +
                             R"(":{"x":")" + long_text + R"("},"number":-2.5})";
    json::Value moved_list, moved_object, moved_text, copied;
    std::vector<json::Value> constructed; // moves through the move constructor
    json::Key moved_key;
    json::Array grown;
    json::Object edited;
    {
        json::Value doc = *json::parse(text);
        json::Object &o = doc.as_object();
        moved_list = std::move(*o.find("list"));
        moved_text = std::move(moved_list.as_array()[1]);
        json::Value fourth = *json::parse(text);
        for (json::Value &v : fourth.as_object().find("list")->as_array()) constructed.push_back(std::move(v));
        for (json::Member &m : o)
            if (m.key == long_key) {
                moved_key = std::move(m.key);
                moved_object = std::move(m.value);
            }
        copied = *json::parse(text);
        json::Value again = *json::parse(text);
        grown = std::move(again.as_object().find("list")->as_array());
        grown.push_back(json::Value(long_text + " and more"));
        json::Value third = *json::parse(text);
        edited = std::move(third.as_object());
        edited.set("added", json::Value(long_text));
        EXPECT_TRUE(edited.erase("number"));
    }
    EXPECT_EQ(moved_text.as_string(), long_text);
    ASSERT_EQ(constructed.size(), 3u);
    EXPECT_EQ(constructed[1].as_string(), long_text);
    EXPECT_EQ(constructed[2].as_object().find("inner")->as_string(), long_text);
    EXPECT_EQ(json::write(moved_list), R"([1,null,{"inner":")" + long_text + R"("}])");
    EXPECT_EQ(moved_key.view(), long_key);
    EXPECT_EQ(json::write(moved_object), R"({"x":")" + long_text + R"("})");
    EXPECT_EQ(json::write(copied), text);
    EXPECT_EQ(grown.size(), 4u);
    EXPECT_EQ(grown[2].as_object().find("inner")->as_string(), long_text);
    EXPECT_EQ(grown[3].as_string(), long_text + " and more");
    EXPECT_EQ(json::write(edited), R"({"list":[1,")" + long_text + R"(",{"inner":")" + long_text + R"("}],")" +
                                       long_key + R"(":{"x":")" + long_text + R"("},"added":")" + long_text + R"("})");
}

// Values put into a read document in place, and edits of its large objects.
TEST(JsonDocument, EditsInsideTheDocument) {
    std::string text = "{";
    for (int i = 0; i < 100; ++i) text += (i ? "," : "") + std::string("\"member ") + std::to_string(i) + "\":[" + std::to_string(i) + "]";
    text += "}";
    json::Value doc = *json::parse(text);
    json::Object &o = doc.as_object();
    EXPECT_EQ(o.find("member 77")->as_array()[0].as_uint(), 77u);
    o.find("member 5")->as_array()[0] = json::Value(std::string(100, 'x'));
    o.set("member 6", json::Value(json::Array{json::Value(std::string(50, 'y'))}));
    EXPECT_TRUE(o.erase("member 0"));
    EXPECT_EQ(o.find("member 99")->as_array()[0].as_uint(), 99u);
    EXPECT_EQ(o.find("member 5")->as_array()[0].as_string(), std::string(100, 'x'));
    EXPECT_EQ(o.find("member 6")->as_array()[0].as_string(), std::string(50, 'y'));
    EXPECT_EQ(o.find("member 0"), nullptr);
    EXPECT_EQ(o.size(), 99u);
    const json::Value copy = doc;
    doc = json::Value(); // the document and its arena go; the copy owns its own
    EXPECT_EQ(copy.as_object().find("member 98")->as_array()[0].as_uint(), 98u);
}

// Large documents read and written one after the other (and on several
// threads at once) take the chunks earlier ones gave back: each must come out
// as it went in, whatever the chunk held before.
TEST(JsonDocument, LargeDocumentsOneAfterTheOther) {
    auto document = [](int seed) {
        std::string text = "[";
        for (int i = 0; i < 6000; ++i) {
            if (i) text += ",";
            text += R"({"id":)" + std::to_string(seed * 100000 + i) + R"(,"title":"Title \"number\" )" +
                    std::to_string(i * seed) + R"( with some more words","gain":-)" + std::to_string(i % 97) +
                    R"(.25,"tags":["a","b",null,true],"a key of more than fifteen bytes":{"x":[]}})";
        }
        return text + "]";
    };
    auto round = [&](int seed) {
        const std::string text = document(seed);
        auto v = json::parse(text);
        if (!v) return false;
        return json::write(*v) == text && json::write(*json::parse(json::write(*v))) == text;
    };
    for (int seed = 1; seed <= 4; ++seed) EXPECT_TRUE(round(seed)) << seed;
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 3; ++k) good += round(10 + t * 3 + k);
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(good.load(), 12);
}

#if defined(__SANITIZE_ADDRESS__)
#define LYRO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LYRO_TEST_ASAN 1
#endif
#endif

// A kept chunk comes back for the next request of its size, the most recent
// first, whatever other sizes came and went meanwhile.
TEST(JsonChunks, KeptChunksComeBackNewestFirst) {
#ifdef LYRO_TEST_ASAN
    GTEST_SKIP() << "the sanitizer build keeps nothing";
#else
    namespace chunks = json::detail::chunks;
    const std::size_t size = std::size_t{3} << 20; // a size no document here uses
    unsigned char *a = chunks::take(size);
    unsigned char *b = chunks::take(size);
    chunks::give(a, size);
    chunks::give(b, size);
    unsigned char *other = chunks::take(size + 4096);
    chunks::give(other, size + 4096);
    EXPECT_EQ(chunks::take(size), b);
    EXPECT_EQ(chunks::take(size), a);
    chunks::give(a, size);
    chunks::give(b, size);
#endif
}

// Large chunks are kept for the next document, except in the sanitizer build:
// there a value left pointing into a document that is gone must be reported
// even after a later document or write of the same size came along.
TEST(JsonDocument, AUseAfterTheDocumentIsCaught) {
#ifndef LYRO_TEST_ASAN
    GTEST_SKIP() << "only the address sanitizer build can tell";
#else
    std::string text = "[";
    for (int i = 0; i < 20000; ++i) text += (i ? "," : "") + std::string(R"("a text of more than fourteen bytes")");
    text += "]";
    const std::pair<const char *, std::function<void()>> afterwards[] = {
        {"nothing", [] {}},
        {"the same document read again", [&] { (void)json::parse(text); }},
        {"a large value written", [&] { (void)json::write(*json::parse(text)); }},
    };
    for (const auto &[what, then] : afterwards) {
        SCOPED_TRACE(what);
        EXPECT_DEATH(
            {
                const char *inside = nullptr;
                {
                    json::Value doc = *json::parse(text);
                    inside = doc.as_array()[19999].as_string().data();
                }
                then();
                std::printf("%c\n", *static_cast<const volatile char *>(inside));
            },
            "use-after-free");
    }
#endif
}

// A read document that was never edited is dropped without a walk of its
// elements; every way of reaching an element to change it must end that, or
// what was put inside would leak (the leak checker of the sanitizer build
// judges), and every such value must read back as put.
TEST(JsonDocument, EveryWayToEditAReadDocumentIsFreed) {
    const std::string text = R"([{"list":[1,2,3],"name":"a text of more than fourteen bytes"},[4,5],{"x":{"y":[6]}}])";
    const json::Value owned(std::string(40, 'o'));
    using Edit = std::function<void(json::Value &)>;
    const std::pair<const char *, Edit> edits[] = {
        {"operator[]", [&](json::Value &d) { d.as_array()[1].as_array()[0] = owned; }},
        {"at", [&](json::Value &d) { d.as_array().at(1).as_array().at(1) = owned; }},
        {"front", [&](json::Value &d) { d.as_array().front().as_object().set("name", owned); }},
        {"back", [&](json::Value &d) { d.as_array().back().as_object().find("x")->as_object().append("z", owned); }},
        {"data", [&](json::Value &d) { d.as_array().data()[1].as_array().data()[0] = owned; }},
        {"begin", [&](json::Value &d) { *d.as_array()[1].as_array().begin() = owned; }},
        {"end", [&](json::Value &d) { d.as_array()[1].as_array().end()[-1] = owned; }},
        {"range", [&](json::Value &d) {
             for (json::Value &v : d.as_array()[1].as_array()) v = owned;
         }},
        {"member", [&](json::Value &d) {
             for (json::Member &m : d.as_array()[0].as_object()) m.value = owned;
         }},
        {"if_object", [&](json::Value &d) { d.as_array()[2].if_object()->set("new", owned); }},
        {"push_back", [&](json::Value &d) { d.as_array()[0].as_object().find("list")->as_array().push_back(owned); }},
        {"emplace_back", [&](json::Value &d) { d.as_array()[1].as_array().emplace_back(owned); }},
        {"insert", [&](json::Value &d) { d.as_array().insert(d.as_array().begin(), owned); }},
        {"moved out and back", [&](json::Value &d) {
             json::Value taken = std::move(d.as_array()[2]);
             d.as_array()[1] = std::move(taken);
             d.as_array()[2] = owned;
         }},
    };
    // The same on a document large enough for its chunks to be kept.
    const std::string padded = [&] {
        std::string t = text;
        std::string pad = R"("pad":[)";
        for (int i = 0; i < 3000; ++i) pad += (i ? "," : "") + std::string(R"("a text of more than fourteen bytes")");
        return t.insert(t.find(R"("name")"), pad + "],");
    }();
    for (const std::string *source : {&text, &padded}) {
        for (const auto &[what, edit] : edits) {
            SCOPED_TRACE(what);
            json::Value doc = *json::parse(*source);
            edit(doc);
            EXPECT_NE(json::write(doc).find(std::string(40, 'o')), std::string::npos);
        }
    }
    // Edits that take values away, with an owned value put in first.
    const std::pair<const char *, Edit> removals[] = {
        {"pop_back", [](json::Value &d) { d.as_array()[1].as_array().pop_back(); }},
        {"clear", [](json::Value &d) { d.as_array()[1].as_array().clear(); }},
        {"erase", [](json::Value &d) { d.as_array()[1].as_array().erase(d.as_array()[1].as_array().begin()); }},
        {"erase key", [](json::Value &d) { d.as_array()[0].as_object().erase("list"); }},
        {"swap", [](json::Value &d) { std::swap(d.as_array()[0], d.as_array()[1]); }},
        {"root moved out", [](json::Value &d) {
             json::Array root = std::move(d.as_array());
             root.push_back(json::Value(std::string(40, 'r')));
             d = json::Value(std::move(root));
         }},
    };
    for (const std::string *source : {&text, &padded}) {
        for (const auto &[what, edit] : removals) {
            SCOPED_TRACE(what);
            json::Value doc = *json::parse(*source);
            doc.as_array()[1].as_array().push_back(owned);
            edit(doc);
            (void)json::write(doc);
        }
    }
    // A large object (its keys indexed) edited in place and by erasure.
    std::string large = "{";
    for (int i = 0; i < 100; ++i) large += (i ? ",\"" : "\"") + std::string("member ") + std::to_string(i) + "\":[1]";
    large += "}";
    for (const bool erase_too : {false, true}) {
        json::Value doc = *json::parse(large);
        doc.as_object().set("member 7", owned);
        doc.as_object().set("added", owned);
        if (erase_too) {
            EXPECT_TRUE(doc.as_object().erase("member 3"));
        }
        EXPECT_EQ(*doc.as_object().find("member 7"), owned);
    }
    // An object read on its own, edited through its members.
    json::Object o = *json::parse_object(R"({"a":[1],"b":{"c":2}})");
    o.find("a")->as_array().push_back(owned);
    for (json::Member &m : o)
        if (m.key == "b") m.value.as_object().set("d", owned);
    EXPECT_EQ(json::write(o), R"({"a":[1,)" + json::write(owned) + R"(],"b":{"c":2,"d":)" + json::write(owned) + "}}");
}

// A document that fails after lists, objects and long text were read leaves
// nothing behind (the leak checker of the sanitizer build judges).
TEST(JsonDocument, AFailedReadLeavesNothing) {
    const std::string good = R"({"a":[1,"a text of more than fourteen bytes",{"a key of more than fifteen bytes":2}],)";
    for (const std::string &bad : {good, good + "\"b\":", good + "\"b\":[1,2", good + "}"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(json::parse(bad).has_value());
        EXPECT_FALSE(json::parse_object(bad).has_value());
    }
}

std::string long_key(int i) { return "a key of more than fifteen bytes " + std::to_string(i); }

// A large object indexes its keys by view: taking a key out of a member (a
// copy, as keys are const) must leave every member findable.
TEST(JsonValue, KeyTakenFromALargeObjectLeavesItsIndexWhole) {
    json::Object o;
    for (int i = 0; i < 100; ++i) o.append(long_key(i), i); // past 64 members: indexed
    {
        json::Key taken = std::move(o.begin()->key);
        EXPECT_EQ(taken.view(), long_key(0));
    }
    EXPECT_EQ(o.find(long_key(0))->as_uint(), 0u);
    for (const json::Member &m : o) EXPECT_EQ(o.find(m.key), &m.value) << m.key.view();
}

// Lists of a read document edited in place, then moved out of it.
TEST(JsonDocument, ListEditsInPlaceThenMovedOut) {
    const std::string lt(40, 'q');
    Value doc = *json::parse(R"([[1,2,3,")" + lt + R"("],{"k":[")" + lt + R"(",2]}])");
    json::Array &inner = doc.as_array()[0].as_array();
    inner.clear();
    inner.push_back(Value(lt + "x"));
    inner.push_back(std::move(doc.as_array()[1].as_object().find("k")->as_array()[0]));
    inner.insert(inner.begin(), Value(lt + "y"));
    inner.erase(inner.begin());
    inner.pop_back();
    inner.push_back(doc.as_array()[1]);
    Value out = std::move(doc.as_array()[0]);
    doc = Value();
    EXPECT_EQ(json::write(out), R"([")" + lt + R"(x",{"k":[null,2]}])");
}

// Self moves and moves from a value's own descendants in a read document.
TEST(JsonDocument, SelfAndDescendantMoves) {
    const std::string lt(40, 'q');
    const std::string text = R"({"a":[")" + lt + R"(",[1,")" + lt + R"("]],"b":")" + lt + R"("})";
    Value doc = *json::parse(text);
    Value &a = *doc.as_object().find("a");
    a = std::move(a);
    Value &b = *doc.as_object().find("b");
    b = std::move(b);
    a.as_array()[1] = std::move(a.as_array()[1]);
    a.as_array()[1].as_array() = std::move(a.as_array()[1].as_array());
    doc.as_object() = std::move(doc.as_object());
    EXPECT_EQ(json::write(doc), text);
    Value &aa = *doc.as_object().find("a");
    aa = std::move(aa.as_array()[1]);
    EXPECT_EQ(json::write(aa), "[1,\"" + lt + "\"]");
}

// A large object of a read document (its key index is in the arena): set,
// erase, copy and move out.
TEST(JsonDocument, LargeObjectEdits) {
    std::string text = "{";
    for (int i = 0; i < 100; ++i) text += (i ? "," : "") + std::string("\"") + long_key(i) + "\":\"" + long_key(i) + "\"";
    text += "}";
    for (int variant = 0; variant < 4; ++variant) {
        Value doc = *json::parse(text);
        Value inner_holder = *json::parse("[" + text + "]");
        json::Object &o = inner_holder.as_array()[0].as_object(); // a borrowed object with an arena index
        switch (variant) {
        case 0: o.set(long_key(5), 1); o.set("new", 2); break;
        case 1: EXPECT_TRUE(o.erase(long_key(5))); break;
        case 2: { json::Object c = o; EXPECT_EQ(c.find(long_key(9))->as_string(), long_key(9)); } break;
        case 3: { json::Object m = std::move(o); inner_holder = Value(); EXPECT_EQ(m.find(long_key(9))->as_string(), long_key(9)); continue; }
        }
        EXPECT_EQ(o.find(long_key(99))->as_string(), long_key(99));
    }
}

// The text of an object's first key, where it is stored.
const char *firstKeyBytes(const Value &object) { return object.as_object().begin()->key.view().data(); }

// Parts of one document moved out and dropped on several threads at once. A
// part moved out still reads its key from the document's bytes (keys stay
// borrowed), so the threads share the document and its owner count: the
// thread sanitizer run judges the count, the text must come out whole.
TEST(JsonDocument, PartsDroppedOnSeveralThreads) {
    constexpr std::size_t kThreads = 4;
    constexpr int kParts = 64;
    const std::string lt(40, 'q');
    std::string text = "[";
    for (int i = 0; i < kParts; ++i)
        text += (i ? "," : "") + std::string("[\"") + lt + "\",{\"" + long_key(i) + "\":1}]";
    text += "]";
    for (int round = 0; round < 50; ++round) {
        Value doc = *json::parse(text);
        std::vector<Value> parts;
        for (auto &v : doc.as_array()) parts.push_back(std::move(v));
        doc = Value();
        std::vector<const char *> key_read(kParts);
        std::vector<const char *> key_moved(kParts);
        std::vector<std::string> written(kParts);
        std::latch start(kThreads); // every thread is running before any part goes
        std::vector<std::thread> ts;
        for (std::size_t t = 0; t < kThreads; ++t)
            ts.emplace_back([&, t] {
                start.arrive_and_wait();
                for (std::size_t i = t; i < parts.size(); i += kThreads) {
                    key_read[i] = firstKeyBytes(std::as_const(parts[i]).as_array()[1]);
                    Value x = std::move(parts[i].as_array()[1]);
                    parts[i] = Value();
                    key_moved[i] = firstKeyBytes(x);
                    written[i] = json::write(x);
                }
            });
        for (auto &t : ts) t.join();
        for (int i = 0; i < kParts; ++i) {
            EXPECT_EQ(written[i], "{\"" + long_key(i) + "\":1}") << "round " << round;
            EXPECT_EQ(key_moved[i], key_read[i]) << "part " << i << " no longer reads the document";
        }
    }
}

// Repeated keys in a large object, and failures after them.
TEST(JsonDocument, LargeObjectRepeatsAndFailures) {
    std::string text = "{";
    for (int i = 0; i < 80; ++i) text += (i ? "," : "") + std::string("\"") + long_key(i % 40) + "\":[\"" + long_key(i) + "\"]";
    std::string good = text + "}";
    auto r = json::parse(good);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->as_object().size(), 40u);
    EXPECT_EQ(r->as_object().find(long_key(3))->as_array()[0].as_string(), long_key(43));
    EXPECT_FALSE(json::parse(text + ",").has_value());
    EXPECT_FALSE(json::parse_object(text + ",\"x\":[1,").has_value());
    EXPECT_FALSE(json::parse_object("\"" + long_key(1) + "\"").has_value());
}

} // namespace
