/*
 * Runs the media entry over streams held in memory that log each callback, then judges the reply
 * text, the logged calls and the bytes left behind. The tests go from the choice of container by
 * signature, through the stream calls made before dispatch and how they fail, to describing and
 * editing whole files. Each test builds its own stream and shares no state, so they may run in any
 * order. The module container test works on real files on disk and needs ffmpeg and ffprobe.
 */
#include "adapter_call.h"
#include "dsd_files.h"
#include "core/json.h"
#include "id3_bytes.h"
#include "adapter/media.h"
#include "media_fixtures.h"
#include "memory_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using lyrotest::callAdapter;
using lyrotest::mpegFrames;
using lyrotest::MemoryStream;
using lyrotest::StreamCall;
using stream::Op;
using Bytes = std::vector<std::uint8_t>;

// The caller must ask for a size no smaller than the prefix, since the copy does not check the end
// of the buffer. Spaces fill the rest, so no other marker appears at offset 12 by accident.
Bytes withPrefix(std::string_view head, std::size_t size) {
    Bytes b(size, 0x20);
    std::copy(head.begin(), head.end(), b.begin());
    return b;
}

// The classifier is tested alone here, without a stream. Several rows are near misses, which show
// that the whole marker, its case and its position count.
TEST(MediaSniff, SixteenBytePrefixesChooseTheContainer) {
    using media::Container;
    const Bytes asf = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    Bytes asfOneOff = asf;
    // Only the sixteenth byte changes, from 0x6C to 0x6D, so a comparison that stopped one byte
    // early would still take this for ASF.
    asfOneOff[15] ^= 1;
    Bytes frm8Dsd = withPrefix("FRM8", 16);
    // FRM8 takes four bytes and its 64-bit size eight, so the form type starts at offset 12 and
    // just fits in the sixteen bytes.
    std::copy_n("DSD ", 4, frm8Dsd.begin() + 12);
    Bytes frm8Other = withPrefix("FRM8", 16);
    std::copy_n("DST ", 4, frm8Other.begin() + 12);
    Bytes dsdFrm8 = withPrefix("DSD ", 16); // DSF wins over the DSDIFF test
    std::copy_n("DSD ", 4, dsdFrm8.begin() + 12);
    struct Case {
        const char *name;
        Bytes prefix;
        Container expected;
    } cases[] = {
        {"ASF header object", asf, Container::Asf},
        {"ASF identifier one bit off", asfOneOff, Container::Generic},
        {"caff", withPrefix("caff", 16), Container::Caf},
        {"DSD with space", withPrefix("DSD ", 16), Container::Dsf},
        {"DSD at 0 and 12", dsdFrm8, Container::Dsf},
        {"FRM8 with DSD at 12", frm8Dsd, Container::Dff},
        {"FRM8 with DST at 12", frm8Other, Container::Generic},
        {"tBaK", withPrefix("tBaK", 16), Container::Tak},
        {"case matters", withPrefix("CAFF", 16), Container::Generic},
        {"RIFF", withPrefix("RIFF", 16), Container::Generic},
    };
    for (const auto &c : cases) {
        // A new zeroed signature for each case keeps bytes of the previous prefix out of this one.
        // The prefix must not be longer than the signature it is copied into.
        media::Signature s{};
        std::copy(c.prefix.begin(), c.prefix.end(), s.begin());
        EXPECT_EQ(media::classify_signature(s), c.expected) << c.name;
    }
    // No signature is what a stream too short to sniff amounts to, and it must lead to the tag
    // reader and not to an error of its own.
    EXPECT_EQ(media::classify_signature(std::nullopt), Container::Generic);
}

TEST(MediaSniff, UnrecognisedAndShortStreamsFallToTheTagReader) {
    // At 64 bytes the sniff can read its full sixteen, so this row fails because of the form type
    // and not because the stream is short.
    Bytes frm8Other = withPrefix("FRM8", 64);
    struct Case {
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"10 bytes", Bytes(10, 0x41)},
        {"empty", {}},
        {"FRM8 without DSD", frm8Other},
        {"ID3 header with nothing behind it", id3test::tag(4, {}, 0)},
    };
    for (const auto &c : cases) {
        // A malformed plan is never decoded for a file the reader cannot read.
        for (std::optional<std::string_view> edit : {std::optional<std::string_view>(), std::optional<std::string_view>("{")}) {
            // Each pass gets its own stream, so the comparison with the original bytes below
            // covers this one call, with or without an edit.
            MemoryStream m(c.bytes);
            auto r = callAdapter(m, edit);
            EXPECT_EQ(lyrotest::replyError(r.reply), "failed to parse file") << c.name;
            EXPECT_EQ(r.calls, 1);
            EXPECT_EQ(m.data, c.bytes);
        }
    }
}

