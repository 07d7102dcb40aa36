// The chapter-list repair copy of ch.m4a (chpl Verse patched to Versa) and of
// its faststart twin, judged by ffprobe, mutagen, a strict decode and the
// audio MD5; every refusal leaves the source and the destination folder as
// they were; a helper killed at random moments never leaves a partial copy
// under the destination's name.
#include "media/mp4_chapter_copy.h"
#include "media/mp4_chapter_plan.h"

#include "checked_report.h"
#include "mp4_copy_judges.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <random>

namespace {

using namespace mp4test;
using tonewright::Mp4CopyHooks;
using tonewright::Mp4CopyStep;

// The writer gives this one message for an existing file, a dangling link, the source itself, a
// missing folder, a wrong or absent suffix, and a source path that runs through a linked folder.
// The refusal table therefore shares it, and its row names tell those cases apart.
const char *const kDestinationRule =
    "Choose a new same-format file in an existing folder; existing files and links are protected.";

// The reviewed list-repair request of a conflicting file.
QVariantMap reviewedListPlan(const QString &source) {
    // A refused preview carries no "request", so the map stays empty. It must not gain a lone
    // "reviewed" key, because callers detect a failed plan by testing for an empty map. The
    // preview itself hands out reviewed=false, and this insert stands in for the user's approval.
    QVariantMap request = tonewright::previewMp4ChapterListRepair(checkedReport(source)).value("request").toMap();
    if (!request.isEmpty()) request.insert("reviewed", true);
    return request;
}

// Every test gets its own folder, conflicting source and approved plan. They cannot be shared
// across the suite, since some tests append to the source, change its permissions or compare the
// whole folder before and after a call.
class Mp4ChapterListCopy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        source_ = makeVersaM4a(dir_.path(), "versa.m4a");
        ASSERT_FALSE(source_.isEmpty());
        plan_ = reviewedListPlan(source_);
        ASSERT_FALSE(plan_.isEmpty());
    }
    QString path(const char *name) const { return dir_.filePath(QString::fromLatin1(name)); }

    // Removed with its contents when the fixture is destroyed, so tests need not delete the copies
    // they publish.
    QTemporaryDir dir_;
    QString source_;
    QVariantMap plan_;
};

// The copy is the source, the old movie atom as zeroed free space, then the
// rebuilt movie atom; both chapter views agree again and the audio is untouched.
void expectRepairedCopy(const QString &source, const QVariantMap &plan, const tonewright::FileResult &result) {
    // A fatal assertion inside a helper only returns from that helper. This wrapper stops here as
    // well, so the judges below never run on a copy whose basic layout has already failed.
    ASSERT_NO_FATAL_FAILURE(expectSourceAroundFreedMovie(source, plan, result));
    EXPECT_FALSE(result.cancelled);
    EXPECT_TRUE(result.message.isEmpty());
    const QString out = result.outputPath;
    EXPECT_EQ(out, QFileInfo(out).absoluteFilePath());
    // The rebuilt atom starts exactly where the source ended, and an atom begins with four size
    // bytes followed by its type. For the 50385-byte source, the type is therefore read at 50389.
    EXPECT_EQ(readFile(out).mid(readFile(source).size() + 4, 4), Bytes("moov"));

    // mutagen reads the chpl list, the part that was patched to "Versa". Finding "Verse" here
    // shows that the list was rebuilt, while ffprobe and the strict decode judge the file as a
    // player would open it.
    const std::vector<JudgedChapter> list{{"Intro", 0, -1}, {"Verse", 1, -1}};
    EXPECT_EQ(mutagenChapters(out), list);
    const auto probed = ffprobeChapters(out);
    ASSERT_EQ(probed.size(), 2u);
    EXPECT_EQ(probed[0].title, "Intro");
    EXPECT_EQ(probed[1].title, "Verse");
    EXPECT_TRUE(strictDecodePasses(out));
    // The sums are taken from the decoded file on both sides, so a sample offset that no longer
    // pointed at the right media bytes would show up here even if the atoms looked correct.
    EXPECT_EQ(audioMd5(out), audioMd5(source));
}

