/*
 * Reads, edits and writes Vorbis comments and pictures in FLAC, Ogg Vorbis, Opus and Speex files
 * through one in-memory VorbisContainer. Reading fills the container, vorbis_tag derives a generic
 * view of it, and the apply functions carry edits back by changing just the comments whose values
 * differ. The writers walk the file again instead of keeping offsets from the read, so they need
 * the current stream and its length. FLAC stores pictures as blocks of their own, while the Ogg
 * kinds carry them as base64 comments.
 */
#include "formats/vorbis.h"

#include "core/span_writer.h"
#include "core/utf8.h"
#include "formats/ogg_pages.h"
#include "id3/plan.h"
#include "media/fields.h"

#include <algorithm>
#include <cstring>

namespace media {

namespace {

using generic::FileKind;
using generic::ItemKey;

constexpr std::size_t kMaxCustomEdits = 128;
constexpr std::size_t kMaxCustomRecords = 512;
constexpr std::string_view kPictureName = "METADATA_BLOCK_PICTURE";
constexpr std::string_view kBadName = "Invalid/reserved Vorbis custom name; use its dedicated field";

std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool is_known_name(std::string_view name) { return generic::vorbis_key(name).has_value(); }

// Leaves out the stored member, so where a picture's bytes came from does not make it count as
// edited.
bool same_picture(const generic::Picture &a, const generic::Picture &b) {
    return a.type == b.type && a.mime == b.mime && a.description == b.description && a.data == b.data;
}

// Values come in tag order, so the comparison in apply_standard_fields treats a reordering as a
// change.
std::vector<std::string> key_texts(const generic::Tag &tag, ItemKey k) {
    std::vector<std::string> out;
    for (const generic::Item &i : tag.items)
        if (i.key == k && i.is_text) out.push_back(i.text);
    return out;
}

flac::PictureBlock to_block(const VorbisPicture &p) {
    return flac::PictureBlock{p.picture.type, p.picture.mime, p.picture.description, p.info, p.picture.data};
}

// The block's type has 32 bits and the generic one 8, so larger values are clamped: 300 becomes
// 255 instead of wrapping to 44.
VorbisPicture from_block(flac::PictureBlock &&b) {
    generic::Picture pic{std::move(b.mime), std::uint8_t(std::min<std::uint32_t>(b.type, 255)),
                         std::move(b.description), std::move(b.data), {}};
    return VorbisPicture{std::move(pic), b.info};
}

// The magic in front of the comment list of each Ogg codec.
std::string_view ogg_magic(FileKind kind) {
    if (kind == FileKind::Vorbis) return std::string_view("\x03vorbis", 7);
    if (kind == FileKind::Opus) return "OpusTags";
    return {};
}

// Vorbis has identification, comment and setup packets, the others a header and a comment packet.
// In each case the comments are packet 1.
std::size_t ogg_header_packets(FileKind kind) { return kind == FileKind::Vorbis ? 3 : 2; }

// The comment list of an Ogg comment packet and the bytes after it (Opus
// keeps binary data there; Vorbis its framing bit).
struct OggComments {
    flac::CommentList list;
    flac::Bytes tail;
};

std::optional<OggComments> parse_ogg_comments(const flac::Bytes &packet, FileKind kind) {
    const std::string_view magic = ogg_magic(kind);
    // Speex has no magic at all (an empty view may carry a null pointer).
    if (packet.size() < magic.size() ||
        (!magic.empty() && std::memcmp(packet.data(), magic.data(), magic.size()) != 0))
        return std::nullopt;
    // Receives how many bytes the list took up, which is the only way to find where the tail
    // begins.
    std::size_t used = 0;
    auto list = flac::parse_comments(flac::ByteView(packet).subspan(magic.size()), &used);
    if (!list) return std::nullopt;
    const std::size_t end = magic.size() + used;
    // The byte after a Vorbis list must have its lowest bit set. It is checked but not consumed,
    // so it stays in the tail and is written back with it.
    if (kind == FileKind::Vorbis && (end >= packet.size() || (packet[end] & 1) == 0)) return std::nullopt;
    return OggComments{std::move(*list), flac::Bytes(packet.begin() + std::ptrdiff_t(end), packet.end())};
}

// An empty message leaves the wording to the caller; failures with a text of their own are built
// directly.
generic::Failure fail(FileKind kind) { return generic::Failure{kind, {}}; }

// The host's own refusal ends the call as it is; any other fault of the
// walk reads as a file that cannot be parsed.
std::string passed_on_or(const stream::StreamError &e, const std::string &parse_error) {
    return e.kind == stream::StreamError::Kind::HostFailure ? e.message : parse_error;
}

// Lays out the metadata blocks anew and picks one of two ways to store them: over the old blocks
// with the remainder turned into padding, or by replacing the span, which moves the audio. Sizes
// are settled before any kept body is read.
std::expected<void, generic::Failure> write_flac(stream::MediaStream &s, std::uint64_t length,
                                                 const VorbisContainer &c) {
    auto layout = flac::walk(s, length);
    if (!layout) return std::unexpected(fail(FileKind::Flac));
    // The blocks in their new order: the comment block where the old one
    // stood (else after STREAMINFO), the pictures right after it, padding last.
    struct Out {
        std::uint8_t type;
        flac::Bytes body;
        const flac::Block *kept = nullptr; // read from the file once the size is known to fit
    };
    std::vector<Out> tagging;
    flac::Bytes comments;
    flac::append_comments(comments, flac::CommentList{c.vendor, c.comments});
    tagging.push_back(Out{flac::Comment, std::move(comments)});
    for (const VorbisPicture &p : c.pictures) tagging.push_back(Out{flac::Picture, flac::render_picture(to_block(p))});

    std::vector<Out> blocks;
    std::vector<span_writer::Range> old_padding;
    // Counted in kept blocks, not in file blocks. For STREAMINFO, PADDING, VORBIS_COMMENT,
    // SEEKTABLE it becomes 1, since padding is dropped, and the new comments go between STREAMINFO
    // and SEEKTABLE.
    std::size_t comment_at = SIZE_MAX;
    for (const flac::Block &b : layout->blocks) {
        if (b.type == flac::Comment) comment_at = blocks.size();
        // Covers the padding's content without its 4-byte header; empty padding has no content to
        // list.
        if (b.type == flac::Padding && b.length > 0) old_padding.push_back({b.offset + 4, b.offset + 4 + b.length});
        if (b.type == flac::Comment || b.type == flac::Picture || b.type == flac::Padding) continue;
        // The pointer refers into layout->blocks, which must therefore stay unchanged until the
        // bodies have been read.
        blocks.push_back(Out{b.type, {}, &b});
    }
    if (comment_at == SIZE_MAX) comment_at = 1;
    blocks.insert(blocks.begin() + std::ptrdiff_t(std::min(comment_at, blocks.size())),
                  std::make_move_iterator(tagging.begin()), std::make_move_iterator(tagging.end()));

    std::uint64_t needed = 0;
    for (const Out &o : blocks) {
        const std::uint64_t body = o.kept ? o.kept->length : o.body.size();
        // A block's length field has 24 bits, so a larger comment list or picture cannot be stored
        // at all.
        if (body > flac::kMaxBlockBytes) return std::unexpected(fail(FileKind::Flac));
        needed += 4 + body;
    }
    const std::uint64_t start = layout->magic + 4;
    const std::uint64_t old_length = layout->end - start;
    // Fits in the old blocks and padding: the audio stays where it is, and
    // only the padding's header is written, not its zeros.
    const bool fits = needed == old_length || needed + 4 <= old_length;
    // With an old span of 1000 bytes, 1000 needed leaves no padding and 996 leaves an empty
    // padding block. 998 leaves 2 bytes, too few for a header, so it does not fit and the span is
    // replaced.
    const bool padded = needed != old_length;
    const std::uint64_t pad = fits ? (padded ? old_length - needed - 4 : 0) : generic::kPreferredPadding;
    const std::uint64_t written = needed + (padded ? 4 : 0) + (fits ? 0 : pad);
    // Checked ahead of the reads below, so an oversized result fails before any body is loaded or
    // the file touched.
    if (written > span_writer::kMaxSpanBytes)
        return std::unexpected(generic::Failure{FileKind::Flac, span_writer::kSpanTooLarge});
    flac::Bytes area;
    area.reserve(static_cast<std::size_t>(written));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        Out &o = blocks[i];
        if (o.kept) {
            auto body = flac::read_body(s, *o.kept);
            if (!body) return std::unexpected(generic::Failure{FileKind::Flac, body.error().message});
            o.body = std::move(*body);
        }
        // Without padding the final block here must carry the last-block flag; otherwise a padding
        // block follows and carries it. Too little room always means padding, so the flag is then
        // never set here.
        flac::append_block_header(area, o.type, !padded && i + 1 == blocks.size(), std::uint32_t(o.body.size()));
        area.insert(area.end(), o.body.begin(), o.body.end());
    }
    if (!fits) {
        flac::append_block_header(area, flac::Padding, true, std::uint32_t(pad));
        area.resize(area.size() + pad, 0);
        if (auto r = span_writer::replace_span(s.inner, start, old_length, area); !r)
            return std::unexpected(generic::Failure{FileKind::Flac, r.error()});
        return {};
    }
    // The rest of the old span is padding: as many blocks as their 24-bit
    // lengths need, of which only the headers are written.
    flac::Bytes headers;
    std::vector<std::uint64_t> header_at;
    for (std::uint64_t at = start + needed; at < layout->end;) {
        const std::uint64_t left = layout->end - at;
        // If a full-size body would leave 2 bytes over, it is made 2 shorter. The 4 bytes then
        // left hold exactly one more header with an empty body.
        std::uint64_t body = std::min<std::uint64_t>(left - 4, flac::kMaxBlockBytes);
        // A remainder too small for a header of its own becomes an empty block.
        if (const std::uint64_t rest = left - 4 - body; rest > 0 && rest < 4) body -= 4 - rest;
        // The block that uses up what is left is the last of the metadata.
        flac::append_block_header(headers, flac::Padding, body + 4 == left, std::uint32_t(body));
        header_at.push_back(at);
        at += 4 + body;
    }
    // The views point into area and headers, so both must be complete by now; appending afterwards
    // could move their storage.
    std::vector<span_writer::Piece> pieces{{start, area}};
    for (std::size_t i = 0; i < header_at.size(); ++i)
        pieces.push_back({header_at[i], flac::ByteView(headers).subspan(4 * i, 4)});
    if (auto r = span_writer::fill_in_place(s.inner, start, layout->end, pieces, old_padding); !r)
        return std::unexpected(generic::Failure{FileKind::Flac, r.error()});
    return {};
}

} // namespace

