// CD+G packets built byte by byte, for the renderer's tests, fuzz seeds and
// benchmark (lyrotest::writeFile puts them on disk). A packet is 24 bytes: command, instruction, two parity bytes, 16
// data bytes, four parity bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

namespace lyrotest::cdg {

using Packet = std::array<std::uint8_t, 24>;

constexpr std::uint8_t kGraphics = 9;
constexpr std::uint8_t kMemoryPreset = 1;
constexpr std::uint8_t kBorderPreset = 2;
constexpr std::uint8_t kTile = 6;
constexpr std::uint8_t kScrollPreset = 20;
constexpr std::uint8_t kScrollCopy = 24;
constexpr std::uint8_t kColoursLow = 30;
constexpr std::uint8_t kColoursHigh = 31;
constexpr std::uint8_t kTileXor = 38;

inline Packet packet(std::uint8_t command, std::uint8_t instruction, std::initializer_list<std::uint8_t> data = {}) {
    Packet p{};
    p[0] = command;
    p[1] = instruction;
    std::size_t i = 4;
    for (std::uint8_t byte : data) p[i++] = byte;
    return p;
}

inline Packet graphics(std::uint8_t instruction, std::initializer_list<std::uint8_t> data = {}) {
    return packet(kGraphics, instruction, data);
}

// A graphics packet that does nothing: what fills the gaps of a real stream.
inline Packet empty() { return graphics(0); }

inline Packet memoryPreset(std::uint8_t colour, std::uint8_t repeat = 0) {
    return graphics(kMemoryPreset, {colour, repeat});
}

inline Packet borderPreset(std::uint8_t colour) { return graphics(kBorderPreset, {colour}); }

// `pattern` holds the 12 rows, bit 0x20 the leftmost pixel.
inline Packet tile(std::uint8_t colour0, std::uint8_t colour1, std::uint8_t row, std::uint8_t column,
                   const std::array<std::uint8_t, 12> &pattern, bool exclusiveOr = false) {
    Packet p = graphics(exclusiveOr ? kTileXor : kTile, {colour0, colour1, row, column});
    for (std::size_t j = 0; j < 12; ++j) p[8 + j] = pattern[j];
    return p;
}

inline Packet solidTile(std::uint8_t colour, std::uint8_t row, std::uint8_t column) {
    std::array<std::uint8_t, 12> pattern;
    pattern.fill(0x3F);
    return tile(0, colour, row, column, pattern);
}

// The two bytes of a colour-table entry from 4-bit red, green and blue.
inline std::array<std::uint8_t, 2> colourBytes(int red, int green, int blue) {
    return {static_cast<std::uint8_t>(((red & 0x0F) << 2) | ((green >> 2) & 0x03)),
            static_cast<std::uint8_t>(((green & 0x03) << 4) | (blue & 0x0F))};
}

// Eight entries as raw byte pairs; `high` loads entries 8-15.
inline Packet colourTable(bool high, const std::array<std::array<std::uint8_t, 2>, 8> &entries) {
    Packet p = graphics(high ? kColoursHigh : kColoursLow);
    for (std::size_t i = 0; i < 8; ++i) {
        p[4 + 2 * i] = entries[i][0];
        p[5 + 2 * i] = entries[i][1];
    }
    return p;
}

// Direction bytes as stored: 0x10 right/down, 0x20 left/up, plus any fine offset.
inline Packet scroll(bool copy, std::uint8_t colour, std::uint8_t horizontal, std::uint8_t vertical) {
    return graphics(copy ? kScrollCopy : kScrollPreset, {colour, horizontal, vertical});
}

inline std::vector<std::uint8_t> bytes(const std::vector<Packet> &packets) {
    std::vector<std::uint8_t> out;
    out.reserve(packets.size() * 24);
    for (const Packet &p : packets) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The judge's stream: graphics packets only (ffmpeg makes a frame of nothing
// else), both colour tables first because ffmpeg's starting palette differs,
// and none of what ffmpeg treats otherwise: scrolls (it also moves by the fine
// offsets), memory presets with a repeat count, tiles off the screen.
inline std::vector<Packet> judgeStream(std::uint32_t seed, std::size_t count) {
    std::mt19937 rng(seed);
    auto byte = [&] { return static_cast<std::uint8_t>(rng()); };
    auto table = [&](bool high) {
        std::array<std::array<std::uint8_t, 2>, 8> entries;
        for (auto &e : entries) e = {byte(), byte()};
        return colourTable(high, entries);
    };
    std::vector<Packet> packets{table(false), table(true)};
    while (packets.size() < count) {
        const auto roll = rng() % 1000;
        std::array<std::uint8_t, 12> pattern;
        for (auto &row : pattern) row = byte();
        const auto row = static_cast<std::uint8_t>((byte() & 0xE0) | (rng() % 18));
        const auto column = static_cast<std::uint8_t>((byte() & 0xC0) | (rng() % 50));
        if (roll < 450) packets.push_back(empty());
        else if (roll < 800) packets.push_back(tile(byte(), byte(), row, column, pattern));
        else if (roll < 920) packets.push_back(tile(byte(), byte(), row, column, pattern, true));
        else if (roll < 950) packets.push_back(borderPreset(byte()));
        else if (roll < 960) packets.push_back(memoryPreset(byte()));
        else packets.push_back(table(rng() % 2));
    }
    return packets;
}

} // namespace lyrotest::cdg
