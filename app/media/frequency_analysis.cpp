/*
 * Turns a stream of samples into a spectrogram and an averaged spectrum. A fixed number of windows
 * is spread over the chosen time range; samples falling inside the current window are captured,
 * and its last sample triggers the transform and moves on to the next window. Each window adds one
 * column of band levels and adds its linear power to a running sum, from which the report is made.
 * Frames must arrive in rising order, with the last channel of a window's final frame coming last.
 */
#include "media/frequency_analysis.h"

#include <QVariantList>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tonewright {

namespace {

constexpr int kBinsPerBand = 8;
// Must match kSpectrumPoints, or the bit reversal in fft2048 would swap the wrong entries.
constexpr int kFftBits = 11; // 2^11 = 2048

// Band j is bins 8j..8j+7; the last band also takes the Nyquist bin. Each
// band shows its largest bin in dB, floored at -120.
SpectrumColumn bandLevels(const double *power, double scale) {
    SpectrumColumn levels{};
    for (int band = 0; band < kSpectrumBands; ++band) {
        const int first = band * kBinsPerBand;
        const int last = band == kSpectrumBands - 1 ? kSpectrumBins - 1 : first + kBinsPerBand - 1;
        double value = 0.0;
        for (int bin = first; bin <= last; ++bin) value = std::max(value, power[bin] * scale);
        // Zero power is caught before the logarithm, which would give minus infinity. A power of
        // 0.25 shows as about -6 dB.
        levels[static_cast<std::size_t>(band)] =
            value > 0.0 ? std::max(10.0 * std::log10(value), kSpectrumFloorDb) : kSpectrumFloorDb;
    }
    return levels;
}

QVariantList toVariantList(const SpectrumColumn &column) {
    QVariantList list;
    list.reserve(kSpectrumBands);
    for (double level : column) list.append(level);
    return list;
}

} // namespace

SpectrumAccumulator makeSpectrumAccumulator(int channels, int sampleRate, qint64 startMs, qint64 endMs) {
    SpectrumAccumulator accumulator;
    accumulator.channels = channels;
    accumulator.sampleRate = sampleRate;
    // Multiplies before dividing to keep fractions of a second: 1500 ms at 44100 Hz gives 66150
    // frames, enough for 32 columns before the cap. With 500 frames the quotient is 0, raised to
    // one column with a window of 500 samples.
    accumulator.frames = (endMs - startMs) * sampleRate / 1000;
    accumulator.windowSamples = static_cast<int>(std::min<qint64>(accumulator.frames, kSpectrumPoints));
    accumulator.plannedColumns =
        static_cast<int>(std::clamp<qint64>(accumulator.frames / kSpectrumPoints, 1, kMaxSpectrumColumns));
    // Every channel gets a full-length row of zeros, so a short window is zero-padded for the
    // transform.
    accumulator.capture.assign(static_cast<std::size_t>(channels) * kSpectrumPoints, 0.0F);
    accumulator.power.assign(kSpectrumBins, 0.0);
    return accumulator;
}

qint64 spectrumWindowStart(const SpectrumAccumulator &accumulator, int column) {
    if (accumulator.plannedColumns == 1) return 0;
    // Puts the first window at the start and the last one flush with the end: 66150 frames in 32
    // columns give 0, 2067 and so on up to 64102, which ends at 66150. Windows never overlap, so
    // one capture buffer is enough. A single column returned above, as it would divide by zero
    // here.
    return (accumulator.frames - accumulator.windowSamples) * column / (accumulator.plannedColumns - 1);
}

void captureSpectrumSample(SpectrumAccumulator &accumulator, qint64 frame, int row, float sample) {
    if (accumulator.columns >= accumulator.plannedColumns) return;
    const qint64 start = accumulator.windowStart;
    if (frame < start || frame >= start + accumulator.windowSamples) return;
    // Rows lie one after another: row 1, ten frames into the window, goes to index 2058.
    accumulator.capture[static_cast<std::size_t>(row * kSpectrumPoints + (frame - start))] = sample;
    // A window cut short by the end of the stream never gets here, so it is not counted.
    if (row == accumulator.channels - 1 && frame == start + accumulator.windowSamples - 1) {
        accumulateSpectrum(accumulator);
        ++accumulator.columns;
        accumulator.windowStart = spectrumWindowStart(accumulator, accumulator.columns);
    }
}

