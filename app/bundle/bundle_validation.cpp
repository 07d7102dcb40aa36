/*
 * Checks a staged mix against its bundle before it is used: first the track count and timeline,
 * then each track's levels and EQ points. The first broken rule ends the check with false and a
 * sentence in error, which is left untouched on success.
 */
#include "bundle/bundle_validation.h"

#include <cmath>

namespace tonewright {

namespace {

bool fail(QString &error, const char *sentence) {
    error = QString::fromUtf8(sentence);
    return false;
}

} // namespace

bool validateBundleEdits(const RecordingBundle &bundle, const BundleMix &mix, QString &error) {
    const qint64 length = editListDuration(mix.spans);
    // The track counts must match before anything else, because the loop below uses one index for
    // both lists.
    if (mix.tracks.size() != bundle.tracks.size() || mix.spans.isEmpty() || mix.spans.size() > kMaxMixSpans ||
        length < kMinSourceDurationMs || length > kMaxSourceDurationMs)
        return fail(error, "Keep 10 ms to 12 hours in at most 64 clips.");
    for (const EditSpan &span : mix.spans)
        if (span.start < 0 || span.start >= span.end || span.end > bundle.sourceDurationMs)
            return fail(error, "Invalid bundle clip extent.");

    qsizetype points = 0;
    for (qsizetype i = 0; i < mix.tracks.size(); ++i) {
        const TrackMix &track = mix.tracks.at(i);
        // NaN fails every comparison and would slip through the range tests, hence the separate
        // isfinite.
        if (!std::isfinite(track.gainDb) || track.gainDb < kMinTrackGainDb || track.gainDb > kMaxTrackGainDb ||
            track.eqPoints.size() > kMaxTrackEqPoints)
            return fail(error, "Invalid track gain or EQ count.");
        if (!bundle.tracks.at(i).eqModeled && !equalEqPoints(track.eqPoints, bundle.tracks.at(i).eqPoints))
            return fail(error, "Unmodeled EQ is read only.");
        // Starting at -1 lets the first point sit at time 0, while a repeated time is still
        // refused.
        qint64 previous = -1;
        for (const EqPoint &point : track.eqPoints) {
            // This count runs on across tracks, so the bundle limit applies to their sum.
            ++points;
            if (points > kMaxBundleEqPoints || point.timeMs <= previous || point.timeMs < 0 ||
                point.timeMs > bundle.sourceDurationMs || point.gainsDb.size() != kEqBandCount)
                return fail(error, "EQ requires ordered source times and 15 bands; maximum 128 points.");
            for (double gain : point.gainsDb)
                if (!std::isfinite(gain) || std::abs(gain) > kMaxEqGainDb)
                    return fail(error, "EQ bands must be within \u221212 to +12 dB.");
            previous = point.timeMs;
        }
    }
    return true;
}

} // namespace tonewright
