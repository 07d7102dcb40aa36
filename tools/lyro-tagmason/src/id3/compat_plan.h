// The reviewed conversion of a whole ID3v2 tag to v2.3 or v2.4: every frame
// that cannot be carried over without a loss or a guess becomes an issue with
// the choices that would resolve it; the caller sends the choices back keyed
// by frame index until nothing is left, and only then gets the converted tag.
#pragma once

#include "id3/compat.h"
#include "id3/compat_convert.h"
#include "core/json.h"
#include "id3/lib.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace compat {

inline constexpr std::size_t kPageRows = 512;
inline constexpr std::uint64_t kMaxPage = 128;
inline constexpr std::size_t kMaxReviewChars = 65536;

struct CompatibilityPlan {
    json::Object reply; // CompatibilityPlanReply
    Bytes output;       // the converted tag when the reply is ready
};

// Plans the conversion of `source` under a CompatibilityOptions object. Fails
// only for malformed options and for a converted tag over 16 MiB; every
// per-frame problem is an issue in the reply.
Result<CompatibilityPlan> plan_compatibility(const lib::Id3Tag &source, const json::Object &options);

// The key under which two output frames count as the same text frame:
// "TXXX:" + description, or the ID of another text frame (and of IPLS).
std::optional<std::string> text_frame_key(std::string_view id, ByteView frame_bytes);

} // namespace compat
