/*
 * Parses ID3v2.3 and ID3v2.4 tags into raw frames plus a small set of decoded editable fields, and
 * encodes sizes, text and frames for writing. The parser first grades the header to learn the
 * tag's whole span, then walks the frames inside it and passes editable ones through the comment
 * splitter and text decoders. Text decoding is layered: encoding-specific decoders at the bottom,
 * then terminator splitting, then value lists in which later values can borrow the first one's
 * byte order mark. Malformed input comes back as an error result, while bad arguments to the
 * encoders go to the internal failure handler. Two exported C functions expose the header checks
 * as plain integers.
 */
#include "id3/lib.h"

#include "core/bytes.h"
#include "core/capi.h"
#include "tagmason.h"
#include "core/utf8.h"

#include <algorithm>
#include <cstring>

namespace lib {

// The public tag span is one whole tag at the body limit.
static_assert(TAGMASON_MAX_TAG_SPAN_BYTES == kHeaderBytes + kMaxTagBodyBytes);

namespace {

constexpr std::string_view kInvalidSyncsafe = "Invalid ID3 syncsafe size";

bool starts_with_bom(ByteView b) {
    return b.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF));
}

bool has_magic(ByteView b) { return b.size() >= 3 && b[0] == 'I' && b[1] == 'D' && b[2] == '3'; }

// Strips the whole run of NULs at the end, however long; NULs between characters stay in the text.
void drop_trailing_nuls(std::string &s) {
    while (!s.empty() && s.back() == '\0') s.pop_back();
}

// Expects the byte order mark to be gone already and the order to be settled by the caller.
// Unpaired surrogates are errors and are not replaced, so a successful result holds only real code
// points.
Result<std::string> decode_utf16(ByteView b, bool little_endian) {
    if (b.size() % 2 != 0) return std::unexpected("Odd-length UTF-16 ID3 text");
    std::string out;
    out.reserve(b.size());
    auto unit = [&](std::size_t i) -> char32_t {
        return little_endian ? bytes::le16(b, i) : bytes::be16(b, i);
    };
    for (std::size_t i = 0; i < b.size(); i += 2) {
        char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            // The length is even, so if another unit exists at all, both of its bytes are in
            // range.
            if (i + 2 >= b.size()) return std::unexpected("Invalid UTF-16 ID3 text");
            char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::unexpected("Invalid UTF-16 ID3 text");
            // Each surrogate carries ten bits: D834 DD1E gives 0x10000 + (0x34 << 10) + 0x11E =
            // U+1D11E.
            utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::unexpected("Invalid UTF-16 ID3 text");
        } else {
            utf8::append(out, u);
        }
    }
    return out;
}

// The field key an editable frame feeds, or empty for other frames.
std::string_view editable_key(std::string_view id) {
    // TDRC and TYER share one key, so in a tag that has both, the later frame sets the year.
    static constexpr std::pair<std::uint32_t, std::string_view> kEditable[] = {
        {id_word("TIT2"), "title"}, {id_word("TPE1"), "artist"}, {id_word("TALB"), "album"},
        {id_word("TDRC"), "year"},  {id_word("TYER"), "year"},   {id_word("TRCK"), "track"},
        {id_word("TCON"), "genre"}, {id_word("COMM"), "comment"},
    };
    const std::uint32_t word = id_word(id);
    for (auto [frame, key] : kEditable)
        if (frame == word && word != 0) return key;
    return {};
}

