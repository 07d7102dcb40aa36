// The ID3v1 tail: reading, genre lookup, the tail plan and its C entry.
#include "id3/rich.h"
#include "id3/id3v1.h"
#include "media_fixtures.h"
#include "core/structured.h"
#include "tagmason.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// n copies of one value.
json::Array repeated(std::size_t n, const json::Value &v) {
    json::Array a;
    a.reserve(n);
    for (std::size_t i = 0; i < n; ++i) a.push_back(v);
    return a;
}

using Bytes = std::vector<std::uint8_t>;

// A tail with the given field bytes written at their offsets over zeros.
struct TailBuilder {
    Bytes b = Bytes(128, 0);
    // Genre 255 means none. Left at zero, the genre byte would read as Blues, and every otherwise
    // empty tail would report a genre.
    TailBuilder() {
        std::memcpy(b.data(), "TAG", 3);
        b[127] = 255;
    }
    // Writes exactly the bytes given, with no terminator, padding or bounds check, so offset plus
    // length must stay within 128. Text with an embedded NUL has to come as a std::string with an
    // explicit length, because a plain literal would end at the NUL.
    TailBuilder &at(std::size_t offset, std::string_view bytes) {
        std::memcpy(b.data() + offset, bytes.data(), bytes.size());
        return *this;
    }
    TailBuilder &byte(std::size_t offset, std::uint8_t v) {
        b[offset] = v;
        return *this;
    }
};

// A bad literal is recorded as a failure, and the empty object returned lets the calling test
// carry on without dereferencing a missing result.
json::Object obj(std::string_view text) {
    auto o = json::parse_object(text);
    EXPECT_TRUE(o) << text;
    return o ? *o : json::Object();
}

// Needs a report whose fields object holds the key. The report for an absent tail has an empty
// fields object, so it can't be used here.
std::string field(const json::Object &report, const char *key) {
    return std::string(report.find("fields")->as_object().find(key)->as_string());
}

std::vector<std::string> warnings(const json::Object &report) {
    std::vector<std::string> out;
    for (const auto &w : report.find("warnings")->as_array()) out.emplace_back(w.as_string());
    return out;
}

// A tail that is too short or lacks the exact upper-case marker is reported as absent, which is a
// success. Only too many bytes are an error.
TEST(Id3v1Read, AbsentAndOversized) {
    Bytes lower = TailBuilder().b;
    // Only the marker changes, so the length stays at 128 and the letter case alone makes the tail
    // absent.
    lower[0] = 't', lower[1] = 'a', lower[2] = 'g';
    Bytes short127 = TailBuilder().b;
    short127.pop_back();
    for (const Bytes &in : {Bytes{}, short127, lower}) {
        auto r = id3v1::parse_id3v1(in);
        ASSERT_TRUE(r);
        EXPECT_EQ(json::write(*r), R"({"ok":true,"present":false,"bytes":0,"fields":{},"warnings":[]})");
    }
    // These bytes have no marker either, yet the answer is an error and not absent: the length
    // counts whatever the content.
    auto big = id3v1::parse_id3v1(Bytes(129, 0));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "ID3v1 tail must be at most 128 bytes");
}

// Compares the serialised text, so the order of the keys is part of the contract. The report lists
// comment before track and genre, whereas a sync request and its changes put comment last.
TEST(Id3v1Read, ReportKeyOrder) {
    auto r = id3v1::parse_id3v1(
        TailBuilder().at(3, "Song").at(33, "Band").at(93, "1999").at(97, "hi").byte(126, 7).byte(127, 17).b);
    ASSERT_TRUE(r);
    EXPECT_EQ(json::write(*r),
              R"({"ok":true,"present":true,"version":"1.1","encoding":"Latin-1","bytes":128,"genreCode":17,)"
              R"("fields":{"title":"Song","artist":"Band","album":"","year":"1999","comment":"hi",)"
              R"("track":"7","genre":"Rock"},"warnings":[]})");
}

// The byte at 125 decides the version. 28 letters from 97 end at 124, leaving 125 zero, and a
// non-zero 126 is then a track number. A 29th letter fills 125, which makes the comment a version
// 1.0 one. The rows also separate padding from data: spaces after a NUL are silent, other bytes
// there give a warning.
TEST(Id3v1Read, FieldsAndWarnings) {
    struct Case {
        const char *name;
        Bytes tail;
        const char *key;
        std::string value;
        // The complete list in order, so an empty one means that the tail must cause no warning at
        // all.
        std::vector<std::string> warnings;
    };
    // Bytes from 0x80 to 0x9F, such as 0x92 and 0x85 below, still decode as Latin-1 control
    // characters. The warning comes in addition to the value and doesn't replace it.
    const std::string ctl = "control-range bytes may use a legacy code page; decoded as Latin-1";
    const Case cases[] = {
        {"text after NUL", TailBuilder().at(3, std::string("Hello\0X", 7)).b, "title", "Hello",
         {"title: bytes after NUL are retained only by Preserve"}},
        {"NUL then spaces", TailBuilder().at(3, std::string("Hello\0  ", 8)).b, "title", "Hello", {}},
        {"space padded", TailBuilder().at(3, std::string(" Hi") + std::string(27, ' ')).b, "title", " Hi", {}},
        {"C1 byte", TailBuilder().at(33, "A\x92" "B").b, "artist", "A\xC2\x92" "B", {"artist: " + ctl}},
        {"Latin-1 letter", TailBuilder().at(33, "caf\xE9").b, "artist", "caf\xC3\xA9", {}},
        {"four digits", TailBuilder().at(93, "2001").b, "year", "2001", {}},
        {"no year", TailBuilder().b, "year", "", {}},
        {"two digits", TailBuilder().at(93, "20").b, "year", "20",
         {"year: nonstandard year retained only by Preserve"}},
        {"two digits, spaces", TailBuilder().at(93, "20  ").b, "year", "20",
         {"year: nonstandard year retained only by Preserve"}},
        {"digits and letter", TailBuilder().at(93, "200x").b, "year", "200x",
         {"year: nonstandard year retained only by Preserve"}},
        {"v1.1 comment", TailBuilder().at(97, std::string(28, 'c')).byte(126, 7).b, "comment",
         std::string(28, 'c'), {}},
        {"v1.0 comment over 30", TailBuilder().at(97, std::string(29, 'c')).b, "comment", std::string(29, 'c'), {}},
        {"v1.1 track", TailBuilder().byte(126, 7).b, "track", "7", {}},
        {"zero track is v1.0", TailBuilder().b, "track", "", {}},
        {"genre 191", TailBuilder().byte(127, 191).b, "genre", "Psybient", {}},
        {"genre 255", TailBuilder().b, "genre", "", {}},
        {"genre 200", TailBuilder().byte(127, 200).b, "genre", "",
         {"genre: unknown code 200; retained only by Preserve"}},
        {"warning order", TailBuilder().at(3, std::string("\x85\0Z", 3)).at(93, "1").byte(127, 254).b, "title",
         "\xC2\x85",
         {"title: bytes after NUL are retained only by Preserve", "title: " + ctl,
          "year: nonstandard year retained only by Preserve", "genre: unknown code 254; retained only by Preserve"}},
    };
    for (const Case &c : cases) {
        auto r = id3v1::parse_id3v1(c.tail);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(field(*r, c.key), c.value) << c.name;
        EXPECT_EQ(warnings(*r), c.warnings) << c.name;
    }
    // One letter of comment leaves bytes 125 and 126 zero. A zero track doesn't count as a track,
    // so the version is 1.0.
    auto v10 = id3v1::parse_id3v1(TailBuilder().at(97, "x").b);
    EXPECT_EQ(v10->find("version")->as_string(), "1.0");
    EXPECT_EQ(v10->find("genreCode")->as_uint(), 255u);
}

