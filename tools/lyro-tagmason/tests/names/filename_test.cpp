/*
 * Sends filename requests through the C entry and compares the complete reply text with the
 * expected one. Most tests build a request with templateRequest, run it through plan and compare
 * it with ok or error, so a changed word in a message fails a test. Others call the placeholder
 * and provider helpers directly, or check the callback frame, the request size limit, the exported
 * symbol and the agreement of JSON and GCF input. Apart from constant text there is no shared
 * state, so order does not matter.
 */
#include "entry_reply.h"
#include "names/filename.h"
#include "core/json.h"
#include "core/structured.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

namespace {

using lyrotest::callEntry;

// Keeps only the reply text. Tests that care about the number of callbacks or the output buffer
// use callEntry itself.
std::string plan(std::string_view request) { return callEntry(tagmason_filename_plan, request).reply; }

// Replies are compared as text, so the order of the keys counts: ok comes first, then filename, as
// the entry writes them.
std::string ok(std::string_view name) {
    json::Object o;
    o.set("ok", true);
    o.set("filename", name);
    return json::write(o);
}
// Uses the library's own error object, so these tests fix the sentence, while the Frame test fixes
// the exact bytes around it.
std::string error(std::string_view sentence) { return json::write(json::error_reply(sentence)); }

// A template request as JSON text; fields given as JSON object text.
std::string templateRequest(std::string_view format, std::string_view fields,
                            std::string_view extension = {}) {
    // Broken fields text records a test failure but does not stop the helper: the request then
    // goes out with null fields, and the case usually fails a second time on its reply.
    json::Object o;
    o.set("template", format);
    auto f = json::parse(fields);
    if (!f) ADD_FAILURE() << "bad fields in test: " << fields;
    o.set("fields", f ? *f : json::Value());
    // An empty extension leaves the key out of the request, which is how the cases reach the
    // default of .mp3.
    if (!extension.empty()) o.set("extension", extension);
    return json::write(o);
}

// Rows fill the members by position, and four of the five are strings, so swapping two would still
// compile and only show as a wrong reply.
struct TemplateCase {
    const char *label;
    std::string format;
    std::string fields;
    std::string extension;
    std::string expected; // the whole reply
};

const std::string kBandSong = R"({"artist":"Band","title":"Song"})";

// Covers the template walk and the clean-up of its result. With no closing percent sign, %title -
// x reads as the letter t followed by plain text, giving Songitle - x. In %a%t the a is not taken
// as a name between two percent signs, which would have given Bandt, but as a letter followed by
// another placeholder.
TEST(FilenameTemplate, Examples) {
    // Clean-up works on the built name. "Song .mp3" loses its own extension, then the space, and
    // gets .mp3 back; with flac asked for, "Song.MP3" keeps its ending. A device name is judged by
    // the part before the first dot without trailing spaces, so "NUL .x" becomes "_NUL .x.mp3".
    // Missing fields are listed once each, in byte order and not template order: "%t %a %t %a"
    // reports artist, then title.
    const std::vector<TemplateCase> cases = {
        {"letters", "%a - %t", kBandSong, "", ok("Band - Song.mp3")},
        {"names", "%artist% - %title%", kBandSong, "", ok("Band - Song.mp3")},
        {"all names", "%album%%year%%track%%tracknumber%%genre%%comment%%provider%%karaokeprovider%",
         R"({"album":"A","year":"Y","track":"3","genre":"G","comment":"C","karaokeProvider":"sf"})", "",
         ok("AY33GCSFSF.mp3")},
        {"all letters", "%l%y%n%g%c%p",
         R"({"album":"A","year":"Y","track":"3","genre":"G","comment":"C","karaokeProvider":"sf"})", "",
         ok("AY3GCSF.mp3")},
        {"names are lower case", "%Artist%", kBandSong, "", error("Unknown filename placeholder: %Artist%")},
        {"letters are lower case", "%T", kBandSong, "", error("Unknown filename placeholder: %T")},
        {"letter then literal", "%title - x", kBandSong, "", ok("Songitle - x.mp3")},
        {"unknown two-letter name", "%ab%", kBandSong, "", error("Unknown filename placeholder: %ab%")},
        {"one letter between percent signs", "%a%t", kBandSong, "", ok("BandSong.mp3")},
        {"multibyte letter", "%é", kBandSong, "", error("Unknown filename placeholder: %é")},
        {"digit letter", "%1 %t", kBandSong, "", error("Unknown filename placeholder: %1")},
        {"literal percent", "100%% %t", kBandSong, "", ok("100% Song.mp3")},
        {"percent at the end", "%t%", kBandSong, "", error("Use %% for a literal percent sign")},
        {"brackets are literal", "[%a] %t", kBandSong, "", ok("[Band] Song.mp3")},
        {"winamp function", "$if(%a,%a,x)", kBandSong, "",
         error("Winamp functions are not supported. Brackets are literal characters, not optional groups")},
        {"extension upper case", "%t", kBandSong, "FLAC", ok("Song.flac")},
        {"extension mp+", "%t", kBandSong, "Mp+", ok("Song.mp+")},
        {"extension with dot", "%t", kBandSong, ".mp3", error("Unsupported audio extension")},
        {"unknown extension", "%t", kBandSong, "wmv", error("Unsupported audio extension")},
        {"track before slash", "%n", R"({"track":"3/12"})", "", ok("3.mp3")},
        {"track as a number is empty", "%n %t", R"({"track":3,"title":"Song"})", "",
         error("Fill these fields before saving: track")},
        {"own extension not doubled", "%t", R"({"title":"Song.MP3"})", "", ok("Song.mp3")},
        {"own extension then dots", "%t", R"({"title":"Song .mp3"})", "", ok("Song.mp3")},
        {"other extension kept", "%t", R"({"title":"Song.MP3"})", "flac", ok("Song.MP3.flac")},
        {"reserved characters", "%t", R"({"title":"a:b?"})", "", ok("a_b_.mp3")},
        {"all reserved characters", "%t", R"({"title":"1\"2*3/4:5<6>7?8\\9|0"})", "",
         ok("1_2_3_4_5_6_7_8_9_0.mp3")},
        {"controls in values", "%t", R"({"title":"a\tb\u007fc\u0085d"})", "", ok("a_b_c_d.mp3")},
        {"reserved device name", "%t", R"({"title":"con"})", "", ok("_con.mp3")},
        {"reserved before first dot", "%t", R"({"title":"Con.x"})", "", ok("_Con.x.mp3")},
        {"reserved with trailing space", "%t", R"({"title":"NUL .x"})", "", ok("_NUL .x.mp3")},
        {"reserved LPT9", "%t", R"({"title":"lpt9"})", "", ok("_lpt9.mp3")},
        {"COM0 is not reserved", "%t", R"({"title":"COM0"})", "", ok("COM0.mp3")},
        {"COM10 is not reserved", "%t", R"({"title":"COM10"})", "", ok("COM10.mp3")},
        {"trailing dot space dot", "%t", R"({"title":"Song. ."})", "", ok("Song.mp3")},
        {"unicode white space trimmed", "%t", R"({"title":"\u00a0Song\u3000"})", "", ok("Song.mp3")},
        {"hair space trimmed", "%t", R"({"title":"Song\u200a"})", "", ok("Song.mp3")},
        {"provider trimmed and upper-cased", "%p - %t", R"({"karaokeProvider":" sc ","title":"Song"})", "",
         ok("SC - Song.mp3")},
        {"provider of four characters", "%p", R"({"karaokeProvider":"ABCD"})", "",
         error("Karaoke provider must be 1–3 ASCII letters or digits")},
        {"provider not ASCII", "%p", R"({"karaokeProvider":"É"})", "",
         error("Karaoke provider must be 1–3 ASCII letters or digits")},
        {"provider empty", "%p", R"({"karaokeProvider":""})", "",
         error("Fill these fields before saving: karaokeProvider")},
        {"missing keys once each, by byte order", "%t %a %t %a", R"({"artist":" ","title":5})", "",
         error("Fill these fields before saving: artist, title")},
        {"no placeholder", "Just text", kBandSong, "", error("Include at least one field, such as %a or %t")},
        {"walk failure before missing fields", "%a %x", "{}", "", error("Unknown filename placeholder: %x")},
        {"only dots", "%t", R"({"title":"..."})", "", error("The format produces an empty filename")},
        {"only the extension", "%t", R"({"title":".mp3"})", "", error("The format produces an empty filename")},
        {"value with NUL", "%t", R"({"title":"a\u0000b"})", "", error("Metadata value exceeds filename input bounds")},
    };
    // The label is printed with a failure, and the loop goes on, so one run shows every broken
    // case.
    for (const TemplateCase &c : cases)
        EXPECT_EQ(plan(templateRequest(c.format, c.fields, c.extension)), c.expected) << c.label;
}

