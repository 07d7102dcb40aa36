// The smoke run's first stretch, driven from the document's job results: the
// filename template and the provider chooser, a Save Copy checked against
// the fixture, and a reviewed write in place through the confirmation
// dialog. It hands the run to the step routine at phase 3.
#pragma once

#include <QString>

namespace tonewright {

struct SmokeRun;

// Connected to AudioDocument::operationFinished for the whole run.
void smokeOperationFinished(SmokeRun &run, const QString &kind, bool succeeded);

void smokeMetadataWorkflow(SmokeRun &run);
void smokeCheckWriteConfirmation(SmokeRun &run);
void smokeCheckWritePath(SmokeRun &run);

} // namespace tonewright
