// The job frame: the open job on real files, statuses and verdicts, the
// cancel flag, held jobs and closes, the backup path, the destructor, and the
// shape of the interface QML sees.
#include "document_fixtures.h"

#include "worker/elementary_save.h"

#include "id3_bytes.h"
#include "media_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QThread>

#include <atomic>

using documenttest::DocumentTest;
using documenttest::SignalLog;
using documenttest::waitFor;
using tonewright::CancelFlag;
using tonewright::FileResult;

namespace {

// Runs documents through whole jobs and checks what a listener could observe: status, error,
// signals, and which state survives. Cases start jobs by a request or by startJobForTests, turn
// the event loop until operationFinished is recorded, then compare. Where timing matters, an
// interceptor stands between the frame and the real worker, so a job can be held until cancelled,
// fail on demand, or end late. A spy has to exist before its job begins, since finishedAs reads
// what the spy has already recorded. Files live in the private folder of the case, so cases share
// no files.
class DocumentFrame : public DocumentTest {};

// A bare success: message, backup path, output path and reports keep their defaults. Cases rely on
// that emptiness, for example when a result naming no backup has to clear the previous one.
FileResult succeeded() {
    FileResult result;
    result.ok = true;
    return result;
}

// The file is reached through a linked folder to show that the document stores the resolved
// location. The signal log and the two status captures then pin the order in which a job ends.
TEST_F(DocumentFrame, OpensAnMp3ThroughALinkedFolderAndReportsItsTag) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("real"));
    // The track number matters as much as the title: an ID3v1 tag that stores a track is version
    // 1.1, which is why the label expected below reads "ID3v2.3 + v1.1" and not plain v1.
    lyrotest::makeAudio(stdPath("real/song.mp3"), {"-id3v2_version", "3", "-write_id3v1", "1", "-metadata",
                                                   "title=Song", "-metadata", "track=3"});
    ASSERT_TRUE(QFile::link(path("real"), path("linked")));
    auto document = makeDocument();
    EXPECT_EQ(document->statusText(), "Open audio to get started.");
    EXPECT_EQ(document->tagVersionLabel(), "");
    EXPECT_EQ(document->tagDescription(), "");

    QStringList statuses;
    // The text is read inside the handler, so the list keeps each intermediate status. Reading it
    // after the job would show the final one alone.
    QObject::connect(document.get(), &AudioDocument::statusChanged,
                     [&] { statuses.append(document->statusText()); });
    QString statusAtFinish;
    // Captures what a listener finds when the verdict arrives. If the frame set its final status
    // after operationFinished, this would still hold the reading message.
    QObject::connect(document.get(), &AudioDocument::operationFinished,
                     [&] { statusAtFinish = document->statusText(); });
    SignalLog log(*document);
    ASSERT_TRUE(open(*document, path("linked/song.mp3")));

    EXPECT_EQ(statuses.value(0), QString::fromUtf8("Reading metadata and checking file identity\u2026"));
    EXPECT_EQ(statusAtFinish, "Ready to edit.");
    EXPECT_EQ(document->errorText(), "");
    // Busy from the start of the job until its end, which comes before the
    // status and the verdict.
    EXPECT_EQ(log.names().value(0), "busyChanged");
    EXPECT_EQ(log.names().last(), "operationFinished");
    // Both signals are emitted at the start of the job as well as at its end, so the last
    // occurrences are compared. A missing name gives -1.
    EXPECT_LT(log.names().lastIndexOf("busyChanged"), log.names().lastIndexOf("statusChanged"));
    EXPECT_FALSE(document->busy());

    // The expected path is resolved too, because the temporary folder may itself lie behind a
    // link. Comparing with the plain path would then fail for a correct document.
    const QString canonical = QFileInfo(path("real/song.mp3")).canonicalFilePath();
    EXPECT_EQ(document->filePath(), canonical);
    EXPECT_EQ(document->fileName(), "song.mp3");
    EXPECT_EQ(document->lastChangeKind(), "open");
    EXPECT_EQ(document->fileSnapshot().path, canonical);
    EXPECT_EQ(document->fields().value("title").toString(), "Song");
    EXPECT_FALSE(document->dirty());
    EXPECT_EQ(document->formatLabel(), "MP3");
    EXPECT_EQ(document->fileExtension(), "mp3");
    EXPECT_EQ(document->tagVersionLabel(), "ID3v2.3 + v1.1");
    EXPECT_EQ(document->tagDescription(), QString::fromUtf8("ID3v2.3 \u00B7 version preserved"));
}

