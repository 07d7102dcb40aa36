/*
 * Pins down how an edit request is validated: field and reserved key names, value lists, custom
 * names, picture records and the base64 that carries picture data. Byte builders make small PNG
 * and JPEG headers, which go straight to the image check or, encoded as base64, into a JSON
 * picture record for the parser. Tables pair an input with the exact error text, so the wording
 * and the order of the checks are held fixed too. The encoder has its own tests against a simple
 * reference and known strings, because the picture cases build their input with it. The tests
 * share nothing but constants and can run in any order.
 */
#include "id3_bytes.h"
#include "media_fixtures.h"
#include "id3/plan.h"

#include <gtest/gtest.h>

using namespace id3test;

namespace {

const std::string kValueRule = "Each value must contain 1\u20134096 characters and no NUL";
const std::string kNameRule =
    "Custom names must contain 1\u2013128 characters without surrounding spaces or control characters";
const std::string kImageRule = "Use a PNG or JPEG up to 8 MiB, 4096 pixels per side and 16 megapixels";

// n counts units, not bytes: repeat("\xC3\xA9", 4096) gives 4096 characters in 8192 bytes, which
// is how the tables tell character limits from byte limits.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

json::Value strings(std::size_t n, const std::string &each) {
    json::Array a;
    for (std::size_t i = 0; i < n; ++i) a.emplace_back(each);
    return json::Value(std::move(a));
}

// Just the part of a PNG the check reads.
Bytes png(std::uint32_t width, std::uint32_t height) {
    // Signature 8, chunk length 4, "IHDR" 4, width 4, height 4 and five more header bytes make 29
    // bytes, with no checksum. Width starts at offset 16 and height ends just before offset 24;
    // the truncation cases rely on these positions.
    return cat({B({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), be32(13), S("IHDR"), be32(width), be32(height),
                B({8, 2, 0, 0, 0})});
}

Bytes segment(int marker, const Bytes &payload) {
    // A JPEG segment length counts its own two bytes but not the marker, so a 5-byte payload is
    // stored with length 7. It must fit in 16 bits, which limits the payload to 65533 bytes.
    auto len = payload.size() + 2;
    return cat({B({0xFF, marker, int(len >> 8), int(len & 0xFF)}), payload});
}

Bytes sof(int marker, int width, int height) {
    // JPEG stores the height before the width, both high byte first: a width of 4097 becomes 0x10,
    // 0x01.
    return segment(marker, B({8, height >> 8, height & 0xFF, width >> 8, width & 0xFF, 3, 1, 0x22, 0}));
}

const Bytes kSoi = B({0xFF, 0xD8});
// A scan header with no image data after it. It marks the point where a search for the frame
// header has to give up.
const Bytes kScan = segment(0xDA, B({1, 1, 0, 0, 0x3F, 0}));

} // namespace

TEST(PlanVocabulary, KeysAndReservedObjects) {
    // Front, back and one index in between pin the order as well as the content, since reports
    // list their fields in this order.
    EXPECT_EQ(plan::kCanonicalFields.front(), "title");
    EXPECT_EQ(plan::kCanonicalFields[7], "albumArtist");
    EXPECT_EQ(plan::kCanonicalFields.back(), "barcode");
    EXPECT_TRUE(plan::is_canonical_field("isrc"));
    EXPECT_FALSE(plan::is_canonical_field("Title"));
    EXPECT_TRUE(plan::is_reserved_key("__chapterRepair"));
    EXPECT_FALSE(plan::is_reserved_key("__other"));

    // Three outcomes are told apart: a member of the wrong type is an error, and JSON null counts
    // as one; an object gives a pointer to it; a missing key succeeds with a null pointer.
    auto request = json::parse_object(R"({"__values":[1],"__custom":{"A":["x"]},"__artwork":null})").value();
    EXPECT_EQ(plan::get_reserved_object(request, "__values").error(), "__values must be an object");
    EXPECT_EQ(plan::get_reserved_object(request, "__artwork").error(), "__artwork must be an object");
    auto custom = plan::get_reserved_object(request, "__custom");
    ASSERT_TRUE(custom);
    ASSERT_NE(*custom, nullptr);
    EXPECT_TRUE((*custom)->contains("A"));
    auto absent = plan::get_reserved_object(request, "__lyrics");
    // Success alone does not mean there is an object, so callers have to test the result first and
    // the pointer second.
    ASSERT_TRUE(absent);
    EXPECT_EQ(*absent, nullptr);
}

TEST(PlanValueList, Table) {
    struct Case {
        const char *name;
        json::Value value;
        std::string error; // empty: accepted
        std::size_t count = 0;
    } cases[] = {
        {"64 values", strings(64, "v"), "", 64},
        {"65 values", strings(65, "v"), "At most 64 values are supported"},
        {"empty list", json::Value(json::Array{}), "", 0},
        {"empty string", strings(1, ""), kValueRule},
        {"number", json::parse("[\"a\",1]").value(), "Values must be strings"},
        {"object", json::parse("{\"a\":\"b\"}").value(), "Values must be an array"},
        {"string", json::Value("a"), "Values must be an array"},
        {"NUL", strings(1, std::string("a\0b", 3)), kValueRule},
        {"4096 two-byte characters", strings(1, repeat("\xC3\xA9", 4096)), "", 1},
        {"4097 characters", strings(1, repeat("a", 4097)), kValueRule},
        {"65 bad values: count first", strings(65, ""), "At most 64 values are supported"},
    };
    // The length rule counts characters: 4096 two-byte characters (8192 bytes) pass while 4097
    // ASCII letters fail. Sixty-five empty strings break two rules and report the count, so the
    // count is checked before the values. An empty list is valid, an empty string in a list is
    // not.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = plan::parse_value_list(c.value);
        if (c.error.empty()) {
            // ASSERT leaves the test on failure, so the size below is never read from a result
            // that holds an error.
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->size(), c.count);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
    // Order and duplicates survive parsing; a list is not treated as a set.
    auto order = plan::parse_value_list(json::parse(R"(["b","a","b"])").value());
    EXPECT_EQ(*order, (std::vector<std::string>{"b", "a", "b"}));
}

TEST(PlanCustomName, Table) {
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {"MOOD", true},
        {"Mixed name \xC3\xA9", true},
        {"", false},
        {" ", false},
        {"trailing ", false},
        {"\xE3\x80\x80lead", false}, // U+3000
        {"trail\xE2\x80\x8A", false}, // U+200A, the end of the U+2000 run
        {"tab\there", false},
        {"next\xC2\x85line", false}, // U+0085
        {"del\x7F", false},
        {"c1\xC2\x9F", false},
        {"nbsp\xC2\xA0inside", true}, // White_Space inside is fine
        {repeat("\xC3\xA9", 128), true},
        {repeat("a", 129), false},
    };
    // The limit is 128 characters, not bytes, so 128 two-byte characters pass at 256 bytes.
    // Unicode spaces are refused at either end but allowed inside, while control characters,
    // including the two-byte range U+0080 to U+009F, are refused anywhere.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = plan::validate_custom_name(c.name);
        EXPECT_EQ(r.has_value(), c.ok);
        // An accepted name holds no error to compare, so the wording is checked for refusals
        // alone.
        if (!r) {
            EXPECT_EQ(r.error(), kNameRule);
        }
    }
}

