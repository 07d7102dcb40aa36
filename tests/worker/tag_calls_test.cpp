// The worker side of Tagmason calls: request encoding, reply callbacks and the
// caller stream over an open file.
#include "media/tag_calls.h"

#include "process.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using tonewright::deviceStreamCallback;
using tonewright::DeviceStreamContext;
using tonewright::TagReply;

namespace {

// This is 2 to the power 32. The rows below treat it as the last allowed position: seeking to
// exactly this value succeeds, and one byte further gives -1.
constexpr std::int64_t kGiB4 = 4294967296;
// Largest transfer the rows expect from one read or write call. A request for more moves this many
// bytes and reports that count.
constexpr std::int64_t kMiB = 1048576;

// ---------------------------------------------------------------- caller stream

struct StreamCase {
    // Also becomes the test's name through the lambda at the end of the instantiation, so it may
    // hold only letters, digits and underscores and must be unique in the table.
    const char *name;
    std::int64_t fileSize; // files past a few MiB are made sparse by resize()
    std::int64_t startPosition;
    std::uint32_t operation;
    // Meaning depends on the operation: a signed displacement for a seek, the new length for a
    // set-length. The other rows pass 0.
    std::int64_t offset;
    // A byte count for reads and writes, but the origin of the movement for a seek. Other
    // operations pass 0.
    std::uint64_t lengthOrWhence;
    // What the callback returns: bytes moved, the new position, the length, or 0 for a set-length
    // or flush that worked. Refusals give -1.
    std::int64_t expected;
    // Checked for refusals too, so a rejected call must leave the position where it was.
    std::int64_t positionAfter;
    std::int64_t sizeAfter;
};

// Names the row in test listings (the default prints raw bytes, addresses included).
void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

// Serves both the table and the TEST_F tests below. Those have no parameter, so they must not call
// GetParam().
class WorkerFoundationDeviceStream : public ::testing::TestWithParam<StreamCase> {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so nothing runs without a usable
    // directory.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // A file of `size` bytes: real bytes (i % 251) when small, a hole when large.
    void open(std::int64_t size) {
        // Returns void because the ASSERT macros need a void function. The position afterwards
        // depends on the branch taken, so each test seeks before it calls the callback.
        file_.setFileName(dir_.filePath(QStringLiteral("stream.bin")));
        ASSERT_TRUE(file_.open(QIODevice::ReadWrite | QIODevice::Truncate));
        // The 3 MiB row still gets real bytes, while the rows near 4 GiB take the other branch and
        // need hardly any disk space.
        if (size <= 4 * kMiB) {
            QByteArray bytes(static_cast<qsizetype>(size), '\0');
            // Below offset 251 each byte equals its own offset, which lets the tests compute
            // expected content: offset 90 holds 90. The period does not divide a power of two, so
            // data shifted by 256 bytes or 1 MiB would not look the same.
            for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
            ASSERT_EQ(file_.write(bytes), size);
            // Pushes QFile's buffered bytes to the file before the callback starts working on it.
            ASSERT_TRUE(file_.flush());
        } else {
            ASSERT_TRUE(file_.resize(size));
        }
    }

    // Runs one operation on file_ with a fresh context, the way the library would. The position
    // lives in file_ itself and so carries over from one call to the next.
    std::int64_t call(const tonewright::CancelFlag &cancel, std::uint32_t op, std::int64_t offset,
                      std::uint64_t lengthOrWhence) {
        DeviceStreamContext context{&file_, cancel};
        const bool transfers = op == CALLER_STREAM_READ || op == CALLER_STREAM_WRITE;
        // Only transfers size the buffer from lengthOrWhence, since for a seek that number is not
        // a length. The extra byte keeps data() usable for a zero length. The filler 0x5a is 90,
        // so a write that wrongly went through at offset 20 would show.
        std::vector<std::uint8_t> buffer(transfers ? static_cast<std::size_t>(lengthOrWhence) + 1 : 1, 0x5a);
        return deviceStreamCallback(&context, op, offset, buffer.data(), lengthOrWhence);
    }

