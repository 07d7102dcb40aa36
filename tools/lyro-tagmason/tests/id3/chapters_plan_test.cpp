// Chapter edit plans, the frame writer and the repair review.
#include "chapter_bytes.h"
#include "id3/chapters.h"
#include "core/json.h"
#include "id3/lib.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace lyrotest::chap;

namespace {

// A bad literal fails the running test with the parser's message and yields a null value, so the
// caller goes on instead of stopping here. Check that message first, because later mismatches may
// only follow from the null.
json::Value J(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error());
    return v ? *v : json::Value();
}

// Failure is recorded but does not stop the test; an empty tag comes back, so checks further on
// may fail as well. The streamed error() is evaluated only when the assertion fails, which is when
// there is an error to read.
lib::Id3Tag parseTag(const Bytes &bytes) {
    auto tag = lib::parse_id3v2_tag(bytes);
    EXPECT_TRUE(tag.has_value()) << tag.error();
    return tag ? *tag : lib::Id3Tag{};
}

// Opaque means the chapter code must carry these bytes through an edit untouched. The subframe is
// built without a version argument, so version 3 and version 4 samples hold the same bytes.
const Bytes kTxxx = subframe("TXXX", {3, 'k', 0, 'v'});

// TIT2, CHAP ch1 (offsets, opaque TXXX), CHAP ch2, CTOC toc listing both.
Bytes sampleTag(unsigned version = 4) {
    // Frame positions matter to the expectations: TIT2 is 0, ch1 is 1, ch2 is 2 and toc is 3.
    // Plans name dropped frames by these numbers, while the record list starts at ch1, so record 0
    // has source index 1. Flag value 3 on the table sets both the top-level and the ordered bit.
    return tagBytes(version, {{"TIT2", textFrameBody("Song")},
                              {"CHAP", chapBody("ch1", 0, 1000, 5000, 6000, cat({title("One", version), kTxxx}))},
                              {"CHAP", chapBody("ch2", 1000, 2000, kNone, kNone, title("Two", version))},
                              {"CTOC", ctocBody("toc", 3, {"ch1", "ch2"}, title("Contents", version))}});
}

// Returns a copy that tests may edit freely. The report it comes from is a temporary that is gone
// once this function returns, so a reference into it must not escape.
json::Array sampleRecords(const lib::Id3Tag &tag) {
    return chapters::inspect_chapters(tag).find("records")->as_array();
}

// The index is the record's present position in the list, not its sourceIndex. It shifts when an
// earlier record is erased, and the returned reference edits the list in place.
json::Object &rec(json::Array &records, std::size_t i) { return records[i].as_object(); }

// Flattens a plan so that one string comparison covers both halves. Dropping frames 2 and 3 and
// writing one table gives "drop 2 3; new CTOC"; an empty plan gives "drop; new". Only frame IDs
// are shown, so frame bodies need their own checks.
std::string planText(const chapters::ChapterFramePlan &plan) {
    std::string out = "drop";
    for (auto d : plan.drop) out += " " + std::to_string(d);
    out += "; new";
    for (const auto &f : plan.frames) out += " " + f.id;
    return out;
}

// ---- Plans against the sample tag ------------------------------------------------------

struct PlanCase {
    const char *name;
    // Changes the inspected record list in place before it is submitted as the edited list.
    std::function<void(json::Array &)> edit;
    std::string expected; // planText, or the failure sentence
};

// GoogleTest prints a parameter in the test listing; the case name says more than its bytes.
void PrintTo(const PlanCase &c, std::ostream *os) { *os << c.name; }

// Builds a record without a sourceIndex, which is what marks it as new rather than as an edit of
// an existing frame. The ID is pasted into the JSON unescaped, so it must not contain quotes or
// backslashes. Null offsets mean that none are given.
json::Value newChapter(const std::string &id, std::uint32_t start, std::uint32_t end) {
    return J(R"({"kind":"chapter","elementId":")" + id + R"(","startTime":)" + std::to_string(start) +
             R"(,"endTime":)" + std::to_string(end) +
             R"(,"startOffset":null,"endOffset":null,"title":"","titlePresent":false,"extraFrames":""})");
}

