/*
 * Reads an MP4 file's iTunes-style item list into a flat list of typed items, reports it as JSON
 * and applies JSON edit plans to it. inspect_or_edit drives the work: parse_metadata_box walks the
 * boxes, copies the ilst bytes into the WalkState and marks content the item model can't hold,
 * then parse_items turns those bytes into items. An edit changes the items in memory first. Only a
 * real difference is rendered, saved through mp4_boxes and read back for comparison, and a marked
 * file is refused at that point. The report is built last, from the list as it then stands, and
 * loses its writable parts when the walk marked the file.
 */
#include "formats/ilst.h"

#include "core/bytes.h"
#include "core/utf8.h"
#include "formats/mp4_boxes.h"
#include "media/fields.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace ilst {

namespace {

using Kind = IlstValue::Kind;

// One sentence stands for malformed boxes, a missing moov and invalid freeform text alike, so
// callers can't tell these cases apart by the message.
constexpr std::string_view kParseFailed = "failed to parse Mp4 file";
// Bounds the raw list in the report and, since both are filled by the same loop, the custom list
// too. Items past it are still kept in memory and written back on a save.
constexpr std::size_t kMaxRawItems = 512;
// Cuts the texts of the raw list and the single "value" of a custom entry. The "values" of a
// custom entry use plan::kMaxValueChars instead.
constexpr std::size_t kMaxShownChars = 1024;
// Applies to a canonical field given as one string in a plan, counted in bytes and not in
// characters. Lists go through plan::parse_value_list, which sets its own limits.
constexpr std::size_t kMaxFieldBytes = 65536;
// The refusal text in apply_plan spells this number out, so the two must change together.
constexpr std::size_t kMaxCustomEdits = 128;

// Ties a report field to the one item identity it is written to. field_identity turns an entry
// into that identity, and describe and apply_plan walk the table in order, so its order is also
// the order in which fields are reported and edited.
struct FieldEntry {
    std::string_view field;
    // Codes are raw bytes, so \xA9 is a single byte of the four. The literal must be split before
    // a letter that is also a hex digit, as in "\xA9" "ART", because the escape would otherwise
    // swallow the A. An empty code, as for publisher, means that the field has no item here: it is
    // reported without values and can't be written.
    std::string_view code;     // "----" for a freeform identity
    std::string_view name;     // freeform name in the default namespace
};

// The canonical fields, in report order, and the items that hold them.
constexpr std::array<FieldEntry, 22> kFields = {{
    {"title", "\xA9nam", ""},
    {"artist", "\xA9" "ART", ""},
    {"album", "\xA9" "alb", ""},
    {"year", "\xA9" "day", ""},
    {"track", "trkn", ""},
    {"genre", "\xA9" "gen", ""},
    {"comment", "\xA9" "cmt", ""},
    {"albumArtist", "aART", ""},
    {"composer", "\xA9" "wrt", ""},
    {"conductor", "----", "CONDUCTOR"},
    {"lyricist", "----", "LYRICIST"},
    {"publisher", "", ""},
    {"copyright", "cprt", ""},
    {"language", "----", "LANGUAGE"},
    {"disc", "disk", ""},
    {"isrc", "----", "ISRC"},
    {"key", "----", "initialkey"},
    {"bpm", "tmpo", ""},
    {"grouping", "\xA9grp", ""},
    {"subtitle", "----", "SUBTITLE"},
    {"catalog", "----", "CATALOGNUMBER"},
    {"barcode", "----", "BARCODE"},
}};

// Names custom edits may not use in the default iTunes namespace, compared without regard to ASCII
// case by is_reserved. The list is wider than kFields: MOOD and COLOR, for example, are held back
// although no canonical field writes them.
constexpr std::array<std::string_view, 40> kReservedNames = {
    "DISCSUBTITLE", "SUBTITLE", "ALBUMARTISTS", "ARTISTS", "CONDUCTOR", "ENGINEER", "LYRICIST", "DJMIXER",
    "MIXER", "PRODUCER", "LABEL", "REMIXER", "RELEASEDATE", "ORIGINALDATE", "ISRC", "BARCODE", "Acoustid Id",
    "Acoustid Fingerprint", "CATALOGNUMBER", "MusicBrainz Album Release Country", "MusicBrainz Track Id",
    "MusicBrainz Release Track Id", "MusicBrainz Album Id", "MusicBrainz Release Group Id",
    "MusicBrainz Artist Id", "MusicBrainz Album Artist Id", "MusicBrainz Work Id", "MusicBrainz Album Type",
    "MEDIA", "replaygain_album_gain", "replaygain_album_peak", "replaygain_track_gain", "replaygain_track_peak",
    "initialkey", "COLOR", "MOOD", "BPM", "LICENSE", "LANGUAGE", "SCRIPT",
};

// Generic keys of the items the canonical fields read.
struct GenericEntry {
    std::string_view code;
    std::string_view name;
    generic::ItemKey key;
};
// generic_form takes the first entry that matches an item and stops, so an identity should stand
// here once. Freeform names match exactly, case included. The trkn, disk and tmpo items are
// missing on purpose: their payloads are numbers, which generic_form unpacks before it reaches
// this table. The freeform BPM entry feeds the generic view, while edits of the bpm field go to
// tmpo.
constexpr std::array<GenericEntry, 19> kGenericKeys = {{
    {"\xA9nam", "", generic::key("TrackTitle")},
    {"\xA9" "ART", "", generic::key("TrackArtist")},
    {"\xA9" "alb", "", generic::key("AlbumTitle")},
    {"\xA9" "day", "", generic::key("RecordingDate")},
    {"\xA9" "gen", "", generic::key("Genre")},
    {"\xA9" "cmt", "", generic::key("Comment")},
    {"aART", "", generic::key("AlbumArtist")},
    {"\xA9" "wrt", "", generic::key("Composer")},
    {"cprt", "", generic::key("CopyrightMessage")},
    {"\xA9grp", "", generic::key("ContentGroup")},
    {"----", "CONDUCTOR", generic::key("Conductor")},
    {"----", "LYRICIST", generic::key("Lyricist")},
    {"----", "LANGUAGE", generic::key("Language")},
    {"----", "ISRC", generic::key("Isrc")},
    {"----", "initialkey", generic::key("InitialKey")},
    {"----", "SUBTITLE", generic::key("TrackSubtitle")},
    {"----", "CATALOGNUMBER", generic::key("CatalogNumber")},
    {"----", "BARCODE", generic::key("Barcode")},
    {"----", "BPM", generic::key("Bpm")},
}};

// One-byte integers in these items are modelled as flags when they hold 0 or 1. In other items the
// same bytes stay numbers.
constexpr std::array<std::string_view, 4> kBooleanCodes = {"cpil", "pgap", "pcst", "hdvd"};

using bytes::append_be;
using bytes::be32;
using bytes::be64;

// Drops the error's type and keeps its sentence, so that stream failures travel through the
// string-based results with the stream's own wording.
std::unexpected<std::string> stream_failure(const stream::StreamError &e) { return std::unexpected(e.message); }

// Strict decoding: an odd byte count, a low surrogate without a high one before it, or a high one
// without a low one after it gives nullopt. decode_value then keeps the payload as raw bytes, so
// malformed text survives a save unchanged.
std::optional<std::string> utf16be_to_utf8(ByteView b) {
    if (b.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < b.size(); i += 2) {
        char32_t u = bytes::be16(b, i);
        if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 3 >= b.size()) return std::nullopt;
            const char32_t lo = bytes::be16(b, i + 2);
            if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
            // Each surrogate carries ten bits. D83C DFB5 gives 0x10000 + (0x3C << 10) + 0x3B5 =
            // 0x1F3B5.
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            // Steps over the low surrogate; the loop's own step covers the high one.
            i += 2;
        }
        utf8::append(out, u);
    }
    return out;
}

