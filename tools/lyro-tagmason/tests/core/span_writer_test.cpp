/*
 * Runs `span_writer::replace_span` and `fill_in_place` on streams held in memory and checks the
 * resulting bytes as well as the host calls that produced them. Typically a test fills a stream
 * with patterned bytes, takes a caller handle from it, makes one edit, then compares the data with
 * a plain vector edit or walks the call log for order, sizes and flushes. A sparse stream stands
 * in where the length nears 4 GiB. The global allocation operators are replaced for the whole
 * program, but they add to the total only between the two `counting` assignments in the allocation
 * test.
 */
#include "memory_stream.h"
#include "core/span_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <new>
#include <numeric>

// Counts the bytes allocated on this thread while `counting` is set: the span
// writer's own cost per call, apart from what the stream does.
namespace {
thread_local bool counting = false;
// A running sum that frees don't reduce, so it bounds everything requested during a call, not the
// peak. A buffer allocated once per chunk would therefore show up once per chunk.
thread_local std::size_t allocatedBytes = 0;
} // namespace

namespace {
void *countedAlloc(std::size_t n) {
    if (counting) allocatedBytes += n;
    // `malloc(0)` may return null, so an empty request asks for one byte. Null then means real
    // exhaustion, which operator new must report by throwing.
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void countedFree(void *p) noexcept { std::free(p); }
} // namespace

// New and delete have to be replaced as a set: memory that comes from `malloc` here must go back
// through `free`, whichever form of delete the compiler picks.
void *operator new(std::size_t n) { return countedAlloc(n); }
void *operator new[](std::size_t n) { return countedAlloc(n); }
void operator delete(void *p) noexcept { countedFree(p); }
void operator delete(void *p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void *p) noexcept { countedFree(p); }
void operator delete[](void *p, std::size_t) noexcept { countedFree(p); }

namespace {

using lyrotest::MemoryStream;
using stream::Op;
constexpr std::size_t MiB = 1048576;

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    // The `i / 251` term breaks the 256-byte cycle of `i * 7`, so misplaced data is visible. Byte
    // 0 is 0, byte 256 is 1, and the byte at 1 MiB is 81 (1048576 / 251 = 4177, modulo 256), so
    // swapped chunks would not compare equal.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return v;
}

// What replace_span must produce, computed the obvious way.
std::vector<std::uint8_t> expected(std::vector<std::uint8_t> v, std::size_t off, std::size_t old,
                                   const std::vector<std::uint8_t> &bytes) {
    // Needs `off + old <= v.size()`, or the erase is undefined. Erasing first leaves `off` valid
    // as the insertion point: 1000 bytes with 10 replaced by 50 at 100 become 990, then 1040. `v`
    // is a copy, so the caller's original survives.
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(off), v.begin() + static_cast<std::ptrdiff_t>(off + old));
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(off), bytes.begin(), bytes.end());
    return v;
}

struct EditCase {
    const char *name;
    // The region must lie inside the stream, because `expected` erases it unchecked. What follows
    // it, `size - offset - oldLength`, is the tail to move: with size 100 + 1 MiB + 1, offset 50
    // and old length 50 that is 1 MiB + 1, one full chunk and a single byte.
    std::size_t size, offset, oldLength, newLength;
};

TEST(SpanWriter, ReplacesGrowsShrinksAndAppends) {
    const EditCase cases[] = {
        {"same length", 1000, 100, 10, 10},
        {"grow", 1000, 100, 10, 50},
        {"shrink", 1000, 100, 50, 10},
        {"delete region", 1000, 100, 50, 0},
        {"append at end", 1000, 1000, 0, 20},
        {"grow at the very end", 1000, 990, 10, 30},
        {"shrink at the very end", 1000, 970, 30, 5},
        {"grow with a 1 MiB + 1 tail", 100 + MiB + 1, 50, 50, 60},
        {"shrink with a 1 MiB + 1 tail", 100 + MiB + 1, 50, 50, 40},
        {"empty stream", 0, 0, 0, 4},
    };
    for (const auto &c : cases) {
        auto original = pattern(c.size);
        MemoryStream m(original);
        auto s = m.caller(true);
        auto bytes = std::vector<std::uint8_t>(c.newLength, 0xAB);
        auto r = span_writer::replace_span(s, c.offset, c.oldLength, bytes);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(m.data, expected(original, c.offset, c.oldLength, bytes)) << c.name;
        // One flush for each edit, however many chunks were moved, and also when the edit only
        // deletes.
        EXPECT_EQ(m.count(Op::Flush), 1u) << c.name;
    }
}

