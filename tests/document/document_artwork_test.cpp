// Pictures in the draft: imports checked by the real worker, the picture
// limits, tag-family types, extraction, and what a write leaves in the file
// as mutagen reads it.
#include "document_fixtures.h"

#include "media_fixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QThread>

#include <random>

using documenttest::DocumentTest;
using documenttest::waitFor;

namespace {

// The per-picture limit. Two pictures of this size fill the 16 MiB draft limit exactly.
constexpr qint64 kEightMiB = 8388608;

// The helpers start document jobs, wait for their verdicts and build the image and audio files in
// the test's folder. The tests then compare the draft, the signals and the written file.
class DocumentArtwork : public DocumentTest {
protected:
    // Runs one job started by `start`; its kind and verdict, and how many
    // operationFinished signals it gave.
    struct Finished {
        QString kind;
        bool ok = false;
        qsizetype emitted = 0;
    };
    // The spy is attached before start runs, so a verdict given at once is counted too. The wait
    // needs both the signal and an idle document, so the next step can start another job. If no
    // verdict arrives, the result has an empty kind and ok false, which fails the callers' checks.
    Finished runJob(AudioDocument &document, const std::function<void()> &start) {
        QSignalSpy finished(&document, &AudioDocument::operationFinished);
        start();
        EXPECT_TRUE(waitFor([&] { return !finished.isEmpty() && !document.busy(); }));
        if (finished.isEmpty()) return {};
        return {finished.first().at(0).toString(), finished.first().at(1).toBool(), finished.count()};
    }
    // The kind is checked along with the verdict, so the success of some other job does not pass
    // for an import.
    bool import(AudioDocument &document, const QString &image) {
        const Finished f = runJob(document, [&] { document.importArtwork(QUrl::fromLocalFile(image)); });
        return f.kind == QLatin1String("artwork-import") && f.ok;
    }
    // A replacement reports the same job kind as an import; only the index passed here and the
    // final status text tell the two apart.
    bool replace(AudioDocument &document, int index, const QString &image) {
        const Finished f = runJob(document, [&] { document.replaceArtwork(index, QUrl::fromLocalFile(image)); });
        return f.kind == QLatin1String("artwork-import") && f.ok;
    }

