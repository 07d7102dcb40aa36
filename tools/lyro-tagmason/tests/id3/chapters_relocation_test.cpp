// Chapter byte offsets moved after a leading tag or a DSDIFF region changes size.
#include "chapter_bytes.h"
#include "id3/chapters.h"
#include "id3/lib.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace lyrotest::chap;

namespace {

// Builds small ID3 tags byte by byte, lets the relocation functions edit them in place, and
// compares the whole result with a tag built from the expected offsets. For a leading tag, the old
// tag is parsed first and the shift is the difference between old and new tag length. For DSDIFF
// there is no old tag: the caller passes the sound chunks and the regions that changed size. A
// refused move must return an exact sentence and leave the bytes as they were, so the tests edit a
// copy and keep the original.
lib::Id3Tag parseTag(const Bytes &bytes) {
    auto tag = lib::parse_id3v2_tag(bytes);
    EXPECT_TRUE(tag.has_value()) << tag.error();
    return tag ? *tag : lib::Id3Tag{};
}

// A tag of exactly `length` bytes: the frames, then zero padding.
Bytes tagOfLength(const std::vector<RawFrame> &frames, std::size_t length, unsigned version = 4) {
    // The unpadded tag is built first to measure it, so the second build can fill up to the wanted
    // length; the frames must already fit in that length.
    Bytes bare = tagBytes(version, frames);
    EXPECT_LE(bare.size(), length);
    return tagBytes(version, frames, length - bare.size());
}

// The text frame ahead of the chapter, its two subframes and the table of contents give a stray
// write something to damage. The version reaches the subframes too, because v2.3 and v2.4 encode
// frame sizes differently.
std::vector<RawFrame> oneChapter(std::uint32_t startOffset, std::uint32_t endOffset, unsigned version = 4) {
    return {{"TIT2", textFrameBody("Song")},
            {"CHAP", chapBody("ch1", 0, 1000, startOffset, endOffset, cat({title("One", version), subframe("TXXX", {0, 'a', 0}, version)}))},
            {"CTOC", ctocBody("toc", 3, {"ch1"})}};
}

struct MoveCase {
    const char *name;
    std::size_t oldLength;
    std::size_t newLength;
    std::uint32_t startOffset;
    std::uint32_t endOffset;
    // Offsets expected in the new tag, or the failure sentence.
    std::uint32_t movedStart;
    std::uint32_t movedEnd;
    // An empty sentence marks a row that must succeed; on failure rows the two moved offsets are
    // unused zeros.
    std::string error;
};

TEST(Relocation, LeadingTagTable) {
    // Growing from 1000 to 1500 adds 500, so 90000 becomes 90500. Offsets below the old length are
    // refused, yet 10 and 999 pass when the length stays 1000, as nothing has to move. At the top
    // of the range, 0xFFFFFFFE plus 1 would turn into the ignore value 0xFFFFFFFF, and plus 2 no
    // longer fits 32 bits; the two get different errors.
    const MoveCase cases[] = {
        {"Grows", 1000, 1500, 1000, 90000, 1500, 90500, ""},
        {"GrowsKeepsSentinel", 1000, 1500, 1000, kNone, 1500, kNone, ""},
        {"Shrinks", 2048, 1024, 2048, 4096, 1024, 3072, ""},
        {"SameLengthUntouched", 1000, 1000, 10, 999, 10, 999, ""},
        {"InsideMetadata", 1000, 1500, 999, 2000, 0, 0, "Chapter byte offset points inside original metadata"},
        {"EndInsideMetadata", 1000, 1500, 2000, 5, 0, 0, "Chapter byte offset points inside original metadata"},
        {"CollidesWithSentinel", 1000, 1001, 2000, 0xFFFFFFFEu, 0, 0,
         "Relocated chapter offset collides with ignore sentinel"},
        {"Overflows", 1000, 1002, 2000, 0xFFFFFFFEu, 0, 0, "Relocated chapter byte offset overflows"},
        {"ShrinkToZero", 2000, 1000, 1000, 1000, 0, 0, "Chapter byte offset points inside original metadata"},
    };
    for (unsigned version : {3u, 4u}) {
        for (const auto &c : cases) {
            // Old and new tag carry the same offsets, as after a rewrite that copied the chapter
            // frames, so the new bytes start out stale.
            lib::Id3Tag old_tag = parseTag(tagOfLength(oneChapter(c.startOffset, c.endOffset, version), c.oldLength, version));
            Bytes fresh = tagOfLength(oneChapter(c.startOffset, c.endOffset, version), c.newLength, version);
            Bytes bytes = fresh;
            auto r = chapters::relocate_chapter_offsets(old_tag, bytes);
            if (c.error.empty()) {
                ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
                // Comparing the full tag also proves that titles, subframes, the table of contents
                // and the padding did not change.
                EXPECT_EQ(bytes, tagOfLength(oneChapter(c.movedStart, c.movedEnd, version), c.newLength, version))
                    << c.name << " v" << version;
            } else {
                ASSERT_FALSE(r.has_value()) << c.name;
                EXPECT_EQ(r.error(), c.error) << c.name;
                EXPECT_EQ(bytes, fresh) << c.name << ": bytes changed on failure";
            }
        }
    }
}

TEST(Relocation, OldTagWithoutChaptersLeavesNewBytes) {
    lib::Id3Tag old_tag = parseTag(tagOfLength({{"TIT2", textFrameBody("Song")}}, 1000));
    // Offset 5 lies inside the old 1000-byte tag and would be refused if it were checked; success
    // shows that an old tag without chapters leaves nothing to move.
    Bytes fresh = tagOfLength(oneChapter(5, 5), 1500);
    Bytes bytes = fresh;
    ASSERT_TRUE(chapters::relocate_chapter_offsets(old_tag, bytes).has_value());
    EXPECT_EQ(bytes, fresh);
}

TEST(Relocation, EarlierFieldsStayWhenALaterOneFails) {
    // Chapter "a" could move by 200, but the end offset 999 of "b" is below the old length 1000.
    // The unchanged bytes show that the valid fields before it were not written either.
    std::vector<RawFrame> frames = {{"CHAP", chapBody("a", 0, 1, 3000, 4000)},
                                    {"CHAP", chapBody("b", 1, 2, 5000, 999)}};
    lib::Id3Tag old_tag = parseTag(tagOfLength(frames, 1000));
    Bytes fresh = tagOfLength(frames, 1200);
    Bytes bytes = fresh;
    auto r = chapters::relocate_chapter_offsets(old_tag, bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Chapter byte offset points inside original metadata");
    EXPECT_EQ(bytes, fresh);
}

// Frames the model cannot read are kept by a rewrite; a length change then refuses.
TEST(Relocation, UnreadableChapterFramesRefuse) {
    struct Case {
        const char *name;
        RawFrame frame;
        std::string error;
    };
    // "Truncated" has 15 bytes after the ID, one short of the four 32-bit fields a CHAP frame
    // needs. "BadToc" sets flag value 8, outside the ordered (1) and top-level (2) bits.
    const Case cases[] = {
        {"Flagged", {"CHAP", chapBody("a", 0, 1, 3000, 4000), 0x0040}, "Cannot relocate flagged chapter data"},
        {"FlaggedToc", {"CTOC", ctocBody("t", 0, {"a"}), 0x0001}, "Cannot relocate flagged chapter data"},
        {"Truncated", {"CHAP", cat({id0("a"), Bytes(15, 1)})}, "Cannot relocate truncated chapter data"},
        {"Nested", {"CHAP", chapBody("a", 0, 1, 3000, 4000, subframe("CHAP", chapBody("b", 0, 1)))},
         "Nested chapter frames require explicit structural review"},
        {"BadSubframe", {"CHAP", chapBody("a", 0, 1, 3000, 4000, subframe("TXXX", {}))}, "Invalid chapter subframe extent"},
        {"Unterminated", {"CHAP", str("abc")}, "Unterminated chapter ID"},
        {"EmptyId", {"CHAP", chapBody("", 0, 1)}, "Chapter IDs need 1\u2013255 non-NUL bytes"},
        {"BadToc", {"CTOC", ctocBody("t", 8, {"a"})}, "Invalid TOC flags or child count"},
        // Relocation does not judge times: a reversed chapter still moves.
        {"ReversedTimesMove", {"CHAP", chapBody("a", 5, 1, 3000, 4000)}, ""},
    };
    for (const auto &c : cases) {
        std::vector<RawFrame> frames = {{"TIT2", textFrameBody("x")}, c.frame};
        // Parsing the old tag has to succeed for the malformed rows as well; the refusal is
        // expected from relocation, not from the parser.
        lib::Id3Tag old_tag = parseTag(tagOfLength(frames, 1000));
        Bytes fresh = tagOfLength(frames, 1100);
        Bytes bytes = fresh;
        auto r = chapters::relocate_chapter_offsets(old_tag, bytes);
        if (c.error.empty()) {
            // Only acceptance is checked here; the moved bytes are not compared.
            EXPECT_TRUE(r.has_value()) << c.name;
            continue;
        }
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        EXPECT_EQ(bytes, fresh) << c.name;
    }
}

TEST(Relocation, NewBytesMustParse) {
    lib::Id3Tag old_tag = parseTag(tagOfLength(oneChapter(2000, 3000), 1000));
    // The same frames fit in 1000 bytes, so cutting to 1100 removes padding only and the error
    // comes from the declared size.
    Bytes bytes = tagOfLength(oneChapter(2000, 3000), 1200);
    bytes.resize(1100); // header still says 1200
    auto r = chapters::relocate_chapter_offsets(old_tag, bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Truncated ID3 tag");
}

// ---- DSDIFF ------------------------------------------------------------------------

struct DffCase {
    const char *name;
    std::vector<chapters::SoundChunk> sound;
    // A change reads as position, old size, new size, in that order.
    std::vector<chapters::SizeChange> changes;
    std::uint32_t startOffset;
    std::uint32_t endOffset;
    std::uint32_t movedStart;
    std::uint32_t movedEnd;
    std::string error;
};

TEST(Relocation, DsdiffTable) {
    // The 12 bytes between chunk start and data are the DSDIFF chunk header, a 4-byte ID and an
    // 8-byte size. Both edges are accepted: 1012 and 6012 pass, 1011 and 6013 do not.
    const std::vector<chapters::SoundChunk> payload = {{1000, 5000}}; // data 1012 .. 6012
    // Covers 32-bit offsets from 12 upward, so the payload check stays out of the way of the
    // size-change rows.
    const std::vector<chapters::SoundChunk> whole = {{0, 0xFFFFFFFFull}};
    // A region moves only offsets at or past its old end: {100, 200, 260} ends at 300, so 300
    // becomes 360 while 299 stays. Several changes add up: 6000 less 50 less 10 is 5940. Ignore
    // values skip the payload check, which is why they pass even with no sound chunk.
    const DffCase cases[] = {
        {"PayloadEdges", payload, {}, 1012, 6012, 1012, 6012, ""},
        {"BeforePayload", payload, {}, 1011, 6012, 0, 0, "DFF chapter byte offset lies outside sound payload"},
        {"AfterPayload", payload, {}, 1012, 6013, 0, 0, "DFF chapter byte offset lies outside sound payload"},
        {"SecondChunk", {{0, 10}, {1000, 5000}}, {}, 20, 1500, 20, 1500, ""},
        {"Sentinels", payload, {}, kNone, kNone, kNone, kNone, ""},
        {"NoSoundSentinels", {}, {}, kNone, kNone, kNone, kNone, ""},
        {"NoSoundOffset", {}, {}, kNone, 1012, 0, 0, "DFF chapter byte offset lies outside sound payload"},
        {"GrowBefore", whole, {{100, 200, 260}}, 300, 299, 360, 299, ""},
        {"ShrinkBefore", whole, {{100, 200, 150}, {5000, 10, 0}}, 300, 6000, 250, 5940, ""},
        {"GrowPastFourGiB", whole, {{100, 200, 1200}}, 0xFFFFFFFFu - 1, kNone, 0, 0,
         "DFF relocated offset exceeds bounds"},
        {"ExactlyFourGiB", whole, {{100, 200, 202}}, 0xFFFFFFFEu, kNone, 0, 0, "DFF chapter offset overflows"},
        {"Sentinel", whole, {{100, 200, 201}}, 0xFFFFFFFEu, kNone, 0, 0,
         "Relocated chapter offset collides with ignore sentinel"},
        {"HugeRegion", whole, {{0, 10, 0xFFFFFFFFFFFFFFFFull}}, 20, kNone, 0, 0, "DFF relocated offset exceeds bounds"},
        // Overlapping regions that would move an offset below zero are refused too.
        {"BelowZero", whole, {{0, 20, 0}, {0, 20, 0}}, 20, kNone, 0, 0, "DFF relocated offset exceeds bounds"},
    };
    for (const auto &c : cases) {
        std::vector<RawFrame> frames = oneChapter(c.startOffset, c.endOffset);
        Bytes fresh = tagBytes(4, frames, 7);
        Bytes bytes = fresh;
        // The tag's own length plays no part in this call; the shift comes from the listed changes
        // alone.
        auto r = chapters::relocate_dff_chapter_offsets(bytes, c.sound, c.changes);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
            EXPECT_EQ(bytes, tagBytes(4, oneChapter(c.movedStart, c.movedEnd), 7)) << c.name;
        } else {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error(), c.error) << c.name;
            EXPECT_EQ(bytes, fresh) << c.name;
        }
    }
}

TEST(Relocation, DsdiffChecksChapterFrames) {
    // Both offsets lie inside the payload and no region changes, so the frame flag alone causes
    // the refusal.
    Bytes bytes = tagBytes(4, {{"CHAP", chapBody("a", 0, 1, 1012, 1013), 0x0001}});
    std::vector<chapters::SoundChunk> sound = {{1000, 5000}};
    auto r = chapters::relocate_dff_chapter_offsets(bytes, sound, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Cannot relocate flagged chapter data");

    Bytes empty;
    // Empty input counts as having no chapters and succeeds, instead of failing as a truncated
    // tag.
    EXPECT_TRUE(chapters::relocate_dff_chapter_offsets(empty, sound, {}).has_value());
}

} // namespace
