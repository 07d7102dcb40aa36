// The batch write against real files: the rows of written, failed and
// cancelled files, judged by ffprobe, ffmpeg's audio md5 and sha256sum, and a
// session helper killed at random moments of its writes.
#include "batch_fixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>

#include <csignal>
#include <future>
#include <random>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace batchtest;
using tonewright::applyBatch;
using tonewright::BatchResult;

namespace {

// The two sets differ in their first flag alone, so any difference between results comes from the
// backup.
const tonewright::WriteOptions kNoBackup{false, false, true, true};
const tonewright::WriteOptions kBackup{true, false, true, true};

// Runs the review whose entries applyBatch takes as its input. The cancel flag is fresh and never
// set.
BatchResult reviewed(const QStringList &paths, const QVariantMap &operations = genreRock()) {
    return tonewright::reviewBatch(paths, operations, {}, tonewright::makeCancelFlag());
}

// A name ending in .mp3 gives an MP3 and any other name a FLAC. The name may contain a subfolder,
// as in originals/song0.mp3.
fs::path makeFile(const lyrotest::TempDir &dir, const std::string &name) {
    return name.ends_with(".mp3") ? makeMp3(dir / name) : makeFlac(dir / name);
}

TEST(BatchApply, ReadyBlockedReadyGivesThreeResults) {
    lyrotest::TempDir dir;
    const fs::path a = makeMp3(dir / "a.mp3"), c = makeFlac(dir / "c.flac");
    // The relative path is one the review does not pass. It sits between two good files, so a
    // result stored at the wrong index would show.
    const BatchResult review = reviewed({qpath(a), QStringLiteral("relative.mp3"), qpath(c)});
    ASSERT_EQ(review.entries.size(), 3);
    ASSERT_TRUE(review.entries[0].ready && !review.entries[1].ready && review.entries[2].ready);

    const BatchResult result = applyBatch(review.entries, kNoBackup, tonewright::makeCancelFlag());
    EXPECT_TRUE(result.error.isEmpty());
    ASSERT_EQ(result.entries.size(), 3);
    // Entries and file results run in parallel: index i in both belongs to the same file, and a
    // skipped file still takes up its place.
    ASSERT_EQ(result.fileResults.size(), 3);
    EXPECT_TRUE(result.fileResults[0].ok);
    EXPECT_TRUE(result.fileResults[2].ok);
    const tonewright::FileResult &middle = result.fileResults[1];
    // A file that was not ready is passed over: its result stays blank and its row keeps what the
    // review wrote there.
    EXPECT_FALSE(middle.ok || middle.written || middle.cancelled);
    EXPECT_TRUE(middle.message.isEmpty() && middle.backupPath.isEmpty() && middle.file.path.isEmpty());
    EXPECT_EQ(result.entries[1].row, review.entries[1].row);
    // After the write no entry is ready, not even those just written.
    for (const tonewright::BatchEntry &entry : result.entries) EXPECT_FALSE(entry.ready);
}

struct WriteCase {
    const char *name;
    const char *file;
    bool backup;
};

// Google Test finds this overload by the argument's type and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

class BatchApplyWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(BatchApplyWrite, RowAndFileAgree) {
    const WriteCase &c = GetParam();
    lyrotest::TempDir dir;
    const fs::path file = makeFile(dir, c.file);
    // The checksum, the audio digest and the folder listing are all taken before the write, as the
    // later checks compare against them.
    const std::string sum = sha256sum(file);
    const std::string audio = lyrotest::audioMd5(file);
    const auto names = listing(dir.path());

