/*
 * Replays a packet stream into a screen of colour indexes and turns that screen into RGBA pixels.
 * load reads and checks the file; renderTo then works out how many packets belong to a time, picks
 * the nearest usable starting state and feeds the rest to executePacket, whose handlers change
 * screen_ or palette_ and set dirty_. Only a dirty picture goes through updateFrame. screen_,
 * palette_ and position_ belong together: they are the state after exactly position_ packets, so
 * code that moves one must move all three. Snapshots taken along the way keep backward seeks
 * short.
 */
#include "bundle/cdg_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace lyro::core {

namespace {

namespace fs = std::filesystem;

// Values sit in the low six bits of a byte; the upper two are masked off before a command or
// instruction is compared, so 0x49 still counts as 9.
constexpr std::uint8_t kMask = 0x3F;
constexpr std::uint8_t kGraphicsCommand = 9;
constexpr int kTileWidth = 6;
constexpr int kTileHeight = 12;
constexpr int kBorderColumns = 6;
constexpr int kBorderRows = 12;

enum Instruction : std::uint8_t {
    kMemoryPreset = 1,
    kBorderPreset = 2,
    kTileNormal = 6,
    kScrollPreset = 20,
    kScrollCopy = 24,
    kColourTableLow = 30,
    kColourTableHigh = 31,
    kTileXor = 38,
};

// Bytes 2 and 3 of a packet are not looked at. The handlers read at most 16 bytes from here, so
// index 19 is the highest one touched in a 24-byte packet.
constexpr std::size_t kDataOffset = 4;

std::uint8_t low4(std::uint8_t value) { return static_cast<std::uint8_t>(value & 0x0F); }

// The remainder with the divisor's sign, so that a scroll wraps round from
// either edge.
int wrap(int value, int size) { return ((value % size) + size) % size; }

// Mirrors a scroll byte's direction bits: 0x10 one way, 0x20 the other.
int scrollStep(std::uint8_t value, int step) {
    switch (value & 0x30) {
    case 0x10: return step;
    case 0x20: return -step;
    default: return 0;
    }
}

// The word is built through memory, not by shifts, so its bytes lie in R, G, B, A order whatever
// the machine's endianness.
std::uint32_t packRgba(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const std::uint8_t bytes[4] = {r, g, b, 0xFF};
    std::uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

} // namespace

// make_unique zeroes the frame, so it is fully transparent until the first updateFrame writes
// alpha 255; that first write therefore counts as a change.
CdgRenderer::CdgRenderer()
    : screen_(kPixels, 0), scratch_(kPixels, 0), frameBuffer_(std::make_unique<FrameBuffer>()) {}

CdgRenderer::~CdgRenderer() = default;

const std::uint8_t *CdgRenderer::frame() const { return frameBuffer_->bytes; }

std::vector<std::size_t> CdgRenderer::snapshotPositions() const {
    std::vector<std::size_t> out;
    out.reserve(snapshots_.size());
    for (const auto &snapshot : snapshots_) out.push_back(snapshot.packets);
    return out;
}

// frameCounter_ is not set back, so a caller that remembers a frame number from the previous file
// cannot mistake a new picture for the old one.
void CdgRenderer::reset() {
    packets_.clear();
    packets_.shrink_to_fit();
    snapshots_.clear();
    snapshotInterval_ = kMinSnapshotInterval;
    loaded_ = false;
    clearScreen();
    updateFrame();
    dirty_ = false;
}

bool CdgRenderer::load(const std::string &utf8Path) {
    reset();
    // Going through char8_t makes the path take the bytes as UTF-8, whatever narrow encoding the
    // platform uses.
    const fs::path path(reinterpret_cast<const char8_t *>(utf8Path.data()),
                        reinterpret_cast<const char8_t *>(utf8Path.data() + utf8Path.size()));
    std::error_code ec;
    // Not following links: a link, a folder or a device is refused outright.
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) return false;
    const std::uintmax_t size = fs::file_size(path, ec);
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (ec || size < 1 || size > kMaxFileBytes) return false;

    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<std::uintmax_t>(in.gcount()) != size) return false;
    // A file that changed while it was read may be torn; it is not trusted.
    const std::uintmax_t after = fs::file_size(path, ec);
    if (ec || after != size) return false;

    // Drops a partial packet at the end: 100 bytes become 96, which is four packets. A file under
    // 24 bytes ends up empty and fails to load.
    bytes.resize(bytes.size() / kPacketBytes * kPacketBytes);
    if (bytes.empty()) return false;
    packets_ = std::move(bytes);
    const std::size_t n = packetCount();
    // Rounded up so that 128 snapshots can span the whole file. Up to 192,000 packets (640 s) the
    // minimum of 1,500 holds; 300,000 packets give an interval of 2,344.
    snapshotInterval_ = std::max(kMinSnapshotInterval, (n + kMaxSnapshots - 1) / kMaxSnapshots);
    loaded_ = true;
    // Leaves dirty_ set, so the first renderTo refreshes the frame even when its packets draw
    // nothing.
    clearScreen();
    return true;
}

