// Lyrics in the draft: LRC files read by the real worker, reviewed and
// staged as a synchronized record, written as SYLT (mutagen judges) and
// exported again (ffmpeg judges).
#include "document_fixtures.h"

#include "media_fixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <limits>

using documenttest::DocumentTest;
using documenttest::waitFor;

namespace {

using Work = std::function<tonewright::FileResult(const tonewright::CancelFlag &)>;

// Follows lyrics from an LRC file to a tag and back. An import job fills a review, stageLrc turns
// that review into a record of the draft, and further jobs write the draft or export one record.
// The order is fixed: a file must be open and its lyrics writable before an import, and a draft
// change in between discards the review. This shared text has its first cue at 300 ms and an
// offset of +500, so applying the offset would put that cue at -200 ms.
const char *const kLrc = "[ti:Song]\n[offset:+500]\n[00:00.30]First line\n[00:01.00]Second line\n[00:02.50]Third line\n";

class DocumentLyrics : public DocumentTest {
protected:
    // The defaults describe a job that never reported: no kind and no success, so a timeout cannot
    // pass for a good end.
    struct Finished {
        QString kind;
        bool ok = false;
    };
    // Starts a job and returns its kind and verdict. The spy is set up before start runs, so even
    // a very quick end is recorded. The wait also asks for the document to be idle, which lets the
    // caller start the next job straight away.
    Finished runJob(AudioDocument &document, const std::function<void()> &start) {
        QSignalSpy finished(&document, &AudioDocument::operationFinished);
        start();
        EXPECT_TRUE(waitFor([&] { return !finished.isEmpty() && !document.busy(); }));
        // The failed wait above does not leave the function, so an empty spy has to be caught here
        // before its first entry is read.
        if (finished.isEmpty()) return {};
        return {finished.first().at(0).toString(), finished.first().at(1).toBool()};
    }
    // Checks the kind along with the verdict, so a different job that happens to succeed is not
    // taken for an import.
    bool importLrc(AudioDocument &document, const QString &file) {
        const Finished f = runJob(document, [&] { document.importLrc(QUrl::fromLocalFile(file)); });
        return f.kind == QLatin1String("lyrics-import") && f.ok;
    }
    // Takes raw bytes, so a case can write text that is not valid UTF-8. The file object closes
    // when the function returns, which puts the contents on disk before the worker opens the path.
    QString writeText(const QString &name, const QByteArray &bytes) {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path(name);
    }
    QString mp3(const QString &name = QStringLiteral("song.mp3")) {
        lyrotest::makeAudio(stdPath(name), {"-id3v2_version", "3", "-metadata", "title=Song"});
        return path(name);
    }
    // Writes the draft through the write review and its confirmation; the
    // review's rows by field key, or empty when the write failed.
    QHash<QString, QVariantMap> writeDraft(AudioDocument &document) {
        QVariantMap review;
        // The handler fills a local variable, and the single-shot connection drops it after the
        // first request. A lasting connection would write to a dead variable when a later write
        // asked again.
        QObject::connect(&document, &AudioDocument::writeConfirmationRequested, &document,
                         [&](const QVariantMap &asked) { review = asked; }, Qt::SingleShotConnection);
        // The confirmation request arrives during this call, as the check below does not turn the
        // event loop. The writing job itself starts with confirmWriteMetadata.
        document.requestWriteMetadata();
        EXPECT_FALSE(review.isEmpty()) << "the write asks for confirmation";
        const Finished f = runJob(document, [&] { document.confirmWriteMetadata(); });
        EXPECT_EQ(f.kind, "write");
        EXPECT_TRUE(f.ok) << document.errorText().toStdString();
        QHash<QString, QVariantMap> rows;
        if (!f.ok) return rows;
        for (const QVariant &change : review.value("changes").toList())
            rows.insert(change.toMap().value("field").toString(), change.toMap());
        return rows;
    }
};

// Builds a cue in the form the document uses, with the time in milliseconds, so one helper serves
// both as input and as expected value.
QVariantMap cue(qint64 time, const QString &text) { return {{"time", time}, {"text", text}}; }

// The refusal covers the whole import. The second and third cues would land at 500 and 2000 ms,
// which is fine, but the first at -200 ms stops them all, and neither the draft nor the review
// changes.
TEST_F(DocumentLyrics, OffsetThatMovesACueBeforeZeroIsNotApplied) {
    const QString song = mp3();
    const QString lrc = writeText("song.lrc", kLrc);
    auto document = makeDocument();
    ASSERT_TRUE(open(*document, song));
    ASSERT_TRUE(document->lyricsWritable());

    QStringList statuses;
    QObject::connect(document.get(), &AudioDocument::statusChanged,
                     [&] { statuses.append(document->statusText()); });
    ASSERT_TRUE(importLrc(*document, lrc));
    EXPECT_EQ(statuses.value(0), QString::fromUtf8("Reading lyrics for timing review…"));
    EXPECT_EQ(document->statusText(), "Review LRC headers and timestamp offsets before adding lyrics.");
    const QVariantMap review = document->lyricImportReview();
    EXPECT_TRUE(review.value("ok").toBool());
    EXPECT_EQ(review.value("offsetMs").toLongLong(), 500);
    EXPECT_EQ(review.value("sourcePath").toString(), QFileInfo(lrc).absoluteFilePath());
    EXPECT_EQ(review.value("cues").toList().size(), 3);

    QSignalSpy fields(document.get(), &AudioDocument::fieldsChanged);
    // The last argument says whether the headers were reviewed, the one before it whether the
    // offset is applied. Without the review the call returns false and the status still asks for
    // it.
    EXPECT_FALSE(document->stageLrc("eng", "", false, false)) << "headers not reviewed";
    EXPECT_EQ(document->statusText(), "Review LRC headers and timestamp offsets before adding lyrics.");

    EXPECT_FALSE(document->stageLrc("eng", "", true, true));
    EXPECT_EQ(document->statusText(), "Import was not applied.");
    EXPECT_EQ(document->errorText(),
              "The offset puts a cue outside the supported timeline. Review it instead of clipping cues.");
    EXPECT_EQ(fields.count(), 0);
    EXPECT_TRUE(document->lyrics().isEmpty());
    EXPECT_FALSE(document->dirty());
    // The same cues can therefore be staged again without the offset, with no second import.
    EXPECT_EQ(document->lyricImportReview(), review) << "the review stays open";
}

TEST_F(DocumentLyrics, StagedCuesAreWrittenAsSyltAndExportedAsLrc) {
    const QString song = mp3();
    const QString lrc = writeText("song.lrc", kLrc);
    auto document = makeDocument();
    ASSERT_TRUE(open(*document, song));
    ASSERT_TRUE(importLrc(*document, lrc));

    QSignalSpy reviewChanged(document.get(), &AudioDocument::lyricImportChanged);
    // The offset is left out this time, so the cues keep 300, 1000 and 2500 ms from the file.
    ASSERT_TRUE(document->stageLrc("eng", "karaoke", false, true)) << document->errorText().toStdString();
    EXPECT_EQ(document->statusText(), "Lyrics staged. Review before Write Metadata or Save Copy.");
    // A successful staging uses the review up and announces it once, so the same import cannot be
    // staged twice by accident.
    EXPECT_TRUE(document->lyricImportReview().isEmpty());
    EXPECT_EQ(reviewChanged.count(), 1);
    // Cues after the first begin with a line break. In a synchronized record the break belongs to
    // the text that starts the new line, so these characters are data and have to reach the file.
    const QVariantList cues{cue(300, "First line"), cue(1000, "\nSecond line"), cue(2500, "\nThird line")};
    const QVariantList staged{QVariantMap{{"kind", "synchronized"},
                                          {"language", "eng"},
                                          {"description", "karaoke"},
                                          {"timestampFormat", 2},
                                          {"contentType", 1},
                                          {"cues", cues}}};
    EXPECT_EQ(document->lyrics(), staged);
    EXPECT_TRUE(document->modifiedFields().contains("__lyrics"));

    const auto rows = writeDraft(*document);
    ASSERT_TRUE(rows.contains("__lyrics"));
    EXPECT_EQ(rows.value("__lyrics").value("label").toString(), "Lyrics");
    EXPECT_EQ(rows.value("__lyrics").value("before").toString(), "No lyric records");
    // Times are shown in seconds with three decimals, so 300 becomes 0.300 s. The leading breaks
    // of the later cues are kept, which is why their text falls on the line after the separator.
    EXPECT_EQ(rows.value("__lyrics").value("after").toString(),
              QString::fromUtf8("synchronized · eng · karaoke\n0.300 s · First line\n1.000 s · \nSecond line\n"
                                "2.500 s · \nThird line"));

    // Mutagen reads the saved file on its own, so an error shared by the document's writer and
    // reader would still show. The list gives language, description, timestamp format, content
    // type and then each text with its time.
    const auto judge = lyrotest::python3(R"(
import sys, json
from mutagen.id3 import ID3
print(json.dumps([[f.lang, f.desc, f.format, f.type, [[t, ms] for t, ms in f.text]] for f in ID3(sys.argv[1]).getall('SYLT')]))
)",
                                         {song.toStdString()});
    ASSERT_EQ(judge.exitCode, 0) << judge.err;
    EXPECT_EQ(judge.out, R"([["eng", "karaoke", 2, 1, [["First line", 300], ["\nSecond line", 1000], )"
                         R"(["\nThird line", 2500]]]])"
                         "\n");