TEST(PlanImageCheck, PngAndJpegHeaders) {
    // Source for the damaged variants: 23 bytes cut off the last byte of the height, and offsets
    // 12 to 15 hold the chunk name that one case overwrites.
    const Bytes one = png(1, 1);
    struct Case {
        const char *name;
        Bytes image;
        std::string mime;
        bool ok;
    } cases[] = {
        {"png 4096x3906", png(4096, 3906), "image/png", true},
        {"png 4096x3907", png(4096, 3907), "image/png", false},
        {"png 4000x4000, exactly 16 megapixels", png(4000, 4000), "image/png", true},
        {"png 4097x1", png(4097, 1), "image/png", false},
        {"png width 0", png(0, 10), "image/png", false},
        {"png 1x1", png(1, 1), "image/png", true},
        {"png 23 bytes", Bytes(one.begin(), one.begin() + 23), "image/png", false},
        {"png bad signature", cat({B({0x88}), Bytes(one.begin() + 1, one.end())}), "image/png", false},
        {"png without IHDR", cat({Bytes(one.begin(), one.begin() + 12), S("IHDX"), Bytes(one.begin() + 16, one.end())}),
         "image/png", false},
        {"png mime in capitals", png(1, 1), "image/PNG", false},
        {"png as jpeg", png(1, 1), "image/jpeg", false},
        {"png as gif", png(1, 1), "image/gif", false},
        {"jpeg SOF0 after APP0 and fill bytes",
         cat({kSoi, segment(0xE0, S("JFIF\0\1\1")), B({0xFF, 0xFF}), sof(0xC0, 640, 480), kScan}), "image/jpeg",
         true},
        {"jpeg progressive", cat({kSoi, sof(0xC2, 100, 100), kScan}), "image/jpeg", true},
        {"jpeg scan before frame", cat({kSoi, kScan, sof(0xC0, 10, 10)}), "image/jpeg", false},
        {"jpeg end before frame", cat({kSoi, B({0xFF, 0xD9}), sof(0xC0, 10, 10)}), "image/jpeg", false},
        {"jpeg DHT (C4) is no frame", cat({kSoi, segment(0xC4, Bytes(8, 0)), kScan}), "image/jpeg", false},
        {"jpeg restart marker skipped", cat({kSoi, B({0xFF, 0xD0}), sof(0xC1, 10, 10)}), "image/jpeg", true},
        {"jpeg 4097 wide", cat({kSoi, sof(0xC0, 4097, 1), kScan}), "image/jpeg", false},
        {"jpeg zero height", cat({kSoi, sof(0xC0, 10, 0), kScan}), "image/jpeg", false},
        {"jpeg short SOF length", cat({kSoi, segment(0xC0, B({8, 0, 1, 0, 1})), kScan}), "image/jpeg", false},
        {"jpeg segment past end", cat({kSoi, B({0xFF, 0xE0, 0x10, 0x00, 0, 0})}), "image/jpeg", false},
        {"jpeg length below 2", cat({kSoi, B({0xFF, 0xE0, 0x00, 0x01, 0, 0, 0, 0})}), "image/jpeg", false},
        {"jpeg no FF after segment", cat({kSoi, segment(0xE0, B({1})), B({0x00, 0xFF, 0xC0, 0, 0})}), "image/jpeg",
         false},
        {"jpeg only fill bytes", cat({kSoi, B({0xFF, 0xFF, 0xFF, 0xFF})}), "image/jpeg", false},
        {"jpeg 5 bytes", B({0xFF, 0xD8, 0xFF, 0xC0, 0}), "image/jpeg", false},
        {"empty", {}, "image/jpeg", false},
    };
    // A megapixel is 1,000,000 pixels and the limit is inclusive: 4096x3906 is 15,998,976 and
    // passes, 4096x3907 is 16,003,072 and fails, 4000x4000 is exactly 16,000,000 and passes. For
    // JPEG, the restart marker has no length field and must be stepped over as two bytes, whereas
    // a segment length below 2 cannot even cover itself and is refused.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plan::check_picture_image(c.image, c.mime), c.ok);
    }
}

