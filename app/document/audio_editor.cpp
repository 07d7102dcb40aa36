/*
 * Runs the editing session over the document's file: background jobs, conversion between output
 * and source positions, and the return to an empty state when another file is opened. The plan in
 * current is a list of source spans played in order, and baseline is what it is compared with to
 * tell whether anything was edited. A job goes from startJob to a worker thread and back to
 * onJobFinished, which applies its result. jobActive and the document's busy flag stay set for
 * that whole trip, and idle() reads both to hold off edits and further jobs.
 */
#include "document/audio_editor.h"

#include "document/audio_document.h"
#include "media/waveform.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

using namespace tonewright;

AudioEditor::AudioEditor(AudioDocument *document_) : document(document_) {
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, &AudioEditor::clipboardChanged);
    connect(document, &AudioDocument::documentChanged, this, &AudioEditor::onDocumentChanged);
    connect(document, &AudioDocument::cancelPreparationWork, this, &AudioEditor::cancel);
    // The playhead follows the document's player; span skipping and pending
    // playback ride on the same reports.
    connect(document, &AudioDocument::transportChanged, this, &AudioEditor::onTransportChanged);
}

AudioEditor::~AudioEditor() {
    disconnect(document, nullptr, this, nullptr);
    QObject::disconnect(jobConnection);
    pendingPlay = false;
    selectionPlayback = false;
    // Raised before the wait below, which blocks until the worker returns; the job holds the same
    // flag and can end early on it.
    if (cancelFlag) cancelFlag->exchange(true);
    jobWatcher.waitForFinished();
    // The finish handler will not run: give the document back, so that it is
    // not held busy by an editor that no longer exists.
    if (jobActive) {
        jobActive = false;
        document->setBusy(false);
    }
    // Listeners must not be called back into a half-destroyed editor, so signals go off before the
    // last cleanup.
    blockSignals(true);
    discardPreview();
}

// ---- properties ----------------------------------------------------------

QVariantList AudioEditor::regions() const {
    QVariantList rows;
    rows.reserve(current.spans.size());
    // Running output position: each span starts where the one before ended. Source spans 0-1000
    // and 3000-5000 give output rows 0-1000 and 1000-3000.
    qint64 output = 0;
    for (const EditSpan &span : current.spans) {
        const qint64 end = output + (span.end - span.start);
        rows.append(QVariantMap{{QStringLiteral("start"), QVariant::fromValue<qlonglong>(output)},
                                {QStringLiteral("end"), QVariant::fromValue<qlonglong>(end)},
                                {QStringLiteral("sourceStart"), QVariant::fromValue<qlonglong>(span.start)},
                                {QStringLiteral("sourceEnd"), QVariant::fromValue<qlonglong>(span.end)}});
        output = end;
    }
    return rows;
}

qlonglong AudioEditor::outputDuration() const {
    if (!ready()) return 0;
    return std::max<qint64>(0, editListDuration(current.spans));
}

// Compares by value, so undoing back to the prepared state reads as unedited again.
bool AudioEditor::edited() const { return ready() && !(current == baseline); }

// The player reports output time during a processed preview but source time when it plays the file
// itself, so only the second needs mapping through the spans. With the player stopped, the stored
// playhead counts.
qlonglong AudioEditor::timelinePosition() const {
    const qint64 total = outputDuration();
    if (document->isProcessedPreview()) return std::clamp<qint64>(document->position(), 0, total);
    if (document->playing() || document->paused()) return sourceToOutputTime(current.spans, document->position());
    return std::clamp<qint64>(storedPosition, 0, total);
}

qlonglong AudioEditor::sourcePosition() const {
    if (document->isProcessedPreview()) return outputToSourceTime(current.spans, document->position());
    return document->position();
}

bool AudioEditor::requiresProcessedPreview() const {
    const EditList &spans = current.spans;
    // Spans that overlap or step back in the source need a rendered file. 0-2000 followed by
    // 1500-3000 gives true, as 1500 < 2000; spans that merely touch, or leave a gap, do not.
    for (qsizetype i = 1; i < spans.size(); ++i)
        if (spans.at(i).start < spans.at(i - 1).end) return true;
    return false;
}

bool AudioEditor::idle() const { return !jobActive && !document->busy(); }

// ---- jobs ----------------------------------------------------------------

