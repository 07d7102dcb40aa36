// One tick of the live spectrum over 8 channels beside FFTW 3 doing the same
// eight 2,048-point complex transforms, in one run; with the transform alone
// (eight calls of fft2048) and the textbook loop it replaced (twiddles
// rotated inside every stage, bit reversal computed per index), so the
// figures show where the tick's time goes.
#include "document/spectrum_analyzer.h"
#include "media/frequency_analysis.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <QAudioBuffer>
#include <QAudioFormat>
#include <QByteArray>

#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace {

// The textbook loop below fixes its bit count for 2,048 points, so a change of this size has to
// reach that loop as well.
constexpr int kPoints = tonewright::kSpectrumPoints;
constexpr int kChannels = 8;
using Block = std::array<std::complex<double>, kPoints>;

// The fixed seed gives the three transform benchmarks identical blocks. The samples are real, so
// the imaginary parts start at zero.
std::array<Block, kChannels> noiseBlocks() {
    std::array<Block, kChannels> blocks{};
    std::mt19937 random(11);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (Block &block : blocks)
        for (auto &value : block) value = {uniform(random), 0.0};
    return blocks;
}

void textbookFft(Block &values) {
    // 2 to the power of 11 is 2,048. With any other block size the reversed indices would miss
    // part of the block or run past it.
    constexpr int bits = 11;
    for (unsigned i = 0; i < kPoints; ++i) {
        unsigned reversed = 0;
        for (int bit = 0; bit < bits; ++bit) reversed |= ((i >> bit) & 1U) << (bits - 1 - bit);
        // Swapping only when i is the smaller index moves each pair once: 1 and 1,024 trade places
        // at i = 1 and are left alone at i = 1,024.
        if (i < reversed) std::swap(values[i], values[reversed]);
    }
    for (std::size_t length = 2; length <= kPoints; length *= 2) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(length);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (std::size_t block = 0; block < kPoints; block += length) {
            // Each block restarts at 1 and turns by one step per butterfly. At length 8 the step
            // is -45 degrees, so j = 0 to 3 uses 0, -45, -90 and -135 degrees.
            std::complex<double> twiddle(1.0, 0.0);
            for (std::size_t j = 0; j < length / 2; ++j) {
                const std::complex<double> even = values[block + j];
                // Both inputs are held in locals because the two writes below go to the same slots
                // they were read from.
                const std::complex<double> odd = values[block + j + length / 2] * twiddle;
                values[block + j] = even + odd;
                values[block + j + length / 2] = even - odd;
                twiddle *= step;
            }
        }
    }
}

void BM_AnalyzerTick8Channels(benchmark::State &state) {
    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Float);
    format.setChannelCount(kChannels);
    format.setSampleRate(48000);
    // Interleaved samples, one per channel and point: 2,048 x 8 = 16,384 floats.
    std::vector<float> samples(static_cast<std::size_t>(kPoints) * kChannels);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(-1.0F, 1.0F);
    for (float &sample : samples) sample = uniform(random);
    QByteArray bytes(reinterpret_cast<const char *>(samples.data()),
                     static_cast<qsizetype>(samples.size() * sizeof(float)));
    tonewright::SpectrumAnalyzer analyzer;
    // The buffer is handed over once, before timing starts, so the loop measures bands() alone.
    analyzer.addBuffer(QAudioBuffer(bytes, format));
    for (auto _ : state) benchmark::DoNotOptimize(analyzer.bands());
}
BENCHMARK(BM_AnalyzerTick8Channels)->Unit(benchmark::kMicrosecond);

void BM_Fft2048Eight(benchmark::State &state) {
    const auto input = noiseBlocks();
    auto work = input;
    for (auto _ : state) {
        work = input;
        for (Block &block : work) tonewright::fft2048(block);
        benchmark::DoNotOptimize(work);
    }
}
BENCHMARK(BM_Fft2048Eight)->Unit(benchmark::kMicrosecond);

void BM_TextbookFftEight(benchmark::State &state) {
    const auto input = noiseBlocks();
    auto work = input;
    for (auto _ : state) {
        // The transform overwrites its block, so every round starts from a fresh copy; otherwise
        // it would transform the last round's output and the values would keep growing. The copy
        // is part of the time here and in the fft2048 benchmark.
        work = input;
        for (Block &block : work) textbookFft(block);
        benchmark::DoNotOptimize(work);
    }
}
BENCHMARK(BM_TextbookFftEight)->Unit(benchmark::kMicrosecond);

void BM_FftwEight(benchmark::State &state) {
    const auto input = noiseBlocks();
    auto *in = fftw_alloc_complex(kPoints);
    auto *out = fftw_alloc_complex(kPoints);
    // FFTW_MEASURE overwrites both arrays while planning, so the plan has to exist before any
    // input is copied in. Planning stays outside the timed loop.
    fftw_plan plan = fftw_plan_dft_1d(kPoints, in, out, FFTW_FORWARD, FFTW_MEASURE);
    for (auto _ : state) {
        for (const Block &block : input) {
            // The plan is tied to these two arrays, so each block is copied into its input.
            // std::complex<double> and fftw_complex are both two doubles, which makes the plain
            // copy valid.
            std::memcpy(in, block.data(), sizeof(Block));
            fftw_execute(plan);
            benchmark::DoNotOptimize(out[1][0]);
        }
    }
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
}
BENCHMARK(BM_FftwEight)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
