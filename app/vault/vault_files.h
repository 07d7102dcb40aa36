// The device identity and the small file and encoding helpers the vault shares:
// private files saved atomically, bounded reads, strict base64url and wiping.
#pragma once

#include "vault/vault_error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>

class QFile;

namespace tonewright {

// Byte bounds of the files the vault reads.
constexpr qint64 kRequestFileLimit = 65536;
constexpr qint64 kIdentityFileLimit = 16384;
constexpr qint64 kRecipientFileLimit = 16384;
constexpr qint64 kTokenFileLimit = 4096;
constexpr qint64 kManifestFileLimit = 1048576;

// Decoded key lengths.
constexpr qsizetype kBoxKeyBytes = 32;
constexpr qsizetype kSignKeyBytes = 32;
constexpr qsizetype kSignSecretBytes = 64;

// "vault-device.json" in the application-data location.
QString deviceIdentityPath();

// The identity object as stored; with `create`, a missing (or empty) identity
// is made first. Secrets stay in the file in base64url, owner-only.
QJsonObject loadDeviceIdentity(bool create);

// Saves `bytes` atomically, owner read and write only from the first moment.
// Without `replace` an existing path is refused and the commit cannot replace.
void writePrivateFile(const QString &path, const QByteArray &bytes, bool replace);

// The whole of a regular file of at most `limit` bytes (links are followed).
QByteArray readBoundedFile(const QString &path, qint64 limit);
// The same read on a descriptor the caller opened and checked.
QByteArray readBoundedDescriptor(int fd, qint64 limit);

// Canonical base64url without padding; `expectedBytes` < 0 admits any length.
QByteArray decodeBase64Url(const QString &text, qsizetype expectedBytes);
QString encodeBase64Url(const QByteArray &bytes);

// Lowercase hex SHA-256.
QString hexSha256(const QByteArray &bytes);

// Creates `path` and its missing parents, each new folder 0700.
bool makePrivateFolders(const QString &path);

// A read-write file in the temporary folder that has no name, so a killed
// process leaves nothing behind; null when none can be made.
std::unique_ptr<QFile> openUnlinkedTemporary();

// Overwrites the bytes in place (the array must not share its data).
void wipeBytes(QByteArray &bytes);

// Wipes the array when the scope ends, on every path.
class WipeOnExit {
public:
    explicit WipeOnExit(QByteArray &bytes) : bytes_(bytes) {}
    ~WipeOnExit() { wipeBytes(bytes_); }
    WipeOnExit(const WipeOnExit &) = delete;
    WipeOnExit &operator=(const WipeOnExit &) = delete;

private:
    QByteArray &bytes_;
};

} // namespace tonewright
