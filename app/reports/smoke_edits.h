// The rest of the smoke run's timeline phase: the selection grips, wheel
// zoom and panning, the selection menu, the audio clipboard and edit
// shortcuts beside text editing, the staged cut and trim with their history,
// and the unsaved-edits guard; it opens the processing dialog last.
#pragma once

namespace tonewright {

struct SmokeRun;

// Runs once, in the phase-17 pass that reached the grips; leaves the run at
// phase 21 unless it ended it.
void smokeEditsStep(SmokeRun &run);

} // namespace tonewright
