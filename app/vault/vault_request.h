// The one way the worker talks to the vault service: a JSON body posted over
// HTTPS, with the account's token and, for device-bound actions, a signature.
#pragma once

#include "vault/vault_error.h"

#include <QJsonObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

namespace tonewright {

constexpr qint64 kMaxVaultReplyBytes = 1500000;
constexpr int kVaultTransferTimeoutMs = 30000;
constexpr int kVaultReplyTimeoutMs = 35000;

// Shared by all requests of one worker action.
struct VaultContext {
    QJsonObject request;  // the request file; "tokenFile" names the account token
    QJsonObject identity; // this installation's identity, {"id"} of a recipient, or empty
    QNetworkAccessManager *network = nullptr;
};

// The failure every request reports, whatever went wrong on the way.
inline constexpr char kVaultRequestFailed[] =
    "Vault request failed (check the account sign-in, the network connection and the device enrolment)";

// The origin the program is built for, and its host name: what the window
// shows, whatever the test hook says.
inline constexpr char kBuiltInOrigin[] = "https://vault.vantelodigital.ca";
QString builtInVaultHost();

// The service origin: built in, or for tests a loopback https origin from
// LYRO_VAULT_ORIGIN (anything else raises "Invalid vault origin override").
QString vaultOrigin();

// Posts `body` to the vault (`vault`) or to the account API at body's "route",
// signed when `sign`; returns the reply object.
QJsonObject sendVaultRequest(VaultContext &context, QJsonObject body, bool sign, bool vault);

// Aborts a reply whose buffered bytes pass the bound, marking it too large.
void limitVaultReply(QNetworkReply *reply);

} // namespace tonewright
