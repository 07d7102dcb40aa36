// Rich metadata of ID3v2 tags: the report that the editor shows, and the
// rewrite of a whole tag under an edit plan.
#pragma once

#include "core/json.h"
#include "id3/lib.h"

#include <array>
#include <string>
#include <string_view>

namespace rich {

struct FieldFrame {
    std::string_view key;
    std::string_view frame_id; // TXXX descriptions for catalog and barcode
    bool multi;                // value lists allowed in a v2.4 tag
};

// The 22 canonical fields, in report order, with the frame that holds each.
inline constexpr std::array<FieldFrame, 22> kFieldFrames = {{
    {"title", "TIT2", true},      {"artist", "TPE1", true},    {"album", "TALB", true},
    {"year", "TDRC", false},      {"track", "TRCK", false},    {"genre", "TCON", true},
    {"comment", "COMM", false},   {"albumArtist", "TPE2", true}, {"composer", "TCOM", true},
    {"conductor", "TPE3", true},  {"lyricist", "TEXT", true},  {"publisher", "TPUB", true},
    {"copyright", "TCOP", false}, {"language", "TLAN", true},  {"disc", "TPOS", false},
    {"isrc", "TSRC", false},      {"key", "TKEY", false},      {"bpm", "TBPM", false},
    {"grouping", "TIT1", true},   {"subtitle", "TIT3", true},  {"catalog", "CATALOGNUMBER", false},
    {"barcode", "BARCODE", false},
}};

// Report and plan bounds of their own; the shared ones (64 values of 4,096
// characters, 512 report entries, 64 pictures) come from the plan module.
inline constexpr std::size_t kMaxWarnings = 128;
inline constexpr std::size_t kMaxCustomValueChars = 1024;
inline constexpr std::size_t kMaxCustomEdits = 128;
inline constexpr std::size_t kMaxFieldTextBytes = 65536;
inline constexpr std::size_t kMaxArtworkBytes = 16777216;
inline constexpr std::size_t kMaxFrameAreaBytes = lib::kMaxTagBodyBytes; // the rewrite must read back

struct UserText {
    std::string description;
    std::string value; // the values joined with U+0000
};
// TXXX body: encoding, terminated description, values (UTF-16 values without
// a BOM borrow the description's).
lib::Result<UserText> decode_user_text_frame(const lib::Id3Frame &frame);

// Whether a frame feeds a canonical field; `field` is an entry of kFieldFrames.
bool frame_belongs_to_field(const lib::Id3Frame &frame, const FieldFrame &field);

// The metadata report of a parsed tag. Never fails: whatever cannot be read
// is kept out of the values and named in "warnings".
json::Object inspect_tag(const lib::Id3Tag &tag);
// The same report written as compact JSON text onto `out` without building
// the tree first: the bytes of json::write(inspect_tag(tag)). The editor asks
// for it each time a file opens, so it is the hot path.
void write_report(const lib::Id3Tag &tag, std::string &out);

// Where the rewritten tag sits decides what its CHAP byte offsets must do.
enum class ChapterOffsets {
    FollowLeadingTag, // the tag leads the file: the audio moves by the change in tag length
    Unmoved,          // the tag sits where the audio does not move (a trailing tag), or the
                      // container relocates the offsets itself (DSDIFF)
};

// A complete new tag for the plan, its CHAP byte offsets already handled as
// `offsets` says; or the first reason the plan is refused.
lib::Result<lib::Bytes> rewrite_tag(const lib::Id3Tag &tag, const json::Object &plan, ChapterOffsets offsets);

} // namespace rich
