// What the bundle editor shows of a staged mix and how one edit changes it:
// the track rows with their edited waveforms, the EQ strip, the regions, and
// the mix comparisons behind `edited` and the undo steps. Pure functions over
// the bundle records, safe on any thread.
#pragma once

#include "bundle/recording_bundle.h"

#include <QList>
#include <QVariantList>
#include <QtGlobal>

namespace tonewright {

// One eight-key map per bundle track ("id", "name", "available", "channel",
// "mute", "solo", "gainDb", "peaks"), the peaks following the edited timeline.
QVariantList bundleTrackRows(const RecordingBundle &bundle, const BundleMix &mix);

// The 15 gains in force at `sourceMs`: those of the last point at or before
// it, zeros before the first.
QVariantList eqBandsAt(const QList<EqPoint> &points, qint64 sourceMs);

// {"sourceTime", "outputTime"} for every place where a point's source time
// plays, in point order and then span order.
QVariantList eqPointRows(const QList<EqPoint> &points, const EditList &spans);

// {"start", "end"} of every staged span in output time.
QVariantList regionRows(const EditList &spans);

// The points with `gains` at `timeMs`: a point already there takes the new
// gains, otherwise the new one goes in time order.
QList<EqPoint> withEqPoint(QList<EqPoint> points, qint64 timeMs, const QList<double> &gains);

} // namespace tonewright
