/*
 * Sends JSON requests through the tagmason_filename_plan entry and compares each whole reply as
 * text, so a case fails on a changed sentence as well as on a wrong name. The smart(), ok() and
 * error() helpers build the request and the two reply shapes, and tables of cases feed them. The
 * find-and-replace tests skip the entry and call smart_names::apply_replace_rule directly, with
 * failures folded into the result string by replaceOutcome(). The hostile-input tests at the end
 * expect no exact names: they take whatever filename a reply accepts and check it with rules
 * written out in expectSafe(), apart from the production helpers.
 */
#include "entry_reply.h"
#include "core/json.h"
#include "names/smart_names.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string plan(std::string_view request) {
    return lyrotest::callEntry(tagmason_filename_plan, request).reply;
}

// The result is compared as exact text, so a reply passes only with these two keys and nothing
// beside them.
std::string ok(std::string_view name) {
    json::Object o;
    o.set("ok", true);
    o.set("filename", name);
    return json::write(o);
}
std::string error(std::string_view sentence) { return json::write(json::error_reply(sentence)); }

// Malformed JSON in a test table is recorded as a failure but does not stop the test: an empty
// object is returned, so the remaining rows still run and the bad text shows up in the log.
json::Object object(std::string_view text) {
    auto o = json::parse_object(text);
    if (!o) ADD_FAILURE() << "bad JSON in test: " << text << ": " << o.error();
    return o ? *o : json::Object();
}

// A smart request for one name; rules and extra request keys as JSON object text.
std::string smart(std::string_view name, std::string_view rules, std::string_view extra = "{}") {
    // The extra keys seed the request itself, beside "rules" and not inside it. That is where
    // index and fields belong.
    json::Object o = object(extra);
    o.set("action", "smart");
    o.set("name", name);
    // Rules are parsed into an object before they are nested, so this helper cannot express a
    // missing or non-object "rules". RequestChecks writes those requests out by hand.
    o.set("rules", json::Value(object(rules)));
    return json::write(o);
}

const std::string kUnusable =
    "Name is empty, hidden, has unsafe characters, or starts/ends with a space or dot. Adjust the rules";

// Rows are aggregate-initialized in this order. extra stays last because its default lets most
// rows leave it out; a new member placed before it would shift the rows that do give it.
struct SmartCase {
    const char *label;
    std::string name;
    std::string rules;
    // The complete reply text from ok() or error(), not just the filename.
    std::string expected;
    std::string extra = "{}";
};

TEST(SmartNames, RequestChecks) {
    const std::vector<std::pair<std::string, std::string>> raw = {
        {R"({"action":"smart","rules":{}})", error("Provide the original filename")},
        {R"({"action":"smart","name":5,"rules":{}})", error("Provide the original filename")},
        {R"({"action":"smart","name":"a/b.mp3","rules":{}})", error("Provide one bounded local filename")},
        {R"({"action":"smart","name":"a\\b.mp3","rules":{}})", error("Provide one bounded local filename")},
        {R"({"action":"smart","name":"a\u0085b.mp3","rules":{}})", error("Provide one bounded local filename")},
        {R"({"action":"smart","name":"Song.mp3"})", error("Provide smart filename rules")},
        {R"({"action":"smart","name":"Song.mp3","rules":[]})", error("Provide smart filename rules")},
    };
    for (const auto &[request, expected] : raw) EXPECT_EQ(plan(request), expected) << request;

    // These two lines pin the input bound at 1,024 bytes, extension included. 1020 + 4 = 1,024 is
    // let in and fails only on the 240-byte limit for the result; 1021 + 4 = 1,025 is refused
    // before that, with a different sentence.
    EXPECT_EQ(plan(smart(std::string(1020, 'x') + ".mp3", "{}")), error("Filename exceeds 240 UTF-8 bytes"));
    EXPECT_EQ(plan(smart(std::string(1021, 'x') + ".mp3", "{}")), error("Provide one bounded local filename"));

    // The extension starts after the last dot, so "a.b.c.mp3" has the stem "a.b.c" and the case
    // rule leaves "mp3" alone. "..mp3" has the stem ".", which passes the split and fails as a
    // hidden name, while ".mp3" has no stem at all and fails the split itself. An extension may
    // have eight characters but not nine, and may contain a plus but not a hyphen.
    const std::vector<SmartCase> cases = {
        {"no rules", "Song.mp3", "{}", ok("Song.mp3")},
        {"nothing before the dot", ".mp3", "{}", error("An audio extension is required")},
        {"nothing after the dot", "Song.", "{}", error("An audio extension is required")},
        {"no dot", "Song", "{}", error("An audio extension is required")},
        {"stem keeps inner dots", "a.b.c.mp3", R"({"case":"upper"})", ok("A.B.C.mp3")},
        {"extension keeps its case", "Song.MP3", "{}", ok("Song.MP3")},
        {"extension of nine characters", "Song.abcdefghi", "{}", error("Invalid extension")},
        {"extension of eight characters", "Song.abcdefgh", "{}", ok("Song.abcdefgh")},
        {"extension with a hyphen", "Song.mp-3", "{}", error("Invalid extension")},
        {"extension mp+", "Song.mp+", "{}", ok("Song.mp+")},
        {"rule keys are case-sensitive", "Song.mp3", R"({"Find":"x"})", error("Unknown smart filename rule")},
        {"stem reserved", "con.mp3", "{}", error("Name is reserved on Windows")},
        {"hidden stem", "..mp3", "{}", error(kUnusable)},
    };
    for (const SmartCase &c : cases) EXPECT_EQ(plan(smart(c.name, c.rules, c.extra)), c.expected) << c.label;
}

