// The two chapter entries, and chapters written by ffmpeg read, edited and
// judged again by ffprobe and mutagen.
#include "chapter_bytes.h"
#include "id3/chapters.h"
#include "core/json.h"
#include "id3/lib.h"
#include "media_fixtures.h"
#include "tagmason.h"

#include <gtest/gtest.h>

#include <string>

using namespace lyrotest::chap;

namespace {

// Sends JSON text through the two chapter entry points and compares their replies as text, then
// edits chapters in real MP3 files and lets outside programs judge the result. In the entry tests,
// small builders paste JSON fragments into a request, a recording callback keeps the reply, and
// tables pair a request with the exact text expected back. The file tests call the chapter
// functions directly: the leading tag is parsed and inspected, a title is changed in the records,
// a plan is made and applied, and the new tag is joined to the audio again. Records are built as
// text, so their key order is part of what is compared.
json::Value J(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value();
}

// The starting values are ones a correct callback must overwrite: a callback that never ran leaves
// outputNull false and outputLen 99, so the checks on them fail instead of passing by chance.
struct Captured {
    int calls = 0;
    std::string reply;
    bool outputNull = false;
    std::uint64_t outputLen = 99;
};

// Copies the reply into the Captured behind context, so the test does not depend on how long the
// reply pointer stays valid. Of the output span it keeps just whether the pointer was null and the
// length.
void capture(const std::uint8_t *reply, std::uint64_t len, const std::uint8_t *output, std::uint64_t output_len,
             void *context) {
    auto *c = static_cast<Captured *>(context);
    ++c->calls;
    // The explicit length means the reply needs no terminating zero, and a zero byte inside it
    // would be kept.
    c->reply.assign(reinterpret_cast<const char *>(reply), len);
    c->outputNull = output == nullptr;
    c->outputLen = output_len;
}

using Entry = void (*)(const std::uint8_t *, std::uint64_t, tagmason_reply_callback, void *);

// Expects the callback to run exactly once, before the entry returns, because c is a local that is
// read straight afterwards. These entries answer in JSON alone, so a null output of length 0 is
// expected on success and on error alike.
std::string call(Entry entry, std::string_view request) {
    Captured c;
    entry(reinterpret_cast<const std::uint8_t *>(request.data()), request.size(), capture, &c);
    EXPECT_EQ(c.calls, 1);
    EXPECT_TRUE(c.outputNull);
    EXPECT_EQ(c.outputLen, 0u);
    return c.reply;
}

// Uses the program's own error builder and writer, so the tables need to name the sentence alone.
std::string errorReply(std::string_view sentence) { return json::write(json::error_reply(sentence)); }

// The three sample records form one consistent graph: ch1 ends at 1000 where ch2 starts, and the
// table lists both. They are written in the compact form and key order of the replies, so they can
// be reused as expected text.
const std::string kCh1 =
    R"({"sourceIndex":1,"readOnly":false,"elementId":"ch1","kind":"chapter","startTime":0,"endTime":1000,"startOffset":null,"endOffset":null,"title":"One","titlePresent":true,"extraFrames":""})";
const std::string kCh2 =
    R"({"sourceIndex":2,"readOnly":false,"elementId":"ch2","kind":"chapter","startTime":1000,"endTime":2000,"startOffset":null,"endOffset":null,"title":"Two","titlePresent":true,"extraFrames":""})";
// Because this table names ch1 and ch2, leaving either chapter out of an edited set breaks the
// graph. The PlanSentence and ReviewSentence cases rely on that.
const std::string kToc =
    R"({"sourceIndex":3,"readOnly":false,"elementId":"toc","kind":"toc","topLevel":true,"ordered":true,"children":["ch1","ch2"],"title":"","titlePresent":false,"extraFrames":""})";
const std::string kSource = "[" + kCh1 + "," + kCh2 + "," + kToc + "]";
// The search includes the quotes, so it finds the title value and replaces exactly those 5
// characters in a copy; kCh1 keeps its title. Constants in one source file are initialized in the
// order written, so this line has to stay below the records it uses.
const std::string kRetitled = "[" + std::string(kCh1).replace(kCh1.find("\"One\""), 5, "\"Uno\"") + "," + kCh2 + "," + kToc + "]";

// The arguments are pasted in as raw JSON, not quoted or escaped. That lets a case send a wrong
// type: 4 becomes a number, while "4" with its own quotes becomes a string.
std::string validation(const std::string &version, const std::string &source, const std::string &writable,
                       const std::string &records) {
    return R"({"version":)" + version + R"(,"source":)" + source + R"(,"writable":)" + writable +
           R"(,"records":)" + records + "}";
}

// Makes n minimal records with ordinals 0 to n-1. With ordinals false they all get 0, so
// manyRecords(2, false) yields two records that both claim sourceIndex 0, as the OrdinalRepeated
// case needs.
std::string manyRecords(int n, bool ordinals = true) {
    std::string out = "[";
    for (int i = 0; i < n; ++i)
        out += std::string(i ? "," : "") + R"({"sourceIndex":)" + std::to_string(ordinals ? i : 0) +
               R"(,"readOnly":false})";
    return out + "]";
}

// The cases come in pairs around a rule. A protected source passes while the records equal it and
// fails once a title differs; 512 source records pass and 513 do not; ordinal 65536 is refused.
// The Misnamed case has four keys, one of them wrong, and expects the complaint about the array,
// whereas three keys expect the complaint about the key set.
TEST(ChapterValidationEntry, Table) {
    struct Case {
        const char *name;
        std::string request;
        std::string reply;
    };
    const std::string ok = R"({"ok":true})";
    const Case cases[] = {
        {"Unchanged", validation("4", kSource, "true", kSource), ok},
        {"UnchangedProtected", validation("4", kSource, "false", kSource), ok},
        {"Retitled", validation("3", kSource, "true", kRetitled), ok},
        {"RetitledProtected", validation("4", kSource, "false", kRetitled),
         errorReply("Chapter graph is protected or exceeds 512 records")},
        {"PlanSentence", validation("4", kSource, "true", "[" + kCh1 + "," + kToc + "]"),
         errorReply("TOC references a missing chapter/TOC")},
        {"Misnamed", R"({"version":4,"source":[],"writable":true,"recs":[]})",
         errorReply("__chapters must be an array")},
        {"RecordsNotArray", validation("4", "[]", "true", "{}"), errorReply("__chapters must be an array")},
        {"NotJson", "{", errorReply("EOF while parsing an object at line 1 column 1")},
        {"NotObject", "[]", errorReply("Chapter validation needs an object")},
        {"ThreeKeys", R"({"version":4,"source":[],"writable":true})",
         errorReply("Use version/source/writable/records for chapter validation")},
        {"Version2", validation("2", kSource, "true", kSource), errorReply("Chapter version must be 3 or 4")},
        {"VersionText", validation("\"4\"", kSource, "true", kSource), errorReply("Chapter version must be 3 or 4")},
        {"SourceNotArray", validation("4", "{}", "true", "[]"), errorReply("Invalid inspected chapter source")},
        {"Source513", validation("4", manyRecords(513), "true", "[]"), errorReply("Invalid inspected chapter source")},
        {"Source512", validation("4", manyRecords(512), "true", manyRecords(512)), ok},
        {"OrdinalTooBig", validation("4", R"([{"sourceIndex":65536,"readOnly":false}])", "true", "[]"),
         errorReply("Invalid inspected chapter ordinal")},
        {"OrdinalMissing", validation("4", R"([{"readOnly":false}])", "true", "[]"),
         errorReply("Invalid inspected chapter ordinal")},
        {"OrdinalRepeated", validation("4", manyRecords(2, false), "true", "[]"),
         errorReply("Invalid inspected chapter source")},
        {"ReadOnlyMissing", validation("4", R"([{"sourceIndex":0}])", "true", "[]"),
         errorReply("Invalid inspected chapter source")},
        {"WritableText", validation("4", kSource, "\"yes\"", kSource), errorReply("Chapter writable must be boolean")},
    };
    // EXPECT lets the loop go on after a mismatch, so one run shows all failing cases, and the
    // name tells which they are.
    for (const auto &c : cases) EXPECT_EQ(call(tagmason_chapter_validation, c.request), c.reply) << c.name;
}

// As with validation, the pieces are raw JSON, so a case can pass the string "true" where a
// boolean is required.
std::string repairRequest(const std::string &source, const std::string &remove, const std::string &rebuild) {
    return R"({"source":)" + source + R"(,"remove":)" + remove + R"(,"rebuildContents":)" + rebuild + "}";
}

// Removal is given by source ordinal, not by element ID. Besides the refusals, two cases pin whole
// successful replies, including the order of their keys: an untouched set and a rebuilt table at
// the largest size it can have.
TEST(ChapterRepairEntry, Table) {
    struct Case {
        const char *name;
        std::string request;
        std::string reply;
    };
    // One record above the limit of 512. The records carry nothing but an ordinal, and the
    // expected sentence is the one about the count.
    std::string source513 = "[";
    for (int i = 0; i < 513; ++i) source513 += std::string(i ? "," : "") + R"({"sourceIndex":)" + std::to_string(i) + "}";
    source513 += "]";
    // 255 chapters fit one top-level table: 256 records, no group tables.
    std::string chapters255, ids255;
    // Chapters c0 to c254 follow each other without gaps: c0 runs from 0 to 1 and c254 from 254 to
    // 255. Both strings are built without outer brackets, because chapters255 is used in the
    // request and again in the expected reply, where the generated table follows it inside the
    // same array.
    for (int i = 0; i < 255; ++i) {
        const std::string id = "c" + std::to_string(i), sep = i ? "," : "";
        // The reply is expected to give these records back unchanged, so spacing and key order
        // here must match what the JSON writer emits.
        chapters255 += sep + R"({"sourceIndex":)" + std::to_string(i) + R"(,"readOnly":false,"elementId":")" + id +
                       R"(","kind":"chapter","startTime":)" + std::to_string(i) + R"(,"endTime":)" +
                       std::to_string(i + 1) +
                       R"(,"startOffset":null,"endOffset":null,"title":"","titlePresent":false,"extraFrames":""})";
        ids255 += sep + "\"" + id + "\"";
    }
    // SoundSet passes its expected records through the parser and writer, so that part follows the
    // writer's form. In Rebuild255 the generated table lists the chapters in source order and has
    // no sourceIndex, since it did not come from the tag.
    const Case cases[] = {
        {"SoundSet", repairRequest(kSource, "[]", "false"),
         R"({"records":)" + json::write(J(kSource)) + R"(,"removed":[],"rebuildContents":false,"ok":true})"},
        {"NotObject", "7", errorReply("Chapter repair review must be an object")},
        {"FourKeys", R"({"source":[],"remove":[],"rebuildContents":false,"reviewed":true})",
         errorReply("Use source/remove/rebuildContents for repair review")},
        {"SourceMissing", R"({"src":[],"remove":[],"rebuildContents":false})",
         errorReply("Complete inspected source records are required")},
        {"RebuildText", repairRequest(kSource, "[]", "\"true\""), errorReply("Rebuild choice must be boolean")},
        {"RemoveMisnamed", R"({"source":[],"removals":[],"rebuildContents":false})",
         errorReply("Repair removals must be an array of at most 512 source ordinals")},
        {"Source513", repairRequest(source513, "[]", "false"),
         errorReply("Repair requires all chapter records within the 512-record limit")},
        {"ReviewSentence", repairRequest(kSource, "[1]", "false"), errorReply("TOC references a missing chapter/TOC")},
        {"NotJson", "", errorReply("EOF while parsing a value at line 1 column 0")},
        {"Rebuild255", repairRequest("[" + chapters255 + "]", "[]", "true"),
         R"({"records":[)" + chapters255 +
             R"(,{"kind":"toc","elementId":"tonewright-contents-1","title":"Contents","titlePresent":true,"extraFrames":"","topLevel":true,"ordered":true,"children":[)" +
             ids255 + R"(]}],"removed":[],"rebuildContents":true,"ok":true})"},
    };
    for (const auto &c : cases) EXPECT_EQ(call(tagmason_chapter_repair_review, c.request), c.reply) << c.name;

    // With rebuild, the reply lists the kept chapters and the generated table.
    auto reply = json::parse(call(tagmason_chapter_repair_review, repairRequest(kSource, "[1]", "true")));
    // An ASSERT, because the lines below dereference the reply.
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(json::write(*reply->get("records")),
              "[" + kCh2 +
                  R"(,{"kind":"toc","elementId":"tonewright-contents-1","title":"Contents","titlePresent":true,"extraFrames":"","topLevel":true,"ordered":true,"children":["ch2"]}])");
    EXPECT_EQ(reply->get("removed")->as_array().size(), 2u);
}

