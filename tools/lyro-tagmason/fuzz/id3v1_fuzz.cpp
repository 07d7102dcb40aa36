// ID3v1 tails and plan requests in. A tail that reads without warnings must
// sync back to a tail that reads the same; a preserve returns the tail as it
// was; the entry answers exactly once whatever the request.
#include "id3/id3v1.h"
#include "core/json.h"
#include "tagmason.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void count_reply(const std::uint8_t *, std::uint64_t len, const std::uint8_t *, std::uint64_t out_len,
                 void *context) {
    if (len == 0 || (out_len != 0 && out_len != 128)) fail("bad reply spans");
    ++*static_cast<int *>(context);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::size_t tail_len = size < 128 ? size : 128;
    const std::span<const std::uint8_t> tail(data, tail_len);

    // The rest of the input is a request text for the entry.
    int calls = 0;
    tagmason_id3v1_plan(data, tail_len, size > 128 ? data + 128 : nullptr, size > 128 ? size - 128 : 0,
                        count_reply, &calls);
    if (calls != 1) fail("entry did not answer exactly once");

    // The whole input as a leading tag, reviewed for a sync.
    static const std::string draft =
        R"({"__id3v1":{"action":"sync","resolutions":{"artist":["first"],"year":["year"],"track":["track"]}}})";
    calls = 0;
    tagmason_secondary_tag_review(data, size, nullptr, 0, reinterpret_cast<const std::uint8_t *>(draft.data()),
                                  draft.size(), count_reply, &calls);
    if (calls != 1) fail("secondary entry did not answer exactly once");

    auto report = id3v1::parse_id3v1(tail);
    if (!report) fail("a tail of at most 128 bytes was refused");
    const bool present = report->find("present")->as_bool();

    auto kept = id3v1::plan_id3v1(tail, json::Object());
    if (!kept) fail("preserve failed");
    if (present != (kept->output.size() == 128)) fail("preserve output has the wrong size");
    if (present && !std::equal(kept->output.begin(), kept->output.end(), data)) fail("preserve changed the tail");
    if (!present || !report->find("warnings")->as_array().empty()) return 0;

    json::Object request;
    request.set("action", "sync");
    request.set("version", *report->find("version"));
    request.set("fields", *report->find("fields"));
    auto synced = id3v1::plan_id3v1(tail, request);
    if (!synced) fail("sync of a clean tail failed");
    if (!synced->reply.find("ready")->as_bool()) fail("sync of a clean tail is not ready");
    auto back = id3v1::parse_id3v1(synced->output);
    if (!back || !(*back == *report)) fail("synced tail reads differently");
    return 0;
}
