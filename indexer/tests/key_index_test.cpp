// keys.fst: every key and value comes back, and damaged bytes are refused.
#include "key_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using indexer::KeyIndex;
using indexer::KeyIndexBuilder;

std::vector<std::uint8_t> build(const std::vector<std::string> &keys,
                                std::size_t register_slots = KeyIndexBuilder::kRegisterSlots) {
    KeyIndexBuilder builder(register_slots);
    for (const auto &k : keys) EXPECT_TRUE(builder.insert(k)) << k;
    return builder.finish();
}

std::vector<std::pair<std::string, std::uint64_t>> all(const KeyIndex &index, std::string_view prefix = {}) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    auto walked = index.for_each_with_prefix(prefix, [&](std::string_view k, std::uint64_t v) {
        out.emplace_back(std::string(k), v);
        return true;
    });
    EXPECT_TRUE(walked) << walked.error();
    return out;
}

// Random key sets of random shapes, some sharing long suffixes: build, open,
// and every key comes back with its rank, in order, and nothing else does.
TEST(IndexerKeyIndex, EveryKeyAndValueComesBack) {
    std::mt19937 rng(20261217);
    for (int round = 0; round < 200; ++round) {
        std::set<std::string> set;
        const int n = static_cast<int>(rng() % 300);
        const std::string alphabet = round % 2 ? "ab " : "abcdefghijklmnopqrstuvwxyz0123456789 \x01\xff";
        for (int i = 0; i < n; ++i) {
            std::string k;
            const std::size_t len = rng() % 12;
            for (std::size_t j = 0; j < len; ++j) k += alphabet[rng() % alphabet.size()];
            if (rng() % 3 == 0) k += " road sc";
            set.insert(k);
        }
        const std::vector<std::string> keys(set.begin(), set.end());
        // Every third round with a tiny register, so that shared nodes get evicted.
        auto opened = KeyIndex::open(build(keys, round % 3 == 0 ? 4 : KeyIndexBuilder::kRegisterSlots));
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->size(), keys.size());
        auto listed = all(*opened);
        ASSERT_EQ(listed.size(), keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(listed[i].first, keys[i]);
            EXPECT_EQ(listed[i].second, i);
            EXPECT_EQ(opened->get(keys[i]), i);
            if (!set.count(keys[i] + "z")) {
                EXPECT_EQ(opened->get(keys[i] + "z"), std::nullopt);
            }
        }
        // A prefix walk gives exactly the keys that begin with it, with their ranks.
        const std::string prefix = keys.empty() ? "a" : keys[keys.size() / 2].substr(0, 2);
        std::vector<std::pair<std::string, std::uint64_t>> want;
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i].rfind(prefix, 0) == 0) want.emplace_back(keys[i], i);
        EXPECT_EQ(all(*opened, prefix), want);
    }
}

TEST(IndexerKeyIndex, SharesEqualSuffixes) {
    std::vector<std::string> keys;
    for (int i = 0; i < 1000; ++i) keys.push_back(std::to_string(100000 + i) + " midnight road sound choice");
    const auto bytes = build(keys);
    // Without sharing the suffix alone would take about 27 bytes for each key.
    EXPECT_LT(bytes.size(), 12000u);
    auto opened = KeyIndex::open(bytes);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->get(keys[999]), 999u);
}

// A node whose one transition leads further back stores its target in as
// many bytes as its own address takes; nodes landing on either side of 256
// and 65,536 must read back. A first key of growing length shifts where
// every later node lands, and with a digit (not a named label) before the
// shared tail, both ways of giving the label are met.
TEST(IndexerKeyIndex, OneFarTransitionReadsBackAcrossTargetWidths) {
    std::mt19937 rng(65536);
    for (std::size_t shift = 1; shift <= 8; ++shift) {
        std::set<std::string> set{std::string(shift, '0')};
        while (set.size() < 10000) {
            std::string word;
            for (int k = 0; k < 6; ++k) word += static_cast<char>('a' + rng() % 26);
            set.insert(word + (rng() % 2 ? " tail" : "7 tail"));
        }
        const std::vector<std::string> keys(set.begin(), set.end());
        const auto bytes = build(keys);
        ASSERT_GT(bytes.size(), 65536u + 4096u); // nodes on both sides of the three-byte width
        auto opened = KeyIndex::open(bytes);
        ASSERT_TRUE(opened) << opened.error();
        const auto listed = all(*opened);
        ASSERT_EQ(listed.size(), keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(listed[i], std::make_pair(keys[i], std::uint64_t{i}));
            EXPECT_EQ(opened->get(keys[i]), i);
        }
    }
}

TEST(IndexerKeyIndex, RefusesKeysOutOfOrder) {
    KeyIndexBuilder builder;
    ASSERT_TRUE(builder.insert("b"));
    EXPECT_FALSE(builder.insert("b"));
    EXPECT_FALSE(builder.insert("a"));
    EXPECT_TRUE(builder.insert("ba"));
}

TEST(IndexerKeyIndex, EmptyIndexOpens) {
    auto opened = KeyIndex::open(build({}));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->size(), 0u);
    EXPECT_EQ(opened->get(""), std::nullopt);
    EXPECT_TRUE(all(*opened).empty());
}

TEST(IndexerKeyIndex, OpenerRefusesShortDamagedOrUnknownBytes) {
    const auto good = build({"midnight road", "nova", "sc", "sound choice"});
    ASSERT_TRUE(KeyIndex::open(good));
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    auto with = [&](std::size_t at, std::uint8_t value) {
        auto b = good;
        b[at] = value;
        return b;
    };
    const std::vector<Case> cases = {
        {{}, "Key index is too short: 0 bytes"},
        {std::vector<std::uint8_t>(good.begin(), good.begin() + 20), "Key index is too short: 20 bytes"},
        {with(0, 'X'), "Key index does not begin with its magic bytes"},
        {with(8, 1), "Key index format version 1 is not supported"},
        {with(8, 2), "Key index format version 2 is not supported"},
        {with(good.size() - 1, 0), "Key index does not end with its magic bytes"},
        {with(20, static_cast<std::uint8_t>(good[20] ^ 1)), "Key index checksum does not match its contents"},
        {std::vector<std::uint8_t>(good.begin() + 1, good.end()), "Key index does not begin with its magic bytes"},
    };
    for (const auto &c : cases) {
        auto opened = KeyIndex::open(c.bytes);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.message);
    }
    // Every single-bit flip anywhere is caught.
    for (std::size_t i = 0; i < good.size(); ++i)
        for (int bit = 0; bit < 8; ++bit) EXPECT_FALSE(KeyIndex::open(with(i, static_cast<std::uint8_t>(good[i] ^ (1 << bit)))));
}

} // namespace
