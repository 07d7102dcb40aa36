#include "compat_services.h"

#include "chapters.h"

// Interim bodies until the rich-metadata layer lands: an empty plan rewrites
// the tag as its frames, anything more is refused.
namespace compat::services {

json::Object inspect_tag(const lib::Id3Tag &tag) {
    json::Object report;
    report.set("ok", true);
    report.set("tagType", "ID3v2." + std::to_string(tag.version));
    report.set("frameCount", std::uint64_t(tag.frames.size()));
    return report;
}

Result<Bytes> plan_edits(const lib::Id3Tag &tag, const json::Object &plan) {
    if (!plan.empty()) return std::unexpected("Ordinary edits are not available with a version conversion");
    Bytes frames;
    for (const lib::Id3Frame &f : tag.frames) frames.insert(frames.end(), f.raw.begin(), f.raw.end());
    return assemble_converted_tag(tag.version, frames);
}

Result<void> relocate_chapter_offsets(const lib::Id3Tag &source, std::span<std::uint8_t> rewritten) {
    return chapters::relocate_chapter_offsets(source, rewritten);
}

} // namespace compat::services
