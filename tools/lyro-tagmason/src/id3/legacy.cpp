/*
 * Turns a leading ID3v2.2, 2.3 or 2.4 tag into plain frames for a 2.3 or 2.4 target and records
 * what was changed on the way. parse_legacy_tag does the strict reading, and both the report and
 * the plan start from its LegacyTag, whose frames, source IDs and notes share one index. A plan
 * first takes the two structural decisions out of the request, hands the rest to the compatibility
 * planner, then annotates the reply and, if asked, appends the source tag as a private frame. The
 * exported entry at the end chooses between report and plan and keeps nothing between calls.
 */
#include "id3/legacy.h"

#include "core/bytes.h"
#include "core/capi.h"
#include "id3/compat.h"
#include "id3/compat_plan.h"
#include "id3/rich.h"
#include "core/structured.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace legacy {

namespace {

using lib::kFooterBytes;
using lib::kHeaderBytes;

// Tag header flags.
constexpr std::uint8_t kTagUnsync = 0x80;
// Honoured for v2.3 and v2.4 only; ID3v2.2 gives this bit another meaning, so the parser does not
// look for an extended header there.
constexpr std::uint8_t kTagExtended = 0x40;
constexpr std::uint8_t kTagExperimental = 0x20;
constexpr std::uint8_t kTagFooter = 0x10;

bool is_id_char(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The number is the zero-based position of the frame in the tag, the same index that the planner
// rows use.
std::string frame_note(std::size_t n, std::string_view what) {
    return "Frame " + std::to_string(n) + std::string(what);
}

struct V22Mapping {
    const char *from;
    const char *to;
};

// The targets are v2.3 names (TYER, TDAT, IPLS, RVAD), because a v2.2 tag is converted to version
// 3. The lookup is a linear scan, so the order of entries carries no meaning.
constexpr V22Mapping kV22Ids[] = {
    {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"ETC", "ETCO"}, {"EQU", "EQUA"},
    {"GEO", "GEOB"}, {"IPL", "IPLS"}, {"LNK", "LINK"}, {"MCI", "MCDI"}, {"MLL", "MLLT"}, {"PIC", "APIC"},
    {"POP", "POPM"}, {"REV", "RVRB"}, {"RVA", "RVAD"}, {"SLT", "SYLT"}, {"STC", "SYTC"}, {"TAL", "TALB"},
    {"TBP", "TBPM"}, {"TCM", "TCOM"}, {"TCO", "TCON"}, {"TCR", "TCOP"}, {"TDA", "TDAT"}, {"TDY", "TDLY"},
    {"TEN", "TENC"}, {"TFT", "TFLT"}, {"TIM", "TIME"}, {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TLE", "TLEN"},
    {"TMT", "TMED"}, {"TOA", "TOPE"}, {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TOT", "TOAL"},
    {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPA", "TPOS"}, {"TPB", "TPUB"},
    {"TRC", "TSRC"}, {"TRD", "TRDA"}, {"TRK", "TRCK"}, {"TSI", "TSIZ"}, {"TSS", "TSSE"}, {"TT1", "TIT1"},
    {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TXT", "TEXT"}, {"TXX", "TXXX"}, {"TYE", "TYER"}, {"UFI", "UFID"},
    {"ULT", "USLT"}, {"WAF", "WOAF"}, {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"},
    {"WPB", "WPUB"}, {"WXX", "WXXX"},
};
static_assert(std::size(kV22Ids) == 62);

// An ID3v2.2 picture names its format in three letters; the APIC layout
// needs a MIME type. Unknown formats stay as they are.
std::optional<Bytes> picture_as_apic(ByteView body) {
    // Byte 0 is the text encoding and bytes 1 to 3 the format, so the body must hold at least four
    // bytes; parse_legacy_tag checks this before the call.
    const std::string_view format(reinterpret_cast<const char *>(body.data()) + 1, 3);
    std::string_view mime;
    if (format == "PNG") mime = "image/png";
    else if (format == "JPG") mime = "image/jpeg";
    else if (format == "-->") mime = "-->";
    else return std::nullopt;
    // Only the format field changes: 00 "PNG" 03 ... becomes 00 "image/png" 00 03 .... The picture
    // type, description and data after it have the same layout in both versions and are copied as
    // they are.
    Bytes out;
    out.reserve(body.size() + mime.size());
    out.push_back(body[0]);
    out.insert(out.end(), mime.begin(), mime.end());
    out.push_back(0);
    out.insert(out.end(), body.begin() + 4, body.end());
    return out;
}

// Which bits of a frame's two flag bytes matter in a given version. A mask of 0 never matches the
// format byte, so the parser can test each mask without asking for the version; v2.2 frames, which
// have no flags, use the all-zero value.
struct FrameFlags {
    bool reserved;
    bool compressed_or_encrypted;
    std::uint8_t grouping; // bit in the format byte, 0 when the version has none
    std::uint8_t unsync;
    std::uint8_t length_indicator;
};

// Version 3 keeps its format flags in the top three bits: 0xC0 for compression and encryption,
// 0x20 for grouping. Every other version is read as v2.4, where unsynchronisation (0x02) and the
// length indicator (0x01) exist too. Bits outside the defined ones count as reserved and make the
// parser reject the tag.
FrameFlags frame_flags(std::uint8_t version, std::uint8_t status, std::uint8_t format) {
    if (version == 3)
        return {(status & 0x1F) != 0 || (format & 0x1F) != 0, (format & 0xC0) != 0, 0x20, 0, 0};
    return {(status & 0x8F) != 0 || (format & 0xB0) != 0, (format & 0x0C) != 0, 0x40, 0x02, 0x01};
}

// Stores the text of the first plain, description-less comment, as the
// ordinary reader would.
void fill_comment(LegacyTag &out) {
    for (const lib::Id3Frame &f : out.tag.frames) {
        // Any flag still set rules a frame out, status bits included. Grouping, unsynchronisation
        // and length indicator bits were cleared when their data was decoded, so a frame that had
        // only those still qualifies.
        if (f.id != "COMM" || f.flags[0] != 0 || f.flags[1] != 0) continue;
        auto parts = lib::split_comment_frame(lib::view(f.body));
        if (!parts) continue;
        const std::uint8_t encoding = f.body[0];
        auto description = lib::decode_text_value(parts->description, encoding, parts->description);
        // A description that fails to decode is passed over like a non-empty one: the comment
        // field is a convenience, and a bad comment must not fail the whole tag.
        if (!description || !description->empty()) continue;
        auto text = lib::decode_text_value(parts->text, encoding, parts->description);
        if (!text) continue;
        out.tag.fields.set("comment", std::move(*text));
        return;
    }
}

} // namespace

// Unknown identifiers yield nothing, and the caller then prefixes a Z: "CRM" is not in the table
// and becomes "ZCRM", which keeps the frame under a four-character experimental ID.
std::optional<std::string> map_v22_frame_id(std::string_view id) {
    for (const V22Mapping &m : kV22Ids)
        if (id == m.from) return std::string(m.to);
    return std::nullopt;
}

Bytes build_frame_bytes(std::string_view id, ByteView body, std::uint8_t status, std::uint8_t format,
                        std::uint8_t target_version) {
    return compat::serialize_frame(id, body, {status, format}, target_version);
}

std::uint32_t crc32(ByteView bytes) {
    // The leading :: is needed. Inside this namespace a plain crc32 would name the function being
    // defined instead of zlib's.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // zlib takes at most a uInt at a time.
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1u << 30);
        crc = ::crc32(crc, bytes.data() + at, static_cast<uInt>(n));
        at += n;
    }
    return static_cast<std::uint32_t>(crc);
}

// Drops the 00 that follows an FF and fails on data that a correct encoder could not have
// produced. FF 00 E0 becomes FF E0 and FF 00 00 becomes FF 00. An FF at the very end, or one
// followed by 01 to DF, is kept unchanged.
Result<Bytes> remove_unsynchronization(ByteView in) {
    Bytes out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        out.push_back(in[i]);
        if (in[i] != 0xFF || i + 1 >= in.size()) continue;
        const std::uint8_t next = in[i + 1];
        if (next == 0x00) {
            // FF 00 X: an encoder escapes only before 00 or a sync byte, so
            // anything else means the data was never unsynchronised.
            if (i + 2 < in.size() && in[i + 2] != 0x00 && in[i + 2] < 0xE0)
                return std::unexpected("Ambiguous unsynchronization escape");
            // Skips only the inserted 00. The byte after it is examined afresh, so FF 00 FF 00 00
            // decodes to FF FF 00.
            ++i;
        } else if (next >= 0xE0) {
            return std::unexpected("Unescaped synchronization in flagged ID3 data");
        }
    }
    return out;
}

// Validates the extended header and returns how many bytes of the body it takes, so that frame
// parsing can start behind it. The declared padding and CRC are only collected here;
// parse_legacy_tag can compare them once it knows where the frames end.
Result<ExtendedHeader> review_extended_header(ByteView body, std::uint8_t source_version, bool present) {
    ExtendedHeader ext;
    if (!present) return ext;
    if (body.size() < 6) return std::unexpected("Truncated extended header");
    ext.notes.emplace_back("Extended header is removed from the ordinary target");
    if (source_version == 3) {
        // The v2.3 size is a plain integer that leaves out its own four bytes. It is 6 (flags and
        // padding size) or 10 (with a CRC), so the header takes 10 or 14 bytes, and the CRC flag
        // must agree with the size.
        const std::uint32_t size = bytes::be32(body.data());
        if ((size != 6 && size != 10) || std::uint64_t(size) + 4 > body.size())
            return std::unexpected("Invalid v2.3 extended header size");
        const bool crc_flag = (body[4] & 0x80) != 0;
        if ((body[4] & 0x7F) != 0 || body[5] != 0 || crc_flag != (size == 10))
            return std::unexpected("Invalid v2.3 extended flags/CRC");
        ext.padding = bytes::be32(body, 6);
        if (crc_flag) ext.crc = bytes::be32(body, 10);
        ext.length = size + 4;
        return ext;
    }

    // The v2.4 size is syncsafe and, unlike in v2.3, counts itself. The smallest value is
    // therefore 6: four size bytes, a flag byte count that must be 1, and the flags.
    auto size_or = lib::decode_syncsafe(body.first(4));
    if (!size_or) return std::unexpected(std::move(size_or.error()));
    const std::size_t size = *size_or;
    const std::uint8_t flags = body[5];
    if (size < 6 || size > body.size() || body[4] != 1 || (flags & ~0x70) != 0)
        return std::unexpected("Invalid v2.4 extended header");
    std::size_t at = 6;
    struct FlagData {
        std::uint8_t bit;
        std::size_t length;
    };
    // Flag data follows in the order of the bits from high to low, each with a length byte in
    // front, so the list order must stay. With CRC and restrictions set, the header is 6 + (1 + 5)
    // + (1 + 1) = 14 bytes long.
    for (const FlagData fd : {FlagData{0x40, 0}, FlagData{0x20, 5}, FlagData{0x10, 1}}) {
        if (!(flags & fd.bit)) continue;
        if (at >= size || body[at] != fd.length || at + 1 + fd.length > size)
            return std::unexpected("Invalid extended flag data");
        const ByteView data = body.subspan(at + 1, fd.length);
        if (fd.bit == 0x20) {
            // Five syncsafe bytes carry 35 bits. Holding the first to 0x0F leaves 4 + 28 = 32, so
            // the shifts below lose nothing.
            if (data[0] > 0x0F || std::any_of(data.begin() + 1, data.end(), [](std::uint8_t b) { return b >= 0x80; }))
                return std::unexpected("Invalid syncsafe CRC");
            std::uint32_t crc = 0;
            for (std::uint8_t b : data) crc = (crc << 7) | b;
            ext.crc = crc;
        } else if (fd.bit == 0x10) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", unsigned{data[0]});
            ext.notes.push_back(std::string("Target removes original tag restrictions 0x") + hex);
        }
        at += 1 + fd.length;
    }
    if (at != size) return std::unexpected("Unexpected extended-header data");
    // Tested last, so a malformed header is reported as such before the update flag is. An update
    // tag changes an earlier tag and cannot be converted on its own.
    if (flags & 0x40) return std::unexpected("Update tags require complete multi-tag resolution before conversion");
    ext.length = size;
    return ext;
}

// Reads the tag in layers: header and footer, whole-tag unsynchronisation, extended header,
// frames, then the checks that need the padding position. The first violation fails the whole tag,
// and no partial result is returned. Bytes behind the tag are accepted and ignored.
Result<LegacyTag> parse_legacy_tag(ByteView bytes) {
    auto probed = lib::parse_id3v2_header_strict(bytes);
    if (!probed) return std::unexpected(std::move(probed.error()));
    if (!probed->has_value()) return std::unexpected("Legacy review requires a leading ID3 tag");
    const std::uint64_t tag_length = **probed;
    if (bytes.size() < tag_length) return std::unexpected("Truncated ID3 container");
    const std::uint8_t version = bytes[3];
    const std::uint8_t flags = bytes[5];
    auto body_size = lib::decode_syncsafe(bytes.subspan(6, 4));
    if (!body_size) return std::unexpected(std::move(body_size.error()));

    LegacyTag out;
    out.source_version = version;
    out.source_flags = flags;
    // Only v2.2 changes version; v2.3 and v2.4 tags are normalised within their own.
    const std::uint8_t target = version == 2 ? 3 : version;

    if (flags & kTagExperimental) out.tag_notes.emplace_back("Experimental tag indicator is cleared in the ordinary target");
    if (version == 2) out.tag_notes.emplace_back("ID3v2.2 frame identifiers/layout are converted to the target version");
    if (version == 4 && (flags & kTagFooter)) {
        // The footer repeats the header with "3DI" in place of "ID3", so everything from the
        // version byte on must be identical.
        const ByteView footer = bytes.subspan(kHeaderBytes + *body_size, kFooterBytes);
        if (footer[0] != '3' || footer[1] != 'D' || footer[2] != 'I' ||
            !std::equal(footer.begin() + 3, footer.end(), bytes.begin() + 3))
            return std::unexpected("ID3 footer does not match the header");
        out.tag_notes.emplace_back("Matching v2.4 footer is removed from the ordinary target");
    }

    ByteView body = bytes.subspan(kHeaderBytes, *body_size);
    // Declared outside the branch because body becomes a view of it and is used until the end of
    // the function.
    Bytes decoded_body;
    // Before v2.4 the scheme covers the whole body, extended header included, and sizes count
    // decoded bytes, so it must be undone before anything is measured. In v2.4 frame sizes count
    // the encoded bytes, and each frame is decoded after it has been cut out.
    if (version != 4 && (flags & kTagUnsync)) {
        auto decoded = remove_unsynchronization(body);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        decoded_body = std::move(*decoded);
        body = lib::view(decoded_body);
        out.tag_notes.emplace_back("Whole-tag unsynchronization is decoded before frame parsing");
    }
    auto ext = review_extended_header(body, version, version != 2 && (flags & kTagExtended));
    if (!ext) return std::unexpected(std::move(ext.error()));
    out.tag_notes.insert(out.tag_notes.end(), ext->notes.begin(), ext->notes.end());

    const std::size_t id_length = version == 2 ? 3 : 4;
    const std::size_t frame_header = version == 2 ? 6 : 10;
    std::size_t at = ext->length;
    std::size_t padding_start = body.size();
    while (at < body.size()) {
        // A zero where an identifier should start means padding, and everything after it must be
        // zero too. Without padding, padding_start stays at the end of the body and the padding
        // length comes out as 0.
        if (body[at] == 0) {
            if (std::any_of(body.begin() + static_cast<std::ptrdiff_t>(at), body.end(),
                            [](std::uint8_t b) { return b != 0; }))
                return std::unexpected("Nonzero ID3 padding");
            padding_start = at;
            break;
        }
        const std::size_t left = body.size() - at;
        if (left < frame_header) return std::unexpected("Truncated frame header");
        const ByteView head = body.subspan(at, frame_header);
        if (!std::all_of(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(id_length), is_id_char))
            return std::unexpected("Invalid frame identifier");
        const std::string source_id(reinterpret_cast<const char *>(head.data()), id_length);
        std::uint32_t size = 0;
        if (version == 2) {
            size = bytes::be24(head, 3);
        } else if (version == 3) {
            size = bytes::be32(head, 4);
        } else {
            auto s = lib::decode_syncsafe(head.subspan(4, 4));
            if (!s) return std::unexpected(std::move(s.error()));
            size = *s;
        }
        // The subtraction cannot wrap, since left was checked against the frame header above.
        // Empty frames are refused as well.
        if (size == 0 || size > left - frame_header) return std::unexpected("Invalid/truncated legacy frame");
        const std::size_t n = out.tag.frames.size();

        std::uint8_t status = version == 2 ? 0 : head[8];
        std::uint8_t format = version == 2 ? 0 : head[9];
        FrameFlags ff{};
        if (version != 2) {
            ff = frame_flags(version, status, format);
            if (ff.reserved) return std::unexpected("Reserved frame flags");
        }
        Bytes frame_body(body.begin() + static_cast<std::ptrdiff_t>(at + frame_header),
                         body.begin() + static_cast<std::ptrdiff_t>(at + frame_header + size));
        std::vector<std::string> notes;

        // In v2.4 either the tag flag or the frame's own flag calls for decoding. This is the
        // outermost layer, so it comes off before the other flags are considered, for compressed
        // and encrypted frames too. The bit is then cleared so that the rebuilt frame does not
        // claim an encoding its body no longer has.
        if (version == 4 && ((flags & kTagUnsync) || (format & ff.unsync))) {
            auto decoded = remove_unsynchronization(lib::view(frame_body));
            if (!decoded) return std::unexpected(std::move(decoded.error()));
            frame_body = std::move(*decoded);
            notes.push_back(frame_note(n, " unsynchronization is decoded"));
            format &= static_cast<std::uint8_t>(~ff.unsync);
        }
        std::string id = source_id;
        if (ff.compressed_or_encrypted) {
            // The body cannot be read without its scheme: it travels unchanged.
            notes.push_back(frame_note(n, " is compressed/encrypted; archive or discard is required"));
        } else {
            // The order follows the layout: the group byte comes first, then the four-byte length.
            // With both flags set, 05 00 00 00 03 and three data bytes shrink to the three data
            // bytes, and the declared 3 is compared with what is left after both removals.
            if (format & ff.grouping) {
                if (frame_body.empty()) return std::unexpected("Missing grouping identity");
                const unsigned group = frame_body.front();
                frame_body.erase(frame_body.begin());
                notes.push_back(frame_note(n, " grouping identity " + std::to_string(group) + " is removed"));
                format &= static_cast<std::uint8_t>(~ff.grouping);
            }
            if (format & ff.length_indicator) {
                if (frame_body.size() < 4) return std::unexpected("Missing data length indicator");
                auto declared = lib::decode_syncsafe(lib::ByteView(frame_body).first(4));
                if (!declared) return std::unexpected(std::move(declared.error()));
                frame_body.erase(frame_body.begin(), frame_body.begin() + 4);
                if (frame_body.size() != *declared) return std::unexpected("Data length indicator mismatch");
                notes.push_back(frame_note(n, " validated data length indicator is removed"));
                format &= static_cast<std::uint8_t>(~ff.length_indicator);
            }
            if (version == 2) {
                id = map_v22_frame_id(source_id).value_or("Z" + source_id);
                if (source_id == "PIC") {
                    // picture_as_apic reads bytes 1 to 3 and copies from byte 4 on, so anything
                    // shorter is stopped here. When it does not know the format, the frame is
                    // named APIC but keeps its v2.2 body.
                    if (frame_body.size() <= 4) return std::unexpected("Truncated v2.2 picture header");
                    if (auto apic = picture_as_apic(lib::view(frame_body))) frame_body = std::move(*apic);
                    else status = 0x80; // discard when the tag is altered
                }
            }
        }

        // Exactly kMaxFrames frames are accepted; the next one fails. It is parsed first, so a
        // defect in that frame is reported instead of the limit.
        if (n == lib::kMaxFrames) return std::unexpected("Too many ID3 frames");
        lib::Id3Frame frame;
        frame.id = id;
        // Must come before the body is moved away below. raw is the complete frame in the target
        // version's layout, while body holds the content alone.
        frame.raw = build_frame_bytes(id, lib::view(frame_body), status, format, target);
        frame.body = std::move(frame_body);
        frame.flags = {status, format};
        out.tag.frames.push_back(std::move(frame));
        // The ID as written in the source, not the mapped one. These pushes must stay together:
        // the reply annotations look up IDs and notes by frame index.
        out.source_frame_ids.push_back(source_id);
        out.frame_notes.push_back(std::move(notes));
        // Advances by the size in the source, not by the length of the decoded body, which may be
        // shorter.
        at += frame_header + size;
    }

    const std::size_t padding = body.size() - padding_start;
    if (ext->padding && *ext->padding != padding) return std::unexpected("Extended-header padding mismatch");
    if (version == 4 && (flags & kTagFooter) && padding > 0)
        return std::unexpected("Footer tags cannot contain padding");
    if (ext->crc) {
        // The covered range starts behind the extended header. In v2.3 it stops before the
        // padding; in v2.4 it includes the padding. For v2.3 these are the decoded bytes, for v2.4
        // the bytes as stored.
        const std::size_t end = version == 3 ? padding_start : body.size();
        const ByteView covered = body.subspan(ext->length, end - ext->length);
        if (crc32(covered) != *ext->crc) return std::unexpected("Extended-header CRC mismatch");
        out.tag_notes.emplace_back("Extended-header CRC validated; target omits the source CRC");
    }

    fill_comment(out);
    // An exact copy of the original bytes, footer included when the header length covers it. The
    // archive is built from this, since the frames above have already been altered.
    out.source_bytes.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(tag_length));
    out.tag.size = tag_length;
    out.tag.version = target;
    return out;
}

namespace {

json::Array strings(std::span<const std::string> list) {
    json::Array out;
    out.reserve(list.size());
    for (const std::string &s : list) out.emplace_back(s);
    return out;
}

// Source IDs and notes of frames [first, first + 512).
json::Array id_page(const LegacyTag &tag, std::size_t first) {
    const std::size_t n = tag.source_frame_ids.size();
    // Guards the subtraction below, and makes a page behind the last frame an empty list instead
    // of an error.
    if (first >= n) return {};
    const std::size_t count = std::min(kMaxReportedFrames, n - first);
    return strings(std::span(tag.source_frame_ids).subspan(first, count));
}

json::Array notes_page(const LegacyTag &tag) {
    json::Array out;
    const std::size_t count = std::min(kMaxReportedFrames, tag.frame_notes.size());
    for (std::size_t i = 0; i < count; ++i) out.emplace_back(strings(tag.frame_notes[i]));
    return out;
}

// Adds source ID and notes to each planner row in place. The rows were planned from this same tag,
// so a missing or out-of-range index is an internal failure and not an input error. The code after
// each check relies on that call not returning.
void annotate_rows(json::Value *rows, const LegacyTag &tag) {
    if (!rows || !rows->is_array()) capi::internal_failure("planner reply lacks its rows");
    for (json::Value &row : rows->as_array()) {
        json::Object *o = row.if_object();
        if (!o) capi::internal_failure("planner row is not an object");
        const json::Value *index = o->find("index");
        const auto i = index ? index->integer_u64() : std::nullopt;
        if (!i || *i >= tag.source_frame_ids.size()) capi::internal_failure("planner row names no frame");
        const auto at = static_cast<std::size_t>(*i);
        o->set("sourceFrame", tag.source_frame_ids[at]);
        o->set("normalization", strings(tag.frame_notes[at]));
        const json::Value *action = o->find("action");
        if (action && action->is_string() && action->as_string() == "archive")
            o->set("note", "Normalized frame archived privately; exact input bytes require the complete source archive");
    }
}

} // namespace

// Marks the report as read-only: the lists of writable fields are emptied and each artwork entry
// is flagged, because a legacy tag has to be converted before it can be edited.
void annotate_report(json::Object &report, const LegacyTag &tag) {
    report.set("sourceVersion", unsigned{tag.source_version});
    report.set("sourceFlags", unsigned{tag.source_flags});
    report.set("normalizationNotes", strings(tag.tag_notes));
    report.set("requiresConversion", true);
    json::Array artwork;
    if (const json::Value *a = report.find("artwork"); a && a->is_array()) artwork = a->as_array();
    for (json::Value &entry : artwork)
        if (json::Object *o = entry.if_object()) o->set("readOnly", true);
    report.set("artwork", std::move(artwork));
    report.set("writableFields", json::Array());
    report.set("multiWritableFields", json::Array());
    report.set("customWritable", false);
    report.set("artworkWritable", false);
    report.set("sourceFrameIds", id_page(tag, 0));
    report.set("frameNormalization", notes_page(tag));
}

// Takes the two structural keys out of the plan, so the compatibility planner never sees them. An
// absent archiveSource stays unset, which is different from false: it means that no decision was
// made.
Result<StructuralDecisions> take_decisions(json::Object &plan) {
    StructuralDecisions d;
    if (const json::Value *v = plan.find("normalize")) {
        if (!v->is_bool()) return std::unexpected("Normalize must be a boolean");
        d.normalize = v->as_bool();
    }
    if (const json::Value *v = plan.find("archiveSource")) {
        if (!v->is_bool()) return std::unexpected("ArchiveSource must be a boolean");
        d.archive_source = v->as_bool();
    }
    plan.erase("normalize");
    plan.erase("archiveSource");
    return d;
}

void annotate_plan_reply(json::Object &reply, Bytes &output, const LegacyTag &tag,
                         const StructuralDecisions &decisions) {
    const json::Value *page = reply.find("page");
    const auto p = page ? page->integer_u64() : std::nullopt;
    if (!p || !reply.contains("ready") || !reply.contains("target") || !reply.contains("targetVersion"))
        capi::internal_failure("planner reply lacks its keys");
    reply.set("sourceVersion", unsigned{tag.source_version});
    reply.set("sourceFlags", unsigned{tag.source_flags});
    reply.set("sourceBytes", std::uint64_t{tag.source_bytes.size()});
    reply.set("normalizationNotes", strings(tag.tag_notes));
    // Saturates instead of wrapping, so a huge page number gives an empty list and not the IDs of
    // some early page. With 512 frames to a page, page 2 starts at frame 1024.
    const std::uint64_t first = *p > (~std::uint64_t{0}) / kMaxReportedFrames ? ~std::uint64_t{0} : *p * kMaxReportedFrames;
    reply.set("sourceFrameIds", first >= tag.source_frame_ids.size() ? json::Array() : id_page(tag, static_cast<std::size_t>(first)));
    annotate_rows(reply.find("changes"), tag);
    annotate_rows(reply.find("issues"), tag);
    reply.set("normalizeAcknowledged", decisions.normalize);
    reply.set("sourceArchiveDecision",
              decisions.archive_source ? json::Value(*decisions.archive_source) : json::Value(nullptr));
    reply.set("sourceArchiveScope", "Complete original leading tag bytes only; audio/trailers are not included. "
                                    "Private archive is not player-readable.");
    reply.set("structuralUnresolved", decisions.unresolved());
    // An open decision overrides the planner's own verdict. The output is cleared along with the
    // target, so that no converted bytes leave with a reply that is not ready.
    if (decisions.unresolved() > 0) {
        reply.set("ready", false);
        reply.set("target", nullptr);
        output.clear();
    }
}

// A PRIV body is an owner text ended by a zero byte, then free data. Here the data is the magic
// followed by the unchanged source tag.
Bytes build_source_archive_frame(ByteView source_tag, std::uint8_t target_version) {
    Bytes body;
    body.reserve(kSourceArchiveOwner.size() + 1 + kSourceArchiveMagic.size() + source_tag.size());
    body.insert(body.end(), kSourceArchiveOwner.begin(), kSourceArchiveOwner.end());
    body.push_back(0);
    body.insert(body.end(), kSourceArchiveMagic.begin(), kSourceArchiveMagic.end());
    body.insert(body.end(), source_tag.begin(), source_tag.end());
    return build_frame_bytes("PRIV", lib::view(body), 0, 0, target_version);
}

Result<Bytes> append_source_archive(ByteView converted, ByteView source_tag, std::uint8_t target_version) {
    if (converted.size() < kHeaderBytes) capi::internal_failure("converted tag without a header");
    // The size a tag header states leaves out the header itself, hence the subtraction. It is
    // computed in 64 bits and checked before any copying, which also keeps the later cast to 32
    // bits within range.
    const std::uint64_t new_size = std::uint64_t{converted.size()} - kHeaderBytes + lib::kFrameHeaderBytes +
                                   kSourceArchiveOwner.size() + 1 + kSourceArchiveMagic.size() + source_tag.size();
    if (new_size > kMaxTargetTagBytes)
        return std::unexpected("Original-tag archive would exceed the 16 MiB target bound; explicitly omit the "
                               "archive or reduce other output");
    Bytes out(converted.begin(), converted.end());
    const Bytes frame = build_source_archive_frame(source_tag, target_version);
    // The converted tag must end with its last frame. Behind padding, the archive would be read as
    // nonzero padding and the tag rejected.
    out.insert(out.end(), frame.begin(), frame.end());
    const auto size = lib::encode_syncsafe(static_cast<std::uint32_t>(new_size));
    // Bytes 6 to 9 of the header hold the size, which must now cover the added frame. A size of
    // 300, for example, is written as 00 00 02 2C.
    std::copy(size.begin(), size.end(), out.begin() + 6);
    return out;
}

Result<json::Object> report_legacy_tag(ByteView bytes) {
    auto parsed = parse_legacy_tag(bytes);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    json::Object report = rich::inspect_tag(parsed->tag);
    annotate_report(report, *parsed);
    return report;
}

Result<NormalizationPlan> plan_legacy_normalization(ByteView bytes, const json::Object &plan) {
    auto parsed = parse_legacy_tag(bytes);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // Works on a copy, since take_decisions erases keys and the caller's plan is const.
    json::Object options = plan;
    auto decisions = take_decisions(options);
    if (!decisions) return std::unexpected(std::move(decisions.error()));
    auto planned = compat::plan_compatibility(parsed->tag, options);
    if (!planned) return std::unexpected(std::move(planned.error()));

    NormalizationPlan result{std::move(planned->reply), std::move(planned->output)};
    json::Object &reply = result.reply;
    annotate_plan_reply(reply, result.output, *parsed, *decisions);
    const json::Value *ready = reply.find("ready");
    if (!ready || !ready->is_bool()) capi::internal_failure("planner reply without readiness");
    // Without a ready plan or an explicit yes to archiving, the work ends here. The output is then
    // the planner's own, or empty if a decision is still open.
    if (!ready->as_bool() || !decisions->archive_source.value_or(false)) {
        reply.set("sourceArchived", false);
        return result;
    }
    // The lookup cannot come back empty, because annotate_plan_reply has already insisted on this
    // key.
    const auto target_version = reply.find("targetVersion")->integer_u64();
    if (!target_version || (*target_version != 3 && *target_version != 4) || result.output.size() < kHeaderBytes)
        capi::internal_failure("ready planner reply without a converted tag");
    auto archived = append_source_archive(lib::view(result.output), lib::view(parsed->source_bytes),
                                          static_cast<std::uint8_t>(*target_version));
    if (!archived) return std::unexpected(std::move(archived.error()));
    // The planner described the tag before the archive was added. Reading the final bytes back
    // lets target describe what is really returned, and a tag that no longer parses fails the
    // plan.
    auto reread = lib::parse_id3v2_tag(lib::view(*archived));
    if (!reread) return std::unexpected(std::move(reread.error()));
    reply.set("target", rich::inspect_tag(*reread));
    reply.set("sourceArchived", true);
    result.output = std::move(*archived);
    return result;
}

} // namespace legacy

