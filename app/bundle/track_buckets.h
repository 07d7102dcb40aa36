// The waveform of one bundle track as the edited timeline plays it: 512
// buckets over the output, each the largest stored peak of the source audio
// that the bucket plays. Pure arithmetic over values, safe on any thread.
#pragma once

#include "media/edit_timeline.h"

#include <QList>
#include <QVariantList>
#include <QtGlobal>

namespace tonewright {

inline constexpr int kTrackRowBuckets = 512;

// `peaks` are the track's stored peak values spread evenly over its
// `durationMs`; `spans` the staged edit list and `outputMs` its output length.
// `buckets` values (the single-file editor shows 2,048). Empty when the track
// has no length or the output is empty.
QList<double> bucketTrackPeaks(const QList<double> &peaks, qint64 durationMs, const EditList &spans, qint64 outputMs,
                               int buckets = kTrackRowBuckets);

// The stored peaks of a track as doubles (a value that is no number reads 0).
QList<double> peakValues(const QVariantList &peaks);

} // namespace tonewright
