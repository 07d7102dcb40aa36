#include "reports/metadata_reports.h"

#include "reports/report_missing.h"

namespace tonewright {

int runChapterReport(QGuiApplication &, AudioDocument &, QQuickWindow *, const QString &, const QString &) {
    return reportNotBuilt("--chapter-report");
}

int runLyricsReport(QGuiApplication &, AudioDocument &, QQuickWindow *, const QString &, const QString &) {
    return reportNotBuilt("--lyrics-report");
}

} // namespace tonewright
