// Fixtures shared by the media job tests: audio made by ffmpeg at test time,
// fake tools on PATH, digests and raw float bytes.
#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

namespace mediatest {

// Raw 32-byte SHA-256 of a file; empty when it cannot be read.
QByteArray sha256Of(const QString &path);

// Writes `path` from an ffmpeg lavfi source with `codec`; false (with the
// test failed) when ffmpeg refuses.
bool makeLavfiAudio(const QString &path, const std::string &lavfi, const std::string &codec = "pcm_s16le");

// Writes an executable /bin/sh script `folder/name` with this body.
void writeScript(const QString &folder, const QString &name, const QString &body);

// Shell body of a fake ffmpeg that appends a byte to its input file and then
// decodes it for real: the decode succeeds, the source has changed.
QString growSourceThenDecode();

// Little-endian 32-bit floats, as ffmpeg's f32le output carries them.
QByteArray floatBytes(const std::vector<float> &samples);

// Replaces PATH for the life of the object.
class ScopedPath {
public:
    explicit ScopedPath(const QString &path);
    ~ScopedPath();
    ScopedPath(const ScopedPath &) = delete;
    ScopedPath &operator=(const ScopedPath &) = delete;

private:
    QByteArray saved_;
};

} // namespace mediatest
