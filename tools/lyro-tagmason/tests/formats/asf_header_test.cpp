// The ASF header model: what parses, what is refused with which sentence,
// which files turn read only, and that an unchanged model rebuilds its
// Header Object byte for byte.
#include "formats/asf_header.h"

#include "asf_bytes.h"
#include "file_stream.h"
#include "media_fixtures.h"
#include "memory_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace asftest;
using lyrotest::MemoryStream;

asf::Result<asf::File> parseBytes(const Bytes &bytes) {
    MemoryStream m(bytes);
    auto s = m.caller(false);
    return asf::parse_file(s);
}

// Parses and checks the invariant: the model rebuilds the bytes it came from.
void expectRebuilds(const Bytes &file) {
    auto parsed = parseBytes(file);
    ASSERT_TRUE(parsed) << parsed.error();
    auto rebuilt = asf::build_header(parsed->header);
    ASSERT_TRUE(rebuilt) << rebuilt.error();
    EXPECT_EQ(*rebuilt, parsed->header_bytes);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(parsed->header_size)), *rebuilt);
}

TEST(AsfHeader, FfmpegWmaHeaderRebuildsByteForByte) {
    lyrotest::TempDir dir;
    const auto path = dir / "t.wma";
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=d=2", "-c:a", "wmav2", "-metadata", "title=T", "-metadata",
                      "artist=A", "-metadata", "genre=Rock", path.string()});
    lyrotest::FileStream file(path, false);
    ASSERT_TRUE(file.isOpen());
    auto s = file.caller();
    auto parsed = asf::parse_file(s);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_FALSE(parsed->header.read_only);
    EXPECT_TRUE(parsed->header.notes.empty());
    const Bytes whole = lyrotest::readFile(path);
    auto rebuilt = asf::build_header(parsed->header);
    ASSERT_TRUE(rebuilt) << rebuilt.error();
    EXPECT_EQ(*rebuilt, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(parsed->header_size)));
}

TEST(AsfHeader, HandMadeHeadersRebuildByteForByte) {
    const Bytes boolEcd = descriptor(u16z("WM/IsVBR"), 2, dword(1));
    const Bytes oddValue = descriptor(u16z("Odd"), 0, Bytes{0x41, 0x00, 0x42});
    const std::vector<Bytes> cases = {
        asfFile({}),
        asfFile({.objects = {contentDescription({{}, {}, {}, {}, {}}), object(kPaddingGuid, Bytes(7, 0))}}),
        asfFile({.objects = {extendedContent({boolEcd, oddValue}), object(kIndexGuid, {})}}),
        asfFile({.objects = {headerExtension({metadataLibrary({record(0, 1, u16z("A"), 2, word(1))}),
                                              headerExtension({metadataLibrary({}), metadataLibrary({})}),
                                              object(kPaddingGuid, Bytes(3, 0))})}}),
        asfFile({.objects = {contentDescription({u16z("T"), u16("A"), {}, u16z("D"), u16z("R")}),
                             attributeList(asf::kMetadataGuid, {record(0, 2, u16z("M"), 5, word(7))})},
                 .after = {object(kIndexGuid, Bytes(9, 0))}}),
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        expectRebuilds(cases[i]);
    }
}

TEST(AsfHeader, ModelKeepsAttributeFields) {
    auto parsed = parseBytes(asfFile({.objects = {headerExtension(
                                          {metadataLibrary({record(3, 4, u16z("Name"), 5, word(9))})})}}));
    ASSERT_TRUE(parsed) << parsed.error();
    auto all = asf::flatten_attributes(parsed->header.objects);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "Name");
    EXPECT_EQ(all[0].language, 3);
    EXPECT_EQ(all[0].stream, 4);
    EXPECT_EQ(all[0].data_type, 5);
    EXPECT_EQ(all[0].storage, asf::Storage::MetadataLibrary);
    EXPECT_EQ(Bytes(all[0].value.begin(), all[0].value.end()), word(9));
    EXPECT_EQ(all[0].record.size(), 12u + 10u + 2u);
}

struct Refusal {
    const char *name;
    Bytes file;
    const char *error;
};

Bytes withHeaderBytes(Bytes file, std::size_t at, const Bytes &bytes) {
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    return file;
}

// An ASF file whose header holds exactly these children (no File Properties
// added), with a Data Object after it.
Bytes rawHeaderFile(const std::vector<Bytes> &children, std::optional<std::uint32_t> count = {}) {
    return cat({headerObject(children, count), dataObject()});
}

