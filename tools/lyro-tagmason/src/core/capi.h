// The frame shared by every C entry: span checks, the guarded body, the
// ErrorReply and the single reply callback.
#pragma once

#include "core/json.h"
#include "tagmason.h"

#include <cstdint>
#include <expected>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace capi {

// A broken invariant inside a body: abandons the body, and the entry answers
// with its fixed internal-failure text.
struct InternalFailure : std::logic_error {
    using std::logic_error::logic_error;
};

[[noreturn]] inline void internal_failure(const char *what) { throw InternalFailure(what); }

// A span as the caller handed it.
struct Span {
    const std::uint8_t *data;
    std::uint64_t len;

    std::string_view text() const {
        return {reinterpret_cast<const char *>(data), static_cast<std::size_t>(len)};
    }
    std::span<const std::uint8_t> bytes() const { return {data, static_cast<std::size_t>(len)}; }
    bool present() const { return data != nullptr; }
};

// Required: non-null pointer (also for length 0) and length within the limit.
inline bool required_span_ok(Span s, std::uint64_t limit) {
    return s.data != nullptr && s.len <= limit;
}
// Optional: null only together with length 0; length within the limit.
inline bool optional_span_ok(Span s, std::uint64_t limit) {
    return (s.data != nullptr || s.len == 0) && s.len <= limit;
}

// What a successful body hands back: its report (holding "ok": true) and the
// output bytes, if any.
struct Success {
    json::Object report;
    std::vector<std::uint8_t> output;
};

using BodyResult = std::expected<Success, std::string>;

// How an entry passes an empty output span: some entries pass a null pointer,
// others a valid pointer to nothing.
enum class EmptyOutput { Null, NonNull };

struct EntryTexts {
    std::string_view invalid_span;
    std::string_view internal_failure;
    EmptyOutput empty_output = EmptyOutput::Null;
};

// Serialises the report and calls the reply callback once. When even that
// fails (no memory) the reply is the entry's internal-failure text, built
// without allocating.
void deliver(tagmason_reply_callback reply, void *context, const json::Object &report,
             const std::vector<std::uint8_t> &output, const EntryTexts &texts) noexcept;

// Runs a JSON entry's frame: the caller has already returned for a null
// callback; spans_ok is the result of the span checks. The body runs guarded.
template <typename Body>
void answer(tagmason_reply_callback reply, void *context, bool spans_ok, const EntryTexts &texts,
            Body &&body) noexcept {
    json::Object report;
    std::vector<std::uint8_t> output;
    try {
        if (!spans_ok) {
            report = json::error_reply(texts.invalid_span);
        } else {
            BodyResult r = body();
            if (r) {
                report = std::move(r->report);
                output = std::move(r->output);
            } else {
                report = json::error_reply(r.error());
            }
        }
    } catch (...) {
        output.clear();
        try {
            report = json::error_reply(texts.internal_failure);
        } catch (...) {
            report = json::Object();
        }
    }
    deliver(reply, context, report, output, texts);
}

// Runs the body of an entry that answers with a value; any exception becomes
// the failure value.
template <typename T, typename Body>
T guarded_value(T failure, Body &&body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

} // namespace capi
