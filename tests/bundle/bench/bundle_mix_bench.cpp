// The bundle mix render and the verified copy beside the runs they are made
// of, on the ten-minute bundle of the bundle-format benchmark (an 8-channel,
// 24-bit noise capture and the backing; 9 tracks audible, 2 of them with a 15-band
// point): the EQ-stage decodes, the mixdown graph alone, the measurement run,
// the equaliser, the fingerprints and the digest of the mix; the copy beside
// "cp -r" and one sha256sum pass over the copy.
#include "bundle/bundle_copy.h"
#include "bundle/bundle_opening.h"
#include "bundle/equaliser.h"
#include "bundle/file_digest.h"
#include "bundle/mix_render.h"
#include "example_bundle.h"
#include "media/audio_measurement.h"
#include "process.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

using namespace tonewright;

namespace {

// Used for the generated capture and for the equaliser's sample count: 600 s * 48,000 frames * 2
// channels is 57,600,000 floats, about 230 MB a buffer.
constexpr int kSeconds = 600;

// Every path held here points into dir, and QTemporaryDir deletes its folder when it is destroyed,
// so the files live exactly as long as the fixture.
struct Fixture {
    QTemporaryDir dir;
    RecordingBundle bundle;
    BundleMix mix;
    // Keyed by the index into bundle.tracks, not by a track id.
    QMap<int, QString> stageFiles; // made once for the mixdown run alone
    QString mixPath;               // a finished render, for the digest and measurement
};

// Boosts and cuts alternate and none is zero, so no band of the equaliser is flat.
QList<double> fifteenBands() {
    return {-6.0, 4.0, -3.0, 5.0, -2.0, 3.0, -4.0, 6.0, -5.0, 2.0, -3.5, 4.5, -2.5, 3.5, -1.5};
}

// The local static is built on the first call and shared afterwards. Callers ask for it before
// their timing loop, so the setup stays out of the figures. A failed step aborts the process, as
// no later number would mean anything.
Fixture &fixture() {
    static Fixture made = [] {
        Fixture f;
        const QString root = f.dir.filePath(QStringLiteral("Long.lyro"));
        bundletest::ExampleOptions options;
        options.captureChannels = 8;
        options.seconds = kSeconds;
        // The same capture as the bundle-format benchmark: 8 channels of white noise (540 MB of FLAC).
        QStringList sources, labels;
        // Two channels would give
        // "anoisesrc=...:s=1[a1];anoisesrc=...:s=2[a2];[a1][a2]amerge=inputs=2[out0]". The seed is
        // c + 1, so channels differ from each other but repeat from run to run.
        for (int c = 0; c < options.captureChannels; ++c) {
            sources << QStringLiteral("anoisesrc=c=white:a=0.1:r=48000:d=%1:s=%2[a%2]").arg(kSeconds).arg(c + 1);
            labels << QStringLiteral("[a%1]").arg(c + 1);
        }
        options.captureLavfi = sources.join(u';') + u';' + labels.join(QString()) +
                               QStringLiteral("amerge=inputs=%1[out0]").arg(options.captureChannels);
        options.captureArguments = {QStringLiteral("-sample_fmt"), QStringLiteral("s32")};
        if (!bundletest::makeExampleBundle(root, options)) std::abort();
        auto opened = openRecordingBundle(root, {});
        if (!opened.ok) {
            std::fprintf(stderr, "%s\n", qPrintable(opened.message));
            std::abort();
        }
        f.bundle = opened.bundle;
        f.mix = f.bundle.mix;
        // Clearing the points leaves the equaliser idle except on the two tracks set just below.
        for (TrackMix &track : f.mix.tracks) {
            track.eqPoints.clear();
            track.gainDb = -12.0; // nine sines summed stay below full scale
        }
        f.mix.tracks[1].eqPoints = {EqPoint{0, fifteenBands()}};
        f.mix.tracks[2].eqPoints = {EqPoint{0, fifteenBands()}};
        QDir(f.dir.path()).mkpath(QStringLiteral("stage"));
        // These must be the tracks that were given EQ points above. One index picks the bundle
        // track, its mix settings and the key of the stage file.
        for (const int track : {1, 2}) {
            const QString stage = f.dir.filePath(QStringLiteral("stage/track-%1.f32").arg(track));
            QString error;
            if (!decodeEqTrack(f.bundle, f.bundle.tracks[track], f.mix.tracks[track], stage, {}, error)) std::abort();
            f.stageFiles.insert(track, stage);
        }
        // Rendered after the mix is final, so the digest and measurement runs read a finished file
        // and do not time a render.
        f.mixPath = f.dir.filePath(QStringLiteral("made.wav"));
        if (!renderBundleMix(f.bundle, f.mix, f.mixPath, false, {}).ok) std::abort();
        return f;
    }();
    return made;
}

// A non-zero exit aborts, so a run that failed early cannot pass for a fast one.
void runFfmpeg(const QStringList &arguments, const std::string &stdoutPath = {}) {
    std::vector<std::string> args;
    for (const QString &argument : arguments) args.push_back(argument.toStdString());
    if (lyrotest::runProcess("/usr/bin/ffmpeg", args, {}, stdoutPath).exitCode != 0) std::abort();
}

void BM_RenderBundleMix(benchmark::State &state) {
    Fixture &f = fixture();
    int round = 0;
    for (auto _ : state) {
        // A new name each pass, so no render meets the file of an earlier one.
        const QString out = f.dir.filePath(QStringLiteral("render-%1.wav").arg(round++));
        if (!renderBundleMix(f.bundle, f.mix, out, false, {}).ok) std::abort();
        // Deleting a large file takes time too. It happens with the clock stopped, and before the
        // next pass, so the renders do not pile up on disk.
        state.PauseTiming();
        QFile::remove(out);
        state.ResumeTiming();
    }
}

// One EQ-stage decode: the capture channel to raw stereo float, discarded.
void BM_EqStageDecode(benchmark::State &state) {
    Fixture &f = fixture();
    // The pan filter puts the first channel of the stream on both sides. The samples go to
    // standard output and on to /dev/null, so no disk write is timed, but starting the process is.
    for (auto _ : state)
        runFfmpeg({QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                   QDir(f.bundle.rootPath).filePath(f.bundle.tracks[1].path), QStringLiteral("-map"),
                   QStringLiteral("0:a:0"), QStringLiteral("-vn"), QStringLiteral("-af"),
                   QStringLiteral("pan=stereo|c0=c0|c1=c0"), QStringLiteral("-ac"), QStringLiteral("2"),
                   QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-f"), QStringLiteral("f32le"),
                   QStringLiteral("-")},
                  "/dev/null");
}

// The mixdown graph run by ffmpeg alone, from stage files made beforehand.
void BM_MixdownAlone(benchmark::State &state) {
    Fixture &f = fixture();
    QStringList inputs;
    QString error;
    // The call fills inputs, so it has to come before the argument list is put together. Doing it
    // once here keeps building the graph out of the time.
    const QString graph = bundleMixArguments(f.bundle, f.mix, f.stageFiles, inputs, error);
    const QString out = f.dir.filePath(QStringLiteral("alone.wav"));
    // Each pass writes the same alone.wav. Without -y, ffmpeg under -nostdin would refuse the
    // existing file and the second pass would abort.
    for (auto _ : state)
        runFfmpeg(QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                              QStringLiteral("-y")} +
                  inputs +
                  QStringList{QStringLiteral("-filter_complex"), graph, QStringLiteral("-map"), QStringLiteral("[out]"),
                              QStringLiteral("-map_metadata"), QStringLiteral("-1"), QStringLiteral("-c:a"),
                              QStringLiteral("pcm_f32le"), QStringLiteral("-f"), QStringLiteral("wav"), out});
}

