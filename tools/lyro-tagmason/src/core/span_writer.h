// Replaces one region of the caller's stream in place, moving the tail, and
// proves by reading back that the new bytes landed.
#pragma once

#include "core/stream.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace span_writer {

inline constexpr std::uint64_t kMaxStreamBytes = TAGMASON_MAX_STREAM_BYTES; // 4 GiB, inclusive
inline constexpr std::uint64_t kMaxSpanBytes = 16777216ULL;      // 16 MiB, inclusive
inline constexpr std::size_t kMoveChunkBytes = 1048576;          // 1 MiB

inline constexpr const char *kSpanTooLarge = "Replacement span exceeds staging bounds";

// A range of the stream, [begin, end).
struct Range {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

std::expected<void, std::string> replace_span(stream::CallerStream &s, std::uint64_t offset,
                                              std::uint64_t old_length,
                                              std::span<const std::uint8_t> bytes);


// Bytes to write at a given offset.
struct Piece {
    std::uint64_t at = 0;
    std::span<const std::uint8_t> bytes;
};

// Rewrites [offset, end) in place where its new content is the pieces given
// (ascending, inside the range) and zeros (padding) everywhere else. Bytes in
// `kept` (ascending ranges that hold padding already) are neither read nor
// written unless a piece covers them; short kept gaps between writes are
// zeroed rather than split the write. Every write is read back as
// replace_span does; the stream's length does not change. Fails with
// kSpanTooLarge before any byte when the bytes to write exceed the span bound.
std::expected<void, std::string> fill_in_place(stream::CallerStream &s, std::uint64_t offset, std::uint64_t end,
                                               std::span<const Piece> pieces, std::span<const Range> kept);

} // namespace span_writer
