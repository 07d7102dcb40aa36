// The audio jobs against the plain ffmpeg runs inside them, on a
// three-minute 44.1 kHz stereo song: the waveform and the measurement on four
// formats, the export of an MP3 into three.
#include "media/audio_export.h"
#include "media/audio_measurement.h"
#include "media/technical_properties.h"
#include "media/waveform.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>

namespace {

// Must agree with d=180 in the ffmpeg source below, since the edits here use it as the end of
// their single span.
constexpr qint64 kSongMs = 180'000;

struct Song {
    tonewright::FileSnapshot source;
};

// Made once per run: the same three minutes as MP3, FLAC, M4A and WAV.
const Song &song(const QString &suffix) {
    // Static, so the files stay on disk for all benchmarks and go when the program exits.
    static QTemporaryDir dir;
    static std::map<QString, Song> songs;
    // A later request for the same suffix returns here without running ffmpeg. Insertions into a
    // std::map leave references to its other elements valid, so callers may hold theirs while
    // further formats are added.
    if (const auto found = songs.find(suffix); found != songs.end()) return found->second;
    Song made;
    made.source.path = dir.filePath(QStringLiteral("song.") + suffix);
    // The bar separates the two channel expressions. Their amplitudes add up to at most 0.6 on the
    // left and 0.4 on the right, so the generated signal stays below full scale.
    QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                          QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("aevalsrc=0.4*sin(2*PI*220*t)*sin(2*PI*0.5*t)+0.2*sin(2*PI*1320*t)|"
                                         "0.3*sin(2*PI*330*t)+0.1*sin(2*PI*2640*t):s=44100:d=180")};
    // For the other suffixes ffmpeg chooses the encoder from the output name.
    if (suffix == QLatin1String("mp3")) arguments << QStringLiteral("-c:a") << QStringLiteral("libmp3lame")
                                                  << QStringLiteral("-q:a") << QStringLiteral("2");
    arguments << made.source.path;
    // Ends the whole program, as timings on a missing or partial song would mean nothing.
    if (QProcess::execute(QStringLiteral("/usr/bin/ffmpeg"), arguments) != 0) std::abort();
    QFile file(made.source.path);
    if (!file.open(QIODevice::ReadOnly)) std::abort();
    made.source.sha256 = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    // Returns the element stored in the map, not the local value that dies here.
    return songs.emplace(suffix, made).first->second;
}

QString suffixOf(const benchmark::State &state) {
    static const QString suffixes[] = {QStringLiteral("mp3"), QStringLiteral("flac"), QStringLiteral("m4a"),
                                       QStringLiteral("wav")};
    // The benchmark argument is the index, without a range check, so registrations must stay
    // within 0..3; 2 gives m4a.
    return suffixes[state.range(0)];
}

// Runs ffmpeg and reads its standard output from the pipe until it ends.
void plainDecode(const QStringList &arguments) {
    QProcess process;
    process.start(QStringLiteral("/usr/bin/ffmpeg"), arguments);
    qint64 bytes = 0;
    while (process.waitForReadyRead(-1)) bytes += process.readAll().size();
    // The read loop ends when no more output can be waited for; this makes sure that the exit code
    // is final before it is tested.
    process.waitForFinished(-1);
    // Picks up output still buffered after the last read of the loop.
    bytes += process.readAll().size();
    // The byte count also catches a run that leaves exit code 0 but delivered nothing.
    if (process.exitCode() != 0 || bytes == 0) std::abort();
    benchmark::DoNotOptimize(bytes);
}

void BM_Waveform(benchmark::State &state) {
    // Fetched before the loop, so making the song on first use is not timed.
    const Song &input = song(suffixOf(state));
    for (auto _ : state) {
        const tonewright::AudioJobResult result =
            tonewright::buildWaveform(input.source.path, input.source.sha256, {}, -1);
        if (!result.ok) state.SkipWithError(result.message.toStdString().c_str());
    }
}

