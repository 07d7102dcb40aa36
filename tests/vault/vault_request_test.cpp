// Signed HTTPS requests against the local stand-in, which checks every
// signature, nonce, token and body byte.
#include "vault/vault_request.h"

#include "vault/vault_files.h"
#include "standin_fixture.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

namespace {

using tonewright::kVaultRequestFailed;
using tonewright::sendVaultRequest;
using vaulttest::sentenceOf;
using vaulttest::writeBytes;

class VaultRequest : public vaulttest::StandinFolder {
protected:
    void SetUp() override {
        // The base set-up has to come first: writeBytes makes no folders, and the token below goes
        // into the work folder.
        StandinFolder::SetUp();
        // The line break at the end is no part of the token; the requests go through only because
        // it is trimmed.
        ASSERT_TRUE(writeBytes(work(QStringLiteral("token")), QByteArray(vaulttest::kStandinToken) + "\n"));
        // The tests rewrite or remove this file and not the context, so each send has to read the
        // token from disk again.
        context_.request = {{QStringLiteral("tokenFile"), work(QStringLiteral("token"))}};
        context_.network = &network_;
    }

    QJsonObject send(const QJsonObject &body, bool sign, bool vault = true) {
        // With vault true the body names an "action"; with false it names a "route", which also
        // picks the address.
        return sendVaultRequest(context_, body, sign, vault);
    }

    // Enrols a fresh identity so signed requests verify.
    void enrol() {
        context_.identity = tonewright::loadDeviceIdentity(true);
        // The identity must be in context_ before this call, because the register request is
        // itself signed and carries both public keys.
        send({{QStringLiteral("action"), QStringLiteral("register")},
              {QStringLiteral("boxKey"), context_.identity.value(QStringLiteral("boxKey"))},
              {QStringLiteral("signKey"), context_.identity.value(QStringLiteral("signKey"))}},
             true);
        // Takes the register call out of the log, so a test sees just its own requests. The
        // enrolment itself stays, or the signed requests that follow would be refused.
        standin_->reset();
    }