std::expected<VorbisContainer, std::string> read_vorbis_container(stream::MediaStream &s, std::uint64_t length,
                                                                  FileKind kind) {
    if (auto r = stream::media_rewind(s); !r) return std::unexpected(r.error().message);
    const std::string parse_error = format_parse_error(kind);
    VorbisContainer c;
    if (kind == FileKind::Flac) {
        auto layout = flac::walk(s, length);
        if (!layout)
            return std::unexpected(passed_on_or(layout.error(), parse_error));
        for (const flac::Block &b : layout->blocks) {
            if (b.type != flac::Comment && b.type != flac::Picture) continue;
            // The length comes from the file, so it is checked before a buffer of that size is
            // made.
            if (b.length > generic::kMaxAllocation) return std::unexpected(parse_error);
            auto body = flac::read_body(s, b);
            if (!body) return std::unexpected(body.error().message);
            if (b.type == flac::Comment) {
                // A later comment block replaces the vendor and comments of an earlier one,
                // whereas pictures from all blocks add up.
                auto list = flac::parse_comments(*body);
                if (!list) return std::unexpected(parse_error);
                c.vendor = std::move(list->vendor);
                c.comments = std::move(list->comments);
            } else {
                auto pic = flac::parse_picture(*body);
                if (!pic) return std::unexpected(parse_error);
                c.pictures.push_back(from_block(std::move(*pic)));
            }
        }
        return c;
    }
    if (kind != FileKind::Vorbis && kind != FileKind::Opus && kind != FileKind::Speex)
        return std::unexpected("Not a Vorbis-tagged container");
    auto headers = ogg::read_headers(s, length, ogg_header_packets(kind));
    if (!headers) return std::unexpected(passed_on_or(headers.error(), parse_error));
    // read_headers succeeded with a count of at least 2, so packet 1 exists.
    auto parsed = parse_ogg_comments(headers->packets[1], kind);
    if (!parsed) return std::unexpected(parse_error);
    c.vendor = std::move(parsed->list.vendor);
    for (flac::NamedValue &nv : parsed->list.comments) {
        if (is_picture_block_name(nv.name)) {
            // A picture comment that does not decode or parse falls through and stays an ordinary
            // comment, so saving does not drop it.
            auto bytes = plan::base64_decode(nv.value);
            auto pic = bytes ? flac::parse_picture(*bytes) : std::optional<flac::PictureBlock>();
            if (pic) {
                c.pictures.push_back(from_block(std::move(*pic)));
                continue;
            }
        }
        c.comments.push_back(std::move(nv));
    }
    return c;
}

