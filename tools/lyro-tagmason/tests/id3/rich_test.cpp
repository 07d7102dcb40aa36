// Rich metadata of ID3v2 tags: the report, the plans and the rewrite, through
// the C entry where the caller would use it.
#include "chapter_bytes.h"
#include "id3_bytes.h"
#include "id3/lib.h"
#include "media_fixtures.h"
#include "id3/plan.h"
#include "id3/rich.h"
#include "tagmason.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace id3test;

// What one call of the C entry handed to its callback. outputNull is kept apart because an empty
// output can arrive with a null or a non-null pointer.
struct Reply {
    int calls = 0;
    std::string json;
    Bytes output;
    bool outputNull = false;
};

// Copies both buffers at once, so nothing here depends on how long the library keeps them. The
// lengths are passed explicitly, as the JSON is not assumed to end in NUL.
void receive(const std::uint8_t *r, std::uint64_t n, const std::uint8_t *o, std::uint64_t on, void *ctx) {
    auto *reply = static_cast<Reply *>(ctx);
    ++reply->calls;
    reply->json.assign(reinterpret_cast<const char *>(r), n);
    reply->output.assign(o, o + on);
    reply->outputNull = o == nullptr;
}

// A null plan asks for a description. An empty plan string still passes a non-null pointer with
// length 0, which the entry treats as an edit and refuses as incomplete JSON.
Reply call(const Bytes &tag, const std::string *plan) {
    Reply r;
    tagmason_rich_metadata(tag.data(), tag.size(), plan ? reinterpret_cast<const std::uint8_t *>(plan->data()) : nullptr,
                           plan ? plan->size() : 0, &receive, &r);
    // Success and refusal alike must reach the callback exactly once, and before the entry
    // returns, because r is read right here.
    EXPECT_EQ(r.calls, 1);
    return r;
}

Reply describe(const Bytes &tag) { return call(tag, nullptr); }
Reply edit(const Bytes &tag, const std::string &plan) { return call(tag, &plan); }

json::Object report(const Bytes &tag) {
    auto r = json::parse_object(describe(tag).json);
    EXPECT_TRUE(r) << r.error();
    return *r;
}

lib::Id3Tag parse(const Bytes &tag) {
    auto t = lib::parse_id3v2_tag(tag);
    EXPECT_TRUE(t) << t.error();
    return *t;
}

std::vector<std::string> ids(const Bytes &tag) {
    std::vector<std::string> out;
    for (const auto &f : parse(tag).frames) out.push_back(f.id);
    return out;
}

// The pointer goes into t and is null when no frame has the id. The tag must outlive it, so a
// temporary works within one expression, but a pointer or reference kept longer needs a named tag.
// With several matches the first one counts.
const lib::Id3Frame *frameOf(const lib::Id3Tag &t, std::string_view id) {
    for (const auto &f : t.frames)
        if (f.id == id) return &f;
    return nullptr;
}


// Encoding byte 3 is UTF-8, which belongs to ID3v2.4; the version 3 cases mostly pass 0 for
// Latin-1. No terminator is added after the text.
Bytes text(std::string_view s, int encoding = 3) { return cat({B({encoding}), S(s)}); }
Bytes txxx(std::string_view desc, std::string_view value) { return cat({B({3}), S(desc), B({0}), S(value)}); }
// Comments carry a three-letter language between the encoding byte and the description. The
// description ends in a NUL and the value runs to the end of the frame.
Bytes comm(std::string_view desc, std::string_view value) { return cat({B({3}), S("eng"), S(desc), B({0}), S(value)}); }

// The key order matters here, because the golden reports are compared as text.
const std::string kEmptyFields =
    R"({"title":"","artist":"","album":"","year":"","track":"","genre":"","comment":"","albumArtist":"",)"
    R"("composer":"","conductor":"","lyricist":"","publisher":"","copyright":"","language":"","disc":"",)"
    R"("isrc":"","key":"","bpm":"","grouping":"","subtitle":"","catalog":"","barcode":""})";
const std::string kAllFields =
    R"(["title","artist","album","year","track","genre","comment","albumArtist","composer","conductor",)"
    R"("lyricist","publisher","copyright","language","disc","isrc","key","bpm","grouping","subtitle",)"
    R"("catalog","barcode"])";
// The 12 fields that may hold several values. Version 3 tags report an empty list in its place.
const std::string kMultiFields =
    R"(["title","artist","album","genre","albumArtist","composer","conductor","lyricist","publisher",)"
    R"("language","grouping","subtitle"])";

std::string multipleWith(const std::string &overrides) {
    // All 22 keys with empty lists, then the given ones substituted.
    json::Object m;
    // Filling in every key first fixes the order; an override then replaces the value and must
    // leave the key in its place for the golden text to match.
    for (auto k : plan::kCanonicalFields) m.set(std::string(k), json::Array{});
    auto o = json::parse_object(overrides);
    for (const auto &member : *o) m.set(member.key, member.value);
    return json::write(m);
}

