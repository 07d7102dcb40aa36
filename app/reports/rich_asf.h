// The rich report's ASF review: a WMA file made by ffmpeg, edited with
// extended fields, multiple values, a Unicode custom field and a described
// picture, copied, then written through the custom field's name in another
// letter case.
#pragma once

#include "reports/rich_run.h"

#include <array>

namespace tonewright::rich {

inline constexpr int kFirstAsfPhase = 45;

// Makes the WMA review file with ffmpeg and opens it; a failed run ends the
// report with ffmpeg's error.
void prepareWmaFixture(RichReportRun &run);

extern const std::array<RichStep, 4> kAsfSteps;

} // namespace tonewright::rich