// A source tag may carry a v2.4 footer, which the ordinary target drops, so its limit is larger by
// exactly that much.
static_assert(TAGMASON_MAX_LEGACY_TAG_SPAN_BYTES == TAGMASON_MAX_TAG_SPAN_BYTES + lib::kFooterBytes);

// Without a callback there is nobody to answer, so the call does nothing. Otherwise both spans are
// measured before their bytes are used; the tag is required and the plan is optional. Report and
// plan each parse the tag anew, so a plan does not depend on an earlier report call.
extern "C" TAGMASON_API void tagmason_legacy_review(const std::uint8_t *tag, std::uint64_t tag_len,
                                                    const std::uint8_t *plan, std::uint64_t plan_len,
                                                    tagmason_reply_callback reply, void *context) {
    if (reply == nullptr) return;
    const capi::Span tag_span{tag, tag_len};
    const capi::Span plan_span{plan, plan_len};
    const bool spans_ok = capi::required_span_ok(tag_span, TAGMASON_MAX_LEGACY_TAG_SPAN_BYTES) &&
                          capi::optional_span_ok(plan_span, TAGMASON_MAX_PLAN_BYTES);
    const capi::EntryTexts texts{"Invalid legacy review span", "Legacy review failed", capi::EmptyOutput::NonNull};
    capi::answer(reply, context, spans_ok, texts, [&]() -> capi::BodyResult {
        return capi::describe_or_plan(
            plan_span, TAGMASON_MAX_PLAN_BYTES, structured::decode_value, "Legacy plan must be an object",
            [&] { return legacy::report_legacy_tag(tag_span.bytes()); },
            [&](const json::Object &request) { return legacy::plan_legacy_normalization(tag_span.bytes(), request); });
    });
}
