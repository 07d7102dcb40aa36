/*
 * Pins the byte-level contract of ID3 text decoding and encoding, frame and tag serialisation, and
 * the PRIV archive that carries a frame from one tag version to the other. Most tests walk a table
 * in which an empty error string means success, so each row checks either a value or an exact
 * message. The encoding tests feed their output back into the decoder, and the serialisation and
 * archive tests feed theirs into the tag parser. Both directions must therefore change together.
 */
#include "id3/compat.h"
#include "id3_bytes.h"
#include "id3/lib.h"

#include <gtest/gtest.h>

using namespace id3test;

namespace {

using Values = std::vector<std::string>;

// An empty error means the decode must succeed and values is compared. With an error set, values
// is ignored, which is why those rows leave it empty.
struct ListCase {
    const char *name;
    Bytes text;
    int encoding;
    Values values;
    std::string error;
};

} // namespace

// A terminator closes a value instead of opening the next one. A 0 B 0 gives two values, and one
// more zero closes a third, empty one, while an empty body still counts as one empty value. UTF-16
// terminators are looked for on two-byte steps: in FF FE 41 00 00 42 the zero pair straddles two
// units, so the text is U+0041 U+4200, not two values.
TEST(TextValues, ListTable) {
    const ListCase cases[] = {
        {"empty UTF-8 body", {}, 3, {""}, ""},
        {"empty UTF-16 body", {}, 1, {""}, ""},
        {"one trailing terminator adds nothing", B({'A', 0, 'B', 0}), 0, {"A", "B"}, ""},
        {"two terminators at the end", B({'A', 0, 'B', 0, 0}), 0, {"A", "B", ""}, ""},
        {"empty value between", B({'A', 0, 0}), 0, {"A", ""}, ""},
        {"no terminator", B({'A', 'B'}), 3, {"AB"}, ""},
        {"leading terminator", B({0, 'x'}), 3, {"", "x"}, ""},
        {"UTF-16 LE mark lent", B({0xFF, 0xFE, 'A', 0, 0, 0, 'B', 0}), 1, {"A", "B"}, ""},
        {"UTF-16 BE mark lent", B({0xFE, 0xFF, 0, 'A', 0, 0, 0, 'B'}), 1, {"A", "B"}, ""},
        {"UTF-16 each with own mark", B({0xFF, 0xFE, 'A', 0, 0, 0, 0xFE, 0xFF, 0, 'B'}), 1, {"A", "B"}, ""},
        {"UTF-16 no mark anywhere", B({'A', 0, 0, 0}), 1, {}, "UTF-16 ID3 text requires a BOM"},
        {"UTF-16 zero pair at odd offset only", B({0xFF, 0xFE, 'A', 0, 0, 'B'}), 1, {"A\xE4\x88\x80"}, ""},
        {"UTF-16 one-byte later value", B({0xFF, 0xFE, 'A', 0, 0, 0, 'B'}), 1, {}, "Odd-length UTF-16 ID3 text"},
        {"UTF-16BE values", B({0, 'A', 0, 0, 0, 'B'}), 2, {"A", "B"}, ""},
        {"encoding 4, empty", {}, 4, {}, "Unsupported ID3 text encoding"},
        {"bad UTF-8 in a later value", B({'a', 0, 0xFF}), 3, {}, "Invalid UTF-8 ID3 text"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = lib::decode_text_values(lib::view(c.text), std::uint8_t(c.encoding));
        if (c.error.empty()) {
            // ASSERT stops the test here, because the next line dereferences the result.
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, c.values);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(TextValues, ValueLimit) {
    // Builds n terminated values. The optional final w has no terminator, yet it still counts as
    // value n + 1.
    auto terminated = [](std::size_t n, bool extra) {
        Bytes b;
        for (std::size_t i = 0; i < n; ++i) b.insert(b.end(), {'v', 0});
        if (extra) b.push_back('w');
        return b;
    };
    // The last terminator must not be counted as opening another value, or a list exactly at the
    // limit would be refused.
    const Bytes at_limit = terminated(lib::kMaxTextValues, false);
    auto ok = lib::decode_text_values(lib::view(at_limit), 0);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), lib::kMaxTextValues);
    const Bytes over = terminated(lib::kMaxTextValues, true);
    EXPECT_EQ(lib::decode_text_values(lib::view(over), 0).error(), "Too many text values");
}

// The third argument only lends its byte order mark, and only to encoding 1 when the value has no
// mark of its own. The lone byte v shows the order of the checks: the mark is put in front first,
// making three bytes, so the error is about odd length and not about a missing mark.
TEST(TextValues, SingleValueAndLentMark) {
    const Bytes le_ref = B({0xFF, 0xFE, 'd', 0});
    const Bytes be_ref = B({0xFE, 0xFF, 0, 'd'});
    struct Case {
        const char *name;
        Bytes value;
        int encoding;
        Bytes reference;
        std::string text;
        std::string error;
    } cases[] = {
        {"trailing NUL dropped", cat({S("2004"), B({0})}), 0, {}, "2004", ""},
        {"empty value needs no mark", {}, 1, {}, "", ""},
        {"encoding 4 even when empty", {}, 4, {}, "", "Unsupported ID3 text encoding"},
        {"borrows LE", B({'v', 0}), 1, le_ref, "v", ""},
        {"borrows BE", B({0, 'v'}), 1, be_ref, "v", ""},
        {"own mark wins", B({0xFE, 0xFF, 0, 'v'}), 1, le_ref, "v", ""},
        {"single byte gets the mark, then is odd", B({'v'}), 1, le_ref, "", "Odd-length UTF-16 ID3 text"},
        {"reference without mark lends nothing", B({'v', 0}), 1, B({'d', 0}), "",
         "UTF-16 ID3 text requires a BOM"},
        {"one-byte reference lends nothing", B({'v', 0}), 1, B({0xFF}), "", "UTF-16 ID3 text requires a BOM"},
        {"no lending for UTF-16BE", B({0, 'v'}), 2, le_ref, "v", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = lib::decode_text_value(lib::view(c.value), std::uint8_t(c.encoding), lib::view(c.reference));
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, c.text);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }

    // Values after a description borrow its mark.
    const Bytes values = B({'a', 0, 0, 0, 'b', 0});
    // The mark has to reach every value in the list, not just the first: b starts after a
    // terminator and has no mark either.
    auto lent = lib::decode_text_values_with_bom(lib::view(values), 1, lib::view(le_ref));
    ASSERT_TRUE(lent) << lent.error();
    EXPECT_EQ(*lent, (Values{"a", "b"}));
    const Bytes none;
    EXPECT_EQ(lib::decode_text_values_with_bom(lib::view(values), 1, lib::view(none)).error(),
              "UTF-16 ID3 text requires a BOM");
}

// Only encodings 0, 1 and 3 can be written, although the decoder also reads 2. Encoding 1 comes
// out little-endian behind FF FE, even for empty text. U+1F600 needs the surrogates D83D DE00,
// hence 3D D8 00 DE.
TEST(TextEncode, Table) {
    struct Case {
        int encoding;
        std::string text;
        Bytes bytes;
        std::string error;
    } cases[] = {
        {0, "\xC3\xA9", B({0xE9}), ""},
        {0, "A\xC3\xBF", B({'A', 0xFF}), ""},
        {0, "\xE2\x82\xAC", {}, "Text is not representable in Latin-1"},
        {1, "A", B({0xFF, 0xFE, 'A', 0}), ""},
        {1, "\xF0\x9F\x98\x80", B({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), ""},
        {1, "", B({0xFF, 0xFE}), ""},
        {3, "\xC3\xA9", B({0xC3, 0xA9}), ""},
        {2, "A", {}, "Invalid encoding"},
        {4, "A", {}, "Invalid encoding"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoding);
        SCOPED_TRACE(c.text);
        auto r = compat::encode_text(std::uint8_t(c.encoding), c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(hex(*r), hex(c.bytes));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
    // The terminator is as wide as the code unit: two zero bytes for encoding 1, one for 0 and 3.
    // Empty text still gets its terminator.
    EXPECT_EQ(compat::encode_terminated_text(1, "A").value(), B({0xFF, 0xFE, 'A', 0, 0, 0}));
    EXPECT_EQ(compat::encode_terminated_text(0, "A").value(), B({'A', 0}));
    EXPECT_EQ(compat::encode_terminated_text(3, "").value(), B({0}));
    EXPECT_EQ(compat::encode_terminated_text(2, "A").error(), "Invalid encoding");
    EXPECT_EQ(compat::encode_text_body(3, "hi").value(), B({3, 'h', 'i'}));
    EXPECT_EQ(compat::encode_text_body(0, "\xE2\x82\xAC").error(), "Text is not representable in Latin-1");

    // An encoded list decodes back to itself in every output encoding.
    for (int enc : {0, 1, 3}) {
        // Each part ends in its own terminator, which is what keeps the final empty value: in
        // encoding 3 the body ends in two zeros, and the decoder drops only the last.
        Bytes body;
        for (std::string v : {"one", "t\xC3\xA9", ""}) {
            auto part = compat::encode_terminated_text(std::uint8_t(enc), v);
            body.insert(body.end(), part->begin(), part->end());
        }
        auto back = lib::decode_text_values(lib::view(body), std::uint8_t(enc));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, (Values{"one", "t\xC3\xA9", ""}));
    }
}

// A 200-byte body tells the two size forms apart. Version 4 stores seven bits per byte, 200 = 1 *
// 128 + 72, giving 00 00 01 48, while version 3 stores plain 00 00 00 C8.
TEST(FrameSerialise, SizeFormsAndTagAssembly) {
    const Bytes body(200, 'x');
    Bytes v4 = compat::serialize_frame("TXXX", lib::view(body), {0x00, 0x40}, 4);
    EXPECT_EQ(hex(Bytes(v4.begin(), v4.begin() + 10)), hex(cat({S("TXXX"), B({0, 0, 1, 0x48, 0, 0x40})})));
    Bytes v3 = compat::serialize_frame("TXXX", lib::view(body), {0x80, 0x00}, 3);
    EXPECT_EQ(hex(Bytes(v3.begin(), v3.begin() + 10)), hex(cat({S("TXXX"), B({0, 0, 0, 0xC8, 0x80, 0})})));

    auto tag = compat::assemble_converted_tag(3, lib::view(v3));
    ASSERT_TRUE(tag);
    // The tag size leaves out the tag's own header: 10 bytes of frame header plus 200 of body make
    // 210.
    EXPECT_EQ(hex(Bytes(tag->begin(), tag->begin() + 10)), hex(cat({S("ID3"), B({3, 0, 0}), syncsafe(210)})));
    auto parsed = lib::parse_id3v2_tag(lib::view(*tag));
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->frames.size(), 1u);
    EXPECT_EQ(parsed->frames[0].raw, v3);

    auto empty = compat::assemble_converted_tag(4, {});
    EXPECT_EQ(*empty, cat({S("ID3"), B({4, 0, 0, 0, 0, 0, 0})}));
}

// The limit covers the frames without the ten-byte tag header and is inclusive. 16 MiB is 8 *
// 2^21, so the syncsafe size is 08 00 00 00.
TEST(FrameSerialise, SixteenMiBOfFrames) {
    Bytes frames(compat::kMaxConvertedFrameBytes, 0);
    auto ok = compat::assemble_converted_tag(4, lib::view(frames));
    ASSERT_TRUE(ok);
    EXPECT_EQ(hex(Bytes(ok->begin() + 6, ok->begin() + 10)), "08 00 00 00");
    frames.push_back(0);
    EXPECT_EQ(compat::assemble_converted_tag(4, lib::view(frames)).error(), "Converted ID3 tag exceeds 16 MiB");
}

namespace {

// Uses EXPECT because ASSERT can't be used in a function that returns a value.
lib::Id3Frame only_frame(const Bytes &tag_bytes) {
    auto parsed = lib::parse_id3v2_tag(lib::view(tag_bytes));
    EXPECT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->frames.size(), 1u);
    return parsed->frames.at(0);
}

// 32 owner characters, a zero and four marker bytes make 37. The version byte that follows brings
// the fixed part of an archive body to 38.
Bytes prefix() { return cat({S("org.lyro.tonewright.id3.original"), B({0}), S("LYT1")}); }

} // namespace

TEST(ArchiveFrame, RoundTripBetweenVersions) {
    // A v2.3 TIT2 whose size byte 0x80 would not be syncsafe.
    const Bytes title(0x80, 'a');
    const Bytes tit2 = frame("TIT2", cat({B({0}), title}), 3);
    const lib::Id3Frame source = only_frame(tag(3, tit2));

    // The first number is the version the frame was written in and becomes the byte after the
    // prefix. The second is the version of the tag that will hold the archive, and it decides how
    // the outer size is stored.
    const Bytes archive = compat::build_archive_frame(source, 3, 4);
    EXPECT_EQ(hex(Bytes(archive.begin(), archive.begin() + 10)),
              hex(cat({S("PRIV"), syncsafe(std::uint32_t(38 + tit2.size())), B({0, 0})})));
    EXPECT_EQ(Bytes(archive.begin() + 10, archive.end()), cat({prefix(), B({3}), tit2}));

    const lib::Id3Frame priv = only_frame(tag(4, archive));
    auto back = compat::restore_archived_frames(priv, 3);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->raw, tit2);
    EXPECT_EQ(back->id, "TIT2");
    EXPECT_FALSE(compat::restore_archived_frames(priv, 4)); // written in 3, not 4

    // Archiving an archive writes its body again, with its own version byte.
    const Bytes again = compat::build_archive_frame(priv, 4, 3);
    // The version byte inside stays 3 although the call names 4 as the source. Replacing it would
    // make the archived frame unrestorable under its real version.
    EXPECT_EQ(Bytes(again.begin() + 10, again.end()), priv.body);
    EXPECT_EQ(hex(Bytes(again.begin() + 4, again.begin() + 8)), hex(be32(std::uint32_t(priv.body.size()))));
}