    QString redPng(const QString &name = QStringLiteral("red.png")) {
        lyrotest::makePng(stdPath(name));
        return path(name);
    }
    // A PNG of random pixels padded with zeros to exactly `size` bytes.
    QString paddedPng(const QString &name, unsigned seed, qint64 size) {
        // Random pixels make the image differ with each seed. The raw pixels take at most 512 x
        // 512 x 4 bytes, 1 MiB, so the encoded file leaves ample room for padding up to 8 MiB.
        QImage image(512, 512, QImage::Format_RGB32);
        std::mt19937 random(seed);
        // RGB32 expects its unused top byte to be 0xff, hence the mask on each random value.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, static_cast<QRgb>(random()) | 0xff000000u);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(image.save(&buffer, "PNG"));
        // The padding length below is size minus this, so the encoded image must not already be
        // larger.
        EXPECT_LE(bytes.size(), size);
        // PNG readers stop at the end chunk, so the zeros change the file's size without changing
        // the picture.
        bytes.append(QByteArray(size - bytes.size(), '\0'));
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is closed when the function returns, so the bytes are flushed before the caller
        // uses the path.
        file.write(bytes);
        return path(name);
    }
    QString mp3(const QString &name = QStringLiteral("song.mp3")) {
        lyrotest::makeAudio(stdPath(name), {"-id3v2_version", "3", "-metadata", "title=Song"});
        return path(name);
    }
    // An unreadable file gives an empty array.
    static QByteArray bytesOf(const QString &file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // value() gives an empty map for an index out of range, so a missing picture shows up as
    // failed comparisons instead of stopping the test program.
    static QVariantMap row(const AudioDocument &document, int index) {
        return document.artwork().value(index).toMap();
    }
    // Writes the draft through the write review and its confirmation; the
    // review's rows by field key, or empty when the write failed.
    QHash<QString, QVariantMap> writeDraft(AudioDocument &document) {
        // The connection comes before the request, and the review is checked right after it
        // without turning the event loop, so the signal has to arrive during the call. It is
        // single-shot because the lambda writes to this local variable, and a later write in the
        // same test must not reach it.
        QVariantMap review;
        QObject::connect(&document, &AudioDocument::writeConfirmationRequested, &document,
                         [&](const QVariantMap &asked) { review = asked; }, Qt::SingleShotConnection);
        document.requestWriteMetadata();
        EXPECT_FALSE(review.isEmpty()) << "the write asks for confirmation";
        // Only the confirmation starts the write job; the request before it just produces the
        // review.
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

TEST_F(DocumentArtwork, AddedPngIsShownAndWrittenAsApic) {
    const QString song = mp3();
    const QString png = redPng();
    auto document = makeDocument();
    ASSERT_TRUE(open(*document, song));
    ASSERT_TRUE(document->artworkWritable());
    EXPECT_TRUE(document->artwork().isEmpty());

    // Collected from here on, after the open, so the first entry is the one the import sets when
    // it starts.
    QStringList statuses;
    QObject::connect(document.get(), &AudioDocument::statusChanged,
                     [&] { statuses.append(document->statusText()); });
    ASSERT_TRUE(import(*document, png));
    EXPECT_EQ(statuses.value(0), QString::fromUtf8("Checking artwork…"));
    EXPECT_EQ(document->statusText(), "Artwork added to the draft. Review before writing or saving.");
    EXPECT_EQ(document->errorText(), "");

    const QByteArray bytes = bytesOf(png);
    const QVariantMap picture = row(*document, 0);
    EXPECT_EQ(document->artwork().size(), 1);
    // With no pictures in the file, an added one becomes type 3, which the review below words as
    // the front cover.
    EXPECT_EQ(picture.value("type").toInt(), 3);
    EXPECT_EQ(picture.value("mime").toString(), "image/png");
    EXPECT_EQ(picture.value("description").toString(), "");
    EXPECT_EQ(picture.value("preview").toString(), "data:image/png;base64," + QString::fromLatin1(bytes.toBase64()));
    EXPECT_EQ(picture.value("size").toLongLong(), bytes.size());
    // The preview belongs to the rows artwork() returns; the stored draft record must not carry
    // it.
    EXPECT_FALSE(document->fields().value("__artwork").toList().value(0).toMap().contains("preview"));

    const auto rows = writeDraft(*document);
    ASSERT_TRUE(rows.contains("__artwork"));
    const QVariantMap reviewed = rows.value("__artwork");
    EXPECT_EQ(reviewed.value("label").toString(), "Artwork");
    EXPECT_EQ(reviewed.value("before").toString(), "0 picture(s)");
    // The review describes a picture by type, MIME type and origin under the count, and does not
    // include its data.
    EXPECT_EQ(reviewed.value("after").toString(),
              QString::fromUtf8("1 picture(s)\n1. Front cover · image/png · new/replaced image"));
    EXPECT_TRUE(document->artwork().size() == 1 && !document->dirty()) << "the written file is adopted";
    // mutagen reads the written tag independently of the document. The script prints the picture
    // count, the type, the MIME type and whether the bytes equal the PNG's, hence "1 3 image/png
    // True".
    const auto judge = lyrotest::python3(R"(
import sys
from mutagen.id3 import ID3
pics = ID3(sys.argv[1]).getall('APIC')
print(len(pics), int(pics[0].type), pics[0].mime, pics[0].data == open(sys.argv[2], 'rb').read())
)",
                                         {song.toStdString(), png.toStdString()});
    ASSERT_EQ(judge.exitCode, 0) << judge.err;
    EXPECT_EQ(judge.out, "1 3 image/png True\n");
}

TEST_F(DocumentArtwork, SixtyFourPicturesStopImportsButNotReplacements) {
    const QString song = mp3();
    const QString png = redPng();
    lyrotest::makePng(stdPath("other.png"), 8, 8);
    const QString other = path("other.png");
    auto document = makeDocument();
    ASSERT_TRUE(open(*document, song));
    // The same file is imported every time, so equal pictures count separately. 63 here and one
    // more below reach the limit of 64.
    for (int i = 0; i < 63; ++i) ASSERT_TRUE(import(*document, png)) << i;
    ASSERT_TRUE(import(*document, png)) << "the 64th";
    ASSERT_EQ(document->artwork().size(), 64);

    // Attached only now, so the signals of the 64 accepted imports are not counted.
    QSignalSpy busy(document.get(), &AudioDocument::busyChanged);
    QSignalSpy fields(document.get(), &AudioDocument::fieldsChanged);
    // Called directly and not through runJob, which would wait for a verdict that never comes when
    // no job starts.
    document->importArtwork(QUrl::fromLocalFile(png));
    EXPECT_EQ(document->statusText(), "At most 64 pictures are supported.");
    EXPECT_EQ(document->errorText(), "");
    EXPECT_EQ(busy.count(), 0) << "no job starts";
    EXPECT_EQ(fields.count(), 0);

    // Type and description are set to values a fresh import would not have, so the checks below
    // can tell kept values from defaults.
    ASSERT_TRUE(document->setArtworkInfo(10, 4, QStringLiteral("Back side")));
    ASSERT_TRUE(replace(*document, 10, other));
    EXPECT_EQ(document->statusText(), "Artwork replaced in the draft. Review before writing or saving.");
    EXPECT_EQ(document->artwork().size(), 64);
    const QVariantMap replaced = row(*document, 10);
    // The data is the new image's while the count stays at 64, so the replacement took the old
    // picture's place.
    EXPECT_EQ(replaced.value("data").toString(), QString::fromLatin1(bytesOf(other).toBase64()));
    EXPECT_EQ(replaced.value("type").toInt(), 4) << "the replaced picture's type stays";
    EXPECT_EQ(replaced.value("description").toString(), "Back side");
}

TEST_F(DocumentArtwork, SixteenMiBLeavesTheReplacedPictureOutOfTheSum) {
    const QString song = mp3();
    // Three seeds give three different files of the same size, so the data checks can tell which
    // one a row holds.
    const QString first = paddedPng(QStringLiteral("first.png"), 1, kEightMiB);
    const QString second = paddedPng(QStringLiteral("second.png"), 2, kEightMiB);
    const QString third = paddedPng(QStringLiteral("third.png"), 3, kEightMiB);
    const QString small = redPng();
    auto document = makeDocument();
    ASSERT_TRUE(open(*document, song));
    ASSERT_TRUE(import(*document, first));
    // 8 + 8 = 16 MiB is still accepted, so the limit is inclusive.
    ASSERT_TRUE(import(*document, second));
    EXPECT_EQ(row(*document, 1).value("size").toLongLong(), kEightMiB);

    // Exactly 16 MiB: the picture being replaced does not count.
    ASSERT_TRUE(replace(*document, 0, third));
    // The sum for the replacement is 16 - 8 + 8 = 16 MiB. Had the old picture been counted as
    // well, it would have been 24 MiB and refused.
    EXPECT_EQ(row(*document, 0).value("data").toString(), QString::fromLatin1(bytesOf(third).toBase64()));

    // A close asked for while the import runs waits for it; the job itself is
    // kept from seeing the close's cancel so that it succeeds.
    auto release = std::make_shared<std::atomic_bool>(false);
    // The job is held until the flag is set, which happens only after importArtwork and
    // requestClose have returned, so the interceptor must not run on the test's thread. The flag
    // is shared because the interceptor stays installed in the document after this job.
    document->replaceJobInterceptorForTests(
        [release](const QString &, const std::function<tonewright::FileResult(const tonewright::CancelFlag &)> &work,
                  const tonewright::CancelFlag &) {
            while (!release->load()) QThread::msleep(1);
            // A fresh cancel flag that nobody sets lets the check run to its own result after the
            // close.
            return work(tonewright::makeCancelFlag());
        });
    const QVariantMap before = document->fields();
    QSignalSpy fields(document.get(), &AudioDocument::fieldsChanged);
    QSignalSpy unsaved(document.get(), &AudioDocument::unsavedChanges);
    // The order matters: the import starts, the close arrives while the job is held, and only then
    // may the job finish.
    const Finished refused = runJob(*document, [&] {
        document->importArtwork(QUrl::fromLocalFile(small));
        document->requestClose();
        release->store(true);
    });
    EXPECT_EQ(refused.kind, "artwork-import");
    // The image itself is fine and tiny; it is refused because the draft is already full at 16
    // MiB. The job therefore has to report failure although its own work succeeded.
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.emitted, 1) << "one verdict, as failed";
    EXPECT_EQ(document->statusText(), "Artwork draft exceeds 16 MiB; the added image was refused.");
    // The refusal is told in the status alone and leaves the error text empty.
    EXPECT_EQ(document->errorText(), "");
    EXPECT_EQ(fields.count(), 0);
    // A refused import leaves the whole draft as it was, which also means no fieldsChanged above.
    EXPECT_EQ(document->fields(), before);
    EXPECT_EQ(unsaved.count(), 1) << "the waiting close went on to ask about the unsaved draft";
}

TEST_F(DocumentArtwork, ReplaceIndexIsClearedWhateverTheOutcome) {
    const QString song = mp3();
    const QString png = redPng();
    const QString empty = path("empty.png");
    // Opening the temporary for writing creates the file, and its destruction closes it at the end
    // of the statement, leaving zero bytes.
    QFile(empty).open(QIODevice::WriteOnly);
    auto document = makeDocument();
    ASSERT_TRUE(open(*document, song));
    ASSERT_TRUE(import(*document, png));

    // The replacement aims at index 0 and fails on the empty file, which leaves the document to
    // forget that index by itself.
    const Finished failed = runJob(*document, [&] { document->replaceArtwork(0, QUrl::fromLocalFile(empty)); });
    EXPECT_FALSE(failed.ok);
    // The job kind appears word for word in the status, which explains the odd sentence; the
    // reason for the failure is in the error text.
    EXPECT_EQ(document->statusText(), "Could not artwork-import the file.");
    EXPECT_EQ(document->errorText(), "Choose a regular PNG or JPEG up to 8 MiB.");
    EXPECT_EQ(document->artwork().size(), 1);

    // The next import adds rather than replacing the picture the failed job aimed at.
    ASSERT_TRUE(import(*document, png));
    EXPECT_EQ(document->statusText(), "Artwork added to the draft. Review before writing or saving.");
    // Had index 0 been remembered, this import would have replaced the picture and the count would
    // have stayed at 1.
    EXPECT_EQ(document->artwork().size(), 2);
}

TEST_F(DocumentArtwork, ApeTagGivesTheFirstFreeType) {
    const QString png = redPng();
    // Types of the pictures the APE tag holds, and the type an added one gets.
    struct Case {
        std::vector<int> types;
        int added; // -1: refused
    };
    // Type 3 is tried first, then the lowest free number from 0 up. With {3, 0} taken the next is
    // 1; with {0, 4} type 3 is still free; with 0 to 3 taken it is 4. Once all 21 types are used,
    // the import is refused.
    const std::vector<Case> cases = {
        {{3, 0}, 1},
        {{}, 3},
        {{0, 4}, 3},
        {{3, 0, 1, 2}, 4},
        {{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, -1},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Each case gets its own file, so the tag of one case does not reach the next.
        const QString name = QStringLiteral("song%1.wv").arg(n++);
        lyrotest::makeAudio(stdPath(name));
        // The script takes the audio file, the image and then the type numbers, which it reads
        // from the third argument on.
        std::vector<std::string> args = {stdPath(name), png.toStdString()};
        for (int type : c.types) args.push_back(std::to_string(type));
        // The position of a name in keys is its picture type, so type 3 becomes 'Cover Art
        // (Front)'. An APE cover item holds a file name, a NUL and then the image bytes. A file
        // without an APE tag gets a new one.
        const auto tagged = lyrotest::python3(R"(
import sys
from mutagen.apev2 import APEv2, APEValue, BINARY
keys = ['Other', 'Png Icon', 'Icon', 'Front', 'Back', 'Leaflet', 'Media', 'Lead Artist', 'Artist', 'Conductor',
        'Band', 'Composer', 'Lyricist', 'Recording Location', 'During Recording', 'During Performance',
        'Video Capture', 'Fish', 'Illustration', 'Band Logotype', 'Publisher Logotype']
try:
    tag = APEv2(sys.argv[1])
except Exception:
    tag = APEv2()
tag['Title'] = 'Song'
data = open(sys.argv[2], 'rb').read()
for t in sys.argv[3:]:
    tag['Cover Art (%s)' % keys[int(t)]] = APEValue(b'cover.png\x00' + data, BINARY)
tag.save(sys.argv[1])
)",
                                              args);
        ASSERT_EQ(tagged.exitCode, 0) << tagged.err;

        auto document = makeDocument();
        ASSERT_TRUE(open(*document, path(name))) << document->errorText().toStdString();
        // The one-image-per-type rule belongs to APE, so the case proves something only if the
        // document sees that tag.
        ASSERT_EQ(document->fileSnapshot().tagType, "Ape");
        ASSERT_EQ(document->artwork().size(), qsizetype(c.types.size())) << name.toStdString();
        // The refused case needs the verdict and the signal count, so this uses runJob and not the
        // import helper.
        const Finished f = runJob(*document, [&] { document->importArtwork(QUrl::fromLocalFile(png)); });
        if (c.added < 0) {
            EXPECT_FALSE(f.ok);
            // Unlike the 64-picture limit, this refusal still gives a verdict, and it must give
            // just one.
            EXPECT_EQ(f.emitted, 1);
            EXPECT_EQ(document->statusText(), "APE permits one image per type; replace an existing picture.");
            // Types 0 to 20 are 21 pictures, and the refused one is not among them.
            EXPECT_EQ(document->artwork().size(), 21);
            continue;
        }
        ASSERT_TRUE(f.ok) << name.toStdString();
        // The new picture is appended, so its index equals the number of pictures the tag already
        // had.
        EXPECT_EQ(row(*document, int(c.types.size())).value("type").toInt(), c.added) << name.toStdString();
        // One case is enough for the round trip through the file: {3, 0} plus the added type 1.
        if (c.types == std::vector<int>{3, 0}) {
            // The tag keeps the new picture under its type's item.
            ASSERT_FALSE(writeDraft(*document).isEmpty());
            // The item is split at its first NUL only, because the PNG bytes after the file name
            // contain NULs of their own.
            const auto judge = lyrotest::python3(R"(
import sys
from mutagen.apev2 import APEv2
tag = APEv2(sys.argv[1])
print(sorted(k for k in tag.keys() if k.startswith('Cover Art')))
print(tag['Cover Art (Png Icon)'].value.split(b'\x00', 1)[1] == open(sys.argv[2], 'rb').read())
)",
                                                 {stdPath(name), png.toStdString()});
            ASSERT_EQ(judge.exitCode, 0) << judge.err;
            // The keys are sorted by name: types 3, 0 and 1 read Front, Other and Png Icon.
            EXPECT_EQ(judge.out, "['Cover Art (Front)', 'Cover Art (Other)', 'Cover Art (Png Icon)']\nTrue\n");
        }
        // Without an earlier picture there is no type to collide with, so the empty case is left
        // out.
        if (!c.types.empty()) {
            // One picture per type: another picture's type is refused, its own is not.
            const int last = int(c.types.size());
            // For {3, 0} the added picture is at index 2 with type 1. Asking for type 3 collides
            // with the picture at index 0 and is refused.
            EXPECT_FALSE(document->setArtworkInfo(last, c.types.front(), QString()));
            // Keeping its own type while changing the description must pass, so the search for
            // duplicates has to leave out the picture being edited.
            EXPECT_TRUE(document->setArtworkInfo(last, c.added, QStringLiteral("Mine")));
        }
    }
}

TEST_F(DocumentArtwork, Mp4PicturesAreTypeZeroWithoutDescription) {
    const QString png = redPng();
    lyrotest::makeAudio(stdPath("song.m4a"), {"-metadata", "title=Song"});
    auto document = makeDocument();
    ASSERT_TRUE(open(*document, path("song.m4a")));
    ASSERT_TRUE(import(*document, png));
    // MP4 cover art stores neither a picture type nor a description, so the import uses 0 here
    // where an MP3 gets 3.
    EXPECT_EQ(row(*document, 0).value("type").toInt(), 0);
    // A type other than 0 and a description are each refused on their own; only the pair that MP4
    // can store is accepted.
    EXPECT_FALSE(document->setArtworkInfo(0, 3, QString()));
    EXPECT_FALSE(document->setArtworkInfo(0, 0, QStringLiteral("Cover")));
    EXPECT_TRUE(document->setArtworkInfo(0, 0, QString()));
}

TEST_F(DocumentArtwork, SetArtworkInfoChecksTypeDescriptionAndIndex) {
    const QString song = mp3();
    const QString png = redPng();
    auto document = makeDocument();
    ASSERT_TRUE(open(*document, song));
    ASSERT_TRUE(import(*document, png));
    struct Case {
        const char *name;
        int index;
        int type;
        QString description;
        bool accepted;
    };
    // The cases sit on both sides of each limit: types run from 0 to 20 and descriptions up to
    // 1,024 characters without a NUL. With one picture in the draft, 0 is the only valid index.
    // The accepted cases come last, and the final one sets the values checked after the loop.
    const std::vector<Case> cases = {
        {"type 21", 0, 21, QString(), false},
        {"type -1", 0, -1, QString(), false},
        {"1,025 characters", 0, 3, QString(1025, u'd'), false},
        {"a NUL", 0, 3, QStringLiteral("a") + QChar(u'\0'), false},
        {"index past the end", 1, 3, QString(), false},
        {"negative index", -1, 3, QString(), false},
        {"1,024 characters", 0, 20, QString(1024, u'd'), true},
        {"type 0", 0, 0, QStringLiteral("Other"), true},
    };
    for (const Case &c : cases) {
        // A new spy for each case keeps the count at one signal for an accepted change and none
        // for a refused one.
        QSignalSpy fields(document.get(), &AudioDocument::fieldsChanged);
        const QVariantMap before = row(*document, 0);
        EXPECT_EQ(document->setArtworkInfo(c.index, c.type, c.description), c.accepted) << c.name;
        EXPECT_EQ(fields.count(), c.accepted ? 1 : 0) << c.name;
        if (!c.accepted) {
            // The whole row is compared, so a refused call may not have stored the part of its
            // values that was valid.
            EXPECT_EQ(row(*document, 0), before) << c.name;
        }
    }
    EXPECT_EQ(row(*document, 0).value("type").toInt(), 0);
    EXPECT_EQ(row(*document, 0).value("description").toString(), "Other");

    // The same values again are accepted and signalled again.
    QSignalSpy fields(document.get(), &AudioDocument::fieldsChanged);
    EXPECT_TRUE(document->setArtworkInfo(0, 0, QStringLiteral("Other")));
    EXPECT_EQ(fields.count(), 1);
}

// The open job's result with the file's report and pictures altered, as no
// small file gives them.
AudioDocument::JobInterceptor alteredOpen(std::function<void(tonewright::FileSnapshot &)> alter) {
    // The interceptor keeps its own copy of alter, but what alter captures by reference must
    // outlive the open job.
    return [alter](const QString &kind,
                   const std::function<tonewright::FileResult(const tonewright::CancelFlag &)> &work,
                   const tonewright::CancelFlag &cancel) {
        // The real work runs first with the document's own cancel flag, so only its result is
        // touched.
        tonewright::FileResult result = work(cancel);
        // Other jobs and failed opens pass through unchanged, so imports and extractions on the
        // same document behave normally.
        if (kind == QLatin1String("open") && result.ok) alter(result.file);
        return result;
    };
}

TEST_F(DocumentArtwork, PicturesChangeOnlyWhereTheSourceAllows) {
    const QString song = mp3();
    const QString png = redPng();
    // How the file's report (or the draft it gives) is altered, and whether
    // its pictures may then change.
    struct Case {
        const char *name;
        std::function<void(tonewright::FileSnapshot &)> alter;
        bool writable;
    };
    // A missing artworkWritable key counts as writable, while an explicit false locks the
    // pictures. A read-only source, a required conversion or a staged chapter repair locks them as
    // well, even though artworkWritable is not changed. For the repair, an empty map under the key
    // is enough.
    const std::vector<Case> cases = {
        {"as read", [](tonewright::FileSnapshot &) {}, true},
        {"no artworkWritable key", [](tonewright::FileSnapshot &f) { f.raw.remove("artworkWritable"); }, true},
        {"artworkWritable false", [](tonewright::FileSnapshot &f) { f.raw.insert("artworkWritable", false); }, false},
        {"read-only source", [](tonewright::FileSnapshot &f) { f.raw.insert("sourceReadOnly", true); }, false},
        {"conversion required", [](tonewright::FileSnapshot &f) { f.raw.insert("requiresConversion", true); }, false},
        {"chapter repair staged",
         [](tonewright::FileSnapshot &f) { f.fieldModel.insert("__chapterRepair", QVariantMap{}); }, false},
    };
    for (const Case &c : cases) {
        // A new document for each case, so one case's interceptor and draft do not carry over to
        // the next.
        auto document = makeDocument();
        document->replaceJobInterceptorForTests(alteredOpen([&](tonewright::FileSnapshot &file) {
            // The planted picture gives the calls below a valid index 0. Without it they could be
            // refused for the index alone and would prove nothing about the lock. It goes in
            // before the case's own change.
            file.fieldModel.insert("__artwork", QVariantList{QVariantMap{
                                                    {"mime", "image/png"}, {"type", 3}, {"data", "QUJD"}}});
            c.alter(file);
        }));
        ASSERT_TRUE(open(*document, song)) << c.name;
        EXPECT_EQ(document->artworkWritable(), c.writable) << c.name;
        EXPECT_EQ(document->setArtworkInfo(0, 4, QString()), c.writable) << c.name;
        // Only locked documents go on, since on a writable one the calls below would start a job
        // and change the draft.
        if (c.writable) continue;
        QSignalSpy busy(document.get(), &AudioDocument::busyChanged);
        document->importArtwork(QUrl::fromLocalFile(png));
        document->replaceArtwork(0, QUrl::fromLocalFile(png));
        document->removeArtwork(0);
        // The three calls are refused before any job begins, so the document never turns busy, and
        // the picture is still there.
        EXPECT_EQ(busy.count(), 0) << c.name;
        EXPECT_EQ(document->artwork().size(), 1) << c.name;
    }
}

TEST_F(DocumentArtwork, ReadOnlyPictureShowsItsSizeAndCanOnlyBeRemoved) {
    const QString song = mp3();
    auto document = makeDocument();
    const QString data = QStringLiteral("AAECAwQ="); // five bytes
    document->replaceJobInterceptorForTests(alteredOpen([&](tonewright::FileSnapshot &file) {
        file.fieldModel.insert("__artwork", QVariantList{QVariantMap{{"mime", "image/png"},
                                                                     {"type", 3},
                                                                     {"description", ""},
                                                                     {"data", data},
                                                                     {"readOnly", true},
                                                                     {"sourceIndex", 0}}});
    }));
    ASSERT_TRUE(open(*document, song));
    const QVariantMap picture = row(*document, 0);
    // A read-only picture gets an empty preview, but its size is still worked out from the text:
    // eight Base64 characters stand for six bytes, less one for the padding sign, which gives
    // five.
    EXPECT_EQ(picture.value("preview").toString(), "");
    EXPECT_EQ(picture.value("size").toLongLong(), 5);
    // The source itself allows changes here; the picture's own readOnly mark is what blocks the
    // edit, while the removal below goes through.
    EXPECT_FALSE(document->setArtworkInfo(0, 4, QString()));
    document->removeArtwork(0);
    EXPECT_TRUE(document->artwork().isEmpty());
    EXPECT_TRUE(document->fields().value("__artwork").toList().isEmpty());
    EXPECT_TRUE(document->fields().contains("__artwork")) << "an empty list stays stored";
    // The saved model still has the picture, so the emptied list counts as a change to be written.
    EXPECT_TRUE(document->dirty());
}

TEST_F(DocumentArtwork, SizeCountsTheBytesTheTextDecodesTo) {
    const QString song = mp3();
    // Base64 text as a file may hold it, and the bytes it decodes to.
    const std::vector<std::pair<QString, qint64>> cases = {
        {QStringLiteral(""), 0},
        {QStringLiteral("QQ=="), 1},
        {QStringLiteral("QUI="), 2},
        {QStringLiteral("QUJD"), 3},
        {QStringLiteral("QUJD\nREVG"), 6},
        {QStringLiteral("QU JD?"), 3},
        {QStringLiteral("QUJDRA"), 4},
        {QStringLiteral("Q"), 0},
        {QStringLiteral("QUJD\u00e9"), 3},
    };
    // One document carries all the texts, and the pictures keep the order of the cases, so row i
    // belongs to case i.
    QVariantList pictures;
    for (const auto &c : cases)
        pictures.append(QVariantMap{{"mime", "image/png"}, {"type", 3}, {"data", c.first}, {"readOnly", true}});
    auto document = makeDocument();
    document->replaceJobInterceptorForTests(
        alteredOpen([&](tonewright::FileSnapshot &file) { file.fieldModel.insert("__artwork", pictures); }));
    ASSERT_TRUE(open(*document, song));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Qt's decoder confirms the expected numbers first. It skips characters outside the
        // alphabet, so "QU JD?" counts four characters and gives three bytes. "QUJDRA" holds 36
        // bits, which is four whole bytes, and a lone "Q" holds six bits, which is none.
        const QByteArray decoded = QByteArray::fromBase64(cases[i].first.toLatin1());
        EXPECT_EQ(decoded.size(), cases[i].second) << "judge for case " << i;
        EXPECT_EQ(row(*document, int(i)).value("size").toLongLong(), cases[i].second) << i;
    }
}

