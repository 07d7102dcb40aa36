// Device identity, private files, bounded reads and strict base64url.
#include "vault/vault_files.h"

#include "vault_fixture.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tonewright::decodeBase64Url;
using tonewright::loadDeviceIdentity;
using tonewright::readBoundedFile;
using tonewright::writePrivateFile;
using vaulttest::entriesOf;
using vaulttest::modeOf;
using vaulttest::readAll;
using vaulttest::sentenceOf;
using vaulttest::writeBytes;

class VaultFiles : public vaulttest::VaultFolder {};

// Follows a new identity from its making through its file and its key pairs to later loads. Keys
// that changed between loads would no longer fit the enrolled device.
TEST_F(VaultFiles, NewIdentityIsOnePairOfKeysEachJudgedByNacl) {
    const QJsonObject made = loadDeviceIdentity(true);
    const QString file = tonewright::deviceIdentityPath();
    EXPECT_EQ(file, appData() + QStringLiteral("/vault-device.json"));
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(modeOf(appData()), 0700);
    EXPECT_EQ(modeOf(path(QStringLiteral("data"))), 0700);
    // The file holds exactly the compact form of the returned object, so nothing is saved that the
    // caller did not see, and nothing is missing.
    EXPECT_EQ(readAll(file), QJsonDocument(made).toJson(QJsonDocument::Compact));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$"))
                    .match(made.value(QStringLiteral("id")).toString())
                    .hasMatch());
    // The ID is derived and not random: SHA-256 over the 32 raw bytes of the box key followed by
    // the 32 of the signing key, written as 64 hexadecimal digits. Swapping the two keys would
    // give another ID.
    EXPECT_EQ(made.value(QStringLiteral("id")).toString(),
              tonewright::hexSha256(decodeBase64Url(made.value(QStringLiteral("boxKey")).toString(), 32) +
                                    decodeBase64Url(made.value(QStringLiteral("signKey")).toString(), 32)));

    // The peer checks the saved file with a separate implementation, so the keys are not judged
    // only by the code that made them.
    const auto judged = vaulttest::runPeer({"identity", file.toStdString()});
    EXPECT_EQ(judged.exitCode, 0) << judged.err;

    // Made once: later loads, with or without the create flag, give the same keys.
    EXPECT_EQ(loadDeviceIdentity(false), made);
    EXPECT_EQ(loadDeviceIdentity(true), made);
    // No temporary file from the saving remains beside the identity.
    EXPECT_EQ(entriesOf(appData()), QStringList{QStringLiteral("vault-device.json")});
}

// Each case puts something else where the identity file belongs and loads it with or without leave
// to create one.
TEST_F(VaultFiles, IdentityLoadingRefusals) {
    struct Case {
        const char *name;
        std::function<void(const QString &identityPath)> prepare;
        bool create;
        const char *sentence;
    };
    // Makes a file of the given size, and first the folder for it, which does not exist after the
    // clean-up in the loop.
    const auto withBytes = [](qsizetype size) {
        return [size](const QString &file) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
            ASSERT_TRUE(writeBytes(file, QByteArray(size, ' ')));
        };
    };
    // An empty file counts as not enrolled, yet creating does not overwrite it: the save refuses
    // because the name is taken. A file one byte over the 16,384 bound is refused even when
    // creating, so an unreadable identity is never replaced by a new one.
    const std::vector<Case> cases = {
        {"missing", [](const QString &) {}, false, "Enroll this Tonewright installation first"},
        {"empty", withBytes(0), false, "Enroll this Tonewright installation first"},
        {"empty, creating", withBytes(0), true, "Destination exists"},
        {"16,385 bytes", withBytes(16385), false, "Cannot read bounded file"},
        {"16,385 bytes, creating", withBytes(16385), true, "Cannot read bounded file"},
        {"a folder", [](const QString &file) { ASSERT_TRUE(QDir().mkpath(file)); }, true, "Cannot read bounded file"},
        {"folder blocked by a file",
         [](const QString &file) {
             // Goes up two levels and makes only the outer folder, so that the next line can put a
             // plain file where the identity's own folder should be.
             ASSERT_TRUE(QDir().mkpath(QFileInfo(QFileInfo(file).path()).path()));
             ASSERT_TRUE(writeBytes(QFileInfo(file).path(), "x"));
         },
         true, "Cannot create device directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a data folder. The second call covers the possibility that
        // "data" is itself a file.
        QDir(path(QStringLiteral("data"))).removeRecursively();
        QFile::remove(path(QStringLiteral("data")));
        c.prepare(tonewright::deviceIdentityPath());
        EXPECT_EQ(sentenceOf([&] { loadDeviceIdentity(c.create); }), c.sentence);
    }
}

