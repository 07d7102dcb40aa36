// The rename session over a real document and batch session: the draft guard,
// the scopes, confirmation, applies that follow the files to their new names,
// the undo records through full and partial undos, busy calls, invalidation
// and cancellation through the document's close. Names and bytes on disk are
// judged by sha256sum over the folder.
#include "document/rename_session.h"

#include "document/audio_editor.h"
#include "document/batch_session.h"

#include "document_fixtures.h"

#include "../worker/batch_fixtures.h"
#include "media_fixtures.h"
#include "process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace renamesuite {

using documenttest::waitFor;

// The session's status sentences are compared word for word, so a change of wording there has to
// be repeated in these constants.
const QString kDirty =
    QStringLiteral("Save or revert the current Meta draft before renaming. Your draft is preserved.");
// Also the status when single rows were blocked or failed, so it tells that the run ended, not
// that every file has a new name.
const QString kFinished = QStringLiteral(
    "Finished. Check each result; completed renames remain if another file fails or work is cancelled.");
// Shown for an empty list and also for a scope number the session does not know.
const QString kNoFiles = QStringLiteral("Choose between 1 and 128 audio files.");

QString ready(int count) {
    return QStringLiteral("%1 file(s) ready. Check the before/after names before applying.").arg(count);
}

QVariantMap prefix(const QString &text) { return {{QStringLiteral("prefix"), text}}; }

// Takes one value from each row in row order. A row without the key adds an empty string, so the
// list is always as long as rows().
QStringList column(const ::RenameSession &renamer, const char *key) {
    QStringList out;
    for (const QVariant &row : renamer.rows()) out.append(row.toMap().value(QString::fromLatin1(key)).toString());
    return out;
}

// The folder as a user sees it: file name to sha256sum's digest.
using Listing = std::map<std::string, std::string>;

