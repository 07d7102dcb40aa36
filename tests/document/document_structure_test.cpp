// The structure check and the reviewed MP4 chapter copies through the
// document: the real check and writers on ffmpeg's chaptered M4A, judged by
// python3-mutagen (the chapter list), ffprobe (the text track) and sha256sum.
#include "document_fixtures.h"

#include "media/mp4_chapter_plan.h"
#include "media/mp4_track_plan.h"
#include "mp4_copy_judges.h"

#include <QFileInfo>
#include <QJSEngine>
#include <QSignalSpy>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using documenttest::DocumentTest;
using documenttest::waitFor;
using mp4test::JudgedChapter;

namespace {

const QString kBusyRefusal = QStringLiteral("Wait for the current file check to finish.");

// A map as it comes back from QML: integers turn into doubles on the way.
QVariantMap throughQml(const QVariantMap &map) {
    // The result is turned back into plain variants before the engine goes out of scope, so
    // nothing in it depends on the engine.
    QJSEngine engine;
    return engine.toScriptValue(map).toVariant().toMap();
}

// What the interface hands to a copy member: the plan's request, marked reviewed.
QVariantMap reviewedRequest(const QVariantMap &preview) {
    // Passes on the plan's request alone, not the ok and error entries beside it. Without the
    // added mark the writer refuses.
    QVariantMap request = throughQml(preview).value("request").toMap();
    request.insert("reviewed", true);
    return request;
}

QVariantList chapterEntries(std::initializer_list<std::pair<const char *, double>> rows) {
    QVariantList out;
    for (const auto &[title, start] : rows) out.append(QVariantMap{{"title", title}, {"startTime", start}});
    return out;
}

std::vector<std::string> titles(const std::vector<JudgedChapter> &chapters) {
    std::vector<std::string> out;
    for (const auto &chapter : chapters) out.push_back(chapter.title);
    return out;
}

class DocumentStructure : public DocumentTest {
protected:
    // Runs `start` and waits for the job of `kind` to end; its verdict.
    bool runJob(AudioDocument &document, const QString &kind, const std::function<void()> &start) {
        // Connected before start() runs, so a job that finishes quickly is still seen.
        QSignalSpy finished(&document, &AudioDocument::operationFinished);
        start();
        // Two minutes, because a structure check decodes the complete audio. A timeout, another
        // kind of job and a failed job all give false; tests that expect failure read statusText
        // and errorText to tell them apart.
        if (!waitFor([&] { return finished.count() > 0; }, 120000)) return false;
        return finished.last().at(0).toString() == kind && finished.last().at(1).toBool();
    }

    bool check(AudioDocument &document, const QString &file) {
        return runJob(document, "structure-check", [&] { document.checkFileStructure(QUrl::fromLocalFile(file)); });
    }