    const BatchResult result = applyBatch(reviewed(qpaths({file})).entries, c.backup ? kBackup : kNoBackup,
                                          tonewright::makeCancelFlag());
    ASSERT_EQ(result.entries.size(), 1);
    const QVariantMap &row = result.entries[0].row;
    const QString backup = row.value("backupPath").toString();
    EXPECT_EQ(row.value("status").toString(), "Written");
    EXPECT_EQ(row.value("message").toString(), c.backup ? "Original backup retained." : "Metadata verified.");
    // Compared as a QVariant, so a row without the key fails here instead of passing as a
    // converted default.
    EXPECT_EQ(row.value("committed"), QVariant(true));
    EXPECT_EQ(backup.isEmpty(), !c.backup);
    EXPECT_EQ(result.fileResults[0].backupPath, backup);
    EXPECT_EQ(lyrotest::probeTag(file, "genre"), "Rock");
    // The tag must change while the digest of the audio stays the same, so a write that damaged
    // the sound would fail even with the right genre.
    EXPECT_EQ(lyrotest::audioMd5(file), audio);
    auto expected = names;
    // The backup must hold the original bytes. Its name is taken from the row and added to the
    // names expected, so the listing below still catches any other file left behind.
    if (c.backup) {
        EXPECT_EQ(sha256sum(backup.toStdString()), sum);
        expected.insert(fs::path(backup.toStdString()).filename().string());
    }
    EXPECT_EQ(listing(dir.path()), expected);
}

// Both formats with and without a backup. The names become part of the test names, so they may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BatchApply, BatchApplyWrite,
                         ::testing::Values(WriteCase{"Mp3NoBackup", "a.mp3", false},
                                           WriteCase{"FlacNoBackup", "a.flac", false},
                                           WriteCase{"Mp3Backup", "a.mp3", true},
                                           WriteCase{"FlacBackup", "a.flac", true}),
                         [](const auto &param) { return std::string(param.param.name); });

// ---------------------------------------------------------------- refused files

enum class Spoiler { ChangedSinceReview, LockHeld };

struct FailCase {
    const char *name;
    const char *file;
    Spoiler spoiler;
    QString message; // empty: whatever the save said, as long as it said something
};

void PrintTo(const FailCase &c, std::ostream *os) { *os << c.name; }

class BatchApplyFail : public ::testing::TestWithParam<FailCase> {};

// Changes one audio byte in place: same size, different identity.
void flipByteNearTheEnd(const fs::path &file) {
    // The file must be at least 300 bytes long, since the subtraction is unsigned. XOR with a
    // value other than zero is certain to change the byte.
    lyrotest::Bytes bytes = lyrotest::readFile(file);
    bytes[bytes.size() - 300] ^= 0x55;
    lyrotest::writeFile(file, bytes);
}

TEST_P(BatchApplyFail, FileStaysAsItWas) {
    const FailCase &c = GetParam();
    lyrotest::TempDir dir;
    const fs::path file = makeFile(dir, c.file);
    const BatchResult review = reviewed(qpaths({file}));
    // The file has to pass the review first, so that the failure below can only come from the
    // spoiler. value(0) gives a default entry for an empty list, where an index would be out of
    // range.
    ASSERT_TRUE(review.entries.value(0).ready);

    // Declared outside the condition so that a lock taken below is held until the test ends.
    // Constructing it does not lock anything yet.
    QLockFile lock(qpath(file) + ".tonewright.lock");
    // The change comes after the review and before the write, which is the gap this case is about.
    if (c.spoiler == Spoiler::ChangedSinceReview) flipByteNearTheEnd(file);
    if (c.spoiler == Spoiler::LockHeld) {
        ASSERT_TRUE(lock.tryLock(0));
    }
    // Taken after the spoiler, so the listing already holds the lock file and the checksum already
    // covers the flipped byte.
    const std::string sum = sha256sum(file);
    const auto names = listing(dir.path());

    // The same reviewed entries are tried twice. With a backup asked for, the unchanged listing
    // also shows that a refused write leaves no backup behind.
    for (const auto &options : {kNoBackup, kBackup}) {
        const BatchResult result = applyBatch(review.entries, options, tonewright::makeCancelFlag());
        const QVariantMap &row = result.entries.value(0).row;
        EXPECT_EQ(row.value("status").toString(), "Failed");
        EXPECT_EQ(row.value("message").toString(), result.fileResults.value(0).message);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(row.value("message").toString(), c.message);
        }
        EXPECT_FALSE(row.value("message").toString().isEmpty());
        // A failed row has the key and says false, unlike the row of a file never reached, which
        // lacks it.
        EXPECT_EQ(row.value("committed"), QVariant(false));
        EXPECT_EQ(row.value("backupPath").toString(), "");
        EXPECT_EQ(sha256sum(file), sum);
        EXPECT_EQ(listing(dir.path()), names);
    }
}

