/*
 * Decodes the file a media player is playing a second time, in an ffmpeg child process, and emits
 * the samples in step with playback. follow starts or ends the process from the player's state,
 * readDecoded queues its output, and the timer's release hands out the frames that are due. The
 * playback clock is the last reported position plus the time since then. Once the header is gone,
 * pending begins at frame releasedFrames counted from startMs, so whoever removes frames must
 * advance that count.
 */
#include "document/decoded_audio_tap.h"

#include "media/tool_runner.h"

#include <QMediaPlayer>
#include <QProcess>
#include <QtEndian>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tonewright {

namespace {

constexpr int kReleaseIntervalMs = 20;
// positionChanged comes about every 100 ms; between two reports the position
// is carried on with the clock, but not past a stalled player for long.
constexpr qint64 kMaxInterpolationMs = 250;
// A reported position this far off the clock's course is a seek.
constexpr qint64 kForwardJumpMs = 400;
constexpr qint64 kBackwardJumpMs = 250;
constexpr qint64 kSameSeekMs = 50;
// Decoded audio kept ahead of the player at most; older frames are dropped.
constexpr qint64 kMaxQueuedMs = 4000;
// A streaming WAV header with its LIST chunk is well under this.
constexpr qsizetype kMaxHeaderBytes = 65536;
constexpr quint16 kWaveFloat = 3;
constexpr quint16 kWaveExtensible = 0xFFFE;
constexpr qsizetype kWaveFloatBytes = 4;

quint16 le16(const char *bytes) {
    quint16 value;
    std::memcpy(&value, bytes, sizeof value);
    return qFromLittleEndian(value);
}

quint32 le32(const char *bytes) {
    quint32 value;
    std::memcpy(&value, bytes, sizeof value);
    return qFromLittleEndian(value);
}

} // namespace

DecodedAudioTap::DecodedAudioTap(QObject *parent) : QObject(parent) {
    releaseTimer.setInterval(kReleaseIntervalMs);
    connect(&releaseTimer, &QTimer::timeout, this, &DecodedAudioTap::release);
}

DecodedAudioTap::~DecodedAudioTap() { stop(); }

void DecodedAudioTap::setPlayer(QMediaPlayer *newPlayer) {
    endDecode();
    for (const QMetaObject::Connection &connection : playerConnections) QObject::disconnect(connection);
    playerConnections.clear();
    player = newPlayer;
    if (!player) return;
    playerConnections = {
        connect(player, &QMediaPlayer::playbackStateChanged, this, &DecodedAudioTap::follow),
        connect(player, &QMediaPlayer::sourceChanged, this,
                [this] {
                    // follow leaves a running process alone, so without this the decode of the old
                    // source would carry on under the new one.
                    endDecode();
                    follow();
                }),
        connect(player, &QMediaPlayer::positionChanged, this, &DecodedAudioTap::onPosition),
    };
    follow();
}

void DecodedAudioTap::setEnabled(bool on) {
    enabled = on;
    follow();
}

void DecodedAudioTap::restart() {
    if (!process) return;
    // A decode the position report of the same seek has already started
    // again is left alone.
    const qint64 decodedAt = startMs + sinceStart.elapsed();
    // The decode is taken to run in real time from startMs. Started at 10000 ms and 3000 ms old,
    // it stands at 13000: a player at 13030 keeps it, one at 60000 gets a new decode.
    if (std::abs(player->position() - decodedAt) <= kSameSeekMs) return;
    endDecode();
    follow();
}

void DecodedAudioTap::stop() {
    enabled = false;
    setPlayer(nullptr);
}

void DecodedAudioTap::follow() {
    // Pausing ends the decode, and resuming starts a new one at the player's position. Repeated
    // calls while playing change nothing.
    const bool run = player && enabled && player->playbackState() == QMediaPlayer::PlayingState &&
                     player->source().isLocalFile();
    if (!run)
        endDecode();
    else if (!process)
        startDecode(player->position());
}