// The tag is a view for display and editing. Comments whose name has no generic key are left out,
// and invalid UTF-8 is replaced in the copy while the container keeps the stored bytes.
generic::Tag vorbis_tag(const VorbisContainer &c) {
    generic::Tag tag;
    tag.type = generic::TagType::VorbisComments;
    for (const flac::NamedValue &nv : c.comments)
        if (auto k = generic::vorbis_key(nv.name))
            tag.items.push_back(generic::Item{*k, true, utf8::replace_invalid(nv.value)});
    for (const VorbisPicture &p : c.pictures) {
        tag.pictures.push_back(p.picture);
        tag.pictures.back().mime = utf8::replace_invalid(p.picture.mime);
        tag.pictures.back().description = utf8::replace_invalid(p.picture.description);
    }
    return tag;
}

// Matches by key and not by spelling, so every name that maps to the key goes. A name without a
// key gives an empty optional, which never equals k.
void remove_comments_of_key(VorbisContainer &c, ItemKey k) {
    std::erase_if(c.comments, [k](const flac::NamedValue &nv) { return generic::vorbis_key(nv.name) == k; });
}

void remove_custom_comments(VorbisContainer &c, std::string_view name) {
    std::erase_if(c.comments,
                  [name](const flac::NamedValue &nv) { return utf8::equals_ignoring_ascii_case(nv.name, name); });
}

