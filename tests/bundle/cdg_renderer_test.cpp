// The CD+G renderer: what it accepts as a file, which packets a time runs, how
// seeks reuse snapshots, what each instruction paints, and ffmpeg's own CD+G
// decoder as the judge of whole streams.
#include "bundle/cdg_renderer.h"

#include "cdg_packets.h"
#include "media_fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace cdg = lyrotest::cdg;
using Renderer = lyro::core::CdgRenderer;
using cdg::Packet;

namespace {

constexpr int kW = Renderer::kWidth;
constexpr int kH = Renderer::kHeight;

struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba &) const = default;
};

// GoogleTest picks this up to print the four components when a comparison fails, instead of raw
// bytes.
std::ostream &operator<<(std::ostream &os, const Rgba &c) {
    return os << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

// Rows lie one after another without padding, four bytes a pixel: (2, 1) is at (300 + 2) * 4 =
// byte 1208. Coordinates are not checked and must lie on the screen.
Rgba pixel(const Renderer &renderer, int x, int y) {
    const std::uint8_t *p = renderer.frame() + (static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Sixteen colours that differ in red, so a pixel tells its index.
Rgba distinctColour(int index) { return {index * 17, (15 - index) * 17, ((index * 7) & 15) * 17, 255}; }

// Gives two packets, so whatever a test appends starts at packet 2, and afterPacket(1) means
// "palette set, nothing drawn". The components must match distinctColour() divided by 17, or
// indexAt() finds nothing.
std::vector<Packet> distinctPalette() {
    std::array<std::array<std::uint8_t, 2>, 8> low, high;
    for (int i = 0; i < 8; ++i) {
        low[static_cast<std::size_t>(i)] = cdg::colourBytes(i, 15 - i, (i * 7) & 15);
        // The same formulas as for the low table with i + 8 put in: 15 - (i + 8) is 7 - i. Entry
        // 11 becomes (11, 4, 13), shown as (187, 68, 221).
        high[static_cast<std::size_t>(i)] = cdg::colourBytes(i + 8, 7 - i, ((i + 8) * 7) & 15);
    }
    return {cdg::colourTable(false, low), cdg::colourTable(true, high)};
}

// The colour index shown at (x, y) under distinctPalette, or -1.
int indexAt(const Renderer &renderer, int x, int y) {
    const Rgba c = pixel(renderer, x, y);
    // Only meaningful once both colour tables have run. Before that a pixel may match no entry, or
    // match one by chance.
    for (int i = 0; i < 16; ++i)
        if (distinctColour(i) == c) return i;
    return -1;
}

std::vector<Packet> concat(std::vector<Packet> a, const std::vector<Packet> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A plain CRC-32 over the packed RGBA bytes, the same sum ffmpeg's framehash prints, so the two
// can be compared directly.
std::uint32_t frameCrc(const Renderer &renderer) {
    return static_cast<std::uint32_t>(crc32(0L, renderer.frame(), static_cast<uInt>(Renderer::kFrameBytes)));
}

// The seconds that mean "after packet k has run": k / 300 itself can land a
// hair below the packet's start in floating point.
double afterPacket(std::size_t k) { return (static_cast<double>(k) + 0.5) / Renderer::kPacketsPerSecond; }

// The fixture has the same name as the class under test, which is why the tests reach the real one
// through the alias Renderer.
class CdgRenderer : public ::testing::Test {
protected:
    std::string write(const std::string &name, const std::vector<std::uint8_t> &bytes) {
        const fs::path path = dir / name;
        lyrotest::writeFile(path, bytes);
        return path.string();
    }

    // A fresh renderer with the packets loaded.
    Renderer &loaded(const std::vector<Packet> &packets) {
        // Destroys the renderer of an earlier call and builds a new one in the same place, with
        // counters at their start. A reference returned earlier then refers to the new renderer,
        // so finish with the old one first.
        renderer.emplace();
        // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT.
        // The file is named s.cdg on every call, and the comparison with ffmpeg reads it back
        // under that name.
        EXPECT_TRUE(renderer->load(write("s.cdg", cdg::bytes(packets))));
        return *renderer;
    }

    lyrotest::TempDir dir;
    // Declared after dir, so the renderer goes away before its directory is removed.
    std::optional<Renderer> renderer;
};

TEST_F(CdgRenderer, LoadTakesRegularFilesOfOneByteToSixtyFourMebibytes) {
    // One packet is 24 bytes, so this file holds one packet and one spare byte.
    const std::string good = write("good.cdg", std::vector<std::uint8_t>(25, 0));
    const auto sized = [&](std::uintmax_t size) {
        const fs::path path = dir / ("sized-" + std::to_string(size));
        lyrotest::writeFile(path, {});
        fs::resize_file(path, size); // sparse: the big cases cost no disk
        return path.string();
    };
    fs::create_symlink(good, dir / "link.cdg");
    fs::create_directory(dir / "folder.cdg");

    struct Case {
        const char *name;
        std::string path;
        bool loads;
        std::size_t packets;
    };
    // The limits are tried from both sides. The largest accepted file does not divide evenly:
    // 67108864 / 24 gives 2796202 whole packets, and the 16 bytes left over are dropped.
    const Case cases[] = {
        {"23 bytes: not one whole packet", sized(23), false, 0},
        {"24 bytes", sized(24), true, 1},
        {"25 bytes: the partial packet is dropped", good, true, 1},
        {"0 bytes", sized(0), false, 0},
        {"67,108,864 bytes", sized(67108864), true, 67108864 / 24},
        {"67,108,865 bytes", sized(67108865), false, 0},
        {"symbolic link to a good file", (dir / "link.cdg").string(), false, 0},
        {"folder", (dir / "folder.cdg").string(), false, 0},
        {"missing", (dir / "missing.cdg").string(), false, 0},
        {"UTF-8 name", write("K\xC3\xA4r\xC3\xB6ke \xE2\x99\xAA.cdg", std::vector<std::uint8_t>(48, 0)), true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Renderer r;
        // Loaded first, so a failure must also undo a previous success.
        ASSERT_TRUE(r.load(good));
        ASSERT_TRUE(r.renderTo(1.0));
        // After a refused file nothing of the good one may remain: no packets, no rendering, no
        // snapshots.
        EXPECT_EQ(r.load(c.path), c.loads);
        EXPECT_EQ(r.loaded(), c.loads);
        EXPECT_EQ(r.packetCount(), c.packets);
        EXPECT_EQ(r.renderTo(0), c.loads);
        // Also holds for the files that load, because renderTo(0) runs just one packet and leaves
        // no snapshot, while those of the previous file must be gone.
        EXPECT_TRUE(r.snapshotPositions().empty());
    }
}

TEST_F(CdgRenderer, NewRendererIsTransparentAndLoadedOneStartsOpaqueBlack) {
    Renderer fresh;
    EXPECT_EQ(fresh.frameCounter(), 0u);
    EXPECT_FALSE(fresh.renderTo(0));
    for (std::size_t i = 0; i < Renderer::kFrameBytes; ++i) ASSERT_EQ(fresh.frame()[i], 0) << "byte " << i;

    // Loading does not run the packet: the screen is black after load() and turns white only at
    // renderTo(0).
    const std::string path = write("s.cdg", cdg::bytes({cdg::memoryPreset(15)}));
    ASSERT_TRUE(fresh.load(path));
    // The step from transparent to opaque black is a change of picture, so load() itself raises
    // the counter to 1.
    EXPECT_EQ(fresh.frameCounter(), 1u);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) ASSERT_EQ(pixel(fresh, x, y), (Rgba{0, 0, 0, 255})) << x << "," << y;

    // The same black picture again is no change.
    ASSERT_TRUE(fresh.load(path));
    EXPECT_EQ(fresh.frameCounter(), 1u);
    ASSERT_TRUE(fresh.renderTo(0));
    EXPECT_EQ(pixel(fresh, 150, 100), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(fresh.frameCounter(), 2u);
    // Goes from white back to opaque black, not to the transparent start, and that is a new
    // picture as well.
    fresh.reset();
    EXPECT_EQ(fresh.frameCounter(), 3u);
    EXPECT_FALSE(fresh.loaded());
    EXPECT_FALSE(fresh.renderTo(5));
    EXPECT_EQ(pixel(fresh, 150, 100), (Rgba{0, 0, 0, 255}));
}

TEST_F(CdgRenderer, FirstPictureUsesThePaletteTheFileSets) {
    std::array<std::array<std::uint8_t, 2>, 8> low{};
    // 0x3C has its upper four of six bits set, which is full red with no green or blue.
    low[1] = {0x3C, 0x00};
    std::array<std::uint8_t, 12> solid;
    solid.fill(0x3F);
    // Row 1, column 1 covers x 6 to 11 and y 12 to 23. Colour 15 is not set by the file and comes
    // from the starting palette.
    Renderer &r = loaded({cdg::colourTable(false, low), cdg::memoryPreset(1), cdg::tile(0, 15, 1, 1, solid)});
    ASSERT_TRUE(r.renderTo(0.01));
    const Rgba white{255, 255, 255, 255}, red{255, 0, 0, 255};
    // Two opposite corners of the tile, then points just outside it, so a tile that is one pixel
    // off or too large shows up.
    EXPECT_EQ(pixel(r, 6, 12), white);
    EXPECT_EQ(pixel(r, 11, 23), white);
    EXPECT_EQ(pixel(r, 0, 0), red);
    EXPECT_EQ(pixel(r, 5, 12), red);
    EXPECT_EQ(pixel(r, 12, 12), red);
    EXPECT_EQ(pixel(r, 6, 24), red);
}

TEST_F(CdgRenderer, TimeSelectsHowManyPacketsHaveRun) {
    const std::vector<Packet> packets(10, cdg::empty());
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double seconds;
        std::size_t packets;
    };
    // The count is the whole part of seconds * 300, plus one, kept between 1 and 10: 4.5 / 300
    // gives 4 + 1 = 5. NaN and both infinities count as time 0, but the largest finite double is a
    // real time far past the end and gives 10.
    const Case cases[] = {
        {0.0, 1},  {-0.0, 1}, {-1.0, 1}, {std::nan(""), 1}, {inf, 1}, {-inf, 1}, {1e-9, 1},
        {afterPacket(0), 1}, {afterPacket(4), 5}, {afterPacket(8), 9}, {afterPacket(9), 10},
        {10.0 / 300, 10}, {1.0, 10}, {std::numeric_limits<double>::max(), 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        // A fresh renderer for each case, so packetsRun starts at zero and has to equal the
        // position.
        Renderer &r = loaded(packets);
        ASSERT_TRUE(r.renderTo(c.seconds));
        EXPECT_EQ(r.position(), c.packets);
        EXPECT_EQ(r.counters().packetsRun, c.packets);
    }
}

TEST_F(CdgRenderer, PlayingOnRunsOnlyNewPacketsAndAnUnchangedPictureKeepsItsCounter) {
    std::vector<Packet> packets = distinctPalette();
    // Keeps the two palette packets in front and fills up with empty ones to 900, which is 3 s.
    packets.resize(900, cdg::empty());
    // Packet 400 starts at about 1.33 s, between the checks at 1.25 s and 2.0 s.
    packets[400] = cdg::solidTile(9, 3, 3);
    Renderer &r = loaded(packets);
    ASSERT_TRUE(r.renderTo(1.0));
    const std::uint64_t atOne = r.frameCounter();
    // Packet 300 starts exactly at 1.0 s and counts as run, hence 301 and not 300.
    EXPECT_EQ(r.counters().packetsRun, 301u);
    ASSERT_TRUE(r.renderTo(1.0));
    EXPECT_EQ(r.counters().packetsRun, 301u);
    EXPECT_EQ(r.frameCounter(), atOne);
    ASSERT_TRUE(r.renderTo(1.25));
    EXPECT_EQ(r.counters().packetsRun, 376u);
    EXPECT_EQ(r.frameCounter(), atOne) << "only empty packets ran";
    ASSERT_TRUE(r.renderTo(2.0));
    EXPECT_EQ(r.counters().packetsRun, 601u);
    EXPECT_EQ(r.frameCounter(), atOne + 1);
    EXPECT_EQ(indexAt(r, 18, 36), 9);
}

TEST_F(CdgRenderer, SeeksReplayAtMostOneSnapshotInterval) {
    Renderer &r = loaded(std::vector<Packet>(3000, cdg::empty()));
    // 10.0 s would mean 3001 packets but the file has 3000, so the count stops at the end.
    ASSERT_TRUE(r.renderTo(10.0));
    EXPECT_EQ(r.snapshotPositions(), (std::vector<std::size_t>{1500, 3000}));
    EXPECT_EQ(r.counters().packetsRun, 3000u);

    struct Step {
        double seconds;
        std::uint64_t replayed;
        std::uint64_t clears;
        std::uint64_t restores;
        std::size_t position;
    };
    // Each step depends on the position the previous one left. For 6.0 s the target is 1801, and
    // from the snapshot at 1500 that leaves 301 packets to run. For 9.0 s it is 2701 - 1500 =
    // 1201, fewer than the 2400 that playing on from 301 would take.
    const Step steps[] = {
        {6.0, 301, 0, 1, 1801},  // back into the second interval: from the 1,500 snapshot
        {1.0, 301, 1, 0, 301},   // before the first snapshot: from a cleared screen
        {9.0, 1201, 0, 1, 2701}, // forward past a snapshot: jump to it
        {9.5, 150, 0, 0, 2851},  // onward: just the new packets
        {20.0, 0, 0, 1, 3000},   // the end is a snapshot of its own
        {0.0, 1, 1, 0, 1},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.seconds);
        // A copy of the counters, since they keep adding up over all steps and only the difference
        // belongs to this one.
        const Renderer::Counters before = r.counters();
        ASSERT_TRUE(r.renderTo(s.seconds));
        EXPECT_EQ(r.counters().packetsRun - before.packetsRun, s.replayed);
        EXPECT_EQ(r.counters().clears - before.clears, s.clears);
        EXPECT_EQ(r.counters().restores - before.restores, s.restores);
        EXPECT_EQ(r.position(), s.position);
    }
    // Passing a snapshot position again must not store it a second time.
    EXPECT_EQ(r.snapshotPositions(), (std::vector<std::size_t>{1500, 3000}));
}

TEST_F(CdgRenderer, LongFilesSpreadTheirHundredAndTwentyEightSnapshots) {
    // With 1500 packets between them, 128 snapshots reach only 192000 packets. This file has
    // 204928, so the interval grows to 204928 / 128 = 1601 and the number of snapshots stays at
    // 128.
    const std::size_t n = 128 * 1601;
    Renderer &r = loaded(std::vector<Packet>(n, cdg::empty()));
    EXPECT_EQ(r.snapshotInterval(), 1601u);
    // Far past the end, so the whole file runs once and every snapshot is taken before the seeks
    // begin.
    ASSERT_TRUE(r.renderTo(1e6));
    const std::vector<std::size_t> snapshots = r.snapshotPositions();
    ASSERT_EQ(snapshots.size(), 128u);
    for (std::size_t i = 0; i < snapshots.size(); ++i) EXPECT_EQ(snapshots[i], (i + 1) * 1601);

    std::mt19937 rng(11);
    std::uint64_t most = 0;
    for (int i = 0; i < 200; ++i) {
        const std::uint64_t before = r.counters().packetsRun;
        ASSERT_TRUE(r.renderTo(afterPacket(rng() % n)));
        // Keeps the worst seek of all, because an average could hide a single long replay.
        most = std::max(most, r.counters().packetsRun - before);
    }
    EXPECT_LE(most, 1601u);
}

// Every instruction, scrolls and out-of-screen tiles included, from a seed.
std::vector<Packet> mixedStream(std::uint32_t seed, std::size_t count) {
    std::mt19937 rng(seed);
    // Keeps the low eight bits of each draw. The order of several byte() calls in one argument
    // list is up to the compiler, so a seed need not give the same stream in every build. The
    // comparison is between two renderers fed the same packets, so that does not matter.
    auto byte = [&] { return static_cast<std::uint8_t>(rng()); };
    std::vector<Packet> packets = distinctPalette();
    while (packets.size() < count) {
        // The shares are the differences between the limits: 40 in 100 empty, 30 plain tiles, 10
        // XOR tiles, 6 scrolls and so on. Memory presets get only 2, as each one wipes what the
        // packets before it built up.
        const auto roll = rng() % 100;
        std::array<std::uint8_t, 12> pattern;
        for (auto &row : pattern) row = byte();
        if (roll < 40) packets.push_back(cdg::empty());
        else if (roll < 70) packets.push_back(cdg::tile(byte(), byte(), byte(), byte(), pattern));
        else if (roll < 80) packets.push_back(cdg::tile(byte(), byte(), byte(), byte(), pattern, true));
        else if (roll < 84) packets.push_back(cdg::borderPreset(byte()));
        else if (roll < 86) packets.push_back(cdg::memoryPreset(byte(), byte()));
        else if (roll < 90) packets.push_back(cdg::graphics(rng() % 2 ? cdg::kColoursLow : cdg::kColoursHigh,
                                                             {byte(), byte(), byte(), byte(), byte(), byte(), byte(),
                                                              byte(), byte(), byte(), byte(), byte(), byte(), byte(),
                                                              byte(), byte()}));
        else if (roll < 96) packets.push_back(cdg::scroll(rng() % 2, byte(), byte(), byte()));
        else packets.push_back(cdg::packet(byte(), byte(), {byte(), byte(), byte(), byte()}));
    }
    return packets;
}

TEST_F(CdgRenderer, SeekingAnywhereShowsWhatPlayingForwardShows) {
    const std::vector<Packet> packets = mixedStream(5, 9000);
    std::mt19937 rng(6);
    std::vector<std::size_t> samples;
    // Left in random order, so the seeks further down jump both back and forth. Repeated positions
    // do no harm.
    for (int i = 0; i < 300; ++i) samples.push_back(rng() % packets.size());

    // Playing forward through sorted sample points is the reference.
    std::vector<std::size_t> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    std::map<std::size_t, std::uint32_t> expected;
    Renderer &forward = loaded(packets);
    for (std::size_t k : sorted) {
        // Sorted times never go back, so this renderer only ever plays on.
        ASSERT_TRUE(forward.renderTo(afterPacket(k)));
        expected[k] = frameCrc(forward);
    }

    // This replaces the renderer that forward refers to, so all expected sums must have been
    // collected by now.
    Renderer &seeking = loaded(packets);
    ASSERT_TRUE(seeking.renderTo(1e9)); // leaves every snapshot behind
    for (std::size_t k : samples) {
        ASSERT_TRUE(seeking.renderTo(afterPacket(k)));
        ASSERT_EQ(frameCrc(seeking), expected[k]) << "after packet " << k;
    }
}

TEST_F(CdgRenderer, TilesOutsideTheScreenDrawNothing) {
    struct Case {
        const char *name;
        std::uint8_t row, column;
        int x0, y0, x1, y1; // the painted rectangle, end exclusive; empty when nothing is drawn
    };
    // A tile starts at x = 6 * column and y = 12 * row. In the last case the row keeps five bits
    // and the column six: 0x22 becomes 2 and 0x43 becomes 3, so the tile starts at (18, 24).
    const Case cases[] = {
        {"column 49: the last six columns", 0, 49, 294, 0, 300, 12},
        {"column 50", 0, 50, 0, 0, 0, 0},
        {"column 63", 5, 63, 0, 0, 0, 0},
        {"row 17: the last twelve rows", 17, 0, 0, 204, 6, 216},
        {"row 18", 18, 0, 0, 0, 0, 0},
        {"row 31, column 63", 31, 63, 0, 0, 0, 0},
        {"high address bits are not part of it", 0x20 | 2, 0x40 | 3, 18, 24, 24, 36},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Renderer &r = loaded(concat(distinctPalette(), {cdg::solidTile(5, c.row, c.column)}));
        // Runs the palette only, so the counter taken next differs from the later one only through
        // the tile.
        ASSERT_TRUE(r.renderTo(afterPacket(1)));
        const std::uint64_t counter = r.frameCounter();
        ASSERT_TRUE(r.renderTo(afterPacket(2)));
        // An empty rectangle in the table (x0 equal to x1) means nothing is drawn, and then the
        // counter must not move either.
        EXPECT_EQ(r.frameCounter(), c.x0 == c.x1 ? counter : counter + 1);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                ASSERT_EQ(indexAt(r, x, y), inside ? 5 : 0) << x << "," << y;
            }
    }
}

TEST_F(CdgRenderer, TilePatternsPaintTheirTwoColoursLeftmostBitFirst) {
    // Colours keep their low four bits, patterns their low six.
    const std::array<std::uint8_t, 12> pattern{0x20, 0x01, 0xE5, 0x00, 0x3F, 0x20, 0x01, 0xE5, 0x00, 0x3F, 0x15, 0x2A};
    // The colours 0x12 and 0x3B lose their high bits and become 2 and 11. Row 2, column 10 puts
    // the tile at x 60 to 65 and y 24 to 35.
    Renderer &r = loaded(concat(distinctPalette(), {cdg::tile(0x12, 0x3B, 2, 10, pattern)}));
    ASSERT_TRUE(r.renderTo(afterPacket(2)));
    for (int j = 0; j < 12; ++j)
        for (int k = 0; k < 6; ++k) {
            // Bit 5 is the leftmost pixel and bits 6 and 7 are ignored: 0xE5 keeps 100101, which
            // sets pixels 0, 3 and 5.
            const bool set = (pattern[static_cast<std::size_t>(j)] >> (5 - k)) & 1;
            EXPECT_EQ(indexAt(r, 60 + k, 24 + j), set ? 11 : 2) << "row " << j << " pixel " << k;
        }
    EXPECT_EQ(indexAt(r, 60, 24), 11) << "0x20 is the leftmost pixel";
    EXPECT_EQ(indexAt(r, 65, 25), 11) << "0x01 is the rightmost pixel";
    EXPECT_EQ(indexAt(r, 59, 24), 0);
    EXPECT_EQ(indexAt(r, 66, 35), 0);
}

TEST_F(CdgRenderer, TwoEqualXorTilesCancel) {
    const std::array<std::uint8_t, 12> pattern{0x3F, 0x21, 0x12, 0x0C, 0x0C, 0x12, 0x21, 0x3F, 0, 0x3F, 0x15, 0x2A};
    const Packet xorTile = cdg::tile(0x14, 0x23, 4, 7, pattern, true);
    // With the palette in front, the preset is packet 2, the solid tile packet 3 and the two XOR
    // tiles packets 4 and 5, which is what the afterPacket() calls below count on.
    Renderer &r = loaded(concat(distinctPalette(), {cdg::memoryPreset(6), cdg::solidTile(9, 4, 7), xorTile, xorTile}));
    ASSERT_TRUE(r.renderTo(afterPacket(3)));
    // Has to be a copy, because frame() shows whatever the renderer draws next.
    const std::vector<std::uint8_t> before(r.frame(), r.frame() + Renderer::kFrameBytes);
    ASSERT_TRUE(r.renderTo(afterPacket(4)));
    // XOR works on colour indices, not on RGB values: 9 ^ 3 is 10. Row 0 of the pattern is 0x3F,
    // so its first pixel is set, and row 1 is 0x21, so its second pixel is clear and gives 9 ^ 4 =
    // 13.
    EXPECT_EQ(indexAt(r, 42, 48), 9 ^ 3) << "a set bit takes colour 1";
    EXPECT_EQ(indexAt(r, 43, 49), 9 ^ 4) << "a clear bit takes colour 0";
    EXPECT_EQ(indexAt(r, 41, 48), 6);
    ASSERT_TRUE(r.renderTo(afterPacket(5)));
    EXPECT_EQ(std::vector<std::uint8_t>(r.frame(), r.frame() + Renderer::kFrameBytes), before);
}

TEST_F(CdgRenderer, ScrollsMoveWholeTilesAndWrapOrFill) {
    // Every tile gets a colour of its own row and column.
    const auto colourOf = [](int row, int column) { return (row * 7 + column) % 16; };
    // The two palette packets and 18 * 50 = 900 tiles make 902 packets, so the appended scroll is
    // packet 902, which is screen.size().
    std::vector<Packet> screen = distinctPalette();
    for (int row = 0; row < 18; ++row)
        for (int column = 0; column < 50; ++column)
            screen.push_back(cdg::solidTile(static_cast<std::uint8_t>(colourOf(row, column)),
                                            static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column)));

    struct Case {
        const char *name;
        bool copy;
        std::uint8_t horizontal, vertical;
        int right, down; // whole tiles the picture moves
    };
    // The direction sits in bits 4 and 5 of each byte: 0x10 is right or down, 0x20 is left or up.
    // The lower bits are fine offsets, so 0x25 moves left by one tile just as 0x20 does.
    const Case cases[] = {
        {"copy right: columns 294-299 come round to 0-5", true, 0x10, 0x00, 1, 0},
        {"copy left", true, 0x20, 0x00, -1, 0},
        {"copy down", true, 0x00, 0x10, 0, 1},
        {"copy up", true, 0x00, 0x20, 0, -1},
        {"copy up and left, fine offsets ignored", true, 0x25, 0x2B, -1, -1},
        {"preset right: columns 0-5 take the colour", false, 0x10, 0x00, 1, 0},
        {"preset up", false, 0x00, 0x20, 0, -1},
        {"preset right and down, fine offsets ignored", false, 0x17, 0x1F, 1, 1},
        {"direction bits 0x30 mean no move", true, 0x30, 0x30, 0, 0},
        {"fine offsets alone mean no move", false, 0x05, 0x0B, 0, 0},
    };
    // Only the low four bits count: 0x2D gives 13. Copy scrolls receive it too and must not use
    // it.
    const std::uint8_t fill = 0x2D; // index 13
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Renderer &r = loaded(concat(screen, {cdg::scroll(c.copy, fill, c.horizontal, c.vertical)}));
        ASSERT_TRUE(r.renderTo(afterPacket(screen.size() - 1)));
        const std::uint64_t counter = r.frameCounter();
        ASSERT_TRUE(r.renderTo(afterPacket(screen.size())));
        EXPECT_EQ(r.frameCounter(), c.right == 0 && c.down == 0 ? counter : counter + 1);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // Looks back from a pixel to the tile it came from. After a move right by one, x =
                // 0 asks for column -1, which is off the screen.
                const int fromRow = y / 12 - c.down, fromColumn = x / 6 - c.right;
                const bool inside = fromRow >= 0 && fromRow < 18 && fromColumn >= 0 && fromColumn < 50;
                // The size is added before the remainder because % keeps the sign in C++: (-1 +
                // 50) % 50 is 49, the column that comes round. Without copy such a tile takes the
                // fill colour instead.
                const int want = inside || c.copy ? colourOf((fromRow + 18) % 18, (fromColumn + 50) % 50) : 13;
                ASSERT_EQ(indexAt(r, x, y), want) << x << "," << y;
            }
    }
}

