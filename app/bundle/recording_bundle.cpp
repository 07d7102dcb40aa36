#include "bundle/recording_bundle.h"

#include "bundle/cdg_renderer.h"

namespace tonewright {

bool equalEqPoints(const QList<EqPoint> &a, const QList<EqPoint> &b) { return a == b; }

BundleMix defaultBundleMix(const RecordingBundle &bundle) {
    BundleMix mix;
    mix.spans.append(EditSpan{0, bundle.sourceDurationMs});
    mix.tracks.reserve(bundle.tracks.size());
    for (const BundleTrack &track : bundle.tracks) {
        TrackMix entry;
        entry.eqPoints = track.eqPoints;
        mix.tracks.append(entry);
    }
    return mix;
}

} // namespace tonewright
