// Compatibility plans over arbitrary frames. Oracles: a ready plan's tag parses
// again; archiving every frame and converting back restores the source frames
// byte for byte, unless a restored frame is a chapter or repeats a text frame.
#include "id3/compat_plan.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Each character of resolutions is a choice for the frame at the same index, keyed by that index
// in decimal. Values of 6 and above add no entry, which leaves that frame undecided; an empty
// string leaves out the whole member.
json::Object options_for(int version, int encoding, const std::string &resolutions) {
    json::Object o;
    o.set("version", version);
    static const char *const kWords[] = {"latin1", "utf16", "utf8"};
    // ID3v2.3 has no UTF-8 text encoding, so version 3 picks from the first two words only. An
    // encoding of 5 gives "utf16" for version 3 and "utf8" for version 4.
    o.set("encoding", kWords[version == 3 ? encoding % 2 : encoding % 3]);
    if (!resolutions.empty()) {
        json::Object r;
        for (std::size_t i = 0; i < resolutions.size(); ++i) {
            static const char *const kChoice[] = {"first", "split", "reduce", "literal", "archive", "drop"};
            if (resolutions[i] < 6) r.set(std::to_string(i), kChoice[int(resolutions[i])]);
        }
        o.set("resolutions", std::move(r));
    }
    return o;
}

std::string all(std::size_t frames, char choice) { return std::string(frames, choice); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // One byte selects the versions and the encoding, and at least one more is needed as frame
    // data.
    if (size < 2 || size > 65536) return 0;
    const int source = (data[0] & 1) ? 4 : 3;
    const int target = source == 3 ? 4 : 3;
    const int encoding = data[0] >> 1;
    const lib::ByteView frames(data + 1, size - 1);
    auto tag_bytes = compat::assemble_converted_tag(std::uint8_t(source), frames);
    if (!tag_bytes) return 0;
    auto tag = lib::parse_id3v2_tag(lib::view(*tag_bytes));
    if (!tag) return 0;

    // Decisions taken from the frame bytes themselves, so that the fuzzer reaches them.
    std::string decisions;
    // Taking the last byte modulo 8 gives 0 to 7, so 6 and 7 occur too and leave the frame without
    // a decision, as an empty body does. A body ending in 0x0B gives 3, "literal".
    for (std::size_t i = 0; i < tag->frames.size(); ++i)
        decisions.push_back(char(tag->frames[i].body.empty() ? 6 : tag->frames[i].body.back() % 8));

    // The first pass carries no decisions, the second the ones just derived. A refused plan is
    // skipped, while a plan that is not ready must carry no output.
    for (const std::string &resolutions : {std::string(), decisions}) {
        auto plan = compat::plan_compatibility(*tag, options_for(target, encoding, resolutions));
        if (!plan) continue;
        if (plan->reply.find("ready")->as_bool()) check(bool(lib::parse_id3v2_tag(lib::view(plan->output))));
        else check(plan->output.empty());
    }

    // Choice 4 is "archive". With every frame archived nothing is left to decide, so this plan
    // must succeed and be ready whatever the frames hold.
    auto archived = compat::plan_compatibility(*tag, options_for(target, encoding, all(tag->frames.size(), 4)));
    check(archived && archived->reply.find("ready")->as_bool());
    auto middle = lib::parse_id3v2_tag(lib::view(archived->output));
    check(bool(middle));
    // The way back runs in the opposite direction with no resolutions, so restoring must work
    // without any help from the caller.
    auto back = compat::plan_compatibility(*middle, options_for(source, encoding, {}));
    check(bool(back));
    if (back->reply.find("ready")->as_bool()) {
        lib::Bytes raw;
        for (const lib::Id3Frame &f : tag->frames) raw.insert(raw.end(), f.raw.begin(), f.raw.end());
        // The expected tag is assembled from the raw bytes of the parsed frames, not taken from
        // tag_bytes, so input that did not become a frame plays no part in the comparison.
        check(back->output == *compat::assemble_converted_tag(std::uint8_t(source), lib::view(raw)));
    } else {
        for (const json::Value &issue : back->reply.find("issues")->as_array()) {
            const std::string_view reason = issue.get("reason")->as_string();
            check(reason == "Conversion would produce a duplicate text frame" ||
                  reason == "Chapter archive restoration requires explicit timing, offset and TOC review");
        }
    }
    return 0;
}
