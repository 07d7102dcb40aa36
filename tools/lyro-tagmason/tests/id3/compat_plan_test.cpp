// The reviewed tag conversion and its C entry: options, the v2.3 date merge,
// issues and their choices, archives and their restoration, paging, and a
// converted tag judged by ffprobe on real audio.
#include "id3/compat_plan.h"
#include "id3_bytes.h"
#include "media_fixtures.h"
#include "report_fields.h"
#include "tagmason.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace id3test;
using lyrotest::strings;

// A parse failure is recorded with ADD_FAILURE, which does not stop the test; the caller goes on
// with an empty tag, so a later check may fail as a result of the first error printed.
lib::Id3Tag parsed(const Bytes &tag) {
    auto r = lib::parse_id3v2_tag(lib::view(tag));
    if (!r) ADD_FAILURE() << r.error();
    return r.value_or(lib::Id3Tag{});
}

// Reads the inner options object, the value that a C request carries under "__id3". An unparsable
// literal fails the test but yields an empty object, as in parsed().
json::Object options(std::string_view text) {
    auto r = json::parse_object(text);
    if (!r) ADD_FAILURE() << r.error();
    return r.value_or(json::Object{});
}

// Runs the planner directly on a parsed tag, without the C entry. Ordinary edits such as "title"
// are therefore not part of this path; tests that need them go through call(). A planner error
// fails the test and gives back a default plan with an empty reply.
compat::CompatibilityPlan plan(const Bytes &tag, std::string_view opts) {
    auto r = compat::plan_compatibility(parsed(tag), options(opts));
    if (!r) ADD_FAILURE() << r.error();
    return r.value_or(compat::CompatibilityPlan{});
}

// A Latin-1 text frame body.
Bytes latin1(std::string_view text) { return cat({B({0}), S(text)}); }

// What the C callback delivered. body stays empty if the reply was not a JSON object, and output
// stays empty if no converted tag was handed over, so tests use output.empty() to mean "no tag".
struct Reply {
    int calls = 0;
    json::Object body;
    Bytes output;
};

// Sends raw spans through the C entry. The lambda captures nothing, because only then does it
// convert to a plain function pointer; the Reply travels through the context argument instead.
// Both spans are copied inside the callback, so the result does not depend on the entry's buffers
// afterwards. One call must produce exactly one reply, on success and on failure alike.
Reply call(const Bytes &tag, std::string_view request) {
    Reply r;
    tagmason_compatibility_plan(
        tag.data(), tag.size(), reinterpret_cast<const std::uint8_t *>(request.data()), request.size(),
        [](const std::uint8_t *reply, std::uint64_t len, const std::uint8_t *out, std::uint64_t out_len, void *ctx) {
            auto *into = static_cast<Reply *>(ctx);
            ++into->calls;
            auto body = json::parse_object({reinterpret_cast<const char *>(reply), len});
            if (body) into->body = std::move(*body);
            // With a zero length the output pointer is not touched, so a null pointer is
            // acceptable there.
            if (out_len) into->output.assign(out, out + out_len);
        },
        &r);
    EXPECT_EQ(r.calls, 1);
    return r;
}

// Gives "" when there is no error or when it is not a string. Comparing two error_of() results can
// therefore pass with no error on either side, unless one of them is also checked against "".
std::string error_of(const Reply &r) {
    const json::Value *e = r.body.find("error");
    return e && e->is_string() ? std::string(e->as_string()) : std::string();
}

// Returns a reference into the reply, so the plan or Reply must outlive it; do not call this on a
// temporary. i is the position in the list on this page, not the frame index, which is the row's
// own "index" value. A position past the end throws through at().
const json::Object &row(const json::Object &reply, std::string_view list, std::size_t i) {
    return reply.find(list)->as_array().at(i).as_object();
}

// The shared source tag. Frame indexes in resolutions refer to this order: 0 is TIT2, 1 TYER, 2
// TDAT, 3 TIME. TDAT holds day then month, so "0503" is 5 March, and the merged timestamp is
// 2004-03-05T12:30. Adding or reordering frames changes what the indexes in several tests mean.
const Bytes kDatedV23 = tag(3, cat({frame("TIT2", latin1("Song"), 3), frame("TYER", latin1("2004"), 3),
                                    frame("TDAT", latin1("0503"), 3), frame("TIME", latin1("1230"), 3)}));

