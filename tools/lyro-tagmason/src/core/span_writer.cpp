/*
 * Swaps one byte range of a stream for new bytes of any permitted length: the bytes after it slide
 * up or down in chunks through one buffer, then the new bytes are written, flushed, read back and
 * compared. Filling a region in place builds on this: the region is cut into ranges to write, each
 * is assembled in memory from zeros and pieces, and each goes through an equal-length replacement
 * that moves no tail. Each replacement checks its sizes before its first write.
 */
#include "core/span_writer.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace span_writer {

namespace {

// Keeps only the message, so callers here can't branch on the error kind.
std::unexpected<std::string> fail(const stream::StreamError &e) {
    return std::unexpected(e.message);
}

// Moves [from, from + size) to [to, to + size) through the buffer.
std::expected<void, std::string> move_chunk(stream::CallerStream &s, std::uint8_t *buf, std::uint64_t from,
                                            std::uint64_t to, std::uint64_t size) {
    // Reads and writes share one stream position, so each needs its own seek. The whole chunk is
    // in the buffer before any of it is written, so source and target may overlap.
    if (auto r = stream::seek_to(s, from); !r) return fail(r.error());
    if (auto r = stream::read_exact(s, buf, size); !r) return fail(r.error());
    if (auto r = stream::seek_to(s, to); !r) return fail(r.error());
    if (auto r = stream::write_all(s, buf, size); !r) return fail(r.error());
    return {};
}

// Room for one move: never more than the tail, and nothing at all when no
// byte moves. Every byte is read into before it is written out, so the
// buffer needs no zeroing.
std::unique_ptr<std::uint8_t[]> move_buffer_for(std::uint64_t tail) {
    if (tail == 0) return nullptr;
    return std::make_unique_for_overwrite<std::uint8_t[]>(
        static_cast<std::size_t>(std::min<std::uint64_t>(kMoveChunkBytes, tail)));
}

} // namespace

std::expected<void, std::string> replace_span(stream::CallerStream &s, std::uint64_t offset,
                                              std::uint64_t old_length,
                                              std::span<const std::uint8_t> bytes) {
    auto len = stream::length(s);
    if (!len) return fail(len.error());
    const std::uint64_t L = *len;
    const std::uint64_t new_length = bytes.size();
    // The order matters: offset > L is ruled out before L - offset is computed, so the subtraction
    // can't wrap. With L = 100 and offset = 90, an old_length of 20 is refused because only 10
    // bytes remain.
    if (L > kMaxStreamBytes || offset > L || old_length > L - offset || new_length > kMaxSpanBytes)
        return std::unexpected(kSpanTooLarge);
    const std::uint64_t N = L - old_length + new_length;
    if (N > kMaxStreamBytes) return std::unexpected("Edited stream exceeds 4 GiB");

    const std::uint64_t tail_start = offset + old_length;
    // Null when the lengths match or the span reaches the end of the stream; in both cases neither
    // move loop below runs.
    const auto move_buffer = new_length == old_length ? nullptr : move_buffer_for(L - tail_start);

    if (new_length > old_length) {
        if (!s.writable) return std::unexpected(stream::kReadOnly);
        // The stream grows first, so the shifted tail has room to land. Replacing 4 bytes at
        // offset 10 with 6 in a 20-byte stream makes it 22 long and moves [14, 20) to [16, 22).
        if (auto r = stream::set_length(s, N); !r) return fail(r.error());
        const std::uint64_t shift = new_length - old_length;
        // Back to front, so no byte is overwritten before it has been read.
        std::uint64_t unmoved_end = L;
        while (unmoved_end > tail_start) {
            std::uint64_t size = std::min<std::uint64_t>(kMoveChunkBytes, unmoved_end - tail_start);
            std::uint64_t chunk_start = unmoved_end - size;
            if (auto r = move_chunk(s, move_buffer.get(), chunk_start, chunk_start + shift, size); !r)
                return r;
            unmoved_end = chunk_start;
        }
    } else if (new_length < old_length) {
        const std::uint64_t shift = old_length - new_length;
        // When shrinking, the target lies below the source, so the move runs front to back. The
        // cut to N comes last, since cutting earlier would drop tail bytes not yet moved.
        std::uint64_t unmoved_start = tail_start;
        while (unmoved_start < L) {
            std::uint64_t size = std::min<std::uint64_t>(kMoveChunkBytes, L - unmoved_start);
            if (auto r = move_chunk(s, move_buffer.get(), unmoved_start, unmoved_start - shift, size); !r)
                return r;
            unmoved_start += size;
        }
        if (auto r = stream::set_length(s, N); !r) return fail(r.error());
    }

    // The tail is now in place, so exactly new_length bytes are free at offset. With empty `bytes`
    // the write and readback transfer nothing and the call is a pure deletion.
    if (auto r = stream::seek_to(s, offset); !r) return fail(r.error());
    if (auto r = stream::write_all(s, bytes.data(), new_length); !r) return fail(r.error());
    if (auto r = stream::flush(s); !r) return fail(r.error());

    if (auto r = stream::seek_to(s, offset); !r) return fail(r.error());
    const auto readback = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(new_length));
    if (auto r = stream::read_exact(s, readback.get(), new_length); !r) return fail(r.error());
    if (!std::equal(readback.get(), readback.get() + new_length, bytes.begin()))
        return std::unexpected("Exact staged span readback failed");
    return {};
}