// What the open of each kind of tag reports, judged by ffmpeg's own output.
TEST_F(DocumentFrame, TagLabelsAndStatusFollowTheOpenedTag) {
    using namespace id3test;
    // ID3v2.2: three-letter frame IDs and three-byte sizes.
    const Bytes body = cat({B({0}), S("Old title")});
    // The body is one encoding byte plus the nine letters of the title, so the size bytes are 0,
    // 0, 10 and the frame takes 3 + 3 + 10 = 16 bytes. Writing the size into the last byte alone
    // holds for bodies under 256 bytes.
    const Bytes frame22 = cat({S("TT2"), B({0, 0, static_cast<int>(body.size())}), body});
    const Bytes tag22 =
        cat({S("ID3"), B({2, 0, 0}), syncsafe(static_cast<std::uint32_t>(frame22.size() + 16)), frame22, Bytes(16, 0)});

    // One opened file and the three texts it must produce. With splice22 set, the hand-built tag
    // is put on the audio after ffmpeg has made it, since ffmpeg writes versions 2.3 and 2.4 but
    // not 2.2.
    struct Case {
        const char *name;
        std::vector<std::string> ffmpeg;
        bool splice22;
        const char *status;
        const char *label;
        const char *description;
    };
    // The v2.2 row opens with a true verdict like the others; its status and description alone
    // tell the user that a conversion comes first. The FLAC row shows that a format without ID3
    // gets the same text for label and description.
    const std::vector<Case> cases{
        {"plain.mp3", {"-id3v2_version", "0"}, false, "Ready to edit.", "No ID3v2 tag",
         "No ID3v2 tag \u00B7 creates v2.4"},
        {"four.mp3", {"-id3v2_version", "4", "-metadata", "title=Four"}, false, "Ready to edit.", "ID3v2.4",
         "ID3v2.4 \u00B7 version preserved"},
        {"old.mp3", {}, true, "Original tag is read only. Review Compatibility before saving or editing.", "ID3v2.2",
         "ID3v2.2 \u00B7 conversion required"},
        {"song.flac", {"-metadata", "title=Flac"}, false, "Ready to edit.", "Vorbis comments", "Vorbis comments"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lyrotest::makeAudio(stdPath(c.name), c.ffmpeg);
        if (c.splice22) lyrotest::spliceLeadingTag(stdPath(c.name), tag22);
        // A new document for each row keeps a label left over from the previous file from
        // satisfying the check.
        auto document = makeDocument();
        ASSERT_TRUE(open(*document, path(c.name)));
        EXPECT_EQ(document->statusText(), QString::fromUtf8(c.status));
        EXPECT_EQ(document->tagVersionLabel(), QString::fromUtf8(c.label));
        EXPECT_EQ(document->tagDescription(), QString::fromUtf8(c.description));
    }
}

TEST_F(DocumentFrame, AFailedOpenKeepsThePreviousFile) {
    const QString mp3 = makeMp3("song.mp3", {"-metadata", "title=Kept"});
    lyrotest::makeAudio(stdPath("flac.flac"));
    // The audio is made under its own extension and renamed afterwards, so the contents are FLAC
    // while the name claims MP3. Creating it directly as .mp3 could let the name decide the format
    // and remove the mismatch.
    ASSERT_TRUE(QFile::rename(path("flac.flac"), path("flac.mp3")));
    auto document = makeDocument();
    ASSERT_TRUE(open(*document, mp3));
    const QString before = document->filePath();

    // These spies are created after the first open, so their counts cover the failing request
    // alone. Zero for the two change signals means that listeners are not told to reload a
    // document that stayed the same.
    QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
    QSignalSpy changed(document.get(), &AudioDocument::documentChanged);
    QSignalSpy files(document.get(), &AudioDocument::filesChanged);
    document->requestFiles(documenttest::fileUrls({path("flac.mp3")}), true);
    ASSERT_TRUE(finishedAs(finished, "open", false)) << document->statusText().toStdString() << " / " << document->errorText().toStdString();
    EXPECT_EQ(document->statusText(), "Could not open the file.");
    EXPECT_EQ(document->errorText(), "The file contents do not match its audio extension.");
    EXPECT_EQ(document->filePath(), before);
    EXPECT_EQ(document->fileEntries().size(), 1);
    EXPECT_EQ(document->currentFileIndex(), 0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(files.count(), 0);
    EXPECT_EQ(document->fields().value("title").toString(), "Kept");

    // The list the failed open would have installed is gone: the next open
    // of another file installs only its own selection.
    const QString other = makeMp3("other.mp3");
    // A single entry afterwards rules out two leftovers: the rejected file and the earlier song.
    // An abandoned selection kept by mistake would show up as a larger list.
    ASSERT_TRUE(open(*document, other));
    EXPECT_EQ(document->fileEntries().size(), 1);
}

TEST_F(DocumentFrame, SizeDescriptionFollowsTheDefaultLocale) {
    // The bitexact flags keep ffmpeg from adding its own version text to the file. Without them
    // the size would vary with the installed ffmpeg.
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=d=1:sample_rate=8000", "-c:a", "pcm_s16le", "-fflags", "+bitexact",
                      "-flags:a", "+bitexact", stdPath("tone.wav")});
    // One second at 8000 samples of two bytes gives 16000 bytes, plus a 44-byte header. Divided by
    // 1024 that is about 15.668, hence 15.67 in the texts below; the assertion stops the case
    // early if the input differs.
    ASSERT_EQ(QFileInfo(path("tone.wav")).size(), 16044);
    auto document = makeDocument();
    EXPECT_EQ(document->sizeDescription(), "");
    ASSERT_TRUE(open(*document, path("tone.wav")));
    // A default-constructed QLocale takes the current default, so this keeps the setting to put
    // back. The default is shared by the whole process, and later cases would otherwise format
    // numbers the German way.
    const QLocale saved;
    // The file stays open while the default changes, so the description has to be formatted with
    // the locale in force at each call. A text cached at open would fail the second round. The
    // comparison is an EXPECT so that a mismatch still reaches the restore below.
    for (const auto &[locale, expected] : {std::pair{"en_US", "15.67 KiB"}, std::pair{"de_DE", "15,67 KiB"}}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        EXPECT_EQ(document->sizeDescription(), QString::fromLatin1(expected)) << locale;
    }
    QLocale::setDefault(saved);
}

