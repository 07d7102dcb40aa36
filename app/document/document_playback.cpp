// Playback of the current file or a processed preview, the volume, and the live spectrum.
#include "document/audio_document.h"

#include <algorithm>
#include <cmath>

void AudioDocument::setVisualizerVisible(bool visible) {
    visualizerVisible = visible;
    updateSpectrumFeed();
}

void AudioDocument::togglePlayback() {
    if (busy() || !loaded()) return;
    if (player.playbackState() == QMediaPlayer::PlayingState)
        player.pause();
    else
        player.play();
}

void AudioDocument::stopPlayback() { player.stop(); }

void AudioDocument::seek(qlonglong target) {
    if (busy()) return;
    player.setPosition(target);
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
    if (std::isnan(value)) return;
    audioOutput.setVolume(float(std::clamp(value, 0.0, 1.0)));
    emit volumeChanged();
}

void AudioDocument::setPlaybackSource(const QString &path) {
    if (!loaded()) return;
    processedPreview = !path.isEmpty();
    player.stop();
    player.setSource(QUrl::fromLocalFile(path.isEmpty() ? filePath() : path));
    emit transportChanged();
}

void AudioDocument::detachPlayerSource() {
    player.stop();
    player.setSource(QUrl());
}

void AudioDocument::resetSpectrum() {
    ++feedGeneration;
    analyzer.reset();
    spectrumFresh = false;
    const bool hadBands = !bands.isEmpty() || spectrumAvailable;
    bands.clear();
    spectrumAvailable = false;
    QObject::disconnect(bufferConnection);
    if (hadBands) emit spectrumChanged();
}

void AudioDocument::updateSpectrumFeed() {}

void AudioDocument::spectrumTick() {}

void AudioDocument::onPlayerError(QMediaPlayer::Error, const QString &text) {
    playbackError = text;
    emit transportChanged();
}

void AudioDocument::onAudioOutputsChanged() {}
