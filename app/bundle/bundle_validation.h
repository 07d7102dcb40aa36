// The mix rules every staged edit, render and save must pass.
#pragma once

#include "bundle/recording_bundle.h"

#include <QString>

namespace tonewright {

// True when `mix` fits `bundle`; otherwise `error` gets the first broken
// rule's sentence.
bool validateBundleEdits(const RecordingBundle &bundle, const BundleMix &mix, QString &error);

} // namespace tonewright
