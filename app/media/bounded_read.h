// Bounded reads of a media file for the structure inspections: small, checked
// pieces at absolute offsets, never past the end of the file. Plain C++, so
// the MP4 walkers can run over memory in the fuzzers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <vector>

namespace tonewright {

// No single inspection read is larger than this.
inline constexpr std::size_t kMaxBoundedRead = 65536;

// The largest file the inspections accept: exactly 4 GiB still is.
inline constexpr std::int64_t kMaxInspectedFileBytes = 4294967296;

// Random access to the bytes of one file.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::int64_t size() const = 0;
    // Reads up to out.size() bytes at offset; the count read, or -1 when the
    // position cannot be reached.
    virtual std::int64_t readAt(std::int64_t offset, std::span<std::uint8_t> out) = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    std::int64_t readAt(std::int64_t offset, std::span<std::uint8_t> out) override;

private:
    std::span<const std::uint8_t> bytes_;
};

class FileSource final : public ByteSource {
public:
    // Opens the file read-only; nothing when it cannot be opened or is not a
    // regular file.
    static std::optional<FileSource> open(const std::filesystem::path &path);
    std::int64_t size() const override { return size_; }
    std::int64_t readAt(std::int64_t offset, std::span<std::uint8_t> out) override;

    FileSource(FileSource &&) noexcept = default;
    FileSource &operator=(FileSource &&) noexcept = default;

private:
    FileSource() = default;
    std::ifstream in_;
    std::int64_t size_ = 0;
};

// Fills `out` from `offset` only when the whole piece lies inside the file and
// is at most kMaxBoundedRead bytes; false (and `out` unspecified) otherwise.
bool boundedRead(ByteSource &source, std::int64_t offset, std::span<std::uint8_t> out);

// The same read into a new buffer of `length` bytes.
std::optional<std::vector<std::uint8_t>> boundedRead(ByteSource &source, std::int64_t offset, std::uint64_t length);

// Big-endian integers of a buffer the caller has bounds-checked.
inline std::uint16_t be16(const std::uint8_t *p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t be32(const std::uint8_t *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline std::uint64_t be64(const std::uint8_t *p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

} // namespace tonewright
