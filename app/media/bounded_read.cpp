#include "media/bounded_read.h"

namespace tonewright {

bool boundedRead(ByteSource &source, std::int64_t offset, std::span<std::uint8_t> out) {
    const auto n = static_cast<std::int64_t>(out.size());
    const std::int64_t size = source.size();
    if (offset < 0 || out.size() > kMaxBoundedRead || offset > size || n > size - offset) return false;
    return n == 0 ? source.seek(offset) : source.readExactly(offset, out.data(), n);
}

std::optional<std::vector<std::uint8_t>> boundedRead(ByteSource &source, std::int64_t offset, std::uint64_t length) {
    if (length > kMaxBoundedRead) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    if (!boundedRead(source, offset, bytes)) return std::nullopt;
    return bytes;
}

} // namespace tonewright
