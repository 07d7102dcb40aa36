/*
 * Checks reading and editing of DFF metadata by building small files in memory, running them
 * through dff::inspect_or_edit over a recording stream, and comparing the JSON report, the error
 * sentence and the resulting bytes. Edited files are also judged by means that don't share the
 * module's parser: a local chunk walker, ffprobe, ffmpeg decoding and mutagen. The stream keeps
 * both its data and its call log, so a test can run it twice, count writes or rebuild where each
 * write landed. The refusal tests demand that the source bytes stay identical. One test for very
 * long files goes through the adapter with a file on disk instead.
 */
#include "formats/dff.h"

#include "adapter_call.h"

#include "core/json.h"
#include "id3/lib.h"

#include "chapter_bytes.h"
#include "dsd_files.h"
#include "id3_bytes.h"
#include "media_fixtures.h"
#include "memory_stream.h"
#include "report_fields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using lyrotest::Bytes;
using lyrotest::DffSpec;
using lyrotest::Id3Place;
using lyrotest::MemoryStream;
using lyrotest::flag;
using lyrotest::hasWarning;

// Bad JSON records a failure and yields a default value, so a typo in a test's literal shows up as
// its own failure with the text printed, not as a crash further on.
json::Value J(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v.value_or(json::Value());
}

// Builds an ID3v2.4 tag; the byte 3 in front of each text marks it as UTF-8. An empty title or
// artist leaves its frame out altogether instead of writing an empty one, and `more` takes frames
// that are already encoded, such as chapters.
Bytes tagOf(std::string_view title, std::string_view artist, const Bytes &more = {}) {
    using namespace id3test;
    Bytes frames;
    if (!title.empty()) frames = cat({frames, frame("TIT2", cat({B({3}), S(title)}))});
    if (!artist.empty()) frames = cat({frames, frame("TPE1", cat({B({3}), S(artist)}))});
    return tag(4, cat({frames, more}));
}

// With no edits the module gets a null pointer, which is a plain inspection. J("{}") is a
// different case: an edit request that changes nothing. The stream keeps its data between calls,
// so a second run sees what the first one wrote.
std::expected<json::Object, std::string> run(MemoryStream &ms, std::optional<json::Value> edits = std::nullopt) {
    auto cs = ms.caller(edits.has_value());
    return dff::inspect_or_edit(cs, edits ? &*edits : nullptr);
}

// A missing group or key yields a shared default value, so a comparison fails with a readable
// message instead of following a null pointer. It is static because the function returns a
// reference.
const json::Value &at(const json::Object &report, std::string_view group, std::string_view key) {
    static const json::Value none;
    const json::Value *g = report.find(group);
    const json::Value *v = g ? g->get(key) : nullptr;
    return v ? *v : none;
}

// `header` is the offset of the chunk's ID in the whole file. `size` is the payload length as
// stored, without the 12 header bytes and without the pad byte.
struct Found {
    std::uint64_t header = 0;
    std::uint64_t size = 0;
};

// The first chunk with `id` among the chunks of [start, end); a reader of our own, apart from the module.
std::optional<Found> findChunk(const Bytes &file, std::string_view id, std::uint64_t start = 16,
                               std::optional<std::uint64_t> end = std::nullopt) {
    // The default start of 16 skips the form's own 12-byte header and its 4-byte type. To search
    // inside a container, pass the offset of its first sub-chunk and the end of its payload.
    std::uint64_t pos = start;
    const std::uint64_t stop = end.value_or(file.size());
    // Only the header has to fit before `stop`; the payload's extent is not checked, so a hit in a
    // damaged file may claim bytes that don't exist.
    while (pos + 12 <= stop) {
        const std::uint64_t size = lyrotest::be64At(file, static_cast<std::size_t>(pos + 4));
        if (std::string_view(reinterpret_cast<const char *>(file.data() + pos), 4) == id) return Found{pos, size};
        // Chunks start on even distances: a payload of 5 bytes advances by 12 + 5 + 1 = 18. The
        // stored size stays 5, so leaving out the pad would misread every chunk after an odd one.
        pos += 12 + size + (size & 1);
    }
    return std::nullopt;
}

// Copies the payload without its pad byte. The chunk must lie wholly inside the file, since the
// iterators are not checked.
Bytes payloadOf(const Bytes &file, const Found &c) {
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(c.header + 12),
                 file.begin() + static_cast<std::ptrdiff_t>(c.header + 12 + c.size));
}

std::string probeTagOf(const Bytes &file, const std::string &key) {
    lyrotest::TempDir dir;
    lyrotest::writeFile(dir / "f.dff", file);
    return lyrotest::probeTag(dir / "f.dff", key);
}

// ffprobe reads only DIIN in DSDIFF: the ID3 chunk is judged by putting its tag in front of MP3 audio.
std::string probeId3Payload(const Bytes &payload, const std::string &key) {
    lyrotest::TempDir dir;
    const auto mp3 = lyrotest::makeAudio(dir / "a.mp3");
    // The payload has to be a complete ID3 tag with its header, because it is placed unchanged
    // before the MP3 audio.
    lyrotest::spliceLeadingTag(mp3, payload);
    return lyrotest::probeTag(mp3, key);
}

// Start offsets of every write, rebuilt from the recorded seeks, reads and writes.
std::vector<std::uint64_t> writePositions(const MemoryStream &ms) {
    std::vector<std::uint64_t> out;
    std::uint64_t pos = 0;
    // `lengthOrWhence` holds the origin for a seek and the byte count for reads and writes. Only
    // seeks from the start (origin 0) set the position; the reading test checks that the module
    // uses no other kind. Reads count with the length asked for, so a short read would throw the
    // later positions off.
    for (const auto &c : ms.calls) {
        if (c.op == CALLER_STREAM_SEEK && c.lengthOrWhence == 0) pos = static_cast<std::uint64_t>(c.offset);
        else if (c.op == CALLER_STREAM_READ) pos += c.lengthOrWhence;
        else if (c.op == CALLER_STREAM_WRITE) {
            // The position is stored before it advances, so the list holds where each write
            // begins, in the order the writes were made.
            out.push_back(pos);
            pos += c.lengthOrWhence;
        }
    }
    return out;
}

// ---- Reading --------------------------------------------------------------------------

