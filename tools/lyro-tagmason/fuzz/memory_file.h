// A caller stream over a byte vector for the container fuzzers: the whole
// file in memory, writable, with the callback's seek origins.
#pragma once

#include "core/stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzzfile {

struct MemoryFile {
    std::vector<std::uint8_t> data;
    std::uint64_t pos = 0;

    // Static, so that it fits the C callback type; self carries the object. n is a byte count for
    // reads and writes but the origin for a seek.
    static std::int64_t callback(void *self, std::uint32_t op, std::int64_t offset, std::uint8_t *buffer,
                                 std::uint64_t n) {
        auto &f = *static_cast<MemoryFile *>(self);
        switch (op) {
        case CALLER_STREAM_READ: {
            const std::uint64_t avail = f.pos < f.data.size() ? f.data.size() - f.pos : 0;
            const std::uint64_t take = std::min(n, avail);
            if (take) std::memcpy(buffer, f.data.data() + f.pos, take);
            f.pos += take;
            return static_cast<std::int64_t>(take);
        }
        case CALLER_STREAM_WRITE:
            if (f.pos + n > f.data.size()) f.data.resize(f.pos + n);
            // An empty write may come with a null buffer, which memcpy must not be given even for
            // zero bytes.
            if (n) std::memcpy(f.data.data() + f.pos, buffer, n);
            f.pos += n;
            return static_cast<std::int64_t>(n);
        case CALLER_STREAM_SEEK: {
            const std::int64_t base = n == 0 ? 0 : n == 1 ? static_cast<std::int64_t>(f.data.size())
                                                          : static_cast<std::int64_t>(f.pos);
            // Checked before adding, so the position never goes below zero. From the end of a
            // 10-byte file, offset -10 gives 0 and -11 is refused.
            if (offset < -base) return -1;
            f.pos = static_cast<std::uint64_t>(base + offset);
            return static_cast<std::int64_t>(f.pos);
        }
        case CALLER_STREAM_LENGTH: return static_cast<std::int64_t>(f.data.size());
        case CALLER_STREAM_SET_LENGTH: f.data.resize(static_cast<std::size_t>(offset)); return 0;
        case CALLER_STREAM_FLUSH: return 0;
        default: return -1;
        }
    }

    // The stream is given a pointer to this object, so the object must stay in place and outlive
    // it.
    stream::CallerStream caller(bool writable) { return {&MemoryFile::callback, this, writable}; }
};

} // namespace fuzzfile
