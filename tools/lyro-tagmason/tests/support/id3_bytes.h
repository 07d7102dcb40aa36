// Byte builders for hand-made ID3v2 tags in tests: a few literal bytes show a
// case better than a binary fixture.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace id3test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes B(std::initializer_list<int> bytes) {
    Bytes out;
    for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

inline Bytes S(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes syncsafe(std::uint32_t v) {
    return B({int((v >> 21) & 0x7F), int((v >> 14) & 0x7F), int((v >> 7) & 0x7F), int(v & 0x7F)});
}

inline Bytes be32(std::uint32_t v) {
    return B({int(v >> 24), int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)});
}

// One frame; the size field follows the version (syncsafe for 4).
inline Bytes frame(std::string_view id, const Bytes &body, int version = 4, int flag0 = 0,
                   int flag1 = 0) {
    auto size = static_cast<std::uint32_t>(body.size());
    return cat({S(id), version == 4 ? syncsafe(size) : be32(size), B({flag0, flag1}), body});
}

// A whole tag around `frames`, followed by `padding` zero bytes.
inline Bytes tag(int version, const Bytes &frames, std::size_t padding = 0, int flags = 0) {
    Bytes pad(padding, 0);
    return cat({S("ID3"), B({version, 0, flags}),
                syncsafe(static_cast<std::uint32_t>(frames.size() + padding)), frames, pad});
}

inline std::string hex(const Bytes &b) {
    static const char *digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i) out.push_back(' ');
        out.push_back(digits[b[i] >> 4]);
        out.push_back(digits[b[i] & 15]);
    }
    return out;
}

} // namespace id3test
