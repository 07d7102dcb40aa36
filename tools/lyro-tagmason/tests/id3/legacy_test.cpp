// Legacy ID3v2 tags: parsing the layouts the ordinary reader refuses.
#include "id3/compat_plan.h"
#include "id3/legacy.h"
#include "media_fixtures.h"
#include "core/structured.h"
#include "tagmason.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A string literal passed here is cut at its first NUL, because string_view measures it as a C
// string. That is why zero bytes in these fixtures come from brace lists, as in cat({{0},
// b("eng")}), rather than from escapes inside the text.
Bytes b(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Plain big-endian, all 32 bits used. v2.3 frame sizes, the v2.3 extended header and its CRC are
// written this way; 200 becomes 0, 0, 0, 200.
Bytes be32(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }
// Seven bits per byte with the top bit clear, so a size can never look like an audio sync. 200 is
// 1 * 128 + 72 and becomes 0, 0, 1, 0x48. Bits from 28 upward are dropped without notice, so the
// argument must stay below 2^28.
Bytes syncsafe(std::uint32_t v) {
    return {std::uint8_t((v >> 21) & 0x7F), std::uint8_t((v >> 14) & 0x7F), std::uint8_t((v >> 7) & 0x7F),
            std::uint8_t(v & 0x7F)};
}

// The v2.2 frame header is six bytes: a three-letter id and a 24-bit plain size, with no flag
// bytes. The size counts the body alone.
Bytes v22(std::string_view id, const Bytes &body) {
    Bytes out = b(id);
    out.push_back(std::uint8_t(body.size() >> 16));
    out.push_back(std::uint8_t(body.size() >> 8));
    out.push_back(std::uint8_t(body.size()));
    return cat({out, body});
}
// Ten-byte header: id, plain 32-bit size, status byte, format byte. The size covers everything
// after the header, so a grouping byte or length prefix has to be part of the body passed in.
Bytes v23(std::string_view id, const Bytes &body, std::uint8_t status = 0, std::uint8_t format = 0) {
    return cat({b(id), be32(std::uint32_t(body.size())), {status, format}, body});
}
// Differs from v23 in the size field alone, which is syncsafe here. Bodies of up to 127 bytes
// therefore give identical bytes from both helpers, and a test that must tell them apart needs a
// longer body.
Bytes v24(std::string_view id, const Bytes &body, std::uint8_t status = 0, std::uint8_t format = 0) {
    return cat({b(id), syncsafe(std::uint32_t(body.size())), {status, format}, body});
}

// Header + body, and for a v2.4 footer tag the matching footer.
Bytes tag(std::uint8_t version, std::uint8_t flags, const Bytes &body) {
    // The size field counts the body only, neither this ten-byte header nor a footer. Revision is
    // fixed at 0. Extended headers and padding belong to the body, so callers put them there.
    Bytes head = cat({b("ID3"), {version, 0, flags}, syncsafe(std::uint32_t(body.size()))});
    Bytes out = cat({head, body});
    // The footer depends on the version as well as the flag: tag(3, 0x10, ...) gets none, which
    // lets the refusal table use that bit as a reserved v2.3 flag.
    if (version == 4 && (flags & 0x10)) {
        Bytes footer = head;
        // The footer repeats the header byte for byte except for the reversed magic, so version,
        // flags and size agree by construction. The mismatch test breaks this by changing one bit
        // afterwards.
        footer[0] = '3', footer[1] = 'D', footer[2] = 'I';
        out = cat({out, footer});
    }
    return out;
}

// The leading 0 is the text encoding byte (Latin-1), and no terminator follows. text("A") is two
// bytes, so a frame around it has size 2.
Bytes text(std::string_view s) { return cat({{0}, b(s)}); }

// ---- unsynchronisation ----------------------------------------------------

TEST(LegacyUnsync, Table) {
    // An empty out marks an input that must be refused, and error is then the exact message;
    // otherwise out is the decoded result.
    struct Case {
        Bytes in;
        std::optional<Bytes> out;
        std::string error = {};
    };
    // The rows pin down when 0xFF 0x00 counts as an escape: before a byte of 0xE0 or more, before
    // 0x00, or at the end of the input. Before 0x41 the zero could be real data, so it is refused
    // as ambiguous. An unescaped 0xFF may be followed by 0xDF or less, or end the input, but 0xFF
    // followed by 0xE0 or 0xFF is a sync pattern that flagged data must not contain.
    const Case cases[] = {
        {{0xFF, 0x00, 0xE0}, Bytes{0xFF, 0xE0}},
        {{0xFF, 0x00, 0x00}, Bytes{0xFF, 0x00}},
        {{0xFF, 0x00, 0xFF, 0x00}, Bytes{0xFF, 0xFF}},
        {{0x41, 0xFF}, Bytes{0x41, 0xFF}},
        {{0x41, 0xFF, 0x00}, Bytes{0x41, 0xFF}},
        {{0xFF, 0x41}, Bytes{0xFF, 0x41}},
        {{0xFF, 0xDF}, Bytes{0xFF, 0xDF}},
        {{}, Bytes{}},
        {{0xFF, 0x00, 0x41}, std::nullopt, "Ambiguous unsynchronization escape"},
        {{0xFF, 0xE0}, std::nullopt, "Unescaped synchronization in flagged ID3 data"},
        {{0xFF, 0xFF}, std::nullopt, "Unescaped synchronization in flagged ID3 data"},
    };
    for (const Case &c : cases) {
        auto r = legacy::remove_unsynchronization(c.in);
        if (c.out) {
            // ASSERT leaves the test at once, which matters because the next line dereferences r.
            // The same pattern guards the dereferences after later parses.
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, *c.out);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(LegacyHelpers, Crc32AndIds) {
    // This is the published check value of the common CRC-32 used by zlib and PNG, so it fixes
    // polynomial, bit order and final inversion together. The empty input giving 0 confirms the
    // initial and final inversions cancel.
    EXPECT_EQ(legacy::crc32(b("123456789")), 0xCBF43926u);
    EXPECT_EQ(legacy::crc32({}), 0u);
    EXPECT_EQ(legacy::map_v22_frame_id("TT2"), "TIT2");
    EXPECT_EQ(legacy::map_v22_frame_id("WXX"), "WXXX");
    EXPECT_EQ(legacy::map_v22_frame_id("CRA"), "AENC");
    // Lookup is case-sensitive and returns nullopt when the table has no counterpart. That does
    // not by itself refuse a frame: the parser carries the unmapped XYZ as ZXYZ in the v2.2 test
    // below.
    EXPECT_EQ(legacy::map_v22_frame_id("tt2"), std::nullopt);
    EXPECT_EQ(legacy::map_v22_frame_id("CRM"), std::nullopt);
    EXPECT_EQ(legacy::build_frame_bytes("TIT2", b("ab"), 0x40, 0x01, 4), cat({b("TIT2"), {0, 0, 0, 2, 0x40, 0x01}, b("ab")}));
    // 200 is chosen because it exceeds 127, where the two size encodings part: version 4 must
    // write 0, 0, 1, 0x48 and version 3 must write 0, 0, 0, 200. The two-byte body above could not
    // show the difference.
    Bytes big(200, 'x');
    EXPECT_EQ(legacy::build_frame_bytes("TIT2", big, 0, 0, 4), cat({b("TIT2"), {0, 0, 1, 0x48, 0, 0}, big}));
    EXPECT_EQ(legacy::build_frame_bytes("TIT2", big, 0, 0, 3), cat({b("TIT2"), {0, 0, 0, 200, 0, 0}, big}));
}

// ---- refusals -------------------------------------------------------------

TEST(LegacyParse, Refusals) {
    struct Case {
        const char *name;
        Bytes bytes;
        std::string error;
    };
    // Twelve bytes: a ten-byte header and a two-byte body. Size 2 reads the same as plain and as
    // syncsafe, so this one frame can follow both v2.3 and v2.4 extended headers in the table.
    const Bytes title = v23("TIT2", text("A"));
    // The last byte of the tag is the low byte of the footer's size. Flipping its lowest bit turns
    // 12 into 13 while the header still says 12.
    Bytes footerMismatch = tag(4, 0x10, v24("TIT2", text("A")));
    footerMismatch.back() ^= 1;
    // Byte 9 is the last of the four size bytes, after magic, version, revision and flags. Its top
    // bit must be clear in a syncsafe number, so 0x80 is refused as a size before the length it
    // stands for matters.
    Bytes badSizeByte = tag(3, 0, title);
    badSizeByte[9] = 0x80;
    // The header still declares 12 body bytes but 11 remain.
    Bytes truncated = tag(3, 0, title);
    truncated.pop_back();
    const Bytes crcFrames = v23("TIT2", text("A"));
    // Extended-header sizes follow two rules. In v2.3 the size leaves out its own four bytes: 6 is
    // flags plus padding size, and 10 adds a CRC, so 8 is invalid. In v2.4 it includes them: 6 is
    // size, flag count and flags, and each set flag adds a length byte and its data. The row
    // declaring 9 with one restriction byte needs 8, which leaves one unexpected byte. The
    // oversize row holds just ten bytes, so the 16 MiB bound must be tested before truncation.
    const Case cases[] = {
        {"empty", {}, "Legacy review requires a leading ID3 tag"},
        {"no magic", b("RIFF0000000000"), "Legacy review requires a leading ID3 tag"},
        {"two bytes", b("ID"), "Legacy review requires a leading ID3 tag"},
        {"short header", b("ID3\x03\x00"), "Truncated ID3 header"},
        {"version 5", tag(5, 0, title), "Unsupported ID3 version/revision"},
        {"reserved header flags", tag(3, 0x10, title), "Reserved ID3 header flags"},
        {"v2.2 compression", tag(2, 0x40, v22("TT2", text("A"))), "ID3v2.2 compression has no standardized scheme"},
        {"size byte", badSizeByte, "Invalid ID3 syncsafe size"},
        {"over 16 MiB", cat({b("ID3"), {3, 0, 0}, syncsafe(16777217)}), "ID3 tag exceeds 16 MiB"},
        {"truncated", truncated, "Truncated ID3 container"},
        {"footer mismatch", footerMismatch, "ID3 footer does not match the header"},
        {"whole-tag ambiguous escape", tag(3, 0x80, v23("TIT2", {0, 0xFF, 0x00, 0x41})),
         "Ambiguous unsynchronization escape"},
        {"whole-tag unescaped", tag(3, 0x80, v23("TIT2", {0, 0xFF, 0xE0})),
         "Unescaped synchronization in flagged ID3 data"},
        {"frame unescaped", tag(4, 0, v24("TIT2", {0, 0xFF, 0xF0}, 0, 0x02)),
         "Unescaped synchronization in flagged ID3 data"},
        {"extended truncated", tag(3, 0x40, {0, 0, 0, 6, 0}), "Truncated extended header"},
        {"v2.3 extended size", tag(3, 0x40, cat({be32(8), {0, 0}, be32(0), title})), "Invalid v2.3 extended header size"},
        {"v2.3 extended past body", tag(3, 0x40, cat({be32(10), {0x80, 0}, be32(0)})), "Invalid v2.3 extended header size"},
        {"v2.3 CRC flag without CRC", tag(3, 0x40, cat({be32(6), {0x80, 0}, be32(0), title})),
         "Invalid v2.3 extended flags/CRC"},
        {"v2.3 other extended flag", tag(3, 0x40, cat({be32(6), {0, 1}, be32(0), title})), "Invalid v2.3 extended flags/CRC"},
        {"v2.4 extended size syncsafe", tag(4, 0x40, cat({{0, 0, 0, 0x86}, {1, 0}, title})), "Invalid ID3 syncsafe size"},
        {"v2.4 extended size small", tag(4, 0x40, cat({syncsafe(5), {1, 0}, title})), "Invalid v2.4 extended header"},
        {"v2.4 extended flag count", tag(4, 0x40, cat({syncsafe(6), {2, 0}, title})), "Invalid v2.4 extended header"},
        {"v2.4 extended flag bits", tag(4, 0x40, cat({syncsafe(6), {1, 0x08}, title})), "Invalid v2.4 extended header"},
        {"v2.4 extended beyond body", tag(4, 0x40, cat({syncsafe(60), {1, 0}})), "Invalid v2.4 extended header"},
        {"v2.4 flag data length", tag(4, 0x40, cat({syncsafe(8), {1, 0x10, 2, 0}, title})), "Invalid extended flag data"},
        {"v2.4 flag data missing", tag(4, 0x40, cat({syncsafe(6), {1, 0x10}, title})), "Invalid extended flag data"},
        {"v2.4 CRC top bits", tag(4, 0x40, cat({syncsafe(12), {1, 0x20, 5, 0x10, 0, 0, 0, 0}, title})),
         "Invalid syncsafe CRC"},
        {"v2.4 CRC byte", tag(4, 0x40, cat({syncsafe(12), {1, 0x20, 5, 0x00, 0, 0x80, 0, 0}, title})),
         "Invalid syncsafe CRC"},
        {"v2.4 extra data", tag(4, 0x40, cat({syncsafe(9), {1, 0x10, 1, 0x05, 0x00}, title})),
         "Unexpected extended-header data"},
        {"v2.4 update", tag(4, 0x40, cat({syncsafe(7), {1, 0x40, 0}, title})),
         "Update tags require complete multi-tag resolution before conversion"},
        {"nonzero padding", tag(3, 0, cat({title, {0, 0, 1, 0}})), "Nonzero ID3 padding"},
        {"truncated frame header", tag(3, 0, cat({title, b("TPE1")})), "Truncated frame header"},
        {"truncated v2.2 frame header", tag(2, 0, b("TT2\0\0")), "Truncated frame header"},
        {"lower-case id", tag(3, 0, v23("Tit2", text("A"))), "Invalid frame identifier"},
        {"v2.2 id", tag(2, 0, v22("T-2", text("A"))), "Invalid frame identifier"},
        {"zero size", tag(3, 0, cat({b("TIT2"), be32(0), {0, 0}, {1}})), "Invalid/truncated legacy frame"},
        {"size past body", tag(3, 0, cat({b("TIT2"), be32(5), {0, 0}, {1}})), "Invalid/truncated legacy frame"},
        {"v2.4 size syncsafe", tag(4, 0, cat({b("TIT2"), {0, 0, 0, 0x81}, {0, 0}, {1}})), "Invalid ID3 syncsafe size"},
        {"v2.3 reserved status", tag(3, 0, v23("TIT2", text("A"), 0x10, 0)), "Reserved frame flags"},
        {"v2.3 reserved format", tag(3, 0, v23("TIT2", text("A"), 0, 0x01)), "Reserved frame flags"},
        {"v2.4 reserved status", tag(4, 0, v24("TIT2", text("A"), 0x80, 0)), "Reserved frame flags"},
        {"v2.4 reserved format", tag(4, 0, v24("TIT2", text("A"), 0, 0x10)), "Reserved frame flags"},
        {"missing length indicator", tag(4, 0, v24("TIT2", {0, 0, 1}, 0, 0x01)), "Missing data length indicator"},
        {"grouped, missing length indicator", tag(4, 0, v24("TIT2", {7, 0, 0, 1}, 0, 0x41)),
         "Missing data length indicator"},
        {"length indicator syncsafe", tag(4, 0, v24("TIT2", {0, 0, 0, 0x82, 0, 'A'}, 0, 0x01)), "Invalid ID3 syncsafe size"},
        {"length indicator mismatch", tag(4, 0, v24("TIT2", {0, 0, 0, 3, 0, 'A'}, 0, 0x01)),
         "Data length indicator mismatch"},
        {"v2.2 picture header", tag(2, 0, v22("PIC", {0, 'P', 'N', 'G'})), "Truncated v2.2 picture header"},
        {"v2.3 padding mismatch", tag(3, 0x40, cat({be32(6), {0, 0}, be32(10), title, Bytes(12, 0)})),
         "Extended-header padding mismatch"},
        {"v2.3 padding declared, none", tag(3, 0x40, cat({be32(6), {0, 0}, be32(1), title})),
         "Extended-header padding mismatch"},
        {"footer with padding", tag(4, 0x10, cat({v24("TIT2", text("A")), {0}})), "Footer tags cannot contain padding"},
        {"v2.3 CRC mismatch",
         tag(3, 0x40, cat({be32(10), {0x80, 0}, be32(0), be32(legacy::crc32(crcFrames) ^ 1), crcFrames})),
         "Extended-header CRC mismatch"},
        {"v2.4 CRC mismatch", tag(4, 0x40, cat({syncsafe(12), {1, 0x20, 5, 0, 0, 0, 0, 1}, title})),
         "Extended-header CRC mismatch"},
    };
    for (const Case &c : cases) {
        // Each row must fail on its intended check, not on an earlier one, so a new row should be
        // valid up to the point it tests. The padding rows show this: the frame parses, then 10
        // declared bytes meet 12 actual ones, or 1 declared byte meets none.
        auto r = legacy::parse_legacy_tag(c.bytes);
        ASSERT_FALSE(r) << c.name;
        // Messages are compared whole. The entry puts them into its JSON reply unchanged, so
        // rewording one in the parser also affects the entry tests.
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

// ---- what a parse yields ----------------------------------------------------

TEST(LegacyParse, V22FramesBecomeV23) {
    // v2.2 picture layout: encoding, three-letter format, picture type 3, empty description ending
    // in 0, then image data. Conversion replaces the three letters with a NUL-terminated MIME type
    // and copies the rest, which the body check on frame 3 spells out.
    const Bytes pngPic = {0, 'P', 'N', 'G', 3, 0, 0x89, 'P'};
    // GIF has no MIME mapping here, so its body must stay in the v2.2 layout. The frame is still
    // named APIC but carries status 0x80, which sets it apart from the converted PNG with flags 0,
    // 0.
    const Bytes gifPic = {0, 'G', 'I', 'F', 3, 0, 'G', 'I'};
    const Bytes comment = cat({{0}, b("eng"), {0}, b("hello")});
    // The five zero bytes are padding. They are fewer than a six-byte v2.2 frame header, so the
    // parser has to recognise padding before it asks for a complete header.
    Bytes src = tag(2, 0,
                    cat({v22("TT2", text("Song")), v22("TP1", text("Band")), v22("XYZ", {1, 2}), v22("PIC", pngPic),
                         v22("PIC", gifPic), v22("COM", comment), Bytes(5, 0)}));
    // Bytes after the tag are allowed. size and source_bytes must both end where the tag ends, or
    // the audio would be taken into a later source archive.
    Bytes span = cat({src, b("\xFF\xFB audio")});
    auto r = legacy::parse_legacy_tag(span);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->source_version, 2);
    EXPECT_EQ(r->tag.version, 3);
    EXPECT_EQ(r->tag.size, src.size());
    EXPECT_EQ(r->source_bytes, src);
    EXPECT_EQ(r->tag_notes, std::vector<std::string>{"ID3v2.2 frame identifiers/layout are converted to the target version"});
    // source_frame_ids runs parallel to tag.frames and keeps the ids as read, while the frames
    // carry the converted ones. The unknown XYZ shows the rule for unmapped ids: a Z is put in
    // front to make four letters.
    EXPECT_EQ(r->source_frame_ids, (std::vector<std::string>{"TT2", "TP1", "XYZ", "PIC", "PIC", "COM"}));
    std::vector<std::string> ids;
    for (const auto &f : r->tag.frames) ids.push_back(f.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"TIT2", "TPE1", "ZXYZ", "APIC", "APIC", "COMM"}));
    EXPECT_EQ(r->tag.frames[0].raw, v23("TIT2", text("Song")));
    EXPECT_EQ(r->tag.frames[3].body, cat({{0}, b("image/png"), {0}, {3, 0, 0x89, 'P'}}));
    EXPECT_EQ(r->tag.frames[3].flags, (std::array<std::uint8_t, 2>{0, 0}));
    EXPECT_EQ(r->tag.frames[4].body, gifPic);
    EXPECT_EQ(r->tag.frames[4].raw, v23("APIC", gifPic, 0x80, 0));
    ASSERT_NE(r->tag.fields.find("comment"), nullptr);
    EXPECT_EQ(*r->tag.fields.find("comment"), "hello");
    // Renaming and relayout are reported once for the whole tag, so even the renamed ZXYZ and the
    // unconverted GIF leave their own note lists empty.
    for (const auto &notes : r->frame_notes) EXPECT_TRUE(notes.empty());
}

TEST(LegacyParse, V24FrameFlagsAndNotes) {
    // Frame 1: grouping identity 7, then a data length indicator over "xA".
    const Bytes grouped = cat({{7}, syncsafe(2), text("A")});
    // With format bit 0x02 the escape FF 00 E1 must decode to FF E1. The frame size counts the
    // escaped five bytes, and the rebuilt frame has four.
    const Bytes unsynced = {0, 'B', 0xFF, 0x00, 0xE1};
    // The first four bytes are a length indicator of 9, though just three bytes follow. It passes
    // because for a compressed body the indicator gives the expanded size; the mismatch check
    // applies to plain bodies.
    const Bytes compressed = {0, 0, 0, 9, 0x78, 0x9C, 1};
    // v2.4 format bits combine: 0x41 is grouping 0x40 plus length indicator 0x01, and 0x09 is
    // compression 0x08 plus length indicator 0x01. The prefix bytes in a body must match the bits,
    // group byte first.
    Bytes src = tag(4, 0,
                    cat({v24("TIT2", text("T"), 0x40, 0), v24("TPE1", grouped, 0, 0x41), v24("TALB", unsynced, 0, 0x02),
                         v24("TCOM", compressed, 0x20, 0x09)}));
    auto r = legacy::parse_legacy_tag(src);
    ASSERT_TRUE(r) << r->tag_notes.size();
    ASSERT_EQ(r->tag.frames.size(), 4u);
    EXPECT_TRUE(r->frame_notes[0].empty());
    // Status bits survive normalisation. Just the format bits whose prefixes or encoding were
    // removed are cleared.
    EXPECT_EQ(r->tag.frames[0].flags, (std::array<std::uint8_t, 2>{0x40, 0}));
    EXPECT_EQ(r->frame_notes[1], (std::vector<std::string>{"Frame 1 grouping identity 7 is removed",
                                                           "Frame 1 validated data length indicator is removed"}));
    // Seven body bytes shrink to two: one group byte and four indicator bytes are stripped. raw is
    // rebuilt with size 2 and zero flags, so it equals a newly built frame.
    EXPECT_EQ(r->tag.frames[1].body, text("A"));
    EXPECT_EQ(r->tag.frames[1].raw, v24("TPE1", text("A")));
    EXPECT_EQ(r->frame_notes[2], std::vector<std::string>{"Frame 2 unsynchronization is decoded"});
    EXPECT_EQ(r->tag.frames[2].body, (Bytes{0, 'B', 0xFF, 0xE1}));
    EXPECT_EQ(r->tag.frames[2].flags, (std::array<std::uint8_t, 2>{0, 0}));
    EXPECT_EQ(r->frame_notes[3],
              std::vector<std::string>{"Frame 3 is compressed/encrypted; archive or discard is required"});
    // An unreadable body is kept whole, indicator included, together with both flag bytes.
    // Stripping either would leave bytes that no longer match their own flags.
    EXPECT_EQ(r->tag.frames[3].body, compressed);
    EXPECT_EQ(r->tag.frames[3].flags, (std::array<std::uint8_t, 2>{0x20, 0x09}));
    EXPECT_TRUE(r->tag_notes.empty());
}

TEST(LegacyParse, V23GroupingAndCompression) {
    // v2.3 puts the expanded size in four plain bytes ahead of compressed data, with no separate
    // indicator bit. The parser must keep those bytes along with flag 0x80.
    const Bytes compressed = {0, 0, 0, 9, 0x78, 0x9C};
    // Encrypted bodies open with the method byte (then the group byte under 0x60): both stay.
    const Bytes encrypted = {0x81, 0x12, 0x34};
    const Bytes encryptedGrouped = {0x81, 200, 0x12, 0x34};
    // The v2.3 format bits sit elsewhere than in v2.4: compression is 0x80, encryption 0x40,
    // grouping 0x20. So 0x40 means encrypted here and grouped in the test above, and the parser
    // must choose by version before it strips a prefix.
    Bytes src = tag(3, 0, cat({v23("TIT2", cat({{200}, text("T")}), 0x80, 0x20), v23("TPE1", compressed, 0, 0x80),
                               v23("TIT2", encrypted, 0, 0x40), v23("TIT2", encryptedGrouped, 0, 0x60)}));
    auto r = legacy::parse_legacy_tag(src);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->frame_notes[0], std::vector<std::string>{"Frame 0 grouping identity 200 is removed"});
    // Status 0x80 is kept while the format byte drops to 0, because the group byte it announced
    // has been removed.
    EXPECT_EQ(r->tag.frames[0].raw, v23("TIT2", text("T"), 0x80, 0));
    EXPECT_EQ(r->frame_notes[1],
              std::vector<std::string>{"Frame 1 is compressed/encrypted; archive or discard is required"});
    EXPECT_EQ(r->tag.frames[1].raw, v23("TPE1", compressed, 0, 0x80));
    EXPECT_EQ(r->frame_notes[2],
              std::vector<std::string>{"Frame 2 is compressed/encrypted; archive or discard is required"});
    EXPECT_EQ(r->tag.frames[2].raw, v23("TIT2", encrypted, 0, 0x40));
    EXPECT_EQ(r->frame_notes[3],
              std::vector<std::string>{"Frame 3 is compressed/encrypted; archive or discard is required"});
    EXPECT_EQ(r->tag.frames[3].raw, v23("TIT2", encryptedGrouped, 0, 0x60));
}

TEST(LegacyParse, WholeTagUnsynchronisation) {
    // The escape sits inside the frame size and the body: both decode first.
    Bytes frame = v23("TIT2", {0, 'A', 0xFF, 0xE0, 'B'});
    Bytes escaped;
    // Escaping runs over the finished frame, so its size field still says 5 while the body takes
    // six bytes in the tag. A parser that read frames before decoding would stop one byte early.
    for (std::size_t i = 0; i < frame.size(); ++i) {
        escaped.push_back(frame[i]);
        if (frame[i] == 0xFF) escaped.push_back(0);
    }
    // The header size is taken from the escaped bytes: the 15-byte frame counts as 16.
    auto r = legacy::parse_legacy_tag(tag(3, 0x80, escaped));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->tag_notes, std::vector<std::string>{"Whole-tag unsynchronization is decoded before frame parsing"});
    EXPECT_EQ(r->tag.frames[0].raw, frame);
    EXPECT_TRUE(r->frame_notes[0].empty());

    // In ID3v2.4 the tag flag means every frame body is unsynchronised.
    Bytes v4 = tag(4, 0x80, v24("TIT2", {0, 'A', 0xFF, 0x00, 0xE0}));
    // The frame sets no flag of its own; the tag flag 0x80 alone makes the parser decode the body.
    // The result is noted per frame with no tag note, the reverse of the v2.3 half above.
    auto r4 = legacy::parse_legacy_tag(v4);
    ASSERT_TRUE(r4) << r4.error();
    EXPECT_EQ(r4->tag.frames[0].body, (Bytes{0, 'A', 0xFF, 0xE0}));
    EXPECT_EQ(r4->frame_notes[0], std::vector<std::string>{"Frame 0 unsynchronization is decoded"});
    EXPECT_TRUE(r4->tag_notes.empty());
}

