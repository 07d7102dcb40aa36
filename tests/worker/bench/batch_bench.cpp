// Batch metadata on three-minute songs, half MP3 at 128 kb/s and half FLAC
// (LYRO_BATCH_BENCH_SONGS, 500 unless set), in batches of 125 with backup and
// read-back on, side by side with the same saves called alone (the open
// inspection and a copy, then the in-place save) and with the peers that set
// a genre without proving anything: mutagen in one process for the MP3s and
// one metaflac call for the FLACs. Counters are milliseconds per run.
#include "worker/batch_apply.h"
#include "worker/batch_review.h"
#include "worker/elementary_save.h"

#include "media/file_opening.h"

#include "big_files.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <chrono>
#include <cstdlib>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// With the default 500 songs the path list splits at 0, 125, 250 and 375. MP3s come first in that
// list, so the first two batches hold only MP3s and the last two only FLACs.
constexpr int kBatch = 125;

QString qpath(const fs::path &p) { return QString::fromStdString(p.string()); }

// The count must be at least 2, because restore() halves it and 1 / 2 would give no songs. atoi
// returns 0 for text without a leading number, so such text falls back to 500, as do 0, 1 and
// negative values. An odd count loses one: 5 gives two MP3s and two FLACs.
int songCount() {
    const char *set = std::getenv("LYRO_BATCH_BENCH_SONGS");
    const int count = set ? std::atoi(set) : 500;
    return count > 1 ? count : 500;
}

// Encodes a seed once and then finds it again by file name alone, so a different `codec` under a
// name already made has no effect during the same run. The extension in `name` also selects the
// container that ffmpeg writes.
fs::path seed(const char *name, const std::vector<std::string> &codec) {
    const fs::path out = benchfiles::folder() / name;
    if (fs::exists(out)) return out;
    std::vector<std::string> args{"-f", "lavfi", "-i", "sine=frequency=440:duration=180", "-ac", "2"};
    args.insert(args.end(), codec.begin(), codec.end());
    // The songs start as Pop, so setting Rock is a real change in every file. The output path has
    // to come last, since ffmpeg applies options to the file named after them.
    args.insert(args.end(), {"-metadata", "genre=Pop", "-metadata", "title=Song", out.string()});
    lyrotest::ffmpeg(args);
    return out;
}

// The songs, fresh from their seeds before every run, and nothing else in their folder.
struct Library {
    std::vector<fs::path> mp3, flac;
    void restore() {
        const fs::path folder = benchfiles::folder() / "songs";
        // copy_file without options fails when its target exists, so the previous run's songs have
        // to go first. The seeds lie one level up and survive, which keeps later restores to plain
        // copies.
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path mp3Seed = seed("seed.mp3", {"-b:a", "128k", "-id3v2_version", "3"});
        const fs::path flacSeed = seed("seed.flac", {});
        mp3.clear();
        flac.clear();
        for (int i = 0; i < songCount() / 2; ++i) {
            mp3.push_back(folder / ("song" + std::to_string(i) + ".mp3"));
            flac.push_back(folder / ("song" + std::to_string(i) + ".flac"));
            fs::copy_file(mp3Seed, mp3.back());
            fs::copy_file(flacSeed, flac.back());
        }
    }
    QStringList all() const {
        QStringList out;
        for (const auto &f : mp3) out.append(qpath(f));
        for (const auto &f : flac) out.append(qpath(f));
        return out;
    }
};

// BM_Batch and BM_SavesAlone both write with these options, so their times compare like with like.
// The values are positional and depend on the order in which WriteOptions takes them.
const tonewright::WriteOptions kOptions{true, false, true, true};

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_Batch(benchmark::State &state) {
    Library songs;
    double review = 0, apply = 0;
    for (auto _ : state) {
        state.PauseTiming();
        songs.restore();
        state.ResumeTiming();
        // Building the list falls inside the benchmark's own time but in neither counter, as do
        // the status checks below, so the reported time is a little more than ms_review plus
        // ms_apply.
        const QStringList paths = songs.all();
        // mid() stops at the end of the list, so the last batch may be short: 300 songs give 125,
        // 125 and 50.
        for (qsizetype from = 0; from < paths.size(); from += kBatch) {
            auto start = Clock::now();
            const tonewright::BatchResult reviewed = tonewright::reviewBatch(
                paths.mid(from, kBatch), {{QStringLiteral("genre"), QVariantMap{{QStringLiteral("action"), QStringLiteral("set")},
                                                                               {QStringLiteral("value"), QStringLiteral("Rock")}}}},
                kOptions, tonewright::makeCancelFlag());
            review += msSince(start);
            start = Clock::now();
            const tonewright::BatchResult written = tonewright::applyBatch(reviewed.entries, kOptions, tonewright::makeCancelFlag());
            apply += msSince(start);
            // A single entry that is not "Written" marks the benchmark as failed. SkipWithError
            // does not leave the loop, so the remaining batches are still processed.
            for (const auto &entry : written.entries)
                if (entry.row.value(QStringLiteral("status")).toString() != QLatin1String("Written"))
                    state.SkipWithError(entry.row.value(QStringLiteral("message")).toString().toStdString().c_str());
        }
    }
    state.counters["ms_review"] = benchmark::Counter(review / static_cast<double>(state.iterations()));
    state.counters["ms_apply"] = benchmark::Counter(apply / static_cast<double>(state.iterations()));
}