TEST(SmartNames, RuleValues) {
    // Number rules accept only plain nonnegative integers: 1e0 equals 1 yet is refused, as are "1"
    // and null. The out-of-range rows sit one past the limit, for example 1025 against 1024, or
    // 513 bytes of text against 512. A bad trimSide is reported even though no trimChars are
    // given, but numberWidth and index go unread while numbering is off, so their bad values do no
    // harm there.
    const std::vector<SmartCase> cases = {
        {"number above its maximum", "Song.mp3", R"({"removeFirst":1025})", error("removeFirst exceeds 1024")},
        {"negative number", "Song.mp3", R"({"removeFirst":-1})",
         error("removeFirst must be a whole nonnegative number")},
        {"fraction", "Song.mp3", R"({"removeFirst":1.5})", error("removeFirst must be a whole nonnegative number")},
        {"exponent", "Song.mp3", R"({"removeFirst":1e0})", error("removeFirst must be a whole nonnegative number")},
        {"number as text", "Song.mp3", R"({"removeLast":"1"})", error("removeLast must be a whole nonnegative number")},
        {"null number", "Song.mp3", R"({"removeAt":null})", error("removeAt must be a whole nonnegative number")},
        {"text as number", "Song.mp3", R"({"prefix":5})", error("prefix must be text")},
        {"null text", "Song.mp3", R"({"suffix":null})", error("suffix must be text")},
        {"text with a control", "Song.mp3", R"({"insert":"a\u0001"})",
         error("insert must contain at most 512 UTF-8 bytes and no controls")},
        {"text of 513 bytes", "Song.mp3", R"({"prefix":")" + std::string(513, 'p') + R"("})",
         error("prefix must contain at most 512 UTF-8 bytes and no controls")},
        {"flag as text", "Song.mp3", R"({"cleanSpacing":"yes"})", error("cleanSpacing must be true or false")},
        {"bad trim edge with no characters", "Song.mp3", R"({"trimSide":"middle"})", error("Choose a trim edge")},
        {"bad case rule", "Song.mp3", R"({"case":"Title"})", error("Choose a case rule")},
        {"bad numbering side", "Song.mp3", R"({"numberSide":"left"})", error("Choose numbering prefix or suffix")},
        // Each step reads its keys when it runs: the earlier step's fault wins.
        {"earlier step first", "Song.mp3", R"({"case":"bad","removeFirst":-1})",
         error("removeFirst must be a whole nonnegative number")},
        {"later keys unread after a failure", "Song.mp3", R"({"case":"bad","numberWidth":"x","numberSide":"prefix"})",
         error("Choose a case rule")},
        {"numbering keys unread without numbering", "Song.mp3", R"({"numberSide":"none","numberWidth":"x"})",
         ok("Song.mp3")},
        {"index unread without numbering", "Song.mp3", R"({})", ok("Song.mp3"), R"({"index":-4})"},
        {"index above 127", "Song.mp3", R"({"numberSide":"suffix"})", error("index exceeds 127"), R"({"index":128})"},
        {"index as text", "Song.mp3", R"({"numberSide":"suffix"})", error("index must be a whole nonnegative number"),
         R"({"index":"1"})"},
        {"numberWidth above 8", "Song.mp3", R"({"numberSide":"suffix","numberWidth":9})",
         error("numberWidth exceeds 8")},
        {"numberStart above its maximum", "Song.mp3", R"({"numberSide":"suffix","numberStart":1000000})",
         error("numberStart exceeds 999999")},
        {"insertAt maximum", "Song.mp3", R"({"insertAt":1026})", error("insertAt exceeds 1025")},
    };
    for (const SmartCase &c : cases) EXPECT_EQ(plan(smart(c.name, c.rules, c.extra)), c.expected) << c.label;
}