TEST_F(DocumentArtwork, ExtractionWritesTheSameBytesEvenWhenArtworkIsLocked) {
    const QString song = mp3();
    const QString png = redPng();
    auto document = makeDocument();
    ASSERT_TRUE(open(*document, song));
    ASSERT_TRUE(import(*document, png));
    // The picture has to be in the file and not just in the draft, because a second document opens
    // the file below.
    ASSERT_FALSE(writeDraft(*document).isEmpty());

    // Reopened with pictures the report calls unwritable.
    auto locked = makeDocument();
    locked->replaceJobInterceptorForTests(
        alteredOpen([](tonewright::FileSnapshot &file) { file.raw.insert("artworkWritable", false); }));
    ASSERT_TRUE(open(*locked, song));
    EXPECT_FALSE(locked->artworkWritable());
    ASSERT_EQ(locked->artwork().size(), 1);
    // The lock is shown first: an import and a removal start no job and leave the picture in
    // place.
    QSignalSpy busy(locked.get(), &AudioDocument::busyChanged);
    locked->importArtwork(QUrl::fromLocalFile(png));
    locked->removeArtwork(0);
    EXPECT_EQ(busy.count(), 0);
    EXPECT_EQ(locked->artwork().size(), 1);

    QStringList statuses;
    QObject::connect(locked.get(), &AudioDocument::statusChanged, [&] { statuses.append(locked->statusText()); });
    const QString out = path("out/cover.png");
    // The folder is made before the extraction, which requires an existing one.
    ASSERT_TRUE(QDir(dir.path()).mkdir("out"));
    // Extraction only reads the picture, so the lock must not stop it.
    const Finished f = runJob(*locked, [&] { locked->extractArtwork(0, QUrl::fromLocalFile(out)); });
    EXPECT_EQ(f.kind, "artwork-extract");
    ASSERT_TRUE(f.ok) << locked->errorText().toStdString();
    EXPECT_EQ(statuses.value(0), QString::fromUtf8("Extracting artwork…"));
    EXPECT_EQ(locked->statusText(), "Artwork extracted to " + QFileInfo(out).absoluteFilePath());
    // cmp exits with 0 only for identical files, so the bytes survived the import, the write, the
    // second open and the extraction.
    EXPECT_EQ(lyrotest::runProcess("/usr/bin/cmp", {png.toStdString(), out.toStdString()}).exitCode, 0);

    // A second extraction never replaces the file.
    const Finished again = runJob(*locked, [&] { locked->extractArtwork(0, QUrl::fromLocalFile(out)); });
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(locked->statusText(), "Could not artwork-extract the file.");
    // The target now exists, so it no longer counts as a new filename and the job fails.
    EXPECT_EQ(locked->errorText(), "Choose a new artwork filename in an existing folder.");
}

} // namespace
