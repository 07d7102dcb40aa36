// The hashed copy: what it copies and hashes against sha256sum, and the
// sources it refuses (empty, over 4 GiB, growing) or stops on (a cancel
// between pieces, a target that takes less than it is given).
#include "worker/hashed_copy.h"

#include "media/sha256.h"

#include "media_fixtures.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>

namespace fs = std::filesystem;

namespace {

QString qpath(const fs::path &p) { return QString::fromStdString(p.string()); }

// A target that runs an action after each piece it takes, and can refuse.
class WatchedTarget : public QFile {
public:
    WatchedTarget(const QString &name, std::function<void()> afterWrite, bool shortWrites = false)
        : QFile(name), afterWrite_(std::move(afterWrite)), shortWrites_(shortWrites) {}

protected:
    qint64 writeData(const char *data, qint64 len) override {
        const qint64 written = QFile::writeData(data, shortWrites_ ? len / 2 : len);
        if (afterWrite_) afterWrite_();
        return written;
    }

private:
    std::function<void()> afterWrite_;
    bool shortWrites_;
};

lyrotest::Bytes patterned(std::size_t size) {
    lyrotest::Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    return bytes;
}

TEST(HashedCopy, CopiesAndHashesEveryPieceFromTheStart) {
    lyrotest::TempDir dir;
    for (const std::size_t size : {std::size_t{1}, std::size_t{1048576}, std::size_t{3 * 1048576 + 17}}) {
        lyrotest::writeFile(dir / "source", patterned(size));
        QFile source(qpath(dir / "source"));
        QFile target(qpath(dir / "target"));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        ASSERT_TRUE(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
        source.seek(static_cast<qint64>(size / 2)); // the copy starts from the beginning whatever the position
        tonewright::Sha256 hash;
        ASSERT_TRUE(tonewright::copyStreamHashing(source, target, hash, tonewright::makeCancelFlag())) << size;
        target.close();
        EXPECT_EQ(lyrotest::readFile(dir / "target"), lyrotest::readFile(dir / "source"));
        const std::string judged =
            lyrotest::runProcess("/usr/bin/sha256sum", {(dir / "source").string()}).out.substr(0, 64);
        EXPECT_EQ(hash.finishHex(), judged);
        // The hash alone reads the same bytes from the start too.
        source.seek(static_cast<qint64>(size / 3));
        tonewright::Sha256 alone;
        ASSERT_TRUE(tonewright::hashStream(source, alone, tonewright::makeCancelFlag())) << size;
        EXPECT_EQ(alone.finishHex(), judged);
    }
}

TEST(HashedCopy, RefusesSourcesOutsideItsBoundsAndStopsWhenTheSourceChanges) {
    lyrotest::TempDir dir;
    const auto copy = [&](const fs::path &from, QFile &target, const tonewright::CancelFlag &cancel) {
        QFile source(qpath(from));
        EXPECT_TRUE(source.open(QIODevice::ReadOnly));
        EXPECT_TRUE(target.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered));
        tonewright::Sha256 hash;
        return tonewright::copyStreamHashing(source, target, hash, cancel);
    };
    const auto live = tonewright::makeCancelFlag();

    lyrotest::writeFile(dir / "empty", {});
    QFile emptyTarget(qpath(dir / "t1"));
    EXPECT_FALSE(copy(dir / "empty", emptyTarget, live));

    // Sparse: one byte over the limit costs no disk.
    { QFile huge(qpath(dir / "huge")); ASSERT_TRUE(huge.open(QIODevice::WriteOnly)); ASSERT_TRUE(huge.resize(4294967297)); }
    QFile hugeTarget(qpath(dir / "t2"));
    EXPECT_FALSE(copy(dir / "huge", hugeTarget, live));
    EXPECT_EQ(fs::file_size(dir / "t2"), 0u);

    lyrotest::writeFile(dir / "source", patterned(3 * 1048576));
    const auto cancel = tonewright::makeCancelFlag();
    WatchedTarget cancelling(qpath(dir / "t3"), [cancel] { *cancel = true; });
    EXPECT_FALSE(copy(dir / "source", cancelling, cancel));
    EXPECT_EQ(fs::file_size(dir / "t3"), 1048576u); // one piece, then the cancel was seen

    const fs::path growing = dir / "growing";
    lyrotest::writeFile(growing, patterned(2 * 1048576));
    WatchedTarget grower(qpath(dir / "t4"), [growing] {
        QFile f(qpath(growing));
        if (f.open(QIODevice::Append)) f.write("x");
    });
    EXPECT_FALSE(copy(growing, grower, live));

    WatchedTarget shortTarget(qpath(dir / "t5"), {}, true);
    EXPECT_FALSE(copy(dir / "source", shortTarget, live));
}

} // namespace
