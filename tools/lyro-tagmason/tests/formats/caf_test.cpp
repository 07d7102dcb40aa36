/*
 * Builds CAF files byte by byte in memory, passes them through the parser and the inspect-or-edit
 * entry point, and compares the reply, the resulting bytes and the number of writes. The small
 * builders nest: strings go into an information payload, payloads into chunks, and chunks behind a
 * fixed 52-byte prefix that later offset sums rely on. Table-driven cases cover refusals, reports
 * and edits, where a refusal must leave the file untouched and an accepted edit must return the
 * same report as a fresh inspection. Faulty streams then imitate hosts that fail or change data.
 * The last group runs on files made by ffmpeg and uses ffprobe as an independent reader.
 */
#include "file_stream.h"
#include "formats/caf.h"

#include "media_fixtures.h"
#include "memory_stream.h"
#include "report_fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <variant>
#include <vector>

namespace {

using lyrotest::Bytes;
using lyrotest::MemoryStream;
using lyrotest::strings;
using Entries = std::vector<std::pair<std::string, std::string>>;

// --- byte builders -------------------------------------------------------

void putBe(Bytes &out, std::uint64_t v, int bytes) {
    // Writes the highest byte first, as CAF numbers are big-endian: v = 1 with bytes = 2 gives 00
    // 01. Bits of v above the requested width are dropped silently.
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The declared size is independent of the payload, so a test can make a header that disagrees with
// its content. A negative size keeps its two's complement form through the cast: -1 becomes eight
// FF bytes. The header is 12 bytes, four for the type and eight for the size.
Bytes chunkSized(std::string_view type, std::int64_t declared, const Bytes &payload) {
    Bytes out(type.begin(), type.end());
    putBe(out, static_cast<std::uint64_t>(declared), 8);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The consistent form of chunkSized: the declared size is the payload's length without the 12-byte
// header.
Bytes chunk(std::string_view type, const Bytes &payload) {
    return chunkSized(type, static_cast<std::int64_t>(payload.size()), payload);
}

// The defaults describe constant-size packets, which need no packet table. Setting bytesPerPacket
// or framesPerPacket to 0 makes the packets variable, and the parser then demands a pakt chunk.
// Cases initialise this positionally, so the order of the members matters.
struct Desc {
    double rate = 44100.0;
    std::uint32_t bytesPerPacket = 2;
    std::uint32_t framesPerPacket = 1;
    std::uint32_t channels = 1;
};

// Yields exactly 32 bytes, 8 for the rate and six groups of 4, which is the one length the parser
// accepts for a description.
Bytes descPayload(const Desc &d = {}) {
    Bytes out;
    std::uint64_t bits;
    // Copies the bit pattern of the double instead of converting its value, so 44100.0 is stored
    // as a 64-bit float and NaN or infinity reach the parser unchanged.
    std::memcpy(&bits, &d.rate, 8);
    putBe(out, bits, 8);
    out.insert(out.end(), {'l', 'p', 'c', 'm'});
    putBe(out, 0, 4);
    putBe(out, d.bytesPerPacket, 4);
    putBe(out, d.framesPerPacket, 4);
    putBe(out, d.channels, 4);
    putBe(out, 16, 4);
    return out;
}

// Lays out a 32-bit count followed by key and value strings, each closed by a NUL. The trailing
// bytes come after the last counted string, so they belong to the chunk but to no entry. Passing
// count overrides the true number: one entry with count 2 makes a reader look for a second entry
// that is not there.
Bytes infoPayload(const Entries &entries, const std::string &trailing = {},
                  std::optional<std::uint32_t> count = std::nullopt) {
    Bytes out;
    putBe(out, count.value_or(static_cast<std::uint32_t>(entries.size())), 4);
    for (const auto &[k, v] : entries) {
        out.insert(out.end(), k.begin(), k.end());
        out.push_back(0);
        out.insert(out.end(), v.begin(), v.end());
        out.push_back(0);
    }
    out.insert(out.end(), trailing.begin(), trailing.end());
    return out;
}

// Four bytes is the shortest audio payload the parser takes; the parse cases show 3 bytes being
// refused.
Bytes dataChunk(std::size_t audio = 4) { return chunk("data", Bytes(audio, 0x11)); }
Bytes infoChunk(const Entries &entries, const std::string &trailing = {}) {
    return chunk("info", infoPayload(entries, trailing));
}

// "caff", version 1, the flags, a description chunk, then `chunks`.
Bytes cafFile(const std::vector<Bytes> &chunks, const Desc &d = {}, std::uint16_t flags = 0) {
    // These 6 bytes and the 2 flag bytes make 8, and the description chunk adds 12 + 32 = 44, so
    // the first chunk from the caller starts at offset 52. Tests that compute offsets depend on
    // that number.
    Bytes out = {'c', 'a', 'f', 'f', 0, 1};
    putBe(out, flags, 2);
    const Bytes desc = chunk("desc", descPayload(d));
    out.insert(out.end(), desc.begin(), desc.end());
    for (const Bytes &c : chunks) out.insert(out.end(), c.begin(), c.end());
    return out;
}

// 52 bytes of prefix plus a 12-byte header and 4 bytes of audio make 68 bytes; one byte less is
// refused by the length check.
Bytes minimalFile() { return cafFile({dataChunk()}); }
// Orders the chunks as desc, info, the extra ones, then data, so info has index 1 and starts at
// offset 52. The vector is taken by value because it is extended here.
Bytes withInfo(const Entries &entries, std::vector<Bytes> more = {}) {
    more.insert(more.begin(), infoChunk(entries));
    more.push_back(dataChunk());
    return cafFile(more);
}

// Uses EXPECT because the ASSERT macros need a function that returns void. A malformed plan
// therefore marks the test as failed, but the caller goes on with a default Value.
json::Value parsePlan(const std::string &text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value();
}

// Keeps the write count next to the bytes because equal bytes alone can't tell an edit that wrote
// nothing from one that rewrote the same content.
struct Outcome {
    caf::Result<json::Object> reply;
    Bytes bytes;
    std::size_t writes;
};

// Without a plan a null pointer is passed, which asks for a report only; with one, the same call
// edits first and then reports. The bytes and the write count are taken after that call, so they
// show its full effect.
Outcome run(const Bytes &file, const std::optional<json::Value> &plan = std::nullopt, bool writable = true) {
    MemoryStream m(file);
    auto s = m.caller(writable);
    auto reply = caf::inspect_or_edit(s, plan ? &*plan : nullptr);
    return {std::move(reply), m.data, m.count(stream::Op::Write)};
}

// Gives direct access to the parsed structure, for checks on chunk offsets, indexes and reasons
// that the JSON report doesn't carry. The stream is read only because parsing has no need to
// write.
caf::Result<caf::CafFile> parseBytes(const Bytes &file) {
    MemoryStream m(file);
    auto s = m.caller(false);
    return caf::parse_file(s);
}

// Returns the entries as an ordered list of pairs, not a map, so comparisons also notice a changed
// order or a duplicate key.
Entries entriesOf(const Bytes &file) {
    auto parsed = parseBytes(file);
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
    Entries out;
    // The expectation above doesn't leave the function, so this test is still needed before the
    // result is dereferenced. After a failed parse an empty list is returned.
    if (parsed)
        for (const auto &e : parsed->info.entries) out.emplace_back(e.key, e.value);
    return out;
}

// The fallback is static so that the returned reference stays valid after the call and lookups can
// be chained. An absent key gives a default Value and no failure of its own, so a misspelt key
// shows up only through the check made on the result.
const json::Value &at(const json::Object &o, std::string_view key) {
    static const json::Value missing;
    const json::Value *v = o.find(key);
    return v ? *v : missing;
}

bool contains(const std::vector<std::string> &list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// Closes the reason list of each file whose full list is checked. Two similar sentences exist and
// differ in their endings: the refusal of an artwork edit stops after "field", and the
// artworkWarning value in the report has a second sentence.
constexpr const char *kArtworkReason = "CAF has no standard embedded-picture field; other chunks are preserved";

// --- parsing -------------------------------------------------------------

struct ParseError {
    // Appears only in failure messages, to tell which row of the table failed.
    const char *name;
    Bytes file;
    const char *error;
};

// Each broken file is given an edit plan, not merely inspected, so the test also proves that the
// structure is checked before anything is written.
TEST(CafParse, RefusesBrokenStructureWithItsSentence) {
    // Dropping one of the 68 bytes also cuts the data chunk short, yet the expected sentence is
    // the one about file length, so that check has to come first.
    Bytes shortFile = minimalFile();
    shortFile.pop_back();
    Bytes badMagic = minimalFile();
    badMagic[0] = 'C';
    Bytes version2 = minimalFile();
    version2[5] = 2;
    // Written by hand because cafFile puts a correct description first, and the two layouts built
    // here and below need a description that comes second or is 33 bytes long.
    Bytes descNotFirst = {'c', 'a', 'f', 'f', 0, 1, 0, 0};
    for (const Bytes &c : {dataChunk(), chunk("desc", descPayload())}) descNotFirst.insert(descNotFirst.end(), c.begin(), c.end());
    Bytes descTooLong = {'c', 'a', 'f', 'f', 0, 1, 0, 0};
    Bytes longDesc = descPayload();
    longDesc.push_back(0);
    for (const Bytes &c : {chunk("desc", longDesc), dataChunk()}) descTooLong.insert(descTooLong.end(), c.begin(), c.end());
    Bytes manyChunks = cafFile({dataChunk()});
    // Each of these chunks is a bare 12-byte header, so all 65,536 add only 786,432 bytes while
    // the number of chunks goes past the limit.
    for (int i = 0; i < 65536; ++i) {
        const Bytes c = chunk("free", {});
        manyChunks.insert(manyChunks.end(), c.begin(), c.end());
    }
    // The 4-byte count plus 16,777,213 trailing bytes gives a payload of 16,777,217, one byte
    // above 16 MiB. There are no entries, so size alone is the reason for the refusal.
    Bytes tooMuchInfo = cafFile({chunk("info", infoPayload({}, std::string(16777216 - 4 + 1, '\0'))), dataChunk()});

    // Four-number lists are rate, bytesPerPacket, framesPerPacket and channels. Several rows carry
    // a free chunk only to get past the length check: 3 bytes of data alone would make a 67-byte
    // file and be refused for its length, while the extra 13 bytes bring it to 80. In the row with
    // data of size -1 the free chunk must come first, because such a data chunk takes in
    // everything behind it.
    const std::vector<ParseError> cases = {
        {"67 bytes", shortFile, "CAF file length exceeds bounds"},
        {"not caff", badMagic, "Unsupported CAF header/version"},
        {"version 2", version2, "Unsupported CAF header/version"},
        {"variable packets without pakt", cafFile({dataChunk()}, {44100.0, 0, 1, 1}),
         "Variable CAF packets require a Packet Table"},
        {"variable frames without pakt", cafFile({dataChunk()}, {44100.0, 2, 0, 1}),
         "Variable CAF packets require a Packet Table"},
        {"description not first", descNotFirst, "CAF description must be first and 32 bytes"},
        {"description of 33 bytes", descTooLong, "CAF description must be first and 32 bytes"},
        {"second description", cafFile({chunk("desc", descPayload()), dataChunk()}), "Ambiguous CAF description"},
        {"rate 0", cafFile({dataChunk()}, {0.0, 2, 1, 1}), "CAF rate/channels exceed supported bounds"},
        {"rate NaN", cafFile({dataChunk()}, {std::nan(""), 2, 1, 1}), "CAF rate/channels exceed supported bounds"},
        {"rate infinite", cafFile({dataChunk()}, {std::numeric_limits<double>::infinity(), 2, 1, 1}),
         "CAF rate/channels exceed supported bounds"},
        {"rate 768001", cafFile({dataChunk()}, {768001.0, 2, 1, 1}), "CAF rate/channels exceed supported bounds"},
        {"no channels", cafFile({dataChunk()}, {44100.0, 2, 1, 0}), "CAF rate/channels exceed supported bounds"},
        {"65 channels", cafFile({dataChunk()}, {44100.0, 2, 1, 65}), "CAF rate/channels exceed supported bounds"},
        {"negative chunk size", cafFile({dataChunk(), chunkSized("free", -2, {})}),
         "Unsupported negative CAF chunk extent"},
        {"size -1 on info", cafFile({chunkSized("info", -1, Bytes(8, 0)), dataChunk()}),
         "Unsupported negative CAF chunk extent"},
        {"chunk past the end", cafFile({dataChunk(), chunkSized("free", 5, Bytes(4, 0))}), "Truncated CAF chunk"},
        {"oversized size", cafFile({dataChunk(), chunkSized("free", std::numeric_limits<std::int64_t>::max(), {})}),
         "Truncated CAF chunk"},
        {"11 bytes left", [] {
             // Eleven leftover bytes are one short of a chunk header, so they can't be read as
             // another chunk. They must be refused, not ignored.
             Bytes f = minimalFile();
             f.insert(f.end(), 11, 0);
             return f;
         }(),
         "CAF chunk count/extent exceeds bounds"},
        {"65,537 chunks", manyChunks, "CAF chunk count/extent exceeds bounds"},
        {"two data chunks", cafFile({dataChunk(), dataChunk()}), "CAF requires exactly one Audio Data chunk"},
        {"data of 3 bytes", cafFile({chunk("data", Bytes(3, 0)), chunk("free", Bytes(1, 0))}),
         "CAF requires exactly one Audio Data chunk"},
        {"data -1 with 3 bytes", cafFile({chunk("free", Bytes(1, 0)), chunkSized("data", -1, Bytes(3, 0))}),
         "CAF requires exactly one Audio Data chunk"},
        {"no data", cafFile({chunk("free", Bytes(4, 0))}), "Missing CAF Audio Data"},
        {"info of 3 bytes", cafFile({chunk("info", Bytes(3, 0)), dataChunk()}), "Truncated CAF Information count"},
        {"65,537 entries", cafFile({chunk("info", infoPayload({}, {}, 65537)), dataChunk()}),
         "CAF Information exceeds bounds"},
        {"count beyond the chunk", cafFile({chunk("info", infoPayload({{"title", "T"}}, {}, 2)), dataChunk()}),
         "Missing CAF string terminator"},
        {"value without terminator", cafFile({chunk("info", [] {
                                                   // Removes the NUL that ends the value. The size
                                                   // field of the following data chunk begins with zero
                                                   // bytes, so a search that ran past the end of the
                                                   // information chunk would wrongly find a terminator
                                                   // there.
                                                   Bytes p = infoPayload({{"title", "T"}});
                                                   p.pop_back();
                                                   return p;
                                               }()),
                                              dataChunk()}),
         "Missing CAF string terminator"},
        {"empty key", cafFile({infoChunk({{"", "x"}}), dataChunk()}), "Empty CAF Information key"},
        {"info above 16 MiB", tooMuchInfo, "CAF Information exceeds 16 MiB"},
        {"pakt of 20 bytes", cafFile({chunk("pakt", Bytes(20, 0)), dataChunk()}, {44100.0, 0, 0, 1}),
         "Invalid/duplicate CAF Packet Table"},
        {"two pakt", cafFile({chunk("pakt", Bytes(24, 0)), chunk("pakt", Bytes(24, 0)), dataChunk()}),
         "Invalid/duplicate CAF Packet Table"},
        {"negative remainder frames", cafFile({chunk("pakt", [] {
                                                    // A packet table starts with 24 bytes: two 64-bit
                                                    // and two 32-bit signed numbers. Byte 20 is the
                                                    // highest byte of the last one, so 0x80 sets its
                                                    // sign bit.
                                                    Bytes p(24, 0);
                                                    p[20] = 0x80;
                                                    return p;
                                                }()),
                                               dataChunk()}),
         "Invalid CAF Packet Table counts"},
        {"negative packet count", cafFile({chunk("pakt", [] {
                                                // Byte 0 is the highest byte of the 64-bit packet
                                                // count, so 0xFF makes that count negative.
                                                Bytes p(24, 0);
                                                p[0] = 0xFF;
                                                return p;
                                            }()),
                                           dataChunk()}),
         "Invalid CAF Packet Table counts"},
    };
    for (const auto &c : cases) {
        // The title edit is a valid one, so the refusal can come only from the file. An ASSERT
        // that fails here ends the whole test, and later rows are not run.
        auto r = run(c.file, parsePlan(R"({"title":"x"})"));
        ASSERT_FALSE(r.reply.has_value()) << c.name;
        EXPECT_EQ(r.reply.error(), c.error) << c.name;
        EXPECT_EQ(r.bytes, c.file) << c.name;
        EXPECT_EQ(r.writes, 0u) << c.name;
    }
}

// Errors from the host must come out as the stream's own sentence and not be reported as a damaged
// CAF file. One stream fails on the length query, the other in the middle of parsing.
TEST(CafParse, StreamFailuresPassTheirSentence) {
    MemoryStream lengthFails(minimalFile());
    lengthFails.fault = [](const lyrotest::StreamCall &c) -> std::int64_t {
        return c.op == CALLER_STREAM_LENGTH ? -1 : 0;
    };
    auto s = lengthFails.caller(false);
    EXPECT_EQ(caf::parse_file(s).error(), "Caller stream operation failed or was cancelled");

    MemoryStream readFails(withInfo({{"title", "T"}}));
    int reads = 0;
    // The counter sits behind the test of the operation, so it counts reads and ignores other
    // calls. Failing the fourth read lets parsing begin and then stops it partway. The lambda
    // holds the counter by reference, so the counter has to outlive the stream's use.
    readFails.fault = [&reads](const lyrotest::StreamCall &c) -> std::int64_t {
        return c.op == CALLER_STREAM_READ && ++reads == 4 ? -1 : 0;
    };
    auto s2 = readFails.caller(false);
    EXPECT_EQ(caf::parse_file(s2).error(), "Caller stream operation failed or was cancelled");

    // A host reporting more than 4 GiB is refused before anything is read.
    struct Huge {
        // Static because the stream takes a plain function pointer. It reports 4 GiB plus one byte
        // and answers each other operation with -1, so a parser that tried to read would return
        // the stream sentence instead of the one about length.
        static std::int64_t callback(void *, std::uint32_t op, std::int64_t, std::uint8_t *, std::uint64_t) {
            return op == CALLER_STREAM_LENGTH ? std::int64_t{4294967297} : -1;
        }
    };
    stream::CallerStream huge{&Huge::callback, nullptr, false};
    EXPECT_EQ(caf::parse_file(huge).error(), "CAF file length exceeds bounds");
}

// Looks at the parsed structure itself: resolved chunk sizes, which information chunk counts, and
// the order in which reasons are collected.
TEST(CafParse, ChunkExtentsAndReasons) {
    // 68 bytes: the smallest complete file.
    const Bytes minimal = minimalFile();
    ASSERT_EQ(minimal.size(), 68u);
    auto file = parseBytes(minimal);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->chunks.size(), 2u);
    EXPECT_FALSE(file->info_present);
    EXPECT_EQ(file->reasons, std::vector<std::string>{kArtworkReason});

    // A data chunk of size -1 runs to the end, swallowing whatever follows.
    const Bytes open = cafFile({chunkSized("data", -1, Bytes(4, 0)), infoChunk({{"title", "T"}})});
    file = parseBytes(open);
    ASSERT_TRUE(file) << file.error();
    ASSERT_EQ(file->chunks.size(), 2u);
    // The stored -1 is replaced by the real extent. The file has 92 bytes; minus 52 of prefix and
    // 12 of header leaves 28, which is the 4 audio bytes plus the 24-byte information chunk that
    // was swallowed.
    EXPECT_EQ(file->chunks[1].size, open.size() - 52 - 12);
    EXPECT_FALSE(file->info_present);

    // Variable packets with a packet table are fine.
    EXPECT_TRUE(parseBytes(cafFile({chunk("pakt", Bytes(24, 0)), dataChunk()}, {44100.0, 0, 0, 2})));

    // Non-zero flags and a second info chunk make the file read only; the
    // second chunk's entries are dropped.
    file = parseBytes(cafFile({infoChunk({{"title", "A"}}), infoChunk({{"title", "B"}}), dataChunk()}, {}, 1));
    ASSERT_TRUE(file) << file.error();
    EXPECT_TRUE(file->read_only);
    // The order is part of the expectation: flags first, then the repeated chunk, and the artwork
    // sentence last.
    EXPECT_EQ(file->reasons, (std::vector<std::string>{"Unknown CAF file flags; metadata read only",
                                                       "Multiple CAF Information chunks retained read only",
                                                       kArtworkReason}));
    ASSERT_EQ(file->info.entries.size(), 1u);
    EXPECT_EQ(file->info.entries[0].value, "A");
    // Index 0 is the description, so 1 is the first of the two information chunks, the same one
    // the kept entry comes from.
    EXPECT_EQ(file->info_index, 1u);

    // The entry reason only when nothing was said before; MIDI after it.
    file = parseBytes(withInfo({{"MOOD", "a"}, {"MOOD", "b"}}, {chunk("midi", Bytes(2, 0))}));
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->reasons,
              (std::vector<std::string>{"Duplicate/invalid UTF-8 CAF entries retained read only",
                                        "MIDI takes precedence over CAF key/tempo text; those fields are read only",
                                        kArtworkReason}));
    file = parseBytes(cafFile({infoChunk({{"MOOD", "a"}, {"MOOD", "b"}}), dataChunk()}, {}, 2));
    ASSERT_TRUE(file) << file.error();
    // The two reasons are the one for the unknown flags and the one for artwork. The duplicate
    // MOOD keys are still there but add no sentence, because the flags have already made the file
    // read only.
    EXPECT_EQ(file->reasons.size(), 2u);
}

// --- describing ----------------------------------------------------------

TEST(CafDescribe, MinimalFileHasEveryFieldEmptyAndWritable) {
    auto r = run(minimalFile());
    ASSERT_TRUE(r.reply) << r.reply.error();
    const json::Object &rep = *r.reply;
    // The 22 fields, the 12 that take several values and the 26 reserved names are written out in
    // GoldenReply, so adding a field means changing both tests. There are 26 names because four
    // fields' extra aliases, date, track, tracknumber and comment, come on top of one key per
    // field.
    EXPECT_EQ(strings(at(rep, "writableFields")).size(), 22u);
    EXPECT_EQ(strings(at(rep, "multiWritableFields")).size(), 12u);
    for (const auto &m : at(rep, "fields").as_object()) EXPECT_EQ(m.value.as_string(), "") << m.key.view();
    EXPECT_EQ(strings(at(rep, "warnings")), std::vector<std::string>{kArtworkReason});
    EXPECT_EQ(strings(at(rep, "reservedCustomNames")).size(), 26u);
    EXPECT_FALSE(at(rep, "sourceReadOnly").as_bool());
}

// The check is a std::function because one of the lambdas captures local strings; plain function
// pointers couldn't hold it.
struct DescribeCase {
    const char *name;
    Bytes file;
    std::function<void(const json::Object &)> check;
};

// Each row inspects one file without a plan and checks only the parts of the report that its
// special case affects.
TEST(CafDescribe, EdgeCases) {
    const std::string longValue(2000, 'x');
    std::string accented;
    // Two bytes per character, so 2000 characters take 4000 bytes. That gap is what separates
    // cutting by characters from cutting by bytes.
    for (int i = 0; i < 2000; ++i) accented += "\xC3\xA9";
    Entries many;
    // The uppercase K makes these names valid custom names, and 600 of them exceed the 512 that a
    // report lists.
    for (int i = 0; i < 600; ++i) many.emplace_back("K" + std::to_string(i), "v");

    const std::vector<DescribeCase> cases = {
        {"year and date", withInfo({{"year", "2020"}, {"date", "2021"}}),
         [](const json::Object &r) {
             // Two aliases of one field disagree, so a value is shown but the field can't be
             // edited. The lock covers this field alone; title stays writable.
             EXPECT_EQ(at(at(r, "fields").as_object(), "year").as_string(), "2020");
             EXPECT_FALSE(contains(strings(at(r, "writableFields")), "year"));
             EXPECT_TRUE(contains(strings(at(r, "warnings")), "year: native CAF values are read only"));
             EXPECT_TRUE(contains(strings(at(r, "writableFields")), "title"));
         }},
        {"artist A,B", withInfo({{"artist", "A,B"}}),
         [](const json::Object &r) {
             // The single-value view shows just the first item, while the multiple view keeps
             // both. The warning tells the user that the plain field doesn't show everything.
             EXPECT_EQ(at(at(r, "fields").as_object(), "artist").as_string(), "A");
             EXPECT_EQ(strings(at(at(r, "multiple").as_object(), "artist")), (std::vector<std::string>{"A", "B"}));
             EXPECT_TRUE(contains(strings(at(r, "warnings")),
                                  "artist: comma-separated values; use Values to keep every entry"));
             EXPECT_TRUE(contains(strings(at(r, "multiWritableFields")), "artist"));
         }},
        {"comments keep their comma", withInfo({{"comments", "a, b"}}),
         [](const json::Object &r) {
             // Comment is not a list field, so the comma is ordinary text and the value stays
             // whole.
             EXPECT_EQ(strings(at(at(r, "multiple").as_object(), "comment")), std::vector<std::string>{"a, b"});
             EXPECT_TRUE(contains(strings(at(r, "writableFields")), "comment"));
         }},
        {"two commas in a row", withInfo({{"title", "a,,b"}}),
         [](const json::Object &r) {
             // The empty middle item is kept in the report, not dropped. Because an empty item is
             // not a valid value, the field becomes read only instead of being tidied up by a
             // later edit.
             EXPECT_EQ(strings(at(at(r, "multiple").as_object(), "title")), (std::vector<std::string>{"a", "", "b"}));
             EXPECT_FALSE(contains(strings(at(r, "writableFields")), "title"));
             EXPECT_TRUE(contains(strings(at(r, "warnings")), "title: native CAF values are read only"));
         }},
        {"keys are case-sensitive", withInfo({{"Title", "x"}, {"TITLE", "y"}}),
         [](const json::Object &r) {
             // Neither spelling matches the key title, so the field is empty and both entries
             // count as custom. They also differ from each other, so they are not duplicates and
             // the file stays writable.
             EXPECT_EQ(at(at(r, "fields").as_object(), "title").as_string(), "");
             ASSERT_EQ(at(r, "custom").as_array().size(), 2u);
             EXPECT_FALSE(at(r, "sourceReadOnly").as_bool());
         }},
        {"midi", withInfo({{"tempo", "120"}}, {chunk("midi", Bytes(4, 0))}),
         [](const json::Object &r) {
             const auto writable = strings(at(r, "writableFields"));
             EXPECT_FALSE(contains(writable, "key"));
             EXPECT_FALSE(contains(writable, "bpm"));
             // 22 fields less key and bpm. Both are locked as soon as a midi chunk exists, even
             // key, which has no stored text here, while the stored tempo is still shown.
             EXPECT_EQ(writable.size(), 20u);
             const auto warnings = strings(at(r, "warnings"));
             EXPECT_TRUE(contains(warnings, "key: native CAF values are read only"));
             EXPECT_TRUE(contains(warnings, "bpm: native CAF values are read only"));
             EXPECT_EQ(warnings.front(), "MIDI takes precedence over CAF key/tempo text; those fields are read only");
             EXPECT_EQ(at(at(r, "fields").as_object(), "bpm").as_string(), "120");
         }},
        {"duplicate keys", withInfo({{"MOOD", "a"}, {"MOOD", "b"}}),
         [](const json::Object &r) {
             EXPECT_TRUE(at(r, "sourceReadOnly").as_bool());
             EXPECT_FALSE(at(r, "customWritable").as_bool());
             EXPECT_TRUE(strings(at(r, "writableFields")).empty());
             const auto warnings = strings(at(r, "warnings"));
             // Two sentences about the file, the duplicate one and the artwork one, plus one
             // read-only line for each of the 22 fields.
             EXPECT_EQ(warnings.size(), 2u + 22u);
             EXPECT_EQ(warnings.front(), "Duplicate/invalid UTF-8 CAF entries retained read only");
             for (const auto &c : at(r, "custom").as_array()) EXPECT_TRUE(at(c.as_object(), "readOnly").as_bool());
         }},
        {"invalid UTF-8", withInfo({{"MOOD", "\xFF"}, {"K\xC3", "v"}}),
         [](const json::Object &r) {
             EXPECT_TRUE(at(r, "sourceReadOnly").as_bool());
             const auto &raw = at(r, "raw").as_array();
             ASSERT_EQ(raw.size(), 2u);
             // The placeholder keeps the reply valid UTF-8, since the raw byte can't go into JSON
             // text. The size still counts what is stored: 1 byte, not the 15 characters of the
             // placeholder.
             EXPECT_EQ(at(raw[0].as_object(), "value").as_string(), "[invalid UTF-8]");
             EXPECT_EQ(at(raw[0].as_object(), "size").as_uint(), 1u);
             EXPECT_EQ(at(raw[1].as_object(), "key").as_string(), "[invalid key]");
         }},
        {"private entry", withInfo({{".secret", "1"}, {"MOOD", "calm"}}),
         [](const json::Object &r) {
             const auto &raw = at(r, "raw").as_array();
             ASSERT_EQ(raw.size(), 2u);
             // A key that starts with a dot is listed with its size but its value is withheld, and
             // the entry is left out of the custom list altogether.
             EXPECT_EQ(json::write(raw[0]),
                       R"({"key":".secret","value":"[private CAF value retained]","size":1,"readOnly":true})");
             const auto &custom = at(r, "custom").as_array();
             ASSERT_EQ(custom.size(), 1u);
             EXPECT_EQ(json::write(custom[0]), R"({"key":"MOOD","value":"calm","values":["calm"],"readOnly":false})");
         }},
        {"duplicate far apart", withInfo([&] {
             // The second K0 is entry 600, far from the first and beyond the 512 entries a report
             // lists. Duplicate detection therefore has to cover the whole chunk, not just
             // neighbours or the listed part.
             Entries e = many;
             e.emplace_back("K0", "again");
             return e;
         }()),
         [](const json::Object &r) { EXPECT_TRUE(at(r, "sourceReadOnly").as_bool()); }},
        {"600 entries", withInfo(many),
         [](const json::Object &r) {
             // The limit of 512 shortens the listing only. It doesn't make the file read only, as
             // nothing is wrong with the stored entries.
             EXPECT_EQ(at(r, "raw").as_array().size(), 512u);
             EXPECT_EQ(at(r, "custom").as_array().size(), 512u);
             EXPECT_FALSE(at(r, "sourceReadOnly").as_bool());
         }},
        {"long values are cut by characters", withInfo({{"MOOD", longValue}, {"Accent", accented}}),
         [&](const json::Object &r) {
             const auto &raw = at(r, "raw").as_array();
             EXPECT_EQ(at(raw[0].as_object(), "value").as_string(), longValue.substr(0, 1024));
             EXPECT_EQ(at(raw[0].as_object(), "size").as_uint(), 2000u);
             // The cut is at 1024 characters, which is 2048 bytes for this text. The size fields
             // keep the full stored lengths of 2000 and 4000 bytes, so a reader can tell that the
             // value was shortened.
             EXPECT_EQ(at(raw[1].as_object(), "value").as_string(), accented.substr(0, 2048));
             EXPECT_EQ(at(raw[1].as_object(), "size").as_uint(), 4000u);
         }},
        {"custom values that fail the value list", withInfo({{"MOOD", "a,,b"}, {"encoder", "x"}}),
         [](const json::Object &r) {
             const auto &custom = at(r, "custom").as_array();
             ASSERT_EQ(custom.size(), 2u);
             // The same rule as for standard fields: an empty item in the list makes the entry
             // read only but still visible with all three parts.
             EXPECT_TRUE(at(custom[0].as_object(), "readOnly").as_bool());
             EXPECT_EQ(strings(at(custom[0].as_object(), "values")), (std::vector<std::string>{"a", "", "b"}));
             // No uppercase letter: shown, but not editable.
             EXPECT_TRUE(at(custom[1].as_object(), "readOnly").as_bool());
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run(c.file);
        // Must come before the check, which dereferences the reply.
        ASSERT_TRUE(r.reply) << r.reply.error();
        c.check(*r.reply);
    }
}

// Separates the general name rule from the one specific to CAF, which have different sentences.
TEST(CafNames, CustomNameRule) {
    const char *rule = "CAF custom names need an uppercase character; reserved/private/date names are protected";
    const char *general =
        "Custom names must contain 1\u2013128 characters without surrounding spaces or control characters";
    // An empty second string means the name is accepted. "Release date" is refused although it has
    // an uppercase R, while "Release Date" passes, so protected names are matched by exact case.
    // The empty name breaks both rules and gets the general sentence, so that rule is checked
    // first.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Mood", ""},
        {"\xC3\x89t\xC3\xA9", ""}, // "Été": uppercase outside ASCII
        {"\xC3\xA9t\xC3\xA9", rule},
        {"mood", rule},
        {".Mood", rule},
        {"Release date", rule},
        {"Release Date", ""},
        {"ISRC", rule},
        {"ALBUMARTIST", rule},
        {" Mood", general},
        {"", general},
    };
    for (const auto &[name, error] : cases) {
        auto r = caf::validate_custom_name(name);
        EXPECT_EQ(r ? std::string() : r.error(), error) << name;
    }
}

// Empty text means no values, not one empty value. Otherwise n commas give n + 1 items, with
// spaces and empty items kept, so ",a," yields three.
TEST(CafValues, SplitAndJoin) {
    EXPECT_EQ(caf::split_values("", true), std::vector<std::string>{});
    EXPECT_EQ(caf::split_values(",a,", true), (std::vector<std::string>{"", "a", ""}));
    EXPECT_EQ(caf::split_values(" a , b", true), (std::vector<std::string>{" a ", " b"}));
    EXPECT_EQ(caf::split_values("a,b", false), std::vector<std::string>{"a,b"});
    EXPECT_EQ(caf::check_list_value({"A", "B"}).value(), "A,B");
    EXPECT_EQ(caf::check_list_value({}).value(), "");
    // Joining has no escape for a comma: "A,B" as one value would come back as two. It is refused
    // so that a joined list splits into the same values again.
    EXPECT_EQ(caf::check_list_value({"A,B"}).error(),
              "CAF list values cannot contain commas; commas separate native values");
}

// --- editing -------------------------------------------------------------

struct EditCase {
    // Names the row in the trace when a check fails.
    const char *name;
    // When this and the extra chunks are both empty, the loop uses a file with no information
    // chunk at all.
    Entries before;
    std::string plan;
    std::variant<Entries, std::string> expected; // entries after, or the refusal
    std::vector<Bytes> extra = {};               // chunks between info and data
};

// Each plan is applied to a freshly built file. The expected outcome is either the exact list of
// entries, order included, or the sentence of the refusal.
TEST(CafEdit, PlansOverBuiltFiles) {
    // One character more than 65,536, to go past the length limit of a plain field.
    const std::string tooLong(65537, 'x');
    std::string manyCustom = R"({"__custom":{)";
    // Makes 129 custom edits, one above the limit. Each has an empty list and names an entry that
    // doesn't exist, so nothing would change; the refusal depends on the number of edits alone.
    for (int i = 0; i < 129; ++i) manyCustom += (i ? "," : "") + ("\"K" + std::to_string(i) + "\":[]");
    manyCustom += "}}";
    const Bytes midi = chunk("midi", Bytes(4, 0));

    // Sending "A" for a stored "A,B" matches the first value the report shows, so it counts as
    // unchanged; otherwise returning a report would lose B. Dropping B on purpose takes __values.
    // An edit of year reuses an existing date entry in its place, and only a file with neither
    // gets a new year entry at the end. An existing list that is itself invalid blocks the edit
    // even when the new value is fine. An unknown key is reported ahead of bad artwork, although
    // the artwork comes first in the plan.
    const std::vector<EditCase> cases = {
        {"one letter replaces a list", {{"artist", "A,B"}}, R"({"artist":"C"})", Entries{{"artist", "C"}}},
        {"the shown first value changes nothing", {{"artist", "A,B"}}, R"({"artist":"A"})",
         Entries{{"artist", "A,B"}}},
        {"values rewrite to one", {{"artist", "A,B"}}, R"({"__values":{"artist":["A"]}})",
         Entries{{"artist", "A"}}},
        {"values join with commas", {{"title", "T"}}, R"({"__values":{"artist":["A","B"]}})",
         Entries{{"title", "T"}, {"artist", "A,B"}}},
        {"values take precedence", {}, R"({"artist":"P","__values":{"artist":["V"]}})", Entries{{"artist", "V"}}},
        {"comma inside a value", {}, R"({"__values":{"artist":["A,B"]}})",
         "CAF list values cannot contain commas; commas separate native values"},
        {"comma in a plain list field", {}, R"({"artist":"A,B"})",
         "CAF list values cannot contain commas; commas separate native values"},
        {"values for a single field", {}, R"({"__values":{"year":["2020"]}})", "Unknown CAF multiple-value field"},
        {"comment may hold commas", {{"title", "T"}}, R"({"comment":"a, b"})",
         Entries{{"title", "T"}, {"comments", "a, b"}}},
        {"alias rewritten in place", {{"date", "2020"}, {"title", "T"}}, R"({"year":"2021"})",
         Entries{{"date", "2021"}, {"title", "T"}}},
        {"first key appended", {{"title", "T"}}, R"({"year":"2021"})", Entries{{"title", "T"}, {"year", "2021"}}},
        {"empty text removes", {{"year", "2020"}, {"title", "T"}}, R"({"year":""})", Entries{{"title", "T"}}},
        {"empty list removes an empty entry", {{"title", ""}, {"artist", "A"}}, R"({"__values":{"title":[]}})",
         Entries{{"artist", "A"}}},
        {"conflicting aliases", {{"year", "2020"}, {"date", "2021"}}, R"({"year":"1999"})",
         "Conflicting CAF aliases are read only"},
        {"midi guards bpm", {}, R"({"bpm":"120"})", "MIDI overrides CAF key/tempo text", {midi}},
        {"midi leaves title alone", {}, R"({"title":"T"})", Entries{{"title", "T"}}, {midi}},
        {"stored value not a valid list", {{"title", "a,,b"}}, R"({"title":"c"})",
         "Each value must contain 1\u20134096 characters and no NUL"},
        {"custom appended", {{"title", "T"}}, R"({"__custom":{"MOOD":["calm","warm"]}})",
         Entries{{"title", "T"}, {"MOOD", "calm,warm"}}},
        {"custom removed", {{"MOOD", "calm"}, {"title", "T"}}, R"({"__custom":{"MOOD":[]}})", Entries{{"title", "T"}}},
        {"custom unchanged", {{"MOOD", "calm"}}, R"({"__custom":{"MOOD":["calm"]}})", Entries{{"MOOD", "calm"}}},
        {"custom name without uppercase", {}, R"({"__custom":{"mood":["x"]}})",
         "CAF custom names need an uppercase character; reserved/private/date names are protected"},
        {"custom name of a mapped key", {}, R"({"__custom":{"ISRC":["x"]}})",
         "CAF custom names need an uppercase character; reserved/private/date names are protected"},
        {"custom over a stored value that is not a list", {{"MOOD", "a,,b"}}, R"({"__custom":{"MOOD":["x"]}})",
         "Each value must contain 1\u20134096 characters and no NUL"},
        {"custom with a comma", {}, R"({"__custom":{"MOOD":["a,b"]}})",
         "CAF list values cannot contain commas; commas separate native values"},
        {"too many custom edits", {}, manyCustom, "At most 128 CAF custom edits"},
        {"empty artwork", {{"title", "T"}}, R"({"__artwork":[]})", Entries{{"title", "T"}}},
        {"artwork null", {}, R"({"__artwork":null})", "CAF has no standard embedded-picture field"},
        {"artwork with a picture", {}, R"({"__artwork":[{}]})", "CAF has no standard embedded-picture field"},
        {"lyrics", {}, R"({"__lyrics":[]})", "Unknown CAF edit field"},
        {"unknown key before a bad artwork", {}, R"({"__artwork":1,"mood":"x"})", "Unknown CAF edit field"},
        {"not an object", {}, R"(["title"])", "Edits must be an object"},
        {"values not an object", {}, R"({"__values":[]})", "__values must be an object"},
        {"custom not an object", {}, R"({"__custom":"x"})", "__custom must be an object"},
        {"field not a string", {}, R"({"title":1})", "CAF fields must be strings"},
        {"field with NUL", {}, R"({"title":"a\u0000b"})", "Invalid CAF field"},
        {"field too long", {}, "{\"comment\":\"" + tooLong + "\"}", "Invalid CAF field"},
        {"bad value list", {}, R"({"__values":{"title":[""]}})",
         "Each value must contain 1\u20134096 characters and no NUL"},
        {"read-only file", {{"MOOD", "a"}, {"MOOD", "b"}}, R"({"title":"T"})", "CAF source is read only"},
        {"read-only file, custom", {{"MOOD", "a"}, {"MOOD", "b"}}, R"({"__custom":{"Other":["x"]}})",
         "CAF source is read only"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Plain rows with nothing before the edit start without an information chunk, so they test
        // its insertion. The rows with midi get one with a count of 0 instead, so their new entry
        // goes into an existing chunk.
        const Bytes file = c.before.empty() && c.extra.empty() ? minimalFile() : withInfo(c.before, c.extra);
        auto r = run(file, parsePlan(c.plan));
        // The type held by the variant decides which outcome is meant. A refusal must leave the
        // bytes alone and must not have written even temporarily, which the write count shows.
        if (const auto *error = std::get_if<std::string>(&c.expected)) {
            ASSERT_FALSE(r.reply.has_value());
            EXPECT_EQ(r.reply.error(), *error);
            EXPECT_EQ(r.bytes, file);
            EXPECT_EQ(r.writes, 0u);
            continue;
        }
        ASSERT_TRUE(r.reply) << r.reply.error();
        const Entries &after = std::get<Entries>(c.expected);
        EXPECT_EQ(entriesOf(r.bytes), after);
        // An edit that changes no entry must be recognised before the writing stage; rewriting
        // identical bytes would fail here.
        if (after == c.before) {
            EXPECT_EQ(r.writes, 0u);
            EXPECT_EQ(r.bytes, file);
        }
        // The reply is the report of the file as it now stands.
        auto fresh = run(r.bytes);
        ASSERT_TRUE(fresh.reply);
        EXPECT_EQ(json::write(*r.reply), json::write(*fresh.reply));
    }
}

// A client may send back all fields it was shown, changed or not. The second file is read only
// because of its duplicate keys, and it must accept such a plan too, although a real change to it
// is refused.
TEST(CafEdit, ReportSentBackChangesNothingEvenWhenReadOnly) {
    for (const Bytes &file : {withInfo({{"artist", "A,B"}, {"year", "2020"}, {"MOOD", "x"}}),
                              withInfo({{"artist", "A,B"}, {"MOOD", "a"}, {"MOOD", "b"}})}) {
        auto report = run(file);
        ASSERT_TRUE(report.reply);
        // A copy of the reported fields, with artist holding just "A" for the stored "A,B".
        // Treating that as an edit would drop B or, in the second file, be refused.
        json::Object plan = at(*report.reply, "fields").as_object();
        plan.set("__artwork", json::Value(json::Array{}));
        auto r = run(file, json::Value(plan));
        ASSERT_TRUE(r.reply) << r.reply.error();
        EXPECT_EQ(r.writes, 0u);
        EXPECT_EQ(r.bytes, file);
        EXPECT_EQ(json::write(*r.reply), json::write(*report.reply));
    }
}

// Compares whole files, because entries alone wouldn't reveal lost trailing bytes or a damaged
// later chunk.
TEST(CafEdit, RebuiltChunkKeepsTrailingBytesAndMovesLaterChunks) {
    const Bytes later = chunk("free", {'k', 'e', 'e', 'p'});
    // The length 5 is needed because the text starts with NUL characters; built from the bare
    // literal the string would be empty.
    const Bytes file =
        cafFile({chunk("info", infoPayload({{"title", "T"}}, std::string("\0\0pad", 5))), later, dataChunk(6)});
    auto r = run(file, parsePlan(R"({"title":"Longer title"})"));
    ASSERT_TRUE(r.reply) << r.reply.error();
    const Bytes expectedInfo = chunk("info", infoPayload({{"title", "Longer title"}}, std::string("\0\0pad", 5)));
    // The first 52 bytes hold the file header and the description and must stay as they were. The
    // new title is 11 characters longer, so everything after the information chunk moves up by 11
    // bytes.
    Bytes expected(file.begin(), file.begin() + 52);
    expected.insert(expected.end(), expectedInfo.begin(), expectedInfo.end());
    expected.insert(expected.end(), later.begin(), later.end());
    const Bytes data = dataChunk(6);
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(r.bytes, expected);

    // And back to the shorter value: the tail moves down again.
    auto back = run(r.bytes, parsePlan(R"({"title":"T"})"));
    ASSERT_TRUE(back.reply) << back.reply.error();
    // Equality with the first file shows that shrinking also shortens the file, with no leftover
    // bytes at the end, and that the trailing padding survives both edits.
    EXPECT_EQ(back.bytes, file);
}

// A new information chunk has to go before the audio: a data chunk of size -1 runs to the end of
// the file and would swallow anything placed behind it.
TEST(CafEdit, FileWithoutInformationGetsTheChunkBeforeData) {
    const Bytes file = cafFile({chunk("chan", Bytes(12, 7)), dataChunk(8)});
    auto r = run(file, parsePlan(R"({"title":"T"})"));
    ASSERT_TRUE(r.reply) << r.reply.error();
    const Bytes info = chunk("info", infoPayload({{"title", "T"}}));
    // The chan chunk takes 12 + 12 = 24 bytes, so data starts at offset 76 and the new chunk goes
    // exactly there.
    Bytes expected(file.begin(), file.begin() + 52 + 24);
    expected.insert(expected.end(), info.begin(), info.end());
    expected.insert(expected.end(), file.begin() + 52 + 24, file.end());
    EXPECT_EQ(r.bytes, expected);
}

TEST(CafEdit, RefusesBeyondTheChunkBounds) {
    Entries full;
    full.reserve(65536);
    // Exactly the highest number of entries the parser accepts. The file can be read, but adding
    // title would make 65,537, which the parser would then refuse.
    for (int i = 0; i < 65536; ++i) full.emplace_back("K" + std::to_string(i), "");
    const Bytes fullFile = withInfo(full);
    auto r = run(fullFile, parsePlan(R"({"title":"T"})"));
    ASSERT_FALSE(r.reply);
    EXPECT_EQ(r.reply.error(), "CAF Information count exceeds bounds");
    EXPECT_EQ(r.writes, 0u);

    // Payload exactly at the limit parses and stays; one more byte is refused.
    const std::size_t pad = 16777204 - 4 - (6 + 2);
    // The count takes 4 bytes and the title entry 8, so with the padding the payload is 16,777,204
    // bytes. Together with the 12-byte chunk header that is exactly 16 MiB, the limit the editor
    // keeps to.
    const Bytes bigFile = cafFile({chunk("info", infoPayload({{"title", "T"}}, std::string(pad, '\0'))), dataChunk()});
    auto same = run(bigFile, parsePlan(R"({"title":"U"})"));
    ASSERT_TRUE(same.reply) << same.reply.error();
    // U replaces T with the same length, so an edit at the limit is accepted and the file size
    // stays the same.
    EXPECT_EQ(same.bytes.size(), bigFile.size());
    auto over = run(bigFile, parsePlan(R"({"title":"UV"})"));
    ASSERT_FALSE(over.reply);
    EXPECT_EQ(over.reply.error(), "CAF Information exceeds 16 MiB");
    // The size has to be checked before writing starts, as a refusal halfway would leave a damaged
    // file.
    EXPECT_EQ(over.writes, 0u);
}

// The file itself can be edited here; it is the stream that forbids it, which gives a different
// sentence from a file that is read only because of its content. One plan makes the chunk longer
// and the other removes its only entry, so both directions are covered.
TEST(CafEdit, ReadOnlyStreamRefusesTheWrite) {
    const Bytes file = withInfo({{"title", "T"}});
    for (const char *plan : {R"({"title":"Longer"})", R"({"title":""})"}) {
        auto r = run(file, parsePlan(plan), false);
        ASSERT_FALSE(r.reply) << plan;
        EXPECT_EQ(r.reply.error(), "Read-only stream");
        EXPECT_EQ(r.bytes, file);
    }
}

// A host whose file changes under us between the span writer's own check and
// the parse that follows: one trailing byte of the Information chunk reads
// back differently.
struct ShiftyStream {
    MemoryStream memory;
    // An absolute offset in the file, not in the chunk or in the buffer of a single read.
    std::uint64_t flipAt = 0;
    bool flushed = false;
    int readsAfterFlush = 0;

    static std::int64_t callback(void *self, std::uint32_t op, std::int64_t offset, std::uint8_t *buffer,
                                 std::uint64_t n) {
        auto &s = *static_cast<ShiftyStream *>(self);
        // Taken before the call is forwarded, because the read moves the position and the place of
        // flipAt in the buffer is counted from where the read began.
        const std::uint64_t start = s.memory.pos;
        const std::int64_t r = MemoryStream::callback(&s.memory, op, offset, buffer, n);
        if (op == CALLER_STREAM_FLUSH) s.flushed = true;
        // The first read after the flush is passed on unchanged, so the writer's own check
        // succeeds; the change shows from the second one on. The counter goes up even for reads
        // that don't cover flipAt. Testing r > 0 before the cast matters, as a negative result
        // would turn into a huge unsigned length. Only the caller's buffer is altered, not the
        // stored file.
        if (op == CALLER_STREAM_READ && s.flushed && ++s.readsAfterFlush > 1 && r > 0 && start <= s.flipAt &&
            s.flipAt < start + static_cast<std::uint64_t>(r))
            buffer[s.flipAt - start] ^= 0x20;
        return r;
    }
};

// Checks that a finished edit is confirmed by reading the information chunk again, and that a
// mismatch is reported as an error and not as success.
TEST(CafEdit, InformationThatReadsBackDifferentlyIsReported) {
    ShiftyStream s{MemoryStream(cafFile({chunk("info", infoPayload({{"title", "T"}}, "pad")), dataChunk()}))};
    // The stream keeps a pointer to s, so s has to stay in place for as long as the caller stream
    // is used.
    stream::CallerStream caller{&ShiftyStream::callback, &s, true};
    // After the edit the info chunk holds count, "title\0U\0" and "pad": its last byte.
    s.flipAt = 52 + 12 + 4 + 8 + 2;
    // The flip turns the d of "pad" at offset 78 into D. The title still reads as U and the chunk
    // still parses, so comparing entries would find nothing wrong; the check has to include the
    // trailing bytes.
    const json::Value plan = parsePlan(R"({"title":"U"})");
    auto r = caf::inspect_or_edit(caller, &plan);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Complete CAF metadata readback failed");
}

// --- real files from ffmpeg -----------------------------------------------

// The caller stream over a real file, as a host would implement it.
caf::Result<json::Object> onFile(const std::filesystem::path &p, const std::optional<json::Value> &plan) {
    // The second argument is true only when there is a plan, so a plain inspection doesn't ask for
    // write access. The object must outlive the caller stream made from it below.
    lyrotest::FileStream fs(p, plan.has_value());
    EXPECT_TRUE(fs.isOpen());
    stream::CallerStream s = fs.caller();
    return caf::inspect_or_edit(s, plan ? &*plan : nullptr);
}

// Our own parser can't prove that others understand the result, so the tags are read by ffprobe
// and the audio is decoded and hashed before and after.
TEST(CafFfmpeg, ListEditAndCustomNameJudgedByFfprobe) {
    lyrotest::TempDir dir;
    const auto path = dir / "tagged.caf";
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=d=2", "-c:a", "pcm_s16be", "-metadata", "title=T", "-metadata",
                      "artist=A,B", path.string()});
    // Taken before the edit as the reference for the audio. If it were empty, the later comparison
    // could pass without showing anything.
    const std::string md5 = lyrotest::audioMd5(path);
    ASSERT_FALSE(md5.empty());

    auto before = onFile(path, std::nullopt);
    ASSERT_TRUE(before) << before.error();
    EXPECT_EQ(at(at(*before, "fields").as_object(), "artist").as_string(), "A");
    EXPECT_EQ(strings(at(at(*before, "multiple").as_object(), "artist")), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(contains(strings(at(*before, "warnings")),
                         "artist: comma-separated values; use Values to keep every entry"));
    for (const auto &raw : at(*before, "raw").as_array()) EXPECT_TRUE(at(raw.as_object(), "size").is_uint());
    const Entries entries = entriesOf(lyrotest::readFile(path));
    // At least two, not exactly two, because ffmpeg may add entries of its own, such as the
    // encoder.
    ASSERT_GE(entries.size(), 2u);

    auto reply = onFile(path, parsePlan(R"({"__values":{"artist":["X","Y"]},"__custom":{"MOOD":["calm"]}})"));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(lyrotest::probeTag(path, "artist"), "X,Y");
    EXPECT_EQ(lyrotest::probeTag(path, "MOOD"), "calm");
    EXPECT_EQ(lyrotest::probeTag(path, "title"), "T");
    EXPECT_EQ(lyrotest::audioMd5(path), md5);
    EXPECT_TRUE(lyrotest::decodesCleanly(path));

    // Starts from the entries really found in the file, so whatever ffmpeg added must survive in
    // its place. Artist changes where it stands, and MOOD is appended at the end.
    Entries expected = entries;
    for (auto &[k, v] : expected)
        if (k == "artist") v = "X,Y";
    expected.emplace_back("MOOD", "calm");
    EXPECT_EQ(entriesOf(lyrotest::readFile(path)), expected);

    auto fresh = onFile(path, std::nullopt);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(json::write(*fresh), json::write(*reply));
}

// The same insertion as in the built file, but with the chunk layout ffmpeg chooses, so the
// position of data is looked up instead of assumed.
TEST(CafFfmpeg, FirstEditInsertsInformationBeforeData) {
    lyrotest::TempDir dir;
    const auto path = dir / "bare.caf";
    // The bitexact flag stops ffmpeg from writing its encoder tag, so the file has no information
    // chunk. The assertion further down confirms this before the test relies on it.
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=d=2", "-c:a", "pcm_s16be", "-fflags", "+bitexact", path.string()});
    const Bytes original = lyrotest::readFile(path);
    const std::string md5 = lyrotest::audioMd5(path);
    auto parsed = parseBytes(original);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_FALSE(parsed->info_present);
    // Zero stands for not found, which is unambiguous because offset 0 belongs to the file header.
    std::uint64_t dataOffset = 0;
    for (const auto &c : parsed->chunks)
        if (c.is("data")) dataOffset = c.offset;
    ASSERT_GT(dataOffset, 0u);

    auto reply = onFile(path, parsePlan(R"({"title":"Inserted"})"));
    ASSERT_TRUE(reply) << reply.error();
    const Bytes edited = lyrotest::readFile(path);
    const Bytes info = chunk("info", infoPayload({{"title", "Inserted"}}));
    Bytes expected(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(dataOffset));
    expected.insert(expected.end(), info.begin(), info.end());
    expected.insert(expected.end(), original.begin() + static_cast<std::ptrdiff_t>(dataOffset), original.end());
    EXPECT_EQ(edited, expected);
    auto after = parseBytes(edited);
    ASSERT_TRUE(after);
    for (std::size_t i = 0; i < parsed->chunks.size(); ++i) {
        // Chunks from data onwards move by the 31 bytes of the new chunk: a 12-byte header, a
        // 4-byte count, 6 for the key and 9 for the value. Those before it keep their offsets.
        const std::uint64_t shift = parsed->chunks[i].offset >= dataOffset ? info.size() : 0;
        // The inserted chunk takes the index that data had, so data and everything after it are
        // found one place further on.
        const std::size_t j = parsed->chunks[i].offset >= dataOffset ? i + 1 : i;
        EXPECT_EQ(after->chunks[j].offset, parsed->chunks[i].offset + shift);
    }
    EXPECT_EQ(lyrotest::probeTag(path, "title"), "Inserted");
    EXPECT_EQ(lyrotest::audioMd5(path), md5);
}

// Pins the entire reply as text, so the order of keys, fields and names is fixed along with their
// values. Any addition to the report has to be made here as well.
TEST(CafFfmpeg, GoldenReply) {
    lyrotest::TempDir dir;
    const auto path = dir / "golden.caf";
    // With bitexact the file has no encoder entry, which would otherwise put the version of the
    // installed ffmpeg into the raw list.
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=d=2", "-c:a", "pcm_s16be", "-fflags", "+bitexact", "-metadata",
                      "title=T", "-metadata", "artist=A,B", "-metadata", "MOOD=calm,warm", path.string()});
    auto reply = onFile(path, std::nullopt);
    ASSERT_TRUE(reply) << reply.error();
    // In the raw list title and artist are marked read only although their fields are writable,
    // since they are edited through the fields; MOOD is a custom entry and stays editable. Artist
    // gets a warning about its comma, but MOOD doesn't.
    const std::string golden =
        R"({"ok":true,"format":"Caf","tagType":"CafInfo",)"
        R"("fields":{"title":"T","artist":"A","album":"","year":"","track":"","genre":"","comment":"",)"
        R"("albumArtist":"","composer":"","conductor":"","lyricist":"","publisher":"","copyright":"",)"
        R"("language":"","disc":"","isrc":"","key":"","bpm":"","grouping":"","subtitle":"","catalog":"",)"
        R"("barcode":""},)"
        R"("multiple":{"title":["T"],"artist":["A","B"],"album":[],"year":[],"track":[],"genre":[],"comment":[],)"
        R"("albumArtist":[],"composer":[],"conductor":[],"lyricist":[],"publisher":[],"copyright":[],)"
        R"("language":[],"disc":[],"isrc":[],"key":[],"bpm":[],"grouping":[],"subtitle":[],"catalog":[],)"
        R"("barcode":[]},)"
        R"("writableFields":["title","artist","album","year","track","genre","comment","albumArtist","composer",)"
        R"("conductor","lyricist","publisher","copyright","language","disc","isrc","key","bpm","grouping",)"
        R"("subtitle","catalog","barcode"],)"
        R"("multiWritableFields":["title","artist","album","genre","albumArtist","composer","conductor",)"
        R"("lyricist","publisher","language","grouping","subtitle"],)"
        R"("customNameStyle":"caf",)"
        R"("reservedCustomNames":["title","artist","album","year","date","track number","track","tracknumber",)"
        R"("genre","comments","comment","ALBUMARTIST","composer","CONDUCTOR","lyricist","PUBLISHER","copyright",)"
        R"("LANGUAGE","DISCNUMBER","ISRC","key signature","tempo","GROUPING","SUBTITLE","CATALOGNUMBER","BARCODE"],)"
        R"("custom":[{"key":"MOOD","value":"calm,warm","values":["calm","warm"],"readOnly":false}],)"
        R"("customWritable":true,"customMultiple":true,"artwork":[],"artworkWritable":false,)"
        R"("artworkWarning":"CAF has no standard embedded-picture field. Other chunks remain preserved.",)"
        R"("raw":[{"key":"title","value":"T","size":1,"readOnly":true},)"
        R"({"key":"artist","value":"A,B","size":3,"readOnly":true},)"
        R"({"key":"MOOD","value":"calm,warm","size":9,"readOnly":false}],)"
        R"("warnings":["CAF has no standard embedded-picture field; other chunks are preserved",)"
        R"("artist: comma-separated values; use Values to keep every entry"],)"
        R"("sourceReadOnly":false,"valueSeparator":","})";
    EXPECT_EQ(json::write(*reply), golden);
}

} // namespace