namespace {

// The ranges of [offset, end) to write: outside `kept`, or under a piece;
// ranges closer than a move chunk are joined.
std::vector<Range> write_ranges(std::uint64_t offset, std::uint64_t end, std::span<const Piece> pieces,
                                std::span<const Range> kept) {
    std::vector<Range> wanted;
    // `at` is the first offset not yet classed as kept or wanted. It only moves forward, which is
    // why `kept` must be ascending.
    std::uint64_t at = offset;
    for (const Range &k : kept) {
        if (k.end <= at || k.begin >= end) continue;
        if (k.begin > at) wanted.push_back({at, k.begin});
        at = std::max(at, k.end);
    }
    if (at < end) wanted.push_back({at, end});
    for (const Piece &p : pieces)
        if (!p.bytes.empty()) wanted.push_back({p.at, p.at + p.bytes.size()});
    // Pieces inside kept ranges were appended after the gaps, so the list must be sorted before
    // neighbours can be joined in one pass.
    std::sort(wanted.begin(), wanted.end(), [](const Range &a, const Range &b) { return a.begin < b.begin; });
    std::vector<Range> out;
    for (const Range &r : wanted) {
        // Filling [0, 10 MiB) with [1 MiB, 8 MiB) kept and a 100-byte piece at 4 MiB leaves three
        // ranges, as both gaps exceed 1 MiB. The maximum keeps a range from shrinking when a piece
        // lies inside it.
        if (!out.empty() && r.begin <= out.back().end + kMoveChunkBytes) out.back().end = std::max(out.back().end, r.end);
        else out.push_back(r);
    }
    return out;
}

} // namespace

std::expected<void, std::string> fill_in_place(stream::CallerStream &s, std::uint64_t offset, std::uint64_t end,
                                               std::span<const Piece> pieces, std::span<const Range> kept) {
    if (end < offset) return std::unexpected(kSpanTooLarge);
    for (const Piece &p : pieces)
        if (p.at < offset || p.at > end || p.bytes.size() > end - p.at) return std::unexpected(kSpanTooLarge);
    const std::vector<Range> ranges = write_ranges(offset, end, pieces, kept);
    // Summed after joining, so kept gaps that will be zeroed count towards the bound too.
    std::uint64_t total = 0;
    for (const Range &r : ranges) total += r.end - r.begin;
    if (total > kMaxSpanBytes) return std::unexpected(kSpanTooLarge);
    for (const Range &r : ranges) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(r.end - r.begin), 0);
        for (const Piece &p : pieces) {
            // Clips the piece to this range. A piece at 50 against the range [0, 40) gives b = 50
            // and e = 40, so nothing is copied. Where pieces overlap, the later one wins.
            const std::uint64_t b = std::max(p.at, r.begin), e = std::min(p.at + p.bytes.size(), r.end);
            if (b < e) std::copy_n(p.bytes.begin() + std::ptrdiff_t(b - p.at), e - b, bytes.begin() + std::ptrdiff_t(b - r.begin));
        }
        if (auto w = replace_span(s, r.begin, bytes.size(), bytes); !w) return w;
    }
    return {};
}

} // namespace span_writer
