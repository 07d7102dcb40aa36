// The rich report's DSDIFF review: a copy of the playable DFF fixture beside
// the smoke MP3, whose native title and artist must be reviewed before any
// save; it is copied keeping the native text, written twice in place (the
// native text synced from the ID3 draft, then removed), and a variant of a
// newer format version opens read only and is copied byte for byte.
#pragma once

#include "reports/rich_run.h"

#include <array>

namespace tonewright::rich {

inline constexpr int kFirstDffPhase = 60;

// Copies the DFF fixture into the run's folder and opens the copy; a fixture
// that is missing or not copied whole ends the report.
void prepareDffFixture(RichReportRun &run);

extern const std::array<RichStep, 11> kDffSteps;

} // namespace tonewright::rich
