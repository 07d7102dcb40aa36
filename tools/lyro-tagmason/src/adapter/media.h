// The media adapter: one whole file through the caller's stream. Recognises
// the container from the first 16 bytes, hands it to that container's module,
// or runs the generic path (our tag reader and writer) and builds its report.
#pragma once

#include "core/json.h"
#include "core/stream.h"
#include "media/fields.h"
#include "media/generic.h"
#include "tagmason.h"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace media {

inline constexpr std::uint64_t kMaxStreamBytes = TAGMASON_MAX_STREAM_BYTES; // 4 GiB, inclusive
inline constexpr std::uint64_t kMaxPlanBytes = 33554432;        // 32 MiB
inline constexpr std::size_t kSignatureBytes = 16;

// Containers told apart by the first 16 bytes; everything else is Generic.
enum class Container : std::uint8_t { Asf, Caf, Dsf, Dff, Tak, Generic };
using Signature = std::array<std::uint8_t, kSignatureBytes>;
Container classify_signature(const std::optional<Signature> &signature);

// The body of tagmason_media_adapter.
Report inspect_or_edit(CallerStreamCallback callback, void *user_data, const std::uint8_t *edit,
                       std::uint64_t edit_length);

} // namespace media
