// The spectrum measurement fed with samples: the transform against a direct
// DFT, where the windows fall, and the levels of known signals.
#include "media/frequency_analysis.h"

#include <QVariantList>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>

using tonewright::SpectrumAccumulator;

namespace {

// Feeds `frames` interleaved frames, `signal(channel, frame)` each.
void feed(SpectrumAccumulator &accumulator, qint64 frames, const std::function<float(int, qint64)> &signal) {
    // Sends all channels of a frame before the next frame, as interleaved PCM arrives. Frames
    // count from 0 at the start of the measured range, even when that range begins later in the
    // track.
    for (qint64 frame = 0; frame < frames; ++frame)
        for (int channel = 0; channel < accumulator.channels; ++channel)
            tonewright::captureSpectrumSample(accumulator, frame, channel, signal(channel, frame));
}

// Computes the phase from the frame number and keeps no state, so frames can be asked for in any
// order. Values are captured by copy, which lets the function outlive this call. A negative
// onlyChannel drives every channel; otherwise the others are silent.
std::function<float(int, qint64)> sine(double amplitude, double hz, int rate, int onlyChannel = -1) {
    return [=](int channel, qint64 frame) {
        if (onlyChannel >= 0 && channel != onlyChannel) return 0.0F;
        return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(frame) / rate));
    };
}

// Reads a level in dB. The report must be filled: an empty one has no spectrum list, and at()
// needs a valid index.
double bandLevel(const QVariantMap &report, int band) {
    return report.value(QStringLiteral("spectrum")).toList().at(band).toDouble();
}

TEST(AudioMeasurement, TransformMatchesADirectDft) {
    std::array<std::complex<double>, tonewright::kSpectrumPoints> values;
    // The fixed seed gives the same input on every run.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (auto &value : values) value = {uniform(random), uniform(random)};
    // fft2048 overwrites its argument, so the direct sum needs this copy of the input.
    const auto input = values;
    tonewright::fft2048(values);

    // Covers DC, the bins on both sides of the halfway point and the last one. A direct sum costs
    // 2048 terms a bin, so a sample of bins stands for the whole. The negative exponent and the
    // missing scale factor fix the transform's convention.
    for (int bin : {0, 1, 2, 46, 511, 1023, 1024, 1025, 2047}) {
        std::complex<double> expected;
        for (int k = 0; k < tonewright::kSpectrumPoints; ++k)
            expected += input[static_cast<std::size_t>(k)] *
                        std::polar(1.0, -2.0 * std::numbers::pi * bin * k / tonewright::kSpectrumPoints);
        EXPECT_NEAR(values[static_cast<std::size_t>(bin)].real(), expected.real(), 1e-9) << bin;
        EXPECT_NEAR(values[static_cast<std::size_t>(bin)].imag(), expected.imag(), 1e-9) << bin;
    }
}

