// What the compatibility plan and its entry take from the rich-metadata layer
// and the chapter module, gathered in one place.
#pragma once

#include "compat.h"
#include "json.h"
#include "lib.h"

#include <cstdint>
#include <span>

namespace compat::services {

// The metadata report of a converted tag.
json::Object inspect_tag(const lib::Id3Tag &tag);
// The whole tag rewritten under an edit plan (also for an empty plan).
Result<Bytes> plan_edits(const lib::Id3Tag &tag, const json::Object &plan);
// Moves chapter byte offsets inside the rewritten tag by its change in length.
Result<void> relocate_chapter_offsets(const lib::Id3Tag &source, std::span<std::uint8_t> rewritten);

} // namespace compat::services
