// What every audio job (waveform, measurement, normalisation, export) hands
// back, and the services they share: the failure value and the source
// identity check (the ffmpeg lookup is the media tools' findFfmpeg).
#pragma once

#include "base/cancel_flag.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtGlobal>

namespace tonewright {

// Produced on a worker thread, moved to the GUI thread. Each job fills only
// its own members; a failure carries `message` and defaults everywhere else.
struct AudioJobResult {
    bool ok = false;
    QString message;
    QString path;        // the file the job produced
    QVariantList peaks;  // waveform: 2,048 floats in 0..1
    qint64 durationMs = 0;
    double peak = 0.0;   // largest absolute sample, linear
    double gainDb = 0.0; // proposed by peak normalisation
    QVariantList channels; // one map per measured channel
    QVariantMap metrics;   // spectrum report, when asked for
    int sampleRate = 0;
};

AudioJobResult failedAudioJob(const QString &message);

// True only when the file at `path` (not a symbolic link) still hashes to
// `expectedSha256` (raw 32 bytes) and did not grow or shrink while read.
// A set cancel flag makes it false.
bool fileMatchesSha256(const QString &path, const QByteArray &expectedSha256, const CancelFlag &cancel);

} // namespace tonewright