// Where the frame header segment ends in a JPEG whose segments follow one
// another without fill bytes, as ffmpeg writes them; 0 when there is none.
std::size_t frameHeaderEnd(const Bytes &jpg) {
    // Starts after the two-byte start marker. Four bytes must remain, because the marker and the
    // length are read from pos to pos + 3.
    for (std::size_t pos = 2; pos + 4 <= jpg.size();) {
        const int marker = jpg[pos + 1];
        // The shift binds tighter than the bitwise or, so this is a big-endian 16-bit number:
        // 0x00, 0x11 gives 17, and the whole segment takes 19 bytes with its marker.
        const std::size_t length = std::size_t(jpg[pos + 2]) << 8 | jpg[pos + 3];
        // C4 (Huffman tables), C8 (reserved) and CC (arithmetic coding) lie inside the range of
        // frame markers but carry no picture size.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return pos + 2 + length;
        pos += 2 + length;
    }
    return 0;
}

// Images written by ffmpeg pass; a truncation of the JPEG passes exactly when
// it keeps the whole frame header, without reading past the end (ASan builds
// check the latter).
TEST(PlanImageCheck, RealImagesFromFfmpeg) {
    lyrotest::TempDir dir;
    Bytes png_file = lyrotest::readFile(lyrotest::makePng(dir / "a.png", 300, 200));
    // One frame of a generated test pattern, so no image file has to be kept with the tests.
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "testsrc=s=320x240:d=1", "-frames:v", "1", (dir / "a.jpg").string()});
    Bytes jpg_file = lyrotest::readFile(dir / "a.jpg");
    EXPECT_TRUE(plan::check_picture_image(png_file, "image/png"));
    EXPECT_TRUE(plan::check_picture_image(jpg_file, "image/jpeg"));
    const std::size_t header_end = frameHeaderEnd(jpg_file);
    ASSERT_GT(header_end, 0u);
    // If the header ended at or beyond 700, the loop would compare refusals with refusals and
    // never see an accepted cut.
    ASSERT_LT(header_end, 700u); // the cuts below fall on both sides of it
    for (std::size_t n = 0; n < 700 && n < jpg_file.size(); ++n) {
        // A separate vector holds just the first n bytes. A read past the cut then leaves the
        // allocation, instead of landing unnoticed in the rest of jpg_file.
        Bytes cut(jpg_file.begin(), jpg_file.begin() + std::ptrdiff_t(n));
        // A cut of n bytes holds offsets 0 to n - 1, so n == header_end is the first one with the
        // complete frame header.
        EXPECT_EQ(plan::check_picture_image(cut, "image/jpeg"), n >= header_end) << "cut at " << n;
    }
}

