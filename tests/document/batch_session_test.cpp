// The batch session over a real document: the file selection, the review and
// write jobs with their confirmation, what invalidates a review, refusals and
// busy calls, and cancellation through the document's close. Files are made
// by ffmpeg as the batch engine's suites make them; ffprobe, ffmpeg's audio
// md5 and sha256sum judge what was written.
#include "document/batch_session.h"

#include "document_fixtures.h"

#include "../worker/batch_fixtures.h"
#include "media_fixtures.h"
#include "process.h"

#include "media/file_opening.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace batchsuite {

using documenttest::waitFor;

// Exercises the batch session on a real document with MP3 files made for each case, from selection
// through review to the write. load must run first: it creates the files, the document and the
// session that the other helpers use. finish starts a job and stores the kind and success flag
// from operationFinished, and reviewAll builds on it to leave a session ready for requestApply.
// That call either starts the write or leaves a question for confirmApply, depending on a document
// setting. Session and document are busy together while a job runs, and changes to the document
// can drop a finished review.
const QString kDirty =
    QStringLiteral("Save or revert the current metadata draft before batch editing. Your draft is preserved.");
const QString kWritten =
    QStringLiteral("Batch finished. Check each file\u2019s result; earlier writes are retained if later files fail.");

QVariantMap genreRock() { return batchtest::genreRock(); }

std::string sha256sum(const QString &file) { return batchtest::sha256sum(file.toStdString()); }

// Gives one status per row in row order; a row without a status adds an empty string, so the list
// keeps its length.
QStringList statuses(const ::BatchSession &batch) {
    QStringList out;
    for (const QVariant &row : batch.rows()) out.append(row.toMap().value(QStringLiteral("status")).toString());
    return out;
}

// googletest uses the fixture's name as the suite name, and here it equals the name of the class
// under test. The namespace keeps the two apart, so the session itself is written with leading
// colons.
class BatchSession : public documenttest::DocumentTest {
protected:
    // `count` MP3s "song1.mp3"... (or `prefix`1.mp3...) with genre Pop,
    // listed in a fresh document that has the first one open.
    void load(int count, const QString &prefix = QStringLiteral("song")) {
        files.clear();
        // The old session was built on a pointer to the old document, so it has to go before the
        // document is replaced in a repeated load.
        batch.reset();
        QVariantList urls;
        for (int i = 1; i <= count; ++i) {
            // Cases that load more than once pass different prefixes, so each round works on newly
            // made files. arg binds to the literal only, which keeps the prefix out of the
            // substitution.
            const QString file = path(prefix + QStringLiteral("%1.mp3").arg(i));
            batchtest::makeMp3(file.toStdString());
            files.append(file);
            urls.append(QUrl::fromLocalFile(file));
        }
        document = makeDocument();
        batch = std::make_unique<::BatchSession>(document.get());
        document->requestFiles(urls);
        // The list alone does not show that the first file has been opened, so the wait also needs
        // the document to be idle.
        ASSERT_TRUE(waitFor([&] { return !document->busy() && document->filePaths().size() == count; }));
        ASSERT_EQ(document->filePath(), QFileInfo(files.first()).canonicalFilePath());
        // Later checks compare strings with the document's canonical paths, so a temporary folder
        // reached through a symbolic link would otherwise make equal files look different.
        for (QString &file : files) file = QFileInfo(file).canonicalFilePath();
    }

    // Replaces the document's list, keeping the loaded first file.
    void relist(const std::vector<int> &indices) {
        // Indices refer to files, not to the document's present list, so a dropped file can be
        // brought back by its old number. The callers keep index 0 in the list, since that file is
        // the open one.
        QVariantList urls;
        for (int i : indices) urls.append(QUrl::fromLocalFile(files.at(i)));
        document->requestFiles(urls);
        ASSERT_EQ(document->filePaths().size(), qsizetype(indices.size()));
    }

    // Keeps the order given, so a comparison with selectedPaths checks the order of selection as
    // well as its members.
    QStringList pathsAt(const std::vector<int> &indices) const {
        QStringList out;
        for (int i : indices) out.append(files.at(i));
        return out;
    }

