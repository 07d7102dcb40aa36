// Chapter edits and the reviewed chapter repair on an MP3 that ffmpeg writes
// from FFMETADATA with three chapters (one CTOC, three CHAP frames). Written
// files are judged by ffprobe -show_chapters; reviews make the trip through
// a QJSEngine the way the interface hands them back.
#include "document_fixtures.h"

#include "dsd_files.h"
#include "media_fixtures.h"
#include "mp4_copy_judges.h"

#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QSignalSpy>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using documenttest::DocumentTest;
using documenttest::waitFor;

namespace {

// Expected whenever the held structure report does not vouch for the loaded bytes: no report yet,
// a report for another path, a hash that no longer matches, or a row without the accepted status.
const QString kCheckRefusal = QStringLiteral(
    "Complete current-file metadata, container, stream and audio checks must pass before chapter repair.");
// Covers two situations: asking for a review while the draft already holds a repair or a chapter
// edit, and staging a review while a job is running.
const QString kPendingRefusal =
    QStringLiteral("Finish or revert the current metadata or chapter review before preparing a repair.");
// This is status text. The error text that goes with it asks the user to reopen the review, so
// tests compare the two separately.
const QString kExpired = QStringLiteral("Chapter repair review expired.");

// The ffprobe judge's chapters by start time: readers list CHAP frames in
// frame order, which a rewrite may change.
std::vector<mp4test::JudgedChapter> probedChapters(const QString &file) {
    // Sorting by start time lets the tests compare whole vectors. The sort is stable, so chapters
    // with equal starts keep the order ffprobe gave them.
    auto chapters = mp4test::ffprobeChapters(file);
    std::stable_sort(chapters.begin(), chapters.end(),
                     [](const auto &a, const auto &b) { return a.start < b.start; });
    return chapters;
}

// The review as the interface hands it back: through the script engine,
// with the acknowledgement the user gave added on that side.
QVariantMap acknowledgedThroughQml(const QVariantMap &review) {
    QJSEngine engine;
    // The parentheses make this a function expression, so evaluate() returns a callable value. A
    // bare unnamed function statement would be a syntax error.
    QJSValue acknowledge = engine.evaluate("(function (review) { review.acknowledged = true; return review; })");
    return acknowledge.call({engine.toScriptValue(review)}).toVariant().toMap();
}

// The trip turns integers into doubles, so a list that went through here checks that the document
// compares record numbers by value and not by stored type.
QVariantList throughQml(const QVariantList &list) {
    QJSEngine engine;
    return engine.toScriptValue(list).toVariant().toList();
}

// Gives a copy, so callers can alter it and put it into a list of their own. An unknown ID gives
// an empty map, and inserting into that would build a record with hardly any keys.
QVariantMap recordWithId(const QVariantList &records, const QString &elementId) {
    for (const QVariant &record : records)
        if (record.toMap().value("elementId").toString() == elementId) return record.toMap();
    return {};
}

// GoogleTest builds a new fixture for each test, so every test starts with its own MP3 already
// open in its own document and no structure check made. Tests that need a repair review must run a
// check first.
class DocumentChapters : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        mp3 = makeChapterMp3("ch.mp3");
        document = makeDocument();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the open
        // document without checking it again.
        ASSERT_TRUE(open(*document, mp3));
    }

    // Three seconds of tone with chapters One (0-1 s), Two (1-2 s) and Three (2-3 s).
    QString makeChapterMp3(const QString &name) {
        // With a time base of 1/1000 the START and END values are milliseconds, so START=1000 is 1
        // s. The title "Song" matters too: one test finds those bytes in the file and overwrites
        // them.
        lyrotest::writeText(stdPath("meta.txt"), ";FFMETADATA1\ntitle=Song\n"
                                                 "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
                                                 "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n"
                                                 "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=3000\ntitle=Three\n");
        // Input 0 is the generated tone and input 1 the metadata text. Audio is mapped from the
        // first, tags and chapters from the second, and the tag is written as ID3v2.3.
        lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-i", stdPath("meta.txt"), "-map",
                          "0:a", "-map_metadata", "1", "-map_chapters", "1", "-id3v2_version", "3",
                          stdPath(name)});
        // The canonical form resolves symbolic links in the temporary directory. A test compares
        // this string directly with the path in the structure report, so a plain joined path could
        // differ there.
        return QFileInfo(path(name)).canonicalFilePath();
    }

    // True only if the job finished in time and reported success. That does not mean every row of
    // the report is good enough for a repair: the test that alters single rows still gets true
    // here.
    bool checkStructure(const QString &file) {
        // The spy must exist before the job starts, or a signal sent early would be lost and the
        // wait would run to its limit.
        QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
        document->checkFileStructure(QUrl::fromLocalFile(file));
        return waitFor([&] { return finished.count() > 0; }, 60000) && finished.last().at(1).toBool();
    }

    bool checkLoadedFile() { return checkStructure(document->filePath()); }

    // Writes the draft through the document's write review, confirmed by the
    // user ("confirmWrite" on); the review that was shown.
    QVariantMap writeDraft() {
        document->setSetting(QStringLiteral("confirmWrite"), true);
        QSignalSpy confirmation(document.get(), &AudioDocument::writeConfirmationRequested);
        QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
        document->requestWriteMetadata();
        // The confirmation is expected synchronously, before requestWriteMetadata() returns, so
        // there is no wait. ASSERT macros cannot be used in a function that returns a value, hence
        // the EXPECT followed by an early return.
        EXPECT_EQ(confirmation.count(), 1);
        if (confirmation.count() != 1) return {};
        document->confirmWriteMetadata();
        EXPECT_TRUE(waitFor([&] { return finished.count() > 0; }));
        // QList::value() gives an empty value when the index is out of range, so a write that
        // timed out shows up as failed expectations and not as an access past the end.
        EXPECT_EQ(finished.value(0).value(0), "write");
        EXPECT_EQ(finished.value(0).value(1), true) << document->errorText().toStdString();
        return confirmation.at(0).at(0).toMap();
    }

    // The chapters as loaded from the file, whatever the draft holds. document->chapters() follows
    // the draft instead, and the two are equal until something is staged.
    QVariantList originalChapters() const {
        return document->fileSnapshot().fieldModel.value("__chapters").toList();
    }

    QString mp3;
    std::unique_ptr<AudioDocument> document;
};

