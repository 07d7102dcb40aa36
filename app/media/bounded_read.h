// Bounded reads of a media file for the structure inspections: small, checked
// pieces at absolute offsets, never past the end of the file.
#pragma once

#include "media/byte_source.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tonewright {

// No single inspection read is larger than this.
inline constexpr std::size_t kMaxBoundedRead = 65536;

// The largest file the inspections accept: exactly 4 GiB still is.
inline constexpr std::int64_t kMaxInspectedFileBytes = 4294967296;

// Fills `out` from `offset` only when the whole piece lies inside the file, is
// at most kMaxBoundedRead bytes and the seek succeeds; false otherwise.
bool boundedRead(ByteSource &source, std::int64_t offset, std::span<std::uint8_t> out);

// The same read into a new buffer of `length` bytes.
std::optional<std::vector<std::uint8_t>> boundedRead(ByteSource &source, std::int64_t offset, std::uint64_t length);

// Big-endian integers of a buffer the caller has bounds-checked.
inline std::uint16_t be16(const std::uint8_t *p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t be32(const std::uint8_t *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline std::uint64_t be64(const std::uint8_t *p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

} // namespace tonewright