void DecodedAudioTap::startDecode(qint64 positionMs) {
    const QString program = findFfmpeg();
    if (program.isEmpty()) return;
    const QString input = absoluteToolPath(player->source().toLocalFile());
    // -re makes ffmpeg read at playback speed, which limits how far it runs ahead. -ss stands
    // before -i so that it seeks in the input; 12345 ms becomes "12.345". The first audio stream
    // goes to standard output as 32-bit float WAV, the one form takeHeader accepts.
    const QStringList arguments = {
        QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
        QStringLiteral("-protocol_whitelist"), QStringLiteral("file"), QStringLiteral("-re"),
        QStringLiteral("-ss"), QString::number(static_cast<double>(std::max<qint64>(positionMs, 0)) / 1000.0, 'f', 3),
        QStringLiteral("-i"), input, QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-vn"),
        QStringLiteral("-c:a"), QStringLiteral("pcm_f32le"), QStringLiteral("-f"), QStringLiteral("wav"),
        QStringLiteral("-")};

    startMs = std::max<qint64>(positionMs, 0);
    releasedFrames = 0;
    anchorMs = startMs;
    sinceAnchor.start();
    sinceStart.start();
    headerTaken = false;
    processEnded = false;
    pending.clear();

    // Delayed calls compare this number with the one they captured, so a call queued for an
    // earlier decode cannot end this one.
    ++runSerial;
    process = std::make_unique<QProcess>();
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process.get(), &QProcess::readyReadStandardOutput, this, &DecodedAudioTap::readDecoded);
    // The last output is collected here, but the decode is not ended yet: release still has to
    // hand out the queued frames in time with the player.
    connect(process.get(), &QProcess::finished, this, [this] {
        readDecoded();
        processEnded = true;
    });
    // A decode that cannot start only stops the bands.
    connect(process.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError failure) {
        const quint64 run = runSerial;
        // A process that failed to start emits no finished signal. endDecode destroys the process,
        // so it is put off until this signal handler has returned.
        if (failure == QProcess::FailedToStart)
            QTimer::singleShot(0, this, [this, run] {
                if (run == runSerial) endDecode();
            });
    });
    process->start(program, arguments, QIODevice::ReadOnly);
    releaseTimer.start();
}

void DecodedAudioTap::endDecode() {
    releaseTimer.stop();
    pending.clear();
    headerTaken = false;
    if (!process) return;
    // Disconnected before the kill, so that the finished handler does not run during the wait and
    // refill the queue just cleared.
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(2000);
    }
    process.reset();
}

void DecodedAudioTap::onPosition(qint64 positionMs) {
    if (process && sinceAnchor.isValid()) {
        // With 100 ms elapsed since a report of 10000, a report of 10600 advances 600, over the
        // limit of 500, and counts as a seek. Going back is measured from the last report alone:
        // 9700 is a seek, 9800 is not.
        const qint64 advance = positionMs - anchorMs;
        if (advance > sinceAnchor.elapsed() + kForwardJumpMs || advance < -kBackwardJumpMs) {
            endDecode();
            // follow may start no decode, for instance when the player is paused, so the clock is
            // set here as well.
            anchorMs = positionMs;
            sinceAnchor.start();
            follow();
            return;
        }
    }
    anchorMs = positionMs;
    sinceAnchor.start();
}

void DecodedAudioTap::readDecoded() {
    if (!process) return;
    pending.append(process->readAllStandardOutput());
    if (headerTaken) return;
    const HeaderState state = takeHeader();
    if (state == HeaderState::Taken) return;
    // Not a float WAV stream, or a header that never ends: no bands. The
    // process is not ended inside its own signal.
    if (state == HeaderState::Refused || pending.size() > kMaxHeaderBytes) {
        const quint64 run = runSerial;
        QTimer::singleShot(0, this, [this, run] {
            if (run == runSerial) endDecode();
        });
    }
}

