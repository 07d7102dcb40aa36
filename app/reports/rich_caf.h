// The rich report's CAF review: a 16-bit PCM CAF file made by ffmpeg, edited
// without artwork, a comma refused as a value, custom names that differ in
// letter case kept apart, copied and written, then flagged read only by one
// header bit and copied byte for byte.
#pragma once

#include "reports/rich_run.h"

#include <array>

namespace tonewright::rich {

inline constexpr int kFirstCafPhase = 49;

// Makes the CAF review file with ffmpeg and opens it; a failed run ends the
// report with ffmpeg's error.
void prepareCafFixture(RichReportRun &run);

extern const std::array<RichStep, 5> kCafSteps;

} // namespace tonewright::rich
