/*
 * Builds TAK streams byte by byte, hands them to the parser through an in-memory stream, and
 * compares the outcome with an exact error sentence or with the offsets in the returned layout.
 * The CRC tests come first, since the block checks rest on that sum. The malformed-stream table
 * then walks the metadata blocks, the last-frame block, the APEv2 footer and header, and the
 * items. The adapter tests run whole edits on a file or on memory and compare the bytes outside
 * the tag with the input. Error sentences are matched in full, so rewording one in the parser
 * breaks these tests.
 */
#include "formats/tak.h"

#include "adapter_call.h"
#include "ape_bytes.h"
#include "core/json.h"
#include "media_fixtures.h"
#include "memory_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace apetest;
using lyrotest::MemoryStream;

// The stream dies when this returns, while the tests go on reading the layout and its items, so
// the result has to own its data.
tak::Result<tak::TakLayout> parse(const Bytes &bytes) {
    MemoryStream m(bytes);
    auto s = m.caller(false);
    return tak::parse_stream(s);
}

// Folds success into the word "ok", so one table column can hold accepted and refused streams
// alike.
std::string parseError(const Bytes &bytes) {
    auto r = parse(bytes);
    return r ? std::string("ok") : r.error();
}

// A helper that returns a value can't use ASSERT, so a reply that is no JSON object is reported
// here and an empty object stands in for it; lookups that follow then find nothing.
json::Object reply(const lyrotest::AdapterReply &r) {
    auto v = json::parse_object(r.reply);
    EXPECT_TRUE(v.has_value()) << r.reply;
    return v ? *v : json::Object();
}

// A missing or non-integer key gives the largest 64-bit value rather than 0, because 0 is a real
// answer here: an emptied tag has apeSize 0.
std::uint64_t u(const json::Object &o, std::string_view key) {
    const json::Value *v = o.find(key);
    return v && v->is_uint() ? v->as_uint() : ~0ULL;
}

TEST(TakCrc, MatchesTheOpenPgpCheckValue) {
    const Bytes check = text("123456789");
    // 0x21CF02 is the published check value of CRC-24/OPENPGP for these nine digits.
    EXPECT_EQ(tak::crc24(check), 0x21CF02u);
    // With no input the register is never shifted, so the result is the start value itself.
    EXPECT_EQ(tak::crc24({}), 0xB704CEu);
}

TEST(TakCrc, StoredLowByteFirstAndCheckedOnlyWhereTheTypeSaysSo) {
    const Bytes payload = text("payload!");
    // The XOR flips the lowest bit of the sum, which leaves a payload of the right length whose
    // CRC is off by one bit.
    Bytes wrong = cat({payload, le(tak::crc24(payload) ^ 1, 3)});
    // The right CRC with its high byte first. A parser that read the three bytes in that order
    // would accept this block, so its refusal proves the low-byte-first order.
    Bytes bigEndian = cat({payload, Bytes{static_cast<std::uint8_t>(tak::crc24(payload) >> 16),
                                          static_cast<std::uint8_t>(tak::crc24(payload) >> 8),
                                          static_cast<std::uint8_t>(tak::crc24(payload))}});
    // The block under test sits between the stream information and the end block, so the rest of
    // the stream is valid and cannot cause the error.
    auto stream = [](const Bytes &extra) { return cat({text("tBaK"), streamInfo(), extra, endBlock(), audio()}); };
    EXPECT_EQ(parseError(stream(block(2, payload))), "ok");
    // The false argument keeps the bytes as given, since the CRC is already in them; without it
    // the helper adds a correct one.
    EXPECT_EQ(parseError(stream(block(2, wrong, false))), "TAK metadata CRC mismatch");
    EXPECT_EQ(parseError(stream(block(2, bigEndian, false))), "TAK metadata CRC mismatch");
    // The same bad bytes that fail in type 2 pass in type 5, so the block type alone decides
    // whether the sum is checked.
    EXPECT_EQ(parseError(stream(block(5, wrong, false))), "ok");
    // Two bytes cannot hold a three-byte CRC. The parser must test the length before it splits the
    // CRC off, and it reports the short block as a mismatch.
    EXPECT_EQ(parseError(stream(block(6, Bytes{1, 2}, false))), "TAK metadata CRC mismatch");
    // A 3-byte payload holds only the CRC of nothing.
    EXPECT_EQ(parseError(stream(block(3, {}))), "ok");
}

