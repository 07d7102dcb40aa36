// The MP4 chapter tools side by side with the outside runs they make, on a
// one-hour 64 kbit/s AAC audiobook with 100 chapters:
// - the structure check against its strict decode, the proof's stream-copy
//   hash and three ffprobe runs, run alone;
// - a title-edit copy against the outside runs of its two structure checks
//   plus a cp of the file;
// - the four previews (no peer) on that book's report and on a built report
//   with 255 chapters and 900 atom nodes.
#include "media/mp4_chapter_plan.h"
#include "media/mp4_track_copy.h"
#include "media/mp4_track_plan.h"
#include "media/structure_check.h"

#include "process.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Pads to three digits, so chapter 7 is "Chapter 007" and titles up to 999 keep one length of 11
// characters.
QString chapterTitle(int k) { return QStringLiteral("Chapter %1").arg(k, 3, 10, QLatin1Char('0')); }

QTemporaryDir &workDir() {
    // One directory for the whole run; it is removed when the static is destroyed at exit, so
    // paths inside it stay usable until then.
    static QTemporaryDir dir;
    return dir;
}

// `chapters` equal chapters over `seconds` of 64 kbit/s stereo AAC.
QString makeBook(const QString &name, int seconds, int chapters) {
    // The result is the path of the encoded file, or an empty string when the metadata cannot be
    // written in full or ffmpeg fails.
    const QString meta = workDir().filePath(name + QStringLiteral(".txt"));
    QByteArray text = ";FFMETADATA1\ntitle=Book\n";
    // Whole milliseconds, rounded down, so the last chapter ends at the full duration instead of
    // at a multiple of the length. One second in 7 chapters gives 142 ms each, and the last runs
    // from 852 to 1000 rather than to 994.
    const qint64 length = qint64(seconds) * 1000 / chapters;
    for (int k = 0; k < chapters; ++k)
        text += QStringLiteral("[CHAPTER]\nTIMEBASE=1/1000\nSTART=%1\nEND=%2\ntitle=%3\n")
                    .arg(k * length)
                    .arg(k + 1 == chapters ? qint64(seconds) * 1000 : (k + 1) * length)
                    .arg(chapterTitle(k + 1))
                    .toUtf8();
    QFile file(meta);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return {};
    // Closing flushes the text to disk before ffmpeg opens it by name.
    file.close();
    const QString out = workDir().filePath(name);
    // Input 0 is the generated tone and input 1 the metadata file: the audio is mapped from 0, the
    // tags and chapters from 1.
    const auto run = lyrotest::runProcess(
        "/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=" + std::to_string(seconds), "-ac", "2", "-i", meta.toStdString(),
                            "-map", "0:a", "-map_metadata", "1", "-map_chapters", "1", "-c:a", "aac", "-b:a", "64k",
                            out.toStdString()});
    return run.exitCode == 0 ? out : QString();
}

const QString &book() {
    // Encoded on the first call only. A failed encode leaves an empty path, which later calls
    // return as well.
    static const QString path = makeBook(QStringLiteral("book.m4b"), 3600, 100);
    return path;
}

const QVariantMap &bookReport() {
    // Kept for the whole run and handed out by reference. The helpers that alter a report take it
    // by value, so this one stays as the check returned it.
    static const QVariantMap report = tonewright::checkFileStructure(book(), nullptr).structureCheck;
    return report;
}

// A report of the planners' largest shape: 255 chapters, its atom list padded to 900 nodes.
const QVariantMap &builtReport() {
    static const QVariantMap report = [] {
        QVariantMap r = tonewright::checkFileStructure(makeBook(QStringLiteral("wide.m4b"), 255, 255), nullptr).structureCheck;
        QVariantMap layout = r.value("containerLayout").toMap();
        QVariantList nodes = layout.value("nodes").toList();
        // The list position of the last udta node, used as the parent of the padding; it stays -1
        // when there is none.
        qint64 udta = -1;
        for (qsizetype i = 0; i < nodes.size(); ++i)
            if (nodes[i].toMap().value("type").toString() == QStringLiteral("udta")) udta = i;
        const QVariantMap filler{{"type", "free"}, {"parent", udta}, {"offset", 0}, {"size", 8},
                                 {"sizeEncoding", "standard"}, {"depth", 3}};
        // Each padding node takes its list position as its id, so the padding ids run on one by
        // one up to 899.
        while (nodes.size() < 900) {
            QVariantMap node = filler;
            node.insert("id", nodes.size());
            nodes.append(node);
        }
        // toMap and toList returned copies, so the longer list has to be put back into the layout
        // and the layout into the report.
        layout.insert("nodes", nodes);
        r.insert("containerLayout", layout);
        return r;
    }();
    return report;
}

