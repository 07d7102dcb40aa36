// The editor's jobs besides the waveform: selection analysis, peak
// normalisation, the processed preview and the export. Each copies the file
// snapshot and the plan, so nothing the user does later reaches a running
// job, and the media workers re-check the file's identity before they read it.
#include "document/audio_editor.h"

#include "document/audio_document.h"
#include "media/audio_export.h"
#include "media/audio_measurement.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace tonewright;

namespace {

// Qt gives an empty temporary path when TMPDIR names a missing folder, and a
// folder made from that pattern would land in "/". Such a TMPDIR, or one that
// is no folder at all, gives no preview folder.
std::unique_ptr<QTemporaryDir> makePreviewFolder() {
    const QString temp = QDir::tempPath();
    if (temp.isEmpty() || !QFileInfo(temp).isDir()) return nullptr;
    // Qt fills in the six X characters, so two running editors get separate folders. The folder is
    // deleted with its contents when the returned object is destroyed.
    auto folder = std::make_unique<QTemporaryDir>(QDir(temp).filePath(QStringLiteral("tonewright-preview-XXXXXX")));
    if (!folder->isValid()) return nullptr;
    return folder;
}

} // namespace

EditEffects AudioEditor::effects() const { return EditEffects{current.gainDb, current.fadeIn, current.fadeOut}; }

// The cuts in spans apply in both modes; processed decides whether gain and fades join them. The
// range and the plan's values are recorded before the job starts, and applyAnalysis adds the
// measured values to the same map.
void AudioEditor::analyzeSelection(bool processed, int channel) {
    if (!canCopy() || !idle()) return;
    const FileSnapshot snapshot = document->fileSnapshot();
    const EditEffects applied = processed ? effects() : EditEffects{};
    // Assigning a new map drops the earlier frequency, channels and sampleRate entries, so old
    // measurements do not stand beside the new range. metricsStale_ marks the gap until
    // applyAnalysis.
    metrics_ = QVariantMap{
        {QStringLiteral("start"), QVariant::fromValue<qlonglong>(selectionStart_)},
        {QStringLiteral("end"), QVariant::fromValue<qlonglong>(selectionEnd_)},
        {QStringLiteral("processed"), processed},
        {QStringLiteral("file"), QFileInfo(document->filePath()).fileName()},
        {QStringLiteral("sourceSha256"), QString::fromLatin1(snapshot.sha256.toHex())},
        {QStringLiteral("gainDb"), applied.gainDb},
        {QStringLiteral("fadeIn"), QVariant::fromValue<qlonglong>(applied.fadeIn)},
        {QStringLiteral("fadeOut"), QVariant::fromValue<qlonglong>(applied.fadeOut)},
    };
    metricsStale_ = true;
    emit metricsChanged();
    startJob(JobKind::Analyze, QStringLiteral("Analyzing selection at the native sample rate\u2026"),
             [snapshot, spans = current.spans, applied, start = selectionStart_, end = selectionEnd_,
              channel](const CancelFlag &cancel) {
                 return measureAudio(snapshot, spans, applied, cancel, start, end, channel, true);
             });
}

// The edit state stays as it is here; applyNormalized sets the gain once the measured result
// arrives.
void AudioEditor::normalize(double targetDb) {
    if (!ready() || !idle()) return;
    document->stopPlayback();
    startJob(JobKind::Normalize, QStringLiteral("Measuring peak at the original sample rate\u2026"),
             [snapshot = document->fileSnapshot(), spans = current.spans, applied = effects(),
              targetDb](const CancelFlag &cancel) { return peakNormalize(snapshot, spans, applied, targetDb, cancel); });
}

void AudioEditor::preview() {
    if (!ready() || !idle()) return;
    startPreview();
}

// Returns true once the render has been started, not when it is ready; applyJobResult hands the
// finished file to the player. Callers that want playback to follow set pendingPlay after this
// returns, because discardPreview clears it.
bool AudioEditor::startPreview() {
    // This has to come first: assigning previewFolder below deletes the earlier folder, and the
    // player may still have its preview.wav open.
    discardPreview();
    originalMode = false;
    previewFolder = makePreviewFolder();
    if (!previewFolder) {
        setStatus(QStringLiteral("Cannot create temporary preview folder."));
        return false;
    }
    document->stopPlayback();
    // The folder is held by a member and not by the job, because the player reads preview.wav
    // after the render has finished.
    startJob(JobKind::Preview, QStringLiteral("Rendering processed preview\u2026"),
             [snapshot = document->fileSnapshot(), spans = current.spans, applied = effects(),
              target = previewFolder->filePath(QStringLiteral("preview.wav"))](const CancelFlag &cancel) {
                 // A preview carries no metadata.
                 return exportAudio(snapshot, QVariantMap(), spans, target, cancel, applied);
             });
    return true;
}

// A destination that is not a local file is ignored without a status message. The whole plan is
// exported, whatever the selection, together with the document's metadata fields.
void AudioEditor::exportTo(const QUrl &destination) {
    if (!ready() || !idle() || !destination.isLocalFile()) return;
    document->stopPlayback();
    startJob(JobKind::Export, QStringLiteral("Rendering and verifying audio export\u2026"),
             [snapshot = document->fileSnapshot(), fields = document->fields(), spans = current.spans,
              target = destination.toLocalFile(), applied = effects()](const CancelFlag &cancel) {
                 return exportAudio(snapshot, fields, spans, target, cancel, applied);
             });
}

// ---- results -------------------------------------------------------------

void AudioEditor::applyJobResult(JobKind kind, const AudioJobResult &result) {
    switch (kind) {
    case JobKind::Prepare: applyPrepared(result); break;
    case JobKind::Export: applyExported(result); break;
    case JobKind::Preview:
        document->setPlaybackSource(result.path);
        status_ = QStringLiteral("Processed preview ready \u00b7 Play auditions cuts, gain and fades.");
        updateEdited();
        break;
    case JobKind::Normalize: applyNormalized(result); break;
    case JobKind::Analyze: applyAnalysis(result); break;
    }
}

void AudioEditor::applyExported(const AudioJobResult &result) {
    // What was exported is now the unedited state: leaving the file asks nothing.
    baseline = current;
    status_ = QStringLiteral("Exported ") + QFileInfo(result.path).fileName();
    updateEdited();
    emit exported(result.path);
}

void AudioEditor::applyNormalized(const AudioJobResult &result) {
    // The result replaces the gain and is not added to it: with 3 dB set and a result of 5, the
    // plan ends at 5 dB.
    EditState candidate = current;
    candidate.gainDb = result.gainDb;
    // A result equal to the present gain adds no undo step. Otherwise pushUndo runs before
    // applyState, while current still holds the old gain.
    if (!(candidate == current)) {
        pushUndo();
        applyState(candidate);
    }
    status_ = QStringLiteral("Peak measured at native rate \u00b7 gain set to %1 dB. Preview to listen.")
                  .arg(QString::number(result.gainDb, 'f', 2));
    updateEdited();
}

void AudioEditor::applyAnalysis(const AudioJobResult &result) {
    // These go into the map that analyzeSelection made, so the measurements sit beside the range,
    // hash and gain they were taken with.
    metrics_.insert(QStringLiteral("frequency"), result.metrics);
    metrics_.insert(QStringLiteral("channels"), result.channels);
    metrics_.insert(QStringLiteral("sampleRate"), result.sampleRate);
    metricsStale_ = false;
    emit metricsChanged();
    status_ = QStringLiteral("Selection analysis ready \u00b7 frozen to this range and audio plan.");
}
