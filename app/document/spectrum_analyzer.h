// The live spectrum's analyser: rings of the newest decoded samples per
// channel and the smoothed levels of 24 logarithmic bands. Fixed storage;
// nothing is allocated per buffer or per analysis.
#pragma once

#include "media/frequency_analysis.h"

#include <QAudioBuffer>

#include <array>
#include <complex>
#include <cstdint>

namespace tonewright {

class SpectrumAnalyzer {
public:
    static constexpr int kRing = 2048;
    static constexpr int kMaxChannels = 8;
    static constexpr int kBands = 24;
    static constexpr int kTopBin = kRing / 2;

    // The bins a band covers at a sample rate, first to last inclusive.
    struct BinRange {
        int first = 0;
        int last = 0;
    };
    static BinRange bandBins(int sampleRate, int band);

    // Adds one decoded buffer (its newest 2,048 frames, at most 8 channels);
    // true once the rings hold 2,048 frames. A buffer that cannot be
    // analysed gives false and changes nothing.
    bool addBuffer(const QAudioBuffer &buffer);
    // One analysis step: the 24 smoothed levels, 0 to 1; 24 zeros (levels
    // kept) until 2,048 frames have arrived.
    std::array<double, kBands> bands();
    void reset();

private:
    std::array<float, kRing * kMaxChannels> samples{};
    std::array<double, kBands> levels{};
    std::int32_t filled = 0;
    std::int32_t writePos = 0;
    std::int32_t channels = 0;
    std::int32_t sampleRate = 0;
    // Working storage of bands(), kept here so an analysis allocates nothing.
    std::array<std::complex<double>, kRing> transform{};
    std::array<double, kTopBin + 1> power{};
};

} // namespace tonewright