TEST(PlanPicture, RecordTable) {
    // The 29-byte header encodes to 40 characters ending in one '=', so dropping the last
    // character gives the unpadded case.
    const std::string good = plan::base64_encode(png(16, 16));
    // extra_json goes in after the data member and before the closing brace, so it has to bring
    // its own leading comma.
    auto record = [&](std::string_view extra_json) {
        return json::parse(std::string(R"({"mime":"image/png","type":3,"description":"d","data":")") + good + "\"" +
                           std::string(extra_json) + "}")
            .value();
    };
    // Starts from a valid record and changes one member, so a refusal can come from that member
    // alone.
    auto with = [&](std::string_view key, json::Value v) {
        json::Value r = record("");
        r.as_object().set(std::string(key), std::move(v));
        return r;
    };
    auto without = [&](std::string_view key) {
        json::Value r = record("");
        r.as_object().erase(key);
        return r;
    };
    struct Case {
        const char *name;
        json::Value value;
        std::string error;
    } cases[] = {
        {"good", record(""), ""},
        {"sourceIndex not looked at", record(R"(,"sourceIndex":"x")"), ""},
        {"type 20", with("type", 20), ""},
        {"type 21", with("type", 21), "Invalid picture type"},
        {"type -1", with("type", -1), "Invalid picture type"},
        {"type 3.0", with("type", 3.0), "Invalid picture type"},
        {"type missing", without("type"), "Invalid picture type"},
        {"mime missing", without("mime"), "Picture MIME required"},
        {"mime number", with("mime", 1), "Picture MIME required"},
        {"mime order: before type", json::parse(R"({"type":99})").value(), "Picture MIME required"},
        {"description missing", without("description"), "Picture description required"},
        {"description 4096 bytes", with("description", repeat("a", 4096)), ""},
        {"description 4097 bytes", with("description", repeat("a", 4097)), "Invalid picture description"},
        {"description 2049 two-byte chars", with("description", repeat("\xC3\xA9", 2049)),
         "Invalid picture description"},
        {"description NUL", with("description", std::string("a\0", 2)), "Invalid picture description"},
        {"data missing", without("data"), "Picture exceeds bounds"},
        {"data number", with("data", 5), "Picture exceeds bounds"},
        {"data too long", with("data", repeat("A", plan::kMaxPictureBase64Bytes + 4)), "Picture exceeds bounds"},
        {"data bad alphabet", with("data", "ab-_"), "Invalid picture encoding"},
        {"data unpadded", with("data", good.substr(0, good.size() - 1)), "Invalid picture encoding"},
        {"data not an image", with("data", "AAAA"), kImageRule},
        // The size follows from the text's length, so a picture over 8 MiB is
        // refused before decoding: the bad character past the limit is never seen.
        {"data decodes to 8 MiB, bad character", with("data", repeat("A", 11184810) + "-="), "Invalid picture encoding"},
        {"data decodes past 8 MiB, bad character", with("data", repeat("A", 11184811) + "-"), kImageRule},
        {"mime case", with("mime", "image/PNG"), kImageRule},
        {"mime says jpeg", with("mime", "image/jpeg"), kImageRule},
    };
    // 11184810 letters plus "-=" are 11184812 characters: 2796203 groups of 3 bytes less one for
    // padding, exactly 8388608 or 8 MiB, so decoding starts and meets the bad character. Without
    // padding the same length means 8388609 bytes and the size rule answers first. The description
    // limit counts bytes, unlike that of value lists: 2049 two-byte characters are 4098 bytes and
    // are refused.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = plan::parse_picture_edit(c.value);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
    // 20 is the highest type accepted. The parsed record must also hand back the decoded image
    // bytes, not the base64 text.
    auto r = plan::parse_picture_edit(with("type", 20));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->mime, "image/png");
    EXPECT_EQ(r->type, 20);
    EXPECT_EQ(r->description, "d");
    EXPECT_EQ(r->image, png(16, 16));
}