TEST(RichReport, TaglessSpanGolden) {
    // Bytes without a tag are described as an empty version 4 tag, the version that a new tag
    // would get, with the audio at offset 0.
    const std::string expected =
        R"({"chaptersVersion":4,"chapters":[],"chaptersWritable":true,"chaptersLimited":false,)"
        R"("chapterRecordCount":0,"chapterWarning":"","lyricsVersion":4,"lyrics":[],"lyricsWritable":true,)"
        R"("lyricsLimited":false,"lyricsRecordCount":0,"customNameStyle":"id3",)"
        R"("reservedCustomNames":["CATALOGNUMBER","BARCODE"],"multiWritableFields":)" +
        kMultiFields + R"(,"customWritable":true,"customMultiple":true,"ok":true,"audioOffset":0,"fields":)" +
        kEmptyFields + R"(,"artwork":[],"multiple":)" + multipleWith("{}") +
        R"(,"raw":[],"custom":[],"warnings":[],"writableFields":)" + kAllFields + "}";
    EXPECT_EQ(describe(S("not a tag")).json, expected);
    // An empty span still needs a valid address: length 0 with a null pointer is refused as an
    // invalid span.
    const std::uint8_t none = 0;
    Reply empty;
    tagmason_rich_metadata(&none, 0, nullptr, 0, &receive, &empty);
    EXPECT_EQ(empty.json, expected);
}

class RichFfmpeg : public ::testing::Test {
protected:
    // Belongs to the fixture, so each test gets its own directory and files with the same name do
    // not collide.
    lyrotest::TempDir dir;
    Bytes leadingTag(const std::filesystem::path &mp3) {
        Bytes f = lyrotest::readFile(mp3);
        // Keeps the tag alone, header included and audio left out, which is the span the C entry
        // is given.
        return Bytes(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(lyrotest::leadingId3Length(f)));
    }
};

TEST_F(RichFfmpeg, Version3TagGolden) {
    // The bitexact flag keeps ffmpeg from adding its own encoder frame, which would change the
    // golden text from one ffmpeg release to another.
    auto mp3 = lyrotest::makeAudio(dir / "a.mp3", {"-fflags", "+bitexact", "-id3v2_version", "3", "-metadata",
                                                  "title=Song", "-metadata", "artist=Singer", "-metadata",
                                                  "comment=Hi"});
    // ffmpeg stores the comment as user text in this tag, so it shows up under custom and the
    // comment field stays empty. The offset follows from the sizes: header 10, frames 16, 18 and
    // 22 bytes with their headers, and 10 bytes of padding make 76.
    const std::string expected =
        R"({"chaptersVersion":3,"chapters":[],"chaptersWritable":true,"chaptersLimited":false,)"
        R"("chapterRecordCount":0,"chapterWarning":"","lyricsVersion":3,"lyrics":[],"lyricsWritable":true,)"
        R"("lyricsLimited":false,"lyricsRecordCount":0,"customNameStyle":"id3",)"
        R"("reservedCustomNames":["CATALOGNUMBER","BARCODE"],"multiWritableFields":[],"customWritable":true,)"
        R"("customMultiple":false,"ok":true,"audioOffset":76,"fields":{"title":"Song","artist":"Singer",)"
        R"("album":"","year":"","track":"","genre":"","comment":"","albumArtist":"","composer":"",)"
        R"("conductor":"","lyricist":"","publisher":"","copyright":"","language":"","disc":"","isrc":"",)"
        R"("key":"","bpm":"","grouping":"","subtitle":"","catalog":"","barcode":""},"artwork":[],"multiple":)" +
        multipleWith(R"({"title":["Song"],"artist":["Singer"]})") +
        R"(,"raw":[{"key":"TIT2","bytes":6,"flags":[0,0]},{"key":"TPE1","bytes":8,"flags":[0,0]},)"
        R"({"key":"TXXX","bytes":12,"flags":[0,0]}],"custom":[{"key":"comment","value":"Hi","values":["Hi"],)"
        R"("readOnly":false}],"warnings":[],"writableFields":)" + kAllFields + "}";
    EXPECT_EQ(describe(leadingTag(mp3)).json, expected);
}

TEST_F(RichFfmpeg, Version4TagGolden) {
    auto mp3 = lyrotest::makeAudio(dir / "a.mp3", {"-fflags", "+bitexact", "-id3v2_version", "4", "-metadata",
                                                  "title=S\xC3\xB4ng", "-metadata", "artist=Singer", "-metadata",
                                                  "genre=Rock"});
    const std::string expected =
        R"({"chaptersVersion":4,"chapters":[],"chaptersWritable":true,"chaptersLimited":false,)"
        R"("chapterRecordCount":0,"chapterWarning":"","lyricsVersion":4,"lyrics":[],"lyricsWritable":true,)"
        R"("lyricsLimited":false,"lyricsRecordCount":0,"customNameStyle":"id3",)"
        R"("reservedCustomNames":["CATALOGNUMBER","BARCODE"],"multiWritableFields":)" +
        kMultiFields +
        R"(,"customWritable":true,"customMultiple":true,"ok":true,"audioOffset":71,"fields":{"title":"S\u00f4ng",)"
        R"("artist":"Singer","album":"","year":"","track":"","genre":"Rock","comment":"","albumArtist":"",)"
        R"("composer":"","conductor":"","lyricist":"","publisher":"","copyright":"","language":"","disc":"",)"
        R"("isrc":"","key":"","bpm":"","grouping":"","subtitle":"","catalog":"","barcode":""},"artwork":[],)"
        R"("multiple":)" +
        multipleWith(R"({"title":["S\u00f4ng"],"artist":["Singer"],"genre":["Rock"]})") +
        R"(,"raw":[{"key":"TIT2","bytes":7,"flags":[0,0]},{"key":"TPE1","bytes":8,"flags":[0,0]},)"
        R"({"key":"TCON","bytes":6,"flags":[0,0]}],"custom":[],"warnings":[],"writableFields":)" + kAllFields + "}";
    auto expectedValue = json::parse(expected);
    ASSERT_TRUE(expectedValue) << expectedValue.error();
    EXPECT_EQ(describe(leadingTag(mp3)).json, json::write(*expectedValue));
}