TEST_F(Mp4ChapterListCopy, RepairsTheListOfChM4aIntoANewFile) {
    const std::string before = sha256sum(source_);
    // The movie atom is the last one in this file: 48478 plus its 1907 bytes gives the source size
    // of 50385.
    EXPECT_EQ(plan_.value("moovOffset").toLongLong(), 48478);
    const auto result = tonewright::saveMp4ChapterListCopy(plan_, path("fixed.m4a"), tonewright::makeCancelFlag());
    expectRepairedCopy(source_, plan_, result);
    // "Versa" and "Verse" have the same length, so the rebuilt movie atom is as large as the old
    // one: 50385 + 1907 = 52292.
    EXPECT_EQ(QFileInfo(result.outputPath).size(), 52292);
    EXPECT_EQ(sha256sum(source_), before);
    EXPECT_FALSE(hasStagedLeftover(dir_.path()));
}

TEST_F(Mp4ChapterListCopy, RepairsTheFaststartTwinWhoseMediaFollowsTheFreeAtom) {
    // With faststart the movie atom precedes the media. Cutting it out would shift every media
    // byte and break the stored sample offsets, so this twin proves that the old atom is blanked
    // in place and the new one goes to the end.
    const QString twin = makeVersaM4a(dir_.path(), "fast.m4a", {"-movflags", "+faststart"});
    ASSERT_FALSE(twin.isEmpty());
    const QVariantMap plan = reviewedListPlan(twin);
    ASSERT_FALSE(plan.isEmpty());
    ASSERT_LT(plan.value("moovOffset").toLongLong(), 100); // the movie atom leads
    const std::string before = sha256sum(twin);
    const auto result = tonewright::saveMp4ChapterListCopy(plan, path("fast fixed.m4a"), tonewright::makeCancelFlag());
    expectRepairedCopy(twin, plan, result);
    EXPECT_EQ(sha256sum(twin), before);
}

TEST_F(Mp4ChapterListCopy, AcceptsTheSuffixInOtherCaseAndKeepsTheSourcePermissions) {
    // 0640: neither the temporary's 0600 nor what a umask gives a new file.
    ASSERT_TRUE(QFile::setPermissions(source_, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    // The source ends in .m4a and the destination in .M4A. The comparison of formats ignores case,
    // and the path is reported back with the spelling the caller chose.
    const auto result = tonewright::saveMp4ChapterListCopy(plan_, path("upper.M4A"), tonewright::makeCancelFlag());
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(result.outputPath, path("upper.M4A"));
    EXPECT_EQ(QFileInfo(result.outputPath).permissions(), QFileInfo(source_).permissions());
}

// Every number as a double, as QML and JSON hand a request back.
QVariant withDoubles(const QVariant &value) {
    // Recurses through maps and lists, because the target entries are maps inside a list inside
    // the request. Only whole-number types are converted at the leaves.
    if (value.typeId() == QMetaType::QVariantMap) {
        QVariantMap out;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) out.insert(it.key(), withDoubles(it.value()));
        return out;
    }
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList out;
        for (const QVariant &item : value.toList()) out.append(withDoubles(item));
        return out;
    }
    // Bool is left out on purpose: "reviewed" has to stay a real boolean, as the writer refuses a
    // plan whose approval is given in another type, such as the text "true".
    const bool number = value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong ||
                        value.typeId() == QMetaType::UInt || value.typeId() == QMetaType::ULongLong;
    return number ? QVariant(value.toDouble()) : value;
}

