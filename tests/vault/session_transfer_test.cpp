// The encrypted transfer against a vault held in memory, judged by PyNaCl.
#include "vault/session_transfer.h"

#include "vault/session_archive.h"
#include "vault/vault_files.h"
#include "vault_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>

#include <map>

namespace {

using tonewright::downloadSession;
using tonewright::encodeBase64Url;
using tonewright::uploadSession;
using vaulttest::entriesOf;
using vaulttest::readAll;
using vaulttest::sentenceOf;
using vaulttest::writeBytes;

// Sends archives through uploadSession and downloadSession with MemoryVault in place of a network,
// and checks results, error sentences, request order and leftovers. Uploads fill the vault's
// sessions, and downloads serve them back through the failing and tamper hooks. craftSession
// encrypts streams with libsodium directly, and a peer process makes sessions of its own; both
// enter through importSession. Each test starts with an empty vault. The expected sizes rest on 1
// MiB chunks, 17 bytes of cipher overhead per chunk and 48 bytes of archive framing around
// report.txt.
const QString kVenue = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kDate = QStringLiteral("2026-03-14");
// The tests expect this text unchanged from uploadSession and downloadSession, so a failed request
// must reach the caller with its own sentence.
const char *const kRequestFailed = "Vault request failed (test)";

// A vault that keeps what it is sent: one session per "create", chunks by index.
class MemoryVault {
public:
    struct Session {
        QJsonObject description; // everything a download reply repeats
        QStringList payloads;
    };

    // Keyed by session id. An aborted session stays here, since handle does no more for an abort
    // than log it.
    std::map<QString, Session> sessions;
    // One entry per request in order of arrival, such as "create", "chunk 2", "download 0 signed"
    // or "abort session-1". Tests compare the whole list, so an extra request fails them as much
    // as a missing one.
    QStringList log;
    // Requests for which this returns true fail as a network failure would.
    std::function<bool(const QJsonObject &body)> failing = [](const QJsonObject &) { return false; };
    // Lets a test change a download reply before it is served.
    std::function<void(QJsonObject &reply, qint64 index)> tamper = [](QJsonObject &, qint64) {};

    // The function points back at this vault, which must outlive it. The hooks are looked up on
    // each request, so changing them also affects senders already handed out.
    tonewright::VaultSender sender() {
        return [this](const QJsonObject &body, bool sign) { return handle(body, sign); };
    }

    // The session as PyNaCl's side reads and writes it.
    QJsonObject exportSession(const QString &id) const {
        // For an unknown id, at throws instead of adding an empty session.
        QJsonObject out = sessions.at(id).description;
        out.insert(QStringLiteral("sessionId"), id);
        out.insert(QStringLiteral("payloads"), QJsonArray::fromStringList(sessions.at(id).payloads));
        return out;
    }