    // The record the file now holds exports as an LRC with the same times.
    ASSERT_EQ(document->lyrics().size(), 1);
    const QString out = path("export.lrc");
    QStringList statuses;
    QObject::connect(document.get(), &AudioDocument::statusChanged,
                     [&] { statuses.append(document->statusText()); });
    const Finished exported = runJob(*document, [&] { document->exportLrc(0, QUrl::fromLocalFile(out)); });
    EXPECT_EQ(exported.kind, "lyrics-export");
    ASSERT_TRUE(exported.ok) << document->errorText().toStdString();
    EXPECT_EQ(statuses.value(0), QString::fromUtf8("Staging a new lyric file…"));
    EXPECT_EQ(document->statusText(), "Lyrics exported to " + QFileInfo(out).absoluteFilePath());
    // ffmpeg turns the LRC into SRT, where a cue ends when the next begins: 300 to 1000 ms, then
    // 1000 to 2500 ms. An LRC names no end for its last line, so just the start of the third cue
    // is checked. The leading line breaks of the record are gone from the exported text.
    const auto srt = lyrotest::ffmpeg({"-i", out.toStdString(), "-f", "srt", "-"});
    EXPECT_NE(srt.out.find("00:00:00,300 --> 00:00:01,000\nFirst line\n"), std::string::npos) << srt.out;
    EXPECT_NE(srt.out.find("00:00:01,000 --> 00:00:02,500\nSecond line\n"), std::string::npos) << srt.out;
    EXPECT_NE(srt.out.find("00:00:02,500 --> "), std::string::npos) << srt.out;
    EXPECT_NE(srt.out.find("Third line"), std::string::npos) << srt.out;
}

