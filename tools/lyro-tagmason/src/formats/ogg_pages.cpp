/*
 * Reads the header packets of an Ogg stream by walking its first pages, and writes changed packets
 * back as newly laid out pages. read_headers checks each page through page_at and a Window, joins
 * the segments into packets and records which byte span and page numbers the headers take up.
 * write_headers relies on that record, so it must come from the same file, unchanged since. It
 * replaces the span first and only then, if the page count differs, walks the later pages with
 * read_page to renumber and reseal them.
 */
#include "formats/ogg_pages.h"

#include "core/bytes.h"
#include "core/span_writer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ogg {

namespace {

constexpr std::size_t kHeaderBytes = 27;
// Bounds the bytes gathered over all header packets together, 16 MiB plus 64 KiB, so a run of
// 255-byte segments that never ends a packet cannot fill memory.
constexpr std::uint64_t kMaxHeaderPacketBytes = 16777216 + 65536;
// All 64 bits set: the granule position Ogg gives a page on which no packet ends.
constexpr std::uint64_t kNoGranule = ~std::uint64_t{0};

// Slicing by eight: table k gives a byte's share followed by k zero bytes,
// so eight bytes fold in with one lookup each instead of eight dependent steps.
constexpr std::array<std::array<std::uint32_t, 256>, 8> kCrcTables = [] {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i << 24;
        for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        t[0][i] = r;
    }
    // Each table is the one before it pushed through one more zero byte, so table k - 1 must be
    // complete before table k is built.
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    return t;
}();

using bytes::le32;
using Head = std::array<std::uint8_t, kHeaderBytes>;

// Takes the register an earlier call returned, so a page can be summed in pieces without being
// joined in memory.
std::uint32_t crc_update(std::uint32_t r, std::span<const std::uint8_t> bytes) {
    const auto &t = kCrcTables;
    const std::uint8_t *p = bytes.data();
    std::size_t n = bytes.size();
    for (; n >= 8; p += 8, n -= 8) {
        // The register overlaps the first four input bytes and is folded into them; the other four
        // index their tables directly. p[0] has seven bytes after it in the block and so uses
        // t[7], p[7] has none and uses t[0].
        r ^= (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
        r = t[7][r >> 24] ^ t[6][(r >> 16) & 0xFF] ^ t[5][(r >> 8) & 0xFF] ^ t[4][r & 0xFF] ^ t[3][p[4]] ^
            t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; n > 0; ++p, --n) r = (r << 8) ^ t[0][((r >> 24) ^ *p) & 0xFF];
    return r;
}

// The checksum of a page whose header is `head` (its checksum field read
// as zero) followed by `rest`, without copying either.
std::uint32_t page_crc(std::span<const std::uint8_t> head, std::span<const std::uint8_t> rest) {
    // The checksum lies at bytes 22 to 25 and counts as zero in its own sum. Feeding four zeros in
    // its place lets the same function verify a page as read and seal a header being built.
    static constexpr std::uint8_t kZero[4] = {};
    std::uint32_t r = crc_update(0, head.first(22));
    r = crc_update(r, kZero);
    r = crc_update(r, head.subspan(26));
    return crc_update(r, rest);
}

// Fills in the checksum of a page: its header and everything after it.
void seal(Head &head, std::span<const std::uint8_t> rest) {
    // This has to be the last step on a page: changing the header or the rest afterwards makes the
    // stored sum wrong.
    bytes::store_le32(head.data() + 22, page_crc(head, rest));
}

// A page that owns its bytes. The accessors read fixed header positions without a bounds check, so
// they need at least the 27 header bytes present.
struct Page {
    std::uint64_t offset = 0;
    Bytes bytes; // header, segment table, body
    std::size_t segments = 0;
    std::uint32_t serial() const { return le32(bytes.data() + 14); }
    std::uint32_t sequence() const { return le32(bytes.data() + 18); }
    const std::uint8_t *table() const { return bytes.data() + kHeaderBytes; }
    std::size_t body_at() const { return kHeaderBytes + segments; }
};

Head head_of(const Bytes &page) {
    Head h;
    std::copy_n(page.begin(), kHeaderBytes, h.begin());
    return h;
}

// One whole page at `at`, its CRC checked. The error text is empty for a
// malformed page, else the stream's message.
stream::StreamError invalid(const char *what) { return {stream::StreamError::Kind::InvalidData, what}; }
stream::StreamError bad_page() { return invalid("bad Ogg page"); }

stream::StreamResult<Page> read_page(stream::MediaStream &s, std::uint64_t length, std::uint64_t at) {
    Page p;
    p.offset = at;
    if (at + kHeaderBytes > length) return std::unexpected(bad_page());
    // The header with the largest segment table in one read, then the rest
    // of the body.
    const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(kHeaderBytes + 255, length - at));
    // Near the end of the file this is less than 27 + 255 = 282 bytes, which is why the segment
    // table is checked against it separately below.
    p.bytes.resize(first);
    if (auto r = stream::media_seek(s, stream::Whence::Start, std::int64_t(at)); !r) return std::unexpected(r.error());
    if (auto r = stream::read_exact(s.inner, p.bytes.data(), first); !r) return std::unexpected(r.error());
    if (std::memcmp(p.bytes.data(), "OggS", 4) != 0 || p.bytes[4] != 0) return std::unexpected(bad_page());
    p.segments = p.bytes[26];
    if (kHeaderBytes + p.segments > first) return std::unexpected(bad_page());
    std::size_t body = 0;
    for (std::size_t i = 0; i < p.segments; ++i) body += p.table()[i];
    // A lacing value is at most 255, so a page never exceeds 27 + 255 + 255 * 255 = 65307 bytes
    // and the resize below stays small whatever the file says.
    const std::size_t whole = kHeaderBytes + p.segments + body;
    if (at + whole > length) return std::unexpected(bad_page());
    // For a short page the first read ran on into what follows it. The surplus is cut off so that
    // the checksum covers this page alone.
    if (whole <= first) {
        p.bytes.resize(whole);
    } else {
        p.bytes.resize(whole);
        if (auto r = stream::read_exact(s.inner, p.bytes.data() + first, whole - first); !r)
            return std::unexpected(r.error());
    }
    const std::span<const std::uint8_t> all(p.bytes);
    if (page_crc(all.first(kHeaderBytes), all.subspan(kHeaderBytes)) != le32(p.bytes.data() + 22))
        return std::unexpected(bad_page());
    return p;
}