    // Empty for a file that does not exist, so destinations are looked up after the copy is
    // written.
    static QString canonical(const QString &file) { return QFileInfo(file).canonicalFilePath(); }
};

TEST_F(DocumentStructure, AReviewedListRepairCopyRestoresTheTitleAndLeavesTheSource) {
    const QString versa = mp4test::makeVersaM4a(dir.path(), "versa.m4a");
    ASSERT_FALSE(versa.isEmpty());
    // Proves that the damage is there at the start: the chapter list must read "Versa" now and
    // "Verse" after the repair. Without this a repair that did nothing could pass.
    ASSERT_EQ(titles(mp4test::mutagenChapters(versa)), (std::vector<std::string>{"Intro", "Versa"}));
    const std::string sourceHash = mp4test::sha256sum(versa);
    auto document = makeDocument();
    ASSERT_TRUE(open(*document, versa));
    const QVariantMap draftBefore = document->fields();

    QSignalSpy reportChanged(document.get(), &AudioDocument::structureCheckChanged);
    // No file is named here: the check takes the one that is open, and its report is what the
    // preview below plans from.
    ASSERT_TRUE(runJob(*document, "structure-check", [&] { document->checkCurrentFileStructure(); }));
    EXPECT_EQ(document->statusText(), "Structure check complete. Review its scope and findings.");
    EXPECT_EQ(document->errorText(), "");
    EXPECT_EQ(reportChanged.count(), 2); // emptied at the start, filled at the end
    EXPECT_EQ(document->structureCheckReport().value("path").toString(), document->filePath());

    const QVariantMap preview = document->previewMp4ChapterListRepair();
    ASSERT_TRUE(preview.value("ok").toBool()) << preview.value("error").toString().toStdString();
    const QString destination = path("fixed.m4a");
    QString statusAtFinish;
    // Connected after the check, so it sees only the copy job. Reading the status inside the
    // signal shows that the final sentence is already set when operationFinished is sent.
    QObject::connect(document.get(), &AudioDocument::operationFinished,
                     [&] { statusAtFinish = document->statusText(); });
    ASSERT_TRUE(runJob(*document, "mp4-chapter-repair-copy", [&] {
        document->saveReviewedMp4ChapterListCopy(reviewedRequest(preview), QUrl::fromLocalFile(destination));
    })) << document->errorText().toStdString();

    EXPECT_EQ(statusAtFinish,
              "Rebuilt MP4 chapter-list copy saved. The original file is unchanged: " + canonical(destination));
    EXPECT_EQ(document->errorText(), "");
    EXPECT_EQ(document->structureCheckReport().value("path").toString(), canonical(destination));
    EXPECT_EQ(mp4test::mutagenChapters(destination),
              (std::vector<JudgedChapter>{{"Intro", 0, -1}, {"Verse", 1, -1}}));
    EXPECT_EQ(titles(mp4test::ffprobeChapters(destination)), (std::vector<std::string>{"Intro", "Verse"}));
    EXPECT_TRUE(mp4test::strictDecodePasses(destination));
    EXPECT_EQ(mp4test::sha256sum(versa), sourceHash);

    // The copy is neither opened nor listed; the loaded file and its draft stay.
    EXPECT_EQ(document->filePath(), canonical(versa));
    EXPECT_EQ(document->fileEntries().size(), 1);
    EXPECT_EQ(document->fields(), draftBefore);
    EXPECT_FALSE(document->dirty());
    // The next preview plans for the copy, whose chapter list now agrees.
    EXPECT_EQ(document->previewMp4ChapterListRepair(),
              tonewright::previewMp4ChapterListRepair(document->structureCheckReport()));
    EXPECT_FALSE(document->previewMp4ChapterListRepair().value("ok").toBool());
}

// The three copies that rebuild the chapter text track, each on a file that
// is checked without being opened.
TEST_F(DocumentStructure, TextTrackCopiesWriteWhatWasPreviewed) {
    const QString source = mp4test::makeChapterM4a(dir.path());
    ASSERT_FALSE(source.isEmpty());
    mp4test::Bytes damaged = mp4test::readFile(source);
    // 0xFF never occurs in valid UTF-8, so the title is no longer valid text. Overwriting one byte
    // keeps the file's length and offsets; the index depends on how makeChapterM4a lays the file
    // out and must change with it.
    damaged[65] = char(0xFF); // inside the text sample "Verse"
    const QString broken = path("broken.m4a");
    ASSERT_TRUE(mp4test::writeFile(broken, damaged));

    struct Row {
        const char *name;
        QString file;
        std::function<QVariantMap(AudioDocument &)> preview;
        // Filled with pointers to members; std::function takes the document as the object to call
        // them on.
        std::function<void(AudioDocument &, QVariantMap, QUrl)> save;
        QString kind;
        QString status;
        std::vector<JudgedChapter> listed; // mutagen
        std::vector<std::string> probed;   // ffprobe
    };
    // The title edit keeps two chapters and their starts, the chapter edit goes from two to three,
    // and the recovery must bring back "Verse" although its text sample is damaged.
    const std::vector<Row> table = {
        {"title edit", source,
         [](AudioDocument &d) { return d.previewMp4ChapterTitleEdit({"Outro", "Verse"}); },
         &AudioDocument::saveReviewedMp4ChapterTitleCopy, "mp4-chapter-title-copy",
         "Edited MP4 chapter-title copy saved. The original file is unchanged: ",
         {{"Outro", 0, -1}, {"Verse", 1, -1}}, {"Outro", "Verse"}},
        {"chapter edit", source,
         [](AudioDocument &d) { return d.previewMp4ChapterEdit(chapterEntries({{"A", 0}, {"B", 0.5}, {"C", 2}})); },
         &AudioDocument::saveReviewedMp4ChapterEditCopy, "mp4-chapter-edit-copy",
         "Edited MP4 chapter copy saved. The original file and its media bytes are unchanged: ",
         {{"A", 0, -1}, {"B", 0.5, -1}, {"C", 2, -1}}, {"A", "B", "C"}},
        {"text-track recovery", broken, [](AudioDocument &d) { return d.previewMp4ChapterTrackRepair(); },
         &AudioDocument::saveReviewedMp4ChapterTrackCopy, "mp4-chapter-track-copy",
         "Rebuilt MP4 chapter text-track copy saved. The original file is unchanged: ",
         {{"Intro", 0, -1}, {"Verse", 1, -1}}, {"Intro", "Verse"}},
    };
    auto document = makeDocument();
    int made = 0;
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        const std::string before = mp4test::sha256sum(row.file);
        // Each copy leaves its own report behind, so the row's file has to be checked first, or
        // the preview would plan for the previous copy.
        ASSERT_TRUE(check(*document, row.file));
        const QVariantMap preview = row.preview(*document);
        ASSERT_TRUE(preview.value("ok").toBool()) << preview.value("error").toString().toStdString();
        const QString destination = path(QStringLiteral("copy%1.m4a").arg(++made));
        ASSERT_TRUE(runJob(*document, row.kind, [&] {
            row.save(*document, reviewedRequest(preview), QUrl::fromLocalFile(destination));
        })) << document->errorText().toStdString();
        EXPECT_EQ(document->statusText(), row.status + canonical(destination));
        EXPECT_EQ(document->structureCheckReport().value("path").toString(), canonical(destination));
        EXPECT_EQ(mp4test::mutagenChapters(destination), row.listed);
        EXPECT_EQ(titles(mp4test::ffprobeChapters(destination)), row.probed);
        // The text track is rebuilt, so whole-file hashes would differ; the audio must not.
        EXPECT_EQ(mp4test::audioMd5(destination), mp4test::audioMd5(row.file));
        EXPECT_EQ(mp4test::sha256sum(row.file), before);
    }
    // Three checks and three copies on files named by path have not opened one of them.
    EXPECT_FALSE(document->loaded());
}

