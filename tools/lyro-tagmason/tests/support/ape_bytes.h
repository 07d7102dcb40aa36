// Byte builders for hand-made APEv2 tags and TAK streams in tests: items,
// a tag with or without header, metadata blocks with their CRC, and a whole
// stream of stream information, end block, audio bytes and tag.
#pragma once

#include "formats/tak.h"

#include "le_bytes.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace apetest {

using Bytes = std::vector<std::uint8_t>;

using lebytes::append;
using lebytes::cat;
using lebytes::le;
inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// One stored item: value length, flags, key, NUL, value.
inline Bytes item(std::string_view key, std::string_view value, std::uint32_t flags = 0) {
    return cat({le(value.size(), 4), le(flags, 4), text(key), Bytes{0}, text(value)});
}

struct TagShape {
    bool header = true;
    std::uint32_t footerFlags = 0x80000000u; // header flags: these plus bit 29
    std::int64_t count = -1;                 // -1: the number of items
    std::int64_t sizeDelta = 0;              // added to the declared size
    std::uint32_t version = 2000;
};

inline Bytes frame(std::uint64_t size, std::uint64_t count, std::uint32_t flags, std::uint32_t version = 2000) {
    return cat({text("APETAGEX"), le(version, 4), le(size, 4), le(count, 4), le(flags, 4), Bytes(8, 0)});
}

inline Bytes tag(const std::vector<Bytes> &items, TagShape shape = {}) {
    Bytes body;
    for (const Bytes &i : items) append(body, i);
    const std::uint64_t size = static_cast<std::uint64_t>(static_cast<std::int64_t>(body.size() + 32) + shape.sizeDelta);
    const std::uint64_t count = shape.count < 0 ? items.size() : static_cast<std::uint64_t>(shape.count);
    Bytes out;
    if (shape.header) append(out, frame(size, count, shape.footerFlags | 0x20000000u, shape.version));
    append(out, body);
    append(out, frame(size, count, shape.footerFlags, shape.version));
    return out;
}

// A metadata block; `crc` appends the CRC-24 of the payload, low byte first.
inline Bytes block(std::uint8_t type, const Bytes &payload, bool crc = true) {
    Bytes p = payload;
    if (crc) append(p, le(tak::crc24(payload), 3));
    return cat({Bytes{type}, le(p.size(), 3), p});
}

inline Bytes streamInfo() { return block(1, Bytes(10, 0)); }
inline Bytes endBlock() { return Bytes{0, 0, 0, 0}; }
inline Bytes lastFrame(std::uint64_t offset, std::uint64_t length) {
    return block(7, cat({le(offset, 5), le(length, 3)}));
}
inline Bytes audio(std::size_t n = 64) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return out;
}
inline Bytes id3v1() {
    Bytes out(128, 0);
    out[0] = 'T', out[1] = 'A', out[2] = 'G';
    out[3] = 'x';
    return out;
}

// "tBaK", stream information, end block, audio, then `after` (tag, tail).
inline Bytes takStream(const Bytes &after = {}, const Bytes &audioBytes = audio()) {
    return cat({text("tBaK"), streamInfo(), endBlock(), audioBytes, after});
}

} // namespace apetest
