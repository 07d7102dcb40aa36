// Bounded runs of ffprobe and ffmpeg: a start deadline, a poll interval, a
// total time limit, caps on both output channels and the job's cancel flag,
// tested on every poll. An overrun kills the child; no tool can hang a job or
// make it grow without limit.
#pragma once

#include "base/cancel_flag.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tonewright {

// How one tool run is bounded. The caps and the time limit are strict: output
// of exactly the cap, or a run of exactly the limit, is still within bounds.
struct ToolBounds {
    int startWaitMs = 2000;
    int pollMs = 50;
    qint64 timeoutMs = 10000;
    qint64 outputCap = 1048576;
    qint64 errorCap = 65536;
    int killWaitMs = 2000;
};

enum class ToolStop {
    Finished,   // the child ended by itself; see normalExit and exitCode
    NotStarted, // not started within the start wait
    Cancelled,  // the cancel flag was set when the child was killed
    Overrun,    // killed for the time limit or an output cap
};

// One run of the shared loop. Captured bytes are never truncated: after a
// kill they hold what had been read.
struct BoundedRun {
    ToolStop stop = ToolStop::NotStarted;
    bool normalExit = false;
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;

    bool exitedWithZero() const { return stop == ToolStop::Finished && normalExit && exitCode == 0; }
};

// The loop every tool run of the media tools shares: start, then wait up to a
// poll, read both channels, test cancel, time, output cap and diagnostics cap in
// that order; on any of them kill the child and wait for it to end. The caller
// checks the program and the cancel flag before; the child gets nothing on its
// standard input. Blocking, needs no event loop.
BoundedRun runBoundedTool(const QString &program, const QStringList &arguments, const ToolBounds &bounds,
                          const CancelFlag &cancel);

struct ToolRun {
    bool normalExit = false;
    bool exitCodeZero = false;
    QByteArray standardOutput;
    QByteArray standardError;
    QString error; // empty when normalExit
};

// The generic inspection run (structure check and alike). `program` is the
// tool's full path; empty means it was not found.
ToolRun runInspectionTool(const QString &program, const QStringList &arguments, int timeoutMs,
                          const CancelFlag &cancel);

// {"status": "passed" | "failed" | "unverified", "detail": error or stderr}.
QVariantMap toolRunRow(const ToolRun &run);

// Tools are looked up by plain name on the system search path only, again at
// every job start; an empty result means the tool is unavailable.
QString findFfmpeg();
QString findFfprobe();

// A path made absolute against the current folder, links left as they are,
// as every tool run is handed its file.
QString absoluteToolPath(const QString &path);

} // namespace tonewright
