// The frame every JSON entry shares: span checks, guarded body, ErrorReply.
#include "core/capi.h"

#include <gtest/gtest.h>

#include <new>

namespace {

// `calls` tells one answer from none or several, which the text alone could not show.
struct Reply {
    int calls = 0;
    std::string text;
    std::vector<std::uint8_t> output;
    bool outputPointerNull = false;
};

// Copies both spans into the Reply behind `context`, so the checks made after capi::answer returns
// do not depend on how long the buffers live. Whether the output pointer was null is kept apart,
// because an empty vector looks the same either way.
void receive(const std::uint8_t *reply, std::uint64_t len, const std::uint8_t *out, std::uint64_t outLen,
             void *context) {
    auto *r = static_cast<Reply *>(context);
    ++r->calls;
    r->text.assign(reinterpret_cast<const char *>(reply), len);
    r->outputPointerNull = out == nullptr;
    if (outLen) r->output.assign(out, out + outLen);
}

const capi::EntryTexts kTexts{"Invalid test span", "Test entry failed", capi::EmptyOutput::NonNull};

// `r` is filled through its address before it is returned, so this relies on the callback running
// inside capi::answer.
template <typename Body>
Reply run(bool spansOk, Body body, capi::EntryTexts texts = kTexts) {
    Reply r;
    capi::answer(&receive, &r, spansOk, texts, body);
    return r;
}

// The limit is inclusive: 10 bytes pass a limit of 10 and 11 do not. A required span needs a
// pointer even at length 0, while an optional one may be null as long as its length is 0.
TEST(EntryFrame, SpanChecks) {
    const std::uint8_t b = 0;
    EXPECT_TRUE(capi::required_span_ok({&b, 0}, 10));
    EXPECT_FALSE(capi::required_span_ok({nullptr, 0}, 10));
    EXPECT_TRUE(capi::required_span_ok({&b, 10}, 10));
    EXPECT_FALSE(capi::required_span_ok({&b, 11}, 10));
    EXPECT_TRUE(capi::optional_span_ok({nullptr, 0}, 10));
    EXPECT_FALSE(capi::optional_span_ok({nullptr, 1}, 10));
    EXPECT_TRUE(capi::optional_span_ok({&b, 0}, 10));
    EXPECT_FALSE(capi::optional_span_ok({&b, 11}, 10));
}

TEST(EntryFrame, InvalidSpanSkipsTheBody) {
    bool ran = false;
    // The body has an error text of its own, so a body that ran would show in the reply as well as
    // in the flag.
    auto r = run(false, [&]() -> capi::BodyResult {
        ran = true;
        return std::unexpected("no");
    });
    EXPECT_FALSE(ran);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.text, R"({"ok":false,"error":"Invalid test span"})");
}

TEST(EntryFrame, FailureSentenceIsEscapedExactly) {
    auto r = run(true, []() -> capi::BodyResult { return std::unexpected("Bad \"name\"\nsecond line\x1f"); });
    EXPECT_EQ(r.text, R"({"ok":false,"error":"Bad \"name\"\nsecond line\u001f"})");
}

// Neither the internal message nor the exception reaches the caller; both replies carry the second
// text of kTexts.
TEST(EntryFrame, InternalFailuresBecomeTheFixedText) {
    auto thrown = run(true, []() -> capi::BodyResult {
        capi::internal_failure("index outside a buffer");
    });
    EXPECT_EQ(thrown.text, R"({"ok":false,"error":"Test entry failed"})");
    auto oom = run(true, []() -> capi::BodyResult { throw std::bad_alloc(); });
    EXPECT_EQ(oom.text, R"({"ok":false,"error":"Test entry failed"})");
    EXPECT_TRUE(oom.output.empty());
}

TEST(EntryFrame, SuccessCarriesReportAndOutput) {
    auto r = run(true, []() -> capi::BodyResult {
        capi::Success s;
        s.report.set("ok", true);
        s.report.set("path", "a/b");
        s.output = {1, 2, 3};
        return s;
    });
    EXPECT_EQ(r.text, R"({"ok":true,"path":"a/b"})");
    EXPECT_EQ(r.output, (std::vector<std::uint8_t>{1, 2, 3}));

    // With no output bytes, the EmptyOutput setting alone decides between a non-null and a null
    // pointer.
    auto empty = run(true, []() -> capi::BodyResult {
        capi::Success s;
        s.report.set("ok", true);
        return s;
    });
    EXPECT_FALSE(empty.outputPointerNull);
    auto nullOut = run(
        true,
        []() -> capi::BodyResult {
            capi::Success s;
            s.report.set("ok", true);
            return s;
        },
        capi::EntryTexts{"x", "y", capi::EmptyOutput::Null});
    EXPECT_TRUE(nullOut.outputPointerNull);
}

// These entries have no reply to carry an error, so the first argument is returned when the body
// throws.
TEST(EntryFrame, ValueEntriesTurnAnyFailureIntoTheFailureValue) {
    EXPECT_EQ(capi::guarded_value<std::int64_t>(-1, []() -> std::int64_t { throw std::bad_alloc(); }), -1);
    EXPECT_EQ(capi::guarded_value<std::int64_t>(-1, [] { return std::int64_t{42}; }), 42);
}

} // namespace
