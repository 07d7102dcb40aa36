// Plays a CD+G subcode-graphics file (TV-graphics mode) to any moment of the
// recording and shows the picture a CD+G player would show then. Plain C++:
// bundle opening builds it on a worker thread, the GUI thread renders it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lyro::core {

class CdgRenderer {
public:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 216;
    static constexpr std::size_t kPixels = std::size_t{kWidth} * kHeight;
    static constexpr std::size_t kRowBytes = std::size_t{kWidth} * 4;
    static constexpr std::size_t kFrameBytes = kPixels * 4;
    static constexpr std::size_t kPacketBytes = 24;
    static constexpr int kPacketsPerSecond = 300;
    static constexpr std::uint64_t kMaxFileBytes = 64ull * 1024 * 1024;
    static constexpr std::size_t kMaxSnapshots = 128;
    static constexpr std::size_t kMinSnapshotInterval = 1500;

    // What the renderer did, for callers that check how much work a seek cost.
    struct Counters {
        std::uint64_t packetsRun = 0; // packets executed (every command, graphics or not)
        std::uint64_t clears = 0;     // screen clears, by reset, load and backward seeks
        std::uint64_t restores = 0;   // snapshots restored
    };

    CdgRenderer();
    ~CdgRenderer();
    CdgRenderer(const CdgRenderer &) = delete;
    CdgRenderer &operator=(const CdgRenderer &) = delete;

    // Reads the whole file; true when it held at least one packet. Starts with
    // reset, so a failure leaves the renderer unloaded.
    bool load(const std::string &utf8Path);
    // Forgets the file and shows opaque black.
    void reset();
    // Brings the picture to `seconds` of the recording; false when nothing is
    // loaded. Negative, infinite and NaN times count as 0.
    bool renderTo(double seconds);

    // 300 x 216 pixels, RGBA8888, 1,200 bytes per row, top row first; valid
    // until the next call that changes the renderer.
    const std::uint8_t *frame() const;
    // Grows by one whenever the picture changes.
    std::uint64_t frameCounter() const { return frameCounter_; }

    bool loaded() const { return loaded_; }
    std::size_t packetCount() const { return packets_.size() / kPacketBytes; }
    std::size_t position() const { return position_; }
    std::size_t snapshotInterval() const { return snapshotInterval_; }
    // Packet counts of the snapshots taken so far, in order.
    std::vector<std::size_t> snapshotPositions() const;
    const Counters &counters() const { return counters_; }

private:
    struct Rgb {
        std::uint8_t r = 0, g = 0, b = 0;
        bool operator==(const Rgb &) const = default;
    };
    using Palette = std::array<Rgb, 16>;
    using Screen = std::vector<std::uint8_t>; // kPixels colour indexes, row-major
    struct Snapshot {
        std::size_t packets = 0;
        Screen screen;
        Palette palette;
    };
    struct alignas(32) FrameBuffer {
        std::uint8_t bytes[kFrameBytes];
    };

    void executePacket(std::size_t index);
    void drawTile(const std::uint8_t *data, bool exclusiveOr);
    void loadColourTable(const std::uint8_t *data, int firstEntry);
    void scroll(const std::uint8_t *data, bool copyMode);
    void clearScreen();
    void updateFrame();

    std::vector<std::uint8_t> packets_;
    Screen screen_;
    Screen scratch_;
    std::unique_ptr<FrameBuffer> frameBuffer_;
    Palette palette_{};
    std::size_t position_ = 0;
    std::vector<Snapshot> snapshots_;
    std::size_t snapshotInterval_ = kMinSnapshotInterval;
    std::uint64_t frameCounter_ = 0;
    bool loaded_ = false;
    bool dirty_ = true;
    Counters counters_;
};

} // namespace lyro::core