// The header pages lie together at the start of the file: they are read in
// blocks that grow as the walk goes on, each byte once, and checked where
// they lie.
class Window {
public:
    Window(stream::MediaStream &s, std::uint64_t length) : s_(s), length_(length) {}

    // The `n` bytes at `at`; the caller keeps `at + n` within the length.
    // Valid until the next call.
    stream::StreamResult<std::span<const std::uint8_t>> get(std::uint64_t at, std::size_t n) {
        // The start is compared first because at - start_ would wrap for an earlier position. With
        // 16384 bytes held from 0, a request for 300 bytes at 16200 ends at 16500, so a new block
        // is read from 16200.
        if (at >= start_ && at - start_ <= buf_.size() && n <= buf_.size() - (at - start_))
            return std::span<const std::uint8_t>(buf_).subspan(static_cast<std::size_t>(at - start_), n);
        // The block doubles on each refill from 16 KiB up to 256 KiB: small headers cost one small
        // read, while large embedded pictures do not take hundreds of them.
        block_ = buf_.empty() ? kFirstBlock : std::min(2 * block_, kLargestBlock);
        const std::size_t want =
            std::max<std::size_t>(n, static_cast<std::size_t>(std::min<std::uint64_t>(block_, length_ - at)));
        buf_.resize(want);
        start_ = at;
        if (auto r = stream::media_seek(s_, stream::Whence::Start, std::int64_t(at)); !r)
            return std::unexpected(r.error());
        if (auto r = stream::read_exact(s_.inner, buf_.data(), want); !r) {
            // After a failed read the buffer content is unknown, so nothing may count as held; the
            // next call starts again with the first block size.
            buf_.clear();
            return std::unexpected(r.error());
        }
        return std::span<const std::uint8_t>(buf_).first(n);
    }

private:
    static constexpr std::size_t kFirstBlock = 16 * 1024;
    static constexpr std::size_t kLargestBlock = 256 * 1024;
    stream::MediaStream &s_;
    std::uint64_t length_;
    Bytes buf_;
    std::uint64_t start_ = 0;
    std::size_t block_ = 0;
};