// Positions count code points from 1, and 0 acts as 1. Removing at 4 from "Hello" therefore keeps
// "Hel", and inserting at 3 in "Héllo" lands before the first l although é takes two bytes. A
// removal position past the end changes nothing, while an insert position past the end appends.
TEST(SmartNames, Steps) {
    // The number is numberStart + index * numberStep, padded with zeros to numberWidth and never
    // cut. Index 4 with start 1 and step 1 gives 5, written "05"; start 1, step 10 and index 127
    // give 1271; the largest is 999999 + 127 * 999999 = 127999872. "steps in order" runs "the
    // song", "The Song", "The! Song", "[The! Song]" and then "01 [The! Song]", so moving a step
    // would change its result.
    const std::vector<SmartCase> cases = {
        {"remove first and last", "Hello.mp3", R"({"removeFirst":1,"removeLast":2})", ok("el.mp3")},
        {"remove everything", "Hello.mp3", R"({"removeFirst":3,"removeLast":3})", error(kUnusable)},
        {"remove counts code points", "ééabc.mp3", R"({"removeFirst":2})", ok("abc.mp3")},
        {"removeAt 0 acts as 1", "Hello.mp3", R"({"removeAt":0,"removeCount":2})", ok("llo.mp3")},
        {"removeAt 1", "Hello.mp3", R"({"removeAt":1,"removeCount":2})", ok("llo.mp3")},
        {"removeAt past the end", "Hello.mp3", R"({"removeAt":6,"removeCount":2})", ok("Hello.mp3")},
        {"removeCount past the end", "Hello.mp3", R"({"removeAt":4,"removeCount":100})", ok("Hel.mp3")},
        {"removeAt without a count", "Hello.mp3", R"({"removeAt":2})", ok("Hello.mp3")},
        {"remove characters", "Hello Wörld.mp3", R"({"removeChars":"lö"})", ok("Heo Wrd.mp3")},
        {"trim both", "--Hi__.mp3", R"({"trimChars":"-_"})", ok("Hi.mp3")},
        {"trim start", "--Hi__.mp3", R"({"trimChars":"-_","trimSide":"start"})", ok("Hi__.mp3")},
        {"trim end", "--Hi__.mp3", R"({"trimChars":"-_","trimSide":"end"})", ok("--Hi.mp3")},
        {"clean spacing", "  a  \u00a0 b\u2003 .mp3", R"({"cleanSpacing":true})", ok("a b.mp3")},
        {"lower", "ÀBÇ.mp3", R"({"case":"lower"})", ok("àbç.mp3")},
        {"upper with expansion", "straße.mp3", R"({"case":"upper"})", ok("STRASSE.mp3")},
        {"title", "o'neil THE-END 2nd.mp3", R"({"case":"title"})", ok("O'neil The-End 2nd.mp3")},
        {"title after digits", "1st_song_x.mp3", R"({"case":"title"})", ok("1st_Song_X.mp3")},
        {"keep", "MiXed.mp3", R"({"case":"keep"})", ok("MiXed.mp3")},
        {"insert at the end", "Hello.mp3", R"({"insert":"X","insertAt":100})", ok("HelloX.mp3")},
        {"insert at 0", "Hello.mp3", R"({"insert":"X","insertAt":0})", ok("XHello.mp3")},
        {"insert before third", "Héllo.mp3", R"({"insert":"X","insertAt":3})", ok("HéXllo.mp3")},
        {"prefix and suffix", "Song.mp3", R"({"prefix":"A ","suffix":" B"})", ok("A Song B.mp3")},
        {"number prefix", "name.mp3",
         R"({"numberSide":"prefix","numberStart":1,"numberStep":1,"numberWidth":2,"numberSeparator":"- "})",
         ok("05- name.mp3"), R"({"index":4})"},
        {"number wider than width", "name.mp3", R"({"numberSide":"suffix","numberStart":123,"numberSeparator":" "})",
         ok("name 123.mp3")},
        {"width 0", "name.mp3", R"({"numberSide":"suffix","numberWidth":0,"numberStart":5})", ok("name5.mp3")},
        {"width 8 and step", "name.mp3", R"({"numberSide":"suffix","numberWidth":8,"numberStep":10})",
         ok("name00001271.mp3"), R"({"index":127})"},
        {"largest number", "n.mp3", R"({"numberSide":"prefix","numberStart":999999,"numberStep":999999})",
         ok("127999872n.mp3"), R"({"index":127})"},
        {"default numbering", "n.mp3", R"({"numberSide":"suffix"})", ok("n01.mp3")},
        {"steps in order", "  the  song  .mp3",
         R"({"cleanSpacing":true,"case":"title","insert":"!","insertAt":4,"prefix":"[","suffix":"]","numberSide":"prefix","numberSeparator":" "})",
         ok("01 [The! Song].mp3")},
        // Result checks.
        {"starts with a space", "Song.mp3", R"({"prefix":" "})", error(kUnusable)},
        {"ends with a dot", "Song.mp3", R"({"suffix":"."})", error(kUnusable)},
        {"starts with a dot", "Song.mp3", R"({"prefix":"."})", error(kUnusable)},
        {"unsafe character", "Song.mp3", R"({"suffix":"?"})", error(kUnusable)},
        {"separator from a replacement", "AC-DC.mp3", R"({"find":"-","replace":"/"})", error(kUnusable)},
        {"reserved", "xcon.mp3", R"({"removeFirst":1})", error("Name is reserved on Windows")},
        {"reserved before first dot", "con.x.mp3", R"({})", error("Name is reserved on Windows")},
        {"reserved with trailing white space", "Song.mp3", R"({"find":"Song","replace":"AUX\u00a0.b"})",
         error("Name is reserved on Windows")},
        {"COM10 allowed", "COM10.mp3", R"({})", ok("COM10.mp3")},
        {"240 bytes", std::string(236, 'x') + ".mp3", "{}", ok(std::string(236, 'x') + ".mp3")},
        {"241 bytes", std::string(236, 'x') + ".mp3", R"({"suffix":"y"})", error("Filename exceeds 240 UTF-8 bytes")},
    };
    // The result checks look at the name after the rules have run: "xcon" is refused because
    // removeFirst turns it into "con". The reserved test uses the part before the first dot, so
    // "con.x.mp3" fails too. The length limit includes the extension: 236 + 4 = 240 bytes pass,
    // and one more suffix byte does not.
    for (const SmartCase &c : cases) EXPECT_EQ(plan(smart(c.name, c.rules, c.extra)), c.expected) << c.label;
}