    // Runs `start` and waits for the session's job to finish; false when no
    // job ended.
    bool finish(const std::function<void()> &start) {
        QSignalSpy finished(batch.get(), &::BatchSession::operationFinished);
        start();
        // On a timeout lastKind and lastOk keep the values of the previous job, so callers must
        // check the result first.
        if (!waitFor([&] { return finished.count() > 0; })) return false;
        lastKind = finished.last().at(0).toString();
        lastOk = finished.last().at(1).toBool();
        return true;
    }

    // A review of every loaded file setting the genre to Rock, finished.
    void reviewAll() {
        // True takes the loaded files whatever is selected; false, used by other cases, takes the
        // selection.
        ASSERT_TRUE(finish([&] { batch->review(true, genreRock()); }));
        ASSERT_EQ(lastKind, "review");
        ASSERT_TRUE(lastOk) << batch->status().toStdString();
        ASSERT_TRUE(batch->reviewed());
    }

    void expectInvalidated() const {
        EXPECT_FALSE(batch->reviewed());
        EXPECT_FALSE(batch->confirmationPending());
        EXPECT_TRUE(batch->rows().isEmpty());
        EXPECT_EQ(batch->readyCount(), 0);
        EXPECT_EQ(batch->status(), QString());
    }

    QStringList files;
    // Declared before the session: members are destroyed in reverse order, so the session goes
    // while its document still exists.
    std::unique_ptr<AudioDocument> document;
    std::unique_ptr<::BatchSession> batch;
    QString lastKind;
    bool lastOk = false;
};

// ---- selection -------------------------------------------------------------

TEST_F(BatchSession, SelectionFollowsClicksTogglesAndRanges) {
    // Steps: "all" = selectAll; else an index with "t" for toggle and "r"
    // for range. `changes` counts the selectionChanged signals.
    const struct {
        const char *name;
        // Trace of 1, 3t, 1t, 2tr: the click selects {1}, the toggle gives {1,3}, toggling 1 off
        // leaves {3} with the anchor on 1, and the range 1 to 2 is added behind it as {3,1,2},
        // with four signals.
        std::vector<std::string> steps;
        std::vector<int> selected;
        // With six files the valid indices are 0 to 5, so the steps -1 and 6 add no signal and the
        // expected count stays 1.
        int changes;
    } cases[] = {
        {"plain click after any selection", {"all", "2"}, {2}, 2},
        {"a plain click sets the anchor", {"all", "2", "5r"}, {2, 3, 4, 5}, 3},
        {"range from the anchor", {"2", "5r"}, {2, 3, 4, 5}, 2},
        {"toggle and range add to the selection", {"0", "2t", "5tr"}, {0, 2, 3, 4, 5}, 3},
        {"the anchor stays after a range", {"2", "5r", "0r"}, {0, 1, 2}, 3},
        {"range without an anchor is a plain click", {"4r"}, {4}, 1},
        {"that click sets the anchor", {"4r", "5r"}, {4, 5}, 2},
        {"toggling a selected path removes it and moves the anchor", {"1", "3t", "1t", "2tr"}, {3, 1, 2}, 4},
        {"indices outside the list change nothing", {"1", "-1", "6"}, {1}, 1},
        {"select all in list order, anchor 0", {"3", "all", "2r"}, {0, 1, 2}, 3},
    };
    load(6);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session has no selection and no anchor, so the cases do not depend on each other
        // although they share one document.
        batch = std::make_unique<::BatchSession>(document.get());
        QSignalSpy changes(batch.get(), &::BatchSession::selectionChanged);
        for (const std::string &step : c.steps) {
            if (step == "all") {
                batch->selectAll();
                continue;
            }
            const bool toggle = step.find('t') != std::string::npos;
            const bool range = step.find('r') != std::string::npos;
            // std::stoi stops at the first character that is no digit, so 5tr yields 5 and the
            // letters only set the flags. It throws on text without digits, which is why "all" is
            // handled earlier.
            batch->select(std::stoi(step), toggle, range);
        }
        EXPECT_EQ(batch->selectedPaths(), pathsAt(c.selected));
        EXPECT_EQ(changes.count(), c.changes);
    }
}

