// Legacy ID3v2 bytes in. Whatever parses must keep the source bytes, and its
// frames, laid out again as an ordinary tag, must parse back unchanged;
// unsynchronisation must undo its own encoding; a ready archived
// normalisation keeps the source tag byte for byte.
#include "id3/legacy.h"
#include "tagmason.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The encoder's side: an escape after every FF followed by 00 or a sync byte,
// and after a final FF.
lib::Bytes add_unsynchronization(lib::ByteView in) {
    lib::Bytes out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        out.push_back(in[i]);
        if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] == 0x00 || in[i + 1] >= 0xE0)) out.push_back(0);
    }
    return out;
}

lib::Bytes ordinary_tag(const legacy::LegacyTag &t) {
    lib::Bytes frames;
    for (const lib::Id3Frame &f : t.tag.frames) frames.insert(frames.end(), f.raw.begin(), f.raw.end());
    lib::Bytes out = {'I', 'D', '3', t.tag.version, 0, 0};
    auto size = lib::encode_syncsafe(static_cast<std::uint32_t>(frames.size()));
    out.insert(out.end(), size.begin(), size.end());
    out.insert(out.end(), frames.begin(), frames.end());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const lib::ByteView in(data, size);

    auto decoded = legacy::remove_unsynchronization(add_unsynchronization(in));
    if (!decoded || *decoded != lib::Bytes(in.begin(), in.end())) fail("unsynchronisation does not round-trip");

    auto parsed = legacy::parse_legacy_tag(in);
    if (!parsed) return 0;
    const legacy::LegacyTag &t = *parsed;
    if (!t.tag.size || *t.tag.size != t.source_bytes.size() || t.source_bytes.size() > size ||
        !std::equal(t.source_bytes.begin(), t.source_bytes.end(), data))
        fail("source bytes are not the tag's prefix of the span");
    const std::size_t n = t.tag.frames.size();
    if (t.source_frame_ids.size() != n || t.frame_notes.size() != n) fail("per-frame lists disagree");
    if (t.tag.version != (t.source_version == 2 ? 3 : t.source_version)) fail("wrong target version");
    if (!legacy::report_legacy_tag(in)) fail("a parsed tag has no report");
    json::Object plan;
    plan.set("version", unsigned{t.tag.version});
    plan.set("normalize", true);
    plan.set("archiveSource", true);
    auto normalised = legacy::plan_legacy_normalization(in, plan);
    if (normalised && normalised->reply.find("ready")->as_bool()) {
        auto out = lib::parse_id3v2_tag(lib::view(normalised->output));
        if (!out || out->frames.empty()) fail("normalised tag does not parse");
        const lib::Bytes &archive = out->frames.back().body;
        if (out->frames.back().id != "PRIV" || archive.size() < t.source_bytes.size() ||
            !std::equal(t.source_bytes.begin(), t.source_bytes.end(),
                        archive.end() - static_cast<std::ptrdiff_t>(t.source_bytes.size())))
            fail("source archive differs from the source tag");
    }

    bool empty_body = false;
    for (const lib::Id3Frame &f : t.tag.frames) {
        if (f.raw != legacy::build_frame_bytes(f.id, lib::view(f.body), f.flags[0], f.flags[1], t.tag.version))
            fail("frame bytes are not its serialisation");
        empty_body = empty_body || f.body.empty();
    }
    // A grouping byte or length indicator can be all a frame held.
    if (empty_body) return 0;

    auto again = legacy::parse_legacy_tag(ordinary_tag(t));
    if (!again) fail("normalised frames do not parse");
    if (again->tag.frames != t.tag.frames) fail("normalised frames changed");
    for (std::size_t i = 0; i < n; ++i) {
        // Only frames kept compressed or encrypted note anything the second time.
        if (again->frame_notes[i].size() > 1) fail("normalised frame still needs normalising");
    }
    return 0;
}
