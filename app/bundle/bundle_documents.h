// The bundle's JSON documents: reading equaliser automation, building the
// edit plan and the automation document of a mix, and writing a document.
// Keys this program does not write are carried through unchanged.
#pragma once

#include "bundle/recording_bundle.h"

#include <QJsonObject>
#include <QString>

namespace tonewright {

inline constexpr char kBundleSchema[] = "ca.vantelodigital.lyro.recording-bundle";
inline constexpr char kFormerBundleSchema[] = "com.quelmor.lyro.recording-bundle";
inline constexpr char kAutomationSchema[] = "ca.vantelodigital.lyro.recording-automation";
inline constexpr char kFormerAutomationSchema[] = "com.quelmor.lyro.recording-automation";
inline constexpr char kDefaultEffectsPath[] = "automation/effects.json";
inline constexpr qsizetype kMaxEqEvents = 64;
inline constexpr double kMaxEventSeconds = 43200.0;

// floor(seconds x 1000 + 0.5): 1.0004 s is 1000 ms, 1.0005 s is 1001 ms.
qint64 secondsToMilliseconds(double seconds);

// The document a bundle without automation is treated as having.
QJsonObject emptyAutomationDocument();

// One equaliser effect into points; false (with `points` holding what was read
// so far) when any key set, type, count, time order or gain breaks the rules.
bool parseAutomation(const QJsonObject &effect, QList<EqPoint> &points);

// {"type": "equalizer", "mode": "automation", "events": [...]}; times in seconds.
QJsonObject automationEventsJson(const QList<EqPoint> &points);

// The "tonewright" edit plan: schemaVersion, timeUnit, spans, mix (bundle track order).
QJsonObject mixPlanJson(const RecordingBundle &bundle, const BundleMix &mix);

// The automation document as read, current schema, with the last equaliser of
// every modeled track whose points the mix changed replaced (or added).
QJsonObject automationJson(const RecordingBundle &bundle, const BundleMix &mix);

// The manifest a save writes: as read, current schema, the mix's edit plan
// under "tonewright", and "automation"/"effectsPath" set to the effects path.
QJsonObject manifestJson(const RecordingBundle &bundle, const BundleMix &mix);

// Indented JSON (keys sorted), truncating; true only when the open, the whole
// write and the flush succeeded.
bool writeJsonFile(const QString &path, const QJsonObject &object);

} // namespace tonewright