    QTemporaryDir dir_;
    QFile file_;
};

TEST_P(WorkerFoundationDeviceStream, Operation) {
    const StreamCase &c = GetParam();
    open(c.fileSize);
    // open() leaves a small file positioned at its end, so the starting position has to be set
    // explicitly.
    ASSERT_TRUE(file_.seek(c.startPosition));
    EXPECT_EQ(call(tonewright::makeCancelFlag(), c.operation, c.offset, c.lengthOrWhence), c.expected);
    EXPECT_EQ(file_.pos(), c.positionAfter);
    EXPECT_EQ(file_.size(), c.sizeAfter);
}

// Two limits behave differently. A transfer over 1 MiB is shortened: asking to write 2 MiB moves 1
// MiB. A read near 4 GiB is shortened too: from 4294967292, a request for 16 bytes returns 4. A
// write that would cross 4 GiB is refused whole: from the same position, 8 bytes give -1 and the
// size stays, while 4 bytes fit exactly. End of file is a result of 0, not an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerFoundationDeviceStream,
    ::testing::Values(
        StreamCase{"SeekFromEndBackTen", 100, 0, CALLER_STREAM_SEEK, -10, CALLER_STREAM_FROM_END, 90, 90, 100},
        StreamCase{"SeekFromStart", 100, 50, CALLER_STREAM_SEEK, 7, CALLER_STREAM_FROM_START, 7, 7, 100},
        StreamCase{"SeekFromCurrent", 100, 50, CALLER_STREAM_SEEK, -20, CALLER_STREAM_FROM_CURRENT, 30, 30, 100},
        StreamCase{"SeekBeforeStartLeavesPosition", 100, 50, CALLER_STREAM_SEEK, -51, CALLER_STREAM_FROM_CURRENT,
                   -1, 50, 100},
        StreamCase{"SeekWithUnknownWhence", 100, 50, CALLER_STREAM_SEEK, 0, 3, -1, 50, 100},
        StreamCase{"SeekToExactlyFourGiB", kGiB4 + 16, 10, CALLER_STREAM_SEEK, kGiB4, CALLER_STREAM_FROM_START,
                   kGiB4, kGiB4, kGiB4 + 16},
        StreamCase{"SeekPastFourGiBLeavesPosition", kGiB4 + 16, 10, CALLER_STREAM_SEEK, kGiB4 + 1,
                   CALLER_STREAM_FROM_START, -1, 10, kGiB4 + 16},
        StreamCase{"SeekFromEndPastFourGiB", kGiB4 + 16, 10, CALLER_STREAM_SEEK, 0, CALLER_STREAM_FROM_END, -1,
                   10, kGiB4 + 16},
        StreamCase{"ReadAtExactlyFourGiBGivesNothing", kGiB4 + 16, kGiB4, CALLER_STREAM_READ, 0, 16, 0, kGiB4,
                   kGiB4 + 16},
        StreamCase{"ReadStopsAtFourGiB", kGiB4 + 16, kGiB4 - 4, CALLER_STREAM_READ, 0, 16, 4, kGiB4,
                   kGiB4 + 16},
        StreamCase{"ReadStopsAtOneMiB", 3 * kMiB, 0, CALLER_STREAM_READ, 0, 3 * kMiB, kMiB, kMiB, 3 * kMiB},
        StreamCase{"ReadAtEndGivesNothing", 100, 100, CALLER_STREAM_READ, 0, 10, 0, 100, 100},
        StreamCase{"WriteStopsAtOneMiB", 0, 0, CALLER_STREAM_WRITE, 0, 2 * kMiB, kMiB, kMiB, kMiB},
        StreamCase{"WriteAcrossFourGiBRefused", kGiB4 - 4, kGiB4 - 4, CALLER_STREAM_WRITE, 0, 8, -1, kGiB4 - 4,
                   kGiB4 - 4},
        StreamCase{"WriteUpToFourGiB", kGiB4 - 4, kGiB4 - 4, CALLER_STREAM_WRITE, 0, 4, 4, kGiB4, kGiB4},
        StreamCase{"Length", 100, 3, CALLER_STREAM_LENGTH, 0, 0, 100, 3, 100},
        StreamCase{"SetLength", 100, 3, CALLER_STREAM_SET_LENGTH, 40, 0, 0, 3, 40},
        StreamCase{"SetLengthPastFourGiB", 100, 3, CALLER_STREAM_SET_LENGTH, kGiB4 + 1, 0, -1, 3, 100},
        StreamCase{"SetNegativeLength", 100, 3, CALLER_STREAM_SET_LENGTH, -1, 0, -1, 3, 100},
        StreamCase{"Flush", 100, 3, CALLER_STREAM_FLUSH, 0, 0, 0, 3, 100},
        StreamCase{"UnknownOperation", 100, 3, 6, 0, 0, -1, 3, 100}),
    [](const ::testing::TestParamInfo<StreamCase> &row) { return std::string(row.param.name); });

