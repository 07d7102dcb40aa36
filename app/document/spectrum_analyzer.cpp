#include "document/spectrum_analyzer.h"

namespace tonewright {

bool SpectrumAnalyzer::addBuffer(const QAudioBuffer &buffer) {
    (void)buffer;
    return false;
}

std::array<double, SpectrumAnalyzer::kBands> SpectrumAnalyzer::bands() { return levels; }

void SpectrumAnalyzer::reset() {
    samples.fill(0.0f);
    levels.fill(0.0);
    filled = 0;
    writePos = 0;
    channels = 0;
    sampleRate = 0;
}

} // namespace tonewright