TEST_F(RichFfmpeg, PlanRewritesATagThatOutsideReadersAgreeWith) {
    auto mp3 = lyrotest::makeAudio(dir / "a.mp3", {"-id3v2_version", "4", "-metadata", "title=Old", "-metadata",
                                                  "artist=Singer"});
    // Taken before the tag is replaced, to show later that the new tag left the audio alone.
    const std::string audioBefore = lyrotest::audioMd5(mp3);
    const Bytes source = leadingTag(mp3);
    // One plan with all three kinds of edit: a plain field, whose outer spaces are trimmed, a
    // value list and a custom name. The artist is not mentioned and must survive.
    auto r = edit(source, R"({"title":"  New  ","__values":{"genre":["Rock","Pop"]},"__custom":{"MYTAG":["x"]}})");
    ASSERT_FALSE(r.output.empty()) << r.json;
    // The reply describes the tag as it was.
    EXPECT_EQ(r.json, describe(source).json);

    lyrotest::spliceLeadingTag(mp3, r.output);
    EXPECT_EQ(lyrotest::probeTag(mp3, "title"), "New");
    EXPECT_EQ(lyrotest::probeTag(mp3, "artist"), "Singer");
    EXPECT_EQ(lyrotest::probeTag(mp3, "MYTAG"), "x");
    // mutagen returns the genre values as a list, so two separate values can be told from one
    // joined string.
    auto genres = lyrotest::python3("import mutagen.id3,sys; print('|'.join(mutagen.id3.ID3(sys.argv[1])['TCON'].text))",
                                    {mp3.string()});
    EXPECT_EQ(genres.out, "Rock|Pop\n") << genres.err;
    EXPECT_EQ(lyrotest::audioMd5(mp3), audioBefore);
    EXPECT_TRUE(lyrotest::decodesCleanly(mp3));
}

TEST_F(RichFfmpeg, PicturesAddReplaceRemove) {
    auto mp3 = lyrotest::makeAudio(dir / "a.mp3", {"-id3v2_version", "3", "-metadata", "title=Pic"});
    auto pngBytes = lyrotest::readFile(lyrotest::makePng(dir / "p.png", 32, 16));
    auto otherPng = lyrotest::readFile(lyrotest::makePng(dir / "q.png", 8, 8));
    // desc is pasted into the JSON without escaping, so it must not contain quotes or backslashes.
    auto picture = [](const Bytes &png, int type, const std::string &desc) {
        return R"({"mime":"image/png","type":)" + std::to_string(type) + R"(,"description":")" + desc +
               R"(","data":")" + plan::base64_encode(png) + "\"}";
    };
    // ffprobe lists a cover as a video stream with the attached_pic flag. A file without a cover
    // gives an empty string.
    auto attached = [&](const std::filesystem::path &f) {
        auto r = lyrotest::ffprobe({"-select_streams", "v", "-show_entries", "stream=codec_name,width:stream_disposition=attached_pic",
                                    "-of", "default=noprint_wrappers=1", f.string()});
        return r.out;
    };

    auto added = edit(leadingTag(mp3), R"({"__artwork":[)" + picture(pngBytes, 3, "Front") + "]}");
    ASSERT_FALSE(added.output.empty()) << added.json;
    lyrotest::spliceLeadingTag(mp3, added.output);
    EXPECT_EQ(attached(mp3), "codec_name=png\nwidth=32\nDISPOSITION:attached_pic=1\n");
    // Held in a variable because art below refers into it.
    auto rep = report(added.output);
    const auto &art = rep.find("artwork")->as_array();
    ASSERT_EQ(art.size(), 1u);
    EXPECT_EQ(art[0].get("description")->as_string(), "Front");
    EXPECT_EQ(art[0].get("data")->as_string(), plan::base64_encode(pngBytes));

    // Sending the report's own artwork back keeps the frame byte for byte.
    const Bytes withPicture = added.output;
    // The elements of the report carry a sourceIndex. A matching element keeps its original frame
    // instead of having it encoded again.
    auto kept = edit(withPicture, "{\"title\":\"Other\",\"__artwork\":" + json::write(*rep.find("artwork")) + "}");
    ASSERT_FALSE(kept.output.empty()) << kept.json;
    EXPECT_EQ(frameOf(parse(kept.output), "APIC")->raw, frameOf(parse(withPicture), "APIC")->raw);
    // An element copied from the report keeps its frame when the list changes, too.
    auto two = edit(withPicture, "{\"__artwork\":[" + json::write(art[0]) + "," + picture(otherPng, 4, "Back") + "]}");
    ASSERT_FALSE(two.output.empty()) << two.json;
    auto twoTag = parse(two.output);
    EXPECT_EQ(std::count_if(twoTag.frames.begin(), twoTag.frames.end(), [](auto &f) { return f.id == "APIC"; }), 2);
    // frameOf returns the first APIC frame, so this also shows that the kept picture stays ahead
    // of the added one.
    EXPECT_EQ(frameOf(twoTag, "APIC")->raw, frameOf(parse(withPicture), "APIC")->raw);

    // The list is the complete wanted set: a record without a sourceIndex adds a new frame, and
    // the old picture goes because nothing in the list refers to it.
    auto replaced = edit(withPicture, R"({"__artwork":[)" + picture(otherPng, 3, "New") + "]}");
    ASSERT_FALSE(replaced.output.empty()) << replaced.json;
    lyrotest::spliceLeadingTag(mp3, replaced.output);
    EXPECT_EQ(attached(mp3), "codec_name=png\nwidth=8\nDISPOSITION:attached_pic=1\n");

    // An empty list removes the pictures, whereas leaving the key out changes nothing. It starts
    // from withPicture again, not from the replaced tag.
    auto removed = edit(withPicture, R"({"__artwork":[]})");
    ASSERT_FALSE(removed.output.empty()) << removed.json;
    lyrotest::spliceLeadingTag(mp3, removed.output);
    EXPECT_EQ(attached(mp3), "");
    EXPECT_TRUE(lyrotest::decodesCleanly(mp3));
}

