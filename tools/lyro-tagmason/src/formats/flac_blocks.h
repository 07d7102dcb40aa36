// FLAC metadata blocks: the block walk after "fLaC", and the two block bodies
// Vorbis-tagged files share with Ogg: the comment list (little-endian
// lengths) and the picture block (big-endian fields).
#pragma once

#include "core/bytes.h"
#include "core/stream.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace flac {

using bytes::Bytes;
using bytes::ByteView;

enum BlockType : std::uint8_t { StreamInfo = 0, Padding = 1, Application = 2, SeekTable = 3, Comment = 4,
                                CueSheet = 5, Picture = 6 };
inline constexpr std::uint32_t kMaxBlockBytes = 0xFFFFFF;

struct Block {
    std::uint8_t type = 0;
    std::uint64_t offset = 0; // the 4-byte block header
    std::uint32_t length = 0; // the body
};

struct Layout {
    std::uint64_t magic = 0; // where "fLaC" stands (after a leading ID3v2 tag, if any)
    std::vector<Block> blocks;
    std::uint64_t end = 0; // first byte after the last block: the audio
};

// Walks the metadata blocks. Refuses (as InvalidData) lengths past the end, a
// missing or misplaced STREAMINFO, the invalid type 127 and a second comment
// block; a stream failure comes back as the stream gave it.
stream::StreamResult<Layout> walk(stream::MediaStream &s, std::uint64_t stream_length);

// Reads one block body.
stream::StreamResult<Bytes> read_body(stream::MediaStream &s, const Block &block);

struct NamedValue {
    std::string name;
    std::string value;
};

struct CommentList {
    std::string vendor;
    std::vector<NamedValue> comments;
};

// The comment list from `body`; `used` gets the bytes it took. Comments
// without "=" are skipped as other readers do.
std::optional<CommentList> parse_comments(ByteView body, std::size_t *used = nullptr);
void append_comments(Bytes &out, const CommentList &list);

struct PictureInfo {
    std::uint32_t width = 0, height = 0, depth = 0, colors = 0;
};

struct PictureBlock {
    std::uint32_t type = 3;
    std::string mime;
    std::string description;
    PictureInfo info;
    Bytes data;
};

std::optional<PictureBlock> parse_picture(ByteView body);
Bytes render_picture(const PictureBlock &picture);

// Width, height, colour depth and palette size from a PNG or JPEG header.
std::optional<PictureInfo> image_info(ByteView image);

// A block header: type, last flag, 24-bit length.
void append_block_header(Bytes &out, std::uint8_t type, bool last, std::uint32_t length);

} // namespace flac