// The equaliser over one track: ten minutes of 48 kHz stereo float.
void BM_EqAutomationTrack(benchmark::State &state) {
    std::vector<float> samples(static_cast<std::size_t>(kSeconds) * 48000 * 2);
    // The integer division i / 2 gives the frame number, so both channels of a frame get the same
    // value: i = 96 and i = 97 are both frame 48.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.25f * static_cast<float>(std::sin(static_cast<double>(i / 2) * 2.0 * 3.14159265 * 440.0 / 48000.0));
    for (auto _ : state) {
        // The equaliser changes the buffer it is given, so each pass starts from a fresh copy,
        // made with the clock stopped. A new EqAutomation likewise carries no state over from the
        // pass before.
        state.PauseTiming();
        std::vector<float> work = samples;
        state.ResumeTiming();
        EqAutomation automation({EqPoint{0, fifteenBands()}});
        // 16,384 floats are 8,192 stereo frames, and process() counts frames, hence the division
        // by 2. The last block is shorter: after 3,515 full blocks 10,240 floats remain, or 5,120
        // frames.
        for (std::size_t done = 0; done < work.size(); done += 16384)
            automation.process(work.data() + done, static_cast<qsizetype>(std::min<std::size_t>(16384, work.size() - done) / 2));
        benchmark::DoNotOptimize(work.data());
    }
}

