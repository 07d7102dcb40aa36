// DSF (DSD Stream File): the ID3v2 tag that the header's metadata pointer
// reaches after the sample data. Reports it and edits it in place; sample
// data is never read, and only the tag span and the header's total size and
// pointer are ever written.
#pragma once

#include "core/bytes.h"
#include "core/json.h"
#include "core/result.h"
#include "core/stream.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace dsf {

using result::Result;
using bytes::Bytes;

inline constexpr std::uint64_t kHeaderBytes = 92;
inline constexpr std::uint64_t kDataChunkAt = 80;
inline constexpr std::uint64_t kBlockBytes = 4096;        // per channel
inline constexpr std::uint64_t kSamplesPerBlock = 32768;  // 4,096 bytes of 1-bit samples
inline constexpr std::uint64_t kMaxSampleCount = 0xFFFFFFFFFFFFFFFFULL - 32768 + 1;
inline constexpr std::uint64_t kMaxFileBytes = 4294967296ULL; // 4 GiB, inclusive
inline constexpr std::uint64_t kMaxRegionBytes = 16777216 + 10;
inline constexpr std::uint64_t kMaxSamplingFrequency = 50000000;

struct DsfForm {
    Bytes region;                 // pointer to the end of the file; empty without a pointer
    std::vector<std::string> warnings;
    std::uint64_t length = 0;     // physical length of the stream
    std::uint64_t metadata_offset = 0; // the pointer, or the end of the data chunk
    std::uint64_t tag_size = 0;   // 0 without a tag
    bool read_only = false;       // exactly when there is a warning
};

Result<Bytes> read_bytes_at(stream::CallerStream &s, std::uint64_t offset, std::uint64_t n);
Result<DsfForm> parse_file(stream::CallerStream &s);
Result<json::Object> describe(const DsfForm &form);
Result<json::Object> inspect_or_edit(stream::CallerStream &s, const json::Value *edits);

} // namespace dsf
