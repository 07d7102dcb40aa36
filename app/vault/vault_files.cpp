/*
 * Provides the storage and encoding helpers under the vault actions: bounded reads, private
 * writes, strict base64url, and the device identity built from them. Writes go to a staged
 * temporary beside the target, which takes the final name only after its contents are synced and
 * closed. Reads go through one descriptor-based routine that enforces a size limit.
 * loadDeviceIdentity ties these together by reading the stored key pairs or, when allowed,
 * generating and saving new ones. Failures are raised as vault errors, except in the helpers that
 * return a bool or a null pointer for the caller to judge.
 */
#include "vault/vault_files.h"

#include "base/file_publish.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonewright {

namespace {

// Shared by every encoder here and matched by decodeBase64Url, which accepts no padding; changing
// one side alone would make stored keys unreadable.
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// lstat does not follow links, so a dangling link still counts as an existing name.
bool pathExists(const QByteArray &path) {
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0;
}

// write may accept fewer bytes than asked, so the loop moves on by what was taken. An interrupted
// call is repeated, and a result of 0 counts as failure so the loop cannot spin. Zero bytes
// succeed without a call.
bool writeAll(int fd, const char *data, qsizetype size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

// Closes and unlinks a staged temporary unless it was committed.
class StagedFile {
public:
    // The name must end in XXXXXX, as mkostemp requires.
    explicit StagedFile(QByteArray name) : name_(std::move(name)) {}
    ~StagedFile() {
        closeHandle();
        if (!committed_) ::unlink(name_.constData());
    }
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;

    // mkostemp writes the chosen characters into name_ itself, so name() gives the real path only
    // after this has succeeded.
    bool open() {
        // mkostemp creates the file 0600: it is never readable by others, not even before the first write.
        fd_ = ::mkostemp(name_.data(), O_CLOEXEC);
        return fd_ >= 0;
    }
    int handle() const { return fd_; }
    const QByteArray &name() const { return name_; }
    // The member is cleared before close, so the destructor cannot close the same number again,
    // even when close reports an error. Calling it twice is harmless, and the result matters
    // because a late write error can surface here.
    bool closeHandle() {
        if (fd_ < 0) return true;
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    // To be called only once the target is in place; until then the destructor removes the
    // temporary on every error path.
    void markCommitted() { committed_ = true; }

private:
    QByteArray name_;
    int fd_ = -1;
    bool committed_ = false;
};

} // namespace

// data() detaches an array that shares its buffer, and the zeros would then land in a fresh copy.
// The caller should hold the only reference for the secret itself to be overwritten.
void wipeBytes(QByteArray &bytes) {
    if (bytes.isEmpty()) return;
    // Unlike a plain memset before a release, sodium_memzero is not optimised away.
    sodium_memzero(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

// The result is empty when the platform names no data location; loadDeviceIdentity checks for that
// before it creates anything.
QString deviceIdentityPath() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty()) return {};
    return QDir(folder).filePath(QStringLiteral("vault-device.json"));
}

QString encodeBase64Url(const QByteArray &bytes) { return QString::fromLatin1(bytes.toBase64(kBase64Url)); }

namespace {

// 0..63 for the base64url alphabet, 64 for anything else.
constexpr std::array<unsigned char, 256> kBase64UrlValues = [] {
    std::array<unsigned char, 256> table{};
    // 64 is the first value with bit 6 set, which no valid digit (0 to 63) has, so one bit is
    // enough to tell bad characters apart.
    table.fill(64);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (unsigned char i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
    return table;
}();

} // namespace

QByteArray decodeBase64Url(const QString &text, qsizetype expectedBytes) {
    // Canonical form only: no padding, no character outside the alphabet
    // (white space, '+', '/', '=' or anything beyond Latin-1), no impossible
    // length and no set bits in the unused tail, so each byte string has
    // exactly one accepted text. A table, not Qt's decoder: Qt's branches
    // mispredict on random ciphertext and cost ten times more per chunk.
    const qsizetype length = text.size();
    // Four characters give three bytes, and a rest of two or three gives one or two more. For 43
    // characters: 43 / 4 * 3 = 30, the rest is 3, so 30 + 2 = 32 bytes.
    const qsizetype decodedBytes = length / 4 * 3 + (length % 4 == 0 ? 0 : length % 4 - 1);
    // A rest of one character holds only 6 bits, too few for a byte. A negative expectedBytes
    // accepts whatever length the text gives.
    if (length % 4 == 1 || (expectedBytes >= 0 && decodedBytes != expectedBytes)) failVault("Invalid encoded data");
    QByteArray out(decodedBytes, Qt::Uninitialized);
    const QChar *in = text.constData();
    auto *target = reinterpret_cast<unsigned char *>(out.data());
    quint32 bits = 0;
    unsigned char bad = 0;
    int held = 0;
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = in[i].unicode();
        const unsigned char value = c < 256 ? kBase64UrlValues[c] : 64;
        // Errors are gathered with OR and tested once after the loop, which keeps a per-character
        // branch out of it. The mask below turns a bad 64 into 0, so decoding carries on and the
        // result is discarded at the end.
        bad |= value;
        bits = (bits << 6) | (value & 63U);
        if (++held == 4) {
            *target++ = static_cast<unsigned char>(bits >> 16);
            *target++ = static_cast<unsigned char>(bits >> 8);
            *target++ = static_cast<unsigned char>(bits);
            bits = 0;
            held = 0;
        }
    }
    // Two characters carry one byte and four spare bits, three carry two bytes and two spare bits.
    const bool spareBitsSet = (held == 2 && (bits & 0xF) != 0) || (held == 3 && (bits & 0x3) != 0);
    if (held == 2) *target++ = static_cast<unsigned char>(bits >> 4);
    if (held == 3) {
        *target++ = static_cast<unsigned char>(bits >> 10);
        *target++ = static_cast<unsigned char>(bits >> 2);
    }
    if ((bad & 64) != 0 || spareBitsSet) {
        wipeBytes(out);
        failVault("Invalid encoded data");
    }
    return out;
}

// Gives 64 lower-case hex digits, the form in which device ids are stored and compared.
QString hexSha256(const QByteArray &bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(bytes.constData()),
                       static_cast<unsigned long long>(bytes.size()));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex());
}

