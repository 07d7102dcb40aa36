/*
 * Checks values taken from a JSON edit and turns tag contents into JSON for a report. An edited
 * picture passes bounds checks, base64 decoding and a look at its image header before it becomes
 * PictureData, and a refusal comes back as a message instead of an exception. Stored pictures go
 * the other way, either as a JSON object or straight into a writer, and carry a read-only flag
 * that rests on the same size and header tests. The base64 encoder behind both outputs works in
 * stages, from wide steps down to the padded tail. Nothing is kept between calls except constant
 * tables and one cached CPU check.
 */
#include "id3/plan.h"

#include "core/utf8.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace plan {

namespace {

// Shared by the size refusals and the failed header check, so one text covers them all. It spells
// the limits out in words and must change together with the kMaxPicture constants.
constexpr std::string_view kImageRule =
    "Use a PNG or JPEG up to 8 MiB, 4096 pixels per side and 16 megapixels";

// The side limits are tested before the product, so the 64-bit multiplication only runs on values
// already known to be small. A zero side is refused.
bool dimensions_ok(std::uint64_t width, std::uint64_t height) {
    return width >= 1 && width <= kMaxPictureSide && height >= 1 && height <= kMaxPictureSide &&
           width * height <= kMaxPicturePixels;
}

// The 24 bytes are the signature (8), the chunk length (4), the chunk type (4), the width at 16
// and the height at 20. Nothing after them is read.
bool check_png(ByteView b) {
    static constexpr std::uint8_t kSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() < 24) return false;
    if (!std::equal(std::begin(kSignature), std::end(kSignature), b.begin())) return false;
    if (b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') return false;
    return dimensions_ok(bytes::be32(b, 16), bytes::be32(b, 20));
}

// C4, C8 and CC lie inside the range but do not start a frame: C4 and CC define coding tables and
// C8 is reserved.
bool is_start_of_frame(std::uint8_t m) {
    return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
           (m >= 0xCD && m <= 0xCF);
}

// Walks the marker segments up to the first frame header; pixels are never
// decoded.
bool check_jpeg(ByteView b) {
    const std::size_t n = b.size();
    if (n < 6 || b[0] != 0xFF || b[1] != 0xD8) return false;
    std::size_t pos = 2;
    for (;;) {
        // At the top of each round pos must stand on the FF that opens a marker. Several FF bytes
        // in a row are legal fill, so the whole run is skipped and pos ends on the marker code.
        if (pos >= n || b[pos] != 0xFF) return false;
        while (pos < n && b[pos] == 0xFF) ++pos;
        if (pos >= n) return false;
        const std::uint8_t marker = b[pos];
        // End of image or start of scan before a frame header means no dimensions were found, so
        // the image is refused.
        if (marker == 0xD9 || marker == 0xDA) return false;
        // These markers stand alone without a length field; reading one would take the next marker
        // for a size.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            ++pos;
            if (n - pos < 4) return false;
            continue;
        }
        if (n - pos - 1 < 2) return false;
        // The length counts its own two bytes but not the marker. It is therefore at least 2, and
        // comparing it with the bytes left after the marker keeps the following reads and the jump
        // inside the buffer.
        const std::size_t length = bytes::be16(b, pos + 1);
        if (length < 2 || length > n - pos - 1) return false;
        // From the marker code at pos come two length bytes, one precision byte, the height at pos
        // + 4 and the width at pos + 6. Height is passed first, which is harmless because both
        // sides have the same limit. A length of 8 guarantees that both fields are present.
        if (is_start_of_frame(marker) && length >= 8)
            return dimensions_ok(bytes::be16(b, pos + 4), bytes::be16(b, pos + 6));
        pos += 1 + length;
        if (pos > n || n - pos < 4) return false;
    }
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The two characters of every 12-bit group: half the lookups of one per 6 bits.
constexpr auto kAlphabetPairs = [] {
    // Built at compile time. Entry 0x4D6, the first 12 bits of "Man", holds digits 19 and 22, so
    // it stores "TW".
    std::array<char, 2 * 4096> t{};
    for (std::size_t i = 0; i < 4096; ++i) {
        t[2 * i] = kAlphabet[i >> 6];
        t[2 * i + 1] = kAlphabet[i & 63];
    }
    return t;
}();

// Returns -1 for anything outside the alphabet, including "=" and white space; base64_decode deals
// with padding before it calls this.
int base64_digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

bool is_canonical_field(std::string_view key) {
    return std::find(kCanonicalFields.begin(), kCanonicalFields.end(), key) != kCanonicalFields.end();
}

bool is_reserved_key(std::string_view key) {
    return std::find(kReservedKeys.begin(), kReservedKeys.end(), key) != kReservedKeys.end();
}

// A UTF-8 character takes at least one byte, so a text within the limit in bytes is also within it
// in characters, and only longer texts need counting.
bool value_text_ok(std::string_view text) {
    return !text.empty() && text.find('\0') == std::string_view::npos &&
           (text.size() <= kMaxValueChars || utf8::count_chars(text) <= kMaxValueChars);
}

Result<std::vector<std::string>> parse_value_list(const json::Value &value) {
    const json::Array *array = value.if_array();
    if (array == nullptr) return std::unexpected("Values must be an array");
    // Tested before the reserve and the copies. An empty array is accepted and gives an empty
    // list.
    if (array->size() > kMaxValues) return std::unexpected("At most 64 values are supported");
    std::vector<std::string> out;
    out.reserve(array->size());
    for (const json::Value &element : *array) {
        const auto text = element.if_string();
        if (!text) return std::unexpected("Values must be strings");
        if (!value_text_ok(*text)) return std::unexpected("Each value must contain 1\u20134096 characters and no NUL");
        out.emplace_back(*text);
    }
    return out;
}

Check validate_custom_name(std::string_view name) {
    auto refuse = [] {
        return std::unexpected(
            "Custom names must contain 1\u2013128 characters without surrounding spaces or control "
            "characters");
    };
    // Validity is settled first because the loop below steps through the name by decoded
    // characters.
    if (name.empty() || !utf8::is_valid(name)) return refuse();
    if (utf8::trim(name).size() != name.size()) return refuse();
    std::size_t chars = 0;
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp;
        i += utf8::decode(name, i, cp);
        // Refuses the C0 controls, DEL and the C1 controls. The limit below counts code points,
        // not bytes.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return refuse();
        if (++chars > kMaxCustomNameChars) return refuse();
    }
    return {};
}