TEST(LegacyParse, ExtendedHeadersAndFooter) {
    // Kept apart from the padding because the v2.3 CRC below covers the frames only. Its extended
    // size of 10 is two flag bytes, four for the padding size and four for the CRC.
    const Bytes frames = cat({v23("TIT2", text("Song")), v23("TPE1", text("Band"))});
    // v2.3 with CRC over the frames and 4 bytes of declared padding.
    Bytes v3 = tag(3, 0x40 | 0x20, cat({be32(10), {0x80, 0}, be32(4), be32(legacy::crc32(frames)), frames, Bytes(4, 0)}));
    auto r3 = legacy::parse_legacy_tag(v3);
    ASSERT_TRUE(r3) << r3.error();
    // Note order is part of the result: header flags first, then the extended header, then the CRC
    // outcome.
    EXPECT_EQ(r3->tag_notes, (std::vector<std::string>{"Experimental tag indicator is cleared in the ordinary target",
                                                       "Extended header is removed from the ordinary target",
                                                       "Extended-header CRC validated; target omits the source CRC"}));
    EXPECT_EQ(r3->tag.frames.size(), 2u);
    // source_flags holds the header byte as read, 0x40 | 0x20, even though the target drops both
    // features.
    EXPECT_EQ(r3->source_flags, 0x60);

    // v2.4: CRC (over frames and padding) and restrictions.
    const Bytes frames4 = cat({v24("TIT2", text("Song")), Bytes(3, 0)});
    const std::uint32_t crc = legacy::crc32(frames4);
    // A v2.4 CRC is spread over five bytes of seven bits. 32 bits fill four of them and leave four
    // bits for the first, so that byte is at most 0x0F; the refusal table uses 0x10 to go beyond
    // it.
    const Bytes crcData = {std::uint8_t(crc >> 28), std::uint8_t((crc >> 21) & 0x7F), std::uint8_t((crc >> 14) & 0x7F),
                           std::uint8_t((crc >> 7) & 0x7F), std::uint8_t(crc & 0x7F)};
    // The size 14 includes itself: four size bytes, flag count, flags, a length byte plus five CRC
    // bytes, and a length byte plus one restriction byte. Flags 0x30 is CRC 0x20 with restrictions
    // 0x10, and the data must follow in that order.
    Bytes v4 = tag(4, 0x40, cat({syncsafe(14), {1, 0x30, 5}, crcData, {1, 0xA5}, frames4}));
    auto r4 = legacy::parse_legacy_tag(v4);
    ASSERT_TRUE(r4) << r4.error();
    EXPECT_EQ(r4->tag_notes, (std::vector<std::string>{"Extended header is removed from the ordinary target",
                                                       "Target removes original tag restrictions 0xa5",
                                                       "Extended-header CRC validated; target omits the source CRC"}));
    EXPECT_EQ(r4->tag.frames[0].raw, v24("TIT2", text("Song")));

    // v2.4 footer: removed, but kept in the source bytes; the span may run on.
    Bytes footed = tag(4, 0x10, v24("TIT2", text("Song")));
    auto rf = legacy::parse_legacy_tag(cat({footed, b("trailing audio")}));
    ASSERT_TRUE(rf) << rf.error();
    EXPECT_EQ(rf->tag_notes, std::vector<std::string>{"Matching v2.4 footer is removed from the ordinary target"});
    EXPECT_EQ(rf->source_bytes, footed);
    // The footer counts towards the size: header 10, frame 15 and footer 10 make 35. A caller
    // skipping to the audio by this value lands past the footer.
    EXPECT_EQ(rf->tag.size, footed.size());
}