// The inverse of utf16be_to_utf8. U+1F3B5 less 0x10000 is 0xF3B5, whose upper bits 0x3C and lower
// ten bits 0x3B5 give D83C DFB5 again. The loop moves on by the byte count utf8::decode returns.
void append_utf16be(Bytes &out, std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        char32_t cp;
        at += utf8::decode(text, at, cp);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            append_be(out, 0xD800 + (cp >> 10), 2);
            append_be(out, 0xDC00 + (cp & 0x3FF), 2);
        } else {
            append_be(out, cp, 2);
        }
    }
}

// The freeform test comes first because a freeform identity is told by its namespace and name, not
// by a four-byte code.
bool is_code(const IlstIdentity &id, std::string_view code) { return !id.freeform && id.code == code; }

// In the tables "----" is a marker for a freeform name in the default namespace, so it has to be
// translated and must not end up as a plain code.
IlstIdentity identity_of(std::string_view code, std::string_view name) {
    return code == "----" ? IlstIdentity::of_freeform(kDefaultNamespace, name) : IlstIdentity::of_code(code);
}

const FieldEntry *field_entry(std::string_view field) {
    for (const FieldEntry &f : kFields)
        if (f.field == field) return &f;
    return nullptr;
}

// One "data" child as a value; the kinds a stored type code turns into.
IlstValue decode_value(const IlstIdentity &id, std::uint32_t code, ByteView payload) {
    // The order of the tests below matters: a kind is chosen only when it can hold the payload,
    // and whatever fails its test falls through to Other. Text that isn't valid UTF-8 under code
    // 1, for example, becomes Other with type code 1 and is written back byte for byte.
    IlstValue v;
    const std::size_t n = payload.size();
    const bool int_width = n == 1 || n == 2 || n == 4 || n == 8;
    if (code == 1 && utf8::is_valid(std::string_view(reinterpret_cast<const char *>(payload.data()), n))) {
        v.kind = Kind::Utf8;
        v.text.assign(reinterpret_cast<const char *>(payload.data()), n);
        return v;
    }
    if (code == 2) {
        if (auto t = utf16be_to_utf8(payload)) {
            v.kind = Kind::Utf16;
            v.text = std::move(*t);
            return v;
        }
    }
    // The image codes count as pictures in covr only. Under another item the same codes end as
    // Other, with their bytes kept.
    if (is_code(id, "covr") && (code == 12 || code == 13 || code == 14 || code == 27)) {
        v.kind = Kind::Picture;
        v.image = code == 12 ? ImageKind::Gif : code == 13 ? ImageKind::Jpeg : code == 14 ? ImageKind::Png : ImageKind::Bmp;
        v.bytes.assign(payload.begin(), payload.end());
        return v;
    }
    // Only a single byte of 0 or 1 becomes a flag, because a flag can't carry more. A byte of 2 in
    // cpil falls through to the integer branch below and stays the signed number 2.
    if (code == 21 && n == 1 && !id.freeform && payload[0] <= 1 &&
        std::find(kBooleanCodes.begin(), kBooleanCodes.end(), id.code) != kBooleanCodes.end()) {
        v.kind = Kind::Boolean;
        v.flag = payload[0] == 1;
        return v;
    }
    // Widths other than 1, 2, 4 and 8 bytes are not taken as integers; a three-byte payload is
    // kept as Other.
    if ((code == 21 || code == 22) && int_width) {
        std::uint64_t raw = bytes::read_be(payload.data(), payload.size());
        v.kind = code == 21 ? Kind::Signed : Kind::Unsigned;
        // The width is remembered so that encode_payload writes the number back in as many bytes
        // as it was read from.
        v.width = static_cast<std::uint8_t>(n);
        // A one-byte 0xFF becomes 0xFF | (~0 << 8), which is all ones and so -1. Eight-byte values
        // are left out: they fill the word already, and a shift by 64 would be undefined.
        if (code == 21 && n < 8 && (payload[0] & 0x80)) raw |= ~std::uint64_t{0} << (8 * n); // sign-extend
        v.number = static_cast<std::int64_t>(raw);
        return v;
    }
    v.kind = Kind::Other;
    v.type_code = code;
    v.bytes.assign(payload.begin(), payload.end());
    return v;
}

// The inverse of decode_value for the payload alone; render_item writes the type code and locale
// in front of it. The two must agree, or the readback after a save finds a difference and the edit
// fails.
Bytes encode_payload(const IlstValue &v) {
    Bytes out;
    switch (v.kind) {
    case Kind::Utf8: out.assign(v.text.begin(), v.text.end()); break;
    case Kind::Utf16: append_utf16be(out, v.text); break;
    case Kind::Picture:
    case Kind::Other: out = v.bytes; break;
    case Kind::Boolean: out.push_back(v.flag ? 1 : 0); break;
    case Kind::Signed:
    // A width of 0 means that none was set, and two bytes are written then. Negative numbers go
    // out in two's complement: -1 with width 1 is the byte FF.
    case Kind::Unsigned: append_be(out, static_cast<std::uint64_t>(v.number), v.width ? v.width : 2); break;
    }
    return out;
}

// The size field counts its own eight header bytes, so an empty box has size 8. It is 32 bits wide
// and no extended size is written, so content has to stay below 4 GiB; the type must be exactly
// four bytes.
void append_box(Bytes &out, std::string_view type, ByteView content) {
    append_be(out, 8 + content.size(), 4);
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), content.begin(), content.end());
}

