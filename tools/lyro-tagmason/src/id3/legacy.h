// Legacy ID3v2 review: reads leading tags the ordinary reader refuses
// (ID3v2.2 frames, unsynchronisation, extended headers, footers, grouping,
// data length indicators, compressed or encrypted frames) into ordinary
// frames, noting every structural change for the user, and plans their
// normalisation into an ordinary tag with the source optionally archived.
#pragma once

#include "core/bytes.h"
#include "core/json.h"
#include "core/result.h"
#include "id3/lib.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace legacy {

using bytes::Bytes;
using bytes::ByteView;
using result::Result;

inline constexpr std::size_t kMaxReportedFrames = 512; // per report, and per plan page

// The parsed tag in its target layout. `tag` is what the ordinary reader
// would have produced: frames (id, body, bytes as serialised for the target
// version, the kept flag bytes), the "comment" field, the source tag length
// and the target version (3 for an ID3v2.2 source).
struct LegacyTag {
    lib::Id3Tag tag;
    std::vector<std::string> source_frame_ids;        // as in the source: 3 or 4 characters
    std::vector<std::vector<std::string>> frame_notes; // one list per frame
    std::vector<std::string> tag_notes;
    Bytes source_bytes; // the whole source tag, footer included
    std::uint8_t source_version = 0;
    std::uint8_t source_flags = 0;
};

Result<LegacyTag> parse_legacy_tag(ByteView bytes);

Result<Bytes> remove_unsynchronization(ByteView bytes);

struct ExtendedHeader {
    std::size_t length = 0; // where the frames begin; 0 without an extended header
    std::optional<std::uint32_t> padding; // ID3v2.3 only
    std::optional<std::uint32_t> crc;
    std::vector<std::string> notes;
};
Result<ExtendedHeader> review_extended_header(ByteView body, std::uint8_t source_version, bool present);

std::optional<std::string> map_v22_frame_id(std::string_view id);

Bytes build_frame_bytes(std::string_view id, ByteView body, std::uint8_t status, std::uint8_t format,
                        std::uint8_t target_version);

std::uint32_t crc32(ByteView bytes);

// ---- report and normalisation plan -----------------------------------------

// The metadata report of the parsed tag, marked read only and annotated with
// what normalisation changes; or the parse failure.
Result<json::Object> report_legacy_tag(ByteView bytes);

struct NormalizationPlan {
    json::Object reply; // LegacyPlanReply
    Bytes output;       // the converted tag, with the source archive when asked; empty until ready
};
// Runs the compatibility planner over the parsed tag with the plan's options
// and adds the structural decisions "normalize" and "archiveSource".
Result<NormalizationPlan> plan_legacy_normalization(ByteView bytes, const json::Object &plan);

inline constexpr std::string_view kSourceArchiveOwner = "org.lyro.tonewright.id3.source";
inline constexpr std::string_view kSourceArchiveMagic = "LYT1";
inline constexpr std::size_t kMaxTargetTagBytes = lib::kMaxTagBodyBytes; // after the header

// Sets the legacy keys on the metadata report of the parsed tag: everything
// read only, the source version and flags, the notes, the first 512 source
// frame IDs and their notes.
void annotate_report(json::Object &report, const LegacyTag &tag);

// The user's two structural decisions, taken out of a normalisation plan.
struct StructuralDecisions {
    bool normalize = false;
    std::optional<bool> archive_source;
    unsigned unresolved() const { return (normalize ? 0u : 1u) + (archive_source ? 0u : 1u); }
};
// Removes "normalize" and "archiveSource" from the plan copy.
Result<StructuralDecisions> take_decisions(json::Object &plan);

// Adds the source frames, their notes and the structural decisions to the
// compatibility planner's reply; drops the output while a decision is open.
// A reply without the planner's keys, or naming a frame outside the tag, is
// an internal failure.
void annotate_plan_reply(json::Object &reply, Bytes &output, const LegacyTag &tag,
                         const StructuralDecisions &decisions);

// The PRIV frame that keeps the complete source tag, for the target version.
Bytes build_source_archive_frame(ByteView source_tag, std::uint8_t target_version);
// The converted tag (ending with its last frame) with the archive frame
// appended and the header size rewritten.
Result<Bytes> append_source_archive(ByteView converted, ByteView source_tag, std::uint8_t target_version);

} // namespace legacy
