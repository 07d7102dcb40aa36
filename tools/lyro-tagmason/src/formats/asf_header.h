// The ASF Header Object as a model that keeps every byte it does not
// interpret: attributes keep their record bytes, unmodelled objects their
// payload, so an unchanged model serializes to the bytes it was read from.
// Also the file walk that checks the objects after the header, the text
// rules, and the attribute queries that the report and the edits share.
#pragma once

#include "core/bytes.h"
#include "core/result.h"
#include "core/stream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace asf {

using bytes::Bytes;
using bytes::ByteView;
using Guid = std::array<std::uint8_t, 16>;

using result::Result;

// GUIDs in their stored byte order.
inline constexpr Guid kHeaderGuid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                     0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
inline constexpr Guid kDataGuid = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                   0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
inline constexpr Guid kFilePropertiesGuid = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                             0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
inline constexpr Guid kContentDescriptionGuid = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
inline constexpr Guid kExtendedContentGuid = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                              0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
inline constexpr Guid kMetadataGuid = {0xEA, 0xCB, 0xF8, 0xC5, 0xAF, 0x5B, 0x77, 0x48,
                                       0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA};
inline constexpr Guid kMetadataLibraryGuid = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                              0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};
inline constexpr Guid kHeaderExtensionGuid = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                              0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
inline constexpr Guid kExtensionReserved1 = {0x11, 0xD2, 0xD3, 0xAB, 0xBA, 0xA9, 0xCF, 0x11,
                                             0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
inline constexpr std::uint16_t kExtensionReserved2 = 6;
inline constexpr Guid kMarkerGuid = {0x01, 0xCD, 0x87, 0xF4, 0x51, 0xA9, 0xCF, 0x11,
                                     0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// Content Encryption, Digital Signature, Extended Content Encryption and the
// fourth protection object: none of them can survive a rewrite unchecked.
inline constexpr std::array<Guid, 4> kProtectedGuids = {{
    {0xFB, 0xB3, 0x11, 0x22, 0x23, 0xBD, 0xD2, 0x11, 0xB4, 0xB7, 0x00, 0xA0, 0xC9, 0x55, 0xFC, 0x6E},
    {0xFC, 0xB3, 0x11, 0x22, 0x23, 0xBD, 0xD2, 0x11, 0xB4, 0xB7, 0x00, 0xA0, 0xC9, 0x55, 0xFC, 0x6E},
    {0x14, 0xE6, 0x8A, 0x29, 0x22, 0x26, 0x17, 0x4C, 0xB9, 0x35, 0xDA, 0xE0, 0x7E, 0xE9, 0x28, 0x9C},
    {0xB6, 0x9B, 0x07, 0x7A, 0xA4, 0xDA, 0x12, 0x4E, 0xA5, 0xCA, 0x91, 0xD3, 0x8D, 0xC1, 0x1A, 0x8D},
}};

// Limits.
inline constexpr std::uint64_t kHeaderPrefixBytes = 30;
inline constexpr std::uint64_t kObjectHeaderBytes = 24;
inline constexpr std::uint64_t kMaxHeaderBytes = 16777216;
inline constexpr std::uint64_t kMaxObjectBytes = 16777216;
inline constexpr std::uint64_t kMinDataObjectBytes = 50;
inline constexpr std::uint64_t kMaxEntries = 65536;     // objects plus attributes in a header
inline constexpr std::uint64_t kMaxTrailingObjects = 65536;
inline constexpr unsigned kMaxDepth = 3;                // objects at this depth are refused
inline constexpr std::size_t kFilePropertiesPayloadBytes = 80;
inline constexpr std::size_t kFileSizeOffset = 16;      // in the File Properties payload
inline constexpr std::size_t kPacketCountOffset = 32;
inline constexpr std::size_t kFlagsOffset = 64;
inline constexpr std::uint32_t kEditableFlags = 2;      // Seekable, not Broadcast
inline constexpr std::uint16_t kHeaderReserved = 0x0201;

enum class Storage : std::uint8_t {
    ExtendedContent = 0,
    Metadata = 1,
    MetadataLibrary = 2,
    ContentDescription = 3,
};

// Content Description first, then Extended Content Description, Metadata,
// Metadata Library.
int storage_rank(Storage s);

// One attribute. The record is the exact bytes of the descriptor or record
// as read or as encoded; the value is a slice of it.
struct Attribute {
    std::string name;
    Bytes record;
    std::uint32_t value_offset = 0;
    std::uint32_t value_size = 0;
    std::uint16_t language = 0;
    std::uint16_t stream = 0;
    std::uint16_t data_type = 0;
    Storage storage = Storage::ExtendedContent;

    ByteView value() const { return ByteView(record).subspan(value_offset, value_size); }
};

struct Object;

struct OpaqueBody {
    Bytes payload;
};
inline constexpr std::array<std::string_view, 5> kContentNames = {"Title", "Author", "Copyright",
                                                                   "Description", "Rating"};
struct ContentDescriptionBody {
    std::array<Bytes, 5> strings; // stored bytes, in payload order, not decoded
};
struct AttributeListBody {
    Storage storage = Storage::ExtendedContent; // never ContentDescription
    std::vector<Attribute> attributes;
};
struct HeaderExtensionBody {
    Guid reserved1 = kExtensionReserved1;
    std::uint16_t reserved2 = kExtensionReserved2;
    std::vector<Object> children;
};

struct Object {
    Guid guid{};
    std::variant<OpaqueBody, ContentDescriptionBody, AttributeListBody, HeaderExtensionBody> body;
};

struct Header {
    std::vector<Object> objects;
    std::vector<std::string> notes;
    std::uint16_t reserved = kHeaderReserved;
    bool read_only = false;
};

struct File {
    Bytes header_bytes;
    std::uint64_t header_size = 0;
    Header header;
};

// A read-only look at one attribute of the tree, as the queries list them.
// Content Description strings appear under their fixed names with storage 3.
// Views borrow from the objects they came from.
struct AttributeView {
    std::string_view name;
    ByteView value;
    ByteView record;
    std::uint16_t language = 0;
    std::uint16_t stream = 0;
    std::uint16_t data_type = 0;
    Storage storage = Storage::ExtendedContent;
};

// Parsing.
Result<File> parse_file(stream::CallerStream &s);
Result<Header> parse_header_object(ByteView bytes, std::uint64_t stream_length);
Result<std::vector<Object>> decode_objects(ByteView bytes, unsigned depth, std::uint64_t &counter);
void check_extension_objects(const std::vector<Object> &list, bool &read_only,
                             std::vector<std::string> &notes);

// Text.
Result<std::string> decode_utf16(ByteView bytes);
Bytes encode_utf16z(std::string_view text);
void append_utf16z(Bytes &out, std::string_view text);
Result<std::string> value_text(const AttributeView &attribute);
Result<std::uint64_t> read_qword_at(ByteView payload, std::size_t offset);

// Names compared after the full Unicode lower-case mapping.
bool names_equal(std::string_view a, std::string_view b);
// The lower-cased form that names_equal compares (UTF-8).
std::string name_key(std::string_view name);

// Queries over a tree, in walk order; sort_by_storage lists them in storage order.
std::vector<AttributeView> flatten_attributes(const std::vector<Object> &list);
std::vector<AttributeView> collect_attributes(const std::vector<Object> &list, std::string_view name);
void sort_by_storage(std::vector<AttributeView> &attributes);
std::uint64_t count_entries(const std::vector<Object> &list);
bool objects_equal(const std::vector<Object> &a, const std::vector<Object> &b);

// Serialization.
Result<Bytes> serialize_objects(const std::vector<Object> &list);
Result<Bytes> build_header(const Header &header);

} // namespace asf
