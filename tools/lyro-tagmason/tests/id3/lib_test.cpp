/*
 * Checks how ID3v2 tag bytes are read and written, from single headers, sizes and text strings up
 * to whole tags, by building small byte strings by hand and comparing the parser's answer with an
 * expected length, value or exact error sentence. Larger tables loop over cases under
 * SCOPED_TRACE, so a failure names its case and the loop can go on. The same tag bytes also go
 * through the exported tagmason entries, whose replies arrive as a number or as JSON in a
 * callback. The last test replaces the hand-made bytes with MP3 files written by ffmpeg and checks
 * that each parsed frame serialises back to its stored bytes.
 */
#include "core/json.h"
#include "id3/compat.h"
#include "id3_bytes.h"
#include "id3/lib.h"
#include "id3/rich.h"
#include "media_fixtures.h"
#include "tagmason.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

using namespace id3test;

namespace {

// Expected outcome of a header or tag read: no tag, a length, or a sentence.
struct NoTag {};
using Outcome = std::variant<NoTag, std::uint64_t, std::string>;

// Turns a result into one line of text so that it can be compared with the expected outcome as a
// plain string, and a failed check prints both sides. The order matters: the error state has to be
// ruled out before the optional inside is looked at.
std::string describe(const lib::Result<std::optional<std::uint64_t>> &r) {
    if (!r) return "error: " + r.error();
    if (!r->has_value()) return "no tag";
    return "length " + std::to_string(**r);
}

// The expected side of the same comparison. The wording has to match the overload above character
// for character, including the "error: " prefix, or cases would fail although the parser is right.
std::string describe(const Outcome &o) {
    if (std::holds_alternative<NoTag>(o)) return "no tag";
    if (auto *n = std::get_if<std::uint64_t>(&o)) return "length " + std::to_string(*n);
    return "error: " + std::get<std::string>(o);
}

// The size is taken as raw bytes, not as a number, so that a case can pass bytes no encoder would
// produce, such as 0x80 in a syncsafe field. Version, revision and flags take one byte each, which
// with the magic and a four-byte size makes ten.
Bytes header(int version, int revision, int flags, const Bytes &size) {
    return cat({S("ID3"), B({version, revision, flags}), size});
}

// One header with two expectations, because the two parsers differ in what they accept. The first
// outcome is for parse_id3v2_header and the probe entry, the second for parse_id3v2_header_strict
// and the check entry.
struct HeaderCase {
    const char *name;
    Bytes bytes;
    Outcome editing;
    Outcome review;
};

} // namespace

