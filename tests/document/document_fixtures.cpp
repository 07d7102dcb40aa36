/*
 * Supplies the helpers the document tests use to run asynchronous work step by step. A test starts
 * an operation on an AudioDocument and then waits in waitFor(), which keeps the event loop turning
 * until a spy has recorded the finish. holdJobs() can keep a job from starting its work meanwhile,
 * and SignalLog notes the order of signals. Settings are redirected into the test's temporary
 * directory.
 */
#include "document_fixtures.h"

#include "base/job_result.h"

#include "media_fixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QSettings>
#include <QSignalSpy>
#include <QThread>
#include <QUrl>

namespace documenttest {

// The condition is tested before any event is processed, so one that already holds returns at
// once. Events must be pumped here, or queued signals would never arrive.
bool waitFor(const std::function<bool()> &done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

AudioDocument::JobInterceptor holdJobs(std::shared_ptr<std::atomic_bool> release, const QString &kind) {
    return [release, kind](const QString &jobKind,
                           const std::function<tonewright::FileResult(const tonewright::CancelFlag &)> &work,
                           const tonewright::CancelFlag &cancel) {
        if (kind.isEmpty() || jobKind == kind) {
            while (!release->load() && !tonewright::isCancelled(cancel)) QThread::msleep(1);
            // Tested after the loop, so a cancel wins even when the release has come as well, and
            // the work is not run.
            if (tonewright::isCancelled(cancel)) return tonewright::failedFileResult(QStringLiteral("Cancelled."), true);
        }
        return work(cancel);
    };
}

void DocumentTest::SetUp() {
    ASSERT_TRUE(dir.isValid());
    // QSettings reads XDG_CONFIG_HOME once per process: set the path as well.
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath(QStringLiteral("config")));
    QCoreApplication::setOrganizationName(QStringLiteral("Lyro Tests"));
    QCoreApplication::setApplicationName(QStringLiteral("Document"));
}

std::unique_ptr<AudioDocument> DocumentTest::makeDocument(bool persist) {
    auto document = std::make_unique<AudioDocument>(nullptr, persist);
    document->setVolume(0);
    return document;
}

SignalLog::SignalLog(const AudioDocument &document, const QStringList &ignored) {
    // Starting at methodOffset() leaves out inherited signals such as QObject's destroyed().
    const QMetaObject &meta = AudioDocument::staticMetaObject;
    const QMetaMethod slot = staticMetaObject.method(staticMetaObject.indexOfSlot("record()"));
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() != QMetaMethod::Signal) continue;
        if (ignored.contains(QString::fromLatin1(method.name()))) continue;
        connect(&document, method, this, slot);
    }
}

void SignalLog::record() {
    // One slot serves every signal, so the name is looked up from the sender. Both calls are valid
    // only while a signal is being delivered to the slot.
    emitted.append(QString::fromLatin1(sender()->metaObject()->method(senderSignalIndex()).name()));
}

QVariantList fileUrls(const QStringList &paths) {
    QVariantList urls;
    for (const QString &file : paths) urls.append(QUrl::fromLocalFile(file));
    return urls;
}

// Judges the last emission recorded; clear the spy between operations, or an earlier finish ends
// the wait.
bool DocumentTest::finishedAs(QSignalSpy &finished, const QString &kind, bool succeeded) {
    if (!waitFor([&] { return finished.count() > 0; })) return false;
    return finished.last().at(0).toString() == kind && finished.last().at(1).toBool() == succeeded;
}

QString DocumentTest::makeMp3(const QString &name, const std::vector<std::string> &extra) const {
    lyrotest::makeAudio(stdPath(name), extra);
    return path(name);
}

bool DocumentTest::open(AudioDocument &document, const QString &file) {
    QSignalSpy finished(&document, &AudioDocument::operationFinished);
    document.requestOpen(QUrl::fromLocalFile(file));
    if (!waitFor([&] { return finished.count() > 0; })) return false;
    return finished.last().at(0).toString() == QLatin1String("open") && finished.last().at(1).toBool();
}

} // namespace documenttest