// Covers what call() cannot: it always passes a callback and expects exactly one reply per
// request.
TEST(ChapterEntries, SpansAndNullCallback) {
    // A null callback: nothing is read, nothing happens.
    tagmason_chapter_validation(nullptr, 5, nullptr, nullptr);
    // The null pointer comes with a length of 5, so an entry that read the request before looking
    // at the callback would read through null here.
    tagmason_chapter_repair_review(nullptr, 5, nullptr, nullptr);

    // One Captured serves both entries, so its count must end at 2, one reply from each.
    Captured c;
    // With a callback present, a null request of length 0 still has to be answered, with the span
    // sentence and not a JSON parse error.
    tagmason_chapter_validation(nullptr, 0, capture, &c);
    EXPECT_EQ(c.reply, errorReply("Invalid chapter validation span"));
    tagmason_chapter_repair_review(nullptr, 0, capture, &c);
    EXPECT_EQ(c.reply, errorReply("Invalid chapter repair span"));
    EXPECT_EQ(c.calls, 2);

    // Exactly 48 MiB is decoded (trailing white space); one byte more is refused unread.
    std::string request = validation("4", "[]", "true", "[]");
    // Pads with spaces up to exactly kMaxRequestBytes. White space after the value is valid JSON,
    // so size is the one thing being tested and the normal reply must come back.
    std::string big = request + std::string(chapters::kMaxRequestBytes - request.size(), ' ');
    EXPECT_EQ(call(tagmason_chapter_validation, big), R"({"ok":true})");
    std::string repair = repairRequest("[]", "[]", "false");
    std::string bigRepair = repair + std::string(chapters::kMaxRequestBytes - repair.size(), ' ');
    EXPECT_EQ(call(tagmason_chapter_repair_review, bigRepair),
              R"({"records":[],"removed":[],"rebuildContents":false,"ok":true})");
    // The extra space is added after the calls at the limit, so the same text is now one byte too
    // long. The expected sentence is the one a null span gets.
    big.push_back(' ');
    bigRepair.push_back(' ');
    EXPECT_EQ(call(tagmason_chapter_validation, big), errorReply("Invalid chapter validation span"));
    EXPECT_EQ(call(tagmason_chapter_repair_review, bigRepair), errorReply("Invalid chapter repair span"));
}