bool CdgRenderer::renderTo(double seconds) {
    if (!loaded_) return false;
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    const std::size_t n = packetCount();
    std::size_t target = n;
    // Compared as doubles first, so a huge time is never converted to an integer. The packet that
    // starts at the asked moment is included: 0 s runs 1 packet, 2 s runs 601.
    if (seconds < static_cast<double>(n) / kPacketsPerSecond)
        target = std::min(static_cast<std::size_t>(std::floor(seconds * kPacketsPerSecond)) + 1, n);

    // The last snapshot at or before the target.
    const auto after = std::upper_bound(snapshots_.begin(), snapshots_.end(), target,
                                        [](std::size_t count, const Snapshot &s) { return count < s.packets; });
    if (after == snapshots_.begin()) {
        // With no snapshot early enough, going back means replaying from a blank screen; going
        // forward just carries on from position_.
        if (target < position_) clearScreen();
    } else {
        const Snapshot &snapshot = *std::prev(after);
        // Restores when seeking back, or when the snapshot lies ahead of the current position and
        // so skips work. With one snapshot at 1,500, going from 2,000 to 1,700 reruns 200 packets,
        // while 2,000 to 2,500 runs on without a restore.
        if (target < position_ || position_ < snapshot.packets) {
            position_ = snapshot.packets;
            screen_ = snapshot.screen;
            palette_ = snapshot.palette;
            dirty_ = true;
            ++counters_.restores;
        }
    }

    while (position_ < target) {
        executePacket(position_);
        ++position_;
        // A replay after a backward seek crosses old boundaries again; the test against the last
        // snapshot avoids storing them twice and keeps the list ascending, which the binary search
        // above relies on.
        if (position_ % snapshotInterval_ == 0 && snapshots_.size() < kMaxSnapshots &&
            (snapshots_.empty() || snapshots_.back().packets < position_))
            snapshots_.push_back({position_, screen_, palette_});
    }
    if (dirty_) {
        updateFrame();
        dirty_ = false;
    }
    return true;
}

void CdgRenderer::executePacket(std::size_t index) {
    ++counters_.packetsRun;
    const std::uint8_t *packet = packets_.data() + index * kPacketBytes;
    if ((packet[0] & kMask) != kGraphicsCommand) return;
    const std::uint8_t *data = packet + kDataOffset;
    switch (packet[1] & kMask) {
    case kMemoryPreset:
        // The repeat count only guards against lost packets on a disc; a
        // file has none to lose, so every repeat paints alike.
        std::fill(screen_.begin(), screen_.end(), low4(data[0]));
        dirty_ = true;
        break;
    case kBorderPreset: {
        const std::uint8_t colour = low4(data[0]);
        auto row = [&](int y) { return screen_.begin() + std::ptrdiff_t{y} * kWidth; };
        std::fill(row(0), row(kBorderRows), colour);
        std::fill(row(kHeight - kBorderRows), row(kHeight), colour);
        // The middle rows get only their side strips, so the inner 288 x 192 pixels keep their
        // content.
        for (int y = kBorderRows; y < kHeight - kBorderRows; ++y) {
            std::fill(row(y), row(y) + kBorderColumns, colour);
            std::fill(row(y) + (kWidth - kBorderColumns), row(y + 1), colour);
        }
        dirty_ = true;
        break;
    }
    case kTileNormal: drawTile(data, false); break;
    case kTileXor: drawTile(data, true); break;
    case kScrollPreset: scroll(data, false); break;
    case kScrollCopy: scroll(data, true); break;
    case kColourTableLow: loadColourTable(data, 0); break;
    case kColourTableHigh: loadColourTable(data, 8); break;
    default: break; // transparent colour and everything unknown
    }
}

void CdgRenderer::drawTile(const std::uint8_t *data, bool exclusiveOr) {
    const std::uint8_t colours[2] = {low4(data[0]), low4(data[1])};
    const int top = (data[2] & 0x1F) * kTileHeight;
    const int left = (data[3] & 0x3F) * kTileWidth;
    // Tile addresses reach past the screen (rows 18-31, columns 50-63); those
    // pixels are dropped, never wrapped.
    if (top >= kHeight || left >= kWidth) return;
    // 216 is 18 x 12 and 300 is 50 x 6, so a tile that starts on the screen also ends on it; the
    // limits would matter only if those sizes changed.
    const int rows = std::min(kTileHeight, kHeight - top);
    const int columns = std::min(kTileWidth, kWidth - left);
    for (int j = 0; j < rows; ++j) {
        const std::uint8_t pattern = data[4 + j];
        std::uint8_t *out = screen_.data() + std::ptrdiff_t{top + j} * kWidth + left;
        for (int k = 0; k < columns; ++k) {
            // Bit 5 of the pattern is the leftmost pixel. The exclusive-or works on colour
            // indexes, not on colours: 5 with 3 gives 6, and drawing the same tile again brings
            // back 5.
            const std::uint8_t colour = colours[(pattern >> (5 - k)) & 1];
            out[k] = exclusiveOr ? low4(static_cast<std::uint8_t>(out[k] ^ colour)) : colour;
        }
    }
    dirty_ = true;
}

