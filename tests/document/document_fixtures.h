// What the document suites share: a private folder and settings store per
// case, a muted document, waits on the event loop, and jobs held open.
#pragma once

#include "document/audio_document.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace documenttest {

// Turns the event loop until `done` holds or `ms` have passed.
bool waitFor(const std::function<bool()> &done, int ms = 20000);

// An interceptor that holds every job of `kind` (every job when empty) until
// its cancel flag is set or `release` turns true, then returns what the real
// worker returns, or a cancelled result when the flag ended the wait.
AudioDocument::JobInterceptor holdJobs(std::shared_ptr<std::atomic_bool> release, const QString &kind = {});

// The document's signals in the order they were emitted, by name. The
// player's own transport signals arrive whenever it finishes loading, so they
// are left out unless asked for.
class SignalLog : public QObject {
    Q_OBJECT
public:
    explicit SignalLog(const AudioDocument &document,
                       const QStringList &ignored = {QStringLiteral("transportChanged")});
    const QStringList &names() const { return emitted; }
    void clear() { emitted.clear(); }

private slots:
    void record();

private:
    QStringList emitted;
};

// Local-file URLs of the paths, as the open dialog hands them over.
QVariantList fileUrls(const QStringList &paths);

class DocumentTest : public testing::Test {
protected:
    void SetUp() override;

    // A path in the case's private folder.
    QString path(const QString &name) const { return dir.filePath(name); }
    std::string stdPath(const QString &name) const { return path(name).toStdString(); }

    // A muted document; `persist` reads and writes the case's settings store.
    std::unique_ptr<AudioDocument> makeDocument(bool persist = false);

    // Requests the file and waits for the open job to end; its verdict.
    bool open(AudioDocument &document, const QString &file);

    // Waits until `finished`, a spy on operationFinished made before the job
    // began, has recorded a job's end; true when the last one recorded is
    // `kind` with the verdict `succeeded`.
    static bool finishedAs(QSignalSpy &finished, const QString &kind, bool succeeded);

    // One second of ffmpeg MP3 in the case's folder (ffmpeg arguments go
    // before the output name); its path.
    QString makeMp3(const QString &name, const std::vector<std::string> &extra = {}) const;

    QTemporaryDir dir;
};

} // namespace documenttest