// A close asked for during a job cancels it; a cancelled end lets the close go
// on, a plain failure drops it.
TEST_F(DocumentFrame, ACloseDuringAJobWaitsForItsEnd) {
    const QString mp3 = makeMp3("song.mp3");
    // Both rounds stop at the same cancel flag and return the same message. The cancelled mark on
    // the result is the sole difference, so it alone decides what becomes of the pending close.
    for (const bool plainFailure : {false, true}) {
        SCOPED_TRACE(plainFailure ? "plain failure" : "cancelled");
        // Declared before the document and therefore destroyed after it. The worker writes to it
        // by reference, and the document waits for its job when destroyed.
        std::atomic_bool started = false;
        auto document = makeDocument();
        // Replaces the work entirely: the file is not read, and the job ends when requestClose
        // raises the flag. If closing stopped cancelling the job, finishedAs would time out.
        document->replaceJobInterceptorForTests(
            [&started, plainFailure](const QString &, const auto &, const CancelFlag &cancel) {
                started = true;
                while (!tonewright::isCancelled(cancel)) QThread::msleep(1);
                // The second argument marks the result as cancelled. For plainFailure it is false,
                // so the same end counts as an ordinary read error.
                return tonewright::failedFileResult(QStringLiteral("Could not read the audio file."), !plainFailure);
            });
        QSignalSpy preparation(document.get(), &AudioDocument::cancelPreparationWork);
        QSignalSpy approved(document.get(), &AudioDocument::closeApproved);
        QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
        QString statusAtApproval;
        QObject::connect(document.get(), &AudioDocument::closeApproved,
                         [&] { statusAtApproval = document->statusText(); });
        document->requestOpen(QUrl::fromLocalFile(mp3));
        // Waits until the worker is inside the interceptor, so that the close arrives during a
        // running job and not before the job has begun.
        ASSERT_TRUE(waitFor([&] { return started.load(); }));
        ASSERT_TRUE(document->busy());

        // The cancelPreparationWork signal goes out during this call, while the approval has to
        // wait for the job to end. The two counts are read without turning the event loop, which
        // keeps the job's end from slipping in between.
        document->requestClose();
        EXPECT_EQ(preparation.count(), 1);
        EXPECT_EQ(approved.count(), 0);
        ASSERT_TRUE(finishedAs(finished, "open", false));
        if (plainFailure) {
            EXPECT_EQ(document->statusText(), "Could not open the file.");
            EXPECT_EQ(document->errorText(), "Could not read the audio file.");
            // Proves that the failed job forgot the close and did not merely postpone it: with a
            // close still pending, continuing would approve it here.
            document->continuePending();
            EXPECT_EQ(approved.count(), 0);
        } else {
            // The approval comes after the cancelled status is in place, so a window that closes
            // on closeApproved leaves with the final text shown.
            EXPECT_EQ(approved.count(), 1);
            EXPECT_EQ(statusAtApproval, "Cancelled. Files were preserved.");
        }
        EXPECT_FALSE(document->loaded());
    }
}