TEST_F(DocumentStructure, PreviewsDuringARunningCheckAskToWait) {
    const QString versa = mp4test::makeVersaM4a(dir.path(), "versa.m4a");
    ASSERT_FALSE(versa.isEmpty());
    auto document = makeDocument();
    ASSERT_TRUE(check(*document, versa));
    // Planned while the first report still stands; once the next check is running, previews are
    // refused.
    const QVariantMap request = reviewedRequest(document->previewMp4ChapterListRepair());

    const auto release = std::make_shared<std::atomic_bool>(false);
    // Installed after the first check, which therefore ran unhindered. From here a structure check
    // stays running until the flag turns true.
    document->replaceJobInterceptorForTests(documenttest::holdJobs(release, "structure-check"));
    QSignalSpy reportChanged(document.get(), &AudioDocument::structureCheckChanged);
    QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
    document->checkFileStructure(QUrl::fromLocalFile(versa));
    ASSERT_TRUE(document->busy());
    // One change so far, the emptying at the start; the second would come when the report is
    // filled.
    EXPECT_EQ(reportChanged.count(), 1);
    EXPECT_TRUE(document->structureCheckReport().isEmpty());
    const QString running = document->statusText();
    EXPECT_EQ(running, QString::fromUtf8("Checking file structure and complete audio decode…"));

    // Whole maps are compared, so a refusal carries these two entries and no request.
    const QVariantMap wait{{"ok", false}, {"error", kBusyRefusal}};
    EXPECT_EQ(document->previewMp4ChapterListRepair(), wait);
    EXPECT_EQ(document->previewMp4ChapterTrackRepair(), wait);
    EXPECT_EQ(document->previewMp4ChapterTitleEdit({"A", "B"}), wait);
    EXPECT_EQ(document->previewMp4ChapterEdit(chapterEntries({{"A", 0}})), wait);
    // Copies and further checks are ignored without a word while busy.
    document->saveReviewedMp4ChapterListCopy(request, QUrl::fromLocalFile(path("busy.m4a")));
    // A remote destination would otherwise be answered with a sentence of its own; the unchanged
    // status shows that the busy test comes first.
    document->saveReviewedMp4ChapterEditCopy(request, QUrl("https://example.com/busy.m4a"));
    document->checkFileStructure(QUrl::fromLocalFile(versa));
    EXPECT_EQ(document->statusText(), running);
    EXPECT_EQ(reportChanged.count(), 1);

    // Lets the held check go; without this the wait below would run its full two minutes and fail.
    release->store(true);
    ASSERT_TRUE(waitFor([&] { return finished.count() > 0; }, 120000));
    // This is the held check's own finish; the calls made meanwhile have added none.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(finished.last().at(1).toBool());
    EXPECT_FALSE(QFileInfo::exists(path("busy.m4a")));
    EXPECT_TRUE(document->previewMp4ChapterListRepair().value("ok").toBool());
}