// mean and name boxes start with four bytes of version and flags before the text. They are written
// as zero, which is also what the walk expects in order not to mark the file.
Bytes text_with_version(std::string_view text) {
    Bytes b(4, 0);
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

// In-memory header of a box within [pos, end) of a buffer.
struct MemBox {
    // Both are offsets from the start of the whole buffer, not from the parent box, so `end` can
    // serve directly as the next position. The type is a view into the buffer and lives no longer
    // than it does.
    std::size_t content = 0, end = 0;
    std::string_view type;
};
// Expects pos <= end, since the distance is taken unsigned. A size of 1 means that a 64-bit size
// follows the type, and 0 means that the box runs to `end`.
std::optional<MemBox> mem_box(ByteView b, std::size_t pos, std::size_t end) {
    if (end - pos < 8) return std::nullopt;
    std::uint64_t size = be32(b.data() + pos);
    std::size_t header = 8;
    if (size == 1) {
        if (end - pos < 16) return std::nullopt;
        size = be64(b.data() + pos + 8);
        header = 16;
    } else if (size == 0) {
        size = end - pos;
    }
    // Sizes below the header length are refused as well as those past the end. A size of 4 would
    // put the next position inside this header, so this lower bound is also what makes every loop
    // over boxes move forward.
    if (size < header || size > end - pos) return std::nullopt;
    return MemBox{pos + header, pos + static_cast<std::size_t>(size),
                  std::string_view(reinterpret_cast<const char *>(b.data() + pos + 4), 4)};
}

std::string decimal(std::uint64_t v) { return std::to_string(v); }

// An unsigned 16-bit decimal: an optional "+", then digits.
std::optional<std::uint16_t> parse_u16(std::string_view t) {
    // One plus sign is accepted, so "+7" gives 7. A sign alone leaves nothing and is refused, as
    // is a minus, which isn't a digit.
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so v is at most 65535 before the next step and v * 10 + 9
        // stays far inside 32 bits however long the text is. Leading zeros are fine: "007" gives
        // 7.
        if (v > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(v);
}

// Takes out duplicates of the identity too, so an edit leaves one item where a file held several.
void remove_all(ItemList &items, const IlstIdentity &id) {
    std::erase_if(items, [&](const IlstItem &i) { return i.identity == id; });
}

} // namespace

// ---------------------------------------------------------------- values

bool IlstValue::operator==(const IlstValue &o) const {
    // Kind is part of the value: the same text as UTF-8 and as UTF-16 is unequal. inspect_or_edit
    // relies on this comparison twice, to see whether an edit changed anything and to check what
    // was written.
    if (kind != o.kind) return false;
    switch (kind) {
    case Kind::Utf8:
    case Kind::Utf16: return text == o.text;
    // The MIME text counts for ImageKind::Other only, since the other kinds determine it
    // themselves.
    case Kind::Picture: return image == o.image && (image != ImageKind::Other || mime == o.mime) && bytes == o.bytes;
    case Kind::Signed:
    // Width is left out: 120 read from one byte equals 120 in two.
    case Kind::Unsigned: return number == o.number;
    case Kind::Boolean: return flag == o.flag;
    case Kind::Other: return type_code == o.type_code && bytes == o.bytes;
    }
    return false;
}

// Has to mirror the codes decode_value tests, or a saved value would be read back as another kind.
// Boolean shares 21 with Signed, and decode_value separates them again by item code and payload.
std::uint32_t IlstValue::code() const {
    switch (kind) {
    case Kind::Utf8: return 1;
    case Kind::Utf16: return 2;
    case Kind::Picture:
        return image == ImageKind::Png ? 14 : image == ImageKind::Jpeg ? 13 : image == ImageKind::Bmp ? 27
             : image == ImageKind::Gif ? 12 : 0;
    case Kind::Signed:
    case Kind::Boolean: return 21;
    case Kind::Unsigned: return 22;
    case Kind::Other: return type_code;
    }
    return 0;
}

// For ImageKind::Other the result is a view of p.mime, so it must not outlive the value. The other
// results are literals.
std::string_view image_mime(const IlstValue &p) {
    switch (p.image) {
    case ImageKind::Png: return "image/png";
    case ImageKind::Jpeg: return "image/jpeg";
    case ImageKind::Tiff: return "image/tiff";
    case ImageKind::Bmp: return "image/bmp";
    case ImageKind::Gif: return "image/gif";
    case ImageKind::Other: return p.mime;
    case ImageKind::None: return "";
    }
    return "";
}

// The comparison is exact, so "image/jpg" is an Other kind with its text kept. other_mime is
// written in that case alone and keeps its former content in the rest.
ImageKind image_kind_of_mime(std::string_view mime, std::string &other_mime) {
    if (mime == "image/png") return ImageKind::Png;
    if (mime == "image/jpeg") return ImageKind::Jpeg;
    if (mime == "image/tiff") return ImageKind::Tiff;
    if (mime == "image/bmp") return ImageKind::Bmp;
    if (mime == "image/gif") return ImageKind::Gif;
    if (mime.empty()) return ImageKind::None;
    other_mime = std::string(mime);
    return ImageKind::Other;
}

// ---------------------------------------------------------------- walk

namespace {

// Non-zero bytes mark the file and are not an error: the walk goes on, the report becomes read
// only and changes are refused. `n` may be at most 8, the size of the buffer. With skip_first, the
// header 00 00 00 0D 00 00 00 00 passes unmarked, while any non-zero locale byte in the last four
// marks it.
Check read_zero_prefix(stream::CallerStream &s, std::uint64_t at, std::size_t n, bool skip_first, WalkState &st) {
    std::uint8_t b[8];
    if (auto r = stream::seek_to(s, at); !r) return stream_failure(r.error());
    if (auto r = stream::read_exact(s, b, n); !r) return stream_failure(r.error());
    // A data header's type code (bytes 1-3) is not judged; its type set and locale are.
    for (std::size_t i = 0; i < n; ++i)
        if (b[i] != 0 && !(skip_first && i >= 1 && i <= 3)) st.flagged = true;
    return {};
}

// The ilst's bytes as a stream at their place in the file, so that the item
// walk runs on memory with the same offsets, counts and sentences.
struct Window {
    // Borrowed: the buffer must stay alive and unresized while the stream over it is in use.
    const Bytes *bytes;
    // The file offset of the first buffered byte. Positions and lengths seen through the window
    // are file offsets, and window_callback subtracts this to index the buffer.
    std::uint64_t base;
    std::uint64_t pos;
};

std::int64_t window_callback(void *self, std::uint32_t op, std::int64_t offset, std::uint8_t *buffer,
                             std::uint64_t n) {
    auto &w = *static_cast<Window *>(self);
    const std::uint64_t end = w.base + w.bytes->size();
    switch (op) {
    case CALLER_STREAM_READ: {
        // Positions in front of the buffer read as end of stream, the same as positions behind it,
        // so only the ilst content can be reached through the window.
        if (w.pos < w.base || w.pos >= end) return 0;
        const std::uint64_t count = std::min(n, end - w.pos);
        std::memcpy(buffer, w.bytes->data() + (w.pos - w.base), static_cast<std::size_t>(count));
        w.pos += count;
        return static_cast<std::int64_t>(count);
    }
    case CALLER_STREAM_SEEK: {
        // For a seek, `n` carries the origin and not a byte count. A target past the end is
        // accepted, and the next read there returns 0.
        const std::int64_t from = n == CALLER_STREAM_FROM_START ? 0
                                  : n == CALLER_STREAM_FROM_END ? static_cast<std::int64_t>(end)
                                                                : static_cast<std::int64_t>(w.pos);
        if (from + offset < 0) return -1;
        w.pos = static_cast<std::uint64_t>(from + offset);
        return static_cast<std::int64_t>(w.pos);
    }
    // The file offset where the buffer ends, not the buffer's size, to match the positions in use.
    case CALLER_STREAM_LENGTH: return static_cast<std::int64_t>(end);
    default: return -1;
    }
}

// Checks structure and marks what the model can't hold, but builds no items; parse_items does that
// later from the same bytes. Broken headers end the walk with an error, while unknown children,
// stray names and non-zero flags only mark the file. Headers read here count into the same
// st.box_count as those of the outer walk.
Check walk_ilst(stream::CallerStream &s, const Mp4Box &ilst_box, WalkState &st) {
    std::uint64_t pos = ilst_box.content_start;
    while (pos < ilst_box.end) {
        auto item = read_box_header(s, pos, ilst_box.end, st.box_count);
        if (!item) return std::unexpected(item.error());
        // Padding items are stepped over without looking at their children, so nothing in them can
        // mark the file. parse_items drops them too, and a save doesn't write them back.
        if (!item->is("free") && !item->is("skip")) {
            const bool freeform = item->is("----");
            // Kept per item, so that a second mean or name is noticed within one freeform item and
            // not across items.
            bool seen_mean = false, seen_name = false;
            std::uint64_t child_pos = item->content_start;
            while (child_pos < item->end) {
                auto c = read_box_header(s, child_pos, item->end, st.box_count);
                if (!c) return std::unexpected(c.error());
                const std::uint64_t content = c->end - c->content_start;
                if (c->is("data")) {
                    // Four bytes of type and four of locale must be there before any value; a
                    // payload of zero bytes after them is allowed.
                    if (content < 8) return std::unexpected("Truncated MP4 data header");
                    if (auto r = read_zero_prefix(s, c->content_start, 8, true, st); !r) return r;
                } else if (c->is("mean") || c->is("name")) {
                    if (content < 4) return std::unexpected("Truncated MP4 freeform header");
                    if (auto r = read_zero_prefix(s, c->content_start, 4, false, st); !r) return r;
                    // Only a freeform item's first namespace and name are modelled.
                    bool &seen = c->is("mean") ? seen_mean : seen_name;
                    if (!freeform || seen) st.flagged = true;
                    seen = true;
                } else {
                    // parse_items ignores such a child, so saving would lose it. The mark is what
                    // stops that.
                    st.flagged = true;
                }
                child_pos = c->end;
            }
        }
        pos = item->end;
    }
    return {};
}

} // namespace

// Descends through moov, udta and meta to the ilst, which normally stands at depth 3 as moov >
// udta > meta > ilst. The box list is walked by offsets, so the stream position left behind by a
// nested call doesn't matter. Results gather in `st`, which one file's whole walk shares.
Check parse_metadata_box(stream::CallerStream &s, std::uint64_t start, std::uint64_t end, int depth,
                         WalkState &st) {
    std::uint64_t pos = start;
    while (pos < end) {
        auto box = read_box_header(s, pos, end, st.box_count);
        if (!box) return std::unexpected(box.error());
        if (box->is("ilst")) {
            // Tested before the resize, so a huge declared size is turned away without allocating
            // for it. The size counts the box header. A second ilst anywhere in the walk fails
            // too, because the items of just one can be edited.
            if (st.ilst_found || box->end - pos > kMaxIlstBytes)
                return std::unexpected("MP4 requires one ilst of at most 16 MiB");
            st.ilst_found = true;
            st.ilst_content.resize(static_cast<std::size_t>(box->end - box->content_start));
            // There is no seek before this read: it relies on read_box_header having left the
            // stream at the content start.
            if (auto r = stream::read_exact(s, st.ilst_content.data(), st.ilst_content.size()); !r)
                return stream_failure(r.error());
            Window window{&st.ilst_content, box->content_start, box->content_start};
            stream::CallerStream ws{&window_callback, &window, false};
            // Depth 3 is the deepest level walked. The ilst test stands before it, so an ilst is
            // still taken there while containers at that depth are stepped over.
            if (auto r = walk_ilst(ws, *box, st); !r) return r;
        } else if (depth == 3) {
        } else if (box->is("moov") || box->is("udta")) {
            // Only a moov at the top level counts as the movie; one nested deeper is walked but
            // doesn't satisfy inspect_or_edit.
            if (depth == 0 && box->is("moov")) st.moov_found = true;
            if (auto r = parse_metadata_box(s, box->content_start, box->end, depth + 1, st); !r) return r;
        } else if (box->is("meta")) {
            // A meta box has four bytes of version and flags in front of its children, hence the +
            // 4 below. Without the skip those bytes would be read as a box size.
            if (box->end - box->content_start < 4) return std::unexpected("Truncated MP4 metadata container");
            if (auto r = read_zero_prefix(s, box->content_start, 4, false, st); !r) return r;
            if (auto r = parse_metadata_box(s, box->content_start + 4, box->end, depth + 1, st); !r) return r;
        }
        pos = box->end;
    }
    return {};
}

// ---------------------------------------------------------------- item reader

Result<ItemList> parse_items(ByteView b) {
    // Empty input gives an empty list, which is how a file without an ilst arrives from the walk.
    // Malformed boxes fail the whole parse, so a caller never receives half a list.
    ItemList items;
    std::size_t pos = 0;
    while (pos < b.size()) {
        auto item = mem_box(b, pos, b.size());
        if (!item) return std::unexpected(std::string(kParseFailed));
        pos = item->end;
        if (item->type == "free" || item->type == "skip") continue;
        IlstItem out;
        const bool freeform = item->type == "----";
        out.identity = freeform ? IlstIdentity::of_freeform("", "") : IlstIdentity::of_code(item->type);
        bool has_mean = false, has_name = false;
        // Holds views into `b`; the bytes are copied when decode_value builds the value below.
        std::vector<std::pair<std::uint32_t, ByteView>> data;
        for (std::size_t c = item->content; c < item->end;) {
            auto child = mem_box(b, c, item->end);
            if (!child) return std::unexpected(std::string(kParseFailed));
            ByteView content = b.subspan(child->content, child->end - child->content);
            if (child->type == "data") {
                if (content.size() < 8) return std::unexpected(std::string(kParseFailed));
                // The mask drops the type-set byte and leaves the 24-bit type code. The eight
                // bytes skipped are type and locale. Both dropped parts are written back as zero
                // by render_item, which is why the walk marks files where they aren't zero.
                data.emplace_back(be32(content.data()) & 0xFFFFFF, content.subspan(8));
            } else if (child->type == "mean" || child->type == "name") {
                // A code item's namespace or name, or a second one, has no place in
                // the model: the walk marked the file, the item is read without it.
                bool &seen = child->type == "mean" ? has_mean : has_name;
                // The length is checked before the child may be skipped, so even a child that will
                // be ignored has to be well formed.
                if (content.size() < 4) return std::unexpected(std::string(kParseFailed));
                if (!freeform || seen) {
                    c = child->end;
                    continue;
                }
                std::string text(reinterpret_cast<const char *>(content.data() + 4), content.size() - 4);
                if (!utf8::is_valid(text)) return std::unexpected(std::string(kParseFailed));
                (child->type == "mean" ? out.identity.mean : out.identity.name) = std::move(text);
                seen = true;
            }
            c = child->end;
        }
        // Both parts are needed to identify a freeform item, whatever the order of its children. A
        // namespace or name that is present but empty still counts as there.
        if (freeform && (!has_mean || !has_name)) return std::unexpected(std::string(kParseFailed));
        for (const auto &[code, payload] : data) out.values.push_back(decode_value(out.identity, code, payload));
        items.push_back(std::move(out));
        if (items.size() > kMaxItems) return std::unexpected("MP4 metadata exceeds 16 MiB/65536 atoms");
    }
    return items;
}

// Reads the list from the stream itself, by way of mp4_boxes::locate and not of the walk.
// inspect_or_edit uses it after a save, so the comparison covers the bytes that were really stored
// and not the ones still in memory.
Result<ItemList> read_item_list(stream::CallerStream &s) {
    if (!stream::seek_to(s, 0)) return std::unexpected(std::string(stream::kFailedOrCancelled));
    auto layout = mp4_boxes::locate(s);
    if (!layout) return std::unexpected(std::string(kParseFailed));
    if (!layout->moov) return std::unexpected(std::string(kParseFailed));
    ItemList items;
    // A movie without an ilst is no error and yields an empty list.
    if (layout->ilst) {
        const mp4_boxes::Box &box = *layout->ilst;
        if (box.size() > kMaxIlstBytes) return std::unexpected(std::string(kParseFailed));
        Bytes content(static_cast<std::size_t>(box.end - box.offset - box.header));
        if (auto r = stream::seek_to(s, box.offset + box.header); !r) return stream_failure(r.error());
        if (auto r = stream::read_exact(s, content.data(), content.size()); !r) return stream_failure(r.error());
        auto parsed = parse_items(content);
        if (!parsed) return std::unexpected(parsed.error());
        items = std::move(*parsed);
    }
    if (auto r = check_metadata_bounds(items); !r) return std::unexpected(r.error());
    return items;
}

// Estimates the memory and file cost of a list with fixed charges per item and value. It runs on
// what was read and again on what an edit produced, so a plan can't grow the list past what a
// later read would accept.
Check check_metadata_bounds(const ItemList &items) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        total += identity_text(items[i].identity).size() + 64;
        for (const IlstValue &v : items[i].values) {
            total += 32;
            switch (v.kind) {
            case Kind::Utf8: total += v.text.size(); break;
            // The text is held as UTF-8, and twice its size is never below its UTF-16 size: an
            // ASCII letter goes from one byte to two, a three-byte character shrinks to two and a
            // four-byte one stays at four.
            case Kind::Utf16: total += 2 * v.text.size(); break;
            case Kind::Picture:
            case Kind::Other: total += v.bytes.size(); break;
            default: total += 16;
            }
        }
        // The index is tested, not the count: 65535 is the 65536th item and passes, the next one
        // fails. Testing inside the loop keeps the sum from growing far beyond the limit.
        if (i > 65535 || total > kMaxEstimatedBytes) return std::unexpected("MP4 metadata exceeds 16 MiB/65536 atoms");
    }
    return {};
}