// The result is tested as well as used: a fingerprint that could not be made aborts the run.
void BM_FingerprintBundle(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state)
        if (!fingerprintBundle(f.bundle, {})) std::abort();
}

// Only reading and hashing the finished WAV is timed, since fixture() has already rendered it.
void BM_HashMix(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(hashFileSha256(f.mixPath, {}));
}

// The render's own measurement of the finished mix.
void BM_MeasureMix(benchmark::State &state) {
    Fixture &f = fixture();
    FileSnapshot snapshot;
    snapshot.path = f.mixPath;
    // Hashed before the loop, so the digest is not counted as part of the measurement.
    snapshot.sha256 = hashFileSha256(f.mixPath, {});
    // The file on disk already has the edits applied, so it is measured as one span from 0 to its
    // own length. Spans 0-1000 and 5000-6000 of the source, for example, make a mix of length
    // 2000.
    const qint64 total = editListDuration(f.mix.spans);
    for (auto _ : state)
        if (!measureAudio(snapshot, EditList{EditSpan{0, total}}, EditEffects{}, {}, 0, total, -1, false).ok) std::abort();
}

void BM_SaveBundleCopy(benchmark::State &state) {
    Fixture &f = fixture();
    int round = 0;
    for (auto _ : state) {
        // A save refuses a destination that exists, so each pass needs a name of its own.
        const QString out = f.dir.filePath(QStringLiteral("Copy%1.lyro").arg(round++));
        if (!saveBundleCopy(f.bundle, f.mix, out, {}).ok) std::abort();
        state.PauseTiming();
        QDir(out).removeRecursively();
        state.ResumeTiming();
    }
}

// The peer: cp -r, then one sha256sum pass over the copy's files.
void BM_CopyAndSha256sum(benchmark::State &state) {
    Fixture &f = fixture();
    int round = 0;
    for (auto _ : state) {
        // The name must not exist yet: cp -r then makes this folder the copy itself, whereas with
        // an existing folder it would put the bundle inside it.
        const QString out = f.dir.filePath(QStringLiteral("Plain%1.lyro").arg(round++));
        if (lyrotest::runProcess("/bin/cp", {"-r", f.bundle.rootPath.toStdString(), out.toStdString()}).exitCode != 0)
            std::abort();
        std::vector<std::string> files;
        // QDir::Hidden brings in dot files, which the listing would otherwise leave out of the
        // hash pass. The walk is part of the timed work.
        QDirIterator it(out, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) files.push_back(it.next().toStdString());
        if (lyrotest::runProcess("/usr/bin/sha256sum", files).exitCode != 0) std::abort();
        state.PauseTiming();
        QDir(out).removeRecursively();
        state.ResumeTiming();
    }
}

} // namespace

// A fixed count of three spares the library its trial runs, which would be slow here. Real time is
// needed because several of these benchmarks work in child processes, whose CPU time this
// process's own clock does not show.
BENCHMARK(BM_RenderBundleMix)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EqStageDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MixdownAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MeasureMix)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EqAutomationTrack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FingerprintBundle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HashMix)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SaveBundleCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CopyAndSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