TEST_F(DocumentFrame, CancelOperationSetsOnlyTheRunningJobsFlag) {
    auto document = makeDocument();
    // Before any job there is no flag: nothing at all happens.
    SignalLog log(*document, {});
    document->cancelOperation();
    EXPECT_TRUE(log.names().isEmpty());
    EXPECT_FALSE(document->busy());
    EXPECT_EQ(document->statusText(), "Open audio to get started.");

    const QString mp3 = makeMp3("song.mp3");
    auto release = std::make_shared<std::atomic_bool>(false);
    // The release flag is never set to true in this case, so the cancel flag is the one thing that
    // can end the hold. The held job then gives a cancelled result without running the real work.
    document->replaceJobInterceptorForTests(documenttest::holdJobs(release));
    QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
    document->requestOpen(QUrl::fromLocalFile(mp3));
    ASSERT_TRUE(document->busy());
    // Created after the request, so the reading status set at the start is not counted. The zero
    // below then means that cancelling raises the flag and leaves the status text to the end of
    // the job.
    QSignalSpy status(document.get(), &AudioDocument::statusChanged);
    document->cancelOperation();
    EXPECT_EQ(status.count(), 0);
    ASSERT_TRUE(finishedAs(finished, "open", false));
    EXPECT_EQ(document->statusText(), "Cancelled. Files were preserved.");
    EXPECT_EQ(document->errorText(), "Cancelled.");
    EXPECT_FALSE(document->loaded());
}