// Pins the opening sequence of length, seek to 0, read of 16, seek to 0. Host callbacks see
// exactly these calls, so a change here changes what a host has to serve.
TEST(MediaAdapter, StreamOrderBeforeDispatch) {
    // The leading byte 3 marks the frame text as UTF-8 in ID3v2.4, and the text is the single
    // letter x that the last check looks for.
    Bytes file = id3test::cat({id3test::tag(4, id3test::frame("TIT2", id3test::cat({id3test::B({3}), id3test::S("x")}))),
                               mpegFrames()});
    MemoryStream m(file);
    auto r = callAdapter(m);
    ASSERT_EQ(r.calls, 1);
    // Guards the indexing below. The count is a minimum because the tag reader goes on to make
    // calls of its own, which this test does not pin.
    ASSERT_GE(m.calls.size(), 4u);
    EXPECT_EQ(m.calls[0].op, CALLER_STREAM_LENGTH);
    EXPECT_EQ(m.calls[1].op, CALLER_STREAM_SEEK);
    EXPECT_EQ(m.calls[1].offset, 0);
    EXPECT_EQ(m.calls[1].lengthOrWhence, 0u);
    EXPECT_EQ(m.calls[2].op, CALLER_STREAM_READ);
    EXPECT_EQ(m.calls[2].lengthOrWhence, 16u);
    // The sniff has moved the position to 16, so without this second seek the reader would start
    // past the ID3 header.
    EXPECT_EQ(m.calls[3].op, CALLER_STREAM_SEEK);
    EXPECT_EQ(m.calls[3].offset, 0);
    // Describe only: nothing written, no length set, no flush.
    EXPECT_EQ(m.count(Op::Write), 0u);
    EXPECT_EQ(m.count(Op::SetLength), 0u);
    EXPECT_EQ(m.count(Op::Flush), 0u);
    EXPECT_EQ(m.data, file);
    EXPECT_EQ(r.output, nullptr);
    EXPECT_EQ(r.outputLen, 0u);
    EXPECT_EQ(lyrotest::replyObject(r.reply).find("fields")->get("title")->as_string(), "x");
}

TEST(MediaAdapter, HostThatServesOnlyReadSeekAndLengthDescribes) {
    Bytes file = id3test::cat({id3test::tag(3, id3test::frame("TPE1", id3test::cat({id3test::B({0}), id3test::S("a")}), 3)),
                               mpegFrames()});
    MemoryStream m(file);
    // A host may answer a read with fewer bytes than asked. At five bytes a call the sniff needs
    // four reads, 5 + 5 + 5 + 1, and must join them.
    m.maxReadPerCall = 5;
    // A fault of -1 refuses the operation and 0 lets it go through. A describe must therefore
    // succeed without ever depending on a write, a new length or a flush.
    m.fault = [](const StreamCall &c) -> std::int64_t {
        return c.op == CALLER_STREAM_WRITE || c.op == CALLER_STREAM_SET_LENGTH || c.op == CALLER_STREAM_FLUSH ? -1 : 0;
    };
    auto r = callAdapter(m);
    EXPECT_EQ(lyrotest::replyObject(r.reply).find("fields")->get("artist")->as_string(), "a") << r.reply;
}

