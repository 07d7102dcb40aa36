// Calls a request-in, JSON-reply-out C entry and keeps what its callback saw.
#pragma once

#include "tagmason.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lyrotest {

// The reply is copied, but output stays the bare pointer the callback was given. A calls of 0
// means no answer came; after several answers the fields hold the last one.
struct EntryReply {
    int calls = 0;
    std::string reply;
    const std::uint8_t *output = nullptr;
    std::uint64_t output_len = 0;
};

using RequestEntry = void (*)(const std::uint8_t *, std::uint64_t, tagmason_reply_callback, void *);

inline EntryReply callEntry(RequestEntry entry, const std::uint8_t *data, std::uint64_t len) {
    EntryReply r;
    // The lambda captures nothing so that it converts to a plain function pointer, and r reaches
    // it through context. As r is a local, the callback has to run before the entry returns.
    entry(
        data, len,
        [](const std::uint8_t *reply, std::uint64_t reply_len, const std::uint8_t *output,
           std::uint64_t output_len, void *context) {
            auto *out = static_cast<EntryReply *>(context);
            ++out->calls;
            out->reply.assign(reinterpret_cast<const char *>(reply), static_cast<std::size_t>(reply_len));
            out->output = output;
            out->output_len = output_len;
        },
        &r);
    return r;
}

inline EntryReply callEntry(RequestEntry entry, std::string_view request) {
    return callEntry(entry, reinterpret_cast<const std::uint8_t *>(request.data()), request.size());
}

} // namespace lyrotest
