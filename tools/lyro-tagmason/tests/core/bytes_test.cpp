/*
 * Checks the byte-order helpers by reading and writing one fixed eight-byte pattern in both
 * orders. A table pairs widths 2, 3, 4 and 8 with the values the pattern's leading bytes must
 * give. The reader test passes these rows to the width-taking readers and, through two small
 * dispatchers, to the fixed-width ones; the writer test runs the same rows backwards and must get
 * the leading bytes again.
 */
#include "core/bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using bytes::Bytes;

// Eight bytes with the top bit set in some, so a sign or a dropped byte shows.
const Bytes kSource = {0x81, 0x02, 0xF3, 0x04, 0x05, 0xA6, 0x07, 0xF8};

struct WidthCase {
    std::size_t width;
    std::uint64_t big, little;
};

// Width 3 covers the bytes 81 02 F3, so big is 0x8102F3 and little is 0xF30281.
const WidthCase kWidths[] = {
    {2, 0x8102, 0x0281},
    {3, 0x8102F3, 0xF30281},
    {4, 0x8102F304, 0x04F30281},
    {8, 0x8102F30405A607F8, 0xF807A60504F30281},
};

// Any width without its own case reads eight bytes, so a new table row needs a case here and in
// fixed_le.
std::uint64_t fixed_be(const std::uint8_t *p, std::size_t width) {
    switch (width) {
    case 2: return bytes::be16(p);
    case 3: return bytes::be24(p);
    case 4: return bytes::be32(p);
    default: return bytes::be64(p);
    }
}
std::uint64_t fixed_le(const std::uint8_t *p, std::size_t width) {
    switch (width) {
    case 2: return bytes::le16(p);
    case 3: return bytes::le24(p);
    case 4: return bytes::le32(p);
    default: return bytes::le64(p);
    }
}

TEST(Bytes, ReadersTakeTheirWidthInEitherOrder) {
    for (const auto &c : kWidths) {
        SCOPED_TRACE("width " + std::to_string(c.width));
        EXPECT_EQ(bytes::read_be(kSource.data(), c.width), c.big);
        EXPECT_EQ(bytes::read_le(kSource.data(), c.width), c.little);
        EXPECT_EQ(fixed_be(kSource.data(), c.width), c.big);
        EXPECT_EQ(fixed_le(kSource.data(), c.width), c.little);
    }
    // The view form reads at its offset.
    EXPECT_EQ(bytes::be32(kSource, 4), 0x05A607F8u);
    EXPECT_EQ(bytes::le16(kSource, 6), 0xF807u);
}

TEST(Bytes, WritersGiveBackTheBytesTheReadersTook) {
    for (const auto &c : kWidths) {
        SCOPED_TRACE("width " + std::to_string(c.width));
        const Bytes want(kSource.begin(), kSource.begin() + static_cast<std::ptrdiff_t>(c.width));
        // Bits above the width are dropped, never written.
        const std::uint64_t high = c.width < 8 ? ~std::uint64_t{0} << (8 * c.width) : 0;
        // For width 2 `high` is 0xFFFFFFFFFFFF0000; for width 8 it is 0, since shifting by all 64
        // bits is undefined. The 0xEE already in `appended` shows whether an append keeps earlier
        // content.
        Bytes big(c.width), little(c.width), appended{0xEE};
        bytes::store_be(big.data(), c.big | high, c.width);
        bytes::store_le(little.data(), c.little | high, c.width);
        EXPECT_EQ(big, want);
        EXPECT_EQ(little, want);
        bytes::append_be(appended, c.big | high, c.width);
        bytes::append_le(appended, c.little, c.width);
        Bytes twice{0xEE};
        twice.insert(twice.end(), want.begin(), want.end());
        twice.insert(twice.end(), want.begin(), want.end());
        EXPECT_EQ(appended, twice);
    }
    // Mixed orders rebuild the pattern: 0xA605 in little-endian order gives 05 A6.
    Bytes out;
    bytes::append_be32(out, 0x8102F304);
    bytes::append_le16(out, 0xA605);
    bytes::append_be16(out, 0x07F8);
    EXPECT_EQ(out, kSource);
    // The vector is sized first because the store calls write through a bare pointer.
    Bytes stored(8);
    bytes::store_le32(stored.data(), 0x04F30281);
    bytes::store_be32(stored.data() + 4, 0x05A607F8);
    EXPECT_EQ(stored, kSource);
}

} // namespace
