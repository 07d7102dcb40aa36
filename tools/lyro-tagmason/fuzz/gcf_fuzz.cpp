// GCF text in; whatever decodes must encode and decode back to the same value.
// The one documented loss is a float that is zero or integral below 2^53: it
// is written as an integer, so it is compared as one. The structured road runs
// on the same bytes and must never fail in any other way than with a sentence.
#include "core/gcf.h"
#include "core/json.h"
#include "core/structured.h"
#include "core/utf8.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

[[noreturn]] void fail(const char *what, std::string_view text, std::string_view detail = {}) {
    std::fprintf(stderr, "%s\n--- input\n%.*s\n--- detail\n%.*s\n", what, static_cast<int>(text.size()), text.data(),
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// The value as the encoder's text reads back: integral floats become integers.
json::Value as_written(const json::Value &v) {
    if (v.is_float()) {
        double d = v.as_float();
        if (d == 0) return json::Value(std::uint64_t{0});
        if (std::trunc(d) == d && std::fabs(d) < 9007199254740992.0)
            return d > 0 ? json::Value(static_cast<std::uint64_t>(d)) : json::Value(static_cast<std::int64_t>(d));
        return v;
    }
    if (const json::Array *a = v.if_array()) {
        json::Array out;
        for (const json::Value &e : *a) out.push_back(as_written(e));
        return json::Value(std::move(out));
    }
    if (const json::Object *o = v.if_object()) {
        json::Object out;
        for (const json::Member &m : *o) out.set(m.key, as_written(m.value));
        return json::Value(std::move(out));
    }
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);

    auto road = structured::decode_value(text, 1 << 20);
    if (road && !structured::encode_value(*road, structured::Format::Automatic))
        fail("automatic format refused a decoded value", text);
    // A GCF request skips the JSON reader when that reader would accept its
    // value: the value must be what the reader makes of its compact text.
    if (road) {
        auto reread = json::parse(json::write(*road));
        if (!reread || !(*reread == *road)) fail("the JSON reader reads the decoded value differently", text);
    }

    if (!utf8::is_valid(text)) return 0;
    auto value = gcf::decode(text);
    if (!value) {
        if (value.error().empty()) fail("empty decoder message", text);
        return 0;
    }
    auto encoded = gcf::encode(*value);
    if (!encoded) fail("encoder refused a decoded value", text, encoded.error());
    auto back = gcf::decode(*encoded);
    if (!back) {
        if (back.error().starts_with("nesting_limit: ")) return 0;
        fail("encoder output does not decode", text, *encoded + "\n" + back.error());
    }
    if (!(*back == as_written(*value))) fail("round trip changed the value", text, *encoded + "\n" + json::write(*back));

    // The proof in the structured encoder agrees with the direct comparison.
    auto one = structured::encode_value(*value, structured::Format::Gcf);
    if (one && *one != *encoded) fail("format 1 differs from the encoder", text);
    return 0;
}
