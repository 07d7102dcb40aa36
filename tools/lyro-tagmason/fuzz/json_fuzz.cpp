// JSON text in; whatever parses must write and parse back to an equal value,
// and writing that again must give the same text; the one-pass rewrite must
// give that text too, or stand aside. An edit inside the document is written.
#include "core/json.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char *what, std::string_view text, std::string_view detail = {}) {
    std::fprintf(stderr, "%s\n--- input\n%.*s\n--- detail\n%.*s\n", what, static_cast<int>(text.size()), text.data(),
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    auto object = json::parse_object(text);
    auto value = json::parse(text);
    // The one-pass rewrite gives exactly the tree's text, or stands aside.
    if (auto rewritten = json::rewrite(text)) {
        if (!value) fail("rewrite accepted what parse refused", text, *rewritten);
        if (*rewritten != json::write(*value)) fail("rewrite differs from the tree's text", text, *rewritten);
    }
    if (!value) {
        if (object) fail("parse_object accepted what parse refused", text);
        if (value.error().find(" at line ") == std::string::npos) fail("sentence without position", text, value.error());
        return 0;
    }
    if (object.has_value() != value->is_object()) fail("parse_object disagrees with parse", text);
    std::string written = json::write(*value);
    auto back = json::parse(written);
    if (!back) fail("written JSON does not parse", text, written + "\n" + back.error());
    if (!(*back == *value)) fail("round trip changed the value", text, written);
    if (json::write(*back) != written) fail("writing is not stable", text, written);
    // An edit at the innermost last place of the read document: what it puts
    // there must write where it was put and go with the document (the leak
    // checker judges).
    const json::Value added(std::string(20, 'e'));
    json::Value *at = &*value;
    for (;;) {
        if (at->is_array() && !at->as_array().empty())
            at = &at->as_array().back();
        else if (at->is_object() && !at->as_object().empty())
            at = &(at->as_object().end() - 1)->value;
        else
            break;
    }
    *at = added;
    std::string edited = json::write(*value);
    if (edited.find(json::write(added)) == std::string::npos) fail("an edit is not written", text, edited);
    return 0;
}
