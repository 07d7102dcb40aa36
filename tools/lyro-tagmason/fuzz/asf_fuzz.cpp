// A whole ASF file through the header model. Oracle: every header that
// parses rebuilds to its own bytes; an edit that succeeds leaves a file that
// parses again and describes as the edit answered.
#include "formats/asf.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A file held in memory: its bytes and the cursor that the callback below moves. The cursor may
// lie past the end.
struct Memory {
    std::vector<std::uint8_t> data;
    std::uint64_t pos = 0;
};

// Serves each stream operation from a Memory. The last argument is a byte count for reads and
// writes but the origin for a seek.
std::int64_t callback(void *self, std::uint32_t op, std::int64_t offset, std::uint8_t *buffer, std::uint64_t n) {
    auto &m = *static_cast<Memory *>(self);
    switch (static_cast<stream::Op>(op)) {
    case stream::Op::Read: {
        // Nothing is left when the cursor is at or past the end, so such a read returns 0 instead
        // of failing.
        const std::uint64_t left = m.pos < m.data.size() ? m.data.size() - m.pos : 0;
        const std::uint64_t take = n < left ? n : left;
        if (take > 0) std::memcpy(buffer, m.data.data() + m.pos, take);
        m.pos += take;
        return static_cast<std::int64_t>(take);
    }
    case stream::Op::Write:
        // A write past the end grows the file first; any gap before the cursor is filled with
        // zeros.
        if (m.pos + n > m.data.size()) m.data.resize(m.pos + n);
        std::memcpy(m.data.data() + m.pos, buffer, n);
        m.pos += n;
        return static_cast<std::int64_t>(n);
    case stream::Op::Seek: {
        // Origin 0 is the start, 1 the end and any other value the cursor. A target before the
        // start is refused with the cursor unmoved: from base 10, an offset of -10 reaches 0 but
        // -11 returns -1.
        const std::int64_t base = n == 0 ? 0 : n == 1 ? static_cast<std::int64_t>(m.data.size())
                                                      : static_cast<std::int64_t>(m.pos);
        if (offset < -base) return -1;
        m.pos = static_cast<std::uint64_t>(base + offset);
        return base + offset;
    }
    case stream::Op::Length: return static_cast<std::int64_t>(m.data.size());
    case stream::Op::SetLength: m.data.resize(static_cast<std::size_t>(offset)); return 0;
    case stream::Op::Flush: return 0;
    }
    return -1;
}

const json::Value &editPlan() {
    // Parsed once and reused for every input.
    static const json::Value plan =
        *json::parse(R"({"title":"Fuzz","__values":{"genre":["A","B"]},"__custom":{"Mine":["x"]},"__artwork":[]})");
    return plan;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Memory m{std::vector<std::uint8_t>(data, data + size), 0};
    stream::CallerStream s{&callback, &m, false};
    auto file = asf::parse_file(s);
    // Most arbitrary inputs can end here; the checks below apply to files that parse.
    if (!file) return 0;
    auto rebuilt = asf::build_header(file->header);
    if (!rebuilt || *rebuilt != file->header_bytes) std::abort();
    auto report = asf::describe(file->header);
    if (!report) return 0;

    // The edit works on a copy, so m.data remains as the reference for the check on refused edits.
    Memory edited{m.data, 0};
    stream::CallerStream w{&callback, &edited, true};
    auto reply = asf::inspect_or_edit(w, &editPlan());
    if (!reply) {
        // A refused edit writes nothing.
        if (edited.data != m.data) std::abort();
        return 0;
    }
    // The edit leaves the cursor wherever it finished; rewinding lets the second description start
    // from the first byte. With no plan given, that call changes nothing and its report must equal
    // the edit's reply.
    edited.pos = 0;
    auto again = asf::inspect_or_edit(w, nullptr);
    if (!again || !(json::Value(*again) == json::Value(*reply))) std::abort();
    return 0;
}