// Empty text is the only way to ask for no genre: it gives 255, while the text 255 is refused like
// every number above 191. Numbers may carry a plus sign, leading zeros or a full pair of brackets.
// Names ignore letter case but must otherwise match exactly, so a leading space or a straight
// apostrophe in place of the curly one finds nothing.
TEST(Id3v1Genre, Resolve) {
    struct Case {
        std::string text;
        // No value means the text was refused, which has to stay distinct from 255, the accepted
        // blank.
        std::optional<std::uint8_t> code;
    };
    const Case cases[] = {
        {"", 255},          {"17", 17},           {"(17)", 17},       {"+17", 17},     {"017", 17},
        {"(17", std::nullopt}, {"rock", 17},      {"ROCK", 17},       {"191", 191},    {"192", std::nullopt},
        {"(192)", std::nullopt}, {"255", std::nullopt}, {"+", std::nullopt}, {"()", std::nullopt},
        {"Rock \u2019n\u2019 Roll", 78}, {"rock \u2019N\u2019 roll", 78}, {"Rock 'n' Roll", std::nullopt},
        {"R&B", 14},        {" Rock", std::nullopt}, {"0", 0},         {"00000000017", 17},
    };
    for (const Case &c : cases) EXPECT_EQ(id3v1::resolve_genre(c.text), c.code) << c.text;
    EXPECT_EQ(id3v1::GENRE_NAMES[0], "Blues");
    EXPECT_EQ(id3v1::GENRE_NAMES[147], "Synthpop");
}

// ---- plan -------------------------------------------------------------------

const char *kAllEmpty =
    R"("fields":{"title":"","artist":"","album":"","year":"","track":"","genre":"","comment":""})";

// Starts from seven blank fields and replaces one, so that field alone decides the outcome. The
// value is JSON text, which lets a row pass a list or a wrong type as easily as a string; a string
// therefore needs its own quotes. The members of extra, such as version or resolutions, are put
// beside action and fields.
std::string syncWith(std::string_view fieldKey, std::string_view valueJson, std::string_view extra = "") {
    json::Object fields = obj(std::string("{") + kAllEmpty + "}").find("fields")->as_object();
    fields.set(std::string(fieldKey), *json::parse(valueJson));
    json::Object req;
    req.set("action", "sync");
    req.set("fields", fields);
    if (!extra.empty())
        for (auto &m : obj(extra)) req.set(m.key, m.value);
    return json::write(req);
}