// The MIME type selects the check and must match exactly, so a PNG labelled "image/jpeg" fails, as
// does any other spelling of the type.
bool check_picture_image(ByteView image, std::string_view mime) {
    if (mime == "image/png") return check_png(image);
    if (mime == "image/jpeg") return check_jpeg(image);
    return false;
}

Result<PictureData> parse_picture_edit(const json::Value &value) {
    auto field = [&](std::string_view key) { return value.get(key); };
    const json::Value *mime = field("mime");
    if (mime == nullptr || !mime->is_string()) return std::unexpected("Picture MIME required");
    const json::Value *type = field("type");
    // A missing type and one that is not an unsigned integer both end up empty here and share one
    // refusal.
    std::optional<std::uint64_t> type_number = type ? type->integer_u64() : std::nullopt;
    if (!type_number || *type_number > kMaxPictureType) return std::unexpected("Invalid picture type");
    const json::Value *description = field("description");
    if (description == nullptr || !description->is_string())
        return std::unexpected("Picture description required");
    const std::string_view description_text = description->as_string();
    if (description_text.size() > kMaxPictureDescriptionBytes ||
        description_text.find('\0') != std::string::npos)
        return std::unexpected("Invalid picture description");
    const json::Value *data = field("data");
    if (data == nullptr || !data->is_string() || data->as_string().size() > kMaxPictureBase64Bytes)
        return std::unexpected("Picture exceeds bounds");
    // The decoded size follows from the text: an over-size picture is refused unread.
    if (auto size = base64_decoded_size(data->as_string()); size && *size > kMaxPictureBytes)
        return std::unexpected(std::string(kImageRule));
    // Text whose length is not a multiple of four yields no size above, so it gets past that test
    // and is refused here as bad encoding.
    auto image = base64_decode(data->as_string());
    if (!image) return std::unexpected("Invalid picture encoding");
    if (image->size() > kMaxPictureBytes || !check_picture_image(*image, mime->as_string()))
        return std::unexpected(std::string(kImageRule));
    return PictureData{std::string(mime->as_string()), std::string(description_text), static_cast<std::uint8_t>(*type_number),
                       std::move(*image)};
}

namespace {
// Mirrors the final test of parse_picture_edit: a picture marked read-only is one whose bytes
// would be refused if they were sent back as an edit.
bool picture_read_only(ByteView image, std::string_view mime) {
    return image.size() > kMaxPictureBytes || !check_picture_image(image, mime);
}
} // namespace

