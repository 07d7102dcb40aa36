/*
 * Turns one callback into typed stream operations: each goes out with an operation code, and the
 * signed answer comes back as a count, a position, plain success or an error. A negative answer
 * becomes a host failure, and read and write counts are checked against what was asked for. The
 * loops that transfer whole buffers build on this and accept short transfers. The block reader
 * seeks before every fill, so it doesn't depend on where other users left the shared position.
 */
#include "core/stream.h"

#include "core/utf8.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace stream {

namespace {

std::unexpected<StreamError> fail(StreamError::Kind kind, const char *message) {
    return std::unexpected(StreamError{kind, message});
}
std::unexpected<StreamError> fail(const char *message) {
    return fail(StreamError::Kind::Other, message);
}
std::unexpected<StreamError> host_failure() { return fail(StreamError::Kind::HostFailure, kFailedOrCancelled); }

// The meaning of the last argument depends on the operation: a byte count for reads and writes,
// the origin for seeks, and 0 otherwise.
std::int64_t call(CallerStream &s, Op op, std::int64_t offset, std::uint8_t *buffer,
                  std::uint64_t length_or_whence) {
    return s.callback(s.user_data, static_cast<std::uint32_t>(op), offset, buffer, length_or_whence);
}

// The callback takes offsets as signed 64-bit values; a larger unsigned one would turn negative in
// the cast.
constexpr std::uint64_t kMaxSigned = static_cast<std::uint64_t>(INT64_MAX);
constexpr std::size_t kReadChunk = 64 * 1024;

} // namespace

StreamResult<std::uint64_t> read(CallerStream &s, std::uint8_t *buffer, std::uint64_t length) {
    std::int64_t r = call(s, Op::Read, 0, buffer, length);
    if (r < 0) return host_failure();
    // Callers add this count to their progress and subtract it from what is left, so a count above
    // `length` would carry them past the buffer.
    if (static_cast<std::uint64_t>(r) > length) return fail(kInvalidReadCount);
    return static_cast<std::uint64_t>(r);
}

StreamResult<void> read_exact(CallerStream &s, std::uint8_t *buffer, std::uint64_t length) {
    std::uint64_t done = 0;
    while (done < length) {
        auto r = read(s, buffer + done, length - done);
        if (!r) return std::unexpected(r.error());
        // A short read just goes round again; only a zero count means the stream ended too early.
        // A length of 0 succeeds without calling the callback.
        if (*r == 0) return fail(StreamError::Kind::EndOfStream, kFillBuffer);
        done += *r;
    }
    return {};
}

StreamResult<std::optional<std::uint8_t>> read_byte(CallerStream &s) {
    std::uint8_t b = 0;
    auto r = read(s, &b, 1);
    if (!r) return std::unexpected(r.error());
    if (*r == 0) return std::optional<std::uint8_t>{};
    return std::optional<std::uint8_t>{b};
}

StreamResult<std::uint64_t> read_to_end(CallerStream &s, std::vector<std::uint8_t> &out, std::uint64_t cap) {
    const std::size_t start = out.size();
    for (;;) {
        const std::uint64_t taken = out.size() - start;
        // Asking for one byte past the cap tells a stream that ends exactly
        // there from a longer one without reading further.
        const std::uint64_t room = cap - taken;
        // With cap = 100 the first request is 101 bytes. If 100 arrive, the next request is for 1
        // byte, and a zero answer ends the loop normally. Adding 1 only when room is below the
        // chunk size also keeps a huge cap from overflowing.
        const std::size_t want = room < kReadChunk ? static_cast<std::size_t>(room) + 1 : kReadChunk;
        const std::size_t used = out.size();
        out.resize(used + want);
        auto r = read(s, out.data() + used, want);
        if (!r) {
            out.resize(used);
            return std::unexpected(r.error());
        }
        // The buffer was enlarged for the full request; this trims it to the bytes that arrived.
        out.resize(used + static_cast<std::size_t>(*r));
        if (*r == 0) break;
        if (taken + *r > cap) {
            // Drops the whole of the last read, not just the excess, so `out` holds only the
            // earlier reads.
            out.resize(used);
            return std::unexpected(
                StreamError{StreamError::Kind::Other, "Stream exceeds the read limit of " + std::to_string(cap) + " bytes"});
        }
    }
    return out.size() - start;
}

