/*
 * Checks the helpers that sit between the library and a host's stream callback: exact reads and
 * writes, seeks, lengths, capped reads, the media wrapper and the block reader. A test usually
 * sets up a memory stream with a fault, a count bias or a read limit, takes a read-only or
 * writable handle from it, and calls one helper. It then checks the returned value or error and,
 * where it matters, the log of calls that reached the host. The handle works on the memory
 * stream's own position, so `m.pos` shows where a helper left it.
 */
#include "memory_stream.h"
#include "core/stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <utility>

namespace {

using lyrotest::MemoryStream;
using stream::Op;

// Byte i holds i modulo 256, since the 8-bit counter wraps after 255.
std::vector<std::uint8_t> iota(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    std::iota(v.begin(), v.end(), std::uint8_t{0});
    return v;
}

TEST(CallerStream, ReadExactLoopsOverShortReads) {
    MemoryStream m(iota(32));
    // One byte per call turns a 16-byte read into 16 calls. `buf[15] == 15` shows that each part
    // was stored behind the one before it.
    m.maxReadPerCall = 1;
    auto s = m.caller(false);
    std::uint8_t buf[16] = {};
    ASSERT_TRUE(stream::read_exact(s, buf, 16));
    EXPECT_EQ(m.count(Op::Read), 16u);
    EXPECT_EQ(buf[15], 15);
}

TEST(CallerStream, ReadFailures) {
    std::uint8_t buf[16];
    {
        MemoryStream empty;
        auto s = empty.caller(false);
        auto r = stream::read_exact(s, buf, 16);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "failed to fill whole buffer");
        EXPECT_EQ(r.error().kind, stream::StreamError::Kind::EndOfStream);
        // For a plain read the end of the stream is a success with count 0; only `read_exact`
        // turns it into an error.
        EXPECT_EQ(*stream::read(s, buf, 16), 0u);
    }
    {
        MemoryStream m(iota(32));
        // The host reports 5 bytes for a request of 4. Trusting that count would carry a caller
        // past its buffer.
        m.readCountBias = 1;
        auto s = m.caller(false);
        auto r = stream::read(s, buf, 4);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "Invalid read count");
    }
    {
        MemoryStream m(iota(32));
        m.fault = [](const lyrotest::StreamCall &) { return -1; };
        auto s = m.caller(true);
        auto r = stream::read_exact(s, buf, 16);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "Caller stream operation failed or was cancelled");
        EXPECT_EQ(m.calls.size(), 1u); // no second call from that operation
    }
    {
        MemoryStream m;
        auto s = m.caller(false);
        // A request for nothing succeeds without asking the host, even on an empty stream.
        EXPECT_TRUE(stream::read_exact(s, buf, 0));
        EXPECT_TRUE(m.calls.empty());
    }
}

// A refusing host is told apart by its kind, whatever the operation: the
// media adapter and the containers end the call on it instead of reading the
// file as short.
TEST(CallerStream, EveryRefusalOfTheHostIsAHostFailure) {
    struct Case {
        const char *name;
        std::function<stream::StreamError(stream::CallerStream &)> call;
    };
    std::uint8_t buf[4] = {1, 2, 3, 4};
    // Generic because the helpers return results with different value types. It may only be given
    // a failed result, which the fault on every call ensures.
    auto error_of = [](auto result) { return result.error(); };
    const Case cases[] = {
        {"read", [&](auto &s) { return error_of(stream::read(s, buf, 4)); }},
        {"read_exact", [&](auto &s) { return error_of(stream::read_exact(s, buf, 4)); }},
        {"write_all", [&](auto &s) { return error_of(stream::write_all(s, buf, 4)); }},
        {"seek", [&](auto &s) { return error_of(stream::seek(s, stream::Whence::Start, 0)); }},
        {"length", [&](auto &s) { return error_of(stream::length(s)); }},
        {"set_length", [&](auto &s) { return error_of(stream::set_length(s, 2)); }},
        {"flush", [&](auto &s) { return error_of(stream::flush(s)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStream m(iota(8));
        m.fault = [](const lyrotest::StreamCall &) { return -1; };
        // Must be writable: on a read-only handle `write_all` and `set_length` would fail with
        // their own error before the host is asked.
        auto s = m.caller(true);
        const stream::StreamError e = c.call(s);
        EXPECT_EQ(e.kind, stream::StreamError::Kind::HostFailure);
        EXPECT_EQ(e.message, stream::kFailedOrCancelled);
    }
    // A short file is no refusal.
    MemoryStream empty;
    auto s = empty.caller(false);
    EXPECT_NE(stream::read_exact(s, buf, 4).error().kind, stream::StreamError::Kind::HostFailure);
}

// Both changing helpers look at the handle's write permission before they call back, so the log
// stays empty.
TEST(CallerStream, ReadOnlyStreamRefusesWritesWithoutCallingBack) {
    MemoryStream m(iota(8));
    auto s = m.caller(false);
    std::uint8_t b = 1;
    auto w = stream::write_all(s, &b, 1);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message, "Read-only stream");
    auto l = stream::set_length(s, 4);
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().message, "Read-only stream");
    EXPECT_TRUE(m.calls.empty());
    // An empty write succeeds even here: with nothing to write, the permission doesn't matter.
    EXPECT_TRUE(stream::write_all(s, &b, 0));
    EXPECT_TRUE(m.calls.empty());
    // Flush still reaches the host.
    EXPECT_TRUE(stream::flush(s));
    EXPECT_EQ(m.count(Op::Flush), 1u);
}

TEST(CallerStream, WriteFailures) {
    std::uint8_t b[4] = {1, 2, 3, 4};
    {
        MemoryStream m;
        // 4 offered minus 4 makes 0 accepted. This has to end as an error, because a loop that
        // kept retrying on zero would make no progress.
        m.writeCountBias = -4; // accepts nothing
        auto s = m.caller(true);
        auto r = stream::write_all(s, b, 4);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "failed to write whole buffer");
        EXPECT_EQ(r.error().kind, stream::StreamError::Kind::WriteZero);
    }
    {
        MemoryStream m;
        m.writeCountBias = 1;
        auto s = m.caller(true);
        auto r = stream::write_all(s, b, 4);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "Invalid write count");
    }
}

