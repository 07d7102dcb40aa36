// The bundle report (--bundle-report): a private four-second recording bundle
// built from nothing, opened as a dropped folder is, edited in the bundle
// workspace and saved back as a copy. Its entry, runBundleReport, is declared
// with the other workflow reports.
#pragma once

#include <QString>

class QObject;

namespace tonewright {

// Builds the fixture bundle at `bundleFolder` (which does not exist yet; its
// parent does): two ffmpeg test tones, a CD+G file and the two documents.
// True only when every file was made and written completely.
bool makeBundleFixture(const QString &bundleFolder);

// Depth-first pre-order from `root`: the root, then its object children, then
// (for a visual item) the child items whose object parent is not the root.
// The first object whose objectName is `name`; null when none.
QObject *findObjectByObjectName(QObject *root, const QString &name);

} // namespace tonewright
