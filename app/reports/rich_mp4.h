// The rich report's MP4 review: an AAC file in an MP4 container made by
// ffmpeg, edited with multiple values, custom fields differing in case and
// namespace and a picture, copied and written, then flagged read only by one
// locale byte and copied byte for byte.
#pragma once

#include "reports/rich_run.h"

#include <array>

namespace tonewright::rich {

inline constexpr int kFirstMp4Phase = 37;

// Makes the MP4 review file with ffmpeg and opens it; a failed run ends the
// report with ffmpeg's error.
void prepareMp4Fixture(RichReportRun &run);

// The review's phases, from its first phase on.
extern const std::array<RichStep, 8> kMp4Steps;

} // namespace tonewright::rich
