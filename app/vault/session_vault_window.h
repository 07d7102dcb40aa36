// The object behind the vault window: each button becomes an owner-only
// request file and one worker process of this same program; the worker's
// answer becomes the status line and the venue and session lists. It never
// talks to the network or touches keys itself. The editor holds one too, only
// to open the window as a process of its own.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <memory>

class QTemporaryFile;

class SessionVaultWindow : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool tonewright READ tonewright CONSTANT)
    // The host the window names: the built-in service's, even under a test origin.
    Q_PROPERTY(QString serviceHost READ serviceHost CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QVariantList sessions READ sessions NOTIFY changed)
    Q_PROPERTY(QVariantList venues READ venues NOTIFY changed)

public:
    explicit SessionVaultWindow(int edition = 1, QObject *parent = nullptr);
    ~SessionVaultWindow() override;

    bool tonewright() const { return edition_; }
    QString serviceHost() const;
    bool busy() const { return worker_->state() != QProcess::NotRunning; }
    QString status() const { return status_; }
    QVariantList sessions() const { return sessions_; }
    QVariantList venues() const { return venues_; }

    // The program started for the window and the workers; this program unless
    // a test puts a stand-in there.
    void setProgram(const QString &program) { program_ = program; }
    QString program() const;

    // "vault" in this process's application-data location.
    static QString vaultFolder();

    Q_INVOKABLE void openWindow();
    Q_INVOKABLE void requestCode(const QString &email);
    Q_INVOKABLE void signIn(const QString &email, const QString &code);
    Q_INVOKABLE void enroll();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void refreshVenues();
    Q_INVOKABLE void download(const QString &id, const QUrl &folder);
    Q_INVOKABLE void upload(const QUrl &source, const QUrl &recipient, const QString &kind, const QString &venueId,
                            const QString &sessionDate);
    Q_INVOKABLE void revealRecipient();

signals:
    void changed();

private:
    void startRequest(QJsonObject request);
    void onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onProcessError(QProcess::ProcessError error);
    void setStatus(const QString &status);

    bool edition_;
    QString status_;
    QVariantList sessions_;
    QVariantList venues_;
    QProcess *worker_;
    std::unique_ptr<QTemporaryFile> requestFile_;
    QString action_;
    QString program_;
};