TEST_F(DocumentLyrics, ReviewIsDroppedByANewImportAndByAnyDraftChange) {
    const QString song = mp3();
    const QString lrc = writeText("song.lrc", kLrc);
    // The byte after "Caf" is a Latin-1 letter. In UTF-8 it would open a longer sequence, and the
    // line break that follows cannot continue one, so decoding has to fail.
    const QString latin1 = writeText("latin1.lrc", "[00:01.00]Caf\xe9\n");
    auto document = makeDocument();
    ASSERT_TRUE(open(*document, song));
    ASSERT_TRUE(importLrc(*document, lrc));

    // Emptied before the new job starts; the failed job leaves it empty.
    bool emptyWhenBusy = false;
    // Looks at the review at the moment the document turns busy. A check after the job could not
    // tell whether the review was emptied at the start or by the failure.
    QObject::connect(document.get(), &AudioDocument::busyChanged, [&] {
        if (document->busy()) emptyWhenBusy = document->lyricImportReview().isEmpty();
    });
    const Finished failed = runJob(*document, [&] { document->importLrc(QUrl::fromLocalFile(latin1)); });
    EXPECT_TRUE(emptyWhenBusy);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(document->statusText(), "Could not lyrics-import the file.");
    EXPECT_EQ(document->errorText(), "The LRC file is not valid UTF-8. Convert its encoding explicitly first.");
    EXPECT_TRUE(document->lyricImportReview().isEmpty());

    ASSERT_TRUE(importLrc(*document, lrc));
    ASSERT_FALSE(document->lyricImportReview().isEmpty());
    // A title has nothing to do with lyrics, yet the edit discards the review. Code that edits a
    // field between import and staging therefore has to import again.
    ASSERT_TRUE(document->setField("title", "Another"));
    EXPECT_TRUE(document->lyricImportReview().isEmpty());
    EXPECT_FALSE(document->stageLrc("eng", "", false, true)) << "nothing left to stage";
}

