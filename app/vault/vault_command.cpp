/*
 * Runs one vault action from a private request file and reports it as a line of output and an exit
 * code. runSessionVaultCommand recognises the switch and calls runAction, which prepares the
 * cryptography library, reads the request, builds the shared context and picks the action. The
 * action methods take their parameters from that context, and those that need a device identity
 * fill it in before sending anything. Each returns its success text, while failures travel as
 * exceptions to the one place that prints them, so standard output stays empty until an action has
 * succeeded.
 */
#include "vault/vault_command.h"

#include "vault/session_archive.h"
#include "vault/session_transfer.h"
#include "vault/vault_files.h"
#include "vault/vault_request.h"

#include <QDate>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonewright {

namespace {

// A missing member, or one that is not a string, reads as an empty string; the callers rely on
// this to detect absent values.
QString member(const QJsonObject &object, const char *name) { return object.value(QLatin1String(name)).toString(); }

// Checked on the opened descriptor, so what is checked is what is read: no
// link, this user's, no access for group or others, a regular file (a pipe
// would hang the read).
QJsonObject readRequestFile(const QString &path) {
    // O_NOFOLLOW makes the open fail with ELOOP when the last path component is a symbolic link,
    // hence the separate message below. O_NONBLOCK keeps the open itself from waiting on a pipe
    // with no writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP) failVault("Request file must be private (chmod 600)");
    if (fd < 0) failVault("Cannot read bounded file");
    // failVault throws, so the descriptor is closed by a destructor and not by a call that the
    // checks below could skip.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) failVault("Cannot read bounded file");
    // The mask 077 covers the group and other bits: mode 0600 leaves 0 and passes, while 0640
    // leaves 040 and is refused.
    if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) failVault("Request file must be private (chmod 600)");
    if (!S_ISREG(info.st_mode)) failVault("Cannot read bounded file");
    QByteArray text = readBoundedDescriptor(fd, kRequestFileLimit);
    WipeOnExit wipeText(text);
    return QJsonDocument::fromJson(text).object();
}