// Checks content, where the table checks only counts and positions.
TEST_F(WorkerFoundationDeviceStream, ReadBringsTheFileBytes) {
    open(100);
    ASSERT_TRUE(file_.seek(90));
    // The cancel flag is left empty here, and the read must still work: no flag means no
    // cancellation.
    DeviceStreamContext context{&file_, {}};
    std::uint8_t buffer[16] = {};
    // Sixteen bytes are asked for, but only offsets 90 to 99 remain, so the short count 10 is the
    // correct answer.
    ASSERT_EQ(deviceStreamCallback(&context, CALLER_STREAM_READ, 0, buffer, sizeof buffer), 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(buffer[i], 90 + i);
}

TEST_F(WorkerFoundationDeviceStream, SetCancelFlagRefusesEveryOperationUntouched) {
    open(100);
    ASSERT_TRUE(file_.seek(20));
    const tonewright::CancelFlag cancel = tonewright::makeCancelFlag();
    // Set before the first call, so each operation has to look at the flag before it does its
    // work.
    cancel->store(true);
    const struct {
        std::uint32_t op;
        std::int64_t offset;
        std::uint64_t lengthOrWhence;
    } calls[] = {{CALLER_STREAM_READ, 0, 10},       {CALLER_STREAM_WRITE, 0, 10},
                 {CALLER_STREAM_SEEK, 5, 0},        {CALLER_STREAM_LENGTH, 0, 0},
                 {CALLER_STREAM_SET_LENGTH, 10, 0}, {CALLER_STREAM_FLUSH, 0, 0}};
    // EXPECT rather than ASSERT inside the loop lets one failing operation be reported without
    // hiding the rest.
    for (const auto &c : calls) {
        EXPECT_EQ(call(cancel, c.op, c.offset, c.lengthOrWhence), -1) << "operation " << c.op;
        // Covers the seek to 5 as well: it must be refused before the position moves.
        EXPECT_EQ(file_.pos(), 20);
    }
    // The set-length call asked for 10 bytes, so a size of 100 shows that the file was not cut.
    EXPECT_EQ(file_.size(), 100);
    ASSERT_TRUE(file_.seek(20));
    EXPECT_EQ(file_.read(1), QByteArray(1, static_cast<char>(20))); // the refused write changed nothing
}

// ---------------------------------------------------------------- requests and replies

QJsonObject asObject(const QByteArray &json) { return QJsonDocument::fromJson(json).object(); }

// The encoder may answer in either form, so the test checks the choice by prefix and size, then
// the meaning by converting back.
TEST(WorkerFoundationStructuredRequest, PicksTheShorterFaithfulForm) {
    // Three picture records: GCF's table is shorter than the JSON.
    const QJsonDocument records(asObject(R"({"pictures":[{"type":3,"mime":"image/png"},
        {"type":4,"mime":"image/jpeg"},{"type":5,"mime":"image/png"}],"title":"Song"})"));
    // The yardstick for the choice, and also the exact bytes expected when JSON is demanded.
    const QByteArray compact = records.toJson(QJsonDocument::Compact);
    const QByteArray chosen = tonewright::encodeStructuredRequest(records);
    ASSERT_TRUE(chosen.startsWith("GCF")) << chosen.toStdString();
    EXPECT_LT(chosen.size(), compact.size());
    // What the library receives decodes to exactly the document.
    EXPECT_EQ(QJsonDocument::fromJson(tonewright::convertStructuredData(chosen, TAGMASON_FORMAT_JSON)), records);

    // A tiny object: the GCF header alone outweighs it, so the JSON goes.
    const QJsonDocument tiny(asObject(R"({"a":1})"));
    EXPECT_EQ(tonewright::encodeStructuredRequest(tiny), QByteArray(R"({"a":1})"));
    // Naming the format overrides the choice by size: these records come out as JSON although GCF
    // would be shorter.
    EXPECT_EQ(tonewright::encodeStructuredRequest(records, TAGMASON_FORMAT_JSON), compact);
}