TEST(CompatibilityEntry, EveryOptionMessage) {
    struct Case {
        const char *request;
        const char *error;
    };
    // Rows with two faults fix the order of the checks: an unknown key is reported before a bad
    // version, a non-string encoding before a bad page, and a bad page before an encoding that
    // does not suit the version. Resolution keys must be plain decimal indexes of existing frames:
    // "01", "+1" and "1.0" are refused, "4" is one past the last of the four frames, and the
    // twenty-digit key does not fit in 64 bits.
    const Case cases[] = {
        {R"({"__id3":{"version":4,"encoding":"utf8","page":0,"resolutions":{},"x":1}})", "Unknown compatibility option"},
        {R"({"__id3":{"x":1,"version":5}})", "Unknown compatibility option"},
        {R"({"__id3":{"version":5}})", "Choose ID3v2.3 or ID3v2.4"},
        {R"({"__id3":{}})", "Choose ID3v2.3 or ID3v2.4"},
        {R"({"__id3":{"version":"3"}})", "Choose ID3v2.3 or ID3v2.4"},
        {R"({"__id3":{"version":3.0}})", "Choose ID3v2.3 or ID3v2.4"},
        {R"({"__id3":{"version":-3}})", "Choose ID3v2.3 or ID3v2.4"},
        {R"({"__id3":{"version":3,"encoding":1}})", "Encoding must be a string"},
        {R"({"__id3":{"version":3,"encoding":1,"page":129}})", "Encoding must be a string"},
        {R"({"__id3":{"version":3,"page":129}})", "Page must be an integer from 0 to 128"},
        {R"({"__id3":{"version":3,"page":-1}})", "Page must be an integer from 0 to 128"},
        {R"({"__id3":{"version":3,"page":"1"}})", "Page must be an integer from 0 to 128"},
        {R"({"__id3":{"version":3,"encoding":"utf8","page":129}})", "Page must be an integer from 0 to 128"},
        {R"({"__id3":{"version":3,"encoding":"utf8"}})",
         "Choose UTF-16 or Latin-1 for v2.3; UTF-8 is available in v2.4"},
        {R"({"__id3":{"version":4,"encoding":"UTF8"}})",
         "Choose UTF-16 or Latin-1 for v2.3; UTF-8 is available in v2.4"},
        {R"({"__id3":{"version":4,"resolutions":[]}})", "Resolutions must be an object"},
        {R"({"__id3":{"version":4,"resolutions":{"01":"drop"}}})", "Invalid frame resolution"},
        {R"({"__id3":{"version":4,"resolutions":{"+1":"drop"}}})", "Invalid frame resolution"},
        {R"({"__id3":{"version":4,"resolutions":{"1.0":"drop"}}})", "Invalid frame resolution"},
        {R"({"__id3":{"version":4,"resolutions":{"4":"drop"}}})", "Invalid frame resolution"},
        {R"({"__id3":{"version":4,"resolutions":{"99999999999999999999":"drop"}}})", "Invalid frame resolution"},
        {R"({"__id3":{"version":4,"resolutions":{"1":"keep"}}})", "Invalid frame resolution"},
        {R"({"__id3":{"version":4,"resolutions":{"1":1}}})", "Invalid frame resolution"},
        {R"({"__id3":"x"})", "Compatibility plan must be an object"},
        {R"({"title":"x"})", "Compatibility plan required"},
        {R"({})", "Compatibility plan required"},
        {R"([1])", "invalid type: sequence, expected a map at line 1 column 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        Reply r = call(kDatedV23, c.request);
        // Compares the whole serialised reply, so an extra key beside the error would fail too.
        EXPECT_EQ(json::write(r.body), json::write(json::error_reply(c.error)));
        EXPECT_TRUE(r.output.empty());
    }
    // The highest index and page pass.
    Reply ok = call(kDatedV23, R"({"__id3":{"version":4,"page":128,"resolutions":{"3":"drop","0":"first"}}})");
    // "ok" says that the request was accepted, not that the conversion is complete; a plan with
    // open issues also has "ok" true, with "ready" false.
    EXPECT_EQ(ok.body.find("ok")->as_bool(), true) << json::write(ok.body);
}

TEST(CompatibilityEntry, Spans) {
    const std::string request = R"({"__id3":{"version":4}})";
    const auto *plan_bytes = reinterpret_cast<const std::uint8_t *>(request.data());
    int calls = 0;
    // With a null callback there is nowhere to send a reply, so the call just has to return. The
    // counter is passed as context and checked at the end of the test to show that it was left
    // alone.
    tagmason_compatibility_plan(kDatedV23.data(), kDatedV23.size(), plan_bytes, request.size(), nullptr, &calls);

    // Returns the reply as raw text, so the comparison covers key order and spacing as well. If
    // the callback were never called, the string would stay empty and not match.
    auto invalid = [&](const std::uint8_t *tag, std::uint64_t tag_len, const std::uint8_t *plan,
                       std::uint64_t plan_len) {
        std::string seen;
        tagmason_compatibility_plan(
            tag, tag_len, plan, plan_len,
            [](const std::uint8_t *reply, std::uint64_t len, const std::uint8_t *, std::uint64_t out_len, void *ctx) {
                EXPECT_EQ(out_len, 0u);
                *static_cast<std::string *>(ctx) = std::string(reinterpret_cast<const char *>(reply), len);
            },
            &seen);
        return seen;
    };
    const std::string bad = R"({"ok":false,"error":"Invalid compatibility span"})";
    // A null pointer is refused even with length 0, for the tag and for the plan alike. An empty
    // tag has to be passed as a non-null span.
    EXPECT_EQ(invalid(nullptr, 0, plan_bytes, request.size()), bad);
    EXPECT_EQ(invalid(kDatedV23.data(), kDatedV23.size(), nullptr, 0), bad);
    const Bytes huge_tag(TAGMASON_MAX_TAG_SPAN_BYTES + 1, 0);
    EXPECT_EQ(invalid(huge_tag.data(), huge_tag.size(), plan_bytes, request.size()), bad);
    // The request is padded with trailing spaces to one byte over the limit. Whitespace after a
    // JSON object is legal, so only the length can cause the refusal; removing one space below
    // gives the same request at exactly the limit.
    std::string huge_plan = request + std::string(TAGMASON_MAX_PLAN_BYTES + 1 - request.size(), ' ');
    EXPECT_EQ(invalid(kDatedV23.data(), kDatedV23.size(), reinterpret_cast<const std::uint8_t *>(huge_plan.data()),
                      huge_plan.size()),
              bad);
    // At the limits the spans pass; the tag is no "ID3" and counts as empty.
    huge_plan.pop_back();
    Reply at_limit = call(Bytes(TAGMASON_MAX_TAG_SPAN_BYTES, 0), huge_plan);
    EXPECT_EQ(at_limit.body.find("ready")->as_bool(), true) << json::write(at_limit.body);
    EXPECT_EQ(calls, 0);

    // The tag's own failure comes before the plan is read.
    Bytes truncated = kDatedV23;
    // Cutting one byte leaves the size in the tag header larger than the data that follows.
    truncated.resize(truncated.size() - 1);
    EXPECT_EQ(error_of(call(truncated, "x")), "Truncated ID3 tag");
    // The same broken request with an intact tag gives the JSON error, which proves that the tag
    // failure above really did hide it.
    EXPECT_EQ(error_of(call(kDatedV23, "x")), "expected value at line 1 column 1");
}

TEST(CompatibilityEntry, ReadyPlanHandsOverTheTag) {
    Reply ready = call(kDatedV23, R"({"__id3":{"version":4}})");
    ASSERT_TRUE(ready.body.find("ready")->as_bool()) << json::write(ready.body);
    // Four source frames become two: the title is rewritten with encoding byte 3 (UTF-8), which is
    // what v2.4 gets when no encoding is chosen, and the three date frames become one TDRC.
    const Bytes expected = tag(4, cat({frame("TIT2", cat({B({3}), S("Song")})),
                                       frame("TDRC", cat({B({3}), S("2004-03-05T12:30")}))}));
    EXPECT_EQ(hex(ready.output), hex(expected));
    EXPECT_TRUE(ready.body.find("target")->is_object());

    // TRDA has no v2.4 form, so the plan waits for a decision. Until then "target" is null and no
    // bytes are handed over, so a caller cannot write a half-converted tag by mistake.
    Reply pending = call(tag(3, frame("TRDA", latin1("x"), 3)), R"({"__id3":{"version":4}})");
    EXPECT_FALSE(pending.body.find("ready")->as_bool());
    EXPECT_TRUE(pending.body.find("target")->is_null());
    EXPECT_TRUE(pending.output.empty());

    // No "ID3": an empty v2.4 tag converts to a bare v2.3 header.
    Reply empty = call(S("not a tag"), R"({"__id3":{"version":3}})");
    EXPECT_EQ(hex(empty.output), hex(tag(3, {})));

    // Ordinary edits of the same plan are applied (or refused) before the
    // conversion options are looked at.
    EXPECT_EQ(error_of(call(kDatedV23, R"({"title":5,"__id3":"x"})")),
              error_of(call(kDatedV23, R"({"title":5,"__id3":{"version":4}})")));
    // Guards the comparison above, which would also hold if both calls had succeeded and returned
    // "".
    EXPECT_NE(error_of(call(kDatedV23, R"({"title":5,"__id3":"x"})")), "");
    // With a valid title the edit passes, and only then is the malformed "__id3" value reported.
    EXPECT_EQ(error_of(call(kDatedV23, R"({"title":"New","__id3":"x"})")), "Compatibility plan must be an object");

    // The edits of the same plan reach the converted tag.
    Reply retitled = call(kDatedV23, R"({"title":"New","__id3":{"version":4}})");
    ASSERT_TRUE(retitled.body.find("ready")->as_bool()) << json::write(retitled.body);
    EXPECT_EQ(retitled.body.find("target")->as_object().find("fields")->get("title")->as_string(), "New");
    // ... and so do the edits of a tag that was not there.
    Reply created = call(S("no tag"), R"({"title":"New","__id3":{"version":3}})");
    // The size is tested first so that output[3] is not read from an empty reply. Byte 3 of an
    // ID3v2 header is the major version, and more than 10 bytes means that something follows the
    // bare header.
    ASSERT_EQ(created.output.size() > 10 ? created.output[3] : 0, 3);
    EXPECT_EQ(parsed(created.output).frames.at(0).id, "TIT2");
}

// Reads a big-endian 32-bit value without a bounds check; the caller must make sure that at + 3 is
// inside the buffer. The casts come before the shifts because a byte of 0x80 or more, promoted to
// int and shifted by 24, would run into the sign bit.
std::uint32_t be32_at(const Bytes &b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

TEST(CompatibilityEntry, ChapterOffsetsFollowTheEditedTag) {
    // A chapter whose byte offset points at the first audio byte, behind a tag
    // that the edit makes longer.
    const Bytes title = frame("TIT2", latin1("a"), 3);
    // A chapter body: "c1" with its terminator (3 bytes), start and end time (4 each), start
    // offset, then an end offset of all FF, which the ID3 chapter format uses for "not set". That
    // makes 19 bytes whatever the offset is.
    const auto chap_body = [](std::uint32_t offset) {
        return cat({S("c1"), B({0}), be32(0), be32(1000), be32(offset), B({0xFF, 0xFF, 0xFF, 0xFF})});
    };
    // The length is needed before the tag can be built, as it is the offset stored inside it. It
    // is the 10-byte tag header, the 12-byte title frame, a 10-byte frame header and the 19-byte
    // body: 51. The body size does not depend on the offset, so chap_body(0) can stand in for
    // measuring, and the assertion below confirms the sum.
    const std::size_t old_length = 10 + title.size() + 10 + chap_body(0).size();
    const Bytes source = tag(3, cat({title, frame("CHAP", chap_body(std::uint32_t(old_length)), 3)}));
    ASSERT_EQ(source.size(), old_length);
    const std::string edit = R"("title":"a much longer title than before")";

    // The rich entry's own rewrite tells how long the edited tag is.
    std::uint64_t edited_length = 0;
    const std::string rich_plan = "{" + edit + "}";
    // Only the length of the rewritten tag is kept, as the expected value for the moved chapter
    // offset.
    tagmason_rich_metadata(source.data(), source.size(), reinterpret_cast<const std::uint8_t *>(rich_plan.data()),
                           rich_plan.size(),
                           [](const std::uint8_t *, std::uint64_t, const std::uint8_t *, std::uint64_t len, void *c) {
                               *static_cast<std::uint64_t *>(c) = len;
                           },
                           &edited_length);
    // If the tag had not grown, an offset left unchanged could pass for one that was moved.
    ASSERT_GT(edited_length, old_length);

    // The chapter is frame 0 of the edited tag (the new title is appended).
    Reply r = call(source, "{" + edit + R"(,"__id3":{"version":4,"resolutions":{"0":"archive"}}})");
    ASSERT_TRUE(r.body.find("ready")->as_bool()) << json::write(r.body);
    const lib::Id3Tag out = parsed(r.output);
    ASSERT_EQ(out.frames.at(0).id, "PRIV");
    // PRIV body: 37-byte prefix, version byte, then the archived CHAP frame.
    const Bytes &archive = out.frames[0].body;
    // 38 is the prefix plus the version byte, so the archived frame's own four-character id starts
    // there.
    ASSERT_EQ(std::string(archive.begin() + 38, archive.begin() + 42), "CHAP");
    // From the start of the archived frame, skip its 10-byte header, the 3-byte element id and two
    // 4-byte times: 38 + 10 + 3 + 8 = 59, the start offset. It must equal the length of the edited
    // v2.3 tag, not of the converted v2.4 output: the edit moves the offset before the frame is
    // archived, and archiving keeps it as it is.
    EXPECT_EQ(be32_at(archive, 38 + 10 + 3 + 8), edited_length);

    // An offset inside the old tag cannot be moved.
    const Bytes inside = tag(3, cat({title, frame("CHAP", chap_body(5), 3)}));
    EXPECT_EQ(error_of(call(inside, "{" + edit + R"(,"__id3":{"version":4}})")),
              "Chapter byte offset points inside original metadata");
}

TEST(CompatibilityPlan, ReplyKeysInOrder) {
    auto p = plan(tag(3, cat({frame("TIT2", latin1("A"), 3), frame("TRDA", latin1("x"), 3)})),
                  R"({"version":4,"encoding":"latin1"})");
    // The full text pins key names, order and defaults. "index" is the frame's place in the source
    // tag, so the only issue has index 1. "bytes" counts the frame body including the encoding
    // byte, hence 2 for a one-letter text. Frames that need a decision are listed under "issues"
    // and the rest under "changes".
    EXPECT_EQ(json::write(p.reply),
              R"({"ok":true,"ready":false,"sourceVersion":3,"targetVersion":4,"encoding":"latin1",)"
              R"("encodingScope":"Converted text only; opaque and restored frames retain their original bytes",)"
              R"("frameCount":2,"unresolved":1,"limitedConversions":0,"archives":0,"discarded":0,"restored":0,)"
              R"("issueCount":1,"page":0,"pageSize":512,)"
              R"("issues":[{"index":1,"frame":"TRDA","reason":"Frame has no supported representation in the target version",)"
              R"("choices":["archive","drop"],"selected":"auto","text":"x","reviewLimited":false,"bytes":2}],)"
              R"("changeCount":1,"changes":[{"index":0,"frame":"TIT2","output":["TIT2"],"action":"auto","note":"",)"
              R"("text":"A","reviewLimited":false,"bytes":2}],"target":null})");
    EXPECT_TRUE(p.output.empty());
}

TEST(CompatibilityPlan, DateMerge) {
    auto merged = plan(kDatedV23, R"({"version":4})");
    const json::Object &r = merged.reply;
    ASSERT_TRUE(r.find("ready")->as_bool());
    // Each source frame keeps its own row, although three of the four end up in a single output
    // frame.
    EXPECT_EQ(r.find("changeCount")->as_uint(), 4u);
    EXPECT_EQ(json::write(row(r, "changes", 1)),
              R"({"index":1,"frame":"TYER","output":["TDRC"],"action":"auto","note":"","text":"2004",)"
              R"("reviewLimited":false,"bytes":5})");
    // The merged rows are shorter: they carry no "output", "text" or "bytes", because TYER's row
    // already names the TDRC that takes their content.
    for (std::size_t i : {2u, 3u})
        EXPECT_EQ(json::write(row(r, "changes", i)),
                  R"({"index":)" + std::to_string(i) + R"(,"frame":")" + (i == 2 ? "TDAT" : "TIME") +
                      R"(","action":"merge","note":"Date/time combined into TDRC; content retained"})");

    // Without a time, or with an unusable one, the date still merges only when the time is sound.
    auto no_time = plan(tag(3, cat({frame("TYER", latin1("2004"), 3), frame("TDAT", latin1("0503"), 3)})),
                        R"({"version":4})");
    EXPECT_EQ(hex(no_time.output), hex(tag(4, frame("TDRC", cat({B({3}), S("2004-03-05")})))));
    auto bad_time = plan(tag(3, cat({frame("TYER", latin1("2004"), 3), frame("TDAT", latin1("0503"), 3),
                                     frame("TIME", latin1("2460"), 3)})),
                         R"({"version":4})");
    // "2460" is out of range in both hour and minute. Two open frames rather than one show that
    // the bad time holds back another frame as well and is not just skipped.
    EXPECT_EQ(bad_time.reply.find("unresolved")->as_uint(), 2u);
    auto two_times = plan(tag(3, cat({frame("TYER", latin1("2004"), 3), frame("TDAT", latin1("0503"), 3),
                                      frame("TIME", latin1("1230"), 3), frame("TIME", latin1("1231"), 3)})),
                          R"({"version":4})");
    // With two TIME frames the year still gives one TDRC. Neither time is chosen silently; both
    // are left for a decision.
    EXPECT_EQ(row(two_times.reply, "changes", 0).find("output")->as_array().size(), 1u);
    EXPECT_EQ(two_times.reply.find("unresolved")->as_uint(), 2u); // both TIME frames

    // A decision on the year keeps the three frames apart.
    auto first = plan(kDatedV23, R"({"version":4,"resolutions":{"1":"first"}})");
    const json::Object &f = first.reply;
    // "first" is a valid choice for TYER, but it stops the merge. TDAT and TIME then have no v2.4
    // form of their own and become the two open issues.
    EXPECT_FALSE(f.find("ready")->as_bool());
    EXPECT_EQ(f.find("issueCount")->as_uint(), 2u);
    for (std::size_t i : {0u, 1u}) {
        EXPECT_EQ(row(f, "issues", i).find("reason")->as_string(),
                  "Frame has no supported representation in the target version");
        EXPECT_EQ(strings(*row(f, "issues", i).find("choices")), (std::vector<std::string>{"archive", "drop"}));
    }
    EXPECT_EQ(row(f, "changes", 1).find("note")->as_string(),
              "Only the first value is retained; later values are discarded");
    // Three separate decisions: the year is converted alone, TDAT is discarded and TIME is
    // archived. This leaves three output frames, with "2004" as the whole timestamp and the
    // archived TIME in a PRIV frame at the end.
    auto resolved = plan(kDatedV23, R"({"version":4,"resolutions":{"1":"first","2":"drop","3":"archive"}})");
    EXPECT_TRUE(resolved.reply.find("ready")->as_bool());
    EXPECT_EQ(resolved.reply.find("discarded")->as_uint(), 1u);
    EXPECT_EQ(resolved.reply.find("archives")->as_uint(), 1u);
    const lib::Id3Tag out = parsed(resolved.output);
    ASSERT_EQ(out.frames.size(), 3u);
    EXPECT_EQ(out.frames[1].id, "TDRC");
    EXPECT_EQ(hex(out.frames[1].body), hex(cat({B({3}), S("2004")})));
    EXPECT_EQ(out.frames[2].id, "PRIV");
}

