#include "bundle/equaliser.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tonewright {

namespace {

double limitUnit(double x) { return std::clamp(x, -1.0, 1.0); }

// Non-finite samples become silence; everything else stays within full scale.
double cleanSample(double x) { return std::isfinite(x) ? limitUnit(x) : 0.0; }

double usableRate(double rate) { return std::isfinite(rate) && rate > 0.0 ? rate : kDefaultEqRate; }

} // namespace

void EqBand::configure(double sampleRate, double frequency, double gainDb, quint32 rampSamples) {
    const EqCoefficients oldTarget = target;
    const bool wasBypassed = bypass;
    const double rate = usableRate(sampleRate);
    const double f = std::max(std::min(frequency, 0.45 * rate), 20.0);
    const double gain = std::isfinite(gainDb) ? std::clamp(gainDb, -kMaxEqGainDb, kMaxEqGainDb) : 0.0;

    target = EqCoefficients{};
    bypass = std::abs(gain) < kFlatGainDb;
    if (!bypass) {
        const double A = std::pow(10.0, gain / 40.0);
        const double w0 = 2.0 * std::numbers::pi * f / rate;
        const double alpha = std::sin(w0) / (2.0 * kEqQ);
        const double a0 = 1.0 + alpha / A;
        target.b0 = (1.0 + alpha * A) / a0;
        target.b1 = -2.0 * std::cos(w0) / a0;
        target.b2 = (1.0 - alpha * A) / a0;
        target.a1 = -2.0 * std::cos(w0) / a0;
        target.a2 = (1.0 - alpha / A) / a0;
    }

    if (current == target) {
        rampRemaining = 0;
        step = EqCoefficients{0.0, 0.0, 0.0, 0.0, 0.0};
    } else if (rampSamples == 0) {
        rampRemaining = 0;
        current = target;
        step = EqCoefficients{0.0, 0.0, 0.0, 0.0, 0.0};
    } else {
        rampRemaining = rampSamples;
        const double n = static_cast<double>(rampSamples);
        step = EqCoefficients{(target.b0 - current.b0) / n, (target.b1 - current.b1) / n, (target.b2 - current.b2) / n,
                              (target.a1 - current.a1) / n, (target.a2 - current.a2) / n};
    }
    // A working filter that changes shape starts from silence rather than
    // from a history that belongs to other coefficients.
    if (!wasBypassed && !bypass && !(oldTarget == target)) x1 = x2 = y1 = y2 = 0.0;
}

double EqBand::process(double x) {
    x = cleanSample(x);
    if (rampRemaining > 0) {
        --rampRemaining;
        if (rampRemaining == 0) {
            current = target;
        } else {
            current.b0 += step.b0;
            current.b1 += step.b1;
            current.b2 += step.b2;
            current.a1 += step.a1;
            current.a2 += step.a2;
        }
    }
    if (bypass && rampRemaining == 0) {
        x1 = x2 = y1 = y2 = 0.0;
        return x;
    }
    const double y = current.b0 * x + current.b1 * x1 + current.b2 * x2 - current.a1 * y1 - current.a2 * y2;
    if (std::isfinite(y)) {
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return limitUnit(y);
    }
    current = target;
    x1 = x2 = y1 = y2 = 0.0;
    rampRemaining = 0;
    return 0.0;
}

void EqBank::configure(double rate, int channels, const QList<double> &gains) {
    const int count = std::clamp(channels, 1, kMaxEqChannels);
    rate = usableRate(rate);
    const bool rebuild = !configured_ || count != channels_.size() || rate != sampleRate_;

    std::array<double, kEqBandCount> wanted{};
    for (int i = 0; i < kEqBandCount; ++i) {
        const double g = i < gains.size() ? gains.at(i) : 0.0;
        wanted[static_cast<std::size_t>(i)] = std::isfinite(g) ? std::clamp(g, -kMaxEqGainDb, kMaxEqGainDb) : 0.0;
    }
    if (!rebuild && wanted == gains_) return;

    sampleRate_ = rate;
    channels_.resize(count);
    const quint32 ramp =
        rebuild ? 0u : static_cast<quint32>(std::clamp(std::floor(rate * 0.01), 1.0, 48000.0));
    for (Channel &channel : channels_) {
        for (std::size_t i = 0; i < kEqBandCount; ++i) {
            if (!rebuild && wanted[i] == gains_[i]) continue;
            EqBand &band = channel.bands[i];
            band.configure(rate, kEqFrequencies[i], wanted[i], ramp);
            if (rebuild) {
                band.current = band.target;
                band.step = EqCoefficients{0.0, 0.0, 0.0, 0.0, 0.0};
                band.rampRemaining = 0;
                band.x1 = band.x2 = band.y1 = band.y2 = 0.0;
            }
        }
        rebuildActiveList(channel);
    }
    updateActive();
    gains_ = wanted;
    configured_ = true;
}