// These requests are malformed, so planning returns an error and no reply. A well-formed request
// whose text merely doesn't fit is a different outcome, a reply that isn't ready. The row with
// extra and a numeric action also fixes an order: the unknown key is reported before the wrong
// type.
TEST(Id3v1Plan, ShapeRefusals) {
    struct Case {
        std::string request;
        std::string error;
    };
    // Left without its closing brace so that a row can append more members. Each row using it has
    // to close the object itself.
    const std::string seven = std::string("{\"action\":\"sync\",") + kAllEmpty;
    const Case cases[] = {
        {R"({"action":"keep"})", "ID3v1 action must be preserve, sync or remove"},
        {R"({"action":1})", "Action must be a string"},
        {R"({"extra":1,"action":5})", "Unknown ID3v1 request key: extra"},
        {R"({"action":"remove","version":"1.1"})", "Preserve/remove accepts only its action"},
        // A lost action must not turn a sync into a silent preserve.
        {std::string("{") + kAllEmpty + "}", "Preserve/remove accepts only its action"},
        {R"({"overrides":{}})", "Preserve/remove accepts only its action"},
        {R"({"resolutions":{}})", "Preserve/remove accepts only its action"},
        {R"({"action":"sync","version":1.1})", "Version must be a string"},
        {R"({"action":"sync","version":"2.0"})", "ID3v1 version must be 1.0 or 1.1"},
        {R"({"action":"sync"})", "Sync requires fields"},
        {R"({"action":"sync","fields":[]})", "fields must be an object"},
        {seven + R"(,"overrides":"x"})", "overrides must be an object"},
        {seven + R"(,"resolutions":1})", "resolutions must be an object"},
        {R"({"action":"sync","fields":{"title":""}})",
         "Sync requires all seven fields; omitted values must not silently clear trailers"},
        {R"({"action":"sync","fields":{"title":"","artist":"","album":"","year":"","track":"","genre":"","comments":""}})",
         "Unknown ID3v1 field"},
        {seven + R"(,"overrides":{"Title":"x"}})", "Unknown ID3v1 field"},
        {syncWith("title", "1"), "Fields must be strings or lists of at most 64 strings"},
        {syncWith("title", "[1]"), "Field lists must contain strings"},
        {syncWith("title", "\"a\\u0000b\""), "ID3v1 source values exceed review bounds or contain NUL"},
        {syncWith("title", "\"" + std::string(65537, 'a') + "\""),
         "ID3v1 source values exceed review bounds or contain NUL"},
        {syncWith("title", "\"\"", R"({"overrides":{"title":3}})"), "Overrides must be strings"},
        {syncWith("title", "\"\"", R"({"overrides":{"title":"\u0000"}})"), "Invalid override value"},
        {syncWith("title", "\"\"", R"({"resolutions":{"title":"first"}})"),
         "Resolution must be an array of choices"},
        {syncWith("title", "\"\"", R"({"resolutions":{"title":[1]}})"), "Resolution choices must be strings"},
        {syncWith("title", "\"\"", R"({"resolutions":{"title":["first","first"]}})"),
         "Unknown or duplicate ID3v1 resolution"},
        {syncWith("title", "\"\"", R"({"resolutions":{"title":["last"]}})"), "Unknown or duplicate ID3v1 resolution"},
        {syncWith("title", "\"\"", R"({"resolutions":{"year":["truncate"]}})"),
         "Resolution does not apply to this field"},
        {syncWith("title", "\"\"", R"({"resolutions":{"title":["track"]}})"),
         "Resolution does not apply to this field"},
    };
    for (const Case &c : cases) {
        json::Object req = obj(c.request);
        // The tail is empty, so the error can only come from the request.
        auto r = id3v1::plan_id3v1({}, req);
        // One request holds 65,537 letters, so the failure message shows just the start.
        ASSERT_FALSE(r) << c.request.substr(0, 200);
        EXPECT_EQ(r.error(), c.error) << c.request.substr(0, 200);
    }
    // 65 values are too many; 64 with 65,536 characters each are within bounds.
    json::Array many = repeated(65, json::Value("a"));
    // The field is replaced in the parsed object, which avoids writing 65 values out as JSON text.
    json::Object req = obj(syncWith("artist", "\"\""));
    req.find("fields")->as_object().set("artist", many);
    EXPECT_EQ(id3v1::plan_id3v1({}, req).error(), "Fields must be strings or lists of at most 64 strings");
    many.pop_back();
    req.find("fields")->as_object().set("artist", many);
    req.find("fields")->as_object().set("comment", std::string(65536, 'x'));
    // Checks only that the bounds accept the request. The plan isn't ready, since 64 artists and
    // an overlong comment both still need a choice.
    EXPECT_TRUE(id3v1::plan_id3v1({}, req));
}

// With no action given, the plan preserves. Original and target are full read reports, so the
// expected replies are put together from the same two report texts.
TEST(Id3v1Plan, PreserveAndRemove) {
    const Bytes tail = TailBuilder().at(3, "Song").b;
    struct Case {
        const char *request;
        bool withTail;
        // Left empty when only the output bytes matter for the row.
        std::string reply;
        // The output is what the file should end with afterwards: the old tail unchanged for
        // preserve, nothing for remove.
        bool outputsTail;
    };
    const std::string present =
        R"({"ok":true,"present":true,"version":"1.0","encoding":"Latin-1","bytes":128,"genreCode":255,)"
        R"("fields":{"title":"Song","artist":"","album":"","year":"","comment":"","track":"","genre":""},"warnings":[]})";
    const std::string absent = R"({"ok":true,"present":false,"bytes":0,"fields":{},"warnings":[]})";
    const Case cases[] = {
        {"{}", true,
         R"({"ok":true,"ready":true,"action":"preserve","original":)" + present + ",\"target\":" + present +
             R"(,"removedBytes":0,"unresolved":0,"changes":[]})",
         true},
        {"{}", false,
         R"({"ok":true,"ready":true,"action":"preserve","original":)" + absent + ",\"target\":" + absent +
             R"(,"removedBytes":0,"unresolved":0,"changes":[]})",
         false},
        {R"({"version":"1.0"})", true, "", true},
        {R"({"action":"remove"})", true,
         R"({"ok":true,"ready":true,"action":"remove","original":)" + present + ",\"target\":" + absent +
             R"(,"removedBytes":128,"unresolved":0,"changes":[]})",
         false},
        {R"({"action":"remove"})", false,
         R"({"ok":true,"ready":true,"action":"remove","original":)" + absent + ",\"target\":" + absent +
             R"(,"removedBytes":0,"unresolved":0,"changes":[]})",
         false},
    };
    for (const Case &c : cases) {
        auto r = id3v1::plan_id3v1(c.withTail ? tail : Bytes{}, obj(c.request));
        ASSERT_TRUE(r) << c.request;
        if (!c.reply.empty()) {
            EXPECT_EQ(json::write(r->reply), c.reply) << c.request;
        }
        EXPECT_EQ(r->output, c.outputsTail ? tail : Bytes{}) << c.request;
    }
}

