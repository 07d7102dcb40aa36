// Bounded reads of a media file for the structure inspections: small, checked
// pieces at absolute offsets, never past the end of the file.
#pragma once

#include "core/bytes.h"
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

// Big-endian integers of a buffer the caller has bounds-checked: Tagmason's readers.
using bytes::be16;
using bytes::be32;
using bytes::be64;

} // namespace tonewright