// Despite its name the strict parser accepts headers the other refuses: v2.2, and the defined flag
// bits. It refuses only reserved bits and v2.2 compression, and it has its own wording for several
// errors, so the two expectations can't be merged.
TEST(Id3Header, BothGradesAndTheProbeEntries) {
    const std::string truncated = "Truncated ID3 header";
    // Lengths count the ten header bytes, so size 100 gives 110, and a v2.4 footer adds ten more,
    // 120. Flags 0xF0 include the footer bit, hence 1 + 10 + 10 = 21, while v2.3 has no footer and
    // 0xE0 with size 7 gives 17. The size bytes 8, 0, 0, 0 mean 8 * 2^21 = 16777216, exactly 16
    // MiB: the limit applies to the size field, so the total of 16777226 still passes. The last
    // cases are wrong in two ways at once and pin the order of checks: version, then flags, then
    // size.
    const HeaderCase cases[] = {
        {"two bytes", S("ID"), NoTag{}, NoTag{}},
        {"other magic", cat({S("ID4"), B({4, 0, 0, 0, 0, 0, 0})}), NoTag{}, NoTag{}},
        {"empty", {}, NoTag{}, NoTag{}},
        {"magic only", S("ID3"), truncated, truncated},
        {"nine bytes", cat({S("ID3"), B({4, 0, 0, 0, 0, 0})}), truncated, truncated},
        {"v2.4 size 100", header(4, 0, 0, syncsafe(100)), std::uint64_t(110), std::uint64_t(110)},
        {"v2.3 size 0", header(3, 0, 0, syncsafe(0)), std::uint64_t(10), std::uint64_t(10)},
        {"16 MiB exactly", header(4, 0, 0, B({8, 0, 0, 0})), std::uint64_t(16777226),
         std::uint64_t(16777226)},
        {"16 MiB + 1", header(3, 0, 0, B({8, 0, 0, 1})),
         std::string("ID3 tag exceeds the 16 MiB limit"), std::string("ID3 tag exceeds 16 MiB")},
        {"syncsafe top bit", header(4, 0, 0, B({0, 0, 0x80, 0})),
         std::string("Invalid ID3 syncsafe size"), std::string("Invalid ID3 syncsafe size")},
        {"v2.2", header(2, 0, 0, syncsafe(5)), std::string("Unsupported ID3 version"),
         std::uint64_t(15)},
        {"v2.5", header(5, 0, 0, syncsafe(5)), std::string("Unsupported ID3 version"),
         std::string("Unsupported ID3 version/revision")},
        {"revision 1", header(4, 1, 0, syncsafe(5)), std::string("Unsupported ID3 version"),
         std::string("Unsupported ID3 version/revision")},
        {"v2.4 footer", header(4, 0, 0x10, syncsafe(100)),
         std::string("ID3 header flags are unsupported; original file was preserved"),
         std::uint64_t(120)},
        {"v2.4 all allowed flags", header(4, 0, 0xF0, syncsafe(1)),
         std::string("ID3 header flags are unsupported; original file was preserved"),
         std::uint64_t(21)},
        {"v2.4 reserved bit", header(4, 0, 0x08, syncsafe(1)),
         std::string("ID3 header flags are unsupported; original file was preserved"),
         std::string("Reserved ID3 header flags")},
        {"v2.3 footer bit is reserved", header(3, 0, 0x10, syncsafe(100)),
         std::string("ID3 header flags are unsupported; original file was preserved"),
         std::string("Reserved ID3 header flags")},
        {"v2.3 unsync, extended, experimental", header(3, 0, 0xE0, syncsafe(7)),
         std::string("ID3 header flags are unsupported; original file was preserved"),
         std::uint64_t(17)},
        {"v2.2 unsync", header(2, 0, 0x80, syncsafe(7)), std::string("Unsupported ID3 version"),
         std::uint64_t(17)},
        {"v2.2 compression", header(2, 0, 0x40, syncsafe(7)), std::string("Unsupported ID3 version"),
         std::string("ID3v2.2 compression has no standardized scheme")},
        {"v2.2 reserved before compression", header(2, 0, 0x41, syncsafe(7)),
         std::string("Unsupported ID3 version"), std::string("Reserved ID3 header flags")},
        {"version checked before flags", header(5, 0, 0xFF, syncsafe(7)),
         std::string("Unsupported ID3 version"), std::string("Unsupported ID3 version/revision")},
        {"flags checked before size", header(3, 0, 0x01, B({0xFF, 0xFF, 0xFF, 0xFF})),
         std::string("ID3 header flags are unsupported; original file was preserved"),
         std::string("Reserved ID3 header flags")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(lib::parse_id3v2_header(lib::view(c.bytes))), describe(c.editing));
        EXPECT_EQ(describe(lib::parse_id3v2_header_strict(lib::view(c.bytes))), describe(c.review));

        // The exported entries return one number, so the error sentence is lost: 0 means no tag
        // and -1 any error. The values can't collide, since a real length is at least the ten
        // header bytes.
        auto entry_value = [](const Outcome &o) -> std::int64_t {
            if (std::holds_alternative<NoTag>(o)) return 0;
            if (auto *n = std::get_if<std::uint64_t>(&o)) return std::int64_t(*n);
            return -1;
        };
        const std::uint8_t dummy = 0;
        // The data pointer of an empty vector may be null, and the entries answer a null pointer
        // with -1. Pointing at a dummy byte with length 0 lets the empty case reach the "no tag"
        // answer of 0.
        const std::uint8_t *data = c.bytes.empty() ? &dummy : c.bytes.data();
        EXPECT_EQ(tagmason_probe_id3v2_header(data, c.bytes.size()), entry_value(c.editing));
        EXPECT_EQ(tagmason_check_id3v2_header(data, c.bytes.size()), entry_value(c.review));
    }
}

// The entries take at most the ten header bytes. The same valid header is refused with one byte
// after it and accepted when the length is cut to 10. The answer 11 is then the tag's length, 10 +
// 1, and has nothing to do with the length of the span.
TEST(Id3Header, EntriesRefuseNullAndLongSpans) {
    Bytes eleven = cat({header(4, 0, 0, syncsafe(1)), B({0})});
    EXPECT_EQ(tagmason_probe_id3v2_header(nullptr, 0), -1);
    EXPECT_EQ(tagmason_check_id3v2_header(nullptr, 0), -1);
    EXPECT_EQ(tagmason_probe_id3v2_header(eleven.data(), eleven.size()), -1);
    EXPECT_EQ(tagmason_check_id3v2_header(eleven.data(), eleven.size()), -1);
    EXPECT_EQ(tagmason_probe_id3v2_header(eleven.data(), 10), 11);
}

TEST(Id3Syncsafe, DecodeAndEncode) {
    // Each syncsafe byte carries seven bits, so four bytes of 0x7F give the largest value, 2^28 -
    // 1. In the next check 0x01 and 0x48 give 1 * 128 + 72 = 200. The field must be exactly four
    // bytes long; three or five are errors and are not padded or cut.
    EXPECT_EQ(lib::decode_syncsafe(lib::view(B({0x7F, 0x7F, 0x7F, 0x7F}))).value(), 0x0FFFFFFFu);
    EXPECT_EQ(lib::decode_syncsafe(lib::view(B({0, 0, 1, 0x48}))).value(), 200u);
    EXPECT_EQ(lib::decode_syncsafe(lib::view(B({0, 0, 1}))).error(), "Invalid ID3 syncsafe size");
    EXPECT_EQ(lib::decode_syncsafe(lib::view(B({0, 0, 1, 2, 3}))).error(), "Invalid ID3 syncsafe size");
    auto s = lib::encode_syncsafe(200);
    EXPECT_EQ(Bytes(s.begin(), s.end()), B({0, 0, 1, 0x48}));
}

