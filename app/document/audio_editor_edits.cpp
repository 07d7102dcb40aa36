// The editor's plan: the kept spans with gain and fades, the selection on the
// output timeline, the clip and its clipboard token, undo and redo, and the
// display peaks rebuilt from the prepared waveform after every change.
#include "document/audio_editor.h"

#include "bundle/track_buckets.h"
#include "document/audio_document.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUuid>

#include <algorithm>

using namespace tonewright;

namespace {

const QString kClipMimeType = QStringLiteral("application/x-lyro-tonewright-session-clip");
constexpr qsizetype kUndoSteps = 50;
// Display peaks over the output, whatever its length.
constexpr int kDisplayBuckets = 2048;

} // namespace

// ---- plan ----------------------------------------------------------------

bool AudioEditor::admits(const EditList &spans) {
    // Limits apply to the output length, not the source, so pasting the same audio repeatedly can
    // reach the upper limit even in a short file.
    const qint64 total = editListDuration(spans);
    const bool inSource = std::all_of(spans.begin(), spans.end(),
                                      [this](const EditSpan &span) { return span.end <= sourceDuration_; });
    // An empty plan is refused too, so deleting the whole output changes nothing but the status.
    if (!spans.isEmpty() && spans.size() <= kMaxGraphSpans && total >= kMinGraphOutputMs &&
        total <= kMaxGraphOutputMs && inSource)
        return true;
    setStatus(QStringLiteral("Keep 10 ms to 12 hours of audio, in no more than 64 clips."));
    return false;
}

// Makes a state current for edits, undo and redo alike. It leaves both stacks alone: the caller
// must save the old state first, because current is overwritten here.
void AudioEditor::applyState(const EditState &state) {
    markAnalysisStale();
    discardPreview();
    originalMode = false;
    document->stopPlayback();
    current = state;
    // Measured after current is replaced, so the clamps use the new length. A selection of
    // 8000-9000 over an output cut to 5000 collapses to 5000-5000.
    const qint64 total = outputDuration();
    selectionStart_ = std::min(selectionStart_, total);
    selectionEnd_ = std::min(selectionEnd_, total);
    storedPosition = std::min(storedPosition, total);
    rebuildPeaks();
    updateEdited();
    emit selectionChanged();
    emit positionChanged();
}

void AudioEditor::pushUndo() {
    // Must run before applyState, while current is still the old state. A 51st step drops the
    // oldest, and any new edit ends the redo branch.
    undoStack.append(current);
    while (undoStack.size() > kUndoSteps) undoStack.removeFirst();
    redoStack.clear();
}

// An unchanged candidate costs no undo step and keeps the redo stack, yet the selection, playhead
// and message are still set. start and end are stored unclamped, so callers must pass positions
// within the new output.
void AudioEditor::commit(const EditState &candidate, qint64 start, qint64 end, const QString &message) {
    if (!(candidate == current)) {
        pushUndo();
        applyState(candidate);
    }
    selectionStart_ = start;
    selectionEnd_ = end;
    storedPosition = start;
    status_ = message;
    updateEdited();
    emit selectionChanged();
    emit positionChanged();
}

// Clipboard listeners are told as well because canPaste() depends on ready(), which changes when a
// file is prepared.
void AudioEditor::updateEdited() {
    document->setAudioEdited(edited());
    emit changed();
    emit clipboardChanged();
}

// The old figures are kept and only flagged; without any there is nothing to report.
void AudioEditor::markAnalysisStale() {
    if (metrics_.isEmpty()) return;
    metricsStale_ = true;
    emit metricsChanged();
}

void AudioEditor::invalidateAnalysis() { markAnalysisStale(); }

void AudioEditor::setStatus(const QString &text) {
    status_ = text;
    emit changed();
}

void AudioEditor::rebuildPeaks() {
    const qint64 total = outputDuration();
    // Cleared before the early return, so no peaks of an earlier plan survive when there is
    // nothing to draw.
    peaks_.clear();
    if (sourcePeaks.isEmpty() || total <= 0) return;
    // Computed from the source peaks each time, never from the displayed ones, so repeated edits
    // and undos lose no detail.
    const QList<double> values = bucketTrackPeaks(sourcePeaks, sourceDuration_, current.spans, total, kDisplayBuckets);
    peaks_.reserve(values.size());
    for (const double value : values) peaks_.append(value);
}