// The intermediate limit is measured on the stem alone: 8 * 500 + 96 = 4,096 bytes get through
// here, which they would not if ".mp3" were counted. In the numbering case the suffix brings the
// stem to 4,095 bytes, still allowed, and the default number "01" then makes it 4,097.
TEST(SmartNames, IntermediateLength) {
    // Kept under the 512-byte bound on rule text, so the long stem has to come from repeated
    // matches.
    const std::string big(500, 'b');
    // Eight matches of 500 bytes: 4,000 bytes, then a prefix passes 4,096.
    EXPECT_EQ(plan(smart("aaaaaaaa.mp3", R"({"find":"a","replace":")" + big + R"(","prefix":")" +
                                             std::string(96, 'p') + R"("})")),
              error("Filename exceeds 240 UTF-8 bytes"));
    // One byte more than the case above, 4,097 in all. The sentence changes because this check
    // comes before the 240-byte one.
    EXPECT_EQ(plan(smart("aaaaaaaa.mp3", R"({"find":"a","replace":")" + big + R"(","prefix":")" +
                                             std::string(97, 'p') + R"("})")),
              error("Intermediate filename exceeds 4,096 UTF-8 bytes"));
    // Numbering adds its own check.
    EXPECT_EQ(plan(smart("aaaaaaaa.mp3", R"({"find":"a","replace":")" + big + R"(","suffix":")" +
                                             std::string(95, 's') + R"(","numberSide":"suffix"})")),
              error("Intermediate filename exceeds 4,096 UTF-8 bytes"));
    // The limit is inclusive, and text that fits comes back with its length unchanged.
    EXPECT_EQ(smart_names::check_intermediate_length(std::string(4096, 'x')).value().size(), 4096u);
}

TEST(SmartNames, Template) {
    // Passed as the extra request keys, since fields sit beside the rules and not among them.
    const std::string fields = R"({"fields":{"artist":"Band","title":"Song"}})";
    // The template runs first and replaces the stem, so later rules see its output: "Band - Song"
    // becomes "Band ~ Song" and then "BAND ~ SONG". It also brings its own conditions. The
    // extension must be a supported one, which is why Clip.wmv fails only with a template, and a
    // title of "con" comes out as "_con" where a plain stem "con" is refused.
    const std::vector<SmartCase> cases = {
        {"template replaces the stem", "x.MP3", R"({"template":"%a - %t"})", ok("Band - Song.MP3"), fields},
        {"then the other rules", "x.flac", R"({"template":"%a - %t","case":"upper","find":"-","replace":"~"})",
         ok("BAND ~ SONG.flac"), fields},
        {"template needs a supported extension", "Clip.wmv", R"({"template":"%t"})",
         error("Unsupported audio extension"), fields},
        {"no template keeps any extension", "Clip.wmv", R"({})", ok("Clip.wmv"), fields},
        {"template without fields", "x.mp3", R"({"template":"%t"})", error("Provide metadata fields")},
        {"template sentences", "x.mp3", R"({"template":"%t %x"})", error("Unknown filename placeholder: %x"), fields},
        {"template reserved name prefixed", "x.mp3", R"({"template":"%t"})", ok("_con.mp3"),
         R"({"fields":{"title":"con"}})"},
        {"template with its own extension", "x.mp3", R"({"template":"%t"})", ok("a.b.mp3"),
         R"({"fields":{"title":"a.b"}})"},
        {"template text bounds", "x.mp3", R"({"template":"%t\u0007"})",
         error("template must contain at most 512 UTF-8 bytes and no controls"), fields},
    };
    for (const SmartCase &c : cases) EXPECT_EQ(plan(smart(c.name, c.rules, c.extra)), c.expected) << c.label;
}

// ---- find and replace ---------------------------------------------------------

struct ReplaceCase {
    const char *label;
    // Handed to the rule whole. No extension is split off, so dots and the empty string are
    // ordinary input here.
    std::string name;
    std::string rules;
    std::string expected; // the new text, or the failure after "!"
};

// Folds both outcomes into one string so that a table needs a single expected column. The leading
// "!" marks a failure, which means no case should expect new text that itself starts with "!".
std::string replaceOutcome(const std::string &name, const std::string &rules) {
    auto r = smart_names::apply_replace_rule(name, object(rules));
    return r ? *r : "!" + r.error();
}