TEST_F(Mp4ChapterListCopy, AcceptsARequestWhoseIntegersCameBackAsDoubles) {
    const QVariantMap back = withDoubles(plan_).toMap();
    // Guards the test itself. If the conversion did nothing, the save below would succeed without
    // showing anything about doubles.
    ASSERT_EQ(back.value("sourceSize").typeId(), QMetaType::Double);
    const auto result = tonewright::saveMp4ChapterListCopy(back, path("doubles.m4a"), tonewright::makeCancelFlag());
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    // A fraction where the review had a whole number is another request.
    QVariantMap off = back;
    // 48478 becomes 48478.5. Rounding or truncating it to an integer could make it match the
    // reviewed offset again, so the writer must compare the value before narrowing it.
    off.insert("moovOffset", off.value("moovOffset").toDouble() + 0.5);
    EXPECT_EQ(tonewright::saveMp4ChapterListCopy(off, path("off.m4a"), tonewright::makeCancelFlag()).message,
              "The MP4 source or chapter repair plan changed. Review it again.");
}

// One row of the refusal table. The arrange step starts from a valid plan and a free destination
// and spoils one thing, either by editing those two arguments or by creating files and links in
// the row's own folder.
struct Refusal {
    const char *name;
    std::function<void(QVariantMap &plan, QString &destination, const QTemporaryDir &dir, const QString &source)> arrange;
    const char *message;
};

TEST_F(Mp4ChapterListCopy, RefusalsLeaveTheSourceAndFolderAsTheyWere) {
    // The rows cover three groups, each with its own message: missing approval, an unacceptable
    // destination or source path, and a plan that no longer equals what a new review of the source
    // would produce.
    const std::vector<Refusal> table = {
        {"reviewed false", [](QVariantMap &p, QString &, const QTemporaryDir &, const QString &) { p["reviewed"] = false; },
         "A reviewed MP4 chapter-list plan is required."},
        {"reviewed missing", [](QVariantMap &p, QString &, const QTemporaryDir &, const QString &) { p.remove("reviewed"); },
         "A reviewed MP4 chapter-list plan is required."},
        {"reviewed as text", [](QVariantMap &p, QString &, const QTemporaryDir &, const QString &) { p["reviewed"] = "true"; },
         "A reviewed MP4 chapter-list plan is required."},
        {"existing file",
         [](QVariantMap &, QString &d, const QTemporaryDir &dir, const QString &) {
             // The file's content matters as much as its name. The folder comparison after the
             // call would reveal if "mine" had been replaced.
             d = dir.filePath("taken.m4a");
             writeFile(d, "mine");
         },
         kDestinationRule},
        {"link to nothing",
         [](QVariantMap &, QString &d, const QTemporaryDir &dir, const QString &) {
             // QFileInfo::exists follows links and reports false for a dangling one, so a plain
             // existence test would take this name for free. The link itself has to be noticed.
             d = dir.filePath("dangling.m4a");
             QFile::link(dir.filePath("nowhere.m4a"), d);
         },
         kDestinationRule},
        {"the source", [](QVariantMap &, QString &d, const QTemporaryDir &, const QString &s) { d = s; }, kDestinationRule},
        {"missing folder",
         [](QVariantMap &, QString &d, const QTemporaryDir &dir, const QString &) { d = dir.filePath("no/such.m4a"); },
         kDestinationRule},
        {"other suffix", [](QVariantMap &, QString &d, const QTemporaryDir &dir, const QString &) { d = dir.filePath("x.mp4"); },
         kDestinationRule},
        {"no suffix", [](QVariantMap &, QString &d, const QTemporaryDir &dir, const QString &) { d = dir.filePath("x"); },
         kDestinationRule},
        {"source through a linked folder",
         [](QVariantMap &p, QString &, const QTemporaryDir &dir, const QString &) {
             // The linked path reaches the very same bytes, so size and hash still match. Only the
             // check that the path is free of links can refuse this row.
             QFile::link(dir.path(), dir.filePath("linked"));
             p["sourcePath"] = dir.filePath("linked/versa.m4a");
         },
         kDestinationRule},
        {"expected size plus one",
         [](QVariantMap &p, QString &, const QTemporaryDir &, const QString &) {
             p["expectedOutputSize"] = p.value("expectedOutputSize").toLongLong() + 1;
         },
         "The MP4 source or chapter repair plan changed. Review it again."},
        {"another target title",
         [](QVariantMap &p, QString &, const QTemporaryDir &, const QString &) {
             // Qt containers have value semantics: each level taken out here is a copy. The
             // changed map has to go back into the list and the list back into the plan, or the
             // row would test an unmodified request.
             QVariantList entries = p.value("targetEntries").toList();
             QVariantMap first = entries[0].toMap();
             first["title"] = "Intra";
             entries[0] = first;
             p["targetEntries"] = entries;
         },
         "The MP4 source or chapter repair plan changed. Review it again."},
        {"an extra key",
         [](QVariantMap &p, QString &, const QTemporaryDir &, const QString &) { p["mode"] = "title-edit"; },
         "The MP4 source or chapter repair plan changed. Review it again."},
    };
    // A fresh folder per row keeps the files and links made by one arrangement from influencing
    // the next.
    for (const Refusal &row : table) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QString source = dir.filePath("versa.m4a");
        ASSERT_TRUE(QFile::copy(source_, source));
        QVariantMap plan = plan_;
        // The copied source has the same bytes, so the plan's size and hash remain valid and only
        // the path needs replacing. It is made canonical because a temporary folder may itself lie
        // behind a link, which would trigger the linked-folder refusal in every row.
        plan["sourcePath"] = QFileInfo(source).canonicalFilePath();
        QString destination = dir.filePath("new.m4a");
        row.arrange(plan, destination, dir, source);
        // Taken after the arrangement, so that whatever the row created counts as the state to
        // preserve.
        const auto before = folderState(dir.path());
        const auto result = tonewright::saveMp4ChapterListCopy(plan, destination, tonewright::makeCancelFlag());
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(result.message.toStdString(), row.message);
        EXPECT_EQ(folderState(dir.path()), before);
        EXPECT_FALSE(hasStagedLeftover(dir.path()));
    }
}

