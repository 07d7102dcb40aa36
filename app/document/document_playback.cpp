// Playback of the current file or a processed preview, the volume, the
// decoded stand-in for files the player cannot play, and the live spectrum.
#include "document/audio_document.h"

#include <algorithm>
#include <cmath>

using tonewright::PlaybackStandIn;

// To be called once: a second call would connect the slots again and run each of them twice per
// signal.
void AudioDocument::attachPlayerTap() {
    bufferOutput.setPlayer(&player);
    connect(&player, &QMediaPlayer::sourceChanged, this, &AudioDocument::onPlayerSourceChanged);
    connect(&standIn, &PlaybackStandIn::finished, this, &AudioDocument::onStandInFinished);
}

// ---- Transport ---------------------------------------------------------------

void AudioDocument::setVisualizerVisible(bool visible) {
    visualizerVisible = visible;
    updateSpectrumFeed();
}

void AudioDocument::togglePlayback() {
    if (busy() || !loaded()) return;
    if (player.playbackState() == QMediaPlayer::PlayingState) {
        player.pause();
        return;
    }
    if (playWhenStandInReady) { // a second press while the copy is made
        playWhenStandInReady = false;
        return;
    }
    playbackError.clear();
    emit transportChanged();
    // The copy is still being made, so the wish to play is noted and onStandInFinished starts the
    // player. A processed preview has its own source and does not wait.
    if (!processedPreview && standIn.makingFor(standInKey())) {
        playWhenStandInReady = true;
        return;
    }
    player.play();
}

void AudioDocument::stopPlayback() {
    // Without this, a copy finished after the stop would begin to play.
    playWhenStandInReady = false;
    player.stop();
}

void AudioDocument::seek(qlonglong target) {
    if (!loaded() || busy() || !player.isSeekable() || player.duration() <= 0) return;
    // Starts a new spectrum generation, so buffers decoded before the jump are not drawn at the
    // new position.
    resetSpectrum();
    player.setPosition(std::clamp<qlonglong>(target, 0, player.duration()));
    bufferOutput.restart();
}

qlonglong AudioDocument::position() const { return player.position(); }
qlonglong AudioDocument::duration() const { return player.duration(); }
bool AudioDocument::playing() const { return player.playbackState() == QMediaPlayer::PlayingState; }
bool AudioDocument::paused() const { return player.playbackState() == QMediaPlayer::PausedState; }
bool AudioDocument::seekable() const { return player.isSeekable(); }
bool AudioDocument::playbackLoading() const {
    return player.mediaStatus() == QMediaPlayer::LoadingMedia || player.mediaStatus() == QMediaPlayer::BufferingMedia;
}

double AudioDocument::volume() const { return audioOutput.volume(); }

void AudioDocument::setVolume(double value) {
    // NaN would pass through clamp unchanged, so it is refused here; finite values are limited,
    // 1.7 to 1.0 for instance.
    if (!std::isfinite(value)) return;
    audioOutput.setVolume(static_cast<float>(std::clamp(value, 0.0, 1.0)));
    emit volumeChanged();
}

// ---- Playback source -----------------------------------------------------------

void AudioDocument::setPlaybackSource(const QString &path) {
    player.stop();
    // Emptied first, while the old preview flag still holds. An empty source is never the
    // document's file, so onPlayerSourceChanged ignores this step.
    player.setSource(QUrl());
    playWhenStandInReady = false;
    resetSpectrum();
    playbackError.clear();
    // Must be set before the new source, because the source-changed handler reads it. An empty
    // path means a return to the file itself.
    processedPreview = !path.isEmpty();
    if (processedPreview && loaded())
        player.setSource(QUrl::fromLocalFile(path));
    else if (loaded())
        attachOriginalSource();
    emit transportChanged();
}

// Lets go of the file. A finished copy is kept for the next attach, and only one still in the
// making is dropped.
void AudioDocument::detachPlayerSource() {
    playWhenStandInReady = false;
    player.stop();
    player.setSource(QUrl());
    // A copy still being made reads the file: that run ends too.
    if (standIn.makingFor(standInKey())) standIn.clear();
    emit transportChanged();
}

QString AudioDocument::standInKey() const {
    // The content hash is part of the key, so a file rewritten under the same path does not get
    // the copy of its old contents. A rename changes the key as well.
    return snapshot.path + QLatin1Char('\n') + QString::fromLatin1(snapshot.sha256.toHex());
}

QUrl AudioDocument::originalSource() const {
    const QString copy = standIn.readyFor(standInKey());
    return QUrl::fromLocalFile(copy.isEmpty() ? filePath() : copy);
}

void AudioDocument::attachOriginalSource() {
    const QString key = standInKey();
    if (PlaybackStandIn::formatNeedsStandIn(snapshot.format) && standIn.readyFor(key).isEmpty()) {
        // Handed the file itself, the player would start reading it and
        // could report its failure after the copy is in place, stopping it.
        if (!standIn.makingFor(key)) standIn.make(key, filePath());
        // The source stays empty until onStandInFinished puts the copy in place.
        player.setSource(QUrl());
        return;
    }
    player.setSource(originalSource());
}