TEST_F(DocumentChapters, SetChaptersIsStagedAndWritten) {
    ASSERT_TRUE(document->chaptersWritable());
    QVariantList records = document->chapters();
    // One table of contents and three chapters. The order is toc, ch0, ch1, ch2, and later tests
    // rely on it when they replace a record by position, such as index 2 for ch1.
    ASSERT_EQ(records.size(), 4);
    EXPECT_EQ(records, originalChapters());
    for (QVariant &record : records) {
        QVariantMap map = record.toMap();
        if (map.value("elementId") == "ch1") map.insert("title", "Middle");
        record = map;
    }
    // From here on the list holds doubles where the document had integers, as it would when the
    // interface sends an edit back.
    records = throughQml(records);

    QSignalSpy fieldsChanged(document.get(), &AudioDocument::fieldsChanged);
    ASSERT_TRUE(document->setChapters(records));
    EXPECT_EQ(fieldsChanged.count(), 1);
    EXPECT_EQ(document->statusText(), "Chapters staged. Review before Write Metadata or Save Copy.");
    EXPECT_EQ(document->errorText(), "");
    EXPECT_EQ(document->chapters(), records);
    EXPECT_TRUE(document->dirty());

    // The same list again changes nothing and says nothing.
    QSignalSpy status(document.get(), &AudioDocument::statusChanged);
    EXPECT_TRUE(document->setChapters(records));
    EXPECT_EQ(fieldsChanged.count(), 1);
    EXPECT_EQ(status.count(), 0);

    writeDraft();
    EXPECT_EQ(probedChapters(mp3), (std::vector<mp4test::JudgedChapter>{
                                       {"One", 0, 1}, {"Middle", 1, 2}, {"Three", 2, 3}}));
}

