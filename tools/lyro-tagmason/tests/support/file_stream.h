// A caller stream over a real file, as a host would pass one: positioned
// reads and writes on a file descriptor, seek origins in the callback's
// numbering (0 start, 1 end, 2 current).
#pragma once

#include "core/stream.h"

#include <cstdint>
#include <filesystem>

namespace lyrotest {

class FileStream {
public:
    // Opens for reading, and for writing too when `writable`.
    FileStream(const std::filesystem::path &path, bool writable);
    ~FileStream();
    FileStream(const FileStream &) = delete;
    FileStream &operator=(const FileStream &) = delete;

    bool isOpen() const { return fd_ >= 0; }
    stream::CallerStream caller() { return {&FileStream::callback, this, writable_}; }

    static std::int64_t callback(void *self, std::uint32_t op, std::int64_t offset, std::uint8_t *buffer,
                                 std::uint64_t n);

private:
    int fd_ = -1;
    std::int64_t pos_ = 0;
    bool writable_ = false;
};

} // namespace lyrotest