TEST_F(BatchSession, ReloadKeepsTheSelectionThatIsStillLoaded) {
    load(6);
    // Dropping a selected file keeps the rest in order and forgets the anchor.
    batch->select(4);
    // After the next toggle the selection is 4, 1, 3 in click order with the anchor at 3; removing
    // file 3 must leave 4, 1.
    batch->select(1, true);
    batch->select(3, true);
    QSignalSpy changes(batch.get(), &::BatchSession::selectionChanged);
    relist({0, 1, 2, 4, 5});
    EXPECT_EQ(batch->selectedPaths(), pathsAt({4, 1}));
    EXPECT_EQ(changes.count(), 1);
    // Had the anchor survived at position 3, which now holds file 4, this range would select files
    // 2 and 4 instead of 2 alone.
    batch->select(2, false, true);
    EXPECT_EQ(batch->selectedPaths(), pathsAt({2}));

    // Keeping every selected file keeps the anchor.
    relist({0, 1, 2, 3, 4, 5});
    batch->select(3);
    changes.clear();
    relist({0, 1, 2, 3});
    EXPECT_EQ(changes.count(), 0);
    // The anchor at 3 is still valid, and a range drawn backwards to 1 comes out in list order.
    batch->select(1, false, true);
    EXPECT_EQ(batch->selectedPaths(), pathsAt({1, 2, 3}));

    // An anchor left beyond a shorter list: a range is a plain click.
    relist({0, 1, 2, 3, 4, 5});
    batch->select(5);
    // Toggling 5 off empties the selection but leaves the anchor there. The shorter list then
    // drops no selected file, so only the anchor's position beyond its end can rule it out.
    batch->select(5, true);
    relist({0, 1, 2});
    EXPECT_TRUE(batch->selectedPaths().isEmpty());
    batch->select(1, false, true);
    EXPECT_EQ(batch->selectedPaths(), pathsAt({1}));
}

// ---- review and write ------------------------------------------------------

TEST_F(BatchSession, ReviewsAndWritesWithConfirmationOnAndOff) {
    for (const bool confirm : {true, false}) {
        SCOPED_TRACE(confirm ? "confirmBatchWrite on" : "confirmBatchWrite off");
        load(3, confirm ? QStringLiteral("on") : QStringLiteral("off"));
        document->setSetting(QStringLiteral("confirmBatchWrite"), confirm);
        std::vector<std::string> md5s;
        for (const QString &file : files) md5s.push_back(lyrotest::audioMd5(file.toStdString()));

        batch->selectAll();
        ASSERT_TRUE(finish([&] { batch->review(false, genreRock()); }));
        EXPECT_EQ(batch->status(), "3 file(s) ready. Review each file before applying.");
        EXPECT_EQ(statuses(*batch), QStringList({"Ready", "Ready", "Ready"}));
        EXPECT_EQ(batch->readyCount(), 3);

        QSignalSpy finished(batch.get(), &::BatchSession::operationFinished);
        batch->requestApply();
        if (confirm) {
            // Only the question: no job until it is answered.
            EXPECT_TRUE(batch->confirmationPending());
            EXPECT_FALSE(batch->busy());
            // Declining closes the question but keeps the review, so the same rows can be applied
            // by asking again.
            batch->cancelConfirmation();
            EXPECT_FALSE(batch->confirmationPending());
            EXPECT_TRUE(batch->reviewed());
            batch->requestApply();
            EXPECT_TRUE(batch->confirmationPending());
            batch->confirmApply();
        }
        // Both branches meet here with the write just started, before the event loop has run.
        // finish would hide this moment, which is why the spy is used directly.
        EXPECT_TRUE(batch->busy());
        EXPECT_TRUE(document->busy());
        EXPECT_FALSE(batch->confirmationPending());
        ASSERT_TRUE(waitFor([&] { return finished.count() > 0; }));
        EXPECT_EQ(finished.last().at(0).toString(), "write");
        EXPECT_TRUE(finished.last().at(1).toBool());

        EXPECT_EQ(batch->status(), kWritten);
        EXPECT_EQ(statuses(*batch), QStringList({"Written", "Written", "Written"}));
        // The rows stay to show the outcome, but a written file no longer counts as ready and the
        // review is spent.
        EXPECT_EQ(batch->readyCount(), 0);
        EXPECT_FALSE(batch->reviewed());
        EXPECT_FALSE(document->busy());
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(lyrotest::probeTag(files.at(i).toStdString(), "genre"), "Rock");
            EXPECT_EQ(lyrotest::audioMd5(files.at(i).toStdString()), md5s.at(std::size_t(i)));
        }
        // The loaded file was clean: the document shows what was written.
        EXPECT_EQ(document->statusText(), "Metadata written and verified by the batch editor.");
        EXPECT_EQ(document->fields().value(QStringLiteral("genre")).toString(), "Rock");
        EXPECT_EQ(document->lastChangeKind(), "batch-write");

        // Nothing is left to write until a new review.
        finished.clear();
        batch->requestApply();
        batch->confirmApply();
        EXPECT_FALSE(batch->busy());
        EXPECT_EQ(finished.count(), 0);
    }
}