TEST(FilenameTemplate, RequestShape) {
    // One byte over the bound of 512. The 512-byte template at the end of this test gets past that
    // bound and fails only on its result: S, 510 times x and .mp3 make 515 bytes, more than 240.
    const std::string tooLong(513, 'x');
    // Where a row has several faults, the expected reply shows which is checked first. A wrong
    // type is not always an error: the extension 7 is passed over and .mp3 is used. The action is
    // compared with case, so Smart still runs the template path while smart asks for the original
    // filename.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"fields":{}})", error("Provide a filename format")},
        {R"({"template":5,"fields":{}})", error("Provide a filename format")},
        {R"([1,2])", error("Provide a filename format")},
        {R"(42)", error("Provide a filename format")},
        {R"({"template":"","fields":{}})",
         error("Filename formats must contain 1–512 UTF-8 bytes and no control characters")},
        {R"({"template":"%t\t","fields":{}})",
         error("Filename formats must contain 1–512 UTF-8 bytes and no control characters")},
        {R"({"template":"%t\u0080","fields":{}})",
         error("Filename formats must contain 1–512 UTF-8 bytes and no control characters")},
        {R"({"template":")" + tooLong + R"(","fields":{}})",
         error("Filename formats must contain 1–512 UTF-8 bytes and no control characters")},
        // The template is judged before the extension, the extension before the fields.
        {R"({"template":"","extension":"wmv"})",
         error("Filename formats must contain 1–512 UTF-8 bytes and no control characters")},
        {R"({"template":"%t","extension":"wmv"})", error("Unsupported audio extension")},
        {R"({"template":"%t","extension":7,"fields":{"title":"S"}})", ok("S.mp3")},
        {R"({"template":"%t"})", error("Provide metadata fields")},
        {R"({"template":"%t","fields":["title"]})", error("Provide metadata fields")},
        {R"({"action":"Smart","template":"%t","fields":{"title":"S"}})", ok("S.mp3")},
        {R"({"action":"smart","template":"%t","fields":{"title":"S"}})", error("Provide the original filename")},
    };
    for (const auto &[request, expected] : cases) EXPECT_EQ(plan(request), expected) << request;

    // 512 bytes of template are accepted.
    EXPECT_EQ(plan(templateRequest("%t" + std::string(510, 'x'), R"({"title":"S"})")),
              error("Generated filename exceeds 240 UTF-8 bytes. Choose shorter fields or a shorter format"));
}

