// The karaoke provider code and file names built from tags.
#include "document/audio_document.h"

void AudioDocument::requestSaveFilenameAs() {}

bool AudioDocument::setKaraokeProvider(QString code) {
    (void)code;
    return false;
}

void AudioDocument::useFilename() {}

QString AudioDocument::karaokeProvider() const { return {}; }
bool AudioDocument::karaokeProviderWritable() const { return false; }
QString AudioDocument::karaokeProviderWarning() const { return {}; }
QString AudioDocument::karaokeProviderSuggestion() const { return {}; }
QVariantList AudioDocument::karaokeProviders() const { return {}; }

void AudioDocument::setFilenameFormat(const QString &format) { (void)format; }
QString AudioDocument::filenamePreview() const { return {}; }
QString AudioDocument::filenameError() const { return {}; }