// Each entry packs 4-bit red, green and blue into two bytes, with green split across both. 0x2D,
// 0x27 gives red 11, green 6 and blue 7; times 17, which maps 15 to 255, that is 187, 102, 119.
void CdgRenderer::loadColourTable(const std::uint8_t *data, int firstEntry) {
    for (int i = 0; i < 8; ++i) {
        const std::uint8_t hi = data[2 * i];
        const std::uint8_t lo = data[2 * i + 1];
        const int red = (hi >> 2) & 0x0F;
        const int green = ((hi & 0x03) << 2) | ((lo >> 4) & 0x03);
        const int blue = lo & 0x0F;
        palette_[static_cast<std::size_t>(firstEntry + i)] = {static_cast<std::uint8_t>(red * 17),
                                                               static_cast<std::uint8_t>(green * 17),
                                                               static_cast<std::uint8_t>(blue * 17)};
    }
    // The screen stores indexes, so new palette entries also recolour pixels drawn long before.
    dirty_ = true;
}

void CdgRenderer::scroll(const std::uint8_t *data, bool copyMode) {
    // Only whole tiles move; the fine offsets shift the display window, not
    // the memory, and the whole memory is what is shown here.
    const int dx = scrollStep(data[1], kTileWidth);
    const int dy = scrollStep(data[2], kTileHeight);
    if (dx == 0 && dy == 0) return;
    const std::uint8_t fill = low4(data[0]);
    // Rows are rewritten in place, so they must be read from a copy: when moving down by 12, row
    // 12 would otherwise read a row 0 that has already been overwritten.
    scratch_ = screen_;
    // Columns [keepFrom, keepTo) of every row come from inside the row; the
    // |dx| columns uncovered at one edge wrap round or take the fill.
    const int keepFrom = std::max(dx, 0), keepTo = kWidth + std::min(dx, 0);
    // With dx = 6, columns 6-299 take old columns 0-293 and columns 0-5 are uncovered; copy mode
    // fills those from wrap(-6, 300) = 294. With dx = -6 the gap is columns 294-299, filled from
    // column 0.
    const auto uncovered = static_cast<std::size_t>(std::abs(dx));
    const int uncoveredAt = dx > 0 ? 0 : keepTo;
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t *out = screen_.data() + std::ptrdiff_t{y} * kWidth;
        const int sy = y - dy;
        // With dy = 12, row 0 has its source at -12: preset mode paints the whole row with the
        // fill, copy mode wraps to row 204.
        if (!copyMode && (sy < 0 || sy >= kHeight)) {
            std::memset(out, fill, kWidth);
            continue;
        }
        const std::uint8_t *in = scratch_.data() + std::ptrdiff_t{wrap(sy, kHeight)} * kWidth;
        std::memcpy(out + keepFrom, in + keepFrom - dx, static_cast<std::size_t>(keepTo - keepFrom));
        if (uncovered == 0) continue;
        if (copyMode)
            std::memcpy(out + uncoveredAt, in + wrap(uncoveredAt - dx, kWidth), uncovered);
        else
            std::memset(out + uncoveredAt, fill, uncovered);
    }
    dirty_ = true;
}

void CdgRenderer::clearScreen() {
    position_ = 0;
    palette_.fill(Rgb{});
    palette_[15] = {255, 255, 255};
    std::fill(screen_.begin(), screen_.end(), std::uint8_t{0});
    dirty_ = true;
    ++counters_.clears;
}

void CdgRenderer::updateFrame() {
    std::uint32_t colours[16];
    for (std::size_t i = 0; i < palette_.size(); ++i)
        colours[i] = packRgba(palette_[i].r, palette_[i].g, palette_[i].b);
    std::uint8_t *out = frameBuffer_->bytes;
    std::uint32_t changed = 0;
    for (std::size_t i = 0; i < kPixels; ++i, out += 4) {
        const std::uint32_t colour = colours[screen_[i] & 0x0F];
        std::uint32_t old;
        std::memcpy(&old, out, 4);
        // Differences are gathered over all pixels, so a repaint that ends in the same colours
        // leaves the counter alone and refreshCdgPicture skips its copy.
        changed |= old ^ colour;
        std::memcpy(out, &colour, 4);
    }
    if (changed != 0) ++frameCounter_;
}

} // namespace lyro::core
