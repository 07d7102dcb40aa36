// Loads arbitrary bytes as a CD+G file and renders it at times taken from the
// input, in an order that seeks back and forth. Besides staying inside its
// buffers, the renderer must agree with itself: a picture reached by seeking
// (through snapshots and clears) equals the one a fresh renderer reaches by
// playing straight to the same time, and every picture is opaque.
#include "bundle/cdg_renderer.h"

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

using lyro::core::CdgRenderer;

// Long enough for snapshots to be taken and restored.
constexpr std::size_t kLongPackets = 2 * CdgRenderer::kMinSnapshotInterval + 100;

// One file per process, written for each input and removed after it
// (libFuzzer may end the process without running destructors).
const std::string &scratchPath() {
    static const std::string path = [] {
        const std::filesystem::path shm("/dev/shm");
        const std::filesystem::path dir = std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
        return (dir / ("lyro-cdg-fuzz-" + std::to_string(::getpid()) + ".cdg")).string();
    }();
    return path;
}

struct RemoveScratch {
    ~RemoveScratch() { std::remove(scratchPath().c_str()); }
};

bool writeScratch(const std::vector<std::uint8_t> &bytes) {
    std::FILE *f = std::fopen(scratchPath().c_str(), "wb");
    if (!f) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

void checkOpaque(const CdgRenderer &renderer) {
    const std::uint8_t *frame = renderer.frame();
    for (std::size_t i = 3; i < CdgRenderer::kFrameBytes; i += 4)
        if (frame[i] != 255) std::abort();
}

// Seconds from two input bytes, with the awkward values among them.
double timeFrom(std::uint8_t a, std::uint8_t b, std::size_t packets) {
    switch (a) {
    case 0xFF: return std::numeric_limits<double>::quiet_NaN();
    case 0xFE: return std::numeric_limits<double>::infinity();
    case 0xFD: return -1.0;
    case 0xFC: return 1e300;
    default: break;
    }
    const std::size_t k = ((std::size_t{a} << 8) | b) * (packets + 10) / 65536;
    return (static_cast<double>(k) + 0.5) / CdgRenderer::kPacketsPerSecond;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::vector<std::uint8_t> file(data, data + size);
    // One byte past whole packets repeats the input until snapshots come into
    // play; such files are slow to play, so they get fewer times.
    const bool repeated = size >= CdgRenderer::kPacketBytes && size % CdgRenderer::kPacketBytes == 1;
    if (repeated)
        while (file.size() < kLongPackets * CdgRenderer::kPacketBytes) file.insert(file.end(), data, data + size);
    const RemoveScratch removeAfterwards;
    if (!writeScratch(file)) return 0;

    CdgRenderer seeking;
    const bool loaded = seeking.load(scratchPath());
    if (loaded != (file.size() >= CdgRenderer::kPacketBytes)) std::abort();
    if (!loaded) {
        if (seeking.renderTo(0) || seeking.packetCount() != 0) std::abort();
        return 0;
    }
    const std::size_t packets = seeking.packetCount();
    if (!seeking.renderTo(1e9)) std::abort(); // every snapshot taken
    checkOpaque(seeking);

    CdgRenderer straight;
    // Times from the input's bytes.
    const std::size_t timeBytes = repeated ? 6 : 16;
    for (std::size_t i = 0; i + 1 < size && i < timeBytes; i += 2) {
        const double t = timeFrom(data[i], data[i + 1], packets);
        const std::uint64_t counter = seeking.frameCounter();
        if (!seeking.renderTo(t)) std::abort();
        if (seeking.frameCounter() < counter) std::abort();
        checkOpaque(seeking);

        // load starts from nothing, as a new renderer would, without a new
        // renderer's allocations.
        if (!straight.load(scratchPath()) || !straight.renderTo(t)) std::abort();
        if (std::memcmp(straight.frame(), seeking.frame(), CdgRenderer::kFrameBytes) != 0) std::abort();
        if (straight.position() != seeking.position()) std::abort();
    }
    return 0;
}
