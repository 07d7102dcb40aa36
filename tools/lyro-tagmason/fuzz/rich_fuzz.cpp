// Tag bytes plus an edit plan through the rich metadata entry. Besides
// crashes, checks that a rewritten tag parses again, that an empty plan
// leaves every field value as it was, and that the report written straight as
// text is the report tree written.
#include "id3/lib.h"
#include "id3/rich.h"
#include "tagmason.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Reply {
    std::string json;
    std::vector<std::uint8_t> output;
};

void receive(const std::uint8_t *r, std::uint64_t n, const std::uint8_t *o, std::uint64_t on, void *ctx) {
    auto *reply = static_cast<Reply *>(ctx);
    reply->json.assign(reinterpret_cast<const char *>(r), n);
    reply->output.assign(o, o + on);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t tag_len = std::min<std::size_t>(size - 2, (std::size_t(data[0]) << 8) | data[1]);
    const std::uint8_t *tag = data + 2;
    const std::uint8_t *plan = tag + tag_len;
    const std::size_t plan_len = size - 2 - tag_len;

    Reply reply;
    tagmason_rich_metadata(tag, tag_len, plan, plan_len, &receive, &reply);
    if (reply.json.empty()) std::abort();
    if (!reply.output.empty() && !lib::parse_id3v2_tag(reply.output)) std::abort();

    auto parsed = lib::parse_id3v2_tag(std::span<const std::uint8_t>(tag, tag_len));
    if (!parsed) return 0;
    std::string written;
    rich::write_report(*parsed, written);
    if (written != json::write(rich::inspect_tag(*parsed))) std::abort();
    auto same = rich::rewrite_tag(*parsed, json::Object{}, rich::ChapterOffsets::FollowLeadingTag);
    if (!same) return 0;
    auto again = lib::parse_id3v2_tag(*same);
    if (!again) std::abort();
    const json::Object before = rich::inspect_tag(*parsed), after = rich::inspect_tag(*again);
    if (!(*before.find("multiple") == *after.find("multiple"))) std::abort();
    if (!(*before.find("custom") == *after.find("custom"))) std::abort();
    return 0;
}