// The flags belong to the archived frame, so they sit in its raw bytes within the PRIV body and
// come back with it.
TEST(ArchiveFrame, FlaggedFramesTravelInsideTheArchive) {
    const Bytes txxx = frame("TXXX", B({3, 'k', 0, 'v'}), 4, 0, 0x40);
    const lib::Id3Frame source = only_frame(tag(4, txxx));
    const Bytes archive = compat::build_archive_frame(source, 4, 3);
    auto back = compat::restore_archived_frames(only_frame(tag(3, archive)), 4);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->raw, txxx);
    EXPECT_EQ(back->flags[1], 0x40);
}

// Each row departs from the control below in one respect. An archive restores only if it holds
// exactly one frame behind a matching prefix and version, in a PRIV without flags.
TEST(ArchiveFrame, WhatRestoresNothing) {
    const Bytes one = frame("TPE2", B({3, 'x'}), 3);
    struct Case {
        const char *name;
        lib::Id3Frame priv;
    } cases[] = {
        {"prefix only", {"PRIV", prefix(), {}, {0, 0}}},
        {"two frames", {"PRIV", cat({prefix(), B({3}), one, one}), {}, {0, 0}}},
        {"no frames", {"PRIV", cat({prefix(), B({3})}), {}, {0, 0}}},
        {"garbage", {"PRIV", cat({prefix(), B({3, 1, 2, 3})}), {}, {0, 0}}},
        {"flagged PRIV", {"PRIV", cat({prefix(), B({3}), one}), {}, {0, 1}}},
        {"other owner", {"PRIV", cat({S("org.lyro.tonewright.id3.origina_"), B({0}), S("LYT1"), B({3}), one}), {}, {0, 0}}},
        {"version 2", {"PRIV", cat({prefix(), B({2}), one}), {}, {0, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The version 2 row also asks for version 2, so the refusal can't come from a mere
        // mismatch between the two.
        EXPECT_FALSE(compat::restore_archived_frames(c.priv, c.name == std::string("version 2") ? 2 : 3));
    }
    // The control: the same archive with one frame restores.
    EXPECT_TRUE(compat::restore_archived_frames({"PRIV", cat({prefix(), B({3}), one}), {}, {0, 0}}, 3));
    // A prefix-only PRIV is still an archive for archiving: not wrapped again.
    lib::Id3Frame bare{"PRIV", prefix(), {}, {0, 0}};
    Bytes rewrapped = compat::build_archive_frame(bare, 3, 4);
    EXPECT_EQ(Bytes(rewrapped.begin() + 10, rewrapped.end()), prefix());
}