    // Reverses exportSession. The payload list is taken out of the description because download
    // replies are copied from it and would otherwise carry all chunks at once. A session with the
    // same id is replaced.
    void importSession(const QJsonObject &session) {
        Session stored;
        stored.payloads = session.value(QStringLiteral("payloads")).toVariant().toStringList();
        stored.description = session;
        stored.description.remove(QStringLiteral("payloads"));
        stored.description.remove(QStringLiteral("sessionId"));
        sessions[session.value(QStringLiteral("sessionId")).toString()] = stored;
    }

private:
    // Logs first, then asks failing, then acts, so a refused request shows in the log but leaves
    // the sessions untouched.
    QJsonObject handle(const QJsonObject &body, bool sign) {
        const QString action = body.value(QStringLiteral("action")).toString();
        const QString id = body.value(QStringLiteral("sessionId")).toString();
        QString entry = action;
        if (body.contains(QStringLiteral("index"))) entry += QLatin1Char(' ') + QString::number(body.value(QStringLiteral("index")).toInteger());
        if (action == QLatin1String("abort")) entry += QLatin1Char(' ') + id;
        if (sign) entry += QStringLiteral(" signed");
        log << entry;
        if (failing(body)) throw tonewright::VaultError(QString::fromLatin1(kRequestFailed));

        if (action == QLatin1String("create")) {
            // Ids count the sessions already stored, so an empty vault gives session-1, a name the
            // tests rely on.
            const QString made = QStringLiteral("session-%1").arg(sessions.size() + 1);
            Session &session = sessions[made];
            session.description = body;
            session.description.remove(QStringLiteral("action"));
            return {{QStringLiteral("sessionId"), made}};
        }
        if (action == QLatin1String("chunk")) {
            QStringList &payloads = sessions.at(id).payloads;
            // Chunks must arrive in order, without gaps or repeats: with two payloads stored, the
            // next index has to be 2.
            EXPECT_EQ(body.value(QStringLiteral("index")).toInteger(), payloads.size());
            payloads << body.value(QStringLiteral("payload")).toString();
        }
        if (action == QLatin1String("download")) {
            const Session &session = sessions.at(id);
            const qint64 index = body.value(QStringLiteral("index")).toInteger();
            QJsonObject reply = session.description;
            // An index past the end gives an empty payload here, where operator[] would be out of
            // range.
            reply.insert(QStringLiteral("payload"), session.payloads.value(index));
            // The hook changes a copy, so the stored session stays intact for the next download.
            tamper(reply, index);
            return reply;
        }
        // A chunk, complete or abort is answered with an empty object; create is what hands out
        // the session id.
        return {};
    }
};

// The public key that session keys are sealed to, as 32 raw bytes from its base64url text.
QByteArray boxKeyOf(const QJsonObject &identity) {
    return tonewright::decodeBase64Url(identity.value(QStringLiteral("boxKey")).toString(), 32);
}

// A session made here with libsodium directly, for streams our uploader never writes.
struct Crafted {
    QByteArray archive;
    std::vector<std::pair<qint64, unsigned char>> chunks; // plaintext size and tag of each chunk
    qint64 announcedBytes = -1;                           // -1: the archive's size
};

// Pushes the recipe's chunks through one secret stream in order and returns the object
// importSession takes. The chunk sizes must not add up to more than the archive holds, since the
// plaintext is read straight from its memory.
QJsonObject craftSession(const Crafted &recipe, const QString &id, const QByteArray &boxKey) {
    unsigned char key[crypto_secretstream_xchacha20poly1305_KEYBYTES];
    crypto_secretstream_xchacha20poly1305_keygen(key);
    crypto_secretstream_xchacha20poly1305_state state;
    QByteArray header(crypto_secretstream_xchacha20poly1305_HEADERBYTES, '\0');
    crypto_secretstream_xchacha20poly1305_init_push(&state, reinterpret_cast<unsigned char *>(header.data()), key);
    // A sealed box adds 48 bytes to what it holds, so the 32-byte key becomes 80.
    QByteArray wrapped(80, '\0');
    crypto_box_seal(reinterpret_cast<unsigned char *>(wrapped.data()), key, sizeof key,
                    reinterpret_cast<const unsigned char *>(boxKey.constData()));
    // Announcing a size other than the archive's lets a case send more data than the session
    // claims to have.
    const qint64 bytes = recipe.announcedBytes < 0 ? recipe.archive.size() : recipe.announcedBytes;
    const auto count = static_cast<qint64>(recipe.chunks.size());
    QJsonArray payloads;
    qint64 offset = 0;
    for (qint64 i = 0; i < count; ++i) {
        const auto [size, tag] = recipe.chunks[static_cast<size_t>(i)];
        // Binds the chunk to its session id, kind, venue, date, index and chunk count. The
        // receiver must arrive at the same data, or the chunk does not authenticate.
        const QByteArray data = tonewright::sessionChunkData(id, QStringLiteral("history"), kVenue, kDate, i, count);
        QByteArray cipher(size + 17, '\0');
        crypto_secretstream_xchacha20poly1305_push(
            &state, reinterpret_cast<unsigned char *>(cipher.data()), nullptr,
            reinterpret_cast<const unsigned char *>(recipe.archive.constData() + offset),
            static_cast<unsigned long long>(size), reinterpret_cast<const unsigned char *>(data.constData()),
            static_cast<unsigned long long>(data.size()), tag);
        // A chunk of size 0 still yields 17 bytes of cipher but leaves the offset where it was.
        offset += size;
        payloads.append(encodeBase64Url(cipher));
    }
    return {{QStringLiteral("sessionId"), id},          {QStringLiteral("kind"), QStringLiteral("history")},
            {QStringLiteral("venueId"), kVenue},        {QStringLiteral("sessionDate"), kDate},
            {QStringLiteral("bytes"), bytes},           {QStringLiteral("chunks"), count},
            {QStringLiteral("header"), encodeBase64Url(header)},
            {QStringLiteral("wrappedKey"), encodeBase64Url(wrapped)},
            {QStringLiteral("payloads"), payloads}};
}

class VaultTransfer : public vaulttest::VaultFolder {
protected:
    void SetUp() override {
        VaultFolder::SetUp();
        // The peer process is given the identity's file through deviceIdentityPath(), so both
        // sides work with the same keys.
        identity_ = tonewright::loadDeviceIdentity(true);
    }