// Field issues: each row is a sync whose single non-empty field decides the outcome.
TEST(Id3v1Plan, FieldIssues) {
    // A row with reasons expects an unresolved plan, one without expects a finished tail. Where a
    // key is named, the finished tail is read again and that field compared.
    struct Case {
        std::string request;
        std::vector<std::string> reasons; // empty: ready
        const char *readBackKey = nullptr;
        std::string readBack = {};
    };
    const std::string trailing =
        "Trailing spaces are ambiguous with padding; supply an explicit replacement without trailing spaces";
    const std::string latin = "Latin-1 cannot represent this text; supply an explicit replacement or blank";
    const std::string multi = "Multiple values require First Value or an explicit replacement";
    const std::string year = "Only a four-digit year fits; choose Year Only or an explicit replacement";
    const std::string track = "Track must be blank or 1\u2013255 in v1.1; choose Number Only or an explicit replacement";
    const std::string genre = "Genre needs one recognized name/code (0\u2013191), or an explicit blank replacement";
    // One character over the 30 bytes that a title can hold.
    const std::string t31(31, 't');
    // A choice settles only the problem it is meant for. Truncate doesn't strip a trailing space,
    // Year Only can't turn 21 into a year, and Number Only needs digits on both sides of the
    // slash, so 3/ stays open. An override replaces the source altogether, lists included. Several
    // problems are listed together in a fixed order: A-with-space and B in a list give the
    // multiple-values reason first, then the trailing-space one.
    const Case cases[] = {
        {syncWith("title", '"' + t31 + '"'), {"Text exceeds 30 bytes; choose Truncate or an explicit replacement"}},
        {syncWith("title", '"' + t31 + '"', R"({"resolutions":{"title":["truncate"]}})"), {}, "title",
         std::string(30, 't')},
        {syncWith("comment", '"' + std::string(29, 'c') + '"', R"({"version":"1.0"})"), {}, "comment",
         std::string(29, 'c')},
        {syncWith("comment", '"' + std::string(29, 'c') + '"'),
         {"Text exceeds 28 bytes; choose Truncate or an explicit replacement"}},
        {syncWith("title", "\"\u0100\""), {latin}},
        {syncWith("title", "\"caf\u00e9\""), {}, "title", "caf\u00e9"},
        {syncWith("title", "\"ab \""), {trailing}},
        {syncWith("title", "\"ab \"", R"({"resolutions":{"title":["truncate"]}})"), {trailing}},
        {syncWith("title", "\"\u0100 \""), {trailing, latin}},
        {syncWith("title", '"' + t31 + " \""), {trailing, "Text exceeds 30 bytes; choose Truncate or an explicit replacement"}},
        {syncWith("year", "\"2021-06-01\""), {year}},
        {syncWith("year", "\"2021-06-01\"", R"({"resolutions":{"year":["year"]}})"), {}, "year", "2021"},
        {syncWith("year", "\"21\"", R"({"resolutions":{"year":["year"]}})"), {year}},
        {syncWith("year", "\"2021\""), {}, "year", "2021"},
        {syncWith("track", "\"3/12\""), {track}},
        {syncWith("track", "\"3/12\"", R"({"resolutions":{"track":["track"]}})"), {}, "track", "3"},
        {syncWith("track", "\"3/\"", R"({"resolutions":{"track":["track"]}})"), {track}},
        {syncWith("track", "\"0\""), {track}},
        {syncWith("track", "\"256\""), {track}},
        {syncWith("track", "\"+3\""), {track}},
        {syncWith("track", "\"007\""), {}, "track", "7"},
        {syncWith("track", "\"255\""), {}, "track", "255"},
        {syncWith("track", "\"3\"", R"({"version":"1.0"})"), {track}},
        {syncWith("track", "\"\"", R"({"version":"1.0"})"), {}, "track", ""},
        {syncWith("genre", "\"Rock\""), {}, "genre", "Rock"},
        {syncWith("genre", "\"255\""), {genre}},
        {syncWith("genre", "\"Rockabilly\""), {genre}},
        {syncWith("artist", R"(["A","B"])"), {multi}},
        {syncWith("artist", R"(["A","B"])", R"({"resolutions":{"artist":["first"]}})"), {}, "artist", "A"},
        {syncWith("artist", R"(["A","B"])", R"({"overrides":{"artist":"C"}})"), {}, "artist", "C"},
        {syncWith("artist", R"(["A","B"])", R"({"overrides":{"artist":""}})"), {}, "artist", ""},
        {syncWith("artist", R"([])"), {}, "artist", ""},
        {syncWith("artist", R"(["A ","B"])"), {multi, trailing}},
    };
    for (const Case &c : cases) {
        auto r = id3v1::plan_id3v1({}, obj(c.request));
        ASSERT_TRUE(r) << c.request.substr(0, 300);
        const json::Object &reply = r->reply;
        EXPECT_EQ(reply.find("ready")->as_bool(), c.reasons.empty()) << c.request;
        // Counts fields, not reasons, so a title with two reasons still counts as one.
        EXPECT_EQ(reply.find("unresolved")->as_uint(), c.reasons.empty() ? 0u : 1u) << c.request;
        if (c.reasons.empty()) {
            EXPECT_EQ(r->output.size(), 128u);
            ASSERT_TRUE(reply.find("target")->is_object());
            if (c.readBackKey) {
                EXPECT_EQ(field(reply.find("target")->as_object(), c.readBackKey), c.readBack) << c.request;
            }
        } else {
            // An unresolved plan gives neither bytes nor a target, so a caller can't write a
            // half-decided tail.
            EXPECT_TRUE(r->output.empty());
            EXPECT_TRUE(reply.find("target")->is_null());
            // Index 0 is enough because the other six fields are blank and raise no issue.
            const auto &issue = reply.find("issues")->as_array().at(0).as_object();
            std::vector<std::string> got;
            for (const auto &s : issue.find("reasons")->as_array()) got.emplace_back(s.as_string());
            EXPECT_EQ(got, c.reasons) << c.request;
        }
    }
}