// Record 0 (ch1) has byte offsets and an opaque subframe, so the offset and retention rules are
// tried on it. Record 1 (ch2) has no offsets, so its bad times reach the range checks instead of
// the offset rule. Record 2 is the table. A new case should pick the record that lets the intended
// check speak first.
std::vector<PlanCase> planCases() {
    // Several values sit just past a limit: ch2 starts at 1000, so an end of 999 precedes it, and
    // 4294967296 is 2^32, one more than a uint32 holds. The float 1000.0 equals the stored time
    // and is still refused, since the type counts. The title with a zero byte passes its length of
    // 3 explicitly, because a plain literal would end at that byte.
    return {
        {"Unchanged", [](json::Array &) {}, "drop; new"},
        {"ReorderedUnchanged", [](json::Array &r) { std::swap(r[0], r[1]); }, "drop; new"},
        {"DeleteListedChapter", [](json::Array &r) { r.erase(r.begin() + 1); }, "TOC references a missing chapter/TOC"},
        {"DeleteChapterAndUnlist",
         [](json::Array &r) {
             r.erase(r.begin() + 1);
             // Erasing ch2 moved the table from position 2 to 1. Its child list has to lose ch2
             // too, otherwise the edit fails as in DeleteListedChapter. Both changes show in the
             // plan: frame 2 is dropped outright, and frame 3 is dropped and rewritten.
             rec(r, 1).set("children", J(R"(["ch1"])"));
         },
         "drop 2 3; new CTOC"},
        {"RetitleChapter", [](json::Array &r) { rec(r, 0).set("title", "New"); }, "drop 1; new CHAP"},
        {"TimeChangeKeepsOffset", [](json::Array &r) { rec(r, 0).set("startTime", 10); },
         "Changing an indexed chapter time requires explicitly clearing its byte offset"},
        {"TimeChangeClearsOffset",
         [](json::Array &r) {
             rec(r, 0).set("startTime", 10);
             // Only the offset paired with the changed time has to be cleared. The end offset of
             // 6000 may stay because endTime is unchanged.
             rec(r, 0).set("startOffset", nullptr);
         },
         "drop 1; new CHAP"},
        {"TimeChangeClearsOtherOffset",
         [](json::Array &r) {
             rec(r, 0).set("startTime", 10);
             // Clears the wrong half of the pair: startTime moved, yet startOffset still holds
             // 5000, which belonged to the old time.
             rec(r, 0).set("endOffset", nullptr);
         },
         "Changing an indexed chapter time requires explicitly clearing its byte offset"},
        {"EndTimeChangeKeepsOffset", [](json::Array &r) { rec(r, 0).set("endTime", 900); },
         "Changing an indexed chapter time requires explicitly clearing its byte offset"},
        {"OffsetChanged", [](json::Array &r) { rec(r, 0).set("startOffset", 5001); },
         "Keep chapter byte offsets or explicitly clear them to use timestamps"},
        {"OffsetMissing", [](json::Array &r) { rec(r, 0).erase("endOffset"); },
         "Keep chapter byte offsets or explicitly clear them to use timestamps"},
        {"OffsetAsText", [](json::Array &r) { rec(r, 0).set("startOffset", "5000"); },
         "Keep chapter byte offsets or explicitly clear them to use timestamps"},
        {"NewChapterWithOffset",
         [](json::Array &r) {
             json::Value c = newChapter("ch3", 2000, 3000);
             // Zero counts as a real offset; only null means none. A new record has no source
             // offset to keep, so even zero is refused.
             c.as_object().set("startOffset", 0);
             r.push_back(c);
         },
         "Keep chapter byte offsets or explicitly clear them to use timestamps"},
        {"NewChapter", [](json::Array &r) { r.push_back(newChapter("ch3", 2000, 3000)); }, "drop; new CHAP"},
        {"NewChapterInjectsOpaque",
         [](json::Array &r) {
             json::Value c = newChapter("ch3", 2000, 3000);
             // This is well-formed base64, so decoding succeeds and the refusal comes from the
             // rule that a new record may not bring opaque subframes.
             c.as_object().set("extraFrames", "QQ==");
             r.push_back(c);
         },
         "New chapters cannot inject opaque subframes"},
        {"NewChapterBadBase64",
         [](json::Array &r) {
             json::Value c = newChapter("ch3", 2000, 3000);
             // Base64 text comes in groups of four characters, so this fails as an encoding, with
             // a different message from the well-formed text in the case above.
             c.as_object().set("extraFrames", "Q=");
             r.push_back(c);
         },
         "Invalid opaque chapter subframe encoding"},
        {"ReasonKey", [](json::Array &r) { rec(r, 1).set("reason", "x"); }, "Unknown/protected chapter properties"},
        {"ReadOnlyTrue", [](json::Array &r) { rec(r, 1).set("readOnly", true); },
         "Unknown/protected chapter properties"},
        {"TocKeyOnChapter", [](json::Array &r) { rec(r, 1).set("ordered", true); },
         "Unknown/protected chapter properties"},
        {"ChapterKeyOnToc", [](json::Array &r) { rec(r, 2).set("startTime", 0); },
         "Unknown/protected chapter properties"},
        {"ExtraFramesChanged", [](json::Array &r) { rec(r, 0).set("extraFrames", ""); },
         "Original chapter kind and opaque subframes must be retained"},
        {"KindChanged",
         [](json::Array &r) {
             json::Object &c = rec(r, 1);
             // Chapter-only keys have to go, and the table keys below have to be added, so that
             // the record is a well-formed table. With a time key left in, it would stop at the
             // property check, as ChapterKeyOnToc does, and never reach the kind comparison with
             // its source.
             for (auto key : {"startTime", "endTime", "startOffset", "endOffset"}) c.erase(key);
             c.set("kind", "toc");
             c.set("topLevel", false);
             c.set("ordered", false);
             c.set("children", J(R"(["ch1"])"));
         },
         "Original chapter kind and opaque subframes must be retained"},
        {"UnknownKind", [](json::Array &r) { rec(r, 1).set("kind", "part"); }, "Unknown chapter kind"},
        {"KindNotText", [](json::Array &r) { rec(r, 1).set("kind", 1); }, "Chapter kind must be a string"},
        {"EndBeforeStart", [](json::Array &r) { rec(r, 1).set("endTime", 999); }, "Chapter end precedes its start"},
        {"TimeNegative", [](json::Array &r) { rec(r, 1).set("startTime", -1); }, "Chapter startTime must be a uint32"},
        {"TimeTooBig", [](json::Array &r) { rec(r, 1).set("endTime", std::uint64_t{4294967296}); },
         "Chapter endTime must be a uint32"},
        {"TimeFloat", [](json::Array &r) { rec(r, 1).set("startTime", 1000.0); }, "Chapter startTime must be a uint32"},
        {"TopLevelNotBool", [](json::Array &r) { rec(r, 2).set("topLevel", 1); }, "Chapter topLevel must be boolean"},
        {"OrderedMissing", [](json::Array &r) { rec(r, 2).erase("ordered"); }, "Chapter ordered must be boolean"},
        {"TitleNotText", [](json::Array &r) { rec(r, 1).set("title", 5); }, "Chapter title must be a string"},
        {"ExtraFramesMissing", [](json::Array &r) { r.push_back(newChapter("ch3", 0, 0)); rec(r, 3).erase("extraFrames"); },
         "Chapter extraFrames must be a string"},
        {"TitlePresentMissing", [](json::Array &r) { rec(r, 1).erase("titlePresent"); },
         "Chapter titlePresent must be boolean"},
        {"TitleWithZero", [](json::Array &r) { rec(r, 1).set("title", std::string("a\0b", 3)); },
         "Chapter title exceeds text bounds"},
        {"TitleTooLong", [](json::Array &r) { rec(r, 1).set("title", std::string(65537, 'x')); },
         "Chapter title exceeds text bounds"},
        {"NamedWithoutTitlePresent", [](json::Array &r) { rec(r, 1).set("titlePresent", false); },
         "A named chapter needs titlePresent"},
        {"TitleRemoved",
         [](json::Array &r) {
             rec(r, 1).set("titlePresent", false);
             // Flag and text must change together. Clearing titlePresent while the text remains is
             // refused, as NamedWithoutTitlePresent shows.
             rec(r, 1).set("title", "");
         },
         "drop 2; new CHAP"},
        {"SourceIndexNegative", [](json::Array &r) { rec(r, 1).set("sourceIndex", -2); },
         "Invalid chapter source index"},
        {"SourceIndexText", [](json::Array &r) { rec(r, 1).set("sourceIndex", "2"); }, "Invalid chapter source index"},
        {"SourceIndexRepeated", [](json::Array &r) { rec(r, 1).set("sourceIndex", 1); },
         "Repeated chapter source index"},
        {"SourceIndexUnknown", [](json::Array &r) { rec(r, 1).set("sourceIndex", 0); },
         "Unknown chapter source index"},
        {"NotAnObjectRecord", [](json::Array &r) { r.push_back(J("3")); },
         "Opaque chapter identities prevent graph editing"},
        {"GraphChecked", [](json::Array &r) { rec(r, 1).set("elementId", "ch1"); }, "Chapter and TOC IDs must be unique"},
    };
}

