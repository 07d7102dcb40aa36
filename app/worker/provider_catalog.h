// The built-in karaoke provider catalog (the audio extensions the editor
// admits are in media/audio_formats.h).
#pragma once

#include <QVariantList>

namespace tonewright {

// The catalog's "providers" array, loaded once per process from the resource
// ":/karaoke/karaoke-providers.json"; empty when the resource is missing or
// unreadable. Every call returns the same shared list.
QVariantList karaokeProviderCatalog();

} // namespace tonewright