TEST(AsfHeader, StructuralFaultsAreRefusedWithTheirSentence) {
    const Bytes good = asfFile({});
    Bytes stray = good;
    stray.push_back(0);
    Bytes shortTail = good;
    shortTail.resize(shortTail.size() - 10); // the Data Object runs past the end
    const Bytes fp = fileProperties(0);
    const std::vector<Refusal> cases = {
        {"one stray byte after the last object", stray, "ASF trailing object bounds exceeded"},
        {"padding before the Data Object",
         cat({headerObject({fp}), object(kPaddingGuid, {}), dataObject()}), "ASF Data must follow Header"},
        {"a 49-byte Data Object", cat({headerObject({fp}), object(asf::kDataGuid, Bytes(25, 0)), Bytes(40, 0)}),
         "ASF Data must follow Header"},
        {"only 49 bytes after the header", cat({headerObject({fp}), Bytes(49, 0)}),
         "ASF header exceeds bounds or missing Data object"},
        {"header size below 30", withHeaderBytes(good, 16, qword(29)), "ASF header exceeds bounds or missing Data object"},
        {"a Data Object that runs past the end", shortTail, "Invalid ASF trailing object extent"},
        {"a trailing object below 24 bytes", asfFile({.after = {cat({guid(kIndexGuid), qword(23), Bytes(8, 0)})}}),
         "Invalid ASF trailing object extent"},
        {"two Data Objects", asfFile({.after = {dataObject()}}), "Multiple ASF Data objects are unsupported"},
        {"another file id in the Data Object", withHeaderBytes(good, asfFile({}).size() - 66 + 24, Bytes{0xEE}),
         "ASF Data/File properties identity mismatch"},
        {"wrong header GUID", withHeaderBytes(good, 0, Bytes{0x31}), "Invalid ASF header extent"},
        {"wrong reserved bytes", withHeaderBytes(good, 28, Bytes{0x01, 0x01}), "Unsupported ASF header reserved bytes"},
        {"a count that lies", rawHeaderFile({fp}, 2), "ASF header object count mismatch"},
        {"two File Properties Objects", rawHeaderFile({fp, fp}), "Ambiguous duplicate ASF header object"},
        {"two Content Description Objects",
         asfFile({.objects = {contentDescription({{}, {}, {}, {}, {}}), contentDescription({{}, {}, {}, {}, {}})}}),
         "Ambiguous duplicate ASF header object"},
        {"two Header Extension Objects", asfFile({.objects = {headerExtension({}), headerExtension({})}}),
         "Ambiguous duplicate ASF header object"},
        {"no File Properties Object", rawHeaderFile({}), "Missing ASF file properties"},
        {"a File Properties payload of 79 bytes",
         rawHeaderFile({object(asf::kFilePropertiesGuid, Bytes(79, 0))}), "Unsupported ASF file properties length"},
        {"an object size below 24", asfFile({.objects = {cat({guid(kIndexGuid), qword(23), Bytes(8, 0)})}}),
         "Invalid ASF object size"},
        {"an object size that wraps", asfFile({.objects = {cat({guid(kIndexGuid), qword(~0ULL), Bytes(8, 0)})}}),
         "Invalid ASF object size"},
        {"a trailing object size that wraps", asfFile({.after = {cat({guid(kIndexGuid), qword(~0ULL - 10), Bytes(8, 0)})}}),
         "Invalid ASF trailing object extent"},
        {"a header size that wraps", withHeaderBytes(good, 16, qword(~0ULL)),
         "ASF header exceeds bounds or missing Data object"},
        {"an object past the header", asfFile({.objects = {cat({guid(kIndexGuid), qword(40), Bytes(8, 0)})}}),
         "Truncated ASF value"},
        {"10 stray bytes in the header", asfFile({.objects = {Bytes(10, 0)}}), "Truncated ASF value"},
        {"20 stray bytes in the header", asfFile({.objects = {Bytes(20, 0)}}), "Truncated ASF QWORD"},
        {"a content description of 5 bytes", asfFile({.objects = {object(asf::kContentDescriptionGuid, Bytes(5, 0))}}),
         "Truncated ASF value"},
        {"a content description of 1 byte", asfFile({.objects = {object(asf::kContentDescriptionGuid, Bytes(1, 0))}}),
         "Truncated ASF WORD"},
        {"a content description with a tail",
         asfFile({.objects = {object(asf::kContentDescriptionGuid, Bytes(11, 0))}}),
         "Unmodeled ASF content description tail"},
        {"a content string past the payload",
         asfFile({.objects = {object(asf::kContentDescriptionGuid, cat({word(4), Bytes(8, 0), Bytes(2, 0)}))}}),
         "Truncated ASF value"},
        {"an attribute list of 1 byte", asfFile({.objects = {object(asf::kExtendedContentGuid, Bytes{0})}}),
         "Truncated ASF WORD"},
        {"attribute trailing bytes", asfFile({.objects = {object(asf::kExtendedContentGuid, Bytes{0, 0, 0})}}),
         "Unmodeled ASF attribute trailing bytes"},
        {"a descriptor count that lies", asfFile({.objects = {attributeList(asf::kExtendedContentGuid, {}, 1)}}),
         "Truncated ASF WORD"},
        {"a descriptor name past the payload",
         asfFile({.objects = {attributeList(asf::kExtendedContentGuid, {cat({word(10), u16("A")})})}}),
         "Truncated ASF value"},
        {"a descriptor without a value length",
         asfFile({.objects = {attributeList(asf::kExtendedContentGuid, {cat({word(2), u16("A"), word(0)})})}}),
         "Truncated ASF WORD"},
        {"a descriptor value past the payload",
         asfFile({.objects = {attributeList(asf::kExtendedContentGuid, {cat({word(2), u16("A"), word(0), word(9)})})}}),
         "Truncated ASF value"},
        {"a library record of 7 bytes",
         asfFile({.objects = {headerExtension({attributeList(asf::kMetadataLibraryGuid, {Bytes(7, 0)})})}}),
         "Truncated ASF WORD"},
        {"a library record of 11 bytes",
         asfFile({.objects = {headerExtension({attributeList(asf::kMetadataLibraryGuid, {Bytes(11, 0)})})}}),
         "Truncated ASF DWORD"},
        {"a library record whose data runs past the payload",
         asfFile({.objects = {headerExtension({attributeList(
             asf::kMetadataLibraryGuid, {cat({word(0), word(0), word(2), word(0), dword(5), u16("A")})})})}}),
         "Truncated ASF value"},
        {"a single-unit empty name", asfFile({.objects = {extendedContent({descriptor(word(0), 0, {})})}}),
         "Empty ASF attribute name"},
        {"a name with two terminators",
         asfFile({.objects = {extendedContent({descriptor(cat({u16("A"), word(0), word(0)}), 0, {})})}}),
         "Embedded ASF text terminator"},
        {"a 3-byte name", asfFile({.objects = {extendedContent({descriptor(Bytes{0x41, 0, 0x42}, 0, {})})}}),
         "Odd ASF UTF-16 length"},
        {"a lone surrogate in a name", asfFile({.objects = {extendedContent({descriptor(word(0xD800), 0, {})})}}),
         "Invalid ASF UTF-16"},
        {"a header extension of 41 bytes", asfFile({.objects = {object(asf::kHeaderExtensionGuid, Bytes(17, 0))}}),
         "Truncated ASF header extension"},
        {"a header extension of 45 bytes", asfFile({.objects = {object(asf::kHeaderExtensionGuid, Bytes(21, 0))}}),
         "Truncated ASF DWORD"},
        {"an extension size that lies",
         asfFile({.objects = {object(asf::kHeaderExtensionGuid, cat({guid(asf::kExtensionReserved1), word(6), dword(1)}))}}),
         "ASF extension extent mismatch"},
        {"Header Extensions at depth 3",
         asfFile({.objects = {headerExtension({headerExtension({headerExtension({object(kPaddingGuid, {})})})})}}),
         "ASF object bounds exceeded"},
    };
    for (const Refusal &c : cases) {
        auto parsed = parseBytes(c.file);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
}

TEST(AsfHeader, EmptyExtensionAtDepthTwoIsAccepted) {
    expectRebuilds(asfFile({.objects = {headerExtension({headerExtension({headerExtension({})})})}}));
}

TEST(AsfHeader, ObjectAndEntryCountsAreBounded) {
    // 65,536 header children in all pass; one more is refused.
    const Bytes padding = object(kPaddingGuid, {});
    std::vector<Bytes> many(65534, padding);
    auto okFile = asfFile({.objects = many});
    auto parsed = parseBytes(okFile);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->header.objects.size(), 65535u);
    many.push_back(padding);
    many.push_back(padding);
    EXPECT_EQ(parseBytes(asfFile({.objects = many})).error(), "ASF object bounds exceeded");

    // Attributes count towards the same bound.
    std::vector<Bytes> descriptors(65535, descriptor(u16z("A"), 0, {}));
    EXPECT_EQ(parseBytes(asfFile({.objects = {extendedContent(descriptors)}})).error(),
              "ASF object/attribute count exceeds bounds");

    // 65,537 objects after the header.
    std::vector<Bytes> after(65536, object(kIndexGuid, {}));
    EXPECT_EQ(parseBytes(asfFile({.after = after})).error(), "ASF trailing object bounds exceeded");
    after.pop_back();
    EXPECT_TRUE(parseBytes(asfFile({.after = after})));
}