TEST(RichPlan, PictureLimits) {
    // Only the header is checked, so a large "PNG" is a valid header and zeros.
    auto fakePng = [](std::size_t size) {
        // The part up to the height takes 24 bytes, so size must be at least 24 or the resize
        // would cut into it.
        Bytes b = cat({B({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13}), S("IHDR"), be32(100), be32(100)});
        b.resize(size, 0);
        return R"({"mime":"image/png","type":3,"description":"","data":")" + plan::base64_encode(b) + "\"}";
    };
    const Bytes empty = tag(4, {});
    std::string list = "{\"__artwork\":[";
    // Tiny pictures, so that the count and not the total size is what fails.
    for (int i = 0; i < 65; ++i) list += (i ? "," : "") + fakePng(30);
    EXPECT_EQ(edit(empty, list + "]}").json, R"({"ok":false,"error":"At most 64 pictures are supported"})");
    // 6 MiB stays below the 8 MiB limit of a single picture, so the total decides: three make 18
    // MiB and are refused, two make 12 MiB and pass.
    const std::string six = fakePng(6 * 1048576);
    EXPECT_EQ(edit(empty, "{\"__artwork\":[" + six + "," + six + "," + six + "]}").json,
              R"({"ok":false,"error":"Artwork exceeds 16 MiB"})");
    EXPECT_FALSE(edit(empty, "{\"__artwork\":[" + six + "," + six + "]}").output.empty());
    EXPECT_EQ(edit(empty, R"({"__artwork":[{"mime":"image/gif","type":3,"description":"","data":"R0lGODlh"}]})").json,
              R"({"ok":false,"error":"Use a PNG or JPEG up to 8 MiB, 4096 pixels per side and 16 megapixels"})");
}

struct RefusalCase {
    const char *name;
    Bytes tag;
    std::string plan;
    std::string error;
};

