// The smoke run's last stretch: the processing dialog, peak normalisation,
// the processed preview and its scrub mapping, undo and redo of processing,
// the export and the refused clipping export, the compact audio layout, full
// screen, and the final verdict that ends the run.
#pragma once

namespace tonewright {

struct SmokeRun;

// Acts at phases 18 to 28 (in the order 21 to 25, 18, 28, 26, 27, 19, 20).
void smokeProcessingStep(SmokeRun &run);

} // namespace tonewright