// A table of conversions that need a decision, each built to raise exactly one issue. source is
// the version written in the tag header, and must match the layout that the frames were built
// with.
TEST(CompatibilityPlan, IssuesAndTheirChoices) {
    struct Case {
        const char *name;
        Bytes frames;
        int source;
        const char *options;
        std::string reason;
        std::vector<std::string> choices;
    };
    const std::vector<std::string> kArchiveDrop = {"archive", "drop"};
    // The choices are compared in order, which is alphabetical here, and they go beyond archive
    // and drop only where another conversion is possible. A slash credit may stay literal or be
    // split; "2004-05" may be reduced to what v2.3 can hold; two timestamps offer both first and
    // reduce. In the last case the two descriptions "k" use different encoding bytes and still
    // collide, so the decoded text is compared and not the raw bytes.
    const Case cases[] = {
        {"year beside a TDRC", cat({frame("TYER", latin1("2004"), 3), frame("TDRC", latin1("2005"), 3)}), 3,
         R"({"version":4})", "Conversion would produce a duplicate text frame", kArchiveDrop},
        {"flagged frame", frame("TOAL", latin1("x"), 3, 0, 0x40), 3, R"({"version":4})",
         "Frame flags require an explicit archive or discard decision", kArchiveDrop},
        {"slash credit", frame("TPE1", latin1("A/B"), 3), 3, R"({"version":4})",
         "Legacy slash-separated credits are ambiguous; choose literal text or separate entries",
         {"archive", "drop", "literal", "split"}},
        {"genre reference", frame("TCON", latin1("(300)"), 3), 3, R"({"version":4})",
         "Ambiguous legacy genre reference", {"archive", "drop", "literal"}},
        {"timestamp precision", frame("TDRC", cat({B({3}), S("2004-05")})), 4, R"({"version":3})",
         "ID3v2.3 cannot retain this timestamp's complete precision", {"archive", "drop", "reduce"}},
        {"two timestamps", frame("TDRC", cat({B({3}), S("2004"), B({0}), S("2005")})), 4, R"({"version":3})",
         "Multiple recording timestamps require an archive or first-value decision",
         {"archive", "drop", "first", "reduce"}},
        {"custom values", frame("TXXX", cat({B({3}), S("k"), B({0}), S("a"), B({0}), S("b")})), 4,
         R"({"version":3})", "ID3v2.3 custom text supports only one value", {"archive", "drop", "first"}},
        {"Latin-1 cannot hold it", frame("TIT2", cat({B({3}), S("\xE2\x82\xAC")})), 4,
         R"({"version":3,"encoding":"latin1"})", "Text is not representable in Latin-1", kArchiveDrop},
        {"second custom frame of a description",
         cat({frame("TXXX", cat({B({3}), S("k"), B({0}), S("a")})), frame("TXXX", cat({B({0}), S("k"), B({0}), S("b")}))}),
         4, R"({"version":3})", "Conversion would produce a duplicate text frame", kArchiveDrop},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto p = plan(tag(c.source, c.frames), c.options);
        const json::Object &r = p.reply;
        // Stops this test if the count is wrong, since reading row 0 of an empty list would throw.
        ASSERT_EQ(r.find("issueCount")->as_uint(), 1u) << json::write(r);
        const json::Object &issue = row(r, "issues", 0);
        EXPECT_EQ(issue.find("reason")->as_string(), c.reason);
        EXPECT_EQ(strings(*issue.find("choices")), c.choices);
        // "auto" here means that no resolution was given for the frame; together with an issue it
        // keeps the plan from being ready.
        EXPECT_EQ(issue.find("selected")->as_string(), "auto");
        EXPECT_TRUE(p.output.empty());
    }
}