TEST(CallerStream, SeekOriginsAndRange) {
    MemoryStream m(iota(100));
    auto s = m.caller(false);
    // 2^63 is one more than the largest signed 64-bit offset the callback can take, so the value
    // is refused before any call. Converted anyway, it would turn negative.
    auto big = stream::seek_to(s, std::uint64_t{1} << 63);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message, "number too large to fit in target type");
    EXPECT_TRUE(m.calls.empty());

    // The negative offset goes to the host as it is, and the result is absolute: 100 - 1 = 99,
    // then 99 - 9 = 90 from the current position.
    EXPECT_EQ(*stream::seek(s, stream::Whence::End, -1), 99u);
    ASSERT_EQ(m.calls.back().op, CALLER_STREAM_SEEK);
    EXPECT_EQ(m.calls.back().offset, -1);
    EXPECT_EQ(m.calls.back().lengthOrWhence, 1u); // 1 is the end, not the current position
    EXPECT_EQ(*stream::seek(s, stream::Whence::Current, -9), 90u);
    EXPECT_EQ(m.calls.back().lengthOrWhence, 2u);
    EXPECT_EQ(*stream::position(s), 90u);
    ASSERT_TRUE(stream::rewind(s));
    EXPECT_EQ(m.pos, 0u);

    // A writable handle is needed to reach the range error; a read-only one refuses the length
    // change with a different message.
    auto setBig = m.caller(true);
    auto sl = stream::set_length(setBig, std::uint64_t{1} << 63);
    ASSERT_FALSE(sl);
    EXPECT_EQ(sl.error().message, "number too large to fit in target type");
}

TEST(CallerStream, LengthBySeekingKeepsThePosition) {
    MemoryStream m(iota(100));
    auto s = m.caller(false);
    // Starts at 10 so that a helper which merely rewound to 0 afterwards would be caught.
    ASSERT_TRUE(stream::seek_to(s, 10));
    EXPECT_EQ(*stream::length_by_seeking(s), 100u);
    EXPECT_EQ(m.pos, 10u);
    EXPECT_EQ(*stream::length(s), 100u);
}

TEST(CallerStream, ReadToStringChecksUtf8) {
    MemoryStream good(std::vector<std::uint8_t>{'h', 0xC3, 0xA9});
    auto gs = good.caller(false);
    std::string text = "x";
    // The cap equals the stream's 3 bytes. The count is in bytes, not characters, and the text is
    // appended to what the string already held.
    EXPECT_EQ(*stream::read_to_string(gs, text, 3), 3u);
    EXPECT_EQ(text, "xh\xC3\xA9");

    // 0xC3 opens a two-byte sequence whose second byte is absent. The bytes are checked before
    // they reach the string, so `kept` doesn't even gain the valid 'h'.
    MemoryStream bad(std::vector<std::uint8_t>{'h', 0xC3});
    auto bs = bad.caller(false);
    std::string kept = "x";
    auto r = stream::read_to_string(bs, kept, 64);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "stream did not contain valid UTF-8");
    EXPECT_EQ(r.error().kind, stream::StreamError::Kind::InvalidData);
    EXPECT_EQ(kept, "x");
}

