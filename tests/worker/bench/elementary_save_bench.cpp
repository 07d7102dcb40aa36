// Saving a 100 MiB MP3 in place, with the backup and the read-back on, side by
// side with its peers: copying the file with cp and hashing it with sha256sum.
#include "media/file_opening.h"
#include "worker/elementary_save.h"

#include "big_files.h"
#include "id3_bytes.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

namespace fs = std::filesystem;
using benchfiles::folder;

// MP3 frames concatenated behind a small ID3v2.3 tag with padding up to 100 MiB.
const fs::path &bigMp3() {
    using namespace id3test;
    static const fs::path file = benchfiles::makeBigMp3(tag(3, frame("TIT2", cat({B({0}), S("Big")}), 3), 1024));
    return file;
}

// Looks only at the top level of the temporary folder and recognises backups by the marker in
// their names. Without this, each round would leave another file of about 100 MiB behind.
void removeBackups() {
    for (const auto &entry : fs::directory_iterator(folder().path()))
        if (entry.path().filename().string().find(".tonewright-backup-") != std::string::npos) fs::remove(entry.path());
}

void BM_SaveInPlace100MiBMp3(benchmark::State &state) {
    const QString path = QString::fromStdString(bigMp3().string());
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Inspected anew in each round, because the previous save changed the file and an older
        // snapshot would no longer describe it.
        const tonewright::FileResult opened = tonewright::inspectForOpen(path, tonewright::makeCancelFlag());
        if (!opened.ok) {
            state.SkipWithError(qPrintable(opened.message));
            // Leaving the benchmark loop early is allowed here because SkipWithError was called
            // first.
            break;
        }
        QVariantMap draft = opened.file.fieldModel;
        // The counter gives every round a new title, "Round 1" to "Round 5", so no save is asked
        // to write what is already there.
        draft.insert(QStringLiteral("title"), QStringLiteral("Round %1").arg(++round));
        state.ResumeTiming();
        const tonewright::FileResult saved =
            tonewright::saveInPlace(opened.file, draft, tonewright::WriteOptions{}, tonewright::makeCancelFlag());
        state.PauseTiming();
        if (!saved.ok) {
            state.SkipWithError(qPrintable(saved.message));
            break;
        }
        removeBackups();
        // The timer has to run again before the next pass, which starts by pausing it.
        state.ResumeTiming();
    }
    // The size is read after the last save, so the throughput refers to the file as saved, tag
    // changes included.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(bigMp3())));
}
BENCHMARK(BM_SaveInPlace100MiBMp3)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_Cp100MiB(benchmark::State &state) {
    const std::string copy = (folder() / "copy.mp3").string();
    for (auto _ : state) {
        const auto r = lyrotest::runProcess("/bin/cp", {bigMp3().string(), copy});
        state.PauseTiming();
        if (r.exitCode != 0) state.SkipWithError("cp failed");
        // Removed while the timer is paused, so every cp creates its target afresh and the
        // deletion is not measured.
        fs::remove(copy);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(bigMp3())));
}
BENCHMARK(BM_Cp100MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Starting the process is part of the measured time, as it is for cp.
void BM_Sha256sum100MiB(benchmark::State &state) {
    for (auto _ : state) {
        const auto r = lyrotest::runProcess("/usr/bin/sha256sum", {bigMp3().string()});
        if (r.exitCode != 0) state.SkipWithError("sha256sum failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(bigMp3())));
}
BENCHMARK(BM_Sha256sum100MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
