// One MP4 box header read through the caller's stream: the common step of the
// structural walk and of the save, which both count headers against one limit.
#pragma once

#include "core/stream.h"

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace mp4_box {

inline constexpr std::uint64_t kMaxBoxHeaders = 65536;

struct Mp4Box {
    std::uint64_t content_start = 0;
    std::array<char, 4> type{};
    std::uint64_t end = 0;
    std::uint32_t size_field = 0; // as stored: 0 runs to the parent's end, 1 has a 64-bit size
    bool is(std::string_view t) const { return std::string_view(type.data(), 4) == t; }
};

// The box starting at `start` inside a parent ending at `end`; counts the
// header in `box_count`.
std::expected<Mp4Box, std::string> read_box_header(stream::CallerStream &s, std::uint64_t start, std::uint64_t end,
                                                   std::uint64_t &box_count);

} // namespace mp4_box