TEST(WorkerFoundationStructuredRequest, RefusedConversionGivesEmptyRequest) {
    // Past the converter's input limit.
    const QJsonDocument huge(QJsonObject{
        {QStringLiteral("text"), QString(static_cast<qsizetype>(TAGMASON_MAX_STRUCTURED_BYTES), QLatin1Char('a'))}});
    // An empty request is the only sign of refusal here, so a caller has to test for it before
    // sending.
    EXPECT_TRUE(tonewright::encodeStructuredRequest(huge).isEmpty());
}

// Plays the library's part: hands a callback raw pointers with explicit lengths. A null output
// becomes a null pointer, which needs the isNull() test because constData() never returns null,
// even for a null array.
void deliver(tagmason_reply_callback callback, const QByteArray &reply, const QByteArray &output,
             void *context) {
    callback(reinterpret_cast<const std::uint8_t *>(reply.constData()), static_cast<std::uint64_t>(reply.size()),
             output.isNull() ? nullptr : reinterpret_cast<const std::uint8_t *>(output.constData()),
             static_cast<std::uint64_t>(output.size()), context);
}

// Each row: reply bytes and the object every callback must make of it.
struct ReplyCase {
    const char *name;
    QByteArray reply;
    // Left as {} this is a null array, meaning that the library passed no output bytes at all.
    QByteArray output;
    bool ok;
    const char *message; // replyFailureMessage of the result
};

// Names the row in test listings (the default prints raw bytes, addresses included).
void PrintTo(const ReplyCase &c, std::ostream *os) { *os << c.name; }

class WorkerFoundationReplyCallbacks : public ::testing::TestWithParam<ReplyCase> {};

// Sends one reply through all three callbacks and requires the same result in each destination
// type. The destinations start with a "stale" entry, so a callback that merged into old content
// instead of replacing it would fail.
TEST_P(WorkerFoundationReplyCallbacks, AllThreeAgree) {
    const ReplyCase &c = GetParam();
    QJsonObject object{{QStringLiteral("stale"), true}};
    deliver(&tonewright::receiveJsonObject, c.reply, c.output, &object);
    TagReply tagReply{QJsonObject{{QStringLiteral("stale"), true}}, QByteArray("stale")};
    deliver(&tonewright::receiveJsonAndBytes, c.reply, c.output, &tagReply);
    QVariantMap map{{QStringLiteral("stale"), true}};
    deliver(&tonewright::receiveVariantMap, c.reply, c.output, &map);

    EXPECT_FALSE(object.contains(QStringLiteral("stale")));
    EXPECT_EQ(tagReply.reply, object);
    EXPECT_EQ(map, object.toVariantMap());
    // Output is kept even when the reply is unusable: the NotAnObject row still expects "tag".
    // Without output, the old bytes must be cleared.
    EXPECT_EQ(tagReply.bytes, c.output.isNull() ? QByteArray() : c.output);
    EXPECT_EQ(tonewright::replySucceeded(object), c.ok);
    EXPECT_EQ(tonewright::replySucceeded(map), c.ok);
    // The message is compared only for failures; the empty text in the Success row is never looked
    // at.
    if (!c.ok) {
        EXPECT_EQ(tonewright::replyFailureMessage(object).toStdString(), c.message);
        EXPECT_EQ(tonewright::replyFailureMessage(map).toStdString(), c.message);
    }
}

