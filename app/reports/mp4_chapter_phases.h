// The MP4 half of the chapter report: the structure check dialog driven over
// the chaptered M4A beside the evidence and over variants seeded from it,
// then the three reviewed copies, each read back while every source keeps its
// bytes.
#pragma once

#include "reports/chapter_report_run.h"

#include <array>

namespace tonewright {

// The end of the ID3 half: with no fixture the run ends with its refusal;
// else the dialog opens and checks the fixture.
void startMp4ChapterPhases(ChapterReportRun &run);

// The rows that follow, from the fixture's check to the end of the report.
extern const std::array<ChapterPhase, 9> kMp4ChapterPhases;

} // namespace tonewright
