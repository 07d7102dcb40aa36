// The input is the content of an "ilst" box. Its items must render back to
// items that read equal, and the list, placed in a small file with a chunk
// offset table, goes through the round-trip edit of ilst_oracle.h; the chunk
// offset must still point at the media data afterwards.
#include "formats/mp4_boxes.h"
#include "ilst_oracle.h"

#include <cstring>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes box(std::string_view type, const Bytes &content) { return mp4_boxes::make_box(type, content); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::uint32_t stco_entry(const Bytes &file) {
    for (std::size_t i = 0; i + 16 <= file.size(); ++i)
        if (std::memcmp(file.data() + i, "stco", 4) == 0) {
            const std::uint8_t *p = file.data() + i + 12;
            return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
        }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    const Bytes content(bytes, bytes + size);
    auto items = ilst::parse_items(content);
    if (items) {
        Bytes rendered;
        for (const ilst::IlstItem &item : *items) {
            const Bytes b = ilst::render_item(item);
            rendered.insert(rendered.end(), b.begin(), b.end());
        }
        auto again = ilst::parse_items(rendered);
        if (!again || *again != *items) std::abort();
    }

    Bytes hdlr(25, 0);
    std::memcpy(hdlr.data() + 8, "mdirappl", 8);
    const Bytes udta = box("udta", box("meta", cat({Bytes(4, 0), box("hdlr", hdlr), box("ilst", content)})));
    const Bytes ftyp = box("ftyp", {'M', '4', 'A', ' ', 0, 0, 0, 0});
    const Bytes media = {'M', 'E', 'D', 'I', 'A'};
    auto moov = [&](std::uint32_t offset) {
        Bytes stco = {0, 0, 0, 0, 0, 0, 0, 1};
        for (int i = 3; i >= 0; --i) stco.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
        return box("moov", cat({box("trak", box("mdia", box("minf", box("stbl", box("stco", stco))))), udta}));
    };
    const auto at = static_cast<std::uint32_t>(ftyp.size() + moov(0).size() + 8);
    lyrotest::MemoryStream m(cat({ftyp, moov(at), box("mdat", media)}));
    ilst_round_trip(m);
    const std::uint32_t offset = stco_entry(m.data);
    if (offset + media.size() > m.data.size() || std::memcmp(m.data.data() + offset, media.data(), media.size()) != 0)
        std::abort();
    return 0;
}