TEST(MediaAdapter, LengthLimitIsCheckedBeforeAnyRead) {
    // The first length is 4 GiB plus one byte and the second is the largest signed 64-bit value.
    // Both stay positive after the cast, so neither can be mistaken for a negative failure answer.
    for (std::uint64_t length : {4294967297ULL, 9223372036854775807ULL}) {
        struct Host {
            std::uint64_t length;
            std::vector<std::uint32_t> ops;
        } host{length, {}};
        // A lambda without captures converts to the plain function pointer the entry takes, so its
        // state has to travel through the self pointer.
        auto cb = [](void *self, std::uint32_t op, std::int64_t, std::uint8_t *, std::uint64_t) -> std::int64_t {
            auto *h = static_cast<Host *>(self);
            h->ops.push_back(op);
            return op == CALLER_STREAM_LENGTH ? static_cast<std::int64_t>(h->length) : 0;
        };
        auto r = callAdapter(cb, &host, std::nullopt);
        EXPECT_EQ(lyrotest::replyError(r.reply), "Audio stream exceeds 4 GiB");
        // Comparing the whole list proves that the length query was the only call, with no seek or
        // read after the refusal.
        EXPECT_EQ(host.ops, std::vector<std::uint32_t>{CALLER_STREAM_LENGTH});
    }

    // Exactly 4 GiB passes the length check: the seek and the sniff follow.
    struct Exact {
        std::vector<std::uint32_t> ops;
    } exact;
    auto cb = [](void *self, std::uint32_t op, std::int64_t, std::uint8_t *, std::uint64_t) -> std::int64_t {
        static_cast<Exact *>(self)->ops.push_back(op);
        // This is 2 to the power 32, the largest length accepted. The error expected below is the
        // parse error, not the limit message.
        if (op == CALLER_STREAM_LENGTH) return 4294967296LL;
        return 0; // reads meet the end at once
    };
    auto r = callAdapter(cb, &exact, std::nullopt);
    EXPECT_EQ(lyrotest::replyError(r.reply), "failed to parse file");
    ASSERT_GE(exact.ops.size(), 3u);
    EXPECT_EQ(exact.ops[1], CALLER_STREAM_SEEK);
    EXPECT_EQ(exact.ops[2], CALLER_STREAM_READ);
}

// Each row makes one step of the opening sequence fail. The call total equals the position of that
// step, which proves that nothing more is asked of the stream after a negative answer.
TEST(MediaAdapter, NegativeAnswersEndTheCallWithTheStreamMessage) {
    const std::string cancelled = "Caller stream operation failed or was cancelled";
    struct Case {
        const char *name;
        std::uint32_t op;
        int nth; // fail the nth call of that operation (from 1)
        std::size_t callsAfter; // calls the library makes in all
    } cases[] = {
        {"length", CALLER_STREAM_LENGTH, 1, 1},
        {"first seek", CALLER_STREAM_SEEK, 1, 2},
        {"sniff read", CALLER_STREAM_READ, 1, 3},
        {"second seek", CALLER_STREAM_SEEK, 2, 4},
    };
    Bytes file = id3test::cat({id3test::tag(4, {}, 16), mpegFrames()});
    for (const auto &c : cases) {
        MemoryStream m(file);
        int seen = 0;
        m.fault = [&](const StreamCall &call) -> std::int64_t {
            // The counter moves only when the operation matches, because && stops early otherwise.
            // For the second seek the calls are length, seek, read, seek: the fourth call is the
            // second match, so it fails and the total is 4.
            return call.op == c.op && ++seen == c.nth ? -1 : 0;
        };
        auto r = callAdapter(m);
        EXPECT_EQ(lyrotest::replyError(r.reply), cancelled) << c.name;
        EXPECT_EQ(m.calls.size(), c.callsAfter) << c.name;
    }
}

TEST(MediaAdapter, FrameChecksAndNullCallbacks) {
    MemoryStream m(mpegFrames());
    int replies = 0;
    auto count = [](const std::uint8_t *, std::uint64_t, const std::uint8_t *, std::uint64_t, void *c) {
        ++*static_cast<int *>(c);
    };
    // Without a stream callback there is nothing to read, and without a reply callback nobody to
    // answer. Both calls must return with no reply and no stream use.
    tagmason_media_adapter(nullptr, &m, nullptr, 0, count, &replies);
    tagmason_media_adapter(&MemoryStream::callback, &m, nullptr, 0, nullptr, &replies);
    EXPECT_EQ(replies, 0);
    EXPECT_TRUE(m.calls.empty());

    lyrotest::AdapterReply r;
    // A null edit pointer with a length of 1 is a contradictory span. It is refused through the
    // reply callback before the stream is touched.
    tagmason_media_adapter(&MemoryStream::callback, &m, nullptr, 1, &lyrotest::catchAdapterReply, &r);
    EXPECT_EQ(r.reply, R"({"ok":false,"error":"Invalid edit span"})");
    EXPECT_TRUE(m.calls.empty());
    // One byte more than 32 MiB (33,554,432). The same stream serves the whole test, so its empty
    // call log also covers the calls above.
    std::string big(33554433, ' ');
    r = callAdapter(m, big);
    EXPECT_EQ(r.reply, R"({"ok":false,"error":"Invalid edit span"})");
    EXPECT_TRUE(m.calls.empty());
}

