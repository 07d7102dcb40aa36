/*
 * Sends a packed session to the service as encrypted chunks and brings it back. An upload makes a
 * fresh stream key, seals it for the recipient, creates the session, pushes the chunks in order
 * and completes it, or aborts on failure. A download takes the description from the first reply,
 * opens the sealed key with the identity, decrypts the chunks in the same order into an unnamed
 * file and unpacks that only at the end. Both sides must build the same associated data for a
 * chunk, and the stream state ties each chunk to those before it.
 */
#include "vault/session_transfer.h"

#include "vault/session_archive.h"
#include "vault/vault_files.h"

#include <QDate>
#include <QFile>
#include <QJsonValue>

#include <malloc.h>
#include <sodium.h>

namespace tonewright {

namespace {

// A sealed box adds 48 bytes to the 32-byte stream key, which gives the 80 asserted below.
constexpr qsizetype kWrappedKeyBytes = crypto_box_SEALBYTES + crypto_secretstream_xchacha20poly1305_KEYBYTES;
constexpr qsizetype kHeaderBytes = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
static_assert(kWrappedKeyBytes == 80 && kHeaderBytes == 24);
// Encryption adds this many bytes to a chunk, so a shorter payload cannot be a message at all.
static_assert(crypto_secretstream_xchacha20poly1305_ABYTES == kMinChunkCiphertextBytes);

// data() detaches a shared array, so libsodium writes into this array's own memory and not into a
// copy held elsewhere.
unsigned char *bytes(QByteArray &array) { return reinterpret_cast<unsigned char *>(array.data()); }
const unsigned char *bytes(const QByteArray &array) { return reinterpret_cast<const unsigned char *>(array.constData()); }

// The stream state holds the key schedule: wiped when the transfer ends, however it ends.
struct StreamState {
    crypto_secretstream_xchacha20poly1305_state state{};
    StreamState() = default;
    StreamState(const StreamState &) = delete;
    StreamState &operator=(const StreamState &) = delete;
    ~StreamState() { sodium_memzero(&state, sizeof state); }
};

// Rounds up: exactly kSessionChunkBytes give 1 chunk, one byte more gives 2, and 0 bytes give 0.
qint64 chunkCount(qint64 archiveBytes) { return (archiveBytes + kSessionChunkBytes - 1) / kSessionChunkBytes; }

// sodium_init returns 1 when the library is already set up, so calling this for each transfer is
// fine; only a negative result is a failure.
void requireCryptography() {
    if (sodium_init() < 0) failVault("Cryptography unavailable");
}

// Reads exactly `size` bytes; a short archive cannot be encrypted as asked.
void readChunk(QFile &archive, QByteArray &buffer, qint64 size) {
    // A read may return less than asked. 0 before `size` is reached means that the archive ended
    // early.
    for (qint64 done = 0; done < size;) {
        const qint64 got = archive.read(buffer.data() + done, size - done);
        if (got <= 0) failVault("Cannot encrypt session chunk");
        done += got;
    }
}

// Encrypts and sends the archive from its current position, then asks the service to complete the
// session. `stream` moves on with each push, so a chunk cannot be skipped or encrypted again out
// of turn.
void sendChunks(const VaultSender &send, QFile &archive, StreamState &stream, const QString &sessionId,
                const QString &kind, const QString &venueId, const QString &sessionDate, qint64 archiveBytes) {
    const qint64 chunks = chunkCount(archiveBytes);
    QByteArray plain(kSessionChunkBytes, Qt::Uninitialized);
    // Wiped on an exception as well, because the buffer holds unencrypted session content. The
    // cipher buffer needs no wiping.
    WipeOnExit wipePlain(plain);
    QByteArray cipher(kMaxChunkCiphertextBytes, Qt::Uninitialized);
    for (qint64 index = 0; index < chunks; ++index) {
        // Full chunks until the last one, which takes the remainder: with chunk size C and 2C + 5
        // bytes, index 2 gets 5.
        const qint64 size = std::min(kSessionChunkBytes, archiveBytes - index * kSessionChunkBytes);
        readChunk(archive, plain, size);
        const QByteArray data = sessionChunkData(sessionId, kind, venueId, sessionDate, index, chunks);
        // The final tag marks the true end of the stream; downloadSession refuses it on an earlier
        // chunk and requires it on the last.
        const unsigned char tag = index + 1 == chunks ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                                       : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
        unsigned long long cipherBytes = 0;
        if (crypto_secretstream_xchacha20poly1305_push(&stream.state, bytes(cipher), &cipherBytes, bytes(plain),
                                                       static_cast<unsigned long long>(size), bytes(data),
                                                       static_cast<unsigned long long>(data.size()), tag) != 0)
            failVault("Cannot encrypt session chunk");
        // fromRawData wraps the first cipherBytes of `cipher` without copying. The next round
        // overwrites that buffer, so the view must not be kept beyond this statement.
        send(QJsonObject{{QStringLiteral("action"), QStringLiteral("chunk")},
                         {QStringLiteral("sessionId"), sessionId},
                         {QStringLiteral("index"), index},
                         {QStringLiteral("payload"),
                          encodeBase64Url(QByteArray::fromRawData(cipher.constData(),
                                                                  static_cast<qsizetype>(cipherBytes)))}},
             false);
    }
    // Sent only after the last chunk went through; if this request fails, uploadSession aborts the
    // session as it does for a failed chunk.
    send(QJsonObject{{QStringLiteral("action"), QStringLiteral("complete")}, {QStringLiteral("sessionId"), sessionId}},
         false);
}

// A missing venue reads as an empty string and fails the length test; a missing or impossible date
// parses to an invalid QDate.
bool validVenueAndDate(const QJsonObject &reply) {
    return reply.value(QStringLiteral("venueId")).toString().size() == 32 &&
           QDate::fromString(reply.value(QStringLiteral("sessionDate")).toString(), Qt::ISODate).isValid();
}

// Every reply repeats the session's description; any difference means another session.
bool describesSameSession(const QJsonObject &first, const QJsonObject &reply, const QByteArray &wrappedKey,
                          const QByteArray &header) {
    // A missing number reads as 0, which cannot match: downloadSession has already required both
    // values of the first reply to be at least 1.
    for (const char *member : {"chunks", "bytes"})
        if (reply.value(QLatin1String(member)).toInteger(0) != first.value(QLatin1String(member)).toInteger(0))
            return false;
    for (const char *member : {"kind", "venueId", "sessionDate"})
        if (reply.value(QLatin1String(member)).toString() != first.value(QLatin1String(member)).toString())
            return false;
    // No fixed length is asked for here, since comparing with the first reply's bytes settles the
    // length too.
    return decodeBase64Url(reply.value(QStringLiteral("wrappedKey")).toString(), -1) == wrappedKey &&
           decodeBase64Url(reply.value(QStringLiteral("header")).toString(), -1) == header;
}

} // namespace

// The settings hold for the whole process. Neither transfer function makes this call, so the
// program has to.
void keepChunkMemory() {
    // Every chunk passes through a few megabyte-sized buffers (base64 text, JSON).
    // Above the default threshold glibc maps and unmaps each one, and faulting in
    // fresh pages costs more than encrypting them (20 to 50 ms a chunk in a
    // virtual machine). Kept on the heap, they are reused; the peak stays the same.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    // Setting the other threshold alone is not enough: free would still hand the top of the heap
    // back to the kernel, and the next chunk would fault it in again.
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
}

// Associated data of one chunk, authenticated but not sent: session S, kind history, venue V, date
// D, first of 3 chunks gives "S:history:V:D:0:3". Changing the order or format makes existing
// sessions undecryptable.
QByteArray sessionChunkData(const QString &sessionId, const QString &kind, const QString &venueId,
                            const QString &sessionDate, qint64 index, qint64 chunks) {
    return QStringList{sessionId, kind, venueId, sessionDate, QString::number(index), QString::number(chunks)}
        .join(QLatin1Char(':'))
        .toUtf8();
}

// The archive must stand at its first byte, as writeSessionArchive leaves it; nothing here seeks.
QString uploadSession(const VaultSender &send, QFile &archive, const QByteArray &recipientBoxKey,
                      const QString &kind, const QString &venueId, const QString &sessionDate) {
    requireCryptography();
    // Taken once, because the chunk count derived from it goes into the create request and into
    // each chunk's associated data.
    const qint64 archiveBytes = archive.size();

    QByteArray key(crypto_secretstream_xchacha20poly1305_KEYBYTES, Qt::Uninitialized);
    WipeOnExit wipeKey(key);
    crypto_secretstream_xchacha20poly1305_keygen(bytes(key));
    QByteArray wrappedKey(kWrappedKeyBytes, Qt::Uninitialized);
    // The size is tested first because crypto_box_seal gets only a pointer and reads a full public
    // key from it.
    if (recipientBoxKey.size() != crypto_box_PUBLICKEYBYTES ||
        crypto_box_seal(bytes(wrappedKey), bytes(key), static_cast<unsigned long long>(key.size()),
                        bytes(recipientBoxKey)) != 0)
        failVault("Cannot wrap session key");
    StreamState stream;
    QByteArray header(kHeaderBytes, Qt::Uninitialized);
    if (crypto_secretstream_xchacha20poly1305_init_push(&stream.state, bytes(header), bytes(key)) != 0)
        failVault("Cannot initialize session encryption");
    // The stream state now holds what encryption needs, so the key need not stay in memory during
    // the upload; wipeKey covers the failures before this point.
    wipeBytes(key);

    // Has to precede the chunks, whose associated data contains the session id from this reply. A
    // failure here sends no abort, as there is no id yet.
    const QJsonObject created = send(QJsonObject{{QStringLiteral("action"), QStringLiteral("create")},
                                                 {QStringLiteral("venueId"), venueId},
                                                 {QStringLiteral("sessionDate"), sessionDate},
                                                 {QStringLiteral("bytes"), archiveBytes},
                                                 {QStringLiteral("chunks"), chunkCount(archiveBytes)},
                                                 {QStringLiteral("kind"), kind},
                                                 {QStringLiteral("wrappedKey"), encodeBase64Url(wrappedKey)},
                                                 {QStringLiteral("header"), encodeBase64Url(header)}},
                                     false);
    const QString sessionId = created.value(QStringLiteral("sessionId")).toString();
    try {
        sendChunks(send, archive, stream, sessionId, kind, venueId, sessionDate, archiveBytes);
    } catch (...) {
        // The service learns the session is dead; the first failure is what the user sees.
        try {
            send(QJsonObject{{QStringLiteral("action"), QStringLiteral("abort")},
                             {QStringLiteral("sessionId"), sessionId}},
                 false);
        } catch (...) {
        }
        // The inner handler has ended, so this rethrows the original exception and not one from
        // the abort request.
        throw;
    }
    return sessionId;
}

void downloadSession(const VaultSender &send, const QJsonObject &identity, const QString &sessionId,
                     const QString &destination) {
    requireCryptography();
    const auto request = [&](qint64 index) {
        return send(QJsonObject{{QStringLiteral("action"), QStringLiteral("download")},
                                {QStringLiteral("sessionId"), sessionId},
                                {QStringLiteral("index"), index}},
                    true);
    };
    // Serves twice, as the description that later replies are compared with and as the carrier of
    // chunk 0, which is not requested again.
    const QJsonObject first = request(0);
    const qint64 chunks = first.value(QStringLiteral("chunks")).toInteger(0);
    const qint64 archiveBytes = first.value(QStringLiteral("bytes")).toInteger(0);
    // The count must follow from the size, so the two numbers cannot contradict each other and the
    // size limit also bounds the number of requests.
    if (archiveBytes < 1 || archiveBytes > kMaxSessionArchiveBytes || chunks != chunkCount(archiveBytes))
        failVault("Invalid session bounds");
    if (!validVenueAndDate(first)) failVault("Invalid venue/session date");
    const QString kind = first.value(QStringLiteral("kind")).toString();
    if (kind != QLatin1String("history") && kind != QLatin1String("recording")) failVault("Unknown session kind");

    const QByteArray wrappedKey = decodeBase64Url(first.value(QStringLiteral("wrappedKey")).toString(), kWrappedKeyBytes);
    const QByteArray header = decodeBase64Url(first.value(QStringLiteral("header")).toString(), kHeaderBytes);
    const QByteArray boxKey = decodeBase64Url(identity.value(QStringLiteral("boxKey")).toString(), kBoxKeyBytes);
    // Not const, unlike the public key, so that it can be wiped in place.
    QByteArray boxSecret = decodeBase64Url(identity.value(QStringLiteral("boxSecret")).toString(), kBoxKeyBytes);
    WipeOnExit wipeSecret(boxSecret);
    QByteArray key(crypto_secretstream_xchacha20poly1305_KEYBYTES, Qt::Uninitialized);
    WipeOnExit wipeKey(key);
    // Opening a sealed box takes the public key as well as the secret one; a box made for another
    // recipient or altered on the way fails here.
    if (crypto_box_seal_open(bytes(key), bytes(wrappedKey), static_cast<unsigned long long>(wrappedKey.size()),
                             bytes(boxKey), bytes(boxSecret)) != 0)
        failVault("Session key authentication failed");
    // Wiped as soon as the session key is out, before the long loop of requests; wipeSecret covers
    // the failure exits above.
    wipeBytes(boxSecret);
    StreamState stream;
    if (crypto_secretstream_xchacha20poly1305_init_pull(&stream.state, bytes(header), bytes(key)) != 0)
        failVault("Cannot initialize decryption");
    wipeBytes(key);

    // Unnamed, so the decrypted archive never outlives this process.
    const std::unique_ptr<QFile> staged = openUnlinkedTemporary();
    if (!staged) failVault("Cannot stage download");

    QByteArray plain(kSessionChunkBytes, Qt::Uninitialized);
    WipeOnExit wipePlain(plain);
    qint64 written = 0;
    for (qint64 index = 0; index < chunks; ++index) {
        const QJsonObject reply = index == 0 ? first : request(index);
        if (index > 0 && !describesSameSession(first, reply, wrappedKey, header))
            failVault("Session changed during download");
        const QByteArray payload = decodeBase64Url(reply.value(QStringLiteral("payload")).toString(), -1);
        // The upper bound must hold before decryption: pull writes the payload size less the
        // overhead into `plain`, which has room for kSessionChunkBytes.
        if (payload.size() < kMinChunkCiphertextBytes || payload.size() > kMaxChunkCiphertextBytes)
            failVault("Invalid ciphertext bounds");

        // Built from the requested id and the first reply, so a chunk from another session or
        // position fails authentication even if its reply looks right.
        const QByteArray data = sessionChunkData(sessionId, kind, first.value(QStringLiteral("venueId")).toString(),
                                                 first.value(QStringLiteral("sessionDate")).toString(), index, chunks);
        // An early final tag would mean that the stream ends before the announced count, a missing
        // one at the end that it was cut short.
        const unsigned char expectedTag = index + 1 == chunks ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                                               : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
        unsigned long long plainBytes = 0;
        unsigned char tag = 0;
        // `tag` is set by the pull, so it is compared only after that succeeded. Each pull
        // advances the state, so the chunks must arrive in upload order.
        if (crypto_secretstream_xchacha20poly1305_pull(&stream.state, bytes(plain), &plainBytes, &tag, bytes(payload),
                                                       static_cast<unsigned long long>(payload.size()), bytes(data),
                                                       static_cast<unsigned long long>(data.size())) != 0 ||
            tag != expectedTag)
            failVault("Session authentication failed");
        const auto size = static_cast<qint64>(plainBytes);
        // Tested before the write, so the staged file does not grow beyond the announced size.
        if (written + size > archiveBytes || staged->write(plain.constData(), size) != size)
            failVault("Download write failed");
        // Clears the part just used, so decrypted content does not linger while the next request
        // waits.
        sodium_memzero(plain.data(), static_cast<size_t>(size));
        written += size;
    }
    // The tags prove the number of chunks but not their total length, which is compared here.
    if (written != archiveBytes) failVault("Session truncated");
    if (!staged->flush()) failVault("Download write failed");
    // Reached only after the last chunk was authenticated, so a failed transfer leaves nothing at
    // the destination.
    extractSessionArchive(*staged, destination);
}

} // namespace tonewright
