// The rich report's legacy review: an unsynchronised ID3v2.2 file with an
// opaque frame, converted to ID3v2.4 with its source tag archived.
#pragma once

#include "reports/rich_run.h"

#include <array>

namespace tonewright::rich {

inline constexpr int kFirstLegacyPhase = 28;

// Builds the older ID3 file from the file the document holds and the front
// image, writes it as the older ID3 review file and opens it. A fixture that
// cannot be written whole ends the run.
void prepareLegacyFixture(RichReportRun &run);

// The review's phases, from its first phase on.
extern const std::array<RichStep, 9> kLegacySteps;

} // namespace tonewright::rich