TEST(TakParse, RefusesMalformedStreamsWithTheirSentence) {
    Bytes many = text("tBaK");
    // Each pass adds a bare four-byte header: type 8, body length 0. With the end block after them
    // this makes 65,537 headers.
    for (int i = 0; i < 65536; ++i) append(many, Bytes{8, 0, 0, 0});
    append(many, cat({endBlock(), audio()}));
    Bytes manyOk = text("tBaK");
    append(manyOk, streamInfo());
    // One stream information block, 65,534 empty blocks and the end block make exactly 65,536
    // headers, the largest number accepted.
    for (int i = 0; i < 65534; ++i) append(manyOk, Bytes{8, 0, 0, 0});
    append(manyOk, cat({endBlock(), audio()}));

    // An item is a value length, flags, a key, a NUL and the value. This one promises one value
    // byte but stops after the key, so the search for the NUL runs out of item area.
    const Bytes keyless = cat({le(1, 4), le(0, 4), text("Title")});
    // Minimal items with distinct three-byte keys: exactly the item limit, then one more.
    std::vector<Bytes> limitItems;
    const std::string_view alphabet = "0123456789abcdefghijklmnopqrstuvwxyz!#$%&";
    // Counts n in base 41, the length of the alphabet, where 1681 is 41 squared. For n = 1722 the
    // digits are 1, 1 and 0, giving the key "110". The top digit reaches 38 at most, so it stays
    // inside the alphabet.
    for (std::size_t n = 0; limitItems.size() < 65537; ++n) {
        const std::string key{alphabet[n / 1681], alphabet[n / 41 % 41], alphabet[n % 41]};
        // APEv2 reserves "ID3" and "TAG" whatever their case, and either key would end the parse
        // with another error than the item limit. Skipping them is why the loop counts the items
        // and not n.
        if (key != "id3" && key != "tag") limitItems.push_back(item(key, ""));
    }
    // Leaves off the last of the 65,537 items, so the two streams differ by a single item across
    // the limit.
    const Bytes atLimit = takStream(tag({limitItems.begin(), limitItems.end() - 1}));
    const Bytes pastLimit = takStream(tag(limitItems));
    // One stream and the sentence it must give, with "ok" for a stream that parses; the name
    // appears only when a case fails.
    struct Case {
        const char *name;
        Bytes bytes;
        const char *error;
    };
    // Most rows break one thing in an otherwise valid stream. The last-frame rows bracket the
    // audio: 60 + 5 runs past its end, 0 + 63 stops a byte short. Item flags keep the kind in bits
    // 1 and 2, so 6 is kind 3, which is refused, and 4 is kind 2, a locator; 8 sets bit 3, also
    // refused. The item count is tested in both directions, because one too few leaves bytes over
    // and one too many runs out of them.
    const Case cases[] = {
        {"wrong magic", cat({text("tBaX"), streamInfo(), endBlock(), audio()}), "Invalid TAK stream"},
        {"too short", text("tBaK12345"), "Invalid TAK stream"},
        {"no stream information", cat({text("tBaK"), endBlock(), Bytes(4, 1)}), "Missing TAK stream metadata/audio"},
        {"no audio byte", cat({text("tBaK"), streamInfo(), endBlock()}), "Missing TAK stream metadata/audio"},
        {"65,536 blocks before the end", many, "Missing TAK stream metadata/audio"},
        {"65,536 headers with the end", manyOk, "ok"},
        {"header past the end", cat({text("tBaK"), streamInfo(), Bytes{2, 0}}), "Truncated TAK metadata block"},
        {"payload past the end", cat({text("tBaK"), streamInfo(), Bytes{2, 0xFF, 0, 0}, audio(8)}),
         "TAK metadata bounds exceeded"},
        {"end block with payload", cat({text("tBaK"), streamInfo(), Bytes{0, 1, 0, 0}, audio()}),
         "Nonempty TAK end block"},
        {"end block with bit 7", cat({text("tBaK"), streamInfo(), Bytes{0x80, 0, 0, 0}, audio()}), "ok"},
        {"short stream information", cat({text("tBaK"), block(1, Bytes(9, 0)), endBlock(), audio()}),
         "Ambiguous TAK stream information"},
        {"two stream informations", cat({text("tBaK"), streamInfo(), streamInfo(), endBlock(), audio()}),
         "Ambiguous TAK stream information"},
        {"last frame of 10 bytes", cat({text("tBaK"), streamInfo(), block(7, Bytes(7, 0)), endBlock(), audio()}),
         "Invalid TAK last-frame location"},
        {"empty last frame", cat({text("tBaK"), streamInfo(), lastFrame(0, 0), endBlock(), audio()}),
         "Empty TAK last frame"},
        {"last frame past the end", cat({text("tBaK"), streamInfo(), lastFrame(60, 5), endBlock(), audio()}),
         "TAK last frame exceeds stream"},
        {"last frame short of the end", cat({text("tBaK"), streamInfo(), lastFrame(0, 63), endBlock(), audio()}),
         "TAK audio/tag boundary mismatch"},
        {"footer bit 29", takStream(tag({item("Title", "A")}, {.header = false, .footerFlags = 0x20000000u})),
         "Unsupported APEv2 footer"},
        {"65,536 items", atLimit, "ok"},
        {"65,537 items", pastLimit, "Unsupported APEv2 footer"},
        {"footer version", takStream(tag({item("Title", "A")}, {.version = 1000})), "Unsupported APEv2 footer"},
        {"footer size past the stream", takStream(tag({item("Title", "A")}, {.sizeDelta = 1000})),
         "Unsupported APEv2 footer"},
        {"header and footer disagree",
         takStream(cat({frame(40, 2, 0xA0000000u), item("Title", ""), frame(40, 1, 0x80000000u)})),
         "APEv2 header/footer mismatch"},
        {"header missing", takStream(cat({item("Title", "A"), frame(46, 1, 0x80000000u)})),
         "APEv2 header/footer mismatch"},
        {"item length past the area", takStream(tag({cat({le(99, 4), le(0, 4), text("Title"), Bytes{0}, text("A")})})),
         "Ambiguous/truncated APEv2 item"},
        {"key without NUL", takStream(tag({keyless})), "Missing APEv2 key terminator"},
        {"one-byte key", takStream(tag({item("T", "A")})), "Invalid APEv2 key length"},
        {"key not UTF-8", takStream(tag({item("Ti\xFFle", "A")})), "Invalid APEv2 key"},
        {"Artist and ARTIST", takStream(tag({item("Artist", "A"), item("ARTIST", "B")})),
         "Ambiguous/truncated APEv2 item"},
        {"kind 3", takStream(tag({item("Title", "A", 6)})), "Unsupported APEv2 item flags"},
        {"flag bit 3", takStream(tag({item("Title", "A", 8)})), "Unsupported APEv2 item flags"},
        {"text not UTF-8", takStream(tag({item("Title", "\xC3")})), "Invalid APEv2 UTF-8"},
        {"locator not UTF-8", takStream(tag({item("Link", "\xC3", 4)})), "Invalid APEv2 locator"},
        {"reserved key", takStream(tag({item("oggs", "A")})), "key 'oggs' is illegal"},
        {"control character in key", takStream(tag({item("Ti\tle", "A")})), "item key contains invalid characters"},
        {"count one short", takStream(tag({item("Title", "A"), item("Artist", "B")}, {.count = 1})),
         "Unexpected bytes inside APEv2 span"},
        {"count one too many", takStream(tag({item("Title", "A")}, {.count = 2})), "Truncated APEv2 item"},
    };
    for (const Case &c : cases) EXPECT_EQ(parseError(c.bytes), c.error) << c.name;
}

