// Decoded buffers of what the player plays, for the live spectrum. Qt 6.4's
// player cannot hand them over, so a decode of the same file, kept in step
// with the player, stands in.
#pragma once

#include <QAudioBuffer>
#include <QObject>
#include <QString>

namespace tonewright {

class DecodedAudioTap : public QObject {
    Q_OBJECT
public:
    explicit DecodedAudioTap(QObject *parent = nullptr);
    ~DecodedAudioTap() override;

    // The file whose audio is tapped; an empty path taps nothing.
    void setSource(const QString &path);
    // Starts decoding at a position of the player (milliseconds).
    void start(qint64 positionMs);
    // Ends any running decode.
    void stop();

signals:
    void audioBufferReceived(const QAudioBuffer &buffer);

private:
    QString source;
};

} // namespace tonewright