TEST_F(DocumentChapters, RefusedChapterListsLeaveTheDraft) {
    const QVariantList original = document->chapters();
    QVariantMap duplicate = recordWithId(original, "ch2");
    // Without its source index the copy no longer points at an existing frame, so it stands as an
    // added record. Its ID ch0 then repeats that of the record at position 1.
    duplicate.remove("sourceIndex");
    duplicate.insert("elementId", "ch0");
    QVariantMap badTime = recordWithId(original, "ch1");
    badTime.insert("startTime", "soon");
    const std::vector<std::pair<const char *, QVariantList>> table = {
        {"a repeated element ID", original + QVariantList{duplicate}},
        {"a start time that is text", QVariantList{original[0], original[1], badTime, original[3]}},
    };
    for (const auto &[name, records] : table) {
        SCOPED_TRACE(name);
        QSignalSpy fieldsChanged(document.get(), &AudioDocument::fieldsChanged);
        EXPECT_FALSE(document->setChapters(records));
        EXPECT_EQ(document->statusText(), "Chapters were not changed.");
        EXPECT_FALSE(document->errorText().isEmpty());
        EXPECT_EQ(fieldsChanged.count(), 0);
        // A refusal must be complete: one bad record rejects the whole list, and the valid records
        // beside it are not taken over.
        EXPECT_EQ(document->chapters(), original);
    }

    // Busy: refused without a word.
    const auto release = std::make_shared<std::atomic_bool>(false);
    // The held job keeps the document busy until release is set, so the refusal below does not
    // depend on how fast a real check runs.
    document->replaceJobInterceptorForTests(documenttest::holdJobs(release));
    QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
    document->checkCurrentFileStructure();
    ASSERT_TRUE(document->busy());
    // The running job owns the status line. Comparing with this copy shows that the refused edit
    // did not overwrite the progress text.
    const QString running = document->statusText();
    QVariantList renamed = original;
    QVariantMap first = recordWithId(original, "ch0");
    first.insert("title", "Opening");
    renamed[1] = first;
    EXPECT_FALSE(document->setChapters(renamed));
    EXPECT_EQ(document->statusText(), running);
    release->store(true);
    // The job has to end before the test does, and the draft is compared only afterwards, so a
    // late effect of the refused edit would be caught too.
    ASSERT_TRUE(waitFor([&] { return finished.count() > 0; }));
    EXPECT_EQ(document->chapters(), original);
}

TEST_F(DocumentChapters, RepairNeedsAPassedCheckOfTheLoadedBytes) {
    QSignalSpy status(document.get(), &AudioDocument::statusChanged);
    // The selection is checked first, even with no structure check at all.
    EXPECT_EQ(document->reviewChapterRepair({}, false),
              (QVariantMap{{"ok", false}, {"error", "Select a record to remove or choose to rebuild contents."}}));
    EXPECT_EQ(document->reviewChapterRepair({4}, true), (QVariantMap{{"ok", false}, {"error", kCheckRefusal}}));
    EXPECT_EQ(status.count(), 0);

    // A check of another file, even of identical bytes, is not a check of this one.
    ASSERT_TRUE(QFile::copy(mp3, path("twin.mp3")));
    ASSERT_TRUE(checkStructure(path("twin.mp3")));
    // The hashes are equal here, so the refusal that follows can come only from the path. A report
    // must match the loaded file in both.
    EXPECT_EQ(document->structureCheckReport().value("sourceSha256").toString(),
              QString::fromLatin1(document->fileSnapshot().sha256.toHex()));
    EXPECT_EQ(document->reviewChapterRepair({4}, true).value("error").toString(), kCheckRefusal);

    // A check of the same path after its bytes changed on disk.
    QFile file(mp3);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // indexOf() gives -1 when the text is absent, which the next assertion catches before it is
    // used as a file offset.
    const qsizetype title = bytes.indexOf("Song");
    ASSERT_GT(title, 0);
    ASSERT_TRUE(file.seek(title));
    // "Sang" is as long as "Song", so frame sizes and offsets stay right and the structure check
    // can still pass. Only the hash changes. The seek is needed because readAll() left the
    // position at the end of the file.
    ASSERT_EQ(file.write("Sang"), 4);
    file.close();
    ASSERT_TRUE(checkLoadedFile());
    // The path matches this time, so the refusal rests on the bytes: the document still holds the
    // snapshot taken before the change.
    EXPECT_EQ(document->structureCheckReport().value("path").toString(), document->filePath());
    EXPECT_EQ(document->reviewChapterRepair({4}, true).value("error").toString(), kCheckRefusal);
}