// Every choice is used at once, and the whole tail is compared byte for byte. The title is cut
// from 34 characters to 30, 1999-01-02 becomes 1999, and 4/9 becomes 4. The accented letter takes
// one byte, E9, since the tail is Latin-1.
TEST(Id3v1Plan, SyncWritesExactBytes) {
    const Bytes old = TailBuilder().at(3, "Old").b;
    // The raw string needs the j delimiter because the genre value ends in a bracket followed by a
    // quote, which would close a plain raw string.
    auto r = id3v1::plan_id3v1(old, obj(R"j({"action":"sync","version":"1.1",
        "fields":{"title":"A title that is longer than thirty","artist":["Caf\u00e9 Band","Other"],
                  "album":"LP","year":"1999-01-02","track":"4/9","genre":"(31)","comment":"c"},
        "resolutions":{"title":["truncate"],"artist":["first"],"year":["year"],"track":["track"]}})j"));
    ASSERT_TRUE(r);
    // Built from zeros and not from the old tail, so any leftover of the previous content would
    // show up as a difference.
    Bytes expected = TailBuilder()
                         .at(3, "A title that is longer than th")
                         .at(33, "Caf\xE9 Band")
                         .at(63, "LP")
                         .at(93, "1999")
                         .at(97, "c")
                         .byte(126, 4)
                         .byte(127, 31)
                         .b;
    EXPECT_EQ(r->output, expected);
    EXPECT_EQ(json::write(r->reply).substr(0, 90),
              R"({"ok":true,"ready":true,"action":"sync","requestedVersion":"1.1","original":{"ok":true,"pr)");
    // The old tail counts as removed in full, even though a new one of the same size takes its
    // place.
    EXPECT_EQ(r->reply.find("removedBytes")->as_uint(), 128u);
    const auto &target = r->reply.find("target")->as_object();
    EXPECT_EQ(field(target, "genre"), "Trance");
    EXPECT_EQ(field(target, "artist"), "Caf\u00e9 Band");

    // A sync reply has requestedVersion and issues, which preserve and remove replies leave out.
    // The order of the keys is fixed here too.
    std::vector<std::string> keys;
    for (const auto &m : r->reply) keys.emplace_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "ready", "action", "requestedVersion", "original", "target",
                                              "removedBytes", "issues", "unresolved", "changes"}));
    const auto &changes = r->reply.find("changes")->as_array();
    // All seven fields are listed, also those that were blank or needed no choice.
    ASSERT_EQ(changes.size(), 7u);
    // The source keeps the shape it had in the request, here a list, so the reader of the plan can
    // see what the choice dropped.
    EXPECT_EQ(json::write(changes[1]),
              R"({"field":"artist","source":["Café Band","Other"],"override":null,"choices":["first"]})");
    EXPECT_EQ(changes[4].as_object().find("field")->as_string(), "track");
}

// Blank fields still make a 128-byte tail; only remove leaves none. The target is read back from
// the bytes written, and a blank track leaves bytes 125 and 126 zero, so it reports 1.0 although a
// request without a version is held to the 1.1 limits.
TEST(Id3v1Plan, AllEmptySyncReadsBackAsVersion10) {
    auto r = id3v1::plan_id3v1({}, obj(std::string(R"({"action":"sync",)") + kAllEmpty + "}"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->output, TailBuilder().b);
    const auto &t = r->reply.find("target")->as_object();
    EXPECT_EQ(t.find("version")->as_string(), "1.0");
    EXPECT_EQ(t.find("genreCode")->as_uint(), 255u);
    EXPECT_EQ(r->reply.find("removedBytes")->as_uint(), 0u);
}

// Planning goes on after the first problem, so one reply shows everything the user must decide.
// Here two titles, the year 99, the track x and a letter outside Latin-1 each open an issue, while
// the blank fields add none.
TEST(Id3v1Plan, IssuesListEveryField) {
    auto r = id3v1::plan_id3v1({}, obj(R"({"action":"sync","fields":{"title":["a","b"],"artist":"",
        "album":"","year":"99","track":"x","genre":"","comment":"\u0101"}})"));
    ASSERT_TRUE(r);
    std::vector<std::string> fields;
    for (const auto &i : r->reply.find("issues")->as_array()) fields.emplace_back(i.get("field")->as_string());
    EXPECT_EQ(fields, (std::vector<std::string>{"title", "year", "track", "comment"}));
    EXPECT_EQ(r->reply.find("unresolved")->as_uint(), 4u);
}

// ---- sync fields from a leading tag -----------------------------------------

lib::Id3Frame frame(std::string id, Bytes body, std::array<std::uint8_t, 2> flags = {0, 0}) {
    // The raw bytes stay empty, so these frames suit only code that works from id, body and flags.
    lib::Id3Frame f;
    f.id = std::move(id);
    f.body = std::move(body);
    f.flags = flags;
    return f;
}

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Year is fed by both TYER and TDRC, and values keep the order of the frames in the tag. A comment
// counts only if its description is empty, whatever its language: desc is passed over, while the
// eng and deu ones are both taken. TIT1 feeds no field.
TEST(Id3v1Secondary, CollectsFieldsInTagOrder) {
    lib::Id3Tag tag;
    // The literals are split after each hex escape, since a following letter such as A would
    // otherwise be read as part of the number. Explicit lengths keep the NULs inside the bodies.
    tag.frames = {
        frame("TPE1", bytes(std::string("\x03" "A\0B", 4))),
        frame("TYER", bytes(std::string("\x00" "1999", 5))),
        frame("COMM", bytes(std::string("\x00" "engdesc\0skip", 13))),
        frame("TDRC", bytes("\x03" "2001-02-03")),
        frame("COMM", bytes(std::string("\x00" "eng\0first", 10))),
        // UTF-16: the text has no BOM of its own and borrows the description's.
        frame("COMM", bytes(std::string("\x01" "deu\xFF\xFE\0\0h\0i\0", 12))),
        frame("TIT1", bytes(std::string("\x00" "group", 6))),
    };
    auto fields = id3v1::collect_sync_fields(tag);
    ASSERT_TRUE(fields) << fields.error();
    // A field without frames is an empty list and not a missing key, because sync insists on all
    // seven.
    EXPECT_EQ(json::write(*fields), R"({"title":[],"artist":["A","B"],"album":[],"year":["1999","2001-02-03"],)"
                                    R"("track":[],"genre":[],"comment":["first","hi"]})");
    EXPECT_EQ(id3v1::matching_frames(tag.frames, "year").size(), 2u);
    EXPECT_EQ(id3v1::matching_frames(tag.frames, "title").size(), 0u);

    // One unusable frame fails the whole collection. Leaving it out quietly would make its field
    // look blank, and the sync would then clear it.
    lib::Id3Tag flagged;
    flagged.frames = {frame("TIT2", bytes(std::string("\x00" "T", 2)), {0, 0x40})};
    EXPECT_EQ(id3v1::collect_sync_fields(flagged).error(), "Flagged primary fields cannot be synchronized");
    lib::Id3Tag badComment;
    badComment.frames = {frame("COMM", bytes(std::string("\x00" "en", 3)))};
    EXPECT_EQ(id3v1::collect_sync_fields(badComment).error(), "Truncated ID3 comment");
    lib::Id3Tag badEncoding;
    badEncoding.frames = {frame("TALB", bytes("\x07" "x"))};
    EXPECT_EQ(id3v1::collect_sync_fields(badEncoding).error(), "Unsupported ID3 text encoding");
}