TEST(TakParse, TagBeforeTheAudioStartIsABoundaryMismatch) {
    // An item that begins in an unchecked block and ends in the audio: the
    // key "Ke" ends at the end block's type byte, the value runs on.
    const Bytes itemStart = cat({le(4, 4), le(0, 4), text("Ke")});
    // The 47 in the footer counts 10 bytes of item start, the 4-byte end block, the "x" and the
    // 32-byte footer. The four value bytes are therefore the three zero length bytes of the end
    // block and the "x", so the item itself is well formed.
    const Bytes s = cat({text("tBaK"), streamInfo(), block(8, itemStart, false), endBlock(), text("x"),
                         frame(47, 1, 0)});
    // Only the comparison of the tag's start with the audio's start can catch this stream, as
    // footer and item are consistent in themselves.
    EXPECT_EQ(parseError(s), "TAK audio/tag boundary mismatch");
}

TEST(TakParse, LayoutOffsetsCoverTheTagAndNeverTheTail) {
    const Bytes t = tag({item("Title", "A")});
    {
        const Bytes s = takStream();
        auto l = parse(s);
        ASSERT_TRUE(l);
        // Without a tag the offset still has a meaning: it is the place where a new one would go,
        // here the end of the stream.
        EXPECT_EQ(l->ape_offset, s.size());
        EXPECT_EQ(l->ape_size, 0u);
        EXPECT_FALSE(l->secondary_id3v1_present);
        // No last-frame block was given, so nothing in the stream states where the audio ends.
        EXPECT_FALSE(l->native_audio_end_known);
    }
    {
        const Bytes s = takStream(id3v1());
        auto l = parse(s);
        ASSERT_TRUE(l);
        // An ID3v1 tail is 128 bytes and stays last, so the place for a new tag lies in front of
        // it.
        EXPECT_EQ(l->ape_offset, s.size() - 128);
        EXPECT_EQ(l->ape_size, 0u);
        EXPECT_TRUE(l->secondary_id3v1_present);
    }
    {
        const Bytes s = takStream(cat({t, id3v1()}));
        auto l = parse(s);
        ASSERT_TRUE(l);
        // The order is audio, APE tag, ID3v1 tail. The parser must step over the tail before it
        // looks for the footer, or it would find no tag.
        EXPECT_EQ(l->ape_offset, s.size() - 128 - t.size());
        EXPECT_EQ(l->ape_size, t.size());
        ASSERT_EQ(l->tag.items.size(), 1u);
        EXPECT_EQ(l->tag.items[0].value, "A");
    }
    {
        // 32-byte empty tag without header, 64 with one.
        auto bare = parse(takStream(tag({}, {.header = false, .footerFlags = 0})));
        auto full = parse(takStream(tag({})));
        ASSERT_TRUE(bare && full);
        EXPECT_EQ(bare->ape_size, 32u);
        EXPECT_EQ(full->ape_size, 64u);
        EXPECT_TRUE(full->tag.items.empty());
    }
    {
        // "TAG" at length - 128 inside the last frame is audio.
        Bytes a = audio(200);
        // Index 72 of 200 is exactly 128 bytes before the end, where an ID3v1 tail would begin.
        a[200 - 128] = 'T', a[201 - 128] = 'A', a[202 - 128] = 'G';
        // The last frame starts at 150 and is 50 bytes long, so it ends at 200, the end of the
        // audio. That known end outranks the "TAG" letters.
        const Bytes s = cat({text("tBaK"), streamInfo(), lastFrame(150, 50), endBlock(), a});
        auto l = parse(s);
        ASSERT_TRUE(l) << l.error();
        EXPECT_FALSE(l->secondary_id3v1_present);
        EXPECT_TRUE(l->native_audio_end_known);
        // The end is counted from the start of the stream, not from the start of the audio.
        EXPECT_EQ(l->native_audio_end, s.size());
        EXPECT_EQ(l->ape_offset, s.size());
    }
    {
        // Footer bit 30 is accepted.
        auto l = parse(takStream(tag({item("Title", "A")}, {.footerFlags = 0xC0000000u})));
        ASSERT_TRUE(l) << l.error();
    }
}