class SamplePlan : public testing::TestWithParam<PlanCase> {};

// Each case parses its own tag and edits its own copy of the records, so cases cannot affect one
// another. Success and failure are both turned into text, so a plan that was wrongly accepted
// appears in the failure output in place of the expected sentence.
TEST_P(SamplePlan, DropsAndBuilds) {
    lib::Id3Tag tag = parseTag(sampleTag());
    json::Array records = sampleRecords(tag);
    GetParam().edit(records);
    auto plan = chapters::plan_chapters_edit(tag, json::Value(records));
    EXPECT_EQ(plan ? planText(*plan) : plan.error(), GetParam().expected);
}

// GoogleTest needs the generated names to be unique and made of letters, digits and underscores
// only, so a new case name has to follow that.
INSTANTIATE_TEST_SUITE_P(Chapters, SamplePlan, testing::ValuesIn(planCases()),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(ChapterPlan, NotAnArray) {
    lib::Id3Tag tag = parseTag(sampleTag());
    // The empty object is here so that it is not taken for an empty chapter list, which would mean
    // deleting every chapter.
    for (const char *text : {"null", "{}", "\"x\""}) {
        auto plan = chapters::plan_chapters_edit(tag, J(text));
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(plan.error(), "__chapters must be an array");
    }
}

// Covers both tag versions because the title text is encoded differently in each, while the times,
// the offsets and the opaque subframe must come through unchanged.
TEST(ChapterPlan, RetitledChapterKeepsEverythingElse) {
    for (unsigned version : {3u, 4u}) {
        lib::Id3Tag tag = parseTag(sampleTag(version));
        json::Array records = sampleRecords(tag);
        rec(records, 0).set("title", "Né");
        auto plan = chapters::plan_chapters_edit(tag, json::Value(records));
        ASSERT_TRUE(plan.has_value()) << plan.error();
        ASSERT_EQ(plan->frames.size(), 1u);
        // Version 4 writes encoding byte 3 and UTF-8, so é becomes C3 A9. Version 3 writes
        // encoding byte 1 and UTF-16 with the byte order mark FF FE, so é becomes E9 00 in
        // little-endian order.
        Bytes title_body = version == 4 ? Bytes{3, 'N', 0xC3, 0xA9} : Bytes{1, 0xFF, 0xFE, 'N', 0, 0xE9, 0};
        EXPECT_EQ(plan->frames[0].id, "CHAP");
        EXPECT_EQ(plan->frames[0].body, chapBody("ch1", 0, 1000, 5000, 6000,
                                                 cat({subframe("TIT2", title_body, version), kTxxx})));
        // The rebuilt tag inspects back to the edited records, ch1 now last.
        lib::Id3Tag rebuilt = parseTag(applyPlan(tag, *plan));
        json::Array again = sampleRecords(rebuilt);
        ASSERT_EQ(again.size(), 3u);
        // Dropping frame 1 leaves TIT2, ch2 and toc at 0, 1 and 2, and the rebuilt ch1 is appended
        // at 3. Its ordinal is therefore the one field that differs from the edited record, and it
        // has to be adjusted before the comparison.
        rec(records, 0).set("sourceIndex", 3);
        EXPECT_EQ(again[2], records[0]);
    }
}

TEST(ChapterPlan, NewChapterWithoutOffsetsOrTitle) {
    lib::Id3Tag tag = parseTag(sampleTag());
    json::Array records = sampleRecords(tag);
    records.push_back(newChapter("ch3", 2000, 3000));
    auto plan = chapters::plan_chapters_edit(tag, json::Value(records));
    ASSERT_TRUE(plan.has_value()) << plan.error();
    ASSERT_EQ(plan->frames.size(), 1u);
    // Null offsets in the record are written as kNone. With titlePresent false, the body ends
    // right after the offsets, with no empty title subframe.
    EXPECT_EQ(plan->frames[0].body, chapBody("ch3", 2000, 3000, kNone, kNone));
}

// A title that is present but empty still gets a TIT2 subframe, which keeps it distinct from no
// title at all. In version 3 the byte order mark is written even though no text follows it.
TEST(ChapterPlan, EmptyTitlePresentWritesEncodingOnly) {
    for (unsigned version : {3u, 4u}) {
        json::Value c = newChapter("c", 0, 0);
        c.as_object().set("titlePresent", true);
        auto frame = chapters::build_chapter_frames(c, nullptr, version);
        ASSERT_TRUE(frame.has_value()) << frame.error();
        Bytes title_body = version == 4 ? Bytes{3} : Bytes{1, 0xFF, 0xFE};
        EXPECT_EQ(frame->body, chapBody("c", 0, 0, kNone, kNone, subframe("TIT2", title_body, version)));
    }
}

// IDs are held as Unicode text in JSON but written as one Latin-1 byte per character, so U+00E9
// becomes the single byte E9, not the two bytes of its UTF-8 form.
TEST(ChapterPlan, TocFrameLayout) {
    auto frame = chapters::build_chapter_frames(
        J(R"({"kind":"toc","elementId":"t\u00e9","topLevel":true,"ordered":false,"children":["a","b\u00ff"],"title":"","titlePresent":false,"extraFrames":""})"),
        nullptr, 4);
    ASSERT_TRUE(frame.has_value()) << frame.error();
    EXPECT_EQ(frame->id, "CTOC");
    // In order: the ID and its zero terminator, the flags, the child count, then each child ID
    // with its own terminator. Flags are 2 because top-level is the higher bit and ordered, the
    // lower one, is off.
    EXPECT_EQ(frame->body, (Bytes{'t', 0xE9, 0, 2, 2, 'a', 0, 'b', 0xFF, 0}));
}

// Messages the graph check would catch first in a plan; the writer checks them too.
TEST(ChapterPlan, WriterChecksOnItsOwn) {
    struct Case {
        std::string record;
        std::string error;
    };
    // Ends right after the children key, so each case appends a value and the closing brace.
    const std::string toc = R"({"kind":"toc","elementId":"t","topLevel":false,"ordered":false,"title":"","titlePresent":false,"extraFrames":"","children":)";
    std::string many = "[";
    // Makes the IDs c0 to c255, which is 256 children. The count is stored in one byte, so 255 is
    // the most a table can hold and this is one too many.
    for (int i = 0; i < 256; ++i) many += (i ? ",\"c" : "\"c") + std::to_string(i) + "\"";
    many += "]";
    // The two chapter records at the end lack times, title and opaque data, yet the expected
    // messages speak of the ID, so the ID has to be checked before those fields. U+0100 and U+0101
    // lie just past U+00FF, the last Latin-1 character.
    const Case cases[] = {
        {"[]", "Chapter records must be objects"},
        {"7", "Chapter records must be objects"},
        {toc + "5}", "TOC children must be an array"},
        {toc + "[]}", "Each TOC needs 1\u2013255 children"},
        {toc + many + "}", "Each TOC needs 1\u2013255 children"},
        {toc + "[1]}", "TOC child must be an ID"},
        {toc + "[\"\"]}", "Chapter IDs need 1\u2013255 non-NUL bytes"},
        {toc + "[\"\u0100\"]}", "Chapter IDs must use Latin-1 bytes"},
        {R"({"kind":"chapter","elementId":5})", "Chapter elementId must be a string"},
        {R"({"kind":"chapter","elementId":"\u0101"})", "Chapter IDs must use Latin-1 bytes"},
    };
    for (const auto &c : cases) {
        auto frame = chapters::build_chapter_frames(J(c.record), nullptr, 4);
        ASSERT_FALSE(frame.has_value()) << c.record;
        EXPECT_EQ(frame.error(), c.error) << c.record;
    }
}

TEST(ChapterPlan, UnchangedListAlwaysSucceeds) {
    // Protected and limited chapter sets still accept an unchanged list.
    std::vector<RawFrame> frames;
    for (int i = 0; i < 513; ++i) frames.push_back({"CHAP", chapBody("c" + std::to_string(i), 0, 1)});
    // The nonzero third field is enough to make a chapter set unwritable. The second tag below has
    // only this one chapter, so there the refusal cannot come from the count.
    frames.push_back({"CHAP", chapBody("f", 0, 1), 0x0001});
    for (const Bytes &bytes : {tagBytes(4, frames), tagBytes(4, {{"CHAP", chapBody("f", 0, 1), 0x0001}})}) {
        lib::Id3Tag tag = parseTag(bytes);
        json::Object report = chapters::inspect_chapters(tag);
        ASSERT_FALSE(report.find("writable")->as_bool());
        json::Array records = report.find("records")->as_array();
        auto plan = chapters::plan_chapters_edit(tag, json::Value(records));
        ASSERT_TRUE(plan.has_value()) << plan.error();
        EXPECT_TRUE(plan->empty());
        // Leaving out one record turns the list into a real edit, and the same set that accepted
        // its unchanged list must now refuse. For the second tag this submits an empty list, a
        // request to delete its only chapter.
        records.pop_back();
        plan = chapters::plan_chapters_edit(tag, json::Value(records));
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(plan.error(), "Chapter graph is protected or exceeds 512 records");
    }
}

// The source is empty, so all submitted records are new and each yields one frame. The two calls
// differ only in the count, which puts the limit between 512 and 513.
TEST(ChapterPlan, RecordLimit) {
    json::Array source;
    auto make = [](int n) {
        json::Array records;
        for (int i = 0; i < n; ++i) records.push_back(newChapter("c" + std::to_string(i), 0, 0));
        return records;
    };
    auto ok = chapters::plan_chapter_records(4, source, true, json::Value(make(512)));
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(ok->frames.size(), 512u);
    auto refused = chapters::plan_chapter_records(4, source, true, json::Value(make(513)));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Chapter graph is protected or exceeds 512 records");
}

TEST(ChapterPlan, ProtectedSourceRecords) {
    // A source as the validation entry may hand it: a read-only record with an identity.
    json::Array source = J(R"([{"sourceIndex":0,"readOnly":true,"elementId":"a","kind":"chapter","startTime":0,"endTime":1,"startOffset":null,"endOffset":null,"title":"","titlePresent":false,"extraFrames":""},
        {"sourceIndex":1,"readOnly":false,"elementId":"b","kind":"chapter","startTime":0,"endTime":1,"startOffset":4294967296,"endOffset":null,"title":"","titlePresent":false,"extraFrames":""}])")
                             .as_array();
    json::Array edited = source;
    rec(edited, 0).set("title", "x");
    // Set together with the title so that the record is otherwise valid; a title without this flag
    // has a refusal of its own.
    rec(edited, 0).set("titlePresent", true);
    auto plan = chapters::plan_chapter_records(4, source, true, json::Value(edited));
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(), "Protected chapter cannot be edited");

    // Leaves out record 0. Omission is how a removal is expressed, so read-only records must be
    // guarded against it as well as against changes.
    json::Array removed = {source[1]};
    plan = chapters::plan_chapter_records(4, source, true, json::Value(removed));
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(), "Protected chapter cannot be removed");

    // A kept offset is still written as 32 bits.
    edited = source;
    rec(edited, 1).set("title", "x");
    rec(edited, 1).set("titlePresent", true);
    // The offset equals its source value and the times are unchanged, so the rule about keeping
    // offsets is met. The retitle forces the frame to be written again, and 4294967296 does not
    // fit the 32-bit field.
    plan = chapters::plan_chapter_records(4, source, true, json::Value(edited));
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(), "Chapter startOffset must be a uint32");
}

