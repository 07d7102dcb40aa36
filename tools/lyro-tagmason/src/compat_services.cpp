/*
 * Passes the three service calls straight on to the rich-metadata layer and the chapter module,
 * adding no checks and keeping no state of its own.
 */
#include "compat_services.h"

#include "chapters.h"
#include "rich.h"

namespace compat::services {

json::Object inspect_tag(const lib::Id3Tag &tag) { return rich::inspect_tag(tag); }

Result<Bytes> plan_edits(const lib::Id3Tag &tag, const json::Object &plan) { return rich::plan_edits(tag, plan); }

Result<void> relocate_chapter_offsets(const lib::Id3Tag &source, std::span<std::uint8_t> rewritten) {
    return chapters::relocate_chapter_offsets(source, rewritten);
}

} // namespace compat::services
