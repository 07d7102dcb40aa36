/*
 * Turns the bytes of an ASF header into a tree of objects and back again. parse_file reads the
 * header from a stream, hands it to parse_header_object, then walks the objects behind it;
 * decode_objects does the nested decoding and calls itself for a header extension. Malformed input
 * fails with an error, while well-formed input that must not be edited still parses but gets a
 * note and the read-only flag. Undecoded objects and whole attribute records are kept as raw
 * bytes, so build_header can write an untouched tree back unchanged. Between the two, the query
 * functions flatten, match, count and compare attributes and objects.
 */
#include "formats/asf_header.h"

#include "core/utf8.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace asf {

namespace {

std::unexpected<std::string> fail(const char *text) { return std::unexpected(std::string(text)); }

// Does no bounds check of its own: the caller must already know that 16 bytes are present at the
// given offset.
Guid guid_at(ByteView b, std::size_t at) {
    Guid g;
    std::memcpy(g.data(), b.data() + at, g.size());
    return g;
}


bool is_protected(const Guid &g) {
    return std::find(kProtectedGuids.begin(), kProtectedGuids.end(), g) != kProtectedGuids.end();
}

constexpr const char *kProtectedNote = "Protected/signed ASF is read only";
constexpr const char *kMarkerNote = "ASF markers need offset-aware review; retained read only";

// Marks the header as not editable without failing the parse. The flag is only ever set here, so
// one note is enough to keep the header read only whatever later checks find.
void note(Header &h, const char *text) {
    h.notes.emplace_back(text);
    h.read_only = true;
}

// The storage kind an attribute-list GUID carries, or nothing.
std::optional<Storage> list_storage(const Guid &g) {
    if (g == kExtendedContentGuid) return Storage::ExtendedContent;
    if (g == kMetadataGuid) return Storage::Metadata;
    if (g == kMetadataLibraryGuid) return Storage::MetadataLibrary;
    return std::nullopt;
}

// An empty name is refused after decoding, so a name field that holds nothing but its terminator
// (two zero bytes) fails just like one of length zero.
Result<std::string> decode_name(ByteView bytes) {
    auto name = decode_utf16(bytes);
    if (!name) return name;
    if (name->empty()) return fail("Empty ASF attribute name");
    return name;
}

// Decodes a WORD count followed by that many records. Extended content uses a short record (name
// length, name, type, WORD value length, value); the two metadata kinds put a fixed 12-byte head
// with language, stream and a DWORD value length before the name. Either way the result is one
// Attribute with its raw record and the position of the value within it.
Result<AttributeListBody> decode_attribute_list(ByteView p, Storage storage) {
    if (p.size() < 2) return fail("Truncated ASF WORD");
    const std::size_t count = bytes::le16(p, 0);
    AttributeListBody list;
    list.storage = storage;
    // The count comes from the file, so the reservation is capped by the space available. The
    // shortest record that can decode takes 8 bytes: 2 for the name length, 2 for one character, 4
    // for type and value length. A count of 65535 in a 40-byte body therefore reserves 5 entries.
    list.attributes.reserve(std::min<std::size_t>(count, p.size() / 8));
    std::size_t q = 2;
    for (std::size_t i = 0; i < count; ++i) {
        Attribute a;
        a.storage = storage;
        const std::size_t start = q;
        // q never passes the end of the body, because each length is checked before it is added;
        // this subtraction cannot wrap.
        const std::size_t left = p.size() - q;
        std::size_t end = 0;
        if (storage == Storage::ExtendedContent) {
            if (left < 2) return fail("Truncated ASF WORD");
            const std::size_t name_len = bytes::le16(p, q);
            // Lengths are compared with the room that is left instead of being added to an offset
            // first. The check above guarantees that left - 2 does not go below zero.
            if (name_len > left - 2) return fail("Truncated ASF value");
            auto name = decode_name(p.subspan(q + 2, name_len));
            if (!name) return std::unexpected(name.error());
            a.name = std::move(*name);
            const std::size_t after_name = q + 2 + name_len;
            if (p.size() - after_name < 4) return fail("Truncated ASF WORD");
            a.data_type = bytes::le16(p, after_name);
            const std::size_t value_len = bytes::le16(p, after_name + 2);
            const std::size_t value_at = after_name + 4;
            if (value_len > p.size() - value_at) return fail("Truncated ASF value");
            // The offset counts from the start of the record, not of the list, so it stays valid
            // once the record is copied out. With a 4-byte name the value begins at 2 + 4 + 4 =
            // 10.
            a.value_offset = static_cast<std::uint32_t>(value_at - start);
            a.value_size = static_cast<std::uint32_t>(value_len);
            end = value_at + value_len;
        } else {
            // The first 8 bytes are four WORDs and the next 4 are the value length. Both checks
            // guard the same fixed head and differ just in the message they give.
            if (left < 8) return fail("Truncated ASF WORD");
            if (left < 12) return fail("Truncated ASF DWORD");
            a.language = bytes::le16(p, q);
            a.stream = bytes::le16(p, q + 2);
            const std::size_t name_len = bytes::le16(p, q + 4);
            a.data_type = bytes::le16(p, q + 6);
            const std::size_t data_len = bytes::le32(p, q + 8);
            const std::size_t name_at = q + 12;
            if (name_len > p.size() - name_at) return fail("Truncated ASF value");
            auto name = decode_name(p.subspan(name_at, name_len));
            if (!name) return std::unexpected(name.error());
            a.name = std::move(*name);
            const std::size_t value_at = name_at + name_len;
            if (data_len > p.size() - value_at) return fail("Truncated ASF value");
            a.value_offset = static_cast<std::uint32_t>(value_at - start);
            a.value_size = static_cast<std::uint32_t>(data_len);
            end = value_at + data_len;
        }
        // The whole record is kept, including the encoded name and lengths, because serialize_into
        // writes records out as they are and does not rebuild them from the decoded fields.
        a.record.assign(p.begin() + static_cast<std::ptrdiff_t>(start), p.begin() + static_cast<std::ptrdiff_t>(end));
        list.attributes.push_back(std::move(a));
        q = end;
    }
    // Bytes after the last counted record have no place in the model and would be lost on a
    // rewrite, so such a list is refused.
    if (q != p.size()) return fail("Unmodeled ASF attribute trailing bytes");
    return list;
}

// The body starts with five WORD lengths, followed by the five strings in the same order. The
// strings stay as undecoded bytes, so bad text does not fail the parse here but when value_text
// reads it.
Result<ContentDescriptionBody> decode_content_description(ByteView p) {
    if (p.size() < 2) return fail("Truncated ASF WORD");
    if (p.size() < 10) return fail("Truncated ASF value");
    ContentDescriptionBody cd;
    // The strings begin after the 5 × 2 bytes of lengths; q stays within the body because each
    // length is checked against the remainder.
    std::size_t q = 10;
    for (std::size_t i = 0; i < 5; ++i) {
        const std::size_t len = bytes::le16(p, 2 * i);
        if (len > p.size() - q) return fail("Truncated ASF value");
        cd.strings[i].assign(p.begin() + static_cast<std::ptrdiff_t>(q), p.begin() + static_cast<std::ptrdiff_t>(q + len));
        q += len;
    }
    if (q != p.size()) return fail("Unmodeled ASF content description tail");
    return cd;
}

// The size written includes the 24 bytes of this header itself, so callers add kObjectHeaderBytes
// to their payload size.
void put_object_header(Bytes &out, const Guid &g, std::uint64_t size) {
    out.insert(out.end(), g.begin(), g.end());
    bytes::append_le64(out, size);
}

constexpr const char *kTooBig = "ASF header exceeds 16 MiB";

// Appends the objects of one list to out; `out` may already hold bytes of
// enclosing lists, the 16 MiB check counts only this list's bytes.
std::expected<void, std::string> serialize_into(Bytes &out, const std::vector<Object> &list) {
    // An error can leave part of the list in out; the callers in this file drop the buffer in that
    // case.
    const std::size_t list_start = out.size();
    // Called before an object is appended, so an oversized list is refused before its bytes are
    // copied.
    auto fits = [&](std::uint64_t payload) {
        return (out.size() - list_start) + kObjectHeaderBytes + payload <= kMaxHeaderBytes;
    };
    for (const Object &o : list) {
        if (const auto *opaque = std::get_if<OpaqueBody>(&o.body)) {
            if (!fits(opaque->payload.size())) return fail(kTooBig);
            put_object_header(out, o.guid, opaque->payload.size() + kObjectHeaderBytes);
            out.insert(out.end(), opaque->payload.begin(), opaque->payload.end());
        } else if (const auto *cd = std::get_if<ContentDescriptionBody>(&o.body)) {
            std::uint64_t payload = 10;
            for (const Bytes &s : cd->strings) {
                // Each length is stored in 16 bits; a longer string would have its length cut off
                // and the strings after it would be read from the wrong place.
                if (s.size() > 0xFFFF) return fail("ASF content string exceeds WORD length");
                payload += s.size();
            }
            if (!fits(payload)) return fail(kTooBig);
            put_object_header(out, o.guid, payload + kObjectHeaderBytes);
            for (const Bytes &s : cd->strings) bytes::append_le16(out, s.size());
            for (const Bytes &s : cd->strings) out.insert(out.end(), s.begin(), s.end());
        } else if (const auto *al = std::get_if<AttributeListBody>(&o.body)) {
            if (al->attributes.size() > 0xFFFF) return fail("Too many ASF attributes");
            std::uint64_t payload = 2;
            for (const Attribute &a : al->attributes) payload += a.record.size();
            if (!fits(payload)) return fail(kTooBig);
            put_object_header(out, o.guid, payload + kObjectHeaderBytes);
            bytes::append_le16(out, al->attributes.size());
            for (const Attribute &a : al->attributes) out.insert(out.end(), a.record.begin(), a.record.end());
        } else {
            const auto &ext = std::get<HeaderExtensionBody>(o.body);
            // The children are laid out in place after room for the object and
            // extension headers, which are filled in once their size is known.
            const std::size_t at = out.size();
            // The 22 bytes are the extension's own fields: a 16-byte GUID, a WORD and the DWORD
            // size of the children.
            out.resize(at + kObjectHeaderBytes + 22);
            if (auto r = serialize_into(out, ext.children); !r) return r;
            const std::uint64_t payload = out.size() - at - kObjectHeaderBytes;
            // The recursive call measured the children alone, so the limit is checked again with
            // everything that precedes them in this list.
            if ((at - list_start) + kObjectHeaderBytes + payload > kMaxHeaderBytes) return fail(kTooBig);
            std::copy(o.guid.begin(), o.guid.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
            bytes::store_le64(out.data() + at + 16, payload + kObjectHeaderBytes);
            std::copy(ext.reserved1.begin(), ext.reserved1.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 24));
            bytes::store_le16(out.data() + at + 40, ext.reserved2);
            // For children of 100 bytes the payload is 122, the object size stored above is 146
            // and this field holds 100. decode_objects insists on exactly this relation.
            const std::uint64_t data_size = payload - 22;
            bytes::store_le32(out.data() + at + 42, data_size);
        }
    }
    return {};
}

} // namespace