void EqBank::rebuildActiveList(Channel &channel) {
    channel.activeCount = 0;
    for (int i = 0; i < kEqBandCount; ++i)
        if (!channel.bands[static_cast<std::size_t>(i)].idle())
            channel.active[static_cast<std::size_t>(channel.activeCount++)] = i;
}

void EqBank::updateActive() {
    active_ = std::any_of(channels_.cbegin(), channels_.cend(), [](const Channel &c) { return c.activeCount > 0; });
}

void EqBank::process(float *samples, qsizetype count, int channels) {
    if (samples == nullptr || count <= 0) return;
    const qsizetype bankChannels = std::max<qsizetype>(channels_.size(), 1);
    const qsizetype ch = std::min<qsizetype>(bankChannels, channels <= 0 ? 1 : channels);
    const qsizetype frames = count / ch;
    const qsizetype used = frames * ch;
    if (!active_) {
        for (qsizetype i = 0; i < used; ++i) samples[i] = static_cast<float>(cleanSample(samples[i]));
        return;
    }
    for (qsizetype f = 0; f < frames; ++f) {
        float *frame = samples + f * ch;
        for (qsizetype c = 0; c < ch; ++c) {
            double x = cleanSample(frame[c]);
            if (active_) {
                Channel &channel = channels_[std::min(c, channels_.size() - 1)];
                int kept = 0;
                for (int k = 0; k < channel.activeCount; ++k) {
                    const int index = channel.active[static_cast<std::size_t>(k)];
                    EqBand &band = channel.bands[static_cast<std::size_t>(index)];
                    x = band.process(x);
                    if (!band.idle()) channel.active[static_cast<std::size_t>(kept++)] = index;
                }
                if (kept != channel.activeCount) {
                    channel.activeCount = kept;
                    if (kept == 0) updateActive();
                }
            }
            frame[c] = static_cast<float>(limitUnit(x));
        }
    }
}

const EqBand &EqBank::band(int channel, int index) const {
    return channels_.at(channel).bands.at(static_cast<std::size_t>(index));
}

QList<int> EqBank::activeBands(int channel) const {
    QList<int> list;
    if (channel < 0 || channel >= channels_.size()) return list;
    const Channel &c = channels_.at(channel);
    for (int k = 0; k < c.activeCount; ++k) list.append(c.active[static_cast<std::size_t>(k)]);
    return list;
}

EqAutomation::EqAutomation(const QList<EqPoint> &points) : points_(points) {
    bank_.configure(kEqAutomationRate, 2, QList<double>(kEqBandCount, 0.0));
}

void EqAutomation::process(float *samples, qsizetype frames) {
    constexpr qint64 kFramesPerMs = 48;
    qsizetype done = 0;
    while (done < frames) {
        // Every point due at or before this frame, in list order.
        while (nextPoint_ < points_.size() && points_.at(nextPoint_).timeMs * kFramesPerMs <= frame_) {
            bank_.configure(kEqAutomationRate, 2, points_.at(nextPoint_).gainsDb);
            ++nextPoint_;
        }
        qsizetype run = frames - done;
        if (nextPoint_ < points_.size()) {
            const qint64 due = points_.at(nextPoint_).timeMs * kFramesPerMs - frame_;
            run = static_cast<qsizetype>(std::min<qint64>(run, due));
        }
        bank_.process(samples + done * 2, run * 2, 2);
        done += run;
        frame_ += run;
    }
}

} // namespace tonewright
