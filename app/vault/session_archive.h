// The packed session: a history file or a finished recording bundle as one
// stream of path-and-content records, written before encryption and unpacked
// after decryption.
#pragma once

#include "vault/vault_error.h"

#include <QByteArray>
#include <QString>

class QFile;
class QIODevice;

namespace tonewright {

inline constexpr char kSessionArchiveMagic[] = "LYRO-VAULT-ARCHIVE-v1\n";
constexpr qint64 kSessionArchiveMagicBytes = 22;
constexpr qint64 kMaxSessionArchiveBytes = 536870912;
constexpr qint64 kMaxArchiveFileBytes = 536870912;
constexpr qint32 kMaxArchivePathBytes = 4096;
constexpr int kMaxArchiveRecords = 4096;
constexpr qint64 kArchiveCopyBytes = 1048576;

// Packs `source` ("history": one regular file; "recording": a finalized bundle
// folder) into `archive`, opened read-write here if it is not open yet. On
// return the archive is complete and positioned at its first byte.
void writeSessionArchive(const QString &source, QFile &archive, const QString &kind);

// Unpacks a whole archive into the new folder `destination`, which appears
// only by one final rename that never replaces anything.
void extractSessionArchive(QIODevice &archive, const QString &destination);

} // namespace tonewright
