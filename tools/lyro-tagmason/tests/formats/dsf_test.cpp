/*
 * Checks reading and tag editing of DSF audio files against files built in memory, so each rule
 * can be tested byte for byte. Most tests describe a file with DsfSpec, turn it into bytes, wrap
 * those in a MemoryStream and pass it through run(), then look at both the returned report and the
 * bytes left in the stream. Damage to the structure must give an error, while odd but readable
 * files must still open as read only. Refused plans must leave the bytes as they were. The first
 * edit test also writes files to disk and compares tags and decoded audio through outside probing.
 */
#include "formats/dsf.h"

#include "id3/lib.h"

#include "core/json.h"
#include "dsd_files.h"
#include "id3_bytes.h"
#include "media_fixtures.h"
#include "memory_stream.h"
#include "report_fields.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lyrotest::Bytes;
using lyrotest::DsfSpec;
using lyrotest::MemoryStream;
using lyrotest::flag;
using lyrotest::hasWarning;

// Uses EXPECT rather than ASSERT because ASSERT macros only work in functions returning void. Bad
// JSON therefore marks the test failed and carries on with a default value.
json::Value J(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v.value_or(json::Value());
}

// A v2.4 tag with TIT2 and TPE1 (UTF-8).
Bytes tagOf(std::string_view title, std::string_view artist, std::size_t padding = 0) {
    using namespace id3test;
    // The leading byte 3 in each frame body is the ID3v2.4 encoding marker for UTF-8.
    return tag(4, cat({frame("TIT2", cat({B({3}), S(title)})), frame("TPE1", cat({B({3}), S(artist)}))}), padding);
}

// Leaving out the plan passes a null pointer, which means inspect only; an empty object is still a
// plan. The stream is taken by reference so that a test can examine its bytes and recorded calls
// afterwards.
std::expected<json::Object, std::string> run(MemoryStream &ms, std::optional<json::Value> edits = std::nullopt) {
    auto cs = ms.caller(edits.has_value());
    return dsf::inspect_or_edit(cs, edits ? &*edits : nullptr);
}

std::string field(const json::Object &report, std::string_view key) {
    const json::Value *f = report.find("fields");
    const json::Value *v = f ? f->get(key) : nullptr;
    return v && v->is_string() ? std::string(v->as_string()) : std::string("<none>");
}

TEST(DsfEdit, NewTagAfterDataJudgedByFfmpeg) {
    lyrotest::TempDir dir;
    const Bytes source = lyrotest::buildDsf(); // stereo, 65,536 samples: two whole blocks, no tag
    const auto before = dir / "before.dsf";
    lyrotest::writeFile(before, source);

    MemoryStream ms(source);
    auto report = run(ms, J(R"({"title":"Hello","artist":"Band"})"));
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(field(*report, "title"), "Hello");
    EXPECT_EQ(report->find("format")->as_string(), "Dsf");
    EXPECT_FALSE(report->contains("audioOffset"));

    // The data chunk starts at 80, after the 28-byte DSD chunk and the 52-byte fmt chunk. Two
    // channels of two 4096-byte blocks plus the 12-byte chunk header end it at 16476, which is
    // where the new tag must begin.
    const std::uint64_t dataEnd = 80 + 2 * 2 * 4096 + 12;
    // The DSD chunk holds two little-endian 64-bit values that an edit has to keep in step: the
    // total file size at offset 12 and the metadata pointer at offset 20.
    EXPECT_EQ(lyrotest::le64At(ms.data, 12), ms.data.size());
    EXPECT_EQ(lyrotest::le64At(ms.data, 20), dataEnd);
    EXPECT_EQ(std::string(ms.data.begin() + dataEnd, ms.data.begin() + dataEnd + 3), "ID3");
    // The comparison starts at 28 because the size and pointer fields before it are expected to
    // change; from the fmt chunk to the end of the samples nothing may differ.
    EXPECT_TRUE(std::equal(source.begin() + 28, source.end(), ms.data.begin() + 28)) << "samples moved or changed";

    const auto after = dir / "after.dsf";
    lyrotest::writeFile(after, ms.data);
    EXPECT_EQ(lyrotest::probeTag(after, "title"), "Hello");
    EXPECT_EQ(lyrotest::probeTag(after, "artist"), "Band");
    EXPECT_TRUE(lyrotest::decodesCleanly(after));
    EXPECT_EQ(lyrotest::audioMd5(after), lyrotest::audioMd5(before));

    // A second edit replaces the tag where it stands.
    auto again = run(ms, J(R"({"title":"A much longer title than before"})"));
    ASSERT_TRUE(again.has_value()) << again.error();
    lyrotest::writeFile(after, ms.data);
    EXPECT_EQ(lyrotest::probeTag(after, "title"), "A much longer title than before");
    // The second plan names only the title, so the artist must survive from the first edit.
    EXPECT_EQ(lyrotest::probeTag(after, "artist"), "Band");
    EXPECT_EQ(lyrotest::audioMd5(after), lyrotest::audioMd5(before));
}

