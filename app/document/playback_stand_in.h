// A decoded copy for the player of a file it cannot play. GStreamer 1.22 on
// Debian 12 plays no TAK, DSDIFF or CAF; for those, and for any file whose
// player reports an error, an unpaced ffmpeg run on a worker thread writes a
// FLAC into a private temporary folder, and the player gets that file once
// the run has ended. The copy lives until another file is adopted or the
// document goes.
#pragma once

#include "base/cancel_flag.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace tonewright {

class PlaybackStandIn : public QObject {
    Q_OBJECT
public:
    explicit PlaybackStandIn(QObject *parent = nullptr);
    // Cancels a running decode and waits for it; the folder goes with it.
    ~PlaybackStandIn() override;

    // Formats (a snapshot's `format`) the player is known not to play.
    static bool formatNeedsStandIn(const QString &format);

    // The copy made for `key` (a file and its identity), else empty.
    QString readyFor(const QString &key) const;
    // A copy for `key` is being made.
    bool makingFor(const QString &key) const;
    // Starts making a copy of `source` under `key`; any other copy goes.
    void make(const QString &key, const QString &source);
    // Cancels a running decode and removes the copy.
    void clear();

signals:
    // The decode for `key` ended: `copy` is the playable file, or empty when
    // ffmpeg could not make one.
    void finished(const QString &key, const QString &copy);

private:
    void onDecodeEnded();

    QString key;
    QString copy;        // the file being made, then the made one
    bool made = false;
    CancelFlag cancel;
    QFutureWatcher<bool> watcher;
    std::unique_ptr<QTemporaryDir> folder;
    int serial = 0;
};

} // namespace tonewright
