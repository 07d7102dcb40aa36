/*
 * Maps the chain of FLAC metadata blocks and converts comment and picture bodies between bytes and
 * structs. walk comes first and yields the layout, whose block entries read_body uses to load one
 * body at a time; the parsers then work on memory only. The append and render functions produce
 * bodies in the same field order as the parsers read them, and block headers are written
 * separately. Structural faults in the chain come back as InvalidData and stream failures keep
 * their own error, while the body parsers just return nothing. image_info stands apart and reads
 * dimensions from the start of an image.
 */
#include "formats/flac_blocks.h"

#include "core/bytes.h"

#include <cstring>

namespace flac {

namespace {

using bytes::append_be32;
using bytes::append_le32;
using bytes::be32;
using bytes::le32;

stream::StreamResult<void> read_at(stream::MediaStream &s, std::uint64_t at, std::uint8_t *buffer, std::size_t n) {
    if (auto r = stream::media_seek(s, stream::Whence::Start, std::int64_t(at)); !r) return std::unexpected(r.error());
    return stream::read_exact(s.inner, buffer, n);
}

// A bounded reader over one body.
struct Cursor {
    // The position never exceeds the data size, so the subtraction in take cannot wrap. Comparing
    // with the remaining bytes, instead of adding to the position, keeps a huge stored length from
    // overflowing.
    ByteView data;
    std::size_t at = 0;
    bool take(std::size_t n, ByteView &out) {
        if (n > data.size() - at) return false;
        out = data.subspan(at, n);
        at += n;
        return true;
    }
    bool u32(std::uint32_t &v, bool big) {
        ByteView b;
        if (!take(4, b)) return false;
        v = big ? be32(b.data()) : le32(b.data());
        return true;
    }
    // The flag selects the byte order of the length: comment blocks store it little-endian,
    // pictures big-endian. On failure the length may already be consumed, so callers give up on
    // the whole body.
    bool text(std::string &out, bool big) {
        std::uint32_t n = 0;
        ByteView b;
        if (!u32(n, big) || !take(n, b)) return false;
        out.assign(reinterpret_cast<const char *>(b.data()), b.size());
        return true;
    }
};

} // namespace

// The type must stay below 128, since the top bit carries the last-block flag: type 4 as the last
// block gives 0x84. The length has to fit 24 bits.
void append_block_header(Bytes &out, std::uint8_t type, bool last, std::uint32_t length) {
    out.push_back(std::uint8_t(type | (last ? 0x80 : 0)));
    bytes::append_be24(out, length);
}

stream::StreamResult<Layout> walk(stream::MediaStream &s, std::uint64_t stream_length) {
    const stream::StreamError bad{stream::StreamError::Kind::InvalidData, "bad FLAC metadata"};
    Layout layout;
    std::uint8_t head[10];
    if (stream_length < 4) return std::unexpected(bad);
    // A stream shorter than ten bytes is read only as far as it goes; the ID3 test below then
    // skips itself.
    if (auto r = read_at(s, 0, head, std::min<std::uint64_t>(10, stream_length)); !r) return std::unexpected(r.error());
    if (stream_length >= 10 && std::memcmp(head, "ID3", 3) == 0) {
        std::uint64_t size = 0;
        // Each size byte carries 7 bits. Bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, so the FLAC
        // marker is expected at 267, or at 277 when the flag 0x10 announces a 10-byte footer.
        for (int i = 6; i < 10; ++i) size = (size << 7) | (head[i] & 0x7F);
        layout.magic = 10 + size + ((head[5] & 0x10) ? 10 : 0);
    }
    std::uint8_t magic[4];
    if (layout.magic + 4 > stream_length) return std::unexpected(bad);
    if (auto r = read_at(s, layout.magic, magic, 4); !r) return std::unexpected(r.error());
    if (std::memcmp(magic, "fLaC", 4) != 0) return std::unexpected(bad);

    std::uint64_t at = layout.magic + 4;
    bool last = false;
    bool comment_seen = false;
    // Block headers come through one buffered block of the stream, not a call each.
    stream::BlockReader headers(s.inner, stream_length);
    while (!last) {
        std::uint8_t h[4];
        if (at + 4 > stream_length) return std::unexpected(bad);
        if (auto r = headers.read_at(at, h, 4); !r) return std::unexpected(r.error());
        Block b{std::uint8_t(h[0] & 0x7F), at, bytes::be24(h + 1)};
        last = (h[0] & 0x80) != 0;
        // The whole body must lie within the stream, so read_body can later allocate by the stored
        // length. Type 127 is invalid in FLAC.
        if (b.type == 127 || at + 4 + b.length > stream_length) return std::unexpected(bad);
        // One comparison enforces two rules: the first block must be StreamInfo, and no later
        // block may be.
        if ((b.type == StreamInfo) != layout.blocks.empty()) return std::unexpected(bad);
        if (b.type == Comment) {
            if (comment_seen) return std::unexpected(bad);
            comment_seen = true;
        }
        layout.blocks.push_back(b);
        // Advances by at least the header's 4 bytes, so a chain without a last flag ends at the
        // stream length check. A 34-byte body whose header is at 4 puts the next header at 42.
        at += 4 + b.length;
    }
    layout.end = at;
    return layout;
}

// Expects a block from walk on the same stream; its offset is that of the header, so the body
// starts 4 bytes later.
stream::StreamResult<Bytes> read_body(stream::MediaStream &s, const Block &block) {
    Bytes body(block.length);
    if (auto r = read_at(s, block.offset + 4, body.data(), body.size()); !r) return std::unexpected(r.error());
    return body;
}

// The used count is written only on success and tells the caller where the list ended, since bytes
// after it are not an error.
std::optional<CommentList> parse_comments(ByteView body, std::size_t *used) {
    Cursor c{body};
    CommentList list;
    std::uint32_t count = 0;
    if (!c.text(list.vendor, false) || !c.u32(count, false)) return std::nullopt;
    // Each comment takes at least its 4-byte length: a lying count fails here.
    if (count > (body.size() - c.at) / 4) return std::nullopt;
    list.comments.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string entry;
        if (!c.text(entry, false)) return std::nullopt;
        auto eq = entry.find('=');
        // An entry without "=" is skipped, so the list can be shorter than the stored count. Only
        // the first "=" splits: "A=b=c" becomes name "A" and value "b=c".
        if (eq == std::string::npos) continue;
        list.comments.push_back(NamedValue{entry.substr(0, eq), entry.substr(eq + 1)});
    }
    if (used) *used = c.at;
    return list;
}