TEST(AsfHeader, HeaderOfExactly16MiBIsAccepted) {
    const std::size_t fixed = headerObject({fileProperties(0)}).size();
    const std::size_t padPayload = 16777216 - fixed - 24;
    Bytes file = asfFile({.objects = {object(kPaddingGuid, Bytes(padPayload, 0))}});
    auto parsed = parseBytes(file);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->header_size, 16777216u);
    Bytes over = asfFile({.objects = {object(kPaddingGuid, Bytes(padPayload + 1, 0))}});
    EXPECT_EQ(parseBytes(over).error(), "ASF header exceeds bounds or missing Data object");
}

TEST(AsfHeader, ReadOnlyNotesInOrder) {
    struct Case {
        const char *name;
        Bytes file;
        std::vector<std::string> notes;
    };
    const std::string marker = "ASF markers need offset-aware review; retained read only";
    const std::string signedNote = "Protected/signed ASF is read only";
    const Bytes markerObject = object(asf::kMarkerGuid, Bytes(4, 0));
    const std::vector<Case> cases = {
        {"flags 3", asfFile({.flags = 3}), {"Broadcast/non-seekable or unmodeled ASF flags are read only"}},
        {"declared size differs", asfFile({.fileSize = 5}),
         {"ASF declared file size differs from its physical size; read only"}},
        {"a marker in the header and one after the data", asfFile({.objects = {markerObject}, .after = {markerObject}}),
         {marker, marker}},
        {"a signature in an extension and one after the data",
         asfFile({.objects = {headerExtension({object(asf::kProtectedGuids[1], {})})},
                  .after = {object(asf::kProtectedGuids[3], {})}}),
         {signedNote, signedNote}},
        {"an extension of another version", asfFile({.objects = {headerExtension({}, asf::kExtensionReserved1, 5)}}),
         {"Unmodeled ASF extension version; read only"}},
        {"data reserved bytes", asfFile({.dataReserved = {1, 0}}), {"Unmodeled ASF Data reserved bytes; read only"}},
        {"all in their order",
         asfFile({.objects = {object(asf::kProtectedGuids[0], {})}, .after = {markerObject}, .flags = 0,
                  .dataReserved = {0, 0}, .fileSize = 1}),
         {"Broadcast/non-seekable or unmodeled ASF flags are read only",
          "ASF declared file size differs from its physical size; read only", signedNote,
          "Unmodeled ASF Data reserved bytes; read only", marker}},
    };
    for (const Case &c : cases) {
        auto parsed = parseBytes(c.file);
        ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
        EXPECT_EQ(parsed->header.notes, c.notes) << c.name;
        EXPECT_TRUE(parsed->header.read_only) << c.name;
        expectRebuilds(c.file);
    }
}