TEST_F(DocumentChapters, RepairNeedsEveryRowOfTheCheckToPass) {
    struct Row {
        const char *row;
        const char *status;
    };
    // Each case changes one row and leaves the others as the real check gave them. The metadata
    // row is refused even with "passed", so the repair does not take that word for this row; the
    // rows do not share one vocabulary.
    const std::vector<Row> table = {{"metadata", "passed"}, {"container", "unverified"}, {"audioDecode", "failed"}};
    for (const Row &row : table) {
        SCOPED_TRACE(row.row);
        document->replaceJobInterceptorForTests(
            [row](const QString &, const auto &work, const tonewright::CancelFlag &cancel) {
                auto result = work(cancel);
                QVariantMap changed = result.structureCheck.value(row.row).toMap();
                changed.insert("status", row.status);
                result.structureCheck.insert(row.row, changed);
                return result;
            });
        ASSERT_TRUE(checkLoadedFile());
        EXPECT_EQ(document->reviewChapterRepair({4}, true).value("error").toString(), kCheckRefusal);
    }
    // Removing the interceptor is not enough, because the document still holds the altered report.
    // A new check replaces it, and the review that then succeeds shows that the altered rows alone
    // caused the refusals.
    document->replaceJobInterceptorForTests({});
    ASSERT_TRUE(checkLoadedFile());
    EXPECT_TRUE(document->reviewChapterRepair({4}, true).value("ok").toBool());
}

TEST_F(DocumentChapters, AReviewedRepairStagesAndWrites) {
    ASSERT_TRUE(checkLoadedFile());
    const QVariantMap draftBefore = document->fields();
    QSignalSpy status(document.get(), &AudioDocument::statusChanged);
    // The 4 names a record by its source number and not by its place in chapters(). It is ch1, as
    // the row "#4 · chapter · ch1" in the write review below shows, while the old contents record
    // is #2.
    const QVariantMap review = document->reviewChapterRepair({4}, true);
    ASSERT_TRUE(review.value("ok").toBool()) << review.value("error").toString().toStdString();
    EXPECT_EQ(status.count(), 0);
    EXPECT_EQ(review.value("sourcePath").toString(), document->filePath());
    EXPECT_EQ(review.value("sourceSha256").toString(),
              document->structureCheckReport().value("sourceSha256").toString());
    EXPECT_EQ(review.value("draftFields").toMap(), draftBefore);
    // The request leaves the review unconfirmed. Staging is what turns this flag to true, as the
    // staged fields show further down.
    EXPECT_EQ(review.value("request").toMap().value("reviewed"), QVariant(false));
    QStringList removed;
    for (const QVariant &entry : review.value("removed").toList())
        removed.append(entry.toMap().value("record").toMap().value("elementId").toString());
    // Only ch1 was selected. The old contents record joins the list because a rebuild replaces it,
    // so the user sees everything that will go.
    EXPECT_EQ(removed, (QStringList{"toc", "ch1"}));

    const QVariantMap back = acknowledgedThroughQml(review);
    // Integers of the records come back as doubles.
    ASSERT_EQ(back.value("records").toList().value(0).toMap().value("sourceIndex").typeId(), QMetaType::Double);
    QSignalSpy fieldsChanged(document.get(), &AudioDocument::fieldsChanged);
    ASSERT_TRUE(document->stageChapterRepair(back)) << document->errorText().toStdString();
    EXPECT_EQ(fieldsChanged.count(), 1);
    EXPECT_EQ(document->statusText(), "Chapter repair staged. Review the complete target before saving or writing.");
    EXPECT_EQ(document->errorText(), "");
    EXPECT_TRUE(document->chapterRepairStaged());
    EXPECT_FALSE(document->chaptersWritable());
    // The draft now shows the target of the repair, so what the user sees as chapters is what the
    // write will produce.
    EXPECT_EQ(document->chapters(), review.value("records").toList());
    const QVariantMap staged = document->fields().value("__chapterRepair").toMap();
    EXPECT_EQ(staged.value("reviewed"), QVariant(true));
    EXPECT_EQ(staged.value("remove").toList(), (QVariantList{4}));
    EXPECT_EQ(staged.value("rebuildContents"), QVariant(true));
    // Nothing more may be staged on top, and no second review is made.
    EXPECT_FALSE(document->setChapters(originalChapters()));
    EXPECT_EQ(document->reviewChapterRepair({3}, false).value("error").toString(), kPendingRefusal);

    const QVariantMap shown = writeDraft();
    // Chapter Three keeps its own times. Removing Two leaves a gap from 1 s to 2 s, and no
    // neighbour is stretched to fill it.
    EXPECT_EQ(probedChapters(mp3), (std::vector<mp4test::JudgedChapter>{{"One", 0, 1}, {"Three", 2, 3}}));

    // The write review led with the repair, then the target it writes.
    const QVariantList rows = shown.value("changes").toList();
    ASSERT_EQ(rows.size(), 2);
    const QVariantMap repairRow = rows[0].toMap();
    EXPECT_EQ(repairRow.value("field"), "__chapterRepair");
    EXPECT_EQ(repairRow.value("label"), "Chapter repair");
    EXPECT_EQ(repairRow.value("before"), "Original chapter records and contents");
    EXPECT_EQ(repairRow.value("after").toString(),
              QString::fromUtf8("Remove 2 inspected records; Rebuild contents from retained chapters.\n"
                                "#2 · toc · toc · Contents reconstruction replaces the complete old TOC, including "
                                "its nested metadata\n"
                                "#4 · chapter · ch1 · Explicit removal"));
    EXPECT_EQ(rows[1].toMap().value("field"), "__chapters");
    EXPECT_EQ(rows[1].toMap().value("label"), "Chapters");

    // The written file is adopted: its chapters, no repair, and no check yet.
    EXPECT_FALSE(document->chapterRepairStaged());
    EXPECT_FALSE(document->dirty());
    QStringList ids;
    for (const QVariant &record : document->chapters()) ids.append(record.toMap().value("elementId").toString());
    // The rebuilt contents record has a new ID and comes after the chapters, whereas the original
    // one came first. Code that expects the contents record at position 0 would fail on a repaired
    // file.
    EXPECT_EQ(ids, (QStringList{"ch0", "ch2", "tonewright-contents-1"}));
    EXPECT_TRUE(document->structureCheckReport().isEmpty());
    EXPECT_EQ(document->reviewChapterRepair({3}, false).value("error").toString(), kCheckRefusal);
    // A check of the written file admits the next review and keeps the write's backup named.
    const QString backup = document->lastBackup();
    ASSERT_FALSE(backup.isEmpty());
    ASSERT_TRUE(checkLoadedFile());
    EXPECT_EQ(document->lastBackup(), backup);
    // An empty selection is accepted when a rebuild is asked for, which is the counterpart of the
    // refused request with neither.
    EXPECT_TRUE(document->reviewChapterRepair({}, true).value("ok").toBool());
}