// ---- Real files ----------------------------------------------------------------------

lib::Id3Tag parseTag(const Bytes &bytes) {
    auto tag = lib::parse_id3v2_tag(bytes);
    // The streamed error() is evaluated just when the check fails, so it is not called on a tag
    // that parsed.
    EXPECT_TRUE(tag.has_value()) << tag.error();
    // ASSERT cannot be used in a function that returns a value, so after a recorded failure the
    // test goes on with an empty tag.
    return tag ? *tag : lib::Id3Tag{};
}

// Builds an MP3 whose chapter frames come from ffmpeg and not from this project's own helpers, so
// reading is tested against an independent writer.
std::filesystem::path ffmpegChapters(const lyrotest::TempDir &dir) {
    auto tone = lyrotest::makeAudio(dir / "tone.mp3");
    // A time base of 1/1000 makes the numbers milliseconds. The second title ends in a two-byte
    // UTF-8 character to check text beyond ASCII.
    lyrotest::writeText(dir / "chapters.ffmeta", ";FFMETADATA1\n"
                                                 "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=400\ntitle=Intro\n"
                                                 "[CHAPTER]\nTIMEBASE=1/1000\nSTART=400\nEND=1000\ntitle=Verse \xC3\xA9\n");
    auto out = dir / "chapters.mp3";
    // Streams are taken from input 0 and chapters from input 1, the metadata text. The audio is
    // copied without encoding it again, and the tag is written as ID3v2.4.
    lyrotest::ffmpeg({"-i", tone.string(), "-i", (dir / "chapters.ffmeta").string(), "-map", "0", "-map_chapters", "1",
                      "-c", "copy", "-id3v2_version", "4", out.string()});
    return out;
}