// One whole page at `at` (header, segment table, body), its CRC checked.
stream::StreamResult<std::span<const std::uint8_t>> page_at(Window &w, std::uint64_t length, std::uint64_t at) {
    if (at + kHeaderBytes > length) return std::unexpected(bad_page());
    auto head = w.get(at, kHeaderBytes);
    if (!head) return std::unexpected(head.error());
    if (std::memcmp(head->data(), "OggS", 4) != 0 || (*head)[4] != 0) return std::unexpected(bad_page());
    // Copied out before the next get, which may refill the buffer and invalidate the view in head.
    // The same holds for table once the whole page is fetched.
    const std::size_t segments = (*head)[26];
    if (at + kHeaderBytes + segments > length) return std::unexpected(bad_page());
    auto table = w.get(at, kHeaderBytes + segments);
    if (!table) return std::unexpected(table.error());
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += (*table)[kHeaderBytes + i];
    const std::size_t whole = kHeaderBytes + segments + body;
    if (at + whole > length) return std::unexpected(bad_page());
    auto page = w.get(at, whole);
    if (!page) return std::unexpected(page.error());
    if (page_crc(page->first(kHeaderBytes), page->subspan(kHeaderBytes)) != le32(page->data() + 22))
        return std::unexpected(bad_page());
    return *page;
}

} // namespace

std::uint32_t crc(std::span<const std::uint8_t> bytes) { return crc_update(0, bytes); }

// The count decides where the walk stops. It should be at least 2 if the result goes to
// write_headers, since rewrite_begin is set when the second page is met.
stream::StreamResult<Headers> read_headers(stream::MediaStream &s, std::uint64_t length, std::size_t count) {
    Headers h;
    Bytes current;
    Window window(s, length);
    std::uint64_t at = 0;
    std::uint64_t total = 0;
    for (std::size_t index = 0; h.packets.size() < count; ++index) {
        auto got = page_at(window, length, at);
        if (!got) return std::unexpected(got.error());
        const std::span<const std::uint8_t> page = *got;
        const std::uint32_t serial = le32(page.data() + 14);
        if (index == 0) h.serial = serial;
        if (serial != h.serial) return std::unexpected(invalid("interleaved Ogg streams"));
        if (index == 1) h.rewrite_begin = at, h.first_sequence = le32(page.data() + 18);
        const bool continued = (page[5] & 1) != 0;
        // An open packet holds at least one full 255-byte segment, so current is empty exactly
        // when no packet is pending. The page's continuation flag must agree, or a page is missing
        // or out of place.
        if (continued != !current.empty()) return std::unexpected(invalid("bad Ogg packet continuation"));
        const std::size_t segments = page[26];
        std::size_t pos = kHeaderBytes + segments;
        for (std::size_t i = 0; i < segments; ++i) {
            // Segments are left although the last wanted packet is complete. They would lie inside
            // the span that write_headers replaces and be lost with it.
            if (h.packets.size() == count) return std::unexpected(invalid("header page holds audio"));
            const std::size_t n = page[kHeaderBytes + i];
            total += n;
            if (total > kMaxHeaderPacketBytes) return std::unexpected(invalid("bad Ogg header size"));
            current.insert(current.end(), page.begin() + std::ptrdiff_t(pos), page.begin() + std::ptrdiff_t(pos + n));
            pos += n;
            // A value below 255 ends the packet, zero included: 510 bytes are laced as 255, 255,
            // 0. The clear gives the moved-from buffer a known empty state, which the continuation
            // test depends on.
            if (n < 255) h.packets.push_back(std::move(current)), current.clear();
        }
        if (index == 0 && (h.packets.size() != 1 || !current.empty()))
            return std::unexpected(invalid("bad first Ogg page"));
        // The first page is left out because it is never rewritten.
        if (index > 0) ++h.old_pages;
        at += page.size();
    }
    h.rewrite_end = at;
    return h;
}