// What the batch does per file, called alone: the inspection and a copy into
// a private folder (the review), then the in-place save (the write).
void BM_SavesAlone(benchmark::State &state) {
    Library songs;
    double review = 0, apply = 0;
    // Staging sits beside the songs folder, not in it, so restore() leaves it alone and the copies
    // never mix with the songs.
    const fs::path staging = benchfiles::folder() / "staging";
    for (auto _ : state) {
        state.PauseTiming();
        songs.restore();
        fs::create_directories(staging);
        state.ResumeTiming();
        int index = 0;
        for (const QString &path : songs.all()) {
            auto start = Clock::now();
            const tonewright::FileResult opened = tonewright::inspectForOpen(path, tonewright::makeCancelFlag());
            // The plan is the complete field model with only the genre replaced. The same plan and
            // the same inspection feed both the copy and the in-place save.
            QVariantMap plan = opened.file.fieldModel;
            plan.insert(QStringLiteral("genre"), QStringLiteral("Rock"));
            // extension() includes the dot, which substr(1) cuts off before one is added again:
            // the first song becomes 0.mp3 and, with 500 songs, the first FLAC becomes 250.flac.
            const QString copy = qpath(staging / (std::to_string(index++) + "." + fs::path(path.toStdString()).extension().string().substr(1)));
            const tonewright::FileResult copied = tonewright::saveCopy(opened.file, plan, copy, tonewright::makeCancelFlag());
            // Deleting the copy counts towards the review time and keeps staging from filling up
            // with a second library.
            fs::remove(copy.toStdString());
            review += msSince(start);
            start = Clock::now();
            const tonewright::FileResult saved = tonewright::saveInPlace(opened.file, plan, kOptions, tonewright::makeCancelFlag());
            apply += msSince(start);
            if (!copied.ok || !saved.ok) state.SkipWithError("a save failed");
        }
    }
    state.counters["ms_review"] = benchmark::Counter(review / static_cast<double>(state.iterations()));
    state.counters["ms_apply"] = benchmark::Counter(apply / static_cast<double>(state.iterations()));
}

void BM_PeerMutagenMp3s(benchmark::State &state) {
    Library songs;
    for (auto _ : state) {
        state.PauseTiming();
        songs.restore();
        std::vector<std::string> args;
        for (const auto &f : songs.mp3) args.push_back(f.string());
        state.ResumeTiming();
        // The measured time includes starting Python and importing mutagen, once for all the MP3s.
        // setall replaces the existing TCON frames, so Pop does not remain beside Rock, and
        // v2_version=3 keeps the ID3v2.3 tag the seed was made with.
        const auto run = lyrotest::python3("import sys\nfrom mutagen.id3 import ID3, TCON\n"
                                           "for p in sys.argv[1:]:\n"
                                           "    t = ID3(p)\n    t.setall('TCON', [TCON(encoding=3, text=['Rock'])])\n"
                                           "    t.save(v2_version=3)\n",
                                           args);
        if (run.exitCode != 0) state.SkipWithError(run.err.c_str());
    }
}

void BM_PeerMetaflacFlacs(benchmark::State &state) {
    Library songs;
    for (auto _ : state) {
        state.PauseTiming();
        songs.restore();
        // metaflac's --set-tag adds a tag and leaves existing ones, so the removal has to come
        // first or each file would end with both Pop and Rock.
        std::vector<std::string> args{"--remove-tag=GENRE", "--set-tag=GENRE=Rock"};
        for (const auto &f : songs.flac) args.push_back(f.string());
        state.ResumeTiming();
        if (lyrotest::runProcess("/usr/bin/metaflac", args).exitCode != 0) state.SkipWithError("metaflac failed");
    }
}

// One iteration is one pass over the whole library, and Iterations(1) stops the library from
// repeating it to fill a minimum time. Real time is needed because the peers work in child
// processes, whose CPU time the benchmark's own thread does not show.
#define LYRO_BENCH_CASE(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
LYRO_BENCH_CASE(BM_Batch);
LYRO_BENCH_CASE(BM_SavesAlone);
LYRO_BENCH_CASE(BM_PeerMutagenMp3s);
LYRO_BENCH_CASE(BM_PeerMetaflacFlacs);

} // namespace

BENCHMARK_MAIN();
