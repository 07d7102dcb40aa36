/*
 * Exercises reading and editing of the MP4 item list, mostly through the adapter: a JSON plan goes
 * in, a JSON report or error comes back, and the file bytes are checked afterwards. The byte
 * builders nest to form small MP4 files held in a MemoryStream, while files made by ffmpeg go
 * through the path-based calls and are judged by outside readers. Two properties recur throughout:
 * a refused edit leaves the file byte-identical, and an accepted one leaves the stored chunk
 * offsets pointing at the same audio. A few tests skip the adapter and call the list reader, the
 * name check, the describer or the offset shifter directly.
 */
#include "formats/ilst.h"
#include "formats/mp4_boxes.h"

#include "adapter_call.h"
#include "media_fixtures.h"
#include "memory_stream.h"
#include "taglib_judge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using lyrotest::Bytes;
using lyrotest::MemoryStream;
namespace fs = std::filesystem;

// --- byte builders -------------------------------------------------------

void putBe(Bytes &out, std::uint64_t v, int bytes) {
    // Takes the low bytes of v from the most significant down, so putBe(out, 0x010C, 2) appends 01
    // then 0C. Higher bytes that do not fit the width are dropped silently.
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A literal converted to string_view ends at its first zero byte, so zero bytes written inside a
// literal do not reach the result.
Bytes str(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The size field counts its own 8-byte header, so an empty box has size 8. The type must be
// exactly four bytes, since nothing here pads or checks it.
Bytes box(std::string_view type, const Bytes &content) {
    Bytes out;
    putBe(out, 8 + content.size(), 4);
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// The payload follows a 4-byte type code and a 4-byte locale, so a data box is 16 bytes longer
// than its payload. The locale stays 0 except where a test wants the file flagged.
Bytes data(std::uint32_t code, const Bytes &payload, std::uint32_t locale = 0) {
    Bytes c;
    putBe(c, code, 4);
    putBe(c, locale, 4);
    c.insert(c.end(), payload.begin(), payload.end());
    return box("data", c);
}

// The mean and name boxes each carry four zero bytes of version and flags before their text. The
// values argument is one or more finished data boxes, appended as they are.
Bytes freeform(std::string_view mean, std::string_view name, const Bytes &values) {
    return box("----", cat({box("mean", cat({Bytes(4, 0), str(mean)})), box("name", cat({Bytes(4, 0), str(name)})),
                            values}));
}

Bytes hdlr() {
    // The handler type sits at content offset 8, after four bytes of version and flags and four
    // reserved bytes. The 8 copied bytes fill offsets 8 to 15 and the rest stays zero.
    Bytes c(25, 0);
    std::memcpy(c.data() + 8, "mdirappl", 8);
    return box("hdlr", c);
}

// The four version and flags bytes come before the first child, so children start 12 bytes into
// the box, not 8.
Bytes metaBox(const Bytes &children) { return box("meta", cat({Bytes(4, 0), children})); }

// ftyp, a moov with one chunk-offset table pointing into the mdat, and the
// udta given (or none).
Bytes mp4File(const std::optional<Bytes> &udta, bool moovFirst = true) {
    const Bytes ftyp = box("ftyp", cat({str("M4A "), Bytes(4, 0), str("M4A isom")}));
    const Bytes media = str("AUDIO-PAYLOAD-0123456789");
    // The chunk offset always takes four bytes, so the length of the moov does not depend on its
    // value. That allows one build with 0 just to measure it and a second with the real offset.
    auto build = [&](std::uint32_t chunkOffset) {
        Bytes stco(4, 0);
        putBe(stco, 1, 4);
        putBe(stco, chunkOffset, 4);
        const Bytes trak = box("trak", box("mdia", box("minf", box("stbl", box("stco", stco)))));
        return box("moov", cat({trak, udta.value_or(Bytes{})}));
    };
    const std::size_t moovLen = build(0).size();
    // The final 8 skips the mdat header, so the offset names the first audio byte. Without a udta
    // the ftyp is 24 bytes and the moov 60, giving 24 + 60 + 8 = 92 here and 24 + 8 = 32 when the
    // moov comes last.
    if (moovFirst) return cat({ftyp, build(static_cast<std::uint32_t>(ftyp.size() + moovLen + 8)), box("mdat", media)});
    return cat({ftyp, box("mdat", media), build(static_cast<std::uint32_t>(ftyp.size() + 8))});
}

Bytes udtaWith(const Bytes &items) { return box("udta", metaBox(cat({hdlr(), box("ilst", items)}))); }

// The chunk offset stored in the file's stco, and the bytes it points at.
std::string chunkAt(const Bytes &file) {
    // Searches for the raw letters instead of walking boxes, so the check does not lean on the
    // code under test. Failures come back as text, which then shows up in the caller's comparison.
    for (std::size_t i = 0; i + 4 <= file.size(); ++i)
        if (std::memcmp(file.data() + i, "stco", 4) == 0) {
            // From the type letters, 4 bytes of type, 4 of version and flags and 4 of entry count
            // lead to the first entry, hence 12.
            const std::uint8_t *p = file.data() + i + 12;
            const std::size_t off = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
            // 13 is the length of "AUDIO-PAYLOAD", the part of the media text that callers compare
            // with.
            if (off + 13 > file.size()) return "out of range";
            return std::string(reinterpret_cast<const char *>(file.data() + off), 13);
        }
    return "no stco";
}

// Only the 8-byte PNG signature is real and the rest is filler up to 40 bytes, so this serves for
// kind detection and byte comparison but not for decoding.
const Bytes kPng = [] {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    b.resize(40, 7);
    return b;
}();
// The same idea for JPEG: four leading marker bytes, then filler up to 30. Its length and filler
// differ from the PNG's, so swapped pictures would be noticed.
const Bytes kJpeg = [] {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0};
    b.resize(30, 9);
    return b;
}();

// The items of the exactness file, each as stored.
std::vector<Bytes> richItems() {
    Bytes utf16;
    // Each ASCII letter becomes two bytes, high byte first: 'W' is stored as 00 57.
    for (char c : std::string("Wide")) putBe(utf16, static_cast<std::uint8_t>(c), 2);
    // The literal for the comment code is split because 'c' is a hex digit and would otherwise be
    // swallowed by the \xA9 escape; 'n' is not, so the title needs no split. The tempo bytes FF FB
    // are 65531 unsigned and -5 as a signed 16-bit number. Tests refer to these items by index, so
    // their order matters.
    return {
        box("\xA9nam", data(1, str("T\xC3\xAFtle"))),
        box("\xA9" "cmt", cat({data(1, str("first")), data(2, utf16)})),
        box("tmpo", data(21, {0xFF, 0xFB})),
        freeform("org.example", "NOTE", data(1, str("kept"))),
        box("covr", cat({data(14, kPng), data(13, kJpeg)})),
        box("trkn", data(0, {0, 0, 0, 3, 0, 12, 0, 0})),
        box("gnre", data(0, {0, 8})),
    };
}

// Unparsable text is recorded as a test failure, and an empty object is returned so that the test
// can carry on. Lookups in it then find nothing, so callers must not follow them blindly.
json::Object parseReply(const std::string &reply) {
    auto v = json::parse_object(reply);
    EXPECT_TRUE(v.has_value()) << reply;
    return v ? *v : json::Object{};
}

std::string errorOf(const std::string &reply) {
    auto o = parseReply(reply);
    const json::Value *e = o.find("error");
    // A reply without an error yields a text that matches no expected sentence and contains the
    // whole reply, so an edit accepted by mistake explains itself in the output.
    return e && e->is_string() ? std::string(e->as_string()) : "(no error) " + reply;
}

// Follows each lookup without a null check, so the report must hold a "fields" object with this
// key as a string. An error reply has to be ruled out first.
std::string field(const json::Object &report, std::string_view key) {
    return std::string(report.find("fields")->as_object().find(key)->as_string());
}

bool contains(const json::Array &a, std::string_view s) {
    for (const json::Value &v : a)
        if (v.is_string() && v.as_string() == s) return true;
    return false;
}

// Parses the list straight from the stream without the adapter, so stored items can be compared
// value by value. A read failure is recorded and gives an empty list.
ilst::ItemList itemsOf(MemoryStream &m) {
    stream::CallerStream cs = m.caller(false);
    auto items = ilst::read_item_list(cs);
    EXPECT_TRUE(items.has_value()) << (items ? "" : items.error());
    return items ? *items : ilst::ItemList{};
}

// --- real files from ffmpeg, judged by ffmpeg ------------------------------

class FfmpegM4a : public ::testing::TestWithParam<bool> {};

// The steps build on one another in a single file: describe, small edit, large growth, shrink,
// then a cover. Each edit starts from the layout the previous one left behind.
TEST_P(FfmpegM4a, DescribeEditAndMoveKeepAudioAndOffsets) {
    lyrotest::TempDir dir;
    std::vector<std::string> extra = {"-c:a", "aac", "-metadata", "title=T", "-metadata", "artist=A",
                                      "-metadata", "track=3/12"};
    // The faststart flag makes ffmpeg put the moov ahead of the media, the layout in which growth
    // can push the audio along.
    if (GetParam()) extra.insert(extra.end(), {"-movflags", "+faststart"});
    const fs::path f = lyrotest::makeAudio(dir / "song.m4a", extra);
    // Hash of the audio before any edit. Every later step is compared with this one value, so
    // damage at any stage shows.
    const std::string md5 = lyrotest::audioMd5(f);
    ASSERT_FALSE(md5.empty());

    json::Object before = parseReply(lyrotest::callAdapterOnFile(f).reply);
    ASSERT_EQ(json::Value(true), *before.find("ok")) << json::write(before);
    EXPECT_EQ("T", field(before, "title"));
    EXPECT_EQ("3/12", field(before, "track"));
    EXPECT_FALSE(contains(before.find("writableFields")->as_array(), "publisher"));
    const json::Array &raw = before.find("raw")->as_array();
    ASSERT_FALSE(raw.empty());
    for (const json::Value &r : raw) EXPECT_TRUE(r.as_object().contains("dataTypes"));

    // The artist is left out of the plan on purpose; the check below that it still reads "A" shows
    // that unnamed fields survive an edit.
    auto reply = lyrotest::callAdapterOnFile(f, R"({"title":"New","track":"5/12","__custom":{"MYTAG":["v"]}})");
    json::Object after = parseReply(reply.reply);
    ASSERT_EQ(json::Value(true), *after.find("ok")) << reply.reply;
    EXPECT_EQ("New", lyrotest::probeTag(f, "title"));
    EXPECT_EQ("5/12", lyrotest::probeTag(f, "track"));
    EXPECT_EQ("v", lyrotest::probeTag(f, "MYTAG"));
    EXPECT_EQ("A", lyrotest::probeTag(f, "artist"));
    EXPECT_TRUE(lyrotest::decodesCleanly(f));
    EXPECT_EQ(md5, lyrotest::audioMd5(f));
    // The reply to an edit must equal a fresh description, so it reports what is really in the
    // file and not what the plan asked for.
    EXPECT_EQ(after, parseReply(lyrotest::callAdapterOnFile(f).reply));

    // Larger than the padding left behind: the movie grows and, when it comes
    // first, the media data moves and every chunk offset must follow.
    const std::string longComment(3000, 'c');
    reply = lyrotest::callAdapterOnFile(f, R"({"comment":")" + longComment + R"("})");
    ASSERT_EQ(json::Value(true), *parseReply(reply.reply).find("ok")) << reply.reply;
    EXPECT_EQ(longComment, lyrotest::probeTag(f, "comment"));
    EXPECT_TRUE(lyrotest::decodesCleanly(f));
    EXPECT_EQ(md5, lyrotest::audioMd5(f));

    // Shrinking back fits in place with a free box; nothing moves.
    const auto sizeBefore = fs::file_size(f);
    reply = lyrotest::callAdapterOnFile(f, R"({"comment":""})");
    ASSERT_EQ(json::Value(true), *parseReply(reply.reply).find("ok")) << reply.reply;
    EXPECT_EQ(sizeBefore, fs::file_size(f));
    EXPECT_EQ("", lyrotest::probeTag(f, "comment"));
    EXPECT_EQ(md5, lyrotest::audioMd5(f));

    // A cover: ffmpeg shows it as an attached picture stream.
    const std::string png = plan::base64_encode(lyrotest::readFile(lyrotest::makePng(dir / "cover.png", 64, 64)));
    reply = lyrotest::callAdapterOnFile(
        f, R"({"__artwork":[{"mime":"image/png","type":0,"description":"","data":")" + png + R"("}]})");
    ASSERT_EQ(json::Value(true), *parseReply(reply.reply).find("ok")) << reply.reply;
    // The audio is a stream too, so the output lists several codecs and is searched for png
    // instead of being compared whole.
    auto streams = lyrotest::ffprobe({"-show_entries", "stream=codec_name", "-of", "csv=p=0", f.string()});
    EXPECT_NE(std::string::npos, streams.out.find("png")) << streams.out;
    EXPECT_TRUE(lyrotest::decodesCleanly(f));
    EXPECT_EQ(md5, lyrotest::audioMd5(f));
    EXPECT_EQ(parseReply(reply.reply), parseReply(lyrotest::callAdapterOnFile(f).reply));
}

// Bool() supplies false and then true, which matches the order in the suite name: moov last, then
// moov first.
INSTANTIATE_TEST_SUITE_P(MoovLastAndFirst, FfmpegM4a, ::testing::Bool());

// --- item exactness -------------------------------------------------------

TEST(IlstItems, UnrelatedEditKeepsEveryItemValueByValueAndInOrder) {
    const std::vector<Bytes> stored = richItems();
    Bytes items;
    for (const Bytes &b : stored) items.insert(items.end(), b.begin(), b.end());
    for (bool moovFirst : {true, false}) {
        MemoryStream m(mp4File(udtaWith(items), moovFirst));
        // Parsed before the edit, so the comparison below sets what was read earlier against what
        // is read afterwards.
        const ilst::ItemList original = itemsOf(m);
        ASSERT_EQ(stored.size(), original.size());
        // Item 1 is the comment, whose second value was written with type code 2; it must keep its
        // encoding and not be turned into UTF-8.
        EXPECT_EQ(ilst::IlstValue::Kind::Utf16, original[1].values[1].kind);
        EXPECT_EQ(-5, original[2].values[0].number);
        EXPECT_EQ(ilst::IlstValue::Kind::Other, original[6].values[0].kind); // gnre stays as stored

        auto reply = lyrotest::callAdapter(m, R"({"artist":"Someone"})");
        json::Object report = parseReply(reply.reply);
        ASSERT_EQ(json::Value(true), *report.find("ok")) << reply.reply;
        EXPECT_EQ("AUDIO-PAYLOAD", chunkAt(m.data));

        const ilst::ItemList now = itemsOf(m);
        // The new artist adds exactly one item, making 8. The loop then compares the first 7
        // positions, so the addition has to come after all the stored items.
        ASSERT_EQ(stored.size() + 1, now.size());
        for (std::size_t i = 0; i < stored.size(); ++i) {
            EXPECT_EQ(original[i], now[i]) << i;
            // Equal parsed values could still render differently, so the rendered bytes are also
            // held against the bytes the builders produced.
            EXPECT_EQ(stored[i], ilst::render_item(now[i])) << "bytes of item " << i;
        }
        EXPECT_EQ("----:org.example:NOTE", report.find("custom")->as_array()[0].as_object().find("key")->as_string());
        const json::Array &art = report.find("artwork")->as_array();
        ASSERT_EQ(2u, art.size());
        EXPECT_EQ("image/png", art[0].as_object().find("mime")->as_string());
        EXPECT_EQ("image/jpeg", art[1].as_object().find("mime")->as_string());
    }
}

TEST(IlstItems, MissingContainersAreCreatedAndChunkOffsetsFollow) {
    for (bool moovFirst : {true, false}) {
        MemoryStream m(mp4File(std::nullopt, moovFirst));
        // The file starts without udta, meta or ilst, so this edit has to build the whole chain.
        // With the moov first, that growth moves the mdat and the stored offset must be rewritten.
        auto reply = lyrotest::callAdapter(m, R"({"title":"Made","bpm":"120","disc":"1/2"})");
        json::Object report = parseReply(reply.reply);
        ASSERT_EQ(json::Value(true), *report.find("ok")) << reply.reply;
        EXPECT_EQ("Made", field(report, "title"));
        EXPECT_EQ("120", field(report, "bpm"));
        EXPECT_EQ("1/2", field(report, "disc"));
        EXPECT_EQ("AUDIO-PAYLOAD", chunkAt(m.data));
        // The padding left behind takes the next small edit in place.
        const std::size_t size = m.data.size();
        reply = lyrotest::callAdapter(m, R"({"title":"Made again"})");
        ASSERT_EQ(json::Value(true), *parseReply(reply.reply).find("ok")) << reply.reply;
        EXPECT_EQ(size, m.data.size());
        EXPECT_EQ("AUDIO-PAYLOAD", chunkAt(m.data));
    }
}

TEST(IlstItems, FreeSpaceAfterTheMovieTakesTheGrowthAndNothingMoves) {
    const Bytes ftyp = box("ftyp", cat({str("M4A "), Bytes(4, 0)}));
    const Bytes udta = udtaWith(box("\xA9nam", data(1, str("Old"))));
    auto moov = [&](std::uint32_t chunkOffset) {
        Bytes stco(4, 0);
        putBe(stco, 1, 4);
        putBe(stco, chunkOffset, 4);
        return box("moov", cat({box("trak", box("mdia", box("minf", box("stbl", box("stco", stco))))), udta}));
    };
    const Bytes gap = box("free", Bytes(3000, 0));
    // The gap lies between the moov and the mdat, so its 3008 bytes count towards the chunk offset
    // along with the ftyp, the moov and the 8-byte mdat header.
    const auto at = static_cast<std::uint32_t>(ftyp.size() + moov(0).size() + gap.size() + 8);
    const Bytes file = cat({ftyp, moov(at), gap, box("mdat", str("AUDIO-PAYLOAD-0123456789"))});
    MemoryStream m(file);
    const std::string title(1500, 't'); // more than the 1,024 bytes of padding
    auto reply = lyrotest::callAdapter(m, R"({"title":")" + title + R"("})");
    ASSERT_EQ(json::Value(true), *parseReply(reply.reply).find("ok")) << reply.reply;
    EXPECT_EQ(file.size(), m.data.size());
    // The mdat is the last 32 bytes: an 8-byte header and 24 bytes of media text. Equal file sizes
    // alone would not show that it stayed in place.
    EXPECT_TRUE(std::equal(file.end() - 32, file.end(), m.data.end() - 32)); // the mdat did not move
    EXPECT_EQ("AUDIO-PAYLOAD", chunkAt(m.data));
    EXPECT_EQ(title, field(parseReply(lyrotest::callAdapter(m).reply), "title"));
}

// ---- A 200 MB free box through a file-backed stream: bounded work. ----

std::uint32_t be32At(const Bytes &b, std::size_t at) {
    // Reads four bytes without a bounds check, so at + 4 must not pass the end.
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void setBe32(Bytes &b, std::size_t at, std::uint64_t v) {
    // Writes the low 32 bits with shifts of 24, 16, 8 and 0. A sum above 32 bits would be cut off,
    // so callers have to keep box sizes below 4 GiB.
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The offset of the first child of `type` in [start, end).
std::size_t childAt(const Bytes &b, std::size_t start, std::size_t end, std::string_view type) {
    // Steps from box to box by the 32-bit size field, so it suits only files with plain sizes: a
    // size of 0 would not advance at all. The range must start at a box header, past the parent's
    // own header.
    for (std::size_t at = start; at + 8 <= end; at += be32At(b, at))
        if (std::memcmp(b.data() + at + 4, type.data(), 4) == 0) return at;
    return std::string::npos;
}

TEST(IlstBounds, AFreeBoxOf200MbTakesATitleEditReadingAndWritingLittle) {
    lyrotest::TempDir dir;
    const Bytes m4a = lyrotest::readFile(lyrotest::makeAudio(dir / "src.m4a", {"-c:a", "aac", "-metadata", "title=Old"}));
    const std::size_t moov = childAt(m4a, 0, m4a.size(), "moov");
    // The test depends on the moov being last: a large box added inside or after it then moves no
    // media, and the chunk offsets stay right without any patching.
    ASSERT_EQ(moov + be32At(m4a, moov), m4a.size()) << "ffmpeg puts the movie last";
    const std::size_t udta = childAt(m4a, moov + 8, m4a.size(), "udta");
    const std::size_t meta = childAt(m4a, udta + 8, udta + be32At(m4a, udta), "meta");
    // The search starts at 12 because a meta box has four version and flags bytes after its 8-byte
    // header.
    const std::size_t ilst = childAt(m4a, meta + 12, meta + be32At(m4a, meta), "ilst");
    ASSERT_NE(ilst, std::string::npos);
    // The whole size of the free box, header included. It fits a 32-bit size field, so no 64-bit
    // box header is needed.
    constexpr std::uint64_t kFree = 200000000;
    Bytes freeHeader(8, 0);
    setBe32(freeHeader, 0, kFree);
    std::memcpy(freeHeader.data() + 4, "free", 4);

    // The first case puts the free box inside the meta, directly after the ilst, so three
    // enclosing sizes must grow. The second puts it at top level, where no container encloses it.
    struct Case {
        const char *name;
        std::size_t insertAt; // the free box goes here; its body is a hole
        std::vector<std::size_t> grown; // containers whose size takes the free box
    } cases[] = {
        {"beside the ilst", ilst + be32At(m4a, ilst), {moov, udta, meta}},
        {"after the movie", m4a.size(), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes head(m4a.begin(), m4a.begin() + std::ptrdiff_t(c.insertAt));
        // The containers all start before the insertion point, so their size fields lie within
        // head. Sizes are read from the untouched source, so a moov of 1000 bytes becomes
        // 200001000 in each case without adding up across cases.
        for (std::size_t at : c.grown) setBe32(head, at, be32At(m4a, at) + kFree);
        head.insert(head.end(), freeHeader.begin(), freeHeader.end());
        const Bytes rest(m4a.begin() + std::ptrdiff_t(c.insertAt), m4a.end());
        const fs::path f = dir / "free.m4a";
        // The remainder starts kFree bytes after the insertion point because kFree already
        // includes the free header. Only the given pieces are real data, which keeps the test file
        // cheap to create.
        lyrotest::writeSparse(f, {{0, head}, {c.insertAt + kFree, rest}}, m4a.size() + kFree);
        const std::string md5 = lyrotest::audioMd5(f);
        ASSERT_EQ(lyrotest::probeTag(f, "title"), "Old");

        const lyrotest::CountedReply r = lyrotest::callAdapterCounting(f, R"({"title":"New"})");
        ASSERT_EQ(json::Value(true), *parseReply(r.reply.reply).find("ok")) << r.reply.reply;
        // The limit of 1 MiB is about half a percent of the free box, so copying or scanning its
        // body would fail the check. Writing is held to the same limit.
        EXPECT_LT(r.bytesRead, 1u << 20);
        EXPECT_LT(r.bytesWritten, 1u << 20);
        // An unchanged length shows that the free box absorbed the edit and that the file was
        // neither extended nor compacted.
        EXPECT_EQ(fs::file_size(f), m4a.size() + kFree);
        EXPECT_EQ(lyrotest::probeTag(f, "title"), "New");
        // A second reader, independent of ffmpeg, has to find the new title too. The doubled
        // backslash leaves the escape for Python to interpret.
        const auto py = lyrotest::python3("import sys, mutagen.mp4\nprint(mutagen.mp4.MP4(sys.argv[1])['\\xa9nam'][0])",
                                          {f.string()});
        EXPECT_EQ(py.out, "New\n") << py.err;
        EXPECT_EQ(lyrotest::audioMd5(f), md5);
    }
}

TEST(IlstItems, Co64OffsetsPastTheChangeMove) {
    Bytes co64(4, 0);
    putBe(co64, 2, 4);
    putBe(co64, 100, 8);
    // This offset does not fit in 32 bits, so the test fails if the 8-byte entries are handled as
    // 4-byte ones.
    putBe(co64, 5000000000ULL, 8);
    Bytes moov = box("moov", box("trak", box("mdia", box("minf", box("stbl", box("co64", co64))))));
    // With the change at 200 and a shift of 16, the entry 100 lies before it and stays, while
    // 5000000000 becomes 5000000016. The table is patched inside the moov bytes, whose length does
    // not change.
    ASSERT_TRUE(mp4_boxes::shift_chunk_offsets(moov, 200, 16));
    Bytes expected(4, 0);
    putBe(expected, 2, 4);
    putBe(expected, 100, 8);
    putBe(expected, 5000000016ULL, 8);
    EXPECT_EQ(box("moov", box("trak", box("mdia", box("minf", box("stbl", box("co64", expected)))))), moov);
}

TEST(IlstItems, FragmentedFileThatWouldMoveIsRefusedUnchanged) {
    // The moov comes first, with no udta and no free space behind it, so adding a title has to
    // move the media. That is the situation in which a fragmented file must be refused.
    Bytes file = mp4File(std::nullopt, true);
    // An mvex in the moov marks a fragmented movie.
    MemoryStream probe(file);
    stream::CallerStream cs = probe.caller(false);
    auto layout = mp4_boxes::locate(cs);
    ASSERT_TRUE(layout && layout->moov);
    Bytes fragmented(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(layout->moov->offset));
    // Skips the 8-byte moov header, because box() below writes a new one whose size includes the
    // added mvex.
    Bytes moovContent(file.begin() + static_cast<std::ptrdiff_t>(layout->moov->offset + 8),
                      file.begin() + static_cast<std::ptrdiff_t>(layout->moov->end));
    fragmented = cat({fragmented, box("moov", cat({moovContent, box("mvex", Bytes(8, 0))})),
                      Bytes(file.begin() + static_cast<std::ptrdiff_t>(layout->moov->end), file.end())});
    MemoryStream m(fragmented);
    auto reply = lyrotest::callAdapter(m, R"({"title":"x"})");
    EXPECT_EQ("failed to write Mp4 file", errorOf(reply.reply));
    EXPECT_EQ(fragmented, m.data);
}

TEST(IlstItems, NothingIsAppendedBehindAChildThatRunsToItsParentsEnd) {
    // The last child of the moov has size 0: a udta appended after it would
    // become part of that child and never be found again.
    Bytes openChild = {0, 0, 0, 0, 'x', 'y', 'z', 'w', 1, 2, 3};
    // The mdat stands before the moov, so growth would move no media here; what stands in the way
    // is the open-ended last child.
    const Bytes file = cat({box("ftyp", str("M4A \0\0\0\0")), box("mdat", str("AUDIO")),
                            box("moov", cat({box("mvhd", Bytes(8, 0)), openChild}))});
    MemoryStream m(file);
    EXPECT_EQ("failed to write Mp4 file", errorOf(lyrotest::callAdapter(m, R"({"title":"x"})").reply));
    EXPECT_EQ(file, m.data);
}

// --- refusals -------------------------------------------------------------

TEST(IlstPlan, RefusalsLeaveTheFileByteIdentical) {
    Bytes items = cat({box("\xA9nam", data(1, str("Old"))), box("tmpo", data(21, {0, 90})),
                       box("covr", data(14, kPng))});
    const Bytes file = mp4File(udtaWith(items));
    lyrotest::TempDir dir;
    const std::string png = plan::base64_encode(lyrotest::readFile(lyrotest::makePng(dir / "p.png")));
    const std::string pic = R"({"mime":"image/png","type":3,"description":"","data":")" + png + R"("})";
    struct Case {
        std::string plan, error;
    };
    const std::vector<Case> cases = {
        {R"([1])", "Edits must be an object"},
        {R"({"__lyrics":"x","title":1})", "Unknown metadata field"},
        {R"({"__values":[]})", "__values must be an object"},
        {R"({"title":1})", "Fields must be strings"},
        {R"({"track":"5/"})", "MP4 totals must be 0\u201365535"},
        {R"({"track":"/12"})", "MP4 numeric values must be 0\u201365535"},
        {R"({"track":"-1"})", "MP4 numeric values must be 0\u201365535"},
        {R"({"track":"65536"})", "MP4 numeric values must be 0\u201365535"},
        {R"({"track":"   "})", "MP4 numeric values must be 0\u201365535"},
        {R"({"bpm":"120/2"})", "BPM cannot have a total"},
        {R"({"bpm":"120/"})", "BPM cannot have a total"},
        {R"({"bpm":"abc/2"})", "MP4 numeric values must be 0\u201365535"},
        {R"({"publisher":"Label"})", "publisher has unsupported data; original preserved"},
        {R"({"__values":{"publisher":["a"]}})", "Multiple-value field contains unsupported data"},
        {R"({"__values":{"year":["a"]}})", "Unknown multiple-value field"},
        {R"({"__custom":{"a:b":["v"]}})", "Use a plain name or ----:namespace:name"},
        {R"({"__custom":{"ISRC":["v"]}})", "Reserved MP4 name; use its dedicated field"},
        {R"({"__custom":{"----:notes":["v"]}})", "Use ----:namespace:name for MP4 freeform tags"},
        {R"({"__custom":{"----:notes :x":["v"]}})", "MP4 namespace/name must be nonempty and have no edge spaces"},
        {R"({"__custom":{"MYTAG":["a"],"----:com.apple.iTunes:MYTAG":["b"]}})", "Duplicate MP4 custom identity"},
        {R"({"__artwork":{}})", "Artwork must be an array"},
        {R"({"__artwork":[)" + pic + "]}", "MP4 pictures have no type or description; use Other and an empty description"},
    };
    for (const Case &c : cases) {
        // Each plan gets its own copy of the file, so a change that slipped through in one case
        // cannot affect the next.
        MemoryStream m(file);
        EXPECT_EQ(c.error, errorOf(lyrotest::callAdapter(m, c.plan).reply)) << c.plan;
        EXPECT_EQ(file, m.data) << c.plan;
    }
    // The same picture as Other without a description is taken.
    {
        MemoryStream m(file);
        std::string plain = pic;
        // The 8 replaced characters are exactly "type":3 with its quotes, so nothing else in the
        // plan differs from the refused one.
        plain.replace(plain.find("\"type\":3"), 8, "\"type\":0");
        json::Object r = parseReply(lyrotest::callAdapter(m, R"({"__artwork":[)" + plain + "]}").reply);
        ASSERT_TRUE(r.contains("artwork")) << json::write(r);
        // The base64 text must come back unchanged, which shows that the picture bytes were stored
        // without re-encoding.
        EXPECT_EQ(png, r.find("artwork")->as_array()[0].as_object().find("data")->as_string());
    }
    std::string many = R"({"__custom":{)";
    // Builds N0 to N128, which is 129 distinct names and one more than allowed. The comma is left
    // out before the first entry to keep the JSON valid.
    for (int i = 0; i < 129; ++i) many += (i ? "," : "") + std::string("\"N") + std::to_string(i) + "\":[\"v\"]";
    MemoryStream m(file);
    EXPECT_EQ("At most 128 custom edits are supported", errorOf(lyrotest::callAdapter(m, many + "}}").reply));
    EXPECT_EQ(file, m.data);
}

TEST(IlstPlan, TrackNumbersAndRemovals) {
    struct Case {
        std::string plan, track;
    };
    // Each case starts from a stored 3/12. A plan of "+5" reads back as "5", so the sign is
    // dropped and the old total of 12 is not carried over; an empty string clears the track.
    for (const Case &c : std::vector<Case>{{R"({"track":"+5"})", "5"},
                                           {R"({"track":"65535/65535"})", "65535/65535"},
                                           {R"({"track":"7"})", "7"},
                                           {R"({"track":""})", ""}}) {
        MemoryStream m(mp4File(udtaWith(box("trkn", data(0, {0, 0, 0, 3, 0, 12, 0, 0})))));
        json::Object r = parseReply(lyrotest::callAdapter(m, c.plan).reply);
        ASSERT_TRUE(r.contains("fields")) << json::write(r);
        EXPECT_EQ(c.track, field(r, "track")) << c.plan;
    }
    // Unchanged values and an artwork list sent back as reported write nothing.
    const Bytes file = mp4File(udtaWith(cat({box("\xA9nam", data(1, str("Same"))), box("covr", data(14, kPng))})));
    MemoryStream m(file);
    json::Object report = parseReply(lyrotest::callAdapter(m).reply);
    // Three kinds of no-op in one plan: a title equal to the stored one, the artwork as just
    // reported, and an empty comment where none exists.
    json::Object same;
    same.append("title", json::Value("Same"));
    same.append("__artwork", *report.find("artwork"));
    same.append("comment", json::Value(""));
    EXPECT_EQ(report, parseReply(lyrotest::callAdapter(m, json::write(same)).reply));
    EXPECT_EQ(file, m.data);
    // An empty artwork list removes every covr item.
    json::Object cleared = parseReply(lyrotest::callAdapter(m, R"({"__artwork":[]})").reply);
    EXPECT_TRUE(cleared.find("artwork")->as_array().empty());
    // Only the title item remains, so the covr item itself is gone and was not left behind empty.
    EXPECT_EQ(1u, itemsOf(m).size());
}

// --- the flagged (localized) file -----------------------------------------

TEST(IlstFlagged, ReadOnlyReportAndNoWrite) {
    // The nonzero locale in the data box is the only unusual thing here; the text is ordinary
    // UTF-8. It alone makes the whole file read only.
    const Bytes file = mp4File(udtaWith(box("\xA9nam", data(1, str("Loc"), 0x656E0000))));
    MemoryStream m(file);
    json::Object report = parseReply(lyrotest::callAdapter(m).reply);
    ASSERT_FALSE(report.members().empty());
    // Checks the position as well as the presence: sourceReadOnly has to be the last member of the
    // report.
    EXPECT_EQ("sourceReadOnly", report.members().back().key);
    EXPECT_TRUE(report.find("writableFields")->as_array().empty());
    EXPECT_EQ(json::Value(false), *report.find("artworkWritable"));
    // Setting the title to its current value is no change, so it gives the plain report even on a
    // read-only file. The refusal comes only when a value would differ, as in the next call.
    EXPECT_EQ(report, parseReply(lyrotest::callAdapter(m, R"({"title":"Loc"})").reply));
    EXPECT_EQ("MP4 locale/flags or unmodeled child data require a preserving adapter; original retained",
              errorOf(lyrotest::callAdapter(m, R"({"title":"Other"})").reply));
    EXPECT_EQ(file, m.data);
}

// A cover item holding a child beside its data boxes (a "name", or a box of
// no known kind): the pictures are read, the child only marks the file, and
// an edit is refused with the file left as it was.
TEST(IlstFlagged, CoverWithAnUnmodelledChildIsReadAndMarked) {
    // Both pictures stand ahead of the extra child, so the counts below show whether that child
    // disturbs the reading or is taken for a picture.
    const Bytes pictures = cat({data(14, kPng), data(13, kJpeg)});
    const std::pair<const char *, Bytes> cases[] = {
        {"name child", box("name", cat({Bytes(4, 0), str("cover")}))},
        {"unknown child", box("junk", str("1234"))},
    };
    lyrotest::TempDir dir;
    for (const auto &[name, child] : cases) {
        const Bytes file = mp4File(udtaWith(cat({box("\xA9nam", data(1, str("T"))), box("covr", cat({pictures, child}))})), false);
        const fs::path p = dir / "c.m4a";
        lyrotest::writeFile(p, file);
        json::Object report = parseReply(lyrotest::callAdapterOnFile(p).reply);
        ASSERT_EQ(json::Value(true), *report.find("ok")) << name << json::write(report);
        // TagLib counts the pictures independently; the fixed 2 below guards against both counts
        // being wrong in the same way.
        EXPECT_EQ(report.find("artwork")->as_array().size(), lyrotest::taglibMp4Pictures(p)) << name;
        EXPECT_EQ(report.find("artwork")->as_array().size(), 2u) << name;
        EXPECT_EQ("T", field(report, "title")) << name;
        EXPECT_EQ(json::Value(true), *report.find("sourceReadOnly")) << name;
        EXPECT_EQ("MP4 locale/flags or unmodeled child data require a preserving adapter; original retained",
                  errorOf(lyrotest::callAdapterOnFile(p, R"({"title":"New"})").reply))
            << name;
        EXPECT_EQ(file, lyrotest::readFile(p)) << name;
    }
}

// --- the walk on bad input ------------------------------------------------

TEST(IlstWalk, BadBoxesGiveTheirSentencesAndWriteNothing) {
    const Bytes ftyp = box("ftyp", str("M4A \0\0\0\0"));
    // A size field of 1 means that a 64-bit size follows the type. That size is given as 12, less
    // than the 16 bytes the long header takes up itself.
    Bytes size1Short = ftyp;
    putBe(size1Short, 1, 4);
    size1Short.insert(size1Short.end(), {'m', 'o', 'o', 'v'});
    putBe(size1Short, 12, 8);
    // A box cannot be smaller than its own 8-byte header, so 7 is the largest impossible plain
    // size.
    Bytes size7 = ftyp;
    putBe(size7, 7, 4);
    size7.insert(size7.end(), {'f', 'r', 'e', 'e'});
    // The moov claims 400 bytes but only its header is there, so it runs past the end of the file,
    // which is its parent here.
    Bytes pastParent = ftyp;
    putBe(pastParent, 400, 4);
    pastParent.insert(pastParent.end(), {'m', 'o', 'o', 'v'});
    Bytes manyBoxes;
    const Bytes emptyFree = box("free", {});
    // One box more than 65536, each a bare 8-byte header. The file stays near half a megabyte, so
    // the number of boxes is what trips the limit and not the size.
    for (int i = 0; i < 65537; ++i) manyBoxes.insert(manyBoxes.end(), emptyFree.begin(), emptyFree.end());
    // One ilst sits under udta and the other under a meta directly in the moov, so the count has
    // to cover both places.
    const Bytes twoIlst =
        cat({ftyp, box("moov", cat({udtaWith({}), box("meta", cat({Bytes(4, 0), box("ilst", {})}))}))});
    // A valid movie without any tags. It carries the trailing junk in one bad case and is itself a
    // good file further down.
    const Bytes noIlst = cat({ftyp, box("moov", box("trak", {}))});
    struct Case {
        const char *name;
        Bytes file;
        std::string error;
    };
    // The short cases stop one byte below the minimum: 7 of the 8 bytes of type code and locale in
    // a data box, 3 of the 4 version and flags bytes in name and meta. The trailing junk is 4
    // bytes, too few for a box header.
    const std::vector<Case> cases = {
        {"64-bit size below its header", size1Short, "MP4 box extends outside its parent"},
        {"size 7", size7, "MP4 box extends outside its parent"},
        {"past the parent", pastParent, "MP4 box extends outside its parent"},
        {"trailing junk", cat({noIlst, Bytes{1, 2, 3, 4}}), "MP4 box bounds exceeded or truncated header"},
        {"65,537 headers", cat({ftyp, box("moov", manyBoxes)}), "MP4 box bounds exceeded or truncated header"},
        {"two ilst", twoIlst, "MP4 requires one ilst of at most 16 MiB"},
        {"short data", cat({ftyp, box("moov", udtaWith(box("\xA9nam", box("data", Bytes(7, 0)))))}),
         "Truncated MP4 data header"},
        {"short name", cat({ftyp, box("moov", udtaWith(box("----", box("name", Bytes(3, 0)))))}),
         "Truncated MP4 freeform header"},
        {"short meta", cat({ftyp, box("moov", box("meta", Bytes(3, 0)))}), "Truncated MP4 metadata container"},
        {"name child of a code item", cat({ftyp, box("moov", udtaWith(box("\xA9nam", cat({box("name", Bytes(5, 0)), data(1, str("y"))}))))}),
         "MP4 locale/flags or unmodeled child data require a preserving adapter; original retained"},
        {"freeform without name", cat({ftyp, box("moov", udtaWith(box("----", cat({box("mean", Bytes(5, 0)), data(1, str("x"))}))))}),
         "failed to parse Mp4 file"},
    };
    for (const Case &c : cases) {
        MemoryStream m(c.file);
        // An edit is sent, not a plain read, so the comparison that follows also shows that
        // nothing was written before the bad box was found.
        EXPECT_EQ(c.error, errorOf(lyrotest::callAdapter(m, R"({"title":"x"})").reply)) << c.name;
        EXPECT_EQ(c.file, m.data) << c.name;
    }
    // Size 0 runs to the parent's end; a moov without udta has an empty list.
    Bytes size0 = ftyp;
    putBe(size0, 0, 4);
    size0.insert(size0.end(), {'m', 'o', 'o', 'v'});
    // Here size0 is an ftyp and a bare moov header, so running to the parent's end leaves that
    // moov empty. Neither file may be reported as read only.
    for (const Bytes &ok : {size0, noIlst}) {
        MemoryStream m(ok);
        json::Object r = parseReply(lyrotest::callAdapter(m).reply);
        EXPECT_EQ(json::Value(true), *r.find("ok")) << json::write(r);
        EXPECT_TRUE(r.find("raw")->as_array().empty());
        EXPECT_FALSE(r.contains("sourceReadOnly"));
    }
}

TEST(IlstWalk, IlstOfSixteenMebibytesPassesTheWalkAndOneByteMoreDoesNot) {
    const Bytes ftyp = box("ftyp", str("M4A \0\0\0\0"));
    for (std::size_t extra : {0u, 1u}) {
        // ilst header 8, item header 8, data header 8 + 8.
        const Bytes item = box("xxxx", data(0, Bytes(16777216 - 32 + extra, 0)));
        MemoryStream m(cat({ftyp, box("moov", udtaWith(item))}));
        EXPECT_EQ(extra ? "MP4 requires one ilst of at most 16 MiB" : "MP4 metadata exceeds 16 MiB/65536 atoms",
                  errorOf(lyrotest::callAdapter(m).reply));
    }
}

// --- names and the report -------------------------------------------------

TEST(IlstNames, FreeformNames) {
    struct Case {
        std::string name, ns, local, error;
    };
    // Plain names get the com.apple.iTunes namespace. Reserved names are matched there regardless
    // of case, so "Isrc" is refused while the same name under "notes" is free. After the prefix
    // the first colon ends the namespace, so "----:notes:a:b" has the local name "a:b".
    const std::vector<Case> cases = {
        {"MYTAG", "com.apple.iTunes", "MYTAG", ""},
        {"isrc", "", "", "Reserved MP4 name; use its dedicated field"},
        {"----:com.apple.iTunes:Isrc", "", "", "Reserved MP4 name; use its dedicated field"},
        {"----:notes:ISRC", "notes", "ISRC", ""},
        {"a:b", "", "", "Use a plain name or ----:namespace:name"},
        {"----:notes", "", "", "Use ----:namespace:name for MP4 freeform tags"},
        {"----::x", "", "", "MP4 namespace/name must be nonempty and have no edge spaces"},
        {"----:notes:", "", "", "MP4 namespace/name must be nonempty and have no edge spaces"},
        {"----:notes:a:b", "notes", "a:b", ""},
    };
    for (const Case &c : cases) {
        auto r = ilst::validate_freeform_name(c.name);
        if (c.error.empty()) {
            // The streamed r.error() is evaluated only when the assertion fails, so it is not
            // touched on a result that holds a value.
            ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
            EXPECT_EQ(c.ns, r->mean);
            EXPECT_EQ(c.local, r->name);
        } else {
            EXPECT_EQ(c.error, r ? std::string("accepted") : r.error()) << c.name;
        }
    }
    EXPECT_FALSE(ilst::validate_freeform_name(" lead").has_value());
}

TEST(IlstReport, EmptyListAndReadOnlyItems) {
    json::Object empty = *ilst::describe({});
    // Fixed counts of the published name lists. Adding or removing a field or a reserved name
    // means updating these numbers as well.
    EXPECT_EQ(21u, empty.find("writableFields")->as_array().size());
    EXPECT_EQ(11u, empty.find("multiWritableFields")->as_array().size());
    EXPECT_EQ(80u, empty.find("reservedCustomNames")->as_array().size());
    EXPECT_TRUE(empty.find("warnings")->as_array().empty());

    using V = ilst::IlstValue;
    // A value of a type code without a model. Paired with a normal text in the title below, it
    // shows that one such value is enough to make the whole item read only.
    V other;
    other.kind = V::Kind::Other;
    other.type_code = 99;
    other.bytes = {1};
    V tempo;
    tempo.kind = V::Kind::Signed;
    tempo.number = 120;
    const ilst::ItemList items = {
        {ilst::IlstIdentity::of_code("\xA9nam"), {V::utf8("x"), other}},
        {ilst::IlstIdentity::of_code("tmpo"), {tempo}},
        {ilst::IlstIdentity::of_freeform("com.apple.iTunes", "mood"), {V::utf8("calm")}},
        {ilst::IlstIdentity::of_freeform("com.apple.iTunes", "A:B"), {V::utf8("v")}},
    };
    json::Object r = *ilst::describe(items);
    const json::Object &title = r.find("raw")->as_array()[0].as_object();
    // The codes appear as strings in value order, one for each value: the text has 1 and the
    // unmodelled value 99.
    EXPECT_EQ(json::Value(json::Array{"1", "99"}), *title.find("dataTypes"));
    EXPECT_EQ(json::Value(true), *title.find("readOnly"));
    EXPECT_FALSE(contains(r.find("writableFields")->as_array(), "title"));
    // The restriction stays with the affected field: the title is locked while the tempo in the
    // same list can still be edited.
    EXPECT_TRUE(contains(r.find("writableFields")->as_array(), "bpm"));
    EXPECT_EQ("120", field(r, "bpm"));
    EXPECT_TRUE(contains(r.find("warnings")->as_array(), "title: unsupported/over-limit native data; read only"));
    const json::Array &custom = r.find("custom")->as_array();
    ASSERT_EQ(1u, custom.size()); // the reserved MOOD is left out
    EXPECT_EQ("----:com.apple.iTunes:A:B", custom[0].as_object().find("key")->as_string());
    EXPECT_EQ(json::Value(false), *custom[0].as_object().find("readOnly"));

    // Two title values: both listed, a warning, still writable.
    json::Object two = *ilst::describe({{ilst::IlstIdentity::of_code("\xA9nam"), {V::utf8("A"), V::utf8("B")}}});
    EXPECT_EQ(json::Value(json::Array{"A", "B"}), *two.find("multiple")->as_object().find("title"));
    EXPECT_TRUE(contains(two.find("warnings")->as_array(), "title: multiple values; use Values to retain every entry"));
    EXPECT_TRUE(contains(two.find("writableFields")->as_array(), "title"));

    // 600 items: the first 512 in "raw", every one counted for the fields.
    ilst::ItemList many;
    // The artist goes in last, at index 599, well beyond the 512 entries shown in "raw". It is
    // found only if the fields are gathered from the full list.
    for (int i = 0; i < 599; ++i) many.push_back({ilst::IlstIdentity::of_code("xxxx"), {V::utf8("v")}});
    many.push_back({ilst::IlstIdentity::of_code("\xA9" "ART"), {V::utf8("Late")}});
    json::Object big = *ilst::describe(many);
    EXPECT_EQ(512u, big.find("raw")->as_array().size());
    EXPECT_EQ("Late", field(big, "artist"));

    V picture;
    picture.kind = V::Kind::Picture;
    picture.image = ilst::ImageKind::Png;
    picture.bytes = kPng;
    // One picture over the limit of 64, all within a single covr item, so the limit has to count
    // values and not items. The whole description fails; the list is not cut short.
    ilst::IlstItem covr{ilst::IlstIdentity::of_code("covr"), std::vector<V>(65, picture)};
    auto tooMany = ilst::describe({covr});
    EXPECT_EQ("Embedded artwork exceeds 64 pictures", tooMany ? "described" : tooMany.error());
}

} // namespace