TEST_F(DocumentChapters, TheWriteReviewShowsEachChapterRange) {
    QVariantList records = document->chapters();
    QVariantMap two = recordWithId(records, "ch1");
    // Record times are milliseconds: 1500 reads back as 1.5 s and 62000 as 62 s. The new end lies
    // beyond the three seconds of audio and overlaps chapter Three, and the edit is still
    // accepted.
    two.insert("startTime", 1500);
    two.insert("endTime", 62000);
    records[2] = two;
    ASSERT_TRUE(document->setChapters(throughQml(records)));
    const QVariantMap shown = writeDraft();
    const QVariantList rows = shown.value("changes").toList();
    ASSERT_EQ(rows.size(), 1);
    const QVariantMap row = rows[0].toMap();
    EXPECT_EQ(row.value("label"), "Chapters");
    // Builds the whole expected text with only the range of ch1 left open, so comparing before and
    // after also proves that no other line changed. Times past a minute stay in seconds, as 62.000
    // shows.
    const auto text = [](const char *range) {
        return QString::fromUtf8("toc · toc · \n"
                                 "Top level · Ordered · ch0, ch1, ch2\n"
                                 "chapter · ch0 · One\n0.000–1.000 s\n"
                                 "startOffset · Unspecified\nendOffset · Unspecified\n"
                                 "chapter · ch1 · Two\n%1\nstartOffset · Unspecified\nendOffset · Unspecified\n"
                                 "chapter · ch2 · Three\n2.000–3.000 s\n"
                                 "startOffset · Unspecified\nendOffset · Unspecified")
            .arg(QString::fromUtf8(range));
    };
    EXPECT_EQ(row.value("before").toString(), text("1.000–2.000 s"));
    EXPECT_EQ(row.value("after").toString(), text("1.500–62.000 s"));
    const auto probed = probedChapters(mp3);
    ASSERT_EQ(probed.size(), 3u);
    // The new start of 1.5 s is still before the 2 s of chapter Three, so the sorted list keeps
    // Two at index 1.
    EXPECT_EQ(probed[1], (mp4test::JudgedChapter{"Two", 1.5, 62}));
}

