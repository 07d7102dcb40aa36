// Starts the stand-in vault once per test program: a certificate for
// 127.0.0.1 made by openssl in the program's own folder, the server on a free
// port, stopped with SIGTERM at the end.
#pragma once

#include "vault_fixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

namespace vaulttest {

inline const char *const kStandinToken = "standin-token-7f3a";

// Runs the server as a child process and talks to it through files in one temporary folder: the
// server's port, log and stalls are read from there, and the hooks are written there. start() must
// succeed before origin() is of use, since the port is 0 until then.
class Standin {
public:
    bool start() {
        if (!dir_.isValid()) return false;
        // Makes two separate self-signed certificates for the same address. The server presents
        // "ca"; "other" is not given to it, so tests have a CA file that does not vouch for the
        // server.
        for (const char *name : {"ca", "other"}) {
            const QString base = dir_.filePath(QString::fromLatin1(name));
            const auto made = lyrotest::runProcess(
                "/usr/bin/openssl",
                {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                 "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                 (base + QStringLiteral("-key.pem")).toStdString(), "-out", (base + QStringLiteral(".pem")).toStdString()});
            if (made.exitCode != 0) return false;
        }
        server_.setProgram(QStringLiteral("/usr/bin/python3"));
        server_.setArguments({QStringLiteral(LYRO_VAULT_STANDIN), QStringLiteral("--folder"), dir_.path(),
                              QStringLiteral("--cert"), caFile(), QStringLiteral("--key"),
                              dir_.filePath(QStringLiteral("ca-key.pem"))});
        // The server's error output appears among the test's own, so a failed start can be read
        // there.
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.start();
        if (!server_.waitForStarted(10000)) return false;
        // Waits at most 200 times 50 ms, 10 seconds, for the port file. If it is missing or holds
        // no number, toInt() gives 0 and start() reports failure.
        for (int i = 0; i < 200 && !QFile::exists(dir_.filePath(QStringLiteral("port"))); ++i) QThread::msleep(50);
        port_ = readAll(dir_.filePath(QStringLiteral("port"))).toInt();
        return port_ > 0;
    }

    void stop() {
        // Makes a second call, or a call after a failed start, do nothing.
        if (server_.state() == QProcess::NotRunning) return;
        server_.terminate();
        if (!server_.waitForFinished(10000)) {
            server_.kill();
            server_.waitForFinished(5000);
        }
    }

    QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(port_); }
    QString caFile() const { return dir_.filePath(QStringLiteral("ca.pem")); }
    QString otherCaFile() const { return dir_.filePath(QStringLiteral("other.pem")); }
    QString folder() const { return dir_.path(); }

    // Test hooks: {"action": ..., "index": ..., "do": ...}.
    void hook(const QJsonArray &rules) const {
        // Replaces the whole file, so rules from an earlier call do not add up.
        writeBytes(dir_.filePath(QStringLiteral("hooks.json")),
                   QJsonDocument(QJsonObject{{QStringLiteral("rules"), rules}}).toJson(QJsonDocument::Compact));
    }

    // Reads the file anew on each call, so a test can poll it while a worker runs.
    std::vector<QJsonObject> log() const { return entries(QStringLiteral("log.jsonl")); }

    // The stalls that are over, each with "ended": "client hung up" or "stall over".
    std::vector<QJsonObject> stalls() const { return entries(QStringLiteral("stalls.jsonl")); }

    // "create", "chunk 0", "download 1", "abort ID", "auth/verify", each with its status unless 200.
    QStringList summary() const {
        QStringList lines;
        for (const QJsonObject &entry : log()) {
            // A route takes precedence over the action. An entry with action "chunk", index 1 and
            // status "stall" becomes "chunk 1 -> stall"; with index 0 and status 200 it is just
            // "chunk 0".
            QString line = entry.contains(QStringLiteral("route")) ? entry.value(QStringLiteral("route")).toString()
                                                                   : entry.value(QStringLiteral("action")).toString();
            if (entry.contains(QStringLiteral("index")))
                line += QLatin1Char(' ') + QString::number(entry.value(QStringLiteral("index")).toInteger());
            if (line == QLatin1String("abort")) line += QLatin1Char(' ') + entry.value(QStringLiteral("sessionId")).toString();
            const QJsonValue status = entry.value(QStringLiteral("status"));
            // A status may be a number or a word; going through QVariant gives text for both,
            // where QJsonValue::toString() would drop the number.
            if (status != QJsonValue(200)) line += QStringLiteral(" -> ") + status.toVariant().toString();
            lines << line;
        }
        return lines;
    }

    // The server keeps running, so the port file and certificates stay. Removing a file that is
    // not there does no harm.
    void reset() const {
        QFile::remove(dir_.filePath(QStringLiteral("log.jsonl")));
        QFile::remove(dir_.filePath(QStringLiteral("stalls.jsonl")));
        QFile::remove(dir_.filePath(QStringLiteral("hooks.json")));
    }

private:
    std::vector<QJsonObject> entries(const QString &name) const {
        std::vector<QJsonObject> lines;
        // The final newline gives an empty last piece, which is skipped. A line still being
        // written does not parse and shows up as an empty object until a later read.
        for (const QByteArray &line : readAll(dir_.filePath(name)).split('\n'))
            if (!line.isEmpty()) lines.push_back(QJsonDocument::fromJson(line).object());
        return lines;
    }

    // Declared before the process so that it is destroyed after it, and the folder outlives the
    // server that uses it.
    QTemporaryDir dir_;
    QProcess server_;
    int port_ = 0;
};

// A vault folder whose test suite shares one running stand-in; each test
// starts from an empty stand-in and points the worker's test origin and CA
// at it.
class StandinFolder : public VaultFolder {
protected:
    static void SetUpTestSuite() {
        // QCoreApplication keeps references to argc and argv, so they must live as long as it
        // does. It is made once and not deleted, for later suites in the same program to share.
        static int argc = 1;
        static char name[] = "vault_test";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        standin_ = new Standin;
        ASSERT_TRUE(standin_->start());
    }
    static void TearDownTestSuite() {
        standin_->stop();
        delete standin_;
        standin_ = nullptr;
    }

    void SetUp() override {
        VaultFolder::SetUp();
        standin_->reset();
        ::setenv("LYRO_VAULT_ORIGIN", standin_->origin().toUtf8().constData(), 1);
        ::setenv("LYRO_VAULT_CA_FILE", QFile::encodeName(standin_->caFile()).constData(), 1);
    }

    // Static because gtest builds a new fixture object for each test, while the server lasts from
    // the suite's set-up to its tear-down.
    static inline Standin *standin_ = nullptr;
};

} // namespace vaulttest