    // Declared before context_, which keeps a pointer to it: members are destroyed in reverse
    // order, so the manager outlives the context.
    QNetworkAccessManager network_;
    tonewright::VaultContext context_;
};


const QJsonObject kVenues{{QStringLiteral("action"), QStringLiteral("venues")}};
const QJsonObject kList{{QStringLiteral("action"), QStringLiteral("list")}};

TEST_F(VaultRequest, AccountRequestKeepsTheRouteInTheBody) {
    const QJsonObject reply = send({{QStringLiteral("route"), QStringLiteral("auth/verify")},
                                    {QStringLiteral("email"), QStringLiteral("a@b.c")},
                                    {QStringLiteral("code"), QStringLiteral("123456")}},
                                   false, false);
    // The reply comes back as the parsed object, so the new token is read straight from it.
    EXPECT_EQ(reply.value(QStringLiteral("token")).toString(), QString::fromLatin1(vaulttest::kStandinToken));
    // The stand-in refuses a body without "route" or one that differs from the address.
    EXPECT_EQ(standin_->summary(), QStringList{QStringLiteral("auth/verify")});
    // The route is put behind "/api/": "auth/verify" is sent to /api/auth/verify.
    EXPECT_EQ(standin_->log()[0].value(QStringLiteral("path")).toString(), QStringLiteral("/api/auth/verify"));
}

TEST_F(VaultRequest, SignedRequestsInOneSecondDifferInNonceOnly) {
    enrol();
    // The body is the same both times, so the two requests cannot differ through their content.
    send(kList, true);
    send(kList, true);
    const auto log = standin_->log();
    ASSERT_EQ(standin_->summary(), (QStringList{QStringLiteral("list"), QStringLiteral("list")}));
    // A nonce used twice would make the second request look like a replay of the first.
    EXPECT_NE(log[0].value(QStringLiteral("nonce")), log[1].value(QStringLiteral("nonce")));
    // The times are whole seconds sent as text. Two sends may fall on either side of a tick, for
    // example 100 and 101, so a difference of 1 is allowed.
    EXPECT_LE(std::abs(log[0].value(QStringLiteral("time")).toString().toLongLong() -
                       log[1].value(QStringLiteral("time")).toString().toLongLong()), 1);
    EXPECT_TRUE(log[0].value(QStringLiteral("signed")).toBool());
}

TEST_F(VaultRequest, DeviceIdIsAddedOnlyWhenMissing) {
    enrol();
    // The stand-in checks the register body's "deviceId" against its keys: a foreign one is refused.
    EXPECT_EQ(sentenceOf([&] {
                  // The id given by the caller is left as it is, so it no longer fits the signing
                  // device and the answer is 403.
                  send({{QStringLiteral("action"), QStringLiteral("list")}, {QStringLiteral("deviceId"), QStringLiteral("someone-else")}},
                       true);
              }),
              kVaultRequestFailed);
    EXPECT_EQ(standin_->summary(), QStringList{QStringLiteral("list -> 403")});
    // kList has no "deviceId", so this passes only when sendVaultRequest fills in the one of the
    // enrolled identity.
    EXPECT_EQ(sentenceOf([&] { send(kList, true); }), "");
}

TEST_F(VaultRequest, TokenFileIsBoundedAndVisibleAscii) {
    struct Case {
        const char *name;
        QByteArray token; // null: no token file
        const char *sentence;
    };
    const QByteArray good(vaulttest::kStandinToken);
    // The cases mark the limits from both sides: 4,096 bytes pass the local check and fail at the
    // server, while 4,097 never leave the process. White space is trimmed at the ends but refused
    // inside, where a line break could otherwise start a header of its own.
    const std::vector<Case> cases = {
        {"trailing newline and spaces", " " + good + " \n", ""},
        {"missing", QByteArray(), "Cannot read bounded file"},
        {"empty", "", "Cannot read bounded file"},
        {"white space only", " \n", "Cannot read bounded file"},
        {"space inside", "standin token", "Cannot read bounded file"},
        {"line break inside", "standin\r\nX-Evil: 1", "Cannot read bounded file"},
        {"not ASCII", "t\xc3\xa9", "Cannot read bounded file"},
        {"4,097 bytes", QByteArray(4097, 't'), "Cannot read bounded file"},
        {"4,096 bytes", QByteArray(4096, 't'), kVaultRequestFailed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The log is counted per case below, so it has to start empty each time.
        standin_->reset();
        // Without this the "missing" case would still find the token of the case before it.
        QFile::remove(work(QStringLiteral("token")));
        // QByteArray("") is empty but not null, so the "empty" case does write a file, of zero
        // bytes.
        if (!c.token.isNull()) {
            ASSERT_TRUE(writeBytes(work(QStringLiteral("token")), c.token));
        }
        EXPECT_EQ(sentenceOf([&] { send(kVenues, false); }), c.sentence);
        // Refused tokens are never sent; a wrong one reaches the stand-in, which refuses it.
        EXPECT_EQ(standin_->log().size(), *c.sentence == 'C' ? 0U : 1U);
    }
    // A request without "tokenFile" ends in the same sentence as a file that cannot be read.
    context_.request = {};
    EXPECT_EQ(sentenceOf([&] { send(kVenues, false); }), "Cannot read bounded file");
}

TEST_F(VaultRequest, RepliesThatFail) {
    struct Case {
        QJsonObject rule;
        const char *sentence;
    };
    const auto rule = [](const char *what, const char *body = nullptr) {
        QJsonObject r{{QStringLiteral("action"), QStringLiteral("venues")}, {QStringLiteral("do"), QLatin1String(what)}};
        // Tests the pointer and not the text: rule("raw", "") still sends a "body" key holding an
        // empty string, while rule("fail") sends none.
        if (body) r.insert(QStringLiteral("body"), QLatin1String(body));
        return r;
    };
    // Two sentences divide the failures: one when the exchange itself goes wrong, the other when
    // it succeeds but the body is not a JSON object. "[]" is valid JSON and still refused; "{}" is
    // the smallest reply that passes.
    const std::vector<Case> cases = {
        {rule("redirect"), kVaultRequestFailed},
        {rule("fail"), kVaultRequestFailed},
        {rule("oversize"), kVaultRequestFailed},
        {rule("raw", ""), "Invalid vault response"},
        {rule("raw", "[]"), "Invalid vault response"},
        {rule("raw", "{\"a\":"), "Invalid vault response"},
        {rule("raw", "{}"), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QJsonDocument(c.rule).toJson(QJsonDocument::Compact).toStdString());
        standin_->hook(QJsonArray{c.rule});
        EXPECT_EQ(sentenceOf([&] { send(kVenues, false); }), c.sentence);
    }
}

TEST_F(VaultRequest, OriginOverrideIsHttpsLoopbackOnly) {
    const QString port = standin_->origin().section(QLatin1Char(':'), 2);
    // Each entry breaks the rule in one way: scheme, path, lone slash, foreign host, a host that
    // merely begins with the address, user name, port above 65,535, port 0, another loopback
    // address, leading space. The null string sets the variable to empty text, which still counts
    // as an override and is refused.
    for (const QString &origin :
         {QStringLiteral("http://127.0.0.1:") + port, standin_->origin() + QStringLiteral("/vault"),
          standin_->origin() + QStringLiteral("/"), QStringLiteral("https://example.com"),
          QStringLiteral("https://127.0.0.1.example.com"), QStringLiteral("https://user@127.0.0.1:") + port,
          QStringLiteral("https://127.0.0.1:99999"), QStringLiteral("https://127.0.0.1:0"),
          QStringLiteral("https://127.0.0.2"), QStringLiteral(" https://127.0.0.1"), QString()}) {
        SCOPED_TRACE(origin.toStdString());
        ::setenv("LYRO_VAULT_ORIGIN", origin.toUtf8().constData(), 1);
        EXPECT_EQ(sentenceOf([&] { send(kVenues, false); }), "Invalid vault origin override");
        // The account routes take their address from the same override, so they must refuse it
        // too.
        EXPECT_EQ(sentenceOf([&] { send({{QStringLiteral("route"), QStringLiteral("auth/magic-link")}}, false, false); }),
                  "Invalid vault origin override");
    }
    EXPECT_TRUE(standin_->log().empty());
    ::setenv("LYRO_VAULT_ORIGIN", QStringLiteral("https://localhost:%1").arg(port).toUtf8().constData(), 1);
    // The certificate names 127.0.0.1 only: the host name is still checked.
    EXPECT_EQ(sentenceOf([&] { send(kVenues, false); }), kVaultRequestFailed);
    // "localhost" passes the override check, as the different sentence shows. The connection then
    // fails in the TLS handshake, before a request could be logged.
    EXPECT_TRUE(standin_->log().empty());
}

TEST_F(VaultRequest, OnlyTheNamedCaIsTrusted) {
    QByteArray notPem("not a certificate");
    ASSERT_TRUE(writeBytes(work(QStringLiteral("junk.pem")), notPem));
    // A real certificate followed by 65,537 line breaks: the content is good, so the size is the
    // reason for the refusal.
    ASSERT_TRUE(writeBytes(work(QStringLiteral("huge.pem")),
                           vaulttest::readAll(standin_->caFile()) + QByteArray(65537, '\n')));
    struct Case {
        QString caFile; // empty: unset
        const char *sentence;
    };
    // The first two fail while connecting: a CA that did not sign the server's certificate, then
    // no named CA at all. The last three stop at the file, with a sentence of their own.
    const std::vector<Case> cases = {
        {standin_->otherCaFile(), kVaultRequestFailed},
        {QString(), kVaultRequestFailed},
        {work(QStringLiteral("junk.pem")), "Invalid vault CA file"},
        {work(QStringLiteral("huge.pem")), "Invalid vault CA file"},
        {work(QStringLiteral("missing.pem")), "Invalid vault CA file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caFile.toStdString());
        // Unset and not set to empty text, since an empty value would be a different case from no
        // override.
        if (c.caFile.isEmpty()) ::unsetenv("LYRO_VAULT_CA_FILE");
        else ::setenv("LYRO_VAULT_CA_FILE", QFile::encodeName(c.caFile).constData(), 1);
        EXPECT_EQ(sentenceOf([&] { send(kVenues, false); }), c.sentence);
        // The log is not reset between cases, so it must stay empty through the whole loop.
        EXPECT_TRUE(standin_->log().empty());
    }
}

} // namespace
