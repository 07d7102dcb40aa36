// The bundle engine beside its peers, in one run:
// - EqBank over 10 minutes of stereo float with 0, 1 and 15 working bands,
//   beside ffmpeg's chain of 15 cookbook equalizers on the same samples;
// - SHA-256 over 1 MiB pieces through QCryptographicHash, libsodium and
//   libcrypto (the digest the bundle engine uses);
// - opening the example with an 8-channel, 10-minute, 24-bit capture, beside
//   sha256sum of that capture, one hashFileSha256 pass of it, and its
//   waveform decodes (opening hashes it 18 times and decodes it 8 times).
#include "bundle/bundle_opening.h"
#include "bundle/equaliser.h"
#include "bundle/file_digest.h"
#include "example_bundle.h"
#include "media/sha256.h"
#include "media/waveform.h"
#include "process.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cmath>
#include <vector>

using namespace tonewright;

namespace {

// Counts frames, not samples: in stereo this is 57.6 million floats, about 230 MB per copy.
constexpr qsizetype kEqFrames = 600 * 48000; // 10 minutes at 48 kHz
constexpr int kCaptureChannels = 8;

// Built on the first call and kept for the whole process. The fixed seed gives each run the same
// samples, within plus or minus 0.05.
const std::vector<float> &tenMinutesOfNoise() {
    static const std::vector<float> samples = [] {
        std::vector<float> out(static_cast<std::size_t>(kEqFrames) * 2);
        QRandomGenerator generator(37);
        for (float &x : out) x = static_cast<float>(0.05 * (generator.generateDouble() * 2.0 - 1.0));
        return out;
    }();
    return samples;
}

// Holds the noise file and the large bundle. QTemporaryDir removes the folder with its contents
// when this static is destroyed at exit.
QTemporaryDir &scratch() {
    static QTemporaryDir dir;
    return dir;
}

// The same noise as raw f32le for ffmpeg.
const QString &noiseFile() {
    // The lambda runs once, so a failed open leaves an empty path for the rest of the run. On
    // success the QFile is closed, and so flushed, when the lambda returns, before ffmpeg reads
    // the file.
    static const QString path = [] {
        const QString file = scratch().filePath("noise.f32");
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly)) return QString();
        const auto &samples = tenMinutesOfNoise();
        out.write(reinterpret_cast<const char *>(samples.data()), static_cast<qint64>(samples.size() * sizeof(float)));
        return file;
    }();
    return path;
}

QList<double> workingBands(int count) {
    QList<double> gains(kEqBandCount, 0.0);
    // A zero gain is replaced by 1.0 so that each of the first count bands has a non-zero gain;
    // the rest stay at 0. count must lie between 0 and kEqBandCount.
    for (int i = 0; i < count; ++i) gains[i] = bundletest::kVocalLift[i] == 0.0 ? 1.0 : bundletest::kVocalLift[i];
    return gains;
}

