#include "reports/workflow_reports.h"

#include "reports/report_missing.h"

namespace tonewright {

int runAnalysisReport(QGuiApplication &, AudioDocument &, QQuickWindow *, const QString &, const QString &) {
    return reportNotBuilt("--analysis-report");
}

int runRenameReport(QGuiApplication &, AudioDocument &, BatchSession &, RenameSession &, QQuickWindow *,
                    const QString &, const QString &) {
    return reportNotBuilt("--rename-report");
}

int runBatchReport(QGuiApplication &, AudioDocument &, BatchSession &, QQuickWindow *, const QString &,
                   const QString &) {
    return reportNotBuilt("--batch-report");
}

int runBundleReport(QGuiApplication &, BundleSession &, QQuickWindow *, const QString &) {
    return reportNotBuilt("--bundle-report");
}

int runSmokeReport(QGuiApplication &, AudioDocument &, QQuickWindow *, const QString &, const QString &) {
    return reportNotBuilt("--smoke-report");
}

} // namespace tonewright
