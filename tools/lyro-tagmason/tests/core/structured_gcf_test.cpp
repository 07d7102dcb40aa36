// The structured codec's GCF road: decoding GCF requests, formats 1 and 2 of
// the encoder with their round-trip proof, and the converter entry.
#include "core/json.h"
#include "core/structured.h"
#include "tagmason.h"

#include <gtest/gtest.h>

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

// The header is 20 bytes long, so the 0xFF byte that follows the same text in the last decode case
// is reported at index 20.
const std::string kHeader = "GCF profile=generic\n";
constexpr std::uint64_t kLimit = 67108864;

// Turns JSON text into a value for comparison. Bad text records a failure and yields a default
// value, because the ASSERT macros cannot be used in a function that returns a value.
json::Value J(std::string_view text) {
    auto v = json::parse(text);
    if (!v) ADD_FAILURE() << "bad JSON in test: " << text;
    return v ? *v : json::Value();
}

struct DecodeCase {
    std::string text;
    std::string expected; // compact JSON of the value, or the exact failure sentence
    bool ok;
};

TEST(StructuredGcfDecode, SnapshotTestAndDecoderMessages) {
    // Leading white space is skipped before the GCF test, and that includes U+3000, the three
    // bytes E3 80 80 of the second case. Text not taken for a complete snapshot gets one fixed
    // sentence, while errors found further on keep the decoder's own code and wording.
    const std::vector<DecodeCase> cases = {
        {kHeader + "name=Blue\ntags[2]: x,y\nn=3\n", R"({"name":"Blue","tags":["x","y"],"n":3})", true},
        {" \n\t\xe3\x80\x80" + kHeader + "a=1", R"({"a":1})", true},
        {"GCF  profile=generic other=1\r\na=1\r\n", R"({"a":1})", true},
        {"GCF profile=generic", "{}", true},
        // The tab separates tokens for the snapshot test but not for the decoder's header.
        {"GCF\tprofile=generic\na=1", "missing_header: first line does not begin with GCF", false},
        {"GCF", "Expected a complete generic GCF snapshot", false},
        {"GCF profile=generic session=abc\na=1", "Expected a complete generic GCF snapshot", false},
        {"GCF profile=generic delta=1", "Expected a complete generic GCF snapshot", false},
        {"GCF unchanged=1 profile=generic", "Expected a complete generic GCF snapshot", false},
        {"GCF base_root=x profile=generic", "Expected a complete generic GCF snapshot", false},
        {"GCF new_root=x profile=generic", "Expected a complete generic GCF snapshot", false},
        {"GCFX profile=generic\na=1", "Expected a complete generic GCF snapshot", false},
        {"GCF profile=graph", "Expected a complete generic GCF snapshot", false},
        {"GCF profile=generic profile=x", "duplicate_header_field: profile", false},
        {kHeader + "a=~", "invalid_missing: ~ outside tabular row cell", false},
        {kHeader + "x[3]: 1,2", "count_mismatch: declared 3, got 2", false},
        {kHeader + "a=1e999", "out_of_range: float 1e999 is outside the finite float64 domain; model such values as strings",
         false},
        // A byte-order mark is not White_Space: the text is JSON, and bad JSON.
        {"\xef\xbb\xbf" + kHeader, "expected value at line 1 column 1", false},
        {"", "EOF while parsing a value at line 1 column 0", false},
        {"GCF profile=generic\n\xff", "invalid utf-8 sequence of 1 bytes from index 20", false},
    };
    for (const auto &c : cases) {
        auto v = structured::decode_value(c.text, kLimit);
        if (c.ok) {
            // ASSERT leaves the test at the first case with the wrong outcome, since reading the
            // value of a failure, or the error of a success, is not valid.
            ASSERT_TRUE(v) << c.text << "\n" << v.error();
            EXPECT_EQ(*v, J(c.expected)) << c.text;
        } else {
            ASSERT_FALSE(v) << c.text;
            EXPECT_EQ(v.error(), c.expected) << c.text;
        }
    }
}

