// The bounded copy that hashes what it moves, so staging, backup and
// publication each read the file once for both its bytes and its digest, and
// the bounded hash of a file that is only checked.
#pragma once

#include "base/cancel_flag.h"

#include <QtGlobal>

class QFileDevice;

namespace tonewright {

class Sha256;

inline constexpr qint64 kHashedCopyPieceBytes = 1048576;
inline constexpr qint64 kHashedCopyLimitBytes = 4294967296; // 4 GiB, inclusive

// Copies the whole of `source` (1 byte to 4 GiB, read from its start) into
// `target` at its current position, adding every piece to `hash`. True only
// when every byte went into both, the source kept its size and the target
// flushed; false on a cancel between pieces or any device failure.
bool copyStreamHashing(QFileDevice &source, QFileDevice &target, Sha256 &hash, const CancelFlag &cancel);

// The same read of the whole of `source` into `hash` alone, for a check that
// needs the digest and not a copy.
bool hashStream(QFileDevice &source, Sha256 &hash, const CancelFlag &cancel);

} // namespace tonewright