// Writes mean and name before the values and puts zeros in the type-set and locale bytes. An item
// without values still gives a box, of eight bytes for a plain code.
Bytes render_item(const IlstItem &item) {
    Bytes content;
    if (item.identity.freeform) {
        append_box(content, "mean", text_with_version(item.identity.mean));
        append_box(content, "name", text_with_version(item.identity.name));
    }
    for (const IlstValue &v : item.values) {
        Bytes data;
        append_be(data, v.code(), 4);
        // The locale, which the model doesn't keep.
        append_be(data, 0, 4);
        const Bytes payload = encode_payload(v);
        data.insert(data.end(), payload.begin(), payload.end());
        append_box(content, "data", data);
    }
    Bytes out;
    append_box(out, item.identity.freeform ? std::string_view("----") : std::string_view(item.identity.code), content);
    return out;
}

// ---------------------------------------------------------------- names

std::string identity_text(const IlstIdentity &id) {
    if (!id.freeform) {
        std::string out;
        for (char c : id.code) utf8::append(out, static_cast<char32_t>(static_cast<unsigned char>(c)));
        return out;
    }
    return "----:" + id.mean + ":" + id.name;
}

// Both the namespace and the name are compared without regard to ASCII case, so
// "----:COM.APPLE.ITUNES:isrc" is reserved although find_item would not take it for the isrc
// field. This keeps custom edits from adding look-alikes of dedicated items. Other namespaces are
// free, and an empty name is not reserved.
bool is_reserved(const IlstIdentity &id) {
    if (!id.freeform) return false;
    const std::string text = identity_text(id);
    const std::string_view prefix = "----:com.apple.iTunes:";
    if (text.size() <= prefix.size() || !utf8::equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix))
        return false;
    const std::string_view rest = std::string_view(text).substr(prefix.size());
    return std::any_of(kReservedNames.begin(), kReservedNames.end(),
                       [&](std::string_view n) { return utf8::equals_ignoring_ascii_case(rest, n); });
}