// The lock message differs between MP3 and FLAC, so each is pinned separately. The changed files
// leave theirs empty and only require that the row says something.
INSTANTIATE_TEST_SUITE_P(
    BatchApply, BatchApplyFail,
    ::testing::Values(FailCase{"Mp3ChangedSinceReview", "a.mp3", Spoiler::ChangedSinceReview, {}},
                      FailCase{"FlacChangedSinceReview", "a.flac", Spoiler::ChangedSinceReview, {}},
                      FailCase{"Mp3LockHeld", "a.mp3", Spoiler::LockHeld,
                               "Another Tonewright writer owns this file. Try again after it finishes."},
                      FailCase{"FlacLockHeld", "a.flac", Spoiler::LockHeld, "Another Tonewright writer holds this file."}),
    [](const auto &param) { return std::string(param.param.name); });

// ---------------------------------------------------------------- cancels

struct CancelCase {
    const char *name;
    const char *second;  // the file being written when the cancel lands
    const char *pattern; // what the held ffprobe waits on: that file's inspection before its commit
};

void PrintTo(const CancelCase &c, std::ostream *os) { *os << c.name; }

class BatchApplyCancel : public ::testing::TestWithParam<CancelCase> {};

// A file the batch never got to has neither key, which tells it apart from one that was started
// and then cancelled and so says committed is false.
void expectNotWritten(const QVariantMap &row) {
    EXPECT_EQ(rowText(row), "Not written | Cancelled before this file.");
    EXPECT_FALSE(row.contains("backupPath"));
    EXPECT_FALSE(row.contains("committed"));
}

TEST_P(BatchApplyCancel, DuringTheSecondOfFour) {
    const CancelCase &c = GetParam();
    lyrotest::TempDir dir;
    const std::vector<fs::path> files{makeMp3(dir / "s1.mp3"), makeFile(dir, c.second), makeMp3(dir / "s3.mp3"),
                                      makeFlac(dir / "s4.flac")};
    const BatchResult review = reviewed(qpaths({files[0], files[1], files[2], files[3]}));
    std::vector<std::string> sums;
    // The checksums are kept in file order, so index i later compares a file with its own old
    // bytes.
    for (const fs::path &f : files) sums.push_back(sha256sum(f));
    const auto names = listing(dir.path());

    HeldProbe probe(dir, c.pattern);
    // Armed only after the review, so the probe is held during the write and not while the files
    // are being reviewed.
    probe.arm();
    const tonewright::CancelFlag cancel = tonewright::makeCancelFlag();
    // The write needs a thread of its own, because this one has to wait for it to reach the held
    // probe.
    auto job = std::async(std::launch::async, [&] { return applyBatch(review.entries, kNoBackup, cancel); });
    ASSERT_TRUE(probe.waitReached());
    // The order makes the test repeatable: the writer is stopped at the probe, the flag is set,
    // and only then may it go on, so it cannot get past the second file's commit first.
    cancel->store(true);
    probe.release();
    // get() waits for the thread to end, so the files are not being written any more when they are
    // checked.
    const BatchResult result = job.get();

    ASSERT_EQ(result.entries.size(), 4);
    // A cancel does not undo what is done: the first file was finished before it and stays
    // written.
    EXPECT_EQ(rowText(result.entries[0].row), "Written | Metadata verified.");
    const QVariantMap &second = result.entries[1].row;
    EXPECT_EQ(second.value("status").toString(), "Cancelled") << rowText(second);
    EXPECT_EQ(second.value("message").toString(), result.fileResults[1].message);
    EXPECT_EQ(second.value("committed"), QVariant(false));
    EXPECT_TRUE(result.fileResults[1].cancelled);
    expectNotWritten(result.entries[2].row);
    expectNotWritten(result.entries[3].row);
    EXPECT_FALSE(result.fileResults[2].ok || result.fileResults[3].ok);
    // Starts at 1 because file 0 was changed. The cancelled file and the two after it must be byte
    // for byte as before.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(sha256sum(files[std::size_t(i)]), sums[std::size_t(i)]) << i;
    EXPECT_EQ(lyrotest::probeTag(files[0], "genre"), "Rock");
    auto now = listing(dir.path());
    // The earlier listing was taken before the held probe was set up, so its entry is removed
    // before the two are compared.
    now.erase("probe");
    EXPECT_EQ(now, names);
}