// Compares two views of the tag instead of looking at the container, so an untouched field keeps
// its comments with their exact bytes, spelling and place. On failure the container may be partly
// edited and should not be written.
Check apply_standard_fields(VorbisContainer &c, const generic::Tag &before, const generic::Tag &edited) {
    std::vector<ItemKey> keys;
    for (const StandardField &f : STANDARD_FIELDS) keys.push_back(field_key(f, generic::TagType::VorbisComments));
    for (std::string_view extra : {"Year", "TrackTotal", "DiscTotal"}) keys.push_back(*generic::find_key(extra));
    for (ItemKey k : keys) {
        auto now = key_texts(edited, k);
        if (now == key_texts(before, k)) continue;
        // Removal comes before the name lookup: a key that has no Vorbis name to write under still
        // loses its old comments. New values go to the end of the list.
        remove_comments_of_key(c, k);
        const auto name = generic::vorbis_name(k);
        if (!name) continue;
        for (std::string &v : now) c.comments.push_back(flac::NamedValue{std::string(*name), std::move(v)});
    }

    const bool same = edited.pictures.size() == before.pictures.size() &&
                      std::equal(edited.pictures.begin(), edited.pictures.end(), before.pictures.begin(), same_picture);
    if (same) return {};
    std::vector<VorbisPicture> old = std::move(c.pictures);
    // Marks old pictures already matched. Two identical pictures with different stored dimensions
    // are thus paired one to one in order, instead of both taking the first one's info.
    std::vector<bool> taken(old.size(), false);
    c.pictures.clear();
    for (const generic::Picture &p : edited.pictures) {
        std::optional<flac::PictureInfo> info;
        for (std::size_t i = 0; i < old.size() && !info; ++i)
            if (!taken[i] && same_picture(old[i].picture, p)) taken[i] = true, info = old[i].info;
        // Only a picture with no match among the old ones has its dimensions read from the image
        // data, so an odd picture already in the file does not block other edits.
        if (!info) info = flac::image_info(p.data);
        if (!info) return std::unexpected("failed to parse picture");
        generic::Picture copy = p;
        copy.stored.clear();
        c.pictures.push_back(VorbisPicture{std::move(copy), *info});
    }
    return {};
}

