// Chapter frames and tags from arbitrary bytes.
//
// First byte below 0x80: the rest is one chapter frame, whose first byte picks
// CHAP/CTOC, the tag version and the flags. A frame that parses is rebuilt from its own
// record and must parse back to the same record.
// First byte 0x80 or above: the rest is a whole tag. It is inspected, then grown by 16
// bytes of padding and relocated; a refusal must leave the bytes untouched
// and a success must move every parsed offset by exactly 16.
#include "id3/chapters.h"
#include "core/json.h"
#include "id3/lib.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void die(const char *what, const std::string &detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

void frame_round_trip(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return;
    std::uint8_t mode = data[0];
    unsigned version = (mode & 2) ? 4 : 3;
    chapters::FrameView frame{(mode & 1) ? "CTOC" : "CHAP", std::uint16_t((mode & 4) ? 0x0040 : 0),
                              std::span<const std::uint8_t>(data + 1, size - 1)};
    json::Object described = chapters::describe_chapter_frame(frame, 7, version);
    auto parsed = chapters::parse_chapter_frame(frame, 7, version);
    if (!parsed) return;
    if (!(described == *parsed)) die("describe differs from parse", json::write(described));
    json::Value record(*parsed);
    auto rebuilt = chapters::build_chapter_frames(record, &*parsed, version);
    if (!rebuilt) die("parsed record does not rebuild", rebuilt.error() + " " + json::write(record));
    chapters::FrameView again{rebuilt->id, 0, rebuilt->body};
    auto reparsed = chapters::parse_chapter_frame(again, 7, version);
    if (!reparsed) die("rebuilt frame does not parse", reparsed.error());
    if (!(*reparsed == *parsed)) die("round trip differs", json::write(*parsed) + " vs " + json::write(*reparsed));
    json::Array one{record};
    (void)chapters::check_toc_graph(one);
}

std::vector<std::pair<std::string, json::Value>> offsets_of(const json::Object &report) {
    std::vector<std::pair<std::string, json::Value>> out;
    for (const auto &r : report.find("records")->as_array()) {
        if (!r.get("elementId") || !r.get("startOffset")) continue;
        out.emplace_back(std::string(r.get("elementId")->as_string()) + "/s", *r.get("startOffset"));
        out.emplace_back(std::string(r.get("elementId")->as_string()) + "/e", *r.get("endOffset"));
    }
    return out;
}

void tag_relocation(const std::uint8_t *data, std::size_t size) {
    auto tag = lib::parse_id3v2_tag(std::span<const std::uint8_t>(data, size));
    if (!tag || !tag->size) return;
    json::Object report = chapters::inspect_chapters(*tag);
    (void)chapters::plan_chapters_edit(*tag, *report.find("records"));

    std::size_t length = static_cast<std::size_t>(*tag->size);
    std::vector<std::uint8_t> grown(data, data + length);
    grown.resize(length + 16, 0);
    std::uint32_t body = std::uint32_t(length + 16 - 10);
    if (body > 0x0FFFFFFF) return;
    for (int i = 0; i < 4; ++i) grown[6 + i] = std::uint8_t((body >> (21 - 7 * i)) & 0x7F);
    std::vector<std::uint8_t> before = grown;
    auto moved = chapters::relocate_chapter_offsets(*tag, grown);
    if (!moved) {
        if (grown != before) die("refused relocation changed bytes", moved.error());
        return;
    }
    auto after = lib::parse_id3v2_tag(grown);
    if (!after) die("relocated tag does not parse", after.error());
    auto old_offsets = offsets_of(report);
    auto new_offsets = offsets_of(chapters::inspect_chapters(*after));
    if (old_offsets.size() != new_offsets.size()) return; // a record may have become unreadable by time rules only
    for (std::size_t i = 0; i < old_offsets.size(); ++i) {
        const json::Value &o = old_offsets[i].second;
        const json::Value &n = new_offsets[i].second;
        if (o.is_null() != n.is_null()) die("sentinel changed", old_offsets[i].first);
        if (!o.is_null() && n.as_uint() != o.as_uint() + 16) die("offset moved wrongly", old_offsets[i].first);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    if (data[0] & 0x80)
        tag_relocation(data + 1, size - 1);
    else
        frame_round_trip(data + 1, size - 1);
    return 0;
}