TEST(DffRead, NativeOnlyFileReportAndFfmpegAgree) {
    DffSpec spec;
    spec.title = "Native Title";
    spec.artist = "Native Artist";
    spec.rootExtra = lyrotest::dffChunk("COMT", Bytes{0, 0});
    const Bytes file = lyrotest::buildDff(spec);
    {
        lyrotest::TempDir dir;
        lyrotest::writeFile(dir / "n.dff", file);
        EXPECT_TRUE(lyrotest::decodesCleanly(dir / "n.dff"));
        EXPECT_EQ(lyrotest::probeTag(dir / "n.dff", "title"), "Native Title");
    }
    MemoryStream ms(file);
    auto r = run(ms);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->find("format")->as_string(), "Dff");
    EXPECT_EQ(r->find("tagType")->as_string(), "DffNative");
    EXPECT_FALSE(flag(*r, "sourceReadOnly"));
    // The audio offset key must be absent altogether, not merely null.
    EXPECT_FALSE(r->contains("audioOffset"));
    EXPECT_EQ(at(*r, "fields", "title"), json::Value("Native Title"));
    EXPECT_EQ(at(*r, "multiple", "artist"), J(R"(["Native Artist"])"));
    // The whole object is compared, so a key added to or dropped from nativeDff makes this fail.
    // With no ID3 chunk in the file, the location still reads "root".
    EXPECT_EQ(*r->find("nativeDff"), J(R"({"fields":{"title":"Native Title","artist":"Native Artist"},"present":true,
        "hasId3":false,"id3Location":"root","policies":["sync","preserve","remove"]})"));
    EXPECT_TRUE(hasWarning(*r, "Native dated/scoped DFF comments remain preserved; comment editing targets ID3"));
    const json::Array &raw = r->find("raw")->as_array();
    ASSERT_GE(raw.size(), 2u);
    EXPECT_EQ(raw[0], J(R"({"key":"DIIN/title","values":["Native Title"],"readOnly":false})"));
    // The 2 bytes are the COMT payload alone; its 12-byte header is not counted.
    EXPECT_EQ(raw.back(), J(R"({"key":"COMT","bytes":2,"readOnly":true})"));
    // Sound data is never read: no read is larger than a metadata payload; every seek counts from the start.
    for (const auto &c : ms.calls) {
        if (c.op == CALLER_STREAM_READ) {
            // The sound payload is far from the only large thing a wrong walk could pull in, so
            // the bound applies to each single read, not to their sum.
            EXPECT_LT(c.lengthOrWhence, 4096u);
        }
        if (c.op == CALLER_STREAM_SEEK) {
            EXPECT_EQ(c.lengthOrWhence, 0u);
        }
    }
}

TEST(DffRead, LegacyTagIsReadOnly) {
    using namespace id3test;
    // An ID3v2.2 frame has a three-letter ID and a three-byte size with no flags. The size 4
    // covers the encoding byte and "Old", which makes the frame 3 + 3 + 1 + 3 = 10 bytes, the
    // number stored in the tag header below.
    const Bytes frames = cat({S("TT2"), B({0, 0, 4}), B({0}), S("Old")});
    DffSpec spec;
    spec.id3Place = Id3Place::Root;
    spec.id3 = cat({S("ID3"), B({2, 0, 0}), syncsafe(static_cast<std::uint32_t>(frames.size())), frames});
    const Bytes file = lyrotest::buildDff(spec);
    MemoryStream ms(file);
    auto r = run(ms);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(at(*r, "fields", "title"), json::Value("Old"));
    EXPECT_TRUE(flag(*r, "sourceReadOnly"));
    EXPECT_FALSE(flag(*r, "artworkWritable"));
    EXPECT_TRUE(hasWarning(*r, "Older/special DFF ID3 retained read only; container conversion review remains pending"));
    // The second run uses the same stream, so the final comparison shows that neither the
    // inspection nor the refused edit touched the file.
    auto refused = run(ms, J(R"({"title":"New"})"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "DFF metadata is read only; unchanged copies preserve exact bytes");
    EXPECT_EQ(ms.data, file);
}

TEST(DffRead, Id3InsidePropAndNativeDifferences) {
    DffSpec spec;
    spec.id3Place = Id3Place::Prop;
    spec.id3 = tagOf("Tag Title", "Band");
    // Six zero bytes after the tag count as padding and leave the file writable. A nonzero byte
    // there makes it read only, as the table of read-only cases shows.
    spec.id3Trailer = Bytes(6, 0);
    spec.title = "Other";
    spec.artist = "Band";
    MemoryStream ms(lyrotest::buildDff(spec));
    auto r = run(ms);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->find("tagType")->as_string(), "Id3v2");
    EXPECT_FALSE(flag(*r, "sourceReadOnly"));
    EXPECT_EQ(at(*r, "fields", "title"), json::Value("Tag Title"));
    EXPECT_EQ(at(*r, "nativeDff", "id3Location"), json::Value("PROP"));
    EXPECT_EQ(at(*r, "nativeDff", "hasId3"), json::Value(true));
    // The tag's title wins in `fields`, and the native one only raises a warning. The artist is
    // "Band" in both places, so no warning may appear for it.
    EXPECT_TRUE(hasWarning(*r, "Native DFF title differs from primary ID3; retained for explicit review"));
    EXPECT_FALSE(hasWarning(*r, "Native DFF artist differs from primary ID3; retained for explicit review"));
}

TEST(DffRead, EmptyNativeTitleAndNoMetadataAtAll) {
    DffSpec spec;
    // An empty title is not the same as an unset one: the native chunk exists, so `present` is
    // true and the field is "", yet the list of values is empty.
    spec.title = "";
    MemoryStream ms(lyrotest::buildDff(spec));
    auto r = run(ms);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(at(*r, "fields", "title"), json::Value(""));
    EXPECT_EQ(at(*r, "multiple", "title"), J("[]"));
    EXPECT_EQ(at(*r, "nativeDff", "present"), json::Value(true));

    // With neither native text nor a tag, the report falls back to the native type and the root
    // location rather than failing.
    MemoryStream bare(lyrotest::buildDff());
    auto b = run(bare);
    ASSERT_TRUE(b.has_value()) << b.error();
    EXPECT_EQ(b->find("tagType")->as_string(), "DffNative");
    EXPECT_EQ(at(*b, "nativeDff", "present"), json::Value(false));
    EXPECT_EQ(at(*b, "nativeDff", "id3Location"), json::Value("root"));
}

// Moves a root chunk to the end of the form (the form size stays right).
Bytes moveToEnd(Bytes file, std::string_view id) {
    // The chunk must exist among the root chunks, as the result is used without a check.
    const auto c = findChunk(file, id);
    const auto from = file.begin() + static_cast<std::ptrdiff_t>(c->header);
    // Takes the chunk with its header and pad byte, so the rest stays aligned. The copy is made
    // before the erase, which invalidates `from`.
    const Bytes chunk(from, from + static_cast<std::ptrdiff_t>(12 + c->size + (c->size & 1)));
    file.erase(from, from + static_cast<std::ptrdiff_t>(chunk.size()));
    file.insert(file.end(), chunk.begin(), chunk.end());
    return file;
}

// Uses at(), so an offset beyond the file throws instead of writing outside the vector.
Bytes withByte(Bytes b, std::size_t at, std::uint8_t v) {
    b.at(at) = v;
    return b;
}

