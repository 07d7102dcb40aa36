/*
 * Makes small FLAC and Ogg files with ffmpeg, edits them through the adapter with a JSON plan, and
 * judges the outcome with outside readers: metaflac, ffprobe, mutagen and a small Ogg page
 * checker. An MD5 of the audio taken before and after shows whether an edit touched the sound. The
 * middle part builds FLAC files with holes, damaged files and refused reads, to bound the work
 * done and to pin the error sentences. The last tests skip files and call the comment functions on
 * lists in memory.
 */
#include "adapter_call.h"
#include "core/json.h"
#include "formats/flac_blocks.h"
#include "id3/plan.h"
#include "formats/vorbis.h"
#include "media_fixtures.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lyrotest::Bytes;
using lyrotest::callAdapterOnFile;
using lyrotest::readFile;
using lyrotest::replyError;
using lyrotest::replyObject;

// TOTALTRACKS is an alternative spelling of the track total and CUSTOMX is no known name; the
// tests below depend on both.
const std::vector<std::string> kDoneTags = {"-c:a",      "flac",          "-metadata", "Title=Old",  "-metadata",
                                            "CUSTOMX=c", "-metadata",     "ARTIST=Band", "-metadata", "TOTALTRACKS=9",
                                            "-metadata", "TRACKNUMBER=1"};

