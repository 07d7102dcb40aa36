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

std::expected<void, std::string> replace_span(stream::CallerStream &s, std::uint64_t offset,
                                              std::uint64_t old_length,
                                              std::span<const std::uint8_t> bytes);

} // namespace span_writer