TEST_F(BatchSession, TheWriteUsesTheOptionsCapturedByTheReview) {
    // The backup setting at review time decides, whatever it is at write time.
    for (const bool backupAtReview : {true, false}) {
        SCOPED_TRACE(backupAtReview ? "backup on at review" : "backup off at review");
        load(1, backupAtReview ? QStringLiteral("kept") : QStringLiteral("plain"));
        // With the question turned off, requestApply starts the write itself, as finish needs.
        document->setSetting(QStringLiteral("confirmBatchWrite"), false);
        // Set before the review, because a changed setting drops a review already made.
        document->setSetting(QStringLiteral("backupBeforeWrite"), backupAtReview);
        reviewAll();
        // Turned the other way without the announcement that would drop the
        // review.
        document->blockSignals(true);
        // With signals blocked the session is not told of the change, so the review and the live
        // setting disagree and the write shows which one it obeys.
        document->setSetting(QStringLiteral("backupBeforeWrite"), !backupAtReview);
        document->blockSignals(false);
        ASSERT_TRUE(finish([&] { batch->requestApply(); }));
        const QVariantMap row = batch->rows().value(0).toMap();
        EXPECT_EQ(row.value("status").toString(), "Written");
        const QString backup = row.value("backupPath").toString();
        EXPECT_EQ(!backup.isEmpty(), backupAtReview);
        if (backupAtReview) {
            EXPECT_TRUE(QFileInfo::exists(backup));
        }
        EXPECT_EQ(row.value("message").toString(),
                  backupAtReview ? "Original backup retained." : "Metadata verified.");
        EXPECT_EQ(document->lastBackup(), backup);
    }
}

TEST_F(BatchSession, ADirtyDraftRefusesTheReviewAndKeepsTheDraft) {
    load(2);
    batch->selectAll();
    ASSERT_TRUE(document->setField(QStringLiteral("title"), QStringLiteral("Draft")));
    const std::string before = sha256sum(files.at(0));
    QSignalSpy finished(batch.get(), &::BatchSession::operationFinished);
    // Called directly and not through finish: this refusal comes within the call and sends no
    // operationFinished, so finish would wait until its timeout.
    batch->review(false, genreRock());
    EXPECT_EQ(batch->status(), kDirty);
    EXPECT_FALSE(batch->busy());
    EXPECT_FALSE(document->busy());
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(batch->rows().isEmpty());
    EXPECT_EQ(document->fields().value(QStringLiteral("title")).toString(), "Draft");
    EXPECT_EQ(sha256sum(files.at(0)), before);
}