TEST_F(VaultFiles, IdentityOfExactlyTheBoundIsRead) {
    ASSERT_TRUE(QDir().mkpath(appData()));
    // 10 bytes of JSON and 16,374 spaces make exactly 16,384. The spaces do not disturb the
    // parser. The object has no keys in it, so this also shows that loading does not ask for them.
    QByteArray text = R"({"id":"x"})";
    text.append(QByteArray(16384 - text.size(), ' '));
    ASSERT_TRUE(writeBytes(tonewright::deviceIdentityPath(), text));
    EXPECT_EQ(loadDeviceIdentity(false).value(QStringLiteral("id")).toString(), QStringLiteral("x"));
}

// Each byte string has exactly one accepted spelling. A decoder that put up with variants would
// let two different texts stand for the same key.
TEST_F(VaultFiles, Base64UrlIsCanonicalOnly) {
    struct Case {
        const char *text;
        // The number of bytes the text must decode to, or -1 when any length will do.
        qsizetype expected;
        const char *decoded; // null: refused
    };
    const QByteArray bytes32(32, '\x5a');
    const QByteArray bytes31(31, '\x5a');
    // Kept in variables of their own because the cases hold only pointers into these strings.
    const std::string text32 = tonewright::encodeBase64Url(bytes32).toStdString();
    const std::string text31 = tonewright::encodeBase64Url(bytes31).toStdString();
    // Two characters carry 12 bits for one byte, so four are spare and must be zero. In "QQ" they
    // are, giving "A". "QR" has 0001 there and is refused, though a lenient decoder would read "A"
    // again. With three characters two bits are spare: "QUI" gives "AB" and "QUJ" is refused. The
    // last entry is 32 times 0x5a, which is the letter Z.
    const std::vector<Case> cases = {
        {"", -1, ""},
        {"", 1, nullptr},
        {"QQ", -1, "A"},
        {"QQ", 1, "A"},
        {"QUJD", 3, "ABC"},
        {"-_8", -1, "\xfb\xff"},
        {"QQ==", -1, nullptr},  // padding
        {"QQ=", -1, nullptr},
        {"QR", -1, nullptr},    // non-zero spare bits
        {"QUI", -1, "AB"},
        {"QUJ", -1, nullptr},
        {" QUJD", -1, nullptr}, // white space
        {"QUJD\n", -1, nullptr},
        {"QU JD", -1, nullptr},
        {"+/8", -1, nullptr},   // the standard alphabet
        {"Q", -1, nullptr},     // an impossible length
        {"QUJD", 2, nullptr},
        {text31.c_str(), 32, nullptr},
        {text32.c_str(), 32, "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\" expecting " + std::to_string(c.expected));
        QByteArray decoded;
        const std::string sentence = sentenceOf([&] { decoded = decodeBase64Url(QString::fromLatin1(c.text), c.expected); });
        // A null pointer means refusal, while "" means success with no bytes. Empty text is
        // therefore valid unless a length is asked for.
        if (c.decoded == nullptr) {
            EXPECT_EQ(sentence, "Invalid encoded data");
        } else {
            EXPECT_EQ(sentence, "");
            // This constructor stops at the first zero byte, so the expected values in the table
            // must not contain one.
            EXPECT_EQ(decoded, QByteArray(c.decoded));
        }
    }
    // Characters outside ASCII must be refused before any narrowing to 8 bits. U+0144 has the low
    // byte 0x44, which is "D", so cutting it down would turn this text into the valid "QUJD".
    EXPECT_EQ(sentenceOf([] { decodeBase64Url(QStringLiteral("QUJ\u00e9"), -1); }), "Invalid encoded data");
    EXPECT_EQ(sentenceOf([] { decodeBase64Url(QStringLiteral("QUJ\u0144"), -1); }), "Invalid encoded data");
    // Whatever Qt's encoder writes comes back, at every length of the tail.
    for (int size = 0; size < 200; ++size) {
        // Sizes 0 to 199 meet each remainder of a division by three many times over, and so all
        // three forms of the last group.
        QByteArray bytes(size, Qt::Uninitialized);
        randombytes_buf(bytes.data(), static_cast<size_t>(size));
        EXPECT_EQ(decodeBase64Url(tonewright::encodeBase64Url(bytes), size), bytes) << size;
    }
    EXPECT_EQ(sentenceOf([] { decodeBase64Url(QStringLiteral("QUJ\u4e00"), -1); }), "Invalid encoded data");
}

TEST_F(VaultFiles, PrivateFileIsOwnerOnlyWhateverTheUmask) {
    const QString file = work(QStringLiteral("account.token"));
    // With a umask of 0 the system takes no permission bits away, so the 0600 below has to come
    // from the function itself. The old value is put back straight after the call, because the
    // umask belongs to the whole process.
    const mode_t before = ::umask(0);
    writePrivateFile(file, "token", false);
    ::umask(before);
    EXPECT_EQ(readAll(file), QByteArray("token"));
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(entriesOf(work()), QStringList{QStringLiteral("account.token")});
}