QString indented(const QJsonObject &object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

// Accepts 0x21 to 0x7e only, so a space, a line break or a control character fails the whole
// token. Bytes from 0x80 up fail whether char is signed (negative, below the space) or unsigned
// (above 0x7f).
bool visibleToken(const QByteArray &token) {
    return !token.isEmpty() && token.size() <= kTokenFileLimit &&
           std::all_of(token.cbegin(), token.cend(), [](char c) { return c > ' ' && c < 0x7f; });
}

// Sign-in takes two separate worker runs: without a code it only asks for one, and with a code it
// exchanges it for the token. No state is kept between the runs, so the email must be given both
// times.
QString signIn(VaultContext &context) {
    const QString email = member(context.request, "email");
    const QString code = member(context.request, "code");
    if (code.isEmpty()) {
        sendVaultRequest(context, {{QStringLiteral("route"), QStringLiteral("auth/magic-link")}, {QStringLiteral("email"), email}},
                         false, false);
        return QStringLiteral("Login code requested.");
    }
    const QJsonObject reply = sendVaultRequest(context,
                                               {{QStringLiteral("route"), QStringLiteral("auth/verify")},
                                                {QStringLiteral("email"), email},
                                                {QStringLiteral("code"), code}},
                                               false, false);
    QByteArray token = reply.value(QStringLiteral("token")).toString().toUtf8();
    WipeOnExit wipeToken(token);
    // Checked before the write, so an unusable reply leaves an earlier token file untouched. The
    // write itself replaces that file, since signing in again is normal.
    if (!visibleToken(token)) failVault("Login response missing token");
    writePrivateFile(member(context.request, "tokenFile"), token, true);
    return QStringLiteral("Account authenticated; private token saved.");
}

// An existing identity is loaded and not regenerated, so enrolling again sends the same keys and
// yields the same recipient file.
QString enrol(VaultContext &context) {
    context.identity = loadDeviceIdentity(true);
    const QString boxKey = member(context.identity, "boxKey");
    const QString signKey = member(context.identity, "signKey");
    sendVaultRequest(context,
                     {{QStringLiteral("action"), QStringLiteral("register")},
                      {QStringLiteral("boxKey"), boxKey},
                      {QStringLiteral("signKey"), signKey}},
                     true, true);
    const QByteArray recipient = QJsonDocument(QJsonObject{{QStringLiteral("deviceId"), member(context.identity, "id")},
                                                           {QStringLiteral("boxKey"), boxKey},
                                                           {QStringLiteral("signKey"), signKey}})
                                     .toJson(QJsonDocument::Indented);
    const QString recipientFile = member(context.request, "recipientFile");
    struct stat info {};
    // lstat also sees a dangling link, so such a name counts as taken. An empty path goes to the
    // else branch, where writePrivateFile refuses it.
    if (!recipientFile.isEmpty() && ::lstat(QFile::encodeName(recipientFile).constData(), &info) == 0) {
        // The comparison is byte for byte, so running enrolment twice succeeds. Changing the
        // members or the indented format above would make files from earlier enrolments count as
        // different.
        if (readBoundedFile(recipientFile, kRecipientFileLimit) != recipient)
            failVault("Recipient destination exists with different data");
    } else {
        writePrivateFile(recipientFile, recipient, false);
    }
    return QStringLiteral("Tonewright enrolled. Transfer the public recipient file to Lyro through a trusted channel; "
                          "retain this Mac's key.");
}

QString upload(VaultContext &context) {
    const QJsonObject recipient =
        QJsonDocument::fromJson(readBoundedFile(member(context.request, "recipientFile"), kRecipientFileLimit)).object();
    // The expected lengths are enforced while decoding, so a shortened or swapped-in value of
    // another size fails here.
    const QByteArray boxKey = decodeBase64Url(member(recipient, "boxKey"), kBoxKeyBytes);
    const QByteArray signKey = decodeBase64Url(member(recipient, "signKey"), kSignKeyBytes);
    const QString deviceId = member(recipient, "deviceId");
    // The device id must be the lower-case hex SHA-256 of the box key followed by the signing key,
    // the same order loadDeviceIdentity uses. Altering either key without the id is therefore
    // caught before anything is packed.
    if (hexSha256(boxKey + signKey).toLatin1() != deviceId.toLatin1()) failVault("Invalid pinned recipient");
    // Only the recipient's id enters the context; this action loads no device secrets.
    context.identity = QJsonObject{{QStringLiteral("id"), deviceId}};

    const QString venueId = member(context.request, "venueId");
    const QString sessionDate = member(context.request, "sessionDate");
    // Only the length of the venue ID is tested. The date must exist in the calendar: 2025-02-30
    // has the right shape but gives an invalid QDate.
    if (venueId.size() != 32 || !QDate::fromString(sessionDate, Qt::ISODate).isValid())
        failVault("A registered venue ID and YYYY-MM-DD session date are required");

    // The packed plaintext has no name: a killed worker leaves no copy of it.
    const std::unique_ptr<QFile> archive = openUnlinkedTemporary();
    if (!archive) failVault("Cannot stage session archive");
    const QString kind = member(context.request, "kind");
    // uploadSession expects the archive positioned at its start and nothing in between rewinds it,
    // so the packing step has to leave it there.
    writeSessionArchive(member(context.request, "source"), *archive, kind);
    const QString sessionId = uploadSession(
        [&context](const QJsonObject &body, bool sign) { return sendVaultRequest(context, body, sign, true); },
        *archive, boxKey, kind, venueId, sessionDate);
    return QStringLiteral("Encrypted session uploaded: ") + sessionId;
}

QString download(VaultContext &context) {
    // Loading without creating means an installation that has not enrolled fails here, before any
    // request is sent.
    context.identity = loadDeviceIdentity(false);
    downloadSession([&context](const QJsonObject &body, bool sign) { return sendVaultRequest(context, body, sign, true); },
                    context.identity, member(context.request, "sessionId"), member(context.request, "destination"));
    return QStringLiteral("Session decrypted and downloaded without overwriting existing files.");
}

QString runAction(const QStringList &arguments) {
    // The three arguments are the program, the switch and the request path.
    if (arguments.size() != 3) failVault("Usage: --session-vault private-request.json");
    // libsodium must be initialised before its other functions are used; a result of 1 only means
    // that this was already done.
    if (sodium_init() < 0) failVault("Cryptography unavailable");
    keepChunkMemory();
    const QJsonObject request = readRequestFile(arguments[2]);
    const QString action = member(request, "action");
    QNetworkAccessManager network;
    // The context points to the network manager, which is declared first and so is destroyed last.
    VaultContext context{request, {}, &network};

    if (action == QLatin1String("sign-in")) return signIn(context);
    if (action == QLatin1String("venues"))
        return indented(sendVaultRequest(context, {{QStringLiteral("action"), action}}, false, true));
    if (action == QLatin1String("register")) return enrol(context);
    // These two actions are signed, so the identity is loaded first; "venues" above is sent
    // unsigned and works without enrolment.
    if (action == QLatin1String("list") || action == QLatin1String("revoke")) {
        context.identity = loadDeviceIdentity(false);
        return indented(sendVaultRequest(context, {{QStringLiteral("action"), action}}, true, true));
    }
    if (action == QLatin1String("upload")) return upload(context);
    if (action == QLatin1String("download")) return download(context);
    // failVault never returns, so this path needs no return value.
    failVault("Unknown vault action");
}

// Text and newline go out in one write and are flushed at once, so the line does not depend on how
// the process ends later.
void writeLine(std::FILE *stream, const QString &text) {
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
    std::fflush(stream);
}

} // namespace

void silenceQtMessages() {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}

CommandOutcome runSessionVaultCommand(const QStringList &arguments) {
    if (arguments.size() < 2 || arguments[1] != QLatin1String("--session-vault")) return {};
    try {
        // runAction is evaluated before writeLine is entered, so an exception from it leaves
        // standard output empty.
        writeLine(stdout, runAction(arguments));
        return {0, true};
    } catch (const VaultError &error) {
        writeLine(stderr, error.sentence());
    } catch (const std::exception &) {
        // Out of memory and the like: still one sentence, never a crash report.
        writeLine(stderr, QStringLiteral("Vault worker failed"));
    }
    // Both handlers fall through to here. The command still counts as handled, so the caller does
    // not go on as if the switch were absent.
    return {2, true};
}

} // namespace tonewright
