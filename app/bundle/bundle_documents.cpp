/*
 * Turns equaliser automation and the edit plan into JSON and back. In memory, event times are
 * whole milliseconds; in the automation document they are seconds, so parseAutomation and
 * automationEventsJson convert in opposite directions. automationJson and manifestJson start from
 * the documents as they were read and replace just the parts a mix owns, which is how foreign keys
 * survive a save. saveBundleCopy writes both results with writeJsonFile and compares what it reads
 * back.
 */
#include "bundle/bundle_documents.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace tonewright {

namespace {

// Key sets compare as sorted lists, so any extra or missing key fails.
bool hasExactKeys(const QJsonObject &object, QStringList expected) {
    QStringList keys = object.keys();
    keys.sort();
    expected.sort();
    return keys == expected;
}

bool isFiniteNumber(const QJsonValue &value) { return value.isDouble() && std::isfinite(value.toDouble()); }

} // namespace

// Adding a half also absorbs the error of the division on writing: 1234 ms is stored as 1.234 s
// and comes back as floor(1234.5), or 1234.
qint64 secondsToMilliseconds(double seconds) { return static_cast<qint64>(std::floor(seconds * 1000.0 + 0.5)); }

QJsonObject emptyAutomationDocument() {
    return QJsonObject{{QStringLiteral("schema"), QString::fromLatin1(kAutomationSchema)},
                       {QStringLiteral("schemaVersion"), 1},
                       {QStringLiteral("tracks"), QJsonArray()}};
}

bool parseAutomation(const QJsonObject &effect, QList<EqPoint> &points) {
    points.clear();
    const QJsonValue events = effect.value(QStringLiteral("events"));
    if (effect.value(QStringLiteral("mode")).toString() != u"automation" || !events.isArray()) return false;
    const QJsonArray list = events.toArray();
    if (list.size() > kMaxEqEvents) return false;
    // Starts below zero so that a first event at 0 ms counts as later than its predecessor.
    qint64 previousMs = -1;
    for (const QJsonValue &eventValue : list) {
        if (!eventValue.isObject()) return false;
        const QJsonObject event = eventValue.toObject();
        const QJsonValue time = event.value(QStringLiteral("timeSeconds"));
        if (!isFiniteNumber(time)) return false;
        const double seconds = time.toDouble();
        if (seconds < 0.0 || seconds > kMaxEventSeconds) return false;
        if (event.value(QStringLiteral("action")).toString() != u"setParameters") return false;
        // A value that is not an object becomes an empty one here, and the key check then refuses
        // it.
        const QJsonObject parameters = event.value(QStringLiteral("parameters")).toObject();
        if (!hasExactKeys(parameters, {QStringLiteral("gainsDb")})) return false;
        const QJsonArray gains = parameters.value(QStringLiteral("gainsDb")).toArray();
        if (gains.size() != kEqBandCount) return false;
        const qint64 timeMs = secondsToMilliseconds(seconds);
        // Order is judged on the rounded times, so 1.0001 s followed by 1.0004 s is refused: both
        // are 1000 ms.
        if (timeMs <= previousMs) return false;
        EqPoint point;
        point.timeMs = timeMs;
        point.gainsDb.reserve(kEqBandCount);
        for (const QJsonValue &gain : gains) {
            if (!isFiniteNumber(gain) || std::abs(gain.toDouble()) > kMaxEqGainDb) return false;
            point.gainsDb.append(gain.toDouble());
        }
        if (!hasExactKeys(event, {QStringLiteral("action"), QStringLiteral("parameters"), QStringLiteral("timeSeconds")}))
            return false;
        points.append(point);
        previousMs = timeMs;
    }
    // This requires the "type" key but does not look at its value; applyAutomation has matched it
    // before calling. On false the caller must discard the points, which may already be complete.
    return hasExactKeys(effect, {QStringLiteral("events"), QStringLiteral("mode"), QStringLiteral("type")});
}

QJsonObject automationEventsJson(const QList<EqPoint> &points) {
    QJsonArray events;
    for (const EqPoint &point : points) {
        QJsonArray gains;
        for (double gain : point.gainsDb) gains.append(gain);
        events.append(QJsonObject{
            {QStringLiteral("timeSeconds"), static_cast<double>(point.timeMs) / 1000.0},
            {QStringLiteral("action"), QStringLiteral("setParameters")},
            {QStringLiteral("parameters"), QJsonObject{{QStringLiteral("gainsDb"), gains}}},
        });
    }
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("equalizer")},
                       {QStringLiteral("mode"), QStringLiteral("automation")},
                       {QStringLiteral("events"), events}};
}