TEST_F(DocumentChapters, AnEditBetweenReviewAndStagingExpiresTheReview) {
    ASSERT_TRUE(checkLoadedFile());
    const QVariantMap review = document->reviewChapterRepair({4}, true);
    ASSERT_TRUE(review.value("ok").toBool());
    // The title has nothing to do with chapters, yet it expires the review. The review carries the
    // complete draft it was made on, and any difference from the current one counts.
    ASSERT_TRUE(document->setField("title", "Other"));
    const QVariantMap draft = document->fields();
    EXPECT_FALSE(document->stageChapterRepair(acknowledgedThroughQml(review)));
    EXPECT_EQ(document->statusText(), kExpired);
    EXPECT_EQ(document->errorText(), "Reopen the repair review for the current file and draft.");
    EXPECT_EQ(document->fields(), draft);
    EXPECT_FALSE(document->chapterRepairStaged());
}

TEST_F(DocumentChapters, StaleOrAlteredReviewsAreNotStaged) {
    ASSERT_TRUE(checkLoadedFile());
    const QVariantMap review = acknowledgedThroughQml(document->reviewChapterRepair({4}, true));
    ASSERT_TRUE(review.value("ok").toBool());
    // Each row starts from a full copy of a valid, acknowledged review and changes one thing, so a
    // refusal can be traced to that change.
    const auto altered = [&](const std::function<void(QVariantMap &)> &change) {
        QVariantMap copy = review;
        change(copy);
        return copy;
    };
    struct Row {
        const char *name;
        QVariantMap review;
        QString status; // empty: refused silently
        QString error;
    };
    // The rows fall into three groups. Reviews that are not ok or not truly acknowledged are
    // refused silently, those for another file, hash or draft have expired, and those whose plan
    // differs from what the document works out again are not staged.
    const std::vector<Row> table = {
        {"not acknowledged", altered([](QVariantMap &r) { r.remove("acknowledged"); }), {}, {}},
        {"acknowledged as text", altered([](QVariantMap &r) { r.insert("acknowledged", "true"); }), {}, {}},
        {"not ok", altered([](QVariantMap &r) { r.insert("ok", false); }), {}, {}},
        {"another file", altered([&](QVariantMap &r) { r.insert("sourcePath", path("twin.mp3")); }), kExpired,
         "Reopen the repair review for the current file and draft."},
        {"other bytes", altered([](QVariantMap &r) { r.insert("sourceSha256", QString(64, '0')); }), kExpired,
         "Reopen the repair review for the current file and draft."},
        {"no draft", altered([](QVariantMap &r) { r.remove("draftFields"); }), kExpired,
         "Reopen the repair review for the current file and draft."},
        {"other target records",
         altered([](QVariantMap &r) { r.insert("records", r.value("records").toList().mid(1)); }),
         "Chapter repair was not staged.", "The reviewed plan changed. Review again."},
        {"other removals listed", altered([](QVariantMap &r) { r.insert("removed", QVariantList{}); }),
         "Chapter repair was not staged.", "The reviewed plan changed. Review again."},
        {"a request without the rebuild",
         altered([](QVariantMap &r) {
             QVariantMap request = r.value("request").toMap();
             // Without the rebuild the old contents record stays and still lists ch0, ch1 and ch2,
             // while the request removes ch1. The plan is worked out from the altered request, so
             // this fails on the dangling entry before any comparison of plans.
             request.insert("rebuildContents", false);
             r.insert("request", request);
         }),
         "Chapter repair was not staged.", "TOC references a missing chapter/TOC"},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        QSignalSpy status(document.get(), &AudioDocument::statusChanged);
        const QVariantMap draft = document->fields();
        EXPECT_FALSE(document->stageChapterRepair(row.review));
        if (row.status.isEmpty()) {
            EXPECT_EQ(status.count(), 0);
        } else {
            EXPECT_EQ(document->statusText(), row.status);
            EXPECT_EQ(document->errorText(), row.error);
        }
        EXPECT_EQ(document->fields(), draft);
        EXPECT_FALSE(document->chapterRepairStaged());
    }
    // The untouched review still stages.
    EXPECT_TRUE(document->stageChapterRepair(review));
}

