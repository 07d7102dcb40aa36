// The live spectrum's analyser: rings of the newest decoded samples per
// channel and the smoothed levels of 24 logarithmic bands. Fixed storage;
// nothing is allocated per buffer.
#pragma once

#include <QAudioBuffer>

#include <array>
#include <cstdint>

namespace tonewright {

class SpectrumAnalyzer {
public:
    static constexpr int kRing = 2048;
    static constexpr int kMaxChannels = 8;
    static constexpr int kBands = 24;

    // Adds one decoded buffer; false when nothing of it could be used.
    bool addBuffer(const QAudioBuffer &buffer);
    // The 24 smoothed levels, 0 to 1, after one more analysis step.
    std::array<double, kBands> bands();
    void reset();

private:
    std::array<float, kRing * kMaxChannels> samples{};
    std::array<double, kBands> levels{};
    std::int32_t filled = 0;
    std::int32_t writePos = 0;
    std::int32_t channels = 0;
    std::int32_t sampleRate = 0;
};

} // namespace tonewright