TEST(LegacyParse, CommentIsTheFirstPlainOne) {
    const auto comm = [](std::string_view desc, std::string_view txt) {
        return cat({{0}, b("eng"), b(desc), {0}, b(txt)});
    };
    // Each earlier frame is passed over for its own reason: the first has a status flag, the
    // second has a description, the third is too short to hold a language. The fourth qualifies
    // and wins, and the fifth must not replace it.
    Bytes src = tag(3, 0, cat({v23("COMM", comm("", "flagged"), 0x40, 0), v23("COMM", comm("d", "described")),
                               v23("COMM", {0, 'e'}), v23("COMM", comm("", "plain")), v23("COMM", comm("", "later"))}));
    auto r = legacy::parse_legacy_tag(src);
    ASSERT_TRUE(r) << r.error();
    ASSERT_NE(r->tag.fields.find("comment"), nullptr);
    EXPECT_EQ(*r->tag.fields.find("comment"), "plain");
    EXPECT_EQ(r->tag.fields.size(), 1u);
}

TEST(LegacyParse, FrameCountLimit) {
    // One body byte is the minimum, since a zero-size frame is refused. At 11 bytes each, 65536
    // frames take 720896 bytes, far below 16 MiB, so the count limit is what the second half
    // reaches.
    const Bytes one = v23("TIT2", {0});
    Bytes body;
    for (int i = 0; i < 65536; ++i) body.insert(body.end(), one.begin(), one.end());
    auto ok = legacy::parse_legacy_tag(tag(3, 0, body));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->tag.frames.size(), 65536u);
    EXPECT_EQ(ok->frame_notes.size(), 65536u);
    // 65536 frames are accepted and one more is refused, so the bound is inclusive.
    body.insert(body.end(), one.begin(), one.end());
    auto over = legacy::parse_legacy_tag(tag(3, 0, body));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "Too many ID3 frames");
}

