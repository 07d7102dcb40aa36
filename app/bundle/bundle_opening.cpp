#include "bundle/bundle_opening.h"

namespace tonewright {

BundleJobResult openRecordingBundle(const QString &path, const CancelFlag &cancel, const BundleOpenHooks &hooks) {
    Q_UNUSED(path);
    Q_UNUSED(cancel);
    Q_UNUSED(hooks);
    BundleJobResult result;
    result.message = QStringLiteral("Open a .lyro folder bundle.");
    return result;
}

bool fingerprintBundle(const RecordingBundle &bundle, const CancelFlag &cancel) {
    Q_UNUSED(bundle);
    Q_UNUSED(cancel);
    return false;
}

} // namespace tonewright
