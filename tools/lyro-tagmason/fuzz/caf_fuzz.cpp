// A CAF file through parse, describe and one edit. Besides crashes, checks
// that an unchanged Information chunk rebuilds to its exact bytes, and that an
// edit changes nothing outside that chunk.
#include "formats/caf.h"
#include "memory_stream.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    lyrotest::MemoryStream m(std::vector<std::uint8_t>(bytes, bytes + size));
    stream::CallerStream reader = m.caller(false);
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
    stream::CallerStream writer = m.caller(true);
    auto reply = caf::inspect_or_edit(writer, &*plan);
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