TEST_F(DocumentLyrics, CueTimesAreSigned64BitWithinTheUnsigned32BitRange) {
    const QString song = mp3();
    const QString lrc = writeText("song.lrc", kLrc);
    // The largest unsigned 32-bit number, 2^32 - 1. It is the last millisecond that a synchronized
    // record can hold.
    constexpr qint64 kTop = 4294967295;
    // The offset is a variant so that a row can give a number, a null or nothing at all. The value
    // -1 in staged stands for a refusal, which is unambiguous since negative times are never
    // accepted.
    struct Case {
        const char *name;
        qint64 time;
        QVariant offset;
        bool apply;
        qint64 staged; // -1: refused
    };
    // The staged time is the cue minus the offset: 300 - (-500) = 800, and 500 past the top minus
    // 500 is the top again, so the range applies to the result and not to the input. Cut to 32
    // bits, the top plus 301 would come out as a harmless 300. In the last row, 1 minus the
    // smallest 64-bit number is too large for 64 bits, so the subtraction itself needs a check.
    const std::vector<Case> cases = {
        {"offset past the cue", 300, 500, true, -1},
        {"offset not applied", 300, 500, false, 300},
        {"null offset", 300, QVariant::fromValue(nullptr), true, 300},
        {"negative offset", 300, -500, true, 800},
        {"last millisecond", kTop, 0, true, kTop},
        {"one past the range", kTop + 1, 0, true, -1},
        {"not cut to 32 bits", kTop + 301, 0, true, -1},
        {"brought back into range", kTop + 500, 500, true, kTop},
        {"negative time", -1, QVariant(), true, -1},
        {"difference leaves 64 bits", 1, std::numeric_limits<qint64>::min(), true, -1},
    };
    // Declared before the document and read by the worker through a reference. Changing it between
    // rounds is sound because importLrc waits for each job to end.
    QVariantMap crafted;
    auto document = makeDocument();
    document->replaceJobInterceptorForTests(
        [&crafted](const QString &kind, const Work &work, const tonewright::CancelFlag &cancel) {
            // The open still runs the real worker. An import returns the crafted review and leaves
            // the LRC file unread, since times like these are easier to set here than to write as
            // LRC text.
            if (kind != QLatin1String("lyrics-import")) return work(cancel);
            tonewright::FileResult result;
            result.ok = true;
            result.lyricImport = crafted;
            return result;
        });
    ASSERT_TRUE(open(*document, song));
    for (const Case &c : cases) {
        crafted = {{"ok", true}, {"offsetMs", c.offset}, {"cues", QVariantList{cue(c.time, "Line")}}};
        ASSERT_TRUE(importLrc(*document, lrc)) << c.name;
        // The draft keeps the records of earlier rows, so the next one is expected at this index.
        // A refused row must leave the size as it was.
        const qsizetype before = document->lyrics().size();
        const bool staged = document->stageLrc("eng", QString::fromLatin1(c.name), c.apply, true);
        EXPECT_EQ(staged, c.staged >= 0) << c.name << ": " << document->errorText().toStdString();
        if (c.staged < 0) {
            EXPECT_EQ(document->statusText(), "Import was not applied.") << c.name;
            EXPECT_EQ(document->lyrics().size(), before) << c.name;
            continue;
        }
        // If nothing was added, value() gives an empty variant and the comparison fails, where a
        // direct index would run past the list.
        const QVariantMap record = document->lyrics().value(before).toMap();
        EXPECT_EQ(record.value("cues").toList(), QVariantList{cue(c.staged, "Line")}) << c.name;
    }
}