// Gives the order sort_by_storage uses, lowest first. The value after the switch puts anything
// outside the enumeration last.
int storage_rank(Storage s) {
    switch (s) {
    case Storage::ContentDescription: return 0;
    case Storage::ExtendedContent: return 1;
    case Storage::Metadata: return 2;
    case Storage::MetadataLibrary: return 3;
    }
    return 4;
}

// ---------------------------------------------------------------- text

Result<std::string> decode_utf16(ByteView bytes) {
    if (bytes.size() % 2 != 0) return fail("Odd ASF UTF-16 length");
    std::size_t units = bytes.size() / 2;
    // One final zero unit is dropped as the terminator, and text without one is accepted as well.
    // Any zero that remains fails below, so "A" followed by two zero units is an error.
    if (units > 0 && bytes::le16(bytes, 2 * (units - 1)) == 0) --units;
    std::string out;
    out.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint16_t u = bytes::le16(bytes, 2 * i);
        if (u == 0) return fail("Embedded ASF text terminator");
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
            continue;
        }
        char32_t cp = u;
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate as the last unit has no partner; this check also keeps the read of
            // the next unit inside the text.
            if (i + 1 >= units) return fail("Invalid ASF UTF-16");
            const std::uint16_t low = bytes::le16(bytes, 2 * (i + 1));
            if (low < 0xDC00 || low > 0xDFFF) return fail("Invalid ASF UTF-16");
            // Each half carries 10 bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00u);
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return fail("Invalid ASF UTF-16");
        }
        utf8::append(out, cp);
    }
    return out;
}

