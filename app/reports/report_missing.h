// What a report entry answers while its report is not built: one critical
// line naming the report, and exit code 1.
#pragma once

namespace tonewright {

int reportNotBuilt(const char *option);

} // namespace tonewright
