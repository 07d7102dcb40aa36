// One ffmpeg decode whose standard output is consumed as it arrives, under a
// time limit and a cap on its error output; the child is always gone (ended,
// or killed and waited for) when the call returns.
#pragma once

#include "base/cancel_flag.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

namespace tonewright {

inline constexpr int kDecodeStartWaitMs = 2000;
inline constexpr int kDecodePollMs = 30;
inline constexpr qint64 kDecodePieceBytes = 65'536;

struct DecodeBounds {
    DecodeBounds(qint64 timeLimit, qsizetype errorLimit, int poll = kDecodePollMs, std::function<bool()> overrunCheck = {})
        : timeLimitMs(timeLimit), errorCap(errorLimit), pollMs(poll), overrun(std::move(overrunCheck)) {}

    qint64 timeLimitMs;   // elapsed time above this stops the decode
    qsizetype errorCap;   // error output above this stops the decode
    int pollMs;           // longest wait for output per pass
    // Asked on every pass, also the one that finds the child ended; true
    // stops the run as an overrun (an output file grown past its bound).
    std::function<bool()> overrun;
};

// What the consumer says after each piece it was given.
enum class DecodeStep {
    Continue,
    Overrun, // a count bound of the caller's was exceeded
    Refuse,  // the output itself is unacceptable
};

enum class DecodeEnd {
    NotStarted, // not running within kDecodeStartWaitMs
    Finished,   // ran to its end and all output was consumed
    Overrun,    // cancelled, over time, over the error cap or a count bound
    Refused,    // the consumer refused the output
};

struct DecodeOutcome {
    DecodeEnd end = DecodeEnd::NotStarted;
    bool exitedCleanly = false; // Finished with a normal exit and code 0
    QByteArray standardError;   // what the child wrote there, for failure texts
};

// `consume` gets the pending bytes after every piece of at most
// kDecodePieceBytes and takes what it can use from their front; what it
// leaves is kept for the next piece (and is still there afterwards).
DecodeOutcome runStreamedDecode(const QString &program, const QStringList &arguments, const CancelFlag &cancel,
                                const DecodeBounds &bounds, QByteArray &pending,
                                const std::function<DecodeStep(QByteArray &pending)> &consume);

} // namespace tonewright
