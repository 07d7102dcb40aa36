// Save copy: the suggested name, the refusals, and a copy that becomes the
// current file, judged by ffprobe, ffmpeg's audio md5 and sha256sum.
#include "document_fixtures.h"

#include "dsd_files.h"
#include "media_fixtures.h"
#include "process.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <string>

using documenttest::DocumentTest;
using documenttest::waitFor;

namespace {

// The tool prints the digest before the file's name, so keeping the first 64 hex digits lets
// hashes of different paths be compared. A failed run is reported by the EXPECT and still returns
// whatever was printed, possibly an empty string.
std::string sha256sum(const QString &file) {
    const auto run = lyrotest::runProcess("/usr/bin/sha256sum", {file.toStdString()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out.substr(0, 64);
}

class DocumentSaveCopy : public DocumentTest {
protected:
    // Makes a tagged MP3 in the test's folder and opens it. The check is an EXPECT because
    // GoogleTest's fatal assertions do not compile in a function that returns a value.
    std::unique_ptr<AudioDocument> openMp3(const QString &name) {
        lyrotest::makeAudio(stdPath(name), {"-metadata", "title=Song", "-metadata", "artist=A"});
        auto document = makeDocument();
        EXPECT_TRUE(open(*document, path(name)));
        return document;
    }

    // Saves a copy to `destination` and waits for the job; its verdict.
    static bool saveTo(AudioDocument &document, const QUrl &destination) {
        // The spy has to exist before the save starts, or a finish signal sent early would be
        // missed and the wait would run out.
        QSignalSpy finished(&document, &AudioDocument::operationFinished);
        document.saveCopy(destination);
        EXPECT_TRUE(waitFor([&] { return finished.count() > 0; }));
        // After a timeout the list is empty and last() must not be called on it. A finish of
        // another kind also counts as a failure, so false alone does not say which went wrong.
        return !finished.isEmpty() && finished.last().at(0).toString() == QLatin1String("save") &&
               finished.last().at(1).toBool();
    }
};

TEST_F(DocumentSaveCopy, SuggestsTheFirstFreeNameBesideTheOriginal) {
    auto document = openMp3(QStringLiteral("song.mp3"));
    // Taken from the document's own path, which is canonical, so a temporary folder reached
    // through a symbolic link still compares equal.
    const QString folder = QFileInfo(document->filePath()).absolutePath() + QLatin1Char('/');
    for (const char *expected : {"song - edited.mp3", "song - edited 2.mp3", "song - edited 3.mp3"}) {
        const QUrl suggestion = document->suggestedCopyUrl();
        EXPECT_EQ(suggestion, QUrl::fromLocalFile(folder + QString::fromLatin1(expected)));
        // Occupies the name just offered, so the next pass must move on: the first suggestion has
        // no number, the second ends in 2, the third in 3. The content is plain text; existence is
        // enough.
        lyrotest::writeText(suggestion.toLocalFile().toStdString(), "taken");
    }
    // The last dot separates the extension: "my.song.mp3" keeps "my.song" as its base.
    auto inner = openMp3(QStringLiteral("my.song.mp3"));
    EXPECT_EQ(inner->suggestedCopyUrl(), QUrl::fromLocalFile(folder + QStringLiteral("my.song - edited.mp3")));
}

TEST_F(DocumentSaveCopy, ARemoteDestinationStartsNoJob) {
    auto document = openMp3(QStringLiteral("song.mp3"));
    QSignalSpy busy(document.get(), &AudioDocument::busyChanged);
    document->saveCopy(QUrl(QStringLiteral("https://example.com/song - edited.mp3")));
    EXPECT_EQ(document->statusText(), "Choose a local destination.");
    EXPECT_EQ(document->errorText(), "");
    EXPECT_EQ(busy.count(), 0);
}

TEST_F(DocumentSaveCopy, AnUnchangedCopyBecomesTheCurrentFile) {
    lyrotest::makeAudio(stdPath("other.mp3"));
    auto document = openMp3(QStringLiteral("song.mp3"));
    // Puts two files in the list with the open one at index 0, so the test can tell a replaced
    // entry from an added one.
    document->requestFiles({QUrl::fromLocalFile(path("song.mp3")), QUrl::fromLocalFile(path("other.mp3"))});
    ASSERT_EQ(document->fileEntries().size(), 2);
    const QString source = document->filePath();
    const std::string sourceHash = sha256sum(source);

    const QUrl destination = document->suggestedCopyUrl();
    QStringList statuses;
    // Records each status as it appears, because the progress sentence is overwritten by the
    // result before saveTo returns.
    QObject::connect(document.get(), &AudioDocument::statusChanged, [&] { statuses.append(document->statusText()); });
    ASSERT_TRUE(saveTo(*document, destination));
    EXPECT_EQ(statuses.value(0), QString::fromUtf8("Saving a new copy…"));
    EXPECT_EQ(document->statusText(), "Saved a new copy. The original was preserved.");
    // canonicalFilePath gives an empty string for a file that does not exist, so this has to come
    // after the save.
    const QString copy = QFileInfo(destination.toLocalFile()).canonicalFilePath();
    EXPECT_EQ(document->filePath(), copy);
    EXPECT_EQ(document->currentFileIndex(), 0);
    // The copy takes over the original's place at index 0; the neighbour at index 1 stays where it
    // was.
    EXPECT_EQ(document->fileEntries().value(0).toMap().value("path").toString(), copy);
    EXPECT_EQ(document->fileEntries().value(1).toMap().value("path").toString(),
              QFileInfo(path("other.mp3")).canonicalFilePath());
    EXPECT_FALSE(document->dirty());
    EXPECT_EQ(document->lastChangeKind(), "save");
    EXPECT_EQ(lyrotest::probeFormatTags(copy.toStdString()), lyrotest::probeFormatTags(source.toStdString()));
    EXPECT_EQ(lyrotest::audioMd5(copy.toStdString()), lyrotest::audioMd5(source.toStdString()));
    EXPECT_EQ(sha256sum(source), sourceHash);
}

TEST_F(DocumentSaveCopy, AnEditedCopyCarriesTheDraftAndLeavesTheOriginal) {
    auto document = openMp3(QStringLiteral("song.mp3"));
    const QString source = document->filePath();
    const std::string sourceHash = sha256sum(source);
    ASSERT_TRUE(document->setField(QStringLiteral("title"), QStringLiteral("Copy title")));
    ASSERT_TRUE(saveTo(*document, QUrl::fromLocalFile(path("copy.mp3"))));
    EXPECT_EQ(lyrotest::probeTag(stdPath("copy.mp3"), "title"), "Copy title");
    // The title differs, so the two files cannot be equal byte for byte; the audio stream must be.
    EXPECT_EQ(lyrotest::audioMd5(stdPath("copy.mp3")), lyrotest::audioMd5(source.toStdString()));
    EXPECT_EQ(sha256sum(source), sourceHash);
    EXPECT_EQ(document->fields().value("title").toString(), "Copy title");
    EXPECT_FALSE(document->dirty());
}

// These refusals come from inside the job: it starts, ends with a false verdict and fills
// errorText, unlike a remote destination, which is answered in statusText without a job.
TEST_F(DocumentSaveCopy, TheWorkerRefusesDestinationsItMayNotCreate) {
    const struct {
        const char *destination; // empty: the source itself
        const char *sentence;
    } cases[] = {
        {"taken.mp3", "Choose a new filename. Tonewright preserves the original and existing files."},
        {"", "Choose a new filename. Tonewright preserves the original and existing files."},
        {"copy.flac", "Keep the source file extension; Save Copy does not convert audio."},
        {"missing/copy.mp3", "Choose an existing destination folder."},
    };
    lyrotest::writeText(stdPath("taken.mp3"), "someone else's file");
    auto document = openMp3(QStringLiteral("song.mp3"));
    // The pending edit gives each refusal something to lose. The cases share one document, so a
    // refused save must also leave it ready for the next.
    ASSERT_TRUE(document->setField(QStringLiteral("title"), QStringLiteral("New")));
    const QVariantMap draft = document->fields();
    const QString source = document->filePath();
    const std::string sourceHash = sha256sum(source);
    const std::string takenHash = sha256sum(path("taken.mp3"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.destination);
        // An empty string has the terminator as its first character, so that case picks the source
        // path.
        const QString destination = *c.destination ? path(QString::fromLatin1(c.destination)) : source;
        EXPECT_FALSE(saveTo(*document, QUrl::fromLocalFile(destination)));
        EXPECT_EQ(document->statusText(), "Could not save the file.");
        EXPECT_EQ(document->errorText(), QString::fromLatin1(c.sentence));
        EXPECT_EQ(document->filePath(), source);
        EXPECT_EQ(document->fields(), draft);
    }
    EXPECT_EQ(sha256sum(source), sourceHash);
    EXPECT_EQ(sha256sum(path("taken.mp3")), takenHash);
    EXPECT_FALSE(QFileInfo::exists(path("copy.flac")));
}

TEST_F(DocumentSaveCopy, DsdiffEditsWaitForTheNativeTextChoice) {
    lyrotest::DffSpec spec;
    spec.title = "Song";
    spec.artist = "A";
    lyrotest::writeFile(stdPath("song.dff"), lyrotest::buildDff(spec));
    auto document = makeDocument();
    ASSERT_TRUE(open(*document, path("song.dff")));
    ASSERT_TRUE(document->setField(QStringLiteral("title"), QStringLiteral("New")));
    // Confirms that the edit has closed the save gate; with the gate open the refusals below would
    // not be what is tested.
    ASSERT_FALSE(document->metadataSaveAllowed());

    QSignalSpy busy(document.get(), &AudioDocument::busyChanged);
    document->saveCopy(QUrl::fromLocalFile(path("copy.dff")));
    EXPECT_EQ(document->statusText(), "Review and apply the DFF native text choice before saving.");
    EXPECT_EQ(document->errorText(), "");
    document->requestSaveFilenameAs();
    EXPECT_EQ(document->statusText(), "Review and apply the DFF native text choice before saving.");
    EXPECT_EQ(busy.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(path("copy.dff")));

    // Unedited, the same file may be copied.
    document->revert();
    // Reverting drops the edit and with it the need for the choice, so the copy must match the
    // source byte for byte.
    ASSERT_TRUE(saveTo(*document, QUrl::fromLocalFile(path("copy.dff"))));
    EXPECT_EQ(lyrotest::readFile(stdPath("copy.dff")), lyrotest::readFile(stdPath("song.dff")));
}

} // namespace
