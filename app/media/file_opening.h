// Opening a file: admission, content identification whatever the name says,
// the tags through Tagmason, the identity (SHA-256 and size, read twice
// against concurrent change) and the audio baseline later saves prove
// themselves against.
#pragma once

#include "base/cancel_flag.h"
#include "base/job_result.h"
#include "media/audio_formats.h"

#include <QString>

#include <functional>

namespace tonewright {

// Test seams: called after every read of an identity pass (pass 1 or 2) with
// the bytes hashed so far, so a test can change the file or cancel at an
// exact point instead of racing the job.
struct OpenInspectionHooks {
    std::function<void(int pass, qint64 hashed)> afterHashRead;
};

// How often the identity is read around the audio proof: twice for a file
// others may change meanwhile, once for a private staged copy that its save
// hashes again before it publishes those bytes.
enum class IdentityReads { Twice, Once };

// The "open" job. Reads the file only; on success `ok` and `file` are set.
FileResult inspectForOpen(const QString &path, const CancelFlag &cancel, const OpenInspectionHooks &hooks = {},
                          IdentityReads reads = IdentityReads::Twice);

} // namespace tonewright
