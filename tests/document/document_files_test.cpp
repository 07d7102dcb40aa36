// The file list: admitting a selection, moving between files, the pending
// actions and their unsaved-changes question, and the results of the batch
// editor and the rename session taken over.
#include "document_fixtures.h"

#include "worker/elementary_save.h"

#include "media_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <functional>

using documenttest::DocumentTest;
using documenttest::fileUrls;
using documenttest::SignalLog;

namespace {

// Adds path helpers to the shared fixture. The helpers return paths as the test spelled them,
// while the document lists canonical ones, so comparisons with the list or the loaded file usually
// go through canonical().
class DocumentFiles : public DocumentTest {
protected:
    // `count` empty files n0.mp3 ... behind one real MP3 "first.mp3": the
    // selection checks never read them and only the first is opened.
    QStringList listOf(int count, const QString &prefix = QStringLiteral("n")) {
        // The real file counts towards the total, which is why the loop starts at 1: listOf(1000)
        // gives first.mp3 followed by n1.mp3 to n999.mp3.
        QStringList paths{real("first.mp3")};
        for (int i = 1; i < count; ++i) {
            const QString file = path(QStringLiteral("%1%2.mp3").arg(prefix).arg(i));
            // Opening for writing is enough to create the empty file. The QFile is closed by its
            // destructor at the end of each pass, so a list of a thousand does not hold a thousand
            // handles.
            QFile touch(file);
            EXPECT_TRUE(touch.open(QIODevice::WriteOnly));
            paths.append(file);
        }
        return paths;
    }
    // A real MP3, made once per name.
    QString real(const QString &name) {
        // The title tag equals the file name, which lets a test tell from the title field which
        // file is loaded. Typing that name back into the field also makes a changed draft clean
        // again.
        if (!QFileInfo::exists(path(name))) makeMp3(name, {"-metadata", "title=" + name.toStdString()});
        return path(name);
    }
    // canonicalFilePath() gives an empty string for a file that does not exist, so this has to be
    // called before a file is renamed or removed.
    static QString canonical(const QString &file) { return QFileInfo(file).canonicalFilePath(); }
    static QStringList listed(const AudioDocument &document) {
        QStringList paths;
        for (const QVariant &row : document.fileEntries()) paths.append(row.toMap().value("path").toString());
        return paths;
    }
};

// Every selection rule, each on a fresh document whose list was set up first.
TEST_F(DocumentFiles, SelectionsAreAdmittedOrRefusedAsAWhole) {
    const QString refusedError = "The selection includes an unsupported, missing or symbolic-link file.";
    // The link leads to a readable MP3 and the folder carries an audio suffix, so neither can be
    // refused for its target or its name alone.
    ASSERT_TRUE(QFile::link(real("first.mp3"), path("link.mp3")));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.mp3"));
    lyrotest::writeText(stdPath("notes.txt"), "not audio");
    makeMp3("LOUD.MP3");

    // The list and the selection are callables, so the bulk files are made only when their case
    // runs.
    struct Case {
        const char *name;
        std::function<QStringList()> before; // the list opened first (empty: nothing loaded)
        std::function<QVariantList()> selection;
        bool append;
        QString status; // empty: admitted and its first file opened
        QString error;
        int listSize; // the list afterwards
    };
    const auto nothing = [] { return QStringList(); };
    const auto one = [this] { return QStringList{real("first.mp3")}; };
    // The inner lambda holds its own copy of the paths, because the temporary list passed in is
    // gone by the time the case runs.
    const auto urls = [](const QStringList &paths) { return [paths] { return fileUrls(paths); }; };
    // The limit is tested from both sides: exactly 1,000 files pass, while 995 listed plus 10
    // appended make 1,005 and are refused although neither part is too long by itself. A refusal
    // leaves the earlier list at its old size, even when a good file comes before the bad one.
    const std::vector<Case> cases{
        {"a thousand files", nothing, [this] { return fileUrls(listOf(1000)); }, false, "", "", 1000},
        {"1,001 missing files",
         one,
         [this] {
             // None of these files exists, yet the expected status is the one about the count and
             // the error text stays empty: the size limit takes precedence over the checks of
             // single files.
             QVariantList many;
             for (int i = 0; i < 1001; ++i) many.append(QUrl::fromLocalFile(path(QStringLiteral("gone%1.mp3").arg(i))));
             return many;
         },
         false, "Choose at most 1,000 audio files.", "", 1},
        {"ten added to 995", [this] { return listOf(995); }, [this] { return fileUrls(listOf(11, "extra").mid(1)); },
         true, "The file list is limited to 1,000 audio files.", "", 995},
        {"a symbolic link", one, urls({path("link.mp3")}), true, "Choose readable local audio files.", refusedError,
         1},
        {"a folder", one, urls({path("folder.mp3")}), true, "Choose readable local audio files.", refusedError, 1},
        {"a missing file", one, urls({path("gone.mp3")}), true, "Choose readable local audio files.", refusedError,
         1},
        {"an unsupported suffix", one, urls({path("notes.txt")}), true, "Choose readable local audio files.",
         refusedError, 1},
        {"a web address", one, [] { return QVariantList{QUrl("https://example.com/song.mp3")}; }, true,
         "Choose readable local audio files.", refusedError, 1},
        {"a good file before a link", one, urls({path("LOUD.MP3"), path("link.mp3")}), true,
         "Choose readable local audio files.", refusedError, 1},
        {"an upper-case suffix", one, urls({path("LOUD.MP3")}), true, "", "", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto document = makeDocument();
        const QStringList before = c.before();
        if (!before.isEmpty()) {
            QSignalSpy opened(document.get(), &AudioDocument::operationFinished);
            document->requestFiles(fileUrls(before));
            ASSERT_TRUE(finishedAs(opened, "open", true));
            ASSERT_EQ(document->fileEntries().size(), before.size());
        }
        // Kept so that a refused selection can be shown to leave the loaded file alone. It is the
        // empty or first document state that the case set up, read before the selection is
        // requested.
        const QString loadedBefore = document->filePath();
        const QVariantList selection = c.selection();
        // A new spy is needed here because finishedAs() is satisfied by an emission already
        // recorded, and the list set up above has finished an open of its own.
        QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
        SignalLog log(*document);
        document->requestFiles(selection, c.append);
        if (c.status.isEmpty()) {
            ASSERT_TRUE(finishedAs(finished, "open", true));
            // The file opened is the first of the selection, not of the list: appending LOUD.MP3
            // behind first.mp3 loads LOUD.MP3.
            EXPECT_EQ(document->filePath(), canonical(selection.first().toUrl().toLocalFile()));
            EXPECT_EQ(document->statusText(), "Ready to edit.");
        } else {
            // Read without waiting, so a refusal must be complete when requestFiles() returns. One
            // status change is the only signal logged; a filesChanged here would mean the list had
            // been touched.
            EXPECT_EQ(log.names(), QStringList{"statusChanged"});
            EXPECT_EQ(document->statusText(), c.status);
            EXPECT_EQ(document->errorText(), c.error);
            EXPECT_EQ(document->filePath(), loadedBefore);
            EXPECT_FALSE(document->busy());
        }
        EXPECT_EQ(document->fileEntries().size(), c.listSize);
    }
}

// Four URLs name two files, directly and through a linked folder. The first mention decides the
// position: linked/b.mp3 puts b at 0, a follows at 1, and the last two URLs add nothing. A link in
// the folder part is resolved, unlike a file that is itself a link, which is refused.
TEST_F(DocumentFiles, TheListHoldsCanonicalPathsOnce) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("real"));
    const QString a = makeMp3("real/a.mp3");
    const QString b = makeMp3("real/b.mp3");
    ASSERT_TRUE(QFile::link(path("real"), path("linked")));
    auto document = makeDocument();
    QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
    document->requestFiles(fileUrls({path("linked/b.mp3"), a, b, path("linked/a.mp3")}));
    ASSERT_TRUE(finishedAs(finished, "open", true));
    EXPECT_EQ(listed(*document), QStringList({canonical(b), canonical(a)}));
    EXPECT_EQ(document->currentFileIndex(), 0);
    const QVariantMap row = document->fileEntries().value(1).toMap();
    EXPECT_EQ(row.value("name").toString(), "a.mp3");
    EXPECT_EQ(row.value("folder").toString(), canonical(path("real")));

