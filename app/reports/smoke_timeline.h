// The smoke run's timeline stretch: the file rail's verdict once the
// formatted copy is open alone (phase 15), the wide metadata layout and the
// switch to the audio workspace (phase 16), and the audio timeline driven by
// pointer and keys once the waveform is decoded (phase 17).
#pragma once

namespace tonewright {

struct SmokeRun;

// Acts at phases 15 to 17; true when a phase-17 pass reached the selection
// grips and goes on to the edits in the same call.
bool smokeTimelineStep(SmokeRun &run);

} // namespace tonewright