TEST_F(CdgRenderer, ColourTableBytesGiveFourBitComponents) {
    struct Case {
        std::uint8_t hi, lo;
        Rgba colour;
    };
    // Each byte carries six bits: four of red and the upper two of green, then the lower two of
    // green and four of blue. 0xC5, 0xE9 leave 000101 and 101001, so red 1, green 6 and blue 9,
    // and times 17 that is 17, 102 and 153.
    const Case cases[] = {
        {0x3F, 0x3F, {255, 255, 255, 255}}, {0x00, 0x00, {0, 0, 0, 255}},     {0x3C, 0x00, {255, 0, 0, 255}},
        {0x03, 0x30, {0, 255, 0, 255}},     {0x00, 0x0F, {0, 0, 255, 255}},   {0xC5, 0xE9, {17, 102, 153, 255}},
        {0x00, 0x70, {0, 51, 0, 255}},      {0xFF, 0xFF, {255, 255, 255, 255}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.hi) + " " + std::to_string(c.lo));
        std::array<std::array<std::uint8_t, 2>, 8> entries{};
        // The same eight entries go into both tables, so this one is colour 3 in the low table and
        // 3 + 8 = 11 in the high one.
        entries[3] = {c.hi, c.lo};
        // Entry 3 of the low table and entry 11 of the high one.
        Renderer &r = loaded({cdg::colourTable(false, entries), cdg::colourTable(true, entries),
                              cdg::memoryPreset(3), cdg::memoryPreset(11)});
        ASSERT_TRUE(r.renderTo(afterPacket(2)));
        EXPECT_EQ(pixel(r, 100, 100), c.colour);
        ASSERT_TRUE(r.renderTo(afterPacket(3)));
        EXPECT_EQ(pixel(r, 100, 100), c.colour);
    }
}