// The list-repair writer with the fixture's reviewed request.
Mp4CopyRun listRepair(const QVariantMap &plan) {
    // The plan is captured by value because the returned function outlives this call. The shared
    // judges supply the destination, cancel flag and hooks, which lets them run the same
    // interruption scenarios without knowing which writer is behind it.
    return [plan](const QString &destination, const tonewright::CancelFlag &cancel, const Mp4CopyHooks &hooks) {
        return tonewright::saveMp4ChapterListCopy(plan, destination, cancel, hooks);
    };
}

TEST_F(Mp4ChapterListCopy, ACancelBeforeStartTouchesNothing) {
    const auto flag = tonewright::makeCancelFlag();
    // The flag is already raised when the writer is entered, so it has to be looked at before any
    // staged file is created. The unchanged folder state below proves that order.
    flag->store(true);
    const auto before = folderState(dir_.path());
    const auto result = tonewright::saveMp4ChapterListCopy(plan_, path("new.m4a"), flag);
    EXPECT_EQ(result.message, "Cancelled.");
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(folderState(dir_.path()), before);
}

TEST_F(Mp4ChapterListCopy, ASourceChangedAfterTheCheckIsRefused) {
    expectSourceChangedAfterTheCheckIsRefused(dir_.path(), source_, 40, listRepair(plan_));
}

TEST_F(Mp4ChapterListCopy, ACancelDuringTheZeroFillRemovesTheStagedCopy) {
    expectCancelAtZeroFillLeavesTheFolder(dir_.path(), listRepair(plan_));
}

TEST_F(Mp4ChapterListCopy, ADestinationCreatedBeforePublicationIsLeftUntouched) {
    expectDestinationTakenBeforePublicationIsKept(dir_.path(), source_, listRepair(plan_));
}

