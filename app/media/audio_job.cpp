/*
 * Provides the failure value of the audio jobs and a check that a file still has the expected
 * SHA-256, which reads it in pieces of 1 MiB to keep memory use constant.
 */
#include "media/audio_job.h"

#include "media/sha256.h"

#include <QFile>
#include <QFileInfo>

namespace tonewright {

namespace {

constexpr qint64 kHashPieceBytes = 1 << 20;

} // namespace

AudioJobResult failedAudioJob(const QString &message) {
    AudioJobResult result;
    result.message = message;
    return result;
}

bool fileMatchesSha256(const QString &path, const QByteArray &expectedSha256, const CancelFlag &cancel) {
    if (QFileInfo(path).isSymLink()) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const qint64 size = file.size();

    Sha256 hash;
    QByteArray piece(kHashPieceBytes, Qt::Uninitialized);
    qint64 count = 0;
    for (;;) {
        // Tested before each piece, so a cancel waits for one read at most.
        if (isCancelled(cancel)) return false;
        const qint64 read = file.read(piece.data(), kHashPieceBytes);
        if (read < 0) return false;
        if (read == 0) break;
        hash.add(piece.constData(), static_cast<std::size_t>(read));
        count += read;
        if (count > size) return false; // grew while being read
    }
    // A file that shrank ends early with a smaller count than the size taken at opening.
    if (count != size) return false;
    const auto digest = hash.finish();
    // Compares raw digest bytes; an expected hash in hexadecimal would not match.
    return expectedSha256 == QByteArrayView(digest.data(), static_cast<qsizetype>(digest.size()));
}

} // namespace tonewright
