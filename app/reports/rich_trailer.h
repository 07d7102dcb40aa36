// The rich report's ID3v1 trailer review: a file whose trailing record
// disagrees with its leading tag, reviewed, synchronised and removed.
#pragma once

#include "reports/rich_run.h"

#include <array>

namespace tonewright::rich {

inline constexpr int kFirstTrailerPhase = 18;

// Appends the trailer to the file the document holds, writes it as the
// secondary review file and opens it. A fixture that cannot be written whole
// ends the run.
void prepareTrailerFixture(RichReportRun &run);

// The review's phases, from its first phase on; the last one hands the run
// to the legacy review.
extern const std::array<RichStep, 10> kTrailerSteps;

} // namespace tonewright::rich
