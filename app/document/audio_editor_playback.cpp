// Playback of the plan through the document's player. A plan whose spans
// keep their source order plays the unchanged file, jumping over what was
// removed; any other plan is rendered into a processed preview first. The
// editor follows every transport report of the document to do so.
#include "document/audio_editor.h"

#include "document/audio_document.h"

#include <QTemporaryDir>

#include <algorithm>

using namespace tonewright;

void AudioEditor::onTransportChanged() {
    resumePendingPlayback();
    emit positionChanged();
    if (selectionPlayback && document->isProcessedPreview() && document->playing() &&
        document->position() >= selectionPlayEnd) {
        pendingPlay = false;
        selectionPlayback = false;
        storedPosition = 0;
        document->stopPlayback();
        emit positionChanged();
        return;
    }
    skipRemovedSpans();
}

void AudioEditor::skipRemovedSpans() {
    if (!ready() || !document->playing() || document->isProcessedPreview() || originalMode) return;
    // The file cannot stand in for a reordered plan.
    if (requiresProcessedPreview()) {
        document->stopPlayback();
        return;
    }
    const qint64 position = document->position();
    for (const EditSpan &span : current.spans) {
        if (span.end <= position) continue;
        // The document ignores the seek while any job keeps it busy.
        if (position < span.start) document->seek(span.start);
        return;
    }
    document->stopPlayback();
}

void AudioEditor::resumePendingPlayback() {
    // A seek before the player knows its duration would be dropped.
    if (!pendingPlay || !idle() || !document->isProcessedPreview() || !document->seekable() ||
        document->duration() <= 0)
        return;
    pendingPlay = false;
    document->seek(pendingStart);
    document->togglePlayback();
}

void AudioEditor::discardPreview() {
    pendingPlay = false;
    selectionPlayback = false;
    if (document->isProcessedPreview()) document->setPlaybackSource(QString());
    // Only after the player let go of preview.wav.
    previewFolder.reset();
}

void AudioEditor::togglePlayback() {
    if (!idle()) return;
    if (ready() && current.spans.size() > 1 && requiresProcessedPreview() && !document->isProcessedPreview() &&
        !originalMode) {
        const qint64 from = timelinePosition();
        if (startPreview()) {
            pendingPlay = true;
            selectionPlayback = false;
            pendingStart = from;
        }
        return;
    }
    document->togglePlayback();
}

void AudioEditor::previewSelection() {
    if (!canCopy() || !idle()) return;
    if (!document->isProcessedPreview()) {
        // The selection is heard with gain and fades, so it always plays the render.
        if (startPreview()) {
            pendingPlay = true;
            selectionPlayback = true;
            pendingStart = selectionStart_;
            selectionPlayEnd = selectionEnd_;
        }
        return;
    }
    document->stopPlayback();
    pendingPlay = true;
    selectionPlayback = true;
    pendingStart = selectionStart_;
    selectionPlayEnd = selectionEnd_;
    if (document->busy() || !document->isProcessedPreview()) return;
    if (document->seekable()) {
        pendingPlay = false;
        document->seek(selectionStart_);
        document->togglePlayback();
    }
}

void AudioEditor::originalPreview() {
    if (!idle()) return;
    discardPreview();
    originalMode = true;
    setStatus(QStringLiteral("Original preview \u00b7 Play hears the unchanged source."));
}

void AudioEditor::stop() {
    pendingPlay = false;
    selectionPlayback = false;
    storedPosition = 0;
    document->stopPlayback();
    emit positionChanged();
}

void AudioEditor::scrubOutput(qlonglong position) {
    if (!ready() || !idle()) return;
    storedPosition = std::clamp<qint64>(position, 0, outputDuration());
    document->seek(document->isProcessedPreview() ? storedPosition : outputToSourceTime(current.spans, storedPosition));
    emit positionChanged();
}

void AudioEditor::scrub(qlonglong position) {
    if (!idle()) return;
    const qint64 source = std::clamp<qint64>(position, 0, sourceDuration_);
    document->seek(document->isProcessedPreview() ? sourceToOutputTime(current.spans, source) : source);
}
