/*
 * Turns a bundle and its staged mix into the variant lists that QML draws, and places EQ points in
 * a track's list. Output time is found by walking the spans in order and adding up their lengths,
 * so the order of the spans decides where things play. The functions keep no state between calls,
 * and each returns a new list.
 */
#include "bundle/bundle_timeline.h"

#include "bundle/track_buckets.h"

#include <QVariantMap>

namespace tonewright {

QVariantList bundleTrackRows(const RecordingBundle &bundle, const BundleMix &mix) {
    QVariantList rows;
    rows.reserve(bundle.tracks.size());
    const qint64 output = editListDuration(mix.spans);
    for (qsizetype i = 0; i < bundle.tracks.size(); ++i) {
        const BundleTrack &track = bundle.tracks.at(i);
        // A mix with fewer tracks than the bundle still gives a row for every track, with default
        // levels for the rest.
        const TrackMix staged = i < mix.tracks.size() ? mix.tracks.at(i) : TrackMix{};
        QVariantList peaks;
        // Without audio or with an empty timeline the row keeps an empty peak list, so no zero
        // duration reaches the bucketing.
        if (track.available && output > 0 && track.durationMs > 0) {
            const QList<double> buckets = bucketTrackPeaks(peakValues(track.peaks), track.durationMs, mix.spans, output);
            peaks.reserve(buckets.size());
            for (double value : buckets) peaks.append(value);
        }
        rows.append(QVariantMap{
            {QStringLiteral("id"), track.id},
            {QStringLiteral("name"), track.name},
            {QStringLiteral("available"), track.available},
            {QStringLiteral("channel"), track.channel},
            {QStringLiteral("mute"), staged.mute},
            {QStringLiteral("solo"), staged.solo},
            {QStringLiteral("gainDb"), staged.gainDb},
            {QStringLiteral("peaks"), peaks},
        });
    }
    return rows;
}

QVariantList eqBandsAt(const QList<EqPoint> &points, qint64 sourceMs) {
    QVariantList bands;
    const EqPoint *inForce = nullptr;
    for (const EqPoint &point : points) {
        // Stopping here relies on points in rising time order. With points at 0 and 4000, time
        // 3999 takes the first and 4000 the second.
        if (point.timeMs > sourceMs) break;
        inForce = &point;
    }
    if (inForce) {
        for (double gain : inForce->gainsDb) bands.append(gain);
    } else {
        for (int i = 0; i < kEqBandCount; ++i) bands.append(0.0);
    }
    return bands;
}

QVariantList eqPointRows(const QList<EqPoint> &points, const EditList &spans) {
    QVariantList rows;
    for (const EqPoint &point : points) {
        qint64 output = 0;
        for (const EditSpan &span : spans) {
            // The end is exclusive, so a point on the seam of two adjoining spans is listed once.
            // A point at 1500 with spans 1000–2000 and 1000–3000 gives output times 500 and 1500.
            if (span.start <= point.timeMs && point.timeMs < span.end)
                rows.append(QVariantMap{{QStringLiteral("sourceTime"), point.timeMs},
                                        {QStringLiteral("outputTime"), output + point.timeMs - span.start}});
            output += span.end - span.start;
        }
    }
    return rows;
}

QVariantList regionRows(const EditList &spans) {
    QVariantList rows;
    qint64 output = 0;
    for (const EditSpan &span : spans) {
        const qint64 end = output + (span.end - span.start);
        rows.append(QVariantMap{{QStringLiteral("start"), output}, {QStringLiteral("end"), end}});
        output = end;
    }
    return rows;
}

QList<EqPoint> withEqPoint(QList<EqPoint> points, qint64 timeMs, const QList<double> &gains) {
    qsizetype at = 0;
    while (at < points.size() && points[at].timeMs < timeMs) ++at;
    // Replacing the gains on an equal time keeps times unique, which validateBundleEdits demands.
    if (at < points.size() && points[at].timeMs == timeMs) {
        points[at].gainsDb = gains;
    } else {
        EqPoint point;
        point.timeMs = timeMs;
        point.gainsDb = gains;
        points.insert(at, point);
    }
    return points;
}

} // namespace tonewright