TEST_F(DocumentStructure, NonLocalDestinationsAreRefusedBeforeAnyJob) {
    using Save = void (AudioDocument::*)(QVariantMap, QUrl);
    // The four copy members have the same signature, so one table of member pointers runs them
    // through the same destinations.
    const std::vector<Save> members = {
        &AudioDocument::saveReviewedMp4ChapterListCopy, &AudioDocument::saveReviewedMp4ChapterTrackCopy,
        &AudioDocument::saveReviewedMp4ChapterTitleCopy, &AudioDocument::saveReviewedMp4ChapterEditCopy};
    // A remote address, an empty one, a bare relative name and a resource path: QUrl calls a URL
    // local when its scheme is "file", which none of these has.
    const std::vector<QUrl> destinations = {QUrl("https://example.com/copy.m4a"), QUrl(), QUrl("copy.m4a"),
                                            QUrl("qrc:/copy.m4a")};
    auto document = makeDocument();
    const auto folder = mp4test::folderState(dir.path());
    QSignalSpy busyChanged(document.get(), &AudioDocument::busyChanged);
    QSignalSpy reportChanged(document.get(), &AudioDocument::structureCheckChanged);
    QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
    // No file of that name was made, so the answer must come from the destination, before the
    // source is looked at.
    const QVariantMap request{{"reviewed", true}, {"sourcePath", path("any.m4a")}};
    for (const Save member : members) {
        for (const QUrl &destination : destinations) {
            SCOPED_TRACE(destination.toString().toStdString());
            QSignalSpy status(document.get(), &AudioDocument::statusChanged);
            (document.get()->*member)(request, destination);
            // The sentence is the same on each call, yet statusChanged must be sent each time; a
            // setter that skipped equal values would fail from the second call on.
            EXPECT_EQ(status.count(), 1);
            EXPECT_EQ(document->statusText(), "Choose a local MP4 copy destination.");
            EXPECT_EQ(document->errorText(), "");
            EXPECT_FALSE(document->busy());
        }
    }
    EXPECT_EQ(busyChanged.count(), 0);
    EXPECT_EQ(reportChanged.count(), 0);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(mp4test::folderState(dir.path()), folder);
}

