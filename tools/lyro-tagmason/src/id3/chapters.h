// ID3 chapter frames (CHAP and CTOC): records, the table-of-contents graph,
// edit plans, repair review and byte-offset relocation.
//
// A chapter travels through the system as a JSON object (a chapter record).
// Frames the model cannot represent exactly stay in the tag byte for byte and
// show up as read-only records.
#pragma once

#include "core/json.h"
#include "id3/lib.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace chapters {

inline constexpr std::size_t kMaxChapterRecords = 512;   // CHAP + CTOC per tag, plan, review, request
inline constexpr std::size_t kMaxTocChildren = 255;      // one byte of entry count
inline constexpr std::size_t kMaxSubframes = 256;        // per chapter frame
inline constexpr std::size_t kMaxTitleBytes = 65536;     // UTF-8 bytes of one chapter title
inline constexpr std::size_t kMaxElementIdBytes = 255;
inline constexpr std::size_t kMaxRepairRemovals = 512;
inline constexpr std::uint64_t kMaxSourceOrdinal = 65535;
inline constexpr std::uint64_t kMaxRequestBytes = 50331648; // 48 MiB, both chapter entries
inline constexpr std::uint32_t kNoOffset = 0xFFFFFFFFu;    // "no byte offset" in a CHAP frame

inline constexpr std::string_view kContentsIdPrefix = "tonewright-contents-";

// The parts of one stored frame the chapter code reads.
struct FrameView {
    std::string_view id;
    std::uint16_t flags = 0; // both flag bytes, first byte high
    std::span<const std::uint8_t> body;
};

FrameView view_of(const lib::Id3Frame &frame);

// ---- Frames -----------------------------------------------------------------

struct Subframes {
    std::optional<std::string> title; // UTF-8
    bool title_present = false;
    std::vector<std::uint8_t> opaque; // every other subframe, whole, then trailing zero padding
};

// A record with readOnly false, or the parser's sentence.
std::expected<json::Object, std::string> parse_chapter_frame(const FrameView &frame,
                                                             std::uint64_t source_index,
                                                             unsigned version);
// Reads a zero-terminated element ID at the front of `cursor` and moves the
// cursor past the zero byte. The ID comes back as text (Latin-1 code points).
std::expected<std::string, std::string> parse_element_id(std::span<const std::uint8_t> &cursor);
// The Latin-1 bytes of an element ID held as text.
std::expected<std::string, std::string> check_element_id(std::string_view text);
std::expected<Subframes, std::string> parse_chapter_subframes(std::span<const std::uint8_t> bytes,
                                                              unsigned version);
// parse_chapter_frame, or on failure the read-only record
// {sourceIndex, kind, readOnly true, reason}.
json::Object describe_chapter_frame(const FrameView &frame, std::uint64_t source_index,
                                    unsigned version);

// ---- Inspection and graph ------------------------------------------------------

inline bool is_chapter_frame_id(std::string_view id) { return id == "CHAP" || id == "CTOC"; }

// {records, writable, limited, recordCount, reason}; never fails.
json::Object inspect_chapters(const lib::Id3Tag &tag);
// Identities, children and cycles of a complete record set; the first failure.
std::expected<void, std::string> check_toc_graph(const json::Array &records);

// ---- Edit plan and frame writer ---------------------------------------------------

struct ChapterFrame {
    std::string id; // "CHAP" or "CTOC"
    std::vector<std::uint8_t> body;
};

// Source positions whose original frames go, and the new frames in record
// order. The caller keeps every other frame as it is and appends the new ones.
struct ChapterFramePlan {
    std::set<std::uint64_t> drop;
    std::vector<ChapterFrame> frames;
    bool empty() const { return drop.empty() && frames.empty(); }
};

std::expected<ChapterFramePlan, std::string> plan_chapters_edit(const lib::Id3Tag &tag,
                                                                const json::Value &edit);
std::expected<ChapterFramePlan, std::string> plan_chapter_records(unsigned version,
                                                                  const json::Array &source,
                                                                  bool writable,
                                                                  const json::Value &edit);
// `source` is the inspected record the new record replaces, or null for a new one.
std::expected<ChapterFrame, std::string> build_chapter_frames(const json::Value &record,
                                                              const json::Object *source,
                                                              unsigned version);

std::expected<std::uint32_t, std::string> require_u32(const json::Object &record, std::string_view key);
std::expected<bool, std::string> require_bool(const json::Object &record, std::string_view key);
std::expected<std::string, std::string> require_string(const json::Object &record, std::string_view key);

// Appends TIT2 around an already encoded title body (encoding byte + text).
void write_title_subframe(std::vector<std::uint8_t> &body, std::span<const std::uint8_t> encoded_title,
                          unsigned version);

// ---- Repair review ----------------------------------------------------------------

// {records, removed, rebuildContents} or the first failure.
std::expected<json::Object, std::string> review_chapter_repair(const json::Array &source,
                                                               const json::Value &remove,
                                                               bool rebuild_contents);
// `approved` is the plan's "__chapters" value (null when absent).
std::expected<ChapterFramePlan, std::string> plan_chapter_repair_edit(const lib::Id3Tag &tag,
                                                                      const json::Value &repair,
                                                                      const json::Value &approved);

// Stable, by startTime ascending (a record without an integer startTime sorts as 0).
void sort_by_start_time(json::Array &records);
// Next "tonewright-contents-N" not in `used`; records it as used.
std::string next_contents_id(std::uint64_t &counter, std::unordered_set<std::string> &used);
// elementId of every record that has a string one, in order.
std::vector<std::string> collect_element_ids(const json::Array &records);
bool has_protected_records(const json::Array &records);
// A generated table titled "Contents".
json::Object contents_toc_record(std::string element_id, bool top_level,
                                 const std::vector<std::string> &children);

// ---- Offset relocation --------------------------------------------------------------

// Moves every CHAP byte offset of `new_tag` by new length minus the old tag's
// whole length. On failure `new_tag` is left exactly as it was.
std::expected<void, std::string> relocate_chapter_offsets(const lib::Id3Tag &old_tag,
                                                          std::span<std::uint8_t> new_tag);

// A DSDIFF sound chunk (DSD or DST) of the original file: its data starts 12
// bytes after the header.
struct SoundChunk {
    std::uint64_t header_offset = 0;
    std::uint64_t payload_size = 0;
};
// One region of the original file that a rewrite resizes.
struct SizeChange {
    std::uint64_t offset = 0;
    std::uint64_t old_length = 0;
    std::uint64_t new_length = 0;
};

// Moves every CHAP byte offset of an ID3 tag kept in a DSDIFF file past the
// resized regions before it. On failure `tag` is left exactly as it was.
std::expected<void, std::string> relocate_dff_chapter_offsets(std::span<std::uint8_t> tag,
                                                              std::span<const SoundChunk> sound,
                                                              std::span<const SizeChange> changes);

} // namespace chapters
