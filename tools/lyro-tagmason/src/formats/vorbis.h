// The Vorbis comment container of FLAC, Opus, Ogg Vorbis and Speex files:
// a native copy of the comment block, edited so that every comment a plan
// does not touch keeps its name, value and place, with the custom fields
// and their name rules, and its write-back into the file.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "core/stream.h"
#include "formats/flac_blocks.h"
#include "media/generic.h"

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace media {

struct VorbisPicture {
    generic::Picture picture;
    flac::PictureInfo info;
};

struct VorbisContainer {
    std::string vendor;
    std::vector<flac::NamedValue> comments;
    std::vector<VorbisPicture> pictures;
};

using result::Check;

inline constexpr std::uint64_t kMaxVorbisBytes = 16777216;

std::expected<VorbisContainer, std::string> read_vorbis_container(stream::MediaStream &s, std::uint64_t length,
                                                                  generic::FileKind kind);
// The reader's model of the container: comments with a known name as items,
// the pictures. Text that is not UTF-8 shows with U+FFFD there; the
// container keeps the stored bytes, so untouched comments are written back
// as they were.
generic::Tag vorbis_tag(const VorbisContainer &container);

Check apply_standard_fields(VorbisContainer &container, const generic::Tag &before, const generic::Tag &edited);
Check validate_vorbis_custom_name(std::string_view name);
bool is_picture_block_name(std::string_view name);
Check apply_vorbis_custom_edits(VorbisContainer &container, const json::Object &custom);
json::Array describe_vorbis_custom_items(const std::vector<flac::NamedValue> &comments);
void remove_comments_of_key(VorbisContainer &container, generic::ItemKey key);
void remove_custom_comments(VorbisContainer &container, std::string_view name);
Check check_vorbis_size(const VorbisContainer &container);

// Writes the container into the file in place of the old comments and
// pictures (FLAC blocks or the Ogg comment packet).
std::expected<void, generic::Failure> write_vorbis_container(stream::MediaStream &s, std::uint64_t length,
                                                             generic::FileKind kind, const VorbisContainer &container);

} // namespace media
