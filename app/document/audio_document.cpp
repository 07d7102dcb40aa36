// The document object and its job frame: construction, the one runner of
// background jobs, and how each kind's result is applied.
#include "document/audio_document.h"

#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

using tonewright::CancelFlag;
using tonewright::FileResult;

// The order of connections matters: these slots run directly in the order they are connected, so a
// playback state change updates the spectrum feed before transportChanged tells the interface to
// read again.
AudioDocument::AudioDocument(QObject *parent, bool persistStore)
    : QObject(parent), persistSettings(persistStore) {
    filenameFormats = {QStringLiteral("%a - %t"),        QStringLiteral("%t - %a"),
                       QStringLiteral("%n - %a - %t"),   QStringLiteral("%a - %l - %n - %t"),
                       QStringLiteral("%a - %t (%y)"),   QStringLiteral("%artist% - %title%"),
                       QStringLiteral("%a - %t [%p]"),   QStringLiteral("[%p] %a - %t")};
    // Has to come before the volume is set below, which reads defaultVolume from the loaded
    // settings.
    loadSettings();

    // 34 ms between ticks gives about 29 spectrum updates per second.
    spectrumTimer.setInterval(34);
    connect(&spectrumTimer, &QTimer::timeout, this, &AudioDocument::spectrumTick);
    attachPlayerTap();
    resetSpectrum();

    connect(&player, &QMediaPlayer::seekableChanged, this, &AudioDocument::transportChanged);
    connect(&player, &QMediaPlayer::mediaStatusChanged, this, &AudioDocument::transportChanged);
    connect(&player, &QMediaPlayer::playbackStateChanged, this, &AudioDocument::updateSpectrumFeed);
    connect(this, &AudioDocument::fieldsChanged, this, &AudioDocument::filenameChanged);
    // A change to the draft drops the reviews that are not staged, and clearLyricImport is called
    // on the same signal.
    connect(this, &AudioDocument::fieldsChanged, this, &AudioDocument::discardUnstagedReviews);
    connect(this, &AudioDocument::documentChanged, this, &AudioDocument::filenameChanged);
    connect(this, &AudioDocument::fieldsChanged, this, &AudioDocument::clearLyricImport);

    // The setting is a percentage and QAudioOutput takes a linear factor, so 80 becomes 0.8.
    audioOutput.setVolume(float(settings.value(QStringLiteral("defaultVolume")).toInt()) / 100.0f);
    player.setAudioOutput(&audioOutput);

    connect(&player, &QMediaPlayer::positionChanged, this, &AudioDocument::transportChanged);
    connect(&player, &QMediaPlayer::durationChanged, this, &AudioDocument::transportChanged);
    connect(&player, &QMediaPlayer::playbackStateChanged, this, &AudioDocument::transportChanged);
    connect(&player, &QMediaPlayer::errorOccurred, this, &AudioDocument::onPlayerError);
    connect(&mediaDevices, &QMediaDevices::audioOutputsChanged, this, &AudioDocument::onAudioOutputsChanged);
}

// Blocks until a running worker returns, so closing takes as long as that worker needs to notice
// its flag.
AudioDocument::~AudioDocument() {
    // The last job's result is never applied: its watcher lets go of us first.
    jobWatcher.disconnect(this);
    // Set before the wait, otherwise the wait would last for the whole remaining job.
    if (cancelFlag) cancelFlag->exchange(true);
    jobWatcher.waitForFinished();
    player.stop();
    QObject::disconnect(bufferConnection);
    bufferOutput.stop();
    spectrumTimer.stop();
}

// Only raises the flag: the document stays busy until the worker returns and onJobFinished runs. A
// flag left from a finished job can be set without effect, because startJob makes a new one.
void AudioDocument::cancelOperation() {
    // Before the first job there is no flag to set.
    if (cancelFlag) cancelFlag->exchange(true);
}

void AudioDocument::replaceJobInterceptorForTests(JobInterceptor interceptor) {
    jobInterceptor = std::move(interceptor);
}

void AudioDocument::startJobForTests(const QString &kind, const QString &progressStatus, Worker work) {
    startJob(kind, progressStatus, std::move(work));
}

