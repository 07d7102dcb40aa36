// The two jobs that start from the mix render: the mix exported as an
// ordinary WAV, FLAC or MP3 file outside the bundle, and the level and
// spectrum figures of a selection, of the mix or of one track's dry audio.
// Both only read the bundle and check at the end that it did not change.
#pragma once

#include "base/cancel_flag.h"
#include "bundle/recording_bundle.h"

#include <QString>

namespace tonewright {

// The outcome is in `audio`: on success its `path` is the destination's
// absolute path. Nothing but the destination is left behind.
BundleJobResult exportMix(const RecordingBundle &bundle, const BundleMix &mix, const QString &destination,
                          bool allowUnsupported, const CancelFlag &cancel);

// `startMs`..`endMs` in output time. With `mixFlag` the rendered mix is
// measured on both channels; without it track `track` is measured dry (no
// gain, mute or EQ) on its own capture channel, or on every channel of an
// asset. The outcome, with the spectrum, is in `audio`.
BundleJobResult analyzeMix(const RecordingBundle &bundle, const BundleMix &mix, int track, qint64 startMs,
                           qint64 endMs, bool mixFlag, bool allowUnsupported, const CancelFlag &cancel);

} // namespace tonewright