TEST(AsfHeader, StreamFailuresAreReported) {
    MemoryStream m(asfFile({}));
    m.fault = [](const lyrotest::StreamCall &c) {
        return c.op == static_cast<std::uint32_t>(stream::Op::Length) ? -1 : 0;
    };
    auto s = m.caller(false);
    EXPECT_EQ(asf::parse_file(s).error(), "Caller stream operation failed or was cancelled");

    MemoryStream shortFile(Bytes(20, 0x30));
    auto s2 = shortFile.caller(false);
    EXPECT_EQ(asf::parse_file(s2).error(), "failed to fill whole buffer");
}

TEST(AsfHeader, Utf16Decoding) {
    struct Case {
        Bytes bytes;
        std::string text; // empty with an error set
        const char *error;
    };
    const std::vector<Case> cases = {
        {{}, "", nullptr},
        {word(0), "", nullptr},
        {u16z("A"), "A", nullptr},
        {cat({u16("A"), word(0), word(0)}), "", "Embedded ASF text terminator"},
        {cat({word(0), u16("A")}), "", "Embedded ASF text terminator"},
        {Bytes{0x41, 0, 0}, "", "Odd ASF UTF-16 length"},
        {cat({word(0xD83C), word(0xDFB5)}), "\xF0\x9F\x8E\xB5", nullptr},
        {word(0xDFB5), "", "Invalid ASF UTF-16"},
        {cat({word(0xD83C), word(0x41)}), "", "Invalid ASF UTF-16"},
        {cat({word(0xE9), word(0x20AC)}), "\xC3\xA9\xE2\x82\xAC", nullptr},
    };
    for (const Case &c : cases) {
        auto r = asf::decode_utf16(c.bytes);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, c.text);
        }
    }
    EXPECT_EQ(asf::encode_utf16z("\xC3\xA9\xF0\x9F\x8E\xB5"), cat({word(0xE9), word(0xD83C), word(0xDFB5), word(0)}));
}