// ---- report and plan annotations ---------------------------------------------

TEST(LegacyReport, AnnotatesEveryKeyReadOnly) {
    Bytes frames;
    // 600 frames exceed the page size of 512, so the report must cut its per-frame lists to the
    // first page while the parse itself keeps them all.
    for (int i = 0; i < 600; ++i) frames = cat({frames, v22(i % 2 ? "TP1" : "TT2", text("x"))});
    auto parsed = legacy::parse_legacy_tag(tag(2, 0, frames));
    ASSERT_TRUE(parsed) << parsed.error();
    json::Object report = *json::parse_object(
        R"({"ok":true,"fields":{},"artwork":[{"mime":"image/png"},{"mime":"image/jpeg"}],"writableFields":["title"],)"
        R"("customWritable":true,"warnings":[]})");
    legacy::annotate_report(report, *parsed);
    std::vector<std::string> keys;
    for (const auto &m : report) keys.emplace_back(m.key);
    // Keys already in the report keep their place when their value is overwritten, and new ones
    // are appended in this order.
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "fields", "artwork", "writableFields", "customWritable", "warnings",
                                              "sourceVersion", "sourceFlags", "normalizationNotes", "requiresConversion",
                                              "multiWritableFields", "artworkWritable", "sourceFrameIds",
                                              "frameNormalization"}));
    EXPECT_EQ(json::write(*report.find("artwork")),
              R"([{"mime":"image/png","readOnly":true},{"mime":"image/jpeg","readOnly":true}])");
    EXPECT_EQ(report.find("sourceVersion")->as_uint(), 2u);
    EXPECT_TRUE(report.find("requiresConversion")->as_bool());
    // Write permissions in the incoming report are overridden: the list is emptied, customWritable
    // becomes false and each artwork entry is marked read-only. Editing has to wait for
    // conversion.
    EXPECT_TRUE(report.find("writableFields")->as_array().empty());
    EXPECT_FALSE(report.find("customWritable")->as_bool());
    EXPECT_EQ(report.find("sourceFrameIds")->as_array().size(), 512u);
    EXPECT_EQ(report.find("frameNormalization")->as_array().size(), 512u);
    EXPECT_EQ(json::write(*report.find("normalizationNotes")),
              R"(["ID3v2.2 frame identifiers/layout are converted to the target version"])");
}