TEST_F(CdgRenderer, PresetsPaintTheScreenOrItsBorder) {
    // 0x1A and 0x27 keep their low four bits and paint with colours 10 and 7.
    Renderer &r = loaded(concat(distinctPalette(), {cdg::memoryPreset(0x1A, 7), cdg::borderPreset(0x27),
                                                    cdg::memoryPreset(0x1A, 0)}));
    ASSERT_TRUE(r.renderTo(afterPacket(2)));
    // Whatever the repeat byte says, the whole area takes the low four bits.
    for (const auto &[x, y] : {std::pair{0, 0}, std::pair{299, 215}, std::pair{150, 100}, std::pair{5, 11}})
        EXPECT_EQ(indexAt(r, x, y), 10) << x << "," << y;
    ASSERT_TRUE(r.renderTo(afterPacket(3)));
    struct Point {
        int x, y, index;
    };
    // The border is 6 pixels wide at the sides and 12 high at top and bottom, which leaves x 6 to
    // 293 and y 12 to 203 untouched. The points come in pairs on both sides of each edge.
    const Point border[] = {
        {0, 0, 7},     {299, 0, 7},   {150, 11, 7},  {150, 12, 10},  {150, 203, 10}, {150, 204, 7},
        {299, 215, 7}, {5, 100, 7},   {6, 100, 10},  {293, 100, 10}, {294, 100, 7},  {6, 12, 10},
        {293, 203, 10},
    };
    for (const Point &p : border) EXPECT_EQ(indexAt(r, p.x, p.y), p.index) << p.x << "," << p.y;
}