TEST_F(BatchSession, SettingsDraftFileListAndRenamesInvalidateTheReview) {
    // The lambdas read files and document when they are called, after load has filled them for the
    // current row, so the table can be built first.
    const struct {
        const char *name;
        std::function<void()> change;
    } cases[] = {
        {"a setting", [this] { document->setSetting(QStringLiteral("warnCdg"), false); }},
        {"a dirty draft",
         [this] { document->setField(QStringLiteral("title"), QStringLiteral("Draft")); }},
        {"the file list", [this] { relist({0, 1}); }},
        {"renamed paths",
         [this] { batch->applyRenamedPaths({{files.at(1), files.at(1) + QStringLiteral(".renamed")}}); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The case name, with spaces turned to hyphens, gives each round its own file names: "a
        // setting" becomes a-setting1.mp3.
        load(3, QString::fromLatin1(c.name).replace(u' ', u'-'));
        batch->selectAll();
        reviewAll();
        // Leaves the question open, so the change has to withdraw it along with the review.
        batch->requestApply();
        ASSERT_TRUE(batch->confirmationPending());
        c.change();
        expectInvalidated();
        // A write can no longer start.
        batch->requestApply();
        batch->confirmApply();
        EXPECT_FALSE(batch->busy());
        EXPECT_FALSE(batch->confirmationPending());
    }
}

TEST_F(BatchSession, RenamedPathsReplaceSelectedPathsInPlaceAndKeepTheAnchor) {
    load(4);
    batch->select(1);
    batch->select(3, true);
    QSignalSpy changes(batch.get(), &::BatchSession::selectionChanged);
    // File 0 is loaded but not selected, so its rename changes no selected path and sends no
    // signal.
    batch->applyRenamedPaths({{files.at(0), QStringLiteral("/elsewhere/a.mp3")}});
    EXPECT_EQ(changes.count(), 0);
    const QString renamed = files.at(1) + QStringLiteral(".renamed");
    batch->applyRenamedPaths({{files.at(1), renamed}});
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(batch->selectedPaths(), QStringList({renamed, files.at(3)}));
    // The anchor is still 3: a range to 2 takes files 2 and 3.
    batch->select(2, false, true);
    // Only the session heard of the rename; the document still lists the old paths. The plain
    // range therefore returns files 2 and 3 under their old names and replaces the renamed entry.
    EXPECT_EQ(batch->selectedPaths(), pathsAt({2, 3}));
}

// ---- refusals, busy calls and cancellation ----------------------------------

TEST_F(BatchSession, RefusedReviewsFinishAsFailuresWithTheEngineSentence) {
    // A genre operation with the action keep is not accepted as an edit. With nothing selected
    // either, its row shows which of the two checks speaks first.
    const QVariantMap keep{{QStringLiteral("genre"), QVariantMap{{QStringLiteral("action"), QStringLiteral("keep")}}}};
    const struct {
        const char *name;
        bool selectAll;
        QVariantMap operations;
        const char *status;
    } cases[] = {
        {"nothing selected", false, genreRock(), "Choose between 1 and 128 files for one batch."},
        {"operations are checked first", false, keep, "Batch edits support the seven standard fields only."},
        {"no operation", true, {}, "Choose at least one field to change."},
        {"a blank value",
         true,
         {{QStringLiteral("title"), batchtest::set(QStringLiteral("   "))}},
         "Enter a value of at most 4,096 characters, or choose Clear explicitly."},
    };
    load(2);
    const std::string before = sha256sum(files.at(1));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new session starts without selection, rows or status, so the sentence checked cannot
        // be left over from the case before.
        batch = std::make_unique<::BatchSession>(document.get());
        if (c.selectAll) batch->selectAll();
        // These refusals do end in operationFinished with a false flag, unlike the dirty draft,
        // which is turned down without that signal.
        ASSERT_TRUE(finish([&] { batch->review(false, c.operations); }));
        EXPECT_EQ(lastKind, "review");
        EXPECT_FALSE(lastOk);
        EXPECT_EQ(batch->status(), c.status);
        EXPECT_FALSE(batch->reviewed());
        EXPECT_FALSE(batch->busy());
        EXPECT_FALSE(document->busy());
        batch->requestApply();
        EXPECT_FALSE(batch->busy());
    }
    EXPECT_EQ(sha256sum(files.at(1)), before);
}

TEST_F(BatchSession, MoreThan128LoadedFilesAreRefused) {
    load(1);
    // Listed, never read: the count is refused before any file is opened.
    QVariantList urls{QUrl::fromLocalFile(files.at(0))};
    // 128 extra files plus the loaded one make 129, one over the limit. They are empty: opening
    // for writing creates them and the destructor closes them.
    for (int i = 0; i < 128; ++i) {
        const QString extra = path(QStringLiteral("extra%1.mp3").arg(i));
        QFile touch(extra);
        ASSERT_TRUE(touch.open(QIODevice::WriteOnly));
        urls.append(QUrl::fromLocalFile(extra));
    }
    document->requestFiles(urls);
    ASSERT_EQ(document->filePaths().size(), 129);
    ASSERT_TRUE(finish([&] { batch->review(true, genreRock()); }));
    EXPECT_FALSE(lastOk);
    EXPECT_EQ(batch->status(), "Choose between 1 and 128 files for one batch.");
}

TEST_F(BatchSession, RefusedFilesReachTheRowsAndStayUntouched) {
    load(4);
    // song2 already holds the value; song3 is gone before the review.
    ASSERT_TRUE(finish([&] {
        batch->selectAll();
        // load gave the files the genre Pop, so asking for Pop again changes nothing. The review
        // still succeeds, with 0 files ready and nothing for requestApply to start.
        batch->review(false, {{QStringLiteral("genre"), batchtest::set(QStringLiteral("Pop"))}});
    }));
    ASSERT_TRUE(lastOk);
    EXPECT_EQ(statuses(*batch), QStringList({"Unchanged", "Unchanged", "Unchanged", "Unchanged"}));
    EXPECT_EQ(batch->status(), "0 file(s) ready. Review each file before applying.");
    batch->requestApply();
    EXPECT_FALSE(batch->busy());

    ASSERT_TRUE(QFile::remove(files.at(2)));
    // The expected text comes from the opening check itself, so the case holds no copy of its
    // wording.
    const QString gone = tonewright::inspectForOpen(files.at(2), tonewright::makeCancelFlag()).message;
    ASSERT_FALSE(gone.isEmpty());
    document->setSetting(QStringLiteral("confirmBatchWrite"), false);
    reviewAll();
    EXPECT_EQ(statuses(*batch), QStringList({"Ready", "Ready", "Blocked", "Ready"}));
    EXPECT_EQ(batch->rows().value(2).toMap().value("message").toString(), gone);
    EXPECT_EQ(batch->status(), "3 file(s) ready. Review each file before applying.");

    // song4 changes on disk after the review: its write fails, the job
    // still finishes as a success and the others are written.
    ASSERT_EQ(lyrotest::runProcess("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", files.at(3).toStdString(),
                                                       "-metadata", "genre=Jazz", "-c", "copy",
                                                       (files.at(3) + ".tmp.mp3").toStdString()})
                  .exitCode,
              0);
    // QFile::rename does not overwrite, so the reviewed file is removed first. The replacement has
    // other bytes and the genre Jazz under the same path.
    ASSERT_TRUE(QFile::remove(files.at(3)));
    ASSERT_TRUE(QFile::rename(files.at(3) + ".tmp.mp3", files.at(3)));
    const std::string changed = sha256sum(files.at(3));

    ASSERT_TRUE(finish([&] { batch->requestApply(); }));
    EXPECT_EQ(lastKind, "write");
    // The flag tells that the job ran to its end; the outcome for a single file is in its row.
    EXPECT_TRUE(lastOk);
    EXPECT_EQ(statuses(*batch), QStringList({"Written", "Written", "Blocked", "Failed"}));
    EXPECT_FALSE(batch->rows().value(3).toMap().value("message").toString().isEmpty());
    EXPECT_EQ(sha256sum(files.at(3)), changed);
    EXPECT_EQ(lyrotest::probeTag(files.at(3).toStdString(), "genre"), "Jazz");
    EXPECT_EQ(lyrotest::probeTag(files.at(1).toStdString(), "genre"), "Rock");
    EXPECT_EQ(batch->status(), kWritten);
}