TEST(LegacyPlan, Decisions) {
    struct Case {
        const char *plan;
        std::string error;
        unsigned unresolved = 0;
    };
    // unresolved counts decisions not yet given, not ones answered with false.
    // {"archiveSource":false} therefore leaves 1, for normalize, and {} leaves 2. Non-boolean
    // values are errors and never count as missing.
    const Case cases[] = {
        {R"({})", "", 2},
        {R"({"normalize":true})", "", 1},
        {R"({"archiveSource":false})", "", 1},
        {R"({"normalize":true,"archiveSource":true,"targetVersion":4})", "", 0},
        {R"({"normalize":"yes"})", "Normalize must be a boolean"},
        {R"({"normalize":true,"archiveSource":1})", "ArchiveSource must be a boolean"},
    };
    for (const Case &c : cases) {
        json::Object plan = *json::parse_object(c.plan);
        auto d = legacy::take_decisions(plan);
        if (!c.error.empty()) {
            ASSERT_FALSE(d) << c.plan;
            EXPECT_EQ(d.error(), c.error);
            continue;
        }
        ASSERT_TRUE(d) << c.plan;
        EXPECT_EQ(d->unresolved(), c.unresolved) << c.plan;
        // take_decisions removes both keys from the caller's object, so the remaining plan can go
        // to the planner without them.
        EXPECT_FALSE(plan.contains("normalize"));
        EXPECT_FALSE(plan.contains("archiveSource"));
    }
}

