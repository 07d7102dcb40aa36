#include "media/audio_job.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace tonewright {

namespace {

constexpr qint64 kHashPieceBytes = 1 << 20;

} // namespace

AudioJobResult failedAudioJob(const QString &message) {
    AudioJobResult result;
    result.message = message;
    return result;
}

QString findFfmpeg() { return QStandardPaths::findExecutable(QStringLiteral("ffmpeg")); }

bool fileMatchesSha256(const QString &path, const QByteArray &expectedSha256, const CancelFlag &cancel) {
    if (QFileInfo(path).isSymLink()) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const qint64 size = file.size();

    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray piece(kHashPieceBytes, Qt::Uninitialized);
    qint64 count = 0;
    for (;;) {
        if (isCancelled(cancel)) return false;
        const qint64 read = file.read(piece.data(), kHashPieceBytes);
        if (read < 0) return false;
        if (read == 0) break;
        hash.addData(QByteArrayView(piece.constData(), read));
        count += read;
        if (count > size) return false; // grew while being read
    }
    return count == size && hash.result() == expectedSha256;
}

} // namespace tonewright