std::expected<void, std::string> write_headers(stream::MediaStream &s, std::uint64_t length, const Headers &old,
                                               const std::vector<Bytes> &packets) {
    // Lacing values of every packet after the first, then pages of at most
    // 255 segments.
    Bytes area;
    std::uint32_t sequence = old.first_sequence;
    // Packet 0 stays on the untouched first page, so paging starts at packet 1; offset is how much
    // of the current packet is already laid out.
    std::size_t packet = 1, offset = 0;
    bool continued = false;
    while (packet < packets.size()) {
        Bytes lacing;
        Bytes body;
        bool ended = false;
        // Kept from before the loop, which changes continued: the flag tells whether this page
        // opens in the middle of a packet, not how it ends.
        const bool starts_continued = continued;
        while (lacing.size() < 255 && packet < packets.size()) {
            const std::size_t left = packets[packet].size() - offset;
            const std::size_t n = std::min<std::size_t>(left, 255);
            // A packet of 600 bytes gives 255, 255, 90. One of 510 gives 255, 255 and then, with
            // nothing left, a 0 that marks its end, on the next page if this one is full.
            lacing.push_back(std::uint8_t(n));
            body.insert(body.end(), packets[packet].begin() + std::ptrdiff_t(offset),
                        packets[packet].begin() + std::ptrdiff_t(offset + n));
            offset += n;
            if (n < 255) {
                ++packet, offset = 0, ended = true;
                continued = false;
            } else {
                continued = true;
            }
        }
        Head head{'O', 'g', 'g', 'S'};
        head[5] = starts_continued ? 1 : 0;
        const std::uint64_t granule = ended ? 0 : kNoGranule;
        for (std::size_t i = 0; i < 8; ++i) head[6 + i] = std::uint8_t(granule >> (8 * i));
        bytes::store_le32(head.data() + 14, old.serial);
        bytes::store_le32(head.data() + 18, sequence++);
        // The segment count must be stored before the body is appended to lacing, which from then
        // on holds everything after the header.
        head[26] = std::uint8_t(lacing.size());
        lacing.insert(lacing.end(), body.begin(), body.end());
        seal(head, lacing);
        area.insert(area.end(), head.begin(), head.end());
        area.insert(area.end(), lacing.begin(), lacing.end());
    }
    const std::uint32_t new_pages = sequence - old.first_sequence;
    if (area.size() > span_writer::kMaxSpanBytes) return std::unexpected(std::string());
    if (auto r = span_writer::replace_span(s.inner, old.rewrite_begin, old.rewrite_end - old.rewrite_begin, area); !r)
        return std::unexpected(r.error());
    if (new_pages == old.old_pages) return {};

    // Every later page of the stream follows the new numbering, one page in
    // memory at a time.
    const std::uint64_t new_length = length - (old.rewrite_end - old.rewrite_begin) + area.size();
    // The later pages are looked up at their new positions, so the walk can start only after the
    // span has been replaced.
    std::uint64_t at = old.rewrite_begin + area.size();
    while (at < new_length) {
        auto page = read_page(s, new_length, at);
        if (!page) break; // trailing bytes that are no page stay as they are
        if (page->serial() == old.serial) {
            Head head = head_of(page->bytes);
            // With 3 old header pages and 5 new ones, the first audio page goes from 4 to 4 - 3 +
            // 5 = 6. The arithmetic is modulo 2^32, so a shrinking count works too. Only the 27
            // header bytes are written back, as the table and body do not change.
            bytes::store_le32(head.data() + 18, page->sequence() - old.old_pages + new_pages);
            seal(head, std::span(page->bytes).subspan(kHeaderBytes));
            if (auto r = stream::seek_to(s.inner, at); !r) return std::unexpected(r.error().message);
            if (auto r = stream::write_all(s.inner, head.data(), kHeaderBytes); !r)
                return std::unexpected(r.error().message);
        }
        at += page->bytes.size();
    }
    return {};
}

} // namespace ogg
