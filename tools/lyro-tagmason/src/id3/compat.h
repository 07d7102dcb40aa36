// ID3 compatibility services: text encoding for output, frame and tag
// serialisation in v2.3 / v2.4 layout, and the private archive frame that
// keeps an original frame byte for byte across a version conversion.
#pragma once

#include "core/bytes.h"
#include "core/result.h"
#include "id3/lib.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace compat {

using bytes::Bytes;
using bytes::ByteView;
using result::Result;

// A converted tag must read back: its frames fit the tag body limit.
inline constexpr std::size_t kMaxConvertedFrameBytes = lib::kMaxTagBodyBytes;

// Output encodings 0 (Latin-1), 1 (FF FE + UTF-16LE) and 3 (UTF-8); anything
// else is "Invalid encoding". `text` must be valid UTF-8.
Result<Bytes> encode_text(std::uint8_t encoding, std::string_view text);
// encode_text followed by the terminator (00 00 for encoding 1, else 00).
Result<Bytes> encode_terminated_text(std::uint8_t encoding, std::string_view text);
// A one-value text frame body: encoding byte + encode_text.
Result<Bytes> encode_text_body(std::uint8_t encoding, std::string_view text);

// Frame bytes of the target version (3: big-endian size, 4: syncsafe).
Bytes serialize_frame(std::string_view id, ByteView body, std::array<std::uint8_t, 2> flags,
                      std::uint8_t version);
// "ID3", version, 0, 0, syncsafe size, the frames; no padding.
Result<Bytes> assemble_converted_tag(std::uint8_t version, ByteView frames);

// The private archive frame.
inline constexpr std::string_view kArchiveOwner = "org.lyro.tonewright.id3.original";
inline constexpr std::string_view kArchiveMagic = "LYT1";
inline constexpr std::size_t kArchivePrefixBytes = 37; // owner, NUL, magic

bool has_archive_prefix(ByteView body);
// A PRIV frame holding `frame` (its raw bytes and source version), written for
// the target version; an archive is never wrapped twice.
Bytes build_archive_frame(const lib::Id3Frame &frame, std::uint8_t source_version,
                          std::uint8_t target_version);
// The archived frame when `priv` is an archive written in the target version
// holding exactly one parsable frame; nothing otherwise.
std::optional<lib::Id3Frame> restore_archived_frames(const lib::Id3Frame &priv,
                                                     std::uint8_t target_version);

} // namespace compat
