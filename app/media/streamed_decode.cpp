/*
 * Runs a child program and hands its standard output to a consumer piece by piece, so the whole
 * output need not be held at once. Each pass waits briefly, drains what has arrived into the
 * caller's buffer, then tests the limits and whether the child has ended. Leaving early goes
 * through a kill first.
 */
#include "media/streamed_decode.h"

#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>

namespace tonewright {

namespace {

constexpr int kKillWaitMs = 2000;

void stop(QProcess &process) {
    process.kill();
    process.waitForFinished(kKillWaitMs);
}

// Reads the next piece straight onto the end of `pending`, with no piece
// array in between.
void appendPiece(QProcess &process, QByteArray &pending) {
    const qsizetype kept = pending.size();
    // Grows the buffer by a full piece, then cuts it back to what really arrived; a failed read of
    // -1 counts as 0 and leaves the kept bytes unchanged.
    pending.resize(kept + kDecodePieceBytes);
    const qint64 got = process.read(pending.data() + kept, kDecodePieceBytes);
    pending.resize(kept + std::max<qint64>(got, 0));
}

} // namespace

DecodeOutcome runStreamedDecode(const QString &program, const QStringList &arguments, const CancelFlag &cancel,
                                const DecodeBounds &bounds, QByteArray &pending,
                                const std::function<DecodeStep(QByteArray &pending)> &consume) {
    DecodeOutcome outcome;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(kDecodeStartWaitMs)) {
        stop(process);
        return outcome;
    }

    QElapsedTimer clock;
    clock.start();
    const auto overTime = [&] { return isCancelled(cancel) || clock.elapsed() > bounds.timeLimitMs; };
    for (;;) {
        process.waitForReadyRead(bounds.pollMs);
        DecodeStep step = DecodeStep::Continue;
        // Time and cancellation are tested between pieces too, so a child that writes without
        // pause cannot hold this loop past the limit.
        while (step == DecodeStep::Continue && process.bytesAvailable() > 0 && !overTime()) {
            appendPiece(process, pending);
            step = consume(pending);
        }
        if (step == DecodeStep::Refuse) {
            stop(process);
            outcome.end = DecodeEnd::Refused;
            return outcome;
        }
        outcome.standardError += process.readAllStandardError();
        if (step == DecodeStep::Overrun || overTime() || outcome.standardError.size() > bounds.errorCap ||
            (bounds.overrun && bounds.overrun())) {
            stop(process);
            outcome.end = DecodeEnd::Overrun;
            return outcome;
        }
        // An ended child may still have buffered output, so the loop ends only when both are done.
        if (process.state() == QProcess::NotRunning && process.bytesAvailable() == 0) break;
    }
    outcome.end = DecodeEnd::Finished;
    outcome.exitedCleanly = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return outcome;
}

} // namespace tonewright
