/*
 * Hands a tick to the stretch that owns `run.phase`; a finished run, or a phase outside the ranges
 * below, is left alone.
 */
#include "reports/smoke_steps.h"

#include "reports/smoke_compact.h"
#include "reports/smoke_edits.h"
#include "reports/smoke_processing.h"
#include "reports/smoke_run.h"
#include "reports/smoke_timeline.h"
#include "reports/smoke_transport.h"

namespace tonewright {

void smokeReportStep(SmokeRun &run) {
    if (run.finished) return;
    // Phases 10 to 14 run from the document's opens instead.
    if (run.phase >= 3 && run.phase <= 7) smokeTransportStep(run);
    else if (run.phase == 8 || run.phase == 9) smokeCompactStep(run);
    else if (run.phase >= 15 && run.phase <= 17) {
        // The edits follow in the same tick, and only once a phase 17 pass reached the grips.
        if (smokeTimelineStep(run)) smokeEditsStep(run);
    } else if (run.phase >= 18 && run.phase <= 28) {
        smokeProcessingStep(run);
    }
}

} // namespace tonewright
