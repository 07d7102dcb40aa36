/*
 * Writes one fixed document through the styled writer and compares the text byte for byte with a
 * hand-written layout for each style. sample() makes the same calls whatever the style, so two
 * texts can differ only through the style passed in.
 */
#include "core/json.h"
#include "core/json_styled_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One document with empty and nested containers, control bytes and every
// value kind, written in the given style.
std::string sample(json::Style style) {
    std::string out;
    json::StyledWriter w(out, style);
    w.begin_object();
    w.key("s");
    w.string("a\"\\\t\n\r\b\f\x01\x1f\xC3\xA9");
    w.key("n");
    w.number(18446744073709551615ull);
    w.key("ms");
    // The digits go out as given: the expected texts keep the trailing zeros of 1.500000.
    w.number_text("1.500000");
    w.key("empty");
    w.begin_array();
    w.end_array();
    w.key("rows");
    w.begin_array();
    w.begin_object();
    w.key("k");
    w.boolean(false);
    w.key("e");
    w.begin_object();
    w.end_object();
    w.end_object();
    w.number(2);
    w.end_array();
    w.end_object();
    return out;
}

TEST(JsonStyledWriter, LayoutsAndEscapes) {
    const std::string escaped_short = R"("a\"\\\t\n\r\b\f\u0001\u001fé")";
    const std::string escaped_unicode = R"("a\"\\\t\n\r\u0008\u000c\u0001\u001fé")";
    struct Case {
        const char *name;
        json::Style style;
        std::string text;
    };
    // With broken_levels = 2 the empty list at level two still breaks, giving "[", a new line and
    // "]", while the object inside "rows" lies at level three and stays on one line.
    const Case cases[] = {
        {"compact", {},
         R"({"s":)" + escaped_short + R"(,"n":18446744073709551615,"ms":1.500000,"empty":[],"rows":[{"k":false,"e":{}},2]})"},
        {"spaced on one line", {.spaced = true, .unicode_controls = true},
         R"({"s": )" + escaped_unicode +
             R"(, "n": 18446744073709551615, "ms": 1.500000, "empty": [], "rows": [{"k": false, "e": {}}, 2]})"},
        {"members a line each", {.broken_levels = 1, .spaced = true},
         "{\n  \"s\": " + escaped_short +
             ",\n  \"n\": 18446744073709551615,\n  \"ms\": 1.500000,\n  \"empty\": [],\n"
             "  \"rows\": [{\"k\": false, \"e\": {}}, 2]\n}"},
        {"rows a line each", {.broken_levels = 2, .spaced = true, .unicode_controls = true},
         "{\n  \"s\": " + escaped_unicode +
             ",\n  \"n\": 18446744073709551615,\n  \"ms\": 1.500000,\n  \"empty\": [\n  ],\n"
             "  \"rows\": [\n    {\"k\": false, \"e\": {}},\n    2\n  ]\n}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = sample(c.style);
        EXPECT_EQ(text, c.text);
        // Every style reads back as the same tree.
        auto back = json::parse(text);
        ASSERT_TRUE(back) << back.error();
        // Both sides go through json::write because the parsed 1.500000 is a float and would not
        // keep its zeros.
        EXPECT_EQ(json::write(*back), json::write(*json::parse(sample({}))));
    }
}

} // namespace