TEST_F(DocumentStructure, AWritersRefusalIsTheJobsErrorAndKeepsTheReport) {
    const QString versa = mp4test::makeVersaM4a(dir.path(), "versa.m4a");
    ASSERT_FALSE(versa.isEmpty());
    auto document = makeDocument();
    ASSERT_TRUE(check(*document, versa));
    const QVariantMap report = document->structureCheckReport();
    QVariantMap unreviewed = reviewedRequest(document->previewMp4ChapterListRepair());
    // The rest of the request stays as planned, so the missing mark is the one reason left for
    // refusing.
    unreviewed.remove("reviewed");
    const QString destination = path("fixed.m4a");
    EXPECT_FALSE(runJob(*document, "mp4-chapter-repair-copy", [&] {
        document->saveReviewedMp4ChapterListCopy(unreviewed, QUrl::fromLocalFile(destination));
    }));
    // The sentence is put together from the job's kind, which is why it reads oddly.
    EXPECT_EQ(document->statusText(), "Could not mp4-chapter-repair-copy the file.");
    EXPECT_EQ(document->errorText(), "A reviewed MP4 chapter-list plan is required.");
    // A copy that fails leaves the report of the last check in place, unlike a new check, which
    // empties it at the start.
    EXPECT_EQ(document->structureCheckReport(), report);
    EXPECT_FALSE(QFileInfo::exists(destination));
}

TEST_F(DocumentStructure, WithoutAReportThePreviewsGiveThePlannersRefusals) {
    auto document = makeDocument();
    const QVariantList titles{"A"};
    const QVariantList entries = chapterEntries({{"A", 0}});
    // Each pair holds the document's answer and what the planner itself says when given an empty
    // report.
    const std::vector<std::pair<QVariantMap, QVariantMap>> table = {
        {document->previewMp4ChapterListRepair(), tonewright::previewMp4ChapterListRepair({})},
        {document->previewMp4ChapterTrackRepair(), tonewright::previewMp4ChapterTrackRepair({})},
        {document->previewMp4ChapterTitleEdit(titles), tonewright::previewMp4TitleEdit({}, titles)},
        {document->previewMp4ChapterEdit(entries), tonewright::previewMp4ChapterEdit({}, entries)},
    };
    for (const auto &[answer, planner] : table) {
        EXPECT_EQ(answer, planner);
        EXPECT_FALSE(answer.value("ok").toBool());
        // Two empty maps would also be equal and have no true ok; the error text rules that out.
        EXPECT_FALSE(answer.value("error").toString().isEmpty());
    }
}

TEST_F(DocumentStructure, AFailedCheckLeavesNoReport) {
    const QString source = mp4test::makeChapterM4a(dir.path());
    ASSERT_FALSE(source.isEmpty());
    auto document = makeDocument();
    ASSERT_TRUE(check(*document, source));
    // There must be a report to lose, or the emptiness checked below would prove nothing.
    ASSERT_FALSE(document->structureCheckReport().isEmpty());
    // The path is local, so the job starts and then fails on the missing file; the earlier report
    // is not brought back.
    EXPECT_FALSE(check(*document, path("missing.m4a")));
    EXPECT_EQ(document->statusText(), "Could not structure-check the file.");
    EXPECT_FALSE(document->errorText().isEmpty());
    EXPECT_TRUE(document->structureCheckReport().isEmpty());

    // Only local files are checked: anything else starts nothing.
    QSignalSpy busyChanged(document.get(), &AudioDocument::busyChanged);
    document->checkFileStructure(QUrl("https://example.com/ch.m4a"));
    document->checkCurrentFileStructure(); // nothing is loaded
    EXPECT_EQ(busyChanged.count(), 0);
}

} // namespace
