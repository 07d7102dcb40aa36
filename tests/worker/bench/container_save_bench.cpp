// The in-place save of a 100 MiB FLAC (backup and read-back on) side by side
// with its peers, cp of the file and one ffmpeg hash of its audio packets,
// and the save's parts on the same file, to show where the time goes: the
// hashed copies, the open inspections (two hashes and a proof each) and the
// audio proof.
#include "worker/container_save.h"

#include "media/audio_proof.h"
#include "media/file_opening.h"
#include "media/sha256.h"
#include "media/tag_calls.h"
#include "worker/hashed_copy.h"

#include "big_files.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QString>

#include <chrono>
#include <map>
#include <vector>

namespace {

namespace fs = std::filesystem;

QString qpath(const fs::path &p) { return QString::fromStdString(p.string()); }

using benchfiles::folder;

// About 100 MiB: white noise barely compresses.
const fs::path &bigFlac() {
    static const fs::path file = benchfiles::makeBigFlac(1270, {"-sample_fmt", "s16"});
    return file;
}

const fs::path &work() {
    static const fs::path file = folder() / "work" / "song.flac";
    return file;
}

void removeBackups() {
    for (const auto &entry : fs::directory_iterator(work().parent_path()))
        if (entry.path().extension() == ".bak") fs::remove(entry.path());
}

// The save's own points split its time into stages, reported as counters
// (milliseconds per save): staging copy and tag edit, read-back of the copy
// (hashes, proof, probe), backup copy, replacement copy, re-inspection of the
// original and commit, and the read-back after the commit.
void BM_SaveInPlace(benchmark::State &state) {
    using Clock = std::chrono::steady_clock;
    fs::create_directories(work().parent_path());
    std::map<tonewright::MediaSavePoint, Clock::time_point> reached;
    tonewright::MediaSaveHooks hooks;
    hooks.reached = [&reached](tonewright::MediaSavePoint point, const QString &) { reached[point] = Clock::now(); };
    const std::vector<std::pair<const char *, tonewright::MediaSavePoint>> stages{
        {"ms_checks", tonewright::MediaSavePoint::Checked},
        {"ms_stage_and_edit", tonewright::MediaSavePoint::StagedEdit},
        {"ms_readback_and_proof", tonewright::MediaSavePoint::Proven},
        {"ms_backup", tonewright::MediaSavePoint::BackupPublished},
        {"ms_replacement_copy", tonewright::MediaSavePoint::ReplacementStaged},
        {"ms_reinspect_and_commit", tonewright::MediaSavePoint::Published},
    };
    std::map<std::string, double> spent;
    for (auto _ : state) {
        state.PauseTiming();
        removeBackups();
        fs::copy_file(bigFlac(), work(), fs::copy_options::overwrite_existing);
        const auto opened = tonewright::inspectForOpen(qpath(work()), tonewright::makeCancelFlag());
        QVariantMap draft = opened.file.fieldModel;
        draft.insert(QStringLiteral("title"), QStringLiteral("Saved"));
        state.ResumeTiming();
        const auto start = Clock::now();
        const auto saved = tonewright::saveMediaFile(opened.file, draft, opened.file.path, true,
                                                     tonewright::WriteOptions{}, tonewright::makeCancelFlag(), hooks);
        const auto end = Clock::now();
        if (!saved.ok) state.SkipWithError(saved.message.toStdString().c_str());
        auto from = start;
        for (const auto &[name, point] : stages) {
            spent[name] += std::chrono::duration<double, std::milli>(reached[point] - from).count();
            from = reached[point];
        }
        spent["ms_verify_after_write"] += std::chrono::duration<double, std::milli>(end - from).count();
    }
    for (const auto &[name, total] : spent)
        state.counters[name] = benchmark::Counter(total / static_cast<double>(state.iterations()));
    removeBackups();
}

void BM_PeerCp(benchmark::State &state) {
    const fs::path target = folder() / "cp.flac";
    for (auto _ : state) {
        fs::remove(target);
        if (lyrotest::runProcess("/bin/cp", {bigFlac().string(), target.string()}).exitCode != 0)
            state.SkipWithError("cp failed");
    }
}

void BM_PeerFfmpegHash(benchmark::State &state) {
    for (auto _ : state) {
        const auto r = lyrotest::runProcess("/usr/bin/ffmpeg", {"-v", "error", "-i", bigFlac().string(), "-map", "0:a",
                                                                "-c", "copy", "-f", "hash", "-"});
        if (r.exitCode != 0) state.SkipWithError("ffmpeg failed");
    }
}

// Parts: the save runs the hashed copy three times (staging, backup,
// replacement), the proof once, the open inspection three times (the staged
// copy, the original before publication, the read-back) and the tag edit once.
void BM_PartHashedCopy(benchmark::State &state) {
    const fs::path target = folder() / "copy.flac";
    for (auto _ : state) {
        QFile source(qpath(bigFlac()));
        QFile out(qpath(target));
        source.open(QIODevice::ReadOnly);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        tonewright::Sha256 hash;
        if (!tonewright::copyStreamHashing(source, out, hash, tonewright::makeCancelFlag()))
            state.SkipWithError("copy failed");
    }
}

void BM_PartAudioProof(benchmark::State &state) {
    for (auto _ : state) {
        QString reason;
        if (tonewright::verifyAudioPreserved(qpath(bigFlac()), tonewright::makeCancelFlag(), reason,
                                             QStringLiteral("Flac"))
                .isEmpty())
            state.SkipWithError(reason.toStdString().c_str());
    }
}

void BM_PartOpenInspection(benchmark::State &state) {
    for (auto _ : state) {
        if (!tonewright::inspectForOpen(qpath(bigFlac()), tonewright::makeCancelFlag()).ok)
            state.SkipWithError("inspection failed");
    }
}

void BM_PartTagEdit(benchmark::State &state) {
    const fs::path target = folder() / "edit.flac";
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(bigFlac(), target, fs::copy_options::overwrite_existing);
        QFile file(qpath(target));
        file.open(QIODevice::ReadWrite);
        state.ResumeTiming();
        const QJsonObject reply = tonewright::inspectMediaFile(
            file, QVariantMap{{QStringLiteral("title"), QStringLiteral("Edited")}}, tonewright::makeCancelFlag());
        if (!tonewright::replySucceeded(reply)) state.SkipWithError("edit failed");
    }
}

#define LYRO_BENCH_CASE(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)
LYRO_BENCH_CASE(BM_SaveInPlace);
LYRO_BENCH_CASE(BM_PeerCp);
LYRO_BENCH_CASE(BM_PeerFfmpegHash);
LYRO_BENCH_CASE(BM_PartHashedCopy);
LYRO_BENCH_CASE(BM_PartAudioProof);
LYRO_BENCH_CASE(BM_PartOpenInspection);
LYRO_BENCH_CASE(BM_PartTagEdit);

} // namespace

BENCHMARK_MAIN();