    // A history archive of exactly `bytes` bytes, packed by our writer.
    std::unique_ptr<QFile> archiveOf(qint64 bytes, QByteArray *content = nullptr) {
        const qint64 overhead = 22 + 4 + 10 + 8 + 4; // magic, "report.txt" record header, end marker
        // The framing takes 48 bytes, so bytes must not be less than that. Asking for 100 gives a
        // body of 52.
        QByteArray body(bytes - overhead, Qt::Uninitialized);
        randombytes_buf(body.data(), static_cast<size_t>(body.size()));
        // Each call writes the same report.txt, so a second archive replaces the first one's
        // source file in the work folder.
        EXPECT_TRUE(writeBytes(work(QStringLiteral("report.txt")), body));
        if (content) *content = body;
        auto archive = tonewright::openUnlinkedTemporary();
        EXPECT_TRUE(archive);
        tonewright::writeSessionArchive(work(QStringLiteral("report.txt")), *archive, QStringLiteral("history"));
        // Guards the arithmetic above: if the framing changed size, the chunk boundaries the tests
        // count on would shift.
        EXPECT_EQ(archive->size(), bytes);
        return archive;
    }

    // An empty sentence means nothing was thrown. After a failure the expectation is reported and
    // the returned id is empty.
    QString upload(QFile &archive) {
        QString id;
        EXPECT_EQ(sentenceOf([&] {
                      id = uploadSession(vault_.sender(), archive, boxKeyOf(identity_), QStringLiteral("history"),
                                         kVenue, kDate);
                  }),
                  "");
        return id;
    }

    // Hands back the error sentence, or an empty string on success, so a test can expect either.
    std::string download(const QString &id, const QString &destination) {
        return sentenceOf([&] { downloadSession(vault_.sender(), identity_, id, destination); });
    }

    // Nothing of a failed download may stay: no destination, staging folder or temporary.
    void expectNothingLeft() {
        // The list must match exactly, so a test has to put report.txt in the work folder before
        // it calls this.
        EXPECT_EQ(entriesOf(work()), QStringList{QStringLiteral("report.txt")});
        EXPECT_EQ(entriesOf(tmp()), QStringList());
    }