TEST(ReplaceRule, Literal) {
    // Keys are read only when they are needed. An empty find returns the name at once, so the bad
    // regex and replace values in the first row go unreported, and firstOnly is looked at only
    // after something has matched. Without regex, both find and replace are plain text: "$1" is
    // inserted as it stands. Matching ignores case by default, beyond ASCII too, so "é" finds "É".
    const std::vector<ReplaceCase> cases = {
        {"empty find is off", "a.b", R"({"find":"","regex":"x","replace":5})", "a.b"},
        {"dot is literal", "a.b.c", R"({"find":".","replace":"_"})", "a_b_c"},
        {"case-insensitive by default", "abc ABC", R"({"find":"ABC","replace":"x"})", "x x"},
        {"match case", "abc ABC", R"({"find":"ABC","replace":"x","matchCase":true})", "abc x"},
        {"dollar is literal", "abc", R"({"find":"a","replace":"$1"})", "$1bc"},
        {"pattern characters are literal", "a(b)*c", R"({"find":"(b)*","replace":"-"})", "a-c"},
        {"unicode case folding", "CAFÉ", R"({"find":"é","replace":"e"})", "CAFe"},
        {"first only", "aXaXa", R"({"find":"x","replace":"-","firstOnly":true})", "a-aXa"},
        {"firstOnly read only after a match", "abc", R"({"find":"z","firstOnly":"yes"})", "abc"},
        {"firstOnly bad after a match", "abc", R"({"find":"b","firstOnly":"yes"})", "!firstOnly must be true or false"},
        {"find not text", "abc", R"({"find":1})", "!find must be text"},
        {"replace not text", "abc", R"({"find":"a","replace":[]})", "!replace must be text"},
        {"regex not a flag", "abc", R"({"find":"a","regex":1})", "!regex must be true or false"},
        {"matchCase not a flag", "abc", R"({"find":"a","matchCase":null})", "!matchCase must be true or false"},
    };
    for (const ReplaceCase &c : cases) EXPECT_EQ(replaceOutcome(c.name, c.rules), c.expected) << c.label;
}

