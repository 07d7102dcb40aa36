// The smoke run's transport stretch (phases 3 to 7): playback with the live
// spectrum, pause and resume, the jog slider by pointer and by key, the
// length display and stop, then the font-size preference and the
// increased-contrast theme. It leaves the window compact on the metadata tab.
#pragma once

namespace tonewright {

struct SmokeRun;

// One tick of the step timer for phases 3 to 7; nothing at other phases.
void smokeTransportStep(SmokeRun &run);

} // namespace tonewright
