// The smoke run's step timer over its scripted stretches. It sits above the
// stretch modules, which share the run's helpers in smoke_run.
#pragma once

namespace tonewright {

struct SmokeRun;

// The scripted phases of the step timer; the phases 0 to 2 run from the
// document's results instead.
void smokeReportStep(SmokeRun &run);

} // namespace tonewright