TEST(PlanPicture, ImageSizeLimit) {
    // A valid header padded to just over 8 MiB: the size rule, not the header.
    Bytes big = png(16, 16);
    // Exactly the limit, which is still accepted; the single byte added below tips it over.
    big.resize(plan::kMaxPictureBytes, 0);
    auto picture = [&](const Bytes &image) {
        json::Object o;
        o.set("mime", "image/png");
        o.set("type", 0);
        o.set("description", "");
        o.set("data", plan::base64_encode(image));
        return json::Value(std::move(o));
    };
    EXPECT_TRUE(plan::parse_picture_edit(picture(big)));
    big.push_back(0);
    EXPECT_EQ(plan::parse_picture_edit(picture(big)).error(), kImageRule);
    // The report marks an image as read-only when it would be refused as an edit, here because of
    // its size.
    EXPECT_TRUE(plan::describe_picture("image/png", 3, "", big, 0).find("readOnly")->as_bool());
}

TEST(PlanPicture, ReportForm) {
    const Bytes gif = S("GIF89a\x01\x00\x01\x00");
    json::Object d = plan::describe_picture("image/gif", 3, "Cover", gif, 7);
    // Comparing the written text fixes the order of the members as well as their values. A GIF is
    // reported with its data but is read-only, since the image check takes PNG and JPEG.
    EXPECT_EQ(json::write(d), R"({"mime":"image/gif","type":3,"description":"Cover","data":")" +
                                  plan::base64_encode(gif) + R"(","sourceIndex":7,"readOnly":true})");
    EXPECT_EQ(plan::base64_decode(d.find("data")->as_string()), gif);
    json::Object ok = plan::describe_picture("image/png", 0, "", png(2, 2), 0);
    EXPECT_FALSE(ok.find("readOnly")->as_bool());

    json::Object custom = plan::describe_custom("MOOD", std::string("a\0b", 3), {"a", "b"}, false);
    EXPECT_EQ(json::write(custom), R"({"key":"MOOD","value":"a\u0000b","values":["a","b"],"readOnly":false})");
}