// The fixture has the same name as the class under test and hides it inside this namespace. The
// session itself therefore has to be written ::RenameSession throughout.
class RenameSession : public documenttest::DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        // The songs get a folder of their own, and listing() looks there alone, so files elsewhere
        // in the test folder do not disturb the comparisons.
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("music")));
    }

    // The order matters: the renamer was given pointers to the batch session and the document, and
    // the batch session one to the document. Users go before what they use.
    void TearDown() override {
        renamer.reset();
        batch.reset();
        document.reset();
    }

    QString music(const QString &name) const { return QDir(path(QStringLiteral("music"))).filePath(name); }

    // A fresh document with its sessions, listing `count` MP3s "song1.mp3"...
    // and showing the first.
    void load(int count) {
        // The old sessions must be gone before makeSessions() replaces the document they point to.
        renamer.reset();
        batch.reset();
        files.clear();
        QVariantList urls;
        for (int i = 1; i <= count; ++i) {
            const QString file = music(QStringLiteral("song%1.mp3").arg(i));
            batchtest::makeMp3(file.toStdString());
            urls.append(QUrl::fromLocalFile(file));
        }
        makeSessions();
        // Lets requestApply() start the job directly. A test about the confirmation turns the
        // setting on again after loading.
        document->setSetting(QStringLiteral("confirmRename"), false);
        document->requestFiles(urls);
        // Waits for the expected number of files as well as for idle, since idle alone would also
        // be true of a document that has not taken up the list.
        ASSERT_TRUE(waitFor([&] { return !document->busy() && document->filePaths().size() == count; }));
        // Paths are taken from the document rather than from the names built above, so later
        // comparisons use its own spelling of them.
        files = document->filePaths();
        ASSERT_EQ(document->filePath(), files.first());
        before = listing();
    }

    // Requires batch and renamer to be empty, because assigning the new document destroys the
    // previous one.
    void makeSessions() {
        document = makeDocument();
        batch = std::make_unique<::BatchSession>(document.get());
        renamer = std::make_unique<::RenameSession>(document.get(), batch.get());
    }

    // Works from the names at load time, not the current ones. After a rename with "x" and another
    // with "y", the first file is found with the prefixes "yx", giving "yxsong1.mp3".
    QString renamedPath(int index, const QString &prefixes) const {
        const QFileInfo info(files.at(index));
        return QDir(info.absolutePath()).filePath(prefixes + info.fileName());
    }

    // The folder before the renames with `prefixes` put before the names of
    // the files at `indices`.
    Listing renamedListing(const std::vector<int> &indices, const std::string &prefixes) const {
        Listing out = before;
        for (int i : indices) {
            const std::string name = QFileInfo(files.at(i)).fileName().toStdString();
            // The digest moves along with the name: for "x", the entry "song1.mp3" becomes
            // "xsong1.mp3" with the same sum. Comparing with listing() thus checks that each name
            // still holds its own bytes. at() throws if the name was not in the folder at the
            // start.
            out[prefixes + name] = out.at(name);
            out.erase(name);
        }
        return out;
    }

    // Reads names and contents from disk through an outside tool, independently of what the
    // session reports.
    Listing listing() const {
        const QDir folder(path(QStringLiteral("music")));
        std::vector<std::string> args;
        for (const QString &name : folder.entryList(QDir::Files)) args.push_back(folder.filePath(name).toStdString());
        Listing out;
        // Without file arguments sha256sum would read standard input, so an empty folder returns
        // early.
        if (args.empty()) return out;
        const lyrotest::ProcessResult sums = lyrotest::runProcess("/usr/bin/sha256sum", args);
        EXPECT_EQ(sums.exitCode, 0) << sums.err;
        // Each line holds 64 hex digits, two separator characters and the path, which therefore
        // starts at offset 66. If the last line had no line end, find() would give npos, substr()
        // would take the rest and the position would jump to the end, ending the loop.
        for (std::size_t at = 0; at < sums.out.size();) {
            const std::size_t end = sums.out.find('\n', at);
            const std::string line = sums.out.substr(at, end - at);
            out[QFileInfo(QString::fromStdString(line.substr(66))).fileName().toStdString()] = line.substr(0, 64);
            at = end == std::string::npos ? sums.out.size() : end + 1;
        }
        return out;
    }

    // Occupies a name that a rename needs. The blocker is an ordinary file and appears in
    // listing(), so a test that compares the folder while it is there has to take `before` again.
    void writeBlocker(const QString &file) const {
        QFile blocker(file);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.write("in the way");
    }

    // Runs `start` and waits for the session's job to end; false when none did.
    bool finish(const std::function<void()> &start) {
        QSignalSpy finished(renamer.get(), &::RenameSession::operationFinished);
        start();
        // Waits for idle as well as for the signal, so the caller can start the next job
        // immediately. On a timeout lastKind and lastOk keep the values of the job before.
        if (!waitFor([&] { return finished.count() > 0 && !renamer->busy(); })) return false;
        EXPECT_EQ(finished.count(), 1);
        lastKind = finished.last().at(0).toString();
        lastOk = finished.last().at(1).toBool();
        return true;
    }

    // Reviews the whole list, scope 2. readyCount may be smaller than the number of rows, because
    // a blocked row does not make the review fail. An ASSERT in a helper leaves only that helper,
    // which is why the tests wrap these calls in ASSERT_NO_FATAL_FAILURE.
    void reviewAll(const QVariantMap &rules, int readyCount) {
        ASSERT_TRUE(finish([&] { renamer->review(2, rules); }));
        ASSERT_EQ(lastKind, "review");
        ASSERT_TRUE(lastOk) << renamer->status().toStdString();
        ASSERT_TRUE(renamer->reviewed());
        ASSERT_EQ(renamer->readyCount(), readyCount) << column(*renamer, "message").join('|').toStdString();
    }

    // Applies the reviewed rows (load() turns the confirmation off).
    void apply() {
        // A true verdict means the apply ran to its end. Rows can still be "Failed" or "Blocked",
        // so tests that expect this read the status column afterwards.
        ASSERT_TRUE(finish([&] { renamer->requestApply(); }));
        ASSERT_EQ(lastKind, "apply");
        ASSERT_TRUE(lastOk);
        ASSERT_EQ(renamer->status(), kFinished);
    }

    // Expects every file to be ready, so it does not suit a folder with a blocker in the way.
    void renameAll(const QString &prefixText) {
        ASSERT_NO_FATAL_FAILURE(reviewAll(prefix(prefixText), int(files.size())));
        ASSERT_NO_FATAL_FAILURE(apply());
    }

    // The paths as loaded. They are not updated by renames and serve as the names an undo should
    // bring back.
    QStringList files;
    Listing before;
    std::unique_ptr<AudioDocument> document;
    std::unique_ptr<::BatchSession> batch;
    // Declared last and so destroyed first, before the batch session and the document it uses.
    std::unique_ptr<::RenameSession> renamer;
    QString lastKind;
    bool lastOk = false;
};