// Stores the value of an editable frame in the tag's fields.
std::optional<std::string> take_field(Id3Tag &tag, const Id3Frame &f, std::string_view key) {
    // Needs a nonempty body, which parse_id3v2_tag ensures by refusing zero-size frames. The
    // return value is the error message; nullopt means success, including when a comment was
    // passed over.
    std::uint8_t encoding = f.body[0];
    if (f.id == "COMM") {
        auto parts = split_comment_frame(view(f.body));
        if (!parts) return parts.error();
        auto description = decode_id3_string(parts->description, encoding);
        if (!description) return description.error();
        // Only a comment without a description feeds the field. One with a description stays in
        // the tag as a frame but leaves the field untouched.
        if (!description->empty()) return std::nullopt;
        auto text = decode_id3_string(parts->text, encoding);
        if (!text) return text.error();
        tag.fields.set(key, std::move(*text));
        return std::nullopt;
    }
    auto text = decode_id3_string(view(f.body).subspan(1), encoding);
    if (!text) return text.error();
    tag.fields.set(key, std::move(*text));
    return std::nullopt;
}

} // namespace

// Replaces the value in place when the key exists, so a key appears once and keeps its first
// position; a repeated frame therefore overwrites the earlier value.
void FieldMap::set(std::string_view key, std::string value) {
    for (auto &entry : entries_) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(std::string(key), std::move(value));
}

// The pointer refers to the map's own entry, so it must not outlive the map; null means the key
// was never set.
const std::string *FieldMap::find(std::string_view key) const {
    for (const auto &entry : entries_)
        if (entry.first == key) return &entry.second;
    return nullptr;
}

// Each byte carries seven bits, highest first, and a set top bit is an error. For example 00 00 02
// 01 is 2 * 128 + 1 = 257.
Result<std::uint32_t> decode_syncsafe(ByteView b) {
    if (b.size() != 4) return std::unexpected(std::string(kInvalidSyncsafe));
    std::uint32_t v = 0;
    for (std::uint8_t byte : b) {
        if (byte & 0x80) return std::unexpected(std::string(kInvalidSyncsafe));
        v = (v << 7) | byte;
    }
    return v;
}

std::array<std::uint8_t, 4> encode_syncsafe(std::uint32_t value) {
    if (value > kMaxSyncsafe) capi::internal_failure("syncsafe value beyond 28 bits");
    return {std::uint8_t((value >> 21) & 0x7F), std::uint8_t((value >> 14) & 0x7F),
            std::uint8_t((value >> 7) & 0x7F), std::uint8_t(value & 0x7F)};
}

// Three outcomes: no value when the bytes do not start with the ID3 magic, an error when they do
// but the header is unusable, otherwise the span of the tag with its header. Size bytes 00 00 02
// 01 give 257 + 10 = 267. Only the header itself is needed here.
Result<std::optional<std::uint64_t>> parse_id3v2_header(ByteView b) {
    if (!has_magic(b)) return std::optional<std::uint64_t>{};
    if (b.size() < kHeaderBytes) return std::unexpected("Truncated ID3 header");
    if ((b[3] != 3 && b[3] != 4) || b[4] != 0) return std::unexpected("Unsupported ID3 version");
    // Any flag is refused because parse_id3v2_tag reads frames straight after the header and takes
    // their bytes as they stand, which unsynchronisation or an extended header would break.
    if (b[5] != 0)
        return std::unexpected("ID3 header flags are unsupported; original file was preserved");
    auto size = decode_syncsafe(b.subspan(6, 4));
    if (!size) return std::unexpected(std::move(size.error()));
    if (*size > kMaxTagBodyBytes) return std::unexpected("ID3 tag exceeds the 16 MiB limit");
    return std::optional<std::uint64_t>(std::uint64_t(*size) + kHeaderBytes);
}