TEST_F(DocumentLyrics, SetLyricsValidatesAndSignalsOnlyChanges) {
    const QString song = mp3();
    auto document = makeDocument();
    ASSERT_TRUE(open(*document, song));
    QSignalSpy fields(document.get(), &AudioDocument::fieldsChanged);

    // Handing back the current list succeeds but changes nothing: no signal, and the status is
    // still the one from the open. An editor that writes back on focus loss thus does not make the
    // draft dirty.
    EXPECT_TRUE(document->setLyrics(document->lyrics())) << "the list the draft holds";
    EXPECT_EQ(fields.count(), 0);
    EXPECT_EQ(document->statusText(), "Ready to edit.");

    const auto record = [](const QString &language, const QVariantList &cues) {
        return QVariantMap{{"kind", "synchronized"}, {"language", language}, {"description", ""},
                           {"timestampFormat", 2},   {"contentType", 1},     {"cues", cues}};
    };
    EXPECT_FALSE(document->setLyrics({record("english", {cue(0, "A")})}));
    EXPECT_EQ(document->statusText(), "Lyrics were not changed.");
    EXPECT_EQ(document->errorText(), "Use a three-letter language code, or XXX for unknown");
    // Each cue is valid by itself; the step back from 900 to 100 ms is what gets refused. The list
    // is rejected rather than sorted, and the draft remains empty.
    EXPECT_FALSE(document->setLyrics({record("eng", {cue(900, "A"), cue(100, "\nB")})}));
    EXPECT_EQ(document->errorText(), "Lyrics cues must be chronological");
    EXPECT_EQ(fields.count(), 0);
    EXPECT_TRUE(document->lyrics().isEmpty());

    const QVariantList list{record("deu", {cue(0, "A"), cue(100, "\nB")})};
    EXPECT_TRUE(document->setLyrics(list));
    EXPECT_EQ(fields.count(), 1);
    EXPECT_EQ(document->statusText(), "Lyrics staged. Review before Write Metadata or Save Copy.");
    EXPECT_EQ(document->errorText(), "");
    EXPECT_EQ(document->lyrics(), list) << "stored as given";
    // The second call with an equal list returns true while the signal count stays at one, so
    // success means that the draft holds the list, not that it changed.
    EXPECT_TRUE(document->setLyrics(list));
    EXPECT_EQ(fields.count(), 1);
}

TEST_F(DocumentLyrics, ExportRunsWhereLyricsAreReadOnly) {
    const QString song = mp3();
    const QString lrc = writeText("song.lrc", kLrc);
    // The record is put into the file before it is opened, since the case makes lyrics read-only
    // and could not stage one through the document.
    const auto tagged = lyrotest::python3(R"(
import sys
from mutagen.id3 import ID3, SYLT
tag = ID3(sys.argv[1])
tag.add(SYLT(encoding=3, lang='eng', format=2, type=1, desc='', text=[('Hello', 1200), ('\nWorld', 3400)]))
tag.save(sys.argv[1], v2_version=3)
)",
                                          {song.toStdString()});
    ASSERT_EQ(tagged.exitCode, 0) << tagged.err;
    auto document = makeDocument();
    // Lets the real open finish and then switches the flag in its report. The document sees a
    // normal file whose lyrics may be read but not changed.
    document->replaceJobInterceptorForTests(
        [](const QString &kind, const Work &work, const tonewright::CancelFlag &cancel) {
            tonewright::FileResult result = work(cancel);
            if (kind == QLatin1String("open")) result.file.raw.insert("lyricsWritable", false);
            return result;
        });
    ASSERT_TRUE(open(*document, song));
    EXPECT_FALSE(document->lyricsWritable());
    ASSERT_EQ(document->lyrics().size(), 1);

    // A refused import starts no job and therefore sends no operationFinished. Waiting for one
    // would run into the timeout, so the busy signal is counted instead.
    QSignalSpy busy(document.get(), &AudioDocument::busyChanged);
    document->importLrc(QUrl::fromLocalFile(lrc));
    EXPECT_EQ(busy.count(), 0) << "no import where lyrics are read only";
    EXPECT_FALSE(document->setLyrics({}));

    const QString out = path("out.lrc");
    const Finished exported = runJob(*document, [&] { document->exportLrc(0, QUrl::fromLocalFile(out)); });
    ASSERT_TRUE(exported.ok) << document->errorText().toStdString();
    const auto srt = lyrotest::ffmpeg({"-i", out.toStdString(), "-f", "srt", "-"});
    EXPECT_NE(srt.out.find("00:00:01,200 --> 00:00:03,400\nHello\n"), std::string::npos) << srt.out;

    // Never over an existing file, and never for a record that is not there.
    const Finished again = runJob(*document, [&] { document->exportLrc(0, QUrl::fromLocalFile(out)); });
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(document->statusText(), "Could not lyrics-export the file.");
    EXPECT_EQ(document->errorText(), "Choose a new .lrc filename in an existing folder.");
    // The file has one record, so index 1 is just past the end. The call returns without starting
    // a job, which is why the busy state is read at once.
    document->exportLrc(1, QUrl::fromLocalFile(path("other.lrc")));
    EXPECT_FALSE(document->busy());
}