// The review still matches file and draft, so it is not reported as expired. The running job is
// the only obstacle, and unlike a chapter edit made while busy, this refusal does set status and
// error text.
TEST_F(DocumentChapters, StagingWhileBusyFailsTheFreshReview) {
    ASSERT_TRUE(checkLoadedFile());
    const QVariantMap review = acknowledgedThroughQml(document->reviewChapterRepair({4}, true));
    const auto release = std::make_shared<std::atomic_bool>(false);
    document->replaceJobInterceptorForTests(documenttest::holdJobs(release));
    QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
    document->checkFileStructure(QUrl::fromLocalFile(mp3));
    ASSERT_TRUE(document->busy());
    EXPECT_FALSE(document->stageChapterRepair(review));
    EXPECT_EQ(document->statusText(), "Chapter repair was not staged.");
    EXPECT_EQ(document->errorText(), kPendingRefusal);
    EXPECT_FALSE(document->chapterRepairStaged());
    release->store(true);
    ASSERT_TRUE(waitFor([&] { return finished.count() > 0; }));
}

TEST_F(DocumentChapters, AChapterEditBlocksARepairUntilItIsUndone) {
    ASSERT_TRUE(checkLoadedFile());
    const QVariantList original = document->chapters();
    QVariantList edited = original;
    QVariantMap last = recordWithId(original, "ch2");
    last.insert("title", "Finale");
    edited[3] = last;
    ASSERT_TRUE(document->setChapters(edited));
    EXPECT_EQ(document->reviewChapterRepair({4}, true).value("error").toString(), kPendingRefusal);
    // The restored list carries doubles, so the draft has to count as unchanged by value. The
    // earlier structure report also survives the edit and its undoing, since no new check is made
    // before the review succeeds.
    ASSERT_TRUE(document->setChapters(throughQml(original)));
    EXPECT_TRUE(document->reviewChapterRepair({4}, true).value("ok").toBool());
}

TEST_F(DocumentChapters, ClearingARepairRestoresTheDraftFromBeforeIt) {
    // Edits of every part of the draft make the trip through the interface too.
    ASSERT_TRUE(document->setField("title", "Edited first"));
    ASSERT_TRUE(document->setCustomValues("MOOD", {"calm"}));
    ASSERT_TRUE(checkLoadedFile());
    // Taken after the edits and the check, this is the state that clearing must bring back. It
    // differs from the file, so a clear that merely reloaded the file's fields would fail the
    // comparison.
    const QVariantMap before = document->fields();
    ASSERT_TRUE(document->stageChapterRepair(acknowledgedThroughQml(document->reviewChapterRepair({4}, true))));
    // Guards the test itself: if staging had changed nothing, the later comparison with the
    // earlier draft would prove nothing.
    ASSERT_NE(document->fields(), before);

    QSignalSpy fieldsChanged(document.get(), &AudioDocument::fieldsChanged);
    document->clearChapterRepair();
    EXPECT_EQ(fieldsChanged.count(), 1);
    EXPECT_EQ(document->statusText(), "Chapter repair cleared; earlier metadata edits retained.");
    EXPECT_EQ(document->errorText(), "");
    EXPECT_EQ(document->fields(), before);
    EXPECT_EQ(document->fields().value("title").toString(), "Edited first");
    EXPECT_FALSE(document->chapterRepairStaged());
    EXPECT_TRUE(document->chaptersWritable());

    // With nothing staged it does nothing.
    QSignalSpy status(document.get(), &AudioDocument::statusChanged);
    document->clearChapterRepair();
    EXPECT_EQ(status.count(), 0);
    EXPECT_EQ(fieldsChanged.count(), 1);
}

TEST_F(DocumentChapters, ACheckOfAnotherFileReplacesTheReportAndRefusesTheRepair) {
    ASSERT_TRUE(checkLoadedFile());
    // The review succeeds first, so the refusal at the end can only come from the second check.
    // The document keeps one report, and the latest check replaces it whatever file it was for.
    ASSERT_TRUE(document->reviewChapterRepair({4}, true).value("ok").toBool());
    const QString other = makeChapterMp3("other.mp3");
    ASSERT_TRUE(checkStructure(other));
    EXPECT_EQ(document->structureCheckReport().value("path").toString(), other);
    EXPECT_EQ(document->reviewChapterRepair({4}, true).value("error").toString(), kCheckRefusal);
}