// Turns the key of a custom edit into an identity. A plain name goes to the default namespace. The
// long form is split at the first colon after the prefix, so "----:com.example:a:b" means
// namespace com.example and name "a:b", while "----:x" is refused. describe runs the same check to
// decide whether a custom entry can be edited.
Result<IlstIdentity> validate_freeform_name(std::string_view name) {
    if (auto r = plan::validate_custom_name(name); !r) return std::unexpected(r.error());
    // Trimming must change nothing, so spaces inside a name are allowed.
    const auto edge_ok = [](std::string_view t) { return !t.empty() && utf8::trim(t).size() == t.size(); };
    IlstIdentity id;
    if (name.size() > 4 && name.starts_with("----:")) {
        const std::string_view rest = name.substr(5);
        const std::size_t colon = rest.find(':');
        if (colon == std::string_view::npos) return std::unexpected("Use ----:namespace:name for MP4 freeform tags");
        id = IlstIdentity::of_freeform(rest.substr(0, colon), rest.substr(colon + 1));
        if (!edge_ok(id.mean) || !edge_ok(id.name))
            return std::unexpected("MP4 namespace/name must be nonempty and have no edge spaces");
    } else {
        if (name.find(':') != std::string_view::npos) return std::unexpected("Use a plain name or ----:namespace:name");
        if (!edge_ok(name)) return std::unexpected("MP4 namespace/name must be nonempty and have no edge spaces");
        id = IlstIdentity::of_freeform(kDefaultNamespace, name);
    }
    if (is_reserved(id)) return std::unexpected("Reserved MP4 name; use its dedicated field");
    return id;
}

// Gives the item's texts as a list, or an error if one value isn't text or the list breaks the
// limits of plan::parse_value_list. Callers use it in two ways: an error means read only, and a
// result is compared with a requested list to find out whether an edit changes anything.
Result<std::vector<std::string>> describe_atom_data(const IlstItem &item) {
    json::Array texts;
    for (const IlstValue &v : item.values) {
        if (!v.is_text()) return std::unexpected("Atom contains non-text data; it is read only");
        texts.emplace_back(v.text);
    }
    return plan::parse_value_list(json::Value(std::move(texts)));
}

