// Little-endian byte building shared by the hand-made container fixtures.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace lebytes {

using Bytes = std::vector<std::uint8_t>;

inline void append(Bytes &out, const Bytes &more) { out.insert(out.end(), more.begin(), more.end()); }
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) append(out, p);
    return out;
}
// Lowest byte first: le(0x1234, 2) gives 34 12, and le(0x12345, 2) drops the top and gives 45 23.
// Keep n at 8 or less, since a shift by 64 is undefined.
inline Bytes le(std::uint64_t v, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}

} // namespace lebytes
