// LRC text in; whatever parses must format and parse back to the same cues and
// metadata, and the conversion entry must answer exactly once.
#include "core/json.h"
#include "id3/lrc.h"
#include "tagmason.h"
#include "core/utf8.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

void count_reply(const std::uint8_t *, std::uint64_t len, const std::uint8_t *, std::uint64_t out_len,
                 void *context) {
    if (len == 0 || out_len != 0) std::abort();
    ++*static_cast<int *>(context);
}

[[noreturn]] void fail(const char *what, std::string_view text) {
    std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);

    // The entry must survive arbitrary request bytes.
    int calls = 0;
    tagmason_lrc_convert(data, size, count_reply, &calls);
    if (calls != 1) fail("entry did not answer exactly once", text);

    if (!utf8::is_valid(text)) return 0;
    auto parsed = lrc::parse_lrc(text);
    if (!parsed) return 0;

    const json::Array &cues = parsed->find("cues")->as_array();
    for (std::size_t i = 1; i < cues.size(); ++i)
        if (cues[i].get("time")->as_uint() < cues[i - 1].get("time")->as_uint()) fail("cues not sorted", text);

    json::Object request;
    request.set("action", "format");
    request.set("cues", *parsed->find("cues"));
    request.set("metadata", *parsed->find("metadata"));
    auto formatted = lrc::format_lrc(request);
    if (!formatted) {
        // Shared texts of many time tags on one line grow when written one cue a line.
        if (formatted.error() == "Formatted LRC exceeds 256 KiB") return 0;
        fail(("parsed cues do not format: " + formatted.error()).c_str(), text);
    }
    auto again = lrc::parse_lrc(*formatted);
    if (!again) fail(("formatted text does not parse: " + again.error()).c_str(), *formatted);
    if (!(*again->find("cues") == *parsed->find("cues"))) fail("cues changed", *formatted);
    if (!(*again->find("metadata") == *parsed->find("metadata"))) fail("metadata changed", *formatted);
    if (!(*again->find("offsetMs") == *parsed->find("offsetMs"))) fail("offset changed", *formatted);
    if (again->find("reordered")->as_bool()) fail("formatted cues reordered", *formatted);
    // The formatter's own output is a fixed point.
    auto twice = lrc::format_lrc(request);
    if (!twice || *twice != *formatted) fail("format not deterministic", *formatted);
    return 0;
}
