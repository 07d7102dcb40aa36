/*
 * Decodes an audio source to a temporary FLAC with ffmpeg on the global thread pool and hands out
 * its path once that has succeeded. There is one decode or copy at a time: make first calls clear,
 * which cancels and waits, then starts the next run under the new key. The result returns through
 * the watcher to onDecodeEnded, which sets made and emits finished.
 */
#include "document/playback_stand_in.h"

#include "media/tool_runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace tonewright {

namespace {

// A whole file is decoded; an hour of DSD takes well under this.
constexpr qint64 kDecodeTimeoutMs = 600000;

bool decodeToFlac(const QString &program, const QString &source, const QString &copy, const CancelFlag &cancel) {
    const QStringList arguments = {
        QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
        QStringLiteral("-protocol_whitelist"), QStringLiteral("file"), QStringLiteral("-i"), source,
        QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-vn"), QStringLiteral("-c:a"),
        QStringLiteral("flac"), QStringLiteral("-f"), QStringLiteral("flac"), copy};
    ToolBounds bounds;
    bounds.timeoutMs = kDecodeTimeoutMs;
    const BoundedRun run = runBoundedTool(program, arguments, bounds, cancel);
    // A zero exit code is not enough: a missing or empty output has size 0 and counts as failure
    // too.
    return run.exitedWithZero() && QFileInfo(copy).size() > 0;
}

} // namespace

PlaybackStandIn::PlaybackStandIn(QObject *parent) : QObject(parent) {
    connect(&watcher, &QFutureWatcher<bool>::finished, this, &PlaybackStandIn::onDecodeEnded);
}

PlaybackStandIn::~PlaybackStandIn() {
    watcher.disconnect(this);
    clear();
}

bool PlaybackStandIn::formatNeedsStandIn(const QString &format) {
    return format == QLatin1String("Tak") || format == QLatin1String("Dff") || format == QLatin1String("Caf");
}

QString PlaybackStandIn::readyFor(const QString &wanted) const {
    // The path is set as soon as a decode starts, so made is what keeps a half-written file from
    // being handed out.
    return made && wanted == key ? copy : QString();
}

bool PlaybackStandIn::makingFor(const QString &wanted) const {
    return watcher.isRunning() && wanted == key;
}

void PlaybackStandIn::make(const QString &newKey, const QString &source) {
    clear();
    const QString program = findFfmpeg();
    if (!folder) {
        folder = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("tonewright-playback-XXXXXX")));
        if (!folder->isValid()) folder.reset();
    }
    key = newKey;
    // Here finished is emitted before make returns, so a caller must be ready for it during the
    // call.
    if (program.isEmpty() || !folder) {
        emit finished(key, QString());
        return;
    }
    copy = folder->filePath(QStringLiteral("stand-in-%1.flac").arg(++serial));
    cancel = makeCancelFlag();
    watcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), decodeToFlac, program,
                                        absoluteToolPath(source), copy, cancel));
}

void PlaybackStandIn::clear() {
    if (cancel) cancel->store(true);
    // The decode ends within a poll of its runner once the flag is set.
    watcher.waitForFinished();
    // Removed only after the wait, as the decode could still be writing the file before that.
    if (!copy.isEmpty()) QFile::remove(copy);
    key.clear();
    copy.clear();
    made = false;
}

void PlaybackStandIn::onDecodeEnded() {
    // A report of a decode already cancelled or replaced.
    if (isCancelled(cancel) || !watcher.isFinished()) return;
    // A run that ended without a result would make result() invalid to call, so the count is
    // checked first.
    const bool ok = watcher.future().resultCount() > 0 && watcher.result();
    made = ok;
    if (!ok && !copy.isEmpty()) QFile::remove(copy);
    emit finished(key, ok ? copy : QString());
}

} // namespace tonewright