// The newline that ends the text yields no empty last entry. A comment whose value held a newline
// would come out as two entries, so the tests use one-line values.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The export follows the stored order, so comparing whole lists checks the position of each
// comment as well as its text.
std::vector<std::string> flacTags(const fs::path &p) {
    auto r = lyrotest::runProcess("/usr/bin/metaflac", {"--export-tags-to=-", p.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return lines(r.out);
}

// The exit code is not checked. A file without such a block gives an empty text, which one test
// below relies on.
std::string metaflacList(const fs::path &p, const std::string &type) {
    return lyrotest::runProcess("/usr/bin/metaflac", {"--list", "--block-type=" + type, p.string()}).out;
}

// A missing field or one that is not a string yields "<missing>", so a comparison fails with a
// readable text instead of following a null pointer.
std::string field(const json::Object &report, std::string_view name) {
    const json::Value *fields = report.find("fields");
    const json::Value *v = fields ? fields->get(name) : nullptr;
    return v && v->is_string() ? std::string(v->as_string()) : std::string("<missing>");
}

// Adds the quotes and escapes, so the result can be pasted straight into a plan.
std::string jsonText(const std::string &s) { return json::write(json::Value(s)); }

TEST(VorbisFlac, DescribeReadsTrackTotalAndListsOnlyUnknownNamesAsCustom) {
    lyrotest::TempDir dir;
    const fs::path f = lyrotest::makeAudio(dir / "a.flac", kDoneTags);
    const json::Object report = replyObject(callAdapterOnFile(f).reply);
    ASSERT_TRUE(report.find("ok")) << callAdapterOnFile(f).reply;
    // The number and the total are stored as two comments and shown as one field.
    EXPECT_EQ(field(report, "track"), "1/9");
    EXPECT_EQ(field(report, "title"), "Old");
    EXPECT_EQ(field(report, "artist"), "Band");
    const json::Value *custom = report.find("custom");
    ASSERT_TRUE(custom && custom->is_array());
    // Had TOTALTRACKS not been recognised as the track total, it would appear here as a second
    // custom entry.
    ASSERT_EQ(custom->as_array().size(), 1u) << json::write(*custom);
    EXPECT_EQ(custom->as_array()[0].get("key")->as_string(), "CUSTOMX");
    EXPECT_EQ(custom->as_array()[0].get("value")->as_string(), "c");
    EXPECT_EQ(report.find("tagType")->as_string(), "VorbisComments");
}

TEST(VorbisFlac, EditKeepsUntouchedCommentsInPlaceAndAudioInPlace) {
    lyrotest::TempDir dir;
    const fs::path f = lyrotest::makeAudio(dir / "a.flac", kDoneTags);
    const std::vector<std::string> before = flacTags(f);
    const std::string md5 = lyrotest::audioMd5(f);
    const auto size = fs::file_size(f);

    const auto reply = callAdapterOnFile(f, R"({"artist":"Z","track":"1/12"})");
    const json::Object report = replyObject(reply.reply);
    ASSERT_TRUE(report.find("ok")) << reply.reply;
    EXPECT_EQ(field(report, "track"), "1/12");

    std::vector<std::string> expected;
    // TRACKNUMBER=1 stays in its place, since the 1 in "1/12" is what the file already holds; just
    // the total and the artist count as changed.
    for (const std::string &l : before)
        if (!l.starts_with("ARTIST=") && !l.starts_with("TOTALTRACKS=")) expected.push_back(l);
    expected.push_back("ARTIST=Z");
    // The changed total comes back under the writer's own name, TRACKTOTAL, and the old
    // TOTALTRACKS has to go, or the file would hold two totals.
    expected.push_back("TRACKTOTAL=12");
    EXPECT_EQ(flacTags(f), expected);
    EXPECT_EQ(lyrotest::audioMd5(f), md5);
    EXPECT_TRUE(lyrotest::decodesCleanly(f));
    EXPECT_EQ(fs::file_size(f), size) << "the comments fit the old padding; the audio must not move";
}

TEST(VorbisFlac, CommentsPastThePaddingGrowTheFileWithPreferredPadding) {
    lyrotest::TempDir dir;
    const fs::path f = lyrotest::makeAudio(dir / "a.flac", kDoneTags);
    const std::string md5 = lyrotest::audioMd5(f);
    const auto size = fs::file_size(f);
    std::string values = "[";
    // Twenty values of 4,000 characters make 80,000, more than the padding of the new file can
    // take. Each uses its own letter, from a to t.
    for (int i = 0; i < 20; ++i) values += (i ? "," : "") + jsonText(std::string(4000, char('a' + i)));
    values += "]";
    const auto reply = callAdapterOnFile(f, R"({"__custom":{"BIG":)" + values + "}}");
    const json::Object report = replyObject(reply.reply);
    ASSERT_TRUE(report.find("ok")) << reply.reply.substr(0, 300);
    // The size must grow here, or the comments went into the old padding and the test missed its
    // case.
    EXPECT_GT(fs::file_size(f), size);
    EXPECT_NE(metaflacList(f, "PADDING").find("length: 1024"), std::string::npos) << metaflacList(f, "PADDING");
    EXPECT_EQ(lyrotest::audioMd5(f), md5);
    EXPECT_TRUE(lyrotest::decodesCleanly(f));
    const auto tags = flacTags(f);
    EXPECT_EQ(std::count_if(tags.begin(), tags.end(), [](const std::string &l) { return l.starts_with("BIG="); }), 20);
}

// The offset of the first audio byte: past "fLaC" and every metadata block.
std::size_t flacAudioOffset(const Bytes &file) {
    // Skips the four letters "fLaC".
    std::size_t at = 4;
    for (bool last = false; !last && at + 4 <= file.size();) {
        // The top bit of a block header marks the last metadata block; the other seven hold the
        // type.
        last = (file[at] & 0x80) != 0;
        // The body length is 24 bits, high byte first, and leaves out the 4-byte header. A
        // STREAMINFO header of 00 00 00 22 moves the offset from 4 to 4 + 4 + 34 = 42.
        at += 4 + (std::size_t(file[at + 1]) << 16 | std::size_t(file[at + 2]) << 8 | file[at + 3]);
    }
    return at;
}

// Reads the first padding block in the listing. The result 0 can mean an empty block or none, so a
// test that must tell them apart looks at the listing itself.
std::uint64_t paddingLength(const fs::path &f) {
    const std::string listing = metaflacList(f, "PADDING");
    const auto at = listing.find("length: ");
    return at == std::string::npos ? 0 : std::stoull(listing.substr(at + 8));
}

// The comment block grows by `growth` bytes plus the old padding's body: the
// new blocks fit where they leave room for a padding header, or fill the old
// span exactly; anything between moves the audio behind a preferred padding.
TEST(VorbisFlac, TheNewBlocksFitTheOldMetadataAndPaddingOrTheFileGrows) {
    // The old padding offers its body plus its 4-byte header. Growth 4 uses up both, growth 0
    // leaves just the 4 bytes of an empty padding block, and growth 1 leaves 3, too few for any
    // block.
    struct Case {
        const char *name;
        std::int64_t growth; // beyond the old padding's body
        bool sameSize;
        std::optional<std::uint64_t> padding; // the new padding body, none when absent
    } cases[] = {
        {"exactly the old span", 4, true, std::nullopt},
        {"four bytes short: an empty padding block", 0, true, 0},
        {"three bytes short: no room for a padding header", 1, false, generic::kPreferredPadding},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lyrotest::TempDir dir;
        const fs::path f = lyrotest::makeAudio(dir / "a.flac", kDoneTags);
        const std::string md5 = lyrotest::audioMd5(f);
        const Bytes before = readFile(f);
        const std::uint64_t oldPadding = paddingLength(f);
        // Three new comments, each its length, "FIT=" and a value of at most 4096 characters.
        const auto values = std::size_t(std::int64_t(oldPadding) + c.growth - 3 * 8);
        // A comment costs 4 bytes of length and 4 for "FIT=", so three cost 24 beyond their
        // values. With an old padding of 8,192 and growth 4 the values total 8,172, and the
        // comment block grows by 8,196, exactly the old padding with its header.
        std::vector<std::string> added;
        std::string plan = R"({"__custom":{"FIT":[)";
        for (std::size_t i = 0; i < 3; ++i) {
            // Hands the remainder out one byte at a time, so the total is exact: 8,168 splits into
            // 2,723, 2,723 and 2,722. A single byte lost here would turn one case into another.
            added.push_back(std::string(values / 3 + (i < values % 3 ? 1 : 0), char('a' + i)));
            plan += (i ? "," : "") + jsonText(added.back());
        }
        const auto reply = callAdapterOnFile(f, plan + "]}}");
        ASSERT_EQ(replyObject(reply.reply).find("ok")->as_bool(), true) << reply.reply.substr(0, 300);
        const Bytes after = readFile(f);
        // Compares two truth values, so the case expected to grow fails if the size stays the
        // same, just as the others fail if it changes.
        EXPECT_EQ(after.size() == before.size(), c.sameSize);
        EXPECT_EQ(flacAudioOffset(after) == flacAudioOffset(before), c.sameSize);
        const std::string listing = metaflacList(f, "PADDING");
        if (c.padding)
            EXPECT_NE(listing.find("length: " + std::to_string(*c.padding) + "\n"), std::string::npos) << listing;
        else
            EXPECT_EQ(listing, "");
        EXPECT_EQ(lyrotest::audioMd5(f), md5);
        const auto tags = flacTags(f);
        for (const std::string &v : added) EXPECT_EQ(std::count(tags.begin(), tags.end(), "FIT=" + v), 1);
    }
}

// ---- Heavily padded and hostile FLAC files: bounded work through a file-backed stream. ----

struct FlacParts {
    Bytes streamInfo; // header included
    Bytes comment;    // header included, not last
    Bytes audio;
};

// The blocks and audio of a small FLAC made by ffmpeg.
FlacParts flacParts(const fs::path &dir) {
    // Walks until the last-block flag with no length check, which is enough for a file ffmpeg has
    // just made. Blocks other than the two kept, such as its padding, are dropped.
    const Bytes f = readFile(lyrotest::makeAudio(dir / "parts.flac", kDoneTags));
    FlacParts parts;
    std::size_t at = 4;
    for (bool last = false; !last;) {
        last = (f[at] & 0x80) != 0;
        const std::size_t end = at + 4 + (std::size_t(f[at + 1]) << 16 | std::size_t(f[at + 2]) << 8 | f[at + 3]);
        // Clears the last-block flag, because other blocks will follow this one in the files built
        // from the parts.
        Bytes block{std::uint8_t(f[at] & 0x7F)};
        block.insert(block.end(), f.begin() + std::ptrdiff_t(at + 1), f.begin() + std::ptrdiff_t(end));
        if ((f[at] & 0x7F) == flac::StreamInfo) parts.streamInfo = block;
        if ((f[at] & 0x7F) == flac::Comment) parts.comment = block;
        at = end;
    }
    parts.audio.assign(f.begin() + std::ptrdiff_t(at), f.end());
    return parts;
}

// "fLaC", STREAMINFO, the comments, then blocks of the type and body sizes
// given with their bodies left as holes, then the audio.
fs::path sparseFlac(const fs::path &out, const FlacParts &parts, std::uint8_t type,
                    const std::vector<std::uint32_t> &bodies) {
    // Each piece is an offset and the bytes to put there; whatever lies between pieces is a hole,
    // so a file of nearly 4 GiB needs little disk space. At least one body is required, as the
    // last-block flag is set on the final one. Two 8 MiB bodies give two headers 8,388,612 bytes
    // apart.
    std::vector<std::pair<std::uint64_t, Bytes>> pieces;
    Bytes head = lyrotest::bytesOf("fLaC");
    head.insert(head.end(), parts.streamInfo.begin(), parts.streamInfo.end());
    head.insert(head.end(), parts.comment.begin(), parts.comment.end());
    std::uint64_t at = head.size();
    pieces.emplace_back(0, std::move(head));
    Bytes headers;
    // The offset where the current run of empty blocks began. It must be kept apart from the
    // running offset, which has moved on by the time the run is stored.
    std::uint64_t headers_at = at;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        Bytes h;
        flac::append_block_header(h, type, i + 1 == bodies.size(), bodies[i]);
        if (bodies[i] == 0) { // empty blocks in a row: one write
            headers.insert(headers.end(), h.begin(), h.end());
        } else {
            // Stores the waiting run before the larger block, then starts a new run behind that
            // block's body.
            if (!headers.empty()) pieces.emplace_back(headers_at, std::move(headers));
            headers.clear();
            pieces.emplace_back(at, std::move(h));
            headers_at = at + 4 + bodies[i];
        }
        at += 4 + bodies[i];
    }
    if (!headers.empty()) pieces.emplace_back(headers_at, std::move(headers));
    pieces.emplace_back(at, parts.audio);
    // The full length is passed along, because the sparse file has to span the holes too.
    lyrotest::writeSparse(out, pieces, at + parts.audio.size());
    return out;
}

TEST(VorbisFlacBounds, PaddedAndHostileFilesCostHeadersNotTheirSize) {
    lyrotest::TempDir dir;
    const FlacParts parts = flacParts(dir.path());
    // The largest body a 24-bit length can state, one byte short of 16 MiB.
    constexpr std::uint32_t k16MiB = 0xFFFFFF, k8MiB = 8u << 20;
    const std::string title = R"({"title":"New"})";
    // The limits follow from the headers, not the bodies: a million empty blocks are 4,000,000
    // bytes of headers, below the 5 MiB allowed for reading them. The 255 blocks add up to
    // 4,278,190,845 bytes, still under 4 GiB, where a 32-bit offset would wrap. Application blocks
    // are no padding, so their 32 MiB would have to be carried over, and that is refused with
    // nothing written.
    struct Case {
        const char *name;
        std::uint8_t type;
        std::vector<std::uint32_t> bodies;
        std::optional<std::string> plan; // describe only without one
        std::string error;               // empty: the call succeeds
        std::uint64_t maxRead, maxWritten, maxCalls;
        bool judged; // ffprobe, mutagen and the audio md5 read the result (small logical sizes only)
    } cases[] = {
        {"16 x 16 MiB padding blocks", flac::Padding, std::vector<std::uint32_t>(16, k16MiB), title, "", 1 << 20,
         1 << 20, 10000, true},
        {"255 x 16 MiB padding blocks, near 4 GiB", flac::Padding, std::vector<std::uint32_t>(255, k16MiB), title, "",
         1 << 20, 1 << 20, 10000, false},
        {"one padding block of 16,777,215 bytes", flac::Padding, {k16MiB}, title, "", 1 << 20, 1 << 20, 10000, true},
        {"two 8 MiB padding blocks", flac::Padding, {k8MiB, k8MiB}, title, "", 1 << 20, 1 << 20, 10000, true},
        {"two 16 MiB application blocks and no padding", flac::Application, {k16MiB, k16MiB}, title,
         "Replacement span exceeds staging bounds", 1 << 20, 0, 10000, false},
        {"1,000,000 empty padding blocks, describe", flac::Padding, std::vector<std::uint32_t>(1000000, 0),
         std::nullopt, "", 5 << 20, 0, 10000, false},
        {"1,000,000 empty padding blocks, edit", flac::Padding, std::vector<std::uint32_t>(1000000, 0), title, "",
         16 << 20, 5 << 20, 10000, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes to the same name, so one large file at a time exists.
        const fs::path f = sparseFlac(dir / "padded.flac", parts, c.type, c.bodies);
        const auto sizeBefore = fs::file_size(f);
        // Taken before the edit; it stays empty for the cases that are not judged, where no
        // outside tool decodes the audio.
        const std::string md5 = c.judged ? lyrotest::audioMd5(f) : "";
        const lyrotest::CountedReply r = c.plan ? lyrotest::callAdapterCounting(f, *c.plan)
                                                : lyrotest::callAdapterCounting(f);
        if (c.error.empty())
            EXPECT_EQ(replyObject(r.reply.reply).find("ok")->as_bool(), true) << r.reply.reply.substr(0, 300);
        else
            EXPECT_EQ(replyError(r.reply.reply), c.error);
        EXPECT_LT(r.bytesRead, c.maxRead);
        // Less-or-equal, unlike the read limit, so that a limit of 0 can demand that nothing is
        // written.
        EXPECT_LE(r.bytesWritten, c.maxWritten);
        EXPECT_LT(r.calls, c.maxCalls);
        // Holds for the edits as well: a new title of a few bytes comes out of the padding, and
        // the refused case must leave the file alone.
        EXPECT_EQ(fs::file_size(f), sizeBefore);
        // A describe or a refused edit has stored no new title, so there is nothing to read back.
        if (!c.plan || !c.error.empty()) continue;
        const auto shown = lyrotest::runProcess("/usr/bin/metaflac", {"--show-tag=TITLE", f.string()});
        // The exact match also rules out a second TITLE line left over from the old comment.
        EXPECT_EQ(shown.out, "TITLE=New\n") << shown.err;
        if (!c.judged) continue;
        EXPECT_EQ(lyrotest::probeTag(f, "title"), "New");
        const auto py = lyrotest::python3("import sys, mutagen.flac\nprint(mutagen.flac.FLAC(sys.argv[1])['title'][0])",
                                          {f.string()});
        EXPECT_EQ(py.out, "New\n") << py.err;
        EXPECT_EQ(lyrotest::audioMd5(f), md5);
    }
}

TEST(VorbisFlac, CustomEditsFollowCaseInsensitiveNames) {
    lyrotest::TempDir dir;
    // The file starts with a lower-case name and the edits switch the case back and forth, so each
    // step shows which spelling wins.
    const fs::path f = lyrotest::makeAudio(dir / "a.flac", {"-c:a", "flac", "-metadata", "my_tag=z", "-metadata", "Other=o"});
    ASSERT_TRUE(replyObject(callAdapterOnFile(f, R"({"__custom":{"MY_TAG":["x"],"zz":["1"]}})").reply).find("ok"));
    // The value is the one already stored and only the spelling differs, so the edit counts as no
    // change and MY_TAG keeps its capitals.
    ASSERT_TRUE(replyObject(callAdapterOnFile(f, R"({"__custom":{"my_tag":["x"]}})").reply).find("ok"));
    auto tags = flacTags(f);
    EXPECT_NE(std::find(tags.begin(), tags.end(), "MY_TAG=x"), tags.end()) << "equal values: nothing changes";
    ASSERT_TRUE(replyObject(callAdapterOnFile(f, R"({"__custom":{"my_tag":["y"]}})").reply).find("ok"));
    tags = flacTags(f);
    // A changed value removes the old comment and adds a new one at the end, now in the spelling
    // of the plan.
    EXPECT_EQ(tags.back(), "my_tag=y");
    EXPECT_EQ(std::find(tags.begin(), tags.end(), "MY_TAG=x"), tags.end());
    // An empty list means removal, again whatever the case of the stored name.
    ASSERT_TRUE(replyObject(callAdapterOnFile(f, R"({"__custom":{"MY_TAG":[]}})").reply).find("ok"));
    tags = flacTags(f);
    EXPECT_EQ(std::count_if(tags.begin(), tags.end(),
                            [](const std::string &l) { return l.starts_with("MY_TAG=") || l.starts_with("my_tag="); }),
              0);
    EXPECT_NE(std::find(tags.begin(), tags.end(), "zz=1"), tags.end());
}

// A minimal FLAC: STREAMINFO and the given comment blocks, no audio.
Bytes flacWithComments(int blocks) {
    Bytes out = {'f', 'L', 'a', 'C'};
    // STREAMINFO has a fixed body of 34 bytes, and it is the last block only when no comments
    // follow.
    flac::append_block_header(out, flac::StreamInfo, blocks == 0, 34);
    Bytes info(34, 0);
    // Reading on from byte 10, the first 20 bits are 0x0AC44 = 44,100. The next 3 bits hold
    // channels less one, 001, and the next 5 hold bits per sample less one, 01111 = 15.
    info[10] = 0x0A, info[11] = 0xC4, info[12] = 0x42, info[13] = 0xF0; // 44.1 kHz, stereo, 16 bit
    out.insert(out.end(), info.begin(), info.end());
    for (int i = 0; i < blocks; ++i) {
        Bytes body;
        // The titles are numbered t0, t1 and so on, so two blocks in one file can be told apart.
        flac::append_comments(body, flac::CommentList{"v", {{"TITLE", "t" + std::to_string(i)}}});
        flac::append_block_header(out, flac::Comment, i + 1 == blocks, std::uint32_t(body.size()));
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

TEST(VorbisFlac, RefusalsLeaveTheFileByteIdentical) {
    lyrotest::TempDir dir;
    const fs::path flac = lyrotest::makeAudio(dir / "a.flac", kDoneTags);
    const fs::path twice = dir / "twice.flac";
    // Two comment blocks in one file, which FLAC does not allow; the file is built by hand to get
    // them.
    lyrotest::writeFile(twice, flacWithComments(2));
    std::string huge = R"({"__custom":{)";
    const std::string value = jsonText(std::string(4096, 'v'));
    // 66 names with 64 values of 4,096 characters make 17,301,504 bytes, past the limit of
    // 16,777,216. No single value or list is large, so only the total can cause the refusal.
    for (int n = 0; n < 66; ++n) {
        huge += (n ? ",\"N" : "\"N") + std::to_string(n) + "\":[";
        for (int i = 0; i < 64; ++i) huge += (i ? "," : "") + value;
        huge += "]";
    }
    huge += "}}";
    const std::string bad = "Invalid/reserved Vorbis custom name; use its dedicated field";
    // The rows with a bad name share one sentence, whether the name belongs to a dedicated field,
    // to pictures or ratings, or holds a character the writer rejects. The last row pairs a
    // damaged file with a plan that is no JSON: the file's sentence wins, so the file is parsed
    // before the plan is judged.
    struct Case {
        const char *name;
        fs::path file;
        std::optional<std::string> plan;
        std::string error;
    } cases[] = {
        {"known name", flac, R"({"__custom":{"Mood":["x"]}})", bad},
        {"known name, lower case", flac, R"({"__custom":{"mood":["x"]}})", bad},
        {"other spelling of a known name", flac, R"({"__custom":{"totaltracks":["x"]}})", bad},
        {"rating prefix", flac, R"({"__custom":{"RATING:x":["x"]}})", bad},
        {"picture name", flac, R"({"__custom":{"metadata_block_picture":["x"]}})", bad},
        {"tilde", flac, R"({"__custom":{"a~b":["x"]}})", bad},
        {"equals sign", flac, R"({"__custom":{"a=b":["x"]}})", bad},
        {"letter outside ASCII", flac, R"({"__custom":{"caf\u00e9":["x"]}})", bad},
        {"duplicate names", flac, R"({"__custom":{"my_tag":["a"],"MY_TAG":["b"]}})", "Duplicate custom names"},
        {"over 16 MiB", flac, huge, "Vorbis metadata exceeds 16 MiB"},
        {"two comment blocks, describe", twice, std::nullopt, "failed to parse Flac file"},
        {"two comment blocks, edit", twice, R"({"title":"x"})", "failed to parse Flac file"},
        {"two comment blocks, bad plan", twice, "not json", "failed to parse Flac file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = readFile(c.file);
        const auto reply = c.plan ? callAdapterOnFile(c.file, *c.plan) : callAdapterOnFile(c.file);
        EXPECT_EQ(replyError(reply.reply), c.error);
        // Compares the whole file, since a refusal after a partial write could still give the
        // right sentence.
        EXPECT_EQ(readFile(c.file), before);
    }
}

TEST(VorbisFlac, TextThatIsNotUtf8ShowsReplacedAndStaysStoredAsItWas) {
    lyrotest::TempDir dir;
    // No byte before the digit in the title "t0" has the value of the character '0', so the search
    // below lands on that digit.
    Bytes file = flacWithComments(1);
    // "t0" becomes "t\xFF": the title is no UTF-8 any more.
    const auto at = std::find(file.begin(), file.end(), std::uint8_t('0'));
    *at = 0xFF;
    const fs::path f = dir / "bad-text.flac";
    lyrotest::writeFile(f, file);
    const json::Object report = replyObject(callAdapterOnFile(f).reply);
    ASSERT_TRUE(report.find("ok"));
    // The three bytes are U+FFFD in UTF-8, the replacement character, standing in for the single
    // bad byte.
    EXPECT_EQ(field(report, "title"), "t\xEF\xBF\xBD");
    // Edits another field, which rewrites the comment block and forces the bad title to be carried
    // along.
    ASSERT_TRUE(replyObject(callAdapterOnFile(f, R"({"artist":"A"})").reply).find("ok"));
    const Bytes after = readFile(f);
    const Bytes stored = {'T', 'I', 'T', 'L', 'E', '=', 't', 0xFF};
    // Looks for the raw bytes: had the shown text been written back, 0xFF would have become three
    // other bytes.
    EXPECT_NE(std::search(after.begin(), after.end(), stored.begin(), stored.end()), after.end());
}

TEST(VorbisFlac, PngArtworkBecomesAPictureBlockWithItsSize) {
    lyrotest::TempDir dir;
    const fs::path f = lyrotest::makeAudio(dir / "a.flac", kDoneTags);
    // Width and height differ, so swapping them would show. The plan states neither, so both have
    // to come from the image data.
    const fs::path png = lyrotest::makePng(dir / "c.png", 24, 10);
    const std::string data = plan::base64_encode(readFile(png));
    const std::string edit =
        R"({"__artwork":[{"mime":"image/png","type":3,"description":"front","data":")" + data + R"("}]})";
    const auto reply = callAdapterOnFile(f, edit);
    const json::Object report = replyObject(reply.reply);
    ASSERT_TRUE(report.find("ok")) << reply.reply;
    EXPECT_EQ(report.find("artwork")->as_array().size(), 1u);
    const std::string listing = metaflacList(f, "PICTURE");
    EXPECT_NE(listing.find("width: 24"), std::string::npos) << listing;
    EXPECT_NE(listing.find("height: 10"), std::string::npos) << listing;
    const auto probe = lyrotest::ffprobe({"-show_entries", "stream_disposition=attached_pic", "-of", "csv=p=0", f.string()});
    // ffprobe prints 1 for a stream that is an attached picture and 0 for one that is not, so a
    // single 1 proves the picture was recognised.
    EXPECT_NE(probe.out.find('1'), std::string::npos) << probe.out;
    EXPECT_TRUE(lyrotest::decodesCleanly(f));
}

// Every page's CRC and sequence number, checked by an independent script.
constexpr const char *kCheckPages = R"(
import sys, struct
def crc(data):
    r = 0
    for b in data:
        r ^= b << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else (r << 1)
            r &= 0xFFFFFFFF
    return r
d = open(sys.argv[1], 'rb').read()
at, seq, pages = 0, {}, 0
while at < len(d):
    assert d[at:at+4] == b'OggS', 'no page at %d' % at
    n = d[at+26]
    body = sum(d[at+27:at+27+n])
    page = bytearray(d[at:at+27+n+body])
    stored = struct.unpack('<I', page[22:26])[0]
    page[22:26] = b'\0\0\0\0'
    assert crc(page) == stored, 'bad crc at page %d' % pages
    serial, s = struct.unpack('<II', page[14:22])
    assert s == seq.get(serial, 0), 'bad sequence at page %d' % pages
    seq[serial] = s + 1
    at += len(page)
    pages += 1
print(pages)
)";

// The parameter is a file name, whose extension picks the container, and the ffmpeg encoder to
// use.
class VorbisOgg : public ::testing::TestWithParam<std::pair<const char *, const char *>> {};

TEST_P(VorbisOgg, LongCommentsSpanPagesAndKeepTheStreamSound) {
    lyrotest::TempDir dir;
    const auto [name, codec] = GetParam();
    // 16 kHz is a rate that the Opus and Speex encoders both accept, so one set of arguments
    // serves all three codecs.
    const fs::path f = lyrotest::makeAudio(dir / name, {"-c:a", codec, "-ar", "16000", "-metadata", "title=Old"});
    const std::string md5 = lyrotest::audioMd5(f);
    // The script walks the file page by page, clears the stored CRC before computing its own, and
    // counts the sequence numbers for each serial. A failed assertion gives a nonzero exit code;
    // otherwise it prints the number of pages. Running it before the edit proves that the input
    // was sound.
    auto pagesBefore = lyrotest::python3(kCheckPages, {f.string()});
    ASSERT_EQ(pagesBefore.exitCode, 0) << pagesBefore.err;

    // An Ogg page carries at most 255 * 255 = 65,025 bytes, so this title alone cannot fit in one.
    // Together with the comment, the 131,072 characters need at least three pages.
    const std::string title = std::string(65536, 'T');
    const auto reply = callAdapterOnFile(f, R"({"title":")" + title + R"(","comment":")" + std::string(65536, 'c') + "\"}");
    const json::Object report = replyObject(reply.reply);
    ASSERT_TRUE(report.find("ok")) << reply.reply.substr(0, 300);
    EXPECT_EQ(field(report, "title"), title);
    auto pagesAfter = lyrotest::python3(kCheckPages, {f.string()});
    ASSERT_EQ(pagesAfter.exitCode, 0) << pagesAfter.err;
    // More pages in front mean that the audio pages after them need new sequence numbers and so
    // new CRCs, which the script has just checked.
    EXPECT_GT(std::stoi(pagesAfter.out), std::stoi(pagesBefore.out));
    EXPECT_EQ(lyrotest::audioMd5(f), md5);
    EXPECT_TRUE(lyrotest::decodesCleanly(f));
    const auto probe = lyrotest::ffprobe({"-show_entries", "stream_tags=title", "-of", "csv=p=0", f.string()});
    EXPECT_EQ(probe.out.substr(0, 8), "TTTTTTTT");

    // Back to a short title: the page count shrinks again.
    ASSERT_TRUE(replyObject(callAdapterOnFile(f, R"({"title":"New","comment":""})").reply).find("ok"));
    auto pagesShort = lyrotest::python3(kCheckPages, {f.string()});
    ASSERT_EQ(pagesShort.exitCode, 0) << pagesShort.err;
    // "New" is as long as "Old" and the comment is gone, so the layout should need the same number
    // of pages as at the start.
    EXPECT_EQ(std::stoi(pagesShort.out), std::stoi(pagesBefore.out));
    EXPECT_EQ(lyrotest::audioMd5(f), md5);
    EXPECT_TRUE(lyrotest::decodesCleanly(f));
    const auto probe2 = lyrotest::ffprobe({"-show_entries", "stream_tags=title", "-of", "csv=p=0", f.string()});
    EXPECT_EQ(probe2.out, "New\n");
}

// The cases are named after the encoder, because a test name may not contain the dot of a file
// name.
INSTANTIATE_TEST_SUITE_P(Codecs, VorbisOgg,
                         ::testing::Values(std::pair{"a.ogg", "libvorbis"}, std::pair{"a.opus", "libopus"},
                                           std::pair{"a.spx", "libspeex"}),
                         [](const auto &p) { return std::string(p.param.second); });

// Damaged FLAC and Ogg structures: the parse sentence, nothing written.
TEST(VorbisBadInput, DamagedStructuresAreRefusedUnchanged) {
    lyrotest::TempDir dir;
    const Bytes flacFile = readFile(lyrotest::makeAudio(dir / "a.flac", kDoneTags));
    const Bytes oggFile = readFile(lyrotest::makeAudio(dir / "a.ogg", {"-c:a", "libvorbis", "-metadata", "title=x"}));
    // The comment block follows STREAMINFO in an ffmpeg FLAC (4 + 4 + 34 bytes).
    const std::size_t comment = 42;
    // Makes sure the fixed offset really points at the comment block; otherwise the patches below
    // would damage something else and still seem to work.
    ASSERT_EQ(flacFile[comment] & 0x7F, flac::Comment);
    // Takes the bytes by value, so each case starts from an undamaged copy. The patch overwrites
    // in place and must fit within the file.
    auto patched = [](Bytes b, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), b.begin() + std::ptrdiff_t(at));
        return b;
    };
    // The vendor length is stored low byte first in four bytes; the low two are enough for the
    // short text ffmpeg writes.
    const std::size_t vendorLength = flacFile[comment + 4] | (std::size_t(flacFile[comment + 5]) << 8);
    // The comment count follows the block header (4 bytes), the vendor length (4 bytes) and the
    // vendor text.
    const std::size_t count = comment + 8 + vendorLength;
    // The first page is a 27-byte header, its segment table and the 30-byte Vorbis identification
    // packet. With one segment the second page starts at 58. Within a page the CRC is at byte 22
    // and the segment count at byte 26.
    const std::size_t secondPage = 27 + oggFile[26] + 30;
    // The file column supplies the ending of the name, so each damaged copy keeps the extension of
    // its format.
    struct Case {
        const char *name;
        const char *file;
        Bytes bytes;
        std::string error;
    } cases[] = {
        {"block length past the end", "a.flac", patched(flacFile, comment + 1, {0x7F, 0xFF, 0xFF}), "failed to parse Flac file"},
        {"lying comment count", "a.flac", patched(flacFile, count, {0xFF, 0xFF, 0xFF, 0x0F}), "failed to parse Flac file"},
        {"vendor past the block", "a.flac", patched(flacFile, comment + 4, {0xFF, 0xFF, 0, 0}), "failed to parse Flac file"},
        {"no STREAMINFO", "a.flac", patched(flacFile, 4, {flac::Padding}), "failed to parse Flac file"},
        {"cut inside the blocks", "a.flac", Bytes(flacFile.begin(), flacFile.begin() + 60), "failed to parse Flac file"},
        {"bad page CRC", "a.ogg", patched(oggFile, secondPage + 22, {0, 0, 0, 0}), "failed to parse Vorbis file"},
        {"lying segment table", "a.ogg", patched(oggFile, secondPage + 26, {0xFF}), "failed to parse Vorbis file"},
        {"cut inside the comment packet", "a.ogg", Bytes(oggFile.begin(), oggFile.begin() + std::ptrdiff_t(secondPage + 40)),
         "failed to parse Vorbis file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path f = dir / (std::string("bad-") + c.file);
        lyrotest::writeFile(f, c.bytes);
        EXPECT_EQ(replyError(callAdapterOnFile(f).reply), c.error);
        // Describing and editing must both fail with the parse sentence, and the comparison after
        // them covers both calls.
        EXPECT_EQ(replyError(callAdapterOnFile(f, R"({"title":"y"})").reply), c.error);
        EXPECT_EQ(readFile(f), c.bytes);
    }
}

// A host that refuses a read while the blocks or pages are walked ends the
// call with its own sentence; only a damaged file reads as unparseable.
TEST(VorbisBadInput, ARefusedReadEndsTheCallWithTheHostSentence) {
    lyrotest::TempDir dir;
    const std::string cancelled = "Caller stream operation failed or was cancelled";
    for (const char *name : {"a.flac", "a.ogg"}) {
        SCOPED_TRACE(name);
        const Bytes file = readFile(lyrotest::makeAudio(dir / name, {"-metadata", "title=x"}));
        bool refusedOne = false;
        // Refuses the first read, then the second, and so on, with a fresh stream each time, so
        // every read of a describe gets its turn. The loop has no fixed count: it ends with the
        // first run that finishes before its chosen read is reached.
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE("read " + std::to_string(nth));
            lyrotest::MemoryStream m(file);
            int reads = 0;
            bool refused = false;
            m.fault = [&](const lyrotest::StreamCall &call) -> std::int64_t {
                // The counter rises only for reads, because the test of the operation comes first.
                if (call.op != CALLER_STREAM_READ || ++reads != nth) return 0;
                refused = true;
                return -1;
            };
            const auto r = lyrotest::callAdapter(m);
            // No read was refused in this run, so the call has to succeed.
            if (!refused) {
                EXPECT_NE(r.reply.find(R"("ok":true)"), std::string::npos) << r.reply;
                break;
            }
            refusedOne = true;
            EXPECT_EQ(replyError(r.reply), cancelled);
        }
        // Without this the test would also pass if the adapter never read through the stream at
        // all.
        EXPECT_TRUE(refusedOne);
    }
}

TEST(VorbisCustom, DescribeCapsValuesAndNames) {
    std::vector<flac::NamedValue> comments;
    for (int i = 0; i < 65; ++i) comments.push_back({"MANY", std::to_string(i)});
    for (int i = 0; i < 513; ++i) comments.push_back({"n" + std::to_string(i), "v"});
    // A late value in another spelling belongs to the first record, and must not open a new one
    // after the limit on names is reached.
    comments.push_back({"many", "late"});
    comments.push_back({"Title", "known"});
    const json::Array records = media::describe_vorbis_custom_items(comments);
    // MANY and the 513 numbered names make 514 different names. The list stops at 512: MANY, then
    // n0 to n510, which is why the last record is n510.
    ASSERT_EQ(records.size(), 512u);
    EXPECT_EQ(records[0].get("key")->as_string(), "MANY");
    EXPECT_EQ(records[0].get("values")->as_array().size(), 64u);
    // This record shows 64 of its 66 values and is marked read-only; the next one is complete and
    // stays editable.
    EXPECT_TRUE(records[0].get("readOnly")->as_bool());
    EXPECT_FALSE(records[1].get("readOnly")->as_bool());
    EXPECT_EQ(records[511].get("key")->as_string(), "n510");
}

TEST(VorbisCustom, EditsRemoveEverySpellingAndKeepTheRest) {
    media::VorbisContainer c{"v", {{"MY_TAG", "a"}, {"Keep", "k"}, {"my_tag", "b"}, {"odd~name", "kept"}}, {}};
    // The plan uses a third spelling, and both stored ones must go. The call works on the list in
    // memory, so no file is needed.
    ASSERT_TRUE(media::apply_vorbis_custom_edits(c, *json::parse_object(R"({"My_Tag":[]})")));
    ASSERT_EQ(c.comments.size(), 2u);
    EXPECT_EQ(c.comments[0].name, "Keep");
    EXPECT_EQ(c.comments[1].name, "odd~name") << "a stored name outside the writer's rule stays";
    json::Object tooMany;
    // One name more than the limit. The lists are empty, so removals count towards it just like
    // new values.
    for (int i = 0; i < 129; ++i) tooMany.append("n" + std::to_string(i), json::Value(json::Array()));
    EXPECT_EQ(media::apply_vorbis_custom_edits(c, tooMany).error(), "At most 128 custom edits are supported");
}

TEST(VorbisFields, ChangedKeysMoveToTheEndUnderTheirCanonicalName) {
    media::VorbisContainer c{"v", {{"Title", "Old"}, {"x", "1"}, {"TotalTracks", "9"}, {"tracknumber", "1"}}, {}};
    // The edit is found by comparing two tags, so this state has to be taken before anything
    // changes. A key that is equal in both leaves its stored comments alone.
    const generic::Tag before = media::vorbis_tag(c);
    generic::Tag edited = before;
    edited.remove(generic::key("TrackTotal"));
    ASSERT_TRUE(edited.insert_text(generic::key("TrackTotal"), "12"));
    ASSERT_TRUE(media::apply_standard_fields(c, before, edited));
    ASSERT_EQ(c.comments.size(), 4u);
    // An unchanged comment keeps its own spelling and is not rewritten as TITLE.
    EXPECT_EQ(c.comments[0].name, "Title");
    // TotalTracks stood here before; its removal moved tracknumber up by one.
    EXPECT_EQ(c.comments[2].name, "tracknumber");
    EXPECT_EQ(c.comments[3].name, "TRACKTOTAL");
    EXPECT_EQ(c.comments[3].value, "12");

    // The type says PNG but the three bytes are no image, so the size cannot be read from them and
    // the call reports an error.
    generic::Picture bad{"image/png", 3, "", {1, 2, 3}, {}};
    edited.set_pictures({bad});
    EXPECT_EQ(media::apply_standard_fields(c, before, edited).error(), "failed to parse picture");
}

} // namespace
