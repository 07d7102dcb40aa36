/*
 * Turns decoded audio into the smoothed band levels of a spectrum display. addBuffer writes
 * clamped samples into one ring per channel; once the rings are full, bands() unrolls each ring,
 * windows and transforms it, averages the power over the channels and reduces it to levels from 0
 * to 1. The rings share one write position and one fill count, so the channels advance together.
 * These members carry no lock, so calls on one object must not overlap.
 */
#include "document/spectrum_analyzer.h"

#include <QAudioFormat>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tonewright {

static_assert(SpectrumAnalyzer::kRing == kSpectrumPoints, "the analyser's transform is fft2048");

namespace {

constexpr double kTopHz = 20000.0;
constexpr double kBottomHz = 40.0;
constexpr double kFloorAmplitude = 1e-6;
constexpr double kRise = 0.7;
constexpr double kFall = 0.3;

// Built on the first call and shared afterwards. The divisor kRing - 1 makes the window symmetric,
// with 0 at both ends, and its mean is about one half, which the scaling in bands() makes up for.
const std::array<double, SpectrumAnalyzer::kRing> &hannWindow() {
    static const std::array<double, SpectrumAnalyzer::kRing> window = [] {
        std::array<double, SpectrumAnalyzer::kRing> w{};
        for (std::size_t j = 0; j < w.size(); ++j)
            w[j] = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(j) /
                                         static_cast<double>(SpectrumAnalyzer::kRing - 1)));
        return w;
    }();
    return window;
}

// Float input can hold NaN or infinity. One such sample would spread through the whole transform,
// so it counts as silence.
float normalised(float value) { return std::isfinite(value) ? std::clamp(value, -1.0F, 1.0F) : 0.0F; }

// Sample `index` of an interleaved buffer, as -1 to 1; unaligned reads are
// fine because every read goes through memcpy.
template <typename Sample>
Sample read(const unsigned char *bytes, qsizetype index) {
    Sample value;
    std::memcpy(&value, bytes + index * static_cast<qsizetype>(sizeof(Sample)), sizeof(Sample));
    return value;
}

// UInt8 has its zero at 128, so 0 gives -1 and 255 gives about 0.992. Int32 is divided as a double
// because a float cannot hold 32 bits of precision.
float sampleAt(QAudioFormat::SampleFormat format, const unsigned char *bytes, qsizetype index) {
    switch (format) {
    case QAudioFormat::UInt8: return (static_cast<float>(bytes[index]) - 128.0F) / 128.0F;
    case QAudioFormat::Int16: return static_cast<float>(read<qint16>(bytes, index)) / 32768.0F;
    case QAudioFormat::Int32: return static_cast<float>(static_cast<double>(read<qint32>(bytes, index)) / 2147483648.0);
    case QAudioFormat::Float: return read<float>(bytes, index);
    default: return 0.0F;
    }
}

} // namespace

// The band edges lie at equal ratios between bottom and top. At 48,000 Hz the range is 40 to
// 20,000 Hz, a ratio of 500: band 0 gets bin 2 alone and band 23 gets bins 659 to 853.
SpectrumAnalyzer::BinRange SpectrumAnalyzer::bandBins(int rate, int band) {
    const double top = std::min(rate / 2.0, kTopHz);
    const double bottom = std::min(top / 2.0, kBottomHz);
    const double ratio = top / bottom;
    const auto edge = [&](int step) {
        return std::ceil(std::pow(ratio, step / static_cast<double>(kBands)) * bottom * kRing / rate);
    };
    BinRange range;
    range.first = static_cast<int>(std::clamp(edge(band), 1.0, static_cast<double>(kTopBin)));
    // The lowest bands can be narrower than one bin. At 48,000 Hz bands 1 and 2 both start at bin
    // 3, and the maximum keeps each at that one bin instead of an empty range.
    range.last = std::max(static_cast<int>(std::min(edge(band + 1) - 1.0, static_cast<double>(kTopBin))), range.first);
    return range;
}

