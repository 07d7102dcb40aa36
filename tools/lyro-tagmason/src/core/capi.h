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
#include <utility>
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
    // The report already written as text, in place of `report`, by a body
    // whose report is too hot to build as a tree first.
    std::string written{};
};

// A report a body has written as text itself.
struct WrittenReport {
    std::string text;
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
// A non-empty `written` is the report's text already.
void deliver(tagmason_reply_callback reply, void *context, const json::Object &report, std::string written,
             const std::vector<std::uint8_t> &output, const EntryTexts &texts) noexcept;

// Runs a JSON entry's frame: the caller has already returned for a null
// callback; spans_ok is the result of the span checks. The body runs guarded.
template <typename Body>
void answer(tagmason_reply_callback reply, void *context, bool spans_ok, const EntryTexts &texts,
            Body &&body) noexcept {
    json::Object report;
    std::string written;
    std::vector<std::uint8_t> output;
    try {
        if (!spans_ok) {
            report = json::error_reply(texts.invalid_span);
        } else {
            BodyResult r = body();
            if (r) {
                report = std::move(r->report);
                written = std::move(r->written);
                output = std::move(r->output);
            } else {
                report = json::error_reply(r.error());
            }
        }
    } catch (...) {
        output.clear();
        written.clear();
        try {
            report = json::error_reply(texts.internal_failure);
        } catch (...) {
            report = json::Object();
        }
    }
    deliver(reply, context, report, std::move(written), output, texts);
}

// ---- Entries that describe their input without a plan and plan with one ----

// Reads a plan span: JSON or GCF text under a byte limit. The entries hand the
// structured decoder in, which keeps this frame below that module.
template <typename Decoded>
using PlanDecoder = std::expected<Decoded, std::string> (*)(std::string_view text, std::uint64_t limit);

// A body's answer: a report alone, a finished Success, or a planner's result
// holding its reply and output bytes; a failure passes on unchanged.
inline BodyResult succeed(json::Object report) { return Success{std::move(report), {}}; }
inline BodyResult succeed(Success success) { return success; }
inline BodyResult succeed(WrittenReport report) { return Success{{}, {}, std::move(report.text)}; }
template <typename Planned>
    requires requires(Planned p) {
        p.reply;
        p.output;
    }
BodyResult succeed(Planned planned) {
    return Success{std::move(planned.reply), std::move(planned.output)};
}
template <typename T>
BodyResult succeed(std::expected<T, std::string> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return succeed(std::move(*result));
}

// Decodes the plan span, which must be an object (the object decoder refuses
// anything else in its own words), and plans with it.
template <typename Plan>
BodyResult plan_with(Span plan, std::uint64_t limit, PlanDecoder<json::Object> decode, Plan &&apply) {
    auto object = decode(plan.text(), limit);
    if (!object) return std::unexpected(std::move(object.error()));
    return succeed(apply(*object));
}
// As above with a decoder of any value: a value that is not an object is
// refused with the entry's own sentence.
template <typename Plan>
BodyResult plan_with(Span plan, std::uint64_t limit, PlanDecoder<json::Value> decode,
                     std::string_view not_an_object, Plan &&apply) {
    auto value = decode(plan.text(), limit);
    if (!value) return std::unexpected(std::move(value.error()));
    json::Object *object = value->if_object();
    if (object == nullptr) return std::unexpected(std::string(not_an_object));
    return succeed(apply(*object));
}
// Without a plan (a null plan pointer) the entry describes its input;
// otherwise it plans as plan_with does.
template <typename Describe, typename Plan>
BodyResult describe_or_plan(Span plan, std::uint64_t limit, PlanDecoder<json::Value> decode,
                            std::string_view not_an_object, Describe &&describe, Plan &&apply) {
    if (!plan.present()) return succeed(describe());
    return plan_with(plan, limit, decode, not_an_object, std::forward<Plan>(apply));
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