namespace {

struct TagCase {
    const char *name;
    Bytes bytes;
    std::string error; // empty: the parse succeeds
    // Compared only when the parse is expected to succeed; error cases leave it at 0.
    std::size_t frames = 0;
};

} // namespace

TEST(Id3TagParse, StructureTable) {
    const Bytes tit2 = frame("TIT2", cat({B({3}), S("Song")}));
    // The nonzero padding case declares four bytes after the frame and fills them with 0, 0, 1, 0:
    // the leading zero marks padding, and the 1 behind it must then be noticed. The truncated tag
    // declares one byte more than it holds. Size byte 0x80 is a plain 128 in v2.3, matching the
    // 128 body bytes, but in v2.4 its top bit breaks the syncsafe rule. Flags and bad text are
    // errors only in frames that feed an editable field; TXXX and TPE2 pass with them.
    const TagCase cases[] = {
        {"no padding", tag(4, tit2), "", 1},
        {"zero padding", tag(4, tit2, 20), "", 1},
        {"padding only", tag(3, {}, 5), "", 0},
        {"empty tag", tag(3, {}), "", 0},
        {"nonzero padding", cat({S("ID3"), B({4, 0, 0}), syncsafe(static_cast<std::uint32_t>(tit2.size() + 4)), tit2, B({0, 0, 1, 0})}),
         "Nonzero ID3 padding"},
        {"truncated tag", cat({S("ID3"), B({4, 0, 0}), syncsafe(static_cast<std::uint32_t>(tit2.size() + 1)), tit2}), "Truncated ID3 tag"},
        {"frame header cut short", tag(4, B({'T', 'I', 'T', '2', 0, 0, 0, 1, 0})),
         "Truncated ID3 frame header"},
        {"lower-case identifier", tag(4, frame("tit2", B({3, 'a'}))), "Invalid ID3 frame identifier"},
        {"space in identifier", tag(4, frame("TIT ", B({3, 'a'}))), "Invalid ID3 frame identifier"},
        {"digits allowed", tag(4, frame("XY12", B({1}))), "", 1},
        {"size zero", tag(4, cat({S("TXXX"), B({0, 0, 0, 0, 0, 0})})), "Invalid or truncated ID3 frame"},
        {"body past the end", tag(3, cat({S("TXXX"), be32(3), B({0, 0, 1, 2})})),
         "Invalid or truncated ID3 frame"},
        {"body ends at the tag's end", tag(3, cat({S("TXXX"), be32(3), B({0, 0, 1, 2, 3})})), "", 1},
        {"v2.3 size byte 0x80 is plain", tag(3, cat({S("PRIV"), B({0, 0, 0, 0x80, 0, 0}), Bytes(0x80, 7)})),
         "", 1},
        {"v2.4 size byte 0x80 is not syncsafe",
         tag(4, cat({S("PRIV"), B({0, 0, 0, 0x80, 0, 0}), Bytes(0x80, 7)})), "Invalid ID3 syncsafe size"},
        {"flagged TIT2", tag(4, frame("TIT2", B({3, 'a'}), 4, 0, 0x40)),
         "Flagged editable ID3 frames are unsupported; original file was preserved"},
        {"flagged TYER (v2.3)", tag(3, frame("TYER", B({0, '1'}), 3, 0x40, 0)),
         "Flagged editable ID3 frames are unsupported; original file was preserved"},
        {"flagged TXXX kept", tag(4, frame("TXXX", B({3, 0, 'v'}), 4, 0, 0x40)), "", 1},
        {"bad text in editable frame", tag(4, frame("TIT2", B({3, 0xFF}))), "Invalid UTF-8 ID3 text"},
        {"unknown encoding in editable frame", tag(4, frame("TPE1", B({7, 'x'}))),
         "Unsupported ID3 text encoding"},
        {"bad text elsewhere is not looked at", tag(4, frame("TPE2", B({3, 0xFF}))), "", 1},
        {"comment without terminator", tag(3, frame("COMM", cat({B({0}), S("engdesc")}), 3)),
         "Missing ID3 comment descriptor terminator"},
        {"short comment", tag(3, frame("COMM", B({0, 'e', 'n'}), 3)), "Truncated ID3 comment"},
        {"header flags", tag(4, tit2, 0, 0x80),
         "ID3 header flags are unsupported; original file was preserved"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = lib::parse_id3v2_tag(lib::view(c.bytes));
        if (c.error.empty()) {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(parsed->frames.size(), c.frames);
            // The reported size covers header, frames and padding. The successful cases hold
            // nothing after the tag, so it has to equal the whole input. The version on the next
            // line is the fourth header byte.
            EXPECT_EQ(parsed->size, c.bytes.size());
            EXPECT_EQ(parsed->version, c.bytes[3]);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
}

TEST(Id3TagParse, FramesKeepTheirStoredBytes) {
    Bytes txxx = frame("TXXX", B({3, 'k', 0, 'v'}), 3, 0x00, 0x40);
    Bytes priv = frame("PRIV", cat({S("owner"), B({0, 1, 2})}), 3);
    // The trailing text stands for the rest of a media file. The parser must stop at the declared
    // end of the tag: 10 + 14 + 18 + 3 padding bytes = 45.
    Bytes bytes = cat({tag(3, cat({txxx, priv}), 3), S("audio after the tag")});
    auto parsed = lib::parse_id3v2_tag(lib::view(bytes));
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->frames.size(), 2u);
    EXPECT_EQ(parsed->size, 10 + txxx.size() + priv.size() + 3);
    const lib::Id3Frame &f = parsed->frames[0];
    EXPECT_EQ(f.id, "TXXX");
    // raw is the complete stored frame with its ten-byte header, while body starts after that
    // header. The flag 0x40 shows that flags are handed on as stored and do not alter the body.
    EXPECT_EQ(f.raw, txxx);
    EXPECT_EQ(f.body, B({3, 'k', 0, 'v'}));
    EXPECT_EQ(f.flags[0], 0);
    EXPECT_EQ(f.flags[1], 0x40);
    EXPECT_EQ(parsed->frames[1].raw, priv);
    EXPECT_TRUE(parsed->fields.empty());
}

// Input without the magic is a success, not an error, so callers can treat an untagged file as a
// tag with nothing in it.
TEST(Id3TagParse, NoMagicIsAnEmptyTag) {
    for (const Bytes &b : {Bytes{}, S("ID"), S("RIFF....WAVE")}) {
        auto parsed = lib::parse_id3v2_tag(lib::view(b));
        ASSERT_TRUE(parsed);
        EXPECT_TRUE(parsed->frames.empty());
        EXPECT_TRUE(parsed->fields.empty());
        // An unset size is what tells "no tag" from a tag without frames, which does report its
        // size. The version falls back to 4.
        EXPECT_FALSE(parsed->size.has_value());
        EXPECT_EQ(parsed->version, 4);
    }
}

TEST(Id3TagParse, FrameLimit) {
    Bytes one = frame("PRIV", B({1}));
    // Repeats one small frame n times inside a single v2.4 tag. The reserve avoids growing the
    // buffer again and again for a large n.
    auto many = [&](std::size_t n) {
        Bytes frames;
        frames.reserve(one.size() * n);
        for (std::size_t i = 0; i < n; ++i) frames.insert(frames.end(), one.begin(), one.end());
        return tag(4, frames);
    };
    // The bytes returned by many() live only until this statement ends, so the checks below look
    // at nothing but the frame count.
    auto at_limit = lib::parse_id3v2_tag(lib::view(many(lib::kMaxFrames)));
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->frames.size(), lib::kMaxFrames);
    // One frame beyond the limit must fail the whole parse; the list is not cut to the limit.
    auto over = lib::parse_id3v2_tag(lib::view(many(lib::kMaxFrames + 1)));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "Too many ID3 frames");
}