void AudioDocument::onPlayerSourceChanged(const QUrl &source) {
    // Reacts only to the document's own file; the copy, a preview and an empty source pass by,
    // which also keeps the swap below from setting off another.
    if (processedPreview || !loaded() || source != QUrl::fromLocalFile(filePath())) return;
    const QString key = standInKey();
    const bool made = !standIn.readyFor(key).isEmpty();
    // A ready copy or one in progress needs no new run. Otherwise the format decides between
    // making one and dropping whatever is held for an earlier file.
    if (!made && !standIn.makingFor(key)) {
        if (!PlaybackStandIn::formatNeedsStandIn(snapshot.format)) {
            standIn.clear(); // the copy of a file no longer open
            return;
        }
        standIn.make(key, filePath());
    }
    // The player gets the copy, or nothing until it is made; not inside the
    // player's own signal.
    QTimer::singleShot(0, this, [this, source] {
        // The source may have changed before this runs, and a newer choice must not be
        // overwritten.
        if (player.source() != source) return;
        const QString copy = standIn.readyFor(standInKey());
        player.setSource(copy.isEmpty() ? QUrl() : QUrl::fromLocalFile(copy));
    });
}

void AudioDocument::onStandInFinished(const QString &key, const QString &copy) {
    // A copy finished after another file was opened carries the old key and is ignored.
    if (processedPreview || key != standInKey()) return;
    // Read and cleared at once, so the wish to play does not outlive this copy, whether it
    // succeeded or failed.
    const bool play = playWhenStandInReady;
    playWhenStandInReady = false;
    if (copy.isEmpty()) {
        // Nothing the player can play: say so, unless the player already did.
        if (playbackError.isEmpty()) playbackError = QStringLiteral("This file could not be decoded for playback.");
        emit transportChanged();
        return;
    }
    player.setSource(QUrl::fromLocalFile(copy));
    // The error left by the original file no longer applies once the copy is in place.
    playbackError.clear();
    emit transportChanged();
    if (play) player.play();
}

void AudioDocument::onPlayerError(QMediaPlayer::Error, const QString &text) {
    // A late report about a source that was already taken away.
    if (player.source().isEmpty()) return;
    // Shown at once, even if a copy may still help; onStandInFinished clears it when one arrives.
    playbackError = text;
    emit transportChanged();
    // The document's own file gets a decoded copy in its place.
    if (processedPreview || !loaded() || player.source() != QUrl::fromLocalFile(filePath())) return;
    const QString key = standInKey();
    // A copy that is ready or in progress ends the matter here, so repeated errors do not start
    // further runs.
    if (!standIn.readyFor(key).isEmpty() || standIn.makingFor(key)) return;
    // Remembers that the player was running, so the copy starts to play by itself when it is
    // ready.
    playWhenStandInReady = player.playbackState() == QMediaPlayer::PlayingState;
    standIn.make(key, filePath());
}

void AudioDocument::onAudioOutputsChanged() {
    // Only running playback is paused, and it is not resumed: the user chooses whether to play
    // through the new output.
    if (player.playbackState() != QMediaPlayer::PlayingState) return;
    player.pause();
    setStatus(QStringLiteral("Playback paused because the audio output changed."), QString());
}

// ---- Spectrum --------------------------------------------------------------------

void AudioDocument::resetSpectrum() {
    QObject::disconnect(bufferConnection);
    // A buffer call queued before the disconnect can still arrive. It carries its old number, say
    // 4 while the counter is now 5, and is dropped by the comparison below.
    ++feedGeneration;
    const quint64 generation = feedGeneration;
    bufferConnection = connect(&bufferOutput, &tonewright::DecodedAudioTap::audioBufferReceived, this,
                               [this, generation](const QAudioBuffer &buffer) {
                                   if (generation != feedGeneration || !spectrumTimer.isActive() ||
                                       player.playbackState() != QMediaPlayer::PlayingState)
                                       return;
                                   // True from the analyzer marks data that spectrumTick has not
                                   // yet shown.
                                   if (analyzer.addBuffer(buffer)) spectrumFresh = true;
                               });
    analyzer.reset();
    spectrumAvailable = false;
    spectrumFresh = false;
    bands.clear();
    emit spectrumChanged();
}

bool AudioDocument::spectrumFeedOn() const {
    return player.playbackState() == QMediaPlayer::PlayingState && visualizerVisible &&
           settings.value(QStringLiteral("showSpectrum")).toBool() &&
           !settings.value(QStringLiteral("reducedMotion")).toBool();
}

void AudioDocument::updateSpectrumFeed() {
    const bool on = spectrumFeedOn();
    if (on) {
        // Starting an active timer would restart its interval, and frequent calls could then hold
        // back the tick.
        if (!spectrumTimer.isActive()) spectrumTimer.start();
    } else {
        spectrumTimer.stop();
        // Blanks the bars at once, so the last levels do not stay on screen after a pause or a
        // change of settings.
        resetSpectrum();
    }
    bufferOutput.setEnabled(on);
}

void AudioDocument::spectrumTick() {
    // Several buffers between two ticks lead to one redraw, and a tick without new data sends no
    // signal.
    if (!spectrumFresh) return;
    spectrumFresh = false;
    const auto levels = analyzer.bands();
    bands.clear();
    bands.reserve(static_cast<qsizetype>(levels.size()));
    for (double level : levels) bands.append(level);
    spectrumAvailable = true;
    emit spectrumChanged();
}