TEST(CompatibilityPlan, ArchivesRestoreByteForByte) {
    // The frames are ones that a normal conversion would change or question: a UTF-16 title with a
    // byte order mark, an ambiguous credit, an ambiguous genre and a frame with flags. If they
    // come back unchanged, the archive kept raw bytes and not decoded text.
    const Bytes frames = cat({frame("TIT2", cat({B({1, 0xFF, 0xFE}), S("A"), B({0})}), 3),
                              frame("TPE1", latin1("A/B"), 3), frame("TCON", latin1("(300)"), 3),
                              frame("TOAL", latin1("x"), 3, 0, 0x40)});
    const Bytes source = tag(3, frames);
    auto archived = plan(source, R"({"version":4,"resolutions":{"0":"archive","1":"archive","2":"archive","3":"archive"}})");
    ASSERT_TRUE(archived.reply.find("ready")->as_bool()) << json::write(archived.reply);
    EXPECT_EQ(archived.reply.find("archives")->as_uint(), 4u);
    const lib::Id3Tag middle = parsed(archived.output);
    ASSERT_EQ(middle.frames.size(), 4u);
    for (const lib::Id3Frame &f : middle.frames) EXPECT_EQ(f.id, "PRIV");

    auto back = plan(archived.output, R"({"version":3})");
    ASSERT_TRUE(back.reply.find("ready")->as_bool()) << json::write(back.reply);
    EXPECT_EQ(back.reply.find("restored")->as_uint(), 4u);
    // Compares the whole tag, so frame order, encodings and flags must survive along with the
    // text. No resolutions are needed on the way back, because these archives are restored
    // automatically when the target is v2.3.
    EXPECT_EQ(hex(back.output), hex(source));
    EXPECT_EQ(row(back.reply, "changes", 0).find("note")->as_string(),
              "Original frame restored from private archive; original encoding retained");

    // The same version again: the archives hold v2.3 bytes and stay private frames.
    auto again = plan(archived.output, R"({"version":4})");
    EXPECT_EQ(again.reply.find("restored")->as_uint(), 0u);
    EXPECT_EQ(hex(again.output), hex(archived.output));

    // A restored frame still counts against the text frames already written.
    const lib::Id3Frame archive = parsed(archived.output).frames[0];
    // The archive taken here holds the TIT2 "A". Placed behind a live TIT2 "B", its restoration
    // would give the tag two titles, so it is raised as an issue instead of being written.
    auto dup = plan(tag(3, cat({frame("TIT2", latin1("B"), 3), frame("PRIV", archive.body, 3)})), R"({"version":3})");
    EXPECT_EQ(row(dup.reply, "issues", 0).find("reason")->as_string(), "Conversion would produce a duplicate text frame");
}

