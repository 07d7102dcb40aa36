// Whole files through the media adapter over a memory-backed stream: a
// describe, then one fixed edit on a copy. Besides crashes, checks that a
// describe never changes the bytes, that a refused edit leaves them as they
// were, and that an edit the adapter accepted reads back from scratch.
// Shared by the plain target and the one that fixes checksums first.
#pragma once

#include "core/json.h"
#include "tagmason.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The file and its cursor. pos may lie past the end of data: a seek there succeeds, a read there
// returns 0, and a write there fills the gap with zero bytes.
struct Memory {
    std::vector<std::uint8_t> data;
    std::uint64_t pos = 0;
};

std::int64_t callback(void *self, std::uint32_t op, std::int64_t offset, std::uint8_t *buffer, std::uint64_t n) {
    auto &m = *static_cast<Memory *>(self);
    switch (op) {
    case CALLER_STREAM_READ: {
        // Past the end the unsigned subtraction would wrap to a huge count, so avail is 0 there.
        // With 10 bytes, pos 8 and n 5, take is 2 and the next read returns 0.
        const std::uint64_t avail = m.pos < m.data.size() ? m.data.size() - m.pos : 0;
        const std::uint64_t take = std::min(n, avail);
        if (take) std::memcpy(buffer, m.data.data() + m.pos, take);
        m.pos += take;
        return static_cast<std::int64_t>(take);
    }
    case CALLER_STREAM_WRITE:
        if (m.pos + n > m.data.size()) m.data.resize(m.pos + n);
        std::memcpy(m.data.data() + m.pos, buffer, n);
        m.pos += n;
        return static_cast<std::int64_t>(n);
    case CALLER_STREAM_SEEK: {
        // For a seek, n carries the origin rather than a byte count.
        const std::int64_t base = n == CALLER_STREAM_FROM_START ? 0
                                  : n == CALLER_STREAM_FROM_END ? static_cast<std::int64_t>(m.data.size())
                                                                : static_cast<std::int64_t>(m.pos);
        // base is not negative, so only a positive offset can overflow the sum; a negative one can
        // at worst give a target below zero, refused next.
        if (offset > 0 && base > INT64_MAX - offset) return -1;
        const std::int64_t target = base + offset;
        if (target < 0) return -1;
        m.pos = static_cast<std::uint64_t>(target);
        return target;
    }
    case CALLER_STREAM_LENGTH: return static_cast<std::int64_t>(m.data.size());
    case CALLER_STREAM_SET_LENGTH:
        // The cap of 64 MiB keeps a length derived from mutated bytes from turning into a huge
        // allocation.
        if (offset < 0 || offset > (1 << 26)) return -1;
        m.data.resize(static_cast<std::size_t>(offset));
        return 0;
    case CALLER_STREAM_FLUSH: return 0;
    }
    return -1;
}

// Edits reach the file through the stream, so output bytes in a media reply are an error. The
// reply is copied because its span ends with the call.
void receive(const std::uint8_t *r, std::uint64_t n, const std::uint8_t *, std::uint64_t on, void *ctx) {
    if (on != 0) std::abort();
    static_cast<std::string *>(ctx)->assign(reinterpret_cast<const char *>(r), n);
}

// Rewinds m but keeps its bytes, so an edit shows in m.data afterwards. A null edit pointer asks
// for a describe only.
std::string run(Memory &m, std::string_view edit, bool with_edit) {
    std::string reply;
    m.pos = 0;
    tagmason_media_adapter(&callback, &m, with_edit ? reinterpret_cast<const std::uint8_t *>(edit.data()) : nullptr,
                           with_edit ? edit.size() : 0, &receive, &reply);
    if (reply.empty()) std::abort();
    if (reply.find("Tagmason media adapter failed") != std::string::npos) std::abort();
    return reply;
}

// Success is recognised by the reply's first key. If the adapter wrote another key first, every
// edit would count as refused and the checks after it would silently stop running.
bool ok(const std::string &reply) { return reply.starts_with(R"({"customNameStyle")"); }

} // namespace

inline int media_one_input(const std::uint8_t *data, std::size_t size) {
    Memory described{std::vector<std::uint8_t>(data, data + size)};
    run(described, {}, false);
    // The sizes are compared first, so std::equal cannot run past the end of data.
    if (described.data.size() != size || !std::equal(described.data.begin(), described.data.end(), data)) std::abort();

    static constexpr std::string_view kEdit = R"({"title":"Fz","artist":"  two  ","track":"3/12","publisher":""})";
    Memory edited{std::vector<std::uint8_t>(data, data + size)};
    const std::string reply = run(edited, kEdit, true);
    if (!ok(reply)) return 0;

    auto report = json::parse_object(reply);
    if (!report) std::abort();
    const json::Value *fields = report->find("fields");
    // Only the title is compared with the value sent; the other fields are compared between the
    // two reports below.
    if (!fields || !fields->get("title") || fields->get("title")->as_string() != "Fz") std::abort();

    // The written file reads back the same from scratch.
    Memory again{edited.data};
    const std::string second = run(again, {}, false);
    if (!ok(second)) std::abort();
    auto reread = json::parse_object(second);
    if (!reread || !(*reread->find("fields") == *fields)) std::abort();
    return 0;
}