// Gives full control over the sub-chunks of PROP, including sets that are incomplete or contradict
// each other. The sound is 128 bytes, an even share for two channels.
Bytes propWith(const Bytes &inner) {
    // A hand-laid form: FVER, a PROP with the given sub-chunks, one DSD chunk.
    Bytes prop = lyrotest::bytesOf("SND ");
    prop.insert(prop.end(), inner.begin(), inner.end());
    Bytes out = lyrotest::bytesOf("FRM8");
    // Leaves eight zero bytes after the ID for the size, which is only known once all chunks are
    // in place.
    out.resize(12, 0);
    for (char c : std::string("DSD ")) out.push_back(static_cast<std::uint8_t>(c));
    for (const Bytes &c : {lyrotest::dffChunk("FVER", {1, 5, 0, 0}), lyrotest::dffChunk("PROP", prop),
                           lyrotest::dffChunk("DSD ", Bytes(128, 0x69))})
        out.insert(out.end(), c.begin(), c.end());
    // The form size leaves out the 12 bytes of ID and size but includes the 4-byte form type.
    const std::uint64_t size = out.size() - 12;
    // Stores the size with its highest byte first: i = 0 shifts by 56 into out[4], and i = 7
    // shifts by 0 into out[11].
    for (int i = 0; i < 8; ++i) out[4 + std::size_t(i)] = std::uint8_t(size >> (8 * (7 - i)));
    return out;
}

// Lays out the sample rate, channel and compression chunks in that order, with each part open to a
// wrong value from the caller.
Bytes audioDescription(std::uint32_t rate, std::uint16_t channels, std::size_t chnlExtra, const Bytes &cmpr) {
    using namespace id3test;
    Bytes chnl{std::uint8_t(channels >> 8), std::uint8_t(channels)};
    // A valid CHNL holds a two-byte count and a four-byte ID per channel: 10 bytes for two
    // channels. A `chnlExtra` of 4 makes it 14 while the count still says 2, which is the "CHNL
    // too long" case.
    chnl.resize(2 + 4 * std::size_t(channels) + chnlExtra, 'C');
    return cat({lyrotest::dffChunk("FS  ", be32(rate)), lyrotest::dffChunk("CHNL", chnl),
                lyrotest::dffChunk("CMPR", cmpr)});
}

// The stated name length and the real one are separate so that they can disagree. cmprDsd(14, 14)
// gives 4 + 1 + 14 = 19 bytes, which match; cmprDsd(14, 15) gives 20 bytes that still claim a name
// of 14.
Bytes cmprDsd(std::uint8_t count, std::size_t nameBytes) {
    Bytes c = lyrotest::bytesOf("DSD ");
    c.push_back(count);
    c.resize(5 + nameBytes, 'n');
    return c;
}

// Damage to the structure must end the call with an exact sentence, as opposed to the oddities
// that only make a file read only.
TEST(DffRead, StructuralErrorsTable) {
    DffSpec dst;
    dst.dst = true;
    auto build = [](auto change) {
        DffSpec s;
        change(s);
        return lyrotest::buildDff(s);
    };
    Bytes formOnly = lyrotest::buildDff();
    // Keeps just the form header and type. The stored form size is now too large, but the expected
    // error is the missing FVER, so the size mismatch alone doesn't stop the reading.
    formOnly.resize(16);
    Bytes manyChunks = propWith(audioDescription(2822400, 2, 0, cmprDsd(14, 14)));
    // Together with FVER, PROP and the sound chunk this makes 65,540 root chunks. The form size is
    // not updated, and the chunks must be counted all the same.
    for (int i = 0; i < 65537; ++i) {
        const Bytes c = lyrotest::dffChunk("JUNK", {});
        manyChunks.insert(manyChunks.end(), c.begin(), c.end());
    }
    Bytes pastForm = lyrotest::buildDff();
    pastForm.resize(pastForm.size() - 1); // the last chunk now claims a byte past the end
    const Bytes wrapping = build([](DffSpec &s) {
        s.rootExtra = lyrotest::dffChunk("JUNK", {});
        s.rootExtra.resize(12);
        // A size of all 0xFF bytes makes header + 12 + size wrap around to header + 11, which
        // looks like a valid end. The bound must therefore be tested against the bytes remaining,
        // not against that sum.
        for (int i = 4; i < 12; ++i) s.rootExtra[std::size_t(i)] = 0xFF;
    });
    // Several rows patch a byte by offset. Byte 16 starts the first chunk's ID. Byte 44 is the
    // first letter of "SND ": 16, plus the 16-byte FVER chunk, plus PROP's 12-byte header. In the
    // DST rate row, the two 12s skip the headers of the sound chunk and of FRTE, and 5 is the low
    // byte of the rate behind a four-byte frame count, so the rate becomes 74 in place of 75.
    const struct {
        const char *name;
        Bytes file;
        const char *error;
    } cases[] = {
        {"15 bytes", Bytes(15, 0), "DFF file size exceeds bounds"},
        {"not FRM8", withByte(lyrotest::buildDff(), 0, 'X'), "Invalid DFF Form"},
        {"form header only", formOnly, "DFF requires one FVER chunk"},
        {"chunk past the form", pastForm, "Invalid DFF chunk header/extent"},
        {"size that wraps", wrapping, "Invalid DFF chunk header/extent"},
        {"unprintable ID", withByte(lyrotest::buildDff(), 16, 0x19), "Invalid DFF chunk header/extent"},
        {"65,537 chunks", manyChunks, "DFF chunk count exceeds bounds"},
        {"FVER of 3 bytes", build([](DffSpec &s) { s.version = {1, 5, 0}; }), "Invalid DFF format version"},
        {"no SND ", withByte(lyrotest::buildDff(), 44, 'X'), "Invalid DFF Sound Property"},
        {"no FS", propWith(id3test::cat({lyrotest::dffChunk("CHNL", {0, 1, 'C', 'C', 'C', 'C'})})),
         "DFF requires one FS   chunk"},
        {"65 channels", propWith(audioDescription(2822400, 65, 0, cmprDsd(14, 14))), "Invalid DFF audio description"},
        {"0 channels", propWith(audioDescription(2822400, 0, 0, cmprDsd(14, 14))), "Invalid DFF audio description"},
        {"CHNL too long", propWith(audioDescription(2822400, 2, 4, cmprDsd(14, 14))), "Invalid DFF audio description"},
        {"rate 0", propWith(audioDescription(0, 2, 0, cmprDsd(14, 14))), "Invalid DFF audio description"},
        {"CMPR of 20 bytes for 14", propWith(audioDescription(2822400, 2, 0, cmprDsd(14, 15))),
         "Invalid DFF audio description"},
        {"CMPR of 4 bytes", propWith(audioDescription(2822400, 2, 0, Bytes{'D', 'S', 'D', ' '})),
         "Truncated DFF audio description"},
        {"DSD chunk under DST compression", propWith(audioDescription(2822400, 2, 0, [] {
             Bytes c = cmprDsd(0, 0);
             // Changing the third letter turns "DSD " into "DST ", so PROP announces DST while
             // propWith still lays down a DSD chunk.
             c[2] = 'T';
             return c;
         }())),
         "DFF sound/compression identity mismatch"},
        {"odd DSD length", build([](DffSpec &s) { s.dsdBytes = 4095; }), "DFF interleaved DSD length mismatch"},
        {"DST frame count above FRTE", build([](DffSpec &s) { s.dst = true; s.frteFrames = 2; }),
         "DFF DST frame count/size exceeds bounds"},
        {"DST frame count below FRTE", build([](DffSpec &s) { s.dst = true; s.frteFrames = 4; }),
         "DFF DST frame count mismatch"},
        {"DST rate", withByte(lyrotest::buildDff(dst), static_cast<std::size_t>(lyrotest::dffLayout(lyrotest::buildDff(dst)).soundHeader + 12 + 12 + 5), 74),
         "Unsupported DFF DST frame count/rate"},
        {"DST without FRTE", withByte(lyrotest::buildDff(dst), static_cast<std::size_t>(lyrotest::dffLayout(lyrotest::buildDff(dst)).soundHeader + 12), 'X'),
         "DFF DST must start with one Frame Information chunk"},
        {"ID3 chunk without ID3", build([](DffSpec &s) { s.id3Place = Id3Place::Root; s.id3 = Bytes{'I', 'D', '4', 0}; }),
         "DFF ID3 chunk lacks an ID3 header"},
        {"ID3 cut short", build([](DffSpec &s) {
             s.id3Place = Id3Place::Root;
             s.id3 = tagOf("T", "A");
             // Only the tag loses two bytes; the chunk is built afterwards, so its own size is
             // right and the tag's header is what claims too much.
             s.id3.resize(s.id3.size() - 2);
         }),
         "Truncated DFF ID3"},
        {"bad ID3 header", build([](DffSpec &s) { s.id3Place = Id3Place::Prop; s.id3 = Bytes{'I', 'D', '3', 9, 0, 0, 0, 0, 0, 0}; }),
         "Unsupported ID3 version/revision"},
    };
    for (const auto &c : cases) {
        MemoryStream ms(c.file);
        // An edit is passed, not a plain inspection, so that the checks below prove the error
        // comes before the first write.
        auto r = run(ms, J(R"({"title":"x"})"));
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        EXPECT_EQ(ms.count(stream::Op::Write), 0u) << c.name;
        EXPECT_EQ(ms.data, c.file) << c.name;
    }
    // The CMPR name of 14 with its chunk pad byte is fine.
    MemoryStream ok(propWith(audioDescription(2822400, 64, 0, cmprDsd(14, 14))));
    // 64 channels is the largest count accepted; the table has 65 refused.
    EXPECT_TRUE(run(ok).has_value());
}

