// The one bounded digest of bundle files: SHA-256 of a regular, non-link file
// of at most 4 GiB, read in 1 MiB pieces, cancellable, and refused when the
// file changes size while it is read.
#pragma once

#include "base/cancel_flag.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace tonewright {

inline constexpr qint64 kMaxDigestFileBytes = 4'294'967'296; // exactly 4 GiB is hashed
inline constexpr qint64 kDigestPieceBytes = 1 << 20;

// Lets a test act between pieces (grow, shrink, cancel) without racing.
struct DigestHooks {
    std::function<void(qint64 bytesRead)> afterPiece;
};

// The raw 32-byte digest, or empty on any failure.
QByteArray hashFileSha256(const QString &path, const CancelFlag &cancel, const DigestHooks &hooks = {});

} // namespace tonewright