// The report as a chapter-list conflict, the one shape the list repair plans.
QVariantMap conflicting(QVariantMap report) {
    // Only the status and the detail change; the timeline entries stay as the check reported them.
    QVariantMap timeline = report.value("chapterTimeline").toMap();
    timeline.insert("status", "failed");
    timeline.insert("detail", "MP4 chapter list and demuxed timeline disagree at chapter 2: list 'x' vs demuxer 'y'.");
    report.insert("chapterTimeline", timeline);
    return report;
}

// The report with its first text sample damaged, the shape the recovery plans.
QVariantMap damaged(QVariantMap report) {
    QVariantMap samples = report.value("chapterSamples").toMap();
    QVariantList rows = samples.value("samples").toList();
    // Needs at least one sample row, since the first is read and written by index. The title goes
    // along with the status, as a failed row carries none.
    QVariantMap first = rows[0].toMap();
    first.insert("status", "failed");
    first.remove("title");
    rows[0] = first;
    samples.insert("samples", rows);
    samples.insert("status", "failed");
    report.insert("chapterSamples", samples);
    return report;
}

QVariantList titlesOf(const QVariantMap &report) {
    QVariantList titles;
    for (const QVariant &row : report.value("chapterTimeline").toMap().value("entries").toList())
        titles.append(row.toMap().value("title"));
    // The new title has 11 characters like "Chapter 001", so the proposal changes a title without
    // changing its length. An empty list stays empty.
    if (!titles.isEmpty()) titles[0] = QStringLiteral("Prologue 01");
    return titles;
}

QVariantList entriesOf(const QVariantMap &report) {
    QVariantList out;
    for (const QVariant &row : report.value("chapterTimeline").toMap().value("entries").toList())
        out.append(QVariantMap{{"title", row.toMap().value("title")}, {"startTime", row.toMap().value("startTime")}});
    // The same change of the first title as in titlesOf, here with the start times kept, so both
    // edit previews plan a comparable change.
    if (!out.isEmpty()) {
        QVariantMap first = out[0].toMap();
        first.insert("title", QStringLiteral("Prologue 01"));
        out[0] = first;
    }
    return out;
}

void run(benchmark::State &state, const std::string &program, const std::vector<std::string> &args) {
    const auto r = lyrotest::runProcess(program, args, {}, "/dev/null");
    // A non-zero exit is reported with the program's error output, so a broken tool is not
    // mistaken for a fast one.
    if (r.exitCode != 0) state.SkipWithError((program + " failed: " + r.err).c_str());
}

// The outside runs of one structure check.
void checkPeer(benchmark::State &state, const std::string &file) {
    run(state, "/usr/bin/ffprobe",
        {"-v", "error", "-protocol_whitelist", "file", "-select_streams", "a", "-show_entries",
         "stream=codec_name,profile,sample_rate,channels,channel_layout,bits_per_sample,bits_per_raw_sample,bit_rate,"
         "duration:format=duration,bit_rate",
         "-of", "json", file});
    run(state, "/usr/bin/ffprobe", {"-v", "error", "-protocol_whitelist", "file", "-show_streams", "-of", "json", file});
    // Stream copy hashes the packets without decoding them, so the cost is reading and hashing,
    // not codec work.
    run(state, "/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-protocol_whitelist", "file", "-i", file, "-map", "0:a",
                                   "-c:a", "copy", "-f", "hash", "-hash", "sha256", "-"});
    run(state, "/usr/bin/ffprobe", {"-v", "error", "-protocol_whitelist", "file", "-show_streams", "-show_format",
                                    "-show_chapters", "-of", "json", file});
    // This run does decode: it takes the first audio stream only, stops at the first error and
    // discards the samples through the null muxer.
    run(state, "/usr/bin/ffmpeg", {"-nostdin", "-hide_banner", "-v", "error", "-xerror", "-err_detect", "explode",
                                   "-protocol_whitelist", "file,pipe", "-i", file, "-map", "0:a:0", "-vn", "-sn", "-dn",
                                   "-f", "null", "-"});
}

