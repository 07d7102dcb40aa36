// The rich report's elementary streams: seven raw MP2, AC-3, E-AC-3 and TTA
// files from the formats folder, each tagged with the rich ID3 set, copied,
// played, converted to ID3v2.3, given an ID3v1.1 trailer and stripped of it,
// every write leaving a backup of the file before it.
#pragma once

#include "reports/rich_run.h"

#include <array>

namespace tonewright::rich {

inline constexpr int kFirstElementaryPhase = 71;

// Copies the current variant's fixture into the run's folder and opens it;
// false when the copy failed (the folder or the file is missing, or the copy
// exists already).
bool copyRawFormatFixture(RichReportRun &run);

// Opens the first elementary variant, or ends the run when its fixture
// cannot be copied.
void prepareElementaryFixture(RichReportRun &run);

extern const std::array<RichStep, 10> kElementarySteps;

} // namespace tonewright::rich