void fft2048(std::array<std::complex<double>, kSpectrumPoints> &values) {
    for (unsigned i = 0; i < kSpectrumPoints; ++i) {
        unsigned reversed = 0;
        for (int bit = 0; bit < kFftBits; ++bit) reversed |= ((i >> bit) & 1U) << (kFftBits - 1 - bit);
        // Swaps each pair once; without the comparison the second visit would undo the first.
        // Index 1, for example, trades places with 1024.
        if (i < reversed) std::swap(values[i], values[reversed]);
    }
    // Merges transforms of half the length in place, from pairs up to the full 2048 points. The
    // result is not scaled; the caller does that.
    for (std::size_t length = 2; length <= kSpectrumPoints; length *= 2) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(length);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (std::size_t block = 0; block < kSpectrumPoints; block += length) {
            std::complex<double> twiddle(1.0, 0.0);
            for (std::size_t j = 0; j < length / 2; ++j) {
                const std::complex<double> even = values[block + j];
                const std::complex<double> odd = values[block + j + length / 2] * twiddle;
                values[block + j] = even + odd;
                values[block + j + length / 2] = even - odd;
                twiddle *= step;
            }
        }
    }
}

void accumulateSpectrum(SpectrumAccumulator &accumulator) {
    const int n = accumulator.windowSamples;
    // Windows of one or two samples would divide by zero below, as the weights at both ends are
    // zero. No column is stored, although the caller still counts one.
    if (n < 3) return;

    std::array<double, kSpectrumPoints> window{};
    double windowSum = 0.0;
    for (int k = 0; k < n; ++k) {
        window[static_cast<std::size_t>(k)] =
            0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * k / static_cast<double>(n - 1)));
        windowSum += window[static_cast<std::size_t>(k)];
    }

    std::array<double, kSpectrumBins> power{};
    std::array<std::complex<double>, kSpectrumPoints> values;
    for (int row = 0; row < accumulator.channels; ++row) {
        const float *samples = accumulator.capture.data() + static_cast<std::ptrdiff_t>(row) * kSpectrumPoints;
        for (std::size_t k = 0; k < kSpectrumPoints; ++k) values[k] = {samples[k] * window[k], 0.0};
        fft2048(values);
        for (std::size_t bin = 0; bin < kSpectrumBins; ++bin) {
            // One-sided spectrum: every bin but DC and Nyquist carries its mirror.
            const double amplitude = (bin == 0 || bin == kSpectrumBins - 1) ? 1.0 : 2.0;
            // Dividing by the sum of the weights undoes the window's damping, so a full-scale sine
            // centred on a bin comes out near 0 dB.
            const double scale = amplitude / windowSum;
            // Averages power over the channels: a tone in only one of two reads about 3 dB lower.
            power[bin] += std::norm(values[bin]) * scale * scale / accumulator.channels;
        }
    }
    accumulator.spectrogram.push_back(bandLevels(power.data(), 1.0));
    // Linear power is summed here, so the report averages power and not decibels.
    for (std::size_t bin = 0; bin < kSpectrumBins; ++bin) accumulator.power[bin] += power[bin];
}

QVariantMap spectrumReport(const SpectrumAccumulator &accumulator) {
    // Both tests are needed, since a window too short to transform raises `columns` but stores
    // nothing.
    if (accumulator.columns == 0 || accumulator.spectrogram.empty()) return {};

    // On a tie the lower bin wins, so silence reports 0 Hz.
    int dominant = 0;
    for (int bin = 1; bin < kSpectrumBins; ++bin)
        if (accumulator.power[static_cast<std::size_t>(bin)] > accumulator.power[static_cast<std::size_t>(dominant)])
            dominant = bin;

    QVariantList spectrogram;
    spectrogram.reserve(static_cast<qsizetype>(accumulator.spectrogram.size()));
    // The QVariant wrapper keeps each column a nested list; appending the list itself would splice
    // its levels into the outer one.
    for (const SpectrumColumn &column : accumulator.spectrogram) spectrogram.append(QVariant(toVariantList(column)));

    const double rate = accumulator.sampleRate;
    QVariantMap report;
    report.insert(QStringLiteral("spectrum"),
                  toVariantList(bandLevels(accumulator.power.data(), 1.0 / accumulator.columns)));
    report.insert(QStringLiteral("spectrogram"), spectrogram);
    report.insert(QStringLiteral("columns"), accumulator.columns);
    report.insert(QStringLiteral("bands"), kSpectrumBands);
    report.insert(QStringLiteral("nyquist"), rate * 0.5);
    // The spacing of the bins, about 21.5 Hz at 44100 Hz. It stays the same for a zero-padded
    // short window.
    report.insert(QStringLiteral("resolution"), rate / kSpectrumPoints);
    report.insert(QStringLiteral("windowSamples"), accumulator.windowSamples);
    report.insert(QStringLiteral("dominantHz"), dominant * rate / kSpectrumPoints);
    return report;
}

} // namespace tonewright
