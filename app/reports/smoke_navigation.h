// The smoke run's file-navigation stretch (counters 10 to 14): after the
// drop of three files, focus on the file rail, F2 and F1 through the list,
// the unsaved-changes guard with Escape and Discard, End and Home on the
// rail's list, and finally the list cut back to the formatted copy alone.
#pragma once

namespace tonewright {

struct SmokeRun;

// Run once, 240 ms after a drop that the document admitted at once.
void smokeCheckNavigationFocus(SmokeRun &run);
// Run 240 ms after each open of the stretch; acts at counters 10 to 14 only.
void smokeCheckFileNavigation(SmokeRun &run);

} // namespace tonewright
