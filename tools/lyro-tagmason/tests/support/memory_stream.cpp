/*
 * Plays a caller stream over a byte vector, with one position shared by reads, writes and seeks.
 * Each call is logged first, then offered to the fault hook, and only then carried out, so count()
 * includes calls that the hook failed.
 */
#include "memory_stream.h"

#include <algorithm>
#include <cstring>

namespace lyrotest {

std::int64_t MemoryStream::callback(void *user, std::uint32_t op, std::int64_t offset, std::uint8_t *buffer,
                                    std::uint64_t n) {
    auto &s = *static_cast<MemoryStream *>(user);
    StreamCall call{op, offset, n};
    s.calls.push_back(call);
    if (s.fault) {
        std::int64_t r = s.fault(call);
        // Zero or more from the hook lets the operation go ahead.
        if (r < 0) return r;
    }
    switch (static_cast<stream::Op>(op)) {
    case stream::Op::Read: {
        std::uint64_t avail = s.pos < s.data.size() ? s.data.size() - s.pos : 0;
        std::uint64_t take = std::min(n, avail);
        if (s.maxReadPerCall) take = std::min(take, s.maxReadPerCall);
        // memcpy with a null pointer is undefined even for zero bytes (an empty stream has no data()).
        if (take > 0) std::memcpy(buffer, s.data.data() + s.pos, take);
        // With corruptReadsFrom 100, a 10-byte read at 95 flips byte 104, while one at 90 ends at
        // 100 and stays intact. Only the caller's buffer changes, not data.
        if (s.corruptReadsFrom >= 0 && take > 0 && s.pos + take > std::uint64_t(s.corruptReadsFrom))
            buffer[take - 1] ^= 0xFF;
        s.pos += take;
        // The bias alters the reported count only; pos moves by the bytes really copied.
        return static_cast<std::int64_t>(take) + s.readCountBias;
    }
    case stream::Op::Write: {
        // Writing beyond the end grows data, and a gap left by an earlier seek is filled with
        // zeros.
        if (s.pos + n > s.data.size()) s.data.resize(s.pos + n);
        if (n > 0) std::memcpy(s.data.data() + s.pos, buffer, n);
        s.pos += n;
        return static_cast<std::int64_t>(n) + s.writeCountBias;
    }
    case stream::Op::Seek: {
        std::int64_t base = n == 0 ? 0 : n == 1 ? static_cast<std::int64_t>(s.data.size())
                                                : static_cast<std::int64_t>(s.pos);
        std::int64_t target = base + offset;
        if (target < 0) return -1;
        s.pos = static_cast<std::uint64_t>(target);
        return target;
    }
    case stream::Op::Length: return static_cast<std::int64_t>(s.data.size());
    // pos is left alone, so after a cut it may lie past the end, where reads give 0 bytes.
    case stream::Op::SetLength: s.data.resize(static_cast<std::size_t>(offset)); return 0;
    case stream::Op::Flush: return 0;
    }
    return -1;
}

std::size_t MemoryStream::count(stream::Op op) const {
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [op](const StreamCall &c) {
        return c.op == static_cast<std::uint32_t>(op);
    }));
}

} // namespace lyrotest
