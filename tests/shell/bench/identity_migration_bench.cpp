// Migrating a legacy data root at the walk limit (9,999 files of 4 KiB in one
// folder: 10,000 entries) side by side with its peer, `cp -a` of the tree and
// `sha256sum` of every file of both trees.
#include "shell/identity_migration.h"

#include "process.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>

namespace {

// dir is declared before legacy because members are initialised in that order and legacy's
// initialiser calls dir.filePath().
struct Tree {
    QTemporaryDir dir;
    QString legacy;
    Tree() : legacy(dir.filePath("legacy")) {
        QDir().mkpath(legacy + "/files");
        const QByteArray block(4096, 'd');
        for (int i = 0; i < 9999; ++i) {
            QFile file(legacy + QStringLiteral("/files/%1.bin").arg(i));
            if (file.open(QIODevice::WriteOnly)) file.write(block);
        }
    }
    QString target() const { return dir.filePath("new/Lyro"); }
    // Removes the whole "new" folder, so the next iteration of either benchmark again finds no
    // target. A target left full counts as already migrated, and the timing would then cover no
    // copying.
    void clear() const { QDir(dir.filePath("new")).removeRecursively(); }
};

const Tree &tree() {
    // Built by the first caller and shared by both benchmarks. Each fetches it before its loop, so
    // making the files is not timed.
    static const Tree made;
    return made;
}

void BM_MigrateLegacyDataRoot(benchmark::State &state) {
    const Tree &t = tree();
    for (auto _ : state) {
        QString error;
        if (!tonewright::migrateLegacyDataRoot(t.legacy, t.target(), &error)) state.SkipWithError("migration failed");
        state.PauseTiming();
        t.clear();
        state.ResumeTiming();
    }
}
// Real time keeps the two results comparable, since the peer's work runs in child processes.
BENCHMARK(BM_MigrateLegacyDataRoot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CopyAndHashPeer(benchmark::State &state) {
    const Tree &t = tree();
    // "peer" fills $0, so $1 is the legacy tree and $2 the "new" folder. As "$2/Lyro" does not
    // exist yet, cp makes it the copy itself and does not nest the tree inside it.
    const std::string script = "mkdir -p \"$2\" && cp -a \"$1\" \"$2/Lyro\" && "
                               "find \"$1\" \"$2/Lyro\" -type f -print0 | xargs -0 sha256sum >/dev/null";
    for (auto _ : state) {
        const lyrotest::ProcessResult r = lyrotest::runProcess(
            "/bin/sh", {"-c", script, "peer", t.legacy.toStdString(), t.dir.filePath("new").toStdString()});
        if (r.exitCode != 0) state.SkipWithError("peer failed");
        state.PauseTiming();
        t.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CopyAndHashPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

BENCHMARK_MAIN();
