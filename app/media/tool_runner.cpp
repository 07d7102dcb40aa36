/*
 * Runs an external program as a child process, polls it until it ends or breaks a bound, and hands
 * back the captured bytes with the reason for stopping. runInspectionTool turns away an empty
 * program name and a cancelled job before it enters that loop, then translates the stop reason
 * into an error text. toolRunRow reduces such a result to a status and a detail for display.
 */
#include "media/tool_runner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace tonewright {

BoundedRun runBoundedTool(const QString &program, const QStringList &arguments, const ToolBounds &bounds,
                          const CancelFlag &cancel) {
    BoundedRun run;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(bounds.startWaitMs)) {
        run.stop = ToolStop::NotStarted;
        return run; // the destructor ends a child that is still starting
    }
    // The child sees end of file on its standard input, so a tool that reads from it cannot sit
    // waiting for data.
    process.closeWriteChannel();
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // The return value is not needed: false may only mean that one poll has passed, and the
        // state test at the end of the pass decides.
        process.waitForFinished(bounds.pollMs);
        run.standardOutput += process.readAllStandardOutput();
        run.standardError += process.readAllStandardError();
        const bool cancelled = isCancelled(cancel);
        // A child that has just ended is tested here too, so a finished run whose output passed a
        // cap still counts as Overrun.
        if (cancelled || clock.elapsed() > bounds.timeoutMs || run.standardOutput.size() > bounds.outputCap ||
            run.standardError.size() > bounds.errorCap) {
            process.kill();
            process.waitForFinished(bounds.killWaitMs);
            // The flag is read again after the kill, so a cancel that arrives during an overrun's
            // kill wait is reported as Cancelled.
            run.stop = isCancelled(cancel) ? ToolStop::Cancelled : ToolStop::Overrun;
            return run;
        }
        if (process.state() == QProcess::NotRunning) break;
    }
    run.stop = ToolStop::Finished;
    run.normalExit = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    return run;
}

ToolRun runInspectionTool(const QString &program, const QStringList &arguments, int timeoutMs,
                          const CancelFlag &cancel) {
    ToolRun result;
    if (program.isEmpty()) {
        result.error = QStringLiteral("Required inspection tool is unavailable.");
        return result;
    }
    if (isCancelled(cancel)) {
        result.error = QStringLiteral("Cancelled.");
        return result;
    }
    ToolBounds bounds;
    bounds.timeoutMs = timeoutMs;
    BoundedRun run = runBoundedTool(program, arguments, bounds, cancel);
    result.standardOutput = std::move(run.standardOutput);
    result.standardError = std::move(run.standardError);
    switch (run.stop) {
    case ToolStop::NotStarted: result.error = QStringLiteral("Inspection tool could not start."); break;
    case ToolStop::Cancelled: result.error = QStringLiteral("Cancelled."); break;
    case ToolStop::Overrun: result.error = QStringLiteral("Inspection exceeded its time or diagnostic bounds."); break;
    case ToolStop::Finished:
        result.normalExit = run.normalExit;
        result.exitCodeZero = run.normalExit && run.exitCode == 0;
        if (!run.normalExit) result.error = QStringLiteral("Inspection tool terminated abnormally.");
        break;
    }
    return result;
}

// A normal exit with a non-zero code is "failed". A run that never started, was killed or crashed
// is "unverified", because it gives no verdict on the file.
QVariantMap toolRunRow(const ToolRun &run) {
    const QString status = run.exitCodeZero ? QStringLiteral("passed")
                           : run.normalExit ? QStringLiteral("failed")
                                            : QStringLiteral("unverified");
    const QString detail = run.error.isEmpty() ? QString::fromUtf8(run.standardError) : run.error;
    return {{QStringLiteral("status"), status}, {QStringLiteral("detail"), detail}};
}

QString findFfmpeg() { return QStandardPaths::findExecutable(QStringLiteral("ffmpeg")); }
QString findFfprobe() { return QStandardPaths::findExecutable(QStringLiteral("ffprobe")); }

QString absoluteToolPath(const QString &path) { return QFileInfo(path).absoluteFilePath(); }

} // namespace tonewright