TEST(CompatibilityPlan, ChapterArchiveNeedsReview) {
    // Start time 0, end time 1, and both byte offsets all FF, meaning "not set". Even a chapter
    // without offsets is not restored automatically: the other archived frames above come back
    // unasked, while this one needs a decision.
    const Bytes chap = frame("CHAP", cat({S("c1"), B({0, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                     0xFF, 0xFF, 0xFF})}),
                             3);
    auto archived = plan(tag(3, chap), R"({"version":4,"resolutions":{"0":"archive"}})");
    ASSERT_TRUE(archived.reply.find("ready")->as_bool());
    auto back = plan(archived.output, R"({"version":3})");
    ASSERT_EQ(back.reply.find("issueCount")->as_uint(), 1u);
    EXPECT_EQ(row(back.reply, "issues", 0).find("reason")->as_string(),
              "Chapter archive restoration requires explicit timing, offset and TOC review");
    EXPECT_EQ(strings(*row(back.reply, "issues", 0).find("choices")), (std::vector<std::string>{"archive", "drop"}));
}

TEST(CompatibilityPlan, EmptyTag) {
    // Two forms of empty: a bare v2.3 header and no bytes at all. Both give a ready plan with no
    // rows and a bare v2.4 header.
    for (const Bytes &empty : {tag(3, {}), S("")}) {
        auto p = plan(empty, R"({"version":4})");
        EXPECT_TRUE(p.reply.find("ready")->as_bool());
        EXPECT_EQ(p.reply.find("issues")->as_array().size() + p.reply.find("changes")->as_array().size(), 0u);
        EXPECT_EQ(hex(p.output), hex(tag(4, {})));
    }
}

