// Frame bytes in, as the body of a v2.3 or v2.4 tag (first input byte picks the
// version). Oracle: sending the inspected records back plans nothing; sending
// every editable record back as an edit rewrites it into frames that inspect to
// the same records.
#include "core/json.h"
#include "id3/lib.h"
#include "id3/lyrics.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

lib::Bytes wrap(std::uint8_t version, const lib::Bytes &frames) {
    auto size = lib::encode_syncsafe(static_cast<std::uint32_t>(frames.size()));
    // Sized once and filled: GCC 12 misreads an insert after a 10-byte list as out of bounds.
    lib::Bytes tag(10 + frames.size());
    const std::uint8_t header[] = {'I', 'D', '3', version, 0, 0, size[0], size[1], size[2], size[3]};
    std::copy(std::begin(header), std::end(header), tag.begin());
    std::copy(frames.begin(), frames.end(), tag.begin() + 10);
    return tag;
}

std::vector<std::string> comparable(const json::Object &report) {
    std::vector<std::string> out;
    for (const json::Value &r : report.find("records")->as_array()) {
        json::Object o = r.as_object();
        o.erase("sourceIndex");
        out.push_back(json::write(o));
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1 || size > 300000) return 0;
    const std::uint8_t version = (data[0] & 1) ? 4 : 3;
    auto tag = lib::parse_id3v2_tag(lib::view(wrap(version, lib::Bytes(data + 1, data + size))));
    if (!tag) return 0;

    json::Object report = lyrics::inspect_lyrics(*tag);
    const json::Array &records = report.find("records")->as_array();
    auto same = lyrics::plan_lyrics_edit(*tag, json::Value(records));
    if (!same || !same->removed.empty() || !same->frames.empty()) fail("unchanged records changed the tag");
    if (!report.find("writable")->as_bool()) return 0;

    json::Array edit = records;
    for (json::Value &r : edit)
        if (!r.get("readOnly")->as_bool()) r.as_object().erase("readOnly");
    auto plan = lyrics::plan_lyrics_edit(*tag, json::Value(edit));
    if (!plan) fail("editable records refused: " + plan.error());

    lib::Bytes frames;
    for (std::size_t i = 0; i < tag->frames.size(); ++i)
        if (!plan->removed.contains(i))
            frames.insert(frames.end(), tag->frames[i].raw.begin(), tag->frames[i].raw.end());
    for (const lyrics::NewFrame &f : plan->frames) lib::append_frame(frames, f.id, lib::view(f.body), version);
    auto rewritten = lib::parse_id3v2_tag(lib::view(wrap(version, frames)));
    if (!rewritten) fail("rewritten tag does not parse: " + rewritten.error());
    if (comparable(lyrics::inspect_lyrics(*rewritten)) != comparable(report)) fail("records changed on rewrite");
    return 0;
}
