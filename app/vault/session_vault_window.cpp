/*
 * Turns calls from the window into JSON requests, runs one child process at a time on them, and
 * publishes the result through a single change signal. The action methods build a request object
 * and hand it to startRequest, which adds the token path, writes the temporary file and starts the
 * worker. When the process ends, onProcessFinished uses the action remembered at the start to
 * decide how its output is read. The request file must exist for as long as the worker may read
 * it, so it is dropped only when the process has ended or reported an error.
 */
#include "vault/session_vault_window.h"

#include "vault/vault_files.h"
#include "vault/vault_request.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

const char *const kCannotStart = "Unable to start the session transfer.";

QString vaultPath(const QString &name) { return QDir(SessionVaultWindow::vaultFolder()).filePath(name); }

// The list a "venues" or "list" answer carries; anything unreadable is empty.
QVariantList listFrom(const QByteArray &output, const QString &member) {
    // Each step of the chain falls back to an empty value: text that does not parse gives an empty
    // object, and a missing member gives an empty array. An entry that is not an object still adds
    // an empty map, so the count matches the array.
    QVariantList list;
    const QJsonArray items = QJsonDocument::fromJson(output).object().value(member).toArray();
    for (const QJsonValue &item : items) list.append(item.toObject().toVariantMap());
    return list;
}

} // namespace

SessionVaultWindow::SessionVaultWindow(int edition, QObject *parent)
    : QObject(parent), edition_(edition != 0), status_(QStringLiteral("Sign in to your Lyro account to begin.")),
      worker_(new QProcess(this)) {
    // One QProcess serves all requests, so these connections are made once and not for each start.
    connect(worker_, &QProcess::finished, this, &SessionVaultWindow::onProcessFinished);
    connect(worker_, &QProcess::errorOccurred, this, &SessionVaultWindow::onProcessError);
}

// Disconnecting comes first because waitForFinished can emit finished, which would run a slot and
// emit changed from an object that is being destroyed.
SessionVaultWindow::~SessionVaultWindow() {
    // Nothing may outlive the window: not the worker, not its request file.
    worker_->disconnect(this);
    if (worker_->state() != QProcess::NotRunning) {
        // The worker gets one second to end by itself; after kill the wait has no limit, so the
        // process is gone before its request file is removed.
        worker_->terminate();
        if (!worker_->waitForFinished(1000)) {
            worker_->kill();
            worker_->waitForFinished(-1);
        }
    }
    requestFile_.reset();
}

QString SessionVaultWindow::program() const {
    // An empty override means this same executable, which takes the worker role through its
    // arguments.
    return program_.isEmpty() ? QCoreApplication::applicationFilePath() : program_;
}

QString SessionVaultWindow::serviceHost() const { return tonewright::builtInVaultHost(); }

QString SessionVaultWindow::vaultFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("vault"));
}

void SessionVaultWindow::openWindow() {
    QProcess::startDetached(program(), {QStringLiteral("--session-vault-window")});
}

// The request carries no code, and that absence makes the worker ask for one to be sent instead of
// verifying it.
void SessionVaultWindow::requestCode(const QString &email) {
    startRequest({{QStringLiteral("action"), QStringLiteral("sign-in")}, {QStringLiteral("email"), email}});
}

void SessionVaultWindow::signIn(const QString &email, const QString &code) {
    startRequest({{QStringLiteral("action"), QStringLiteral("sign-in")},
                  {QStringLiteral("email"), email},
                  {QStringLiteral("code"), code}});
}

void SessionVaultWindow::enroll() {
    startRequest({{QStringLiteral("action"), QStringLiteral("register")},
                  {QStringLiteral("recipientFile"), vaultPath(QStringLiteral("recipient.json"))}});
}

void SessionVaultWindow::refresh() { startRequest({{QStringLiteral("action"), QStringLiteral("list")}}); }

void SessionVaultWindow::refreshVenues() { startRequest({{QStringLiteral("action"), QStringLiteral("venues")}}); }

void SessionVaultWindow::download(const QString &id, const QUrl &folder) {
    // The session's folder must land directly inside the chosen one.
    if (!folder.isLocalFile() || id.contains(QLatin1Char('/')) || id.contains(QLatin1Char('\\')) ||
        id.contains(QLatin1Char(':')))
        return;
    // An id of abc1 gives the folder name "Lyro Session abc1.lyro". The separators refused above
    // would otherwise let the id move the destination to another folder.
    const QString destination =
        QDir(folder.toLocalFile()).filePath(QStringLiteral("Lyro Session ") + id + QStringLiteral(".lyro"));
    startRequest({{QStringLiteral("action"), QStringLiteral("download")},
                  {QStringLiteral("sessionId"), id},
                  {QStringLiteral("destination"), destination}});
}