TEST(CompatibilityPlan, PagesOf512Rows) {
    Bytes frames;
    // 513 pairs, one more than a page holds. TRDA takes the even indexes and becomes an issue; the
    // PRIV frames take the odd ones and become changes, as "o" is not an archive.
    for (int i = 0; i < 513; ++i) frames = cat({frames, frame("TRDA", latin1("x"), 3), frame("PRIV", S("o"), 3)});
    const Bytes source = tag(3, frames);
    struct Page {
        int page;
        std::size_t issues, changes;
    };
    // Both lists are paged by the same number. A page past the end is empty rather than an error,
    // up to 128, the highest page the options accept.
    for (const Page &pg : {Page{0, 512, 512}, Page{1, 1, 1}, Page{2, 0, 0}, Page{128, 0, 0}}) {
        auto p = plan(source, R"({"version":4,"page":)" + std::to_string(pg.page) + "}");
        const json::Object &r = p.reply;
        // The counts are totals for the whole tag and stay the same on each page, so a caller can
        // work out from any page how many there are.
        EXPECT_EQ(r.find("issueCount")->as_uint(), 513u);
        EXPECT_EQ(r.find("changeCount")->as_uint(), 513u);
        EXPECT_EQ(r.find("page")->as_uint(), std::uint64_t(pg.page));
        ASSERT_EQ(r.find("issues")->as_array().size(), pg.issues) << pg.page;
        ASSERT_EQ(r.find("changes")->as_array().size(), pg.changes) << pg.page;
        if (pg.page == 1) {
            // Page 1 starts at the 513th row of each list. For pair number 512, counted from 0,
            // the TRDA is frame 2 * 512 = 1024 and the PRIV is 1025.
            EXPECT_EQ(row(r, "issues", 0).find("index")->as_uint(), 1024u);
            EXPECT_EQ(row(r, "changes", 0).find("index")->as_uint(), 1025u);
        }
    }
}