INSTANTIATE_TEST_SUITE_P(BatchApply, BatchApplyCancel,
                         ::testing::Values(CancelCase{"SecondIsMp3", "s2.mp3", "s2.mp3"},
                                           // Only a container save inspects a staged copy.
                                           CancelCase{"SecondIsFlac", "s2.flac", ".tonewright-media-"}),
                         [](const auto &param) { return std::string(param.param.name); });

// The opposite of the case above: here the flag is set after the second file was replaced, so that
// file must be reported as written and only the third and fourth are left out.
TEST(BatchApply, CancelAfterTheCommitLeavesWritten) {
    lyrotest::TempDir dir;
    QStringList paths;
    for (int i = 1; i <= 4; ++i) paths.append(qpath(makeMp3(dir / ("s" + std::to_string(i) + ".mp3"))));
    const BatchResult review = reviewed(paths);
    const tonewright::CancelFlag cancel = tonewright::makeCancelFlag();
    int published = 0;
    tonewright::SaveHooks hooks;
    // The second file is already replaced here; its read-back ignores the flag.
    hooks.afterPublish = [&] {
        // The counter goes up before it is compared, so the flag is set at the second publish: the
        // first file is done, the second already replaced and the third not begun.
        if (++published == 2) cancel->store(true);
    };
    const BatchResult result = applyBatch(review.entries, kNoBackup, cancel, hooks);
    EXPECT_EQ(rowText(result.entries[0].row), "Written | Metadata verified.");
    EXPECT_EQ(rowText(result.entries[1].row), "Written | Metadata verified.");
    EXPECT_EQ(result.entries[1].row.value("committed"), QVariant(true));
    expectNotWritten(result.entries[2].row);
    expectNotWritten(result.entries[3].row);
    EXPECT_EQ(lyrotest::probeTag(paths[1].toStdString(), "genre"), "Rock");
    // The third file still has the genre it was made with, so its row and its content agree.
    EXPECT_EQ(lyrotest::probeTag(paths[2].toStdString(), "genre"), "Pop");
}

// ---------------------------------------------------------------- the killed writer
// The session helper writing 4 MP3s and 4 FLACs is killed at 12 random
// moments after it said "applying"; every file holds its old bytes or the
// bytes of a whole run, whose new genre over unchanged audio is checked once. Its staging files and perhaps a lock stay
// behind (nothing cleans them yet), so only the audio files are judged.

const char *const kOperations = R"({"genre":{"action":"set","value":"Rock"}})";

// The command, the operations as JSON, then the files. The program's own name is not included:
// runProcess takes it separately and runHelper puts it in front.
std::vector<std::string> helperArguments(const std::vector<fs::path> &files) {
    std::vector<std::string> args{"batch", kOperations};
    for (const fs::path &f : files) args.push_back(f.string());
    return args;
}