TEST_F(BatchSession, CallsWhileBusyAreIgnored) {
    load(3);
    batch->select(1);
    // Relies on file 1 being the whole selection when it is called, and makes its own spies so
    // that only signals from the ignored calls count.
    const auto expectIgnored = [&](const QString &status) {
        QSignalSpy selection(batch.get(), &::BatchSession::selectionChanged);
        QSignalSpy finished(batch.get(), &::BatchSession::operationFinished);
        batch->select(2);
        batch->select(0, true, true);
        batch->selectAll();
        batch->review(true, genreRock());
        batch->requestApply();
        batch->confirmApply();
        EXPECT_EQ(batch->selectedPaths(), pathsAt({1}));
        EXPECT_EQ(batch->status(), status);
        EXPECT_EQ(selection.count(), 0);
        EXPECT_EQ(finished.count(), 0);
    };

    // The document held by another session.
    document->setBusy(true);
    expectIgnored(QString());
    EXPECT_FALSE(batch->busy());
    document->setBusy(false);

    // The session's own review held in its second file's inspection.
    lyrotest::TempDir probeDir;
    // Holding the review at the second file keeps the session busy for as long as the checks need,
    // instead of racing a short job.
    batchtest::HeldProbe probe(probeDir, "song2.mp3");
    probe.arm();
    QSignalSpy finished(batch.get(), &::BatchSession::operationFinished);
    batch->review(true, genreRock());
    ASSERT_TRUE(probe.waitReached());
    EXPECT_TRUE(batch->busy());
    expectIgnored(QStringLiteral("Reading and verifying batch changes\u2026"));
    // Invalidating during a job must not clear the status or take the result away: after the
    // release the review ends with 3 files ready.
    batch->invalidate();
    EXPECT_EQ(batch->status(), QStringLiteral("Reading and verifying batch changes\u2026"));
    probe.release();
    ASSERT_TRUE(waitFor([&] { return finished.count() > 0; }));
    EXPECT_TRUE(batch->reviewed());
    EXPECT_EQ(batch->readyCount(), 3);
}

