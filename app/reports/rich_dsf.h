// The rich report's DSF review: a DSF file the report writes itself, read for
// its DSD facts, edited with the full ID3 set, copied and written without
// touching a DSD byte, then marked read only by its reserved field and copied
// byte for byte.
#pragma once

#include "reports/rich_run.h"

#include <array>

namespace tonewright::rich {

inline constexpr int kFirstDsfPhase = 54;

// Writes the DSF review file and opens it; a file not written whole ends the
// report.
void prepareDsfFixture(RichReportRun &run);

extern const std::array<RichStep, 6> kDsfSteps;

} // namespace tonewright::rich