TEST(FilenameTemplate, LengthLimits) {
    // Both keys are always sent, even when empty. That does no harm, because only fields the
    // template names can be reported as missing.
    auto withTitles = [](const std::string &format, const std::string &a, const std::string &t) {
        json::Object fields;
        fields.set("artist", a);
        fields.set("title", t);
        return plan(templateRequest(format, json::write(fields)));
    };
    // Two limits give two messages. This one stops the walk once the name being built passes 4,096
    // bytes; the next applies to the finished name, extension included.
    const std::string tooLongBuilding =
        error("Generated filename is too long. Choose shorter fields or a shorter format");
    const std::string tooLongFinal =
        error("Generated filename exceeds 240 UTF-8 bytes. Choose shorter fields or a shorter format");
    const std::string bounds = error("Metadata value exceeds filename input bounds");

    // The extension counts: 236 + 4 is exactly 240 bytes and passes, while one more x makes 241
    // and fails.
    EXPECT_EQ(withTitles("%t", "", std::string(236, 'x')), ok(std::string(236, 'x') + ".mp3"));
    EXPECT_EQ(withTitles("%t", "", std::string(237, 'x')), tooLongFinal);
    // Multibyte characters count in bytes: 118 × 2 + 4 = 240.
    std::string twoByte;
    for (int i = 0; i < 118; ++i) twoByte += "é";
    EXPECT_EQ(withTitles("%t", "", twoByte), ok(twoByte + ".mp3"));
    // One more two-byte letter gives 119 × 2 + 4 = 242 bytes. Counted in characters, the name
    // would be far below the limit.
    EXPECT_EQ(withTitles("%t", "", twoByte + "é"), tooLongFinal);

    // The name under construction may reach 4,096 bytes, not more.
    EXPECT_EQ(withTitles("%a%t", std::string(2048, 'a'), std::string(2048, 't')), tooLongFinal);
    // 2,048 + 2,049 is 4,097, one byte too many while building. The pair of 2,048 above makes
    // exactly 4,096, gets through the walk and is refused only by the final limit.
    EXPECT_EQ(withTitles("%a%t", std::string(2048, 'a'), std::string(2049, 't')), tooLongBuilding);
    // The cap is met at the placeholder that passes it, before a later fault.
    EXPECT_EQ(withTitles("%t%x", "", std::string(4097, 't')), tooLongBuilding);
    // Values: 65,536 bytes pass the value bound (and then overflow the name).
    EXPECT_EQ(withTitles("%t", "", std::string(65536, 't')), tooLongBuilding);
    // Such a value would also overflow the name, so the different message proves that the value's
    // own bound is checked before it is appended.
    EXPECT_EQ(withTitles("%t", "", std::string(65537, 't')), bounds);
    // An unused field is never read.
    EXPECT_EQ(withTitles("%a", "A", std::string(65537, 't')), ok("A.mp3"));
}