// Decides which names a custom edit may use. describe_vorbis_custom_items asks it too, so names
// refused here show up there as read-only.
Check validate_vorbis_custom_name(std::string_view name) {
    if (auto r = plan::validate_custom_name(name); !r) return r;
    for (char ch : name) {
        // Converted because char may be signed; bytes from 0x80 up would otherwise compare as
        // negative.
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b > 0x7D || b == '=') return std::unexpected(std::string(kBadName));
    }
    // A name with a generic key is edited through its field. Accepting it here as well would let
    // two edits compete for the same comments.
    if (is_known_name(name)) return std::unexpected(std::string(kBadName));
    for (std::string_view reserved : {std::string_view("COVERART"), std::string_view("COVERARTMIME"), kPictureName})
        if (utf8::equals_ignoring_ascii_case(name, reserved)) return std::unexpected(std::string(kBadName));
    if (name.size() >= 7 && utf8::equals_ignoring_ascii_case(name.substr(0, 7), "RATING:"))
        return std::unexpected(std::string(kBadName));
    return {};
}

bool is_picture_block_name(std::string_view name) { return utf8::equals_ignoring_ascii_case(name, kPictureName); }

Check apply_vorbis_custom_edits(VorbisContainer &c, const json::Object &custom) {
    if (custom.size() > kMaxCustomEdits) return std::unexpected("At most 128 custom edits are supported");
    std::vector<std::string> seen;
    for (const json::Member &m : custom) {
        if (auto r = validate_vorbis_custom_name(m.key); !r) return r;
        // The object can hold both "Mood" and "MOOD" as separate keys, but comment names ignore
        // ASCII case, so the second would overwrite the first.
        const std::string folded = lower(m.key);
        if (std::find(seen.begin(), seen.end(), folded) != seen.end()) return std::unexpected("Duplicate custom names");
        seen.push_back(folded);
        auto list = plan::parse_value_list(m.value);
        if (!list) return std::unexpected(list.error());
        // Compared as the report shows them, so sending back what was
        // described leaves stored bytes that are not UTF-8 alone.
        std::vector<std::string> present;
        for (const flac::NamedValue &nv : c.comments)
            if (utf8::equals_ignoring_ascii_case(nv.name, m.key)) present.push_back(utf8::replace_invalid(nv.value));
        if (present == *list) continue;
        // All spellings of the name go and the new values are stored under the spelling of the
        // edit. An empty list therefore just deletes.
        remove_custom_comments(c, m.key);
        for (std::string &v : *list) c.comments.push_back(flac::NamedValue{std::string(m.key), std::move(v)});
    }
    return {};
}