TEST(LegacyPlan, AnnotatesPlannerReply) {
    Bytes frames;
    // Frame 599 alone has the unsynchronisation bit. Its body contains no 0xFF, so the bytes stay
    // the same, yet the flag is enough to produce a note.
    for (int i = 0; i < 600; ++i) frames = cat({frames, v24("TIT2", text("x"), 0, i == 599 ? 0x02 : 0)});
    auto parsed = legacy::parse_legacy_tag(tag(4, 0x20, frames));
    ASSERT_TRUE(parsed) << parsed.error();
    // Page 1 begins at frame 512. The rows are out of order, 599 before 512, so the source id and
    // notes must be looked up by each row's index and not by its position.
    const std::string planner =
        R"({"ok":true,"page":1,"targetVersion":3,"changes":[{"index":599,"action":"archive","note":"planner"},)"
        R"({"index":512,"action":"convert","note":"kept"}],"issues":[{"index":513}],"ready":true,"target":{}})";

    json::Object reply = *json::parse_object(planner);
    Bytes output = {1, 2, 3};
    legacy::annotate_plan_reply(reply, output, *parsed, legacy::StructuralDecisions{});
    // With decisions open, the planner's own ready:true is not enough. The output bytes are
    // cleared, ready turns false and target becomes null, so no half-approved tag gets out.
    EXPECT_TRUE(output.empty());
    EXPECT_FALSE(reply.find("ready")->as_bool());
    EXPECT_TRUE(reply.find("target")->is_null());
    EXPECT_EQ(reply.find("structuralUnresolved")->as_uint(), 2u);
    EXPECT_TRUE(reply.find("sourceArchiveDecision")->is_null());
    // The page holds frames 512 to 599, so 600 - 512 = 88 ids remain.
    EXPECT_EQ(reply.find("sourceFrameIds")->as_array().size(), 88u);
    // An archive row has its note replaced, because the archived frame is the normalised one and
    // not the input bytes. The convert row keeps the planner's note. Both gain sourceFrame and
    // normalization, even when the latter is an empty list.
    EXPECT_EQ(json::write(*reply.find("changes")),
              R"([{"index":599,"action":"archive","note":"Normalized frame archived privately; exact input bytes )"
              R"(require the complete source archive","sourceFrame":"TIT2","normalization":["Frame 599 )"
              R"(unsynchronization is decoded"]},{"index":512,"action":"convert","note":"kept","sourceFrame":"TIT2",)"
              R"("normalization":[]}])");
    std::vector<std::string> keys;
    for (const auto &m : reply) keys.emplace_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "page", "targetVersion", "changes", "issues", "ready", "target",
                                              "sourceVersion", "sourceFlags", "sourceBytes", "normalizationNotes",
                                              "sourceFrameIds", "normalizeAcknowledged", "sourceArchiveDecision",
                                              "sourceArchiveScope", "structuralUnresolved"}));
    EXPECT_EQ(reply.find("sourceArchiveScope")->as_string(),
              "Complete original leading tag bytes only; audio/trailers are not included. Private archive is not "
              "player-readable.");

    json::Object decided = *json::parse_object(planner);
    Bytes kept = {1, 2, 3};
    // The values are normalize, then archive. Declining the archive still resolves the decision,
    // so output and ready pass through, and the reply shows false where the undecided one shows
    // null.
    legacy::annotate_plan_reply(decided, kept, *parsed, legacy::StructuralDecisions{true, false});
    EXPECT_EQ(kept, (Bytes{1, 2, 3}));
    EXPECT_TRUE(decided.find("ready")->as_bool());
    EXPECT_EQ(decided.find("structuralUnresolved")->as_uint(), 0u);
    EXPECT_FALSE(decided.find("sourceArchiveDecision")->as_bool());
    EXPECT_TRUE(decided.find("normalizeAcknowledged")->as_bool());

    // Frames are numbered 0 to 599, so index 600 is one past the end. A row naming a frame the
    // parse does not have must throw and not be annotated with made-up data.
    json::Object stray = *json::parse_object(R"({"ok":true,"page":0,"targetVersion":3,"changes":[{"index":600}],)"
                                             R"("issues":[],"ready":true,"target":null})");
    Bytes none;
    EXPECT_ANY_THROW(legacy::annotate_plan_reply(stray, none, *parsed, {}));
}

// A v2.2 tag normalised and archived: the archive keeps the source exactly,
// and a player reads the normalised title in front of real audio.
TEST(LegacyPlan, SourceArchiveInFrontOfAudio) {
    const Bytes source = tag(2, 0, cat({v22("TT2", text("Legacy Title")), v22("TP1", text("Old Band")), Bytes(20, 0)}));
    auto parsed = legacy::parse_legacy_tag(source);
    ASSERT_TRUE(parsed) << parsed.error();
    Bytes frames;
    // raw already holds complete v2.3 frames after a v2.2 parse, so joining them gives a frame
    // area that fits a version 3 target.
    for (const auto &f : parsed->tag.frames) frames = cat({frames, f.raw});
    auto converted = compat::assemble_converted_tag(3, frames);
    ASSERT_TRUE(converted);
    auto archived = legacy::append_source_archive(*converted, source, 3);
    ASSERT_TRUE(archived) << archived.error();

    auto reread = legacy::parse_legacy_tag(*archived);
    ASSERT_TRUE(reread) << reread.error();
    ASSERT_EQ(reread->tag.frames.size(), 3u);
    const auto &priv = reread->tag.frames.back();
    EXPECT_EQ(priv.id, "PRIV");
    // Archive layout inside PRIV: owner id, NUL, a four-byte marker, then the source tag as it
    // was. Anything that reads archives back depends on this prefix, 35 bytes in all.
    const Bytes prefix = cat({b("org.lyro.tonewright.id3.source"), {0}, b("LYT1")});
    // The exact size is asserted first. It shows nothing was added or cut, and it keeps the two
    // range comparisons below within the body.
    ASSERT_EQ(priv.body.size(), prefix.size() + source.size());
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), priv.body.begin()));
    EXPECT_TRUE(std::equal(source.begin(), source.end(), priv.body.begin() + std::ptrdiff_t(prefix.size())));
    // Appending a frame must also update the size in the tag header. If it still gave the old
    // length, a player would take the archive for audio.
    EXPECT_EQ(lyrotest::leadingId3Length(*archived), archived->size());

    lyrotest::TempDir dir;
    auto mp3 = lyrotest::makeAudio(dir / "a.mp3");
    lyrotest::spliceLeadingTag(mp3, *archived);
    EXPECT_EQ(lyrotest::probeTag(mp3, "title"), "Legacy Title");
    EXPECT_EQ(lyrotest::probeTag(mp3, "artist"), "Old Band");
    EXPECT_TRUE(lyrotest::decodesCleanly(mp3));

    // Archive past the target bound: refused, never truncated.
    const Bytes huge(16777216 - 40, 0);
    // The source is 40 bytes under 16 MiB, but the frame header (10) and archive prefix (35) need
    // 45, so the bound is passed even before the converted frames are counted.
    auto refused = legacy::append_source_archive(*converted, huge, 4);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Original-tag archive would exceed the 16 MiB target bound; explicitly omit the "
                               "archive or reduce other output");
}

