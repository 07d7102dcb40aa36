// Byte builders for DSD test files: DSF (the 92-byte header, padded 4,096-byte
// blocks, an optional tag) and DSDIFF (FVER, PROP, DSD or DST sound data, DSTI,
// DIIN, an ID3 chunk at the root or inside PROP). Defaults make a valid file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lyrotest {

using Bytes = std::vector<std::uint8_t>;

struct DsfSpec {
    std::uint32_t channels = 2;
    std::uint32_t channelType = 2;
    std::uint32_t frequency = 2822400;
    std::uint32_t bits = 1;
    std::uint64_t samples = 65536;
    std::uint32_t version = 1;
    std::uint32_t reserved = 0;
    std::optional<std::uint64_t> dataChunkSize; // default: the padded block size + 12
    std::optional<std::uint64_t> sampleBytes;   // default: data chunk size - 12
    std::optional<std::uint64_t> declaredSize;  // default: the real length
    std::optional<std::uint64_t> pointer;       // default: after the data, or 0 without a tag
    Bytes gap;                                  // bytes between the data and the tag
    Bytes tag;                                  // empty: no tag
    Bytes trailer;                              // bytes after the tag
};

Bytes buildDsf(const DsfSpec &spec = {});

// One chunk: ID, 64-bit big-endian size, payload, pad byte for an odd size.
Bytes dffChunk(std::string_view id, const Bytes &payload, std::uint8_t pad = 0);
Bytes dffNativeText(std::string_view text); // DITI / DIAR payload: count + text

enum class Id3Place { None, Root, Prop };

struct DffSpec {
    Bytes version{1, 5, 0, 0};
    std::uint32_t rate = 2822400;
    std::uint16_t channels = 2;
    bool dst = false;
    std::uint64_t dsdBytes = 4096;       // DSD sound payload size
    std::uint32_t dstFrames = 3;         // DST: DSTF count
    std::optional<std::uint32_t> frteFrames; // the count FRTE declares; default dstFrames
    std::uint32_t dstFrameBytes = 10;
    bool dstCrc = true;                  // a DSTC after every DSTF
    bool dsti = true;                    // index of the DST frames (ignored for DSD)
    std::optional<std::string> title;    // DITI
    std::optional<std::string> artist;   // DIAR
    Bytes diinExtra;                     // further DIIN sub-chunks, whole
    bool diin = false;                   // a DIIN even without title / artist
    bool diinBeforeSound = false;
    Id3Place id3Place = Id3Place::None;
    Bytes id3;                           // the tag bytes of the ID3 chunk
    Bytes id3Trailer;                    // bytes after the tag inside the chunk
    Bytes rootExtra;                     // whole chunks appended at the end of the form
    std::optional<std::uint64_t> formSize; // default: length - 12
};

Bytes buildDff(const DffSpec &spec = {});

// Offsets of the DST frame payloads as the builder laid them out, for index checks.
struct DffLayout {
    std::uint64_t soundHeader = 0;
    std::uint64_t soundSize = 0;
    std::vector<std::uint64_t> framePayloads;
    std::uint64_t dstiHeader = 0;
};
DffLayout dffLayout(const Bytes &file);

std::uint64_t be64At(const Bytes &b, std::size_t at);
std::uint64_t le64At(const Bytes &b, std::size_t at);

} // namespace lyrotest