// The cap bounds the reading itself: a longer stream is refused after one
// byte past the cap, however the host splits its reads.
TEST(CallerStream, ReadToEndStopsAtItsCap) {
    struct Case {
        std::size_t length;
        std::uint64_t cap;
        // 0 leaves the reads unsplit; other values make the host return at most that many bytes at
        // once.
        std::uint64_t maxReadPerCall;
        bool ok;
    };
    const Case cases[] = {
        {0, 0, 0, true},          {1, 0, 0, false},          {100, 100, 0, true},
        {101, 100, 0, false},     {101, 100, 7, false},      {200000, 70000, 0, false},
        {70000, 70000, 0, true},  {70001, 70000, 1000, false}, {300, std::uint64_t{1} << 40, 0, true},
    };
    for (const Case &c : cases) {
        MemoryStream m(iota(c.length));
        m.maxReadPerCall = c.maxReadPerCall;
        auto s = m.caller(false);
        // The 42 already present shows that reading appends, and it explains the extra 1 in the
        // size checks below.
        std::vector<std::uint8_t> out{42};
        auto r = stream::read_to_end(s, out, c.cap);
        SCOPED_TRACE(std::to_string(c.length) + " bytes, cap " + std::to_string(c.cap));
        // Telling a stream of exactly the cap from a longer one takes one byte more: with 101
        // bytes and cap 100 the position may reach 101 but never go beyond.
        EXPECT_LE(m.pos, c.cap + 1);
        if (c.ok) {
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, c.length);
            EXPECT_EQ(out.size(), c.length + 1);
            EXPECT_EQ(out.front(), 42);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, "Stream exceeds the read limit of " + std::to_string(c.cap) + " bytes");
            // A failed read may leave part of the stream in `out`, at most `cap` bytes behind the
            // 42. `read_to_string` differs: its string is unchanged on failure.
            EXPECT_LE(out.size(), c.cap + 1);
            EXPECT_EQ(out.front(), 42);
        }
    }
    MemoryStream text(std::vector<std::uint8_t>{'a', 'b', 'c', 'd'});
    auto ts = text.caller(false);
    std::string kept = "x";
    auto r = stream::read_to_string(ts, kept, 3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Stream exceeds the read limit of 3 bytes");
    EXPECT_EQ(kept, "x");
}

TEST(CallerStream, MediaStreamNeverFlushes) {
    MemoryStream m(iota(4));
    auto s = m.caller(true);
    stream::MediaStream media{s};
    // Reports success without calling the host, unlike `stream::flush`, which passes the flush on.
    EXPECT_TRUE(stream::media_flush(media));
    EXPECT_EQ(m.count(Op::Flush), 0u);
    EXPECT_EQ(*stream::media_length(media), 4u);
}

// The block reader: headers side by side cost a handful of reads; headers
// far apart cost little more than themselves; a read past the end fails.
TEST(BlockReader, ReadsAWalkInGrowingBlocksAndAJumpInASmallOne) {
    constexpr std::size_t kSize = 4 << 20;
    MemoryStream m{std::vector<std::uint8_t>(kSize)};
    // Bytes 256 apart differ by one, so a block taken from a slightly wrong offset wouldn't match.
    for (std::size_t i = 0; i < kSize; ++i) m.data[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
    auto s = m.caller(false);
    // Totals the read calls in the log and the bytes they asked for. It sees the log as it is when
    // called, so clearing `m.calls` starts a new measurement.
    auto reads = [&] {
        std::uint64_t n = 0, bytes = 0;
        for (const auto &c : m.calls)
            if (c.op == CALLER_STREAM_READ) ++n, bytes += c.lengthOrWhence;
        return std::pair{n, bytes};
    };
    {
        stream::BlockReader r(s, kSize);
        std::uint8_t h[8];
        // Steps of 6 with 8-byte headers make each read begin 2 bytes before the previous one
        // ended, so the reader also has to serve bytes it has already passed. About 175,000
        // headers must cost fewer than 40 host reads.
        for (std::size_t at = 0; at + 8 <= 1 << 20; at += 6) { // headers that straddle block ends too
            ASSERT_TRUE(r.read_at(at, h, 8));
            ASSERT_EQ(h[7], m.data[at + 7]) << at;
        }
        EXPECT_LT(reads().first, 40u);
    }
    m.calls.clear();
    {
        // A new reader, so its blocks start small again. The four headers at 0, 1, 2 and 3 MiB
        // each lie outside the block before, and no jump may fetch more than the first block size.
        stream::BlockReader r(s, kSize);
        std::uint8_t h[4];
        for (std::size_t at = 0; at + 4 <= kSize; at += 1 << 20) ASSERT_TRUE(r.read_at(at, h, 4));
        EXPECT_EQ(reads().first, 4u);
        EXPECT_LE(reads().second, 4u * stream::BlockReader::kFirstBlockBytes);
        std::uint8_t past[8];
        // Only 4 of the 8 bytes exist. The reader fails as a whole instead of returning the part
        // it could fill.
        auto end = r.read_at(kSize - 4, past, 8);
        ASSERT_FALSE(end);
        EXPECT_EQ(end.error().message, stream::kFillBuffer);
    }
}

} // namespace

