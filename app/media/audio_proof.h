// The proof that a tag write left a file's audio alone: a byte string that
// depends only on the audio (its encoded bytes or ffmpeg's hash of its audio
// stream, and the stream's technical signature), never on the metadata.
#pragma once

#include "base/cancel_flag.h"

#include <QByteArray>
#include <QString>

namespace tonewright {

// The proof of the file at `path`, whose content format (as the open
// inspection recorded it, exact case) is `format`. Empty on failure, with the
// reason in `message`; on success `message` is not touched. Two proofs are
// compared byte for byte and never parsed. The file is only read.
QByteArray verifyAudioPreserved(const QString &path, const CancelFlag &cancel, QString &message,
                                const QString &format);

} // namespace tonewright