// The function takes the bare placeholder, without percent signs, and returns the metadata key or
// nothing. Matching is exact and in lower case: ti is not completed to title, and karaokeProvider
// is a key but not a placeholder, so it finds nothing.
TEST(FilenameHelpers, PlaceholderField) {
    const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
        {"t", "title"}, {"title", "title"}, {"a", "artist"}, {"artist", "artist"}, {"l", "album"},
        {"album", "album"}, {"y", "year"}, {"year", "year"}, {"n", "track"}, {"track", "track"},
        {"tracknumber", "track"}, {"g", "genre"}, {"genre", "genre"}, {"c", "comment"},
        {"comment", "comment"}, {"p", "karaokeProvider"}, {"provider", "karaokeProvider"},
        {"karaokeprovider", "karaokeProvider"}, {"T", std::nullopt}, {"Title", std::nullopt},
        {"x", std::nullopt}, {"", std::nullopt}, {"karaokeProvider", std::nullopt},
        {"ti", std::nullopt}};
    for (const auto &[placeholder, key] : cases) EXPECT_EQ(filename::placeholder_field(placeholder), key) << placeholder;
}

// White space is trimmed first, Unicode spaces included, and then one to three ASCII letters or
// digits must remain. So a space at the ends is accepted but one inside is not. Empty and invalid
// text both give no value, although the entry answers them with different messages, so a caller
// has to tell them apart itself.
TEST(FilenameHelpers, ProviderCode) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"sc", "SC"}, {" sc\u3000", "SC"}, {"a1Z", "A1Z"}, {"7", "7"}, {"", std::nullopt},
        {"   ", std::nullopt}, {"ABCD", std::nullopt}, {"s c", std::nullopt}, {"é", std::nullopt},
        {"s-c", std::nullopt}};
    // The letter é takes two bytes and would fit the length, so it is the character test that
    // refuses it.
    for (const auto &[text, code] : cases) EXPECT_EQ(filename::normalize_provider_code(text), code) << text;
}