    QJsonObject identity_;
    MemoryVault vault_;
};

TEST_F(VaultTransfer, NaclOpensOurUpload) {
    QByteArray content;
    // Two full chunks and a third of 1000 bytes.
    const auto archive = archiveOf(2 * 1048576 + 1000, &content);
    const QByteArray archiveBytes = archive->readAll();
    // readAll left the file at its end, and the upload has to start from the first byte.
    ASSERT_TRUE(archive->seek(0));
    const QString id = upload(*archive);
    ASSERT_EQ(id, QStringLiteral("session-1"));

    ASSERT_TRUE(writeBytes(work(QStringLiteral("session.json")),
                           QJsonDocument(vault_.exportSession(id)).toJson(QJsonDocument::Compact)));
    // The peer unwraps the session key with this device's identity and writes out the plain
    // archive, which must then equal ours byte for byte.
    const auto opened = vaulttest::runPeer({"open-upload", work(QStringLiteral("session.json")).toStdString(),
                                            tonewright::deviceIdentityPath().toStdString(),
                                            work(QStringLiteral("opened")).toStdString()});
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_EQ(opened.out, "opened 3 chunks\n");
    EXPECT_EQ(readAll(work(QStringLiteral("opened"))), archiveBytes);
    // Upload requests go out unsigned, and complete follows the last chunk.
    EXPECT_EQ(vault_.log, (QStringList{QStringLiteral("create"), QStringLiteral("chunk 0"), QStringLiteral("chunk 1"),
                                       QStringLiteral("chunk 2"), QStringLiteral("complete")}));
    // The upload's plaintext never had a name.
    EXPECT_EQ(entriesOf(tmp()), QStringList());
}

TEST_F(VaultTransfer, WeOpenNaclSession) {
    const QString source = work(QStringLiteral("take"));
    ASSERT_TRUE(QDir().mkpath(source + QStringLiteral("/a/b")));
    ASSERT_TRUE(writeBytes(source + QStringLiteral("/.hidden"), "h"));
    // Longer than a chunk, so its content runs across a chunk boundary and the archive needs a
    // second one.
    ASSERT_TRUE(writeBytes(source + QStringLiteral("/a/b/big.bin"), QByteArray(1048576 + 7, 'b')));
    ASSERT_TRUE(writeBytes(source + QStringLiteral("/empty"), ""));
    const auto packed = vaulttest::runPeer({"archive-write", source.toStdString(), work(QStringLiteral("py.archive")).toStdString()});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const QJsonObject meta{{QStringLiteral("sessionId"), QStringLiteral("from-python")},
                           {QStringLiteral("kind"), QStringLiteral("recording")},
                           {QStringLiteral("venueId"), kVenue},
                           {QStringLiteral("sessionDate"), kDate}};
    // The peer encrypts its archive for this device, takes the metadata as JSON and writes a
    // session in the form importSession reads.
    const auto pushed = vaulttest::runPeer({"push-session", work(QStringLiteral("py.archive")).toStdString(),
                                            tonewright::deviceIdentityPath().toStdString(),
                                            QJsonDocument(meta).toJson(QJsonDocument::Compact).toStdString(),
                                            work(QStringLiteral("py.session")).toStdString()});
    ASSERT_EQ(pushed.exitCode, 0) << pushed.err;
    vault_.importSession(QJsonDocument::fromJson(readAll(work(QStringLiteral("py.session")))).object());

    EXPECT_EQ(download(QStringLiteral("from-python"), work(QStringLiteral("out"))), "");
    // Comparing whole trees means the hidden, nested and empty files must come through as well as
    // the large one.
    const auto diff = vaulttest::diffTrees(source, work(QStringLiteral("out")));
    EXPECT_EQ(diff.exitCode, 0) << diff.out;
    // Two chunks take two requests, and these are signed, unlike the upload's.
    EXPECT_EQ(vault_.log, (QStringList{QStringLiteral("download 0 signed"), QStringLiteral("download 1 signed")}));
    EXPECT_EQ(entriesOf(tmp()), QStringList());
}

TEST_F(VaultTransfer, ChunkBoundaries) {
    struct Case {
        qint64 bytes;
        std::vector<qsizetype> ciphertexts;
    };
    // Each ciphertext is its plaintext plus 17: 100 gives 117, and 1048577 splits into 1048576 +
    // 1, giving 1048593 and 18. Exactly 3 MiB makes three chunks, with no empty one after them.
    const std::vector<Case> cases = {
        {100, {117}},
        {1048576, {1048593}},
        {1048577, {1048593, 18}},
        {3 * 1048576, {1048593, 1048593, 1048593}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        QByteArray content;
        const auto archive = archiveOf(c.bytes, &content);
        const QString id = upload(*archive);
        const MemoryVault::Session &stored = vault_.sessions.at(id);
        EXPECT_EQ(stored.description.value(QStringLiteral("bytes")).toInteger(), c.bytes);
        EXPECT_EQ(stored.description.value(QStringLiteral("chunks")).toInteger(), qint64(c.ciphertexts.size()));
        std::vector<qsizetype> sizes;
        // The sizes are what is being measured, so -1 is passed in place of an expected length.
        for (const QString &payload : stored.payloads) sizes.push_back(tonewright::decodeBase64Url(payload, -1).size());
        EXPECT_EQ(sizes, c.ciphertexts);

        const QString out = work(QStringLiteral("out-") + id);
        EXPECT_EQ(download(id, out), "");
        EXPECT_EQ(readAll(out + QStringLiteral("/report.txt")), content);
    }
}

TEST_F(VaultTransfer, TamperedDownloadsLeaveNothing) {
    QByteArray content;
    const auto archive = archiveOf(2 * 1048576 + 10, &content);
    const QString id = upload(*archive);
    // Has the same size, kind, venue and date as the first session, so its chunks fit in every
    // outward respect and must be told apart by authentication.
    const auto otherArchive = archiveOf(2 * 1048576 + 10);
    const QString other = upload(*otherArchive);
    QFile::remove(work(QStringLiteral("report.txt")));
    // expectNothingLeft looks for this file. Its short content also differs from what a download
    // would bring, and the successful one at the end goes to its own folder.
    ASSERT_TRUE(writeBytes(work(QStringLiteral("report.txt")), "kept"));
    const MemoryVault::Session original = vault_.sessions.at(id);
    const QString otherChunk = vault_.sessions.at(other).payloads[1];

    using Tamper = std::function<void(QJsonObject &, qint64)>;
    // Builds a hook that overwrites one member in replies from index `from` onwards. With 0 all
    // replies agree on the wrong value, so the value itself must be refused; with 1 or 2 the
    // earlier replies are unchanged, so the difference between replies counts.
    const auto set = [](const char *member, QJsonValue value, qint64 from = 0) -> Tamper {
        return [=](QJsonObject &reply, qint64 index) {
            if (index >= from) reply.insert(QLatin1String(member), value);
        };
    };
    // A key sealed to a device that is not this one.
    unsigned char strangerKey[32], strangerSecret[32], sessionKey[32];
    crypto_box_keypair(strangerKey, strangerSecret);
    randombytes_buf(sessionKey, sizeof sessionKey);
    QByteArray strangerWrapped(80, '\0');
    crypto_box_seal(reinterpret_cast<unsigned char *>(strangerWrapped.data()), sessionKey, 32, strangerKey);

    struct Case {
        const char *name;
        Tamper tamper;
        const char *sentence;
    };
    // The true session has 2097162 bytes in 3 chunks, so 2 chunks cannot hold it. 536870913 is one
    // byte over 512 MiB, and 513 is one chunk over 512. A payload of 16 bytes is shorter than the
    // 17 that even an empty chunk takes.
    const std::vector<Case> cases = {
        {"0 bytes", set("bytes", 0), "Invalid session bounds"},
        {"536,870,913 bytes", set("bytes", 536870913), "Invalid session bounds"},
        {"513 chunks", set("chunks", 513), "Invalid session bounds"},
        {"a chunk too few", set("chunks", 2), "Invalid session bounds"},
        {"bytes as text", set("bytes", QStringLiteral("2097162")), "Invalid session bounds"},
        {"short venue", set("venueId", kVenue.left(31)), "Invalid venue/session date"},
        {"no such date", set("sessionDate", QStringLiteral("2026-02-30")), "Invalid venue/session date"},
        {"other kind", set("kind", QStringLiteral("mixtape")), "Unknown session kind"},
        {"key for another device", set("wrappedKey", encodeBase64Url(strangerWrapped)),
         "Session key authentication failed"},
        {"short key", set("wrappedKey", encodeBase64Url(strangerWrapped.left(79))), "Invalid encoded data"},
        {"header changed later", set("header", encodeBase64Url(QByteArray(24, 'h')), 1),
         "Session changed during download"},
        {"bytes changed later", set("bytes", 2 * 1048576 + 11, 2), "Session changed during download"},
        {"date changed later", set("sessionDate", QStringLiteral("2026-03-15"), 1), "Session changed during download"},
        {"swapped chunks",
         [&](QJsonObject &reply, qint64 index) {
             // Index 0 gets payload 1 and index 1 gets payload 0. Both are genuine chunks of this
             // session, so their order alone is wrong.
             if (index < 2) reply.insert(QStringLiteral("payload"), original.payloads[1 - index]);
         },
         "Session authentication failed"},
        {"another session's chunk", set("payload", otherChunk, 1), "Session authentication failed"},
        {"16-byte payload", set("payload", encodeBase64Url(QByteArray(16, 'p')), 1), "Invalid ciphertext bounds"},
        {"padded payload", set("payload", original.payloads[0] + QStringLiteral("=="), 0), "Invalid encoded data"},
        {"failing chunk request", {}, kRequestFailed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Calling an empty std::function throws bad_function_call, so the case without a hook gets
        // one that does nothing.
        vault_.tamper = c.tamper ? c.tamper : [](QJsonObject &, qint64) {};
        vault_.failing = [&](const QJsonObject &body) {
            // Index 2 is the last of three chunks, so two have already been served when the
            // request fails.
            return !c.tamper && body.value(QStringLiteral("index")).toInteger() == 2;
        };
        EXPECT_EQ(download(id, work(QStringLiteral("out"))), c.sentence);
        expectNothingLeft();
    }
    vault_.tamper = [](QJsonObject &, qint64) {};
    // The old hook refers to the loop's case, which no longer exists here, so it must be replaced
    // before the next request. The same session then downloads whole, which shows that the changes
    // caused the refusals.
    vault_.failing = [](const QJsonObject &) { return false; };
    EXPECT_EQ(download(id, work(QStringLiteral("out"))), "");
    EXPECT_EQ(readAll(work(QStringLiteral("out/report.txt"))), content);
}

TEST_F(VaultTransfer, StreamsOnlyOurUploaderWouldNeverWrite) {
    constexpr unsigned char kMessage = crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
    constexpr unsigned char kFinal = crypto_secretstream_xchacha20poly1305_TAG_FINAL;
    constexpr qint64 kChunk = 1048576;
    ASSERT_TRUE(writeBytes(work(QStringLiteral("report.txt")), "kept"));
    const QString archivePath = work(QStringLiteral("report.txt"));
    auto archive = tonewright::openUnlinkedTemporary();
    // A whole archive of 1 MiB + 1 byte, so the boundaries fall where the tests want them.
    tonewright::writeSessionArchive(archivePath, *archive, QStringLiteral("history"));
    // Four bytes of content make this archive 52 bytes long.
    QByteArray small = archive->readAll();
    // Keeps the first 36 bytes of the small archive, up to the end of the name, then adds 8 bytes
    // for the size, the content and a zero end marker: 36 + 8 + 1048529 + 4 = 1048577.
    QByteArray big = small.left(22 + 4 + 10) + QByteArray(8, '\0') + QByteArray(kChunk - 22 - 4 - 10 - 8 - 4 + 1, 'z') +
                     QByteArray(4, '\0');
    // Puts the content size, 1048529, in big-endian order over the 8 zero bytes at offset 36.
    // Without it the record would announce no content.
    qToBigEndian<qint64>(big.size() - 22 - 4 - 10 - 8 - 4, big.data() + 22 + 4 + 10);
    ASSERT_EQ(big.size(), kChunk + 1);

    struct Case {
        const char *name;
        Crafted recipe;
        const char *sentence;
    };
    // The chunks in these streams are encrypted correctly, so it is their tags and sizes that must
    // be refused. The empty last chunk leaves the total one byte short of the 1048577 announced,
    // and the extra "!" takes it one byte over. The last case spreads 52 bytes over two chunks
    // where one would do.
    const std::vector<Case> cases = {
        {"well formed", {big, {{kChunk, kMessage}, {1, kFinal}}}, ""},
        {"last chunk MESSAGE", {big, {{kChunk, kMessage}, {1, kMessage}}}, "Session authentication failed"},
        {"early FINAL", {big, {{kChunk, kFinal}, {1, kFinal}}}, "Session authentication failed"},
        {"empty 17-byte last chunk", {big, {{kChunk, kMessage}, {0, kFinal}}}, "Session truncated"},
        {"more than announced", {big + "!", {{kChunk, kMessage}, {2, kFinal}}, kChunk + 1}, "Download write failed"},
        {"17-byte chunk then the rest", {small, {{0, kMessage}, {small.size(), kFinal}}}, "Invalid session bounds"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The id is part of the data each chunk authenticates, so the session must be stored under
        // the same id it was crafted with.
        const QString id = QStringLiteral("crafted-%1").arg(++n);
        vault_.importSession(craftSession(c.recipe, id, boxKeyOf(identity_)));
        const QString out = work(QStringLiteral("out"));
        EXPECT_EQ(download(id, out), c.sentence);
        if (*c.sentence == '\0') {
            EXPECT_EQ(readAll(out + QStringLiteral("/report.txt")).size(), big.size() - 22 - 4 - 10 - 8 - 4);
            // The other cases use the same destination, and expectNothingLeft would count this
            // folder as a leftover.
            QDir(out).removeRecursively();
        }
        expectNothingLeft();
    }
}

TEST_F(VaultTransfer, AbortFollowsAFailureOnceTheSessionExists) {
    struct Case {
        const char *name;
        std::function<bool(const QJsonObject &)> failing;
        QStringList log;
    };
    // Makes a hook that fails requests with the given action. A negative index matches whatever
    // index the request has, and abortFails makes the abort that follows fail as well.
    const auto failOn = [](const char *action, qint64 index = -1, bool abortFails = false) {
        return [=](const QJsonObject &body) {
            const QString name = body.value(QStringLiteral("action")).toString();
            if (abortFails && name == QLatin1String("abort")) return true;
            return name == QLatin1String(action) &&
                   (index < 0 || body.value(QStringLiteral("index")).toInteger() == index);
        };
    };
    const QStringList throughChunk2{QStringLiteral("create"), QStringLiteral("chunk 0"), QStringLiteral("chunk 1"),
                                    QStringLiteral("chunk 2")};
    // The archive of 3 MiB + 1 byte takes four chunks, 0 to 3. When chunk 2 fails, neither chunk 3
    // nor complete is sent. A failed create is followed by no abort, since no session id came back
    // to name in it.
    const std::vector<Case> cases = {
        {"chunk 2 fails", failOn("chunk", 2), throughChunk2 + QStringList{QStringLiteral("abort session-1")}},
        {"chunk 2 and the abort fail", failOn("chunk", 2, true),
         throughChunk2 + QStringList{QStringLiteral("abort session-1")}},
        {"complete fails", failOn("complete"),
         throughChunk2 + QStringList{QStringLiteral("chunk 3"), QStringLiteral("complete"),
                                     QStringLiteral("abort session-1")}},
        {"create fails", failOn("create"), QStringList{QStringLiteral("create")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the log and the sessions, so ids start again at session-1. It also resets the
        // hooks, which is why failing is set afterwards.
        vault_ = MemoryVault();
        vault_.failing = c.failing;
        const auto archive = archiveOf(3 * 1048576 + 1);
        EXPECT_EQ(sentenceOf([&] {
                      uploadSession(vault_.sender(), *archive, boxKeyOf(identity_), QStringLiteral("history"), kVenue,
                                    kDate);
                  }),
                  kRequestFailed);
        EXPECT_EQ(vault_.log, c.log);
    }
}

TEST_F(VaultTransfer, RecipientKeyMustBeABoxKey) {
    const auto archive = archiveOf(1000);
    EXPECT_EQ(sentenceOf([&] {
                  // One byte short of the 32 that a box key has.
                  uploadSession(vault_.sender(), *archive, QByteArray(31, 'k'), QStringLiteral("history"), kVenue, kDate);
              }),
              "Cannot wrap session key");
    // The key is refused before the first request goes out, so the vault holds no session that
    // would need an abort.
    EXPECT_EQ(vault_.log, QStringList());
}

} // namespace
