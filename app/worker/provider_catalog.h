// The two fixed tables of the worker layer: the audio extensions the editor
// admits, and the built-in karaoke provider catalog.
#pragma once

#include <QStringList>
#include <QVariantList>

namespace tonewright {

// 30 lower-case extensions without a dot; the comparison is exact, so callers
// lower-case a suffix before looking it up.
QStringList supportedAudioExtensions();

// The catalog's "providers" array, loaded once per process from the resource
// ":/karaoke/karaoke-providers.json"; empty when the resource is missing or
// unreadable. Every call returns the same shared list.
QVariantList karaokeProviderCatalog();

} // namespace tonewright