// The descriptor stays the caller's to close, on success and on failure. Reading starts at its
// current offset.
QByteArray readBoundedDescriptor(int fd, qint64 limit) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > limit)
        failVault("Cannot read bounded file");
    // The size is checked again by reading: a file that grows meanwhile is still bounded.
    QByteArray bytes(static_cast<qsizetype>(limit + 1), Qt::Uninitialized);
    qsizetype total = 0;
    while (total < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + total, static_cast<size_t>(bytes.size() - total));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            wipeBytes(bytes);
            failVault("Cannot read bounded file");
        }
        if (got == 0) break;
        total += got;
    }
    if (total > limit) {
        wipeBytes(bytes);
        failVault("Cannot read bounded file");
    }
    // Copies just the bytes read, so the large buffer can be wiped and released here while the
    // caller gets an array of the exact size.
    QByteArray result(bytes.constData(), total);
    wipeBytes(bytes);
    return result;
}

QByteArray readBoundedFile(const QString &path, qint64 limit) {
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking, so a pipe put in the file's place cannot hang the open.
    const int fd = name.isEmpty() ? -1 : ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) failVault("Cannot read bounded file");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    return readBoundedDescriptor(fd, limit);
}

// Creates each prefix in turn, so /a/b/c tries /a, then /a/b, then /a/b/c. Mode 0700 applies only
// to folders made here; existing ones keep their permissions.
bool makePrivateFolders(const QString &path) {
    if (path.isEmpty()) return false;
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString prefix;
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        prefix += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(prefix);
        if (::mkdir(name.constData(), 0700) == 0) continue;
        struct stat info {};
        // An existing name is accepted if it leads to a directory. stat follows links, so a link
        // to a folder is fine, while a regular file in the way ends the walk.
        if (errno != EEXIST || ::stat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    }
    return true;
}

void writePrivateFile(const QString &path, const QByteArray &bytes, bool replace) {
    const QByteArray target = QFile::encodeName(path);
    // This early test avoids needless staging. It cannot settle the matter, since the name may
    // appear later, so the commit below still uses a separate call for the non-replacing case.
    if (!replace && pathExists(target)) failVault("Destination exists");
    if (target.isEmpty()) failVault("Cannot save private file");

    const QFileInfo info(path);
    // Staged in the target's own folder because rename cannot move a file across file systems.
    StagedFile staged(QFile::encodeName(QDir(info.absolutePath()).filePath(QStringLiteral(".lyro-private-XXXXXX"))));
    // The order matters: the data is written, synced and closed before the target name points to
    // it, so a crash should not leave that name on a half-written file.
    if (!staged.open() || !writeAll(staged.handle(), bytes.constData(), bytes.size()) ||
        ::fsync(staged.handle()) != 0 || !staged.closeHandle())
        failVault("Cannot save private file");
    const bool committed = replace ? ::rename(staged.name().constData(), target.constData()) == 0
                                   : publishWithoutReplacing(QFile::decodeName(staged.name()), path);
    if (!committed) failVault("Cannot save private file");
    staged.markCommitted();
}