// A DSDIFF file whose ID3 chunk holds the MP3's chapters: its native text
// choice may be staged on top of a repair, and then holds the repair.
TEST_F(DocumentChapters, ADffNativeChoiceStagedOnARepairMustBeClearedFirst) {
    lyrotest::DffSpec spec;
    spec.title = "Native Title";
    spec.artist = "Native Artist";
    spec.id3Place = lyrotest::Id3Place::Root;
    const lyrotest::Bytes mp3Bytes = lyrotest::readFile(stdPath("ch.mp3"));
    // Only the leading ID3 tag is copied, without the MP3 audio behind it. The frames are the same
    // as in the MP3, so record 4 is again ch1 in this file.
    spec.id3.assign(mp3Bytes.begin(), mp3Bytes.begin() + std::ptrdiff_t(lyrotest::leadingId3Length(mp3Bytes)));
    lyrotest::writeFile(stdPath("ch.dff"), lyrotest::buildDff(spec));
    ASSERT_TRUE(open(*document, path("ch.dff")));
    ASSERT_TRUE(document->dffNativeAvailable());
    ASSERT_EQ(document->chapters().size(), 4);

    ASSERT_TRUE(checkLoadedFile()) << document->errorText().toStdString();
    const QVariantMap review = document->reviewChapterRepair({4}, true);
    ASSERT_TRUE(review.value("ok").toBool()) << review.value("error").toString().toStdString();
    // An unstaged native review made before staging is dropped by it.
    QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
    document->previewDffNative("preserve");
    // The spy is created after the structure check, so it counts the two preview jobs alone. The
    // exact counts 1 and 2 matter: waiting for more than zero would let the second wait return
    // before its job had finished.
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    ASSERT_FALSE(document->dffNativeReportMap().isEmpty());
    // The native review job changed nothing of the draft the repair was reviewed on.
    ASSERT_TRUE(document->stageChapterRepair(acknowledgedThroughQml(review))) << document->errorText().toStdString();
    EXPECT_TRUE(document->dffNativeReportMap().isEmpty());
    // The draft with the repair alone, kept so the test can show that clearing the native choice
    // goes back exactly one step.
    const QVariantMap repaired = document->fields();

    document->previewDffNative("sync");
    ASSERT_TRUE(waitFor([&] { return finished.count() == 2; }));
    // The native review needs its own acknowledgement before it can be staged. The one given for
    // the chapter repair does not carry over.
    document->acknowledgeDffNativeReview(true);
    ASSERT_TRUE(document->stageDffNative()) << document->errorText().toStdString();
    const QVariantMap both = document->fields();

    QSignalSpy fieldsChanged(document.get(), &AudioDocument::fieldsChanged);
    document->clearChapterRepair();
    EXPECT_EQ(document->statusText(), "Clear DFF native review first.");
    EXPECT_EQ(document->errorText(), "");
    // The stacked choices come off in reverse order. Clearing the repair first is refused with the
    // draft untouched and no change signal, and only the status line tells the user what to do.
    EXPECT_EQ(document->fields(), both);
    EXPECT_EQ(fieldsChanged.count(), 0);

    document->clearDffNative();
    EXPECT_EQ(document->fields(), repaired);
    document->clearChapterRepair();
    EXPECT_EQ(document->statusText(), "Chapter repair cleared; earlier metadata edits retained.");
    // No other edits were made in this test, so with both choices gone the draft equals the file
    // as loaded.
    EXPECT_EQ(document->fields(), document->fileSnapshot().fieldModel);
}

// An MP4's chapters are not ID3 frames: the document passes the workers'
// refusals on unchanged.
TEST_F(DocumentChapters, AnMp4GetsTheWorkersRefusals) {
    const QString m4a = mp4test::makeChapterM4a(dir.path());
    ASSERT_FALSE(m4a.isEmpty());
    ASSERT_TRUE(open(*document, m4a));
    // The check has to succeed here, or the general check refusal would come first and the one
    // specific to the source would never be reached.
    ASSERT_TRUE(checkLoadedFile());
    const QString refusal =
        QStringLiteral("Repair requires complete ordinary strict-ID3 chapter inspection for this source.");
    EXPECT_EQ(document->reviewChapterRepair({0}, true), (QVariantMap{{"ok", false}, {"error", refusal}}));
    QSignalSpy status(document.get(), &AudioDocument::statusChanged);
    EXPECT_FALSE(document->chaptersWritable());
    // Even an empty list is refused, and silently, because the chapters of this file are not
    // writable. It is not taken as a request to delete them.
    EXPECT_FALSE(document->setChapters({}));
    EXPECT_EQ(status.count(), 0);
}

} // namespace