// Gives one record per name ignoring ASCII case, in order of first appearance and under that first
// spelling, with the values of all spellings gathered in it.
json::Array describe_vorbis_custom_items(const std::vector<flac::NamedValue> &comments) {
    json::Array out;
    std::vector<std::string> listed;
    for (const flac::NamedValue &nv : comments) {
        if (is_known_name(nv.name) || listed.size() >= kMaxCustomRecords) continue;
        std::string folded = lower(nv.name);
        if (std::find(listed.begin(), listed.end(), folded) != listed.end()) continue;
        listed.push_back(std::move(folded));
        json::Array all;
        for (const flac::NamedValue &other : comments)
            if (utf8::equals_ignoring_ascii_case(other.name, nv.name)) all.emplace_back(utf8::replace_invalid(other.value));
        std::vector<std::string> values;
        // The record shows at most kMaxValues values, but all keeps the full list so that the
        // read-only test below sees every one.
        for (std::size_t i = 0; i < all.size() && i < plan::kMaxValues; ++i) values.emplace_back(all[i].as_string());
        // Read-only means the edit path would refuse it: either the name is not allowed, or the
        // present values could not be sent back as a value list.
        const bool read_only = !validate_vorbis_custom_name(nv.name) || !plan::parse_value_list(json::Value(all));
        out.emplace_back(plan::describe_custom(utf8::replace_invalid(nv.name), utf8::replace_invalid(nv.value), values,
                                               read_only));
    }
    return out;
}

Check check_vorbis_size(const VorbisContainer &c) {
    // An estimate with flat allowances for fixed fields, not the exact stored size. Each comment
    // adds 4 bytes for its length prefix.
    std::uint64_t estimate = 64 + c.vendor.size();
    for (const flac::NamedValue &nv : c.comments) estimate += nv.name.size() + nv.value.size() + 4;
    for (const VorbisPicture &p : c.pictures) estimate += p.picture.data.size() + p.picture.description.size() + 128;
    if (estimate > kMaxVorbisBytes) return std::unexpected("Vorbis metadata exceeds 16 MiB");
    return {};
}

std::expected<void, generic::Failure> write_vorbis_container(stream::MediaStream &s, std::uint64_t length,
                                                             FileKind kind, const VorbisContainer &c) {
    if (kind == FileKind::Flac) return write_flac(s, length, c);
    auto headers = ogg::read_headers(s, length, ogg_header_packets(kind));
    if (!headers) return std::unexpected(fail(kind));
    // Parsed again for its tail alone; the comments written come from the container.
    auto old = parse_ogg_comments(headers->packets[1], kind);
    if (!old) return std::unexpected(fail(kind));
    flac::CommentList list{c.vendor, c.comments};
    // Pictures follow the ordinary comments, so on the next read they are picked out by name
    // again.
    for (const VorbisPicture &p : c.pictures)
        list.comments.push_back(
            flac::NamedValue{std::string(kPictureName), plan::base64_encode(flac::render_picture(to_block(p)))});
    const std::string_view magic = ogg_magic(kind);
    flac::Bytes packet(magic.begin(), magic.end());
    flac::append_comments(packet, list);
    packet.insert(packet.end(), old->tail.begin(), old->tail.end());
    // Packet 1 is the only one replaced; a Vorbis setup packet goes back as it was. After the
    // move, headers still holds the serial, span and page numbers, which is all write_headers
    // takes from it.
    std::vector<flac::Bytes> packets = std::move(headers->packets);
    packets[1] = std::move(packet);
    // An empty text means the packets were too large for one span, and it becomes the general
    // failure for this kind.
    if (auto r = ogg::write_headers(s, length, *headers, packets); !r)
        return std::unexpected(r.error().empty() ? fail(kind) : generic::Failure{kind, r.error()});
    return {};
}

} // namespace media