    // Appending files that are all listed opens the first of them and keeps
    // the list as it was.
    finished.clear();
    // The first file selected is a, which stands second in the list, so the index goes from 0 to 1
    // and the order b, a is not rearranged.
    document->requestFiles(fileUrls({a, b}), true);
    ASSERT_TRUE(finishedAs(finished, "open", true));
    EXPECT_EQ(listed(*document), QStringList({canonical(b), canonical(a)}));
    EXPECT_EQ(document->currentFileIndex(), 1);
}

// The current file selected again with append replaces only the list:
// nothing is reopened and the draft survives.
TEST_F(DocumentFiles, SelectingTheCurrentFileAgainReplacesOnlyTheList) {
    const QString a = real("a.mp3");
    const QString b = real("b.mp3");
    auto document = makeDocument();
    ASSERT_TRUE(open(*document, a));
    ASSERT_TRUE(document->setField("title", "Draft"));
    // Logging starts after the draft edit, so that the log holds just what the new selection
    // emits.
    SignalLog log(*document);
    document->requestFiles(fileUrls({a, b}), true);
    // A single filesChanged shows that the file was not loaded again, which would have cost the
    // draft.
    EXPECT_EQ(log.names(), QStringList{"filesChanged"});
    EXPECT_EQ(listed(*document), QStringList({canonical(a), canonical(b)}));
    EXPECT_EQ(document->fields().value("title").toString(), "Draft");
    EXPECT_FALSE(document->busy());
}

