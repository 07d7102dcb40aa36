// Recomputes the checksums a mutation breaks: every whole Ogg page's CRC and
// the CRC-24 of every checked TAK metadata block, as a writer would have.
#pragma once

#include "formats/ogg_pages.h"
#include "formats/tak.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace fuzzfix {

// Scans byte by byte for the capture pattern and, once a page is repaired, continues from its end,
// so an "OggS" inside a repaired page's body is not taken for a page.
inline void fix_ogg_pages(std::vector<std::uint8_t> &b) {
    std::size_t at = 0;
    while (at + 27 <= b.size()) {
        if (std::memcmp(b.data() + at, "OggS", 4) != 0) {
            ++at;
            continue;
        }
        const std::size_t segments = b[at + 26];
        if (at + 27 + segments > b.size()) return;
        std::size_t body = 0;
        // The body size is the sum of the lacing bytes: with two segments of 255 and 10 the body
        // is 265 bytes and the page ends at at + 294.
        for (std::size_t i = 0; i < segments; ++i) body += b[at + 27 + i];
        const std::size_t end = at + 27 + segments + body;
        if (end > b.size()) return;
        // The page CRC is defined over the page with its own field zeroed, so the old value must
        // be cleared before the sum is taken.
        std::memset(b.data() + at + 22, 0, 4);
        const std::uint32_t crc = ogg::crc(std::span(b).subspan(at, end - at));
        for (int i = 0; i < 4; ++i) b[at + 22 + std::size_t(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
        at = end;
    }
}

inline void fix_tak_blocks(std::vector<std::uint8_t> &b) {
    if (b.size() < 4 || std::memcmp(b.data(), "tBaK", 4) != 0) return;
    std::size_t p = 4;
    while (p + 4 <= b.size()) {
        const unsigned type = b[p] & 0x7F;
        const std::size_t length = std::size_t(b[p + 1]) | std::size_t(b[p + 2]) << 8 | std::size_t(b[p + 3]) << 16;
        // The loop condition guarantees p + 4 <= b.size(), so this subtraction cannot wrap. A type
        // 0 block or a length past the end stops the walk.
        if (type == 0 || length > b.size() - p - 4) return;
        const bool checked = type <= 4 || type == 6 || type == 7;
        if (checked && length >= 3) {
            // The stored length includes the three CRC bytes at the end: a length of 261 means 258
            // bytes are summed and the result goes, low byte first, into the last three.
            const std::size_t n = length - 3;
            const std::uint32_t crc = tak::crc24(std::span<const std::uint8_t>(b.data() + p + 4, n));
            for (int i = 0; i < 3; ++i) b[p + 4 + n + std::size_t(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
        }
        p += 4 + length;
    }
}

inline void fix_checksums(std::vector<std::uint8_t> &b) {
    fix_tak_blocks(b);
    fix_ogg_pages(b);
}

} // namespace fuzzfix