// ---- the entry --------------------------------------------------------------

struct Reply {
    // Counts callback runs so that review can detect a missing reply as well as a repeated one.
    int calls = 0;
    std::string text;
    Bytes output;
    // Needs text to hold a JSON object, so it may be called only after the callback has run. Each
    // call parses again and returns a separate object.
    json::Object json() const { return *json::parse_object(text); }
};

// Matches the C callback signature, with the Reply passed as context. Both buffers are copied, so
// nothing here depends on how long the entry keeps them.
void receive(const std::uint8_t *reply, std::uint64_t len, const std::uint8_t *out, std::uint64_t outLen,
             void *context) {
    auto *r = static_cast<Reply *>(context);
    ++r->calls;
    r->text.assign(reinterpret_cast<const char *>(reply), len);
    // Empty output is skipped, so out is not used when its length is 0 and output stays empty.
    if (outLen) r->output.assign(out, out + outLen);
}

// A null plan asks for a report, while an empty string is still a plan: its data pointer is
// non-null with length 0 and it is parsed, and refused, as JSON. r is read right after the call,
// so the callback must run before the entry returns.
Reply review(const Bytes &tagBytes, const std::string *plan) {
    Reply r;
    tagmason_legacy_review(tagBytes.data(), tagBytes.size(),
                           plan ? reinterpret_cast<const std::uint8_t *>(plan->data()) : nullptr,
                           plan ? plan->size() : 0, &receive, &r);
    EXPECT_EQ(r.calls, 1);
    return r;
}

Reply review(const Bytes &tagBytes, const std::string &plan) { return review(tagBytes, &plan); }

// 64 bytes: a ten-byte header, frames of 19 and 15 bytes and 20 bytes of padding. The padding is
// part of the source, so sourceBytes and the archive must include it.
const Bytes kV22 = tag(2, 0, cat({v22("TT2", text("Legacy Title")), v22("TP1", text("Old Band")), Bytes(20, 0)}));

TEST(LegacyEntry, ReportOfALegacyTag) {
    Reply r = review(kV22, nullptr);
    json::Object report = r.json();
    EXPECT_TRUE(r.output.empty());
    EXPECT_TRUE(report.find("ok")->as_bool()) << r.text;
    EXPECT_EQ(report.find("sourceVersion")->as_uint(), 2u);
    EXPECT_TRUE(report.find("requiresConversion")->as_bool());
    EXPECT_EQ(json::write(*report.find("sourceFrameIds")), R"(["TT2","TP1"])");
    // One list per frame, empty where nothing was normalised, so indexes match sourceFrameIds.
    EXPECT_EQ(json::write(*report.find("frameNormalization")), "[[],[]]");
    EXPECT_TRUE(report.find("writableFields")->as_array().empty());
    // Audio after the tag changes nothing.
    EXPECT_EQ(review(cat({kV22, Bytes{0xFF, 0xFB, 0x90, 0x00}}), nullptr).text, r.text);
}

