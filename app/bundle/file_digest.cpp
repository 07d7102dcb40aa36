#include "bundle/file_digest.h"

#include "media/sha256.h"

#include <QFile>
#include <QFileInfo>

namespace tonewright {

QByteArray hashFileSha256(const QString &path, const CancelFlag &cancel, const DigestHooks &hooks) {
    if (path.isEmpty()) return {};
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile()) return {};
    // The size is asked before opening so that a huge sparse file is never read.
    if (info.size() > kMaxDigestFileBytes) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const qint64 size = file.size();
    if (size > kMaxDigestFileBytes) return {};

    Sha256 hash;
    qint64 count = 0;
    if (size > 0) {
        QByteArray piece(kDigestPieceBytes, Qt::Uninitialized);
        for (;;) {
            if (isCancelled(cancel)) return {};
            const qint64 read = file.read(piece.data(), kDigestPieceBytes);
            if (read <= 0) return {};
            hash.add(piece.constData(), static_cast<std::size_t>(read));
            count += read;
            if (count > size) return {}; // grew while being read
            if (hooks.afterPiece) hooks.afterPiece(count);
            if (file.atEnd()) break;
        }
    }
    // A file that shrank ends early; one that grew after the last piece is
    // caught by asking its size again by path.
    if (count != size || QFileInfo(path).size() != size || isCancelled(cancel)) return {};
    const auto digest = hash.finish();
    return QByteArray(reinterpret_cast<const char *>(digest.data()), static_cast<qsizetype>(digest.size()));
}

} // namespace tonewright