// Only a boolean true counts as success, so the string "true" fails. An error text is passed on as
// it is, and an empty one is replaced by the general sentence. The Success output has a zero byte
// in the middle and an explicit length of 3, so a copy that stopped at zero would lose its end.
INSTANTIATE_TEST_SUITE_P(
    Replies, WorkerFoundationReplyCallbacks,
    ::testing::Values(
        ReplyCase{"Success", R"({"ok":true,"n":1})", QByteArray("\x01\x00\x02", 3), true, ""},
        ReplyCase{"ErrorReply", R"({"ok":false,"error":"Lyrics validation failed"})", {}, false,
                  "Lyrics validation failed"},
        ReplyCase{"OkNotABoolean", R"({"ok":"true"})", {}, false, "The tag library gave no usable reply."},
        ReplyCase{"NotAnObject", R"([{"ok":true}])", QByteArray("tag"), false,
                  "The tag library gave no usable reply."},
        ReplyCase{"NotJson", "{\"ok\":tr", {}, false, "The tag library gave no usable reply."},
        ReplyCase{"EmptyErrorText", R"({"ok":false,"error":""})", {}, false,
                  "The tag library gave no usable reply."}),
    [](const ::testing::TestParamInfo<ReplyCase> &row) { return std::string(row.param.name); });

TEST(WorkerFoundationReplyCallbacks, NoReplyAtAllIsAFailureWithASentence) {
    // The state when a callback never ran: the object is empty, and a missing "ok" must count as
    // failure.
    const TagReply never;
    EXPECT_FALSE(tonewright::replySucceeded(never.reply));
    EXPECT_EQ(tonewright::replyFailureMessage(never.reply), QStringLiteral("The tag library gave no usable reply."));
}

// ---------------------------------------------------------------- wrapped calls

TEST(WorkerFoundationTagCalls, SecondaryReviewNeverSendsTheDigestMarkers) {
    const QVariantMap plan{{QStringLiteral("__id3v1"), QVariantMap{{QStringLiteral("action"), QStringLiteral("remove")}}},
                           {QStringLiteral("__id3v1Expected"), QStringLiteral("ab")},
                           {QStringLiteral("__id3Expected"), QStringLiteral("cd")}};
    const QByteArray request = tonewright::secondaryTagReviewRequest(plan);
    // The request may be GCF or JSON depending on size, so it is converted to JSON before its keys
    // are read.
    const QJsonObject sent = asObject(tonewright::convertStructuredData(request, TAGMASON_FORMAT_JSON));
    EXPECT_EQ(sent.keys(), QStringList{QStringLiteral("__id3v1")});
    EXPECT_EQ(plan.size(), 3); // the caller's plan is untouched
}