// The encoder takes whole blocks of bytes at a time (wider ones where the
// processor allows): every length around the block sizes and every byte value
// against a three-bytes-at-a-time reference.
TEST(PlanBase64, BlocksAndTailsMatchAPlainEncoder) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto reference = [&](const Bytes &b) {
        std::string out;
        // Takes three bytes as one 24-bit number and splits it into four 6-bit indexes. "fo" gives
        // 0x666F00, so 25, 38, 60 and one missing byte: "Zm8=". The tests on left keep the reads
        // inside b at the end.
        for (std::size_t i = 0; i < b.size(); i += 3) {
            const std::size_t left = b.size() - i;
            const std::uint32_t v = std::uint32_t(b[i]) << 16 | (left > 1 ? std::uint32_t(b[i + 1]) << 8 : 0) |
                                    (left > 2 ? b[i + 2] : 0);
            out += alphabet[v >> 18];
            out += alphabet[(v >> 12) & 63];
            out += left > 1 ? alphabet[(v >> 6) & 63] : '=';
            out += left > 2 ? alphabet[v & 63] : '=';
        }
        return out;
    };
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. The unsigned
    // arithmetic wraps by definition.
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the lowest bits of such a generator repeat after very few
        // steps.
        return static_cast<std::uint8_t>(seed >> 16);
    };
    for (std::size_t length : {0, 1, 2, 3, 11, 12, 13, 15, 16, 17, 23, 24, 27, 28, 29, 40, 100, 256, 4099}) {
        Bytes b(length);
        for (auto &c : b) c = next();
        EXPECT_EQ(plan::base64_encode(b), reference(b)) << length;
    }
    Bytes every;
    // 7 is odd, so i * 7 modulo 256 passes through every byte value once per round. Since 256 is
    // not a multiple of 3, the next round also meets the three-byte groups at another position.
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 256; ++i) every.push_back(std::uint8_t(i * 7 + round));
    EXPECT_EQ(plan::base64_encode(every), reference(every));
}

TEST(PlanBase64, StrictRfc4648) {
    // RFC 4648 test vectors.
    const std::pair<const char *, const char *> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        // Longer runs, with every tail after whole six-byte steps.
        {"foobarfo", "Zm9vYmFyZm8="}, {"foobarfoob", "Zm9vYmFyZm9vYg=="},
        {"foobarfoobarf", "Zm9vYmFyZm9vYmFyZg=="}, {"foobarfoobarfoo", "Zm9vYmFyZm9vYmFyZm9v"},
        {"foobarfoobarfoobar", "Zm9vYmFyZm9vYmFyZm9vYmFy"},
    };
    for (auto [plain, encoded] : vectors) {
        SCOPED_TRACE(encoded);
        EXPECT_EQ(plan::base64_encode(S(plain)), encoded);
        EXPECT_EQ(plan::base64_decode(encoded), S(plain));
    }
    const Bytes all = [] {
        Bytes b;
        for (int i = 0; i < 256; ++i) b.push_back(std::uint8_t(i));
        return b;
    }();
    EXPECT_EQ(plan::base64_decode(plan::base64_encode(all)), all);
    // The two characters beyond letters and digits: 0xFB, 0xFF splits into 62, 63 and 60, giving
    // '+', '/' and '8'.
    EXPECT_EQ(plan::base64_encode(B({0xFB, 0xFF})), "+/8=");

    // Besides wrong lengths, alphabets and padding places, unused bits must be zero: 'g' is 100000
    // and its last four bits are free in "Zg==", but 'h' is 100001, so "Zh==" is refused although
    // it would yield the same byte.
    for (const char *bad : {"Zg=", "Zg", "Zh==", "Zm9=", "Zg==Zg==", "Z===", "====", "Zm 9v", "Zm9v\n", "Zm-_",
                            "Zm=v", "Zg=A"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(plan::base64_decode(bad));
    }
}