// ---- Repair review ------------------------------------------------------------------

std::string chapterRecord(int index, const std::string &id, std::uint32_t start) {
    return R"({"sourceIndex":)" + std::to_string(index) + R"(,"readOnly":false,"elementId":")" + id +
           R"(","kind":"chapter","startTime":)" + std::to_string(start) + R"(,"endTime":)" +
           std::to_string(start + 10) +
           R"(,"startOffset":null,"endOffset":null,"title":"","titlePresent":false,"extraFrames":""})";
}
// The children argument is JSON array text and goes in as it stands, so callers can list IDs that
// do not exist.
std::string tocRecord(int index, const std::string &id, bool top, const std::string &children) {
    return R"({"sourceIndex":)" + std::to_string(index) + R"(,"readOnly":false,"elementId":")" + id +
           R"(","kind":"toc","topLevel":)" + (top ? "true" : "false") + R"(,"ordered":true,"children":)" + children +
           R"(,"title":"","titlePresent":false,"extraFrames":""})";
}
// IDs count from c0 whatever the first ordinal is. All chapters start at 0, so a sort by start
// time must leave them in source order.
json::Array chaptersSource(int n, int first_index = 0) {
    json::Array out;
    for (int i = 0; i < n; ++i) out.push_back(J(chapterRecord(first_index + i, "c" + std::to_string(i), 0)));
    return out;
}
json::Array arr(std::initializer_list<std::string> items) {
    json::Array out;
    for (const auto &i : items) out.push_back(J(i));
    return out;
}