// ---- the C entry ------------------------------------------------------------

struct Reply {
    // Counts the callbacks, so a second reply or a missing one is noticed.
    int calls = 0;
    std::string text;
    Bytes output;
};

// Copies both spans into the Reply passed as context, so the checks don't depend on the buffers
// after the callback returns. The output pointer is touched only when its length isn't zero.
void receive(const std::uint8_t *reply, std::uint64_t len, const std::uint8_t *out, std::uint64_t outLen,
             void *context) {
    auto *r = static_cast<Reply *>(context);
    ++r->calls;
    r->text.assign(reinterpret_cast<const char *>(reply), len);
    if (outLen) r->output.assign(out, out + outLen);
}

// The default length, all bits set, stands for the plan's own size, or 0 without a plan. Passing a
// length explicitly lets a row pair a null pointer with a non-zero length. Errors arrive through
// the callback as well, so exactly one call is expected either way.
Reply callPlan(const std::uint8_t *tail, std::uint64_t tailLen, const std::string *plan,
               std::uint64_t planLen = ~0ull) {
    Reply r;
    const auto *p = plan ? reinterpret_cast<const std::uint8_t *>(plan->data()) : nullptr;
    tagmason_id3v1_plan(tail, tailLen, p, planLen == ~0ull ? (plan ? plan->size() : 0) : planLen, &receive, &r);
    EXPECT_EQ(r.calls, 1);
    return r;
}

TEST(Id3v1Entry, SpansAndRequests) {
    const Bytes tail = TailBuilder().at(3, "T").b;
    const Bytes big(129, 0);
    const std::string array = "[]";
    const std::string bad = "{";
    // Empty but not null: a null plan of length 0 asks for a plain read, whereas this one is
    // parsed and fails as JSON.
    const std::string empty;
    struct Case {
        const char *name;
        Reply reply;
        std::string text;
    };
    const std::string invalid = R"({"ok":false,"error":"Invalid ID3v1 buffer"})";
    // The calls run while the table is being built, and the loop below only compares their texts.
    const Case cases[] = {
        {"null tail, no plan", callPlan(nullptr, 0, nullptr),
         R"({"ok":true,"present":false,"bytes":0,"fields":{},"warnings":[]})"},
        {"129-byte tail", callPlan(big.data(), 129, nullptr), invalid},
        {"null tail with length", callPlan(nullptr, 1, nullptr), invalid},
        {"null plan with length", callPlan(tail.data(), 128, nullptr, 1), invalid},
        {"array plan", callPlan(tail.data(), 128, &array), R"({"ok":false,"error":"ID3v1 plan must be an object"})"},
        {"undecodable plan", callPlan(tail.data(), 128, &bad),
         R"({"ok":false,"error":"EOF while parsing an object at line 1 column 1"})"},
        {"empty plan", callPlan(tail.data(), 128, &empty),
         R"({"ok":false,"error":"EOF while parsing a value at line 1 column 0"})"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.reply.text, c.text) << c.name;

    // The plan bound is inclusive.
    std::string atLimit = "{}" + std::string(524288 - 2, ' ');
    // Spaces after the braces bring the request to exactly 524,288 bytes. It still parses as an
    // empty plan, which preserves, so the tail comes back.
    EXPECT_EQ(callPlan(tail.data(), 128, &atLimit).output, tail);
    std::string overLimit = atLimit + " ";
    EXPECT_EQ(callPlan(tail.data(), 128, &overLimit).text, invalid);

    tagmason_id3v1_plan(nullptr, 500, nullptr, 7, nullptr, nullptr); // no callback: nothing at all
}

// The entry accepts a plan as JSON or in the GCF form and must treat both alike, so the same
// request is sent each way and the text and bytes are compared.
TEST(Id3v1Entry, SyncAndGcf) {
    const std::string json = std::string(R"({"action":"sync",)") + kAllEmpty + "}";
    auto gcf = structured::encode_value(*json::parse(json), structured::Format::Gcf);
    ASSERT_TRUE(gcf) << gcf.error();
    // Makes sure the second call really gets the other format. With JSON in both, the comparison
    // below would prove nothing.
    ASSERT_EQ(gcf->rfind("GCF", 0), 0u);
    Reply viaJson = callPlan(nullptr, 0, &json);
    Reply viaGcf = callPlan(nullptr, 0, &*gcf);
    EXPECT_EQ(viaJson.output.size(), 128u);
    EXPECT_EQ(viaJson.text, viaGcf.text);
    EXPECT_EQ(viaJson.output, viaGcf.output);
    EXPECT_NE(viaJson.text.find(R"("ready":true)"), std::string::npos);

    const std::string preserve = "{}";
    EXPECT_TRUE(callPlan(nullptr, 0, &preserve).output.empty());
}

// ffmpeg's own ID3v1 writer is the outside judge of our reader; our sync tail
// is judged by ffprobe reading it back.
TEST(Id3v1External, FfmpegTailsAgree) {
    lyrotest::TempDir dir;
    // The ID3v1 writer has to be asked for explicitly, otherwise the last 128 bytes would be
    // audio.
    auto mp3 = lyrotest::makeAudio(dir / "a.mp3", {"-metadata", "title=Night Drive", "-metadata",
                                                    "artist=Night Orchestra", "-metadata", "album=Roads",
                                                    "-metadata", "date=1987", "-metadata", "track=5",
                                                    "-write_id3v1", "1"});
    Bytes file = lyrotest::readFile(mp3);
    ASSERT_GE(file.size(), 128u);
    // The tail sits at the very end of the file, so its position is counted back from there. The
    // size check above keeps this subtraction within the file.
    Bytes tail(file.end() - 128, file.end());
    auto r = id3v1::parse_id3v1(tail);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->find("present")->as_bool());
    EXPECT_EQ(field(*r, "title"), "Night Drive");
    EXPECT_EQ(field(*r, "artist"), "Night Orchestra");
    EXPECT_EQ(field(*r, "album"), "Roads");
    EXPECT_EQ(field(*r, "year"), "1987");
    EXPECT_EQ(field(*r, "track"), "5");

    auto planned = id3v1::plan_id3v1(tail, obj(R"({"action":"sync","fields":{"title":"Other Song",
        "artist":"Someone","album":"","year":"2003","track":"9","genre":"Jazz","comment":""}})"));
    ASSERT_TRUE(planned);
    ASSERT_EQ(planned->output.size(), 128u);
    // Overwrites the old tail in place. This relies on the output being exactly 128 bytes, as
    // asserted just before; the audio and the file length stay as they were.
    std::copy(planned->output.begin(), planned->output.end(), file.end() - 128);
    lyrotest::writeFile(mp3, file);
    // ffmpeg reads the tail only when there is no leading tag to prefer.
    lyrotest::spliceLeadingTag(mp3, {});
    EXPECT_EQ(lyrotest::probeTag(mp3, "title"), "Other Song");
    EXPECT_EQ(lyrotest::probeTag(mp3, "artist"), "Someone");
    EXPECT_EQ(lyrotest::probeTag(mp3, "genre"), "Jazz");
    EXPECT_EQ(lyrotest::probeTag(mp3, "track"), "9");
}

