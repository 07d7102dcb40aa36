// A bounded reader of DSDIFF chunks and the two things built on it: the
// file's sound chunk (for chapter pointers) and an identity of everything but
// its metadata. Plain C++ over a ByteSource, so the fuzz target runs it over
// memory; media/dff_identity.h gives it the worker layer's Qt names.
#pragma once

#include "media/byte_source.h"
#include "media/sha256.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tonewright {

inline constexpr std::int64_t kDffMinBytes = 16;
inline constexpr std::int64_t kDffMaxBytes = 4294967296; // 4 GiB, inclusive
inline constexpr std::int64_t kDffMaxRead = 1048576;
inline constexpr std::size_t kDffMaxChunks = 65536;       // in one container range
inline constexpr std::size_t kDffMaxDstSubChunks = 2000002;
inline constexpr std::size_t kDffMaxDstFrames = 1000000;
inline constexpr std::int64_t kDffChunkHeader = 12;

struct DffChunk {
    std::array<char, 4> id{};
    std::int64_t offset = 0; // of the 12-byte header
    std::int64_t size = 0;   // of the data, pad byte not counted

    std::int64_t dataStart() const { return offset + kDffChunkHeader; }
    std::int64_t dataEnd() const { return dataStart() + size; }
    // Header, data and the pad byte after data of odd size.
    std::int64_t wholeSize() const { return kDffChunkHeader + size + (size & 1); }
    bool is(const char (&name)[5]) const { return std::equal(id.begin(), id.end(), name); }
};

class DffChunkReader {
public:
    explicit DffChunkReader(ByteSource &source) : source_(source), fileSize_(source.size()) {}

    std::int64_t fileSize() const { return fileSize_; }
    const std::string &error() const { return error_; }
    void setError(std::string text) { error_ = std::move(text); }

    std::optional<std::vector<std::uint8_t>> readBytes(std::int64_t offset, std::int64_t length);
    std::optional<DffChunk> readChunkAt(std::int64_t offset, std::int64_t end);
    // True when the chunks exactly fill [start, end); `list` receives them.
    bool readChunks(std::int64_t start, std::int64_t end, std::vector<DffChunk> &list);
    bool hashRange(Sha256 &hash, std::int64_t offset, std::int64_t length);

private:
    ByteSource &source_;
    std::int64_t fileSize_;
    std::string error_;
};

bool isId3Chunk(const DffChunk &chunk);

// The one "DSD " or "DST " chunk of the file; on failure nothing, with `error` set.
std::optional<DffChunk> findDffSoundChunk(ByteSource &source, std::string &error);

// The identity as 64 lower-case hexadecimal characters; empty with `error` set.
std::string dffIdentityOf(ByteSource &source, std::string &error);

} // namespace tonewright