// A removal list of n entries (all 0; the length is refused before the entries are read).
std::string zeros(int n) {
    std::string out = "[0";
    for (int i = 1; i < n; ++i) out += ",0";
    return out + "]";
}

// Returns either the written report or the error sentence, so one string comparison serves both.
// The report is compared as JSON text, which makes key order part of the expectation.
std::string review(const json::Array &source, std::string_view remove, bool rebuild) {
    auto r = chapters::review_chapter_repair(source, J(remove), rebuild);
    return r ? json::write(*r) : r.error();
}

TEST(RepairReview, Failures) {
    struct Case {
        const char *name;
        json::Array source;
        std::string remove;
        bool rebuild;
        std::string error;
    };
    // Has no ID or times. A rebuild refuses it for being protected, so that message has to come
    // before the check for a missing ID.
    const std::string readOnlyRecord = R"({"sourceIndex":5,"kind":"chapter","readOnly":true,"reason":"x"})";
    // The same source gives two messages. With a rebuild it asks which duplicate to keep; without
    // one the ordinary graph check reports the repeated ID.
    json::Array dup = arr({chapterRecord(0, "a", 0), chapterRecord(1, "a", 5)});
    json::Array dangling = arr({chapterRecord(0, "a", 0), tocRecord(1, "t", true, R"(["a","zz"])")});
    // The records named KeptWithout each lack everything after the field they test, so their
    // messages also fix the order of checks: ID, then start, then end. RemoveListedNoRebuild shows
    // that a removal does not touch the child lists of the tables that stay. In Rebuild510, the
    // chapters fill two groups of 255 and a top table joins them: 510 + 3 = 513, one over the
    // limit.
    const Case cases[] = {
        {"TooManySources", chaptersSource(513), "[]", false,
         "Repair requires all chapter records within the 512-record limit"},
        {"OrdinalMissing", arr({R"({"readOnly":false,"elementId":"a"})"}), "[]", false, "Invalid inspected chapter ordinal"},
        {"OrdinalNegative", arr({R"({"sourceIndex":-1,"readOnly":false})"}), "[]", false,
         "Invalid inspected chapter ordinal"},
        {"OrdinalTooBig", arr({R"({"sourceIndex":65536,"readOnly":false})"}), "[]", false,
         "Invalid inspected chapter ordinal"},
        {"OrdinalRepeated", arr({chapterRecord(1, "a", 0), chapterRecord(1, "b", 0)}), "[]", false,
         "Invalid inspected repair source"},
        {"ReadOnlyMissing", arr({R"({"sourceIndex":0,"elementId":"a"})"}), "[]", false, "Invalid inspected repair source"},
        {"RemoveNull", chaptersSource(2), "null", false,
         "Repair removals must be an array of at most 512 source ordinals"},
        {"RemoveTooMany", chaptersSource(2), zeros(513),
         false, "Repair removals must be an array of at most 512 source ordinals"},
        {"RemoveText", chaptersSource(2), R"(["0"])", false, "Repair removals must be source ordinals"},
        {"RemoveNegative", chaptersSource(2), "[-1]", false, "Repair removals must be source ordinals"},
        {"RemoveUnknown", chaptersSource(2), "[7]", false, "Unknown or repeated repair removal ordinal"},
        {"RemoveRepeated", chaptersSource(2), "[1,1]", false, "Unknown or repeated repair removal ordinal"},
        {"ProtectedKept", arr({chapterRecord(0, "a", 0), readOnlyRecord}), "[]", true,
         "Remove or resolve protected chapter records before rebuilding contents"},
        {"DuplicateRebuild", dup, "[]", true, "Choose which duplicate chapter ID to retain before rebuilding contents"},
        {"DuplicateKept", dup, "[]", false, "Chapter and TOC IDs must be unique"},
        {"KeptWithoutId", arr({R"({"sourceIndex":0,"readOnly":false,"kind":"chapter"})"}), "[]", true,
         "Chapter elementId must be a string"},
        {"KeptBadId", arr({R"({"sourceIndex":0,"readOnly":false,"kind":"chapter","elementId":"\u0100"})"}), "[]", true,
         "Chapter IDs must use Latin-1 bytes"},
        {"KeptWithoutStart", arr({R"({"sourceIndex":0,"readOnly":false,"kind":"chapter","elementId":"a"})"}), "[]", true,
         "Chapter startTime must be a uint32"},
        {"KeptWithoutEnd",
         arr({R"({"sourceIndex":0,"readOnly":false,"kind":"chapter","elementId":"a","startTime":3})"}), "[]", true,
         "Chapter endTime must be a uint32"},
        {"DanglingKept", dangling, "[]", false, "TOC references a missing chapter/TOC"},
        {"RemoveListedNoRebuild", arr({chapterRecord(0, "a", 0), chapterRecord(1, "b", 0), tocRecord(2, "t", true, R"(["a","b"])")}),
         "[0]", false, "TOC references a missing chapter/TOC"},
        {"Rebuild510", chaptersSource(510), "[]", true, "Rebuilt contents would exceed the 512-record limit"},
    };
    for (const auto &c : cases) EXPECT_EQ(review(c.source, c.remove, c.rebuild), c.error) << c.name;
}