TEST(FilenameEntry, Frame) {
    // No callback: nothing happens, even with a null request.
    tagmason_filename_plan(nullptr, 5, nullptr, nullptr);

    // A null request still gets exactly one reply. It differs from empty text, which is passed on
    // to the parser and answered with its end-of-input message at the end of this test.
    auto nullRequest = callEntry(tagmason_filename_plan, nullptr, 0);
    EXPECT_EQ(nullRequest.calls, 1);
    EXPECT_EQ(nullRequest.reply, R"({"ok":false,"error":"Invalid filename request buffer"})");

    const std::string request = templateRequest("%a - %t", kBandSong);
    auto r = callEntry(tagmason_filename_plan, request);
    EXPECT_EQ(r.calls, 1);
    // Written out as a literal on purpose: elsewhere the expected text comes from the library's
    // own JSON writer, so a fault in that writer would appear on both sides and go unnoticed.
    EXPECT_EQ(r.reply, R"({"ok":true,"filename":"Band - Song.mp3"})");
    // The planned name travels in the reply alone. The second buffer of the callback stays null
    // with length 0, on success and on failure alike.
    EXPECT_EQ(r.output, nullptr);
    EXPECT_EQ(r.output_len, 0u);

    // After JSON decoding the template is a percent sign and a double quote. The message repeats
    // that quote, so the reply has to escape it again to remain valid JSON.
    auto failed = callEntry(tagmason_filename_plan, std::string_view(R"({"template":"%\"","fields":{}})"));
    EXPECT_EQ(failed.reply, R"({"ok":false,"error":"Unknown filename placeholder: %\""})");
    EXPECT_EQ(failed.output, nullptr);
    EXPECT_EQ(failed.output_len, 0u);

    // Parser messages reach the caller unchanged, with their position. The column is that of the
    // last byte read, so it is 1 after the brace and 0 for empty text.
    EXPECT_EQ(plan("{"), error("EOF while parsing an object at line 1 column 1"));
    EXPECT_EQ(plan(""), error("EOF while parsing a value at line 1 column 0"));
}

TEST(FilenameEntry, RequestSizeLimit) {
    std::string request = templateRequest("%t", R"({"title":"S"})");
    // JSON allows white space after the value, so padding with spaces brings the request to
    // exactly the limit without changing its meaning.
    request.resize(filename::kMaxRequestBytes, ' ');
    EXPECT_EQ(plan(request), ok("S.mp3"));
    // The text is still valid JSON with one more space, so the refusal can only come from its
    // size.
    request.push_back(' ');
    EXPECT_EQ(plan(request), error("Invalid filename request buffer"));
}

// The shared library exports the entry under its C name.
TEST(FilenameEntry, ExportedFromSharedLibrary) {
    // RTLD_NOW resolves the library's functions at load time, so a missing one fails here with a
    // message and not in the middle of a call. RTLD_LOCAL keeps its symbols from serving later
    // lookups by other libraries.
    void *lib = dlopen(TAGMASON_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // The address comes from the library's handle, so the call below runs the exported function
    // and not the one linked into the test program.
    auto entry = reinterpret_cast<lyrotest::RequestEntry>(dlsym(lib, "tagmason_filename_plan"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(callEntry(entry, templateRequest("%a - %t", kBandSong)).reply, ok("Band - Song.mp3"));
    // The entry pointer is invalid after this, so the library may be closed only when the last
    // call through it has returned.
    dlclose(lib);
}

// The same request as JSON text and as generic GCF text gives the same reply.
TEST(FilenameEntry, JsonAndGcfAgree) {
    // The list mixes successes with refusals, such as the four-letter provider, because error
    // replies must agree too. The row with a regular expression needs the ~ delimiter: it contains
    // a closing bracket followed by a quote, which would end a plain raw string early.
    const std::vector<std::string> requests = {
        templateRequest("%a - %t", kBandSong),
        templateRequest("%p %t", R"({"karaokeProvider":"abcd","title":"x"})"),
        R"({"template":"%t","extension":"FLAC","fields":{"title":"Sóng: \"1\""}})",
        R"~({"action":"smart","name":"Track 7.mp3","index":4,"rules":{"find":"(\\d+)","replace":"[$1]","regex":true,"numberSide":"prefix","numberSeparator":"- ","case":"upper"}})~",
        R"({"action":"smart","name":"Song.mp3","rules":{"removeFirst":1.5}})",
        R"({"action":"smart","name":"x.m4a","rules":{"template":"%a - %t"},"fields":{"artist":"Band","title":"Song"}})",
    };
    for (const std::string &text : requests) {
        auto value = json::parse(text);
        ASSERT_TRUE(value) << text;
        // The GCF text is made from the parsed JSON value, so both requests carry the same data
        // and differ only in notation.
        auto gcf = structured::encode_value(*value, structured::Format::Gcf);
        ASSERT_TRUE(gcf) << gcf.error();
        // The entry is not told which notation it receives and has to recognise it from the text.
        // Only agreement is checked here; whether the reply itself is right is left to the other
        // tests.
        EXPECT_EQ(plan(*gcf), plan(text)) << text << "\n" << *gcf;
    }
}

} // namespace