TEST(WorkerFoundationTagCalls, Id3v1TailReportThroughTheEntry) {
    QByteArray tail("TAG");
    tail.append(QByteArray("Title").leftJustified(30, '\0'));
    // Zeros for artist, album, year and comment. With the marker, the title and the final genre
    // byte that makes 3 + 30 + 94 + 1 = 128, the fixed size of an ID3v1 tag.
    tail.append(QByteArray(30 + 30 + 4 + 30, '\0'));
    tail.append('\xff');
    ASSERT_EQ(tail.size(), 128);
    const TagReply reply = tonewright::readId3v1Tail(tail);
    EXPECT_TRUE(tonewright::replySucceeded(reply.reply)) << QJsonDocument(reply.reply).toJson().toStdString();
    EXPECT_TRUE(QJsonDocument(reply.reply).toJson(QJsonDocument::Compact).contains("Title"));

    // One byte over the fixed size must be refused, with a message to show.
    const TagReply tooLong = tonewright::readId3v1Tail(QByteArray(129, 'x'));
    EXPECT_FALSE(tonewright::replySucceeded(tooLong.reply));
    EXPECT_FALSE(tonewright::replyFailureMessage(tooLong.reply).isEmpty());
}

TEST(WorkerFoundationTagCalls, InspectionOfAnUnopenedDeviceNamesTheDeviceError) {
    QTemporaryDir dir;
    QFile closed(dir.filePath(QStringLiteral("missing.flac")));
    const QJsonObject reply = tonewright::inspectMediaFile(closed, std::nullopt, {});
    // The reply carries the device's own error and no "ok" key, so code that reads "ok" directly
    // has to allow for its absence.
    EXPECT_FALSE(reply.contains(QStringLiteral("ok")));
    EXPECT_EQ(reply.value(QStringLiteral("error")).toString(), closed.errorString());
}

// A short WMA made by ffmpeg, judged by ffprobe after the adapter wrote it.
class WorkerFoundationMediaInspection : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("song.wma")).toStdString();
        const auto made = lyrotest::runProcess(
            "/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.3", "-metadata",
                       "title=Ghost", "-y", path_});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }

    // Reads the title with a separate program, so the check does not depend on the code under
    // test. The output options drop section wrappers and key names, leaving the title and a
    // newline. Callers close their QFile first.
    std::string probedTitle() {
        const auto probe = lyrotest::runProcess("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format_tags=title",
                                                            "-of", "default=nw=1:nk=1", path_});
        return probe.out;
    }

    QTemporaryDir dir_;
    std::string path_;
};

TEST_F(WorkerFoundationMediaInspection, DescribesWithoutTouchingAndEditsThroughTheStream) {
    QFile file(QString::fromStdString(path_));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 size = file.size();
    // No edit map means a pure inspection, even though the file is open for writing.
    const QJsonObject described = tonewright::inspectMediaFile(file, std::nullopt, tonewright::makeCancelFlag());
    ASSERT_TRUE(tonewright::replySucceeded(described)) << QJsonDocument(described).toJson().toStdString();
    EXPECT_EQ(described.value(QStringLiteral("fields")).toObject().value(QStringLiteral("title")),
              QStringLiteral("Ghost"));
    EXPECT_EQ(file.size(), size);

    const QJsonObject edited =
        tonewright::inspectMediaFile(file, QVariantMap{{QStringLiteral("title"), QStringLiteral("Renamed")}}, {});
    ASSERT_TRUE(tonewright::replySucceeded(edited)) << QJsonDocument(edited).toJson().toStdString();
    // Closing flushes anything QFile still buffers, so ffprobe sees the finished file.
    file.close();
    EXPECT_EQ(probedTitle(), "Renamed\n");
}

TEST_F(WorkerFoundationMediaInspection, CancelledCallFailsWithASentenceAndWritesNothing) {
    QFile file(QString::fromStdString(path_));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const tonewright::CancelFlag cancel = tonewright::makeCancelFlag();
    // The flag is set before the call and the file is writable, so only the cancellation stands
    // between the edit and the disk.
    cancel->store(true);
    const QJsonObject reply =
        tonewright::inspectMediaFile(file, QVariantMap{{QStringLiteral("title"), QStringLiteral("Renamed")}}, cancel);
    EXPECT_FALSE(tonewright::replySucceeded(reply));
    EXPECT_FALSE(reply.value(QStringLiteral("error")).toString().isEmpty());
    file.close();
    EXPECT_EQ(probedTitle(), "Ghost\n");
}

} // namespace