// Gives the first match. The pointer is into `items` and becomes invalid once the list is changed.
const IlstItem *find_item(const ItemList &items, const IlstIdentity &id) {
    for (const IlstItem &i : items)
        if (i.identity == id) return &i;
    return nullptr;
}

// nullopt covers both an unknown field and one without an item, such as publisher.
std::optional<IlstIdentity> field_identity(std::string_view field) {
    const FieldEntry *f = field_entry(field);
    if (!f || f->code.empty()) return std::nullopt;
    return identity_of(f->code, f->name);
}

bool field_writable(const ItemList &items, std::string_view field, const std::optional<IlstIdentity> &id) {
    if (!id) return false;
    const IlstItem *item = find_item(items, *id);
    // An absent item can be created freely. What follows protects existing data that an edit
    // couldn't replace faithfully.
    if (!item) return true;
    const bool one = item->values.size() == 1;
    const IlstValue *v = one ? &item->values[0] : nullptr;
    if (field == "bpm") return one && (v->kind == Kind::Signed || v->kind == Kind::Unsigned);
    if (field == "track") return one && v->kind == Kind::Other && v->bytes.size() == 8;
    // Six bytes hold the number and the total; eight have two more bytes behind them. apply_number
    // replaces either form with eight.
    if (field == "disc") return one && v->kind == Kind::Other && (v->bytes.size() == 6 || v->bytes.size() == 8);
    return describe_atom_data(*item).has_value();
}

// Translates the items into the tag form that the media helpers share, in file order and with one
// entry per value. describe reports from it and apply_plan reads the current fields from it, so
// both see the same texts. Items without a generic key are left out here and show up in the raw
// list alone.
generic::Tag generic_form(const ItemList &items) {
    generic::Tag tag;
    tag.type = generic::TagType::Mp4Ilst;
    const auto add = [&](generic::ItemKey k, bool is_text, std::string text) {
        tag.items.push_back(generic::Item{k, is_text, std::move(text)});
    };
    for (const IlstItem &item : items) {
        const IlstIdentity &id = item.identity;
        if (is_code(id, "trkn") || is_code(id, "disk")) {
            const bool track = id.code == "trkn";
            const generic::ItemKey number = track ? generic::key("TrackNumber") : generic::key("DiscNumber");
            const generic::ItemKey total = track ? generic::key("TrackTotal") : generic::key("DiscTotal");
            for (const IlstValue &v : item.values) {
                if (v.kind != Kind::Other || v.bytes.size() < 6) {
                    // The key is still entered, but as a non-text entry, so a value with an
                    // unexpected shape stays visible as present without giving a wrong number.
                    add(number, false, {});
                    continue;
                }
                add(number, true, decimal(bytes::be16(v.bytes, 2)));
                const std::uint32_t t = bytes::be16(v.bytes, 4);
                // A total of 0 stands for none and is omitted. The bytes 00 00 00 03 00 0C 00 00
                // give number 3 and total 12, while a number of 0 is still reported as "0".
                if (t != 0) add(total, true, decimal(t));
            }
            continue;
        }
        if (is_code(id, "tmpo")) {
            for (const IlstValue &v : item.values) {
                const bool integer = v.kind == Kind::Signed || v.kind == Kind::Unsigned;
                add(generic::key("IntegerBpm"), integer,
                    !integer ? std::string() : v.kind == Kind::Signed ? std::to_string(v.number)
                                                                      : decimal(static_cast<std::uint64_t>(v.number)));
            }
            continue;
        }
        for (const GenericEntry &g : kGenericKeys) {
            const bool match = g.code == "----" ? id.freeform && id.mean == kDefaultNamespace && id.name == g.name
                                                : is_code(id, g.code);
            if (!match) continue;
            for (const IlstValue &v : item.values) add(g.key, v.is_text(), v.is_text() ? v.text : std::string());
            break;
        }
    }
    return tag;
}

// ---------------------------------------------------------------- report

Result<json::Object> describe(const ItemList &items) {
    if (auto r = check_metadata_bounds(items); !r) return std::unexpected(r.error());
    const generic::Tag tag = generic_form(items);

    json::Object multiple;
    for (const FieldEntry &f : kFields) {
        json::Array values;
        if (!f.code.empty()) {
            // The lookup result is dereferenced directly, so each field in kFields that has a code
            // must also be in media::STANDARD_FIELDS under the same name.
            const generic::ItemKey k = media::field_key(*std::find_if(media::STANDARD_FIELDS.begin(),
                                                                      media::STANDARD_FIELDS.end(),
                                                                      [&](const auto &sf) { return sf.name == f.field; }),
                                                        tag.type);
            for (const generic::Item &i : tag.items)
                if (i.key == k && i.is_text && values.size() < plan::kMaxValues)
                    values.emplace_back(utf8::cut_chars(i.text, plan::kMaxValueChars));
        }
        // Entered even when no value was found. The warning loop below looks up every field here
        // and relies on that.
        multiple.append(std::string(f.field), json::Value(std::move(values)));
    }

    json::Array writable, multi_writable, warnings;
    for (const FieldEntry &f : kFields) {
        const auto id = field_identity(f.field);
        const bool w = field_writable(items, f.field, id);
        if (w) writable.emplace_back(f.field);
        // Fields without an identity can't be written either but get no warning, since there is no
        // native data that would be at fault.
        if (id && !w) warnings.emplace_back(std::string(f.field) + ": unsupported/over-limit native data; read only");
        if (multiple.find(f.field)->as_array().size() > 1)
            warnings.emplace_back(std::string(f.field) + ": multiple values; use Values to retain every entry");
    }
    for (std::string_view f : media::MULTI_VALUE_FIELDS)
        if (field_writable(items, f, field_identity(f))) multi_writable.emplace_back(f);

    json::Array reserved;
    // Each name is listed in its full and its bare spelling, because a custom edit may use either.
    for (std::string_view n : kReservedNames) {
        reserved.emplace_back("----:com.apple.iTunes:" + std::string(n));
        reserved.emplace_back(n);
    }

    json::Array raw, custom;
    for (std::size_t i = 0; i < items.size() && i < kMaxRawItems; ++i) {
        const IlstItem &item = items[i];
        std::vector<std::string> texts;
        for (const IlstValue &v : item.values)
            if (v.is_text()) texts.push_back(v.text);
        // Judged on the stored values before any cutting, so an item stays editable although the
        // report shows shortened text.
        const bool data_ok = describe_atom_data(item).has_value();
        const std::string native = identity_text(item.identity);
        json::Array shown, types;
        for (std::size_t k = 0; k < texts.size() && k < plan::kMaxValues; ++k)
            shown.emplace_back(utf8::cut_chars(texts[k], kMaxShownChars));
        for (std::size_t k = 0; k < item.values.size() && k < plan::kMaxValues; ++k)
            types.emplace_back(decimal(item.values[k].code()));
        const std::string first = texts.empty() ? std::string() : utf8::cut_chars(texts[0], kMaxShownChars);
        json::Object r;
        r.append("key", json::Value(native));
        r.append("values", json::Value(std::move(shown)));
        r.append("value", json::Value(first));
        r.append("dataTypes", json::Value(std::move(types)));
        r.append("nativeValueCount", json::Value(std::uint64_t{item.values.size()}));
        r.append("readOnly", json::Value(!data_ok));
        raw.emplace_back(std::move(r));

        if (!item.identity.freeform || is_reserved(item.identity)) continue;
        // A name with a colon can't be offered in plain form, as validate_freeform_name would
        // refuse it. Such entries, and those of other namespaces, use the full form as their key,
        // so the reported key can be sent back in a plan.
        const bool plain = item.identity.mean == kDefaultNamespace && item.identity.name.find(':') == std::string::npos;
        const std::string key = plain ? item.identity.name : native;
        json::Array values;
        for (std::size_t k = 0; k < texts.size() && k < plan::kMaxValues; ++k)
            values.emplace_back(utf8::cut_chars(texts[k], plan::kMaxValueChars));
        json::Object c;
        c.append("key", json::Value(key));
        c.append("nativeKey", json::Value(native));
        c.append("value", json::Value(first));
        c.append("values", json::Value(std::move(values)));
        // Read only for either of two reasons: the key wouldn't pass as an edit, for example
        // because of edge spaces, or the values aren't plain text within the limits.
        c.append("readOnly", json::Value(!validate_freeform_name(key) || !data_ok));
        custom.emplace_back(std::move(c));
    }

    json::Array artwork;
    for (const IlstItem &item : items) {
        if (!is_code(item.identity, "covr")) continue;
        std::uint64_t index = 0;
        for (const IlstValue &v : item.values) {
            if (v.kind != Kind::Picture) continue;
            // Tested before adding, so 64 pictures pass and the 65th fails the whole report. An
            // edit that touches the artwork builds this report as well and so meets the same
            // limit.
            if (index == plan::kMaxReportPictures) return std::unexpected("Embedded artwork exceeds 64 pictures");
            artwork.emplace_back(plan::describe_picture(image_mime(v), 0, "", v.bytes, index++));
        }
        // Only the first covr item is reported.
        break;
    }

    json::Object out;
    // Seventeen members are added below; the last place is for sourceReadOnly, which
    // apply_read_only_form adds for marked files.
    out.reserve(18);
    out.append("ok", json::Value(true));
    out.append("format", json::Value("Mp4"));
    out.append("tagType", json::Value("Mp4Ilst"));
    out.append("fields", json::Value(media::read_standard_fields(tag)));
    out.append("multiple", json::Value(std::move(multiple)));
    out.append("writableFields", json::Value(std::move(writable)));
    out.append("multiWritableFields", json::Value(std::move(multi_writable)));
    out.append("customNameStyle", json::Value("mp4"));
    out.append("customNameHint", json::Value("Name or ----:namespace:name (case sensitive)"));
    out.append("reservedCustomNames", json::Value(std::move(reserved)));
    out.append("custom", json::Value(std::move(custom)));
    out.append("customWritable", json::Value(true));
    out.append("customMultiple", json::Value(true));
    out.append("artwork", json::Value(std::move(artwork)));
    out.append("artworkWritable", json::Value(true));
    out.append("raw", json::Value(std::move(raw)));
    out.append("warnings", json::Value(std::move(warnings)));
    return out;
}

