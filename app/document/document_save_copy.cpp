// Saving the draft as a new copy that never overwrites.
#include "document/audio_document.h"

void AudioDocument::saveCopy(QUrl destination) { (void)destination; }

QUrl AudioDocument::suggestedCopyUrl() const { return {}; }
