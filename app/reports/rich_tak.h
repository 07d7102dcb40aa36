// The rich report's TAK files and the end of the run: each TAK fixture is
// tagged, copied so that the copy only grows at its end, played, given a new
// title and stripped of its picture, each write confirmed and backed up.
// After the last one the run gives its verdict.
#pragma once

#include "reports/rich_run.h"

#include <array>

namespace tonewright::rich {

inline constexpr int kFirstTakPhase = 81;

// Copies the current TAK variant's fixture into the run's folder and opens
// it; false when the copy failed.
bool copyTakFixture(RichReportRun &run);

extern const std::array<RichStep, 6> kTakSteps;

} // namespace tonewright::rich
