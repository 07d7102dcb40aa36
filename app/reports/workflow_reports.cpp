/*
 * Answers a bundle report request through reportNotBuilt, whose result becomes the exit code.
 */
#include "reports/workflow_reports.h"

#include "reports/report_missing.h"

namespace tonewright {

int runBundleReport(QGuiApplication &, BundleSession &, QQuickWindow *, const QString &) {
    return reportNotBuilt("--bundle-report");
}

} // namespace tonewright
