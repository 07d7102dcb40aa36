// The bounded digest, judged by the sha256sum program; growth, shrinking and
// cancellation are placed between pieces by the test hook, never by timing.
#include "bundle/file_digest.h"
#include "example_bundle.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace tonewright;

namespace {

// A fresh temporary folder for each test, deleted with everything in it when the fixture is
// destroyed, so names such as "link" or "four" cannot collide between tests.
class BundleDigest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }
    // Returns a path, so it can only use EXPECT: gtest's ASSERT macros need a void function. After
    // a failed write the test goes on and fails again at the digest.
    QString file(const char *name, const QByteArray &bytes) {
        const QString path = temp.filePath(name);
        EXPECT_TRUE(bundletest::writeBytes(path, bytes));
        return path;
    }
    QTemporaryDir temp;
};

// The seed is fixed, so every call with the same size gives the same bytes and a failure can be
// repeated.
QByteArray noise(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(37);
    for (char &byte : bytes) byte = static_cast<char>(generator.generate() & 0xFF);
    return bytes;
}

// Sets the length without writing data, so on a file system with sparse files a 4 GiB file takes
// almost no disk space or time.
bool makeSparse(const QString &path, qint64 size) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.resize(size);
}

} // namespace

TEST_F(BundleDigest, AgreesWithSha256sum) {
    const struct {
        const char *name;
        qsizetype size;
    } cases[] = {{"empty", 0}, {"one", 1}, {"one-piece", 1 << 20}, {"three-mib", 3 << 20}, {"odd", (3 << 20) + 17}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(c.name, noise(c.size));
        int pieces = 0;
        const QByteArray digest = hashFileSha256(path, {}, {[&](qint64) { ++pieces; }});
        EXPECT_EQ(digest.size(), 32);
        EXPECT_EQ(digest.toHex(), bundletest::sha256sum(path).toHex());
        // Division rounded up to whole pieces: 0 bytes give 0 calls, exactly 1 MiB gives 1, and 3
        // MiB + 17 bytes gives 4, the last piece holding 17 bytes.
        EXPECT_EQ(pieces, (c.size + (1 << 20) - 1) >> 20) << "1 MiB pieces";
    }
}

TEST_F(BundleDigest, RefusesWithoutReading) {
    const QString target = file("target", "bytes");
    ASSERT_TRUE(QFile::link(target, temp.filePath("link")));
    ASSERT_TRUE(QDir().mkpath(temp.filePath("folder")));
    // 2^32 + 1 bytes, one more than the size that the next test expects to be read.
    ASSERT_TRUE(makeSparse(temp.filePath("huge"), 4'294'967'297));
    for (const QString &path : {temp.filePath("link"), temp.filePath("folder"), QString(), temp.filePath("huge"),
                                temp.filePath("missing")}) {
        SCOPED_TRACE(path.toStdString());
        int pieces = 0;
        EXPECT_TRUE(hashFileSha256(path, {}, {[&](qint64) { ++pieces; }}).isEmpty());
        // An empty digest alone could also come from a failure midway; no hook call shows that no
        // piece was read.
        EXPECT_EQ(pieces, 0);
    }
}

TEST_F(BundleDigest, ExactlyFourGibibytesIsHashed) {
    const QString path = temp.filePath("four");
    ASSERT_TRUE(makeSparse(path, 4'294'967'296));
    const CancelFlag cancel = makeCancelFlag();
    qint64 last = 0;
    // Stopped after two pieces: it was read, not refused by its size.
    const QByteArray digest = hashFileSha256(path, cancel, {[&](qint64 read) {
        last = read;
        if (read >= 2 << 20) cancel->store(true);
    }});
    EXPECT_TRUE(digest.isEmpty());
    // Had reading gone on after the cancel, the hook would have raised this to 3 MiB.
    EXPECT_EQ(last, 2 << 20);
}

TEST_F(BundleDigest, ChangeOrCancelBetweenPiecesGivesEmpty) {
    const struct {
        const char *name;
        std::function<void(const QString &, const CancelFlag &)> act;
    } cases[] = {
        {"grows",
         [](const QString &path, const CancelFlag &) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::Append));
             ASSERT_EQ(f.write("more"), 4);
         }},
        {"shrinks",
         [](const QString &path, const CancelFlag &) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             ASSERT_TRUE(f.resize(f.size() - 1));
         }},
        {"is cancelled", [](const QString &, const CancelFlag &cancel) { cancel->store(true); }},
    };
    for (const auto &c : cases) {
        // After 1 MiB there is more to read; after 3 MiB all the content has been read, so the
        // change or cancel must still be noticed after the last piece.
        for (const qint64 after : {qint64{1 << 20}, qint64{3 << 20}}) {
            SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(after));
            // Written anew on each pass, since the pass before may have changed its length.
            const QString path = file("changing", noise(3 << 20));
            const CancelFlag cancel = makeCancelFlag();
            const QByteArray digest = hashFileSha256(path, cancel, {[&](qint64 read) {
                if (read == after) c.act(path, cancel);
            }});
            EXPECT_TRUE(digest.isEmpty());
        }
    }
    // The same file, left alone, hashes.
    EXPECT_EQ(hashFileSha256(file("steady", noise(3 << 20)), makeCancelFlag()).size(), 32);
}
