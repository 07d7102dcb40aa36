// The averaged power spectrum and spectrogram of a measured range: windows
// spread evenly over the range, a 2048-point transform per window, 128 bands.
#pragma once

#include <QVariantMap>
#include <QtGlobal>

#include <array>
#include <complex>
#include <vector>

namespace tonewright {

inline constexpr int kSpectrumPoints = 2048;
inline constexpr int kSpectrumBins = kSpectrumPoints / 2 + 1; // 0 .. Nyquist
inline constexpr int kSpectrumBands = 128;
inline constexpr int kMaxSpectrumColumns = 256;
inline constexpr double kSpectrumFloorDb = -120.0;

using SpectrumColumn = std::array<double, kSpectrumBands>;

// Working state of one spectrum measurement; bounded whatever the range:
// C x 2048 capture floats, 1,025 summed bins and at most 256 columns.
struct SpectrumAccumulator {
    int channels = 1;     // C, 1..32
    int sampleRate = 0;   // R, Hz
    qint64 frames = 0;    // F: frames in the measured range
    int windowSamples = 0; // N = min(F, 2048)
    int plannedColumns = 1; // K = F / 2048, limited to 1..256
    int columns = 0;        // windows counted so far
    qint64 windowStart = 0; // first frame of the window being captured
    std::vector<float> capture;  // one row of 2048 per channel
    std::vector<double> power;   // summed power per bin
    std::vector<SpectrumColumn> spectrogram;
};

// An accumulator for the output range [startMs, endMs) at `sampleRate`.
SpectrumAccumulator makeSpectrumAccumulator(int channels, int sampleRate, qint64 startMs, qint64 endMs);

// First frame of window `column`: the windows run from the start of the
// range to its end, evenly spread.
qint64 spectrumWindowStart(const SpectrumAccumulator &accumulator, int column);

// Offers the decoded sample of `row` (channel) in `frame` (counted from 0 over
// the whole output) to the capture; the last sample of a window adds it.
void captureSpectrumSample(SpectrumAccumulator &accumulator, qint64 frame, int row, float sample);

// In-place 2048-point radix-2 transform (bit reversal, then butterflies).
void fft2048(std::array<std::complex<double>, kSpectrumPoints> &values);

// Adds the captured window: Hann-weighted transform of every row, averaged
// over the rows, one spectrogram column and the running sum. Windows under 3
// samples add nothing.
void accumulateSpectrum(SpectrumAccumulator &accumulator);

// The report of the counted windows, or an empty map when none was added.
QVariantMap spectrumReport(const SpectrumAccumulator &accumulator);

} // namespace tonewright