// ---- trim, delete, cut, copy, paste ---------------------------------------

AudioEditor::EditState AudioEditor::withoutSelection() const {
    EditState candidate = current;
    // Splicing in an empty list removes the range. One span 0-10000 with 2000-5000 selected
    // becomes 0-2000 and 5000-10000.
    candidate.spans = spliceEditList(current.spans, selectionStart_, selectionEnd_, {});
    return candidate;
}

namespace {

// Fades never outlast the output they fade.
void fitFades(qint64 &fadeIn, qint64 &fadeOut, const EditList &spans) {
    // Each fade is capped on its own: with 2000 ms of output, a 3000 ms fade becomes 2000 while a
    // 500 ms one stays.
    const qint64 total = editListDuration(spans);
    fadeIn = std::min(fadeIn, total);
    fadeOut = std::min(fadeOut, total);
}

} // namespace

void AudioEditor::removeOrTrim(bool keep) {
    // canCopy() stands for a prepared file with a non-empty selection.
    if (!canCopy() || !idle()) return;
    EditState candidate = withoutSelection();
    if (keep) candidate.spans = sliceEditList(current.spans, selectionStart_, selectionEnd_);
    if (!admits(candidate.spans)) return;
    fitFades(candidate.fadeIn, candidate.fadeOut, candidate.spans);
    if (keep) {
        commit(candidate, 0, 0, QStringLiteral("Trim staged. Original preserved."));
        return;
    }
    // The selection collapses to the point where the audio was removed, so a paste straight
    // afterwards inserts there.
    const qint64 at = std::min(editListDuration(candidate.spans), selectionStart_);
    commit(candidate, at, at, QStringLiteral("Selection deleted. Original preserved."));
}

void AudioEditor::trim() { removeOrTrim(true); }

void AudioEditor::removeSelection() { removeOrTrim(false); }

bool AudioEditor::copySelection() {
    if (!canCopy() || !idle()) return false;
    const EditList clip = sliceEditList(current.spans, selectionStart_, selectionEnd_);
    if (clip.isEmpty()) return false;
    // Kept in source time, so later edits to the plan do not alter what a paste inserts.
    clipSpans = clip;
    // A new token for each copy, set before the clipboard is written, so a canPaste() call
    // triggered by that write already compares with it.
    clipToken = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    auto *data = new QMimeData;
    data->setData(kClipMimeType, clipToken);
    data->setText(QStringLiteral("Tonewright audio clip \u00b7 %1 s \u00b7 paste within the current file")
                      .arg(millisecondsAsSeconds(editListDuration(clipSpans))));
    // setMimeData takes ownership of the object; without a clipboard it has to be deleted here.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setMimeData(data, QClipboard::Clipboard);
    else
        delete data;
    status_ = QStringLiteral("Audio copied. Paste inserts or replaces selection in this file.");
    emit changed();
    emit clipboardChanged();
    return true;
}

bool AudioEditor::canPaste() const {
    if (!ready() || clipSpans.isEmpty() || clipToken.isEmpty()) return false;
    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    // Anything copied since, here or in another program, replaces the token and so disables
    // pasting the stored clip.
    return data && data->data(kClipMimeType) == clipToken;
}

void AudioEditor::cut() {
    if (!canCopy() || !idle()) return;
    EditState candidate = withoutSelection();
    // Checked before copying, so a refused cut leaves the clipboard and the earlier clip as they
    // were. copySelection changes neither plan nor selection, so the candidate still holds
    // afterwards.
    if (!admits(candidate.spans)) return;
    if (!copySelection()) return;
    fitFades(candidate.fadeIn, candidate.fadeOut, candidate.spans);
    const qint64 at = std::min(editListDuration(candidate.spans), selectionStart_);
    commit(candidate, at, at, QStringLiteral("Audio cut to clipboard. Original preserved."));
}

