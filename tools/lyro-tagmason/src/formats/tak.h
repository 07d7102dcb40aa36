// TAK streams: the walk over the metadata blocks (with their CRC-24 checks),
// the end of the native audio, the trailing APEv2 tag and an ID3v1 tail, and
// the layout facts the audio-preservation check reads from a report.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "core/stream.h"
#include "formats/ape_tag.h"

#include <cstdint>

namespace tak {

using ape::ApeTagRecord;
using result::Result;

inline constexpr std::uint64_t kMinStreamBytes = 12;
inline constexpr std::uint64_t kMaxStreamBytes = TAGMASON_MAX_STREAM_BYTES; // 4 GiB, inclusive
inline constexpr std::uint64_t kMaxMetadataBytes = 16777216;
inline constexpr std::uint64_t kMaxBlocks = 65536; // end block included
inline constexpr std::uint64_t kId3v1Bytes = 128;
inline constexpr std::uint32_t kCrcInit = 0xB704CE;

struct TakLayout {
    ApeTagRecord tag;
    std::uint64_t ape_offset = 0; // first tag byte, header included; the tail end without a tag
    std::uint64_t ape_size = 0;   // to the tail end, never covering an ID3v1 tail
    std::uint64_t native_audio_end = 0;
    bool native_audio_end_known = false;
    bool secondary_id3v1_present = false;
};

// CRC-24 as in OpenPGP (polynomial 0x864CFB, initial 0xB704CE, MSB first).
std::uint32_t crc24(ape::ByteView bytes);

using ape::read_span;

Result<TakLayout> parse_stream(stream::CallerStream &s);

// Sets "format", "apeOffset", "apeSize", "nativeAudioEnd" and
// "secondaryId3v1Present", each replaced in place or appended.
json::Object describe_layout(json::Object report, const TakLayout &layout);

} // namespace tak
