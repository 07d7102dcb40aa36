// A seam for tests: the bundle jobs report the moments at which a change
// from outside (a file edited, a destination created, a cancel) must be
// caught, so that a test can make that change at exactly that moment instead
// of racing the job. Nothing in the program sets it.
#pragma once

#include <QString>

#include <functional>

namespace tonewright {

enum class BundleJobPoint {
    CopyFileOpened,          // a source file of the copy is open, nothing read yet (path: its bundle path)
    CopyBeforePublication,   // the staged copy is complete (path: the staging folder)
    MixBeforePublication,    // the render is checked and measured (path: the staged WAV)
    ExportBeforePublication, // the exported file is staged (path: that file)
    AnalysisBeforeFinalCheck // the measurement is done (path: empty)
};

using BundleJobProbe = std::function<void(BundleJobPoint point, const QString &path)>;

// Replaces the probe; an empty function removes it.
void setBundleJobProbe(BundleJobProbe probe);

// Called by the jobs at each point.
void reportBundleJobPoint(BundleJobPoint point, const QString &path);

} // namespace tonewright