void AudioEditor::startJob(JobKind kind, const QString &progressStatus,
                           std::function<AudioJobResult(const CancelFlag &)> work) {
    // A fresh flag for each job, so that an earlier cancel cannot stop this one.
    cancelFlag = makeCancelFlag();
    status_ = progressStatus;
    jobActive = true;
    document->setBusy(true);
    emit changed();
    QObject::disconnect(jobConnection);
    // Connected before setFuture, so that even a job that ends at once is reported. The kind
    // travels in the lambda because the watcher knows only the result.
    jobConnection = connect(&jobWatcher, &QFutureWatcherBase::finished, this, [this, kind] { onJobFinished(kind); });
    jobWatcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(),
                                           [work = std::move(work), flag = cancelFlag] { return work(flag); }));
    emit changed();
}

void AudioEditor::onJobFinished(JobKind kind) {
    QObject::disconnect(jobConnection);
    const AudioJobResult result = jobWatcher.future().result();
    if (result.ok) {
        applyJobResult(kind, result);
    } else {
        // Older metrics stay readable after a failed or cancelled analysis, but marked stale.
        if (kind == JobKind::Analyze && !metrics_.isEmpty()) {
            // The request keys stay: they say what was asked for.
            metricsStale_ = true;
            emit metricsChanged();
        }
        if (kind == JobKind::Preview) discardPreview();
        status_ = result.message;
        updateEdited();
    }
    // Cleared only after the result is applied, and before the document is released, since work
    // resumed by setBusy(false) may ask idle().
    jobActive = false;
    // May resume an open or a close that waited for this job.
    document->setBusy(false);
    emit changed();
    resumePendingPlayback();
}

void AudioEditor::prepare() {
    // A file that is already prepared is left alone, so calling this again cannot wipe the plan.
    if (!document->loaded() || !idle() || ready()) return;
    preparedPath = document->filePath();
    const FileSnapshot &snapshot = document->fileSnapshot();
    // Path and hash are copied into the lambda, so the worker never reads the document from its
    // own thread.
    startJob(JobKind::Prepare, QStringLiteral("Decoding waveform\u2026"),
             [path = snapshot.path, sha256 = snapshot.sha256](const CancelFlag &cancel) {
                 return buildWaveform(path, sha256, cancel, -1);
             });
}

void AudioEditor::applyPrepared(const AudioJobResult &result) {
    sourcePeaks.clear();
    sourcePeaks.reserve(result.peaks.size());
    for (const QVariant &peak : result.peaks) sourcePeaks.append(peak.toDouble());
    peaks_ = result.peaks;
    sourceDuration_ = std::max<qint64>(0, result.durationMs);
    current = EditState{};
    // With a zero duration the plan stays empty and ready() stays false, which keeps the editing
    // methods shut.
    if (sourceDuration_ > 0) current.spans = {EditSpan{0, sourceDuration_}};
    baseline = current;
    selectionStart_ = 0;
    selectionEnd_ = 0;
    status_ = QStringLiteral("Drag to select \u00b7 right-click for edits \u00b7 timeline follows the output.");
    updateEdited();
    emit selectionChanged();
}

// Only asks the job to stop. jobActive stays set until onJobFinished runs, so the editor is not
// idle on return.
void AudioEditor::cancel() {
    pendingPlay = false;
    selectionPlayback = false;
    if (cancelFlag) cancelFlag->exchange(true);
}

// ---- document changes ----------------------------------------------------

void AudioEditor::onDocumentChanged() {
    markAnalysisStale();
    discardPreview();
    const QString path = document->filePath();
    if (path == preparedPath) return;
    // A write, rename, batch write or revert changes tags or the name, never
    // the audio: the plan goes on with the file under its new path.
    if (document->lastChangeKind() != QLatin1String("open")) {
        preparedPath = path;
        return;
    }
    preparedPath = path;
    returnToUnprepared();
}

// Spans, undo steps and the clip are all positions in the old file's audio and mean nothing in
// another, so they go together. A running job is only flagged here and still ends through
// onJobFinished.
void AudioEditor::returnToUnprepared() {
    pendingPlay = false;
    selectionPlayback = false;
    if (cancelFlag) cancelFlag->exchange(true);
    sourceDuration_ = 0;
    selectionStart_ = 0;
    selectionEnd_ = 0;
    storedPosition = 0;
    peaks_.clear();
    sourcePeaks.clear();
    current = EditState{};
    baseline = EditState{};
    undoStack.clear();
    redoStack.clear();
    clipSpans.clear();
    clipToken.clear();
    emit clipboardChanged();
    emit selectionChanged();
    status_ = QStringLiteral("Waveform is prepared when Audio opens.");
    document->setAudioEdited(false);
    emit changed();
    emit clipboardChanged();
}
