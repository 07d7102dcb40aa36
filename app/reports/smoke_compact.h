// The smoke run's compact stretch (phases 8 and 9): the metadata pages and
// menus in an 800 x 640 window, the missing-tags dialog, the reachable save
// controls, focus after the popups, the first verdict over every check so
// far, and the drop of three files that starts the file navigation.
#pragma once

namespace tonewright {

struct SmokeRun;

// One tick of the step timer for phases 8 and 9; nothing at other phases.
void smokeCompactStep(SmokeRun &run);

} // namespace tonewright
