// The byte access the plain readers of this folder (the frame walk and the
// DSDIFF chunk reader) need, so they build without Qt and can be fuzzed over
// memory. The Qt side adapts an open device to it (media/device_source.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tonewright {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The current size; asked again at the end of a walk to see a concurrent change.
    virtual std::int64_t size() = 0;
    // False when the position cannot be reached; errorText() then says why.
    virtual bool seek(std::int64_t offset) = 0;
    // Reads up to `length` bytes at the current position: the count read, 0 at
    // the end, -1 on a device error.
    virtual std::int64_t read(std::uint8_t *buffer, std::int64_t length) = 0;
    virtual std::string errorText() = 0;
    virtual bool cancelled() = 0;

    // Seeks and reads until `length` bytes arrived; false on a failed seek, a
    // device error or an early end.
    bool readExactly(std::int64_t offset, std::uint8_t *buffer, std::int64_t length) {
        if (!seek(offset)) return false;
        std::int64_t done = 0;
        while (done < length) {
            const std::int64_t got = read(buffer + done, length - done);
            if (got <= 0) return false;
            done += got;
        }
        return true;
    }
};

// A source over bytes in memory, for the fuzz targets and byte-level tests.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::int64_t size() override { return static_cast<std::int64_t>(bytes_.size()); }
    bool seek(std::int64_t offset) override {
        if (offset < 0 || offset > size()) return false;
        position_ = offset;
        return true;
    }
    std::int64_t read(std::uint8_t *buffer, std::int64_t length) override {
        const std::int64_t count = std::min(length, size() - position_);
        if (count <= 0) return 0;
        std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(count));
        position_ += count;
        return count;
    }
    std::string errorText() override { return "Seek outside the data."; }
    bool cancelled() override { return false; }

private:
    std::vector<std::uint8_t> bytes_;
    std::int64_t position_ = 0;
};

} // namespace tonewright
