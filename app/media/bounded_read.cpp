/*
 * Reads pieces at absolute offsets from memory or a regular file, with boundedRead checking the
 * limits before it leaves the work to the source's readAt.
 */
#include "media/bounded_read.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace tonewright {

std::int64_t MemorySource::readAt(std::int64_t offset, std::span<std::uint8_t> out) {
    // An offset equal to the size is valid and reads nothing. A piece that reaches past the end is
    // shortened: 4 bytes from offset 8 of 10 give 2.
    if (offset < 0 || offset > size()) return -1;
    const auto at = static_cast<std::size_t>(offset);
    const std::size_t n = std::min(out.size(), bytes_.size() - at);
    if (n) std::memcpy(out.data(), bytes_.data() + at, n);
    return static_cast<std::int64_t>(n);
}

std::optional<FileSource> FileSource::open(const std::filesystem::path &path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    FileSource source;
    source.in_.open(path, std::ios::binary);
    if (!source.in_) return std::nullopt;
    source.in_.seekg(0, std::ios::end);
    const std::streamoff end = source.in_.tellg();
    if (end < 0) return std::nullopt;
    source.size_ = static_cast<std::int64_t>(end);
    return source;
}

std::int64_t FileSource::readAt(std::int64_t offset, std::span<std::uint8_t> out) {
    if (offset < 0) return -1;
    // A read that hit the end leaves the stream in a failed state, and later seeks would fail
    // without this.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    if (!in_) return -1;
    in_.read(reinterpret_cast<char *>(out.data()), static_cast<std::streamsize>(out.size()));
    return static_cast<std::int64_t>(in_.gcount());
}

bool boundedRead(ByteSource &source, std::int64_t offset, std::span<std::uint8_t> out) {
    const auto n = static_cast<std::int64_t>(out.size());
    // Subtracting avoids an overflow of offset + n.
    if (offset < 0 || out.size() > kMaxBoundedRead || offset > source.size() || n > source.size() - offset)
        return false;
    return source.readAt(offset, out) == n;
}

std::optional<std::vector<std::uint8_t>> boundedRead(ByteSource &source, std::int64_t offset, std::uint64_t length) {
    // Tested before the buffer is allocated, so an oversized length costs no memory.
    if (length > kMaxBoundedRead) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    if (!boundedRead(source, offset, bytes)) return std::nullopt;
    return bytes;
}

} // namespace tonewright
