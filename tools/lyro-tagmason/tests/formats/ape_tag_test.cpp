/*
 * Checks that an APE tag written to bytes reads back as the same record, and that the item
 * constructor refuses keys the format forbids. The two tests share no state; the first reads its
 * bytes through an in-memory stream.
 */
#include "formats/ape_tag.h"

#include "ape_bytes.h"
#include "memory_stream.h"

#include <gtest/gtest.h>

namespace {

using namespace apetest;
using lyrotest::MemoryStream;

TEST(ApeTagBytes, SerializedTagReadsBackEqual) {
    ape::ApeTagRecord t;
    t.read_only = true;
    t.items.push_back({"Title", ape::ApeItemKind::Text, std::string("a\0b", 3), false});
    t.items.push_back({"Blob", ape::ApeItemKind::Binary, std::string("\0\xFF", 2), true});
    t.items.push_back({"Where", ape::ApeItemKind::Locator, "http://x", false});
    const Bytes bytes = ape::serialize_tag(t);
    // Both flags words carry bit 0, the read-only mark set above; bit 29 is set in the header
    // alone and tells it from the footer.
    EXPECT_EQ(Bytes(bytes.begin() + 20, bytes.begin() + 24), le(0xE0000001u, 4));
    EXPECT_EQ(Bytes(bytes.end() - 12, bytes.end() - 8), le(0xC0000001u, 4));
    MemoryStream m(bytes);
    auto s = m.caller(false);
    auto back = ape::read_tag(s, bytes.size());
    ASSERT_TRUE(back && *back) << (back ? "" : back.error());
    EXPECT_EQ((*back)->tag, t);
    EXPECT_EQ((*back)->start, 0u);
    // A tag without items is written as no bytes at all.
    EXPECT_TRUE(ape::serialize_tag({}).empty());
}

TEST(ApeTagBytes, ItemConstructorGuardsKeys) {
    struct Case {
        std::string key;
        const char *error;
    };
    const Case cases[] = {
        {"X", "item key has an invalid length (< 2 || > 255)"},
        {std::string(256, 'k'), "item key has an invalid length (< 2 || > 255)"},
        {"Caf\xC3\xA9", "item key contains invalid characters"},
        {"Tab\there", "item key contains invalid characters"},
        {"mp+", "key 'mp+' is illegal"},
        {"Id3", "key 'Id3' is illegal"},
        {"Tag", "key 'Tag' is illegal"},
    };
    for (const Case &c : cases) {
        auto r = ape::make_item(c.key, ape::ApeItemKind::Text, "v");
        ASSERT_FALSE(r) << c.key;
        EXPECT_EQ(r.error(), c.error) << c.key;
    }
    // 255 bytes is the longest key allowed, and OggSx shows that a longer word is not refused for
    // how it begins.
    EXPECT_TRUE(ape::make_item(std::string(255, 'k'), ape::ApeItemKind::Binary, "v"));
    EXPECT_TRUE(ape::make_item("OggSx", ape::ApeItemKind::Text, "v"));
}

} // namespace