// The backup path follows every job's result except a structure check's and
// an MP4 copy's; an open or a review, naming none, clears it.
TEST_F(DocumentFrame, TheBackupPathFollowsJobResults) {
    const QString mp3 = makeMp3("song.mp3", {"-metadata", "title=Song"});
    auto document = makeDocument();
    ASSERT_TRUE(open(*document, mp3));
    QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
    // Runs a canned result through the frame and waits for its end. Clearing the spy first keeps
    // the end of an earlier job from being taken for this one. It returns true when the verdict
    // equals result.ok, so an expected failure passes as well. The lambda holds its own copy of
    // the result for the worker thread.
    const auto run = [&](const QString &kind, const FileResult &result) {
        finished.clear();
        document->startJobForTests(kind, QStringLiteral("Working\u2026"), [result](const CancelFlag &) { return result; });
        return finishedAs(finished, kind, result.ok);
    };

    // A failure can still name a backup: here the write has happened and the check after it
    // failed. Dropping the path because ok is false would hide the copy the message tells the user
    // to keep.
    FileResult failedWrite = tonewright::failedFileResult(
        QStringLiteral("Metadata was written, but the read-back verification failed. Keep the backup and reopen the "
                       "current file."));
    failedWrite.backupPath = path("song.backup.mp3");
    ASSERT_TRUE(run("write", failedWrite));
    EXPECT_EQ(document->lastBackup(), path("song.backup.mp3"));
    EXPECT_EQ(document->statusText(), "Could not write the file.");
    EXPECT_EQ(document->errorText(), failedWrite.message);

    // This result names no backup either, yet the path from the failed write must survive, because
    // a structure check is one of the two exceptions. The failed MP4 copy below covers the other.
    FileResult check = succeeded();
    check.structureCheck = {{"status", "passed"}};
    ASSERT_TRUE(run("structure-check", check));
    EXPECT_EQ(document->lastBackup(), path("song.backup.mp3"));
    EXPECT_EQ(document->structureCheckReport().value("status").toString(), "passed");
    ASSERT_TRUE(run("mp4-chapter-edit-copy", tonewright::failedFileResult(QStringLiteral("Refused."))));
    EXPECT_EQ(document->lastBackup(), path("song.backup.mp3"));
    EXPECT_EQ(document->statusText(), "Could not mp4-chapter-edit-copy the file.");

    // A success of an ordinary kind with an empty backup path. It clears the value, which shows
    // that the two results before it were exempt and not just ignored for being empty.
    ASSERT_TRUE(run("secondary", succeeded()));
    EXPECT_EQ(document->lastBackup(), "");

    // A real write with a backup, through the frame: the status names the
    // backup file, and an open afterwards clears it.
    QVariantMap draft = document->fileSnapshot().fieldModel;
    draft.insert("title", "Written");
    // Snapshot and draft are copied into the job, so the worker does not read document state while
    // the main thread may change it.
    const tonewright::FileSnapshot snapshot = document->fileSnapshot();
    finished.clear();
    document->startJobForTests("write", QStringLiteral("Writing\u2026"), [snapshot, draft](const CancelFlag &cancel) {
        return tonewright::saveInPlace(snapshot, draft, tonewright::WriteOptions{}, cancel);
    });
    ASSERT_TRUE(finishedAs(finished, "write", true)) << document->errorText().toStdString();
    ASSERT_FALSE(document->lastBackup().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(document->lastBackup()));
    EXPECT_EQ(document->statusText(), "Metadata written. Original backup: " + QFileInfo(document->lastBackup()).fileName());
    EXPECT_EQ(document->lastChangeKind(), "write");
    EXPECT_EQ(document->fields().value("title").toString(), "Written");
    // Reads the title back from the file on disk. The check before it looks at the document's own
    // fields, which could be right even if the bytes were not.
    EXPECT_EQ(lyrotest::probeTag(stdPath("song.mp3"), "title"), "Written");

    const QString other = makeMp3("other.mp3");
    ASSERT_TRUE(open(*document, other));
    EXPECT_EQ(document->lastBackup(), "");
}

// Each kind's result is applied under its own kind with the status its
// listeners read when the verdict arrives.
TEST_F(DocumentFrame, ResultsAreAppliedUnderTheirKind) {
    // No file is opened here: the frame applies these results to an empty document. The output
    // path is never created either; it serves as text to be found in the status.
    auto document = makeDocument();
    const auto withOutput = [] {
        FileResult result = succeeded();
        result.outputPath = QStringLiteral("/music/copy.m4a");
        return result;
    };
    const auto withReview = [](bool ready) {
        FileResult result = succeeded();
        result.review = {{"ready", ready}};
        return result;
    };
    struct Case {
        QString kind;
        FileResult result;
        QString status;
    };
    const QString unchanged = QStringLiteral(" The original file is unchanged: /music/copy.m4a");
    // Statuses depend on more than the kind. For "secondary" and "compatibility" the ready flag
    // picks between two texts, a cancelled result gives the same text whatever the kind, and a
    // plain failure puts the raw kind name into the sentence. The order matters too, since the
    // ready reports read after the loop are the last ones applied.
    const std::vector<Case> cases{
        {"structure-check", succeeded(), "Structure check complete. Review its scope and findings."},
        {"mp4-chapter-repair-copy", withOutput(), "Rebuilt MP4 chapter-list copy saved." + unchanged},
        {"mp4-chapter-track-copy", withOutput(), "Rebuilt MP4 chapter text-track copy saved." + unchanged},
        {"mp4-chapter-title-copy", withOutput(), "Edited MP4 chapter-title copy saved." + unchanged},
        {"mp4-chapter-edit-copy", withOutput(),
         "Edited MP4 chapter copy saved. The original file and its media bytes are unchanged: /music/copy.m4a"},
        {"lyrics-export", withOutput(), "Lyrics exported to /music/copy.m4a"},
        {"artwork-extract", withOutput(), "Artwork extracted to /music/copy.m4a"},
        {"lyrics-import", succeeded(), "Review LRC headers and timestamp offsets before adding lyrics."},
        {"dff-native", withReview(true), "Review native title and artist, then apply the choice to your draft."},
        {"secondary", withReview(true), "Review the resulting trailing values, then apply to draft."},
        {"secondary", withReview(false), "Resolve each ID3v1 limit explicitly, then review again."},
        {"compatibility", withReview(true), "Conversion ready for page review. Apply to draft when reviewed."},
        {"compatibility", withReview(false), "Choose how to handle each conversion issue."},
        {"lyrics-import", tonewright::failedFileResult(QStringLiteral("Cancelled."), true),
         "Cancelled. Files were preserved."},
        {"artwork-extract", tonewright::failedFileResult(QStringLiteral("No extractable picture bytes.")),
         "Could not artwork-extract the file."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind.toStdString() + " " + c.status.toStdString());
        QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
        QString statusAtFinish;
        const auto watch = QObject::connect(document.get(), &AudioDocument::operationFinished,
                                            [&] { statusAtFinish = document->statusText(); });
        const FileResult result = c.result;
        document->startJobForTests(c.kind, QStringLiteral("Working\u2026"), [result](const CancelFlag &) { return result; });
        // Read before the event loop turns, so startJobForTests has to set the busy state and the
        // working text itself, before any result can be applied.
        EXPECT_TRUE(document->busy());
        EXPECT_EQ(document->statusText(), QString::fromUtf8("Working\u2026"));
        ASSERT_TRUE(finishedAs(finished, c.kind, c.result.ok));
        // The handler writes to a string that lives for one round of the loop, while the document
        // outlives it. Left connected, the next job's end would write to a destroyed string.
        QObject::disconnect(watch);
        EXPECT_EQ(statusAtFinish, c.status);
        EXPECT_EQ(document->errorText(), c.result.message);
        EXPECT_FALSE(document->busy());
    }
    // Both kinds were applied first with ready true and then with false, so the later report
    // replaced the earlier one. The later failures of other kinds left the stored reports alone,
    // and the native report kept its true value through the jobs after it.
    EXPECT_EQ(document->compatibilityReportMap().value("ready"), false);
    EXPECT_EQ(document->secondaryReportMap().value("ready"), false);
    EXPECT_EQ(document->dffNativeReportMap().value("ready"), true);
}