void BM_StructureCheck(benchmark::State &state) {
    // Calling book before the loop keeps the encode of a first call out of the measured time.
    const QString file = book();
    for (auto _ : state) {
        const auto result = tonewright::checkFileStructure(file, tonewright::makeCancelFlag());
        if (!result.ok) state.SkipWithError(result.message.toStdString().c_str());
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(file).size());
}

void BM_StructureCheckOutsideRuns(benchmark::State &state) {
    const std::string file = book().toStdString();
    for (auto _ : state) checkPeer(state, file);
    state.SetBytesProcessed(state.iterations() * QFileInfo(book()).size());
}

void BM_TitleEditCopy(benchmark::State &state) {
    // The save takes the request map that the preview returns, so planning runs once and untimed.
    // Without a request there is nothing to save, and the function returns before the loop.
    QVariantMap plan = tonewright::previewMp4TitleEdit(bookReport(), titlesOf(bookReport())).value("request").toMap();
    if (plan.isEmpty()) {
        state.SkipWithError("the title edit was not planned");
        return;
    }
    plan.insert("reviewed", true);
    const QString out = workDir().filePath(QStringLiteral("copy.m4b"));
    for (auto _ : state) {
        const auto result = tonewright::saveMp4TitleEditCopy(plan, out, tonewright::makeCancelFlag());
        if (!result.ok) state.SkipWithError(result.message.toStdString().c_str());
        // Removing the copy is not timed, and it leaves the output path free for the next
        // iteration.
        state.PauseTiming();
        QFile::remove(out);
        state.ResumeTiming();
    }
}

void BM_TitleEditCopyOutsideRuns(benchmark::State &state) {
    const std::string file = book().toStdString();
    const std::string out = workDir().filePath(QStringLiteral("cp.m4b")).toStdString();
    for (auto _ : state) {
        checkPeer(state, file);
        run(state, "/bin/cp", {file, out});
        checkPeer(state, out);
        state.PauseTiming();
        std::remove(out.c_str());
        state.ResumeTiming();
    }
}

enum class Preview { ListRepair, ChapterEdit, TitleEdit, TrackRepair };

void BM_Preview(benchmark::State &state, Preview preview, bool built) {
    // Reports, altered reports and edit lists are made before the loop, so only the planner call
    // and its switch are timed.
    const QVariantMap &report = built ? builtReport() : bookReport();
    const QVariantMap conflict = conflicting(report), broken = damaged(report);
    const QVariantList titles = titlesOf(report), entries = entriesOf(report);
    QVariantMap plan;
    for (auto _ : state) {
        switch (preview) {
        case Preview::ListRepair: plan = tonewright::previewMp4ChapterListRepair(conflict); break;
        case Preview::ChapterEdit: plan = tonewright::previewMp4ChapterEdit(report, entries); break;
        case Preview::TitleEdit: plan = tonewright::previewMp4TitleEdit(report, titles); break;
        case Preview::TrackRepair: plan = tonewright::previewMp4ChapterTrackRepair(broken); break;
        }
        benchmark::DoNotOptimize(plan);
    }
    // Checked once after the loop, so the check costs no measured time. Each iteration passes the
    // same input, so the last plan stands for the earlier ones.
    if (!plan.value("ok").toBool()) state.SkipWithError(plan.value("error").toString().toStdString().c_str());
}

BENCHMARK(BM_StructureCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(10.0);
BENCHMARK(BM_StructureCheckOutsideRuns)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(10.0);
// The title-edit pair gets 20 seconds instead of 10, as one iteration holds two structure checks
// and a copy.
BENCHMARK(BM_TitleEditCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(20.0);
BENCHMARK(BM_TitleEditCopyOutsideRuns)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(20.0);
// The last argument picks the report: false for the encoded book, true for the built one.
BENCHMARK_CAPTURE(BM_Preview, ListRepair_Book, Preview::ListRepair, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Preview, ChapterEdit_Book, Preview::ChapterEdit, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Preview, TitleEdit_Book, Preview::TitleEdit, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Preview, TrackRepair_Book, Preview::TrackRepair, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Preview, ListRepair_Built, Preview::ListRepair, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Preview, ChapterEdit_Built, Preview::ChapterEdit, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Preview, TitleEdit_Built, Preview::TitleEdit, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Preview, TrackRepair_Built, Preview::TrackRepair, true)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