// The later chapter comes first on purpose. Without a rebuild nothing may be sorted, so the
// records must come back exactly as they went in, ordinals included.
TEST(RepairReview, KeepsSoundSourceUnchanged) {
    json::Array source = arr({chapterRecord(0, "b", 50), chapterRecord(1, "a", 0), tocRecord(2, "t", true, R"(["a","b"])")});
    EXPECT_EQ(review(source, "[]", false),
              R"({"records":)" + json::write(json::Value(source)) + R"(,"removed":[],"rebuildContents":false})");
}

TEST(RepairReview, RebuildReplacesTableAndSortsByStart) {
    // The table lists the chapters in an order that differs from their times, so copying its child
    // list cannot pass. Chapters early and tie share start 100 and have to keep their source
    // order.
    json::Array source = arr({chapterRecord(0, "late", 500), chapterRecord(1, "gone", 0),
                              chapterRecord(2, "early", 100), chapterRecord(3, "tie", 100),
                              tocRecord(4, "t", true, R"(["late","gone","early","tie"])")});
    auto r = chapters::review_chapter_repair(source, J("[1]"), true);
    ASSERT_TRUE(r.has_value()) << r.error();
    // The generated table has no sourceIndex or readOnly key, because it is a new record. Both
    // removals are reported in source order, each with the full old record and its cause. The text
    // goes through the parser and the writer again below, so its layout here does not matter, but
    // its key order does.
    json::Value expected = J(
        R"({"records":[)" + chapterRecord(2, "early", 100) + "," + chapterRecord(3, "tie", 100) + "," +
        chapterRecord(0, "late", 500) +
        R"(,{"kind":"toc","elementId":"tonewright-contents-1","title":"Contents","titlePresent":true,"extraFrames":"","topLevel":true,"ordered":true,"children":["early","tie","late"]}],)"
        R"("removed":[{"sourceIndex":1,"record":)" +
        chapterRecord(1, "gone", 0) + R"(,"cause":"Explicit removal"},{"sourceIndex":4,"record":)" +
        tocRecord(4, "t", true, R"(["late","gone","early","tie"])") +
        R"(,"cause":"Contents reconstruction replaces the complete old TOC, including its nested metadata"}],"rebuildContents":true})");
    EXPECT_EQ(json::write(*r), json::write(expected));
}

// A table holds at most 255 children, so 300 chapters are split into 255 and 45, and a third table
// lists the two groups. That makes 300 + 3 = 303 records; the old table is not among them.
TEST(RepairReview, GroupedTablesFor300Chapters) {
    json::Array source = chaptersSource(300);
    source.push_back(J(tocRecord(300, "old", true, R"(["c0"])")));
    auto r = chapters::review_chapter_repair(source, J("[]"), true);
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto &records = r->find("records")->as_array();
    ASSERT_EQ(records.size(), 303u);
    const json::Value &g1 = records[300], &g2 = records[301], &top = records[302];
    EXPECT_EQ(g1.get("elementId")->as_string(), "tonewright-contents-1");
    EXPECT_EQ(g2.get("elementId")->as_string(), "tonewright-contents-2");
    EXPECT_EQ(top.get("elementId")->as_string(), "tonewright-contents-3");
    // Only the joining table is top-level. The groups are reached through it, so their flag must
    // be off.
    EXPECT_FALSE(g1.get("topLevel")->as_bool());
    EXPECT_FALSE(g2.get("topLevel")->as_bool());
    EXPECT_TRUE(top.get("topLevel")->as_bool());
    ASSERT_EQ(g1.get("children")->as_array().size(), 255u);
    ASSERT_EQ(g2.get("children")->as_array().size(), 45u);
    // Equal start times keep the source order, so the split falls between c254 and c255, with
    // nothing lost or repeated at the boundary.
    EXPECT_EQ(g1.get("children")->as_array()[254], json::Value("c254"));
    EXPECT_EQ(g2.get("children")->as_array()[0], json::Value("c255"));
    EXPECT_EQ(*top.get("children"), J(R"(["tonewright-contents-1","tonewright-contents-2"])"));
    EXPECT_EQ(r->find("removed")->as_array().size(), 1u);
}