TEST_F(CdgRenderer, OnlyTvGraphicsCommandsAndKnownInstructionsRun) {
    struct Case {
        std::uint8_t command, instruction;
        bool paints;
    };
    // Command and instruction both keep only their low six bits, so 0x49 and 0xC9 still mean 9,
    // while 0x41 and 0x81 still mean 1. Anything else has to be skipped without painting.
    const Case cases[] = {
        {9, 1, true},      {0x49, 0x41, true}, {0xC9, 0x81, true}, {8, 1, false},
        {0x0A, 1, false},  {0, 1, false},      {9, 28, false},     {9, 0x3F, false},
        {9, 0, false},     {0x3F, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.command) + "/" + std::to_string(c.instruction));
        // The data bytes are those of a memory preset with colour 5, so a packet that wrongly runs
        // as one turns the screen from 0 to 5.
        Renderer &r = loaded(concat(distinctPalette(), {cdg::packet(c.command, c.instruction, {5, 0})}));
        ASSERT_TRUE(r.renderTo(afterPacket(2)));
        EXPECT_EQ(indexAt(r, 100, 100), c.paints ? 5 : 0);
    }
}

TEST_F(CdgRenderer, AnyBytesLoadAndRenderOpaque) {
    std::mt19937 rng(3);
    // 6000 whole packets and seven bytes of an unfinished one, which packetCount() must leave out.
    std::vector<std::uint8_t> noise(24 * 6000 + 7);
    for (auto &b : noise) b = static_cast<std::uint8_t>(rng());
    renderer.emplace();
    ASSERT_TRUE(renderer->load(write("noise.cdg", noise)));
    EXPECT_EQ(renderer->packetCount(), 6000u);
    for (int i = 0; i < 100; ++i) {
        // Gives times from -2.00 to 22.99 s for a 20 s file, so some fall before the start and
        // some after the end.
        ASSERT_TRUE(renderer->renderTo(static_cast<double>(rng() % 2500) / 100.0 - 2.0));
        // Byte 3 of each pixel is its alpha, and no input may make a pixel transparent.
        for (std::size_t p = 3; p < Renderer::kFrameBytes; p += 4) ASSERT_EQ(renderer->frame()[p], 255);
    }
}