void SessionVaultWindow::upload(const QUrl &source, const QUrl &recipient, const QString &kind,
                                const QString &venueId, const QString &sessionDate) {
    if (!source.isLocalFile() || !recipient.isLocalFile()) return;
    startRequest({{QStringLiteral("action"), QStringLiteral("upload")},
                  {QStringLiteral("venueId"), venueId},
                  {QStringLiteral("sessionDate"), sessionDate},
                  {QStringLiteral("source"), source.toLocalFile()},
                  {QStringLiteral("recipientFile"), recipient.toLocalFile()},
                  {QStringLiteral("kind"), kind}});
}

void SessionVaultWindow::revealRecipient() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(vaultPath(QStringLiteral("recipient.json"))).absolutePath()));
}

void SessionVaultWindow::startRequest(QJsonObject request) {
    // A request made while the worker is starting or running is dropped without a status change;
    // nothing is queued.
    if (worker_->state() != QProcess::NotRunning) return;
    // Kept for onProcessFinished, since the worker's output does not say which action produced it.
    // It must not change while a worker runs, which the check above ensures.
    action_ = request.value(QStringLiteral("action")).toString();
    request.insert(QStringLiteral("tokenFile"), vaultPath(QStringLiteral("account.token")));

    // The folder holds the token and the device's recipient: owner-only, with
    // every parent it has to make.
    if (!tonewright::makePrivateFolders(vaultFolder())) {
        setStatus(QStringLiteral("Cannot create private session storage."));
        return;
    }

    // QTemporaryFile replaces the XXXXXX with a unique part on open and deletes the file when the
    // object is destroyed, so resetting the pointer is also the cleanup.
    requestFile_ = std::make_unique<QTemporaryFile>(vaultPath(QStringLiteral("request-XXXXXX.json")));
    const QByteArray bytes = QJsonDocument(request).toJson(QJsonDocument::Compact);
    // The flush matters because another process reads the file by name, and bytes still in Qt's
    // buffer would be missing there. Permissions are set before the first byte is written.
    if (!requestFile_->open() || !requestFile_->setPermissions(QFile::ReadOwner | QFile::WriteOwner) ||
        requestFile_->write(bytes) != bytes.size() || !requestFile_->flush()) {
        requestFile_.reset();
        setStatus(QStringLiteral("Cannot prepare the private request."));
        return;
    }

    // Set before the start: a program that cannot start reports at once.
    status_ = QStringLiteral("Contacting ") + serviceHost() + QStringLiteral("…");
    worker_->start(program(), {QStringLiteral("--session-vault"), requestFile_->fileName()});
    // Emitted after the start, so listeners that read busy again see the process already under
    // way.
    emit changed();
}

void SessionVaultWindow::onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus) {
    const QByteArray output = worker_->readAllStandardOutput();
    // The worker reports its own failures with exit code 2 and a sentence on standard error. The
    // exit status is tested too, because the exit code means nothing after a crash.
    if (exitCode != 0 || exitStatus != QProcess::NormalExit) {
        // A worker that died without a word (a crash, a kill) says why nothing happened.
        const QString message = QString::fromUtf8(worker_->readAllStandardError()).trimmed();
        status_ = message.isEmpty() ? QString::fromLatin1(kCannotStart) : message;
    } else if (action_ == QLatin1String("venues")) {
        // The list is replaced only on success; a failed refresh leaves the previous entries in
        // place.
        venues_ = listFrom(output, QStringLiteral("venues"));
        status_ = QStringLiteral("%1 assigned venues.").arg(venues_.size());
    } else if (action_ == QLatin1String("list")) {
        sessions_ = listFrom(output, QStringLiteral("sessions"));
        status_ = QStringLiteral("%1 sessions available.").arg(sessions_.size());
    } else {
        // The remaining actions answer with a plain sentence, shown as it is.
        status_ = QString::fromUtf8(output).trimmed();
    }
    requestFile_.reset();
    emit changed();
}

// A program that fails to start emits no finished signal, so the request file has to be released
// here as well. After a crash both signals arrive, and the second reset does nothing.
void SessionVaultWindow::onProcessError(QProcess::ProcessError) {
    status_ = QString::fromLatin1(kCannotStart);
    requestFile_.reset();
    emit changed();
}

void SessionVaultWindow::setStatus(const QString &status) {
    status_ = status;
    emit changed();
}
