// LRC export and import: the files we write are judged by ffmpeg, and ffmpeg's
// own LRC output is what we import.
#include "worker/lrc_files.h"

#include "base/file_publish.h"

#include "process.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using tonewright::exportLrc;
using tonewright::importLrc;

// The refusal sentences are compared word for word, so changing a wording in the exporter or
// importer means changing it here too.
const char *const kNotEditable = "LRC export needs editable millisecond lyric cues.";
// Expected when a cue after the first does not begin with a line break, because that cue continues
// the line before it.
const char *const kSyllables =
    "Simple LRC needs complete lines. Syllable cues require an explicit conversion; original preserved.";
// One sentence covers four faults: a wrong suffix, a name in use, a dangling link and a missing
// folder.
const char *const kBadDestination = "Choose a new .lrc filename in an existing folder.";
const char *const kBadSource = "Choose a regular UTF-8 .lrc file up to 256 KiB.";
const char *const kNotUtf8 = "The LRC file is not valid UTF-8. Convert its encoding explicitly first.";

// The time counts in the unit named by the record's timestampFormat, which is milliseconds in
// timedRecord.
QVariantMap cue(int time, const QString &text) {
    return {{QStringLiteral("time"), time}, {QStringLiteral("text"), text}};
}

// The accepted baseline. In ID3 terms, format 2 means milliseconds and content type 1 means
// lyrics. The refusal cases below spoil one member at a time, so each shows which member caused
// the answer.
QVariantMap timedRecord(const QVariantList &cues) {
    return {{QStringLiteral("kind"), QStringLiteral("synchronized")},
            {QStringLiteral("timestampFormat"), 2},
            {QStringLiteral("contentType"), 1},
            {QStringLiteral("cues"), cues}};
}

class WorkerFoundationLrc : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test writes to a folder
    // that was not created.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path(const QString &name) const { return dir_.filePath(name); }

    // Opening with WriteOnly empties a file that already exists. The QFile closes as the function
    // returns, so the bytes are on disk before the caller uses the path.
    QString write(const QString &name, const QByteArray &bytes) const {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path(name);
    }

    // A missing file and an empty one both read as an empty array. Callers therefore compare with
    // text that is not empty.
    QByteArray read(const QString &name) const {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Everything in the folder, hidden temporaries included.
    QStringList entries() const {
        // Qt lists a link whose target is missing only when System is set, and the refusal test
        // counts on seeing dangling.lrc. Sorting by name lets a whole list be compared.
        return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                           QDir::Name);
    }

    QTemporaryDir dir_;
};

TEST_F(WorkerFoundationLrc, ExportWritesTimedLinesThatFfmpegReads) {
    // 5025 ms becomes 00:05.025, and 61000 ms is one minute and one second, so 01:01.000. The
    // second cue's text is just the line break that starts its line, which leaves a timed line
    // without words.
    const tonewright::FileResult result =
        exportLrc(timedRecord({cue(5025, QStringLiteral("Hi")), cue(61000, QStringLiteral("\n"))}),
                  path(QStringLiteral("out.lrc")), tonewright::makeCancelFlag());
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(result.outputPath, path(QStringLiteral("out.lrc")));
    EXPECT_EQ(read(QStringLiteral("out.lrc")), QByteArray("[00:05.025]Hi\n[01:01.000]\n"));
    // A single entry shows that no temporary file stayed beside the export.
    EXPECT_EQ(entries(), QStringList{QStringLiteral("out.lrc")});

    // The mode a new file gets, not the temporary's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(result.outputPath).constData(), &info), 0);
    // With a mask of 022 this expects 0666 & ~022 = 0644. The mask can be read only by setting it,
    // which is why the zero mask above is replaced at once.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

    // ffmpeg turns the export into SubRip on standard output. With -v error, its standard error
    // holds nothing but real complaints.
    const auto srt = lyrotest::runProcess(
        "/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-i", result.outputPath.toStdString(), "-f", "srt", "-"});
    ASSERT_EQ(srt.exitCode, 0) << srt.err;
    // The search stops at the arrow because simple LRC stores start times and no end times.
    EXPECT_NE(srt.out.find("00:00:05,025 -->"), std::string::npos) << srt.out;
    EXPECT_NE(srt.out.find("00:01:01,000 -->"), std::string::npos) << srt.out;
}

TEST_F(WorkerFoundationLrc, ExportAcceptsACapitalSuffix) {
    const tonewright::FileResult result =
        exportLrc(timedRecord({cue(0, QStringLiteral("a"))}), path(QStringLiteral("SONG.LRC")), {});
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(read(QStringLiteral("SONG.LRC")), QByteArray("[00:00.000]a\n"));
}