// ---- review --------------------------------------------------------------

TEST_F(RenameSession, ADirtyDraftRefusesEveryStartAndKeepsTheDraft) {
    load(2);
    // Leaves something for each call to refuse: the finished rename gives reviewUndo() its
    // records, and the new review gives the apply calls their rows.
    ASSERT_NO_FATAL_FAILURE(renameAll(QStringLiteral("x")));
    ASSERT_NO_FATAL_FAILURE(reviewAll(prefix(QStringLiteral("y")), 2));

    // Editing the draft drops the review; the undo records stay.
    ASSERT_TRUE(document->setField(QStringLiteral("title"), QStringLiteral("Draft")));
    ASSERT_TRUE(document->dirty());
    EXPECT_TRUE(renamer->rows().isEmpty());
    EXPECT_FALSE(renamer->reviewed());
    EXPECT_TRUE(renamer->canUndo());

    QSignalSpy finished(renamer.get(), &::RenameSession::operationFinished);
    const std::vector<std::pair<const char *, std::function<void()>>> calls = {
        {"review", [&] { renamer->review(2, prefix(QStringLiteral("z"))); }},
        {"reviewUndo", [&] { renamer->reviewUndo(); }},
        {"requestApply", [&] { renamer->requestApply(); }},
        {"confirmApply", [&] { renamer->confirmApply(); }},
    };
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        // Drops the outcome of the previous call, so the sentence checked below has to come from
        // the call in this round.
        renamer->invalidate();
        call();
        EXPECT_EQ(renamer->status(), kDirty);
        EXPECT_FALSE(renamer->busy());
        EXPECT_FALSE(document->busy());
    }
    // A refused start sets the status but does not report a finished operation. A caller waiting
    // for operationFinished would wait in vain.
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(document->fields().value(QStringLiteral("title")).toString(), "Draft");
    // The names from the first rename are still there; neither the dropped "y" review nor the
    // refused "z" one reached the disk.
    EXPECT_EQ(listing(), renamedListing({0, 1}, "x"));
}

