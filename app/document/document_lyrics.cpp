// Lyrics in the draft, and synced lyrics from and to LRC files.
#include "document/audio_document.h"

bool AudioDocument::setLyrics(QVariantList records) {
    (void)records;
    return false;
}

void AudioDocument::importLrc(QUrl path) { (void)path; }

bool AudioDocument::stageLrc(QString language, QString description, bool applyOffset, bool headersReviewed) {
    (void)language;
    (void)description;
    (void)applyOffset;
    (void)headersReviewed;
    return false;
}

void AudioDocument::clearLyricImport() {
    if (lyricImport.isEmpty()) return;
    lyricImport.clear();
    emit lyricImportChanged();
}

void AudioDocument::exportLrc(int index, QUrl destination) {
    (void)index;
    (void)destination;
}

QUrl AudioDocument::suggestedLrcUrl() const { return {}; }
QVariantList AudioDocument::lyrics() const { return {}; }
bool AudioDocument::lyricsWritable() const { return false; }