// Same three outcomes as parse_id3v2_header, but it also accepts version 2 and the header flags
// defined for each version. It grades the header only, so a pass says nothing about the frames.
Result<std::optional<std::uint64_t>> parse_id3v2_header_strict(ByteView b) {
    if (!has_magic(b)) return std::optional<std::uint64_t>{};
    if (b.size() < kHeaderBytes) return std::unexpected("Truncated ID3 header");
    const std::uint8_t version = b[3];
    if (version < 2 || version > 4 || b[4] != 0)
        return std::unexpected("Unsupported ID3 version/revision");
    const std::uint8_t flags = b[5];
    if (version == 2) {
        // With the low six bits and the compression bit ruled out, only the unsynchronisation bit
        // 0x80 can be set in a version 2 header.
        if (flags & 0x3F) return std::unexpected("Reserved ID3 header flags");
        if (flags & 0x40) return std::unexpected("ID3v2.2 compression has no standardized scheme");
    } else if (version == 3) {
        if (flags & 0x1F) return std::unexpected("Reserved ID3 header flags");
    } else if (flags & 0x0F) {
        return std::unexpected("Reserved ID3 header flags");
    }
    auto size = decode_syncsafe(b.subspan(6, 4));
    if (!size) return std::unexpected(std::move(size.error()));
    if (*size > kMaxTagBodyBytes) return std::unexpected("ID3 tag exceeds 16 MiB");
    std::uint64_t total = std::uint64_t(*size) + kHeaderBytes;
    // The size field counts neither the header nor the footer, so a version 4 tag with the footer
    // flag spans both on top of it.
    if (version == 4 && (flags & 0x10)) total += kFooterBytes;
    return std::optional<std::uint64_t>(total);
}

