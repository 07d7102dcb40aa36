// Outside judges of an MP4 chapter copy (ffprobe, python3-mutagen, a strict
// ffmpeg decode, the stream-copy audio MD5, sha256sum), what the copy
// writers' refusal tests compare before and after (the source's hash and the
// destination folder's contents), and the checks every copy writer answers
// alike.
#pragma once

#include "media/mp4_chapter_copy.h"

#include "mp4_fixtures.h"
#include "process.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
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

// The checked copy is the source with its old movie atom zeroed in place as
// free space; what follows the source's bytes is each writer's own.
inline void expectSourceAroundFreedMovie(const QString &source, const QVariantMap &plan,
                                         const tonewright::FileResult &result) {
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_TRUE(result.written);
    EXPECT_EQ(result.structureCheck.value("path").toString(), result.outputPath);
    EXPECT_EQ(result.structureCheck.value("status").toString(), "checks-passed");
    const Bytes in = readFile(source), copy = readFile(result.outputPath);
    const qint64 o = plan.value("moovOffset").toLongLong(), l = plan.value("moovSize").toLongLong();
    ASSERT_EQ(copy.size(), plan.value("expectedOutputSize").toLongLong());
    EXPECT_EQ(copy.left(o), in.left(o));
    EXPECT_EQ(copy.mid(o, l), be32(std::uint32_t(l)) + Bytes("free") + Bytes(l - 8, '\0'));
    EXPECT_EQ(copy.mid(o + l, in.size() - o - l), in.mid(o + l));
}

// One copy writer with its request bound: destination, cancel flag, hooks.
using Mp4CopyRun = std::function<tonewright::FileResult(const QString &destination, const tonewright::CancelFlag &,
                                                        const tonewright::Mp4CopyHooks &)>;

// A cancel just before the old movie atom is zeroed removes the staged copy:
// the folder is as it was.
inline void expectCancelAtZeroFillLeavesTheFolder(const QString &dir, const Mp4CopyRun &run) {
    const auto flag = tonewright::makeCancelFlag();
    tonewright::Mp4CopyHooks hooks;
    hooks.atStep = [&](tonewright::Mp4CopyStep step) {
        if (step == tonewright::Mp4CopyStep::BeforeZeroFill) flag->store(true);
    };
    const auto before = folderState(dir);
    const auto result = run(QDir(dir).filePath("new.m4a"), flag, hooks);
    EXPECT_EQ(result.message, "Cancelled.");
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(folderState(dir), before);
}

// A file another program creates under the destination's name just before
// publication stays theirs, and the source is unchanged.
inline void expectDestinationTakenBeforePublicationIsKept(const QString &dir, const QString &source,
                                                           const Mp4CopyRun &run) {
    const QString destination = QDir(dir).filePath("new.m4a");
    tonewright::Mp4CopyHooks hooks;
    hooks.atStep = [&](tonewright::Mp4CopyStep step) {
        if (step == tonewright::Mp4CopyStep::BeforePublish) writeFile(destination, "theirs");
    };
    const std::string before = sha256sum(source);
    const auto result = run(destination, tonewright::makeCancelFlag(), hooks);
    EXPECT_EQ(result.message, "Could not publish the new copy without replacing an existing file.");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(readFile(destination), Bytes("theirs"));
    EXPECT_EQ(sha256sum(source), before);
    EXPECT_FALSE(hasStagedLeftover(dir));
}

// The source's byte at `offset` flipped right after its fresh structure check:
// the copy is refused and nothing is published.
inline void expectSourceChangedAfterTheCheckIsRefused(const QString &dir, const QString &source, qsizetype offset,
                                                      const Mp4CopyRun &run) {
    const QString destination = QDir(dir).filePath("new.m4a");
    tonewright::Mp4CopyHooks hooks;
    hooks.atStep = [&](tonewright::Mp4CopyStep step) {
        if (step != tonewright::Mp4CopyStep::SourceChecked) return;
        Bytes bytes = readFile(source);
        bytes[offset] = char(bytes[offset] ^ 0x01);
        writeFile(source, bytes);
    };
    const auto result = run(destination, tonewright::makeCancelFlag(), hooks);
    EXPECT_EQ(result.message, "The MP4 source changed after review. Review it again.");
    EXPECT_FALSE(result.cancelled);
    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_FALSE(hasStagedLeftover(dir));
}

} // namespace mp4test
