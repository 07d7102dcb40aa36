// The example recording bundle, made at test time: backing MP3, two-channel
// FLAC capture, 1,800 CD+G packets, manifest and automation. Bundle tests of
// every folder build it, copy it and change one thing at a time. The fixture
// writes its own JSON and hashes with the sha256sum program, so it shares
// nothing with the code it judges.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace bundletest {

// Factory equaliser curves, lowest band first.
extern const QList<double> kVocalLift;
extern const QList<double> kBrightCut;

struct ExampleOptions {
    int captureChannels = 2; // microphone-dry, vocal-b, then vocal-3, vocal-4 ...
    int seconds = 6;
    // Extra ffmpeg arguments for the FLAC capture, e.g. {"-sample_fmt", "s32"} for 24 bits.
    QStringList captureArguments;
    // The capture signal; empty: the 440/660 Hz sines (more channels repeat them).
    QString captureLavfi;
};

// The example's documents, as written into a fresh bundle.
QJsonObject exampleManifest(const ExampleOptions &options = {});
QJsonObject exampleAutomation();

// Builds the example at `folder` (its parent must exist). False, with a test
// failure recorded, when any file could not be made.
bool makeExampleBundle(const QString &folder, const ExampleOptions &options = {});

// A whole copy of a folder (cp -a).
bool copyFolder(const QString &from, const QString &to);

// JSON file helpers: read an object, write one compactly, or edit one in place.
QJsonObject readJson(const QString &path);
bool writeJson(const QString &path, const QJsonObject &object);
bool editJson(const QString &path, const std::function<void(QJsonObject &)> &edit);

// Raw 32-byte digest from the sha256sum program; empty when it fails.
QByteArray sha256sum(const QString &path);

// "digest  relative path" lines of every regular file below `folder`, sorted:
// compares a folder before and after an operation that must not change it.
// Files over 256 MiB are listed by size instead of digest.
QStringList folderListing(const QString &folder);

// Bytes written to a file (created or truncated); false on a short write.
bool writeBytes(const QString &path, const QByteArray &bytes);

} // namespace bundletest
