// Describing an ID3v2 tag: our entry against TagLib reading the same bytes
// (properties and pictures), side by side.
#include "tagmason.h"

#include <benchmark/benchmark.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tpropertymap.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Big-endian, most significant byte first: 300 becomes 0, 0, 1, 44. Used for the picture's
// dimensions, while ID3 sizes go through syncsafe.
Bytes be32(std::uint32_t v) { return {Bytes::value_type(v >> 24), Bytes::value_type(v >> 16), Bytes::value_type(v >> 8), Bytes::value_type(v)}; }
// Spreads a size over four bytes of seven bits each, leaving the top bit clear as ID3v2 requires:
// 300 becomes 0, 0, 2, 44, as 2 * 128 + 44 = 300. It can hold at most 28 bits, or 268,435,455;
// higher bits would be lost.
Bytes syncsafe(std::uint32_t v) {
    return {Bytes::value_type((v >> 21) & 0x7F), Bytes::value_type((v >> 14) & 0x7F), Bytes::value_type((v >> 7) & 0x7F),
            Bytes::value_type(v & 0x7F)};
}

// Appends one v2.4 frame: the id, which must be four characters, the size, two flag bytes and the
// body. The size covers the body alone, not the ten header bytes. Version 2.3 would need a plain
// big-endian size here.
void frame(Bytes &out, const std::string &id, const Bytes &body) {
    out.insert(out.end(), id.begin(), id.end());
    Bytes size = syncsafe(static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), size.begin(), size.end());
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), body.begin(), body.end());
}

Bytes text(const std::string &s) {
    // The leading 3 marks the text as UTF-8, an encoding that came with v2.4.
    Bytes b{3};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

// A v2.4 tag like a tagged karaoke song: 16 text frames, lyrics, one picture.
Bytes realisticTag(std::size_t pictureBytes) {
    // Frames are collected apart from the tag because the tag header, which comes first, states
    // their total size.
    Bytes frames;
    const char *ids[] = {"TIT2", "TPE1", "TALB", "TDRC", "TRCK", "TCON", "TPE2", "TCOM",
                         "TPE3", "TEXT", "TPUB", "TCOP", "TLAN", "TPOS", "TSRC", "TBPM"};
    // Each value is 13 characters, so a body is 14 bytes with the encoding byte and a whole frame
    // 24.
    for (const char *id : ids) frame(frames, id, text(std::string("Value of ") + id));
    // Encoding byte, language code, then an empty description made of just its terminator; the
    // lyrics follow as one string.
    Bytes uslt{3, 'e', 'n', 'g', 0};
    for (int i = 0; i < 40; ++i) {
        std::string line = "This is lyric line number " + std::to_string(i) + "\n";
        uslt.insert(uslt.end(), line.begin(), line.end());
    }
    frame(frames, "USLT", uslt);
    Bytes apic{3};
    std::string mime = "image/png";
    apic.insert(apic.end(), mime.begin(), mime.end());
    // The zero ends the MIME type, 3 is the picture type for a front cover, and the description
    // ends with its own zero.
    apic.insert(apic.end(), {0, 3, 'C', 'o', 'v', 'e', 'r', 0});
    // Just the start of a PNG: signature, IHDR header and, below, a width and height of 300. A
    // reader can take the type and dimensions from it, but there is no image to decode.
    Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    Bytes dims = be32(300);
    png.insert(png.end(), dims.begin(), dims.end());
    png.insert(png.end(), dims.begin(), dims.end());
    // Fills up to the requested size: for 2,048 bytes, 24 bytes of header and 2,024 of filler.
    // pictureBytes must be at least 24, or the header would be cut.
    png.resize(pictureBytes, 0x5A);
    apic.insert(apic.end(), png.begin(), png.end());
    frame(frames, "APIC", apic);
    Bytes tag{'I', 'D', '3', 4, 0, 0};
    // The stated size leaves out the tag's own ten-byte header.
    Bytes size = syncsafe(static_cast<std::uint32_t>(frames.size()));
    tag.insert(tag.end(), size.begin(), size.end());
    tag.insert(tag.end(), frames.begin(), frames.end());
    return tag;
}

// Receives the reply and adds its length and first byte to the total, so the work has a visible
// result. A null reply adds the length alone.
void sink(const std::uint8_t *r, std::uint64_t n, const std::uint8_t *, std::uint64_t, void *ctx) {
    *static_cast<std::size_t *>(ctx) += n + (r ? r[0] : 0);
}

void Tagmason(benchmark::State &state) {
    const Bytes tag = realisticTag(static_cast<std::size_t>(state.range(0)));
    std::size_t total = 0;
    for (auto _ : state) {
        tagmason_rich_metadata(tag.data(), tag.size(), nullptr, 0, &sink, &total);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tag.size()));
}

// The bytes are copied into TagLib's own type once, ahead of the loop. Stream and file are made
// anew in each pass, so that the tag is parsed every time.
void TagLib(benchmark::State &state) {
    const Bytes tag = realisticTag(static_cast<std::size_t>(state.range(0)));
    const TagLib::ByteVector bytes(reinterpret_cast<const char *>(tag.data()), static_cast<unsigned>(tag.size()));
    std::size_t total = 0;
    for (auto _ : state) {
        TagLib::ByteVectorStream stream(bytes);
        // Reads from the stream declared above, which must outlive the file; the order of
        // declaration ensures that. The last argument turns off the audio properties.
        TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
        TagLib::PropertyMap props = file.properties();
        total += props.size();
        for (auto *f : file.ID3v2Tag()->frameListMap()["APIC"]) {
            // TagLib can hold a frame under this id in another class, so the cast is checked and
            // other frames are skipped.
            auto *pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(f);
            if (pic) total += pic->picture().size() + pic->mimeType().size() + pic->description().size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tag.size()));
}

// Runs with a picture of 2 KiB and one of 200 KiB, which shows how the cost grows with picture
// data.
BENCHMARK(Tagmason)->Arg(2048)->Arg(200 * 1024);
BENCHMARK(TagLib)->Arg(2048)->Arg(200 * 1024);

} // namespace

BENCHMARK_MAIN();