void AudioEditor::paste() {
    if (!idle()) return;
    if (!canPaste()) {
        setStatus(QStringLiteral("Copy audio from this file first. External and previous-file clips are not admitted."));
        return;
    }
    EditState candidate = current;
    // An empty selection inserts at its position, a non-empty one is replaced. Pasting 1000 ms
    // over 2000-5000 of a 10000 ms output leaves 8000 ms, with 2000-3000 selected.
    candidate.spans = spliceEditList(current.spans, selectionStart_, selectionEnd_, clipSpans);
    if (!admits(candidate.spans)) return;
    fitFades(candidate.fadeIn, candidate.fadeOut, candidate.spans);
    const qint64 start = selectionStart_;
    commit(candidate, start, start + editListDuration(clipSpans),
           QStringLiteral("Audio pasted. Preview Edits auditions the output. Original preserved."));
}

// ---- undo, reset, effects -------------------------------------------------

void AudioEditor::undo() {
    if (!idle() || undoStack.isEmpty()) return;
    // Not pushUndo, which would clear the redo stack being filled here.
    redoStack.append(current);
    applyState(undoStack.takeLast());
    setStatus(QStringLiteral("Undone \u00b7 Preview Edits to audition."));
}

void AudioEditor::redo() {
    if (!idle() || redoStack.isEmpty()) return;
    // Needs no size check: undo and redo only move states between the stacks, so together they
    // never exceed the limit pushUndo applied.
    undoStack.append(current);
    applyState(redoStack.takeLast());
    setStatus(QStringLiteral("Redone \u00b7 Preview Edits to audition."));
}

void AudioEditor::reset() {
    if (!ready() || !idle()) return;
    // The whole source is always playable, so the plan limits do not apply.
    EditState original;
    // Gain and fades take their zero defaults. Going through commit makes the reset itself an undo
    // step.
    original.spans = {EditSpan{0, sourceDuration_}};
    commit(original, 0, 0, QStringLiteral("Original audio restored. Undo can recover your edits."));
}

void AudioEditor::setEffects(double gain, qlonglong fadeInMs, qlonglong fadeOutMs) {
    if (!ready() || !idle()) return;
    EditState candidate = current;
    candidate.gainDb = gain;
    candidate.fadeIn = fadeInMs;
    candidate.fadeOut = fadeOutMs;
    // The graph is built only as a check and thrown away; an empty one means the values were
    // refused, and the plan stays untouched.
    if (buildEditFilterGraph(candidate.spans, EditEffects{gain, fadeInMs, fadeOutMs}).isEmpty()) {
        setStatus(QStringLiteral("Gain must be \u221260 to +24 dB; each fade must fit within output length."));
        return;
    }
    // Applying the same values again adds no undo step. Unlike commit, the steps below keep the
    // selection and playhead, as the output length does not change.
    if (candidate == current) return;
    pushUndo();
    applyState(candidate);
    setStatus(QStringLiteral("Processing staged \u00b7 Preview Edits to listen. Original preserved."));
}

// ---- selection -----------------------------------------------------------

bool AudioEditor::storeSelection(qint64 start, qint64 end) {
    const qint64 total = outputDuration();
    // Accepts a drag in either direction. From 7000 back to 2000 over a 5000 ms output stores
    // 2000-5000.
    const qint64 from = std::clamp<qint64>(std::min(start, end), 0, total);
    const qint64 to = std::clamp<qint64>(std::max(start, end), 0, total);
    if (from == selectionStart_ && to == selectionEnd_) return false;
    markAnalysisStale();
    selectionStart_ = from;
    selectionEnd_ = to;
    return true;
}

void AudioEditor::select(qlonglong start, qlonglong end) {
    if (!ready() || !idle()) return;
    storeSelection(start, end);
    // Sent even if nothing moved, so listeners can read back the ordered and clamped range.
    emit selectionChanged();
}

bool AudioEditor::setSelectionDuration(const QString &seconds) {
    if (!ready() || !idle()) return false;
    const bool hasSelection = selectionStart_ < selectionEnd_;
    const qint64 playhead = timelinePosition();
    TimeRange range;
    QString message;
    // Without a selection both ends are the playhead, so the new range is worked out from there.
    // On refusal the selection stays and message becomes the status.
    if (!parseSelectionSeconds(hasSelection ? selectionStart_ : playhead, hasSelection ? selectionEnd_ : playhead,
                               outputDuration(), seconds, range, message)) {
        setStatus(message);
        return false;
    }
    storeSelection(range.start, range.end);
    emit selectionChanged();
    setStatus(QStringLiteral("Selection \u00b7 %1 seconds").arg(millisecondsAsSeconds(range.end - range.start)));
    return true;
}
