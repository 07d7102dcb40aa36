// Fixtures of the audio job tests beside the media tools' fake_tools.h:
// audio made by ffmpeg at test time, digests, raw float bytes and a fake
// decoder that changes its source.
#pragma once

#include "base/cancel_flag.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <thread>
#include <vector>

namespace mediatest {

// Raw 32-byte SHA-256 of a file (Qt's own, independent of the code under
// test); empty when it cannot be read.
QByteArray sha256Of(const QString &path);

// Writes `path` from an ffmpeg lavfi source with `codec`; the test fails when
// ffmpeg refuses.
void makeLavfiAudio(const QString &path, const std::string &lavfi, const std::string &codec = "pcm_s16le");

// Shell body of a fake ffmpeg that appends a byte to its input file and then
// decodes it for real: the decode succeeds, the source has changed.
std::string growSourceThenDecode();

// Sets `flag` from another thread as soon as `marker` exists (a fake tool
// creates it once it runs), so a cancel lands inside that tool's run whatever
// the machine's speed. Joined when the returned thread is destroyed.
std::jthread cancelOnceExists(const tonewright::CancelFlag &flag, const QString &marker);

// Little-endian 32-bit floats, as ffmpeg's f32le output carries them.
QByteArray floatBytes(const std::vector<float> &samples);

} // namespace mediatest
