// The checks every metadata write runs before it publishes anything: what was
// asked for against what the tag library reads back, and a staging temporary
// against the exact bytes the writer computed.
#pragma once

#include "base/cancel_flag.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QVariantMap>

namespace tonewright {

// True when the re-read tag keeps every requested field, multiple value,
// custom field, picture and lyric record; otherwise false with `error` naming
// the first loss. `stored` is the field model of the re-read report `report`.
bool verifyWrittenMetadata(const QVariantMap &requested, const QVariantMap &stored, const QString &format,
                           QString &error, const QVariantMap &report);

// True when the staged file begins with `tagBytes` and its whole content hashes
// to `expectedDigest` (raw 32 bytes); the device is left at its end.
bool verifyStagedConversion(QFileDevice &device, const QByteArray &tagBytes, const QByteArray &expectedDigest,
                            const CancelFlag &cancel, QString &error);

} // namespace tonewright