// ffmpeg's CRC-32 of every decoded frame as RGBA, one per packet.
std::vector<std::uint32_t> ffmpegFrameCrcs(const std::string &path) {
    // Passthrough stops ffmpeg from dropping or repeating frames to even out the rate, which would
    // break the match of one frame to one packet.
    const lyrotest::ProcessResult run = lyrotest::ffmpeg(
        {"-i", path, "-fps_mode", "passthrough", "-pix_fmt", "rgba", "-f", "framehash", "-hash", "CRC32", "-"});
    EXPECT_EQ(run.err, "");
    std::vector<std::uint32_t> crcs;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // Lines starting with # are framehash's header and hold no frame.
        if (line.empty() || line[0] == '#') continue;
        // The hash is the last field of the line, in hexadecimal. stoul() skips the blanks in
        // front of it.
        const std::size_t comma = line.rfind(',');
        crcs.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(comma + 1), nullptr, 16)));
    }
    return crcs;
}

TEST_F(CdgRenderer, MatchesFfmpegsDecoderOnEveryPacketForwardAndAfterSeeks) {
    const std::size_t n = 20 * Renderer::kPacketsPerSecond;
    const std::vector<Packet> packets = cdg::judgeStream(2026, n);
    Renderer &r = loaded(packets);
    // Must follow loaded(), which writes the s.cdg that ffmpeg decodes here, so both sides read
    // the same bytes.
    const std::vector<std::uint32_t> judged = ffmpegFrameCrcs((dir / "s.cdg").string());
    // Stops here on a different count, because judged[k] is read below without a bounds check.
    ASSERT_EQ(judged.size(), n);

    std::size_t differing = 0;
    for (std::size_t k = 0; k < n; ++k) {
        ASSERT_TRUE(r.renderTo(afterPacket(k)));
        // The counter goes up only when the sums differ, and only the first difference is
        // reported, so a broken renderer gives one message and a total instead of thousands of
        // lines.
        if (frameCrc(r) != judged[k] && differing++ == 0) ADD_FAILURE() << "first differing frame: " << k;
    }
    EXPECT_EQ(differing, 0u) << "frames differing from ffmpeg's in forward order";

    std::mt19937 rng(77);
    differing = 0;
    for (int i = 0; i < 600; ++i) {
        // The same sums judge the seeks: the frame after packet k must not depend on how the
        // renderer got there.
        const std::size_t k = rng() % n;
        ASSERT_TRUE(r.renderTo(afterPacket(k)));
        if (frameCrc(r) != judged[k] && differing++ == 0) ADD_FAILURE() << "first differing seek: " << k;
    }
    EXPECT_EQ(differing, 0u) << "frames differing from ffmpeg's after random seeks";
}

} // namespace