TEST_F(Mp4ChapterListCopy, ASourceChangedBeforePublicationIsRefused) {
    Mp4CopyHooks hooks;
    // The hook runs inside the writer, at the point where the staged copy has passed its checks
    // but does not yet have its final name. The other steps are ignored, so the source stays
    // intact through all earlier checks.
    hooks.atStep = [this](Mp4CopyStep step) {
        if (step != Mp4CopyStep::StagedChecked) return;
        // The local QFile closes at the end of the hook and flushes the byte. The writer thus sees
        // a longer source as soon as it continues.
        QFile file(source_);
        if (file.open(QIODevice::Append)) file.write("x");
    };
    const auto result = tonewright::saveMp4ChapterListCopy(plan_, path("new.m4a"), tonewright::makeCancelFlag(), hooks);
    // This wording differs from the refusal of a stale plan, which shows that the late check
    // before publication caught the change and not the one at the start.
    EXPECT_EQ(result.message, "The source changed before copy publication. Review it again.");
    EXPECT_FALSE(QFileInfo::exists(path("new.m4a")));
    EXPECT_FALSE(hasStagedLeftover(dir_.path()));
}

TEST_F(Mp4ChapterListCopy, HashesWholeFilesAndRefusesEmptyOnes) {
    QTemporaryDir dir;
    const QString file = dir.filePath("three.bin");
    // Seven bytes more than 3 MiB, so a reader that works in large blocks also has to include a
    // short last one. Dropping that tail would change the digest.
    ASSERT_TRUE(writeFile(file, Bytes(3 * 1048576 + 7, 'x')));
    QString message;
    const QByteArray digest = tonewright::hashSourceForRepair(file, tonewright::makeCancelFlag(), message);
    EXPECT_EQ(QString::fromLatin1(digest.toHex()).toStdString(), sha256sum(file));
    ASSERT_TRUE(writeFile(dir.filePath("empty.bin"), {}));
    // An empty file is refused just as a missing one is. In both cases the empty digest is the
    // failure signal and the message tells the reason.
    for (const QString &refused : {dir.filePath("empty.bin"), dir.filePath("missing.bin")}) {
        EXPECT_TRUE(tonewright::hashSourceForRepair(refused, tonewright::makeCancelFlag(), message).isEmpty());
        EXPECT_EQ(message, "Cannot read the source within the 4 GiB repair limit.");
    }
    const auto flag = tonewright::makeCancelFlag();
    flag->store(true);
    EXPECT_TRUE(tonewright::hashSourceForRepair(file, flag, message).isEmpty());
    EXPECT_EQ(message, "Cancelled.");
}