TEST(MediaErrors, ParseAndWriteTextsNameTheKindOnly) {
    EXPECT_EQ(media::format_parse_error(std::nullopt), "failed to parse file");
    EXPECT_EQ(media::format_parse_error(generic::FileKind::Wav), "failed to parse Wav file");
    EXPECT_EQ(media::format_write_error(std::nullopt), "failed to write to file");
    EXPECT_EQ(media::format_write_error(generic::FileKind::Aiff), "failed to write Aiff file");
    // A failure that carries its own text is passed on word for word, and the Mpeg kind stored
    // beside it does not show in the result.
    EXPECT_EQ(media::format_write_error(generic::Failure{generic::FileKind::Mpeg, "Read-only stream"}),
              "Read-only stream");
}

} // namespace

namespace {

// Containers with a module of their own are reached through the C entry: an
// ffmpeg file of each is described, then edited, and ffprobe reads the edit.
TEST(MediaDispatch, ModuleContainersDescribeAndEditThroughTheEntry) {
    struct Case {
        const char *name;
        std::vector<std::string> codec;
    };
    const Case cases[] = {
        {"song.caf", {"-c:a", "pcm_s16be"}},
        {"song.wma", {"-c:a", "wmav2"}},
    };
    lyrotest::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> extra = c.codec;
        // The old title makes the later check meaningful: New can only come from the edit, not
        // from the encoder.
        extra.insert(extra.end(), {"-metadata", "title=Old"});
        const auto path = lyrotest::makeAudio(dir / c.name, extra);
        // Taken before the edit and compared after it, so an edit that moved or damaged the audio
        // data would show even if the tags read back well.
        const std::string md5 = lyrotest::audioMd5(path);

        auto described = lyrotest::callAdapterOnFile(path);
        ASSERT_EQ(described.calls, 1);
        json::Object report = lyrotest::replyObject(described.reply);
        ASSERT_NE(report.find("fields"), nullptr) << described.reply;
        EXPECT_EQ(report.find("fields")->as_object().find("title")->as_string(), "Old");

        auto edited = lyrotest::callAdapterOnFile(path, R"({"title":"New"})");
        ASSERT_EQ(edited.calls, 1);
        EXPECT_EQ(lyrotest::replyObject(edited.reply).find("ok")->as_bool(), true) << edited.reply;
        EXPECT_EQ(lyrotest::probeTag(path, "title"), "New");
        EXPECT_EQ(lyrotest::audioMd5(path), md5);
    }
}

} // namespace

namespace {

// DSF and DSDIFF files built in memory reach their modules through the entry:
// a title edit comes back in the reply and in a fresh describe.
TEST(MediaDispatch, DsdContainersThroughTheEntry) {
    lyrotest::DffSpec dff;
    // The DSDIFF file starts with a title, so here the edit has to replace a value and not merely
    // add one.
    dff.title = "Native";
    const std::pair<const char *, Bytes> cases[] = {
        {"DSF", lyrotest::buildDsf()},
        {"DSDIFF", lyrotest::buildDff(dff)},
    };
    for (const auto &[name, file] : cases) {
        SCOPED_TRACE(name);
        MemoryStream m(file);
        auto edited = callAdapter(m, R"({"title":"Hello"})");
        ASSERT_EQ(edited.calls, 1);
        json::Object reply = lyrotest::replyObject(edited.reply);
        ASSERT_NE(reply.find("fields"), nullptr) << edited.reply;
        EXPECT_EQ(reply.find("fields")->as_object().find("title")->as_string(), "Hello");
        EXPECT_NE(m.data, file);

        // The same stream is described again after the edit. The whole objects must match, so the
        // edit reply has to report what is really stored in the edited bytes.
        auto again = callAdapter(m);
        EXPECT_EQ(lyrotest::replyObject(again.reply), reply);
    }
}

} // namespace