TEST(ReplaceRule, Regex) {
    // Shared by the cases where the text after "$" has the wrong form. A well-formed reference to
    // a group the pattern lacks gets the "Unknown regex capture" sentence instead.
    const std::string malformed = "!Use $1, ${name}, or $$ in regex replacement text";
    // Patterns with a group use the ~ delimiter because a group's closing parenthesis followed by
    // the JSON quote would end a plain raw string. References take the longest run of name
    // characters, so "$1a" means a group called "1a", and "${1}1" is needed to put a digit after
    // group 1. They are checked before any matching, even when the pattern finds nothing. A group
    // that took no part yields empty text. In the last row, nine matches of 512 bytes would make
    // 4,608 bytes.
    const std::vector<ReplaceCase> cases = {
        {"bracket numbers", "Track 7 and 12", R"~({"find":"(\\d+)","replace":"[$1]","regex":true})~",
         "Track [7] and [12]"},
        {"first only", "Track 7 and 12", R"~({"find":"(\\d+)","replace":"[$1]","regex":true,"firstOnly":true})~",
         "Track [7] and 12"},
        {"whole match", "ab", R"({"find":"b","replace":"<$0>","regex":true})", "a<b>"},
        {"braced number", "ab", R"~({"find":"(b)","replace":"${1}1","regex":true})~", "ab1"},
        {"leading zeros", "ab", R"~({"find":"(b)","replace":"$01","regex":true})~", "ab"},
        {"named group", "v12", R"~({"find":"(?P<num>\\d+)","replace":"<$num|${num}>","regex":true})~", "v<12|12>"},
        {"dollar dollar", "ab", R"({"find":"b","replace":"$$","regex":true})", "a$"},
        {"group that did not take part", "ab", R"~({"find":"(a)|(b)","replace":"[$1$2]","regex":true})~", "[a][b]"},
        {"unknown number", "ab", R"~({"find":"(a)","replace":"$2","regex":true})~", "!Unknown regex capture: 2"},
        {"unknown name", "ab", R"~({"find":"(a)","replace":"${title}","regex":true})~",
         "!Unknown regex capture: title"},
        {"digits then letters are a name", "ab", R"~({"find":"(a)","replace":"$1a","regex":true})~",
         "!Unknown regex capture: 1a"},
        {"huge number", "ab", R"~({"find":"(a)","replace":"$99999999999999999999","regex":true})~",
         "!Unknown regex capture: 99999999999999999999"},
        {"checked even without a match", "ab", R"({"find":"z","replace":"$1","regex":true})",
         "!Unknown regex capture: 1"},
        {"lone dollar at the end", "ab", R"({"find":"a","replace":"x$","regex":true})", malformed},
        {"empty braces", "ab", R"({"find":"a","replace":"${}","regex":true})", malformed},
        {"unclosed brace", "ab", R"~({"find":"(a)","replace":"${1","regex":true})~", malformed},
        {"brace with other characters", "ab", R"~({"find":"(a)","replace":"${a-b}","regex":true})~", malformed},
        {"dollar then punctuation", "ab", R"({"find":"a","replace":"$-","regex":true})", malformed},
        {"anchor only at the start", "abab", R"({"find":"^ab","replace":"X","regex":true})", "Xab"},
        {"leftmost first", "abc", R"({"find":"a|ab","replace":"X","regex":true})", "Xbc"},
        {"case-insensitive pattern", "ABC", R"({"find":"b","replace":"x","regex":true})", "AxC"},
        {"oversized replacement", "aaaaaaaaa", R"({"find":"a","replace":")" + std::string(512, 'b') + R"(","regex":true})",
         "!Replacement produces an oversized filename"},
    };
    for (const ReplaceCase &c : cases) EXPECT_EQ(replaceOutcome(c.name, c.rules), c.expected) << c.label;
}

TEST(ReplaceRule, PerlClassesAreUnicode) {
    // \d, \w, \s and their negations cover Unicode, inside brackets as well, so \d+ takes the
    // Arabic digit and the 7 as one run. The last two rows guard the opposite mistake: \Q\d\E and
    // an escaped backslash followed by d must match the literal characters \d and not be treated
    // as a class.
    const std::vector<ReplaceCase> cases = {
        {"any decimal digit", "Track ٣7", R"({"find":"\\d+","replace":"#","regex":true})", "Track #"},
        {"not a digit", "a٣", R"({"find":"\\D","replace":"x","regex":true})", "x٣"},
        {"word characters", "Beyoncé Ñandú", R"({"find":"\\w+","replace":"X","regex":true})", "X X"},
        {"non-word characters", "é!¿", R"({"find":"\\W+","replace":"","regex":true})", "é"},
        {"white space", "a\u00a0b\u3000c", R"({"find":"\\s","replace":"_","regex":true})", "a_b_c"},
        {"not white space", "a\u00a0b", R"({"find":"\\S","replace":"x","regex":true})", "x\u00a0x"},
        {"inside a class", "é٣-", R"({"find":"[\\w\\d]","replace":"","regex":true})", "-"},
        {"negated class", "é٣-", R"({"find":"[^\\w]","replace":"","regex":true})", "é٣"},
        {"quoted text untouched", "a\\db", R"({"find":"\\Q\\d\\E","replace":"-","regex":true})", "a-b"},
        {"escaped backslash", "a\\db", R"({"find":"\\\\d","replace":"-","regex":true})", "a-b"},
    };
    for (const ReplaceCase &c : cases) EXPECT_EQ(replaceOutcome(c.name, c.rules), c.expected) << c.label;
}

TEST(ReplaceRule, EmptyMatchesAdvanceOneCodePoint) {
    // For x* on "ab" the pattern matches empty before a, before b and at the end, giving "-a-b-".
    // On "xab" the x itself is the first match, and the empty match directly behind it is skipped;
    // otherwise two dashes would come before a. The step over an empty match has to cover a whole
    // code point, or é and the emoji would be split into broken UTF-8.
    const std::vector<ReplaceCase> cases = {
        {"between every two code points", "ab", R"({"find":"x*","replace":"-","regex":true})", "-a-b-"},
        {"not right after a match", "xab", R"({"find":"x*","replace":"-","regex":true})", "-a-b-"},
        {"multibyte code points stay whole", "éa😀", R"({"find":"x*","replace":"-","regex":true})", "-é-a-😀-"},
        {"empty name", "", R"({"find":"x*","replace":"-","regex":true})", "-"},
        {"first only", "ab", R"({"find":"x*","replace":"-","regex":true,"firstOnly":true})", "-ab"},
        {"empty group", "ab", R"~({"find":"(?:)","replace":"[$0]","regex":true})~", "[]a[]b[]"},
    };
    for (const ReplaceCase &c : cases) EXPECT_EQ(replaceOutcome(c.name, c.rules), c.expected) << c.label;
}

TEST(ReplaceRule, PatternLimits) {
    // Wraps "a" in the given number of groups: depth 2 gives the pattern ((a)).
    auto nested = [](int depth) {
        return R"({"find":")" + std::string(static_cast<std::size_t>(depth), '(') + "a" +
               std::string(static_cast<std::size_t>(depth), ')') + R"(","replace":"b","regex":true})";
    };
    // 64 levels are the deepest accepted. For refusals like the next one only the start of the
    // message is compared, leaving the detail after the colon open.
    EXPECT_EQ(replaceOutcome("a", nested(64)), "b");
    EXPECT_TRUE(replaceOutcome("a", nested(65)).starts_with("!Invalid or oversized pattern: ")) << replaceOutcome("a", nested(65));
    // Literal parentheses do not count toward the nesting.
    std::string literalParens;
    // Four backslashes in C++ become two in the JSON and one in the pattern, so each round adds
    // one escaped parenthesis.
    for (int i = 0; i < 70; ++i) literalParens += "\\\\(";
    // Seventy escaped parentheses would exceed the 64 levels if they were counted as groups. The
    // parenthesis inside the brackets does not count either. The match itself comes from the first
    // alternative, which takes both characters of "((".
    EXPECT_EQ(replaceOutcome("((", R"({"find":"[(]{2}|)" + literalParens + R"(","replace":"x","regex":true})"), "x");
    EXPECT_TRUE(replaceOutcome("a", R"({"find":"(a","regex":true})").starts_with("!Invalid or oversized pattern: "));
    // A single-byte match would cut "é" in two.
    EXPECT_EQ(replaceOutcome("é", R"({"find":"\\C","regex":true})"),
              "!Invalid or oversized pattern: \\C (any byte) is not allowed");
    // Between \Q and \E the same two characters are literal text, so the ban on \C must not reach
    // them.
    EXPECT_EQ(replaceOutcome("a\\Cb", R"({"find":"\\Q\\C\\E","replace":"-","regex":true})"), "a-b");
    // Lookahead and backreferences are refused as patterns and not quietly ignored. Matching in
    // linear time depends on leaving such constructs out.
    EXPECT_TRUE(replaceOutcome("a", R"~({"find":"a(?=b)","regex":true})~").starts_with("!Invalid or oversized pattern: "));
    EXPECT_TRUE(replaceOutcome("a", R"({"find":"(a)\\1","regex":true})").starts_with("!Invalid or oversized pattern: "));
    // A program far beyond the memory budget is refused, not built.
    EXPECT_EQ(replaceOutcome("a", R"({"find":"\\pL{1000}","regex":true})"),
              "!Invalid or oversized pattern: pattern too large - compile failed");
}

// Patterns that take exponential time in a backtracking engine run in linear
// time here; a regression would hang this test until its timeout.
TEST(ReplaceRule, CatastrophicPatternsRunInLinearTime) {
    const std::string name = std::string(30, 'a') + "b";
    // The b at the end keeps the run of a's from reaching $, so nothing matches and the name comes
    // back unchanged. In a backtracking engine this failure is the costly case, since it tries
    // every way to split the run.
    EXPECT_EQ(replaceOutcome(name, R"({"find":"(a+)+$","replace":"x","regex":true,"matchCase":true})"), name);
    // With one more a after the b, the pattern matches just that last letter, and the 30 a's
    // before the b stay.
    EXPECT_EQ(replaceOutcome(name + "a", R"({"find":"(a+)+$","replace":"x","regex":true})"), name + "x");
    EXPECT_EQ(replaceOutcome(name, R"({"find":"^(a+)+c$","replace":"x","regex":true})"), name);
    // No b follows, so each start position fails after the two alternatives could have divided the
    // run in a huge number of ways.
    EXPECT_EQ(replaceOutcome(std::string(1000, 'a'), R"({"find":"(a|aa)+b","replace":"x","regex":true})"),
              std::string(1000, 'a'));
    // Every position is an empty match of a heavy pattern: still one pass per position.
    const std::string heavy = replaceOutcome(std::string(1000, 'a'), R"({"find":"(x+x+)+y|","replace":"","regex":true})");
    // Empty matches replaced with empty text must leave the input exactly as it was.
    EXPECT_EQ(heavy, std::string(1000, 'a'));
}

// ---- hostile input ---------------------------------------------------------------

// Judged without the production helpers: a name that stays inside its folder
// on every platform.
void expectSafe(const std::string &name, const std::string &context) {
    // Adds the request to each failure message below, so a failing combination can be run again by
    // itself.
    SCOPED_TRACE(context);
    // Has to be an ASSERT: it leaves the function at once, and back() on an empty string is
    // undefined.
    ASSERT_FALSE(name.empty());
    EXPECT_LE(name.size(), 240u);
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
    EXPECT_NE(name.back(), '.');
    EXPECT_NE(name.back(), ' ');
    EXPECT_NE(name.find('.'), std::string::npos);
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Bytes of 0x80 and above would be negative where char is signed and would then fail the
        // 0x20 comparison, so UTF-8 text would be reported as control bytes.
        const auto c = static_cast<unsigned char>(name[i]);
        EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "control byte at " << i;
        EXPECT_EQ(std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)), std::string_view::npos)
            << "reserved character at " << i;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < name.size()) {
            // The byte after C2 starts at 0x80 in valid UTF-8, so one upper bound is enough. C2
            // A0, the no-break space, is allowed.
            EXPECT_FALSE(static_cast<unsigned char>(name[i + 1]) <= 0x9F) << "C1 control at " << i;
        }
    }
    // Windows reserves a device name whatever extension follows it, so only the part before the
    // first dot counts: "con.x.mp3" is judged as "con".
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && (base.back() == ' ' || base.back() == '\t')) base.pop_back();
    // A no-break space takes two bytes in UTF-8, and both must go. "Aux" followed by one is then
    // compared as "AUX".
    if (base.ends_with("\xC2\xA0")) base.resize(base.size() - 2);
    // toupper is defined only for values that fit an unsigned char, hence the cast before the
    // call.
    for (char &c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (std::string reserved : {"CON", "PRN", "AUX", "NUL"}) EXPECT_NE(base, reserved);
    // Only a single digit from 1 to 9 makes a port name reserved. "COM10" differs from all of
    // these and passes.
    for (char d = '1'; d <= '9'; ++d) {
        EXPECT_NE(base, std::string("COM") + d);
        EXPECT_NE(base, std::string("LPT") + d);
    }
}

