/*
 * Parses a TAK stream from both ends and checks that the two meet. walk_blocks goes through the
 * metadata blocks after the magic, finds where the audio starts and, if a last-frame block exists,
 * where it ends. parse_stream then works backwards from the end of the file, first past an ID3v1
 * tail and then past an APE tag, and rejects the file if the tag does not begin where the audio
 * stops. describe_layout copies the resulting offsets into a report.
 */
#include "formats/tak.h"

#include "core/bytes.h"

#include <array>

namespace tak {

namespace {

constexpr std::string_view kMagic = "tBaK";

constexpr std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i << 16;
        // Bits above the low 24 may pile up in r, but the test looks at bit 23 alone and the final
        // mask drops them.
        for (int b = 0; b < 8; ++b) r = (r & 0x800000) ? ((r << 1) ^ 0x864CFB) : (r << 1);
        table[i] = r & 0xFFFFFF;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = make_crc_table();

// The last three payload bytes hold the checksum of those before them, low byte first. A payload
// too short to hold one fails.
bool crc_ok(ape::ByteView payload) {
    if (payload.size() < 3) return false;
    const std::size_t n = payload.size() - 3;
    return crc24(payload.first(n)) == bytes::le24(payload.data() + n);
}

// What the metadata says about the audio. audio_start is a file offset, while last_frame_end
// counts from audio_start and must be added to it.
struct Walk {
    std::uint64_t audio_start = 0;
    std::uint64_t last_frame_end = 0; // frame offset + frame length
    bool last_frame_seen = false;
    bool info_seen = false;
};

Result<Walk> walk_blocks(stream::CallerStream &s, std::uint64_t n) {
    Walk w;
    std::uint64_t p = 4, total = 0;
    // The end block is the one successful way out. Each round advances by at least the 4 header
    // bytes, so the walk ends even on hostile lengths.
    for (std::uint64_t c = 0;; ++c) {
        if (c >= kMaxBlocks) return std::unexpected("Missing TAK stream metadata/audio");
        if (p + 4 > n) return std::unexpected("Truncated TAK metadata block");
        auto header = read_span(s, p, 4);
        if (!header) return std::unexpected(header.error());
        const unsigned type = (*header)[0] & 0x7F;
        const std::uint64_t length = bytes::le24(header->data() + 1);
        if (type == 0) {
            if (length != 0) return std::unexpected("Nonempty TAK end block");
            w.audio_start = p + 4;
            return w;
        }
        // p + 4 is already known to be within n, so the subtraction cannot wrap.
        if (length > n - (p + 4)) return std::unexpected("TAK metadata bounds exceeded");
        total += length + 4;
        if (total > kMaxMetadataBytes) return std::unexpected("TAK metadata bounds exceeded");
        auto payload = read_span(s, p + 4, length);
        if (!payload) return std::unexpected(payload.error());
        // Payloads of other types are still read and counted against the limits, but not held to a
        // checksum.
        const bool checked = type <= 4 || type == 6 || type == 7;
        if (checked && !crc_ok(*payload)) return std::unexpected("TAK metadata CRC mismatch");
        if (type == 1) {
            if (length < 13 || w.info_seen) return std::unexpected("Ambiguous TAK stream information");
            w.info_seen = true;
        }
        if (type == 7) {
            // The 11 bytes are a 5-byte frame offset, a 3-byte frame length and the 3-byte
            // checksum.
            if (w.last_frame_seen || length != 11) return std::unexpected("Invalid TAK last-frame location");
            const std::uint64_t frame_length = bytes::le24(payload->data() + 5);
            if (frame_length == 0) return std::unexpected("Empty TAK last frame");
            w.last_frame_end = bytes::read_le(payload->data(), 5) + frame_length;
            w.last_frame_seen = true;
        }
        p += 4 + length;
    }
}

} // namespace

std::uint32_t crc24(ape::ByteView bytes) {
    std::uint32_t crc = kCrcInit;
    for (std::uint8_t b : bytes) crc = ((crc << 8) ^ kCrcTable[((crc >> 16) ^ b) & 0xFF]) & 0xFFFFFF;
    return crc;
}

Result<TakLayout> parse_stream(stream::CallerStream &s) {
    auto length = stream::length(s);
    if (!length) return std::unexpected(stream::kFailedOrCancelled);
    const std::uint64_t n = *length;
    if (n < kMinStreamBytes || n > kMaxStreamBytes) return std::unexpected("Invalid TAK stream");
    auto magic = read_span(s, 0, 4);
    if (!magic) return std::unexpected(magic.error());
    if (std::string_view(reinterpret_cast<const char *>(magic->data()), 4) != kMagic)
        return std::unexpected("Invalid TAK stream");

    auto walk = walk_blocks(s, n);
    if (!walk) return std::unexpected(walk.error());
    if (!walk->info_seen || walk->audio_start >= n) return std::unexpected("Missing TAK stream metadata/audio");

    TakLayout layout;
    // A placeholder until a last-frame block gives the real end; native_audio_end_known tells the
    // two apart.
    layout.native_audio_end = walk->audio_start;
    if (walk->last_frame_seen) {
        // Both terms are below 2^41, so the sum cannot wrap.
        layout.native_audio_end = walk->audio_start + walk->last_frame_end;
        if (layout.native_audio_end > n) return std::unexpected("TAK last frame exceeds stream");
        layout.native_audio_end_known = true;
    }

    std::uint64_t tail_end = n;
    if (n >= kId3v1Bytes) {
        auto tag = read_span(s, n - kId3v1Bytes, 3);
        if (!tag) return std::unexpected(tag.error());
        // The letters could also be audio data. In a file of 10000 bytes the tail would start at
        // 9872; if the last frame ends at 9900, those bytes belong to the frame and there is no
        // tail.
        const bool is_tail = std::string_view(reinterpret_cast<const char *>(tag->data()), 3) == "TAG" &&
                             (!walk->last_frame_seen || n - kId3v1Bytes >= layout.native_audio_end);
        if (is_tail) {
            tail_end = n - kId3v1Bytes;
            layout.secondary_id3v1_present = true;
        }
    }

    auto found = ape::read_tag(s, tail_end);
    if (!found) return std::unexpected(found.error());
    layout.ape_offset = tail_end;
    if (*found) {
        layout.tag = std::move((*found)->tag);
        layout.ape_offset = (*found)->start;
    }
    // With audio from 100 and a last frame at offset 5000 of length 300, the tag must start at
    // exactly 5400. Without a tag the tail end itself must be 5400, so unexplained bytes after the
    // audio are refused.
    if (layout.ape_offset < walk->audio_start ||
        (walk->last_frame_seen && layout.ape_offset != layout.native_audio_end))
        return std::unexpected("TAK audio/tag boundary mismatch");
    layout.ape_size = tail_end - layout.ape_offset;
    return layout;
}

json::Object describe_layout(json::Object report, const TakLayout &layout) {
    report.set("format", "Tak");
    report.set("apeOffset", layout.ape_offset);
    report.set("apeSize", layout.ape_size);
    report.set("nativeAudioEnd", layout.native_audio_end_known ? json::Value(layout.native_audio_end) : json::Value());
    report.set("secondaryId3v1Present", layout.secondary_id3v1_present);
    return report;
}

} // namespace tak