// An empty error clears the previous one. statusChanged also announces lastBackupPath, which is
// why onJobFinished assigns that path before it sets a status.
void AudioDocument::setStatus(const QString &newStatus, const QString &newError) {
    status = newStatus;
    error = newError;
    emit statusChanged();
}

// The hold is a flag and not a count: after two calls with true, a single call with false releases
// it.
void AudioDocument::setBusy(bool busyNow) {
    if (externalBusy == busyNow) return;
    externalBusy = busyNow;
    emit busyChanged();
    if (!busyNow) continuePending();
}

// The new cancel flag exists before beginJob emits busyChanged, so a cancel requested from a
// handler of that signal reaches this job and not the previous one.
void AudioDocument::startJob(const QString &kind, const QString &progressStatus, Worker work) {
    cancelFlag = tonewright::makeCancelFlag();
    beginJob(kind);
    setStatus(progressStatus, QString());
    // Everything is captured by value and `this` is not, so the frame's code on the pool thread
    // reads no member of the document. The job also keeps its own flag and interceptor when the
    // members are replaced later.
    auto body = [kind, work = std::move(work), flag = cancelFlag, interceptor = jobInterceptor]() -> FileResult {
        // A worker reports its failures in its result; anything thrown past
        // it still ends the job as a failure rather than the process.
        try {
            return interceptor ? interceptor(kind, work, flag) : work(flag);
        } catch (const std::exception &) {
        } catch (...) {
        }
        // Both handlers fall through to here. Passing on the flag's state makes an exception after
        // a cancel count as a cancellation, which onJobFinished treats differently from a failure.
        return tonewright::failedFileResult(QStringLiteral("The job stopped unexpectedly. Files were preserved."),
                                            tonewright::isCancelled(flag));
    };
    // Comes last, after beginJob has connected the finished signal, so that even a job that ends
    // at once is noticed.
    jobWatcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), std::move(body)));
}

// One watcher serves all jobs, so the previous connection is removed first. If it stayed, the end
// of this job would also call onJobFinished with the earlier kind.
void AudioDocument::beginJob(const QString &kind) {
    jobRunning = true;
    emit busyChanged();
    jobWatcher.disconnect(this);
    connect(&jobWatcher, &QFutureWatcher<FileResult>::finished, this, [this, kind]() { onJobFinished(kind); });
}

namespace {

// Kinds that leave the last backup path alone: after a write that made a backup, a structure check
// still leaves that path readable, while a "save" replaces it with its own result's value.
bool keepsBackupPath(const QString &kind) {
    return kind == QLatin1String("structure-check") || kind.startsWith(QLatin1String("mp4-chapter-"));
}

} // namespace

// Runs in the document's thread. The job is marked as ended before its result is applied, so that
// handlers and a resumed pending action do not find jobRunning still set.
void AudioDocument::onJobFinished(const QString &kind) {
    // A future can finish without a result, for example when it is cancelled before it starts, and
    // result() may not be called then. Such a job counts as cancelled.
    const FileResult result = jobWatcher.future().resultCount() > 0
                                  ? jobWatcher.result()
                                  : tonewright::failedFileResult(QStringLiteral("Cancelled."), true);
    jobRunning = false;
    emit busyChanged();
    if (!keepsBackupPath(kind)) lastBackupPath = result.backupPath;
    // The verdict can be false although the job succeeded, when the draft refuses an imported
    // picture. The pending action below goes by the job's result and not by this verdict.
    bool verdict = result.ok;
    if (result.ok) {
        verdict = applyResult(kind, result);
    } else {
        // Back to the initial -1, so that a failed replacement leaves no picture index behind for
        // a later import.
        replaceIndex = -1;
        setStatus(result.cancelled ? QStringLiteral("Cancelled. Files were preserved.")
                                   : QStringLiteral("Could not %1 the file.").arg(kind),
                  result.message);
        openingFiles.clear();
        if (kind == QLatin1String("write")) setPlaybackSource(QString());
    }
    // Emitted before a pending action continues, because that action may start another job and
    // change the state that listeners read.
    emit operationFinished(kind, verdict);
    // A pending action survives success and cancellation, but a real failure drops it: a close
    // waiting for a write that failed does not go ahead.
    if (pendingAction != PendingAction::None) {
        if (result.ok || result.cancelled)
            continuePending();
        else
            dropPending();
    }
}

