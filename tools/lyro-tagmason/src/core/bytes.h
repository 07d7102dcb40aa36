// Owned and borrowed bytes, and the fixed-width big- and little-endian
// integers every container reads and writes. The readers do not check
// bounds: each caller has checked its length before it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bytes {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The first `width` bytes at p (at most 8) as one unsigned number.
constexpr std::uint64_t read_be(const std::uint8_t *p, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}
constexpr std::uint64_t read_le(const std::uint8_t *p, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = width; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

constexpr std::uint16_t be16(const std::uint8_t *p) { return static_cast<std::uint16_t>(read_be(p, 2)); }
constexpr std::uint32_t be24(const std::uint8_t *p) { return static_cast<std::uint32_t>(read_be(p, 3)); }
constexpr std::uint32_t be32(const std::uint8_t *p) { return static_cast<std::uint32_t>(read_be(p, 4)); }
constexpr std::uint64_t be64(const std::uint8_t *p) { return read_be(p, 8); }
constexpr std::uint16_t le16(const std::uint8_t *p) { return static_cast<std::uint16_t>(read_le(p, 2)); }
constexpr std::uint32_t le24(const std::uint8_t *p) { return static_cast<std::uint32_t>(read_le(p, 3)); }
constexpr std::uint32_t le32(const std::uint8_t *p) { return static_cast<std::uint32_t>(read_le(p, 4)); }
constexpr std::uint64_t le64(const std::uint8_t *p) { return read_le(p, 8); }

// The same at an offset into a view.
constexpr std::uint16_t be16(ByteView b, std::size_t at) { return be16(b.data() + at); }
constexpr std::uint32_t be24(ByteView b, std::size_t at) { return be24(b.data() + at); }
constexpr std::uint32_t be32(ByteView b, std::size_t at) { return be32(b.data() + at); }
constexpr std::uint64_t be64(ByteView b, std::size_t at) { return be64(b.data() + at); }
constexpr std::uint16_t le16(ByteView b, std::size_t at) { return le16(b.data() + at); }
constexpr std::uint32_t le24(ByteView b, std::size_t at) { return le24(b.data() + at); }
constexpr std::uint32_t le32(ByteView b, std::size_t at) { return le32(b.data() + at); }
constexpr std::uint64_t le64(ByteView b, std::size_t at) { return le64(b.data() + at); }

// The writers write the low bytes of v and drop the rest.

// Writes the low `width` bytes of v (at most 8) at p.
constexpr void store_be(std::uint8_t *p, std::uint64_t v, std::size_t width) {
    for (std::size_t i = width; i-- > 0; v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}
constexpr void store_le(std::uint8_t *p, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

constexpr void store_be16(std::uint8_t *p, std::uint64_t v) { store_be(p, v, 2); }
constexpr void store_be24(std::uint8_t *p, std::uint64_t v) { store_be(p, v, 3); }
constexpr void store_be32(std::uint8_t *p, std::uint64_t v) { store_be(p, v, 4); }
constexpr void store_be64(std::uint8_t *p, std::uint64_t v) { store_be(p, v, 8); }
constexpr void store_le16(std::uint8_t *p, std::uint64_t v) { store_le(p, v, 2); }
constexpr void store_le24(std::uint8_t *p, std::uint64_t v) { store_le(p, v, 3); }
constexpr void store_le32(std::uint8_t *p, std::uint64_t v) { store_le(p, v, 4); }
constexpr void store_le64(std::uint8_t *p, std::uint64_t v) { store_le(p, v, 8); }

// Appends the low `width` bytes of v (at most 8) to out.
inline void append_be(Bytes &out, std::uint64_t v, std::size_t width) {
    for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void append_le(Bytes &out, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i, v >>= 8) out.push_back(static_cast<std::uint8_t>(v));
}

inline void append_be16(Bytes &out, std::uint64_t v) { append_be(out, v, 2); }
inline void append_be24(Bytes &out, std::uint64_t v) { append_be(out, v, 3); }
inline void append_be32(Bytes &out, std::uint64_t v) { append_be(out, v, 4); }
inline void append_be64(Bytes &out, std::uint64_t v) { append_be(out, v, 8); }
inline void append_le16(Bytes &out, std::uint64_t v) { append_le(out, v, 2); }
inline void append_le24(Bytes &out, std::uint64_t v) { append_le(out, v, 3); }
inline void append_le32(Bytes &out, std::uint64_t v) { append_le(out, v, 4); }
inline void append_le64(Bytes &out, std::uint64_t v) { append_le(out, v, 8); }

} // namespace bytes
