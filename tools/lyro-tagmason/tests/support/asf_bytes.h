// Byte builders for hand-made ASF files in tests: a Header Object with a File
// Properties Object and whatever else a case needs, a Data Object, and the
// objects after it. Sizes, counts and the declared file size come out right
// unless a case overrides them.
#pragma once

#include "formats/asf_header.h"

#include "le_bytes.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace asftest {

using Bytes = std::vector<std::uint8_t>;
using asf::Guid;

using lebytes::append;
using lebytes::cat;
using lebytes::le;
// Widths of the fixed fields. A larger value keeps just its low bytes, so a count or length above
// 65535 wraps when written as a `word`.
inline Bytes word(std::uint64_t v) { return le(v, 2); }
inline Bytes dword(std::uint64_t v) { return le(v, 4); }
inline Bytes qword(std::uint64_t v) { return le(v, 8); }
inline Bytes guid(const Guid &g) { return Bytes(g.begin(), g.end()); }
// UTF-16LE of ASCII text, without a terminator.
inline Bytes u16(std::string_view ascii) {
    Bytes out;
    for (char c : ascii) append(out, word(static_cast<unsigned char>(c)));
    return out;
}
// Adds the two-byte zero terminator. The terminator then counts in any length taken from the
// result: a three-letter name is 8 bytes here and 6 from `u16`.
inline Bytes u16z(std::string_view ascii) { return cat({u16(ascii), word(0)}); }

// The declared size covers the object's own 24-byte header (16 for the GUID, 8 for the size) as
// well as the payload, so a 10-byte payload declares 34.
inline Bytes object(const Guid &g, const Bytes &payload) {
    return cat({guid(g), qword(payload.size() + 24), payload});
}
inline const Guid kPaddingGuid = {0x74, 0xD4, 0x06, 0x18, 0xDF, 0xCA, 0x09, 0x45,
                                  0xA4, 0xBA, 0x9A, 0xAB, 0xCB, 0x96, 0xAA, 0xE8};
inline const Guid kIndexGuid = {0xD3, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11,
                                0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE};

// Extended Content Description descriptor.
inline Bytes descriptor(const Bytes &name, std::uint16_t type, const Bytes &value) {
    // Lengths are in bytes, not characters, and include a terminator if the caller put one in
    // `name` or `value`.
    return cat({word(name.size()), name, word(type), word(value.size()), value});
}
// Metadata / Metadata Library record.
inline Bytes record(std::uint16_t language, std::uint16_t streamNumber, const Bytes &name, std::uint16_t type,
                    const Bytes &value) {
    // Unlike `descriptor`, both lengths come before the name and the value, and the value length
    // takes four bytes instead of two.
    return cat({word(language), word(streamNumber), word(name.size()), word(type), dword(value.size()), name, value});
}
// `count` changes the declared number alone; the records given are still written in full, so a
// case can make the two disagree.
inline Bytes attributeList(const Guid &g, const std::vector<Bytes> &records, std::optional<std::uint16_t> count = {}) {
    Bytes payload = word(count ? *count : records.size());
    for (const Bytes &r : records) append(payload, r);
    return object(g, payload);
}
inline Bytes extendedContent(const std::vector<Bytes> &descriptors) {
    return attributeList(asf::kExtendedContentGuid, descriptors);
}
inline Bytes metadataLibrary(const std::vector<Bytes> &records) {
    return attributeList(asf::kMetadataLibraryGuid, records);
}
// The lengths come first as one block, then the strings in the same order, which is why the list
// is walked twice. The number of strings is not stored or checked.
inline Bytes contentDescription(const std::vector<Bytes> &strings) {
    Bytes payload;
    for (const Bytes &s : strings) append(payload, word(s.size()));
    for (const Bytes &s : strings) append(payload, s);
    return object(asf::kContentDescriptionGuid, payload);
}
// `children` are complete objects. Their total length has its own four-byte field, so the object's
// declared size is 46 bytes more than that length.
inline Bytes headerExtension(const std::vector<Bytes> &children, const Guid &reserved1 = asf::kExtensionReserved1,
                             std::uint16_t reserved2 = 6) {
    Bytes data;
    for (const Bytes &c : children) append(data, c);
    return object(asf::kHeaderExtensionGuid, cat({guid(reserved1), word(reserved2), dword(data.size()), data}));
}

// Written by both `fileProperties` and `dataObject`, so the two objects name the same file;
// `kPackets` is shared for the same reason.
inline const Bytes kFileId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
inline constexpr std::uint64_t kPackets = 3;

// The fields have fixed widths, 80 payload bytes in all, so the object takes 104 bytes whatever
// `fileSize` holds. `asfFile` relies on this.
inline Bytes fileProperties(std::uint64_t fileSize, std::uint32_t flags = 2) {
    Bytes payload = cat({kFileId, qword(fileSize), qword(0x01D0000000000000ULL), qword(kPackets), qword(20000000),
                         qword(10000000), qword(0), dword(flags), dword(2048), dword(2048), dword(128000)});
    return object(asf::kFilePropertiesGuid, payload);
}
inline Bytes dataObject(std::size_t packetBytes = 16, const Bytes &reserved = {1, 1}) {
    Bytes payload = cat({kFileId, qword(kPackets), reserved, Bytes(packetBytes, 0xAB)});
    return object(asf::kDataGuid, payload);
}

// `flags` and `fileSize` go into the File Properties Object, so they have no effect when
// `withFileProperties` is false.
struct FileSpec {
    std::vector<Bytes> objects{};        // header children after the File Properties Object
    std::vector<Bytes> after{};          // objects after the Data Object
    std::uint32_t flags = 2;
    Bytes dataReserved = {1, 1};
    std::optional<std::uint64_t> fileSize{}; // declared; the real size when unset
    bool withFileProperties = true;
};

// The 30 bytes are the GUID (16), the size (8), the child count (4) and the two fixed bytes.
// `count` overrides the declared number without changing the children written.
inline Bytes headerObject(const std::vector<Bytes> &children, std::optional<std::uint32_t> count = {}) {
    Bytes body;
    for (const Bytes &c : children) append(body, c);
    return cat({guid(asf::kHeaderGuid), qword(body.size() + 30), dword(count ? *count : children.size()),
                Bytes{0x01, 0x02}, body});
}

inline Bytes asfFile(const FileSpec &spec) {
    std::uint64_t total = 0;
    Bytes data = dataObject(16, spec.dataReserved);
    Bytes tail;
    for (const Bytes &a : spec.after) append(tail, a);
    auto build = [&](std::uint64_t size) {
        std::vector<Bytes> children;
        if (spec.withFileProperties) children.push_back(fileProperties(size, spec.flags));
        children.insert(children.end(), spec.objects.begin(), spec.objects.end());
        return cat({headerObject(children), data, tail});
    };
    // The file has to state its own size, so it is built once with 0 to measure it and again with
    // the result. A default spec gives 134 header bytes and 66 data bytes, so 200 is declared.
    total = build(0).size();
    return build(spec.fileSize ? *spec.fileSize : total);
}

} // namespace asftest
