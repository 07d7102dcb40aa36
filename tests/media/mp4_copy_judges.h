// Outside judges of an MP4 chapter copy (ffprobe, python3-mutagen, a strict
// ffmpeg decode, the stream-copy audio MD5, sha256sum) and what the copy
// writers' refusal tests compare before and after: the source's hash and the
// destination folder's contents.
#pragma once

#include "mp4_fixtures.h"
#include "process.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mp4test {

struct JudgedChapter {
    std::string title;
    double start = 0;
    double end = -1; // ffprobe only
    bool operator==(const JudgedChapter &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const JudgedChapter &c) {
    return os << "{" << c.title << " " << c.start << "-" << c.end << "}";
}

// ffprobe's chapters: titles come from the chapter text track where there is one.
inline std::vector<JudgedChapter> ffprobeChapters(const QString &file) {
    const auto run = lyrotest::runProcess("/usr/bin/ffprobe", {"-v", "error", "-show_chapters", "-of", "json", file.toStdString()});
    std::vector<JudgedChapter> out;
    if (run.exitCode != 0) return out;
    const QJsonArray chapters = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object().value("chapters").toArray();
    for (const QJsonValue &value : chapters) {
        const QJsonObject c = value.toObject();
        out.push_back({c.value("tags").toObject().value("title").toString().toStdString(),
                       c.value("start_time").toString().toDouble(), c.value("end_time").toString().toDouble()});
    }
    return out;
}

// python3-mutagen's chapter list (the chpl), or a single row titled with the error.
inline std::vector<JudgedChapter> mutagenChapters(const QString &file) {
    const auto run = lyrotest::runProcess(
        "/usr/bin/python3",
        {"-c",
         "import json, sys\nfrom mutagen.mp4 import MP4\nf = MP4(sys.argv[1])\n"
         "print(json.dumps([[c.title, c.start] for c in (f.chapters or [])]))",
         file.toStdString()});
    if (run.exitCode != 0) return {{"mutagen failed: " + run.err, -1, -1}};
    std::vector<JudgedChapter> out;
    for (const QJsonValue &row : QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).array())
        out.push_back({row.toArray().at(0).toString().toStdString(), row.toArray().at(1).toDouble(), -1});
    return out;
}

inline bool strictDecodePasses(const QString &file) {
    return lyrotest::runProcess("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-xerror", "-err_detect", "explode", "-i",
                                                    file.toStdString(), "-map", "0:a:0", "-f", "null", "-"})
               .exitCode == 0;
}

inline std::string audioMd5(const QString &file) {
    const auto run = lyrotest::runProcess("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-i", file.toStdString(), "-map",
                                                              "0:a", "-c", "copy", "-f", "md5", "-"});
    return run.exitCode == 0 ? run.out : "md5 failed: " + run.err;
}

inline std::string sha256sum(const QString &file) {
    const auto run = lyrotest::runProcess("/usr/bin/sha256sum", {file.toStdString()});
    return run.exitCode == 0 ? run.out.substr(0, 64) : "sha256sum failed";
}

// Every entry of a folder (hidden ones included) with its content's SHA-256.
inline std::map<std::string, std::string> folderState(const QString &dir) {
    std::map<std::string, std::string> out;
    for (const QFileInfo &info :
         QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        out[info.fileName().toStdString()] =
            info.isSymLink() ? "link:" + info.symLinkTarget().toStdString()
            : info.isFile()  ? sha256sum(info.filePath())
                             : std::string("folder");
    }
    return out;
}

inline bool hasStagedLeftover(const QString &dir) {
    return !QDir(dir).entryList({".tonewright-mp4*"}, QDir::Files | QDir::Hidden | QDir::System).isEmpty();
}

// ch.m4a with its chpl's second title patched from Verse to Versa.
inline QString makeVersaM4a(const QString &dir, const QString &name, const std::vector<std::string> &extra = {}) {
    const QString made = makeChapterM4a(dir, name, extra);
    if (made.isEmpty()) return {};
    Bytes bytes = readFile(made);
    const qsizetype chpl = bytes.indexOf("chpl");
    const qsizetype verse = bytes.indexOf("Verse", chpl);
    if (chpl < 0 || verse < 0) return {};
    put(bytes, verse + 4, "a");
    return writeFile(made, bytes) ? made : QString();
}

} // namespace mp4test