// Saving either succeeds completely or leaves the old content alone, and in both cases no
// temporary file stays in the folder.
TEST_F(VaultFiles, PrivateFileSaves) {
    struct Case {
        const char *name;
        std::function<void(const QString &target)> prepare;
        bool replace;
        const char *sentence;       // "" for success
        QStringList leftAfter;      // the folder's entries afterwards
    };
    const QStringList justTarget{QStringLiteral("target")};
    // A dangling link counts as an existing destination, although a check that follows links would
    // say that nothing is there. A folder is never replaced, empty or not, even when replacing is
    // allowed.
    const std::vector<Case> cases = {
        {"new, not replacing", [](const QString &) {}, false, "", justTarget},
        {"new, replacing", [](const QString &) {}, true, "", justTarget},
        {"existing, replacing", [](const QString &t) { ASSERT_TRUE(writeBytes(t, "old")); }, true, "", justTarget},
        {"existing, not replacing", [](const QString &t) { ASSERT_TRUE(writeBytes(t, "old")); }, false,
         "Destination exists", justTarget},
        {"dangling link, not replacing",
         [](const QString &t) { ASSERT_EQ(::symlink("nowhere", QFile::encodeName(t).constData()), 0); }, false,
         "Destination exists", justTarget},
        {"empty folder, replacing", [](const QString &t) { ASSERT_TRUE(QDir().mkpath(t)); }, true,
         "Cannot save private file", justTarget},
        {"folder with a file, replacing",
         [](const QString &t) {
             ASSERT_TRUE(QDir().mkpath(t));
             ASSERT_TRUE(writeBytes(t + QStringLiteral("/inside"), "kept"));
         },
         true, "Cannot save private file", justTarget},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder named after it, so leftovers cannot mix. The check after the
        // loop finds its file by such a name.
        const QString folder = work(QString::fromLatin1(c.name));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString target = folder + QStringLiteral("/target");
        c.prepare(target);
        // Taken before the save, to compare with after a refusal.
        const QByteArray before = readAll(target);
        EXPECT_EQ(sentenceOf([&] { writePrivateFile(target, "secret", c.replace); }), c.sentence);
        EXPECT_EQ(entriesOf(folder), c.leftAfter);
        if (*c.sentence == '\0') {
            EXPECT_EQ(readAll(target), QByteArray("secret"));
            EXPECT_EQ(modeOf(target), 0600);
        } else {
            EXPECT_EQ(readAll(target), before);
        }
    }
    EXPECT_EQ(readAll(work(QStringLiteral("folder with a file, replacing/target/inside"))), QByteArray("kept"));
    // The parent folder is not made on the way: saving into a missing one is refused.
    EXPECT_EQ(sentenceOf([&] { writePrivateFile(work(QStringLiteral("missing/target")), "x", true); }),
              "Cannot save private file");
}

// The bound is inclusive: 4096 bytes are read and 4097 are refused as a whole, not cut short.
TEST_F(VaultFiles, BoundedReads) {
    ASSERT_TRUE(writeBytes(work(QStringLiteral("exact")), QByteArray(4096, 'x')));
    ASSERT_TRUE(writeBytes(work(QStringLiteral("over")), QByteArray(4097, 'x')));
    ASSERT_EQ(::symlink("exact", QFile::encodeName(work(QStringLiteral("link"))).constData()), 0);
    // Nobody writes to this pipe, so an ordinary blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(work(QStringLiteral("fifo"))).constData(), 0600), 0);
    EXPECT_EQ(readBoundedFile(work(QStringLiteral("exact")), 4096).size(), 4096);
    // Links are followed here. The stricter rule for the request file, which may not be a link, is
    // therefore not part of this function.
    EXPECT_EQ(readBoundedFile(work(QStringLiteral("link")), 4096).size(), 4096);
    for (const char *refused : {"over", "missing", "fifo", ""}) {
        SCOPED_TRACE(refused);
        // The empty entry stands for an empty path and is passed on as it is, since joining it to
        // the work folder would test something else.
        const QString file = *refused ? work(QString::fromLatin1(refused)) : QString();
        EXPECT_EQ(sentenceOf([&] { readBoundedFile(file, 4096); }), "Cannot read bounded file");
    }
    EXPECT_EQ(sentenceOf([&] { readBoundedFile(work(), 4096); }), "Cannot read bounded file");
}

// The file is open and usable but has no name, so no other process can find it by path.
TEST_F(VaultFiles, UnlinkedTemporaryLeavesNothingInTheTemporaryFolder) {
    const auto file = tonewright::openUnlinkedTemporary();
    ASSERT_TRUE(file);
    ASSERT_EQ(file->write("plain"), 5);
    // Writing has moved the position to the end, and reading from there would give nothing.
    ASSERT_TRUE(file->seek(0));
    EXPECT_EQ(file->readAll(), QByteArray("plain"));
    EXPECT_EQ(entriesOf(tmp()), QStringList());
    struct stat info {};
    // Asks through the open descriptor, since there is no path left to ask about. With no links,
    // the system frees the data when the last descriptor closes, which also happens when the
    // process is killed.
    ASSERT_EQ(::fstat(file->handle(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_EQ(info.st_nlink, 0U);
}

} // namespace
