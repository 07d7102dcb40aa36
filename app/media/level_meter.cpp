#include "media/level_meter.h"

#include <QVariantMap>
#include <QtEndian>

#include <algorithm>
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

// Whether any of `count` samples is non-finite, with no branch per sample.
bool anyNonFinite(const char *data, qsizetype count) {
    quint32 marks = 0;
    for (qsizetype i = 0; i < count; ++i) marks |= nonFiniteMark(data, i);
    return marks != 0;
}

// How many samples from the front are finite. Whole blocks are tested with a
// fixed count, which the compiler turns into vector code; only the block
// holding a non-finite sample is walked one by one.
qsizetype finitePrefix(const char *data, qsizetype count) {
    qsizetype start = 0;
    for (; start + kFiniteCheckSamples <= count; start += kFiniteCheckSamples)
        if (anyNonFinite(data + start * kMeasuredSampleBytes, kFiniteCheckSamples)) break;
    while (start < count && nonFiniteMark(data, start) == 0) ++start;
    return start;
}

// One channel's running figures, kept in registers over a run of frames.
struct Running {
    double peak;
    double sum;
    double squares;

    void add(float sample) {
        const double value = sample;
        peak = std::max(peak, std::fabs(value));
        sum += value;
        squares += value * value;
    }
};

template <typename Channel>
Running runningOf(const Channel &channel) {
    return {channel.peak, channel.sum, channel.sumOfSquares};
}

template <typename Channel>
void keep(Channel &channel, const Running &running, qsizetype frames) {
    channel.peak = running.peak;
    channel.sum = running.sum;
    channel.sumOfSquares = running.squares;
    channel.count += frames;
}

// One channel, or two neighbouring ones, of `frames` interleaved frames
// `stride` samples apart. Each channel's sums take its samples in the order
// they came, so the totals are those of adding them one by one; two channels
// are two independent chains of additions, which the processor overlaps.
template <typename Channel>
void accumulateOne(Channel &channel, const char *data, qsizetype frames, qsizetype stride) {
    Running running = runningOf(channel);
    for (qsizetype frame = 0; frame < frames; ++frame) running.add(sampleAt(data, frame * stride));
    keep(channel, running, frames);
}

template <typename Channel>
void accumulatePair(Channel *channels, const char *data, qsizetype frames, qsizetype stride) {
    Running first = runningOf(channels[0]);
    Running second = runningOf(channels[1]);
    for (qsizetype frame = 0; frame < frames; ++frame) {
        first.add(sampleAt(data, frame * stride));
        second.add(sampleAt(data, frame * stride + 1));
    }
    keep(channels[0], first, frames);
    keep(channels[1], second, frames);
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
    qsizetype first = 0;
    for (; first + 2 <= width; first += 2)
        accumulatePair(&channels_[static_cast<std::size_t>(first)], data + first * kMeasuredSampleBytes, frames, width);
    if (first < width)
        accumulateOne(channels_[static_cast<std::size_t>(first)], data + first * kMeasuredSampleBytes, frames, width);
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