TEST_F(DocumentFiles, NavigationStopsAtBothEnds) {
    const QStringList paths{real("a.mp3"), real("b.mp3"), real("c.mp3")};
    auto document = makeDocument();
    QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
    document->requestFiles(fileUrls(paths));
    ASSERT_TRUE(finishedAs(finished, "open", true));

    SignalLog log(*document);
    // The current index is 0. Going back from it, choosing it again, and choosing 3 or -1 in a
    // list of three are all ignored without a signal.
    document->navigateFiles(-1);
    document->selectFile(0);
    document->selectFile(3);
    document->selectFile(-1);
    EXPECT_TRUE(log.names().isEmpty());

    // Each pair is an offset and the index expected after it, carried on from the previous step:
    // from 0, +2 gives 2, +1 stays at 2, and -1 gives 1.
    for (const auto &[offset, index] : {std::pair{2, 2}, std::pair{1, 2}, std::pair{-1, 1}}) {
        finished.clear();
        document->navigateFiles(offset);
        // A move that is blocked at an end starts no job, so waiting for its finish would run into
        // the timeout.
        if (document->busy()) {
            ASSERT_TRUE(finishedAs(finished, "open", true));
        }
        EXPECT_EQ(document->currentFileIndex(), index) << offset;
    }
    EXPECT_EQ(document->filePath(), canonical(paths.at(1)));
}

// With unsaved audio edits, leaving the file only asks; the answer decides.
TEST_F(DocumentFiles, AudioEditsHoldAnOpenUntilTheyAreResolved) {
    const QStringList paths{real("a.mp3"), real("b.mp3")};
    auto document = makeDocument();
    QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
    document->requestFiles(fileUrls(paths));
    ASSERT_TRUE(finishedAs(finished, "open", true));

    document->setAudioEdited(true);
    SignalLog log(*document);
    document->selectFile(1);
    EXPECT_EQ(log.names(), QStringList{"unsavedChanges"});
    // Cancelling forgets the waiting open. Clearing the edits and continuing afterwards therefore
    // does nothing, and the log keeps its one question.
    document->resolvePending("cancel");
    document->setAudioEdited(false);
    document->continuePending();
    EXPECT_EQ(log.names(), QStringList{"unsavedChanges"});
    EXPECT_EQ(document->currentFileIndex(), 0);

    document->setAudioEdited(true);
    document->selectFile(1);
    document->continuePending(); // asks again while the edits stand
    // The first question belongs to the cancelled attempt, the second to the new selectFile(), and
    // the third to continuePending(), which checks the edits again and keeps the open waiting.
    EXPECT_EQ(log.names(), QStringList({"unsavedChanges", "unsavedChanges", "unsavedChanges"}));
    document->setAudioEdited(false);
    finished.clear();
    document->continuePending();
    ASSERT_TRUE(finishedAs(finished, "open", true));
    EXPECT_EQ(document->currentFileIndex(), 1);
}