bool SpectrumAnalyzer::addBuffer(const QAudioBuffer &buffer) {
    if (!buffer.isValid()) return false;
    const QAudioFormat format = buffer.format();
    const qsizetype frames = buffer.frameCount();
    const int bufferChannels = format.channelCount();
    const int rate = format.sampleRate();
    const QAudioFormat::SampleFormat sampleFormat = format.sampleFormat();
    if (frames <= 0 || bufferChannels <= 0 || rate <= 0 || sampleFormat == QAudioFormat::Unknown) return false;

    const int analysed = std::min(bufferChannels, kMaxChannels);
    // Samples of another rate or channel layout cannot share a transform with the new ones, so
    // filling starts again from nothing.
    if (analysed != channels || rate != sampleRate) {
        filled = 0;
        writePos = 0;
        levels.fill(0.0);
        channels = analysed;
        sampleRate = rate;
    }

    const auto *bytes = buffer.constData<unsigned char>();
    const qsizetype firstFrame = frames > kRing ? frames - kRing : 0;
    for (qsizetype frame = firstFrame; frame < frames; ++frame) {
        // The stride uses the buffer's own channel count, even when fewer channels are stored;
        // otherwise a buffer with more than 8 would be read out of step.
        const qsizetype base = frame * bufferChannels;
        for (int c = 0; c < channels; ++c)
            samples[static_cast<std::size_t>(c * kRing + writePos)] = normalised(sampleAt(sampleFormat, bytes, base + c));
        // Once the ring is full, the advanced position points at the oldest sample, which is where
        // bands() starts reading.
        writePos = (writePos + 1) % kRing;
        filled = std::min(filled + 1, kRing);
    }
    return filled == kRing;
}

std::array<double, SpectrumAnalyzer::kBands> SpectrumAnalyzer::bands() {
    if (filled < kRing || sampleRate < 1) return {};

    const std::array<double, kRing> &window = hannWindow();
    power.fill(0.0);
    for (int c = 0; c < channels; ++c) {
        // Oldest first: the ring from writePos to its end, then from its start.
        const float *ring = samples.data() + static_cast<std::ptrdiff_t>(c) * kRing;
        const int tail = kRing - writePos;
        for (int j = 0; j < tail; ++j)
            transform[static_cast<std::size_t>(j)] = {ring[writePos + j] * window[static_cast<std::size_t>(j)], 0.0};
        for (int j = tail; j < kRing; ++j)
            transform[static_cast<std::size_t>(j)] = {ring[j - tail] * window[static_cast<std::size_t>(j)], 0.0};
        fft2048(transform);
        // Bin 0, the constant offset, is left out. Dividing by the channel count gives the mean
        // power.
        for (std::size_t bin = 1; bin <= kTopBin; ++bin) power[bin] += std::norm(transform[bin]) / channels;
    }

    for (int band = 0; band < kBands; ++band) {
        const BinRange range = bandBins(sampleRate, band);
        double peak = 0.0;
        for (int bin = range.first; bin <= range.last; ++bin) peak = std::max(peak, power[static_cast<std::size_t>(bin)]);
        // A full-scale sine through this window peaks at a magnitude of about kRing / 4, so the
        // factor brings it back to about 1.
        const double amplitude = std::sqrt(peak) * 4.0 / kRing;
        // Maps -60 dB to 0 and 0 dB to 1: an amplitude of 0.1 is -20 dB and gives 0.667. The floor
        // test also keeps zero away from the logarithm.
        const double level =
            amplitude <= kFloorAmplitude ? 0.0 : std::clamp((20.0 * std::log10(amplitude) + 60.0) / 60.0, 0.0, 1.0);
        double &stored = levels[static_cast<std::size_t>(band)];
        // Levels rise faster than they fall. From 0 towards 1 the steps give 0.7 and 0.91; a drop
        // to silence then gives 0.637. The smoothing is per call, so its speed follows how often
        // bands() runs.
        stored += (level > stored ? kRise : kFall) * (level - stored);
    }
    return levels;
}

// With the rate and channel count at 0, the next usable buffer is bound to differ and takes the
// restart branch of addBuffer.
void SpectrumAnalyzer::reset() {
    // The rings need no clearing: nothing is read from them before they are
    // filled again.
    levels.fill(0.0);
    filled = 0;
    writePos = 0;
    channels = 0;
    sampleRate = 0;
}

} // namespace tonewright