json::Object describe_picture(std::string_view mime, std::uint64_t type, std::string_view description,
                              ByteView image, std::uint64_t source_index) {
    const bool read_only = picture_read_only(image, mime);
    json::Object out;
    out.set("mime", json::Value(mime));
    out.set("type", json::Value(type));
    out.set("description", json::Value(description));
    out.set("data", json::Value(base64_encode(image)));
    out.set("sourceIndex", json::Value(source_index));
    out.set("readOnly", json::Value(read_only));
    return out;
}

// Gives the same members in the same order as describe_picture without building a JSON tree or a
// separate base64 string. A change to one belongs in the other.
void write_picture(json::Writer &out, std::string_view mime, std::uint64_t type, std::string_view description,
                   ByteView image, std::uint64_t source_index) {
    out.begin_object();
    out.key("mime");
    out.string(mime);
    out.key("type");
    out.number(type);
    out.key("description");
    out.string(description);
    out.key("data");
    // Base64 needs no escapes: it is encoded straight into the reply, between
    // the quotes.
    char *o = out.place(base64_size(image.size()) + 2);
    *o++ = '"';
    // Writes exactly base64_size(image.size()) characters; the 2 added to the reserved space is
    // for the quotes.
    o = base64_write(o, image);
    *o++ = '"';
    out.placed(o);
    out.key("sourceIndex");
    out.number(source_index);
    out.key("readOnly");
    out.boolean(picture_read_only(image, mime));
    out.end_object();
}

json::Object describe_custom(std::string_view key, std::string_view value,
                             const std::vector<std::string> &values, bool read_only) {
    json::Array list;
    list.reserve(values.size());
    for (const auto &v : values) list.emplace_back(v);
    json::Object out;
    out.set("key", json::Value(key));
    out.set("value", json::Value(value));
    out.set("values", json::Value(std::move(list)));
    out.set("readOnly", json::Value(read_only));
    return out;
}

// Yields one element more than there are NULs, so empty parts are kept: "a", NUL, "b", NUL gives
// "a", "b" and "", and an empty text gives one empty element.
std::vector<std::string> split_at_nul(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto nul = text.find('\0', start);
        out.emplace_back(text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
        if (nul == std::string_view::npos) return out;
        start = nul + 1;
    }
}

// An absent key is a success holding a null pointer, while a member of another type is an error.
// Callers must test for both before using the object, which is not copied.
Result<const json::Object *> get_reserved_object(const json::Object &plan, std::string_view key) {
    const json::Value *member = plan.find(key);
    if (member == nullptr) return static_cast<const json::Object *>(nullptr);
    if (const json::Object *object = member->if_object()) return object;
    return std::unexpected(std::string(key) + " must be an object");
}

std::string base64_encode(ByteView bytes) {
    std::string out;
    base64_append(out, bytes);
    return out;
}

// Rounds up to whole groups of three bytes: 0 gives 0, 1 to 3 give 4, and 4 gives 8.
std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// Twelve bytes a step into sixteen characters with SSSE3 (every x86-64 CPU
// of the last fifteen years has it; the others take the word loop). Each
// 32-bit lane gets three input bytes, in the order that lets two multiplies
// move the four 6-bit fields into the lane's four bytes; a byte table then
// turns each field into its character by adding the offset of its range
// (A-Z, a-z, 0-9, "+", "/"). Reads 16 bytes at `p`; returns the bytes left.
__attribute__((target("ssse3"))) std::size_t base64_sse(const std::uint8_t *&p, std::size_t n, char *&o) {
    // The arguments run from the highest byte down, so input bytes a, b, c land in a lane as b, a,
    // c, b. Its low 16-bit word then reads a:b and its high word b:c, which puts each 6-bit field
    // whole inside one word.
    const __m128i order = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                          '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    // Each load touches 16 bytes though only 12 are used, hence the bound of 16 and not 12. The 4
    // to 15 bytes left over go to the caller's loops.
    for (; n >= 16; n -= 12, p += 12, o += 16) {
        const __m128i in = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), order);
        // Keeping the high half of a product acts as a right shift: the first field moves down by
        // 10 into byte 0, the third by 6 into byte 2.
        const __m128i high = _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
        // The low half acts as a left shift: the second field moves up by 4 into byte 1, the
        // fourth by 8 into byte 3.
        const __m128i low = _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
        const __m128i fields = _mm_or_si128(high, low);
        // Range number: 0 for 26-51, 1-11 for 52-63 (the digits share one
        // offset, "+" and "/" have their own), 13 for 0-25.
        __m128i range = _mm_subs_epu8(fields, _mm_set1_epi8(51));
        // The saturating subtraction gives 0 for both letter ranges, so fields below 26 are set
        // apart with 13. Field 22 picks offset "A" and becomes "W"; field 62 gives 11 and becomes
        // "+"; field 63 gives 12 and becomes "/".
        range = _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), fields), _mm_set1_epi8(13)));
        const __m128i text = _mm_add_epi8(_mm_shuffle_epi8(offsets, range), fields);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), text);
    }
    return n;
}

} // namespace
#endif