void BM_EqBank(benchmark::State &state) {
    const int bands = static_cast<int>(state.range(0));
    std::vector<float> work;
    for (auto _ : state) {
        // Copying the noise and configuring a new bank stay outside the measured time. The copy
        // gives each iteration the same input, since process gets a writable buffer.
        state.PauseTiming();
        work = tenMinutesOfNoise();
        EqBank bank;
        bank.configure(48000, 2, workingBands(bands));
        state.ResumeTiming();
        // The length passed is the number of floats over both channels, not the number of frames.
        bank.process(work.data(), static_cast<qsizetype>(work.size()), 2);
        benchmark::DoNotOptimize(work.data());
    }
    // Each iteration covers 600 seconds of audio, and kIsRate divides the total by the elapsed
    // time: 3 iterations in 1.5 seconds report 1200.
    state.counters["xRealtime"] =
        benchmark::Counter(600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FfmpegEqChain(benchmark::State &state) {
    std::string chain;
    // The same gains as BM_EqBank with 15 bands, so the two results can be compared.
    const QList<double> gains = workingBands(15);
    for (int i = 0; i < kEqBandCount; ++i) {
        char band[128];
        std::snprintf(band, sizeof band, "%sequalizer=f=%g:t=q:w=1.2:g=%g:a=di:r=f64", chain.empty() ? "" : ",",
                      kEqFrequencies[static_cast<std::size_t>(i)], gains[i]);
        chain += band;
    }
    // Fetched before the loop so that writing the noise file is not timed.
    const std::string input = noiseFile().toStdString();
    for (auto _ : state) {
        // The measured time includes starting the process and reading the file; the null muxer
        // discards the output.
        const auto r = lyrotest::runProcess("/usr/bin/ffmpeg", {"-hide_banner", "-nostdin", "-v", "error", "-f", "f32le",
                                                                "-ar", "48000", "-ac", "2", "-i", input, "-af", chain,
                                                                "-f", "null", "-"});
        if (r.exitCode != 0) state.SkipWithError(r.err.c_str());
    }
    state.counters["xRealtime"] =
        benchmark::Counter(600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// ---------------------------------------------------------------------------

constexpr qsizetype kPiece = 1 << 20;
// One iteration of each in-memory digest benchmark hashes 256 MiB.
constexpr int kPieces = 256;

const QByteArray &piece() {
    static const QByteArray bytes = [] {
        // The bytes can start uninitialised because the loop below overwrites every one.
        QByteArray b(kPiece, Qt::Uninitialized);
        QRandomGenerator generator(5);
        for (char &c : b) c = static_cast<char>(generator.generate() & 0xFF);
        return b;
    }();
    return bytes;
}

// The same 1 MiB buffer is fed 256 times, so no disk access enters the figure. The three digest
// benchmarks share this buffer and count, which makes their throughput comparable.
void BM_Sha256QCryptographicHash(benchmark::State &state) {
    for (auto _ : state) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (int i = 0; i < kPieces; ++i) hash.addData(piece());
        benchmark::DoNotOptimize(hash.result().data());
    }
    state.SetBytesProcessed(state.iterations() * kPiece * kPieces);
}

void BM_Sha256Libsodium(benchmark::State &state) {
    // sodium_init returns 1 when the library is already initialised, so only a negative value
    // means failure.
    if (sodium_init() < 0) state.SkipWithError("sodium_init failed");
    for (auto _ : state) {
        crypto_hash_sha256_state hash;
        crypto_hash_sha256_init(&hash);
        for (int i = 0; i < kPieces; ++i)
            crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char *>(piece().constData()),
                                      static_cast<unsigned long long>(kPiece));
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&hash, digest);
        // Keeps the compiler from discarding the digest as an unused result.
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * kPiece * kPieces);
}

void BM_Sha256Libcrypto(benchmark::State &state) {
    for (auto _ : state) {
        Sha256 hash;
        for (int i = 0; i < kPieces; ++i) hash.add(piece().constData(), static_cast<std::size_t>(kPiece));
        const auto digest = hash.finish();
        benchmark::DoNotOptimize(digest.data());
    }
    state.SetBytesProcessed(state.iterations() * kPiece * kPieces);
}

// ---------------------------------------------------------------------------

// The example bundle with 8 channels of 10-minute, 24-bit noise as its capture.
const QString &largeBundle() {
    // Generated once and shared by the capture benchmarks. A failed build is remembered as an
    // empty path and not tried again.
    static const QString path = [] {
        const QString folder = scratch().filePath("Large.lyro");
        bundletest::ExampleOptions options;
        options.captureChannels = kCaptureChannels;
        options.seconds = 600;
        QStringList sources, labels;
        for (int c = 0; c < kCaptureChannels; ++c) {
            // Each channel has its own seed, 1 to 8, so no two carry the same noise. The one
            // argument fills both the seed and the output label. The duration d=600 has to agree
            // with options.seconds.
            sources << QStringLiteral("anoisesrc=c=white:a=0.03:r=48000:d=600:s=%1[a%1]").arg(c + 1);
            labels << QStringLiteral("[a%1]").arg(c + 1);
        }
        // The graph lists the sources separated by semicolons, then feeds [a1] to [a8] into one
        // amerge that produces [out0].
        options.captureLavfi = sources.join(u';') + u';' + labels.join(QString()) +
                               QStringLiteral("amerge=inputs=%1[out0]").arg(kCaptureChannels);
        // ffmpeg's FLAC encoder takes 24-bit audio through the s32 sample format.
        options.captureArguments = {"-sample_fmt", "s32"};
        return bundletest::makeExampleBundle(folder, options) ? folder : QString();
    }();
    return path;
}

QString captureOf(const QString &bundle) { return QDir(bundle).filePath("capture/multitrack-dry.flac"); }

// Throughput is based on the size of the compressed file on disk, not on the decoded audio.
void reportCapture(benchmark::State &state) {
    state.SetBytesProcessed(state.iterations() * QFileInfo(captureOf(largeBundle())).size());
}

void BM_OpenLargeBundle(benchmark::State &state) {
    // This first call also generates the bundle if no earlier benchmark did, which keeps that work
    // out of the loop.
    if (largeBundle().isEmpty()) state.SkipWithError("no bundle");
    for (auto _ : state) {
        const BundleJobResult result = openRecordingBundle(largeBundle(), makeCancelFlag());
        if (!result.ok) state.SkipWithError(result.message.toStdString().c_str());
        benchmark::DoNotOptimize(result.bundle.tracks.data());
    }
    state.counters["captureMB"] = static_cast<double>(QFileInfo(captureOf(largeBundle())).size()) / 1e6;
}

void BM_Sha256sumCapture(benchmark::State &state) {
    // Resolved ahead of the loop, so generating the bundle is not timed; starting sha256sum is.
    const std::string capture = captureOf(largeBundle()).toStdString();
    for (auto _ : state) {
        const auto r = lyrotest::runProcess("/usr/bin/sha256sum", {capture});
        if (r.exitCode != 0) state.SkipWithError("sha256sum failed");
    }
    reportCapture(state);
}

void BM_HashFileSha256Capture(benchmark::State &state) {
    const QString capture = captureOf(largeBundle());
    for (auto _ : state) {
        const QByteArray digest = hashFileSha256(capture, makeCancelFlag());
        if (digest.isEmpty()) state.SkipWithError("no digest");
    }
    reportCapture(state);
}

void BM_CaptureWaveformDecode(benchmark::State &state) {
    const QString capture = captureOf(largeBundle());
    // The digest is computed once, outside the loop, so the loop times buildWaveform without this
    // hash pass.
    const QByteArray digest = hashFileSha256(capture, {});
    const int channel = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const AudioJobResult result = buildWaveform(capture, digest, makeCancelFlag(), channel);
        if (!result.ok) state.SkipWithError(result.message.toStdString().c_str());
    }
}

} // namespace

// The arguments are the numbers of working bands. Wall-clock time is used throughout because
// ffmpeg and sha256sum work in child processes, whose CPU time would not appear in this process's
// own.
BENCHMARK(BM_EqBank)->Arg(0)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegEqChain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// The digest runs repeat for at least two seconds, with the count chosen by the library; the
// longer benchmarks fix their iterations instead.
BENCHMARK(BM_Sha256QCryptographicHash)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Sha256Libsodium)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Sha256Libcrypto)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Sha256sumCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HashFileSha256Capture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Channels are counted from zero: 0 and 7 are the first and last of the eight.
BENCHMARK(BM_CaptureWaveformDecode)->Arg(0)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_OpenLargeBundle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The fixture's helpers record gtest failures; outside a test they only print.
BENCHMARK_MAIN();
