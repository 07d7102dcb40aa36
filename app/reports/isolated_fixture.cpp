/*
 * Builds one ffmpeg command line, runs it within time limits and turns the outcome into an
 * optional error text. The program is looked up before anything starts, so a machine without
 * ffmpeg gets the bare prefix back.
 */
#include "reports/isolated_fixture.h"

#include "base/cancel_flag.h"
#include "media/tool_runner.h"

#include <QFileInfo>
#include <QStringList>

namespace tonewright {

namespace {

// The fixed Homebrew path is tried only when findFfmpeg comes back empty; an empty result means
// neither was found.
QString ffmpegProgram() {
    const QString found = findFfmpeg();
    if (!found.isEmpty()) return found;
    const QString homebrew = QStringLiteral("/opt/homebrew/bin/ffmpeg");
    return QFileInfo::exists(homebrew) ? homebrew : QString();
}

} // namespace

std::optional<QString> makeIsolatedFixture(const QString &smokeFixture, const QString &codec,
                                           const QString &output, const QString &prefix) {
    // Order matters to ffmpeg: what follows the input name applies to the output, which comes
    // last.
    const QStringList arguments{QStringLiteral("-v"),    QStringLiteral("error"), QStringLiteral("-i"),
                                smokeFixture,            QStringLiteral("-map"),  QStringLiteral("0:a:0"),
                                QStringLiteral("-map_metadata"), QStringLiteral("-1"), QStringLiteral("-c:a"),
                                codec,                   output};
    ToolBounds bounds;
    bounds.timeoutMs = 15000;
    bounds.killWaitMs = 3000;
    const QString program = ffmpegProgram();
    if (program.isEmpty()) return prefix;
    const BoundedRun run = runBoundedTool(program, arguments, bounds, makeCancelFlag());
    if (run.exitedWithZero()) return std::nullopt;
    return prefix + QString::fromUtf8(run.standardError);
}

} // namespace tonewright