TEST_F(WorkerFoundationLrc, ExportRefusalsLeaveNoFile) {
    write(QStringLiteral("taken.lrc"), "keep");
    // The first argument is the link's target, and it does not exist. A check that follows links
    // would call this name free, yet the export has to refuse it.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("nowhere.lrc")), path(QStringLiteral("dangling.lrc"))));
    QVariantMap frames = timedRecord({cue(0, QStringLiteral("a"))});
    frames.insert(QStringLiteral("timestampFormat"), 1);
    QVariantMap plain = timedRecord({cue(0, QStringLiteral("a"))});
    plain.insert(QStringLiteral("kind"), QStringLiteral("unsynchronized"));
    QVariantMap readOnly = timedRecord({cue(0, QStringLiteral("a"))});
    readOnly.insert(QStringLiteral("readOnly"), true);
    // The second cue starts with a line break, so the record itself is exportable and the cases
    // that use it can fail only through their destination.
    const QVariantMap good = timedRecord({cue(0, QStringLiteral("a")), cue(10, QStringLiteral("\nb"))});

    const struct {
        const char *name;
        QVariantMap record;
        QString destination;
        const char *message; // null: the entry's own refusal, any non-empty text
    } cases[] = {
        {"mpeg frames", frames, path(QStringLiteral("a.lrc")), kNotEditable},
        {"plain lyrics", plain, path(QStringLiteral("a.lrc")), kNotEditable},
        {"read only", readOnly, path(QStringLiteral("a.lrc")), kNotEditable},
        {"syllable cue", timedRecord({cue(0, QStringLiteral("a")), cue(10, QStringLiteral("b"))}),
         path(QStringLiteral("a.lrc")), kSyllables},
        {"no cues", timedRecord({}), path(QStringLiteral("a.lrc")), nullptr},
        {"txt suffix", good, path(QStringLiteral("a.txt")), kBadDestination},
        {"existing file", good, path(QStringLiteral("taken.lrc")), kBadDestination},
        {"dangling link", good, path(QStringLiteral("dangling.lrc")), kBadDestination},
        {"missing folder", good, path(QStringLiteral("missing/a.lrc")), kBadDestination},
    };
    for (const auto &c : cases) {
        const tonewright::FileResult result = exportLrc(c.record, c.destination, {});
        EXPECT_FALSE(result.ok) << c.name;
        // A refusal must stay distinct from a cancellation, which is reported through its own
        // flag.
        EXPECT_FALSE(result.cancelled) << c.name;
        // Turning the message into a std::string makes this a comparison of text rather than of
        // pointers.
        if (c.message != nullptr) EXPECT_EQ(result.message.toStdString(), c.message) << c.name;
        else EXPECT_FALSE(result.message.isEmpty()) << c.name;
    }
    // Nine refusals later the folder still holds just the two entries made above, so neither a
    // target nor a temporary was left.
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("dangling.lrc"), QStringLiteral("taken.lrc")}));
    EXPECT_EQ(read(QStringLiteral("taken.lrc")), QByteArray("keep"));

    const tonewright::CancelFlag cancel = tonewright::makeCancelFlag();
    // The flag is set before the call, while the record and destination are both acceptable, so
    // cancellation is the sole reason to stop.
    cancel->store(true);
    const tonewright::FileResult cancelled = exportLrc(good, path(QStringLiteral("a.lrc")), cancel);
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.message, QStringLiteral("Cancelled."));
    EXPECT_EQ(entries().size(), 2);
}

TEST_F(WorkerFoundationLrc, PublicationNeverReplacesATargetThatAppeared) {
    const QString staged = write(QStringLiteral(".staged.tmp"), "new");
    const QString target = write(QStringLiteral("late.lrc"), "someone else's");
    // The refused call must also leave the staged file in place, since the next publication uses
    // it again.
    EXPECT_FALSE(tonewright::publishWithoutReplacing(staged, target));
    EXPECT_EQ(read(QStringLiteral("late.lrc")), QByteArray("someone else's"));
    EXPECT_TRUE(tonewright::publishWithoutReplacing(staged, path(QStringLiteral("free.lrc"))));
    EXPECT_EQ(read(QStringLiteral("free.lrc")), QByteArray("new"));
    // Publishing moves the staged file, so its old name is gone after success.
    EXPECT_FALSE(QFile::exists(staged));
}