// The counterpart of decode_utf16. It adds to what out already holds and ends with a zero unit
// even for empty text, which then takes two bytes.
void append_utf16z(Bytes &out, std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        char32_t cp = 0;
        at += utf8::decode(text, at, cp);
        if (cp >= 0x10000) {
            // Splits the code point into a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits
            // 0x3D give D83D and whose lower ten bits 0x200 give DE00.
            const char32_t v = cp - 0x10000;
            bytes::append_le16(out, 0xD800 + (v >> 10));
            bytes::append_le16(out, 0xDC00 + (v & 0x3FF));
        } else {
            bytes::append_le16(out, cp);
        }
    }
    bytes::append_le16(out, 0);
}

Bytes encode_utf16z(std::string_view text) {
    Bytes out;
    // This is enough for valid UTF-8, where no byte needs more than one UTF-16 unit: one to three
    // bytes become one unit, four bytes become two.
    out.reserve(2 * text.size() + 2);
    append_utf16z(out, text);
    return out;
}

// Renders a value as text according to its type code. The number types must have exactly their own
// width, so a value of the wrong size is an error and not a partly read number.
Result<std::string> value_text(const AttributeView &a) {
    const ByteView v = a.value;
    constexpr const char *kNonText = "Non-text/invalid typed ASF value";
    switch (a.data_type) {
    case 0: return decode_utf16(v);
    case 2: {
        // The same type is 4 bytes wide in extended content and 2 bytes elsewhere, so the storage
        // has to be known to judge the size.
        const std::size_t want = a.storage == Storage::ExtendedContent ? 4 : 2;
        if (v.size() != want) return fail(kNonText);
        // Any non-zero byte counts as true, not just the value 1.
        return std::string(std::any_of(v.begin(), v.end(), [](std::uint8_t b) { return b != 0; }) ? "1" : "0");
    }
    case 3:
        if (v.size() != 4) return fail(kNonText);
        return std::to_string(bytes::le32(v, 0));
    case 4:
        if (v.size() != 8) return fail(kNonText);
        return std::to_string(bytes::le64(v, 0));
    case 5:
        if (v.size() != 2) return fail(kNonText);
        return std::to_string(bytes::le16(v, 0));
    default: return fail(kNonText);
    }
}

