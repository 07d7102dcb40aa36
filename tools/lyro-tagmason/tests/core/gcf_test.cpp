// GCF text: the encoder's exact output, the decoder's constructs and messages,
// and a round-trip property over generated values.
#include "core/gcf.h"
#include "core/json.h"
#include "core/structured.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The encoder's output is compared with this line in front, so a change to its spacing or line end
// breaks all encoder cases.
const std::string kHeader = "GCF profile=generic\n";

// Reports bad JSON as a non-fatal failure and returns a default value, because the fatal ASSERT
// macros cannot be used in a function that returns something. The caller goes on, so its own
// comparison may fail as well; the first message is the one to read.
json::Value J(std::string_view text) {
    auto v = json::parse(text);
    if (!v) ADD_FAILURE() << "bad JSON in test: " << text << ": " << v.error();
    return v ? *v : json::Value();
}

// ---------------------------------------------------------------------------
// Encoder: byte-exact output, and the output decodes to the same value.

struct EncodeCase {
    const char *name;
    std::string json;
    // An empty body is a valid expectation: the root `{}` is written as the header line alone, and
    // the decoder reads a lone header back as an empty object.
    std::string body; // after the header line
};

// Pins both directions for one input. The exact text catches a change of layout that would still
// decode, and the decoded value catches text that looks right but means something else.
TEST(GcfEncode, WritesEachFormExactlyAndReadsItBack) {
    // In "constant column" both rows have kind "song", so the value moves into the header as
    // `{a,kind=song}` and the rows shrink to 1 and 2. One row is not enough for that, and when all
    // columns are constant the last stays in the rows, because the decoder refuses a declaration
    // without a bare column. Constants compare as written, so "1" and 1 differ. In "attachments" a
    // `^` cell says that the value follows on a `.name` line, and such rows carry an `@` mark;
    // rows without attachments, like the `3` in "path keys go to attachments", stay unmarked.
    const std::vector<EncodeCase> cases = {
        {"members and inline list", R"({"name":"Blue","tags":["x","y"],"n":3})", "name=Blue\ntags[2]: x,y\nn=3\n"},
        {"table", R"({"rows":[{"a":1,"b":"x"},{"a":2,"b":"y"}]})", "## rows [2]{a,b}\n1|x\n2|y\n"},
        {"constant column", R"({"t":[{"a":1,"kind":"song"},{"a":2,"kind":"song"}]})", "## t [2]{a,kind=song}\n1\n2\n"},
        {"keyed table", R"({"m":{"p":{"x":1,"y":2},"q":{"x":3,"y":4}}})", "## m [2:]{key,x,y}\np|1|2\nq|3|4\n"},
        {"item list", R"({"v":[1,{"k":2}]})", "## v [2]\n@0 =1\n@1 {}\n  k=2\n"},
        {"number-like strings", R"({"a":"12","b":"007","c":"12a","d":""})", "a=\"12\"\nb=\"007\"\nc=12a\nd=\"\"\n"},
        {"root null", "null", "=-\n"},
        {"root empty object", "{}", ""},
        {"root empty array", "[]", "## [0]\n"},
        {"root string", R"("a b")", "=a b\n"},
        {"root scalar array", R"([1,"x",null,true])", "## [4]: 1,x,-,true\n"},
        {"root table keeps constants", R"([{"a":1,"k":"s"},{"a":2,"k":"s"}])", "## [2]{a,k=s}\n1\n2\n"},
        {"root keyed table", R"({"a":{"x":1},"b":{"x":2}})", "## [2:]{key,x}\na|1\nb|2\n"},
        {"single object member is a section", R"({"o":{"p":{"x":1}}})", "## o\n  ## p\n    x=1\n"},
        {"empty members", R"({"o":{},"a":[],"s":""})", "## o\n## a [0]\ns=\"\"\n"},
        {"one row keeps its columns", R"({"t":[{"a":1,"k":"s"}]})", "## t [1]{a,k}\n1|s\n"},
        {"all constant: last stays per record", R"({"t":[{"a":1,"b":2},{"a":1,"b":2}]})",
         "## t [2]{a=1,b}\n2\n2\n"},
        {"constant texts compare as written", R"({"t":[{"a":"1","b":0},{"a":1,"b":1}]})",
         "## t [2]{a,b}\n\"1\"|0\n1|1\n"},
        {"constant with a brace is quoted", R"({"t":[{"a":"x}","b":0},{"a":"x}","b":1}]})",
         "## t [2]{a=\"x}\",b}\n0\n1\n"},
        {"absent and null cells", R"({"t":[{"a":1,"b":null},{"b":2}]})", "## t [2]{a,b}\n1|-\n~|2\n"},
        {"keys that need quotes", R"({"a b":1,"":2,"x=y":3,"1":4,"_k9":5})",
         "\"a b\"=1\n\"\"=2\n\"x=y\"=3\n\"1\"=4\n_k9=5\n"},
        {"quoted strings", R"({"s":["a,b","x|y","q\"","b\\s","-","~","^","true","false","^{a}"," a","a ","#a",".a","@a"]})",
         "s[15]: \"a,b\",\"x|y\",\"q\\\"\",\"b\\\\s\",\"-\",\"~\",\"^\",\"true\",\"false\",\"^{a}\",\" a\",\"a \",\"#a\",\".a\",\"@a\"\n"},
        {"number-like and bracket strings", R"({"s":["+1","-.5",".5","01","1e5","-a","1.","x[1]: y","[a] :b","[a]b]:","NaN"]})",
         "s[11]: \"+1\",\"-.5\",\".5\",\"01\",\"1e5\",-a,1.,\"x[1]: y\",\"[a] :b\",[a]b]:,NaN\n"},
        {"control and space characters", "{\"s\":[\"a\\nb\",\"t\\tx\",\"\\u0001\",\"\\u007f\",\"a\\u00a0b\",\"a\\u3000b\",\"\\ufeffa\",\"\\u00e9\"]}",
         "s[8]: \"a\\nb\",\"t\\tx\",\"\\u0001\",\x7f,\"a\xc2\xa0" "b\",\"a\xe3\x80\x80" "b\",\"\xef\xbb\xbf" "a\",\xc3\xa9\n"},
        {"numbers", R"({"n":[1.5,-0.25,1e21,1e-7,0.000001,9007199254740992.0,-3,9223372036854775807,-9223372036854775808,1.5e300]})",
         "n[10]: 1.5,-0.25,1e+21,1e-7,0.000001,9.007199254740992e+15,-3,9223372036854775807,"
         "-9223372036854775808,1.5e+300\n"},
        {"attachments", R"({"t":[{"a":1,"o":{"x":1},"l":[1,2]},{"a":2,"o":{"x":2},"l":[]}]})",
         "## t [2]{a,o,l}\n@0 1|^|^\n.o {}\n    x=1\n.l [2]: 1,2\n@1 2|^|^\n.o {}\n    x=2\n.l [0]\n"},
        {"inline field list", R"({"t":[{"a":1,"p":{"x":1,"y":"a|b","z":null}},{"a":2,"p":null},{"a":3,"p":{"x":2,"y":"","z":true}},{"a":4}]})",
         "## t [4]{a,p}\n@0 1|^{x,y,z}\n1|\"a|b\"|-\n2|-\n@2 3|^\n2|\"\"|true\n4|~\n"},
        {"shared table column", R"({"t":[{"a":1,"r":[{"x":1,"y":2}]},{"a":2,"r":[{"x":3},{"x":4,"y":5}]}]})",
         "## t [2]{a,r}\n@0 1|^\n.r [1]{x,y}\n    1|2\n@1 2|^\n.r [2]\n    3|~\n    4|5\n"},
        {"path keys go to attachments", R"({"t":[{"a":1,"p>q":2},{"a":3}]})",
         "## t [2]{a}\n@0 1\n.\"p>q\" =2\n3\n"},
        {"only path keys make an item list", R"({"t":[{"p>q":1},{"p>q":2}]})",
         "## t [2]\n@0 {}\n  \"p>q\"=1\n@1 {}\n  \"p>q\"=2\n"},
        {"keyed column name taken", R"({"m":{"p":{"key":1,"_key":2},"q":{"key":3}}})",
         "## m [2:]{__key,key,_key}\np|1|2\nq|3|~\n"},
        {"keyed needs a plain key", R"({"m":{"p":{"a>b":1},"q":{"a>b":2}}})",
         "## m\n  ## p\n    \"a>b\"=1\n  ## q\n    \"a>b\"=2\n"},
        {"keyed member names are strings", R"({"m":{"1":{"x":1},"-":{"x":2},"a b":{"x":3}}})",
         "## m [3:]{key,x}\n\"1\"|1\n\"-\"|2\na b|3\n"},
        {"nested item lists", R"([[1,[2]],{"a":{"b":1},"c":{"b":2}},[]])",
         "## [3]\n@0 [2]\n  @0 =1\n  @1 [1]: 2\n@1 [2:]{key,b}\n  a|1\n  c|2\n@2 [0]\n"},
        {"table in attachment has no constants", R"([{"r":[{"a":1,"b":1},{"a":1,"b":2}],"z":[{"q":1,"w":[1]},{"q":1,"w":[2]}]}])",
         "## [1]{r,z}\n@0 ^|^\n.r [2]{a,b}\n    1|1\n    1|2\n.z [2]{q,w}\n    @0 1|^\n"
         "    .w [1]: 1\n    @1 1|^\n    .w [1]: 2\n"},
        {"keyed attachment", R"([{"o":{"p":{"x":1},"q":{"x":2}}}])", "## [1]{o}\n@0 ^\n.o [2:]{key,x}\n    p|1\n    q|2\n"},
        {"table after table in a body", R"({"a":[{"x":1}],"b":[{"x":2}],"c":1})", "## a [1]{x}\n1\n## b [1]{x}\n2\nc=1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        json::Value v = J(c.json);
        auto encoded = gcf::encode(v);
        // Fatal on purpose: the next lines dereference the result, which is undefined when it
        // holds an error. The streamed error() is evaluated only when the assertion fails, which
        // is exactly when there is an error to read.
        ASSERT_TRUE(encoded) << encoded.error();
        EXPECT_EQ(*encoded, kHeader + c.body);
        auto back = gcf::decode(*encoded);
        ASSERT_TRUE(back) << back.error() << "\n" << *encoded;
        // Equality here tells a float from an integer. That is why 9007199254740992.0 is expected
        // as 9.007199254740992e+15: without the exponent it would come back as an integer and this
        // check would fail.
        EXPECT_EQ(*back, v) << json::write(*back);
    }
}