// The largest list that can still be rebuilt: 509 chapters need groups of 255 and 254 plus a top
// table, and 509 + 3 is exactly 512.
TEST(RepairReview, LimitOf509Chapters) {
    auto r = chapters::review_chapter_repair(chaptersSource(509), J("[]"), true);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->find("records")->as_array().size(), 512u);
}

// A chapter already owns the first generated name, and IDs must be unique across chapters and
// tables, so the counter moves on to 2. The new table is record 2, after the two chapters.
TEST(RepairReview, GeneratedIdSkipsTakenNames) {
    json::Array source = arr({chapterRecord(0, "tonewright-contents-1", 0), chapterRecord(1, "b", 5)});
    auto r = chapters::review_chapter_repair(source, J("[]"), true);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->find("records")->as_array()[2].get("elementId")->as_string(), "tonewright-contents-2");
}

TEST(RepairReview, RemovingEverything) {
    json::Array source = arr({chapterRecord(0, "a", 0), tocRecord(1, "t", true, R"(["a"])")});
    // The first 15 characters reach past the closing bracket, which proves the list is empty and
    // that the result is a report rather than an error sentence.
    EXPECT_EQ(review(source, "[0,1]", false).substr(0, 15), R"({"records":[],")");
    // Only the chapter is named for removal; the rebuild discards the old table itself. No chapter
    // is left to list, and a table needs at least one child, so no new one is made. Both old
    // records must still be reported as removed.
    auto r = chapters::review_chapter_repair(source, J("[0]"), true);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->find("records")->as_array().empty());
    EXPECT_EQ(r->find("removed")->as_array().size(), 2u);
}

TEST(RepairReview, DanglingTableResolvedByRemovalOrRebuild) {
    json::Array source = arr({chapterRecord(0, "a", 0), tocRecord(1, "t", true, R"(["a","zz"])")});
    // The first 12 characters suffice to tell a report from an error sentence. Removing the table
    // also removes its reference to zz, so the graph check passes.
    EXPECT_EQ(review(source, "[1]", false).substr(0, 12), R"({"records":[)");
    // The new table is built from the chapters that remain, not from the old child list, so zz
    // disappears without an explicit removal. The result is chapter a and the new table.
    auto r = chapters::review_chapter_repair(source, J("[]"), true);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->find("records")->as_array().size(), 2u);
    EXPECT_EQ(r->find("removed")->as_array()[0].get("cause")->as_string(),
              "Contents reconstruction replaces the complete old TOC, including its nested metadata");
}

// Removals apply before the duplicate check. With the second a gone, the rebuild goes ahead and
// yields one chapter and one table.
TEST(RepairReview, DuplicateResolvedByExplicitRemoval) {
    json::Array source = arr({chapterRecord(0, "a", 0), chapterRecord(1, "a", 5)});
    auto r = chapters::review_chapter_repair(source, J("[1]"), true);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->find("records")->as_array().size(), 2u);
}

// ---- Repair plan over a tag -----------------------------------------------------------

// ch1, a duplicate ch1 and a table that lists a missing chapter: not writable.
Bytes brokenTag() {
    // Source ordinals equal frame positions: the first ch1 is 1, its duplicate 2, ch2 3 and the
    // table 4. The tests below rely on this when they remove 2.
    return tagBytes(4, {{"TIT2", textFrameBody("Song")},
                        {"CHAP", chapBody("ch1", 0, 1000, kNone, kNone, title("One"))},
                        {"CHAP", chapBody("ch1", 500, 900)},
                        {"CHAP", chapBody("ch2", 1000, 2000, kNone, kNone, title("Two"))},
                        {"CTOC", ctocBody("toc", 3, {"ch1", "nowhere"})}});
}

// Builds the four keys that an accepted repair carries; tests then erase or replace some to
// provoke refusals. The rebuild choice is a JSON value rather than a bool so that a test can pass
// text.
json::Object stagedRepair(const json::Array &source, std::string_view remove, json::Value rebuild) {
    json::Object repair;
    repair.set("source", source);
    repair.set("remove", J(remove));
    repair.set("rebuildContents", std::move(rebuild));
    repair.set("reviewed", true);
    return repair;
}