QJsonObject mixPlanJson(const RecordingBundle &bundle, const BundleMix &mix) {
    QJsonArray spans;
    for (const EditSpan &span : mix.spans)
        spans.append(QJsonArray{static_cast<double>(span.start), static_cast<double>(span.end)});
    QJsonArray tracks;
    for (qsizetype i = 0; i < bundle.tracks.size(); ++i) {
        // Tracks and mix entries pair up by position. A mix shorter than the bundle is filled up
        // with default entries, because applyEditPlan refuses a plan without one entry for each
        // track.
        const TrackMix entry = i < mix.tracks.size() ? mix.tracks.at(i) : TrackMix{};
        tracks.append(QJsonObject{{QStringLiteral("id"), bundle.tracks.at(i).id},
                                  {QStringLiteral("mute"), entry.mute},
                                  {QStringLiteral("solo"), entry.solo},
                                  {QStringLiteral("gainDb"), entry.gainDb}});
    }
    return QJsonObject{{QStringLiteral("schemaVersion"), 1},
                       {QStringLiteral("timeUnit"), QStringLiteral("milliseconds")},
                       {QStringLiteral("spans"), spans},
                       {QStringLiteral("mix"), tracks}};
}

QJsonObject automationJson(const RecordingBundle &bundle, const BundleMix &mix) {
    QJsonObject document = bundle.automation.isEmpty() ? emptyAutomationDocument() : bundle.automation;
    document.insert(QStringLiteral("schema"), QString::fromLatin1(kAutomationSchema));
    QJsonArray targets = document.value(QStringLiteral("tracks")).toArray();
    for (qsizetype i = 0; i < bundle.tracks.size() && i < mix.tracks.size(); ++i) {
        const BundleTrack &track = bundle.tracks.at(i);
        const QList<EqPoint> &points = mix.tracks.at(i).eqPoints;
        // A track with unmodeled EQ must be skipped, or its preserved effects would be overwritten
        // with the points this program holds. Unchanged points are skipped too, so their times
        // keep the exact value that was read.
        if (!track.eqModeled || equalEqPoints(points, track.eqPoints)) continue;

        qsizetype at = -1;
        for (qsizetype t = 0; t < targets.size(); ++t)
            if (targets.at(t).toObject().value(QStringLiteral("targetTrackId")).toString() == track.id) at = t;
        QJsonObject entry = at >= 0 ? targets.at(at).toObject()
                                    : QJsonObject{{QStringLiteral("targetTrackId"), track.id}};
        QJsonArray effects = entry.value(QStringLiteral("effects")).toArray();
        // With effects of gain then equalizer, `last` ends at 1, so that one is replaced and the
        // gain stays at 0. Without an equaliser it stays at -1 and the new one is appended.
        qsizetype last = -1;
        for (qsizetype e = 0; e < effects.size(); ++e)
            if (effects.at(e).toObject().value(QStringLiteral("type")).toString() == u"equalizer") last = e;
        const QJsonObject built = automationEventsJson(points);
        if (last >= 0)
            effects.replace(last, built);
        else
            effects.append(built);
        // QJsonArray and QJsonObject hand out copies, so each changed level has to be put back:
        // effects into the entry, the entry into the targets, the targets into the document.
        entry.insert(QStringLiteral("effects"), effects);
        if (at >= 0)
            targets.replace(at, entry);
        else
            targets.append(entry);
    }
    document.insert(QStringLiteral("tracks"), targets);
    return document;
}

QJsonObject manifestJson(const RecordingBundle &bundle, const BundleMix &mix) {
    QJsonObject manifest = bundle.manifest;
    manifest.insert(QStringLiteral("schema"), QString::fromLatin1(kBundleSchema));
    manifest.insert(QStringLiteral("tonewright"), mixPlanJson(bundle, mix));
    // The whole object is taken and put back, so other keys under "automation" are kept. A missing
    // one starts out empty.
    QJsonObject automation = manifest.value(QStringLiteral("automation")).toObject();
    automation.insert(QStringLiteral("effectsPath"),
                      bundle.effectsPath.isEmpty() ? QString::fromLatin1(kDefaultEffectsPath) : bundle.effectsPath);
    manifest.insert(QStringLiteral("automation"), automation);
    return manifest;
}

bool writeJsonFile(const QString &path, const QJsonObject &object) {
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // The write and flush results are kept until after the close, so the file is closed on failure
    // too. A failed write leaves a partial file behind; saveBundleCopy writes inside its staging
    // folder, which is removed.
    const bool written = file.write(bytes) == bytes.size();
    const bool flushed = file.flush();
    file.close();
    return written && flushed && file.error() == QFileDevice::NoError;
}

} // namespace tonewright