// Covers the two ways a number can be lost. An integer above the signed 64-bit range is refused
// outright, while a float with an integral value is written without complaint but changes its kind
// on the way back.
TEST(GcfEncode, NumbersThatCannotComeBackEqual) {
    // This is 2^63, one more than the largest signed 64-bit value, so it is the smallest integer
    // that must be refused.
    auto big = gcf::encode(J("{\"n\":9223372036854775808}"));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "out_of_range: integer 9223372036854775808 is outside the canonical int64 domain "
                           "[-9223372036854775808, 9223372036854775807]; model larger values as strings (SPEC 2.3.2)");
    // Integral floats are written as integers and come back as integers.
    for (const char *text : {"100.0", "0.0", "-0.0", "-5.0"}) {
        // The number survives and its kind does not: 100.0 is written as 100, which reads back as
        // an integer and so compares unequal to the float. Callers that need exact round trips
        // have to detect this themselves, since gcf::encode reports success.
        json::Value v = J(text);
        auto encoded = gcf::encode(v);
        ASSERT_TRUE(encoded);
        auto back = gcf::decode(*encoded);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->is_uint() || back->is_int()) << text;
        EXPECT_FALSE(*back == v) << text;
    }
    EXPECT_EQ(*gcf::encode(J("100.0")), kHeader + "=100\n");
    // The sign of negative zero is dropped as well, so -0.0 and 0.0 produce the same text.
    EXPECT_EQ(*gcf::encode(J("-0.0")), kHeader + "=0\n");
    // JSON has no spelling for NaN, so the value is built directly instead of going through J.
    EXPECT_FALSE(gcf::encode(json::Value(std::nan(""))));
}

