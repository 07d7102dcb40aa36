// The encrypted session transfer: an archive goes up as sealed-key,
// secret-stream chunks and comes back only when every chunk authenticates.
#pragma once

#include "vault/vault_error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>

class QFile;

namespace tonewright {

constexpr qint64 kSessionChunkBytes = 1048576;
constexpr qint64 kMaxSessionChunks = 512;
// A chunk's ciphertext: its plaintext plus the 17 bytes of tag and MAC.
constexpr qint64 kMinChunkCiphertextBytes = 17;
constexpr qint64 kMaxChunkCiphertextBytes = kSessionChunkBytes + 17;

// Sends one vault request (body, signed) and returns the reply object, or
// raises the request's failure. The worker passes its HTTPS sender; tests a
// vault held in memory.
using VaultSender = std::function<QJsonObject(const QJsonObject &body, bool sign)>;

// Lets the allocator keep freed chunk-sized buffers instead of handing them
// back to the system after every chunk; call once in a process that transfers.
void keepChunkMemory();

// The additional data that binds chunk `index` to its session and position.
QByteArray sessionChunkData(const QString &sessionId, const QString &kind, const QString &venueId,
                            const QString &sessionDate, qint64 index, qint64 chunks);

// Encrypts the archive (positioned at its start) to the recipient's box key
// and uploads it: create, the chunks, complete. Once the session exists, any
// failure sends one abort before it is raised. Returns the session identifier.
QString uploadSession(const VaultSender &send, QFile &archive, const QByteArray &recipientBoxKey,
                      const QString &kind, const QString &venueId, const QString &sessionDate);

// Downloads, authenticates and unpacks a session into the new folder
// `destination`, using this installation's identity.
void downloadSession(const VaultSender &send, const QJsonObject &identity, const QString &sessionId,
                     const QString &destination);

} // namespace tonewright
