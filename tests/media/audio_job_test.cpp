// The audio jobs' shared services: the failure value and the identity check.
#include "media/audio_job.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray sha256(const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }

TEST(AudioWaveform, FailedJobCarriesOnlyItsMessage) {
    const tonewright::AudioJobResult result = tonewright::failedAudioJob(QStringLiteral("No."));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, QStringLiteral("No."));
    EXPECT_TRUE(result.path.isEmpty() && result.peaks.isEmpty() && result.channels.isEmpty() && result.metrics.isEmpty());
    EXPECT_EQ(result.durationMs, 0);
    EXPECT_EQ(result.peak, 0.0);
    EXPECT_EQ(result.gainDb, 0.0);
    EXPECT_EQ(result.sampleRate, 0);
}

TEST(AudioWaveform, IdentityCheckMatchesOnlyTheSameBytesThroughARegularPath) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file closes when the lambda returns, so its buffered bytes are on disk before a later
    // call reads the path.
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    // Over three 1 MiB pieces, with a short last one.
    QByteArray large(3 * 1024 * 1024 + 17, '\0');
    // The pattern repeats after 251 bytes, which does not divide 1 MiB: the second piece starts
    // with 101 where the first starts with 0. A piece that is skipped, repeated or swapped
    // therefore changes the digest.
    for (qsizetype i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 251);
    const QString big = write(QStringLiteral("big.bin"), large);
    const QString empty = write(QStringLiteral("empty.bin"), {});
    const QString link = dir.filePath(QStringLiteral("link.bin"));
    // Fatal on failure, because without the link its case would still give the expected false,
    // merely for a missing path.
    ASSERT_TRUE(QFile::link(big, link));
    const tonewright::CancelFlag cancelled = tonewright::makeCancelFlag();
    cancelled->store(true);

    struct Case {
        const char *name;
        QString path;
        QByteArray digest;
        tonewright::CancelFlag cancel;
        bool matches;
    };
    // The failing rows for the big file each change one thing against the first row, so a wrong
    // answer points at its cause. The missing file is paired with the digest of nothing, which
    // would match if an unreadable file were hashed as empty. The hex row passes 64 characters in
    // place of 32 raw bytes.
    const Case cases[] = {
        {"same bytes", big, sha256(large), {}, true},
        {"same bytes, live flag", big, sha256(large), tonewright::makeCancelFlag(), true},
        {"empty file, digest of nothing", empty, sha256({}), {}, true},
        {"one byte short of the digest", big, sha256(large.left(large.size() - 1)), {}, false},
        {"symbolic link to the same bytes", link, sha256(large), {}, false},
        {"missing file", dir.filePath(QStringLiteral("missing")), sha256({}), {}, false},
        {"cancelled", big, sha256(large), cancelled, false},
        {"digest as hex text", big, sha256(large).toHex(), {}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tonewright::fileMatchesSha256(c.path, c.digest, c.cancel), c.matches) << c.name;
}

} // namespace