TEST_F(BatchSession, RequestCloseCancelsARunningReview) {
    load(5);
    batch->selectAll();
    lyrotest::TempDir probeDir;
    // song3 is the third of five files. The cancel takes effect there, so three rows remain and
    // files four and five add none.
    batchtest::HeldProbe probe(probeDir, "song3.mp3");
    probe.arm();
    QSignalSpy finished(batch.get(), &::BatchSession::operationFinished);
    QSignalSpy closed(document.get(), &AudioDocument::closeApproved);
    batch->review(false, genreRock());
    ASSERT_TRUE(probe.waitReached());
    // The close is asked for while the probe holds the job, so the cancel is in place before the
    // review can go on.
    document->requestClose();
    EXPECT_EQ(closed.count(), 0);
    probe.release();
    ASSERT_TRUE(waitFor([&] { return finished.count() > 0; }));
    EXPECT_EQ(finished.last().at(0).toString(), "review");
    EXPECT_FALSE(finished.last().at(1).toBool());
    EXPECT_EQ(batch->status(), "Batch review cancelled. No files were written.");
    // The files handled before the cancel stay visible.
    EXPECT_EQ(batch->rows().size(), 3);
    EXPECT_FALSE(batch->reviewed());
    // Released, the document lets the waiting close go on.
    EXPECT_FALSE(document->busy());
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(BatchSession, DestroyingTheSessionStopsItsJobAndFreesTheDocument) {
    load(4);
    lyrotest::TempDir probeDir;
    batchtest::HeldProbe probe(probeDir, "song2.mp3");
    probe.arm();
    batch->review(true, genreRock());
    ASSERT_TRUE(probe.waitReached());
    // Released before the session is destroyed, so the destructor does not meet a job stuck in the
    // held inspection.
    probe.release();
    batch.reset();
    // Checked with no wait: the document must be free by the time the destructor returns.
    EXPECT_FALSE(document->busy());
}

} // namespace batchsuite
