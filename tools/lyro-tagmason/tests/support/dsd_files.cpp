/*
 * Builds whole DSF and DFF files in memory from a spec and finds the main chunks of a finished DFF
 * file. Both builders derive sizes and offsets from the content, then let optional spec fields
 * replace the declared values, so a test can have a consistent file or one that contradicts
 * itself. DSF numbers are written low byte first and DFF numbers high byte first. Sample bytes
 * come from a seeded generator, so the same spec gives the same file each time. `dffLayout` reads
 * the chunk headers back instead of using the spec, so it also works on a file changed after it
 * was built.
 */
#include "dsd_files.h"

#include <cstring>

namespace lyrotest {

namespace {

void putLe(Bytes &out, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void putBe(Bytes &out, std::uint64_t v, int width) {
    for (int i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void text(Bytes &out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
void append(Bytes &out, const Bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

// Sample bytes that are not all alike, so a moved or damaged block changes the audio checksum.
Bytes samples(std::uint64_t n, std::uint32_t seed) {
    Bytes out(static_cast<std::size_t>(n));
    // Adding 1 lets seed 0 work: the shifts and XORs below turn a zero state into zero again,
    // which would give nothing but zero bytes.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto &b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return out;
}

} // namespace

// `at()` throws when fewer than eight bytes remain, so a short buffer fails a test instead of
// reading past the end.
std::uint64_t be64At(const Bytes &b, std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | b.at(at + i);
    return v;
}

std::uint64_t le64At(const Bytes &b, std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 8; i-- > 0;) v = (v << 8) | b.at(at + i);
    return v;
}

Bytes buildDsf(const DsfSpec &spec) {
    // A 4096-byte block holds 32768 one-bit samples for one channel, and a started block is stored
    // whole. 40000 samples need 2 blocks per channel, so stereo takes 2 * 2 * 4096 = 16384 bytes.
    const std::uint64_t blocks = (spec.samples + 32767) / 32768;
    const std::uint64_t dataBytes = std::uint64_t{spec.channels} * blocks * 4096;
    const std::uint64_t dataChunk = spec.dataChunkSize.value_or(dataBytes + 12);
    // The bytes written follow the declared chunk size unless `sampleBytes` is set, which lets the
    // two differ. A declared size below 12 gives no samples, where the subtraction would wrap to a
    // huge count.
    const std::uint64_t sampleBytes = spec.sampleBytes.value_or(dataChunk >= 12 ? dataChunk - 12 : 0);
    // 80 is the 28-byte "DSD " chunk plus the 52-byte "fmt " chunk; 12 is the header of the data
    // chunk.
    const std::uint64_t dataEnd = 80 + 12 + sampleBytes;
    const std::uint64_t length = dataEnd + spec.gap.size() + spec.tag.size() + spec.trailer.size();
    // The pointer is 0 without a tag, else the tag's offset from the start of the file, past any
    // gap.
    const std::uint64_t pointer = spec.pointer.value_or(spec.tag.empty() ? 0 : dataEnd + spec.gap.size());

    Bytes out;
    text(out, "DSD ");
    putLe(out, 28, 8);
    putLe(out, spec.declaredSize.value_or(length), 8);
    putLe(out, pointer, 8);
    text(out, "fmt ");
    putLe(out, 52, 8);
    putLe(out, spec.version, 4);
    putLe(out, 0, 4);
    putLe(out, spec.channelType, 4);
    putLe(out, spec.channels, 4);
    putLe(out, spec.frequency, 4);
    putLe(out, spec.bits, 4);
    putLe(out, spec.samples, 8);
    putLe(out, 4096, 4);
    putLe(out, spec.reserved, 4);
    text(out, "data");
    putLe(out, dataChunk, 8);
    append(out, samples(sampleBytes, 7));
    append(out, spec.gap);
    append(out, spec.tag);
    append(out, spec.trailer);
    return out;
}

// The size field leaves out both the 12-byte header and the pad byte. A 5-byte payload declares 5
// but takes 18 bytes, so the next chunk starts at an even distance.
Bytes dffChunk(std::string_view id, const Bytes &payload, std::uint8_t pad) {
    Bytes out;
    text(out, id);
    putBe(out, payload.size(), 8);
    append(out, payload);
    if (payload.size() & 1) out.push_back(pad);
    return out;
}

Bytes dffNativeText(std::string_view s) {
    Bytes out;
    putBe(out, s.size(), 4);
    text(out, s);
    return out;
}

Bytes buildDff(const DffSpec &spec) {
    Bytes id3Chunk;
    // Built once here and added either inside PROP or at the end of the root, as `id3Place` says.
    // The trailer counts as part of the chunk's payload.
    if (spec.id3Place != Id3Place::None) {
        Bytes payload = spec.id3;
        append(payload, spec.id3Trailer);
        id3Chunk = dffChunk("ID3 ", payload);
    }

    Bytes prop;
    text(prop, "SND ");
    Bytes fs;
    putBe(fs, spec.rate, 4);
    append(prop, dffChunk("FS  ", fs));
    Bytes chnl;
    putBe(chnl, spec.channels, 2);
    // Channel names are four bytes each with no separator; the third and later channels share one
    // name.
    for (std::uint16_t c = 0; c < spec.channels; ++c) text(chnl, c == 0 ? "SLFT" : c == 1 ? "SRGT" : "C000");
    append(prop, dffChunk("CHNL", chnl));
    Bytes cmpr;
    const std::string_view name = spec.dst ? "DST Encoded" : "not compressed";
    text(cmpr, spec.dst ? "DST " : "DSD ");
    cmpr.push_back(static_cast<std::uint8_t>(name.size()));
    text(cmpr, name);
    append(prop, dffChunk("CMPR", cmpr));
    if (spec.id3Place == Id3Place::Prop) append(prop, id3Chunk);

    Bytes out;
    text(out, "FRM8");
    // Holds the place of the form size, which is known only once the other chunks are in and is
    // filled in at the end.
    putBe(out, 0, 8);
    text(out, "DSD ");
    append(out, dffChunk("FVER", spec.version));
    append(out, dffChunk("PROP", prop));

    Bytes diin;
    if (spec.title) append(diin, dffChunk("DITI", dffNativeText(*spec.title)));
    if (spec.artist) append(diin, dffChunk("DIAR", dffNativeText(*spec.artist)));
    append(diin, spec.diinExtra);
    // Any content brings the chunk in by itself; `diin` alone asks for an empty one.
    const bool withDiin = spec.diin || !diin.empty();
    if (withDiin && spec.diinBeforeSound) append(out, dffChunk("DIIN", diin));

    if (!spec.dst) {
        append(out, dffChunk("DSD ", samples(spec.dsdBytes, 3)));
    } else {
        Bytes dst;
        Bytes frte;
        // `frteFrames` changes just the declared count; the loop below still writes `dstFrames`
        // frames.
        putBe(frte, spec.frteFrames.value_or(spec.dstFrames), 4);
        putBe(frte, 75, 2);
        append(dst, dffChunk("FRTE", frte));
        std::vector<std::uint64_t> framePayloads;
        // File offset where the DST payload will start, 12 being its chunk header. It holds only
        // if nothing is added to `out` between here and the "DST " chunk, so an early DIIN must
        // already be in place.
        const std::uint64_t dstPayload = out.size() + 12;
        for (std::uint32_t i = 0; i < spec.dstFrames; ++i) {
            // Taken before the frame is appended, so `dst.size()` is where its header starts, and
            // 12 more reaches the frame data. The index below stores these offsets.
            framePayloads.push_back(dstPayload + dst.size() + 12);
            append(dst, dffChunk("DSTF", samples(spec.dstFrameBytes, i + 11)));
            if (spec.dstCrc) append(dst, dffChunk("DSTC", Bytes{1, 2, 3, 4}));
        }
        append(out, dffChunk("DST ", dst));
        if (spec.dsti) {
            Bytes index;
            for (auto offset : framePayloads) {
                putBe(index, offset, 8);
                putBe(index, spec.dstFrameBytes, 4);
            }
            append(out, dffChunk("DSTI", index));
        }
    }
    if (withDiin && !spec.diinBeforeSound) append(out, dffChunk("DIIN", diin));
    if (spec.id3Place == Id3Place::Root) append(out, id3Chunk);
    append(out, spec.rootExtra);
    // The form size leaves out the 12 bytes of "FRM8" and the size itself. It is written high byte
    // first over the zeros at offsets 4 to 11.
    const std::uint64_t formSize = spec.formSize.value_or(out.size() - 12);
    for (int i = 0; i < 8; ++i) out[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(formSize >> (8 * (7 - i)));
    return out;
}

DffLayout dffLayout(const Bytes &file) {
    DffLayout layout;
    // Visits the chunks lying side by side between `at` and `end`, stopping when fewer than 12
    // bytes are left for a header. `size & 1` steps over the pad byte that `dffChunk` adds.
    auto walk = [&](std::uint64_t at, std::uint64_t end, auto &&visit) {
        while (at + 12 <= end) {
            const std::string id(reinterpret_cast<const char *>(file.data() + at), 4);
            const std::uint64_t size = be64At(file, static_cast<std::size_t>(at + 4));
            visit(id, at, size);
            at += 12 + size + (size & 1);
        }
    };
    // Starts at 16, past the form header and its "DSD " type, which would otherwise look like a
    // sound chunk. The end is the real file length, so an overridden form size does not affect the
    // result.
    walk(16, file.size(), [&](const std::string &id, std::uint64_t at, std::uint64_t size) {
        if (id == "DSD " || id == "DST ") {
            layout.soundHeader = at;
            layout.soundSize = size;
        }
        if (id == "DSTI") layout.dstiHeader = at;
        if (id == "DST ")
            walk(at + 12, at + 12 + size, [&](const std::string &sub, std::uint64_t subAt, std::uint64_t) {
                // Recorded the same way as in `buildDff`, at the data behind the 12-byte header,
                // so these can be compared with the offsets in DSTI.
                if (sub == "DSTF") layout.framePayloads.push_back(subAt + 12);
            });
    });
    return layout;
}

} // namespace lyrotest
