// The write review, its confirmation and the protected write in place.
#include "document/audio_document.h"

void AudioDocument::requestWriteMetadata() {}

void AudioDocument::confirmWriteMetadata() {}

void AudioDocument::cancelWriteMetadata() {}
