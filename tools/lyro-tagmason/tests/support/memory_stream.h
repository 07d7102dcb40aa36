// An in-memory caller stream for tests: records every callback call and can be
// told to misbehave in the ways real hosts do.
#pragma once

#include "core/stream.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace lyrotest {

struct StreamCall {
    std::uint32_t op;
    std::int64_t offset;
    std::uint64_t lengthOrWhence;
};

class MemoryStream {
public:
    explicit MemoryStream(std::vector<std::uint8_t> bytes = {}) : data(std::move(bytes)) {}

    std::vector<std::uint8_t> data;
    std::uint64_t pos = 0;
    std::vector<StreamCall> calls;

    // Faults: a read serves at most this many bytes per call (0 = no cap).
    std::uint64_t maxReadPerCall = 0;
    // Adds this to every read count (to test over-reporting).
    std::int64_t readCountBias = 0;
    // Adds this to every write count.
    std::int64_t writeCountBias = 0;
    // When set, called before each operation; a negative answer fails the call.
    std::function<std::int64_t(const StreamCall &)> fault;
    // Flips a byte on reads at or after this position (to break read-back).
    std::int64_t corruptReadsFrom = -1;

    stream::CallerStream caller(bool writable) { return {&MemoryStream::callback, this, writable}; }

    static std::int64_t callback(void *self, std::uint32_t op, std::int64_t offset, std::uint8_t *buffer,
                                 std::uint64_t n);

    std::size_t count(stream::Op op) const;
};

} // namespace lyrotest