bool is_frame_id(ByteView four) {
    if (four.size() != 4) return false;
    return std::all_of(four.begin(), four.end(), [](std::uint8_t c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// Input without a tag succeeds with a default Id3Tag, and bytes after the tag are ignored. Any bad
// frame fails the whole parse, so no partial tag is returned.
Result<Id3Tag> parse_id3v2_tag(ByteView bytes) {
    auto header = parse_id3v2_header(bytes);
    if (!header) return std::unexpected(std::move(header.error()));
    Id3Tag tag;
    if (!header->has_value()) return tag;
    const std::uint64_t length = **header;
    if (bytes.size() < length) return std::unexpected("Truncated ID3 tag");
    tag.version = bytes[3];
    const ByteView whole = bytes.first(static_cast<std::size_t>(length));

    // Typical tags hold a few dozen frames, and every frame takes at least a
    // header and a byte: room for them up front spares the regrowth moves.
    tag.frames.reserve(std::min<std::size_t>(32, whole.size() / (kFrameHeaderBytes + 1)));
    std::size_t at = kHeaderBytes;
    while (at < whole.size()) {
        // A zero byte where an identifier should start marks padding, which must then be zero up
        // to the end of the tag. This keeps data hidden behind a stray zero from being dropped
        // unnoticed.
        if (whole[at] == 0) {
            if (std::any_of(whole.begin() + std::ptrdiff_t(at), whole.end(),
                            [](std::uint8_t c) { return c != 0; }))
                return std::unexpected("Nonzero ID3 padding");
            break;
        }
        const std::size_t left = whole.size() - at;
        if (left < kFrameHeaderBytes) return std::unexpected("Truncated ID3 frame header");
        const ByteView head = whole.subspan(at, kFrameHeaderBytes);
        if (!is_frame_id(head.first(4))) return std::unexpected("Invalid ID3 frame identifier");
        // Version 4 stores frame sizes syncsafe, version 3 as plain 32-bit numbers: 00 00 02 01
        // means 257 in the first and 513 in the second.
        std::uint32_t size;
        if (tag.version == 4) {
            auto s = decode_syncsafe(head.subspan(4, 4));
            if (!s) return std::unexpected(std::move(s.error()));
            size = *s;
        } else {
            size = bytes::be32(head, 4);
        }
        // The check above guarantees that left covers the frame header, so the subtraction cannot
        // wrap. Refusing size 0 also lets take_field read the encoding byte.
        if (size == 0 || size > left - kFrameHeaderBytes)
            return std::unexpected("Invalid or truncated ID3 frame");

        Id3Frame frame;
        frame.id.assign(reinterpret_cast<const char *>(head.data()), 4);
        const ByteView raw = whole.subspan(at, kFrameHeaderBytes + size);
        frame.raw.assign(raw.begin(), raw.end());
        frame.body.assign(raw.begin() + kFrameHeaderBytes, raw.end());
        frame.flags = {head[8], head[9]};

        if (std::string_view key = editable_key(frame.id); !key.empty()) {
            // Frame flags can mean a transformed body, such as a compressed one, which take_field
            // would misread as text. Flagged frames of other kinds are kept, with their flags and
            // raw bytes.
            if (frame.flags[0] != 0 || frame.flags[1] != 0)
                return std::unexpected(
                    "Flagged editable ID3 frames are unsupported; original file was preserved");
            if (auto failure = take_field(tag, frame, key)) return std::unexpected(std::move(*failure));
        }
        tag.frames.push_back(std::move(frame));
        // Checked after the push, so a tag with exactly kMaxFrames frames still passes.
        if (tag.frames.size() > kMaxFrames) return std::unexpected("Too many ID3 frames");
        at += kFrameHeaderBytes + size;
    }
    // The size covers the header and any padding, not just the frames.
    tag.size = length;
    return tag;
}

Result<std::string> decode_id3_text(ByteView b, std::uint8_t encoding) {
    std::string out;
    switch (encoding) {
    case kLatin1:
        out.reserve(b.size());
        // Latin-1 byte values equal their code points, so this conversion cannot fail; 0xE9
        // becomes the two UTF-8 bytes C3 A9.
        for (std::uint8_t c : b) utf8::append(out, c);
        break;
    case kUtf8:
        out.assign(reinterpret_cast<const char *>(b.data()), b.size());
        if (!utf8::is_valid(out)) return std::unexpected("Invalid UTF-8 ID3 text");
        break;
    case kUtf16Bom: {
        // An empty text needs no mark: common taggers write an empty comment
        // description as nothing or a bare terminator.
        if (b.empty() || (b.size() == 2 && b[0] == 0 && b[1] == 0)) return std::string();
        if (!starts_with_bom(b)) return std::unexpected("UTF-16 ID3 text requires a BOM");
        // The mark was just verified, so its first byte alone settles the order: FF is little
        // endian, FE big endian.
        auto r = decode_utf16(b.subspan(2), b[0] == 0xFF);
        if (!r) return r;
        out = std::move(*r);
        break;
    }
    case kUtf16Be: {
        auto r = decode_utf16(b, false);
        if (!r) return r;
        out = std::move(*r);
        break;
    }
    default:
        return std::unexpected("Unsupported ID3 text encoding");
    }
    drop_trailing_nuls(out);
    return out;
}

// Trailing NULs are gone before the trim runs, so it sees the real end of the text and not a
// terminator.
Result<std::string> decode_id3_string(ByteView b, std::uint8_t encoding) {
    auto text = decode_id3_text(b, encoding);
    if (!text) return text;
    return std::string(utf8::trim(*text));
}

// Writes neither a byte order mark nor a terminator; those are left to the caller. Validity is
// checked up front because the loop relies on each decode step to move past a whole character.
void append_utf16(Bytes &out, std::string_view text, bool little_endian) {
    if (!utf8::is_valid(text)) capi::internal_failure("text to encode is not UTF-8");
    auto put = [&](std::uint16_t u) { little_endian ? bytes::append_le16(out, u) : bytes::append_be16(out, u); };
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        i += utf8::decode(text, i, cp);
        if (cp >= 0x10000) {
            // The 20 bits left after the subtraction are split in half: U+1F600 becomes 0xF600,
            // giving D83D and DE00.
            cp -= 0x10000;
            put(std::uint16_t(0xD800 + (cp >> 10)));
            put(std::uint16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            put(std::uint16_t(cp));
        }
    }
}

// The result starts with the encoding byte and has no terminator. Version 4 gets UTF-8; other
// versions get little-endian UTF-16 with a mark.
Bytes encode_id3_text(std::string_view text, std::uint8_t version) {
    Bytes out;
    if (version == 4) {
        if (!utf8::is_valid(text)) capi::internal_failure("text to encode is not UTF-8");
        out.reserve(text.size() + 1);
        out.push_back(kUtf8);
        out.insert(out.end(), text.begin(), text.end());
        return out;
    }
    // One UTF-8 byte never needs more than one two-byte unit, so doubling is enough; the extra
    // three bytes are the encoding byte and the mark.
    out.reserve(text.size() * 2 + 3);
    out.push_back(kUtf16Bom);
    out.push_back(0xFF);
    out.push_back(0xFE);
    append_utf16(out, text, true);
    return out;
}

// The body holds the encoding byte and a three-byte language code before the description, hence
// the offset of 4. Both returned parts are views into the body and are valid only as long as it
// is.
Result<CommentParts> split_comment_frame(ByteView body) {
    if (body.size() < 4) return std::unexpected("Truncated ID3 comment");
    auto split = split_terminated_text(body.subspan(4), body[0]);
    if (!split) return std::unexpected("Missing ID3 comment descriptor terminator");
    return CommentParts{split->before, split->after};
}

std::optional<TerminatedSplit> find_terminated_text(ByteView bytes, std::uint8_t encoding) {
    const std::size_t width = terminator_width(encoding);
    if (width == 1) {
        // An empty view may have a null data pointer, which must not be passed to memchr.
        const void *zero = bytes.empty() ? nullptr : std::memchr(bytes.data(), 0, bytes.size());
        if (zero == nullptr) return std::nullopt;
        const auto i = static_cast<std::size_t>(static_cast<const std::uint8_t *>(zero) - bytes.data());
        return TerminatedSplit{bytes.first(i), bytes.subspan(i + 1)};
    }
    // Leaves out an odd last byte so that reading i + 1 stays in range. Stepping by whole units
    // matters too: in 41 00 00 01 the two zeros belong to different little-endian characters and
    // do not end the text.
    const std::size_t scan = bytes.size() - bytes.size() % width;
    for (std::size_t i = 0; i < scan; i += width) {
        if (bytes[i] == 0 && bytes[i + 1] == 0) return TerminatedSplit{bytes.first(i), bytes.subspan(i + width)};
    }
    return std::nullopt;
}

Result<TerminatedSplit> split_terminated_text(ByteView bytes, std::uint8_t encoding) {
    if (auto split = find_terminated_text(bytes, encoding)) return *split;
    return std::unexpected("Missing text terminator");
}

namespace {

// For encoding 1: the value with the reference's BOM put in front, when the
// value lacks one and the reference has one; nothing otherwise.
std::optional<Bytes> lend_bom(ByteView value, std::uint8_t encoding, ByteView reference) {
    if (encoding != kUtf16Bom || starts_with_bom(value) || !starts_with_bom(reference)) return std::nullopt;
    Bytes marked;
    marked.reserve(value.size() + 2);
    marked.insert(marked.end(), reference.begin(), reference.begin() + 2);
    marked.insert(marked.end(), value.begin(), value.end());
    return marked;
}

} // namespace

// The encoding is checked before the empty case, so an unknown encoding fails even for an empty
// value. In the list FF FE 41 00 00 00 42 00 the second value, 42 00, has no mark and borrows FF
// FE from the reference, giving "B".
Result<std::string> decode_text_value(ByteView value, std::uint8_t encoding, ByteView reference) {
    if (encoding > kUtf8) return std::unexpected("Unsupported ID3 text encoding");
    if (value.empty()) return std::string();
    if (auto marked = lend_bom(value, encoding, reference)) return decode_id3_text(view(*marked), encoding);
    return decode_id3_text(value, encoding);
}

// A terminator at the very end closes the last value and does not start another: "A\0" gives one
// value, "A\0\0B" gives "A", "" and "B". Empty text gives a single empty value.
Result<std::vector<std::string>> decode_text_values(ByteView text, std::uint8_t encoding) {
    std::vector<std::string> values;
    ByteView rest = text;
    for (;;) {
        auto split = find_terminated_text(rest, encoding);
        if (!split) {
            auto last = decode_text_value(rest, encoding, text);
            if (!last) return std::unexpected(std::move(last.error()));
            values.push_back(std::move(*last));
            return values;
        }
        auto value = decode_text_value(split->before, encoding, text);
        if (!value) return std::unexpected(std::move(value.error()));
        values.push_back(std::move(*value));
        if (split->after.empty()) return values;
        // Reached only when more bytes follow, so a list of exactly kMaxTextValues values is
        // accepted.
        if (values.size() >= kMaxTextValues) return std::unexpected("Too many text values");
        rest = split->after;
    }
}

// For text that was cut away from the part carrying the mark. Once lent, the mark stands at the
// front of the list, where decode_text_values uses it as the reference for later values too.
Result<std::vector<std::string>> decode_text_values_with_bom(ByteView text, std::uint8_t encoding,
                                                             ByteView reference) {
    if (auto marked = lend_bom(text, encoding, reference)) return decode_text_values(view(*marked), encoding);
    return decode_text_values(text, encoding);
}

// Empty values keep their separators, so "A", "" and "B" joined with a slash give "A//B".
// Separators inside a value are not escaped.
std::string join_values(const std::vector<std::string> &values, char separator) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out.push_back(separator);
        out += values[i];
    }
    return out;
}

// Writes both flag bytes as zero. The size limit applies to every version, and it is checked
// before the cast so that the 32-bit size cannot be cut short.
void append_frame(Bytes &out, std::string_view id, ByteView body, std::uint8_t version) {
    if (id.size() != 4) capi::internal_failure("frame identifier is not four bytes");
    if (body.size() > kMaxSyncsafe) capi::internal_failure("frame body beyond 28 bits");
    const auto size = static_cast<std::uint32_t>(body.size());
    out.insert(out.end(), id.begin(), id.end());
    if (version == 4) {
        auto s = encode_syncsafe(size);
        out.insert(out.end(), s.begin(), s.end());
    } else {
        bytes::append_be32(out, size);
    }
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), body.begin(), body.end());
}

} // namespace lib