// A host that refuses any read of a DST file, the DST frame walk included,
// ends the call with its own sentence: a refused chunk header is not read as a
// missing Frame Information chunk.
TEST(DffRead, ARefusedReadEndsTheCallWithTheHostSentence) {
    DffSpec dst;
    dst.dst = true;
    const Bytes file = lyrotest::buildDff(dst);
    bool refusedOne = false;
    // Each round refuses one read, the first, then the second, and so on, with a fresh stream. The
    // loop has no fixed end: it stops when `nth` exceeds the number of reads the module makes, so
    // it keeps covering them all if that number changes.
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE("read " + std::to_string(nth));
        MemoryStream ms(file);
        int reads = 0;
        bool refused = false;
        ms.fault = [&](const lyrotest::StreamCall &call) -> std::int64_t {
            // Returning 0 lets the call go ahead, and the negative value below refuses it. The
            // counter only moves on reads, since the operation is tested first.
            if (call.op != CALLER_STREAM_READ || ++reads != nth) return 0;
            refused = true;
            return -1;
        };
        auto r = run(ms);
        // The fault never fired, so this was an undisturbed run and has to succeed.
        if (!refused) {
            EXPECT_TRUE(r.has_value()) << r.error();
            break;
        }
        refusedOne = true;
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), stream::kFailedOrCancelled);
    }
    // Guards against a pass in which no read was ever refused.
    EXPECT_TRUE(refusedOne);
}