TEST(CompatibilityPlan, LongReviewTextIsCut) {
    // 65,537 characters of two UTF-8 bytes each.
    const Bytes body = cat({B({0}), Bytes(65537, 0xE9)});
    std::string cut;
    // The limit counts characters, not bytes: 65,536 of them remain, which is 131,072 bytes here,
    // and no two-byte sequence is cut in half.
    for (int i = 0; i < 65536; ++i) cut += "\xC3\xA9";
    for (const char *resolution : {"", R"(,"resolutions":{"0":"drop"})"}) {
        auto p = plan(tag(3, frame("TIT2", body, 3)), std::string(R"({"version":4)") + resolution + "}");
        const json::Object &change = row(p.reply, "changes", 0);
        EXPECT_EQ(change.find("text")->as_string(), cut);
        EXPECT_TRUE(change.find("reviewLimited")->as_bool());
        // The review text is cut in both runs, but only the first counts as a limited conversion.
        // Once the frame is dropped, no text is converted that the reviewer could not see in full.
        EXPECT_EQ(p.reply.find("limitedConversions")->as_uint(), *resolution ? 0u : 1u);
    }
    // Frames that do not decode are shown by size.
    auto opaque = plan(tag(4, frame("TIT3", B({3, 0xFF}))), R"({"version":4})");
    // The byte FF cannot occur in UTF-8, so the text does not decode. The frame becomes an issue
    // even though source and target are both v2.4.
    EXPECT_EQ(row(opaque.reply, "issues", 0).find("text")->as_string(), "2 encoded bytes; original raw frame");
}