// ---------------------------------------------------------------------------
// Decoder: constructs the encoder never writes.

struct DecodeCase {
    const char *name;
    // Unlike in EncodeCase, the header is part of the text, so header variants such as extra
    // spaces, extra fields and CRLF line ends can be cases too.
    std::string text; // whole document
    std::string json;
};

// Holds the decoder to forms that are legal input although the encoder picks another spelling, so
// text from other writers keeps its meaning.
TEST(GcfDecode, ReadsEveryConstruct) {
    // In "named inline attachment" the first row declares the names with `^{x,y,z}`, and the
    // second reuses them: `.b 4|~|6` gives x=4 and z=6, with `~` leaving y out. In "grouped
    // section" the line `kind=song [2]` supplies kind for the next two rows, and the column `@id`
    // becomes the member id. In "path columns" the names p>q and p>r fold into one object p. In
    // "deferred counts checked" the entries 2,1 belong to the `[?]` sections in order of
    // appearance. Table row marks need not run in order, as @7 followed by @0 shows.
    const std::vector<DecodeCase> cases = {
        {"header variants", "GCF  profile=generic  other=1\r\nx=1\r\n\r\n", R"({"x":1})"},
        {"header only", "GCF profile=generic", "{}"},
        {"comments and blank lines", kHeader + "# note\n\na=1\n  # indented note\nb=2\n", R"({"a":1,"b":2})"},
        {"member value is not trimmed", kHeader + "a= x \n", R"({"a":" x "})"},
        {"keys are trimmed", kHeader + "\xe3\x80\x80" "a =1\n", R"({"a":1})"},
        {"quoted key with = and [", kHeader + "\"a=[b\"=1\n\"c\"[1]: 2\n", R"({"a=[b":1,"c":[2]})"},
        {"scalars", kHeader + "a=-\nb=true\nc=false\nd=\ne=-0\nf=1E2\ng=1.50\nh=-12\ni=\"\\u00e9\\ud83d\\ude00\\/\"\n",
         R"({"a":null,"b":true,"c":false,"d":"","e":0,"f":100.0,"g":1.5,"h":-12,"i":"é😀/"})"},
        {"underflow rounds to zero", kHeader + "a=1e-400\n", R"({"a":0.0})"},
        {"inline lists", kHeader + "a[0]:\nb[0]: \nc[3]: 1 , \"x,y\" ,z\nd[?]: 1,2\n",
         R"({"a":[],"b":[],"c":[1,"x,y","z"],"d":[1,2]})"},
        {"empty array forms", kHeader + "## a [0]\n## b [0] trailing\n## c [0]{x}\n", R"({"a":[],"b":[],"c":[]})"},
        {"absent and null cells", kHeader + "## t [2]{a,b}\n~|-\n1|~\n", R"({"t":[{"b":null},{"a":1}]})"},
        {"cells are not trimmed", kHeader + "## t [1]{a,b}\nx | y\n", R"({"t":[{"a":"x ","b":" y"}]})"},
        {"quoted cells", kHeader + "## t [1]{a,b}\n\"x|y\"|\"~\"\n", R"({"t":[{"a":"x|y","b":"~"}]})"},
        {"quoted column names", kHeader + "## t [1]{\"a b\",\"c,d\"=1,e}\n1|2\n",
         R"({"t":[{"a b":1,"c,d":1,"e":2}]})"},
        {"constant in its declared place", kHeader + "## t [1]{k=\"x\",a,m=-}\n1\n",
         R"({"t":[{"k":"x","a":1,"m":null}]})"},
        {"row marks without attachments", kHeader + "## t [2]{a}\n@7 1\n@0 2\n", R"({"t":[{"a":1},{"a":2}]})"},
        {"attachment one level deeper", kHeader + "## t [1]{a,b}\n@0 1|^\n  .b {}\n    x=1\n",
         R"({"t":[{"a":1,"b":{"x":1}}]})"},
        {"absent attachment value", kHeader + "## t [1]{a,b}\n@0 1|^\n.b =~\n", R"({"t":[{"a":1}]})"},
        {"named inline attachment", kHeader + "## t [2]{a,b}\n@0 1|^{x,y,z}\n1|2|3\n@1 2|^\n.b 4|~|6\n",
         R"({"t":[{"a":1,"b":{"x":1,"y":2,"z":3}},{"a":2,"b":{"x":4,"z":6}}]})"},
        {"path attachment without a cell", kHeader + "## t [1]{a}\n@0 1\n.\"p>q\" =2\n",
         R"({"t":[{"a":1,"p>q":2}]})"},
        {"path columns", kHeader + "## t [1]{\"p>q\",\"p>r\",s}\n1|2|3\n", R"({"t":[{"p":{"q":1,"r":2},"s":3}]})"},
        {"deferred table", kHeader + "## t [?]{a}\n1\n2\n3\n## u [?]\n@0 =1\n", R"({"t":[{"a":1},{"a":2},{"a":3}],"u":[1]})"},
        {"deferred counts checked", kHeader + "##! counts=2,1 other=x\n## t [?]{a}\n@0 1\n.\"x>y\" =1\n2\n## u [?:]{key,v}\np|1\n",
         R"({"t":[{"a":1,"x>y":1},{"a":2}],"u":{"p":{"v":1}}})"},
        {"summary without counts checks nothing", kHeader + "## t [?]{a}\n1\n##! total=9\n", R"({"t":[{"a":1}]})"},
        {"grouped section", kHeader + "## t [3]{@id,kind,n=0,v} group=kind\nkind=song [2]\n1|a\n2|b\nkind=\"x y\" [1]\n3|~\n",
         R"({"t":[{"id":1,"kind":"song","n":0,"v":"a"},{"id":2,"kind":"song","n":0,"v":"b"},{"id":3,"kind":"x y","n":0}]})"},
        {"keyed key as JSON text", kHeader + "## m [3:]{k,v}\n1|a\n-|b\n1.5|c\n", R"({"m":{"1":{"v":"a"},"null":{"v":"b"},"1.5":{"v":"c"}}})"},
        {"item list item forms", kHeader + "## [3]\n@0 =\"a\"\n@1 [2:]{key,x}\n  p|1\n  q|2\n@2 {}\n",
         R"(["a",{"p":{"x":1},"q":{"x":2}},{}])"},
        {"shared declaration applies to later rows", kHeader + "## t [2]{r}\n@0 ^\n.r [1]{x,y}\n    1|2\n@1 ^\n.r [1]\n    3|4\n",
         R"({"t":[{"r":[{"x":1,"y":2}]},{"r":[{"x":3,"y":4}]}]})"},
        {"later bracket with items stays an item list", kHeader + "## t [2]{r}\n@0 ^\n.r [1]{x}\n    1\n@1 ^\n.r [1]\n    @0 =5\n",
         R"({"t":[{"r":[{"x":1}]},{"r":[5]}]})"},
        {"deferred item list", kHeader + "## t [?]\n@0 =1\n", R"({"t":[1]})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto v = gcf::decode(c.text);
        ASSERT_TRUE(v) << v.error();
        // The expected side goes through the JSON reader, so number kinds count too: `1E2` has to
        // match 100.0 and not 100. The decoded value is printed as JSON because a bare mismatch
        // would not show which construct was misread.
        EXPECT_EQ(*v, J(c.json)) << json::write(*v);
    }
}

// Non-negative integers, zero included, are stored as unsigned and negative ones as signed. Code
// that asks is_uint or is_int then behaves the same whether a value came from GCF or from JSON.
TEST(GcfDecode, IntegerKindsMatchTheJsonReader) {
    auto v = gcf::decode(kHeader + "a=5\nb=-5\nc=0\n");
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->get("a")->is_uint());
    EXPECT_TRUE(v->get("b")->is_int());
    EXPECT_TRUE(v->get("c")->is_uint());
}

// ---------------------------------------------------------------------------
// Decoder messages

struct ErrorCase {
    std::string text;    // whole document
    // Compared in full, including the counts, names and literals put into it, so rewording a
    // decoder message means changing this table as well.
    std::string message; // exact
};

// Pins which error is reported as well as its wording. Several inputs end early or have more than
// one oddity, so reordering the decoder's checks can change the message even when the input is
// still refused.
TEST(GcfDecode, EveryMessageAsWritten) {
    const std::string H = kHeader;
    // Shared tail of the integer range messages; the literal from the input goes in front of it,
    // with its sign if it has one.
    const std::string intRange = " is outside the canonical int64 domain [-9223372036854775808, "
                                 "9223372036854775807]; model larger values as strings (SPEC 2.3.2)";
    // Names are compared after unquoting: `"a"=1` followed by `a[1]: 2` is a duplicate key, and
    // the keyed rows `1` and `"1"` both name the member 1. Counts are checked at more than one
    // level: groups of 2 and 2 under `## t [3]` each match their own count, yet the section fails
    // with "declared 3, got 4". Summary entries are numbered from 0, so counts=1,2 with one item
    // in the second section reports section 1. Item ids must run from @0 without gaps, unlike the
    // marks on table rows.
    const std::vector<ErrorCase> cases = {
        // header
        {"", "missing_header: empty input"},
        {"\r\n\n", "missing_header: empty input"},
        {"GCF", "missing_header: first line does not begin with GCF"},
        {"GCF\tprofile=generic", "missing_header: first line does not begin with GCF"},
        {"GCFX profile=generic", "missing_header: first line does not begin with GCF"},
        {"GCF profile=generic junk", "malformed_header_field: junk"},
        {"GCF profile=generic a=1 profile=graph", "duplicate_header_field: profile"},
        {"GCF   ", "missing_profile"},
        {"GCF a=1", "missing_profile"},
        {"GCF profile=tree", "unknown_profile: tree"},
        // lines and root
        {H + "a=1\n \tb=2", "tab_indentation: tabs in leading whitespace"},
        {H + "\t# comment", "tab_indentation: tabs in leading whitespace"},
        {H + "=1\nx=2", "trailing_characters: extra lines after root scalar"},
        {H + "## [1]: a\nx=1", "count_mismatch: declared count is fewer than the rows present"},
        {H + "## [1]{a}\n1\n2", "count_mismatch: declared count is fewer than the rows present"},
        // object bodies
        {H + " a=1", "invalid_indent: indentation increases by more than one level"},
        {H + "## o\n  a=1\n   b=2", "invalid_indent: indentation increases by more than one level"},
        {H + "## o\n  a=1\n  ", "invalid_indent: indentation increases by more than one level"},
        {H + "a=1\na=2", "duplicate_key: a"},
        {H + "a=1\n## a\n  b=1", "duplicate_key: a"},
        {H + "\"a\"=1\na[1]: 2", "duplicate_key: a"},
        {H + "1|2", "orphan_inline_attachment: 1|2"},
        {H + "## t [1]{a}\n1\n2|3", "orphan_inline_attachment: 2|3"},
        {H + "hello", "invalid_line: unexpected content in object body: hello"},
        {H + "a=1\n@0 =1", "invalid_line: unexpected content in object body: @0 =1"},
        {H + "##x=1", "invalid_line: unexpected content in object body: ##x=1"},
        {H + "a[2]=1", "invalid_line: unexpected content in object body: a[2]=1"},
        // bracket clauses
        {H + "x[2: 1", "invalid_count"},
        {H + "x[a]: 1", "invalid_count: a"},
        {H + "x[01]: 1", "invalid_count: 01"},
        {H + "## t [-1]{a}", "invalid_count: -1"},
        {H + "x[3]: 1,2", "count_mismatch: declared 3, got 2"},
        {H + "## t [3]{a}\n1\n2\n## u [0]", "count_mismatch: declared 3, got 2"},
        {H + "## t [2]\n@0 =1\nx=1", "count_mismatch: declared 2, got 1"},
        {H + "## m [2:]{key,x}\np|1", "count_mismatch: declared 2, got 1"},
        // keyed tables
        {H + "## m [2:]", "keyed_map: missing field declaration"},
        {H + "## m [0:]{key,x}", "keyed_map: zero count [0:] is invalid (an empty object uses Section 7.7)"},
        {H + "## m [1:]{key}\na", "keyed_map: header must declare at least two fields"},
        {H + "## m [1:]{key,x}\n~|1", "keyed_map: row missing key column key"},
        {H + "## m [2:]{key,x}\na|1\na|2", "keyed_map: duplicate member key a"},
        {H + "## m [2:]{key,x}\n1|1\n\"1\"|2", "keyed_map: duplicate member key 1"},
        // field declarations
        {H + "## t [1]{a", "invalid field declaration"},
        {H + "## t [1]{a} x", "malformed_header_field: unexpected content after field declaration: x"},
        {H + "## t [1]{1a}", "invalid field name: 1a"},
        {H + "## t [1]{a,a}", "duplicate_field_name: a"},
        {H + "## t [1]{a,\"a\"}", "duplicate_field_name: a"},
        {H + "## t [1]{a,,b}", "malformed_header_field: empty field entry"},
        {H + "## t [1]{\"a}", "unterminated_quote: field name"},
        {H + "## t [1]{\"a\"b}", "malformed_header_field: unexpected characters after quoted field name"},
        {H + "## t [1]{=1,b}", "malformed_header_field: empty field name"},
        {H + "## t [1]{a=,b}", "invalid_const_value: empty constant value (the empty string is always quoted)"},
        {H + "## t [1]{a=^,b}", "invalid_const_value: attachment marker is not a scalar"},
        {H + "## t [1]{a=~,b}", "invalid_const_value: absent marker ~ is not valid in a field declaration"},
        {H + "## t [1]{a=1}", "no_bare_column: every field is constant; a row must carry at least one per-record column"},
        {H + "## t [1]{@id,b}", "invalid field name: @id (an @ key column is valid only in a grouped section)"},
        {H + "## t [1]{a,b}\n@0 1|^{x=1,y}", "invalid field declaration: x=1,y"},
        // rows and attachments
        {H + "## t [1]{a,b}\n1", "row_width_mismatch: expected 2 fields, got 1"},
        {H + "## t [1]{a,b}\n1|2|3", "row_width_mismatch: expected 2 fields, got 3"},
        {H + "## t [1]{a,b}\n1|^", "missing_attachment: b"},
        {H + "## t [1]{a,b}\n@0 1|^\nx=1", "missing inline schema for field: b"},
        {H + "## t [1]{a,b}\n@0 1|^\n## x", "missing_attachment: b"},
        {H + "## t [1]{a,b}\n@0 1|^\n.b =1\n.b =2", "duplicate_attachment: b"},
        {H + "## t [1]{a}\n@0 1\n.\"p>q\" =1\n.\"p>q\" =2", "duplicate_attachment: p>q"},
        {H + "## t [1]{a,b}\n@0 1|^\n.a =1", "orphan_attachment: a"},
        {H + "## t [1]{a,b}\n@0 1|^\n.z =1", "orphan_attachment: z"},
        {H + "## t [1]{a,b}\n@0 1|^\n.b", "invalid attachment"},
        {H + "## t [1]{a,b}\n@0 1|^\n.b x", "invalid attachment form: x"},
        {H + "## t [1]{a,b}\n@0 1|^\n1|2|3", "missing inline schema for field: b"},
        {H + "## t [1]{a,b}\n@0 1|^{x,y,z}\n1|2", "inline_width_mismatch: b expected 3, got 2"},
        {H + "## t [1]{a,b}\n@0 1|^\n.b =^", "invalid_attachment_marker: ^ in non-tabular context"},
        {H + "## t [1]{a,b}\n@0 1|^{x,y,z}\n1|^|3", "invalid_attachment_marker: ^ in non-tabular context"},
        // item lists
        {H + "## [2]\n@0 =1\n@2 =2", "invalid_item_id: expected @1, got @2"},
        {H + "## [1]\n@x =1", "invalid_item_id: expected @0, got @x"},
        // grouped sections
        {H + "## t [1]{@id,g} group", "invalid_group_header: malformed group clause"},
        {H + "## t [1]{@id,g} group=", "invalid_group_header: malformed group clause"},
        {H + "## t [1]{id,g} group=g", "invalid_group_header: a grouped section requires exactly one @ key column"},
        {H + "## t [1]{@id,@g} group=g", "invalid_group_header: a grouped section requires exactly one @ key column"},
        {H + "## t [1]{@id,g} group=h", "invalid_group_header: group column h is not a declared field"},
        {H + "## t [1]{@id,g=1,x} group=g", "invalid_group_header: group column g is a constant column"},
        {H + "## t [1]{@id,g} group=id", "invalid_group_header: group column id is the key column"},
        {H + "## t [1]{@id,g} group=g\ng [1]", "invalid_group_header: subheader missing '='"},
        {H + "## t [1]{@id,g} group=g\ng=a", "invalid_group_header: subheader missing count bracket"},
        {H + "## t [1]{@id,g} group=g\nh=a [1]", "invalid_group_header: subheader column h does not match group column g"},
        {H + "## t [1]{@id,g} group=g\ng=a [0]", "invalid_count: a group names at least one record"},
        {H + "## t [1]{@id,g} group=g\ng=~ [1]", "invalid_const_value: absent marker ~ is not valid in a field declaration"},
        {H + "## t [2]{@id,g} group=g\ng=a [2]\n1", "count_mismatch: group a declared 2 rows, found fewer"},
        {H + "## t [1]{@id,g} group=g\ng=a [1]\n1|2", "row_width_mismatch: expected 1 fields, got 2"},
        {H + "## t [2]{@id,g} group=g\ng=a [1]\n1\ng=a [1]\n2", "duplicate_group: a"},
        {H + "## t [2]{@id,g} group=g\ng=a [2]\n1\n1", "duplicate_key: 1"},
        {H + "## t [1]{@id,g} group=g\ng=a [1]\n~", "invalid_group_header: record missing key column id"},
        {H + "## t [1]{@id,g,x} group=g\ng=a [1]\n1|^", "invalid_group_header: grouped records must not carry attachments"},
        {H + "## t [3]{@id,g} group=g\ng=a [2]\n1\n2\ng=b [2]\n3\n4", "count_mismatch: declared 3, got 4"},
        // deferred counts
        {H + "##! counts=1\na=1", "count_mismatch: summary has 1 count entries but 0 deferred sections"},
        {H + "## t [?]{a}\n1\n##! counts=x", "count_mismatch: invalid count value 'x'"},
        {H + "## t [?]{a}\n1\n## u [?]\n@0 =1\n##! counts=1,2", "count_mismatch: section 1 declared 2 in summary, actual 1"},
        // scalars
        {H + "a=~", "invalid_missing: ~ outside tabular row cell"},
        {H + "a=^", "invalid_attachment_marker: ^ outside tabular row cell"},
        {H + "a[2]: 1,~", "invalid_missing: ~ outside tabular row cell"},
        {H + "## [1]\n@0 =^", "invalid_attachment_marker: ^ outside tabular row cell"},
        {H + "a=9223372036854775808", "out_of_range: integer 9223372036854775808" + intRange},
        {H + "a=-9223372036854775809", "out_of_range: integer -9223372036854775809" + intRange},
        {H + "a=99999999999999999999999", "out_of_range: integer 99999999999999999999999" + intRange},
        {H + "a=1e999", "out_of_range: float 1e999 is outside the finite float64 domain; model such values as strings"},
        {H + "a=\"abc", "unterminated_quote"},
        {H + "a=\"", "unterminated_quote"},
        {H + "a=\"abc\\", "unterminated_quote"},
        {H + "a=\"x\"y", "trailing_characters: after closing quote"},
        {H + "a=\"\\q\"", "invalid_escape: unknown \\q"},
        {H + "a=\"\\\xc3\xa9\"", "invalid_escape: unknown \\\xc3\xa9"},
        {H + "a=\"\\u12\"", "invalid_escape: incomplete unicode"},
        {H + "a=\"\\u12g4\"", "invalid_escape: invalid unicode \\u12g4"},
        {H + "a=\"\\ud800\"", "invalid_surrogate: isolated high surrogate"},
        {H + "a=\"\\ud800\\u0041\"", "invalid_surrogate: invalid low surrogate \\u0041"},
        {H + "a=\"\\ud800x\"", "invalid_surrogate: expected low surrogate"},
        {H + "a=\"\\udc00\"", "invalid_surrogate: isolated low surrogate"},
        {H + "a=\"\x01\"", "invalid_escape: unescaped control U+0001"},
        {H + "a=\"\x1f\"", "invalid_escape: unescaped control U+001f"},
    };
    for (const auto &c : cases) {
        auto v = gcf::decode(c.text);
        // Dereferencing `v` in the message is valid because the message is built only when the
        // assertion fails, and then `v` holds a decoded value.
        ASSERT_FALSE(v) << c.text << "\ndecoded: " << json::write(*v);
        EXPECT_EQ(v.error(), c.message) << c.text;
    }
}

// Without a limit on levels, hostile nesting would turn into recursion deep enough to exhaust the
// stack. The refusal must arrive as an ordinary error value.
TEST(GcfDecode, DeepNestingIsRefusedNotOverflowed) {
    std::string text = kHeader;
    // Line d is indented by 2*d spaces, one level more than the line before, so the sections nest:
    // d=3 adds six spaces and then "## a". Reusing the key a is no duplicate, since each one sits
    // in a different parent. 600 levels is past the limit of 512.
    for (int d = 0; d < 600; ++d) text += std::string(2 * d, ' ') + "## a\n";
    auto v = gcf::decode(text);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), "nesting_limit: values nest deeper than 512 levels");
    // Well past what the JSON reader allows is still read.
    std::string ok = kHeader;
    // 200 levels stay below the limit, so a limit lowered too far would show here.
    for (int d = 0; d < 200; ++d) ok += std::string(2 * d, ' ') + "## a\n";
    EXPECT_TRUE(gcf::decode(ok));
}