// Offsets of the reads that moved the tail (every read but the final read-back).
std::vector<std::int64_t> chunkReadStarts(const MemoryStream &m) {
    std::vector<std::int64_t> starts;
    // Pairs each read with the latest seek before it. This depends on a chunk being read in one
    // call after its own seek; a second read without a seek would list the same offset again.
    std::int64_t lastSeek = -1;
    for (const auto &c : m.calls) {
        if (c.op == CALLER_STREAM_SEEK) lastSeek = c.offset;
        if (c.op == CALLER_STREAM_READ) starts.push_back(lastSeek);
    }
    // The last read checks the new bytes and belongs to no chunk. An edit without any read would
    // leave the vector empty here, which `pop_back` doesn't allow.
    starts.pop_back();
    return starts;
}

TEST(SpanWriter, TailMovesInMegabyteChunksInTheSafeOrder) {
    // The smallest tail that needs two chunks, so the order of the moves can be seen.
    const std::size_t tail = MiB + 1;
    {
        MemoryStream m(pattern(10 + tail));
        auto s = m.caller(true);
        ASSERT_TRUE(span_writer::replace_span(s, 0, 10, std::vector<std::uint8_t>(20, 1)));
        // Growing: set length first, then the chunk nearest the end moves first.
        auto first = std::find_if(m.calls.begin(), m.calls.end(),
                                  [](auto &c) { return c.op != CALLER_STREAM_LENGTH; });
        // Length queries are skipped in the search, so no seek, read or write may come before the
        // length change.
        EXPECT_EQ(first->op, CALLER_STREAM_SET_LENGTH);
        // The tail starts at 10 and moves up by 10. It is split from its end: 1 MiB from 11, then
        // the single byte at 10. Moving that byte first would put it at 20 and destroy a byte not
        // yet read.
        EXPECT_EQ(chunkReadStarts(m), (std::vector<std::int64_t>{11, 10}));
    }
    {
        MemoryStream m(pattern(20 + tail));
        auto s = m.caller(true);
        ASSERT_TRUE(span_writer::replace_span(s, 0, 20, std::vector<std::uint8_t>(10, 1)));
        // Shrinking: the chunk nearest the edit moves first, the length is cut last.
        EXPECT_EQ(chunkReadStarts(m), (std::vector<std::int64_t>{20, 20 + static_cast<std::int64_t>(MiB)}));
        std::size_t setAt = 0, lastMoveWrite = 0;
        for (std::size_t i = 0; i < m.calls.size(); ++i) {
            if (m.calls[i].op == CALLER_STREAM_SET_LENGTH) setAt = i;
            if (m.calls[i].op == CALLER_STREAM_WRITE && setAt == 0) lastMoveWrite = i;
        }
        EXPECT_GT(setAt, lastMoveWrite);
    }
    {
        MemoryStream m(pattern(10 + MiB));
        auto s = m.caller(true);
        ASSERT_TRUE(span_writer::replace_span(s, 0, 10, std::vector<std::uint8_t>(11, 1)));
        EXPECT_EQ(chunkReadStarts(m).size(), 1u); // exactly 1 MiB moves in one chunk
    }
}