// Called for successful results only. Each branch stores its data before it emits, so handlers
// read the new values. A kind that no branch matches reaches the end and replaces the loaded file
// with result.file, so a new kind that must not do so needs its own branch.
bool AudioDocument::applyResult(const QString &kind, const FileResult &result) {
    const QString copySaved = QStringLiteral(" The original file is unchanged: ");
    // The same kinds as in keepsBackupPath. A chapter copy also replaces the kept structure check,
    // but the loaded file and the draft stay as they are.
    if (kind == QLatin1String("structure-check") || kind.startsWith(QLatin1String("mp4-chapter-"))) {
        structureCheck = result.structureCheck;
        emit structureCheckChanged();
        if (kind == QLatin1String("structure-check"))
            setStatus(QStringLiteral("Structure check complete. Review its scope and findings."), QString());
        else if (kind == QLatin1String("mp4-chapter-repair-copy"))
            setStatus(QStringLiteral("Rebuilt MP4 chapter-list copy saved.") + copySaved + result.outputPath, QString());
        else if (kind == QLatin1String("mp4-chapter-track-copy"))
            setStatus(QStringLiteral("Rebuilt MP4 chapter text-track copy saved.") + copySaved + result.outputPath,
                      QString());
        else if (kind == QLatin1String("mp4-chapter-title-copy"))
            setStatus(QStringLiteral("Edited MP4 chapter-title copy saved.") + copySaved + result.outputPath, QString());
        else
            setStatus(QStringLiteral("Edited MP4 chapter copy saved. The original file and its media bytes are "
                                     "unchanged: ") +
                          result.outputPath,
                      QString());
        return true;
    }
    // Only the review is kept here and the draft is not touched. The next fieldsChanged calls
    // clearLyricImport.
    if (kind == QLatin1String("lyrics-import")) {
        lyricImport = result.lyricImport;
        emit lyricImportChanged();
        setStatus(QStringLiteral("Review LRC headers and timestamp offsets before adding lyrics."), QString());
        return true;
    }
    if (kind == QLatin1String("lyrics-export")) {
        setStatus(QStringLiteral("Lyrics exported to ") + result.outputPath, QString());
        return true;
    }
    if (kind == QLatin1String("dff-native")) {
        dffNativeReport = result.review;
        emit dffNativeChanged();
        setStatus(QStringLiteral("Review native title and artist, then apply the choice to your draft."), QString());
        return true;
    }
    // A report without a "ready" entry reads as false and so asks the user to resolve the limits.
    if (kind == QLatin1String("secondary")) {
        secondaryReport = result.review;
        emit secondaryChanged();
        setStatus(secondaryReport.value(QStringLiteral("ready")).toBool()
                      ? QStringLiteral("Review the resulting trailing values, then apply to draft.")
                      : QStringLiteral("Resolve each ID3v1 limit explicitly, then review again."),
                  QString());
        return true;
    }
    // The report and its bytes belong together: both are stored before the signal, and
    // discardCompatibility clears both.
    if (kind == QLatin1String("compatibility")) {
        compatibilityReport = result.review;
        compatibilityPayload = result.reviewBytes;
        emit compatibilityChanged();
        setStatus(compatibilityReport.value(QStringLiteral("ready")).toBool()
                      ? QStringLiteral("Conversion ready for page review. Apply to draft when reviewed.")
                      : QStringLiteral("Choose how to handle each conversion issue."),
                  QString());
        return true;
    }
    if (kind == QLatin1String("artwork-import")) return applyArtworkImport(result);
    if (kind == QLatin1String("artwork-extract")) {
        setStatus(QStringLiteral("Artwork extracted to ") + result.outputPath, QString());
        return true;
    }
    // "open", "write" and "save" adopt the file the job read or wrote.
    changeReason = kind;
    // changeReason is already set, so lastChangeKind() names this job while the file is being
    // adopted.
    adoptFileResult(result.file);
    // Composed after the adoption, because adoptedStatus reads the new snapshot.
    setStatus(adoptedStatus(kind), QString());
    return true;
}

