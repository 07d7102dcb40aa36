// Artwork import and extraction with pictures made by ffmpeg.
#include "worker/artwork_files.h"

#include "process.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using tonewright::extractArtwork;
using tonewright::importArtwork;

// One text covers three refusals below: a target that exists, a dangling link and a missing
// folder. The tests compare it word for word.
const char *const kBadTarget = "Choose a new artwork filename in an existing folder.";
const char *const kNoBytes = "No extractable picture bytes.";

// Each test gets its own temporary folder, so entries() shows only what that test and the code
// under test put there.
class WorkerFoundationArtwork : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path(const QString &name) const { return dir_.filePath(name); }

    // The suffix of the name picks ffmpeg's encoder, so one call makes the PNG, JPEG and GIF
    // fixtures. The exit code is checked with EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    QString picture(const QString &name) const {
        const auto made = lyrotest::runProcess("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                                                   "testsrc=size=32x24", "-frames:v", "1", "-y",
                                                                   path(name).toStdString()});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return path(name);
    }

    // Hidden brings in names that start with a dot, and System brings in links whose target is
    // missing, which Qt otherwise leaves out. Sorting by name lets the result be compared with a
    // fixed list.
    QStringList entries() const {
        return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                           QDir::Name);
    }

    QTemporaryDir dir_;
};

TEST_F(WorkerFoundationArtwork, PngAndJpegComeBackByteForByte) {
    for (const char *name : {"cover.png", "cover.jpg"}) {
        const QString source = picture(QString::fromLatin1(name));
        // The import runs with a flag that is never set and the extraction with an empty one, so
        // both ways of not cancelling are covered.
        const tonewright::FileResult imported = importArtwork(source, tonewright::makeCancelFlag());
        ASSERT_TRUE(imported.ok) << name << ": " << imported.message.toStdString();
        EXPECT_EQ(imported.picture.value(QStringLiteral("mime")).toString(),
                  QString::fromLatin1(name).endsWith(QLatin1String("png")) ? QStringLiteral("image/png")
                                                                            : QStringLiteral("image/jpeg"));
        EXPECT_EQ(imported.picture.value(QStringLiteral("type")), QVariant(3));
        EXPECT_EQ(imported.picture.value(QStringLiteral("readOnly")), QVariant(false));

        const QString target = path(QStringLiteral("out-") + QString::fromLatin1(name));
        const tonewright::FileResult extracted = extractArtwork(imported.picture, target, {});
        ASSERT_TRUE(extracted.ok) << extracted.message.toStdString();
        EXPECT_EQ(extracted.outputPath, target);
        // An outside tool compares the two files; cmp exits with 0 only when they are identical.
        const auto cmp = lyrotest::runProcess("/usr/bin/cmp", {source.toStdString(), target.toStdString()});
        EXPECT_EQ(cmp.exitCode, 0) << cmp.out;
        // The mode of a new file under the umask, not the temporary's 0600.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
        // A umask of 022, for example, gives 0644. The umask can only be read by setting it, so it
        // was changed and put back at once above.
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
    }
}

TEST_F(WorkerFoundationArtwork, ExactlyEightMiBIsAdmitted) {
    QFile png(picture(QStringLiteral("full.png")));
    ASSERT_TRUE(png.open(QIODevice::ReadWrite));
    // Bytes after the image end are the image's own business; only the size matters here.
    ASSERT_TRUE(png.resize(tonewright::kMaxArtworkFileBytes));
    // Closed before the import, so that the file on disk has its full size when it is opened by
    // name.
    png.close();
    const tonewright::FileResult result = importArtwork(png.fileName(), {});
    EXPECT_TRUE(result.ok) << result.message.toStdString();
}

