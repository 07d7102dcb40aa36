/*
 * Posts one JSON object to the service and blocks in a local event loop until the reply finishes,
 * is aborted or runs out of time. The address comes from the built-in origin or the loopback
 * override, and vault posts also carry the bearer token and, on demand, a signature over the exact
 * bytes posted. Transport errors, statuses outside 200 to 299 and oversized replies all end in one
 * message, while a reply that is not a JSON object has its own. Secrets read on the way are held
 * under guards that wipe them when their scope ends.
 */
#include "vault/vault_request.h"

#include "vault/vault_files.h"

#include <QDateTime>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <sodium.h>

namespace tonewright {

namespace {

constexpr qint64 kMaxCaFileBytes = 65536;
const char *const kTooLarge = "lyroVaultReplyTooLarge";

bool overridden() { return qEnvironmentVariableIsSet("LYRO_VAULT_ORIGIN"); }

// The test hook may point only at this machine, and only over https.
QString overrideOrigin() {
    static const QRegularExpression loopback(
        QStringLiteral("^https://(127\\.0\\.0\\.1|\\[::1\\]|localhost)(:([1-9][0-9]{0,4}))?$"));
    const QString origin = qEnvironmentVariable("LYRO_VAULT_ORIGIN");
    const QRegularExpressionMatch match = loopback.match(origin);
    if (!match.hasMatch() || (match.hasCaptured(3) && match.captured(3).toInt() > 65535))
        failVault("Invalid vault origin override");
    return origin;
}

// With the override, the test's own CA (if named) is the request's whole trust.
void applyOverrideTrust(QNetworkRequest &request) {
    if (!qEnvironmentVariableIsSet("LYRO_VAULT_CA_FILE")) return;
    QByteArray pem;
    try {
        pem = readBoundedFile(qEnvironmentVariable("LYRO_VAULT_CA_FILE"), kMaxCaFileBytes);
    } catch (const VaultError &) {
        // A file that cannot be read and one without a certificate give the same message.
        failVault("Invalid vault CA file");
    }
    const QList<QSslCertificate> authorities = QSslCertificate::fromData(pem, QSsl::Pem);
    if (authorities.isEmpty()) failVault("Invalid vault CA file");
    // Starting from the default configuration keeps the other TLS settings and changes the
    // authority list alone.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(authorities);
    request.setSslConfiguration(tls);
}

// The token as sent: trimmed, 1 to 4,096 visible ASCII characters (anything
// else would fail every request or split the header).
QByteArray bearerToken(const QJsonObject &request) {
    QByteArray raw = readBoundedFile(request.value(QStringLiteral("tokenFile")).toString(), kTokenFileLimit);
    WipeOnExit wipeRaw(raw);
    QByteArray token = raw.trimmed();
    // A byte from 0x80 up fails whether char is signed or not: signed it is negative and so not
    // above the space, unsigned it is not below 0x7f. A space or line break inside the token fails
    // too.
    const bool visible = std::all_of(token.cbegin(), token.cend(), [](char c) { return c > ' ' && c < 0x7f; });
    // The empty case needs its own test, since all_of is true for an empty range.
    if (token.isEmpty() || !visible) {
        wipeBytes(token);
        failVault("Cannot read bounded file");
    }
    return token;
}

// Signs four lines joined by newlines, with none at the end: the version tag, the time in seconds,
// 32 hex digits of nonce and 64 hex digits of the body's SHA-256. Time and nonce also travel as
// headers, so a receiver can rebuild the same message from the request.
void signRequest(QNetworkRequest &request, const QJsonObject &identity, const QByteArray &body) {
    const QByteArray time = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    const QByteArray nonce = QUuid::createUuid().toByteArray(QUuid::Id128);
    const QByteArray message = "lyro-vault-v1\n" + time + '\n' + nonce + '\n' + hexSha256(body).toLatin1();
    // crypto_sign_detached reads a fixed 64 bytes through the pointer and is given no size, so the
    // length has to be settled here.
    QByteArray secret = decodeBase64Url(identity.value(QStringLiteral("signSecret")).toString(), kSignSecretBytes);
    WipeOnExit wipeSecret(secret);
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(message.constData()),
                         static_cast<unsigned long long>(message.size()),
                         reinterpret_cast<const unsigned char *>(secret.constData()));
    request.setRawHeader("X-Lyro-Time", time);
    request.setRawHeader("X-Lyro-Nonce", nonce);
    request.setRawHeader("X-Lyro-Signature", encodeBase64Url(signature).toLatin1());
}

} // namespace

QString builtInVaultHost() { return QUrl(QString::fromLatin1(kBuiltInOrigin)).host(); }

// The variable's presence decides, not its content: set but empty, it goes to overrideOrigin() and
// is refused instead of falling back to the built-in origin.
QString vaultOrigin() { return overridden() ? overrideOrigin() : QString::fromLatin1(kBuiltInOrigin); }

void limitVaultReply(QNetworkReply *reply) {
    if (reply->bytesAvailable() <= kMaxVaultReplyBytes) return;
    // Set before abort(), which emits finished and so ends the wait in sendVaultRequest(), where
    // this mark is read.
    reply->setProperty(kTooLarge, true);
    reply->abort();
}

QJsonObject sendVaultRequest(VaultContext &context, QJsonObject body, bool sign, bool vault) {
    const QString origin = vaultOrigin();
    // A "deviceId" the caller has put in the body wins over the identity's.
    if (!context.identity.isEmpty() && !body.contains(QStringLiteral("deviceId")))
        body.insert(QStringLiteral("deviceId"), context.identity.value(QStringLiteral("id")));
    // Made before "route" is taken out: the account API sees it in the body too.
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const QString address = vault ? origin + QStringLiteral("/vault/")
                                  : origin + QStringLiteral("/api/") + body.take(QStringLiteral("route")).toString();

    QNetworkRequest request(QUrl(address, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Redirects are not followed, so the token and the body go to no address but this one.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(kVaultTransferTimeoutMs);
    if (overridden()) applyOverrideTrust(request);
    if (vault) {
        QByteArray token = bearerToken(context.request);
        WipeOnExit wipeToken(token);
        QByteArray header = "Bearer " + token;
        request.setRawHeader("Authorization", header);
        wipeBytes(header);
    }
    // Without `vault`, `sign` has no effect: an account API post carries neither token nor
    // signature.
    if (sign && vault) signRequest(request, context.identity, bytes);

    QNetworkReply *reply = context.network->post(request, bytes);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply] { limitVaultReply(reply); });
    // The transfer timeout starts afresh whenever bytes move, so a slowly trickling reply could
    // outlast it. This timer bounds the whole wait at 35 seconds.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline.start(kVaultReplyTimeoutMs);
    // A reply already finished will not emit the signal again, and the loop would then have
    // nothing to end it.
    if (!reply->isFinished()) loop.exec();
    deadline.stop();

    // When no response arrived the attribute is invalid and becomes 0, which the range below
    // refuses.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A redirect ends without a network error under the manual policy: only the status refuses it.
    const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299 &&
                    !reply->property(kTooLarge).toBool();
    const QByteArray replyBytes = ok ? reply->readAll() : QByteArray();
    // Scheduled before the failure is raised, so the reply is released on that path as well.
    reply->deleteLater();
    if (!ok) failVault(kVaultRequestFailed);

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(replyBytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) failVault("Invalid vault response");
    return document.object();
}

} // namespace tonewright
