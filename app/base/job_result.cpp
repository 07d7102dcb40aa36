/*
 * Builds a failed job's result from its message, leaving `ok` and `written` false.
 */
#include "base/job_result.h"

namespace tonewright {

FileResult failedFileResult(const QString &message, bool cancelled) {
    FileResult result;
    result.message = message;
    result.cancelled = cancelled;
    return result;
}

} // namespace tonewright