TEST(AsfHeader, NamesCompareUnderFullLowerCaseMapping) {
    EXPECT_TRUE(asf::names_equal("WM/AlbumTitle", "wm/albumtitle"));
    EXPECT_TRUE(asf::names_equal("\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89"));           // Été / éTÉ
    EXPECT_TRUE(asf::names_equal("\xC4\xB0", "i\xCC\x87"));                            // İ maps to two
    EXPECT_TRUE(asf::names_equal("\xE2\x84\xAA", "k"));                                // Kelvin sign
    EXPECT_FALSE(asf::names_equal("\xC3\x9F", "ss"));                                  // ß stays ß
    EXPECT_FALSE(asf::names_equal("Title", "Titles"));
}

TEST(AsfHeader, ValueTextForms) {
    struct Case {
        std::uint16_t type;
        asf::Storage storage;
        Bytes value;
        const char *text; // nullptr: no text form
    };
    const std::vector<Case> cases = {
        {0, asf::Storage::ExtendedContent, u16z("x"), "x"},
        {1, asf::Storage::ExtendedContent, Bytes{1}, nullptr},
        {2, asf::Storage::ExtendedContent, dword(5), "1"},
        {2, asf::Storage::ExtendedContent, word(1), nullptr},
        {2, asf::Storage::MetadataLibrary, word(0), "0"},
        {2, asf::Storage::Metadata, dword(1), nullptr},
        {3, asf::Storage::ExtendedContent, dword(2001), "2001"},
        {3, asf::Storage::ExtendedContent, word(1), nullptr},
        {4, asf::Storage::MetadataLibrary, qword(18446744073709551615ULL), "18446744073709551615"},
        {5, asf::Storage::Metadata, word(65535), "65535"},
        {6, asf::Storage::MetadataLibrary, Bytes(16, 0), nullptr},
    };
    for (const Case &c : cases) {
        asf::AttributeView v;
        v.data_type = c.type;
        v.storage = c.storage;
        v.value = c.value;
        auto r = asf::value_text(v);
        if (c.text) {
            ASSERT_TRUE(r) << c.type;
            EXPECT_EQ(*r, c.text);
        } else {
            ASSERT_FALSE(r) << c.type;
            EXPECT_EQ(r.error(), "Non-text/invalid typed ASF value");
        }
    }
    EXPECT_EQ(asf::read_qword_at(qword(7), 0).value(), 7u);
    EXPECT_EQ(asf::read_qword_at(qword(7), 1).error(), "Truncated ASF QWORD");
}

asf::Header headerOf(asf::Object o) {
    asf::Header h;
    h.objects.push_back(std::move(o));
    return h;
}

TEST(AsfHeader, SerializerLimits) {
    asf::Header h;
    asf::Object cd;
    cd.guid = asf::kContentDescriptionGuid;
    asf::ContentDescriptionBody body;
    body.strings[0] = Bytes(65536, 0x41);
    cd.body = body;
    h.objects.push_back(cd);
    EXPECT_EQ(asf::build_header(h).error(), "ASF content string exceeds WORD length");
    std::get<asf::ContentDescriptionBody>(h.objects[0].body).strings[0].resize(65535);
    EXPECT_TRUE(asf::build_header(h));

    asf::Object list;
    list.guid = asf::kExtendedContentGuid;
    list.body = asf::AttributeListBody{asf::Storage::ExtendedContent, std::vector<asf::Attribute>(65536)};
    EXPECT_EQ(asf::serialize_objects({list}).error(), "Too many ASF attributes");
    EXPECT_EQ(asf::build_header(headerOf(list)).error(), "ASF object/attribute count exceeds bounds");

    asf::Object pad;
    pad.guid = kPaddingGuid;
    pad.body = asf::OpaqueBody{Bytes(16777216 - 30 - 24, 0)};
    EXPECT_TRUE(asf::build_header(headerOf(pad)));
    std::get<asf::OpaqueBody>(pad.body).payload.push_back(0);
    EXPECT_EQ(asf::build_header(headerOf(pad)).error(), "ASF header exceeds 16 MiB");
}

} // namespace
