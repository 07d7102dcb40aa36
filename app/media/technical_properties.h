// ffprobe's view of a file's single audio stream as display-ready values.
#pragma once

#include "base/cancel_flag.h"

#include <QString>
#include <QVariantMap>

namespace tonewright {

// The technical map: "codec", "profile", "channelLayout", "sampleRate",
// "channels", "bitDepth", "dsdSampleRate", "bitrate", "bitrateSource",
// "durationMs", "compression". Never an error: a map with only "warning" when
// nothing could be read, an empty map when cancelled before the start.
QVariantMap inspectTechnicalProperties(const QString &path, const CancelFlag &cancel);

// "Uncompressed", "Lossless", "Lossy" or "Unknown" for a codec name.
QString compressionClass(const QString &codec);

} // namespace tonewright