namespace {

struct FieldCase {
    const char *name;
    Bytes frames; // v2.3 frames unless the case says otherwise
    int version;
    // A list of pairs rather than a map, so the comparison also checks the order of the fields.
    std::vector<std::pair<std::string, std::string>> fields;
};

} // namespace

TEST(Id3TagParse, EditableFields) {
    // In the year case TDRC comes first and puts "year" ahead of "title"; the later TYER replaces
    // 2020 with 1999 but leaves the entry where it was. A COMM frame feeds "comment" only if its
    // description is empty. Trailing NULs are dropped and inner ones kept, so A NUL B NUL becomes
    // three bytes; the expected string is given its length because a plain literal would end at
    // the first NUL.
    const FieldCase cases[] = {
        {"UTF-8 with trailing NULs", frame("TIT2", B({3, 'S', 'o', 'n', 'g', 0, 0})), 4, {{"title", "Song"}}},
        {"Latin-1 trimmed", frame("TIT2", B({0, 0x20, 0x20, 'S', 'o', 'n', 'g', 0x20, 0x20}), 3), 3,
         {{"title", "Song"}}},
        {"UTF-16 with BOM", frame("TIT2", B({1, 0xFF, 0xFE, 'S', 0}), 3), 3, {{"title", "S"}}},
        {"comment with a description is not the comment",
         frame("COMM", cat({B({0}), S("eng"), S("desc"), B({0}), S("hi")}), 3), 3, {}},
        {"comment with an empty description",
         frame("COMM", cat({B({0}), S("eng"), B({0}), S("hi")}), 3), 3, {{"comment", "hi"}}},
        {"UTF-16 comment", frame("COMM", cat({B({1}), S("XXX"), B({0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 'h', 0, 'i', 0})}), 3),
         3, {{"comment", "hi"}}},
        {"later year wins, first position stays",
         cat({frame("TDRC", cat({B({0}), S("2020")}), 3), frame("TIT2", cat({B({0}), S("T")}), 3),
              frame("TYER", cat({B({0}), S("1999")}), 3)}),
         3, {{"year", "1999"}, {"title", "T"}}},
        {"all keys in frame order",
         cat({frame("TCON", B({3, 'G'})), frame("TRCK", B({3, '1'})), frame("TALB", B({3, 'A'})),
              frame("TPE1", B({3, 'P'}))}),
         4, {{"genre", "G"}, {"track", "1"}, {"album", "A"}, {"artist", "P"}}},
        {"values stay joined by NUL", frame("TPE1", B({3, 'A', 0, 'B', 0})), 4, {{"artist", std::string("A\0B", 3)}}},
        {"other frames feed nothing", cat({frame("TPE2", B({3, 'x'})), frame("TXXX", B({3, 'k', 0, 'v'}))}), 4, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = tag(c.version, c.frames);
        auto parsed = lib::parse_id3v2_tag(lib::view(bytes));
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->fields.entries(), c.fields);
    }
}

