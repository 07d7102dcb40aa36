/*
 * Logs a critical message through Qt and hands back a failing code.
 */
#include "reports/report_missing.h"

#include <QtGlobal>

namespace tonewright {

int reportNotBuilt(const char *option) {
    qCritical("The %s report is not part of this build.", option);
    return 1;
}

} // namespace tonewright