// Takes a finished report and overwrites its permissions, leaving the values readable. The names
// must match those describe uses.
void apply_read_only_form(json::Object &report) {
    report.set("writableFields", json::Value(json::Array{}));
    report.set("multiWritableFields", json::Value(json::Array{}));
    report.set("customWritable", json::Value(false));
    report.set("artworkWritable", json::Value(false));
    if (json::Value *w = report.find("warnings"))
        w->as_array().emplace_back("Localized/flagged or unmodeled MP4 child data is read only. Unchanged copies keep "
                                   "exact bytes; editing is unavailable until its preserving adapter exists.");
    report.set("sourceReadOnly", json::Value(true));
}

// ---------------------------------------------------------------- edit

void set_text_values(ItemList &items, const IlstIdentity &id, const std::vector<std::string> &texts) {
    // Clearing first means that an empty list deletes the item. Otherwise the new item goes to the
    // end of the list, so an edited field changes its place, and its values are written as UTF-8
    // even if they were UTF-16 before. Callers therefore skip edits that change nothing.
    remove_all(items, id);
    if (texts.empty()) return;
    IlstItem item{id, {}};
    for (const auto &t : texts) item.values.push_back(IlstValue::utf8(t));
    items.push_back(std::move(item));
}

namespace {

// Accepts "number" or "number/total". For track, "3/12" is stored as 00 00 00 03 00 0C 00 00, and
// 300 puts 01 2C in the number bytes. "3/" and "/12" are refused, because each side that is
// present needs digits. The old item is removed only once the text has passed, and empty text
// deletes it.
Check apply_number(ItemList &items, std::string_view field, const IlstIdentity &id, std::string_view text) {
    if (text.empty()) {
        remove_all(items, id);
        return {};
    }
    const std::size_t slash = text.find('/');
    // Without a slash the position is npos and substr takes the whole text.
    const auto number = parse_u16(text.substr(0, slash));
    if (!number) return std::unexpected("MP4 numeric values must be 0\u201365535");
    std::optional<std::uint16_t> total;
    if (slash != std::string_view::npos) {
        if (field == "bpm") return std::unexpected("BPM cannot have a total");
        total = parse_u16(text.substr(slash + 1));
        if (!total) return std::unexpected("MP4 totals must be 0\u201365535");
    }
    IlstValue v;
    if (field == "bpm") {
        v.kind = Kind::Signed;
        v.width = 2;
        v.number = *number;
    } else {
        v.kind = Kind::Other;
        v.type_code = 0;
        v.bytes = {0, 0, static_cast<std::uint8_t>(*number >> 8), static_cast<std::uint8_t>(*number),
                   static_cast<std::uint8_t>(total.value_or(0) >> 8), static_cast<std::uint8_t>(total.value_or(0)), 0, 0};
    }
    remove_all(items, id);
    items.push_back(IlstItem{id, {std::move(v)}});
    return {};
}

bool is_plan_key(std::string_view key) {
    return plan::is_canonical_field(key) || key == plan::kValuesKey || key == plan::kCustomKey ||
           key == plan::kArtworkKey;
}

// Applies single fields, then value lists, then custom names, then artwork, and stops at the first
// error. The items may be half changed by then; inspect_or_edit works on its own copy and returns
// before anything is written.
Check apply_plan(ItemList &items, const json::Object &plan) {
    // Taken before the first change, so each field is compared with what the file held and not
    // with the result of an earlier edit.
    const json::Object current = media::read_standard_fields(generic_form(items));
    auto values = plan::get_reserved_object(plan, plan::kValuesKey);
    if (!values) return std::unexpected(values.error());
    auto custom = plan::get_reserved_object(plan, plan::kCustomKey);
    if (!custom) return std::unexpected(custom.error());

    for (const FieldEntry &f : kFields) {
        // A list for the same field wins, and the single string is ignored without being checked.
        if (*values && (*values)->contains(f.field)) continue;
        const json::Value *v = plan.find(f.field);
        if (!v) continue;
        const auto text = v->if_string();
        if (!text) return std::unexpected("Fields must be strings");
        // Comes before the writability test on purpose: a plan may send back all reported fields,
        // and those left as they were pass even if their native data is read only. It also keeps a
        // field with several values from being cut down to the one that is shown.
        if (const json::Value *now = current.find(f.field); now && now->as_string() == *text) continue;
        if (text->size() > kMaxFieldBytes || text->find('\0') != std::string::npos)
            return std::unexpected("Invalid metadata field");
        const auto id = field_identity(f.field);
        if (!field_writable(items, f.field, id))
            return std::unexpected(std::string(f.field) + " has unsupported data; original preserved");
        if (f.field == "bpm" || f.field == "track" || f.field == "disc") {
            if (auto r = apply_number(items, f.field, *id, *text); !r) return r;
        } else {
            set_text_values(items, *id, text->empty() ? std::vector<std::string>{} : std::vector<std::string>{std::string(*text)});
        }
    }

    if (*values) {
        for (const json::Member &m : **values) {
            if (std::find(media::MULTI_VALUE_FIELDS.begin(), media::MULTI_VALUE_FIELDS.end(), m.key) ==
                media::MULTI_VALUE_FIELDS.end())
                return std::unexpected("Unknown multiple-value field");
            auto list = plan::parse_value_list(m.value);
            if (!list) return std::unexpected(list.error());
            const auto id = field_identity(m.key);
            // This is false for a missing identity too, so *id below has a value.
            if (!field_writable(items, m.key, id)) return std::unexpected("Multiple-value field contains unsupported data");
            if (const IlstItem *item = find_item(items, *id)) {
                auto now = describe_atom_data(*item);
                // An equal list leaves the item alone, with its place in the file and its text
                // encoding.
                if (now && *now == *list) continue;
            }
            set_text_values(items, *id, *list);
        }
    }

    if (*custom) {
        if ((*custom)->size() > kMaxCustomEdits) return std::unexpected("At most 128 custom edits are supported");
        std::vector<std::string> seen;
        for (const json::Member &m : **custom) {
            auto id = validate_freeform_name(m.key);
            if (!id) return std::unexpected(id.error());
            std::string text = identity_text(*id);
            // Compares the resolved identities, so a plain name and its full spelling count as the
            // same item even though their JSON keys differ.
            if (std::find(seen.begin(), seen.end(), text) != seen.end())
                return std::unexpected("Duplicate MP4 custom identity");
            seen.push_back(std::move(text));
            auto list = plan::parse_value_list(m.value);
            if (!list) return std::unexpected(list.error());
            if (const IlstItem *item = find_item(items, *id)) {
                auto now = describe_atom_data(*item);
                if (!now) return std::unexpected(now.error());
                if (*now == *list) continue;
            }
            set_text_values(items, *id, *list);
        }
    }

    if (const json::Value *art = plan.find(plan::kArtworkKey)) {
        auto report = describe(items);
        if (!report) return std::unexpected(report.error());
        // Compares with the artwork as the report describes it, so sending the reported list back
        // unchanged is no edit and leaves the covers alone.
        if (*art == *report->find("artwork")) return {};
        const json::Array *list = art->if_array();
        if (!list) return std::unexpected("Artwork must be an array");
        if (list->size() > plan::kMaxReportPictures) return std::unexpected("At most 64 pictures are supported");
        // The list replaces all covers together, and the old ones go only after each new entry has
        // passed. An empty array therefore removes the artwork.
        IlstItem covr{IlstIdentity::of_code("covr"), {}};
        for (const json::Value &e : *list) {
            auto pic = plan::parse_picture_edit(e);
            if (!pic) return std::unexpected(pic.error());
            if (pic->type != 0 || !pic->description.empty())
                return std::unexpected("MP4 pictures have no type or description; use Other and an empty description");
            IlstValue v;
            v.kind = Kind::Picture;
            // Fills v.mime only for a type without a kind of its own.
            v.image = image_kind_of_mime(pic->mime, v.mime);
            v.bytes = std::move(pic->image);
            covr.values.push_back(std::move(v));
        }
        remove_all(items, covr.identity);
        if (!covr.values.empty()) items.push_back(std::move(covr));
    }
    return {};
}

} // namespace