TEST_F(RenameSession, ScopesListTheDocumentsFilesInItsOrder) {
    // A loaded file is needed for scope 0.
    makeSessions();
    // Unlike the refusal over a dirty draft, a review without files does finish, with a false
    // verdict.
    ASSERT_TRUE(finish([&] { renamer->review(0, prefix(QStringLiteral("x"))); }));
    EXPECT_EQ(lastKind, "review");
    EXPECT_FALSE(lastOk);
    EXPECT_EQ(renamer->status(), kNoFiles);
    EXPECT_FALSE(renamer->reviewed());
    EXPECT_FALSE(document->busy());

    load(4);
    // Selected last file first: the rows keep the document's order.
    batch->select(3);
    batch->select(1, true);
    const struct {
        int scope;
        std::vector<int> rows; // empty: the preview refuses
    } cases[] = {{0, {0}}, {1, {1, 3}}, {2, {0, 1, 2, 3}}, {3, {}}, {-1, {}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scope);
        ASSERT_TRUE(finish([&] { renamer->review(c.scope, prefix(QStringLiteral("x"))); }));
        EXPECT_EQ(lastKind, "review");
        QStringList sources;
        QStringList targets;
        for (int i : c.rows) {
            sources.append(files.at(i));
            targets.append(renamedPath(i, QStringLiteral("x")));
        }
        EXPECT_EQ(column(*renamer, "source"), sources);
        if (c.rows.empty()) {
            EXPECT_FALSE(lastOk);
            EXPECT_EQ(renamer->status(), kNoFiles);
            EXPECT_FALSE(renamer->reviewed());
            continue;
        }
        EXPECT_TRUE(lastOk);
        EXPECT_EQ(column(*renamer, "target"), targets);
        EXPECT_EQ(renamer->readyCount(), int(c.rows.size()));
        EXPECT_EQ(renamer->status(), ready(int(c.rows.size())));
        EXPECT_TRUE(renamer->reviewed());
        EXPECT_FALSE(renamer->undoing());
    }
    // Reviewing leaves the folder untouched, whatever the scope.
    EXPECT_EQ(listing(), before);
}

TEST_F(RenameSession, RefusedRowsKeepTheirSentencesAndCountAsNotReady) {
    load(3);
    writeBlocker(renamedPath(1, QStringLiteral("x")));
    // Taken again so that the expected listing includes the blocker.
    before = listing();
    ASSERT_NO_FATAL_FAILURE(reviewAll(prefix(QStringLiteral("x")), 2));
    EXPECT_EQ(renamer->status(), ready(2));
    // The second target exists, so three rows give a ready count of 2. The apply passes over the
    // blocked row and still renames the third file.
    EXPECT_EQ(column(*renamer, "status"), (QStringList{"Ready", "Blocked", "Ready"}));
    EXPECT_FALSE(column(*renamer, "message").at(1).isEmpty());
    ASSERT_NO_FATAL_FAILURE(apply());
    EXPECT_EQ(column(*renamer, "status"), (QStringList{"Renamed", "Blocked", "Renamed"}));
    EXPECT_EQ(listing(), renamedListing({0, 2}, "x"));
}

// ---- confirmation and apply ------------------------------------------------