TEST_F(WorkerFoundationArtwork, ImportRefusals) {
    QFile big(path(QStringLiteral("big.png")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte over the limit that the test above admits, so the two pin the boundary from both
    // sides.
    ASSERT_TRUE(big.resize(tonewright::kMaxArtworkFileBytes + 1));
    big.close();
    big.setPermissions(QFileDevice::WriteOwner); // unreadable: the size alone must refuse it
    const tonewright::FileResult tooBig = importArtwork(big.fileName(), {});
    EXPECT_EQ(tooBig.message.toStdString(), "Choose a regular PNG or JPEG up to 8 MiB.");

    const tonewright::FileResult gif = importArtwork(picture(QStringLiteral("cover.gif")), {});
    // The GIF is tiny, so it is not refused for its size. Its message is not pinned, only that
    // there is one and that it is not the decoder's.
    EXPECT_FALSE(gif.ok);
    EXPECT_FALSE(gif.message.isEmpty());
    EXPECT_NE(gif.message.toStdString(), "The artwork could not be decoded as an image.") << "the library judges first";

    // The link points to a good PNG, so the refusal is for the link itself and not for the picture
    // behind it.
    ASSERT_TRUE(QFile::link(picture(QStringLiteral("real.png")), path(QStringLiteral("link.png"))));
    EXPECT_EQ(importArtwork(path(QStringLiteral("link.png")), {}).message.toStdString(),
              "Choose a regular PNG or JPEG up to 8 MiB.");

    const tonewright::CancelFlag cancel = tonewright::makeCancelFlag();
    // Set before the call, so even a picture that could be imported has to come back as cancelled.
    cancel->store(true);
    const tonewright::FileResult cancelled = importArtwork(path(QStringLiteral("real.png")), cancel);
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.message, QStringLiteral("Cancelled."));
}

TEST_F(WorkerFoundationArtwork, ExtractionRefusalsLeaveNoTemporary) {
    QFile taken(path(QStringLiteral("taken.png")));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("keep");
    taken.close();
    // nowhere.png is never created. An existence test that follows links would report this name as
    // free, so the case needs a target that looks absent but is taken.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("nowhere.png")), path(QStringLiteral("dangling.png"))));
    const auto record = [](const QString &data) { return QVariantMap{{QStringLiteral("data"), data}}; };
    const QVariantMap good = record(QStringLiteral("iVBORw0KGgo="));
    // Each case spoils one thing only: either the target is bad and the data good, or the other
    // way round. The overlong data is four characters over the limit, a whole base64 group, so
    // that only its length is wrong.
    const struct {
        const char *name;
        QVariantMap record;
        QString target;
        const char *message;
    } cases[] = {
        {"existing file", good, path(QStringLiteral("taken.png")), kBadTarget},
        {"dangling link", good, path(QStringLiteral("dangling.png")), kBadTarget},
        {"missing folder", good, path(QStringLiteral("missing/a.png")), kBadTarget},
        {"no data", record(QString()), path(QStringLiteral("a.png")), kNoBytes},
        {"outside the alphabet", record(QStringLiteral("iVBO*w0KGgo=")), path(QStringLiteral("a.png")), kNoBytes},
        {"line break inside", record(QStringLiteral("iVBORw0K\nGgo=")), path(QStringLiteral("a.png")), kNoBytes},
        {"non-ASCII", record(QStringLiteral("iVBORw0KGgé=")), path(QStringLiteral("a.png")), kNoBytes},
        {"too long", record(QString(tonewright::kMaxArtworkDataChars + 4, QLatin1Char('A'))),
         path(QStringLiteral("a.png")), "Artwork exceeds extraction bounds."},
    };
    for (const auto &c : cases) {
        const tonewright::FileResult result = extractArtwork(c.record, c.target, {});
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.message.toStdString(), c.message) << c.name;
    }
    // Only the two names set up above may remain: no refused call may leave a target or a
    // temporary behind, hidden ones included.
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("dangling.png"), QStringLiteral("taken.png")}));

    // Cancelled among the pieces of a 10 MiB picture: nothing stays behind.
    const tonewright::CancelFlag cancel = tonewright::makeCancelFlag();
    cancel->store(true);
    // 10485760 bytes become 13981016 base64 characters. That is more than the 8 MiB an import
    // admits, yet the answer expected is the cancel and not the size limit.
    const QVariantMap large = record(QString::fromLatin1(QByteArray(10 * 1048576, '\x7f').toBase64()));
    const tonewright::FileResult cancelled = extractArtwork(large, path(QStringLiteral("large.png")), cancel);
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.message, QStringLiteral("Cancelled."));
    EXPECT_EQ(entries().size(), 2);
}

} // namespace