// These files can be reported but not changed. Each row starts from a file with a tag and a
// matching native title, then adds a single oddity.
TEST(DffRead, ReadOnlyWarningsTableAndRefusedEdit) {
    auto build = [](auto change) {
        DffSpec s;
        s.id3Place = Id3Place::Root;
        s.id3 = tagOf("Old", "Band");
        s.title = "Old";
        change(s);
        return lyrotest::buildDff(s);
    };
    Bytes sizeOff = build([](DffSpec &) {});
    // Byte 11 is the lowest byte of the form size, so the size is off by one while the chunks
    // themselves stay intact.
    sizeOff[11] = static_cast<std::uint8_t>(sizeOff[11] + 1);
    const Bytes oddPad = build([](DffSpec &s) {
        for (int i = 0; i < 3; ++i) {
            // The payload of one byte is odd, so the chunk needs a pad, here 9 instead of 0. Three
            // of them are added for the check at the end that the warning isn't repeated.
            const Bytes c = lyrotest::dffChunk("JUNK", {1}, 9);
            s.rootExtra.insert(s.rootExtra.end(), c.begin(), c.end());
        }
    });
    Bytes diti7f = build([](DffSpec &s) { s.title = "Ol~"; });
    // The search starts at the first sub-chunk of DIIN, because the walker doesn't descend into
    // containers by itself.
    const auto diti = findChunk(diti7f, "DITI", findChunk(diti7f, "DIIN")->header + 12);
    // After the chunk header come four bytes of text length, then the text; index 2 is the "~".
    // That is 0x7E, the last printable ASCII character, so 0x7F is the nearest value beyond the
    // range.
    diti7f[static_cast<std::size_t>(diti->header + 12 + 4 + 2)] = 0x7F;
    // Some rows need more than the added chunk. "DITI of 3 bytes" drops the regular title first,
    // so the only title chunk is one too short for its four-byte length. It yields a warning here,
    // not an error, since the sound structure is unharmed.
    const struct {
        const char *name;
        Bytes file;
        const char *warning;
    } cases[] = {
        {"form size one byte off", sizeOff, "DFF Form/physical size mismatch retained read only"},
        {"odd pad bytes", oddPad, "Nonzero DFF alignment padding retained read only"},
        {"duplicate DIIN", build([](DffSpec &s) { s.rootExtra = lyrotest::dffChunk("DIIN", {}); }),
         "Duplicate DFF native containers retained read only"},
        {"FVER not first", moveToEnd(build([](DffSpec &) {}), "FVER"), "Nonstandard DFF version placement retained read only"},
        {"PROP after the sound", moveToEnd(build([](DffSpec &) {}), "PROP"),
         "Nonstandard DFF property placement retained read only"},
        {"FVER 1.6", build([](DffSpec &s) { s.version = {1, 6, 0, 0}; }), "Unknown DFF version retained read only"},
        {"FVER 2.0", build([](DffSpec &s) { s.version = {2, 0, 0, 0}; }), "Unknown DFF version retained read only"},
        {"DSTI in DSD data", build([](DffSpec &s) { s.rootExtra = lyrotest::dffChunk("DSTI", Bytes(12, 0)); }),
         "Unmodeled DFF DST index retained read only"},
        {"second DSTI", build([](DffSpec &s) { s.dst = true; s.rootExtra = lyrotest::dffChunk("DSTI", {}); }),
         "Duplicate DFF DST indexes retained read only"},
        {"duplicate DITI", build([](DffSpec &s) { s.diinExtra = lyrotest::dffChunk("DITI", lyrotest::dffNativeText("x")); }),
         "Duplicate native title retained read only"},
        {"DITI byte 0x7F", diti7f, "Nonstandard DFF native ASCII text retained read only"},
        {"DITI of 3 bytes", build([](DffSpec &s) { s.title.reset(); s.diinExtra = lyrotest::dffChunk("DITI", {0, 0, 0}); }),
         "Truncated DFF native text"},
        {"two ID3 chunks", build([](DffSpec &s) { s.rootExtra = lyrotest::dffChunk("id3 ", tagOf("X", "Y")); }),
         "Multiple DFF ID3 tags require explicit source resolution; retained read only"},
        {"non-zero after the tag", build([](DffSpec &s) { s.id3Trailer = {0, 1}; }),
         "Unmodeled DFF ID3 trailing bytes retained read only"},
    };
    for (const auto &c : cases) {
        MemoryStream ms(c.file);
        auto r = run(ms);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
        EXPECT_TRUE(flag(*r, "sourceReadOnly")) << c.name;
        EXPECT_TRUE(hasWarning(*r, c.warning)) << c.name << "\n" << json::write(*r->find("warnings"));
        // No field may be offered for editing, so the report agrees with the refusal checked
        // below.
        EXPECT_TRUE(r->find("writableFields")->as_array().empty()) << c.name;

        // An empty edit on a read-only file succeeds, because it asks for no change. The album
        // edit that follows is refused even though album has no native chunk: the lock covers the
        // whole file.
        auto same = run(ms, J("{}"));
        EXPECT_TRUE(same.has_value()) << c.name;
        auto refused = run(ms, J(R"({"album":"New"})"));
        ASSERT_FALSE(refused.has_value()) << c.name;
        EXPECT_EQ(refused.error(), "DFF metadata is read only; unchanged copies preserve exact bytes") << c.name;
        EXPECT_EQ(ms.data, c.file) << c.name;
        EXPECT_EQ(ms.count(stream::Op::Write), 0u) << c.name;
    }
    // The pad warning is stored once however many chunks carry one.
    MemoryStream ms(oddPad);
    auto r = run(ms);
    ASSERT_TRUE(r.has_value());
    int pads = 0;
    // Each comparison adds 0 or 1, so the sum counts the matching warnings.
    for (const auto &w : r->find("warnings")->as_array()) pads += w.as_string() == "Nonzero DFF alignment padding retained read only";
    EXPECT_EQ(pads, 1);
}

TEST(DffRead, DstLocalChunkWarnings) {
    // Starts from a DST sound chunk with no frames and no index, whose FRTE still declares
    // `frames`. The local chunks given by the caller are then the only frame data, in whatever
    // order the case needs.
    auto withDst = [](const Bytes &local, std::uint32_t frames) {
        DffSpec s;
        s.dst = true;
        s.dsti = false;
        s.dstFrames = 0;
        s.frteFrames = frames;
        Bytes file = lyrotest::buildDff(s);
        // Put the hand-made local chunks into the DST payload and fix the sizes.
        const auto layout = lyrotest::dffLayout(file);
        // This is the end of the DST payload, so the new chunks follow those already inside it.
        // The insertion doesn't move the sound header, which is why `layout` can still be used
        // afterwards.
        const std::size_t end = static_cast<std::size_t>(layout.soundHeader + 12 + layout.soundSize);
        file.insert(file.begin() + static_cast<std::ptrdiff_t>(end), local.begin(), local.end());
        const std::uint64_t dstSize = layout.soundSize + local.size();
        // Both the DST chunk and the form around it grew, so both sizes are rewritten, highest
        // byte first. The form size comes from file.size() and is only right because the insertion
        // has already happened.
        for (int i = 0; i < 8; ++i) {
            file[static_cast<std::size_t>(layout.soundHeader) + 4 + std::size_t(i)] = std::uint8_t(dstSize >> (8 * (7 - i)));
            file[4 + std::size_t(i)] = std::uint8_t((file.size() - 12) >> (8 * (7 - i)));
        }
        return file;
    };
    using lyrotest::dffChunk;
    const Bytes f = dffChunk("DSTF", {1, 2});
    const Bytes c = dffChunk("DSTC", {0, 0, 0, 0});
    // `frames` equals the number of DSTF chunks in each row, so the frame count check passes and
    // the warning under test is the one that shows. In the last row two frames carry a single CRC.
    const struct {
        const char *name;
        Bytes local;
        std::uint32_t frames;
        const char *warning;
    } cases[] = {
        {"CRC before any frame", id3test::cat({c, f}), 1, "Unmodeled DFF DST CRC ordering/size retained read only"},
        {"short CRC", id3test::cat({f, dffChunk("DSTC", {0, 0})}), 1, "Unmodeled DFF DST CRC ordering/size retained read only"},
        {"unknown local chunk", id3test::cat({f, dffChunk("XXXX", {})}), 1, "Unknown DFF DST local chunk retained read only"},
        {"CRC missing for the last frame", id3test::cat({f, c, f}), 2, "Incomplete DFF DST CRC sequence retained read only"},
    };
    for (const auto &k : cases) {
        MemoryStream ms(withDst(k.local, k.frames));
        auto r = run(ms);
        ASSERT_TRUE(r.has_value()) << k.name << ": " << r.error();
        EXPECT_TRUE(hasWarning(*r, k.warning)) << k.name;
        EXPECT_TRUE(flag(*r, "sourceReadOnly")) << k.name;
    }
    // A second FRTE is an error, unlike the chunks above, which are only flagged.
    MemoryStream twice(withDst(id3test::cat({f, dffChunk("FRTE", {0, 0, 0, 1, 0, 75})}), 1));
    auto r = run(twice);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Duplicate DFF DST Frame Information");
}

// ---- Editing --------------------------------------------------------------------------

