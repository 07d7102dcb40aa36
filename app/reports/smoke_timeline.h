// The smoke run's timeline stretch: the file rail's verdict once the
// formatted copy is open alone (phase 15), the wide metadata layout and the
// switch to the audio workspace (phase 16), and the audio timeline driven by
// pointer and keys once the waveform is decoded (phase 17).
#pragma once

namespace tonewright {

struct SmokeRun;

// Acts at phases 15 and 16 only; phase 17 is not scripted yet and rests.
void smokeTimelineStep(SmokeRun &run);

} // namespace tonewright