TEST(RepairPlan, AppliesTheReviewedTarget) {
    lib::Id3Tag tag = parseTag(brokenTag());
    json::Object report = chapters::inspect_chapters(tag);
    ASSERT_FALSE(report.find("writable")->as_bool());
    const json::Array &source = report.find("records")->as_array();
    auto reviewed = chapters::review_chapter_repair(source, J("[2]"), true);
    ASSERT_TRUE(reviewed.has_value()) << reviewed.error();
    json::Value target = *reviewed->find("records");

    // The review result is handed back as the approved target. Planning succeeds only if the
    // staged choices still lead to that same list.
    auto plan = chapters::plan_chapter_repair_edit(tag, stagedRepair(source, "[2]", true), target);
    ASSERT_TRUE(plan.has_value()) << plan.error();
    // Frame 2 is the duplicate named for removal and frame 4 is the table that the rebuild
    // replaces. Frames 1 and 3 are absent because the chapters that stay need no rewriting.
    EXPECT_EQ(planText(*plan), "drop 2 4; new CTOC");

    lib::Id3Tag repaired = parseTag(applyPlan(tag, *plan));
    json::Object after = chapters::inspect_chapters(repaired);
    EXPECT_TRUE(after.find("writable")->as_bool()) << json::write(after);
    const auto &records = after.find("records")->as_array();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].get("elementId")->as_string(), "tonewright-contents-1");
    EXPECT_EQ(records[2].get("title")->as_string(), "Contents");
    EXPECT_EQ(*records[2].get("children"), J(R"(["ch1","ch2"])"));
    // Compares raw bytes, which shows that the kept chapter was carried over and not encoded
    // again. It is still at position 1 because only later frames were dropped.
    EXPECT_EQ(repaired.frames[1].raw, tag.frames[1].raw);
}

TEST(RepairPlan, Refusals) {
    lib::Id3Tag tag = parseTag(brokenTag());
    const json::Array source = chapters::inspect_chapters(tag).find("records")->as_array();
    json::Value target = *chapters::review_chapter_repair(source, J("[2]"), true)->find("records");
    json::Array changedSource = source;
    // Drops the table record, so the staged source no longer matches what inspecting the tag
    // yields.
    changedSource.pop_back();
    json::Object threeKeys = stagedRepair(source, "[2]", true);
    threeKeys.erase("reviewed");
    json::Object notReviewed = stagedRepair(source, "[2]", true);
    notReviewed.set("reviewed", false);
    json::Object fiveKeys = stagedRepair(source, "[2]", true);
    // An extra key is refused even though all required ones are present and approved.
    fiveKeys.set("note", "x");
    json::Object noRemove = stagedRepair(source, "[2]", true);
    noRemove.erase("remove");
    // Put in place of the erased key to keep the count at four. The repair therefore gets past the
    // key count and approval check and fails on the absent removal list instead.
    noRemove.set("removals", J("[2]"));
    json::Value otherTarget = target;
    // Takes the rebuilt table out of the approved list, so approval covers only part of what the
    // repair would write.
    otherTarget.as_array().pop_back();
    struct Case {
        const char *name;
        json::Value repair;
        json::Value approved;
        std::string error;
    };
    // Each row departs from the accepted call in AppliesTheReviewedTarget, so its sentence can be
    // traced to that departure. The last row keeps the duplicate and shows that an error from the
    // review comes through word for word.
    const Case cases[] = {
        {"NotObject", J("[]"), target, "Chapter repair must be an object"},
        {"ThreeKeys", threeKeys, target,
         "Chapter repair requires source/remove/rebuildContents and explicit reviewed approval"},
        {"FiveKeys", fiveKeys, target,
         "Chapter repair requires source/remove/rebuildContents and explicit reviewed approval"},
        {"NotReviewed", notReviewed, target,
         "Chapter repair requires source/remove/rebuildContents and explicit reviewed approval"},
        {"SourceChanged", stagedRepair(changedSource, "[2]", true), target,
         "Chapter repair source is incomplete or changed; review again"},
        {"RebuildText", stagedRepair(source, "[2]", "true"), target, "Rebuild choice must be boolean"},
        {"RemoveMisnamed", noRemove, target, "Repair removals must be an array of at most 512 source ordinals"},
        {"TargetDiffers", stagedRepair(source, "[2]", true), otherTarget,
         "Chapter repair differs from the approved complete target"},
        {"TargetMissing", stagedRepair(source, "[2]", true), json::Value(),
         "Chapter repair differs from the approved complete target"},
        {"ReviewFails", stagedRepair(source, "[]", true), target,
         "Choose which duplicate chapter ID to retain before rebuilding contents"},
    };
    for (const auto &c : cases) {
        auto plan = chapters::plan_chapter_repair_edit(tag, c.repair, c.approved);
        EXPECT_EQ(plan ? planText(*plan) : plan.error(), c.error) << c.name;
    }
}

TEST(RepairPlan, TagChangedSinceReview) {
    lib::Id3Tag tag = parseTag(brokenTag());
    const json::Array source = chapters::inspect_chapters(tag).find("records")->as_array();
    json::Value target = *chapters::review_chapter_repair(source, J("[2]"), true)->find("records");
    std::vector<RawFrame> frames = {{"TIT2", textFrameBody("Song")},
                                    {"CHAP", chapBody("ch1", 0, 1000, kNone, kNone, title("One"))},
                                    {"CHAP", chapBody("ch1", 500, 900)},
                                    {"CHAP", chapBody("ch2", 1000, 2000, kNone, kNone, title("Two"))},
                                    {"CTOC", ctocBody("toc", 3, {"ch1", "nowhere"})},
                                    {"CHAP", chapBody("ch3", 2000, 3000)}};
    lib::Id3Tag changed = parseTag(tagBytes(4, frames));
    auto plan = chapters::plan_chapter_repair_edit(changed, stagedRepair(source, "[2]", true), target);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(), "Chapter repair source is incomplete or changed; review again");

    std::vector<RawFrame> many;
    for (int i = 0; i < 513; ++i) many.push_back({"CHAP", chapBody("c" + std::to_string(i), 0, 1)});
    lib::Id3Tag limited = parseTag(tagBytes(4, many));
    const json::Array limitedSource = chapters::inspect_chapters(limited).find("records")->as_array();
    // The source and the target come straight from this tag and nothing is to be removed or
    // rebuilt, so no difference can cause the refusal. What remains is the count: 513 chapters
    // exceed the limit of 512.
    plan = chapters::plan_chapter_repair_edit(limited, stagedRepair(limitedSource, "[]", false), json::Value(limitedSource));
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(), "Chapter repair source is incomplete or changed; review again");
}

} // namespace
