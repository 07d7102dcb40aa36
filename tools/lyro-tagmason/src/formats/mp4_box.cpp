/*
 * Reads one box header from the caller's stream and resolves its stored size into absolute content
 * and end positions, checked against the parent's range.
 */
#include "formats/mp4_box.h"

#include "core/bytes.h"

#include <cstring>

namespace mp4_box {

namespace {

using bytes::be32;
using bytes::be64;

} // namespace

std::expected<Mp4Box, std::string> read_box_header(stream::CallerStream &s, std::uint64_t start, std::uint64_t end,
                                                   std::uint64_t &box_count) {
    ++box_count;
    if (box_count > kMaxBoxHeaders || end < start || end - start < 8)
        return std::unexpected("MP4 box bounds exceeded or truncated header");
    std::uint8_t h[16];
    if (auto r = stream::seek_to(s, start); !r) return std::unexpected(r.error().message);
    if (auto r = stream::read_exact(s, h, 8); !r) return std::unexpected(r.error().message);
    Mp4Box box;
    box.size_field = be32(h);
    std::memcpy(box.type.data(), h + 4, 4);
    std::uint64_t length = box.size_field, header = 8;
    if (box.size_field == 0) {
        length = end - start;
    } else if (box.size_field == 1) {
        if (auto r = stream::read_exact(s, h + 8, 8); !r) return std::unexpected(r.error().message);
        length = be64(h + 8);
        header = 16;
    }
    // Comparing lengths instead of start + length keeps a huge 64-bit size from wrapping past the
    // check. A length of at least the header also puts box.end past start, so a caller stepping
    // from box to box moves forward.
    if (length < header || length > end - start) return std::unexpected("MP4 box extends outside its parent");
    box.content_start = start + header;
    box.end = start + length;
    return box;
}

} // namespace mp4_box
