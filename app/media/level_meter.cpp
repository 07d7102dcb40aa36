#include "media/level_meter.h"

#include <QVariantMap>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>

namespace tonewright {

namespace {

// Samples tested for finiteness together, before any of them is counted.
constexpr qsizetype kFiniteCheckSamples = 256;
constexpr quint32 kExponentBits = 0x7f80'0000U;
constexpr quint32 kExponentCarry = 0x0080'0000U;

float sampleAt(const char *data, qsizetype index) {
    return qFromLittleEndian<float>(data + index * kMeasuredSampleBytes);
}

// NaN and the infinities are the floats whose exponent bits are all set:
// adding one to that exponent carries into the sign bit, and only then.
quint32 nonFiniteMark(const char *data, qsizetype index) {
    return ((qFromLittleEndian<quint32>(data + index * kMeasuredSampleBytes) & kExponentBits) + kExponentCarry) &
           0x8000'0000U;
}

// How many samples from the front are finite. A block is tested with no
// branch per sample; only a block holding a non-finite one is walked.
qsizetype finitePrefix(const char *data, qsizetype count) {
    for (qsizetype start = 0; start < count; start += kFiniteCheckSamples) {
        const qsizetype end = std::min(count, start + kFiniteCheckSamples);
        quint32 marks = 0;
        for (qsizetype i = start; i < end; ++i) marks |= nonFiniteMark(data, i);
        if (marks == 0) continue;
        qsizetype finite = start;
        while (nonFiniteMark(data, finite) == 0) ++finite;
        return finite;
    }
    return count;
}

// `Width` neighbouring channels of `frames` interleaved frames, `stride`
// samples apart, summed in registers. Each channel's sums take its samples in
// the order they came, so the totals are those of adding them one by one.
template <std::size_t Width, typename Channel>
void accumulateChannels(Channel *channels, const char *data, qsizetype frames, qsizetype stride) {
    std::array<double, Width> peak{};
    std::array<double, Width> sum{};
    std::array<double, Width> squares{};
    for (std::size_t c = 0; c < Width; ++c) {
        peak[c] = channels[c].peak;
        sum[c] = channels[c].sum;
        squares[c] = channels[c].sumOfSquares;
    }
    for (qsizetype frame = 0; frame < frames; ++frame) {
        for (std::size_t c = 0; c < Width; ++c) {
            const double value = sampleAt(data, frame * stride + static_cast<qsizetype>(c));
            peak[c] = std::max(peak[c], std::fabs(value));
            sum[c] += value;
            squares[c] += value * value;
        }
    }
    for (std::size_t c = 0; c < Width; ++c) {
        channels[c].peak = peak[c];
        channels[c].sum = sum[c];
        channels[c].sumOfSquares = squares[c];
        channels[c].count += frames;
    }
}

} // namespace

LevelMeter::LevelMeter(int channels, int firstChannel, std::optional<SpectrumAccumulator> spectrum)
    : channels_(static_cast<std::size_t>(std::max(channels, 1))), firstChannel_(firstChannel),
      spectrum_(std::move(spectrum)) {}

bool LevelMeter::addSample(float sample) {
    if (!std::isfinite(sample)) return false;
    if (spectrum_) captureSpectrumSample(*spectrum_, frame_, static_cast<int>(nextChannel_), sample);
    const double value = sample;
    const double magnitude = std::fabs(value);
    Channel &channel = channels_[nextChannel_];
    channel.peak = std::max(channel.peak, magnitude);
    channel.sum += value;
    channel.sumOfSquares += value * value;
    ++channel.count;
    peak_ = std::max(peak_, magnitude);
    ++samples_;
    if (++nextChannel_ == channels_.size()) {
        nextChannel_ = 0;
        ++frame_;
    }
    return true;
}

bool LevelMeter::consume(QByteArray &pending) {
    const qsizetype whole = pending.size() / kMeasuredSampleBytes;
    const qsizetype finite = finitePrefix(pending.constData(), whole);
    addFiniteSamples(pending.constData(), finite);
    pending.remove(0, finite * kMeasuredSampleBytes);
    return finite == whole;
}

void LevelMeter::addFiniteSamples(const char *data, qsizetype count) {
    qsizetype index = 0;
    // The spectrum takes each sample with its frame number: it keeps the
    // one-by-one path.
    if (spectrum_) {
        for (; index < count; ++index) addSample(sampleAt(data, index));
        return;
    }
    for (; index < count && nextChannel_ != 0; ++index) addSample(sampleAt(data, index));
    const auto width = static_cast<qsizetype>(channels_.size());
    const qsizetype frames = (count - index) / width;
    addWholeFrames(data + index * kMeasuredSampleBytes, frames);
    index += frames * width;
    for (; index < count; ++index) addSample(sampleAt(data, index));
}

void LevelMeter::addWholeFrames(const char *data, qsizetype frames) {
    const auto width = static_cast<qsizetype>(channels_.size());
    // Channels go in pairs: two channels' sums are two independent chains of
    // additions, which the processor overlaps.
    qsizetype first = 0;
    for (; first + 2 <= width; first += 2)
        accumulateChannels<2>(&channels_[static_cast<std::size_t>(first)], data + first * kMeasuredSampleBytes, frames,
                              width);
    if (first < width)
        accumulateChannels<1>(&channels_[static_cast<std::size_t>(first)], data + first * kMeasuredSampleBytes, frames,
                              width);
    // Every earlier sample is already in peak_, so the channels' peaks bring
    // in exactly the new ones.
    for (const Channel &channel : channels_) peak_ = std::max(peak_, channel.peak);
    samples_ += frames * width;
    frame_ += frames;
}

QVariantList LevelMeter::channelReport() const {
    QVariantList report;
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        const Channel &channel = channels_[i];
        const double count = channel.count > 0 ? static_cast<double>(channel.count) : 1.0;
        QVariantMap map;
        map.insert(QStringLiteral("channel"), firstChannel_ + static_cast<int>(i) + 1);
        map.insert(QStringLiteral("peak"), channel.peak);
        map.insert(QStringLiteral("rms"), std::sqrt(channel.sumOfSquares / count));
        map.insert(QStringLiteral("dc"), channel.sum / count);
        map.insert(QStringLiteral("samples"), channel.count);
        report.append(map);
    }
    return report;
}

QVariantMap LevelMeter::spectrumReport() const {
    return spectrum_ ? tonewright::spectrumReport(*spectrum_) : QVariantMap{};
}

} // namespace tonewright