Result<json::Object> inspect_or_edit(stream::CallerStream &s, const json::Value *plan_value) {
    auto length = stream::length(s);
    if (!length) return std::unexpected(std::string(stream::kFailedOrCancelled));
    WalkState walk;
    // Reads the structure from the top of the file. Its errors end the call for plain inspection
    // as well as for edits.
    if (auto r = parse_metadata_box(s, 0, *length, 0, walk); !r) return std::unexpected(r.error());
    // The walk has the ilst's bytes already: the items come from them.
    if (!walk.moov_found) return std::unexpected(std::string(kParseFailed));
    auto items = parse_items(walk.ilst_content);
    if (!items) return std::unexpected(items.error());
    if (auto r = check_metadata_bounds(*items); !r) return std::unexpected(r.error());

    if (plan_value) {
        const ItemList before = *items;
        const json::Object *plan = plan_value->if_object();
        if (!plan) return std::unexpected("Edits must be an object");
        // All keys are checked before the first edit, so a misspelt field fails the plan and isn't
        // silently ignored.
        for (const json::Member &m : *plan)
            if (!is_plan_key(m.key)) return std::unexpected("Unknown metadata field");
        if (auto r = apply_plan(*items, *plan); !r) return std::unexpected(r.error());
        if (auto r = check_metadata_bounds(*items); !r) return std::unexpected(r.error());
        if (*items != before) {
            // Refused here and not earlier, so a plan that changes nothing still gets its report
            // on a marked file. Writing would drop the very data the walk marked.
            if (walk.flagged)
                return std::unexpected(
                    "MP4 locale/flags or unmodeled child data require a preserving adapter; original retained");
            Bytes content;
            for (const IlstItem &item : copy_items(*items)) {
                const Bytes b = render_item(item);
                content.insert(content.end(), b.begin(), b.end());
            }
            // The 8 is the header of the ilst box itself. The walk applies the same limit with the
            // header included, so a larger list couldn't be opened again.
            if (content.size() + 8 > kMaxIlstBytes) return std::unexpected(std::string(mp4_boxes::kWriteFailed));
            auto layout = mp4_boxes::locate(s);
            if (!layout) return std::unexpected(layout.error());
            if (auto r = mp4_boxes::save_ilst(s, *layout, mp4_boxes::make_box("ilst", content)); !r)
                return std::unexpected(r.error());
            // The stream has already been changed at this point. An error from here on leaves it
            // modified, and the caller has to discard it.
            auto back = read_item_list(s);
            if (!back) return std::unexpected(back.error());
            if (*back != *items)
                return std::unexpected("MP4 native atom readback mismatch; staged stream must not be published");
            *items = std::move(*back);
        }
    }
    auto report = describe(*items);
    if (!report) return std::unexpected(report.error());
    // After a save this can't apply, since a marked file was refused before writing.
    if (walk.flagged) apply_read_only_form(*report);
    return report;
}

} // namespace ilst
