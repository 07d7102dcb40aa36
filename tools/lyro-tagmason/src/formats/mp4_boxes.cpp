/*
 * Finds where an MP4 file keeps its item list and writes a new list there with as little movement
 * of other data as possible. A recursive scan fills a Layout with absolute offsets, and the save
 * relies on them, so the stream must not change between the two. The save tries the old list's
 * space first, then rebuilds the movie box in memory and lets a free box behind it take up the
 * difference. Failing that, it replaces the movie box at its new size and shifts the chunk
 * offsets. Refusals come before the first write.
 */
#include "formats/mp4_boxes.h"

#include "core/bytes.h"
#include "core/span_writer.h"
#include "formats/mp4_box.h"

#include <algorithm>
#include <cstring>

namespace mp4_boxes {

namespace {

using bytes::be32;
using bytes::be64;
using bytes::store_be32;
using bytes::store_be64;

std::unexpected<std::string> stream_failure(const stream::StreamError &e) { return std::unexpected(e.message); }

// One Scan serves the whole recursion, so count limits headers across the file and not per level.
// The create chain matters only when no ilst turns up.
struct Scan {
    stream::CallerStream &s;
    Layout &layout;
    std::uint64_t count = 0;
    std::vector<Box> create_chain; // moov, its first udta, that udta's first meta
};

Result<Box> header_at(Scan &scan, std::uint64_t start, std::uint64_t end) {
    auto box = mp4_box::read_box_header(scan.s, start, end, scan.count);
    if (!box) return std::unexpected(box.error());
    Box b;
    b.offset = start;
    b.header = box->content_start - start;
    b.end = box->end;
    b.type = box->type;
    b.size_field = box->size_field;
    return b;
}

// Here chain holds the open ancestors of this level, outermost first; each descent pushes the box
// and pops it again even when the inner scan fails.
Check scan_level(Scan &scan, std::uint64_t start, std::uint64_t end, int depth, std::vector<Box> &chain) {
    std::uint64_t pos = start;
    bool after_ilst = false;
    while (pos < end) {
        auto b = header_at(scan, pos, end);
        if (!b) return std::unexpected(b.error());
        // A box of size 0 runs to its parent's end, so bytes appended to that parent would become
        // part of the child. The parent is noted so that the save can refuse to append there.
        if (b->size_field == 0 && !chain.empty()) scan.layout.open_ended.push_back(chain.back().offset);
        const bool is_free = b->is("free") || b->is("skip");
        // Only free or skip boxes directly behind the first ilst count as its spare room; a box of
        // another type ends the run.
        if (after_ilst && is_free) {
            scan.layout.ilst_free_end = b->end;
            scan.layout.ilst_frees.push_back(*b);
        } else {
            after_ilst = false;
        }
        if (b->is("ilst")) {
            if (!scan.layout.ilst) {
                scan.layout.ilst = *b;
                scan.layout.chain = chain;
                scan.layout.ilst_free_end = b->end;
                // Apart from ilst, nothing at depth 3 is followed, which bounds the recursion.
                after_ilst = true;
            }
        } else if (depth == 3) {
        } else if (b->is("moov") || b->is("udta")) {
            const bool first_moov = depth == 0 && b->is("moov") && !scan.layout.moov;
            if (first_moov) {
                scan.layout.moov = *b;
                // The chain grows one step at a time: a udta joins only while moov stands alone
                // and is its parent, a meta only while there are two entries and the second is its
                // parent. Later duplicates are therefore ignored.
                scan.create_chain = {*b};
            } else if (b->is("udta") && depth == 1 && scan.create_chain.size() == 1 &&
                       chain.size() == 1 && chain[0].offset == scan.create_chain[0].offset) {
                scan.create_chain.push_back(*b);
            }
            chain.push_back(*b);
            auto r = scan_level(scan, b->offset + b->header, b->end, depth + 1, chain);
            chain.pop_back();
            if (!r) return r;
            if (first_moov && b->end < end) {
                // This looks one box ahead, and that header is counted again when the loop reaches
                // it. An error can be passed over here because the next turn reads the same
                // position and reports it.
                auto next = header_at(scan, b->end, end);
                if (next && (next->is("free") || next->is("skip"))) scan.layout.free_after_moov = *next;
            }
        } else if (b->is("meta")) {
            if (b->end - (b->offset + b->header) < 4) return std::unexpected("Truncated MP4 metadata container");
            if (depth == 2 && scan.create_chain.size() == 2 && chain.size() == 2 &&
                chain[1].offset == scan.create_chain[1].offset)
                scan.create_chain.push_back(*b);
            chain.push_back(*b);
            // Four bytes of version and flags stand before the children of meta, hence the extra
            // 4.
            auto r = scan_level(scan, b->offset + b->header + 4, b->end, depth + 1, chain);
            chain.pop_back();
            if (!r) return r;
        } else if ((depth == 1 && b->is("mvex")) || (depth == 0 && b->is("moof"))) {
            scan.layout.fragmented = true;
        }
        pos = b->end;
    }
    return {};
}

Bytes concat(std::initializer_list<ByteView> parts) {
    Bytes out;
    for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The handler that marks a "meta" as iTunes metadata.
Bytes make_hdlr() {
    // The 25 bytes are version and flags, a zero word, the handler type at 8, "appl" at 12 and a
    // final zero that ends an empty name.
    Bytes content(25, 0);
    std::memcpy(content.data() + 8, "mdir", 4);
    std::memcpy(content.data() + 12, "appl", 4);
    return make_box("hdlr", content);
}

// Box offsets are file positions, so moov_offset is subtracted to index the buffer. A negative
// delta works through unsigned wraparound. A 32-bit size that would overflow is refused, since a
// wider header would move the content.
bool set_box_size(Bytes &moov, std::uint64_t moov_offset, const Box &b, std::int64_t delta) {
    std::uint8_t *p = moov.data() + (b.offset - moov_offset);
    if (b.size_field == 0) return true;
    const std::uint64_t size = b.size() + static_cast<std::uint64_t>(delta);
    if (b.size_field == 1) {
        store_be64(p + 8, size);
        return true;
    }
    if (size > 0xFFFFFFFFULL) return false;
    store_be32(p, static_cast<std::uint32_t>(size));
    return true;
}

// Walks boxes in memory and returns false on bad sizes or stray bytes at the end. Entries may
// already have been changed by then, so the buffer must be discarded on failure.
bool shift_in(Bytes &moov, std::size_t start, std::size_t end, std::uint64_t from, std::int64_t delta,
              int depth) {
    std::size_t pos = start;
    while (end - pos >= 8) {
        std::uint64_t size = be32(moov.data() + pos);
        std::size_t header = 8;
        if (size == 1) {
            if (end - pos < 16) return false;
            size = be64(moov.data() + pos + 8);
            header = 16;
        } else if (size == 0) {
            size = end - pos;
        }
        if (size < header || size > end - pos) return false;
        const std::string_view type(reinterpret_cast<const char *>(moov.data() + pos + 4), 4);
        const std::size_t content = pos + header, box_end = pos + static_cast<std::size_t>(size);
        // With moov at depth 0, stbl sits at depth 4 and its chunk tables are met at depth 5.
        if (depth < 5 && (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl")) {
            if (!shift_in(moov, content, box_end, from, delta, depth + 1)) return false;
        } else if (type == "saio") {
            return false; // auxiliary-information offsets are not rewritten; the file is refused
        } else if (type == "stco" || type == "co64") {
            const std::size_t width = type == "stco" ? 4 : 8;
            if (box_end - content < 8) return false;
            const std::uint64_t n = be32(moov.data() + content + 4);
            // Dividing the space avoids overflow from a large count: 16 content bytes leave 8 for
            // entries, so an stco may claim at most 2.
            if (n > (box_end - content - 8) / width) return false;
            for (std::size_t i = 0; i < n; ++i) {
                std::uint8_t *e = moov.data() + content + 8 + i * width;
                const std::uint64_t o = width == 4 ? be32(e) : be64(e);
                // Data before the moved region keeps its place. With from 1000 and delta 40, an
                // entry of 900 stays and 1200 becomes 1240.
                if (o < from) continue;
                const std::uint64_t moved = o + static_cast<std::uint64_t>(delta);
                if (width == 4) {
                    if (moved > 0xFFFFFFFFULL) return false;
                    store_be32(e, static_cast<std::uint32_t>(moved));
                } else {
                    store_be64(e, moved);
                }
            }
        }
        pos = box_end;
    }
    return pos == end;
}

// Writes `content` at `at` and a free box over the rest of [at, end): its
// header, and zeros only where no free box's body lay before.
Check write_with_free(stream::CallerStream &s, std::uint64_t at, ByteView content, std::uint64_t end,
                      std::span<const span_writer::Range> kept) {
    // Callers make sure that room is 0 or at least 8, as a free box needs a full header. For at
    // 100, end 200 and 60 content bytes, a header at 160 declares 40 bytes.
    const std::uint64_t room = end - at - content.size();
    if (room > 0xFFFFFFFFULL) return std::unexpected(std::string(kWriteFailed));
    Bytes header;
    if (room > 0) {
        header = make_box("free", {});
        store_be32(header.data(), static_cast<std::uint32_t>(room));
    }
    const span_writer::Piece pieces[] = {{at, content}, {at + content.size(), header}};
    return span_writer::fill_in_place(s, at, end, pieces, kept);
}

} // namespace

Result<Layout> locate(stream::CallerStream &s) {
    Layout layout;
    auto len = stream::length(s);
    if (!len) return std::unexpected(std::string(stream::kFailedOrCancelled));
    layout.length = *len;
    Scan scan{s, layout, 0, {}};
    std::vector<Box> chain;
    if (auto r = scan_level(scan, 0, layout.length, 0, chain); !r) return std::unexpected(r.error());
    // Without an ilst, the chain ends at the deepest existing container on the first moov, udta,
    // meta path, which is where a new list is added. It stays empty if there is no moov, and the
    // save then refuses.
    if (!layout.ilst) layout.chain = scan.create_chain;
    return layout;
}

Bytes make_box(std::string_view type, ByteView content) {
    Bytes out;
    out.reserve(8 + content.size());
    const auto size = static_cast<std::uint32_t>(8 + content.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(size >> (24 - 8 * i)));
    out.insert(out.end(), type.begin(), type.begin() + 4);
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// The total includes the 8-byte header, so it must be 0 or at least 8; smaller values would wrap
// in the subtraction.
Bytes make_free(std::uint64_t total) {
    if (total == 0) return {};
    return make_box("free", Bytes(static_cast<std::size_t>(total - 8), 0));
}

// Entries still hold old file positions, so from must be the old end of the moved box even though
// the buffer is already rebuilt.
bool shift_chunk_offsets(Bytes &moov, std::uint64_t from, std::int64_t delta) {
    return shift_in(moov, 0, moov.size(), from, delta, 0);
}

// Expects ilst_box to be a complete box, header included, and layout to come from locate on the
// same stream.
Check save_ilst(stream::CallerStream &s, const Layout &layout, ByteView ilst_box) {
    const auto refuse = [] { return std::unexpected(std::string(kWriteFailed)); };
    if (!layout.moov || layout.chain.empty() || layout.chain[0].offset != layout.moov->offset) return refuse();
    const Box &moov = *layout.moov;
    const Bytes padding = make_free(kPaddingBytes);

    std::uint64_t region_start = 0, available = 0;
    Bytes region;
    if (layout.ilst) {
        region_start = layout.ilst->offset;
        available = layout.ilst_free_end - region_start;
        const std::uint64_t n = ilst_box.size();
        // A gap of 1 to 7 bytes cannot hold a free header. With 200 available, a list of 200 or of
        // up to 192 bytes fits, while 195 takes the rebuild path.
        if (n == available || n + 8 <= available) {
            // Fits in the old box and the free space beside it: nothing else moves,
            // and of the new free box only its header is written.
            std::vector<span_writer::Range> kept;
            for (const Box &f : layout.ilst_frees) kept.push_back({f.offset + f.header, f.end});
            return write_with_free(s, region_start, ilst_box, layout.ilst_free_end, kept);
        }
        region = concat({ilst_box, padding});
    } else {
        const Bytes inner = concat({ilst_box, padding});
        const Box &last = layout.chain.back();
        if (std::find(layout.open_ended.begin(), layout.open_ended.end(), last.offset) != layout.open_ended.end())
            return refuse();
        region_start = last.end;
        // Only the missing levels are built: a meta receives the list and padding alone, a udta
        // gets a new meta around them, and a bare moov gets a udta around that.
        if (last.is("meta")) region = inner;
        else {
            Bytes meta_content(4, 0);
            const Bytes hdlr = make_hdlr();
            meta_content.insert(meta_content.end(), hdlr.begin(), hdlr.end());
            meta_content.insert(meta_content.end(), inner.begin(), inner.end());
            region = make_box("meta", meta_content);
            if (!last.is("udta")) region = make_box("udta", region);
        }
    }

    if (moov.size() > kMaxMoovBytes) return refuse();
    Bytes old_moov(static_cast<std::size_t>(moov.size()));
    if (auto r = stream::seek_to(s, moov.offset); !r) return stream_failure(r.error());
    if (auto r = stream::read_exact(s, old_moov.data(), old_moov.size()); !r) return stream_failure(r.error());

    // When a list is created, available is 0, so this is a pure insertion. Replacing 200 bytes
    // with 5000 gives a delta of 4800.
    const auto delta = static_cast<std::int64_t>(region.size()) - static_cast<std::int64_t>(available);
    const auto cut = static_cast<std::size_t>(region_start - moov.offset);
    if (cut > old_moov.size() || available > old_moov.size() - cut) return refuse();
    const ByteView old_view(old_moov);
    Bytes new_moov = concat({old_view.first(cut), region, old_view.subspan(cut + static_cast<std::size_t>(available))});
    // Every ancestor encloses the region and so changes by the same delta. Their headers lie
    // before the cut, which keeps their old offsets valid in the new buffer.
    for (const Box &b : layout.chain)
        if (!set_box_size(new_moov, moov.offset, b, delta)) return refuse();

    if (layout.free_after_moov) {
        // A free box after the movie absorbs the change: the media data stays put.
        const auto room = static_cast<std::int64_t>(layout.free_after_moov->size()) - delta;
        // A free box of 1000 bytes absorbs a delta of 300 and keeps 700. A delta of 996 would
        // leave 4, too few for a header, so the save goes on to the shifting path.
        if (room == 0 || room >= 8) {
            const Box &f = *layout.free_after_moov;
            const span_writer::Range kept[] = {{f.offset + f.header, f.end}};
            return write_with_free(s, moov.offset, new_moov, f.end, kept);
        }
    }
    // If moov is the last box, no data follows it and the chunk offsets stay as they are.
    if (moov.end < layout.length) {
        // Everything after the movie moves by delta; fragments carry offsets we do not rewrite.
        if (layout.fragmented) return refuse();
        if (!shift_chunk_offsets(new_moov, moov.end, delta)) return refuse();
    }
    return span_writer::replace_span(s, moov.offset, moov.size(), new_moov);
}

} // namespace mp4_boxes
