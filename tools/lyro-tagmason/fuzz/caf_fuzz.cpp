// A CAF file through parse, describe and one edit. Besides crashes, checks
// that an unchanged Information chunk rebuilds to its exact bytes, and that an
// edit changes nothing outside that chunk.
#include "formats/caf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Memory {
    std::vector<std::uint8_t> data;
    std::uint64_t pos = 0;

    static std::int64_t callback(void *self, std::uint32_t op, std::int64_t offset, std::uint8_t *buffer,
                                 std::uint64_t n) {
        auto &m = *static_cast<Memory *>(self);
        switch (static_cast<stream::Op>(op)) {
        case stream::Op::Read: {
            const std::uint64_t take = m.pos < m.data.size() ? std::min<std::uint64_t>(n, m.data.size() - m.pos) : 0;
            if (take) std::memcpy(buffer, m.data.data() + m.pos, take);
            m.pos += take;
            return static_cast<std::int64_t>(take);
        }
        case stream::Op::Write:
            if (m.pos + n > m.data.size()) m.data.resize(m.pos + n);
            std::memcpy(m.data.data() + m.pos, buffer, n);
            m.pos += n;
            return static_cast<std::int64_t>(n);
        case stream::Op::Seek: {
            const std::int64_t base = n == 0 ? 0 : n == 1 ? static_cast<std::int64_t>(m.data.size())
                                                          : static_cast<std::int64_t>(m.pos);
            if (base + offset < 0) return -1;
            m.pos = static_cast<std::uint64_t>(base + offset);
            return base + offset;
        }
        case stream::Op::Length: return static_cast<std::int64_t>(m.data.size());
        case stream::Op::SetLength: m.data.resize(static_cast<std::size_t>(offset)); return 0;
        case stream::Op::Flush: return 0;
        }
        return -1;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    Memory m{std::vector<std::uint8_t>(bytes, bytes + size)};
    stream::CallerStream reader{&Memory::callback, &m, false};
    auto file = caf::parse_file(reader);
    if (!file) return 0;
    (void)caf::describe(*file);

    std::uint64_t start = 0, end = 0;
    if (file->info_present) {
        const caf::CafChunk &c = file->chunks[file->info_index];
        start = c.offset;
        end = c.offset + caf::kChunkHeaderBytes + c.size;
        auto rebuilt = caf::build_info_chunk(file->info);
        if (rebuilt && !std::equal(rebuilt->begin(), rebuilt->end(), m.data.begin() + static_cast<std::ptrdiff_t>(start),
                                   m.data.begin() + static_cast<std::ptrdiff_t>(end)))
            std::abort();
    } else {
        for (const caf::CafChunk &c : file->chunks)
            if (c.is("data")) start = end = c.offset;
    }

    const std::vector<std::uint8_t> before = m.data;
    auto plan = json::parse(R"({"title":"Fuzz","__values":{"artist":["A","B"]},"__custom":{"Fuzz":["x"]}})");
    stream::CallerStream writer{&Memory::callback, &m, true};
    auto reply = caf::inspect_or_edit(writer, *plan);
    if (!reply) {
        if (m.data != before) std::abort(); // refused plans write nothing
        return 0;
    }
    // Everything outside the Information chunk keeps its bytes.
    const std::uint64_t tail = before.size() - end;
    if (m.data.size() < start + tail) std::abort();
    if (!std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(start), m.data.begin())) std::abort();
    if (!std::equal(before.end() - static_cast<std::ptrdiff_t>(tail), before.end(),
                    m.data.end() - static_cast<std::ptrdiff_t>(tail)))
        std::abort();
    auto again = caf::parse_file(reader);
    if (!again || caf::find_entry(again->info, "title") == nullptr) std::abort();
    return 0;
}