TEST_F(Mp4ChapterListCopy, HashAcceptsExactly4GiBAndNoMore) {
    // Sparse files: nothing is written to disk.
    QFile big(path("big.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte over the limit is tried first, then the file is shrunk to the limit itself. The two
    // calls together fix the bound as inclusive.
    ASSERT_TRUE(big.resize(tonewright::kMaxRepairSourceBytes + 1));
    big.close();
    QString message;
    EXPECT_TRUE(tonewright::hashSourceForRepair(big.fileName(), tonewright::makeCancelFlag(), message).isEmpty());
    EXPECT_EQ(message, "Cannot read the source within the 4 GiB repair limit.");
    ASSERT_TRUE(QFile::resize(big.fileName(), tonewright::kMaxRepairSourceBytes));
    // 32 bytes is the length of a raw SHA-256 digest. The content is not compared; a full-length
    // result is enough to show that the file was accepted and read.
    EXPECT_EQ(tonewright::hashSourceForRepair(big.fileName(), tonewright::makeCancelFlag(), message).size(), 32);
}

TEST_F(Mp4ChapterListCopy, CopiesUnchangedBytesIntoTheRunningHash) {
    // The run of "a" is longer than 1 MiB and "tail" ends it with different bytes, so lost,
    // repeated or misplaced data near the end would change both the output and the hash.
    const Bytes content = Bytes(1048576 + 100, 'a') + Bytes("tail");
    ASSERT_TRUE(writeFile(path("in.bin"), content));
    struct Row {
        const char *name;
        qint64 from, count;
        bool cancel;
        bool ok;
        const char *message;
    };
    // A count of zero or below succeeds and copies nothing. "Past the end" asks for three bytes
    // where two remain, so a short read is an error and not a shorter copy.
    const std::vector<Row> rows = {
        {"more than one piece", 0, content.size(), false, true, ""},
        {"from an offset", 10, 20, false, true, ""},
        {"nothing", 0, 0, false, true, ""},
        {"a negative count", 0, -5, false, true, ""},
        {"past the end", content.size() - 2, 3, false, false, "Could not stage unchanged MP4 bytes."},
        {"cancelled", 0, 10, true, false, "Cancelled."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QFile in(path("in.bin"));
        QFile out(path("out.bin"));
        // The function copies from the input's current position, so the seek alone selects the
        // start of the range.
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && in.seek(row.from));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const auto flag = tonewright::makeCancelFlag();
        flag->store(row.cancel);
        tonewright::Sha256 hash;
        QString message;
        EXPECT_EQ(tonewright::copyUnchangedBytes(in, out, row.count, flag, hash, message), row.ok);
        EXPECT_EQ(message.toStdString(), row.message);
        out.close();
        // After a failure the output may hold part of the range, so its content and hash are not
        // judged. Only the return value and the message count.
        if (!row.ok) continue;
        // The clamp is needed for the row with -5: a negative length passed to mid() would select
        // the whole rest of the array, not an empty piece.
        const Bytes copied = content.mid(row.from, std::max<qint64>(row.count, 0));
        EXPECT_EQ(readFile(path("out.bin")), copied);
        tonewright::Sha256 expected;
        expected.add(copied.constData(), std::size_t(copied.size()));
        // The running hash must equal a hash of the copied range made in one go, whatever pieces
        // the function read it in.
        EXPECT_EQ(hash.finishHex(), expected.finishHex());
    }
}

// --- kill test ---

// A 160-second white-noise ALAC M4A (about 20 MiB) with the Versa conflict.
QString makeLargeConflict(const QString &dir) {
    // White noise hardly compresses losslessly, which makes the file large enough for a copy to
    // take measurable time. Each failing step returns an empty path, which the test treats as a
    // failed setup.
    const QString meta = dir + "/long.txt";
    if (!writeFile(meta, ";FFMETADATA1\ntitle=Noise\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=60000\ntitle=Intro\n"
                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=60000\nEND=160000\ntitle=Verse\n"))
        return {};
    const QString out = dir + "/noise.m4a";
    if (lyrotest::runProcess("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                 "anoisesrc=c=white:a=0.5:d=160", "-i", meta.toStdString(), "-map",
                                                 "0:a", "-map_metadata", "1", "-map_chapters", "1", "-c:a", "alac",
                                                 out.toStdString()})
            .exitCode != 0)
        return {};
    Bytes bytes = readFile(out);
    // "Verse" also occurs as a sample of the chapter track. Searching from the chpl atom onwards
    // changes only the list's title, and that difference between list and track is the conflict to
    // be repaired.
    const qsizetype verse = bytes.indexOf("Verse", bytes.indexOf("chpl"));
    if (verse < 0) return {};
    put(bytes, verse + 4, "a");
    return writeFile(out, bytes) ? out : QString();
}

TEST_F(Mp4ChapterListCopy, AKilledCopyNeverLeavesAPartialFileUnderTheDestinationName) {
    QTemporaryDir dir;
    const QString source = makeLargeConflict(dir.path());
    ASSERT_FALSE(source.isEmpty());
    // A smaller source could be copied too quickly for the random kills to land in the middle of
    // the work.
    ASSERT_GT(QFileInfo(source).size(), 15 * 1048576);
    const QString planFile = dir.filePath("plan.json");
    ASSERT_TRUE(writeFile(planFile, QJsonDocument::fromVariant(reviewedListPlan(source)).toJson()));
    const std::string sourceHash = sha256sum(source);
    // Holds nothing but what the helper creates. With the source and plan elsewhere, every name
    // found here can be judged as either a staged file or a published copy.
    const QString out = dir.filePath("out");
    ASSERT_TRUE(QDir().mkpath(out));

    // The copy runs in a separate process because only a killed process ends without running
    // destructors or other cleanup, which is the situation under test.
    auto start = [&](QProcess &helper, const QString &destination) {
        helper.start(QStringLiteral(LYRO_MP4_COPY_HELPER), {planFile, destination});
        return helper.waitForStarted(60000);
    };
    // One uninterrupted run gives the span within which the kills fall.
    QProcess first;
    ASSERT_TRUE(start(first, out + "/whole.m4a"));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(first.waitForFinished(600000));
    ASSERT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    // The clock starts once the helper has started, as the wait in each round does. The floor of
    // 50 ms keeps a very fast machine from shrinking the range of kill moments to almost nothing.
    const qint64 span = std::max<qint64>(clock.elapsed(), 50);
    const qint64 wholeSize = QFileInfo(out + "/whole.m4a").size();
    ASSERT_TRUE(QFile::remove(out + "/whole.m4a"));

    // The fixed seed repeats the same random sequence in each run, though the measured span and
    // process scheduling still move the actual kill points.
    std::mt19937 random(20261217);
    // A little past the span, so some rounds finish before their moment.
    std::uniform_int_distribution<qint64> moment(0, span + span / 4);
    // These are only printed, never asserted, since timing decides how many rounds reach each
    // state. A kill before the staged file exists adds to neither.
    int completed = 0, leftovers = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const QString destination = out + QStringLiteral("/copy%1.m4a").arg(round);
        QProcess helper;
        ASSERT_TRUE(start(helper, destination));
        // A false result means the drawn moment passed with the helper still running, so it is
        // killed. The second wait makes sure that it is gone before the folder is inspected.
        if (!helper.waitForFinished(static_cast<int>(moment(random)))) {
            helper.kill();
            ASSERT_TRUE(helper.waitForFinished(60000));
        }
        EXPECT_EQ(sha256sum(source), sourceHash);
        // Hidden is needed because staged names begin with a dot, and System includes entries such
        // as broken links. A default listing would overlook just the leftovers this loop looks
        // for.
        for (const QString &name : QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            const QString file = out + "/" + name;
            // A staged file may survive a kill, but a helper that ended by itself has to have
            // removed it. Deleting it here keeps the next round from counting it again.
            if (name.startsWith(".tonewright-mp4-")) {
                EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit) << "only a kill may leave " << name.toStdString();
                EXPECT_NE(name, QFileInfo(destination).fileName());
                ++leftovers;
                QFile::remove(file);
                continue;
            }
            // Anything that is not a staged file must be this round's destination. It then has to
            // be a complete, decodable copy, even if the helper was killed right after publishing
            // it.
            ASSERT_EQ(file, destination);
            ++completed;
            // The source and plan are the same in all rounds, so the size of the uninterrupted
            // copy is the exact size expected here.
            EXPECT_EQ(QFileInfo(file).size(), wholeSize);
            EXPECT_EQ(mutagenChapters(file), (std::vector<JudgedChapter>{{"Intro", 0, -1}, {"Verse", 60, -1}}));
            const auto probed = ffprobeChapters(file);
            ASSERT_EQ(probed.size(), 2u);
            EXPECT_EQ(probed[1].title, "Verse");
            EXPECT_TRUE(strictDecodePasses(file));
            QFile::remove(file);
        }
    }
    std::cout << "of 30 rounds, " << completed << " published before their moment and " << leftovers
              << " were killed after the staged copy was named\n";
    // A last undisturbed run shows that thirty rounds of kills left the source and the plan usable
    // and that a normal copy still succeeds.
    QProcess last;
    ASSERT_TRUE(start(last, out + "/after.m4a"));
    ASSERT_TRUE(last.waitForFinished(600000));
    EXPECT_EQ(last.exitCode(), 0) << last.readAllStandardError().toStdString();
    EXPECT_EQ(QFileInfo(out + "/after.m4a").size(), wholeSize);
}

} // namespace