TEST(LegacyEntry, Refusals) {
    const Bytes empty;
    std::string array = "[]";
    struct Case {
        const char *name;
        Reply reply;
        std::string error;
    };
    // A null tag pointer is an invalid span even at length 0, whereas the non-null, zero-length
    // tag below gets through to the parser and receives its message about the leading tag. A null
    // plan is valid only with length 0.
    Reply nullTag;
    tagmason_legacy_review(nullptr, 0, nullptr, 0, &receive, &nullTag);
    Reply nullPlanWithLength;
    tagmason_legacy_review(kV22.data(), kV22.size(), nullptr, 3, &receive, &nullPlanWithLength);
    Reply emptyTag;
    tagmason_legacy_review(kV22.data(), 0, nullptr, 0, &receive, &emptyTag);
    const Case cases[] = {
        {"null tag", std::move(nullTag), "Invalid legacy review span"},
        {"null plan with length", std::move(nullPlanWithLength), "Invalid legacy review span"},
        {"empty tag", std::move(emptyTag), "Legacy review requires a leading ID3 tag"},
        {"array plan", review(kV22, array), "Legacy plan must be an object"},
        {"empty plan", review(kV22, std::string()), "EOF while parsing a value at line 1 column 0"},
        {"normalize not boolean", review(kV22, R"({"version":3,"normalize":"yes"})"), "Normalize must be a boolean"},
        {"archive not boolean", review(kV22, R"({"version":3,"archiveSource":0})"), "ArchiveSource must be a boolean"},
        {"parse failure", review(tag(3, 0, v23("TIT2", text("A"), 0x10, 0)), nullptr), "Reserved frame flags"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.reply.text, R"({"ok":false,"error":")" + c.error + R"("})") << c.name;
    // Both spans are invalid here too, but without a callback there is nowhere to report it; the
    // call must return without using any pointer.
    tagmason_legacy_review(nullptr, 1, nullptr, 9, nullptr, nullptr); // no callback: nothing at all
}

TEST(LegacyEntry, SpanBound) {
    // 16 MiB of body plus header and footer passes the span check.
    Bytes big(16777236, 0);
    // memcpy with an explicit length keeps the zero revision byte, which b() would cut off. Flag
    // 0x10 declares a footer, which accounts for the last ten bytes of the buffer.
    std::memcpy(big.data(), "ID3\x04\x00\x10", 6);
    const auto size = syncsafe(16777216);
    std::copy(size.begin(), size.end(), big.begin() + 6);
    // The footer area is all zeros, so a mismatch is the expected answer: it shows that the span
    // was accepted and parsed up to the footer.
    Reply atLimit = review(big, nullptr);
    EXPECT_EQ(atLimit.text, R"({"ok":false,"error":"ID3 footer does not match the header"})");
    big.push_back(0);
    // Trailing bytes are normally ignored, but the limit applies to the whole span. One byte more
    // is refused before the parser looks at the tag, so callers must pass the leading part of a
    // large file and not all of it.
    EXPECT_EQ(review(big, nullptr).text, R"({"ok":false,"error":"Invalid legacy review span"})");
}

TEST(LegacyEntry, StructuralDecisionsGateTheOutput) {
    struct Case {
        std::string plan;
        unsigned unresolved;
        bool output;
    };
    // Output appears only at zero unresolved. Asking for the archive without accepting
    // normalisation yields no bytes, and sourceArchived is false in each row because no archive is
    // written in any of them.
    const Case cases[] = {
        {R"({"version":3})", 2, false},
        {R"({"version":3,"normalize":true})", 1, false},
        {R"({"version":3,"archiveSource":true})", 1, false},
        {R"({"version":3,"normalize":true,"archiveSource":false})", 0, true},
    };
    for (const Case &c : cases) {
        Reply r = review(kV22, c.plan);
        json::Object reply = r.json();
        ASSERT_TRUE(reply.find("ok")->as_bool()) << r.text;
        EXPECT_EQ(reply.find("structuralUnresolved")->as_uint(), c.unresolved) << c.plan;
        EXPECT_EQ(reply.find("ready")->as_bool(), c.output) << c.plan;
        EXPECT_EQ(reply.find("target")->is_null(), !c.output) << c.plan;
        EXPECT_EQ(!r.output.empty(), c.output) << c.plan;
        EXPECT_FALSE(reply.find("sourceArchived")->as_bool());
        EXPECT_EQ(reply.find("sourceVersion")->as_uint(), 2u);
        EXPECT_EQ(reply.find("sourceBytes")->as_uint(), kV22.size());
    }
    // Undecided is null, kept distinct from an explicit false so that a client can tell an open
    // question from a refusal.
    EXPECT_TRUE(review(kV22, R"({"version":3})").json().find("sourceArchiveDecision")->is_null());

    // The planner's own refusals pass through.
    EXPECT_EQ(review(kV22, R"({"normalize":true,"archiveSource":true,"colour":1})").json().find("ok")->as_bool(), false);

    // Without the archive the output is the planner's tag, unchanged.
    Reply plain = review(kV22, R"({"version":3,"normalize":true,"archiveSource":false})");
    auto parsed = legacy::parse_legacy_tag(kV22);
    // The planner is run directly on the parsed tag with the same plan minus the two structural
    // keys. Equal output shows that the entry adds nothing when the archive is declined.
    auto planner = compat::plan_compatibility(parsed->tag, *json::parse_object(R"({"version":3})"));
    ASSERT_TRUE(planner);
    EXPECT_EQ(plain.output, planner->output);
}

TEST(LegacyEntry, ArchivedNormalisationPlaysInFrontOfAudio) {
    const std::string plan = R"({"version":3,"normalize":true,"archiveSource":true})";
    Reply r = review(kV22, plan);
    json::Object reply = r.json();
    ASSERT_TRUE(reply.find("ready")->as_bool()) << r.text;
    EXPECT_TRUE(reply.find("sourceArchived")->as_bool());
    EXPECT_TRUE(reply.find("sourceArchiveDecision")->as_bool());
    EXPECT_TRUE(reply.find("target")->is_object());
    EXPECT_EQ(json::write(*reply.find("normalizationNotes")),
              R"(["ID3v2.2 frame identifiers/layout are converted to the target version"])");
    // sourceArchived is appended after the other annotations and so comes last; code that adds
    // reply keys has to keep that order.
    EXPECT_EQ(reply.members().back().key, "sourceArchived");

    // The ordinary reader is used on purpose: the result has to be acceptable to the parser that
    // refuses legacy layouts.
    auto out = lib::parse_id3v2_tag(r.output);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->frames.size(), 3u);
    EXPECT_EQ(out->frames[0].id, "TIT2");
    EXPECT_EQ(out->frames[1].id, "TPE1");
    const auto &priv = out->frames[2];
    EXPECT_EQ(priv.id, "PRIV");
    ASSERT_GE(priv.body.size(), kV22.size());
    // The source is matched from the end of the body, so this check does not depend on the prefix
    // length. The size assertion before it keeps the start iterator in range.
    EXPECT_TRUE(std::equal(kV22.begin(), kV22.end(), priv.body.end() - std::ptrdiff_t(kV22.size())));
    EXPECT_EQ(lyrotest::leadingId3Length(r.output), r.output.size());

    lyrotest::TempDir dir;
    auto mp3 = lyrotest::makeAudio(dir / "a.mp3");
    lyrotest::spliceLeadingTag(mp3, r.output);
    EXPECT_EQ(lyrotest::probeTag(mp3, "title"), "Legacy Title");
    EXPECT_EQ(lyrotest::probeTag(mp3, "artist"), "Old Band");
    EXPECT_TRUE(lyrotest::decodesCleanly(mp3));

    // A v2.4 source with footer is archived footer and all.
    const Bytes footed = tag(4, 0x10, v24("TIT2", text("Footed")));
    Reply f = review(footed, R"({"version":4,"normalize":true,"archiveSource":true})");
    auto fout = lib::parse_id3v2_tag(f.output);
    ASSERT_TRUE(fout) << f.text;
    const auto &fpriv = fout->frames.back();
    // The comparison covers the ten footer bytes as well. An archive cut at header plus body would
    // fail here.
    EXPECT_TRUE(std::equal(footed.begin(), footed.end(), fpriv.body.end() - std::ptrdiff_t(footed.size())));
}

TEST(LegacyEntry, ArchiveRowsCarryTheLegacyNote) {
    // Resolutions are keyed by frame index written as a string, so "0" picks the first frame, TT2.
    Reply r = review(kV22, R"({"version":3,"normalize":true,"archiveSource":false,"resolutions":{"0":"archive"}})");
    json::Object reply = r.json();
    ASSERT_TRUE(reply.find("ok")->as_bool()) << r.text;
    // Without this flag the test would pass when the reply had no archive row at all, since the
    // note checks inside the loop would never run.
    bool sawArchive = false;
    for (const auto &row : reply.find("changes")->as_array()) {
        const auto &o = row.as_object();
        EXPECT_TRUE(o.contains("sourceFrame"));
        EXPECT_TRUE(o.contains("normalization"));
        if (o.find("action")->as_string() == "archive") {
            sawArchive = true;
            EXPECT_EQ(o.find("note")->as_string(),
                      "Normalized frame archived privately; exact input bytes require the complete source archive");
            EXPECT_EQ(o.find("sourceFrame")->as_string(), "TT2");
        } else {
            // Rows with another action must keep their own note, so the replacement has to depend
            // on the action and not apply to the whole page.
            EXPECT_NE(o.find("note")->as_string(),
                      "Normalized frame archived privately; exact input bytes require the complete source archive");
        }
    }
    EXPECT_TRUE(sawArchive) << r.text;
}

// The same plan is sent in two encodings. Reply text and output bytes must both match, so the
// encoding may affect decoding alone and nothing after it.
TEST(LegacyEntry, GcfPlanMatchesJson) {
    const std::string plan = R"({"version":3,"normalize":true,"archiveSource":true})";
    auto gcf = structured::encode_value(*json::parse(plan), structured::Format::Gcf);
    ASSERT_TRUE(gcf) << gcf.error();
    Reply viaJson = review(kV22, plan);
    Reply viaGcf = review(kV22, *gcf);
    EXPECT_EQ(viaJson.text, viaGcf.text);
    EXPECT_EQ(viaJson.output, viaGcf.output);
}

} // namespace