QJsonObject loadDeviceIdentity(bool create) {
    const QString path = deviceIdentityPath();
    const QByteArray name = QFile::encodeName(path);
    QByteArray text;
    WipeOnExit wipeText(text);
    // A missing file and an empty one both leave text empty. With create set, an empty file still
    // leads to the "Destination exists" failure below, so it is not overwritten.
    if (!name.isEmpty() && pathExists(name)) text = readBoundedFile(path, kIdentityFileLimit);
    // Stored content is returned as parsed, and new keys are not made when it does not parse; the
    // result is then an empty object.
    if (!text.isEmpty()) return QJsonDocument::fromJson(text).object();
    if (!create) failVault("Enroll this Tonewright installation first");

    QByteArray boxKey(crypto_box_PUBLICKEYBYTES, Qt::Uninitialized);
    QByteArray boxSecret(crypto_box_SECRETKEYBYTES, Qt::Uninitialized);
    QByteArray signKey(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized);
    QByteArray signSecret(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized);
    // These guards are set up before the keys are generated, so they also cover the exits by
    // exception further down.
    WipeOnExit wipeBox(boxSecret);
    WipeOnExit wipeSign(signSecret);
    if (sodium_init() < 0) failVault("Cryptography unavailable");
    crypto_box_keypair(reinterpret_cast<unsigned char *>(boxKey.data()),
                       reinterpret_cast<unsigned char *>(boxSecret.data()));
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(signKey.data()),
                        reinterpret_cast<unsigned char *>(signSecret.data()));

    QByteArray boxSecretText = boxSecret.toBase64(kBase64Url);
    QByteArray signSecretText = signSecret.toBase64(kBase64Url);
    WipeOnExit wipeBoxText(boxSecretText);
    WipeOnExit wipeSignText(signSecretText);
    // The id hashes the box key first and the signing key second; upload recomputes it in that
    // order, so the order must stay the same in both places.
    const QJsonObject identity{{QStringLiteral("id"), hexSha256(boxKey + signKey)},
                               {QStringLiteral("boxKey"), encodeBase64Url(boxKey)},
                               {QStringLiteral("boxSecret"), QString::fromLatin1(boxSecretText)},
                               {QStringLiteral("signKey"), encodeBase64Url(signKey)},
                               {QStringLiteral("signSecret"), QString::fromLatin1(signSecretText)}};
    text = QJsonDocument(identity).toJson(QJsonDocument::Compact);

    if (path.isEmpty() || !makePrivateFolders(QFileInfo(path).absolutePath()))
        failVault("Cannot create device directory");
    // Checked again after the folders exist, because key generation took place since the first
    // look.
    if (pathExists(name)) failVault("Destination exists");
    // Never replacing: an identity that appeared since the check above is kept, not overwritten.
    writePrivateFile(path, text, false);
    return identity;
}

// Returns null on any failure and leaves the error message to the caller. The file is opened for
// reading and writing because the archive is first written and then read back through the same
// handle.
std::unique_ptr<QFile> openUnlinkedTemporary() {
    const QByteArray folder = QFile::encodeName(QDir::tempPath());
    // With O_TMPFILE the path names only the folder; the file never gets an entry in it and
    // vanishes when the descriptor is closed.
    int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // No O_TMPFILE on this file system: create privately and unlink at once.
        QByteArray name = folder + "/.lyro-vault-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        // Unlinking removes the name only; the data stays usable through the open descriptor until
        // that is closed.
        if (fd >= 0) ::unlink(name.constData());
    }
    if (fd < 0) return nullptr;
    auto file = std::make_unique<QFile>();
    // AutoCloseHandle passes the descriptor to the QFile, which closes it from then on. If this
    // open fails the descriptor is still owned here and has to be closed by hand.
    if (!file->open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

} // namespace tonewright