// Two channels of 4-byte floats at 8000 Hz come to 64,000 bytes a second, so about 11.5 MB pass
// through the pipe for the song.
void BM_WaveformPlainDecode(benchmark::State &state) {
    const Song &input = song(suffixOf(state));
    for (auto _ : state)
        plainDecode({QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                     QStringLiteral("-protocol_whitelist"), QStringLiteral("file"), QStringLiteral("-i"),
                     input.source.path, QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-vn"),
                     QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-ar"), QStringLiteral("8000"),
                     QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-")});
}

void BM_Measurement(benchmark::State &state) {
    const Song &input = song(suffixOf(state));
    for (auto _ : state) {
        const tonewright::AudioJobResult result =
            tonewright::measureAudio(input.source, {{0, kSongMs}}, {}, {}, 0, -1, -1, false);
        if (!result.ok) state.SkipWithError(result.message.toStdString().c_str());
    }
}

void BM_MeasurementPlainDecode(benchmark::State &state) {
    const Song &input = song(suffixOf(state));
    // Built once outside the timed loop, so only the ffmpeg run is measured. The graph has to
    // label its output [analysis], the name that -map selects below.
    const QString graph = tonewright::measurementFilterGraph(
        tonewright::buildEditFilterGraph({{0, kSongMs}}, {}), 0, kSongMs, -1);
    for (auto _ : state)
        plainDecode({QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                     QStringLiteral("-protocol_whitelist"), QStringLiteral("file"), QStringLiteral("-i"),
                     input.source.path, QStringLiteral("-filter_complex"), graph, QStringLiteral("-map"),
                     QStringLiteral("[analysis]"), QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-")});
}

// The order differs from suffixOf(): 0 is WAV here but MP3 there.
QString exportSuffix(const benchmark::State &state) {
    static const QString suffixes[] = {QStringLiteral("wav"), QStringLiteral("flac"), QStringLiteral("mp3")};
    return suffixes[state.range(0)];
}

// Shared by both export benchmarks, so the job and the plain encode apply the same edit.
const tonewright::EditList kExportList{{0, kSongMs}};
// A gain of -3 dB scales samples by about 0.71.
const tonewright::EditEffects kExportEffects{-3.0, 0, 0};

// The MP3 song exported with a one-span edit at -3 dB; the file is removed
// between runs, outside the timing.
void BM_Export(benchmark::State &state) {
    const Song &input = song(QStringLiteral("mp3"));
    // Lies in the songs' temporary directory under another base name, so an MP3 export writes
    // export.mp3 and leaves song.mp3 intact.
    const QString target = QFileInfo(input.source.path).absolutePath() + QStringLiteral("/export.") + exportSuffix(state);
    // A copy, because song() hands out a shared const entry that other benchmarks read as well.
    tonewright::FileSnapshot source = input.source;
    // These values match the generated source, which has two expressions and s=44100.
    source.technical = {{QStringLiteral("channels"), qint64{2}}, {QStringLiteral("sampleRate"), qint64{44'100}}};
    for (auto _ : state) {
        const tonewright::AudioJobResult result =
            tonewright::exportAudio(source, {}, kExportList, target, {}, kExportEffects);
        state.PauseTiming();
        if (!result.ok) state.SkipWithError(result.message.toStdString().c_str());
        // Each pass thus starts without a target left by the one before.
        QFile::remove(target);
        state.ResumeTiming();
    }
}

void BM_ExportPlainEncode(benchmark::State &state) {
    const Song &input = song(QStringLiteral("mp3"));
    const QString suffix = exportSuffix(state);
    // Named apart from BM_Export's target, so neither benchmark touches the other's output.
    const QString target = QFileInfo(input.source.path).absolutePath() + QStringLiteral("/plain.") + suffix;
    const QString graph = tonewright::buildEditFilterGraph(kExportList, kExportEffects);
    // Arguments come from the export code's own builder, which keeps the baseline's command line
    // in step with it. They are prepared once, outside the timing.
    const QStringList arguments = tonewright::exportArguments(input.source.path, graph, {}, suffix, target);
    for (auto _ : state) {
        if (QProcess::execute(QStringLiteral("/usr/bin/ffmpeg"), arguments) != 0) state.SkipWithError("encode failed");
        state.PauseTiming();
        QFile::remove(target);
        state.ResumeTiming();
    }
}

// The parts a job adds to its tool run: one identity check, one inspection.
void BM_IdentityCheck(benchmark::State &state) {
    // The digest was taken when the song was made, so a mismatch means a failed check and is
    // reported as an error instead of a timing.
    const Song &input = song(suffixOf(state));
    for (auto _ : state)
        if (!tonewright::fileMatchesSha256(input.source.path, input.source.sha256, {})) state.SkipWithError("mismatch");
}

void BM_Inspection(benchmark::State &state) {
    const Song &input = song(suffixOf(state));
    for (auto _ : state)
        benchmark::DoNotOptimize(tonewright::inspectTechnicalProperties(input.source.path, {}));
}

// Arguments 0..3: MP3, FLAC, M4A, WAV; each job beside its plain decode.
void formats(benchmark::internal::Benchmark *bench) {
    // Wall-clock time is used because the tools run as child processes, whose CPU time the
    // benchmark's own thread does not show. One iteration repeated five times gives 20 timed runs
    // over the four formats, reported only as aggregates.
    bench->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)
        ->ReportAggregatesOnly(true);
}

BENCHMARK(BM_Waveform)->Apply(formats);
BENCHMARK(BM_WaveformPlainDecode)->Apply(formats);
BENCHMARK(BM_Measurement)->Apply(formats);
BENCHMARK(BM_MeasurementPlainDecode)->Apply(formats);
BENCHMARK(BM_IdentityCheck)->Apply(formats);
// Runs with argument 0 alone, which suffixOf() turns into the MP3 song.
BENCHMARK(BM_Inspection)->DenseRange(0, 0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
    ->Repetitions(5)->ReportAggregatesOnly(true);
// Arguments 0..2: WAV, FLAC, MP3.
BENCHMARK(BM_Export)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)
    ->ReportAggregatesOnly(true);
// Takes the same arguments as BM_Export, so equal numbers compare the same target format; 2 is MP3
// in both.
BENCHMARK(BM_ExportPlainEncode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
    ->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