Result<std::uint64_t> read_qword_at(ByteView payload, std::size_t offset) {
    // The first test keeps the subtraction from wrapping: offset 5 in a 3-byte payload would
    // otherwise seem to leave a huge remainder.
    if (offset > payload.size() || payload.size() - offset < 8) return fail("Truncated ASF QWORD");
    return bytes::le64(payload, offset);
}

std::string name_key(std::string_view name) {
    // Plain ASCII names are folded by hand, which gives the same result as the root-locale mapping
    // below without converting to UTF-16 and back.
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(name);
        for (char &c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    // Full lower-case mapping: one character may become several (U+0130).
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
    // The root locale keeps the key independent of the user's settings; under Turkish rules "I"
    // would become a dotless i and names such as "TITLE" would no longer match.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool names_equal(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return name_key(a) == name_key(b);
}

// ---------------------------------------------------------------- parsing

Result<std::vector<Object>> decode_objects(ByteView bytes, unsigned depth, std::uint64_t &counter) {
    std::vector<Object> list;
    std::size_t at = 0;
    while (at < bytes.size()) {
        // The counter is shared with the recursive calls and also takes in attributes, so the
        // limit holds for the whole tree and cannot be avoided by nesting.
        counter += 1;
        if (depth >= kMaxDepth || counter > kMaxEntries) return fail("ASF object bounds exceeded");
        const std::size_t left = bytes.size() - at;
        if (left < 16) return fail("Truncated ASF value");
        if (left < kObjectHeaderBytes) return fail("Truncated ASF QWORD");
        const std::uint64_t size = bytes::le64(bytes, at + 16);
        // The lower bound keeps the payload size from wrapping and makes at advance on every pass;
        // a size of 0 would otherwise repeat the same object.
        if (size < kObjectHeaderBytes || size > kMaxObjectBytes) return fail("Invalid ASF object size");
        if (size > left) return fail("Truncated ASF value");
        Object o;
        o.guid = guid_at(bytes, at);
        const ByteView payload = bytes.subspan(at + kObjectHeaderBytes, static_cast<std::size_t>(size) - kObjectHeaderBytes);
        if (auto storage = list_storage(o.guid)) {
            auto body = decode_attribute_list(payload, *storage);
            if (!body) return std::unexpected(body.error());
            counter += body->attributes.size();
            if (counter > kMaxEntries) return fail("ASF object/attribute count exceeds bounds");
            o.body = std::move(*body);
        } else if (o.guid == kHeaderExtensionGuid) {
            // 42 is the 24-byte object header plus the GUID and WORD; 46 adds the DWORD that
            // states the size of the children.
            if (size < 42) return fail("Truncated ASF header extension");
            if (size < 46) return fail("Truncated ASF DWORD");
            // The stated size must fill the object exactly: an object of 146 bytes must declare
            // 100 bytes of children.
            if (bytes::le32(payload, 18) != size - 46) return fail("ASF extension extent mismatch");
            HeaderExtensionBody ext;
            ext.reserved1 = guid_at(payload, 0);
            ext.reserved2 = bytes::le16(payload, 16);
            auto children = decode_objects(payload.subspan(22), depth + 1, counter);
            if (!children) return std::unexpected(children.error());
            ext.children = std::move(*children);
            o.body = std::move(ext);
        } else if (o.guid == kContentDescriptionGuid) {
            auto cd = decode_content_description(payload);
            if (!cd) return std::unexpected(cd.error());
            o.body = std::move(*cd);
        } else {
            // Anything not decoded above is copied whole, so it survives a rewrite. File
            // properties end up here too, and file_properties relies on that.
            o.body = OpaqueBody{Bytes(payload.begin(), payload.end())};
        }
        list.push_back(std::move(o));
        at += static_cast<std::size_t>(size);
    }
    return list;
}

// Visits the list it is given and all nested extensions, so it covers the top-level objects as
// well. It adds one note per finding, so the same text may appear more than once, and it never
// resets read_only.
void check_extension_objects(const std::vector<Object> &list, bool &read_only, std::vector<std::string> &notes) {
    auto add = [&](const char *text) {
        notes.emplace_back(text);
        read_only = true;
    };
    for (const Object &o : list) {
        if (is_protected(o.guid)) add(kProtectedNote);
        else if (o.guid == kMarkerGuid) add(kMarkerNote);
        else if (const auto *ext = std::get_if<HeaderExtensionBody>(&o.body)) {
            if (ext->reserved1 != kExtensionReserved1 || ext->reserved2 != kExtensionReserved2)
                add("Unmodeled ASF extension version; read only");
            check_extension_objects(ext->children, read_only, notes);
        }
    }
}

namespace {

// Looks at the given level without descending into extensions. The pointer refers into the list
// and is valid as long as that object stays in place.
const OpaqueBody *file_properties(const std::vector<Object> &list) {
    for (const Object &o : list)
        if (o.guid == kFilePropertiesGuid) return std::get_if<OpaqueBody>(&o.body);
    return nullptr;
}

} // namespace

Result<Header> parse_header_object(ByteView bytes, std::uint64_t stream_length) {
    const std::uint64_t H = bytes.size();
    // The length test comes first because the reads after it depend on it. The bytes must be
    // exactly the header, with the size field equal to their count.
    if (H < kHeaderPrefixBytes || guid_at(bytes, 0) != kHeaderGuid || bytes::le64(bytes, 16) != H ||
        H > kMaxHeaderBytes)
        return fail("Invalid ASF header extent");
    if (bytes::le16(bytes, 28) != kHeaderReserved) return fail("Unsupported ASF header reserved bytes");
    std::uint64_t counter = 0;
    auto objects = decode_objects(bytes.subspan(kHeaderPrefixBytes), 0, counter);
    if (!objects) return std::unexpected(objects.error());
    // The count field covers top-level objects; those inside an extension are not part of it.
    if (objects->size() != bytes::le32(bytes, 24)) return fail("ASF header object count mismatch");

    const Guid unique[] = {kFilePropertiesGuid, kContentDescriptionGuid, kExtendedContentGuid, kHeaderExtensionGuid};
    // Duplicates are looked for at the top level, where one of these objects must not have a
    // rival.
    for (const Guid &g : unique)
        if (std::count_if(objects->begin(), objects->end(), [&](const Object &o) { return o.guid == g; }) > 1)
            return fail("Ambiguous duplicate ASF header object");

    Header h;
    h.objects = std::move(*objects);
    const OpaqueBody *fp = file_properties(h.objects);
    if (!fp) return fail("Missing ASF file properties");
    // The exact length is what allows the fixed-offset reads below and in parse_file without
    // further bounds checks.
    if (fp->payload.size() != kFilePropertiesPayloadBytes) return fail("Unsupported ASF file properties length");
    // From here on problems no longer fail the parse: the header can still be reported but is
    // barred from editing.
    if (bytes::le32(fp->payload, kFlagsOffset) != kEditableFlags)
        note(h, "Broadcast/non-seekable or unmodeled ASF flags are read only");
    if (bytes::le64(fp->payload, kFileSizeOffset) != stream_length)
        note(h, "ASF declared file size differs from its physical size; read only");
    check_extension_objects(h.objects, h.read_only, h.notes);
    h.reserved = kHeaderReserved;
    return h;
}

Result<File> parse_file(stream::CallerStream &s) {
    constexpr const char *kStreamFailed = stream::kFailedOrCancelled;
    auto len = stream::length(s);
    if (!len) return fail(kStreamFailed);
    if (!stream::seek_to(s, 0)) return fail(kStreamFailed);
    const std::uint64_t L = *len;

    File f;
    // One read takes the header object and the Data object's head behind it
    // in a common file; a larger header gets the rest in a second read.
    constexpr std::uint64_t kFirstRead = 16 * 1024;
    // The buffer is never smaller than the header prefix, even for a tiny stream, so the size
    // field at offset 16 lies inside it.
    std::vector<std::uint8_t> first(static_cast<std::size_t>(std::max(kHeaderPrefixBytes, std::min(L, kFirstRead))));
    if (auto r = stream::read_exact(s, first.data(), first.size()); !r) return std::unexpected(r.error().message);
    const std::uint64_t H = bytes::le64(ByteView(first), 16);
    // Room for the smallest Data object is set aside after the header. For a stream shorter than
    // that the result is 0, not a wrapped difference, and every header size is then refused.
    const std::uint64_t room = L < kMinDataObjectBytes ? 0 : L - kMinDataObjectBytes;
    if (H < kHeaderPrefixBytes || H > kMaxHeaderBytes || H > room)
        return fail("ASF header exceeds bounds or missing Data object");
    f.header_bytes.resize(static_cast<std::size_t>(H));
    const std::size_t held = static_cast<std::size_t>(std::min<std::uint64_t>(H, first.size()));
    std::memcpy(f.header_bytes.data(), first.data(), held);
    // When more is needed, held equals the size of the first read, so the stream already stands at
    // the right position and no seek is required.
    if (H > held) {
        if (auto r = stream::read_exact(s, f.header_bytes.data() + held, H - held); !r)
            return std::unexpected(r.error().message);
    }
    f.header_size = H;
    auto header = parse_header_object(f.header_bytes, L);
    if (!header) return std::unexpected(header.error());
    f.header = std::move(*header);
    // The pointer cannot be null, since parse_header_object fails without this object. Notes added
    // during the walk do not touch the object list, so the reference stays valid.
    const OpaqueBody &fp = *file_properties(f.header.objects);

    std::uint64_t P = H;
    std::uint64_t n = 0;
    // The room check above leaves P below L at the start, so the Data object is examined at least
    // once.
    while (P < L) {
        n += 1;
        if (n > kMaxTrailingObjects || L - P < kObjectHeaderBytes) return fail("ASF trailing object bounds exceeded");
        // The Data Object's 50 bytes come in one read (or from the first one):
        // the check before the walk made sure they are there.
        std::uint8_t head[kMinDataObjectBytes];
        // The Data object needs its longer head for the comparison with the file properties; later
        // objects need just GUID and size.
        const std::uint64_t want = P == H ? kMinDataObjectBytes : kObjectHeaderBytes;
        if (P + want <= first.size()) {
            std::memcpy(head, first.data() + P, static_cast<std::size_t>(want));
        } else {
            if (!stream::seek_to(s, P)) return fail(kStreamFailed);
            if (auto r = stream::read_exact(s, head, want); !r) return std::unexpected(r.error().message);
        }
        const Guid g = guid_at(ByteView(head), 0);
        const std::uint64_t S = bytes::le64(ByteView(head), 16);
        // A size of at least one object header guarantees progress, and the upper bound makes the
        // walk end exactly at L.
        if (S < kObjectHeaderBytes || S > L - P) return fail("Invalid ASF trailing object extent");
        if (P == H) {
            if (g != kDataGuid || S < kMinDataObjectBytes) return fail("ASF Data must follow Header");
            const ByteView d = ByteView(head).subspan(kObjectHeaderBytes);
            // The Data object repeats the 16-byte identifier that opens the file properties
            // payload, and the packet count; a difference in either means the two do not belong
            // together.
            if (!std::equal(d.begin(), d.begin() + 16, fp.payload.begin()) ||
                bytes::le64(d, 16) != bytes::le64(fp.payload, kPacketCountOffset))
                return fail("ASF Data/File properties identity mismatch");
            if (d[24] != 0x01 || d[25] != 0x01) note(f.header, "Unmodeled ASF Data reserved bytes; read only");
        } else if (g == kDataGuid) {
            return fail("Multiple ASF Data objects are unsupported");
        } else if (is_protected(g)) {
            note(f.header, kProtectedNote);
        } else if (g == kMarkerGuid) {
            note(f.header, kMarkerNote);
        }
        P += S;
    }
    return f;
}

// ---------------------------------------------------------------- queries

namespace {

// Calls fn for each attribute in document order, giving content description strings and list
// records the same shape, and descends into extensions.
template <typename Fn>
void walk_attributes(const std::vector<Object> &list, Fn &&fn) {
    for (const Object &o : list) {
        if (const auto *cd = std::get_if<ContentDescriptionBody>(&o.body)) {
            for (std::size_t i = 0; i < 5; ++i) {
                // A string of zero bytes counts as absent. One that holds just a terminator is two
                // bytes long and is still passed on.
                if (cd->strings[i].empty()) continue;
                AttributeView v;
                v.name = kContentNames[i];
                v.value = cd->strings[i];
                v.record = cd->strings[i];
                v.storage = Storage::ContentDescription;
                fn(v);
            }
        } else if (const auto *al = std::get_if<AttributeListBody>(&o.body)) {
            for (const Attribute &a : al->attributes) {
                AttributeView v;
                v.name = a.name;
                v.value = a.value();
                v.record = a.record;
                v.language = a.language;
                v.stream = a.stream;
                v.data_type = a.data_type;
                v.storage = a.storage;
                fn(v);
            }
        } else if (const auto *ext = std::get_if<HeaderExtensionBody>(&o.body)) {
            // fn is handed down as an lvalue, so the same callable goes on collecting through
            // every level.
            walk_attributes(ext->children, fn);
        }
    }
}

} // namespace

std::vector<AttributeView> flatten_attributes(const std::vector<Object> &list) {
    std::vector<AttributeView> out;
    walk_attributes(list, [&](const AttributeView &v) { out.push_back(v); });
    return out;
}

std::vector<AttributeView> collect_attributes(const std::vector<Object> &list, std::string_view name) {
    std::vector<AttributeView> out;
    const std::string key = name_key(name);
    walk_attributes(list, [&](const AttributeView &v) {
        // The direct comparison comes first to spare building a key for names that already match
        // exactly.
        if (v.name == name || name_key(v.name) == key) out.push_back(v);
    });
    return out;
}

void sort_by_storage(std::vector<AttributeView> &attributes) {
    // The sort must be stable: attributes of the same storage keep their document order, so the
    // first value of a name stays first.
    std::stable_sort(attributes.begin(), attributes.end(), [](const AttributeView &a, const AttributeView &b) {
        return storage_rank(a.storage) < storage_rank(b.storage);
    });
}

// Counts as decode_objects does: one for each object and one for each list attribute, but none for
// content description strings. A file properties object beside an extension that holds one list of
// 3 attributes gives 1 + 1 + 1 + 3 = 6.
std::uint64_t count_entries(const std::vector<Object> &list) {
    std::uint64_t n = 0;
    for (const Object &o : list) {
        n += 1;
        if (const auto *al = std::get_if<AttributeListBody>(&o.body)) n += al->attributes.size();
        else if (const auto *ext = std::get_if<HeaderExtensionBody>(&o.body)) n += count_entries(ext->children);
    }
    return n;
}

namespace {

bool attributes_equal(const Attribute &a, const Attribute &b) {
    return a.name == b.name && a.record == b.record && a.value_offset == b.value_offset &&
           a.value_size == b.value_size && a.language == b.language && a.stream == b.stream &&
           a.data_type == b.data_type && a.storage == b.storage;
}

bool bodies_equal(const Object &a, const Object &b) {
    // Equal indexes mean both bodies hold the same alternative, which the unchecked std::get calls
    // below depend on.
    if (a.body.index() != b.body.index()) return false;
    if (const auto *x = std::get_if<OpaqueBody>(&a.body)) return x->payload == std::get<OpaqueBody>(b.body).payload;
    if (const auto *x = std::get_if<ContentDescriptionBody>(&a.body))
        return x->strings == std::get<ContentDescriptionBody>(b.body).strings;
    if (const auto *x = std::get_if<AttributeListBody>(&a.body)) {
        const auto &y = std::get<AttributeListBody>(b.body);
        return x->storage == y.storage &&
               std::equal(x->attributes.begin(), x->attributes.end(), y.attributes.begin(), y.attributes.end(),
                          attributes_equal);
    }
    const auto &x = std::get<HeaderExtensionBody>(a.body);
    const auto &y = std::get<HeaderExtensionBody>(b.body);
    return x.reserved1 == y.reserved1 && x.reserved2 == y.reserved2 && objects_equal(x.children, y.children);
}

} // namespace

bool objects_equal(const std::vector<Object> &a, const std::vector<Object> &b) {
    // Order matters, and lists of different length are unequal because both ranges are given with
    // their ends. Nested children come back here through bodies_equal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Object &x, const Object &y) { return x.guid == y.guid && bodies_equal(x, y); });
}

// ---------------------------------------------------------------- serialization

Result<Bytes> serialize_objects(const std::vector<Object> &list) {
    Bytes out;
    if (auto r = serialize_into(out, list); !r) return std::unexpected(r.error());
    return out;
}

// The file size stored inside the file properties is written as it stands. A caller that changes
// the length of the header has to update it first, or the next parse will find a mismatch and mark
// the file read only.
Result<Bytes> build_header(const Header &header) {
    if (count_entries(header.objects) > kMaxEntries) return fail("ASF object/attribute count exceeds bounds");
    // The prefix is reserved as zeros and filled in at the end, when the total size is known.
    Bytes out(kHeaderPrefixBytes, 0);
    if (auto r = serialize_into(out, header.objects); !r) return std::unexpected(r.error());
    const std::uint64_t body = out.size() - kHeaderPrefixBytes;
    // serialize_into starts counting after the prefix, so a body of exactly the maximum size
    // passes there and has to be refused here.
    if (body > kMaxHeaderBytes - kHeaderPrefixBytes) return fail(kTooBig);
    std::copy(kHeaderGuid.begin(), kHeaderGuid.end(), out.begin());
    bytes::store_le64(out.data() + 16, out.size());
    const std::uint64_t count = header.objects.size();
    bytes::store_le32(out.data() + 24, count);
    bytes::store_le16(out.data() + 28, header.reserved);
    return out;
}

} // namespace asf