// Runs the helper; once it said "applying", kills it after `delay` (or lets
// it finish without one). Answers the time from "applying" to its end.
std::chrono::microseconds runHelper(const std::vector<fs::path> &files, std::optional<std::chrono::microseconds> delay,
                                    int &status) {
    // argv holds pointers into these strings, so they must live until the exec. Both lists are
    // built before the fork, which leaves the child only simple system calls, and execv needs the
    // closing null pointer.
    const std::vector<std::string> args = helperArguments(files);
    std::vector<char *> argv{const_cast<char *>(LYRO_SESSION_HELPER)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int err[2];
    EXPECT_EQ(::pipe(err), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err[1], STDERR_FILENO);
        // The helper's output goes to /dev/null, since nobody reads it here; only its error stream
        // comes back through the pipe.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(err[0]);
        ::close(err[1]);
        ::execv(LYRO_SESSION_HELPER, argv.data());
        ::_exit(127);
    }
    ::close(err[1]);
    // Read one byte at a time, so the clock starts right after the line is complete. The loop also
    // ends when the helper exits early, because the parent has closed its own writing end and
    // read() then reports the end of the stream.
    std::string said;
    char ch = 0;
    while (said.find("applying\n") == std::string::npos && ::read(err[0], &ch, 1) == 1) said.push_back(ch);
    const auto applying = std::chrono::steady_clock::now();
    // The kill may come after the helper has already finished. waitpid still collects it, and the
    // status tells a killed run from a completed one.
    if (delay) {
        std::this_thread::sleep_for(*delay);
        ::kill(pid, SIGKILL);
    }
    ::waitpid(pid, &status, 0);
    ::close(err[0]);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - applying);
}

// Runs the helper to its end and parses what it printed. Output that is not JSON gives an empty
// object, which the callers' checks on the rows then reject.
QJsonObject finishingRun(const std::vector<fs::path> &files) {
    const lyrotest::ProcessResult run = lyrotest::runProcess(LYRO_SESSION_HELPER, helperArguments(files));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
}

