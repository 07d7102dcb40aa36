/*
 * Finds where elementary audio ends by stepping from frame to frame, then classifies what follows.
 * MP2, AC-3 and E-AC-3 go through a sliding buffer, with each header giving the distance to the
 * next. TTA has its header and seek table checked first and then adds up the table's frame sizes,
 * after which a trailing APEv2 or ID3v1 tag is looked for. Both walks check for cancellation at
 * each frame and compare the source size at the end with the one they started from. A failure
 * returns an empty Scan with a sentence in error.
 */
#include "media/elementary_scan.h"

#include "core/bytes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace tonewright::elementary {

namespace {

Scan fail(std::string &error, std::string sentence) {
    error = std::move(sentence);
    return {};
}

using bytes::le16;
using bytes::le32;

// The length is tested first, so memcmp does not read past a short buffer.
bool startsWith(const std::uint8_t *p, std::size_t length, const char *text) {
    const std::size_t n = std::strlen(text);
    return length >= n && std::memcmp(p, text, n) == 0;
}

// MPEG audio Layer II. Free format (index 0) and the bad index 15 are refused.
int mp2Length(const std::uint8_t *h) {
    static constexpr std::array<int, 15> kMpeg1{0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static constexpr std::array<int, 15> kLowRate{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static constexpr std::array<int, 3> kRates{44100, 48000, 32000};
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
    const int version = (h[1] >> 3) & 3; // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
    const int layer = (h[1] >> 1) & 3;   // 2 is Layer II
    if (version == 1 || layer != 2) return 0;
    const int rateIndex = h[2] >> 4;
    const int frequencyIndex = (h[2] >> 2) & 3;
    if (rateIndex < 1 || rateIndex > 14 || frequencyIndex == 3) return 0;
    const int kbps = version == 3 ? kMpeg1[static_cast<std::size_t>(rateIndex)]
                                  : kLowRate[static_cast<std::size_t>(rateIndex)];
    const int divisor = version == 3 ? 1 : version == 2 ? 2 : 4;
    // The table holds the MPEG-1 rates; MPEG-2 halves them and MPEG-2.5 quarters them, so 44100
    // becomes 22050 or 11025.
    const int frequency = kRates[static_cast<std::size_t>(frequencyIndex)] / divisor;
    // A frame holds 1152 samples, which makes 144 * bit rate / frequency bytes, rounded down, plus
    // the padding bit. 192 kbps at 44100 Hz gives 626, or 627 with padding.
    return 144000 * kbps / frequency + ((h[2] >> 1) & 1);
}

int ac3Length(const std::uint8_t *h) {
    static constexpr std::array<int, 19> kNominal{32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                                  192, 224, 256, 320, 384, 448, 512, 576, 640};
    // Values above 10 in the top five bits of byte 5 are left to eac3Length, so no header matches
    // both kinds.
    if (h[0] != 0x0B || h[1] != 0x77 || (h[5] >> 3) > 10) return 0;
    const int rateCode = h[4] >> 6;
    const int sizeCode = h[4] & 0x3F;
    if (rateCode == 3 || sizeCode > 37) return 0;
    // Two neighbouring size codes share a bit rate; the limit of 37 keeps the index at 18 or
    // below.
    const int kbps = kNominal[static_cast<std::size_t>(sizeCode / 2)];
    switch (rateCode) {
    case 0: return 4 * kbps;                                 // 48 kHz
    // The frame is not a whole number of 16-bit words at this rate, so the odd code adds one. 32
    // kbps gives 69 words, or 138 bytes, and 140 with the odd code.
    case 1: return 2 * (kbps * 320 / 147 + (sizeCode & 1)); // 44.1 kHz
    default: return 6 * kbps;                                // 32 kHz
    }
}

int eac3Length(const std::uint8_t *h) {
    const int bsid = h[5] >> 3;
    if (h[0] != 0x0B || h[1] != 0x77 || bsid < 11 || bsid > 16) return 0;
    if ((h[2] >> 6) == 3) return 0;
    // Rate code 3 moves the rate to the next two bits, where 3 is reserved.
    if ((h[4] >> 6) == 3 && ((h[4] >> 4) & 3) == 3) return 0;
    // An 11-bit count of 16-bit words less one, so lengths run from 2 to 4096 bytes and a valid
    // header always moves the walk forward.
    const int frameSize = (h[2] & 0x07) << 8 | h[3];
    return 2 * (frameSize + 1);
}

// The APEv2 tag that must end at `end` and begin exactly at `start`; true when
// it is well formed. A cancel sets `cancelled` (the walk then fails).
bool apeTagFits(ByteSource &source, std::int64_t start, std::int64_t end, bool &cancelled) {
    // The footer is read first because it gives the size from which the tag's start is worked out.
    // The caller makes sure that there is room for it.
    std::array<std::uint8_t, kApeFrameBytes> footer{};
    if (!source.readExactly(end - kApeFrameBytes, footer.data(), kApeFrameBytes)) return false;
    const std::uint32_t tagSize = le32(&footer[12]);
    const std::uint32_t count = le32(&footer[16]);
    const std::uint32_t flags = le32(&footer[20]);
    const bool reservedZero = std::all_of(footer.begin() + 24, footer.end(), [](std::uint8_t b) { return b == 0; });
    // Of the flags, only bits 0, 30 and 31 may be set. Bit 29 marks a header, so it has no place
    // in a footer.
    if (!startsWith(footer.data(), footer.size(), "APETAGEX") || le32(&footer[8]) != 2000 || tagSize < 32 ||
        tagSize > kApeMaxTagBytes || count > kApeMaxItems || (flags & 0x3FFFFFFEu) != 0 || !reservedZero)
        return false;
    // Keeps itemsStart from falling before start.
    if (tagSize > end - start) return false;
    const std::int64_t itemsStart = end - tagSize;
    std::int64_t tagStart = itemsStart;
    // The tag size counts the items and the footer but not the header. A tag of size 100 ending at
    // 1132 has its items at 1032 and, with bit 31 set, its header at 1000.
    if (flags & 0x80000000u) {
        tagStart = itemsStart - kApeFrameBytes;
        if (tagStart < start) return false;
        std::array<std::uint8_t, kApeFrameBytes> header{};
        if (!source.readExactly(tagStart, header.data(), kApeFrameBytes)) return false;
        // The first 20 bytes (mark, version, size and item count) must repeat the footer; the
        // flags differ just by the header bit.
        if (std::memcmp(header.data(), footer.data(), 20) != 0 || le32(&header[20]) != (flags | 0x20000000u) ||
            !std::all_of(header.begin() + 24, header.end(), [](std::uint8_t b) { return b == 0; }))
            return false;
    }
    // A gap between the audio and the tag means that the tag does not follow directly.
    if (tagStart != start) return false;

    std::vector<std::uint8_t> items(tagSize - kApeFrameBytes);
    if (!items.empty() && !source.readExactly(itemsStart, items.data(), static_cast<std::int64_t>(items.size())))
        return false;
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (source.cancelled()) {
            cancelled = true;
            return false;
        }
        // at never passes items.size(), so this subtraction cannot wrap.
        if (items.size() - at < 8) return false;
        const std::uint32_t valueSize = le32(&items[at]);
        const std::uint32_t itemFlags = le32(&items[at + 4]);
        if (itemFlags > 5) return false; // type 3 (flags 6 and 7) and unknown bits are refused
        at += 8;
        // 256 bytes hold the longest key, 255, and its terminating zero. With no room left memchr
        // searches nothing and returns null.
        const std::size_t keyRoom = std::min<std::size_t>(items.size() - at, 256);
        const auto *nul = static_cast<const std::uint8_t *>(std::memchr(items.data() + at, 0, keyRoom));
        if (nul == nullptr) return false;
        const auto keyLength = static_cast<std::size_t>(nul - (items.data() + at));
        if (keyLength < 2 || keyLength > 255) return false;
        at += keyLength + 1;
        // Checked before at moves on, so a huge value size can neither overflow nor pass the end.
        if (valueSize > items.size() - at) return false;
        at += valueSize;
    }
    // The counted items must fill the tag exactly, with no bytes left over.
    return at == items.size();
}

} // namespace

int frameLength(const std::uint8_t *header, std::size_t length, Kind kind) {
    if (header == nullptr || length < kHeaderWindow) return 0;
    switch (kind) {
    case Kind::Mp2: return mp2Length(header);
    case Kind::Ac3: return ac3Length(header);
    case Kind::Eac3: return eac3Length(header);
    case Kind::Tta: return 0;
    }
    return 0;
}

// The reflected CRC-32, one bit at a time. The subtraction makes a mask of all ones when the low
// bit is set and zero otherwise, which saves a branch. Empty input gives 0.
std::uint32_t crc32(const std::uint8_t *bytes, std::size_t length) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

Scan scan(ByteSource &source, std::int64_t audioOffset, Kind kind, std::string &error) {
    error.clear();
    if (kind == Kind::Tta) return scanTta(source, audioOffset, error);
    const std::int64_t size = source.size();
    if (audioOffset < 0 || audioOffset >= size || size > kMaxFileBytes)
        return fail(error, "Invalid elementary audio extent.");

    // Sized for the largest refill: what remains later is never more than what remains here.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(size - audioOffset, kWindowBytes)));
    std::int64_t bufferStart = 0;
    std::int64_t bufferLength = 0;
    Scan result;
    std::int64_t p = audioOffset;
    std::int64_t frames = 0;
    for (;;) {
        if (source.cancelled()) return fail(error, "Cancelled.");
        if (frames >= kMaxFrames) return fail(error, "Elementary audio frame count exceeds bounds.");
        const std::int64_t remaining = size - p;
        const std::int64_t window = std::min<std::int64_t>(kHeaderWindow, remaining);
        // Refilled when the header at p is not wholly buffered. Frame bodies are stepped over by
        // arithmetic, so p may lie far beyond the buffer.
        if (p < bufferStart || p + window > bufferStart + bufferLength) {
            if (!source.seek(p)) return fail(error, source.errorText());
            const std::int64_t wanted = std::min(remaining, kWindowBytes);
            std::int64_t got = 0;
            while (got < wanted) {
                const std::int64_t n = source.read(buffer.data() + got, wanted - got);
                if (n < 0) return fail(error, "Cannot read complete elementary frame headers.");
                if (n == 0) break;
                got += n;
            }
            // A window that did not fully arrive means the file shrank under us.
            if (got < window) return fail(error, "Cannot read complete elementary frame headers.");
            bufferStart = p;
            bufferLength = got;
        }
        const std::uint8_t *header = buffer.data() + (p - bufferStart);
        const auto windowBytes = static_cast<std::size_t>(window);
        // The tag counts only after at least one frame and with exactly its own size left; "TAG"
        // anywhere else is treated as other bytes.
        if (frames > 0 && remaining == kId3v1Bytes && startsWith(header, windowBytes, "TAG")) {
            result.id3v1Trailer = true;
            break;
        }
        const int length = frameLength(header, windowBytes, kind);
        // Without any frame this is the wrong format; after one it simply ends the audio. A rest
        // too short for a header window also ends up here.
        if (length == 0) {
            if (frames == 0) return fail(error, "No matching elementary audio frame after the leading tag.");
            result.trailingBytes = true;
            break;
        }
        // Checked before p moves, so audioEnd cannot lie past the end of the file.
        if (length > remaining) return fail(error, "Truncated elementary audio frame.");
        p += length;
        ++frames;
        if (p == size) break;
    }
    if (source.size() != size) return fail(error, "Elementary audio changed during inspection.");
    result.valid = true;
    result.audioEnd = p;
    return result;
}

Scan scanTta(ByteSource &source, std::int64_t audioOffset, std::string &error) {
    error.clear();
    const std::int64_t size = source.size();
    if (size > kMaxFileBytes || audioOffset < 0 || audioOffset > size || size - audioOffset < 26 ||
        !source.seek(audioOffset))
        return fail(error, "Invalid TTA header extent.");

    std::array<std::uint8_t, kTtaHeaderBytes> header{};
    if (!source.readExactly(audioOffset, header.data(), kTtaHeaderBytes) ||
        !startsWith(header.data(), header.size(), "TTA1"))
        return fail(error, "Missing TTA1 header.");
    const std::uint32_t format = le16(&header[4]);
    const std::uint32_t channels = le16(&header[6]);
    const std::uint32_t bits = le16(&header[8]);
    const std::uint32_t rate = le32(&header[10]);
    const std::uint32_t total = le32(&header[14]);
    // The checksum at byte 18 covers the 18 bytes before it.
    if (format != 1 || channels < 1 || channels > 32 || bits < 8 || bits > 32 || rate < 1 || rate > 1000000 ||
        total == 0 || le32(&header[18]) != crc32(header.data(), 18))
        return fail(error, "Unsupported TTA PCM header or CRC.");

    // A frame lasts 256/245 of a second: 46080 samples at 44100 Hz.
    const std::int64_t frameSamples = std::int64_t(rate) * 256 / 245;
    if (frameSamples == 0) return fail(error, "Invalid TTA frame duration.");
    // Rounded up for a shorter last frame: 100000 samples in frames of 46080 make 3. The table
    // then takes 16 bytes, three sizes and a checksum.
    const std::int64_t frames = (std::int64_t(total) + frameSamples - 1) / frameSamples;
    const std::int64_t tableBytes = 4 * frames + 4;
    // Bounds the table by what the file can hold before memory is allocated for it.
    if (frames > kTtaMaxFrames || tableBytes > size - audioOffset - kTtaHeaderBytes)
        return fail(error, "TTA seek table exceeds bounds.");

    if (source.cancelled()) return fail(error, "Cancelled.");
    std::vector<std::uint8_t> table(static_cast<std::size_t>(tableBytes));
    if (!source.readExactly(audioOffset + kTtaHeaderBytes, table.data(), tableBytes) ||
        le32(&table[static_cast<std::size_t>(4 * frames)]) != crc32(table.data(), static_cast<std::size_t>(4 * frames)))
        return fail(error, "Invalid TTA seek table CRC.");

    std::int64_t p = audioOffset + kTtaHeaderBytes + tableBytes;
    for (std::int64_t i = 0; i < frames; ++i) {
        if (source.cancelled()) return fail(error, "Cancelled.");
        const std::int64_t s = le32(&table[static_cast<std::size_t>(4 * i)]);
        // Compared with what is left, so p stays within the file.
        if (s < 4 || s > size - p) return fail(error, "Truncated TTA encoded frame.");
        p += s;
    }

    Scan result;
    result.audioEnd = p;
    std::int64_t tagEnd = size;
    bool id3v1 = false;
    std::array<std::uint8_t, 3> mark{};
    // An ID3v1 tag sits at the very end of the file, so it is found first and the APEv2 tag is
    // then sought in front of it.
    if (size - p >= kId3v1Bytes && source.readExactly(size - kId3v1Bytes, mark.data(), 3) &&
        startsWith(mark.data(), mark.size(), "TAG")) {
        id3v1 = true;
        tagEnd = size - kId3v1Bytes;
    }
    std::int64_t regionEnd = p;
    if (tagEnd - p >= kApeFrameBytes) {
        bool cancelled = false;
        // A tag that does not fit is no failure: its bytes count as trailing. Only a cancel stops
        // the scan.
        if (apeTagFits(source, p, tagEnd, cancelled)) {
            result.apeTrailer = true;
            regionEnd = tagEnd;
        } else if (cancelled) {
            return fail(error, "Cancelled.");
        }
    }
    // The ID3v1 tag counts only if nothing unknown precedes it: either it follows the audio
    // directly, making p equal to tagEnd, or the APEv2 tag fills the gap.
    result.id3v1Trailer = id3v1 && regionEnd == tagEnd;
    // With audio to 1000, an APEv2 tag to 1100 and ID3v1 to 1228, 1000 differs from 1100 and the
    // flag is set. With ID3v1 directly after the audio both sides are equal and it stays false.
    result.trailingBytes = result.audioEnd != (result.id3v1Trailer ? size - kId3v1Bytes : size);
    if (source.size() != size) return fail(error, "TTA changed during inspection.");
    result.valid = true;
    return result;
}

} // namespace tonewright::elementary
