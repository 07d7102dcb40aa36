// ID3v2 primitives: the 10-byte header in two grades, the whole-tag parse,
// the ID3 text codec and text values, comment and terminator splits, and
// frame append.
// Every function is pure over byte slices; failures are the user's sentence.
#pragma once

#include "core/bytes.h"
#include "core/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lib {

using bytes::Bytes;
using bytes::ByteView;

using result::Result;

inline constexpr std::size_t kHeaderBytes = 10;
inline constexpr std::size_t kFooterBytes = 10;                // v2.4 footer: the header again, as "3DI"
inline constexpr std::size_t kFrameHeaderBytes = 10;
inline constexpr std::uint32_t kMaxTagBodyBytes = 16777216;   // 16 MiB after the header
inline constexpr std::uint32_t kMaxSyncsafe = 0x0FFFFFFF;     // 28 bits
inline constexpr std::size_t kMaxFrames = 65536;

// Encoding bytes of text-bearing frames.
inline constexpr std::uint8_t kLatin1 = 0;
inline constexpr std::uint8_t kUtf16Bom = 1;
inline constexpr std::uint8_t kUtf16Be = 2;
inline constexpr std::uint8_t kUtf8 = 3;

struct Id3Frame {
    std::string id;                  // four characters, A-Z / 0-9
    Bytes body;                      // the bytes after the frame header
    Bytes raw;                       // frame header + body, exactly as stored
    std::array<std::uint8_t, 2> flags{};

    friend bool operator==(const Id3Frame &, const Id3Frame &) = default;
};

// Field key -> decoded text, in order of first insertion; a later set keeps
// the key's position.
class FieldMap {
public:
    void set(std::string_view key, std::string value);
    const std::string *find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<std::pair<std::string, std::string>> &entries() const { return entries_; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

struct Id3Tag {
    std::vector<Id3Frame> frames;
    FieldMap fields;
    std::optional<std::uint64_t> size; // whole tag length (10 + header size); absent without a tag
    std::uint8_t version = 4;          // header's major version; 4 without a tag
};

// Editing grade: v2.3 / v2.4 without flags. Absent when the bytes hold no
// "ID3" magic; otherwise the whole tag length (10 + size).
Result<std::optional<std::uint64_t>> parse_id3v2_header(ByteView bytes);
// Review grade: v2.2 to v2.4 with the flags those versions define; the length
// includes a v2.4 footer.
Result<std::optional<std::uint64_t>> parse_id3v2_header_strict(ByteView bytes);

// Exactly four bytes, each below 0x80.
Result<std::uint32_t> decode_syncsafe(ByteView bytes);
// Four 7-bit groups, most significant first; value must fit in 28 bits.
std::array<std::uint8_t, 4> encode_syncsafe(std::uint32_t value);

// The span starts at the tag and may run past it. A span without "ID3" is an
// empty tag (version 4, no size).
Result<Id3Tag> parse_id3v2_tag(ByteView bytes);

// Decodes by encoding byte (0 Latin-1, 1 UTF-16 with BOM, 2 UTF-16BE, 3 UTF-8)
// to UTF-8 and drops trailing U+0000. An empty UTF-16 text (no bytes, or only
// its terminator) needs no BOM.
Result<std::string> decode_id3_text(ByteView bytes, std::uint8_t encoding);
// decode_id3_text, then trims White_Space at both ends.
Result<std::string> decode_id3_string(ByteView bytes, std::uint8_t encoding);

// Version 4: 03 + UTF-8; otherwise 01 FF FE + UTF-16LE. No terminator.
// `text` must be valid UTF-8.
Bytes encode_id3_text(std::string_view text, std::uint8_t version);

// UTF-8 to UTF-16 code units written little- or big-endian (no BOM). `text`
// must be valid UTF-8.
void append_utf16(Bytes &out, std::string_view text, bool little_endian);

// COMM / USLT body: encoding, 3-byte language, terminated description, text.
// The views point into `body`.
struct CommentParts {
    ByteView description;
    ByteView text;
};
Result<CommentParts> split_comment_frame(ByteView body);

// Terminator width for an encoding byte: 2 for UTF-16 (1 and 2), else 1.
inline std::size_t terminator_width(std::uint8_t encoding) {
    return (encoding == kUtf16Bom || encoding == kUtf16Be) ? 2 : 1;
}

// A four-character frame id as one number, so that comparing ids is comparing
// words; 0 for text of any other length.
constexpr std::uint32_t id_word(std::string_view id) {
    return id.size() == 4 ? std::uint32_t(std::uint8_t(id[0])) << 24 | std::uint32_t(std::uint8_t(id[1])) << 16 |
                                std::uint32_t(std::uint8_t(id[2])) << 8 | std::uint32_t(std::uint8_t(id[3]))
                          : 0;
}

// Frame identifier check: four bytes, each A-Z or 0-9.
bool is_frame_id(ByteView four);

// Views into the given bytes: before the first terminator and after it.
struct TerminatedSplit {
    ByteView before;
    ByteView after;
};
// Terminator sought in whole units from offset 0 (two zero bytes at an even
// offset for encodings 1 and 2, one zero byte otherwise).
Result<TerminatedSplit> split_terminated_text(ByteView bytes, std::uint8_t encoding);
// The same search, with nothing (and nothing to allocate) when no terminator is found.
std::optional<TerminatedSplit> find_terminated_text(ByteView bytes, std::uint8_t encoding);

// Text values: one value, or a list of terminated strings where a value
// without its own byte-order mark borrows one from elsewhere in the frame.
inline constexpr std::size_t kMaxTextValues = 65537;

// One value. For encoding 1 a value without its own BOM borrows the
// reference's (when the reference starts with one).
Result<std::string> decode_text_value(ByteView value, std::uint8_t encoding, ByteView reference);
// A text-frame body after its encoding byte, split at terminators; the first
// value's BOM serves the later values.
Result<std::vector<std::string>> decode_text_values(ByteView text, std::uint8_t encoding);
// As decode_text_values, but the BOM may come from another string of the frame.
Result<std::vector<std::string>> decode_text_values_with_bom(ByteView text, std::uint8_t encoding,
                                                             ByteView reference);

// The values joined by `separator`; U+0000 joins the values of one
// multi-value text as the reports hold it.
std::string join_values(const std::vector<std::string> &values, char separator = '\0');

// Appends one frame with zero flags; size syncsafe for version 4, else
// big-endian 32-bit.
void append_frame(Bytes &out, std::string_view id, ByteView body, std::uint8_t version);

inline ByteView view(const Bytes &b) { return {b.data(), b.size()}; }
inline ByteView view(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()};
}

} // namespace lib