TEST(AudioMeasurement, WindowsAreSpreadEvenlyOverTheRange) {
    struct Case {
        const char *name;
        int rate;
        qint64 rangeMs;
        qint64 frames;
        int windowSamples;
        int columns;
        std::vector<qint64> starts; // of the first, second and last window
    };
    // The window count is frames / 2048 rounded down, at least 1 and at most 256. For 44,100
    // frames that is 21; the last start is 44,100 - 2048 = 42,052, and a step of 42,052 / 20 =
    // 2102.6 puts the second at 2102. Ten minutes at 1 kHz would hold 292 windows and is capped at
    // 256.
    const Case cases[] = {
        {"40 ms at 48 kHz", 48'000, 40, 1920, 1920, 1, {0}},
        {"exactly 2048 frames", 8000, 256, 2048, 2048, 1, {0}},
        {"4096 frames", 8000, 512, 4096, 2048, 2, {0, 2048}},
        {"one second at 44.1 kHz", 44'100, 1000, 44'100, 2048, 21, {0, 2102, 42'052}},
        {"ten minutes at 1 kHz", 1000, 600'000, 600'000, 2048, 256, {0, 2344, 597'952}},
    };
    for (const Case &c : cases) {
        // Starts the range at 5000 ms to show that just its length counts: 40 ms at 48 kHz is 1920
        // frames wherever it begins.
        SpectrumAccumulator accumulator = tonewright::makeSpectrumAccumulator(2, c.rate, 5000, 5000 + c.rangeMs);
        EXPECT_EQ(accumulator.frames, c.frames) << c.name;
        EXPECT_EQ(accumulator.windowSamples, c.windowSamples) << c.name;
        EXPECT_EQ(accumulator.plannedColumns, c.columns) << c.name;
        EXPECT_EQ(tonewright::spectrumWindowStart(accumulator, 0), c.starts.front()) << c.name;
        // With one window the list holds one start, so reading starts[1] would run past its end.
        if (c.columns > 1) {
            EXPECT_EQ(tonewright::spectrumWindowStart(accumulator, 1), c.starts[1]) << c.name;
            EXPECT_EQ(tonewright::spectrumWindowStart(accumulator, c.columns - 1), c.starts.back()) << c.name;
            EXPECT_EQ(c.starts.back(), c.frames - c.windowSamples) << c.name; // the last window ends the range
        }

        feed(accumulator, c.frames, sine(0.5, 100.0, c.rate));
        // columns counts finished windows, so equality with the plan shows that the last window
        // closed on the very last frame fed.
        EXPECT_EQ(accumulator.columns, c.columns) << c.name;
        EXPECT_EQ(accumulator.spectrogram.size(), static_cast<std::size_t>(c.columns)) << c.name;
        const QVariantMap report = tonewright::spectrumReport(accumulator);
        EXPECT_EQ(report.value(QStringLiteral("columns")).toInt(), c.columns) << c.name;
        EXPECT_EQ(report.value(QStringLiteral("windowSamples")).toInt(), c.windowSamples) << c.name;
        EXPECT_EQ(report.value(QStringLiteral("spectrogram")).toList().size(), c.columns) << c.name;
    }
}

TEST(AudioMeasurement, ShortWindowHasItsHannShapeFollowedByZeros) {
    // 1920 samples of a constant: the window sums to (N - 1) / 2 and the DC
    // bin carries (value * W / W)^2 exactly, whatever the zero padding.
    SpectrumAccumulator accumulator = tonewright::makeSpectrumAccumulator(1, 48'000, 0, 40);
    feed(accumulator, 1920, [](int, qint64) { return 0.25F; });
    ASSERT_EQ(accumulator.columns, 1);
    // 0.25 squared is 0.0625. Dividing by half the transform length, 1024, and not by the window's
    // own sum of 959.5 would give about 0.0549 and fail here.
    EXPECT_NEAR(accumulator.power[0], 0.0625, 1e-12);
}

TEST(AudioMeasurement, FewerThanThreeFramesGiveAnEmptyReport) {
    // At 1000 Hz a millisecond is one frame. A Hann window is zero at both ends, so one or two
    // samples have no weight to divide by; three give the weights 0, 1, 0, the shortest usable
    // window.
    for (qint64 frames : {1, 2}) {
        SpectrumAccumulator accumulator = tonewright::makeSpectrumAccumulator(1, 1000, 0, frames);
        feed(accumulator, frames, [](int, qint64) { return 0.5F; });
        EXPECT_EQ(accumulator.columns, 1) << frames; // counted, never computed
        EXPECT_TRUE(accumulator.spectrogram.empty()) << frames;
        EXPECT_TRUE(tonewright::spectrumReport(accumulator).isEmpty()) << frames;
    }
    SpectrumAccumulator three = tonewright::makeSpectrumAccumulator(1, 1000, 0, 3);
    feed(three, 3, [](int, qint64) { return 0.5F; });
    EXPECT_FALSE(tonewright::spectrumReport(three).isEmpty());
}

TEST(AudioMeasurement, KnownSignalsShowTheirBinAndLevel) {
    struct Case {
        const char *name;
        int channels;
        int rate;
        std::function<float(int, qint64)> signal;
        double dominantHz;
        int band;
        double bandDb;
        double toleranceDb;
    };
    // With 1024 bins below Nyquist in 128 bands, a band spans 8 bins: bin 64 falls in band 8 and
    // bin 46 in band 5. Half amplitude is 20 * log10(0.5) = -6.02 dB, and a tone between two bins
    // loses up to about 1.4 dB under a Hann window, hence the tolerance of 1.5.
    const Case cases[] = {
        // 1,500 Hz sits exactly on bin 64 at 48 kHz: full scale reads 0 dB.
        {"full-scale 1500 Hz", 1, 48'000, sine(1.0, 1500.0, 48'000), 1500.0, 8, 0.0, 0.01},
        // 1 kHz at 44.1 kHz falls between bins; bin 46 (990.53 Hz) is nearest.
        {"0.5 at 1 kHz", 2, 44'100, sine(0.5, 1000.0, 44'100), 44'100.0 * 46 / 2048, 5, -6.02, 1.5},
        // Power is averaged over the channels: one silent channel of two costs 3 dB.
        {"one channel of two", 2, 48'000, sine(1.0, 1500.0, 48'000, 1), 1500.0, 8, -3.0103, 0.01},
    };
    for (const Case &c : cases) {
        SpectrumAccumulator accumulator = tonewright::makeSpectrumAccumulator(c.channels, c.rate, 0, 1000);
        // One second of frames matches the 1000 ms range, so every planned window fills.
        feed(accumulator, c.rate, c.signal);
        const QVariantMap report = tonewright::spectrumReport(accumulator);
        ASSERT_FALSE(report.isEmpty()) << c.name;
        EXPECT_NEAR(report.value(QStringLiteral("dominantHz")).toDouble(), c.dominantHz, 1e-9) << c.name;
        EXPECT_NEAR(bandLevel(report, c.band), c.bandDb, c.toleranceDb) << c.name;
        EXPECT_LT(bandLevel(report, 100), -60.0) << c.name;
        EXPECT_EQ(report.value(QStringLiteral("bands")).toInt(), 128) << c.name;
        EXPECT_EQ(report.value(QStringLiteral("nyquist")).toDouble(), c.rate * 0.5) << c.name;
        EXPECT_EQ(report.value(QStringLiteral("resolution")).toDouble(), c.rate / 2048.0) << c.name;
        // The signal is steady, so a single column must show the same level as the average over
        // all windows, with the channels averaged in the same way.
        const QVariantList firstColumn = report.value(QStringLiteral("spectrogram")).toList().first().toList();
        ASSERT_EQ(firstColumn.size(), 128) << c.name;
        EXPECT_NEAR(firstColumn.at(c.band).toDouble(), c.bandDb, c.toleranceDb) << c.name;
    }
}

TEST(AudioMeasurement, SilenceSitsOnTheFloorEverywhere) {
    SpectrumAccumulator accumulator = tonewright::makeSpectrumAccumulator(2, 44'100, 0, 1000);
    feed(accumulator, 44'100, [](int, qint64) { return 0.0F; });
    const QVariantMap report = tonewright::spectrumReport(accumulator);
    ASSERT_EQ(report.value(QStringLiteral("columns")).toInt(), 21);
    // All bins tie at zero power, and the result is then 0 Hz and not an arbitrary bin.
    EXPECT_EQ(report.value(QStringLiteral("dominantHz")).toDouble(), 0.0);
    const QVariantList spectrum = report.value(QStringLiteral("spectrum")).toList();
    ASSERT_EQ(spectrum.size(), 128);
    // Zero power has no finite logarithm; the levels stop at exactly -120 dB, which allows the
    // exact comparison.
    for (const QVariant &level : spectrum) EXPECT_EQ(level.toDouble(), -120.0);
}

TEST(AudioMeasurement, NyquistBinBelongsToTheLastBand) {
    // Alternating samples put full scale into bin 1024 (and half of it, doubled
    // as one-sided, into its neighbour).
    SpectrumAccumulator accumulator = tonewright::makeSpectrumAccumulator(1, 2048, 0, 1000);
    // 2048 frames at 2048 Hz make one full window with bins 1 Hz apart, and a sign change on each
    // sample is the Nyquist frequency itself.
    feed(accumulator, 2048, [](int, qint64 frame) { return frame % 2 == 0 ? 1.0F : -1.0F; });
    const QVariantMap report = tonewright::spectrumReport(accumulator);
    // The Nyquist bin has no mirror image, so its power is not doubled. At 8 bins a band, 1024 / 8
    // = 128 would be one past the last band, so it has to be counted in band 127.
    EXPECT_NEAR(accumulator.power[1024], 1.0, 1e-9);
    EXPECT_GT(bandLevel(report, 127), -0.01);
    EXPECT_LT(bandLevel(report, 126), -40.0);
}

} // namespace