TEST(DsfEdit, ZeroBytesAfterTheTagStayAfterTheNewTag) {
    DsfSpec spec;
    spec.tag = tagOf("Old", "Band");
    spec.trailer = Bytes(37, 0);
    MemoryStream ms(lyrotest::buildDsf(spec));
    auto report = run(ms, J(R"({"title":"A new and longer title"})"));
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(field(*report, "title"), "A new and longer title");
    EXPECT_TRUE(!flag(*report, "sourceReadOnly"));

    // Follows the pointer in the file rather than a computed offset, so the region begins wherever
    // the edit says the tag is.
    const std::uint64_t pointer = lyrotest::le64At(ms.data, 20);
    const Bytes region(ms.data.begin() + static_cast<std::ptrdiff_t>(pointer), ms.data.end());
    auto size = lib::parse_id3v2_header_strict(region);
    // Two layers are checked: the header parsed without error, and a tag was actually found.
    ASSERT_TRUE(size && size->has_value());
    // The parsed size covers the whole tag, so exactly the 37 original zero bytes must remain
    // behind it, neither swallowed as padding nor dropped.
    EXPECT_EQ(region.size(), **size + 37);
    EXPECT_TRUE(std::all_of(region.begin() + static_cast<std::ptrdiff_t>(**size), region.end(),
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(lyrotest::le64At(ms.data, 12), ms.data.size());
}

TEST(DsfParse, StructuralRefusalsTable) {
    auto withTag = [](DsfSpec s) {
        s.tag = tagOf("T", "A");
        return s;
    };
    struct Case {
        const char *name;
        Bytes file;
        const char *error;
    };
    // Each row starts from the default file and changes only what it tests, so the expected error
    // can be tied to that change.
    auto spec = [](auto change) {
        DsfSpec s;
        change(s);
        return lyrotest::buildDsf(s);
    };
    Bytes shortFile = lyrotest::buildDsf();
    // One byte less than the 92 bytes taken by the DSD chunk, the fmt chunk and the data chunk
    // header.
    shortFile.resize(91);
    Bytes badFmt = lyrotest::buildDsf();
    badFmt[28] = 'F';
    Bytes badDsdSize = lyrotest::buildDsf();
    // Offset 4 is the low byte of the DSD chunk's own size, which is 28 in a valid file.
    badDsdSize[4] = 29;
    Bytes truncatedTag = lyrotest::buildDsf(withTag({}));
    truncatedTag.resize(truncatedTag.size() - 3);
    // Several rows also pin the order of checks. With no samples the description is refused before
    // the sizes are compared, and the version 5 tag is refused for its version although its
    // declared one-byte body is absent. In the overflow row the count is 2^64 - 32767, so adding
    // 32767 to round up to whole 32768-sample blocks lands exactly on 2^64. The row with 65537
    // samples needs a third block per channel, but the data size has room for two.
    const Case cases[] = {
        {"91 bytes", shortFile, "DSF size exceeds bounds"},
        {"fmt ID", badFmt, "Invalid DSF chunk headers"},
        {"DSD chunk size", badDsdSize, "Invalid DSF chunk headers"},
        {"seven channels", spec([](DsfSpec &s) { s.channels = 7; s.channelType = 7; }), "Unsupported DSF audio description"},
        {"bits 4", spec([](DsfSpec &s) { s.bits = 4; }), "Unsupported DSF audio description"},
        {"frequency 0", spec([](DsfSpec &s) { s.frequency = 0; }), "Unsupported DSF audio description"},
        {"92 bytes, one sample", spec([](DsfSpec &s) { s.samples = 1; s.dataChunkSize = 12; }),
         "DSF sample count and padded Data size disagree"},
        {"92 bytes, no samples", spec([](DsfSpec &s) { s.samples = 0; s.dataChunkSize = 12; }),
         "Unsupported DSF audio description"},
        {"data size 11", spec([](DsfSpec &s) { s.dataChunkSize = 11; }), "Invalid DSF Data extent"},
        {"data past the file", spec([](DsfSpec &s) { s.dataChunkSize = 1u << 20; s.sampleBytes = 100; }), "Invalid DSF Data extent"},
        {"sample count overflows", spec([](DsfSpec &s) { s.samples = ~0ULL - 32766; s.dataChunkSize = 12; }),
         "DSF sample count overflow"},
        {"one sample too many", spec([](DsfSpec &s) { s.samples = 65537; s.dataChunkSize = 2 * 2 * 4096 + 12; }),
         "DSF sample count and padded Data size disagree"},
        {"pointer into the samples", spec([](DsfSpec &s) { s.tag = tagOf("T", "A"); s.pointer = 100; }),
         "Invalid DSF metadata pointer"},
        {"pointer past the end", spec([](DsfSpec &s) { s.tag = tagOf("T", "A"); s.pointer = 1u << 30; }),
         "Invalid DSF metadata pointer"},
        {"pointer nine bytes before the end",
         spec([](DsfSpec &s) { s.tag = Bytes(9, 'I'); s.pointer = 80 + 16384 + 12; }), "Invalid DSF metadata pointer"},
        {"pointer not at ID3", spec([](DsfSpec &s) { s.tag = Bytes(12, 'x'); }),
         "DSF metadata pointer does not reference ID3"},
        {"tag cut short", truncatedTag, "Truncated DSF ID3"},
        {"bad tag header", spec([](DsfSpec &s) { s.tag = id3test::cat({id3test::S("ID3"), id3test::B({5, 0, 0, 0, 0, 0, 1})}); }),
         "Unsupported ID3 version/revision"},
    };
    for (const auto &c : cases) {
        MemoryStream ms(c.file);
        // A valid edit is sent with every broken file, so the checks below prove that refusal
        // comes before any write.
        auto r = run(ms, J(R"({"title":"x"})"));
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        EXPECT_EQ(ms.data, c.file) << c.name;
        EXPECT_EQ(ms.count(stream::Op::Write), 0u) << c.name;
    }
}

TEST(DsfParse, StereoOddSampleCountNeedsTwoBlocksPerChannel) {
    DsfSpec spec;
    // A 4096-byte block holds 32768 one-bit samples, so one more sample needs a second block in
    // each channel: 2 * 2 * 4096 + 12 = 16396.
    spec.samples = 32769;
    const Bytes file = lyrotest::buildDsf(spec);
    EXPECT_EQ(lyrotest::le64At(file, 84), 16396u);
    MemoryStream ms(file);
    auto cs = ms.caller(false);
    auto form = dsf::parse_file(cs);
    ASSERT_TRUE(form.has_value()) << form.error();
    EXPECT_FALSE(form->read_only);
    // The file has no tag, so the offset is the end of the data chunk, where a new one would go.
    EXPECT_EQ(form->metadata_offset, 80u + 16396u);
    // Only the header is read, never the samples, and every seek counts from the start.
    for (const auto &call : ms.calls) {
        if (call.op == CALLER_STREAM_READ) {
            // 92 bytes is the full header: 28 + 52 + 12.
            EXPECT_LE(call.lengthOrWhence, 92u);
        }
        if (call.op == CALLER_STREAM_SEEK) {
            // The same field carries the length for reads and the origin for seeks; 0 means from
            // the start.
            EXPECT_EQ(call.lengthOrWhence, 0u);
        }
    }
}

TEST(DsfReadOnly, WarningsTableAndRefusedEditLeavesFileIdentical) {
    struct Case {
        const char *name;
        DsfSpec spec;
        const char *warning;
    };
    // The tag is set before the change runs, so a row can still remove it.
    auto make = [](auto change) {
        DsfSpec s;
        s.tag = tagOf("Old", "Band");
        change(s);
        return s;
    };
    // Four zero bytes before the tag are enough to make a file read only, whereas zeros after the
    // tag are accepted; there it takes a non-zero byte, as in the last row.
    const Case cases[] = {
        {"declared size", make([](DsfSpec &s) { s.declaredSize = 5; }),
         "Declared DSF size disagrees with physical file; metadata is read only"},
        {"version 2", make([](DsfSpec &s) { s.version = 2; }), "Unknown DSF version/reserved data retained read only"},
        {"reserved", make([](DsfSpec &s) { s.reserved = 1; }), "Unknown DSF version/reserved data retained read only"},
        {"channel type 5 with 5 channels", make([](DsfSpec &s) { s.channelType = 5; s.channels = 5; }),
         "Unknown/mismatched DSF channel type retained read only"},
        {"channel type 0", make([](DsfSpec &s) { s.channelType = 0; }),
         "Unknown/mismatched DSF channel type retained read only"},
        {"gap before the tag", make([](DsfSpec &s) { s.gap = Bytes(4, 0); }),
         "Unmodeled DSF bytes outside Data/ID3 retained read only"},
        {"bytes after data without tag", make([](DsfSpec &s) { s.tag.clear(); s.trailer = Bytes(16, 0); }),
         "Unmodeled DSF bytes outside Data/ID3 retained read only"},
        {"non-zero after the tag", make([](DsfSpec &s) { s.trailer = Bytes{0, 0, 7}; }),
         "Additional/unmodeled DSF trailing metadata retained read only"},
    };
    for (const auto &c : cases) {
        const Bytes file = lyrotest::buildDsf(c.spec);
        MemoryStream ms(file);
        auto report = run(ms);
        ASSERT_TRUE(report.has_value()) << c.name << ": " << report.error();
        EXPECT_TRUE(flag(*report, "sourceReadOnly")) << c.name;
        EXPECT_TRUE(hasWarning(*report, c.warning)) << c.name;
        EXPECT_EQ(report->find("writableFields")->as_array().size(), 0u) << c.name;
        EXPECT_FALSE(flag(*report, "artworkWritable")) << c.name;

        auto refused = run(ms, J(R"({"title":"New"})"));
        ASSERT_FALSE(refused.has_value()) << c.name;
        EXPECT_EQ(refused.error(), "DSF metadata is read only; unchanged copies preserve exact bytes") << c.name;
        EXPECT_EQ(ms.data, file) << c.name;
        // The count covers the inspection and the refused edit, since both used this stream.
        EXPECT_EQ(ms.count(stream::Op::Write), 0u) << c.name;

        // The current values sent back are no change, even here.
        const std::string same = c.spec.tag.empty() ? R"({"title":""})" : R"({"title":"Old","artist":"Band"})";
        auto unchanged = run(ms, J(same));
        ASSERT_TRUE(unchanged.has_value()) << c.name << ": " << unchanged.error();
        EXPECT_EQ(ms.data, file) << c.name;
    }

    // The counterpart to the channel type rows: an uncommon type that agrees with its channel
    // count stays editable.
    DsfSpec quiet;
    quiet.channelType = 5; // implies four channels
    quiet.channels = 4;
    MemoryStream ms(lyrotest::buildDsf(quiet));
    auto report = run(ms);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_FALSE(flag(*report, "sourceReadOnly"));
}

TEST(DsfReport, LegacyTagIsReadOnlyWithItsWarning) {
    using namespace id3test;
    // ID3v2.2: three-character frame IDs, which only the legacy reader takes.
    const Bytes frames = cat({S("TT2"), B({0, 0, 4}), B({0}), S("Old"),
                              S("TXX"), B({0, 0, 5}), B({0}), S("k"), B({0}), S("vv")});
    DsfSpec spec;
    // The frame sizes count the encoding byte: 1 + 3 for "Old" makes 4, and 1 + "k" + a zero +
    // "vv" makes 5. With two 6-byte frame headers the body is 21 bytes.
    spec.tag = cat({S("ID3"), B({2, 0, 0}), syncsafe(static_cast<std::uint32_t>(frames.size())), frames});
    const Bytes file = lyrotest::buildDsf(spec);
    MemoryStream ms(file);
    auto report = run(ms);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(field(*report, "title"), "Old");
    EXPECT_TRUE(flag(*report, "sourceReadOnly"));
    EXPECT_TRUE(hasWarning(*report, "Older/special DSF ID3 is read only; container conversion review remains pending"));
    EXPECT_FALSE(flag(*report, "customWritable"));
    for (const auto &entry : report->find("custom")->as_array()) EXPECT_EQ(*entry.get("readOnly"), json::Value(true));

    auto refused = run(ms, J(R"({"title":"New"})"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "DSF metadata is read only; unchanged copies preserve exact bytes");
    EXPECT_EQ(ms.data, file);
}

TEST(DsfEdit, PlanShapeSentencesTable) {
    DsfSpec spec;
    spec.tag = tagOf("Old", "Band");
    const Bytes file = lyrotest::buildDsf(spec);
    // A null error means only the refusal is checked, not its wording. That row pairs a valid
    // title with a malformed value list, so the whole plan must fail without the title being
    // applied.
    const std::pair<const char *, const char *> cases[] = {
        {R"([1])", "Edits must be an object"},
        {R"({"__lyrics":{}})", "Lyrics edits must be an array"},
        {R"({"__chapters":"x"})", "Chapter edits must be an array"},
        {R"({"__values":[]})", "Value edits must be objects"},
        {R"({"__custom":1})", "Value edits must be objects"},
        {R"({"__values":{"year":["2001"]}})", "Unknown DSF value field"},
        {R"({"nonsense":"x"})", "Unknown/invalid DSF field edit"},
        {R"({"title":7})", "Unknown/invalid DSF field edit"},
        {R"({"title":"New","__values":{"title":"not a list"}})", nullptr},
    };
    for (const auto &[plan, error] : cases) {
        MemoryStream ms(file);
        auto r = run(ms, J(plan));
        ASSERT_FALSE(r.has_value()) << plan;
        if (error) {
            EXPECT_EQ(r.error(), error) << plan;
        }
        EXPECT_EQ(ms.data, file) << plan;
    }
}

TEST(DsfEdit, EmptyPlanAndSameValuesWriteNothing) {
    DsfSpec spec;
    spec.tag = tagOf("Old", "Band");
    const Bytes file = lyrotest::buildDsf(spec);
    // Covers a plan with nothing in it, a plain field equal to the stored one, and the list form
    // of an equal value.
    for (const char *plan : {"{}", R"({"title":"Old"})", R"({"__values":{"artist":["Band"]}})"}) {
        MemoryStream ms(file);
        auto r = run(ms, J(plan));
        ASSERT_TRUE(r.has_value()) << plan << ": " << r.error();
        EXPECT_EQ(ms.count(stream::Op::Write), 0u) << plan;
        EXPECT_EQ(field(*r, "title"), "Old");
    }
}

TEST(DsfEdit, FailedWriteIsReported) {
    MemoryStream ms(lyrotest::buildDsf());
    // Only writes fail; other calls get 0, so the edit passes parsing and reaches its first write.
    ms.fault = [](const lyrotest::StreamCall &c) { return c.op == CALLER_STREAM_WRITE ? -1 : 0; };
    auto r = run(ms, J(R"({"title":"x"})"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Caller stream operation failed or was cancelled");
}

} // namespace
