#include "worker/hashed_copy.h"

#include "media/sha256.h"

#include <QByteArray>
#include <QFileDevice>

#include <algorithm>

namespace tonewright {

namespace {

// Reads the whole of `source` from its start, hashing every piece and, when
// given, writing it to `target`.
bool pumpHashing(QFileDevice &source, QFileDevice *target, Sha256 &hash, const CancelFlag &cancel) {
    const qint64 size = source.size();
    if (size < 1 || size > kHashedCopyLimitBytes || !source.seek(0)) return false;
    QByteArray piece(static_cast<qsizetype>(std::min(size, kHashedCopyPieceBytes)), Qt::Uninitialized);
    qint64 total = 0;
    while (!source.atEnd()) {
        if (isCancelled(cancel)) return false;
        const qint64 got = source.read(piece.data(), piece.size());
        // More than the size taken at the start means the file grew under us.
        if (got <= 0 || total + got > size || source.error() != QFileDevice::NoError) return false;
        if (target && target->write(piece.constData(), got) != got) return false;
        hash.add(piece.constData(), static_cast<std::size_t>(got));
        total += got;
    }
    return total == size && source.size() == size && (!target || target->flush());
}

} // namespace

bool copyStreamHashing(QFileDevice &source, QFileDevice &target, Sha256 &hash, const CancelFlag &cancel) {
    return pumpHashing(source, &target, hash, cancel);
}

bool hashStream(QFileDevice &source, Sha256 &hash, const CancelFlag &cancel) {
    return pumpHashing(source, nullptr, hash, cancel);
}

} // namespace tonewright
