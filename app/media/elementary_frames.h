// Where the audio of an MP2, AC-3, E-AC-3 or TTA file ends and what follows
// it, found by walking its frames (media/elementary_scan.h does the walking).
#pragma once

#include "base/cancel_flag.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace tonewright {

struct ElementaryScan {
    bool valid = false;
    bool id3v1Trailer = false;  // a 128-byte ID3v1 tag ends the file right after the audio (and an APEv2 tag)
    bool trailingBytes = false; // other bytes follow the audio (an APEv2 tag among them)
    bool apeTrailer = false;    // a well-formed APEv2 tag follows TTA audio directly
    qint64 audioEnd = 0;
};

// `format` is "MP2", "AC3", "EAC3" or "TTA". `error` is cleared first and
// receives the sentence of a failure (the scan is then all false and 0).
ElementaryScan verifyElementaryFrames(QFileDevice &device, qint64 audioOffset, const QString &format,
                                      const CancelFlag &cancel, QString &error);
ElementaryScan verifyTtaStructure(QIODevice &device, qint64 audioOffset, const CancelFlag &cancel, QString &error);

// The frame length announced by the first bytes of `header` ("MP2", "AC3" or
// "EAC3"), or 0 when they are not such a frame header.
int parseElementaryFrameHeader(const QByteArray &header, const QString &format);

quint32 crc32(const QByteArray &bytes);

} // namespace tonewright