// ---------------------------------------------------------------------------
// Property: generated values survive encode -> decode, or are refused for one
// of the two documented reasons.

class Generator {
public:
    // The state is the sole input to the draws, so a seed fixes the stream that next() returns.
    // Adding or removing a single draw shifts the later ones and with them the generated values.
    explicit Generator(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() { // splitmix64: the same sequence on every platform
        // Unsigned overflow wraps modulo 2^64, and both the step and the multiplications rely on
        // that.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n-1. `n` must not be zero, since the remainder would then be undefined; the
    // tables and fixed counts passed in this class are all non-empty.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    // below(100) gives 0 to 99, so chance(70) is true for 0 to 69, and 0 percent can never be
    // true.
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

    // Joins zero to three pieces, many of which mean something in GCF syntax. Joining creates
    // cases that no single piece covers: "-" and "12" make the string "-12", which has to be
    // quoted or it would come back as a number. Zero pieces give the empty string, another value
    // that needs quotes.
    std::string text() {
        static const std::vector<std::string> pieces = {
            "a", "Blue", "x y", "\"", ",", "|", "\\", "#", ".", "@", " ", "-", "~", "^", "^{a}", "12",
            "007", "1e5", "-1", "+1", ".5", "[a]:", "[x] :", "true", "false", "\n", "\t", "\r", "\x01",
            "\xc3\xa9", "\xc2\xa0", "\xe3\x80\x80", "\xef\xbb\xbf", "\xf0\x9f\x98\x80", "a>b", "=", "[", "]",
            "{", "}", ":", "## ", "# x", "##! ", "key", "_key", "@0 ", "\x7f", "null", "0", "-0", "1.",
        };
        std::string s;
        std::size_t n = below(4);
        for (std::size_t i = 0; i < n; ++i) s += pieces[below(pieces.size())];
        return s;
    }

    std::string key() {
        static const std::vector<std::string> keys = {"a", "b", "c", "kind", "key", "_key", "x y", "", "1",
                                                      "@x", "#c", "a=b", "a[1]", "\xc3\xa9", "p>q", "t|u"};
        // Favours the first four plain names so that records often share columns. The other 30
        // percent draw from all 16 names, so a plain one comes up in about 77.5 percent of the
        // draws, and the rest bring in keys that need quotes or contain the path sign.
        return chance(70) ? keys[below(4)] : keys[below(keys.size())];
    }

    // Nine equally likely picks with seven cases of their own; 7 and 8 fall to the default, so
    // about two scalars in nine are strings, where most of the quoting rules apply.
    json::Value scalar() {
        switch (below(9)) {
        case 0: return json::Value(nullptr);
        case 1: return json::Value(chance(50));
        case 2: return json::Value(static_cast<std::uint64_t>(below(1000)));
        // Runs from -1 to -1000. Subtracting one keeps zero out, so a signed value made here is
        // negative, matching what the JSON reader produces.
        case 3: return json::Value(-static_cast<std::int64_t>(below(1000)) - 1);
        case 4: {
            switch (below(6)) {
            case 0: return json::Value(static_cast<std::uint64_t>(INT64_MAX));
            case 1: return json::Value(INT64_MIN);
            // Gives 2^63 to 2^63+4, just beyond the signed range. Such a value makes the whole
            // generated document refusable as GCF, which has_unwritable_integer has to notice
            // later.
            case 2: return json::Value(static_cast<std::uint64_t>(INT64_MAX) + 1 + below(5)); // not writable
            // Dropping one bit keeps the result at or below INT64_MAX, so this branch covers large
            // integers that are still writable.
            default: return json::Value(static_cast<std::uint64_t>(next() >> 1));
            }
        }
        case 5: {
            // Mixes extremes, such as the smallest subnormal 5e-324, with floats at the edge of
            // the integer rule. 9007199254740993.0 cannot be stored exactly and becomes
            // 9007199254740992, which is written with an exponent and stays a float, while 2.0 and
            // 0.0 lose their kind.
            static const double floats[] = {0.5, -1.25, 1e21, 1e-7, 0.1, 3.14159, 1.5e300, -2.5e-300,
                                            9007199254740993.0, 123456.789, 5e-324, 2.0, 0.0};
            return json::Value(floats[below(std::size(floats))]);
        }
        case 6: {
            // The shift keeps 53 bits, as many as a double holds exactly, so the quotient lies in
            // [0, 1) and the result below 1000. Such values usually need many digits, which tests
            // that the written form is long enough to restore them.
            double d = static_cast<double>(next() >> 11) / static_cast<double>(1ull << 53) * 1000.0;
            return json::Value(d);
        }
        default: return json::Value(text());
        }
    }

    // Builds one row from the column names of `shape`. Rows made from the same shape resemble each
    // other without being identical, which is what pushes the encoder towards tables.
    json::Object record(int depth, const std::vector<std::string> &shape) {
        json::Object o;
        for (const std::string &k : shape) {
            // Leaves a column out in about 15 percent of the rows, so absent cells (`~`) appear
            // beside the null cells (`-`) that scalar() can give.
            if (chance(15)) continue;
            // A nested value turns the cell into something that may need an attachment. The depth
            // test comes first, so at depth 0 no chance is drawn and the row holds scalars.
            o.set(k, depth > 0 && chance(20) ? value(depth - 1) : scalar());
        }
        return o;
    }

    // Nested calls pass a smaller depth, and depth 0 forces a scalar, so the recursion ends. Above
    // that there are six picks; two of them share the record array, which makes tables a third of
    // the draws.
    json::Value value(int depth) {
        std::size_t pick = depth <= 0 ? 0 : below(6);
        switch (pick) {
        case 0: return scalar();
        case 1: { // array of scalars or mixed values
            json::Array a;
            std::size_t n = below(5);
            // Mixing scalars with nested values reaches item lists, while an array that happens to
            // hold scalars alone can be written inline.
            for (std::size_t i = 0; i < n; ++i) a.push_back(chance(70) ? scalar() : value(depth - 1));
            return json::Value(std::move(a));
        }
        case 2:
        case 3: { // array of records with a shared shape: tables, constants, inline lists
            std::vector<std::string> shape;
            std::size_t k = 1 + below(4);
            for (std::size_t i = 0; i < k; ++i) shape.push_back(key());
            json::Array a;
            std::size_t n = 1 + below(4);
            // Drawn once before the loop, so rows that take it below hold the same value. A
            // constant column arises when the rows agree, and a row that misses the draw must keep
            // the encoder from claiming one.
            json::Value constant = scalar();
            for (std::size_t i = 0; i < n; ++i) {
                json::Object o = record(depth - 1, shape);
                if (chance(30)) o.set("kind", constant);
                // The three fields are present and scalar, the shape that can be written as
                // `^{x,y,z}` with one line of values. Rows without p test the same column with an
                // absent cell.
                if (chance(20)) { // inline field list candidates
                    json::Object p;
                    p.set("x", scalar());
                    p.set("y", scalar());
                    p.set("z", scalar());
                    o.set("p", std::move(p));
                }
                if (chance(20)) { // shared table candidates
                    json::Array r;
                    std::size_t m = 1 + below(3);
                    // `v` is missing from about 30 percent of the inner rows, so later tables in
                    // the column may have to fill a declared column with `~`, as in the "shared
                    // table column" case.
                    for (std::size_t j = 0; j < m; ++j) {
                        json::Object e;
                        e.set("u", scalar());
                        if (chance(70)) e.set("v", scalar());
                        r.push_back(json::Value(std::move(e)));
                    }
                    o.set("r", std::move(r));
                }
                a.push_back(json::Value(std::move(o)));
            }
            return json::Value(std::move(a));
        }
        case 4: { // object of objects: keyed tables
            // Member names come from text() and not key(), so the key column of a keyed table
            // meets empty, number-like and control-character names. With fewer than two members
            // the section form is tested instead.
            json::Object o;
            std::vector<std::string> shape = {key(), key()};
            std::size_t n = below(4);
            for (std::size_t i = 0; i < n; ++i) o.set(text(), json::Value(record(depth - 1, shape)));
            return json::Value(std::move(o));
        }
        default: {
            // Free-form objects with up to four members of unrelated kinds, so sections, tables
            // and plain members follow one another in one body and the end of each has to be
            // recognised.
            json::Object o;
            std::size_t n = below(5);
            for (std::size_t i = 0; i < n; ++i) o.set(key(), value(depth - 1));
            return json::Value(std::move(o));
        }
        }
    }

private:
    std::uint64_t state_;
};

// Predicts the refusal independently of the encoder. A signed integer fits by its type, so only
// the unsigned kind is compared with INT64_MAX; arrays and objects are searched down to the first
// hit. Member names are strings and need no look.
bool has_unwritable_integer(const json::Value &v) {
    if (v.is_uint()) return v.as_uint() > static_cast<std::uint64_t>(INT64_MAX);
    if (const json::Array *a = v.if_array())
        for (const json::Value &e : *a)
            if (has_unwritable_integer(e)) return true;
    if (const json::Object *o = v.if_object())
        for (const json::Member &m : *o)
            if (has_unwritable_integer(m.value)) return true;
    return false;
}

// Predicts which floats are written like integers and so lose their kind. 2.0 and 0.0 qualify,
// while 0.5 does not.
bool has_integral_float(const json::Value &v) {
    if (v.is_float()) {
        double d = v.as_float();
        // The bound is 2^53 and is strict: 9007199254740992.0 itself is written with an exponent
        // and comes back as a float. This must stay in step with the encoder's number format, or
        // values land in the wrong branch of the property test.
        return d == 0 || (std::trunc(d) == d && std::fabs(d) < 9007199254740992.0);
    }
    if (const json::Array *a = v.if_array())
        for (const json::Value &e : *a)
            if (has_integral_float(e)) return true;
    if (const json::Object *o = v.if_object())
        for (const json::Member &m : *o)
            if (has_integral_float(m.value)) return true;
    return false;
}

// Sorts generated values by the two predictors and demands a different outcome for each group. The
// integer test comes first because a value may hold both an oversized integer and an integral
// float, and then the integer message is the one expected.
TEST(GcfProperty, GeneratedValuesRoundTripOrAreRefusedAsDocumented) {
    Generator gen(20240611);
    int exact = 0;
    for (int i = 0; i < 4000; ++i) {
        // Depths 0 to 4, so a share of the documents are bare root scalars.
        json::Value v = gen.value(static_cast<int>(gen.below(5)));
        const std::string json_text = json::write(v);
        auto gcf_text = structured::encode_value(v, structured::Format::Gcf);
        if (has_unwritable_integer(v)) {
            ASSERT_FALSE(gcf_text) << json_text;
            EXPECT_TRUE(gcf_text.error().starts_with("out_of_range: integer ")) << gcf_text.error();
        } else if (has_integral_float(v)) {
            // A refusal is allowed here but not demanded; if it comes, its text is fixed.
            // gcf::encode accepts such floats, so this refusal is made by
            // structured::encode_value.
            if (!gcf_text) {
                EXPECT_EQ(gcf_text.error(), "GCF output cannot round-trip exactly") << json_text;
            }
        } else {
            // Neither documented reason applies, so a refusal here is a failure.
            ASSERT_TRUE(gcf_text) << gcf_text.error() << "\n" << json_text << "\n" << *gcf::encode(v);
            // Only the text and a size limit are passed, so decode_value has to recognise GCF from
            // the content itself.
            auto back = structured::decode_value(*gcf_text, structured::kMaxOutputBytes);
            ASSERT_TRUE(back) << back.error() << "\n" << *gcf_text;
            EXPECT_EQ(*back, v) << json_text << "\n" << *gcf_text;
            ++exact;
        }
        // Automatic has to succeed for values that GCF refuses too, and its result may not be
        // longer than the JSON text.
        auto automatic = structured::encode_value(v, structured::Format::Automatic);
        ASSERT_TRUE(automatic);
        EXPECT_LE(automatic->size(), json_text.size()) << json_text;
        auto again = structured::decode_value(*automatic, structured::kMaxOutputBytes);
        ASSERT_TRUE(again) << again.error() << "\n" << *automatic;
        // Runs for all three groups, so a float such as 2.0 must keep its kind here even though
        // plain GCF would lose it.
        EXPECT_EQ(*again, v) << json_text;
    }
    // Without this floor the test could pass with nearly all values refused, and the strict
    // comparison would hardly run. More than a quarter of the 4000 values must get through it.
    EXPECT_GT(exact, 1000); // the generator must exercise the exact road
}

} // namespace