TEST(BatchApply, AKilledWriterLeavesEachFileOldOrNewAndASecondRunFinishes) {
    lyrotest::TempDir dir;
    fs::create_directories(dir / "originals");
    fs::create_directories(dir / "work");
    std::vector<fs::path> originals, files;
    for (int i = 0; i < 8; ++i) {
        // Even numbers are MP3 and odd ones FLAC, so song0.mp3 is followed by song1.flac and both
        // kinds of write alternate through the run.
        const std::string name = "song" + std::to_string(i) + (i % 2 ? ".flac" : ".mp3");
        originals.push_back(makeFile(dir, "originals/" + name));
        files.push_back(dir / "work" / name);
    }
    std::vector<std::string> oldSums, audio;
    for (const fs::path &f : originals) {
        oldSums.push_back(sha256sum(f));
        audio.push_back(lyrotest::audioMd5(f));
    }
    // Puts the old bytes back over all eight working files. Only those are touched, so whatever a
    // killed helper left beside them is still there in the next round.
    const auto restore = [&] {
        for (std::size_t i = 0; i < files.size(); ++i)
            fs::copy_file(originals[i], files[i], fs::copy_options::overwrite_existing);
    };

    restore();
    int status = 0;
    // An undisturbed run comes first: it provides the new bytes to compare with and the length of
    // time from which the kill moments are drawn.
    const auto span = runHelper(files, std::nullopt, status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The outside readers judge the new bytes once; a killed round must then
    // leave each file with exactly its old bytes or these.
    std::vector<std::string> newSums;
    for (std::size_t i = 0; i < files.size(); ++i) {
        newSums.push_back(sha256sum(files[i]));
        // If old and new bytes were equal, the rounds below could not tell a written file from one
        // left alone. Comparing checksums between runs also relies on the same input giving the
        // same bytes each time.
        ASSERT_NE(newSums[i], oldSums[i]) << files[i];
        EXPECT_EQ(lyrotest::probeTag(files[i], "genre"), "Rock") << files[i];
        EXPECT_EQ(lyrotest::audioMd5(files[i]), audio[i]) << files[i];
    }

    // The seed is fixed, but the moments still scale with the measured span, so they differ from
    // one run to the next.
    std::mt19937 random(20261217);
    // Both ends are included, so a kill may fall right after the announcement or as late as the
    // whole run took.
    std::uniform_int_distribution<std::int64_t> moment(0, span.count());
    int killed = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        restore();
        runHelper(files, std::chrono::microseconds(moment(random)), status);
        // A helper that finishes before its moment ends normally and is not counted.
        if (WIFSIGNALED(status)) ++killed;
        std::vector<bool> written;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string now = sha256sum(files[i]);
            // Remembers which files this round changed, because the second run must treat those
            // differently from the rest.
            written.push_back(now != oldSums[i]);
            EXPECT_TRUE(now == oldSums[i] || now == newSums[i]) << files[i] << " left " << now;
        }

        // Every fourth kill, a second run takes over what the dead writer left.
        if (round % 4 != 3) continue;
        // Happens after rounds 3, 7 and 11, on a mix of old and new files and without a restore in
        // between.
        const QJsonObject second = finishingRun(files);
        EXPECT_EQ(second.value("error").toString(), "");
        const QJsonArray before = second.value("review").toArray();
        const QJsonArray after = second.value("rows").toArray();
        ASSERT_EQ(after.size(), qsizetype(files.size()));
        for (qsizetype i = 0; i < after.size(); ++i) {
            const auto at = std::size_t(i);
            // A file the dead helper had finished already has the genre, so the review finds
            // nothing to do. The others are ready and then written.
            const QString expected = written[at] ? "Unchanged" : "Written";
            EXPECT_EQ(before[i].toObject().value("status").toString(), written[at] ? "Unchanged" : "Ready") << i;
            EXPECT_EQ(after[i].toObject().value("status").toString(), expected)
                << i << " " << after[i].toObject().value("message").toString().toStdString();
        }
    }
    // Round 11 is the last one and ends with a second run, which is why all eight files must have
    // the new genre by now.
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(lyrotest::probeTag(files[i], "genre"), "Rock") << i;
        EXPECT_EQ(lyrotest::audioMd5(files[i]), audio[i]) << i;
    }
    std::printf("killed during the writes: %d of 12\n", killed);
    // Without a single kill the rounds would have tested only complete runs, so at least one is
    // required.
    EXPECT_GT(killed, 0);
}

TEST(BatchApply, HelperRefusesBadArguments) {
    // In order: no arguments, no operations, no file, an unknown command, text that is not JSON,
    // and JSON that is not an object. Each must exit with 2.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {}, {"batch"}, {"batch", kOperations}, {"retitle", kOperations, "/x.mp3"},
             {"batch", "not json", "/x.mp3"}, {"batch", "[1]", "/x.mp3"}}) {
        EXPECT_EQ(lyrotest::runProcess(LYRO_SESSION_HELPER, args).exitCode, 2);
    }
    // A refused review is a complete run: the error and no rows.
    const lyrotest::ProcessResult run = lyrotest::runProcess(LYRO_SESSION_HELPER, {"batch", "{}", "/x.mp3"});
    EXPECT_EQ(run.exitCode, 0);
    // Compared as a whole, so the order of the keys, the empty lists and the closing line break
    // all belong to what is expected.
    EXPECT_EQ(run.out, "{\"error\":\"Choose at least one field to change.\",\"review\":[],\"rows\":[]}\n");
    // runHelper waits for this word before it times a kill, so it must not appear when nothing is
    // going to be written.
    EXPECT_EQ(run.err.find("applying"), std::string::npos);
}

} // namespace