// While a session holds the document, nothing asked of it changes its state;
// the release resumes the open that waited.
TEST_F(DocumentFrame, AHoldIgnoresRequestsAndItsReleaseResumesAWaitingOpen) {
    const QString first = makeMp3("first.mp3");
    const QString second = makeMp3("second.mp3");
    auto document = makeDocument();
    ASSERT_TRUE(open(*document, first));
    document->requestFiles(documenttest::fileUrls({first, second}), true);
    ASSERT_EQ(document->fileEntries().size(), 2);

    // Marks the document as having unsaved work, so that selecting the second file raises the
    // question and leaves an open waiting. Without it the selection could start at once and
    // nothing would be left to resume.
    document->setAudioEdited(true);
    QSignalSpy unsaved(document.get(), &AudioDocument::unsavedChanges);
    document->selectFile(1);
    EXPECT_EQ(unsaved.count(), 1);

    document->setBusy(true);
    EXPECT_TRUE(document->busy());
    // Created after the hold has begun, so the busyChanged of setBusy(true) stays out of the log.
    // From here on the list must remain empty.
    SignalLog log(*document);
    document->setAudioEdited(false);
    document->continuePending();
    document->requestFiles(documenttest::fileUrls({second}));
    document->selectFile(0);
    document->navigateFiles(1);
    // Of the ignored calls this one matters most for the end of the case: had the cancel been
    // accepted, the waiting open would be gone and the release would have nothing to resume.
    document->resolvePending("cancel");
    document->requestExternalNavigation();
    document->setSetting("warnCdg", false);
    document->restoreSettings();
    EXPECT_TRUE(log.names().isEmpty()) << log.names().join(' ').toStdString();
    EXPECT_EQ(document->settingsMap().value("warnCdg"), true);

    // Has to exist before the hold is released, because the release itself sets the waiting open
    // going.
    QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
    document->setBusy(false);
    ASSERT_TRUE(finishedAs(finished, "open", true));
    EXPECT_EQ(document->filePath(), QFileInfo(second).canonicalFilePath());
    EXPECT_EQ(document->currentFileIndex(), 1);
}

