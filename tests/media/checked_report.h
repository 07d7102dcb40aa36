// A structure check report of a file, assembled from the check's own stages
// with ffprobe and a strict ffmpeg decode run directly: the input the
// chapter planners read.
#pragma once

#include "media/mp4_inspection.h"
#include "media/structure_check.h"

#include "process.h"

#include <QFileInfo>
#include <QString>
#include <QVariantMap>

namespace mp4test {

// Condenses a finished process into the status and detail row that the probe reader and the report
// use. The verdict rests on the exit code alone: 0 gives "passed" and any other code "failed",
// whatever the process wrote to stderr.
inline QVariantMap toolRow(const lyrotest::ProcessResult &run) {
    return {{"status", run.exitCode == 0 ? "passed" : "failed"}, {"detail", QString::fromStdString(run.err)}};
}

inline QVariantMap checkedReport(const QString &file) {
    QString error;
    const QByteArray sha = tonewright::hashFileForCheck(file, nullptr, error);
    // Order matters from here: the atom map feeds the chapter check, and both results feed the
    // probe reader below, which gets them next to ffprobe's JSON.
    const QVariantMap layout = tonewright::mp4AtomMap(file, "Mp4", nullptr);
    const QVariantMap samples = tonewright::verifyMp4ChapterTopology(file, layout, nullptr);
    const auto probe = lyrotest::runProcess("/usr/bin/ffprobe", {"-v", "error", "-protocol_whitelist", "file",
                                                                 "-show_streams", "-show_format", "-show_chapters", "-of",
                                                                 "json", file.toStdString()});
    const auto found = tonewright::readProbeReply(toolRow(probe), probe.exitCode == 0,
                                                  QByteArray::fromStdString(probe.out), true, layout, samples);
    // With -xerror and -err_detect explode, ffmpeg gives up on a decoding error instead of
    // skipping past it, so damage shows in the exit code that toolRow reads. Only the first audio
    // stream is decoded, and the null muxer discards the samples.
    const auto decode = lyrotest::runProcess(
        "/usr/bin/ffmpeg", {"-nostdin", "-hide_banner", "-v", "error", "-xerror", "-err_detect", "explode",
                            "-protocol_whitelist", "file,pipe", "-i", file.toStdString(), "-map", "0:a:0", "-vn", "-sn",
                            "-dn", "-f", "null", "-"});
    return {{"path", file},
            {"sourceSha256", QString::fromLatin1(sha.toHex())},
            {"size", QVariant::fromValue<qint64>(QFileInfo(file).size())},
            {"containerLayout", layout},
            {"chapterSamples", samples},
            {"chapterTimeline", found.chapterTimeline},
            {"container", found.container},
            {"streams", found.streams},
            {"audioDecode", toolRow(decode)}};
}

} // namespace mp4test