TEST(ChapterFiles, FfmpegChaptersInspectEditAndProbe) {
    lyrotest::TempDir dir;
    auto file = ffmpegChapters(dir);
    Bytes bytes = lyrotest::readFile(file);
    // The parser gets the leading tag alone, cut off where the audio starts.
    Bytes tagBytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(lyrotest::leadingId3Length(bytes)));
    lib::Id3Tag tag = parseTag(tagBytes);
    json::Object report = chapters::inspect_chapters(tag);
    // The table comes before its chapters here, and the numbers start at 1 because sourceIndex
    // counts other frames too. The whole report is compared, so a change in key order also fails.
    EXPECT_EQ(json::write(report),
              R"({"records":[)"
              R"({"sourceIndex":1,"readOnly":false,"elementId":"toc","kind":"toc","topLevel":true,"ordered":true,"children":["ch0","ch1"],"title":"","titlePresent":false,"extraFrames":""},)"
              R"({"sourceIndex":2,"readOnly":false,"elementId":"ch0","kind":"chapter","startTime":0,"endTime":400,"startOffset":null,"endOffset":null,"title":"Intro","titlePresent":true,"extraFrames":""},)"
              R"({"sourceIndex":3,"readOnly":false,"elementId":"ch1","kind":"chapter","startTime":400,"endTime":1000,"startOffset":null,"endOffset":null,"title":"Verse é","titlePresent":true,"extraFrames":""}],)"
              R"("writable":true,"limited":false,"recordCount":3,"reason":""})");

    // Edits are made on a copy of the records, as a client would send them back; the tag stays as
    // parsed for the plan to compare with.
    json::Array records = report.find("records")->as_array();
    // Position 1 in the array is ch0, whose sourceIndex is 2.
    records[1].as_object().set("title", "Opening \xE2\x9C\x93");
    auto plan = chapters::plan_chapters_edit(tag, json::Value(records));
    ASSERT_TRUE(plan.has_value()) << plan.error();
    // Only the retitled frame may be replaced. The table and ch1 are unchanged, so dropping them
    // as well would be needless rewriting.
    EXPECT_EQ(plan->drop, (std::set<std::uint64_t>{2}));
    // The planned tag goes back into the same file, so the ffprobe check below sees the edit.
    lyrotest::spliceLeadingTag(file, applyPlan(tag, *plan));

    // This format prints one line per chapter with fields joined by bars and no section name. It
    // shows times both in the time base and in seconds, so 400 also appears as 0.400000.
    auto probe = lyrotest::ffprobe({"-show_chapters", "-of", "compact=p=0", file.string()});
    EXPECT_NE(probe.out.find("start=0|start_time=0.000000|end=400|end_time=0.400000|tag:title=Opening \xE2\x9C\x93"),
              std::string::npos)
        << probe.out;
    // The chapter that was not edited must keep its times and its non-ASCII title.
    EXPECT_NE(probe.out.find("end=1000|end_time=1.000000|tag:title=Verse \xC3\xA9"), std::string::npos) << probe.out;
    EXPECT_TRUE(lyrotest::decodesCleanly(file));
}