// The destructor cancels the running job, waits for it and applies nothing.
TEST_F(DocumentFrame, TheDestructorWaitsForTheJobAndAppliesNothing) {
    const QString mp3 = makeMp3("song.mp3");
    auto document = makeDocument();
    // Shared with the interceptor, which keeps its own reference, so the value can be read after
    // the document and its stored function are gone.
    auto ended = std::make_shared<std::atomic_bool>(false);
    std::atomic_bool started = false;
    document->replaceJobInterceptorForTests(
        [ended, &started](const QString &, const auto &work, const CancelFlag &cancel) {
            started = true;
            while (!tonewright::isCancelled(cancel)) QThread::msleep(1);
            QThread::msleep(50); // a worker finishing its step after the flag
            // The work gets a fresh flag and not the raised one, so it reads the file to the end
            // and can return a real result. The destructor therefore has something it must
            // discard, where a cancelled result would prove little.
            FileResult result = work(tonewright::makeCancelFlag());
            ended->store(true);
            return result;
        });
    int applied = 0;
    QObject context;
    QObject::connect(document.get(), &AudioDocument::operationFinished, &context, [&] { ++applied; });
    QObject::connect(document.get(), &AudioDocument::documentChanged, &context, [&] { ++applied; });
    document->requestOpen(QUrl::fromLocalFile(mp3));
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    // Blocks until the worker is done. That is why ended can be checked on the next line without
    // waiting; a destructor that returned early would leave it false.
    document.reset();
    EXPECT_TRUE(ended->load());
    // Delivers whatever the worker may have queued before the end. Without this turn of the loop a
    // late result would go unnoticed and the count would be zero for the wrong reason.
    QCoreApplication::processEvents();
    EXPECT_EQ(applied, 0);
}

// The interface QML sees: its signals, invokable methods and properties.
TEST_F(DocumentFrame, TheInterfaceHasItsSignalsInvokablesAndProperties) {
    const QMetaObject &meta = AudioDocument::staticMetaObject;
    int signalCount = 0;
    int invokables = 0;
    int slotCount = 0;
    // Starting at the offset skips what QObject itself declares. Each signature is an entry of its
    // own, so a method with a default argument counts once with it and once without.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Signal) ++signalCount;
        if (method.methodType() == QMetaMethod::Method) ++invokables;
        if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Public) ++slotCount;
    }
    // Exact counts, so adding or removing a signal, invokable method or property means changing
    // the number here on purpose. The zero for public slots keeps calls from QML on invokable
    // methods.
    EXPECT_EQ(signalCount, 23);
    EXPECT_EQ(invokables, 74);
    EXPECT_EQ(slotCount, 0);
    EXPECT_EQ(meta.propertyCount() - meta.propertyOffset(), 67);
    QStringList writable;
    QStringList constant;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        if (property.isWritable()) writable.append(QString::fromLatin1(property.name()));
        if (property.isConstant()) constant.append(QString::fromLatin1(property.name()));
    }
    // Sorted so that moving a property declaration does not break the comparison.
    writable.sort();
    EXPECT_EQ(writable, QStringList({"filenameFormat", "volume"}));
    EXPECT_EQ(constant, QStringList({"karaokeProviders"}));
    for (const char *signature :
         {"requestFiles(QVariantList,bool)", "requestFiles(QVariantList)", "operationFinished(QString,bool)",
          "setSetting(QString,QVariant)", "seek(qlonglong)", "reviewChapterRepair(QVariantList,bool)"})
        EXPECT_GE(meta.indexOfMethod(signature), 0) << signature;
    // These are called from C++ in this suite but must stay unknown to the meta-object, which
    // answers with a negative index. QML then cannot hold the document or mark it edited.
    for (const char *notInvokable : {"setBusy(bool)", "setAudioEdited(bool)", "lastChangeKind()", "fileSnapshot()"})
        EXPECT_LT(meta.indexOfMethod(notInvokable), 0) << notInvokable;

    auto document = makeDocument();
    EXPECT_NE(document->qt_metacast("AudioDocument"), nullptr);
    EXPECT_EQ(document->property("volume").toDouble(), 0.0);
    // setProperty returns true for a declared, writable property and false when it merely adds a
    // dynamic one, so this also proves that the name is bound to the real setter. The zero before
    // it is the muted start from makeDocument.
    EXPECT_TRUE(document->setProperty("volume", 0.5));
    EXPECT_DOUBLE_EQ(document->volume(), 0.5);
}

} // namespace