TEST_F(RenameSession, ApplyAsksFirstOnlyWhenConfirmRenameIsOn) {
    for (const bool confirm : {true, false}) {
        SCOPED_TRACE(confirm ? "confirmRename on" : "confirmRename off");
        // The first round leaves names such as "xsong1.mp3" behind, which would block the second.
        QDir(path(QStringLiteral("music"))).removeRecursively();
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("music")));
        load(3);
        // Comes after load(), which turns the setting off, and before the review, because changing
        // a setting drops the reviewed rows.
        document->setSetting(QStringLiteral("confirmRename"), confirm);
        ASSERT_NO_FATAL_FAILURE(reviewAll(prefix(QStringLiteral("x")), 3));
        EXPECT_EQ(renamer->status(), ready(3));
        const QVariantList reviewedRows = renamer->rows();

        bool everPending = false;
        // Looks at the pending state at every change signal, so a confirmation that appeared for a
        // moment between two checks is noticed too. With the setting off it must not appear at
        // all.
        const QMetaObject::Connection watch = QObject::connect(renamer.get(), &::RenameSession::changed, renamer.get(),
                         [&] { everPending = everPending || renamer->confirmationPending(); });
        QSignalSpy finished(renamer.get(), &::RenameSession::operationFinished);
        renamer->requestApply();
        if (confirm) {
            EXPECT_TRUE(renamer->confirmationPending());
            EXPECT_FALSE(renamer->busy());
            // Cancelling withdraws the question but keeps the review, so the same rows can be
            // requested again without another review.
            renamer->cancelConfirmation();
            EXPECT_FALSE(renamer->confirmationPending());
            EXPECT_TRUE(renamer->reviewed());
            EXPECT_EQ(renamer->rows(), reviewedRows);
            EXPECT_EQ(renamer->readyCount(), 3);
            EXPECT_EQ(listing(), before);
            renamer->requestApply();
            EXPECT_TRUE(renamer->confirmationPending());
            renamer->confirmApply();
            EXPECT_FALSE(renamer->confirmationPending());
        }
        EXPECT_TRUE(renamer->busy());
        EXPECT_TRUE(document->busy());
        EXPECT_EQ(renamer->status(), QStringLiteral("Renaming reviewed files\u2026"));
        ASSERT_TRUE(waitFor([&] { return finished.count() > 0; }));
        EXPECT_EQ(everPending, confirm);
        EXPECT_EQ(finished.last().at(0).toString(), "apply");
        EXPECT_TRUE(finished.last().at(1).toBool());
        EXPECT_EQ(renamer->status(), kFinished);
        EXPECT_EQ(column(*renamer, "status"), (QStringList{"Renamed", "Renamed", "Renamed"}));
        // The apply uses up the review. The rows remain to show their outcome, but none of them
        // counts as ready any more.
        EXPECT_FALSE(renamer->reviewed());
        EXPECT_EQ(renamer->readyCount(), 0);
        EXPECT_TRUE(renamer->canUndo());
        EXPECT_FALSE(renamer->busy());
        EXPECT_FALSE(document->busy());
        EXPECT_EQ(listing(), renamedListing({0, 1, 2}, "x"));
        // A finished apply cannot be applied again.
        renamer->requestApply();
        renamer->confirmApply();
        EXPECT_FALSE(renamer->busy());
        EXPECT_FALSE(renamer->confirmationPending());
        // The lambda refers to everPending, which ends with this round, while the renamer lives on
        // until the next load().
        QObject::disconnect(watch);
    }
}

// A rename must look like the same files under new names to the document, the batch selection and
// an open audio edit.
TEST_F(RenameSession, AfterAnApplyTheListLoadedFileAndSelectionFollowTheNewNames) {
    load(3);
    AudioEditor editor(document.get());
    editor.prepare();
    ASSERT_TRUE(waitFor([&] { return !editor.busy(); }));
    ASSERT_TRUE(editor.ready()) << editor.status().toStdString();
    // Cuts the first third of the song, so the editor holds regions that would be lost if the
    // rename were treated as opening another file.
    editor.select(0, editor.sourceDuration() / 3);
    editor.cut();
    ASSERT_TRUE(waitFor([&] { return !editor.busy(); }));
    ASSERT_TRUE(editor.edited());
    const QVariantList regions = editor.regions();

    // Selected before the rename, because a change of selection drops a review. The third file
    // goes first so that the order of selection differs from the order of the list.
    batch->select(2);
    batch->select(0, true);
    ASSERT_NO_FATAL_FAILURE(renameAll(QStringLiteral("x")));

    const QStringList renamed{renamedPath(0, "x"), renamedPath(1, "x"), renamedPath(2, "x")};
    EXPECT_EQ(document->filePaths(), renamed);
    EXPECT_EQ(document->filePath(), renamed.at(0));
    EXPECT_EQ(document->fileName(), "xsong1.mp3");
    EXPECT_EQ(batch->selectedPaths(), (QStringList{renamed.at(2), renamed.at(0)}));
    // The notifications of the apply itself leave its outcome in place.
    EXPECT_EQ(column(*renamer, "status"), (QStringList{"Renamed", "Renamed", "Renamed"}));
    EXPECT_TRUE(editor.ready());
    EXPECT_TRUE(editor.edited());
    EXPECT_EQ(editor.regions(), regions);
    EXPECT_EQ(listing(), renamedListing({0, 1, 2}, "x"));

    // A rename of the followed names goes on from there.
    ASSERT_TRUE(finish([&] { renamer->review(1, prefix(QStringLiteral("y"))); }));
    // The selection itself keeps the order of picking, third then first, while a review of it
    // lists the first file before the third, as the document does.
    EXPECT_EQ(column(*renamer, "source"), (QStringList{renamed.at(0), renamed.at(2)}));
}