TEST(SpanWriter, RefusesBeforeAnyChange) {
    struct Case {
        const char *name;
        std::size_t offset, oldLength, newLength;
        const char *message;
    };
    // The stream holds 100 bytes. Offset 101 is one past the last valid position, and 90 + 11 ends
    // at 101, so both cases miss the bound by one.
    const Case cases[] = {
        {"offset past the end", 101, 0, 1, "Replacement span exceeds staging bounds"},
        {"region past the end", 90, 11, 1, "Replacement span exceeds staging bounds"},
        {"new bytes over 16 MiB", 0, 0, 16 * MiB + 1, "Replacement span exceeds staging bounds"},
    };
    for (const auto &c : cases) {
        MemoryStream m(pattern(100));
        auto s = m.caller(true);
        auto r = span_writer::replace_span(s, c.offset, c.oldLength, std::vector<std::uint8_t>(c.newLength));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.message) << c.name;
        EXPECT_EQ(m.data, pattern(100)) << c.name;
        EXPECT_EQ(m.calls.size(), 1u) << c.name; // only the length query
    }
    MemoryStream m(pattern(100));
    auto s = m.caller(true);
    // Exactly 16 MiB is accepted, which together with the refused 16 MiB + 1 fixes the limit as
    // inclusive.
    EXPECT_TRUE(span_writer::replace_span(s, 0, 0, std::vector<std::uint8_t>(16 * MiB, 3)));

    MemoryStream ro(pattern(100));
    auto rs = ro.caller(false);
    auto r = span_writer::replace_span(rs, 0, 1, std::vector<std::uint8_t>(2));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Read-only stream");
    EXPECT_EQ(ro.data, pattern(100));
}

// A stream that claims any length but keeps only what was written.
struct SparseStream {
    // The reported length is independent of `written`: a write past it doesn't raise it, and
    // cutting it drops no bytes. That lets a 4 GiB stream cost only a few map entries.
    std::uint64_t length;
    std::uint64_t pos = 0;
    std::map<std::uint64_t, std::uint8_t> written;
    static std::int64_t callback(void *self, std::uint32_t op, std::int64_t offset, std::uint8_t *buf,
                                 std::uint64_t n) {
        auto &s = *static_cast<SparseStream *>(self);
        switch (op) {
        // Reads are never short and aren't checked against `length`; positions without a written
        // byte give zero.
        case CALLER_STREAM_READ:
            for (std::uint64_t i = 0; i < n; ++i) {
                auto it = s.written.find(s.pos + i);
                buf[i] = it == s.written.end() ? 0 : it->second;
            }
            s.pos += n;
            return static_cast<std::int64_t>(n);
        case CALLER_STREAM_WRITE:
            for (std::uint64_t i = 0; i < n; ++i) s.written[s.pos + i] = buf[i];
            s.pos += n;
            return static_cast<std::int64_t>(n);
        // The origin, passed in `n`, is ignored, so this stream only serves seeks counted from the
        // start.
        case CALLER_STREAM_SEEK: s.pos = static_cast<std::uint64_t>(offset); return offset;
        case CALLER_STREAM_LENGTH: return static_cast<std::int64_t>(s.length);
        case CALLER_STREAM_SET_LENGTH: s.length = static_cast<std::uint64_t>(offset); return 0;
        // Anything else, a flush included, reports success.
        default: return 0;
        }
    }
};