// Returns an empty string when the planner refused the request, which callers treat as a valid
// outcome and skip. A reply that is not JSON is different: it is recorded as a test failure.
std::string replyFilename(const std::string &reply) {
    auto v = json::parse_object(reply);
    if (!v) {
        ADD_FAILURE() << "reply is not JSON: " << reply;
        return {};
    }
    const json::Value *ok = v->find("ok");
    if (!ok || !ok->is_bool() || !ok->as_bool()) return {};
    return std::string(v->find("filename")->as_string());
}

// The NUL entry uses the count constructor because a "\0" literal would convert to an empty
// string. "a\x01" and "b" are separate literals because b is a hex digit and would otherwise be
// read as part of the escape.
const std::vector<std::string> kHostile = {
    "..", ".", "/", "\\", "../..", "..\\..\\x", "a/../b", "/etc/passwd", "C:\\x", std::string(1, '\0'), "a\x01" "b",
    "\x7f", "\xC2\x85", "\xC2\x9F", "con", "CON.", "nul .txt", "Aux\u00a0", "com1", "lpt9.x", " ", "...",
    ". .", "\u3000", "x.mp3", ".MP3", "\"*:<>?|", "%", "$1", "a\u2028b", "", "😀"};

TEST(HostileInput, TemplateNamesStayInTheirFolder) {
    // Placeholders are placed next to separators, dots and a reserved word, so a value that is
    // harmless by itself can still form a bad name with the text around it. "%a/%t" puts the
    // separator in the format and not in a value.
    const std::vector<std::string> formats = {"%t", "%a%t", "%t.%a", ".%t", "%t..", "%a/%t", "%a\\%t",
                                              "..%t..", "%t %p", "%n", "con%t", "[%t]"};
    // Refused requests are skipped, so without this count the test would also pass if the planner
    // refused everything. 12 formats with 32 artists and 32 titles make 12,288 requests, of which
    // more than 1,000 must be accepted.
    int accepted = 0;
    for (const std::string &format : formats)
        for (const std::string &a : kHostile)
            for (const std::string &t : kHostile) {
                json::Object fields;
                fields.set("artist", a);
                fields.set("title", t);
                fields.set("track", t);
                fields.set("karaokeProvider", "sc");
                json::Object request;
                // This request has no "action", and its template stands at the top level, so it
                // takes the plain template route and not the smart rules.
                request.set("template", format);
                request.set("fields", json::Value(std::move(fields)));
                const std::string reply = plan(json::write(request));
                const std::string name = replyFilename(reply);
                if (name.empty()) continue;
                ++accepted;
                expectSafe(name, json::write(request));
            }
    EXPECT_GT(accepted, 1000);
}