// A DST stream of 1,000,000 frames (each with its CRC chunk) and its index,
// through a file-backed stream: the walk reads its headers in blocks.
TEST(DffBounds, AMillionDstFramesCostFewStreamCalls) {
    lyrotest::TempDir dir;
    DffSpec spec;
    spec.dst = true;
    // With a frame and a CRC chunk each, there are two million local headers, so one read per
    // header would go far beyond the limit of 10,000 calls.
    spec.dstFrames = 1000000;
    const std::filesystem::path f = dir / "long.dff";
    lyrotest::writeFile(f, lyrotest::buildDff(spec));
    const auto size = std::filesystem::file_size(f);
    struct Case {
        const char *name;
        std::optional<std::string> plan;
    } cases[] = {{"describe", std::nullopt}, {"title edit", R"({"title":"New"})"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const lyrotest::CountedReply r = c.plan ? lyrotest::callAdapterCounting(f, *c.plan)
                                                : lyrotest::callAdapterCounting(f);
        auto reply = json::parse_object(r.reply.reply);
        ASSERT_TRUE(reply && reply->find("ok") && reply->find("ok")->as_bool()) << r.reply.reply.substr(0, 300);
        EXPECT_LT(r.calls, 10000u);
        // Leaves room for more than one pass over the file, but not for a number of passes that
        // grows with the frames.
        EXPECT_LT(r.bytesRead, 3 * size);
        // The index takes 12 bytes per frame, about 12 MB here. Staying under 1 MiB means the
        // title edit rewrites neither the index nor the sound.
        EXPECT_LT(r.bytesWritten, 1u << 20);
    }
    // The file started with no tag and no native text, so finding TIT2 shows that the title edit
    // created an ID3 chunk, and that another library can read it. It runs after the loop because
    // the edit is the last case.
    const auto py = lyrotest::python3("import sys, mutagen.dsdiff\nprint(mutagen.dsdiff.DSDIFF(sys.argv[1]).tags['TIT2'].text[0])",
                                      {f.string()});
    EXPECT_EQ(py.out, "New\n") << py.err;
}

// Removing the native text must not lose it: with no tag present, title and artist are carried
// into a new one.
TEST(DffEdit, RemovePolicyMovesNativeTextIntoNewId3Chunk) {
    DffSpec spec;
    spec.title = "A";
    spec.artist = "B";
    const Bytes source = lyrotest::buildDff(spec);
    MemoryStream ms(source);
    auto r = run(ms, J(R"({"__dff":{"native":"remove"}})"));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(findChunk(ms.data, "DIIN").has_value());
    // The form size has to follow the file length after chunks are dropped and added; it leaves
    // out the 12-byte header.
    EXPECT_EQ(lyrotest::be64At(ms.data, 4), ms.data.size() - 12);
    const auto id3 = findChunk(ms.data, "ID3 ");
    ASSERT_TRUE(id3.has_value());
    EXPECT_EQ(id3->header + 12 + id3->size + (id3->size & 1), ms.data.size()) << "appended at the end";
    const Bytes payload = payloadOf(ms.data, *id3);
    EXPECT_EQ(probeId3Payload(payload, "title"), "A");
    EXPECT_EQ(probeId3Payload(payload, "artist"), "B");
    EXPECT_EQ(r->find("tagType")->as_string(), "Id3v2");
    EXPECT_EQ(at(*r, "fields", "title"), json::Value("A"));
    // The sound chunk is untouched, so ffmpeg still decodes the same audio.
    lyrotest::TempDir dir;
    lyrotest::writeFile(dir / "a.dff", source);
    lyrotest::writeFile(dir / "b.dff", ms.data);
    EXPECT_TRUE(lyrotest::decodesCleanly(dir / "b.dff"));
    EXPECT_EQ(lyrotest::audioMd5(dir / "a.dff"), lyrotest::audioMd5(dir / "b.dff"));
}

// When native text exists and the edit names no policy, a title change goes to both the tag and
// DITI, so the two never drift apart.
TEST(DffEdit, ImplicitSyncRewritesTagAndDiti) {
    DffSpec spec;
    spec.id3Place = Id3Place::Root;
    spec.id3 = tagOf("Old", "Band");
    spec.title = "Old";
    spec.artist = "Band";
    // An unrelated DIIN sub-chunk of odd length. Rebuilding DIIN has to carry it over, pad byte
    // included.
    spec.diinExtra = lyrotest::dffChunk("EMID", {'e', 'm', 'i'}, 0);
    const Bytes source = lyrotest::buildDff(spec);

    MemoryStream ms(source);
    auto r = run(ms, J(R"({"title":"Brand New Title"})"));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(probeTagOf(ms.data, "title"), "Brand New Title");
    EXPECT_EQ(probeTagOf(ms.data, "artist"), "Band");
    EXPECT_EQ(probeId3Payload(payloadOf(ms.data, *findChunk(ms.data, "ID3 ")), "title"), "Brand New Title");
    EXPECT_EQ(lyrotest::be64At(ms.data, 4), ms.data.size() - 12);
    const auto diin = findChunk(ms.data, "DIIN");
    ASSERT_TRUE(diin.has_value());
    // The search is limited to DIIN's payload, so an EMID that ended up among the root chunks
    // would not count.
    EXPECT_TRUE(findChunk(ms.data, "EMID", diin->header + 12, diin->header + 12 + diin->size).has_value())
        << "other DIIN sub-chunks are kept";
    EXPECT_FALSE(flag(*r, "sourceReadOnly"));

    // Album alone leaves DIIN byte for byte.
    MemoryStream album(source);
    // Album has no native counterpart, so DIIN has no reason to change.
    ASSERT_TRUE(run(album, J(R"({"album":"Record"})")).has_value());
    const auto before = findChunk(source, "DIIN"), after = findChunk(album.data, "DIIN");
    EXPECT_EQ(payloadOf(source, *before), payloadOf(album.data, *after));

    // The same title again writes nothing.
    MemoryStream same(source);
    ASSERT_TRUE(run(same, J(R"({"title":"Old"})")).has_value());
    // An edit that equals the present value is recognised before writing, so the file isn't
    // touched at all.
    EXPECT_EQ(same.count(stream::Op::Write), 0u);
}

TEST(DffEdit, NativePolicyAndAsciiSentencesTable) {
    DffSpec spec;
    spec.id3Place = Id3Place::Root;
    spec.id3 = tagOf("Old", "Band");
    spec.title = "Old";
    const Bytes file = lyrotest::buildDff(spec);
    const std::pair<const char *, const char *> cases[] = {
        {R"([])", "Edits must be an object"},
        {R"({"__dff":"sync"})", "DFF policy must be an object"},
        {R"({"__dff":{}})", "Unknown DFF policy key"},
        {R"({"__dff":{"mode":"sync"}})", "Unknown DFF policy key"},
        {R"({"__dff":{"native":"sync","x":1}})", "Unknown DFF policy key"},
        {R"({"__dff":{"native":1}})", "DFF policy needs a native action"},
        {R"({"__dff":{"native":"merge"}})", "Unknown DFF native policy"},
        {R"({"__lyrics":1})", "Lyrics edits must be an array"},
        {R"({"__chapters":{}})", "Chapter edits must be an array"},
        {R"({"__values":[]})", "Value edits must be objects"},
        {R"({"__values":{"year":["1999"]}})", "Unknown DFF value field"},
        {R"({"nonsense":"x"})", "Unknown/invalid DFF field"},
        {R"({"title":["x"]})", "Unknown/invalid DFF field"},
        {R"({"title":"Caf\u00e9"})",
         "DFF native title/artist needs one ASCII value; explicitly preserve or remove native text before using Unicode/lists"},
        {R"({"__values":{"title":["A","B"]}})",
         "DFF native title/artist needs one ASCII value; explicitly preserve or remove native text before using Unicode/lists"},
    };
    for (const auto &[plan, error] : cases) {
        MemoryStream ms(file);
        auto r = run(ms, J(plan));
        ASSERT_FALSE(r.has_value()) << plan;
        EXPECT_EQ(r.error(), error) << plan;
        EXPECT_EQ(ms.data, file) << plan;
    }
    // Preserve or remove lets Unicode through to the tag only.
    for (const char *policy : {"preserve", "remove"}) {
        MemoryStream ms(file);
        auto r = run(ms, J(std::string(R"({"title":"Caf\u00e9","__dff":{"native":")") + policy + "\"}}"));
        ASSERT_TRUE(r.has_value()) << policy << ": " << r.error();
        EXPECT_EQ(at(*r, "fields", "title"), json::Value("Caf\xC3\xA9"));
        // Preserve leaves the old native title beside the new tag title, while remove leaves no
        // native fields.
        EXPECT_EQ(at(*r, "nativeDff", "fields"), std::string(policy) == "preserve" ? J(R"({"title":"Old"})") : J("{}"));
    }
}

// An explicit sync without other edits copies from the tag to the native side. The stale title is
// replaced, and the artist, which had no native chunk, gets one.
TEST(DffEdit, ExplicitSyncRewritesOnlyDiin) {
    DffSpec spec;
    spec.id3Place = Id3Place::Root;
    spec.id3 = tagOf("Tag", "Band");
    spec.title = "Stale";
    const Bytes file = lyrotest::buildDff(spec);
    MemoryStream ms(file);
    auto r = run(ms, J(R"({"__dff":{"native":"sync"}})"));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(at(*r, "nativeDff", "fields"), J(R"({"title":"Tag","artist":"Band"})"));
    EXPECT_EQ(payloadOf(file, *findChunk(file, "ID3 ")), payloadOf(ms.data, *findChunk(ms.data, "ID3 ")));
    EXPECT_EQ(probeTagOf(ms.data, "title"), "Tag");
    EXPECT_EQ(probeTagOf(ms.data, "artist"), "Band");
}

// A title edit fits into the native text, so no tag is made for it. Album can only live in a tag;
// the new one also receives title and artist, because a tag takes precedence over native text once
// it exists.
TEST(DffEdit, NoId3ChunkUntilAFieldNeedsOne) {
    DffSpec spec;
    spec.title = "A";
    spec.artist = "B";
    const Bytes file = lyrotest::buildDff(spec);

    MemoryStream titleOnly(file);
    auto r = run(titleOnly, J(R"({"title":"New"})"));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(findChunk(titleOnly.data, "ID3 ").has_value());
    EXPECT_EQ(probeTagOf(titleOnly.data, "title"), "New");
    EXPECT_EQ(r->find("tagType")->as_string(), "DffNative");

    MemoryStream album(file);
    auto a = run(album, J(R"({"album":"Record"})"));
    ASSERT_TRUE(a.has_value()) << a.error();
    const auto id3 = findChunk(album.data, "ID3 ");
    ASSERT_TRUE(id3.has_value());
    const Bytes payload = payloadOf(album.data, *id3);
    EXPECT_EQ(probeId3Payload(payload, "title"), "A");
    EXPECT_EQ(probeId3Payload(payload, "artist"), "B");
    EXPECT_EQ(probeId3Payload(payload, "album"), "Record");
    EXPECT_EQ(payloadOf(file, *findChunk(file, "DIIN")), payloadOf(album.data, *findChunk(album.data, "DIIN")));
}

// The hardest case for an edit: the tag sits before the sound and grows, so the sound moves, and
// with it each absolute offset in the DST index and in the chapters. DIIN behind the sound changes
// in the same edit.
TEST(DffEdit, GrownPropTagMovesIndexAndChapterOffsetsHigherSpanFirst) {
    using namespace lyrotest::chap;
    DffSpec spec;
    spec.dst = true;
    spec.dstFrames = 5;
    spec.title = "Old";
    // Chapter offsets point into the sound payload, whose place depends on the tag's size: lay out once to learn it.
    spec.id3Place = Id3Place::Prop;
    auto chapters = [&](std::uint64_t soundPayload) {
        const auto s = static_cast<std::uint32_t>(soundPayload);
        return cat({frameBytes({"CHAP", chapBody("c1", 0, 1000, s, s + 20)}, 4),
                    frameBytes({"CHAP", chapBody("c2", 1000, 2000, s + 20, kNone)}, 4)});
    };
    // The first build uses offset 0 just to learn where the sound starts. Offsets have a fixed
    // width, so putting in the real ones leaves the tag's size unchanged; the assert on
    // soundHeader below confirms it.
    spec.id3 = tagOf("Old", "", chapters(0));
    const auto sized = lyrotest::dffLayout(lyrotest::buildDff(spec));
    spec.id3 = tagOf("Old", "", chapters(sized.soundHeader + 12));
    const Bytes file = lyrotest::buildDff(spec);
    const auto before = lyrotest::dffLayout(file);
    ASSERT_EQ(before.soundHeader, sized.soundHeader);

    MemoryStream ms(file);
    // 100 more characters of title: the tag grows, DITI follows with the implicit sync.
    const std::string title(103, 'T');
    auto r = run(ms, J(R"({"title":")" + title + "\"}"));
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto after = lyrotest::dffLayout(ms.data);
    const std::uint64_t delta = after.soundHeader - before.soundHeader;
    // The title grows from 3 to 103 characters. An even growth of 100 leaves the need for a pad
    // byte as it was, so the sound moves by exactly 100.
    EXPECT_EQ(delta, 100u);
    EXPECT_EQ(lyrotest::be64At(ms.data, 4), ms.data.size() - 12);

    // Every DSTI offset moved with its frame.
    const auto dsti = findChunk(ms.data, "DSTI");
    ASSERT_TRUE(dsti.has_value());
    ASSERT_EQ(after.framePayloads.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        // An index entry takes 12 bytes and begins with an eight-byte offset, so entry 4 starts 48
        // bytes into the payload. The offset is that of the frame's payload, not of its chunk
        // header.
        EXPECT_EQ(lyrotest::be64At(ms.data, static_cast<std::size_t>(dsti->header + 12 + 12 * i)), after.framePayloads[i]);
        EXPECT_EQ(after.framePayloads[i], before.framePayloads[i] + delta);
    }
    // Chapter offsets inside the sound payload moved; the ignore value stayed.
    const auto prop = findChunk(ms.data, "PROP");
    // Skips PROP's 12-byte header and the four bytes "SND ", and stops at the end of PROP's
    // payload.
    const auto id3 = findChunk(ms.data, "ID3 ", prop->header + 16, prop->header + 12 + prop->size);
    ASSERT_TRUE(id3.has_value());
    auto tag = lib::parse_id3v2_tag(payloadOf(ms.data, *id3));
    ASSERT_TRUE(tag.has_value()) << tag.error();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> offsets;
    for (const auto &f : tag->frames) {
        if (f.id != "CHAP") continue;
        // Puts the first offset at byte 11 of the body and the second at byte 15, each four bytes
        // with the highest first. This relies on chapter IDs of exactly two characters.
        const std::size_t o = 3 + 8; // "cN\0", then start and end times
        auto u32 = [&](std::size_t at) {
            return (std::uint64_t{f.body[at]} << 24) | (std::uint64_t{f.body[at + 1]} << 16) |
                   (std::uint64_t{f.body[at + 2]} << 8) | f.body[at + 3];
        };
        offsets.emplace_back(u32(o), u32(o + 4));
    }
    const std::uint64_t s = after.soundHeader + 12;
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_EQ(offsets[0], std::make_pair(s, s + 20));
    EXPECT_EQ(offsets[1], std::make_pair(s + 20, std::uint64_t{0xFFFFFFFF}));
    // The report returned by the edit must match what a fresh reading of the written file gives.
    EXPECT_EQ(*r->find("chapters"), *run(ms)->find("chapters"));

    // The DIIN span (after the sound data) landed before the PROP span.
    const auto writes = writePositions(ms);
    // Gives the index of the first write that starts at `pos`, or writes.size() when there is
    // none.
    const auto first = [&](std::uint64_t pos) {
        return std::find(writes.begin(), writes.end(), pos) - writes.begin();
    };
    // Both positions are taken from the source file. Had PROP been written first, the sound and
    // DIIN would already have moved by 100 bytes, and DIIN's old offset would no longer be the
    // right place to write; going from the higher span to the lower keeps it valid.
    const auto diinBefore = findChunk(file, "DIIN")->header;
    ASSERT_NE(first(diinBefore), static_cast<std::ptrdiff_t>(writes.size()));
    EXPECT_LT(first(diinBefore), first(findChunk(file, "PROP")->header));
    EXPECT_EQ(probeTagOf(ms.data, "title"), title);
}

