// Pictures in the draft: import, replace, describe, remove and extract.
#include "document/audio_document.h"

void AudioDocument::importArtwork(QUrl path) { (void)path; }

void AudioDocument::replaceArtwork(int index, QUrl path) {
    (void)index;
    (void)path;
}

bool AudioDocument::artworkWritable() const { return false; }

void AudioDocument::extractArtwork(int index, QUrl destination) {
    (void)index;
    (void)destination;
}

bool AudioDocument::setArtworkInfo(int index, int type, QString description) {
    (void)index;
    (void)type;
    (void)description;
    return false;
}

void AudioDocument::removeArtwork(int index) { (void)index; }

QVariantList AudioDocument::artwork() const { return {}; }

bool AudioDocument::applyArtworkImport(const tonewright::FileResult &result) {
    (void)result;
    replaceIndex = -1;
    return false;
}