TEST(StructuredGcfDecode, LimitsApplyToTheTextAndToItsJsonForm) {
    // The text takes 45 bytes: 20 for the header, 17 for the table line and 8 for the rows. Its
    // JSON form takes 61, as each row repeats the key: four objects of 14 bytes, three commas and
    // two brackets.
    const std::string text = kHeader + "## [4]{abcdefgh}\n1\n2\n3\n4\n";
    const std::string json_form = R"([{"abcdefgh":1},{"abcdefgh":2},{"abcdefgh":3},{"abcdefgh":4}])";
    ASSERT_LT(text.size(), json_form.size());
    auto within = structured::decode_value(text, json_form.size());
    ASSERT_TRUE(within) << within.error();
    EXPECT_EQ(*within, J(json_form));
    // A limit of 60 lets the 45-byte text in, so this refusal can only come from the size of the
    // decoded value.
    auto decoded_over = structured::decode_value(text, json_form.size() - 1);
    ASSERT_FALSE(decoded_over);
    EXPECT_EQ(decoded_over.error(), "Decoded input exceeds byte limit");
    auto text_over = structured::decode_value(text, text.size() - 1);
    ASSERT_FALSE(text_over);
    EXPECT_EQ(text_over.error(), "Structured input exceeds byte limit");
}

TEST(StructuredGcfDecode, ObjectTwinRefusesNonObjectsInTheJsonReadersWords) {
    auto from_gcf = structured::decode_object(kHeader + "## [1]: 1", kLimit);
    auto from_json = structured::decode_object("[1]", kLimit);
    ASSERT_FALSE(from_gcf);
    ASSERT_FALSE(from_json);
    EXPECT_EQ(from_gcf.error(), from_json.error());
    EXPECT_TRUE(from_gcf.error().starts_with("invalid type: sequence, expected a map")) << from_gcf.error();

    // The column counts in the value's JSON form, not in the GCF text, where the value stands on
    // the second line: "a b" with its quotes is five characters.
    auto scalar = structured::decode_object(kHeader + "=\"a b\"", kLimit);
    ASSERT_FALSE(scalar);
    EXPECT_EQ(scalar.error(), "invalid type: string \"a b\", expected a map at line 1 column 5");

    // The colon in [2:] makes the table a map: the first cell of a row becomes the key and the
    // remaining cells form the object under it.
    auto object = structured::decode_object(kHeader + "## m [2:]{key,x}\np|1\nq|2\n", kLimit);
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(json::Value(*object), J(R"({"m":{"p":{"x":1},"q":{"x":2}}})"));
}

TEST(StructuredGcfEncode, FormatsOneAndTwo) {
    json::Value v = J(R"({"name":"Blue","tags":["x","y"],"n":3})");
    const std::string gcf_text = kHeader + "name=Blue\ntags[2]: x,y\nn=3\n";
    EXPECT_EQ(*structured::encode_value(v, structured::Format::Gcf), gcf_text);
    EXPECT_EQ(*structured::encode_value(v, structured::Format::Json), json::write(v));
    // Here GCF is longer than the compact JSON, so the automatic format keeps JSON.
    EXPECT_GT(gcf_text.size(), json::write(v).size());
    EXPECT_EQ(*structured::encode_value(v, structured::Format::Automatic), json::write(v));

    // The artist is A in all four rows, so it moves into the table line as artist=A and the rows
    // keep the title alone. That gives 56 bytes of GCF against 118 of JSON, and the automatic
    // format picks GCF.
    json::Value table = J(R"({"rows":[{"artist":"A","title":"x"},{"artist":"A","title":"y"},)"
                          R"({"artist":"A","title":"z"},{"artist":"A","title":"w"}]})");
    auto automatic = structured::encode_value(table, structured::Format::Automatic);
    ASSERT_TRUE(automatic);
    EXPECT_EQ(*automatic, kHeader + "## rows [4]{artist=A,title}\nx\ny\nz\nw\n");

    auto unknown = structured::format_from(3);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Unknown structured format");
}

TEST(StructuredGcfEncode, EqualLengthsKeepJson) {
    // An element costs five bytes in JSON, with quotes and comma, and three in GCF. Fourteen of
    // them bring both forms to 71 bytes, and the tie goes to JSON; the fifteenth makes it 76
    // against 74, and GCF wins.
    json::Array fourteen = repeated(14, json::Value("ab"));
    json::Value v(fourteen);
    auto gcf_text = structured::encode_value(v, structured::Format::Gcf);
    ASSERT_TRUE(gcf_text);
    ASSERT_EQ(gcf_text->size(), json::write(v).size());
    EXPECT_EQ(*structured::encode_value(v, structured::Format::Automatic), json::write(v));

    json::Array fifteen = repeated(15, json::Value("ab"));
    EXPECT_EQ(*structured::encode_value(json::Value(fifteen), structured::Format::Automatic), *structured::encode_value(json::Value(fifteen), structured::Format::Gcf));
}