TEST(SpanWriter, FourGibibyteBoundary) {
    const std::uint64_t fourGiB = 4294967296ULL;
    SparseStream full{fourGiB, 0, {}};
    stream::CallerStream s{&SparseStream::callback, &full, true};
    std::vector<std::uint8_t> four(4, 9);
    // The edit ends exactly at 4 GiB and keeps the length, so it is allowed. Four entries in the
    // map show that only the new bytes were written.
    EXPECT_TRUE(span_writer::replace_span(s, fourGiB - 4, 4, four));
    EXPECT_EQ(full.written.size(), 4u);

    SparseStream grow{fourGiB, 0, {}};
    stream::CallerStream g{&SparseStream::callback, &grow, true};
    // Replacing 4 bytes with 5 would make the length 4 GiB + 1. The refusal has to come before the
    // first write, hence the empty map below.
    auto r = span_writer::replace_span(g, fourGiB - 4, 4, std::vector<std::uint8_t>(5));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Edited stream exceeds 4 GiB");
    EXPECT_TRUE(grow.written.empty());

    // A stream already above 4 GiB is refused even though this edit keeps its length, and with the
    // bounds message instead of the one about the edited size.
    SparseStream over{fourGiB + 1, 0, {}};
    stream::CallerStream o{&SparseStream::callback, &over, true};
    auto ro = span_writer::replace_span(o, 0, 1, std::vector<std::uint8_t>(1));
    ASSERT_FALSE(ro);
    EXPECT_EQ(ro.error(), "Replacement span exceeds staging bounds");
}

TEST(SpanWriter, FailuresPassThroughUnchanged) {
    {
        MemoryStream m(pattern(100));
        m.corruptReadsFrom = 10;
        auto s = m.caller(true);
        // Old and new length are equal, so no tail is read and the corrupted read can only be the
        // check of the new bytes.
        auto r = span_writer::replace_span(s, 10, 4, std::vector<std::uint8_t>(4, 1));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Exact staged span readback failed");
    }
    {
        MemoryStream m(pattern(100));
        // A nonzero result from `fault` fails the call and 0 lets it through. The length query
        // comes first, so the data must stay untouched.
        m.fault = [](const lyrotest::StreamCall &c) { return c.op == CALLER_STREAM_LENGTH ? -1 : 0; };
        auto s = m.caller(true);
        auto r = span_writer::replace_span(s, 10, 4, std::vector<std::uint8_t>(4, 1));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Caller stream operation failed or was cancelled");
        EXPECT_EQ(m.data, pattern(100));
    }
    {
        MemoryStream m(pattern(100));
        // The host claims one byte more than it was given, such as 5 for 4, which can't be a valid
        // count.
        m.writeCountBias = 1;
        auto s = m.caller(true);
        auto r = span_writer::replace_span(s, 10, 4, std::vector<std::uint8_t>(4, 1));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Invalid write count");
    }
    {
        // The host cancels during the move: the failure text comes back as it is.
        MemoryStream m(pattern(100));
        m.fault = [](const lyrotest::StreamCall &c) { return c.op == CALLER_STREAM_WRITE ? -5 : 0; };
        auto s = m.caller(true);
        // Growing by 4 with an 86-byte tail makes the first write part of the move. The host's -5
        // gives the same text as the -1 above.
        auto r = span_writer::replace_span(s, 10, 4, std::vector<std::uint8_t>(8, 1));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Caller stream operation failed or was cancelled");
    }
}

