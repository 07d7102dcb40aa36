// Calls tagmason_media_adapter over an in-memory stream or a file on disk and
// keeps what the reply callback saw.
#pragma once

#include "core/json.h"
#include "memory_stream.h"
#include "tagmason.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lyrotest {

struct AdapterReply {
    int calls = 0;
    std::string reply;
    const std::uint8_t *output = reinterpret_cast<const std::uint8_t *>(1);
    std::uint64_t outputLen = 0;
};

inline void catchAdapterReply(const std::uint8_t *reply, std::uint64_t len, const std::uint8_t *output,
                              std::uint64_t outputLen, void *context) {
    auto *r = static_cast<AdapterReply *>(context);
    ++r->calls;
    r->reply.assign(reinterpret_cast<const char *>(reply), static_cast<std::size_t>(len));
    r->output = output;
    r->outputLen = outputLen;
}

// Describe only when `edit` is absent.
inline AdapterReply callAdapter(CallerStreamCallback cb, void *user, std::optional<std::string_view> edit) {
    AdapterReply r;
    const auto *data = edit ? reinterpret_cast<const std::uint8_t *>(edit->data()) : nullptr;
    tagmason_media_adapter(cb, user, data, edit ? edit->size() : 0, &catchAdapterReply, &r);
    return r;
}

inline AdapterReply callAdapter(MemoryStream &m, std::optional<std::string_view> edit = std::nullopt) {
    return callAdapter(&MemoryStream::callback, &m, edit);
}

// A host callback over a file descriptor, as the document services and the
// indexer implement it: positioned reads and writes at a position the host
// keeps (seek origins 0 start, 1 end, 2 current).
struct FileHost {
    int fd = -1;
    std::int64_t pos = 0;

    static std::int64_t callback(void *self, std::uint32_t op, std::int64_t offset, std::uint8_t *buffer,
                                 std::uint64_t n) {
        auto &h = *static_cast<FileHost *>(self);
        switch (op) {
        case CALLER_STREAM_READ: {
            ssize_t got = ::pread(h.fd, buffer, n, h.pos);
            if (got < 0) return -1;
            h.pos += got;
            return got;
        }
        case CALLER_STREAM_WRITE: {
            ssize_t put = ::pwrite(h.fd, buffer, n, h.pos);
            if (put < 0) return -1;
            h.pos += put;
            return put;
        }
        case CALLER_STREAM_SEEK: {
            std::int64_t base = 0;
            if (n == CALLER_STREAM_FROM_END) {
                struct stat st;
                if (::fstat(h.fd, &st) != 0) return -1;
                base = st.st_size;
            } else if (n == CALLER_STREAM_FROM_CURRENT) {
                base = h.pos;
            }
            if (base + offset < 0) return -1;
            return h.pos = base + offset;
        }
        case CALLER_STREAM_LENGTH: {
            struct stat st;
            return ::fstat(h.fd, &st) == 0 ? st.st_size : -1;
        }
        case CALLER_STREAM_SET_LENGTH: return ::ftruncate(h.fd, offset) == 0 ? 0 : -1;
        case CALLER_STREAM_FLUSH: return 0;
        }
        return -1;
    }
};

// A file host that counts what passes through the caller stream: every
// callback call and the bytes read and written.
struct CountingFileHost {
    FileHost file;
    std::uint64_t calls = 0, bytesRead = 0, bytesWritten = 0;

    static std::int64_t callback(void *self, std::uint32_t op, std::int64_t offset, std::uint8_t *buffer,
                                 std::uint64_t n) {
        auto &h = *static_cast<CountingFileHost *>(self);
        ++h.calls;
        const std::int64_t r = FileHost::callback(&h.file, op, offset, buffer, n);
        if (r > 0 && op == CALLER_STREAM_READ) h.bytesRead += static_cast<std::uint64_t>(r);
        if (r > 0 && op == CALLER_STREAM_WRITE) h.bytesWritten += static_cast<std::uint64_t>(r);
        return r;
    }
};

struct CountedReply {
    AdapterReply reply;
    std::uint64_t calls = 0, bytesRead = 0, bytesWritten = 0;
};

inline CountedReply callAdapterCounting(const std::filesystem::path &p,
                                        std::optional<std::string_view> edit = std::nullopt) {
    CountingFileHost host{FileHost{::open(p.c_str(), edit ? O_RDWR : O_RDONLY)}};
    if (host.file.fd < 0) return {};
    CountedReply r{callAdapter(&CountingFileHost::callback, &host, edit)};
    ::close(host.file.fd);
    r.calls = host.calls, r.bytesRead = host.bytesRead, r.bytesWritten = host.bytesWritten;
    return r;
}

// Writes a file of `length` logical bytes holding `pieces` at their offsets;
// the rest are holes (a sparse file: its size is logical only).
inline void writeSparse(const std::filesystem::path &p,
                        const std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> &pieces,
                        std::uint64_t length) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    for (const auto &[at, bytes] : pieces)
        if (::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) < 0) break;
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0) {}
    ::close(fd);
}

// Runs the adapter over a file on disk (opened for writing only for an edit).
inline AdapterReply callAdapterOnFile(const std::filesystem::path &p,
                                      std::optional<std::string_view> edit = std::nullopt) {
    FileHost host{::open(p.c_str(), edit ? O_RDWR : O_RDONLY)};
    if (host.fd < 0) return {};
    AdapterReply r = callAdapter(&FileHost::callback, &host, edit);
    ::close(host.fd);
    return r;
}

// A few MPEG-1 layer III frames of silence: enough audio for the reader to
// call a stream "Mpeg".
inline std::vector<std::uint8_t> mpegFrames(std::size_t frames = 4) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < frames; ++i) {
        std::vector<std::uint8_t> frame(417, 0);
        frame[0] = 0xFF, frame[1] = 0xFB, frame[2] = 0x90, frame[3] = 0x64;
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

// The reply as an object (empty when it does not parse) and its "error".
inline json::Object replyObject(const std::string &reply) {
    auto v = json::parse_object(reply);
    return v ? *v : json::Object();
}
inline std::string replyError(const std::string &reply) {
    const json::Object o = replyObject(reply);
    const json::Value *e = o.find("error");
    return e && e->is_string() ? std::string(e->as_string()) : "<no error: " + reply.substr(0, 300) + ">";
}

} // namespace lyrotest