StreamResult<std::uint64_t> read_to_string(CallerStream &s, std::string &out, std::uint64_t cap) {
    // Collected apart from `out`, because validity is known only once all bytes are in: a
    // character may be split between two reads.
    std::vector<std::uint8_t> bytes;
    auto r = read_to_end(s, bytes, cap);
    if (!r) return std::unexpected(r.error());
    std::string_view view(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    if (!utf8::is_valid(view)) return fail(StreamError::Kind::InvalidData, kNotUtf8);
    out.append(view);
    return *r;
}

StreamResult<void> write_all(CallerStream &s, const std::uint8_t *bytes, std::uint64_t length) {
    std::uint64_t done = 0;
    while (done < length) {
        // Tested inside the loop, so an empty write succeeds even on a read-only stream.
        if (!s.writable) return fail(kReadOnly);
        std::uint64_t left = length - done;
        // The callback never writes through the pointer; the signature is shared with read.
        std::int64_t r = call(s, Op::Write, 0, const_cast<std::uint8_t *>(bytes + done), left);
        if (r < 0) return host_failure();
        if (static_cast<std::uint64_t>(r) > left) return fail(kInvalidWriteCount);
        // A zero count makes no progress, and retrying it could loop forever.
        if (r == 0) return fail(StreamError::Kind::WriteZero, kWriteWhole);
        done += static_cast<std::uint64_t>(r);
    }
    return {};
}

StreamResult<std::uint64_t> seek(CallerStream &s, Whence whence, std::int64_t offset) {
    std::int64_t r = call(s, Op::Seek, offset, nullptr, static_cast<std::uint64_t>(whence));
    if (r < 0) return host_failure();
    return static_cast<std::uint64_t>(r);
}

StreamResult<std::uint64_t> seek_to(CallerStream &s, std::uint64_t offset) {
    if (offset > kMaxSigned) return fail(kTooLarge);
    return seek(s, Whence::Start, static_cast<std::int64_t>(offset));
}

StreamResult<std::uint64_t> position(CallerStream &s) { return seek(s, Whence::Current, 0); }

StreamResult<void> rewind(CallerStream &s) {
    auto r = seek(s, Whence::Start, 0);
    if (!r) return std::unexpected(r.error());
    return {};
}

StreamResult<std::uint64_t> length(CallerStream &s) {
    std::int64_t r = call(s, Op::Length, 0, nullptr, 0);
    if (r < 0) return host_failure();
    return static_cast<std::uint64_t>(r);
}

StreamResult<std::uint64_t> length_by_seeking(CallerStream &s) {
    auto here = position(s);
    if (!here) return here;
    auto end = seek(s, Whence::End, 0);
    if (!end) return end;
    // The position is put back only if the seek to the end moved it, which saves a callback when
    // the stream was already there.
    if (*end != *here) {
        auto back = seek_to(s, *here);
        if (!back) return back;
    }
    return *end;
}

StreamResult<void> set_length(CallerStream &s, std::uint64_t new_length) {
    if (!s.writable) return fail(kReadOnly);
    if (new_length > kMaxSigned) return fail(kTooLarge);
    std::int64_t r = call(s, Op::SetLength, static_cast<std::int64_t>(new_length), nullptr, 0);
    if (r < 0) return host_failure();
    return {};
}

StreamResult<void> flush(CallerStream &s) {
    std::int64_t r = call(s, Op::Flush, 0, nullptr, 0);
    if (r < 0) return host_failure();
    return {};
}

StreamResult<void> BlockReader::read_at(std::uint64_t offset, std::uint8_t *out, std::uint64_t n) {
    // Serves the request only if it lies wholly inside the block; the form of the test avoids
    // overflow in offset + n. For a 256-byte block at 1000, 56 bytes at 1200 fit (200 <= 200), but
    // 57 don't (200 > 199).
    if (offset >= start_ && n <= block_.size() && offset - start_ <= block_.size() - n) {
        if (n) std::memcpy(out, block_.data() + (offset - start_), static_cast<std::size_t>(n));
        return {};
    }
    // The block is left untouched here, so it can still serve later small reads.
    if (n > kBlockBytes) {
        if (auto r = seek_to(s_, offset); !r) return std::unexpected(r.error());
        return read_exact(s_, out, n);
    }
    if (auto r = seek_to(s_, offset); !r) return std::unexpected(r.error());
    // Onward from the block (a header that straddles its end included): grow.
    const bool onward = !block_.empty() && offset >= start_ && offset - start_ < block_.size() + kBlockBytes;
    // Doubles from 256 bytes up to 64 KiB while reads start inside the block or less than 64 KiB
    // past its end. After a 256-byte block at 0, a read at 300 asks for 512. A step backwards or a
    // longer jump starts again at 256.
    const std::uint64_t size = onward ? std::min<std::uint64_t>(2 * std::max(block_.size(), kFirstBlockBytes), kBlockBytes)
                                      : kFirstBlockBytes;
    // At least the bytes asked for, never past the end.
    const std::uint64_t room = offset < length_ ? length_ - offset : 0;
    // `n` wins over `room`, so a request past length_ is still tried and the stream itself decides
    // whether it ends too early.
    const std::uint64_t want = std::max<std::uint64_t>(n, std::min<std::uint64_t>(size, room));
    block_.resize(static_cast<std::size_t>(want));
    start_ = offset;
    std::uint64_t got = 0;
    while (got < want) {
        auto r = read(s_, block_.data() + got, want - got);
        if (!r) {
            // start_ already names the new offset while the block may be only partly filled;
            // emptying it keeps a later read from being served those bytes.
            block_.clear();
            return std::unexpected(r.error());
        }
        // The end of the stream is no error yet, since the read-ahead may fall short as long as
        // the `n` requested bytes arrived.
        if (*r == 0) break;
        got += *r;
    }
    // Cut to what was read, because the hit test above takes the block's size as the extent of
    // valid bytes.
    block_.resize(static_cast<std::size_t>(got));
    if (got < n) return fail(StreamError::Kind::EndOfStream, kFillBuffer);
    if (n) std::memcpy(out, block_.data(), static_cast<std::size_t>(n));
    return {};
}

} // namespace stream
