// The opened recording bundle and its editable mix: plain value records over
// Qt's implicitly shared containers, so a job gets a cheap copy. The one
// shared object is the CD+G renderer, which every copy points to.
#pragma once

#include "media/audio_job.h"
#include "media/edit_timeline.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtGlobal>

#include <memory>

namespace lyro::core {
class CdgRenderer;
}

namespace tonewright {

inline constexpr int kEqBandCount = 15;
inline constexpr qint64 kMinSourceDurationMs = 10;
inline constexpr qint64 kMaxSourceDurationMs = 43'200'000; // 12 hours
inline constexpr qsizetype kMaxBundleTracks = 16;
inline constexpr qsizetype kMaxMixSpans = 64;
inline constexpr qsizetype kMaxTrackEqPoints = 64;
inline constexpr qsizetype kMaxBundleEqPoints = 128;
inline constexpr double kMinTrackGainDb = -60.0;
inline constexpr double kMaxTrackGainDb = 12.0;
inline constexpr double kMaxEqGainDb = 12.0; // band gains lie in -12..+12 dB

// The 15 band gains in dB that hold from a source time on.
struct EqPoint {
    qint64 timeMs = 0;
    QList<double> gainsDb;
    // Exact floating-point comparison value by value: 0.0 equals -0.0 and NaN
    // equals nothing (QList<double>'s own == compares the bits).
    bool operator==(const EqPoint &other) const;
};

// Same length, equal points in order.
bool equalEqPoints(const QList<EqPoint> &a, const QList<EqPoint> &b);

// One fingerprint entry: a regular file of the bundle as it was at opening.
struct BundleFile {
    QString path;      // bundle path, relative to rootPath, "/"-separated
    QByteArray sha256; // raw 32 bytes
    qint64 size = 0;
    bool operator==(const BundleFile &) const = default;
};

struct BundleTrack {
    QString id;
    QString name;
    QString path;     // bundle path of the audio; empty when not available
    int channel = -1; // -1: all channels of an asset; else the capture channel
    bool available = false;
    bool eqModeled = true; // false: the automation is kept but read only
    qint64 durationMs = 0;
    QVariantList peaks; // 2,048 waveform peaks when available
    QList<EqPoint> eqPoints;
};

struct TrackMix {
    bool mute = false;
    bool solo = false;
    double gainDb = 0.0;
    QList<EqPoint> eqPoints;
    bool operator==(const TrackMix &) const = default;
};

// The editable state: kept source spans in output order, one entry per track.
struct BundleMix {
    EditList spans;
    QList<TrackMix> tracks;
    bool operator==(const BundleMix &) const = default;
};

struct RecordingBundle {
    QString rootPath;    // canonical absolute folder path
    QString cdgPath;     // bundle path of the CD+G asset, or empty
    QString effectsPath; // bundle path of the automation document
    QJsonObject manifest;
    QJsonObject automation;
    QList<BundleFile> files; // directory-walk order
    QList<BundleTrack> tracks;
    QStringList warnings;
    qint64 sourceDurationMs = 0;
    BundleMix mix;
    std::shared_ptr<lyro::core::CdgRenderer> cdg; // loaded, at time 0; null without CD+G
};

// The one span {0, sourceDurationMs}; each track unmuted, unsoloed, 0 dB,
// with its own EQ points.
BundleMix defaultBundleMix(const RecordingBundle &bundle);

// What a bundle job hands back. Opening and saving fill ok, message, text and
// bundle; preview, export and analysis report through `audio`.
struct BundleJobResult {
    bool ok = false;
    QString message;
    QString text;
    RecordingBundle bundle;
    AudioJobResult audio;
};

} // namespace tonewright