TEST(HostileInput, SmartNamesStayInTheirFolder) {
    // The fixed seed makes the engine produce the same sequence on each run. The standard does not
    // fix how the distribution maps it to indexes, so picks may differ between standard libraries.
    std::mt19937 random(20240611);
    auto pick = [&](const std::vector<std::string> &from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    const std::vector<std::string> names = {"Song.mp3", "..mp3", "con.mp3", "a b.MP3", "x.y.z.flac",
                                            "Track 7.m4a", "é.ogg", "...a.mp+"};
    // Includes patterns that match empty text (x*, ^ and $), which insert the replacement without
    // removing anything, and the group n that "${n}.." refers to.
    const std::vector<std::string> patterns = {"^.*$", "(.)", "\\.", "x*", "^", "$", "[a-z]+", "(?i)S",
                                               "\\s", "(?P<n>.)", "."};
    // Used for prefix, suffix, insert and separator as well as replace. "$1/$1" is a capture
    // reference only in a regex replacement; elsewhere its dollars are plain text and the slash is
    // what matters.
    const std::vector<std::string> replacements = {"/", "..", "\\", "$1/$1", "${n}..", "$$", "con",
                                                   "\u00a0", " ", ":", "../", ".", "a/b", "$0$0"};
    int accepted = 0;
    for (int round = 0; round < 4000; ++round) {
        json::Object rules;
        const bool regex = random() % 2 == 0;
        // A pattern is drawn only when regex is on; otherwise a hostile name serves as literal
        // text to find.
        rules.set("find", regex ? pick(patterns) : pick(kHostile));
        rules.set("replace", pick(replacements));
        rules.set("regex", regex);
        // Each optional rule is drawn independently, so rounds mix rules freely, including a
        // separator without numbering. These draws share one generator, so adding or moving one
        // changes the requests that follow it.
        if (random() % 3 == 0) rules.set("prefix", pick(replacements));
        if (random() % 3 == 0) rules.set("suffix", pick(replacements));
        if (random() % 3 == 0) rules.set("insert", pick(replacements));
        if (random() % 4 == 0) rules.set("numberSide", random() % 2 ? "prefix" : "suffix");
        if (random() % 4 == 0) rules.set("numberSeparator", pick(replacements));
        if (random() % 4 == 0) rules.set("case", random() % 2 ? "upper" : "title");
        if (random() % 4 == 0) rules.set("trimChars", ". ");
        if (random() % 4 == 0) rules.set("cleanSpacing", true);
        // With a template the hostile artist and title replace the stem; without one those fields
        // have no effect on the name.
        if (random() % 5 == 0) rules.set("template", random() % 2 ? "%t" : "%a..%t");
        json::Object fields;
        fields.set("artist", pick(kHostile));
        fields.set("title", pick(kHostile));
        json::Object request;
        request.set("action", "smart");
        request.set("name", pick(names));
        request.set("rules", json::Value(std::move(rules)));
        request.set("fields", json::Value(std::move(fields)));
        request.set("index", 3);
        const std::string reply = plan(json::write(request));
        const std::string name = replyFilename(reply);
        if (name.empty()) continue;
        ++accepted;
        expectSafe(name, json::write(request));
    }
    // As in the template test, a floor on accepted names keeps the loop from passing by refusal
    // alone: more than 500 of the 4,000 rounds must yield a filename.
    EXPECT_GT(accepted, 500);
}

} // namespace
