// The structured codec on the JSON road, and the converter entry's frame.
#include "core/structured.h"
#include "tagmason.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

struct Case {
    std::string text;
    std::string message;
};

TEST(StructuredDecode, RefusalsInOrder) {
    // The UTF-8 cases rest on which bytes can follow a lead byte. After E2 82 the 0x41 is no
    // continuation, so two bytes are bad; F0 does not allow 80 next, nor ED allow A0, so there the
    // lead byte alone is bad. A sequence cut off by the end of the text is called incomplete
    // instead.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xFF{}", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"{\"a\":\"\xE2\x82\x41\"}", "invalid utf-8 sequence of 2 bytes from index 6"},
        {"{\"a\":\"\xF0\x80\x80\x80\"}", "invalid utf-8 sequence of 1 bytes from index 6"},
        {"{\"a\":\"\xED\xA0\x80\"}", "invalid utf-8 sequence of 1 bytes from index 6"},
        {"[\"ab\xE2\x82", "incomplete utf-8 byte sequence from index 4"},
        {"GCF", "Expected a complete generic GCF snapshot"},
        {"GCF profile=generic session=7\nx=1", "Expected a complete generic GCF snapshot"},
        {"GCF profile=generic delta=1\n", "Expected a complete generic GCF snapshot"},
        {"GCFX profile=generic\n", "Expected a complete generic GCF snapshot"},
        {" \n\t GCF\n", "Expected a complete generic GCF snapshot"},
        // A byte-order mark is not white space: the text is JSON, and fails as JSON.
        {"\xEF\xBB\xBFGCF profile=generic\n", "expected value at line 1 column 1"},
        {"{\"a\":1} x", "trailing characters at line 1 column 9"},
    };
    for (const auto &c : cases) {
        auto r = structured::decode_value(c.text, 1024);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.message) << c.text;
    }
}

// The limit is inclusive: seven bytes pass a limit of seven and fail one of six. The last case is
// two bytes of bad UTF-8 under a limit of one, and it gets the size message because size is
// checked before the encoding.
TEST(StructuredDecode, ByteLimitComesFirst) {
    std::string text = "[1,2,3]";
    EXPECT_TRUE(structured::decode_value(text, text.size()));
    auto over = structured::decode_value(text, text.size() - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "Structured input exceeds byte limit");
    // Whatever the text holds.
    auto bad = structured::decode_value("\xFF\xFF", 1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Structured input exceeds byte limit");
}

TEST(StructuredDecode, ObjectTwin) {
    auto arr = structured::decode_object("[1]", 100);
    ASSERT_FALSE(arr);
    EXPECT_EQ(arr.error(), "invalid type: sequence, expected a map at line 1 column 1");
    auto obj = structured::decode_object("{}", 100);
    ASSERT_TRUE(obj);
    EXPECT_TRUE(obj->empty());
}

TEST(StructuredEncode, JsonAndRefusals) {
    auto v = json::parse(R"({"b":1,"a":[true,null,1.5,-3]})");
    ASSERT_TRUE(v);
    EXPECT_EQ(*structured::encode_value(*v, structured::Format::Json), R"({"b":1,"a":[true,null,1.5,-3]})");
    auto unknown = structured::format_from(3);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Unknown structured format");

    // Over 64 MiB as JSON: refused in every format.
    json::Value big(std::string(67108864, 'a'));
    // The string alone fills the 67108864 bytes, and its two quotes carry the JSON form over.
    for (auto format : {structured::Format::Json, structured::Format::Gcf, structured::Format::Automatic}) {
        auto r = structured::encode_value(big, format);
        ASSERT_FALSE(r) << static_cast<int>(format);
        EXPECT_EQ(r.error(), "Structured output exceeds byte limit");
    }
}

// What the callback received. The counter adds up over the calls that share one object, while
// bytes holds the latest output.
struct Captured {
    int calls = 0;
    std::string bytes;
};

void capture(const std::uint8_t *bytes, std::uint64_t len, void *context) {
    auto *c = static_cast<Captured *>(context);
    ++c->calls;
    c->bytes.assign(reinterpret_cast<const char *>(bytes), len);
}

bool convert(const std::string &text, std::uint32_t format, Captured &out) {
    return tagmason_convert_structured(reinterpret_cast<const std::uint8_t *>(text.data()), text.size(), format,
                                       &capture, &out);
}

TEST(ConvertStructured, FrameChecks) {
    Captured c;
    // A complete JSON text of one byte, so the null callback is the one thing wrong in the first
    // call, and the zero length in the third.
    const std::uint8_t byte = '1';
    EXPECT_FALSE(tagmason_convert_structured(&byte, 1, 0, nullptr, &c));
    EXPECT_FALSE(tagmason_convert_structured(nullptr, 0, 0, &capture, &c));
    EXPECT_FALSE(tagmason_convert_structured(&byte, 0, 0, &capture, &c));
    EXPECT_FALSE(convert("[1]", 3, c));
    EXPECT_FALSE(convert("[1", 0, c));
    EXPECT_EQ(c.calls, 0);

    // The spaces go, but 2.0 keeps its fraction. The count is 1 afterwards because the refused
    // calls above left it at 0.
    EXPECT_TRUE(convert(" [1, 2.0] ", 0, c));
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(c.bytes, "[1,2.0]");
}

TEST(ConvertStructured, SixtyFourMebibyteInput) {
    const std::size_t limit = 67108864;
    // A one-digit number padded with spaces to exactly the limit: white space counts towards the
    // input size though the output is one byte. One more space is refused.
    std::string text(limit, ' ');
    text[0] = '1';
    Captured c;
    EXPECT_TRUE(convert(text, 0, c));
    EXPECT_EQ(c.bytes, "1");
    text.push_back(' ');
    Captured over;
    EXPECT_FALSE(convert(text, 0, over));
    EXPECT_EQ(over.calls, 0);
}

TEST(SharedLibrary, ExportsTheCEntries) {
    // RTLD_NOW resolves the library's functions at load, so an undefined one fails here and not at
    // the first call.
    void *lib = dlopen(TAGMASON_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using Convert = bool (*)(const std::uint8_t *, std::uint64_t, std::uint32_t, tagmason_write_callback, void *);
    // The cast must match the C declaration, since the compiler cannot check a symbol found by
    // name.
    auto fn = reinterpret_cast<Convert>(dlsym(lib, "tagmason_convert_structured"));
    ASSERT_NE(fn, nullptr);
    Captured c;
    const std::string text = "{\"x\":[]}";
    EXPECT_TRUE(fn(reinterpret_cast<const std::uint8_t *>(text.data()), text.size(), 0, &capture, &c));
    EXPECT_EQ(c.bytes, text);
    // Internal C++ symbols stay private.
    EXPECT_EQ(dlsym(lib, "_ZN4json5parseESt17basic_string_viewIcSt11char_traitsIcEE"), nullptr);
    dlclose(lib);
}

} // namespace