// Byte 20 lies near the start of the form, ahead of the sound. The longer title would move the
// sound, and there is no sound rule to move such an offset by, so the edit is refused while the
// file is still whole.
TEST(DffEdit, ChapterOffsetOutsideSoundIsRefusedBeforeAnyWrite) {
    using namespace lyrotest::chap;
    DffSpec spec;
    spec.id3Place = Id3Place::Prop;
    spec.id3 = tagOf("Old", "", frameBytes({"CHAP", chapBody("c1", 0, 1000, 20, kNone)}, 4));
    const Bytes file = lyrotest::buildDff(spec);
    MemoryStream ms(file);
    auto r = run(ms, J(R"({"title":"Longer title"})"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "DFF chapter byte offset lies outside sound payload");
    EXPECT_EQ(ms.data, file);
    EXPECT_EQ(ms.count(stream::Op::Write), 0u);
}

TEST(DffEdit, DiinAfterSoundChangesOnlyTheFormSize) {
    DffSpec spec;
    spec.dst = true;
    spec.title = "Short";
    const Bytes file = lyrotest::buildDff(spec);
    MemoryStream ms(file);
    auto r = run(ms, J(R"({"title":"A rather longer native title"})"));
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto diin = findChunk(file, "DIIN");
    // The comparison starts at byte 12 to leave out the form size, the one value ahead of DIIN
    // that has to change. The sound stays in place, so the DST index needs no update.
    EXPECT_TRUE(std::equal(file.begin() + 12, file.begin() + static_cast<std::ptrdiff_t>(diin->header), ms.data.begin() + 12))
        << "nothing before DIIN changed but the form size";
    EXPECT_EQ(lyrotest::be64At(ms.data, 4), ms.data.size() - 12);
    EXPECT_EQ(at(*r, "fields", "title"), json::Value("A rather longer native title"));
}

TEST(DffEdit, RelocateOffsetAndChunkBytes) {
    // Each span is a start, the old length and the new bytes, in rising order. The first grows by
    // 20, the second inserts 4 bytes without replacing any, and the third removes 8.
    const std::vector<dff::DffSpan> spans = {{100, 10, Bytes(30, 0)}, {500, 0, Bytes(4, 0)}, {800, 8, {}}};
    const std::pair<std::uint64_t, std::uint64_t> moves[] = {
        {99, 99}, {105, 105} /* inside a changed span */, {110, 130}, {500, 524}, {807, 831}, {808, 824}};
    for (auto [from, to] : moves) {
        // An offset moves by the growth of the spans that end at or before it. 110 is the end of
        // the first span and becomes 130; 500 is the point of insertion and gets 20 + 4. 807 is
        // still inside the last span, so it gets 24 and becomes 831, while 808 also loses 8 and
        // becomes 824.
        auto r = dff::relocate_offset(spans, from);
        ASSERT_TRUE(r.has_value()) << from;
        EXPECT_EQ(*r, to) << from;
    }
    // 4294967290 + 16 is 4294967306, more than the 4294967295 that fits in 32 bits, so the result
    // must be an error and not a wrapped value.
    auto past = dff::relocate_offset({{0, 0, Bytes(16, 0)}}, 4294967290ULL);
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error(), "DFF relocated offset exceeds bounds");

    // The stored size is 5, the payload alone, and a zero pad brings the chunk to 18 bytes.
    EXPECT_EQ(dff::write_chunk("DITI", Bytes{0, 0, 0, 1, 'x'}),
              id3test::cat({id3test::S("DITI"), Bytes{0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 1, 'x', 0}}));
    Bytes buffer;
    // Empty text adds no chunk at all. For "AB" the size is 6, four bytes of length plus two
    // characters, and being even it gets no pad.
    dff::append_native_text(buffer, "DIAR", "");
    EXPECT_TRUE(buffer.empty());
    dff::append_native_text(buffer, "DIAR", "AB");
    EXPECT_EQ(buffer, id3test::cat({id3test::S("DIAR"), Bytes{0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 2, 'A', 'B'}}));
}

TEST(DffEdit, ReadBackMismatchIsReported) {
    DffSpec spec;
    spec.title = "A";
    MemoryStream ms(lyrotest::buildDff(spec));
    // Reads of the rewritten DIIN come back damaged.
    ms.corruptReadsFrom = static_cast<std::int64_t>(findChunk(ms.data, "DIIN")->header + 12);
    auto r = run(ms, J(R"({"title":"B"})"));
    // Only the failure is asserted, not its wording: an edit must not report success when the
    // bytes read back differ from those it meant to write.
    ASSERT_FALSE(r.has_value());
}

} // namespace
