// Where an MP4 file keeps its item list, and the save that puts a new "ilst"
// there: in place when the box and the "free" space beside it suffice,
// otherwise by resizing its containers, moving what follows and fixing every
// chunk offset ("stco", "co64") that points past the change.
#pragma once

#include "core/bytes.h"
#include "core/result.h"
#include "core/stream.h"
#include "id3/plan.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mp4_boxes {

using bytes::Bytes;
using bytes::ByteView;
using result::Check;
using result::Result;

inline constexpr std::uint64_t kPaddingBytes = 1024; // a whole "free" box
inline constexpr std::uint64_t kMaxMoovBytes = 16777216;

struct Box {
    std::uint64_t offset = 0;      // of the header
    std::uint64_t header = 8;      // 8, or 16 with a 64-bit size
    std::uint64_t end = 0;
    std::uint32_t size_field = 0;  // 0: runs to the parent's end; 1: 64-bit size
    std::array<char, 4> type{};
    bool is(std::string_view t) const { return std::string_view(type.data(), 4) == t; }
    std::uint64_t size() const { return end - offset; }
};

struct Layout {
    std::uint64_t length = 0;
    std::optional<Box> moov;               // the first top-level "moov"
    std::optional<Box> free_after_moov;    // a top-level "free"/"skip" right after it
    bool fragmented = false;               // "mvex" in the moov, or a top-level "moof"
    std::vector<Box> chain;                // containers from the top level down to the ilst's parent
    std::optional<Box> ilst;
    std::uint64_t ilst_free_end = 0;       // end of the "free"/"skip" boxes right after the ilst
    std::vector<Box> ilst_frees;           // those boxes
    // Containers whose last child runs to their end (size 0): nothing can be appended to them.
    std::vector<std::uint64_t> open_ended;
};

// Reads box headers only. Failures are the walk's sentences or stream texts.
Result<Layout> locate(stream::CallerStream &s);

// An 8-byte-header box of the type around the content.
Bytes make_box(std::string_view type, ByteView content);
Bytes make_free(std::uint64_t total);

// Replaces the file's item list by the "ilst" box given (header included),
// creating "udta", "meta" (with its "hdlr") and "ilst" where missing.
// A file that cannot take the list fails with kWriteFailed; stream and span
// writer failures pass through as they are.
inline constexpr std::string_view kWriteFailed = "failed to write Mp4 file";
Check save_ilst(stream::CallerStream &s, const Layout &layout, ByteView ilst_box);

// Adds delta to every chunk offset at or past `from` in the moov bytes given
// (the whole box, header included). False when an offset would not fit, a
// table is malformed, or the movie holds offsets we do not rewrite ("saio").
bool shift_chunk_offsets(Bytes &moov, std::uint64_t from, std::int64_t delta);

} // namespace mp4_boxes