// The extra 1 in each entry length is the "=" sign. A name must not contain one itself, or
// parse_comments would split the entry too early.
void append_comments(Bytes &out, const CommentList &list) {
    append_le32(out, std::uint32_t(list.vendor.size()));
    out.insert(out.end(), list.vendor.begin(), list.vendor.end());
    append_le32(out, std::uint32_t(list.comments.size()));
    for (const NamedValue &c : list.comments) {
        append_le32(out, std::uint32_t(c.name.size() + 1 + c.value.size()));
        out.insert(out.end(), c.name.begin(), c.name.end());
        out.push_back('=');
        out.insert(out.end(), c.value.begin(), c.value.end());
    }
}

std::optional<PictureBlock> parse_picture(ByteView body) {
    Cursor c{body};
    PictureBlock p;
    std::uint32_t n = 0;
    ByteView data;
    // The short-circuit chain reads the fields in stored order, so its operands must not be
    // rearranged. Bytes after the picture data are ignored.
    if (!c.u32(p.type, true) || !c.text(p.mime, true) || !c.text(p.description, true) || !c.u32(p.info.width, true) ||
        !c.u32(p.info.height, true) || !c.u32(p.info.depth, true) || !c.u32(p.info.colors, true) || !c.u32(n, true) ||
        !c.take(n, data))
        return std::nullopt;
    p.data.assign(data.begin(), data.end());
    return p;
}

Bytes render_picture(const PictureBlock &p) {
    Bytes out;
    // The 32 bytes are the eight 4-byte fields: type, three lengths, width, height, depth and
    // colors.
    out.reserve(32 + p.mime.size() + p.description.size() + p.data.size());
    append_be32(out, p.type);
    append_be32(out, std::uint32_t(p.mime.size()));
    out.insert(out.end(), p.mime.begin(), p.mime.end());
    append_be32(out, std::uint32_t(p.description.size()));
    out.insert(out.end(), p.description.begin(), p.description.end());
    for (std::uint32_t v : {p.info.width, p.info.height, p.info.depth, p.info.colors, std::uint32_t(p.data.size())})
        append_be32(out, v);
    out.insert(out.end(), p.data.begin(), p.data.end());
    return out;
}

std::optional<PictureInfo> image_info(ByteView image) {
    static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // 33 bytes cover the 8-byte signature and the complete IHDR chunk, so the fixed offsets below
    // need no further checks.
    if (image.size() >= 33 && std::memcmp(image.data(), kPng, 8) == 0 && std::memcmp(image.data() + 12, "IHDR", 4) == 0) {
        PictureInfo info{be32(image.data() + 16), be32(image.data() + 20), 0, 0};
        const std::uint32_t bits = image[24];
        // The stored bit depth is per sample and the colour type gives the samples per pixel: 8
        // bits with type 2 give 24, with type 6 they give 32.
        switch (image[25]) {
        case 0: info.depth = bits; break;
        case 2: info.depth = bits * 3; break;
        // A palette of 4-bit indexes has up to 16 colours; the cap on the shift keeps the result
        // at 256 or less.
        case 3: info.depth = bits * 3, info.colors = 1u << std::min<std::uint32_t>(bits, 8); break;
        case 4: info.depth = bits * 2; break;
        case 6: info.depth = bits * 4; break;
        default: return std::nullopt;
        }
        return info;
    }
    if (image.size() >= 4 && image[0] == 0xFF && image[1] == 0xD8) {
        std::size_t at = 2;
        while (at + 4 <= image.size()) {
            if (image[at] != 0xFF) return std::nullopt;
            const std::uint8_t marker = image[at + 1];
            // Extra 0xFF bytes may pad the space before a marker, so this steps one byte and looks
            // again.
            if (marker == 0xFF) { ++at; continue; }
            const std::size_t len = bytes::be16(image, at + 2);
            // The frame headers with the dimensions use 0xC0 to 0xCF, except three codes in that
            // range that mark other segments.
            const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
            if (frame) {
                // The length counts its own two bytes, so 8 is the least that reaches the
                // component count at f[5]. Height is stored before width, and 8-bit precision with
                // 3 components gives a depth of 24.
                if (len < 8 || at + 2 + len > image.size()) return std::nullopt;
                const std::uint8_t *f = image.data() + at + 4;
                return PictureInfo{bytes::be16(f + 3), bytes::be16(f + 1),
                                   std::uint32_t(f[0]) * f[5], 0};
            }
            // Image data begins at 0xDA, so a frame header is no longer expected, and a length
            // below 2 cannot even cover itself. Otherwise a segment at 2 with length 16 leads to
            // the next marker at 20.
            if (marker == 0xDA || len < 2) return std::nullopt;
            at += 2 + len;
        }
    }
    return std::nullopt;
}

} // namespace flac