TEST(StructuredGcfEncode, RoundTripProof) {
    // Keys that come back in another order still round-trip.
    json::Value reordered = J(R"({"t":[{"p>q":1,"a":2},{"a":3}]})");
    auto text = structured::encode_value(reordered, structured::Format::Gcf);
    ASSERT_TRUE(text) << text.error();
    // The first row puts a in its cell and carries p>q on a line of its own below, so the keys are
    // written in the opposite order to the input.
    EXPECT_EQ(*text, kHeader + "## t [2]{a}\n@0 2\n.\"p>q\" =1\n3\n");

    struct Refusal {
        std::string json;
        std::string format1_error;
    };
    // The first two are whole numbers written as floats, which the round-trip proof turns down.
    // The third is 2^63, one above the largest int64, and gets a message that names the range.
    const std::vector<Refusal> refusals = {
        {R"({"x":1.0})", "GCF output cannot round-trip exactly"},
        {R"([0.0])", "GCF output cannot round-trip exactly"},
        {R"({"x":9223372036854775808})",
         "out_of_range: integer 9223372036854775808 is outside the canonical int64 domain "
         "[-9223372036854775808, 9223372036854775807]; model larger values as strings (SPEC 2.3.2)"},
    };
    for (const auto &r : refusals) {
        json::Value v = J(r.json);
        auto one = structured::encode_value(v, structured::Format::Gcf);
        ASSERT_FALSE(one) << r.json;
        EXPECT_EQ(one.error(), r.format1_error);
        // What format 1 refuses, the automatic format still writes, as JSON.
        EXPECT_EQ(*structured::encode_value(v, structured::Format::Automatic), json::write(v)) << r.json;
    }
}

// The converter entry as a caller uses it.
std::string convert(const std::string &text, std::uint32_t format, bool &ok, int &calls) {
    // The callback is a plain function pointer, so the lambda captures nothing and reaches this
    // sink through the context argument. It copies the bytes during the call and counts calls,
    // which lets a test tell an empty output from no output.
    struct Sink {
        std::string out;
        int calls = 0;
    } sink;
    ok = tagmason_convert_structured(
        reinterpret_cast<const std::uint8_t *>(text.data()), text.size(), format,
        [](const std::uint8_t *bytes, std::uint64_t len, void *context) {
            auto *s = static_cast<Sink *>(context);
            s->out.assign(reinterpret_cast<const char *>(bytes), len);
            ++s->calls;
        },
        &sink);
    calls = sink.calls;
    return sink.out;
}

TEST(StructuredGcfConverter, ConvertsBothWaysAndRefusesQuietly) {
    bool ok = false;
    int calls = 0;
    EXPECT_EQ(convert(kHeader + "## m [2:]{key,x}\np|1\nq|2\n", TAGMASON_FORMAT_JSON, ok, calls),
              R"({"m":{"p":{"x":1},"q":{"x":2}}})");
    EXPECT_TRUE(ok);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(convert(R"({"rows":[{"a":1,"b":"x"},{"a":2,"b":"y"}]})", TAGMASON_FORMAT_GCF, ok, calls),
              kHeader + "## rows [2]{a,b}\n1|x\n2|y\n");
    EXPECT_TRUE(ok);

    // One refusal each for the format number, the decoding and the encoding. The call count shows
    // that the callback is not used to report a failure.
    for (auto [text, format] : std::vector<std::pair<std::string, std::uint32_t>>{
             {R"({"a":1})", 3},
             {kHeader + "a=~", TAGMASON_FORMAT_JSON},
             {R"({"a":1.0})", TAGMASON_FORMAT_GCF},
         }) {
        convert(text, format, ok, calls);
        EXPECT_FALSE(ok) << text;
        EXPECT_EQ(calls, 0) << text;
    }
    EXPECT_EQ(convert(R"({"a":1.0})", TAGMASON_FORMAT_AUTO, ok, calls), R"({"a":1.0})");
    EXPECT_TRUE(ok);
}

} // namespace
