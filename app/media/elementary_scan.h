// The frame walk over elementary audio files (MPEG audio Layer II, AC-3,
// E-AC-3) and the structure check of TTA files with their APEv2 and ID3v1
// trailers. Plain C++ over a ByteSource, so the fuzz target runs it over memory;
// media/elementary_frames.h gives it the worker layer's Qt names.
#pragma once

#include "media/byte_source.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tonewright::elementary {

enum class Kind { Mp2, Ac3, Eac3, Tta };

inline constexpr std::int64_t kMaxFileBytes = 4294967296;  // 4 GiB, inclusive
inline constexpr std::int64_t kMaxFrames = 2000000;
inline constexpr std::int64_t kWindowBytes = 65536;       // one read of the frame walk
inline constexpr std::size_t kHeaderWindow = 7;           // bytes a frame header needs
inline constexpr std::int64_t kId3v1Bytes = 128;
inline constexpr std::int64_t kTtaHeaderBytes = 22;
inline constexpr std::int64_t kTtaMaxFrames = 2000000;
inline constexpr std::int64_t kApeFrameBytes = 32;         // an APEv2 header or footer
inline constexpr std::int64_t kApeMaxTagBytes = 16777216;
inline constexpr std::uint32_t kApeMaxItems = 65536;

struct Scan {
    bool valid = false;
    bool id3v1Trailer = false;
    bool trailingBytes = false;
    bool apeTrailer = false;
    std::int64_t audioEnd = 0;
};

// The frame length announced by a header, or 0 when the bytes are not a frame
// header of that kind (fewer than 7 bytes, or TTA, which has no frame headers).
int frameLength(const std::uint8_t *header, std::size_t length, Kind kind);

// CRC-32 of ISO-HDLC / IEEE 802.3, as TTA stores it.
std::uint32_t crc32(const std::uint8_t *bytes, std::size_t length);

// The walk from `audioOffset`: frames for MP2, AC-3 and E-AC-3, the TTA
// structure for TTA. On failure the result is all false and 0, and `error`
// holds the sentence.
Scan scan(ByteSource &source, std::int64_t audioOffset, Kind kind, std::string &error);
Scan scanTta(ByteSource &source, std::int64_t audioOffset, std::string &error);

} // namespace tonewright::elementary