// ---- undo records --------------------------------------------------------

TEST_F(RenameSession, AnApplyThatRenamesNothingKeepsTheUndoRecords) {
    load(2);
    ASSERT_NO_FATAL_FAILURE(renameAll(QStringLiteral("x")));
    const QStringList first{renamedPath(0, "x"), renamedPath(1, "x")};

    // Both new names are taken after the review: every row fails.
    ASSERT_NO_FATAL_FAILURE(reviewAll(prefix(QStringLiteral("y")), 2));
    // Both names were free during the review, so the rows were ready. The apply finds them taken
    // and marks them "Failed", where a name already taken during the review gives "Blocked". The
    // prefix is "yx" because the files are called "xsong1.mp3" and "xsong2.mp3" by now.
    writeBlocker(renamedPath(0, "yx"));
    writeBlocker(renamedPath(1, "yx"));
    ASSERT_NO_FATAL_FAILURE(apply());
    EXPECT_EQ(column(*renamer, "status"), (QStringList{"Failed", "Failed"}));
    EXPECT_TRUE(renamer->canUndo());
    EXPECT_EQ(document->filePaths(), first);
    ASSERT_TRUE(finish([&] { renamer->reviewUndo(); }));
    EXPECT_TRUE(renamer->undoing());
    // The last record first.
    EXPECT_EQ(column(*renamer, "source"), (QStringList{first.at(1), first.at(0)}));
    EXPECT_EQ(column(*renamer, "target"), (QStringList{files.at(1), files.at(0)}));

    // One that renames a file replaces them.
    ASSERT_TRUE(QFile::remove(renamedPath(1, "yx")));
    ASSERT_NO_FATAL_FAILURE(reviewAll(prefix(QStringLiteral("y")), 1));
    EXPECT_FALSE(renamer->undoing());
    ASSERT_NO_FATAL_FAILURE(apply());
    ASSERT_TRUE(finish([&] { renamer->reviewUndo(); }));
    // The new record takes the place of the two older ones. Undoing now leads back to
    // "xsong2.mp3", the name before the latest apply, and no longer to "song2.mp3".
    EXPECT_EQ(column(*renamer, "source"), QStringList{renamedPath(1, "yx")});
    EXPECT_EQ(column(*renamer, "target"), QStringList{first.at(1)});
}

