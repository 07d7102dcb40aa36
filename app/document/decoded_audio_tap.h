// Decoded buffers of what the player plays, for the live spectrum. Qt 6.4's
// player cannot hand them over (its audio buffer output came with 6.8), so an
// ffmpeg decode of the player's source, paced at playback speed and kept in
// step with the player's position, stands in.
//
// The decode is a QProcess on the GUI thread, read through its signals. It
// runs only while the tap is enabled and the player plays, and is ended on
// pause, stop, seek, source change and destruction.
#pragma once

#include <QAudioBuffer>
#include <QAudioFormat>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <memory>

class QMediaPlayer;
class QProcess;

namespace tonewright {

class DecodedAudioTap : public QObject {
    Q_OBJECT
public:
    explicit DecodedAudioTap(QObject *parent = nullptr);
    ~DecodedAudioTap() override;

    // The player whose playback is tapped: its source, state and position are
    // followed from now on. nullptr lets go of it.
    void setPlayer(QMediaPlayer *player);
    // Decodes only while enabled and the player plays.
    void setEnabled(bool enabled);
    // The player moved to another position: a running decode starts again
    // there. Jumps of the reported position are caught as well.
    void restart();
    // Ends any decode and lets go of the player.
    void stop();
    // A decode process is running.
    bool decoding() const { return process != nullptr; }

signals:
    void audioBufferReceived(const QAudioBuffer &buffer);

private:
    void follow();
    void startDecode(qint64 positionMs);
    void endDecode();
    void onPosition(qint64 positionMs);
    void readDecoded();
    enum class HeaderState { Incomplete, Taken, Refused };
    // Reads the streaming WAV header once it is complete: 32-bit float
    // samples, their channels and rate. The frames that follow stay pending.
    HeaderState takeHeader();
    void release();

    QMediaPlayer *player = nullptr;
    QList<QMetaObject::Connection> playerConnections;
    bool enabled = false;
    std::unique_ptr<QProcess> process;
    quint64 runSerial = 0; // tells a deferred end which run it was meant for
    QTimer releaseTimer;
    bool processEnded = false;
    bool headerTaken = false;
    QByteArray pending; // the header until it is taken, then decoded frames not yet released
    QAudioFormat format;
    qint64 startMs = 0;        // media time of the first decoded frame
    qint64 releasedFrames = 0; // frames released or dropped since then
    qint64 anchorMs = 0;       // the player's last reported position
    QElapsedTimer sinceAnchor;
    QElapsedTimer sinceStart;
};

} // namespace tonewright