// The caller provides base64_size(bytes.size()) characters at `o`; the end is returned and no
// terminator is written. Every stage before the tail consumes a multiple of three bytes, so the
// stages join without padding between them. With SSSE3, 20 bytes take one step of 12, one of 6 and
// a tail of 2, giving 16 + 8 + 4 = 28 characters.
char *base64_write(char *o, ByteView bytes) {
    const std::uint8_t *p = bytes.data();
    std::size_t n = bytes.size();
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool sse = __builtin_cpu_supports("ssse3");
    if (sse && n >= 16) n = base64_sse(p, n, o);
#endif
    // Six bytes a step while eight can be loaded: their 48 bits are four
    // 12-bit indexes into the table of character pairs.
    for (; n >= 8; n -= 6, p += 6, o += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        // Puts the first input byte at the top of the word whatever the byte order; the shift then
        // drops the two bytes loaded beyond the six in use.
        if constexpr (std::endian::native == std::endian::little) w = std::byteswap(w);
        w >>= 16;
        std::memcpy(o, &kAlphabetPairs[2 * ((w >> 36) & 0xFFF)], 2);
        std::memcpy(o + 2, &kAlphabetPairs[2 * ((w >> 24) & 0xFFF)], 2);
        std::memcpy(o + 4, &kAlphabetPairs[2 * ((w >> 12) & 0xFFF)], 2);
        std::memcpy(o + 6, &kAlphabetPairs[2 * (w & 0xFFF)], 2);
    }
    for (; n >= 3; n -= 3, p += 3, o += 4) {
        const std::uint32_t v = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
        std::memcpy(o, &kAlphabetPairs[2 * (v >> 12)], 2);
        std::memcpy(o + 2, &kAlphabetPairs[2 * (v & 0xFFF)], 2);
    }
    // One byte left gives two characters and "==", two give three characters and "=". The missing
    // bits are zero, which base64_decode insists on.
    if (n > 0) {
        const std::uint32_t v = (std::uint32_t(p[0]) << 16) | (n == 2 ? std::uint32_t(p[1]) << 8 : 0);
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = n == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
        o += 4;
    }
    return o;
}

// `bytes` must not point into `text`, because growing the string may move its buffer.
void base64_append(std::string &text, ByteView bytes) {
    // Written straight into the grown buffer (not filled first): pictures make
    // this the hot loop of a report.
    const std::size_t at = text.size();
    const std::size_t size = at + base64_size(bytes.size());
    // The size is returned as computed here: GCC 12 hands the operation the
    // new capacity instead of the size asked for.
    text.resize_and_overwrite(size, [&](char *buf, std::size_t) {
        base64_write(buf + at, bytes);
        return size;
    });
}

std::optional<Bytes> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int d[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + std::size_t(k)];
            // Padding is accepted only in the last two places of the last group; elsewhere "="
            // reaches base64_digit and is refused.
            if (c == '=' && last && k >= 2) {
                d[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0) return std::nullopt; // data after "="
            d[k] = base64_digit(c);
            if (d[k] < 0) return std::nullopt;
        }
        const std::uint32_t v = (std::uint32_t(d[0]) << 18) | (std::uint32_t(d[1]) << 12) |
                                (std::uint32_t(d[2]) << 6) | std::uint32_t(d[3]);
        // The bits under the padding must be zero for the text to be canonical.
        if (padding == 1 && (v & 0xFF) != 0) return std::nullopt;
        // Two padding signs leave one byte, so the low 16 bits must be clear: "TQ==" decodes to
        // "M", while "TR==" sets bit 12 and is refused.
        if (padding == 2 && (v & 0xFFFF) != 0) return std::nullopt;
        out.push_back(std::uint8_t(v >> 16));
        if (padding < 2) out.push_back(std::uint8_t(v >> 8));
        if (padding < 1) out.push_back(std::uint8_t(v));
    }
    return out;
}

// Looks only at the length and the trailing "=", so the result is the true size only for text that
// base64_decode accepts. "TWE=" gives 3 - 1 = 2.
std::optional<std::size_t> base64_decoded_size(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    return text.size() / 4 * 3 - padding;
}

} // namespace plan
