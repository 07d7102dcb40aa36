/*
 * Holds one process-wide probe under a mutex, for setting and reporting from different threads.
 */
#include "bundle/bundle_job_probe.h"

#include <mutex>

namespace tonewright {

namespace {

std::mutex probeLock;
BundleJobProbe installedProbe;

} // namespace

void setBundleJobProbe(BundleJobProbe probe) {
    const std::lock_guard guard(probeLock);
    installedProbe = std::move(probe);
}

void reportBundleJobPoint(BundleJobPoint point, const QString &path) {
    // Copied so the call runs unlocked; a probe may then replace itself without deadlock.
    BundleJobProbe probe;
    {
        const std::lock_guard guard(probeLock);
        probe = installedProbe;
    }
    if (probe) probe(point, path);
}

} // namespace tonewright
