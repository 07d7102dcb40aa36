/*
 * Serves stream operations from a file descriptor while keeping the position in the object. Read
 * and Write work at pos_ and advance it by the bytes really moved, and Seek sets it. Failures are
 * reported as -1.
 */
#include "file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lyrotest {

FileStream::FileStream(const std::filesystem::path &path, bool writable) : writable_(writable) {
    fd_ = ::open(path.c_str(), writable ? O_RDWR : O_RDONLY);
}

FileStream::~FileStream() {
    if (fd_ >= 0) ::close(fd_);
}

std::int64_t FileStream::callback(void *self, std::uint32_t op, std::int64_t offset, std::uint8_t *buffer,
                                  std::uint64_t n) {
    auto &s = *static_cast<FileStream *>(self);
    auto size = [&]() -> std::int64_t {
        struct stat st{};
        return fstat(s.fd_, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
    };
    switch (static_cast<stream::Op>(op)) {
    case stream::Op::Read: {
        const ssize_t r = ::pread(s.fd_, buffer, n, s.pos_);
        if (r < 0) return -1;
        s.pos_ += r;
        return r;
    }
    case stream::Op::Write: {
        const ssize_t r = ::pwrite(s.fd_, buffer, n, s.pos_);
        if (r < 0) return -1;
        s.pos_ += r;
        return r;
    }
    case stream::Op::Seek: {
        std::int64_t base = 0;
        // For Seek, n carries the origin: with n 1 and offset -128, a 1000-byte file gives
        // position 872.
        if (n == 1) base = size();
        else if (n == 2) base = s.pos_;
        else if (n != 0) return -1;
        // The first test also catches a failed size(), which leaves base at -1; a refused seek
        // keeps the old pos_.
        if (base < 0 || base + offset < 0) return -1;
        s.pos_ = base + offset;
        return s.pos_;
    }
    case stream::Op::Length: return size();
    case stream::Op::SetLength: return ::ftruncate(s.fd_, offset) == 0 ? 0 : -1;
    case stream::Op::Flush: return ::fsync(s.fd_) == 0 ? 0 : -1;
    }
    return -1;
}

} // namespace lyrotest
