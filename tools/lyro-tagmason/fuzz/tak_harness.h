// A TAK stream through the walk, the report and one edit. Besides crashes,
// checks that the layout invariants hold, that the parsed tag serialized and
// parsed again is equal, and that an edit leaves the bytes before the tag alone.
// Shared by the plain target and the one that fixes checksums first.
#pragma once

#include "formats/ape.h"
#include "formats/tak.h"
#include "memory_stream.h"

#include <algorithm>
#include <cstdlib>

inline int tak_one_input(const std::uint8_t *bytes, std::size_t size) {
    lyrotest::MemoryStream m(std::vector<std::uint8_t>(bytes, bytes + size));
    stream::CallerStream reader = m.caller(false);
    auto layout = tak::parse_stream(reader);
    if (!layout) return 0;
    const std::uint64_t tail_end = size - (layout->secondary_id3v1_present ? tak::kId3v1Bytes : 0);
    if (layout->ape_offset + layout->ape_size != tail_end) std::abort();
    if (layout->native_audio_end_known && layout->native_audio_end != layout->ape_offset) std::abort();
    (void)ape::describe(layout->tag, "Tak");

    // Round trip: the serialized tag reads back as the same record.
    if (!layout->tag.items.empty()) {
        lyrotest::MemoryStream again(ape::serialize_tag(layout->tag));
        stream::CallerStream r = again.caller(false);
        auto back = ape::read_tag(r, again.data.size());
        if (!back || !*back || !((*back)->tag == layout->tag) || (*back)->start != 0) std::abort();
    }

    const std::vector<std::uint8_t> before = m.data;
    auto plan = json::parse(R"({"title":"Fuzz","__values":{"artist":["A","B"]},"__custom":{"Fuzz":["x"]}})");
    stream::CallerStream writer = m.caller(true);
    auto reply = ape::inspect_or_edit(writer, "Tak", &*plan);
    // "TAG" in the old bytes that lands 128 bytes before the new end reads as
    // an ID3v1 tail after the edit: the format cannot tell them apart, and the
    // edit's read-back refuses it.
    const std::size_t n = m.data.size();
    // Inside known audio "TAG" is audio, as the reader has it.
    const bool tail_appeared = m.data != before && !layout->secondary_id3v1_present && n >= tak::kId3v1Bytes &&
                               m.data[n - 128] == 'T' && m.data[n - 127] == 'A' && m.data[n - 126] == 'G' &&
                               (!layout->native_audio_end_known || n - 128 >= layout->native_audio_end);
    if (!reply) {
        if (m.data != before) std::abort(); // refused plans write nothing
        return 0;
    }
    if (tail_appeared) std::abort(); // must have been refused
    if (!std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(layout->ape_offset), m.data.begin()))
        std::abort();
    auto edited = tak::parse_stream(reader);
    if (!edited || !ape::find_item(edited->tag, "Fuzz")) std::abort();
    return 0;
}