TEST_F(DocumentLyrics, LyricsChangeOnlyWhereTheReportSaysSo) {
    const QString song = mp3();
    struct Case {
        const char *name;
        std::function<void(tonewright::FileSnapshot &)> alter;
        bool writable;
    };
    // Each row after the first changes one thing in a report that is otherwise writable, so each
    // condition is enough by itself. A missing key counts as not writable, and for the staged
    // chapter repair the presence of the key decides, even with an empty map.
    const std::vector<Case> cases = {
        {"as read", [](tonewright::FileSnapshot &) {}, true},
        {"no lyricsWritable key", [](tonewright::FileSnapshot &f) { f.raw.remove("lyricsWritable"); }, false},
        {"read-only source", [](tonewright::FileSnapshot &f) { f.raw.insert("sourceReadOnly", true); }, false},
        {"conversion required", [](tonewright::FileSnapshot &f) { f.raw.insert("requiresConversion", true); }, false},
        {"chapter repair staged",
         [](tonewright::FileSnapshot &f) { f.fieldModel.insert("__chapterRepair", QVariantMap{}); }, false},
    };
    // The record has no cues, and the unaltered row accepts it. A refusal in the other rows
    // therefore comes from the report and not from the record.
    const QVariantList list{QVariantMap{{"kind", "synchronized"}, {"language", "eng"}, {"description", ""},
                                        {"timestampFormat", 2},   {"contentType", 1},  {"cues", QVariantList{}}}};
    for (const Case &c : cases) {
        auto document = makeDocument();
        document->replaceJobInterceptorForTests(
            [&c](const QString &kind, const Work &work, const tonewright::CancelFlag &cancel) {
                tonewright::FileResult result = work(cancel);
                if (kind == QLatin1String("open")) c.alter(result.file);
                return result;
            });
        ASSERT_TRUE(open(*document, song)) << c.name;
        EXPECT_EQ(document->lyricsWritable(), c.writable) << c.name;
        // The setter is held to the same expectation as the property, so it has to refuse by
        // itself and cannot rely on the interface to disable the editor.
        EXPECT_EQ(document->setLyrics(list), c.writable) << c.name << ": " << document->errorText().toStdString();
    }
}

TEST_F(DocumentLyrics, SuggestedLrcUrlReplacesOnlyTheLastExtension) {
    auto document = makeDocument();
    EXPECT_TRUE(document->suggestedLrcUrl().isEmpty());
    // Two dots in the name tell cutting the last extension from cutting at the first dot: the
    // suggestion must be my.song.lrc and not my.lrc.
    const QString song = mp3("my.song.mp3");
    ASSERT_TRUE(open(*document, song));
    // The folder is given in resolved form because the document keeps the resolved path of the
    // file it opened.
    EXPECT_EQ(document->suggestedLrcUrl(),
              QUrl::fromLocalFile(QFileInfo(song).canonicalPath() + QStringLiteral("/my.song.lrc")));
}

} // namespace