TEST(TakParse, StreamFailuresPassOnTheirSentence) {
    MemoryStream m(takStream(tag({item("Title", "A")})));
    int reads = 0;
    // Returning 0 lets the call go ahead and -1 refuses it. The count rises only for reads, and
    // only the third is refused: a parser that tried again would succeed and fail this test.
    m.fault = [&](const lyrotest::StreamCall &c) -> std::int64_t {
        return c.op == CALLER_STREAM_READ && ++reads == 3 ? -1 : 0;
    };
    auto s = m.caller(false);
    auto r = tak::parse_stream(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Caller stream operation failed or was cancelled");
    EXPECT_EQ(m.count(stream::Op::Write), 0u);
}

TEST(TakAdapter, EditKeepsUntouchedItemsAndTheAudioAndFfprobeReadsIt) {
    lyrotest::TempDir dir;
    const auto path = dir / "built.tak";
    const Bytes oldTag = tag({item("Title", "Old"), item("Artist", "Band")});
    const Bytes before = takStream(oldTag);
    lyrotest::writeFile(path, before);
    // Nothing follows the tag in this stream, so its start is the file length less the tag length.
    const std::uint64_t oldOffset = before.size() - oldTag.size();

    json::Object described = reply(lyrotest::callAdapterOnFile(path));
    EXPECT_EQ(u(described, "apeOffset"), oldOffset);
    EXPECT_EQ(u(described, "apeSize"), oldTag.size());
    // The layout keys come last.
    ASSERT_GE(described.size(), 5u);
    // The last four keys describe the layout, from apeOffset to secondaryId3v1Present. A key added
    // after or among them breaks this check.
    EXPECT_EQ(described.members()[described.size() - 4].key, "apeOffset");
    EXPECT_EQ(described.members().back().key, "secondaryId3v1Present");

    // Artist is left out of the plan on purpose: a field that is not named must survive the edit.
    json::Object edited = reply(lyrotest::callAdapterOnFile(path, R"({"title":"New","__custom":{"MYTAG":["x"]}})"));
    ASSERT_TRUE(edited.contains("ok")) << json::write(edited);
    const Bytes after = lyrotest::readFile(path);
    // Compares everything before the old tag byte for byte, metadata blocks as well as audio.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(oldOffset), after.begin()));
    EXPECT_EQ(u(edited, "apeOffset"), oldOffset);
    // The new tag must reach the end of the file; a leftover from the old one would make the sum
    // too small.
    EXPECT_EQ(u(edited, "apeOffset") + u(edited, "apeSize"), after.size());
    EXPECT_EQ(std::string(after.begin() + static_cast<std::ptrdiff_t>(oldOffset),
                          after.begin() + static_cast<std::ptrdiff_t>(oldOffset) + 8),
              "APETAGEX");
    // Header flags 0xE0000000, footer flags 0xC0000000.
    EXPECT_EQ(Bytes(after.begin() + static_cast<std::ptrdiff_t>(oldOffset) + 20,
                    after.begin() + static_cast<std::ptrdiff_t>(oldOffset) + 24),
              le(0xE0000000u, 4));
    // The flags lie 20 bytes into the 32-byte footer, so they start 12 bytes before the end, with
    // 8 reserved bytes after them.
    EXPECT_EQ(Bytes(after.end() - 12, after.end() - 8), le(0xC0000000u, 4));

    const json::Array &raw = edited.find("raw")->as_array();
    // Untouched items keep their place at the front, the changed field follows, and the custom
    // item comes last.
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(raw[0].get("key")->as_string(), "Artist");
    EXPECT_EQ(raw[1].get("key")->as_string(), "Title");
    EXPECT_EQ(raw[2].get("key")->as_string(), "MYTAG");

    const std::string probed = lyrotest::probeFormatTags(path);
    EXPECT_NE(probed.find("Title=New"), std::string::npos) << probed;
    EXPECT_NE(probed.find("Artist=Band"), std::string::npos) << probed;
    EXPECT_NE(probed.find("MYTAG=x"), std::string::npos) << probed;
}

TEST(TakAdapter, NewTagGoesBeforeTheId3v1TailAndAnEmptiedTagLeavesNoBytes) {
    const Bytes tail = id3v1();
    const Bytes before = takStream(tail);
    MemoryStream m(before);
    json::Object edited = reply(lyrotest::callAdapter(m, R"({"title":"T"})"));
    ASSERT_TRUE(edited.contains("ok")) << json::write(edited);
    EXPECT_EQ(u(edited, "apeOffset"), before.size() - 128);
    EXPECT_TRUE(edited.find("secondaryId3v1Present")->as_bool());
    EXPECT_EQ(u(edited, "apeOffset") + u(edited, "apeSize") + 128, m.data.size());
    Bytes titled = tail;
    // Byte 3 is the first of the title field, right after the "TAG" letters, and a title of one
    // letter changes nothing more.
    titled[3] = 'T'; // the tail follows the title
    EXPECT_TRUE(std::equal(titled.begin(), titled.end(), m.data.end() - 128));
    EXPECT_TRUE(std::equal(before.begin(), before.end() - 128, m.data.begin()));

    // Removing the only item removes header and footer too; the tail moves up
    // with its title cleared.
    json::Object emptied = reply(lyrotest::callAdapter(m, R"({"title":""})"));
    ASSERT_TRUE(emptied.contains("ok")) << json::write(emptied);
    Bytes cleared = before;
    // The second edit ran on the output of the first, so the whole stream must be back to its
    // first length, with no title letter left in the tail.
    cleared[before.size() - 128 + 3] = 0;
    EXPECT_EQ(m.data, cleared);
    EXPECT_EQ(u(emptied, "apeSize"), 0u);
}

TEST(TakAdapter, AudioThatWouldReadAsAnId3v1TailAfterTheEditIsRefusedUnwritten) {
    // The new tag (header, one 15-byte item, footer: 79 bytes) pushes "TAG"
    // in the audio to 128 bytes before the new end.
    Bytes a = audio(100);
    // "TAG" starts 49 bytes before the old end. The edit adds 32 + 15 + 32 = 79 bytes, and 49 + 79
    // = 128.
    const std::size_t at = a.size() - 49;
    a[at] = 'T', a[at + 1] = 'A', a[at + 2] = 'G';
    const Bytes before = takStream({}, a);
    // Confirms that the input is valid and shows no tail yet, so the refusal below can come only
    // from what the edit would create.
    ASSERT_TRUE(parse(before));
    ASSERT_FALSE(parse(before)->secondary_id3v1_present);
    MemoryStream m(before);
    const json::Object r = reply(lyrotest::callAdapter(m, R"({"title":"T"})"));
    ASSERT_TRUE(r.find("error")) << json::write(r);
    // Written, the file would read with its tag hidden behind a false tail.
    EXPECT_EQ(r.find("error")->as_string(), "Edited APE tag would end where an ID3v1 tail is read");
    EXPECT_EQ(m.data, before);
}

} // namespace
