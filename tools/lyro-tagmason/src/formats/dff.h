// DSDIFF ("FRM8" form of type "DSD "): the ID3v2 tag in an ID3 chunk (at the
// root or inside PROP) and the native DIIN title and artist beside it. Reads
// the whole chunk structure without touching sound data, reports both kinds
// of metadata, and edits them in place span by span, moving every stored
// position the edit shifts (form size, DST index, chapter byte offsets).
#pragma once

#include "core/bytes.h"
#include "core/json.h"
#include "core/result.h"
#include "core/stream.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dff {

using result::Result;
using bytes::Bytes;

inline constexpr std::uint64_t kMaxFileBytes = 4294967296ULL;  // 4 GiB, inclusive
inline constexpr std::uint64_t kMaxPayloadBytes = 16777216;    // 16 MiB per metadata payload or span
inline constexpr std::size_t kMaxChunks = 65536;               // per chunk list
inline constexpr std::uint64_t kMaxDstFrames = 1000000;
inline constexpr std::size_t kMaxDstLocalChunks = 2000001;
inline constexpr std::uint32_t kDstFrameRate = 75;
inline constexpr std::uint32_t kMaxSampleRate = 50000000;
inline constexpr std::uint32_t kMaxChannels = 64;
inline constexpr std::uint32_t kMaxNativeTextBytes = 65536;
inline constexpr std::size_t kMaxRepeatedWarnings = 128;
inline constexpr std::size_t kMaxRawEntries = 512;

struct DffChunk {
    std::uint64_t offset = 0; // of the 12-byte header, absolute
    std::uint64_t size = 0;   // payload bytes, pad byte not counted
    std::string id;           // the four ID bytes as stored

    std::uint64_t payload_offset() const { return offset + 12; }
    // Header, payload and the pad byte of an odd payload.
    std::uint64_t extent() const { return 12 + size + (size & 1); }
};

struct DstFrame {
    std::uint64_t offset = 0; // of the DSTF payload
    std::uint64_t size = 0;
};

struct DffForm {
    std::optional<DffChunk> diin;  // the first root DIIN
    std::optional<DffChunk> id3;   // the source ID3 chunk
    bool id3_in_prop = false;
    Bytes id3_payload;             // empty without an ID3 chunk
    std::optional<DffChunk> dsti;  // the first root DSTI
    std::vector<DffChunk> root;    // in file order
    json::Object native;           // "title" and/or "artist", in that order
    std::vector<DstFrame> frames;  // empty for DSD sound data
    DffChunk prop;
    DffChunk sound;
    std::uint64_t length = 0;      // physical length of the stream
    std::vector<std::string> warnings;
    bool read_only = false;        // exactly when there is a warning
};

// Appends a warning that may arise many times: once, and at most 128 in all.
void add_warning(std::vector<std::string> &warnings, std::string text);

Result<Bytes> read_bytes_at(stream::CallerStream &s, std::uint64_t offset, std::uint64_t n);
// A failure is InvalidData when the header does not fit its extent, else the stream's.
// Headers come through a block reader: a DST stream has up to two million of them.
stream::StreamResult<DffChunk> read_chunk_header(stream::BlockReader &s, std::uint64_t start, std::uint64_t end,
                                                 std::vector<std::string> &warnings);
Result<std::vector<DffChunk>> walk_chunks(stream::BlockReader &s, std::uint64_t start, std::uint64_t end,
                                          std::vector<std::string> &warnings);
Result<DffChunk> find_single_chunk(const std::vector<DffChunk> &list, std::string_view id);
Result<Bytes> read_payload(stream::CallerStream &s, const DffChunk &chunk);
Result<std::vector<DstFrame>> parse_dst(stream::BlockReader &s, const DffChunk &sound,
                                        std::vector<std::string> &warnings);
Result<std::string> decode_native_text(const Bytes &payload);

Result<DffForm> parse_file(stream::CallerStream &s);
Result<json::Object> describe(const DffForm &form);

// ---- Editing -------------------------------------------------------------------------

enum class NativeAction { Sync, Preserve, Remove };

// Replaces [offset, offset + old_length) of the file with `bytes`.
struct DffSpan {
    std::uint64_t offset = 0;
    std::uint64_t old_length = 0;
    Bytes bytes;
};

Result<json::Object> inspect_or_edit(stream::CallerStream &s, const json::Value *edits);

// The DIIN rewrite that keeps the native text in step; none when nothing changes.
Result<std::optional<DffSpan>> edit_native_text(stream::CallerStream &s, const DffForm &form,
                                                const json::Object &before, const json::Object &after,
                                                NativeAction action, bool explicit_action);
Result<DffSpan> build_id3_chunk(stream::CallerStream &s, const DffForm &form, const Bytes &tag);
Result<std::uint64_t> relocate_offset(const std::vector<DffSpan> &spans, std::uint64_t position);
Bytes write_chunk(std::string_view id, const Bytes &payload);
void append_native_text(Bytes &buffer, std::string_view id, std::string_view text);

} // namespace dff