TEST(RichPlan, RefusalsAreWholeAndWorded) {
    const Bytes v4 = tag(4, frame("TIT2", text("Old")));
    // Version 3 has no UTF-8 encoding, so the text is Latin-1 here. The version is given to the
    // frame as well as to the tag.
    const Bytes v3 = tag(3, frame("TIT2", text("Old", 0), 3), 0);
    // The last two arguments are the two flag bytes of the frame header. Here the second is set
    // and in the next tag the first, and either one is enough to block an edit.
    const Bytes flaggedTpe2 = tag(4, frame("TPE2", text("A"), 4, 0, 0x40));
    const Bytes flaggedTxxx = tag(4, frame("TXXX", txxx("X", "1"), 4, 0x40, 0));
    const Bytes withPicture = tag(4, frame("APIC", cat({B({3}), S("image/png"), B({0, 3, 0})})));
    const std::vector<RefusalCase> cases = {
        {"unknown key", v4, R"({"foo":"x"})", "Unknown metadata field: foo"},
        {"not a string", v4, R"({"title":1})", "Metadata fields must be strings"},
        {"nul in text", v4, R"({"title":"a\u0000b"})", "Invalid metadata text"},
        {"text too long", v4, "{\"title\":\"" + std::string(65537, 'a') + "\"}", "Invalid metadata text"},
        {"values not object", v4, R"({"__values":[]})", "__values must be an object"},
        {"custom not object", v4, R"({"__custom":"x"})", "__custom must be an object"},
        {"values bad list", v4, R"({"__values":{"title":"x"}})", "Values must be an array"},
        {"values on v2.3", v3, R"({"__values":{"artist":["A","B"]}})",
         "artist: multiple-value editing unavailable for this tag"},
        {"values on a single-value field", v4, R"({"__values":{"year":["1"]}})",
         "year: multiple-value editing unavailable for this tag"},
        {"too many custom edits", v4, [] {
             // Builds K0 to K128, 129 names and one more than allowed. Each is valid on its own,
             // so only the count can be refused.
             std::string p = "{\"__custom\":{";
             for (int i = 0; i < 129; ++i) p += (i ? ",\"" : "\"") + std::string("K") + std::to_string(i) + "\":[\"v\"]";
             return p + "}}";
         }(),
         "At most 128 custom edits are supported"},
        {"bad custom name", v4, R"({"__custom":{" x":["v"]}})",
         "Custom names must contain 1–128 characters without surrounding spaces or control characters"},
        {"reserved custom name", v4, R"({"__custom":{"Barcode":["1"]}})", "Use the dedicated field for catalog/barcode"},
        {"reserved custom name 2", v4, R"({"__custom":{"catalognumber":["1"]}})", "Use the dedicated field for catalog/barcode"},
        {"custom list on v2.3", v3, R"({"__custom":{"MOOD":["a","b"]}})",
         "ID3v2.3 custom fields support one value; explicit conversion is required for lists"},
        {"flagged user text", flaggedTxxx, R"({"__custom":{"MOOD":["a"]}})",
         "Opaque/flagged user text prevents custom editing; original preserved"},
        {"flagged field", flaggedTpe2, R"({"albumArtist":"B"})", "Flagged TPE2 cannot be edited"},
        {"flagged user text under catalog", flaggedTxxx, R"({"catalog":"C1"})", "Flagged CATALOGNUMBER cannot be edited"},
        {"artwork not an array", withPicture, R"({"__artwork":{}})", "Artwork must be an array"},
        {"repair without target", v4, R"({"__chapterRepair":{}})", "Chapter repair requires its complete approved target"},
        {"plan not an object", v4, "[1]", "Edits must be an object"},
        {"plan not JSON", v4, "{", "EOF while parsing an object at line 1 column 1"},
        {"present but empty plan", v4, "", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto &c : cases) {
        auto r = edit(c.tag, c.plan);
        // The expected error goes through the same reply builder and writer, so a character such
        // as the en dash in the name rule is written the same way on both sides.
        EXPECT_EQ(r.json, json::write(json::error_reply(c.error))) << c.name;
        // A refusal gives no output at all, so no part of a plan can take effect. The catalog
        // number lives in user text, which is why a flagged TXXX frame with another name blocks
        // that field too.
        EXPECT_TRUE(r.output.empty()) << c.name;
    }
}

// A plain key sent back exactly as reported is no edit, even when the
// reported value could not be written as it stands.
TEST(RichPlan, ValuesSentBackAsReportedAreUnchanged) {
    // Longer than the text limit, which refuses 65537 characters. As an edit this title would
    // fail, so it can pass only by being recognised as unchanged.
    const std::string longTitle(70000, 'x');
    const Bytes source = tag(4, cat({frame("COMM", cat({B({3}), S("eng"), B({0}), S(std::string("a\0b", 3))})),
                                     frame("TIT2", text(longTitle))}));
    // Copied into its own object, because the report it comes from is a temporary that ends with
    // this statement.
    const json::Object fields = report(source).find("fields")->as_object();
    ASSERT_EQ(fields.find("comment")->as_string(), std::string("a\0b", 3));
    ASSERT_EQ(fields.find("title")->as_string(), longTitle);

    json::Object plan = fields;
    // One real change is needed to see the other two frames come through a rewrite.
    plan.set("artist", "New");
    auto r = edit(source, json::write(plan));
    ASSERT_FALSE(r.output.empty()) << r.json;
    const lib::Id3Tag written = parse(r.output);
    // raw covers more than the decoded text, so this shows the frame was carried over and not
    // written again from its value.
    EXPECT_EQ(frameOf(written, "COMM")->raw, frameOf(parse(source), "COMM")->raw);
    EXPECT_EQ(frameOf(written, "TIT2")->raw, frameOf(parse(source), "TIT2")->raw);
    EXPECT_EQ(frameOf(written, "TPE1")->body, text("New"));

    // Any other value is still held to the text rules.
    for (const std::string &changed : {std::string("a\0c", 3), longTitle + "y"}) {
        json::Object bad;
        // Both values go under comment, including the longer title: the exception holds for a
        // field's own reported value, not for any text found in the report.
        bad.set("comment", changed);
        EXPECT_EQ(edit(source, json::write(bad)).json, json::write(json::error_reply("Invalid metadata text")));
    }
}

TEST(RichPlan, EditsLandWhereTheyShould) {
    // The last argument adds 20 bytes of padding, which a plan is expected to drop from a tag
    // without chapters.
    const Bytes v4 = tag(4, cat({frame("TIT2", text("Old")), frame("TPE1", text("A")), frame("TALB", text("Al"))}), 20);
    {
        auto r = edit(v4, R"({"title":"  New  "})");
        // A changed frame is removed from its old place and added at the end; the others keep
        // their order.
        EXPECT_EQ(ids(r.output), (std::vector<std::string>{"TPE1", "TALB", "TIT2"}));
        EXPECT_EQ(frameOf(parse(r.output), "TIT2")->body, text("New"));
    }
    {
        // Nothing changes: same frames, same order, padding gone.
        auto r = edit(v4, R"({"title":"Old","artist":" A "})");
        // The artist is compared after trimming, so " A " equals the stored "A". A plan without
        // effect still returns a complete tag, not an empty output.
        EXPECT_EQ(r.output, tag(4, cat({frame("TIT2", text("Old")), frame("TPE1", text("A")), frame("TALB", text("Al"))})));
    }
    {
        // An empty string deletes the frame instead of storing an empty text.
        auto r = edit(v4, R"({"artist":""})");
        EXPECT_EQ(ids(r.output), (std::vector<std::string>{"TIT2", "TALB"}));
    }
    {
        // When a field is given both ways, the list wins. Its values share one frame and are
        // separated by a NUL.
        auto r = edit(v4, R"({"title":"T","__values":{"title":["L1","L2"]}})");
        EXPECT_EQ(frameOf(parse(r.output), "TIT2")->body, cat({text("L1"), B({0}), S("L2")}));
    }
    {
        // ID3 has no frame for a barcode, so it becomes user text under a fixed upper-case name.
        auto r = edit(tag(4, {}), R"({"barcode":"1"})");
        EXPECT_EQ(r.output, tag(4, frame("TXXX", txxx("BARCODE", "1"))));
    }
}

TEST(RichPlan, Version3Writes) {
    // TDRC is the version 4 date frame, but it may turn up in a version 3 tag. Changing the year
    // must remove it along with TYER, or two years would remain.
    const Bytes v3 = tag(3, cat({frame("TDRC", text("2001", 0), 3), frame("TYER", text("2000", 0), 3),
                                 frame("TIT2", text("T", 0), 3)}));
    auto r = edit(v3, R"({"year":"1999"})");
    ASSERT_FALSE(r.output.empty()) << r.json;
    EXPECT_EQ(ids(r.output), (std::vector<std::string>{"TIT2", "TYER"}));
    // Version 3 text is written as UTF-16: encoding byte 1, the byte-order mark FF FE, then two
    // bytes per character with the low byte first.
    EXPECT_EQ(frameOf(parse(r.output), "TYER")->body, B({1, 0xFF, 0xFE, '1', 0, '9', 0, '9', 0, '9', 0}));
    // Byte 3 of the header is the major version; an edit must not turn the tag into version 4.
    EXPECT_EQ(r.output[3], 3);

    auto c = edit(tag(3, {}), R"({"comment":"Hi","catalog":"C"})");
    auto t = parse(c.output);
    // Description and value each have their own byte-order mark. An empty description is therefore
    // the mark followed by a two-byte terminator.
    EXPECT_EQ(frameOf(t, "COMM")->body, B({1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 'H', 0, 'i', 0}));
    // The name has 13 letters and so 26 bytes in UTF-16. The length is explicit because a plain
    // literal would end at its first NUL.
    EXPECT_EQ(frameOf(t, "TXXX")->body,
              cat({B({1, 0xFF, 0xFE}), S(std::string("C\0A\0T\0A\0L\0O\0G\0N\0U\0M\0B\0E\0R\0", 26)),
                   B({0, 0, 0xFF, 0xFE, 'C', 0})}));
}

TEST(RichPlan, CommentsWithADescriptionStay) {
    // Comments are told apart by their description. The comment field stands for the one with an
    // empty description, so a described comment is kept even when it comes first.
    const Bytes t = tag(4, cat({frame("COMM", comm("note", "keep")), frame("COMM", comm("", "old"))}));
    auto r = edit(t, R"({"comment":"new"})");
    auto out = parse(r.output);
    ASSERT_EQ(out.frames.size(), 2u);
    EXPECT_EQ(out.frames[0].body, comm("note", "keep"));
    EXPECT_EQ(out.frames[1].body, comm("", "new"));
}

TEST(RichPlan, CustomEditsMatchTheNameExactly) {
    const Bytes t = tag(4, cat({frame("TXXX", txxx("MOOD", "a")), frame("TXXX", txxx("mood", "b"))}));
    // An empty list deletes a custom name. The match respects case, so "mood" stays, although the
    // reserved names are refused in any case.
    auto r = edit(t, R"({"__custom":{"MOOD":[]}})");
    EXPECT_EQ(parse(r.output).frames.size(), 1u);
    EXPECT_EQ(parse(r.output).frames[0].body, txxx("mood", "b"));
    auto list = edit(t, R"({"__custom":{"MOOD":["x","y"]}})");
    EXPECT_EQ(parse(list.output).frames.back().body, txxx("MOOD", std::string("x\0y", 3)));
}

TEST(RichPlan, ChapterTagsKeepTheirLengthOrMoveTheirOffsets) {
    // After the two times come the start and end offsets, which count bytes from the beginning of
    // the file. They go wrong as soon as the tag in front of the audio changes its length.
    auto chap = [](std::uint32_t start, std::uint32_t end) {
        return frame("CHAP", cat({S("ch1"), B({0}), be32(0), be32(1000), be32(start), be32(end)}));
    };
    // Measured with zero offsets first: the offsets depend on the tag length, and as fixed 4-byte
    // numbers they do not change it.
    const Bytes frames0 = cat({frame("TIT2", text("Old title")), chap(0, 0)});
    // Header 10, frames and 100 bytes of padding, so the offsets chosen below point into the audio
    // right behind the tag.
    const std::uint32_t length = static_cast<std::uint32_t>(10 + frames0.size() + 100);
    const Bytes source = tag(4, cat({frame("TIT2", text("Old title")), chap(length + 10, length + 500)}), 100);
    ASSERT_EQ(source.size(), length);

    auto shorter = edit(source, R"({"title":"x"})");
    // The title shrinks by 8 bytes and padding takes up the difference. With the total length
    // unchanged, the chapter offsets stay valid as they are.
    ASSERT_EQ(shorter.output.size(), source.size()) << shorter.json;
    EXPECT_EQ(frameOf(parse(shorter.output), "CHAP")->body, frameOf(parse(source), "CHAP")->body);

    // 300 letters need 291 bytes more than the old title, which the 100 bytes of padding cannot
    // absorb, so the tag has to grow.
    auto longer = edit(source, "{\"title\":\"" + std::string(300, 'y') + "\"}");
    ASSERT_GT(longer.output.size(), source.size()) << longer.json;
    const std::uint32_t grow = static_cast<std::uint32_t>(longer.output.size() - source.size());
    // Named so that the reference to the frame body below stays valid.
    const lib::Id3Tag moved = parse(longer.output);
    const Bytes &body = frameOf(moved, "CHAP")->body;
    // The offsets are the last two 4-byte numbers of the frame, and both must move by exactly the
    // growth of the tag.
    EXPECT_EQ(Bytes(body.end() - 8, body.end()), cat({be32(length + 10 + grow), be32(length + 500 + grow)}));
}

TEST(RichPlan, NewTagFromNothing) {
    auto r = edit(S("no tag here"), R"({"title":"T"})");
    // The output is the new tag by itself, without the bytes that were passed in, so the caller
    // puts it in front of the audio.
    EXPECT_EQ(r.output, tag(4, frame("TIT2", text("T"))));
    EXPECT_EQ(r.json, describe(S("no tag here")).json);
}

struct InspectCase {
    const char *name;
    Bytes tag;
    // May be a path with dots, such as artwork.0.readOnly, where a number selects an array
    // element.
    const char *key;    // a field key or a top-level report key
    const char *expect; // its value as compact JSON
};

const std::vector<InspectCase> &edgeCases() {
    // Built on first use and kept, because two tests run over the same tags and hold references to
    // them.
    static const std::vector<InspectCase> cases = {
        {"two artist values", tag(4, frame("TPE1", B({3, 'A', 0, 'B'}))), "multiple.artist", R"(["A","B"])"},
        {"two artist values warn", tag(4, frame("TPE1", B({3, 'A', 0, 'B'}))), "warnings",
         R"(["artist: 2 values; changing this field replaces them"])"},
        {"empty title value", tag(4, frame("TIT2", B({3}))), "multiWritableFields",
         R"(["artist","album","genre","albumArtist","composer","conductor","lyricist","publisher","language","grouping","subtitle"])"},
        {"TDRC and TYER", tag(4, cat({frame("TDRC", text("2021")), frame("TYER", text("2020"))})), "multiple.year",
         R"(["2021","2020"])"},
        {"comment without description wins", tag(4, cat({frame("COMM", comm("d", "x")), frame("COMM", comm("", "y"))})),
         "fields.comment", R"("y")"},
        {"only described comment", tag(4, frame("COMM", comm("d", "x"))), "warnings",
         R"(["comment: Unavailable comment; preserved"])"},
        {"barcode field", tag(4, frame("TXXX", txxx("Barcode", "123"))), "fields.barcode", R"("123")"},
        {"barcode custom read-only", tag(4, frame("TXXX", txxx("BARCODE", "123"))), "custom",
         R"([{"key":"BARCODE","value":"123","values":["123"],"readOnly":true}])"},
        {"flagged TPE2", tag(4, frame("TPE2", text("A"), 4, 0, 1)), "warnings",
         R"(["albumArtist: flags prevent editing"])"},
        {"v2.3 custom list read-only", tag(3, frame("TXXX", B({0, 'K', 0, 'a', 0, 'b'}), 3)), "custom",
         R"([{"key":"K","value":"a\u0000b","values":["a","b"],"readOnly":true}])"},
        {"v2.4 custom list writable", tag(4, frame("TXXX", B({0, 'K', 0, 'a', 0, 'b'}))), "custom",
         R"([{"key":"K","value":"a\u0000b","values":["a","b"],"readOnly":false}])"},
        {"flagged picture", tag(4, frame("APIC", B({0, 'x', 0, 3, 0, 1}), 4, 0, 2)), "artwork",
         R"([{"sourceIndex":0,"readOnly":true,"mime":"","type":0,"description":"Unsupported picture frame","data":""}])"},
        {"flagged picture warns", tag(4, frame("APIC", B({0, 'x', 0, 3, 0, 1}), 4, 0, 2)), "warnings",
         R"(["Flagged picture preserved without preview"])"},
        {"utf-16 picture description without BOM", tag(4, frame("APIC", B({1, 'i', 0, 3, 'd', 0, 0, 0, 1, 2}))),
         "warnings", R"(["UTF-16 ID3 text requires a BOM"])"},
        // An empty UTF-16 text needs no byte-order mark.
        {"utf-16 empty picture description without BOM", tag(4, frame("APIC", B({1, 'i', 0, 3, 0, 0, 1, 2}))),
         "warnings", "[]"},
        {"gif picture read-only", tag(4, frame("APIC", cat({B({0}), S("image/gif"), B({0, 3, 0}), S("GIF89a")}))),
         "artwork.0.readOnly", "true"},
        {"picture without type", tag(4, frame("APIC", cat({B({0}), S("image/png"), B({0})}))), "warnings",
         R"(["Missing picture type"])"},
        {"picture without terminator", tag(4, frame("APIC", cat({B({0}), S("image/png")}))), "warnings",
         R"(["Missing text terminator"])"},
        {"undecodable text", tag(4, frame("TPE2", B({7, 'x'}))), "warnings",
         R"(["albumArtist: Unsupported ID3 text encoding; preserved"])"},
        {"v2.3 single-value", tag(3, frame("TIT2", text("a", 0), 3)), "multiWritableFields", "[]"},
        {"flagged TXXX blocks custom", tag(4, frame("TXXX", txxx("K", "v"), 4, 1, 0)), "customWritable", "false"},
        {"flagged TPE2 not multi-writable", tag(4, frame("TPE2", text("A"), 4, 0, 1)), "multiWritableFields",
         R"(["title","artist","album","genre","composer","conductor","lyricist","publisher","language","grouping","subtitle"])"},
        {"flagged TPE2 has no values", tag(4, frame("TPE2", text("A"), 4, 0, 1)), "multiple.albumArtist", "[]"},
        {"65 lyrics frames", [] {
             // One frame over the limit of 64. The descriptions differ, so the frames are separate
             // lyrics and not repeats.
             Bytes frames;
             for (int i = 0; i < 65; ++i)
                 frames = cat({frames, frame("USLT", cat({B({3}), S("eng"), S(std::to_string(i)), B({0}), S("la")}))});
             return tag(4, frames);
         }(),
         "warnings", R"(["Lyrics inspection limited to 64 records; lyrics editing disabled"])"},
    };
    return cases;
}

TEST(RichReport, EdgeCases) {
    for (const auto &c : edgeCases()) {
        const json::Object r = report(c.tag);
        json::Value at(r);
        std::string path = c.key;
        std::size_t start = 0;
        while (start <= path.size()) {
            auto dot = path.find('.', start);
            std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            // The kind of the current value decides how the part is read: as an index into an
            // array, otherwise as a key. at() and stoul throw on a bad index, while an unknown key
            // gives null and is caught below.
            const json::Value *inner = at.is_array() ? &at.as_array().at(std::stoul(part)) : at.get(part);
            ASSERT_NE(inner, nullptr) << c.name << ": " << part;
            // inner points into at, so its value is copied out before at is overwritten; assigning
            // directly would read from a value being replaced.
            json::Value next = *inner;
            at = std::move(next);
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        EXPECT_EQ(json::write(at), c.expect) << c.name;
    }
}

// The describe entry writes its report straight as text; the tree that plans
// and the other containers use must say exactly the same.
TEST(RichReport, WrittenReportIsTheTreeWritten) {
    std::vector<Bytes> tags;
    for (const auto &c : edgeCases()) tags.push_back(c.tag);
    // The 24 bytes up to the height, for a 4x4 image. The padding below makes it long enough for
    // the check and for the encoder's block path.
    Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 4, 0, 0, 0, 4};
    png.resize(1000, 0x5A);
    // Sizes 0 to 4 run through the base64 tails and fail the image check, while 1000 passes it, so
    // both values of readOnly are written.
    for (std::size_t size : std::initializer_list<std::size_t>{0, 1, 2, 3, 4, 1000}) {
        const Bytes image(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(size));
        // The quotes and the line break in the description must be escaped in the same way by both
        // writers.
        tags.push_back(tag(4, frame("APIC", cat({B({3}), S("image/png"), B({0, 3}), S("Cover \"1\"\n"), B({0}), image}))));
    }
    tags.push_back(tag(3, cat({frame("TIT2", text("Caf\xC3\xA9 \"live\"\t", 3), 3), frame("TXXX", txxx("Mood", "calm"), 3),
                               frame("USLT", cat({B({3}), S("eng"), B({0}), S("la la\r\n")}), 3)})));
    // The second chapter ends before it starts, so the two forms must also agree on how such a
    // chapter is reported.
    tags.push_back(tag(4, cat({frame("CHAP", lyrotest::chap::chapBody("c1", 0, 1000)),
                               frame("CHAP", lyrotest::chap::chapBody("c2", 1000, 500))})));
    Bytes many;
    // More frames than the 512 the raw list can hold, so both forms have to cut it at the same
    // point.
    for (int i = 0; i < 600; ++i) many = cat({many, frame("TXXX", txxx("K" + std::to_string(i), "v"))});
    tags.push_back(tag(4, many));
    for (const Bytes &t : tags) {
        const lib::Id3Tag parsed = parse(t);
        std::string written;
        rich::write_report(parsed, written);
        // The text is compared, not the parsed content, so member order and escaping must match as
        // well. The next line ties the C entry to the same text.
        EXPECT_EQ(written, json::write(rich::inspect_tag(parsed)));
        EXPECT_EQ(describe(t).json, written);
    }
}

TEST(RichReport, Bounds) {
    Bytes frames;
    for (int i = 0; i < 600; ++i) frames = cat({frames, frame("PRIV", S("x"))});
    auto r = report(tag(4, frames));
    // The report lists at most 512 raw frames; the other 88 are left out without making the report
    // fail.
    EXPECT_EQ(r.find("raw")->as_array().size(), 512u);

    Bytes values = B({3});
    // The first value follows the encoding byte directly and the others get a NUL in front, which
    // makes 70 values and not 71.
    for (int i = 0; i < 70; ++i) values = cat({values, i ? B({0}) : Bytes{}, S(std::string(5000, 'v'))});
    auto many = report(tag(4, frame("TIT2", values)));
    const auto &list = many.find("multiple")->get("title")->as_array();
    // 70 values are cut to 64 and each 5000-byte value to 4096, but the plain field keeps its 5000
    // bytes. An edit compares against that field, so it must not be shortened.
    EXPECT_EQ(list.size(), 64u);
    EXPECT_EQ(list[0].as_string().size(), 4096u);
    EXPECT_EQ(many.find("fields")->get("title")->as_string().size(), 5000u);
}

TEST(RichEntry, Frame) {
    Reply none;
    // Without a callback there is nowhere to send a reply, so the call has to return without doing
    // anything visible.
    tagmason_rich_metadata(nullptr, 0, nullptr, 0, nullptr, &none);
    EXPECT_EQ(none.calls, 0);

    const std::string invalid = R"({"ok":false,"error":"Invalid rich metadata span"})";
    Reply nullTag;
    tagmason_rich_metadata(nullptr, 0, nullptr, 0, &receive, &nullTag);
    EXPECT_EQ(nullTag.json, invalid);
    // Even an error comes with a non-null output pointer and length 0, so callers can build a
    // range from it without a special case.
    EXPECT_FALSE(nullTag.outputNull);

    // 16 MiB plus the 10-byte tag header. This length is still accepted and one more byte is
    // refused.
    Bytes big(16777226, 0);
    Reply atLimit;
    tagmason_rich_metadata(big.data(), big.size(), nullptr, 0, &receive, &atLimit);
    EXPECT_NE(atLimit.json, invalid);
    big.push_back(0);
    Reply over;
    tagmason_rich_metadata(big.data(), big.size(), nullptr, 0, &receive, &over);
    EXPECT_EQ(over.json, invalid);

    const Bytes t = tag(4, {});
    Reply nullPlan;
    // A null plan counts as absent only with length 0. With any other length it is an invalid
    // span, not a request for a description.
    tagmason_rich_metadata(t.data(), t.size(), nullptr, 1, &receive, &nullPlan);
    EXPECT_EQ(nullPlan.json, invalid);

    // The flag byte 0x80 announces unsynchronised data. Even a plan that changes nothing is
    // refused for such a header.
    auto header = edit(B({'I', 'D', '3', 4, 0, 0x80, 0, 0, 0, 0}), "{}");
    EXPECT_EQ(header.json, R"({"ok":false,"error":"ID3 header flags are unsupported; original file was preserved"})");
}

} // namespace