TEST_F(RenameSession, APartialUndoKeepsWhatWasNotRestoredAndASecondUndoFinishesIt) {
    load(3);
    ASSERT_NO_FATAL_FAILURE(renameAll(QStringLiteral("x")));

    // The second file's former name is taken: its row is blocked.
    writeBlocker(files.at(1));
    ASSERT_TRUE(finish([&] { renamer->reviewUndo(); }));
    EXPECT_TRUE(lastOk);
    EXPECT_TRUE(renamer->undoing());
    // A blocked row does not stop an undo review from succeeding; the other two files can still go
    // back.
    EXPECT_EQ(renamer->status(), ready(2));
    EXPECT_EQ(column(*renamer, "status"), (QStringList{"Ready", "Blocked", "Ready"}));
    ASSERT_NO_FATAL_FAILURE(apply());
    EXPECT_EQ(column(*renamer, "status"), (QStringList{"Renamed", "Blocked", "Renamed"}));
    EXPECT_TRUE(renamer->undoing());
    // The document follows the two restored names and keeps the new one for the file that could
    // not move.
    EXPECT_EQ(document->filePaths(), (QStringList{files.at(0), renamedPath(1, "x"), files.at(2)}));
    EXPECT_EQ(document->filePath(), files.at(0));
    EXPECT_TRUE(renamer->canUndo());

    // Only the blocked file's move is left to undo.
    ASSERT_TRUE(QFile::remove(files.at(1)));
    ASSERT_TRUE(finish([&] { renamer->reviewUndo(); }));
    EXPECT_EQ(column(*renamer, "source"), QStringList{renamedPath(1, "x")});
    EXPECT_EQ(column(*renamer, "target"), QStringList{files.at(1)});
    ASSERT_NO_FATAL_FAILURE(apply());
    EXPECT_FALSE(renamer->canUndo());
    EXPECT_EQ(document->filePaths(), files);
    // With the blocker removed, names and bytes match the folder as it was loaded.
    EXPECT_EQ(listing(), before);

    // Nothing is left to undo.
    QSignalSpy finished(renamer.get(), &::RenameSession::operationFinished);
    // With no records left the call returns at once: no job and no finished signal.
    renamer->reviewUndo();
    EXPECT_FALSE(renamer->busy());
    EXPECT_EQ(finished.count(), 0);
}

// ---- busy calls, invalidation and cancellation -----------------------------

TEST_F(RenameSession, CallsWhileBusyAreIgnoredAndInvalidationWaitsForIdle) {
    load(3);
    ASSERT_NO_FATAL_FAILURE(renameAll(QStringLiteral("x")));
    // Selected before the review, which the change would otherwise drop. tryEverything() also
    // needs a selected path.
    batch->select(0);
    ASSERT_NO_FATAL_FAILURE(reviewAll(prefix(QStringLiteral("y")), 3));
    const QVariantList reviewedRows = renamer->rows();

    const auto tryEverything = [&] {
        renamer->review(2, prefix(QStringLiteral("z")));
        renamer->reviewUndo();
        renamer->requestApply();
        renamer->confirmApply();
        renamer->invalidate();
        // The document refuses its own edits while busy; its notifications
        // and the selection's still arrive.
        emit document->settingsChanged();
        emit document->filesChanged();
        emit document->documentChanged();
        const QString selected = batch->selectedPaths().value(0);
        // Maps the selected path to itself, which brings the selection's notification without
        // altering what is selected.
        batch->applyRenamedPaths({{selected, selected}});
    };

    // The document held by another session: nothing starts, the review stays.
    QSignalSpy finished(renamer.get(), &::RenameSession::operationFinished);
    // Stands in for another session that has taken the document. The renamer is idle itself, yet
    // it must respect the document's busy state.
    document->setBusy(true);
    renamer->review(2, prefix(QStringLiteral("z")));
    renamer->reviewUndo();
    renamer->requestApply();
    renamer->confirmApply();
    EXPECT_FALSE(renamer->busy());
    EXPECT_EQ(renamer->rows(), reviewedRows);
    EXPECT_EQ(renamer->status(), ready(3));
    document->setBusy(false);

    // The session's own apply.
    renamer->confirmApply();
    ASSERT_TRUE(renamer->busy());
    // Undo is reported as unavailable while the job runs, although the earlier rename left
    // records; it is available again afterwards.
    EXPECT_FALSE(renamer->canUndo());
    tryEverything();
    EXPECT_EQ(renamer->rows(), reviewedRows);
    EXPECT_EQ(renamer->status(), QStringLiteral("Renaming reviewed files\u2026"));
    ASSERT_TRUE(waitFor([&] { return finished.count() > 0; }));
    // A single signal shows that the ignored calls were dropped and not queued to run after the
    // apply.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(column(*renamer, "status"), (QStringList{"Renamed", "Renamed", "Renamed"}));
    EXPECT_TRUE(renamer->canUndo());
    EXPECT_EQ(listing(), renamedListing({0, 1, 2}, "yx"));

    // Idle, each change drops the rows and keeps the undo records.
    const std::vector<std::pair<const char *, std::function<void()>>> changes = {
        {"a setting",
         [&] { document->setSetting(QStringLiteral("warnCdg"), !document->settingsMap().value("warnCdg").toBool()); }},
        {"the batch selection", [&] { batch->select(1); }},
        {"the file list", [&] { document->requestFiles(documenttest::fileUrls(document->filePaths().mid(0, 2))); }},
        {"the loaded file", [&] { ASSERT_TRUE(open(*document, document->filePaths().at(1))); }},
        {"a dirty draft", [&] { document->setField(QStringLiteral("title"), QStringLiteral("Draft")); }},
    };
    for (const auto &[name, change] : changes) {
        SCOPED_TRACE(name);
        // The count is read from the document in every round because one of the changes shortens
        // the list.
        ASSERT_NO_FATAL_FAILURE(reviewAll(prefix(QStringLiteral("z")), int(document->filePaths().size())));
        ASSERT_TRUE(renamer->reviewed());
        change();
        // Opening a file and replacing the list take a while, so the checks wait until the
        // document is idle.
        ASSERT_TRUE(waitFor([&] { return !document->busy(); }));
        EXPECT_TRUE(renamer->rows().isEmpty());
        EXPECT_FALSE(renamer->reviewed());
        EXPECT_EQ(renamer->status(), QString());
        EXPECT_TRUE(renamer->canUndo());
    }
}

