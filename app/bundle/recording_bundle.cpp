/*
 * Compares equaliser points by value and builds the mix that a bundle starts with.
 */
#include "bundle/recording_bundle.h"

#include "bundle/cdg_renderer.h"

#include <algorithm>

namespace tonewright {

bool EqPoint::operator==(const EqPoint &other) const {
    return timeMs == other.timeMs && std::equal(gainsDb.cbegin(), gainsDb.cend(), other.gainsDb.cbegin(),
                                                other.gainsDb.cend(), [](double x, double y) { return x == y; });
}

bool equalEqPoints(const QList<EqPoint> &a, const QList<EqPoint> &b) {
    // Uses EqPoint's own comparison, so a list holding a NaN gain does not even equal itself.
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend());
}

BundleMix defaultBundleMix(const RecordingBundle &bundle) {
    BundleMix mix;
    mix.spans.append(EditSpan{0, bundle.sourceDurationMs});
    mix.tracks.reserve(bundle.tracks.size());
    for (const BundleTrack &track : bundle.tracks) {
        TrackMix entry;
        // Entries follow the order of bundle.tracks, because isAudibleTrack looks up both lists
        // with one index.
        entry.eqPoints = track.eqPoints;
        mix.tracks.append(entry);
    }
    return mix;
}

} // namespace tonewright
