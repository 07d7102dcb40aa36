// The write review, its confirmation and the protected write in place, judged
// by ffprobe, ffmpeg's audio md5, metaflac, sha256sum and mutagen.
#include "document_fixtures.h"

#include "media_fixtures.h"
#include "process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <filesystem>
#include <string>
#include <vector>

using documenttest::DocumentTest;
using documenttest::waitFor;

namespace {

// The tool prints 64 hex digits followed by the file name. Cutting off the name lets digests of
// two different paths, such as a song and its backup, be compared directly. A failed run is
// recorded as a test failure and the function still returns, with an empty string if nothing was
// printed.
std::string sha256sum(const QString &file) {
    const auto run = lyrotest::runProcess("/usr/bin/sha256sum", {file.toStdString()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out.substr(0, 64);
}

// The one tag the judge for the format reads back.
std::string judgedTitle(const QString &file) {
    // metaflac prints the whole comment with its line end, for example "TITLE=New\n", whereas the
    // ffprobe branch gives the bare value "New". Callers have to expect a different text for each
    // format.
    if (file.endsWith(QLatin1String(".flac"))) {
        const auto run = lyrotest::runProcess("/usr/bin/metaflac", {"--show-tag=TITLE", file.toStdString()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.out;
    }
    return lyrotest::probeTag(file.toStdString(), "title");
}

// Gives the first row for that field, or an empty map when the review has none. Reading "before"
// or "after" from the empty map yields an empty string, so a missing row shows up as a failed
// comparison instead of a crash.
QVariantMap rowOf(const QVariantMap &review, const QString &field) {
    for (const QVariant &row : review.value(QStringLiteral("changes")).toList())
        if (row.toMap().value(QStringLiteral("field")).toString() == field) return row.toMap();
    return {};
}

// Fixture for the write tests. They follow one pattern: open generated audio, change the draft,
// attach spies, then call requestWriteMetadata and, where a review is expected,
// confirmWriteMetadata. Spies go on before the call they observe because the signals can arrive
// before that call returns.
class DocumentWrite : public DocumentTest {
protected:
    // An MP3 titled "Song" by "A", opened in a fresh document.
    std::unique_ptr<AudioDocument> openSong(const QString &name = QStringLiteral("song.mp3"),
                                            const std::vector<std::string> &tags = {"-metadata", "title=Song",
                                                                                    "-metadata", "artist=A"}) {
        // The file has to exist before the document opens it. A failed open is recorded with
        // EXPECT because ASSERT cannot be used in a function that returns a value, so the caller
        // still receives the document.
        lyrotest::makeAudio(stdPath(name), tags);
        auto document = makeDocument();
        EXPECT_TRUE(open(*document, path(name)));
        return document;
    }

    // Runs `start` and waits for the job's operationFinished; its verdict.
    static bool finishJob(AudioDocument &document, const std::function<void()> &start) {
        // The spy is attached before the job starts, so a job that finishes quickly is still
        // counted.
        QSignalSpy finished(&document, &AudioDocument::operationFinished);
        start();
        EXPECT_TRUE(waitFor([&] { return finished.count() > 0; }));
        // The second signal argument carries the verdict. When the wait times out the spy is
        // empty, and the short circuit returns false without calling last() on an empty list.
        return !finished.isEmpty() && finished.last().at(1).toBool();
    }
};

// Walks the complete path for an MP3 and a FLAC: edit, review, confirm, then compare the written
// file and its backup with measurements taken beforehand.
TEST_F(DocumentWrite, ConfirmedWriteKeepsTheAudioAndABackup) {
    const struct {
        const char *name;
        std::vector<std::string> tags;
    } cases[] = {
        {"song.mp3", {"-metadata", "title=Song"}},
        {"song.flac", {"-metadata", "title=Song"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name));
        auto document = openSong(QString::fromLatin1(c.name), c.tags);
        // Both values must be taken before the write. The md5 covers the audio and must survive a
        // change of tags; the sha256 covers the whole file and is later expected from the backup,
        // not from the rewritten song.
        const std::string md5 = lyrotest::audioMd5(file.toStdString());
        const std::string original = sha256sum(file);

        QSignalSpy requested(document.get(), &AudioDocument::writeConfirmationRequested);
        ASSERT_TRUE(document->setField(QStringLiteral("title"), QStringLiteral("New")));
        document->requestWriteMetadata();
        // ASSERT, because first() below needs a recorded signal.
        ASSERT_EQ(requested.count(), 1);
        EXPECT_FALSE(document->busy());
        const QVariantMap review = requested.first().at(0).toMap();
        // A QVariantMap keeps its keys sorted, so the expected list is alphabetical whatever the
        // order in which the review was filled. A key added to the review has to be added here in
        // its sorted place.
        EXPECT_EQ(review.keys(), (QStringList{"backup", "cdgReminder", "changes", "fileName", "folder", "path"}));
        EXPECT_EQ(review.value("fileName").toString(), QString::fromLatin1(c.name));
        EXPECT_EQ(review.value("path").toString(), document->filePath());
        EXPECT_EQ(review.value("folder").toString(), QFileInfo(document->filePath()).absolutePath());
        EXPECT_TRUE(review.value("backup").toBool());
        EXPECT_FALSE(review.value("cdgReminder").toBool());
        // The whole list is compared, so an additional row for a field that was not edited would
        // fail as well.
        const QVariantList expected{QVariantMap{{"field", "title"}, {"label", "Title"}, {"before", "Song"}, {"after", "New"}}};
        EXPECT_EQ(review.value("changes").toList(), expected);

        // The job replaces its first status with the final one, so the texts are collected as they
        // change. value(0) gives an empty string if none arrived, which fails the comparison
        // without reading past the end.
        QStringList statuses;
        QObject::connect(document.get(), &AudioDocument::statusChanged,
                         [&] { statuses.append(document->statusText()); });
        ASSERT_TRUE(finishJob(*document, [&] { document->confirmWriteMetadata(); }));
        EXPECT_EQ(statuses.value(0), QString::fromUtf8("Preparing a protected metadata write…"));
        const QString backup = document->lastBackup();
        ASSERT_FALSE(backup.isEmpty());
        EXPECT_EQ(document->statusText(), "Metadata written. Original backup: " + QFileInfo(backup).fileName());
        EXPECT_EQ(document->errorText(), "");
        // Wrapping the literal in std::string makes this a comparison of text; two plain char
        // pointers would be compared by address.
        EXPECT_EQ(judgedTitle(file), c.name == std::string("song.flac") ? "TITLE=New\n" : "New");
        EXPECT_EQ(lyrotest::audioMd5(file.toStdString()), md5);
        // The backup holds the file byte for byte as it was before the write, old title included.
        EXPECT_EQ(sha256sum(backup), original);
        EXPECT_FALSE(document->dirty());
        EXPECT_EQ(document->lastChangeKind(), "write");
    }
}

// Holds the write job midway to look at the player while the file is being worked on, then
// releases it and checks that the player is back on the same file.
TEST_F(DocumentWrite, TheJobLetsThePlayerGoOfTheFile) {
    auto document = openSong();
    ASSERT_TRUE(document->setField(QStringLiteral("title"), QStringLiteral("New")));
    // Shared between the test and the held job, and atomic so that storing true is well defined
    // even if the job reads it on another thread.
    auto release = std::make_shared<std::atomic_bool>(false);
    document->replaceJobInterceptorForTests(documenttest::holdJobs(release, QStringLiteral("write")));
    // With the confirmation off, requestWriteMetadata starts the job itself, so busy() is already
    // true when it returns.
    document->setSetting(QStringLiteral("confirmWrite"), false);
    QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
    document->requestWriteMetadata();
    ASSERT_TRUE(document->busy());
    EXPECT_TRUE(document->playerForTests().source().isEmpty());
    EXPECT_EQ(document->playerForTests().playbackState(), QMediaPlayer::StoppedState);
    EXPECT_FALSE(document->isSpectrumAvailable());
    release->store(true);
    ASSERT_TRUE(waitFor([&] { return finished.count() > 0; }));
    EXPECT_TRUE(finished.last().at(1).toBool());
    // The source is set again once the job has ended, so playback continues from the rewritten
    // file under its unchanged path.
    EXPECT_EQ(document->playerForTests().source(), QUrl::fromLocalFile(document->filePath()));
}

// Four ways for a confirmation to have no valid review behind it. Each must end in the same status
// text, with no job started and the file's bytes unchanged.
TEST_F(DocumentWrite, StaleConfirmationsWriteNothing) {
    const struct {
        const char *name;
        std::function<void(AudioDocument &)> before;
    } cases[] = {
        {"no request", [](AudioDocument &) {}},
        {"edit after the request",
         [](AudioDocument &d) {
             d.requestWriteMetadata();
             d.setField(QStringLiteral("title"), QStringLiteral("Newer"));
         }},
        {"cancelled review",
         [](AudioDocument &d) {
             d.requestWriteMetadata();
             d.cancelWriteMetadata();
         }},
        {"file list renamed under the review",
         [](AudioDocument &d) {
             d.requestWriteMetadata();
             // The path is mapped to itself, so nothing is renamed. Accepting the list is by
             // itself enough to make the open review stale.
             d.acceptRenames({{d.filePath(), d.filePath()}});
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto document = openSong();
        const std::string original = sha256sum(document->filePath());
        // The draft has to be dirty in all four cases. With a clean draft confirmWriteMetadata
        // returns silently and the status checked below would not appear.
        ASSERT_TRUE(document->setField(QStringLiteral("title"), QStringLiteral("New")));
        c.before(*document);
        // Attached after the case's own calls, so the count covers the confirmations alone.
        QSignalSpy busy(document.get(), &AudioDocument::busyChanged);
        document->confirmWriteMetadata();
        EXPECT_EQ(document->statusText(), "Review metadata again before writing.");
        EXPECT_EQ(document->errorText(), "");
        EXPECT_EQ(busy.count(), 0);
        // The refusal closes the review: a second confirmation refuses too.
        document->requestWriteMetadata();
        // The new value differs from the one the second review showed, so that review is stale by
        // the time it is confirmed.
        document->setField(QStringLiteral("title"), QStringLiteral("Changed again"));
        document->confirmWriteMetadata();
        EXPECT_EQ(busy.count(), 0);
        EXPECT_EQ(sha256sum(document->filePath()), original);
    }
}

// A clean draft leaves nothing to write, so confirming is silent here, unlike a stale review over
// a dirty draft, which sets a status. Staleness depends on the draft's content: "New" again
// matches the review, while "Newer" in the test above does not.
TEST_F(DocumentWrite, ConfirmingAfterRevertDoesNothing) {
    auto document = openSong();
    ASSERT_TRUE(document->setField(QStringLiteral("title"), QStringLiteral("New")));
    document->requestWriteMetadata();
    document->revert();
    QSignalSpy busy(document.get(), &AudioDocument::busyChanged);
    QSignalSpy status(document.get(), &AudioDocument::statusChanged);
    document->confirmWriteMetadata();
    EXPECT_EQ(busy.count(), 0);
    EXPECT_EQ(status.count(), 0);
    // Still the text set by revert(), because the confirmation did not touch the status.
    EXPECT_EQ(document->statusText(), "Edits reverted.");
    // The review outlived the revert: the same edit again may be confirmed.
    ASSERT_TRUE(document->setField(QStringLiteral("title"), QStringLiteral("New")));
    ASSERT_TRUE(finishJob(*document, [&] { document->confirmWriteMetadata(); }));
    EXPECT_EQ(lyrotest::probeTag(document->filePath().toStdString(), "title"), "New");
}

TEST_F(DocumentWrite, WithoutConfirmationOnlyAPairedCdgAsksFirst) {
    const struct {
        const char *cdg;
        bool reminder;
    } cases[] = {{nullptr, false}, {"song.CDG", true}, {"song.cdg", true}, {"song.Cdg", false}};
    // The extension is matched in all upper or all lower case. The mixed "song.Cdg" does not count
    // as a pair and the write goes ahead without asking.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cdg ? c.cdg : "no CD+G");
        // Emptying the folder keeps the graphics file of one round from pairing with the song of
        // the next.
        QDir(path("")).removeRecursively();
        QDir().mkpath(path(""));
        auto document = openSong();
        // Written after the document has opened the song, so the pair cannot have been noticed
        // during opening and must be found later.
        if (c.cdg) lyrotest::writeText(stdPath(QString::fromLatin1(c.cdg)), "graphics");
        document->setSetting(QStringLiteral("confirmWrite"), false);
        ASSERT_TRUE(document->setField(QStringLiteral("title"), QStringLiteral("New")));
        QSignalSpy requested(document.get(), &AudioDocument::writeConfirmationRequested);
        QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
        document->requestWriteMetadata();
        // The reminder brings up the review although confirmWrite is off, and no job runs yet.
        // Turning warnCdg off and asking again starts the write without a second review, so the
        // signal count stays at 1.
        if (c.reminder) {
            ASSERT_EQ(requested.count(), 1);
            EXPECT_TRUE(requested.first().at(0).toMap().value("cdgReminder").toBool());
            EXPECT_FALSE(document->busy());
            document->setSetting(QStringLiteral("warnCdg"), false);
            document->requestWriteMetadata();
            EXPECT_EQ(requested.count(), 1) << "warnCdg off writes at once";
        } else {
            EXPECT_EQ(requested.count(), 0);
        }
        // Both branches arrive here with the write started by their latest requestWriteMetadata
        // call.
        ASSERT_TRUE(waitFor([&] { return finished.count() > 0; }));
        EXPECT_TRUE(finished.last().at(1).toBool());
        EXPECT_EQ(lyrotest::probeTag(stdPath("song.mp3"), "title"), "New");
    }
}

TEST_F(DocumentWrite, ReviewRowsNameAndShowEachChange) {
    auto document = openSong(QStringLiteral("song.mp3"),
                             {"-metadata", "title=Song", "-metadata", "artist=A", "-metadata", "album_artist=Band"});
    ASSERT_TRUE(document->setField(QStringLiteral("albumArtist"), QStringLiteral("Other band")));
    // The value contains a Qt placeholder on purpose. Text put together with chained arg() calls
    // could replace "%1" with another argument; the row has to show it unchanged.
    ASSERT_TRUE(document->setCustomValues(QStringLiteral("MOOD"), {QStringLiteral("calm %1")}));
    ASSERT_TRUE(document->setKaraokeProvider(QStringLiteral("sc")));
    // Setting a list makes both sides of the row numbered, so a single old value appears as "1.
    // A". albumArtist, set through setField, keeps the plain form "Band".
    ASSERT_TRUE(document->setFieldValues(QStringLiteral("artist"), {QStringLiteral("A"), QStringLiteral("B")}));
    QSignalSpy requested(document.get(), &AudioDocument::writeConfirmationRequested);
    document->requestWriteMetadata();
    ASSERT_EQ(requested.count(), 1);
    const QVariantMap review = requested.first().at(0).toMap();

    // The provider is a custom field too, but it has its own label and shows "sc" as "SC", while
    // MOOD gets the general "Custom · " label. A custom field that did not exist before shows
    // "(Removed)" as its old value.
    const struct {
        const char *field;
        const char *label;
        const char *before;
        const char *after;
    } rows[] = {
        {"albumArtist", "Album artist", "Band", "Other band"},
        {"custom:MOOD", "Custom · MOOD", "(Removed)", "1. calm %1"},
        {"custom:KARAOKE_PROVIDER", "Karaoke Provider", "(Removed)", "1. SC"},
        {"artist", "Artist", "1. A", "1. A\n2. B"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.field);
        const QVariantMap row = rowOf(review, QString::fromUtf8(r.field));
        EXPECT_EQ(row.value("label").toString(), QString::fromUtf8(r.label));
        EXPECT_EQ(row.value("before").toString(), QString::fromUtf8(r.before));
        EXPECT_EQ(row.value("after").toString(), QString::fromUtf8(r.after));
    }
    // Rows follow modifiedFields.
    QStringList order;
    for (const QVariant &row : review.value("changes").toList()) order.append(row.toMap().value("field").toString());
    EXPECT_EQ(order, document->modifiedFields());
}

// An empty list clears a standard field and a custom one alike. The row remains in the review,
// with the old values numbered and "(Removed)" as the new side.
TEST_F(DocumentWrite, RemovedValuesAndCustomFieldsShowAsRemoved) {
    auto document = openSong(QStringLiteral("song.mp3"),
                             {"-metadata", "title=Song", "-metadata", "artist=A", "-metadata", "MOOD=calm"});
    ASSERT_TRUE(document->setFieldValues(QStringLiteral("artist"), {}));
    ASSERT_TRUE(document->setCustomValues(QStringLiteral("MOOD"), {}));
    QSignalSpy requested(document.get(), &AudioDocument::writeConfirmationRequested);
    document->requestWriteMetadata();
    ASSERT_EQ(requested.count(), 1);
    const QVariantMap review = requested.first().at(0).toMap();
    EXPECT_EQ(rowOf(review, "artist").value("before").toString(), "1. A");
    EXPECT_EQ(rowOf(review, "artist").value("after").toString(), "(Removed)");
    EXPECT_EQ(rowOf(review, "custom:MOOD").value("before").toString(), "1. calm");
    EXPECT_EQ(rowOf(review, "custom:MOOD").value("after").toString(), "(Removed)");
}

TEST_F(DocumentWrite, FolderAbbreviatesTheHomeFolderOnlyAtASlash) {
    // The canonical path has symbolic links resolved. HOME is built from it so that it has the
    // same spelling as the folder the review is expected to show.
    const QString root = QFileInfo(path("")).canonicalFilePath();
    // The environment belongs to the whole process, so the former value is kept for the tests that
    // run after this one.
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", (root + QStringLiteral("/user")).toUtf8());
    const struct {
        const char *folder;
        QString shown;
    } cases[] = {
        {"user", QStringLiteral("~")},
        {"user/sub", QStringLiteral("~/sub")},
        {"userX", root + QStringLiteral("/userX")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder);
        QDir().mkpath(path(QString::fromLatin1(c.folder)));
        const QString name = QString::fromLatin1(c.folder) + QStringLiteral("/song.mp3");
        auto document = openSong(name);
        ASSERT_TRUE(document->setField(QStringLiteral("title"), QStringLiteral("New")));
        QSignalSpy requested(document.get(), &AudioDocument::writeConfirmationRequested);
        document->requestWriteMetadata();
        ASSERT_EQ(requested.count(), 1);
        EXPECT_EQ(requested.first().at(0).toMap().value("folder").toString(), c.shown);
    }
    qputenv("HOME", savedHome);
}

TEST_F(DocumentWrite, EmptyWriteIsBlockedUnlessOneFieldKeepsText) {
    auto document = openSong();
    QSignalSpy requested(document.get(), &AudioDocument::writeConfirmationRequested);
    QSignalSpy busy(document.get(), &AudioDocument::busyChanged);
    // Two spaces count as no text. With the artist empty as well, no standard field has content
    // left and the guard stops the request before a review or a job; the draft stays dirty.
    ASSERT_TRUE(document->setField(QStringLiteral("title"), QStringLiteral("  ")));
    ASSERT_TRUE(document->setField(QStringLiteral("artist"), QString()));
    document->requestWriteMetadata();
    EXPECT_EQ(document->statusText(), "Write blocked.");
    EXPECT_EQ(document->errorText(), "Clearing every standard field is blocked in Settings.");
    EXPECT_EQ(requested.count(), 0);
    EXPECT_EQ(busy.count(), 0);
    EXPECT_TRUE(document->dirty());

    ASSERT_TRUE(document->setField(QStringLiteral("title"), QString()));
    // One field with text satisfies the guard, even though the title and the artist are being
    // cleared in the same write.
    ASSERT_TRUE(document->setField(QStringLiteral("barcode"), QStringLiteral("0123456789012")));
    document->requestWriteMetadata();
    ASSERT_EQ(requested.count(), 1);
    ASSERT_TRUE(finishJob(*document, [&] { document->confirmWriteMetadata(); }));
    // Prints the title and artist frames still in the tag, then the text of frames whose key
    // mentions BARCODE in upper or lower case. The expected "[]" shows that the cleared frames are
    // gone from the file, not left behind empty.
    const auto read = lyrotest::python3(
        "import sys, mutagen.id3\n"
        "t = mutagen.id3.ID3(sys.argv[1])\n"
        "print(sorted(k for k in t.keys() if k[:4] in ('TIT2', 'TPE1')), [str(f) for k, f in t.items() if "
        "'BARCODE' in k.upper()])\n",
        {stdPath("song.mp3")});
    EXPECT_EQ(read.out, "[] ['0123456789012']\n") << read.err;

    // Off, the guard lets the last field go.
    document->setSetting(QStringLiteral("preventEmptyWrite"), false);
    ASSERT_TRUE(document->setField(QStringLiteral("barcode"), QString()));
    document->requestWriteMetadata();
    // The spy has been counting since the start of the test: one review for the barcode write and
    // one for this.
    ASSERT_EQ(requested.count(), 2);
    ASSERT_TRUE(finishJob(*document, [&] { document->confirmWriteMetadata(); }));
}

TEST_F(DocumentWrite, AFileChangedSinceOpeningIsNotWritten) {
    const struct {
        const char *change;
        const char *sentence;
    } cases[] = {
        // The size check comes first and has its own sentence.
        {"append", "The current file changed or could not be read. Open it again before writing."},
        {"overwrite", "The current file changed since opening. Open it again before writing."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.change);
        auto document = openSong();
        ASSERT_TRUE(document->setField(QStringLiteral("title"), QStringLiteral("New")));
        // Taken after the edit, to show that a failed write keeps the user's changes.
        const QVariantMap draft = document->fields();
        QFile file(document->filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        if (std::string(c.change) == "append") {
            file.seek(file.size());
            file.write("x", 1);
        } else {
            // A byte of the audio, well behind the tag.
            file.seek(file.size() - 100);
            // peek() reads without moving the position, so the write lands on the byte just read.
            // Inverting its bits guarantees a different value while the size stays the same, which
            // gets past the size check and leaves the change to be found by content.
            file.write(QByteArray(1, char(~file.peek(1).at(0))));
        }
        file.close();
        // Hashed after the change and after close() has flushed it. The refused write must leave
        // this altered file as it is, not bring back the earlier bytes.
        const std::string changed = sha256sum(document->filePath());

        document->requestWriteMetadata();
        // The request still produces a review; the changed file is noticed in the job, which
        // finishes with a false verdict.
        EXPECT_FALSE(finishJob(*document, [&] { document->confirmWriteMetadata(); }));
        EXPECT_EQ(document->statusText(), "Could not write the file.");
        EXPECT_EQ(document->errorText(), QString::fromLatin1(c.sentence));
        EXPECT_EQ(document->fields(), draft);
        EXPECT_TRUE(document->dirty());
        EXPECT_FALSE(document->isProcessedPreview());
        EXPECT_EQ(document->playerForTests().source(), QUrl::fromLocalFile(document->filePath()));
        EXPECT_EQ(sha256sum(document->filePath()), changed);
    }
}

// Covers a document with no file and one with an unedited draft. Neither call may show a review, a
// status or a busy change.
TEST_F(DocumentWrite, RefusesSilentlyWhenThereIsNothingToWrite) {
    const auto expectSilence = [](AudioDocument &document) {
        QSignalSpy requested(&document, &AudioDocument::writeConfirmationRequested);
        QSignalSpy status(&document, &AudioDocument::statusChanged);
        QSignalSpy busy(&document, &AudioDocument::busyChanged);
        document.requestWriteMetadata();
        document.confirmWriteMetadata();
        // Counts cannot be negative, so a sum of zero means that none of the three signals was
        // emitted.
        EXPECT_EQ(requested.count() + status.count() + busy.count(), 0);
    };
    expectSilence(*makeDocument());
    expectSilence(*openSong());
}

} // namespace