// fill_in_place: the new content is the pieces and zeros; bytes of kept
// padding far from any write are neither read nor written.
TEST(SpanWriter, FillInPlaceWritesOnlyPiecesAndZerosOutsideKeptPadding) {
    constexpr std::uint8_t kMarker = 0xAA; // stands for kept padding, to see it untouched
    const std::vector<std::uint8_t> head(100, 0x11), header{1, 2, 3, 4};
    // Ranges are half-open. In the second case the pieces end at 104 and zeros follow up to 2000,
    // so 2000 bytes are written. In the third the piece at 3 MiB adds only its own 4 to the 104.
    // In the fourth the two writes are joined across the kept gap: 100 + 4900 + 4 = 5004.
    struct Case {
        const char *name;
        std::vector<span_writer::Piece> pieces;
        std::vector<span_writer::Range> kept;
        std::uint64_t written; // bytes through write calls
    } cases[] = {
        {"head and a padding header over kept padding", {{0, head}, {100, header}}, {{104, 4 * MiB}}, 104},
        {"old bytes under the new padding become zeros", {{0, head}, {100, header}}, {{2000, 4 * MiB}}, 2000},
        {"a header deep inside kept padding is its own write",
         {{0, head}, {100, header}, {3 * MiB, header}}, {{104, 4 * MiB}}, 108},
        {"kept padding between two writes closer than a chunk is zeroed", {{0, head}, {5000, header}},
         {{100, 5000}, {5004, 4 * MiB}}, 5004},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> before = pattern(4 * MiB);
        for (const auto &k : c.kept) std::fill(before.begin() + std::ptrdiff_t(k.begin), before.begin() + std::ptrdiff_t(k.end), kMarker);
        MemoryStream m(before);
        auto s = m.caller(true);
        ASSERT_TRUE(span_writer::fill_in_place(s, 0, 4 * MiB, c.pieces, c.kept));
        std::uint64_t written = 0;
        for (const auto &call : m.calls)
            if (call.op == CALLER_STREAM_WRITE) written += call.lengthOrWhence;
        EXPECT_EQ(written, c.written);
        ASSERT_EQ(m.data.size(), before.size());
        for (std::size_t i = 0; i < m.data.size(); ++i) {
            // Settles the wanted byte by precedence: a piece wins even inside a kept range, then a
            // byte that didn't hold the marker must be zero, and only what remains may keep its
            // old value.
            std::optional<std::uint8_t> want;
            for (const auto &p : c.pieces)
                if (i >= p.at && i < p.at + p.bytes.size()) want = p.bytes[i - p.at];
            if (!want && before[i] != kMarker) want = 0;
            if (!want) want = m.data[i] == 0 ? 0 : kMarker; // kept: untouched, or zeroed with a neighbour
            ASSERT_EQ(m.data[i], *want) << "at " << i;
        }
    }

    // More than the span bound to write: refused before any write.
    MemoryStream big{std::vector<std::uint8_t>(17 * MiB, 7)};
    auto s = big.caller(true);
    const span_writer::Piece one[] = {{0, head}};
    // One piece of 100 bytes and no kept range leave all 17 MiB to be written, so the bound counts
    // the zeros too.
    auto r = span_writer::fill_in_place(s, 0, 17 * MiB, one, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Replacement span exceeds staging bounds");
    for (const auto &call : big.calls) EXPECT_NE(call.op, CALLER_STREAM_WRITE);
}

// A span of the same length moves nothing and a shrink moves only the tail:
// neither costs a fixed megabyte buffer; what is allocated follows the bytes
// written and moved.
TEST(SpanWriter, AllocatesOnlyWhatItWritesAndMoves) {
    struct Case {
        const char *name;
        // Upper limit on the sum of all requests: the new bytes, the tail up to one chunk, and 256
        // bytes of slack. The last case moves almost 3 MiB but may allocate about 1 MiB in total,
        // so its chunks have to share one buffer.
        std::size_t size, offset, oldLength, newLength, maxAllocated;
    } cases[] = {
        {"same length in 4 MiB", 4 * MiB, 1000, 64, 64, 64 + 256},
        {"shrink near the end", 4 * MiB, 4 * MiB - 300, 100, 40, 40 + 200 + 256},
        {"shrink with a 3 MiB tail", 4 * MiB, MiB, 100, 40, 40 + MiB + 256},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStream m(pattern(c.size));
        const std::vector<std::uint8_t> bytes(c.newLength, 0xAB);
        const auto want = expected(m.data, c.offset, c.oldLength, bytes);
        m.calls.reserve(1024); // the stream's call log is not the writer's cost
        auto s = m.caller(true);
        // Reset for each case, since the sum carries over. Counting stops right after the call
        // because the assertions may allocate as well.
        allocatedBytes = 0;
        counting = true;
        auto r = span_writer::replace_span(s, c.offset, c.oldLength, bytes);
        counting = false;
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(m.data, want);
        EXPECT_LE(allocatedBytes, c.maxAllocated);
    }
}

} // namespace