namespace {

using HeaderGrade = lib::Result<std::optional<std::uint64_t>> (*)(lib::ByteView);

// Folds a header check into one number: -1 for bad arguments or a refused header, 0 when there is
// no ID3 magic, otherwise the span in bytes. A header cut short after the magic gives -1, while
// fewer than three bytes give 0.
std::int64_t probe(const std::uint8_t *header, std::uint64_t len, HeaderGrade grade) noexcept {
    if (header == nullptr || len > lib::kHeaderBytes) return -1;
    return capi::guarded_value<std::int64_t>(-1, [&]() -> std::int64_t {
        auto r = grade(lib::ByteView(header, static_cast<std::size_t>(len)));
        if (!r) return -1;
        return r->has_value() ? static_cast<std::int64_t>(**r) : 0;
    });
}

} // namespace

// Answers whether parse_id3v2_tag would accept the header, so version 2 or any header flag gives
// -1.
extern "C" TAGMASON_API std::int64_t tagmason_probe_id3v2_header(const std::uint8_t *header,
                                                                std::uint64_t len) {
    return probe(header, len, &lib::parse_id3v2_header);
}

// Uses the wider check, so a version 2 header or one with defined flags yields its span, footer
// included.
extern "C" TAGMASON_API std::int64_t tagmason_check_id3v2_header(const std::uint8_t *header,
                                                                std::uint64_t len) {
    return probe(header, len, &lib::parse_id3v2_header_strict);
}