// Each call parses from the start of pending and removes nothing until the data chunk is found, so
// an incomplete header can be tried again after the next read.
DecodedAudioTap::HeaderState DecodedAudioTap::takeHeader() {
    if (pending.size() < 12) return HeaderState::Incomplete;
    const char *bytes = pending.constData();
    if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) return HeaderState::Refused;
    qsizetype at = 12;
    bool haveFormat = false;
    while (at + 8 <= pending.size()) {
        const quint32 size = le32(bytes + at + 4);
        // Tested before the size limit, because the data chunk's size is no header length and a
        // stream written to a pipe may not state its true size.
        if (std::memcmp(bytes + at, "data", 4) == 0) {
            if (!haveFormat) return HeaderState::Refused;
            pending.remove(0, at + 8);
            headerTaken = true;
            return HeaderState::Taken;
        }
        if (size > kMaxHeaderBytes) return HeaderState::Refused;
        // Chunks are padded to an even length: one of 27 bytes at offset 36 puts the next at 36 +
        // 8 + 27 + 1 = 72.
        const qsizetype next = at + 8 + static_cast<qsizetype>(size) + (size & 1U);
        if (next > pending.size()) return HeaderState::Incomplete;
        if (std::memcmp(bytes + at, "fmt ", 4) == 0) {
            // The basic fields read below end at byte 16. The subformat tag at offset 24 needs 26
            // bytes, hence its separate check.
            if (size < 16) return HeaderState::Refused;
            const char *chunk = bytes + at + 8;
            quint16 tag = le16(chunk);
            // The extensible form names the sample type in its subformat.
            if (tag == kWaveExtensible && size >= 26) tag = le16(chunk + 24);
            const int channels = le16(chunk + 2);
            const int rate = static_cast<int>(le32(chunk + 4));
            const int bits = le16(chunk + 14);
            if (tag != kWaveFloat || bits != 32 || channels < 1 || rate < 1) return HeaderState::Refused;
            format.setSampleFormat(QAudioFormat::Float);
            format.setChannelCount(channels);
            format.setSampleRate(rate);
            haveFormat = true;
        }
        at = next;
    }
    return HeaderState::Incomplete;
}

void DecodedAudioTap::release() {
    if (!headerTaken) {
        if (processEnded) endDecode(); // it ended without a usable stream
        return;
    }
    const qsizetype frameBytes = kWaveFloatBytes * format.channelCount();
    const qint64 rate = format.sampleRate();
    const qsizetype available = pending.size() / frameBytes;
    const qint64 now = anchorMs + std::min(sinceAnchor.elapsed(), kMaxInterpolationMs);
    // At 48000 Hz, 40 ms after startMs, 1920 frames should be out; with 960 released, 960 are due.
    // A clock that steps back a little gives a negative number, which becomes 0.
    const qint64 due = std::clamp<qint64>((now - startMs) * rate / 1000 - releasedFrames, 0, available);
    if (due > 0) {
        const qint64 startUs = startMs * 1000 + releasedFrames * 1000000 / rate;
        const QAudioBuffer buffer(pending.left(due * frameBytes), format, startUs);
        pending.remove(0, due * frameBytes);
        // Counted before the signal, so a receiver that calls back into the tap finds pending and
        // the count in agreement.
        releasedFrames += due;
        emit audioBufferReceived(buffer);
        if (!process) return; // a receiver ended the decode
    }
    // A player that stalls must not make the queue grow without end.
    const qint64 excess = pending.size() / frameBytes - kMaxQueuedMs * rate / 1000;
    // At 48000 Hz the queue may hold 192000 frames. Dropped frames count as released, so the start
    // times of later buffers stay right.
    if (excess > 0) {
        pending.remove(0, excess * frameBytes);
        releasedFrames += excess;
    }
    if (processEnded && pending.size() < frameBytes) endDecode();
}

} // namespace tonewright