// The first match wins: a write or save reports itself even for a read-only tag, and the legacy
// conversion notice comes before the general read-only one.
QString AudioDocument::adoptedStatus(const QString &kind) const {
    if (kind == QLatin1String("write")) {
        // onJobFinished has already taken this path from the write's own result, so it cannot name
        // an older backup.
        if (lastBackupPath.isEmpty()) return QStringLiteral("Metadata written to the current file.");
        return QStringLiteral("Metadata written. Original backup: %1").arg(QFileInfo(lastBackupPath).fileName());
    }
    if (kind == QLatin1String("save")) return QStringLiteral("Saved a new copy. The original was preserved.");
    if (legacyConversionRequired())
        return QStringLiteral("Original tag is read only. Review Compatibility before saving or editing.");
    if (originalMetadata().value(QStringLiteral("sourceReadOnly")).toBool())
        return QStringLiteral("Metadata is read only. An unchanged Save Copy keeps exact tag bytes.");
    return QStringLiteral("Ready to edit.");
}

// Clears the review's own state but not the draft, and emits even when there was nothing to clear.
void AudioDocument::discardCompatibility() {
    compatibilityReport.clear();
    compatibilityPlan.clear();
    compatibilityBase.clear();
    compatibilityPayload.clear();
    reviewedPages.clear();
    emit compatibilityChanged();
}

void AudioDocument::discardDffNative() {
    dffNativeReport.clear();
    dffNativeBase.clear();
    dffNativeAction.clear();
    // Without this an acknowledgement would carry over to the next report.
    dffNativeReviewed = false;
    emit dffNativeChanged();
}

void AudioDocument::discardSecondary() {
    secondaryReport.clear();
    secondaryPlan.clear();
    secondaryBase.clear();
    emit secondaryChanged();
}

// Runs on every fieldsChanged, so a review has to count as staged before that signal is emitted,
// or it is discarded here.
void AudioDocument::discardUnstagedReviews() {
    if (!compatibilityStaged()) discardCompatibility();
    if (!secondaryStaged()) discardSecondary();
    if (!dffNativeStaged()) discardDffNative();
}

void AudioDocument::resetDffNativeReview() {
    if (busy() || draft.contains(QStringLiteral("__dff"))) return;
    discardDffNative();
}

void AudioDocument::resetSecondaryReview() {
    if (busy() || draft.contains(QStringLiteral("__id3v1"))) return;
    discardSecondary();
}

// The lookup matches whole keys, so a staged "__id3v1" does not block this reset.
void AudioDocument::resetCompatibilityReview() {
    if (busy() || draft.contains(QStringLiteral("__id3"))) return;
    discardCompatibility();
}

void AudioDocument::checkCurrentFileStructure() { checkFileStructure(QUrl::fromLocalFile(filePath())); }

// An empty list passes. The type is tested first because toString() would turn a number such as 5
// into text. Lengths count UTF-16 units, so a character outside the basic plane uses two of the
// 4096.
bool AudioDocument::validValueList(const QVariantList &values) {
    if (values.size() > 64) return false;
    for (const QVariant &value : values) {
        if (value.typeId() != QMetaType::QString) return false;
        const QString text = value.toString();
        if (text.isEmpty() || text.size() > 4096 || text.contains(QChar(u'\0'))) return false;
    }
    return true;
}

// Compares content and not edit history: typing a value back to its saved form makes the document
// clean again, while a review key staged in the draft makes it dirty.
bool AudioDocument::dirty() const { return draft != snapshot.fieldModel; }
bool AudioDocument::loaded() const { return !snapshot.path.isEmpty(); }
QString AudioDocument::filePath() const { return snapshot.path; }
QVariantMap AudioDocument::technical() const { return snapshot.technical; }
QVariantMap AudioDocument::originalMetadata() const { return snapshot.raw; }