TEST(CompatibilityPlan, ConvertedTagOver16MiBFails) {
    // Latin-1 text doubles as UTF-16.
    lib::Id3Tag big;
    big.version = 3;
    lib::Id3Frame f;
    f.id = "TIT2";
    // 8,400,000 characters take 16,800,000 bytes as UTF-16, just over 16 MiB (16,777,216). As
    // Latin-1 they take half of that, so the last check passes with the same frame.
    f.body = cat({B({0}), Bytes(8400000, 'a')});
    big.frames.push_back(f);
    auto r = compat::plan_compatibility(big, options(R"({"version":3})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Converted ID3 tag exceeds 16 MiB; choose a smaller representation or review individual archives");
    EXPECT_TRUE(compat::plan_compatibility(big, options(R"({"version":3,"encoding":"latin1"})")));
}

TEST(CompatibilityPlan, TextFrameKeys) {
    auto key = [](std::string_view id, const Bytes &body) {
        return compat::text_frame_key(id, lib::view(frame(id, body)));
    };
    // A custom text frame is keyed by its decoded description, so the UTF-16 "k" gives the same
    // key as a UTF-8 one would. The zeros are the second byte of "k" and the two-byte terminator,
    // leaving an empty value.
    EXPECT_EQ(key("TXXX", cat({B({1, 0xFF, 0xFE}), S("k"), B({0, 0, 0})})), "TXXX:k");
    // Without a terminator the description has no end, so there is no key to compare.
    EXPECT_EQ(key("TXXX", B({3, 'k'})), std::nullopt);
    // Ordinary text frames, and IPLS, are keyed by id alone, even with no text. COMM is not
    // treated as a text frame here and gets no key.
    EXPECT_EQ(key("TIT2", B({3})), "TIT2");
    EXPECT_EQ(key("IPLS", B({3})), "IPLS");
    EXPECT_EQ(key("COMM", B({3})), std::nullopt);
}

// The converted tag in front of real audio, read by ffprobe.
TEST(CompatibilityOnAudio, DateReachesFfprobeAndArchivesComeBack) {
    lyrotest::TempDir dir;
    const auto mp3 = lyrotest::makeAudio(dir / "a.mp3");
    // Taken before any splice, so the later comparison shows that replacing the tag left the audio
    // as it was.
    const std::string before = lyrotest::audioMd5(mp3);

    Reply up = call(kDatedV23, R"({"__id3":{"version":4}})");
    ASSERT_FALSE(up.output.empty()) << json::write(up.body);
    lyrotest::spliceLeadingTag(mp3, up.output);
    EXPECT_EQ(lyrotest::probeTag(mp3, "date"), "2004-03-05T12:30");
    EXPECT_EQ(lyrotest::probeTag(mp3, "title"), "Song");
    EXPECT_EQ(lyrotest::audioMd5(mp3), before);
    EXPECT_TRUE(lyrotest::decodesCleanly(mp3));

    // A tag ffmpeg wrote itself, archived whole into v2.4 and brought back.
    const auto v23 = lyrotest::makeAudio(dir / "b.mp3", {"-id3v2_version", "3", "-metadata", "title=T/U",
                                                         "-metadata", "artist=A/B", "-metadata", "genre=(300)"});
    const Bytes file = lyrotest::readFile(v23);
    // Only the leading tag goes to the converter, without the audio behind it.
    const Bytes original(file.begin(), file.begin() + std::ptrdiff_t(lyrotest::leadingId3Length(file)));
    const lib::Id3Tag source = parsed(original);
    ASSERT_EQ(source.version, 3);
    std::string resolutions;
    // Builds one "archive" entry per frame, such as "0":"archive","1":"archive". The list comes
    // from the parsed tag because ffmpeg may write frames beyond the three requested here, and one
    // left out would not be archived.
    for (std::size_t i = 0; i < source.frames.size(); ++i)
        resolutions += (i ? "," : "") + ("\"" + std::to_string(i) + "\":\"archive\"");
    Reply archived = call(original, R"({"__id3":{"version":4,"resolutions":{)" + resolutions + "}}}");
    ASSERT_FALSE(archived.output.empty()) << json::write(archived.body);
    lyrotest::spliceLeadingTag(v23, archived.output);
    EXPECT_TRUE(lyrotest::decodesCleanly(v23));
    EXPECT_EQ(lyrotest::probeTag(v23, "artist"), ""); // private frames only

    const Bytes spliced = lyrotest::readFile(v23);
    // The tag is read back from the spliced file rather than taken from archived.output, so the
    // round trip includes the write to disk.
    Reply back = call(Bytes(spliced.begin(), spliced.begin() + std::ptrdiff_t(lyrotest::leadingId3Length(spliced))),
                      R"({"__id3":{"version":3}})");
    ASSERT_FALSE(back.output.empty()) << json::write(back.body);
    EXPECT_EQ(back.body.find("restored")->as_uint(), source.frames.size());
    const lib::Id3Tag restored = parsed(back.output);
    ASSERT_EQ(restored.frames.size(), source.frames.size());
    // Compares raw frames one by one instead of the whole tag, so the check does not depend on
    // bytes outside the frames, such as padding written by ffmpeg.
    for (std::size_t i = 0; i < source.frames.size(); ++i) EXPECT_EQ(hex(restored.frames[i].raw), hex(source.frames[i].raw));
    lyrotest::spliceLeadingTag(v23, back.output);
    // The artist was invisible to ffprobe while it sat in a private frame; it is readable again
    // with its slash intact, neither split nor rewritten.
    EXPECT_EQ(lyrotest::probeTag(v23, "artist"), "A/B");
}

} // namespace