TEST_F(RenameSession, ClosingTheWindowCancelsARunningReview) {
    load(3);
    lyrotest::TempDir probeDir;
    batchtest::HeldProbe probe(probeDir, "song2.mp3");
    // Armed before the review starts, so the read of the second song cannot slip past it.
    probe.arm();
    QSignalSpy finished(renamer.get(), &::RenameSession::operationFinished);
    QSignalSpy closed(document.get(), &AudioDocument::closeApproved);
    // A template reads each file's tags, which holds the second file.
    renamer->review(2, {{QStringLiteral("template"), QStringLiteral("%a - %t")}});
    ASSERT_TRUE(probe.waitReached());
    EXPECT_EQ(renamer->status(), QStringLiteral("Checking names, collisions and source files\u2026"));
    // The close request cancels the running review, but approval has to wait until the job has
    // really ended; hence no signal yet.
    document->requestClose();
    EXPECT_EQ(closed.count(), 0);
    probe.release();
    ASSERT_TRUE(waitFor([&] { return finished.count() > 0; }));
    EXPECT_EQ(finished.last().at(0).toString(), "review");
    EXPECT_FALSE(finished.last().at(1).toBool());
    EXPECT_EQ(renamer->status(), QStringLiteral("Preview cancelled. No files renamed."));
    EXPECT_FALSE(renamer->reviewed());
    // The files checked before the cancel stay visible.
    EXPECT_EQ(renamer->rows().size(), 2);
    EXPECT_FALSE(document->busy());
    // The approval follows by itself once the job is over, without a second requestClose().
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(listing(), before);
}

TEST_F(RenameSession, DestroyingTheSessionStopsItsJobAndFreesTheDocument) {
    load(3);
    lyrotest::TempDir probeDir;
    batchtest::HeldProbe probe(probeDir, "song2.mp3");
    probe.arm();
    renamer->review(2, {{QStringLiteral("template"), QStringLiteral("%a - %t")}});
    ASSERT_TRUE(probe.waitReached());
    EXPECT_TRUE(document->busy());
    // The held read is let go first so that the job can come to an end when the session is
    // destroyed.
    probe.release();
    renamer.reset();
    // Checked right after the reset without waiting, so the document must be free by the time the
    // session's destructor returns.
    EXPECT_FALSE(document->busy());
    EXPECT_EQ(listing(), before);
}

} // namespace renamesuite