// A dirty draft asks the same question; discarding reverts and goes on,
// cancelling keeps the draft, saving asks for a copy and keeps waiting.
TEST_F(DocumentFiles, ADirtyDraftIsDiscardedKeptOrSavedFirst) {
    const QStringList paths{real("a.mp3"), real("b.mp3")};
    for (const QString answer : {"discard", "cancel", "save"}) {
        SCOPED_TRACE(answer.toStdString());
        // Each answer gets its own document, since a discarded or continued open ends on the other
        // file.
        auto document = makeDocument();
        QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
        document->requestFiles(fileUrls(paths));
        ASSERT_TRUE(finishedAs(finished, "open", true));
        ASSERT_TRUE(document->setField("title", "Draft"));
        ASSERT_TRUE(document->dirty());

        SignalLog log(*document);
        document->selectFile(1);
        EXPECT_EQ(log.names(), QStringList{"unsavedChanges"});
        log.clear();
        finished.clear();
        QString statusAtOpen;
        QObject::connect(document.get(), &AudioDocument::busyChanged, [&] {
            // busyChanged is emitted in both directions, and the status moves on once the file is
            // loaded. Sampling only when the document turns busy catches the text that stood as
            // the open began, which proves the revert came first.
            if (document->busy()) statusAtOpen = document->statusText();
        });
        document->resolvePending(answer);
        if (answer == "discard") {
            EXPECT_EQ(statusAtOpen, "Edits reverted.");
            EXPECT_EQ(document->lastChangeKind(), "revert");
            ASSERT_TRUE(finishedAs(finished, "open", true));
            EXPECT_EQ(document->currentFileIndex(), 1);
            EXPECT_EQ(document->fields().value("title").toString(), "b.mp3");
        } else {
            EXPECT_FALSE(document->busy());
            // Saving only asks the listener for a copy and cancelling is silent. Neither writes
            // the draft or leaves the file here.
            EXPECT_EQ(log.names(), answer == "save" ? QStringList{"saveCopyRequested"} : QStringList());
            EXPECT_EQ(document->fields().value("title").toString(), "Draft");
            EXPECT_EQ(document->currentFileIndex(), 0);
            // A save keeps the open waiting: once the draft is clean it goes on.
            ASSERT_TRUE(document->setField("title", "a.mp3"));
            // The title again matches the one real() wrote, so nothing is unsaved. The same call
            // now tells the answers apart: after "save" the open is still waiting and runs, after
            // "cancel" there is nothing left to continue.
            document->continuePending();
            if (answer == "save") {
                ASSERT_TRUE(finishedAs(finished, "open", true));
                EXPECT_EQ(document->currentFileIndex(), 1);
            } else {
                EXPECT_FALSE(document->busy());
                EXPECT_EQ(document->currentFileIndex(), 0);
            }
        }
    }
}

TEST_F(DocumentFiles, CloseAndNavigationAreApprovedWhenNothingIsUnsaved) {
    auto document = makeDocument();
    QSignalSpy close(document.get(), &AudioDocument::closeApproved);
    QSignalSpy away(document.get(), &AudioDocument::externalNavigationApproved);
    QSignalSpy unsaved(document.get(), &AudioDocument::unsavedChanges);
    // With no file loaded there is nothing to lose, so both approvals arrive before the calls
    // return.
    document->requestClose();
    document->requestExternalNavigation();
    EXPECT_EQ(close.count(), 1);
    EXPECT_EQ(away.count(), 1);

    ASSERT_TRUE(open(*document, real("a.mp3")));
    ASSERT_TRUE(document->setField("title", "Draft"));
    document->requestExternalNavigation();
    document->requestClose(); // replaces the waiting navigation
    EXPECT_EQ(unsaved.count(), 2);
    // Only one action can wait, and it is now the close. After the cancel, continuing must not
    // approve it, so the count stays at 1.
    document->cancelPending();
    document->continuePending();
    EXPECT_EQ(close.count(), 1);
    // The draft is still dirty, so this close waits too. Discarding approves it at once, while the
    // navigation count stays at 1 because the replaced request never comes back.
    document->requestClose();
    document->resolvePending("discard");
    EXPECT_EQ(close.count(), 2);
    EXPECT_EQ(away.count(), 1);
    EXPECT_EQ(document->statusText(), "Edits reverted.");
}

