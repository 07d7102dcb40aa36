// The analysis report (--analysis-report with --smoke-fixture); its entry,
// runAnalysisReport, is declared with the other workflow reports.
#pragma once

class QQuickItem;

namespace tonewright {

// Scrolls `flickable` so that `item`, inside it, sits 16 px below the top of
// the visible area where the content allows, then lets 120 ms of the event
// loop run so the move is drawn.
void smokeScrollIntoView(QQuickItem *flickable, QQuickItem *item);

} // namespace tonewright
