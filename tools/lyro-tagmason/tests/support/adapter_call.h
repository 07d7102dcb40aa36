// Calls tagmason_media_adapter over an in-memory stream or a file on disk and
// keeps what the reply callback saw.
#pragma once

#include "memory_stream.h"
#include "tagmason.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// A host callback over a stdio file, as the document services implement it
// (seek origins 0 start, 1 end, 2 current).
struct FileHost {
    std::FILE *file = nullptr;

    static std::int64_t callback(void *self, std::uint32_t op, std::int64_t offset, std::uint8_t *buffer,
                                 std::uint64_t n) {
        std::FILE *f = static_cast<FileHost *>(self)->file;
        switch (op) {
        case CALLER_STREAM_READ: return static_cast<std::int64_t>(std::fread(buffer, 1, n, f));
        case CALLER_STREAM_WRITE: return static_cast<std::int64_t>(std::fwrite(buffer, 1, n, f));
        case CALLER_STREAM_SEEK: {
            int whence = n == CALLER_STREAM_FROM_START ? SEEK_SET : n == CALLER_STREAM_FROM_END ? SEEK_END : SEEK_CUR;
            if (fseeko(f, offset, whence) != 0) return -1;
            return ftello(f);
        }
        case CALLER_STREAM_LENGTH: {
            off_t at = ftello(f);
            fseeko(f, 0, SEEK_END);
            off_t len = ftello(f);
            fseeko(f, at, SEEK_SET);
            return len;
        }
        case CALLER_STREAM_SET_LENGTH: return ftruncate(fileno(f), offset) == 0 ? 0 : -1;
        case CALLER_STREAM_FLUSH: return std::fflush(f) == 0 ? 0 : -1;
        }
        return -1;
    }
};

// Runs the adapter over a file on disk (opened for update only for an edit).
inline AdapterReply callAdapterOnFile(const std::filesystem::path &p,
                                      std::optional<std::string_view> edit = std::nullopt) {
    FileHost host{std::fopen(p.c_str(), edit ? "r+b" : "rb")};
    if (!host.file) return {};
    AdapterReply r = callAdapter(&FileHost::callback, &host, edit);
    std::fclose(host.file);
    return r;
}

} // namespace lyrotest
