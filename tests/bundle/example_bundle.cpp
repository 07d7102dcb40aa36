/*
 * Builds a complete recording bundle on disk, running ffmpeg for the audio and writing the CD+G
 * packets and JSON directly, and gives tests the means to copy, edit, hash and list such folders.
 * makeExampleBundle passes one ExampleOptions through the build, which by default keeps the
 * capture and the manifest at the same channel count. The ids and relative paths in the two JSON
 * documents are literals that must match each other and the files written. JSON output passes
 * through writeJson to writeBytes, so a short write reaches the caller as false.
 */
#include "example_bundle.h"

#include "cdg_packets.h"
#include "process.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace bundletest {

// Both curves contain 0.0 entries, so tests that use them cover bypassed bands next to filtering
// ones.
const QList<double> kVocalLift{-2.0, -1.5, -1.0, -0.5, 0.0, 1.0, 1.5, 2.0, 1.5, 1.0, 0.0, -0.5, -1.0, -1.5, -2.0};
const QList<double> kBrightCut{0.0, 0.0, 0.0, 0.5, 0.5, 0.0, -0.5, -1.5, -2.5, -3.0, -3.5, -4.0, -4.0, -4.0, -4.0};

namespace {

// Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. The caller
// gets false and decides whether to go on.
bool runTool(const std::string &program, const QStringList &arguments) {
    std::vector<std::string> args;
    for (const QString &argument : arguments) args.push_back(argument.toStdString());
    const auto r = lyrotest::runProcess(program, args);
    EXPECT_EQ(r.exitCode, 0) << program << ": " << r.err;
    return r.exitCode == 0;
}

bool ffmpeg(const QStringList &arguments) {
    return runTool("/usr/bin/ffmpeg", QStringList{"-hide_banner", "-nostdin", "-v", "error", "-y"} + arguments);
}

// Red, then green from 1 s, then red again from 2 s; the rest is padding.
QByteArray cdgBytes(int seconds) {
    namespace cdg = lyrotest::cdg;
    // CD+G plays 300 packets a second, so 6 seconds make 1800. `seconds` must be at least 1, as
    // the first two packets are written without a size check.
    std::vector<cdg::Packet> packets(static_cast<std::size_t>(seconds) * 300, cdg::empty());
    packets[0] = cdg::colourTable(false, {{{0, 0}, cdg::colourBytes(15, 0, 0), cdg::colourBytes(0, 15, 0)}});
    packets[1] = cdg::memoryPreset(1);
    // One second gives exactly 300 packets, where index 300 would be out of range. The green and
    // second red screens therefore appear only in bundles longer than 1 and 2 seconds.
    if (packets.size() > 300) packets[300] = cdg::memoryPreset(2);
    if (packets.size() > 600) packets[600] = cdg::memoryPreset(1);
    const auto bytes = cdg::bytes(packets);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

QString captureSource(const ExampleOptions &options) {
    // A custom signal replaces the whole source, so its channel count and length are its own. The
    // manifest still states captureChannels, and the caller has to keep the two in step.
    if (!options.captureLavfi.isEmpty()) return options.captureLavfi;
    QStringList channels;
    for (int c = 0; c < options.captureChannels; ++c)
        channels << QStringLiteral("0.25*sin(2*PI*%1*t)").arg(c % 2 == 0 ? 440 : 660);
    return QStringLiteral("aevalsrc=%1:s=48000:d=%2").arg(channels.join(u'|')).arg(options.seconds);
}

} // namespace

QJsonObject exampleManifest(const ExampleOptions &options) {
    QJsonArray tracks;
    for (int c = 0; c < options.captureChannels; ++c) {
        QJsonObject track{{"ordinal", c}, {"captured", true}};
        // The first two ids are fixed because exampleAutomation targets them by name. Later tracks
        // are numbered from 1, so index 2 becomes vocal-3.
        if (c == 0) {
            track.insert("id", "microphone-dry");
            track.insert("name", "Vocal A");
            track.insert("deviceInput", true);
        } else if (c == 1) {
            track.insert("id", "vocal-b");
            track.insert("name", "Vocal B");
        } else {
            track.insert("id", QStringLiteral("vocal-%1").arg(c + 1));
            track.insert("name", QStringLiteral("Vocal %1").arg(c + 1));
        }
        tracks.append(track);
    }
    // The original karaoke track takes the ordinal after the captured ones: with two capture
    // channels they are 0 and 1, and this is 2.
    tracks.append(QJsonObject{{"ordinal", options.captureChannels},
                              {"id", "karaoke-original"},
                              {"name", "Original karaoke"},
                              {"captured", false}});
    return QJsonObject{
        {"schema", "ca.vantelodigital.lyro.recording-bundle"},
        {"schemaVersion", 1},
        {"status", "saved"},
        {"originalAssets",
         QJsonArray{QJsonObject{{"id", "backing"},
                                {"role", "karaoke-audio"},
                                {"bundlePath", "original-media/backing.mp3"},
                                {"fileName", "Backing track"}},
                    QJsonObject{{"id", "lyrics"},
                                {"role", "karaoke-cdg"},
                                {"bundlePath", "original-media/backing.cdg"},
                                {"fileName", "backing.cdg"}}}},
        {"capture", QJsonObject{{"path", "capture/multitrack-dry.flac"}, {"channelCount", options.captureChannels}}},
        {"tracks", tracks},
        {"automation", QJsonObject{{"effectsPath", "automation/effects.json"}}},
        {"futureField", "retain me"},
    };
}

QJsonObject exampleAutomation() {
    QJsonArray gains;
    for (double gain : kVocalLift) gains.append(gain);
    const QJsonObject equaliser{
        {"type", "equalizer"},
        {"mode", "automation"},
        {"events", QJsonArray{QJsonObject{{"timeSeconds", 1.5},
                                          {"action", "setParameters"},
                                          {"parameters", QJsonObject{{"gainsDb", gains}}}}}},
    };
    // An effect without events, so readers of the bundle also meet an empty list.
    const QJsonObject emptyGain{{"type", "gain"}, {"mode", "automation"}, {"events", QJsonArray()}};
    return QJsonObject{
        {"schema", "com.quelmor.lyro.recording-automation"},
        {"schemaVersion", 1},
        {"tracks", QJsonArray{QJsonObject{{"targetTrackId", "microphone-dry"}, {"effects", QJsonArray{equaliser}}},
                              QJsonObject{{"targetTrackId", "vocal-b"}, {"effects", QJsonArray{emptyGain}}}}},
        {"futureField", "retain me too"},
    };
}

bool makeExampleBundle(const QString &folder, const ExampleOptions &options) {
    const QDir root(folder);
    if (!QDir().mkpath(root.filePath("original-media")) || !QDir().mkpath(root.filePath("capture")) ||
        !QDir().mkpath(root.filePath("automation"))) {
        ADD_FAILURE() << "cannot make the folders of " << folder.toStdString();
        return false;
    }
    const QString seconds = QString::number(options.seconds);
    bool ok = ffmpeg({"-f", "lavfi", "-i", QStringLiteral("sine=f=220:d=%1").arg(seconds), "-ac", "2", "-c:a",
                      "libmp3lame", "-b:a", "128k", root.filePath("original-media/backing.mp3")});
    // The call stands before `&& ok`, so this step runs even when the previous one failed, and one
    // test run reports every ffmpeg failure. captureArguments go just before the output path,
    // where ffmpeg applies them to the FLAC file.
    ok = ffmpeg(QStringList{"-f", "lavfi", "-i", captureSource(options), "-c:a", "flac"} + options.captureArguments +
                QStringList{root.filePath("capture/multitrack-dry.flac")}) &&
         ok;
    ok = writeBytes(root.filePath("original-media/backing.cdg"), cdgBytes(options.seconds)) && ok;
    ok = writeJson(root.filePath("manifest.json"), exampleManifest(options)) && ok;
    ok = writeJson(root.filePath("automation/effects.json"), exampleAutomation()) && ok;
    EXPECT_TRUE(ok) << "example bundle at " << folder.toStdString();
    return ok;
}

// `to` must not exist yet: cp would put the copy inside an existing folder instead of giving it
// that name.
bool copyFolder(const QString &from, const QString &to) { return runTool("/bin/cp", {"-a", from, to}); }

// A file that cannot be opened, invalid JSON and a root that is not an object all give an empty
// object. After editJson such a file holds only what the edit inserted.
QJsonObject readJson(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

bool writeJson(const QString &path, const QJsonObject &object) {
    return writeBytes(path, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

bool editJson(const QString &path, const std::function<void(QJsonObject &)> &edit) {
    QJsonObject object = readJson(path);
    edit(object);
    return writeJson(path, object);
}

QByteArray sha256sum(const QString &path) {
    const auto r = lyrotest::runProcess("/usr/bin/sha256sum", {"-b", path.toStdString()});
    // The output starts with 64 hex digits, which decode to 32 bytes. Shorter output counts as a
    // failure.
    if (r.exitCode != 0 || r.out.size() < 64) return {};
    return QByteArray::fromHex(QByteArray::fromStdString(r.out.substr(0, 64)));
}

QStringList folderListing(const QString &folder) {
    // 268435456 bytes. A file of exactly this size is still hashed.
    constexpr qint64 kListedContentBytes = 256 << 20;
    QStringList lines;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    const QDir root(folder);
    while (it.hasNext()) {
        // next() has to come first, since fileInfo() describes the entry it has just moved to.
        const QString path = it.next();
        // Huge (sparse) test files are listed by size, so a listing never reads gigabytes.
        const qint64 size = it.fileInfo().size();
        const QString digest = size > kListedContentBytes ? QStringLiteral("size %1").arg(size)
                                                          : QString::fromLatin1(sha256sum(path).toHex());
        // Relative paths let the listings of two folders in different places compare equal.
        lines << digest + QStringLiteral("  ") + root.relativeFilePath(path);
    }
    // QDirIterator promises no order, so unsorted listings of equal folders could differ.
    lines.sort();
    return lines;
}

bool writeBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // QFile buffers its writes, so an error such as a full disk may only show at the flush.
    return file.write(bytes) == bytes.size() && file.flush();
}

} // namespace bundletest
