#include "file_stream.h"

#include <sys/stat.h>
#include <unistd.h>

namespace lyrotest {

FileStream::FileStream(const std::filesystem::path &path, bool writable) : writable_(writable) {
    file_ = std::fopen(path.c_str(), writable ? "r+b" : "rb");
    if (file_ != nullptr) fd_ = fileno(file_);
}

FileStream::~FileStream() {
    if (file_ != nullptr) std::fclose(file_);
}

std::int64_t FileStream::callback(void *self, std::uint32_t op, std::int64_t offset, std::uint8_t *buffer,
                                  std::uint64_t n) {
    auto &s = *static_cast<FileStream *>(self);
    switch (static_cast<stream::Op>(op)) {
    case stream::Op::Read: return static_cast<std::int64_t>(std::fread(buffer, 1, n, s.file_));
    case stream::Op::Write: {
        std::size_t done = std::fwrite(buffer, 1, n, s.file_);
        return done == 0 && n > 0 ? -1 : static_cast<std::int64_t>(done);
    }
    case stream::Op::Seek: {
        const int whence = n == 0 ? SEEK_SET : n == 1 ? SEEK_END : SEEK_CUR;
        if (n > 2 || fseeko(s.file_, offset, whence) != 0) return -1;
        return ftello(s.file_);
    }
    case stream::Op::Length: {
        std::fflush(s.file_);
        struct stat st{};
        if (fstat(s.fd_, &st) != 0) return -1;
        return st.st_size;
    }
    case stream::Op::SetLength:
        std::fflush(s.file_);
        return ftruncate(s.fd_, offset) == 0 ? 0 : -1;
    case stream::Op::Flush: return std::fflush(s.file_) == 0 ? 0 : -1;
    }
    return -1;
}

} // namespace lyrotest
