// Tiny builders for hand-made ID3v2 chapter bytes: CHAP and CTOC bodies,
// subframes, frames and whole tags.
#pragma once

#include "id3/chapters.h"
#include "id3/lib.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace lyrotest::chap {

using Bytes = std::vector<std::uint8_t>;

// Default for the byte offsets in `chapBody`: all bits set marks an offset as not in use, leaving
// the times to place the chapter.
inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

inline void be32(Bytes &out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

// Version 4 stores seven bits per byte with the top bit clear, other versions plain big-endian.
// 200 becomes 00 00 01 48 in version 4 and 00 00 00 C8 otherwise. Version 4 has room for 28 bits;
// higher bits are dropped.
inline void size32(Bytes &out, std::uint32_t v, unsigned version) {
    if (version == 4)
        for (int shift = 21; shift >= 0; shift -= 7) out.push_back(std::uint8_t((v >> shift) & 0x7F));
    else
        be32(out, v);
}

inline Bytes str(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An element ID (raw bytes) with its zero byte.
inline Bytes id0(std::string_view id) {
    Bytes out = str(id);
    out.push_back(0);
    return out;
}

// Also builds top-level frames through `frameBytes`, as both have the same 10-byte header. The
// size counts the body alone. `id` is written as given, so it must be four characters for the
// header to line up.
inline Bytes subframe(std::string_view id, const Bytes &body, unsigned version = 4, std::uint16_t flags = 0) {
    Bytes out = str(id);
    size32(out, std::uint32_t(body.size()), version);
    out.push_back(std::uint8_t(flags >> 8));
    out.push_back(std::uint8_t(flags));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// TIT2 holding `text` as UTF-8 (version 4) or Latin-1 bytes as given (version 3).
inline Bytes title(std::string_view text, unsigned version = 4) {
    return subframe("TIT2", cat({Bytes{std::uint8_t(version == 4 ? 3 : 0)}, str(text)}), version);
}

// `subframes` holds finished bytes, such as joined results of `subframe`, and must be built for
// the same version as the enclosing tag, since nothing here converts sizes.
inline Bytes chapBody(std::string_view id, std::uint32_t start, std::uint32_t end, std::uint32_t startOffset = kNone,
                      std::uint32_t endOffset = kNone, const Bytes &subframes = {}) {
    Bytes out = id0(id);
    be32(out, start);
    be32(out, end);
    be32(out, startOffset);
    be32(out, endOffset);
    out.insert(out.end(), subframes.begin(), subframes.end());
    return out;
}

// The child count is a single byte, so 255 children is the most it can state; 256 would be written
// as 0 with all the IDs still following.
inline Bytes ctocBody(std::string_view id, std::uint8_t flags, const std::vector<std::string> &children,
                      const Bytes &subframes = {}) {
    Bytes out = id0(id);
    out.push_back(flags);
    out.push_back(std::uint8_t(children.size()));
    for (const auto &c : children) {
        Bytes b = id0(c);
        out.insert(out.end(), b.begin(), b.end());
    }
    out.insert(out.end(), subframes.begin(), subframes.end());
    return out;
}

struct RawFrame {
    std::string id;
    Bytes body;
    std::uint16_t flags = 0;
};

inline Bytes frameBytes(const RawFrame &f, unsigned version) { return subframe(f.id, f.body, version, f.flags); }

// A whole tag: header, frames, then `padding` zero bytes.
inline Bytes tagBytes(unsigned version, const std::vector<RawFrame> &frames, std::size_t padding = 0) {
    // Padding joins the area before its size is taken, so the tag header's size covers frames and
    // padding but not the 10 header bytes.
    Bytes area;
    for (const auto &f : frames) {
        Bytes b = frameBytes(f, version);
        area.insert(area.end(), b.begin(), b.end());
    }
    area.resize(area.size() + padding, 0);
    Bytes out = {'I', 'D', '3', std::uint8_t(version), 0, 0};
    // The 4 selects the seven-bit form whatever `version` is, because the tag header uses it in
    // version 3 too. Just the frame sizes depend on the version.
    size32(out, std::uint32_t(area.size()), 4);
    out.insert(out.end(), area.begin(), area.end());
    return out;
}

// Encoding byte 3 means UTF-8 here for any tag version, while `title` switches to Latin-1 outside
// version 4.
inline Bytes textFrameBody(std::string_view text) { return cat({Bytes{3}, str(text)}); }

// The smallest tag writer a chapter plan needs: header, the frames the plan
// keeps (byte for byte), then the plan's new frames.
inline Bytes applyPlan(const lib::Id3Tag &tag, const chapters::ChapterFramePlan &plan) {
    // `plan.drop` holds indexes into `tag.frames`, so the plan must have been made from this same
    // tag with its frames in the same order. Kept frames are copied from `raw`, flags included;
    // new ones get zero flags and sizes in the tag's version. No padding is written.
    Bytes area;
    for (std::size_t i = 0; i < tag.frames.size(); ++i)
        if (!plan.drop.contains(i)) area.insert(area.end(), tag.frames[i].raw.begin(), tag.frames[i].raw.end());
    for (const auto &f : plan.frames) {
        Bytes b = subframe(f.id, f.body, tag.version);
        area.insert(area.end(), b.begin(), b.end());
    }
    Bytes out = {'I', 'D', '3', tag.version, 0, 0};
    size32(out, std::uint32_t(area.size()), 4);
    out.insert(out.end(), area.begin(), area.end());
    return out;
}

} // namespace lyrotest::chap