// A rename run moves the list and the current file to the new names; the
// draft stays, the reviews and the player's source do not move.
TEST_F(DocumentFiles, RenamesKeepTheDraftAndDropTheReviews) {
    const QStringList paths{real("a.mp3"), real("b.mp3")};
    auto document = makeDocument();
    QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
    document->requestFiles(fileUrls(paths));
    ASSERT_TRUE(finishedAs(finished, "open", true));
    ASSERT_TRUE(document->setField("title", "Draft"));
    // A job with a fixed, successful result fills the secondary report, so that its removal by the
    // rename can be observed.
    tonewright::FileResult review;
    review.ok = true;
    review.review = {{"ready", true}};
    finished.clear();
    document->startJobForTests("secondary", QStringLiteral("Reviewing\u2026"),
                               [review](const tonewright::CancelFlag &) { return review; });
    ASSERT_TRUE(finishedAs(finished, "secondary", true));
    ASSERT_FALSE(document->secondaryReportMap().isEmpty());

    SignalLog log(*document);
    // An empty rename map is ignored: no signal is emitted and the report stays.
    document->acceptRenames({});
    EXPECT_TRUE(log.names().isEmpty());

    // Taken before the files are moved, because the old names have no canonical path afterwards.
    // These are the paths the list holds, and the rename map is keyed by them.
    const QString a = canonical(paths.at(0));
    const QString b = canonical(paths.at(1));
    // The test moves the files itself; acceptRenames() is then told of names that already exist on
    // disk.
    ASSERT_TRUE(QFile::rename(a, path("a2.mp3")));
    ASSERT_TRUE(QFile::rename(b, path("b2.mp3")));
    document->acceptRenames({{a, path("a2.mp3")}, {b, path("b2.mp3")}});
    EXPECT_EQ(listed(*document), QStringList({path("a2.mp3"), path("b2.mp3")}));
    EXPECT_EQ(document->filePath(), path("a2.mp3"));
    EXPECT_EQ(document->currentFileIndex(), 0);
    EXPECT_EQ(document->fields().value("title").toString(), "Draft");
    EXPECT_TRUE(document->dirty());
    EXPECT_TRUE(document->secondaryReportMap().isEmpty());
    EXPECT_EQ(document->lastChangeKind(), "rename");
    EXPECT_EQ(document->statusText(), "File names updated. Metadata and audio bytes were not edited.");
    // Listeners hear of the document's new path before they hear of the new list. The missing
    // fieldsChanged fits the draft being left as it was.
    EXPECT_LT(log.names().indexOf("documentChanged"), log.names().indexOf("filesChanged"));
    EXPECT_FALSE(log.names().contains("fieldsChanged"));
}

// A batch write of the current file is taken over only while the draft is
// clean, and only for the current file.
TEST_F(DocumentFiles, ABatchWriteIsAdoptedOnlyOverACleanDraft) {
    const QString a = real("a.mp3");
    auto document = makeDocument();
    ASSERT_TRUE(open(*document, a));
    // A copy of the loaded fields with a new title is written to the real file, while the open
    // document still shows the old title. The result carries the new snapshot and the backup path
    // that are handed over below.
    QVariantMap draft = document->fileSnapshot().fieldModel;
    draft.insert("title", "Batch");
    const tonewright::FileResult written =
        tonewright::saveInPlace(document->fileSnapshot(), draft, tonewright::WriteOptions{}, tonewright::makeCancelFlag());
    ASSERT_TRUE(written.ok) << written.message.toStdString();
    ASSERT_FALSE(written.backupPath.isEmpty());

    // This draft is newer than the loaded title, so the batch result must not overwrite it. The
    // refusal is silent.
    ASSERT_TRUE(document->setField("title", "Mine"));
    SignalLog log(*document);
    document->acceptBatchWrite(written);
    EXPECT_TRUE(log.names().isEmpty());
    EXPECT_EQ(document->fields().value("title").toString(), "Mine");
    // Two variants that must be ignored even over a clean draft: a good result for another path,
    // and a failed result for the right one.
    tonewright::FileResult elsewhere = written;
    elsewhere.file.path = path("other.mp3");
    // The refused result left the loaded state alone, so the original title, and not "Batch", is
    // what makes the draft clean.
    ASSERT_TRUE(document->setField("title", "a.mp3"));
    ASSERT_FALSE(document->dirty());
    log.clear();
    document->acceptBatchWrite(elsewhere);
    tonewright::FileResult failed = written;
    failed.ok = false;
    document->acceptBatchWrite(failed);
    EXPECT_TRUE(log.names().isEmpty());
    EXPECT_EQ(document->fields().value("title").toString(), "a.mp3");

    // The very result refused earlier is accepted now, since the draft no longer differs from the
    // loaded file.
    document->acceptBatchWrite(written);
    EXPECT_EQ(document->fields().value("title").toString(), "Batch");
    EXPECT_EQ(document->lastChangeKind(), "batch-write");
    EXPECT_EQ(document->lastBackup(), written.backupPath);
    EXPECT_EQ(document->statusText(), "Metadata written and verified by the batch editor.");
    // The snapshot moves along with the fields, so the document matches the bytes on disk; the
    // probe below reads the title from the file itself.
    EXPECT_EQ(document->fileSnapshot().sha256, written.file.sha256);
    EXPECT_EQ(lyrotest::probeTag(stdPath("a.mp3"), "title"), "Batch");
}

} // namespace