TEST_F(WorkerFoundationLrc, ImportsWhatFfmpegWrote) {
    // The starts are 2500 ms and 60000 + 5000 + 250 = 65250 ms. Both are whole hundredths of a
    // second, so they survive a format with two decimals.
    write(QStringLiteral("in.srt"), "1\n00:00:02,500 --> 00:00:04,000\nFirst line\n\n"
                                    "2\n00:01:05,250 --> 00:01:07,000\nSecond line\n\n");
    const auto made = lyrotest::runProcess("/usr/bin/ffmpeg",
                                           {"-nostdin", "-v", "error", "-i", path(QStringLiteral("in.srt")).toStdString(),
                                            "-f", "lrc", "-y", path(QStringLiteral("ff.lrc")).toStdString()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const tonewright::FileResult result = importLrc(path(QStringLiteral("ff.lrc")), tonewright::makeCancelFlag());
    ASSERT_TRUE(result.ok) << result.message.toStdString() << "\n" << read(QStringLiteral("ff.lrc")).toStdString();
    EXPECT_EQ(result.lyricImport.value(QStringLiteral("sourcePath")), path(QStringLiteral("ff.lrc")));
    EXPECT_EQ(result.lyricImport.value(QStringLiteral("ok")), QVariant(true));
    const QVariantList cues = result.lyricImport.value(QStringLiteral("cues")).toList();
    // A lower bound, because ffmpeg may add empty lines that mark where a cue ends. The loop drops
    // those before the exact comparison.
    ASSERT_GE(cues.size(), 2);
    QList<int> times;
    QStringList texts;
    for (const QVariant &c : cues) {
        const QVariantMap m = c.toMap();
        if (m.value(QStringLiteral("text")).toString().isEmpty()) continue; // ffmpeg's end-of-cue lines
        times.append(m.value(QStringLiteral("time")).toInt());
        texts.append(m.value(QStringLiteral("text")).toString());
    }
    EXPECT_EQ(times, (QList<int>{2500, 65250}));
    EXPECT_EQ(texts, (QStringList{QStringLiteral("First line"), QStringLiteral("Second line")}));
}

TEST_F(WorkerFoundationLrc, ImportRefusals) {
    write(QStringLiteral("good.lrc"), "[00:01.00]Caf\xc3\xa9\n");
    // The link leads to a valid file, so being a link is the one thing wrong with it.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("good.lrc")), path(QStringLiteral("link.lrc"))));
    // The files are written while the table is initialised, so they exist before the loop starts.
    // Byte E9 is é in Latin-1 but opens a longer sequence in UTF-8, C3 at the end lacks its second
    // byte, and 262145 is 256 * 1024 + 1.
    const struct {
        const char *name;
        QString path;
        const char *message;
    } cases[] = {
        {"latin-1", write(QStringLiteral("latin.lrc"), "[00:01.00]Caf\xe9\n"), kNotUtf8},
        {"cut-off character", write(QStringLiteral("cut.lrc"), "[00:01.00]Caf\xc3"), kNotUtf8},
        {"one byte too many", write(QStringLiteral("big.lrc"), QByteArray(262145, 'a')), kBadSource},
        {"empty", write(QStringLiteral("empty.lrc"), QByteArray()), kBadSource},
        {"link", path(QStringLiteral("link.lrc")), kBadSource},
        {"txt suffix", write(QStringLiteral("lyrics.txt"), "[00:01.00]a\n"), kBadSource},
        {"missing", path(QStringLiteral("missing.lrc")), kBadSource},
        {"folder", QDir(path(QStringLiteral("dir.lrc"))).mkpath(QStringLiteral(".")) ? path(QStringLiteral("dir.lrc")) : QString(), kBadSource},
    };
    for (const auto &c : cases) {
        const tonewright::FileResult result = importLrc(c.path, {});
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.message.toStdString(), c.message) << c.name;
        // A refused import hands back no partial cues.
        EXPECT_TRUE(result.lyricImport.isEmpty()) << c.name;
    }
    // The same text in UTF-8 comes through, and exactly 256 KiB is not refused for its size.
    const tonewright::FileResult good = importLrc(path(QStringLiteral("good.lrc")), {});
    ASSERT_TRUE(good.ok) << good.message.toStdString();
    // value(0) gives an empty variant for an empty list, so a missing cue fails the comparison
    // instead of reading out of range.
    EXPECT_EQ(good.lyricImport.value(QStringLiteral("cues")).toList().value(0).toMap().value(QStringLiteral("text")),
              QString::fromUtf8("Caf\xc3\xa9"));
    QByteArray limit("[00:01.00]");
    // The time tag takes 10 bytes and the line break 1, so 262133 letters bring the file to
    // exactly 262144 bytes.
    limit.append(QByteArray(262144 - limit.size() - 1, 'a')).append('\n');
    const tonewright::FileResult atLimit = importLrc(write(QStringLiteral("limit.lrc"), limit), {});
    // Only the size refusal is ruled out here. The test does not claim that such a long line
    // imports.
    EXPECT_NE(atLimit.message.toStdString(), kBadSource);

    const tonewright::CancelFlag cancel = tonewright::makeCancelFlag();
    cancel->store(true);
    // The same file imported without trouble above, so the flag alone explains this result.
    const tonewright::FileResult cancelled = importLrc(path(QStringLiteral("good.lrc")), cancel);
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.message, QStringLiteral("Cancelled."));
}

} // namespace