namespace {

struct TextCase {
    const char *name;
    Bytes bytes;
    // The encoding byte of the frame: 0 Latin-1, 1 UTF-16 with a byte-order mark, 2 big-endian
    // UTF-16 without one, 3 UTF-8. An int in the table, narrowed to a byte at the call.
    int encoding;
    std::string text;  // expected text, when error is empty
    std::string error;
};

} // namespace

TEST(Id3Text, DecodeTable) {
    // For encoding 1 a mark is required unless the text is empty or exactly one two-byte NUL; four
    // zero bytes already fail. The pair 3D D8 00 DE reads as D83D DE00, which is U+1F600. Encoding
    // 2 has no mark to strip, so a leading FE FF stays as U+FEFF, or EF BB BF in UTF-8; that
    // literal is split because the "a" would otherwise be read as part of the hex escape. An
    // unknown encoding is an error even when there is no text.
    const TextCase cases[] = {
        {"Latin-1 high byte", B({'c', 'a', 'f', 0xE9}), 0, "caf\xC3\xA9", ""},
        {"Latin-1 inner NUL kept, trailing dropped", B({'A', 0, 'B', 0, 0}), 0, std::string("A\0B", 3), ""},
        {"UTF-8", B({0xC3, 0xA9}), 3, "\xC3\xA9", ""},
        {"UTF-8 overlong", B({0xC0, 0x80}), 3, "", "Invalid UTF-8 ID3 text"},
        {"UTF-8 cut", B({'a', 0xE2, 0x82}), 3, "", "Invalid UTF-8 ID3 text"},
        {"UTF-16 LE", B({0xFF, 0xFE, 'S', 0}), 1, "S", ""},
        {"UTF-16 BE with BOM", B({0xFE, 0xFF, 0, 'S'}), 1, "S", ""},
        {"UTF-16 BOM only", B({0xFF, 0xFE}), 1, "", ""},
        {"UTF-16 no BOM", B({'S', 0}), 1, "", "UTF-16 ID3 text requires a BOM"},
        {"UTF-16 empty needs no BOM", {}, 1, "", ""},
        {"UTF-16 bare terminator needs no BOM", B({0, 0}), 1, "", ""},
        {"UTF-16 two terminators without BOM", B({0, 0, 0, 0}), 1, "", "UTF-16 ID3 text requires a BOM"},
        {"UTF-16 NUL then letter without BOM", B({0, 0, 'a', 0}), 1, "", "UTF-16 ID3 text requires a BOM"},
        {"UTF-16 one byte", B({0xFF}), 1, "", "UTF-16 ID3 text requires a BOM"},
        {"UTF-16 odd", B({0xFF, 0xFE, 'S'}), 1, "", "Odd-length UTF-16 ID3 text"},
        {"UTF-16 surrogate pair", B({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), 1, "\xF0\x9F\x98\x80", ""},
        {"UTF-16 lone high surrogate", B({0xFF, 0xFE, 0x3D, 0xD8}), 1, "", "Invalid UTF-16 ID3 text"},
        {"UTF-16 high then letter", B({0xFF, 0xFE, 0x3D, 0xD8, 'a', 0}), 1, "", "Invalid UTF-16 ID3 text"},
        {"UTF-16 lone low surrogate", B({0xFF, 0xFE, 0x00, 0xDE}), 1, "", "Invalid UTF-16 ID3 text"},
        {"UTF-16 trailing NUL units dropped", B({0xFF, 0xFE, 'a', 0, 0, 0, 0, 0}), 1, "a", ""},
        {"UTF-16BE", B({0, 'h', 0, 'i', 0, 0}), 2, "hi", ""},
        {"UTF-16BE keeps a leading FFFE as text", B({0xFE, 0xFF, 0, 'a'}), 2, "\xEF\xBB\xBF" "a", ""},
        {"UTF-16BE odd", B({0, 'h', 0}), 2, "", "Odd-length UTF-16 ID3 text"},
        {"UTF-16BE empty", {}, 2, "", ""},
        {"encoding 4", B({'a'}), 4, "", "Unsupported ID3 text encoding"},
        {"encoding 255 empty", {}, 255, "", "Unsupported ID3 text encoding"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = lib::decode_id3_text(lib::view(c.bytes), std::uint8_t(c.encoding));
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, c.text);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(Id3Text, DecodeStringTrimsUnicodeWhiteSpace) {
    // U+3000 and U+0085 are White_Space; U+200B is not.
    Bytes b = cat({S("\xE3\x80\x80\xC2\x85 x\xE2\x80\x8B\t"), B({0})});
    // The final NUL has to go before the tab in front of it can be trimmed. Trimming then stops at
    // U+200B, which therefore stays in the result.
    EXPECT_EQ(lib::decode_id3_string(lib::view(b), 3).value(), "x\xE2\x80\x8B");
}

// Version 3 text is written as little-endian UTF-16 with a mark (encoding 1), version 4 text as
// UTF-8 (encoding 3). No terminator is appended, and an empty v2.3 text still gets its mark.
TEST(Id3Text, EncodeByVersion) {
    EXPECT_EQ(lib::encode_id3_text("\xC3\xA9", 3), B({1, 0xFF, 0xFE, 0xE9, 0}));
    EXPECT_EQ(lib::encode_id3_text("\xC3\xA9", 4), B({3, 0xC3, 0xA9}));
    EXPECT_EQ(lib::encode_id3_text("\xF0\x9F\x98\x80", 3), B({1, 0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}));
    EXPECT_EQ(lib::encode_id3_text("", 3), B({1, 0xFF, 0xFE}));
    EXPECT_EQ(lib::encode_id3_text("", 4), B({3}));
    // What we encode decodes back.
    for (std::string text : {"plain", "caf\xC3\xA9", "\xF0\x9F\x98\x80 x", "\xE2\x82\xAC"}) {
        for (int version : {3, 4}) {
            Bytes enc = lib::encode_id3_text(text, std::uint8_t(version));
            // The encoder puts the encoding byte first, while the decoder wants it as a separate
            // argument, so the text starts at index 1.
            auto back = lib::decode_id3_text(lib::view(enc).subspan(1), enc[0]);
            ASSERT_TRUE(back);
            EXPECT_EQ(*back, text);
        }
    }
}

TEST(Id3Split, CommentFrame) {
    // A comment body is the encoding byte, three language bytes, the description, a terminator and
    // the text. Below four bytes it counts as truncated; from four on, what can be missing is the
    // terminator. In the UTF-16 case the zeros at description offsets 3 and 4 belong to two
    // different units, so the split comes at offset 6. The parts are returned undecoded, which is
    // why the description keeps its FF FE.
    struct Case {
        const char *name;
        Bytes body;
        Bytes description;
        Bytes text;
        std::string error;
    } cases[] = {
        {"Latin-1", cat({B({0}), S("eng"), S("d"), B({0}), S("hi")}), S("d"), S("hi"), ""},
        {"empty text", cat({B({3}), S("eng"), B({0})}), {}, {}, ""},
        {"UTF-16 terminator at even offset only",
         cat({B({1}), S("eng"), B({0xFF, 0xFE, 'a', 0, 0, 'b', 0, 0, 'x', 0})}),
         B({0xFF, 0xFE, 'a', 0, 0, 'b'}), B({'x', 0}), ""},
        {"UTF-16 odd tail not scanned", cat({B({2}), S("eng"), B({'a', 0, 0})}), {}, {},
         "Missing ID3 comment descriptor terminator"},
        {"four bytes, no terminator", cat({B({0}), S("eng")}), {}, {},
         "Missing ID3 comment descriptor terminator"},
        {"three bytes", B({0, 'e', 'n'}), {}, {}, "Truncated ID3 comment"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = lib::split_comment_frame(lib::view(c.body));
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(Bytes(r->description.begin(), r->description.end()), c.description);
            EXPECT_EQ(Bytes(r->text.begin(), r->text.end()), c.text);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(Id3Split, TerminatedText) {
    auto split = [](const Bytes &b, int enc) { return lib::split_terminated_text(lib::view(b), std::uint8_t(enc)); };
    const Bytes latin = B({'a', 0, 'b', 0});
    auto r = split(latin, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(Bytes(r->before.begin(), r->before.end()), S("a"));
    // The split happens at the first terminator and leaves the rest alone, so a later NUL stays in
    // the second part.
    EXPECT_EQ(Bytes(r->after.begin(), r->after.end()), B({'b', 0}));

    const Bytes utf16 = B({0xFF, 0xFE, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 'z'}); // 00 00 at offset 3 is odd
    r = split(utf16, 1);
    ASSERT_TRUE(r);
    // The real terminator is the pair at offsets 6 and 7; six bytes come before it and "z" after
    // it.
    EXPECT_EQ(r->before.size(), 6u);
    EXPECT_EQ(Bytes(r->after.begin(), r->after.end()), S("z"));

    // Encoding 2 also needs a two-byte terminator on an even offset. The zeros here sit at offsets
    // 1 and 2, so they don't count.
    EXPECT_EQ(split(B({'a', 0, 0}), 2).error(), "Missing text terminator");
    EXPECT_EQ(split({}, 3).error(), "Missing text terminator");
}

TEST(Id3UserText, DescriptionLendsItsBom) {
    // In UTF-16 a value without its own mark is read in the byte order of the description's mark,
    // so 00 76 after an FE FF description is "v". A value with a mark uses its own. An empty
    // description without a mark has nothing to lend, so an unmarked value behind it is an error.
    // Only the first terminator splits the body, which leaves the NUL in "v\0w".
    struct Case {
        const char *name;
        Bytes body;
        std::string description;
        std::string value;
        std::string error;
    } cases[] = {
        {"UTF-8", B({3, 'k', 0, 'v', 0, 'w'}), "k", std::string("v\0w", 3), ""},
        {"UTF-16 value borrows BE mark", B({1, 0xFE, 0xFF, 0, 'k', 0, 0, 0, 'v'}), "k", "v", ""},
        {"UTF-16 value with own mark", B({1, 0xFF, 0xFE, 'k', 0, 0, 0, 0xFF, 0xFE, 'v', 0}), "k", "v", ""},
        {"UTF-16 empty description, no mark for the value", B({1, 0, 0, 'v', 0}), "", "",
         "UTF-16 ID3 text requires a BOM"},
        {"empty value", B({0, 'k', 0}), "k", "", ""},
        {"empty body", {}, "", "", "Empty user text"},
        {"no terminator", B({3, 'k'}), "", "", "Missing text terminator"},
        {"bad encoding", B({9, 'k', 0, 'v'}), "", "", "Unsupported ID3 text encoding"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Apart from the identifier only the body is filled in, so the decoder has to find the
        // encoding, description and value there.
        lib::Id3Frame f{"TXXX", c.body, {}, {0, 0}};
        auto r = rich::decode_user_text_frame(f);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->description, c.description);
            EXPECT_EQ(r->value, c.value);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

// Common taggers write an empty UTF-16 comment description as a bare
// terminator, or a text frame with nothing after its encoding byte, without a
// byte-order mark. Every entry that parses the leading tag reads such a tag.
TEST(Id3Text, EmptyUtf16TextsWithoutMarkReadEverywhere) {
    // The description is a bare two-byte terminator without a mark, and the text behind it brings
    // its own FF FE.
    const Bytes comm = cat({B({1}), S("eng"), B({0, 0}), B({0xFF, 0xFE, 'h', 0, 'i', 0})});
    // The two tags cover both empty forms: TIT2 holds only its encoding byte, and TPE1 adds a
    // two-byte NUL.
    const Bytes tags[] = {
        tag(3, cat({frame("COMM", comm, 3), frame("TIT2", B({1}), 3)})),
        tag(4, cat({frame("COMM", comm), frame("TPE1", B({1, 0, 0}))})),
    };
    struct Answer {
        int calls = 0;
        std::string json;
    };
    // The lambda captures nothing, so it can convert to a plain function pointer; the Answer to
    // fill comes in through ctx. The reply is copied by its given length into a string, so the
    // JSON can still be read after the entry has returned.
    const tagmason_reply_callback keep = [](const std::uint8_t *r, std::uint64_t n, const std::uint8_t *,
                                            std::uint64_t, void *ctx) {
        auto *a = static_cast<Answer *>(ctx);
        ++a->calls;
        a->json.assign(reinterpret_cast<const char *>(r), n);
    };
    // Returns a pointer into the text it is given and copies nothing, so the request strings are
    // kept in named variables that outlive the calls.
    auto span = [](std::string_view text) { return reinterpret_cast<const std::uint8_t *>(text.data()); };
    for (const Bytes &t : tags) {
        SCOPED_TRACE(hex(t));
        auto parsed = lib::parse_id3v2_tag(t);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(*parsed->fields.find("comment"), "hi");

        Answer rich;
        // The reply must have arrived by the time the call returns, because the next line already
        // parses it. The same holds for the two entries below.
        tagmason_rich_metadata(t.data(), t.size(), nullptr, 0, keep, &rich);
        auto report = json::parse_object(rich.json);
        ASSERT_TRUE(report) << rich.json;
        EXPECT_EQ(report->find("fields")->get("comment")->as_string(), "hi") << rich.json;
        // The empty texts must not even raise a warning.
        EXPECT_EQ(json::write(*report->find("warnings")), "[]");

        // Asks for version 4 for both tags, so one run starts from v2.3 and the other from a tag
        // that is already v2.4.
        const std::string convert = R"({"__id3":{"version":4}})";
        Answer compat;
        tagmason_compatibility_plan(t.data(), t.size(), span(convert), convert.size(), keep, &compat);
        auto planned = json::parse_object(compat.json);
        ASSERT_TRUE(planned) << compat.json;
        EXPECT_TRUE(planned->find("ok")->as_bool()) << compat.json;
        EXPECT_TRUE(planned->find("ready")->as_bool()) << compat.json;

        const std::string sync = R"({"__id3v1":{"action":"sync","resolutions":{"comment":["first"]}}})";
        Answer review;
        tagmason_secondary_tag_review(t.data(), t.size(), nullptr, 0, span(sync), sync.size(), keep, &review);
        auto reviewed = json::parse_object(review.json);
        ASSERT_TRUE(reviewed) << review.json;
        EXPECT_TRUE(reviewed->find("ok")->as_bool()) << review.json;
        // The comment has to come out as "hi" here too, the same value the direct parse gave.
        EXPECT_EQ(reviewed->find("target")->get("fields")->get("comment")->as_string(), "hi") << review.json;
    }

    // A text that is not empty still needs its mark.
    const Bytes unmarked = tag(3, frame("COMM", cat({B({1}), S("eng"), B({'d', 0, 0, 0, 0xFF, 0xFE, 'h', 0})}), 3));
    // The description is the letter "d" without a mark. The text behind it has one, but a mark
    // doesn't work backwards, so the whole parse fails.
    EXPECT_EQ(lib::parse_id3v2_tag(unmarked).error(), "UTF-16 ID3 text requires a BOM");
}

TEST(Id3Append, SizeFormByVersion) {
    Bytes body(200, 'x');
    Bytes out;
    // A body of 200 bytes shows the difference between the versions: v2.4 writes the size syncsafe
    // as 00 00 01 48, v2.3 as the plain byte C8. Appending adds to what the buffer holds, so it is
    // cleared before the second call. The size leaves out the ten header bytes, hence 210 in all.
    lib::append_frame(out, "PRIV", lib::view(body), 4);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 10), cat({S("PRIV"), B({0, 0, 1, 0x48, 0, 0})}));
    out.clear();
    lib::append_frame(out, "PRIV", lib::view(body), 3);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 10), cat({S("PRIV"), B({0, 0, 0, 0xC8, 0, 0})}));
    EXPECT_EQ(out.size(), 210u);
}

// ffmpeg writes the tag; we parse it, read the fields, and every frame
// serialises back to the bytes ffmpeg wrote.
TEST(Id3FfmpegTags, ParseAndReserialise) {
    lyrotest::TempDir dir;
    auto png = lyrotest::makePng(dir / "cover.png", 8, 6);
    const lyrotest::Bytes png_bytes = lyrotest::readFile(png);
    auto tone = lyrotest::makeAudio(dir / "tone.wav");
    // Both versions are tried because frame sizes are coded differently in them.
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        auto out = dir / ("out" + std::to_string(version) + ".mp3");
        // The two -map options take the audio from the first input and the picture from the
        // second. "-c:v copy" keeps the PNG from being encoded again, which the byte comparison of
        // the picture below relies on. The options with ":s:v" describe the picture, not the song,
        // so its title and comment must not show up as the song's.
        lyrotest::ffmpeg({"-i", tone.string(), "-i", png.string(), "-map", "0", "-map", "1",
                          "-c:a", "libmp3lame", "-c:v", "copy", "-id3v2_version", std::to_string(version),
                          "-metadata", "title=Caf\xC3\xA9 \xF0\x9F\x8E\xB5", "-metadata", "artist=Someone",
                          "-metadata", "comment=A comment", "-metadata:s:v", "title=Album cover",
                          "-metadata:s:v", "comment=Cover (front)", out.string()});
        const lyrotest::Bytes file = lyrotest::readFile(out);
        auto parsed = lib::parse_id3v2_tag(lib::view(file));
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->version, version);
        ASSERT_TRUE(parsed->size);
        // The expected length comes from the fixture's own reading of the file, so the parser is
        // not checked against itself.
        EXPECT_EQ(*parsed->size, lyrotest::leadingId3Length(file));
        // find gives a null pointer for a missing field, so the test has to stop here before the
        // next line dereferences it.
        ASSERT_NE(parsed->fields.find("title"), nullptr);
        EXPECT_EQ(*parsed->fields.find("title"), "Caf\xC3\xA9 \xF0\x9F\x8E\xB5");
        ASSERT_NE(parsed->fields.find("artist"), nullptr);
        EXPECT_EQ(*parsed->fields.find("artist"), "Someone");

        Bytes frames;
        bool saw_picture = false;
        bool saw_comment = false;
        for (const auto &f : parsed->frames) {
            SCOPED_TRACE(f.id);
            // Rebuilding the frame from identifier, body, flags and version must give exactly the
            // stored bytes, which also tests the size coding of each version on real data.
            EXPECT_EQ(compat::serialize_frame(f.id, lib::view(f.body), f.flags, std::uint8_t(version)), f.raw);
            frames.insert(frames.end(), f.raw.begin(), f.raw.end());
            if (f.id == "APIC") {
                saw_picture = true;
                // encoding, "image/png" NUL, type 3, description, the PNG bytes
                ASSERT_GT(f.body.size(), png_bytes.size());
                // The image is the last part of the body, so it is compared from the end, with no
                // need to parse the description before it. The size check above keeps the start of
                // that range inside the body.
                EXPECT_TRUE(std::equal(png_bytes.begin(), png_bytes.end(), f.body.end() - std::ptrdiff_t(png_bytes.size())));
            }
            if (f.id == "COMM" || f.id == "TXXX") {
                // The song's comment may be stored as a COMM frame or as a TXXX frame described as
                // "comment", and either one counts. Only TXXX frames go through the user text
                // decoder; for COMM the parsed field is looked up instead.
                auto user = f.id == "TXXX" ? rich::decode_user_text_frame(f) : lib::Result<rich::UserText>{};
                if (f.id == "TXXX" && user && user->description == "comment") saw_comment = user->value == "A comment";
                if (f.id == "COMM") saw_comment = parsed->fields.find("comment") &&
                                                  *parsed->fields.find("comment") == "A comment";
            }
        }
        EXPECT_TRUE(saw_picture);
        EXPECT_TRUE(saw_comment);
        // The frames fill the tag up to zero padding.
        ASSERT_LE(10 + frames.size(), *parsed->size);
        // The stored frames, joined in order, must match the file from offset 10 on, which shows
        // that none was skipped and nothing lies between them. The length check above keeps the
        // padding range below from running backwards.
        EXPECT_TRUE(std::equal(frames.begin(), frames.end(), file.begin() + 10));
        EXPECT_TRUE(std::all_of(file.begin() + 10 + std::ptrdiff_t(frames.size()),
                                file.begin() + std::ptrdiff_t(*parsed->size), [](std::uint8_t c) { return c == 0; }));
    }
}
