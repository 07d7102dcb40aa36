#include "audio_fixtures.h"

#include "process.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

namespace mediatest {

QByteArray sha256Of(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

bool makeLavfiAudio(const QString &path, const std::string &lavfi, const std::string &codec) {
    const auto made = lyrotest::runProcess(
        "/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", lavfi, "-c:a", codec, path.toStdString()});
    EXPECT_EQ(made.exitCode, 0) << lavfi << ": " << made.err;
    return made.exitCode == 0;
}

void writeScript(const QString &folder, const QString &name, const QString &body) {
    QDir().mkpath(folder);
    QFile script(folder + QLatin1Char('/') + name);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate)) << script.fileName().toStdString();
    script.write("#!/bin/sh\n" + body.toUtf8() + "\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString growSourceThenDecode() {
    return QStringLiteral(
        "previous=\nfor argument in \"$@\"; do\n  if [ \"$previous\" = -i ]; then printf x >> \"$argument\"; fi\n"
        "  previous=$argument\ndone\nexec /usr/bin/ffmpeg \"$@\"");
}

QByteArray floatBytes(const std::vector<float> &samples) {
    QByteArray bytes;
    for (float sample : samples) {
        char raw[4];
        qToLittleEndian(sample, raw);
        bytes.append(raw, 4);
    }
    return bytes;
}

ScopedPath::ScopedPath(const QString &path) : saved_(qgetenv("PATH")) { qputenv("PATH", QFile::encodeName(path)); }

ScopedPath::~ScopedPath() { qputenv("PATH", saved_); }

} // namespace mediatest