// ---- secondary-tag review ---------------------------------------------------

Bytes syncsafe4(std::uint32_t v) {
    // Seven bits go in each byte, highest first, so 200 becomes 0, 0, 1, 0x48. Values of 2^28 and
    // above would lose their top bits.
    return {std::uint8_t((v >> 21) & 0x7F), std::uint8_t((v >> 14) & 0x7F), std::uint8_t((v >> 7) & 0x7F),
            std::uint8_t(v & 0x7F)};
}
// The first flag byte is always zero. The format argument is the second one, which the refusal
// rows set to 0x40.
Bytes v24frame(std::string_view id, const Bytes &body, std::uint8_t format = 0) {
    Bytes out = bytes(id);
    Bytes size = syncsafe4(std::uint32_t(body.size()));
    out.insert(out.end(), size.begin(), size.end());
    out.push_back(0);
    out.push_back(format);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
// The size counts the frames only, not the ten header bytes, and nothing is added as padding.
Bytes v24tag(std::initializer_list<Bytes> frames) {
    Bytes body;
    for (const Bytes &f : frames) body.insert(body.end(), f.begin(), f.end());
    Bytes out = {'I', 'D', '3', 4, 0, 0};
    Bytes size = syncsafe4(std::uint32_t(body.size()));
    out.insert(out.end(), size.begin(), size.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
Bytes utf8Text(std::string_view s) { return bytes(std::string("\x03") + std::string(s)); }

// Chosen so that three fields need a decision, two artists, a full date and a track with a total,
// while the title and the genre fit as they are.
const Bytes kLeading = v24tag({v24frame("TIT2", utf8Text("Lead Title")), v24frame("TPE1", utf8Text(std::string("A\0B", 3))),
                               v24frame("TDRC", utf8Text("2004-05-06")), v24frame("TCON", utf8Text("Jazz")),
                               v24frame("TRCK", utf8Text("2/10"))});

// An empty tail is passed as a null pointer with length 0, the entry's form for a file without
// one.
Reply secondary(const Bytes &tagBytes, const Bytes &tail, const std::string &plan) {
    Reply r;
    tagmason_secondary_tag_review(tagBytes.data(), tagBytes.size(), tail.empty() ? nullptr : tail.data(), tail.size(),
                                  reinterpret_cast<const std::uint8_t *>(plan.data()), plan.size(), &receive, &r);
    EXPECT_EQ(r.calls, 1);
    return r;
}

// Gives a marker text when the reply has no error, so rows that should succeed can share the table
// with the refusals.
std::string errorOf(const Reply &r) {
    auto o = json::parse_object(r.text);
    const json::Value *e = o->find("error");
    return e ? std::string(e->as_string()) : std::string("(ok)");
}

// The checks run from the outside in: first the spans, then the draft and its plan, then the
// leading tag. A broken leading tag stops preserve as well, though preserve takes nothing from it.
// A flag on TIT1 does no harm, since that frame feeds no field.
TEST(Id3v1Secondary, Refusals) {
    const Bytes tail = TailBuilder().at(3, "Old").b;
    const Bytes flagged = v24tag({v24frame("TIT2", utf8Text("T"), 0x40)});
    struct Case {
        const char *name;
        Reply reply;
        std::string error;
    };
    const std::string plan = R"({"__id3v1":{"action":"sync"}})";
    // The bad spans call the entry directly, because the helper always passes matching pointers
    // and lengths.
    Reply nullTag;
    tagmason_secondary_tag_review(nullptr, 0, nullptr, 0, reinterpret_cast<const std::uint8_t *>(plan.data()),
                                  plan.size(), &receive, &nullTag);
    Reply nullPlan;
    tagmason_secondary_tag_review(kLeading.data(), kLeading.size(), nullptr, 0, nullptr, 0, &receive, &nullPlan);
    Reply bigTail;
    const Bytes big(129, 0);
    tagmason_secondary_tag_review(kLeading.data(), kLeading.size(), big.data(), big.size(),
                                  reinterpret_cast<const std::uint8_t *>(plan.data()), plan.size(), &receive, &bigTail);
    // A null tail is fine with length 0 only; with any other length the span is refused before
    // anything is read.
    Reply nullTailWithLength;
    tagmason_secondary_tag_review(kLeading.data(), kLeading.size(), nullptr, 5,
                                  reinterpret_cast<const std::uint8_t *>(plan.data()), plan.size(), &receive,
                                  &nullTailWithLength);
    const Case cases[] = {
        {"null tag", std::move(nullTag), "Invalid secondary-tag span"},
        {"null plan", std::move(nullPlan), "Invalid secondary-tag span"},
        {"129-byte tail", std::move(bigTail), "Invalid secondary-tag span"},
        {"null tail with length", std::move(nullTailWithLength), "Invalid secondary-tag span"},
        {"array draft", secondary(kLeading, tail, "[]"), "invalid type: sequence, expected a map at line 1 column 1"},
        {"no plan key", secondary(kLeading, tail, "{}"), "Secondary-tag plan required"},
        {"pending conversion", secondary(kLeading, tail, R"({"__id3v1":{},"__id3":{"version":3}})"),
         "Save or clear ID3v2 conversion before secondary-tag review"},
        {"not an object", secondary(kLeading, tail, R"({"__id3v1":"sync"})"), "Secondary-tag plan must be an object"},
        {"own fields", secondary(kLeading, tail, R"({"__id3v1":{"action":"remove","fields":{}}})"),
         "Draft review obtains fields from the actual leading tag"},
        {"remove with version", secondary(kLeading, tail, R"({"__id3v1":{"action":"remove","version":"1.1"}})"),
         "Preserve/remove accepts only its action"},
        // The leading tag must parse before any action; the ordinary reader
        // already refuses every flagged frame a sync would read.
        {"flagged sync", secondary(flagged, tail, plan),
         "Flagged editable ID3 frames are unsupported; original file was preserved"},
        {"flagged preserve", secondary(flagged, tail, R"({"__id3v1":{}})"),
         "Flagged editable ID3 frames are unsupported; original file was preserved"},
        {"flagged other frame", secondary(v24tag({v24frame("TIT1", utf8Text("G"), 0x40)}), tail, R"({"__id3v1":{}})"),
         "(ok)"},
        {"bad leading tag", secondary(v24tag({v24frame("tit2", utf8Text("T"))}), tail, plan), "Invalid ID3 frame identifier"},
    };
    for (const Case &c : cases) EXPECT_EQ(errorOf(c.reply), c.error) << c.name << " " << c.reply.text;
    tagmason_secondary_tag_review(nullptr, 1, nullptr, 1, nullptr, 1, nullptr, nullptr); // no callback
}

TEST(Id3v1Secondary, SyncFollowsTheLeadingTag) {
    // Two artists and a full date need choices; with them the sync adds a tail.
    Reply open = secondary(kLeading, {}, R"({"__id3v1":{"action":"sync"}})");
    // An unresolved plan is a successful reply: ok is true and ready is false, so both have to be
    // looked at.
    json::Object reply = *json::parse_object(open.text);
    ASSERT_TRUE(reply.find("ok")->as_bool()) << open.text;
    EXPECT_FALSE(reply.find("ready")->as_bool());
    std::vector<std::string> fields;
    for (const auto &i : reply.find("issues")->as_array()) fields.emplace_back(i.get("field")->as_string());
    // Title and genre are missing from the list because they fit without a choice, as do the album
    // and comment that the tag doesn't have.
    EXPECT_EQ(fields, (std::vector<std::string>{"artist", "year", "track"}));
    EXPECT_TRUE(open.output.empty());

    Reply done = secondary(kLeading, {},
                           R"({"__id3v1":{"action":"sync","resolutions":{"artist":["first"],"year":["year"],"track":["track"]}}})");
    // The first artist, the four year digits and the 2 of 2/10 are what the choices leave. Jazz is
    // stored as code 8.
    EXPECT_EQ(done.output, TailBuilder().at(3, "Lead Title").at(33, "A").at(93, "2004").byte(126, 2).byte(127, 8).b)
        << done.text;
    // Nothing was there before, so the sync adds a tail and replaces none.
    EXPECT_EQ(json::parse_object(done.text)->find("removedBytes")->as_uint(), 0u);

    // Preserve and remove never look at the frames.
    const Bytes tail = TailBuilder().at(3, "Old").b;
    EXPECT_EQ(secondary(kLeading, tail, R"({"__id3v1":{}})").output, tail);
    Reply removed = secondary(kLeading, tail, R"({"__id3v1":{"action":"remove"}})");
    EXPECT_TRUE(removed.output.empty());
    EXPECT_EQ(json::parse_object(removed.text)->find("removedBytes")->as_uint(), 128u);

    // ffprobe reads the synced tail once the leading tag is gone.
    lyrotest::TempDir dir;
    // Version 0 makes ffmpeg write no leading tag, so ffprobe has to take its values from the
    // appended tail.
    auto mp3 = lyrotest::makeAudio(dir / "a.mp3", {"-id3v2_version", "0"});
    Bytes file = lyrotest::readFile(mp3);
    // Appended last, because a reader looks for the tail in the final 128 bytes of the file.
    file.insert(file.end(), done.output.begin(), done.output.end());
    lyrotest::writeFile(mp3, file);
    EXPECT_EQ(lyrotest::probeTag(mp3, "title"), "Lead Title");
    EXPECT_EQ(lyrotest::probeTag(mp3, "genre"), "Jazz");
}

// Ordinary keys beside the plan are edits not yet saved, and they win over the leading tag: the
// frame says Lead Title, but the new tail gets the edited one. The artist, year and track still
// come from the tag, so their choices are needed here too.
TEST(Id3v1Secondary, PendingEditsFeedTheSync) {
    Reply r = secondary(kLeading, {},
                        R"({"title":"Edited Title","__id3v1":{"action":"sync","resolutions":{"artist":["first"],"year":["year"],"track":["track"]}}})");
    // A plan left unresolved would give no bytes, so the size is asserted before they are parsed,
    // and the reply text shows why.
    ASSERT_EQ(r.output.size(), 128u) << r.text;
    auto back = id3v1::parse_id3v1(r.output);
    EXPECT_EQ(field(*back, "title"), "Edited Title");
}

} // namespace
