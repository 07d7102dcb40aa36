/*
 * Makes inputs and timing hooks for audio tests: it generates sound through ffmpeg, digests files
 * and packs float samples into bytes. One helper returns shell text that alters an input before
 * decoding it, another starts a thread that raises a cancel flag once a marker file appears. The
 * helpers share no state.
 */
#include "audio_fixtures.h"

#include "media_fixtures.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <gtest/gtest.h>

#include <chrono>

namespace mediatest {

QByteArray sha256Of(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

void makeLavfiAudio(const QString &path, const std::string &lavfi, const std::string &codec) {
    const auto made = lyrotest::ffmpeg({"-f", "lavfi", "-i", lavfi, "-c:a", codec, path.toStdString()});
    EXPECT_EQ(made.exitCode, 0) << lavfi << ": " << made.err;
}

std::string growSourceThenDecode() {
    return "previous=\nfor argument in \"$@\"; do\n  if [ \"$previous\" = -i ]; then printf x >> \"$argument\"; fi\n"
           "  previous=$argument\ndone\nexec /usr/bin/ffmpeg \"$@\"";
}

std::jthread cancelOnceExists(const tonewright::CancelFlag &flag, const QString &marker) {
    // Both values are captured by copy because the thread outlives this call. The lambda takes no
    // stop token, so destroying the thread waits for the marker or the full minute.
    return std::jthread([flag, marker] {
        // Gives up after a minute, so a fake that never ran cannot hang the test.
        for (int i = 0; i < 6000 && !QFileInfo::exists(marker); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        flag->store(true);
    });
}

QByteArray floatBytes(const std::vector<float> &samples) {
    QByteArray bytes;
    for (float sample : samples) {
        char raw[4];
        // 1.0f becomes the bytes 00 00 80 3f whatever the host's byte order.
        qToLittleEndian(sample, raw);
        bytes.append(raw, 4);
    }
    return bytes;
}

} // namespace mediatest