// Chapter offsets count bytes from the start of the file, so a longer tag in front of the audio
// makes the stored values stale. This test lets the tag grow and checks that the offsets move with
// the audio.
TEST(ChapterFiles, OffsetsFollowTheAudioAfterTheTagGrows) {
    lyrotest::TempDir dir;
    auto tone = lyrotest::makeAudio(dir / "tone.mp3");
    Bytes audio = lyrotest::readFile(tone);
    // Drops the tag the audio came with, so byte 0 of audio is the first byte after any tag.
    audio.erase(audio.begin(), audio.begin() + std::ptrdiff_t(lyrotest::leadingId3Length(audio)));
    // A tag whose chapter points at the first and last audio byte.
    std::vector<RawFrame> frames = {{"TIT2", textFrameBody("Song")}, {"CHAP", {}}, {"CTOC", ctocBody("toc", 3, {"c"})}};
    // The offsets depend on the tag's length, and the tag contains the offsets. The tag is
    // therefore built once with offsets 0 just to measure it; offsets have a fixed width, so real
    // values do not change the length.
    std::size_t length = tagBytes(4, {{"TIT2", textFrameBody("Song")}, {"CHAP", chapBody("c", 0, 1000, 0, 0, title("A"))},
                                      {"CTOC", ctocBody("toc", 3, {"c"})}})
                             .size();
    auto L = std::uint32_t(length);
    // Start is the tag length and end is the length of tag plus audio. A 100-byte tag before 5000
    // bytes of audio would give 100 and 5100.
    frames[1].body = chapBody("c", 0, 1000, L, L + std::uint32_t(audio.size()), title("A"));
    Bytes oldTag = tagBytes(4, frames);
    // If the lengths differed, L would not be where the audio starts and the rest of the test
    // would mean nothing.
    ASSERT_EQ(oldTag.size(), length);
    lib::Id3Tag tag = parseTag(oldTag);

    // The records are copied out in the same statement, because the report is a temporary that is
    // gone when the statement ends. TIT2 is not a chapter record, so records[0] is the CHAP frame.
    json::Array records = chapters::inspect_chapters(tag).find("records")->as_array();
    // Replaces a title of one character with 300, which forces a larger tag.
    records[0].as_object().set("title", std::string(300, 'T'));
    auto plan = chapters::plan_chapters_edit(tag, json::Value(records));
    ASSERT_TRUE(plan.has_value()) << plan.error();
    Bytes newTag = applyPlan(tag, *plan);
    // With a tag of the same size the old offsets would still be right, and the checks below would
    // prove nothing.
    ASSERT_GT(newTag.size(), oldTag.size());
    // Takes the old tag for the old positions and corrects the offsets inside newTag itself. It
    // has to run before newTag is copied into the file.
    ASSERT_TRUE(chapters::relocate_chapter_offsets(tag, newTag).has_value());
    auto file = dir / "moved.mp3";
    Bytes whole = newTag;
    whole.insert(whole.end(), audio.begin(), audio.end());
    lyrotest::writeFile(file, whole);

    // mutagen reads the offsets back; the start must be the first audio byte.
    auto r = lyrotest::python3("import sys\nfrom mutagen.id3 import ID3\n"
                               "c = ID3(sys.argv[1]).getall('CHAP')[0]\n"
                               "print(c.element_id, c.start_offset, c.end_offset, c.sub_frames['TIT2'].text[0][:3])",
                               {file.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The start must equal the new tag's size and the end the size of the whole file. The three
    // letters of the title show that mutagen read the edited chapter.
    EXPECT_EQ(r.out, "c " + std::to_string(newTag.size()) + " " + std::to_string(whole.size()) + " TTT\n");
    // Confirms that the expected start really is the start of audio, independently of what the tag
    // says.
    EXPECT_EQ(whole[newTag.size()], 0xFF); // MPEG frame sync
    EXPECT_TRUE(lyrotest::decodesCleanly(file));
}

} // namespace
