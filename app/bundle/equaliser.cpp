/*
 * Filters interleaved float audio through peaking bands whose settings can change while the sound
 * runs. EqBank::configure turns gains into coefficient targets on each EqBand and lists the bands
 * that have work; EqBank::process splits samples into per-channel blocks, sends them through the
 * listed bands in ascending order and drops bands that fell idle. EqAutomation sits on top and
 * cuts its input at the frames where points fall due, so that configure runs between two process
 * calls. Filter history and ramps live in the bands, so audio must arrive in playing order.
 */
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

// Computes the new target, then decides how current gets there. Outside a ramp current equals
// target, and the run loops depend on that.
void EqBand::configure(double sampleRate, double frequency, double gainDb, quint32 rampSamples) {
    const EqCoefficients oldTarget = target;
    const bool wasBypassed = bypass;
    const double rate = usableRate(sampleRate);
    // The cap keeps the centre below half the sample rate: at 22,050 Hz the 16,000 Hz band moves
    // to 9,922.5 Hz.
    const double f = std::max(std::min(frequency, 0.45 * rate), 20.0);
    const double gain = std::isfinite(gainDb) ? std::clamp(gainDb, -kMaxEqGainDb, kMaxEqGainDb) : 0.0;

    // The default coefficients pass the input through, so a band being switched off ramps towards
    // a plain copy instead of cutting out.
    target = EqCoefficients{};
    bypass = std::abs(gain) < kFlatGainDb;
    if (!bypass) {
        // Dividing by 40, not 20, gives the square root of the gain, since the centre frequency is
        // scaled by A squared: 12 dB gives A of about 1.995 and a factor of about 3.98. Negative
        // gains give the reciprocal.
        const double A = std::pow(10.0, gain / 40.0);
        const double w0 = 2.0 * std::numbers::pi * f / rate;
        const double alpha = std::sin(w0) / (2.0 * kEqQ);
        // Dividing the other coefficients by a0 here saves a division per sample later.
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
        // The last ramp sample copies the target instead of adding a step, so rounding errors from
        // the additions do not remain. A ramp of 480 adds 479 steps and then lands exactly.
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
    // A bypassed band still filters while its ramp runs; only afterwards does it pass samples
    // through, with its history cleared for the next time it is switched on.
    if (bypass && rampRemaining == 0) {
        x1 = x2 = y1 = y2 = 0.0;
        return x;
    }
    const double y = current.b0 * x + current.b1 * x1 + current.b2 * x2 - current.a1 * y1 - current.a2 * y2;
    if (std::isfinite(y)) {
        // The history keeps the unlimited y; only the returned sample is limited, so clipping does
        // not feed back into the filter.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return limitUnit(y);
    }
    // A runaway result would otherwise stay in the feedback terms. One silent sample and an empty
    // history let the filter start again at its final settings.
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
    // Repeated settings must not get further: nothing has changed, and ramps already under way
    // carry on.
    if (!rebuild && wanted == gains_) return;

    sampleRate_ = rate;
    channels_.resize(count);
    // 10 ms is 441 samples at 44,100 Hz and 480 at 48,000 Hz. The lower limit of 1 matters for
    // very low rates, where 0 would mean a jump.
    const quint32 ramp =
        rebuild ? 0u : static_cast<quint32>(std::clamp(std::floor(rate * 0.01), 1.0, 48000.0));
    for (Channel &channel : channels_) {
        for (std::size_t i = 0; i < kEqBandCount; ++i) {
            // Compares with the old gains, so gains_ may be replaced only after this loop.
            // Skipping an unchanged band also leaves its running ramp and history alone.
            if (!rebuild && wanted[i] == gains_[i]) continue;
            EqBand &band = channel.bands[i];
            band.configure(rate, kEqFrequencies[i], wanted[i], ramp);
            // resize keeps the bands of channels that already existed, and EqBand::configure does
            // not clear history in every case, so a rebuild wipes it here.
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

// A band ramping towards bypass is not idle yet, so it stays listed until dropIdleBands sees its
// ramp finished.
void EqBank::rebuildActiveList(Channel &channel) {
    channel.activeCount = 0;
    for (int i = 0; i < kEqBandCount; ++i)
        if (!channel.bands[static_cast<std::size_t>(i)].idle())
            channel.active[static_cast<std::size_t>(channel.activeCount++)] = i;
}

void EqBank::updateActive() {
    active_ = std::any_of(channels_.cbegin(), channels_.cend(), [](const Channel &c) { return c.activeCount > 0; });
}

void EqBand::processRun(double *x, qsizetype n) {
    qsizetype i = 0;
    // Ramping samples go one at a time because the coefficients change with each; the rest of the
    // run can use fixed ones held in locals.
    for (; i < n && rampRemaining > 0; ++i) x[i] = process(x[i]);
    if (i == n) return;
    if (bypass) { // idle: clean samples pass unchanged
        x1 = x2 = y1 = y2 = 0.0;
        return;
    }
    const EqCoefficients c = current;
    double h1 = x1, h2 = x2, g1 = y1, g2 = y2;
    for (; i < n; ++i) {
        const double in = x[i];
        const double y = c.b0 * in + c.b1 * h1 + c.b2 * h2 - c.a1 * g1 - c.a2 * g2;
        if (std::isfinite(y)) [[likely]] {
            h2 = h1;
            h1 = in;
            g2 = g1;
            g1 = y;
            x[i] = limitUnit(y);
        } else {
            // No ramp is left at this point, so current already equals target and the local copy c
            // stays valid for the remaining samples.
            current = target;
            h1 = h2 = g1 = g2 = 0.0;
            x[i] = 0.0;
        }
    }
    x1 = h1;
    x2 = h2;
    y1 = g1;
    y2 = g2;
}

namespace {

// Two steady bands over two runs at once: the two recursions are independent,
// so the processor overlaps them. Each is exactly EqBand::processRun.
void processSteadyPair(EqBand &l, EqBand &r, double *xl, double *xr, qsizetype n) {
    const EqCoefficients cl = l.current, cr = r.current;
    double lh1 = l.x1, lh2 = l.x2, lg1 = l.y1, lg2 = l.y2;
    double rh1 = r.x1, rh2 = r.x2, rg1 = r.y1, rg2 = r.y2;
    for (qsizetype i = 0; i < n; ++i) {
        const double inl = xl[i], inr = xr[i];
        const double yl = cl.b0 * inl + cl.b1 * lh1 + cl.b2 * lh2 - cl.a1 * lg1 - cl.a2 * lg2;
        const double yr = cr.b0 * inr + cr.b1 * rh1 + cr.b2 * rh2 - cr.a1 * rg1 - cr.a2 * rg2;
        // Tested before either output is written and before the histories shift, so both bands can
        // redo sample i from the state they had just before it.
        if (!std::isfinite(yl) || !std::isfinite(yr)) [[unlikely]] {
            // Hand the rest to the one-band path, which recovers exactly.
            l.x1 = lh1, l.x2 = lh2, l.y1 = lg1, l.y2 = lg2;
            r.x1 = rh1, r.x2 = rh2, r.y1 = rg1, r.y2 = rg2;
            l.processRun(xl + i, n - i);
            r.processRun(xr + i, n - i);
            return;
        }
        lh2 = lh1;
        lh1 = inl;
        lg2 = lg1;
        lg1 = yl;
        xl[i] = limitUnit(yl);
        rh2 = rh1;
        rh1 = inr;
        rg2 = rg1;
        rg1 = yr;
        xr[i] = limitUnit(yr);
    }
    l.x1 = lh1, l.x2 = lh2, l.y1 = lg1, l.y2 = lg2;
    r.x1 = rh1, r.x2 = rh2, r.y1 = rg1, r.y2 = rg2;
}

bool steady(const EqBand &band) { return band.rampRemaining == 0 && !band.bypass; }

} // namespace

// A band that went idle within the run passed the rest of it through
// unchanged, exactly as if it had left the list at that sample.
void EqBank::dropIdleBands(Channel &channel) {
    int kept = 0;
    for (int k = 0; k < channel.activeCount; ++k) {
        const int index = channel.active[static_cast<std::size_t>(k)];
        if (!channel.bands[static_cast<std::size_t>(index)].idle()) channel.active[static_cast<std::size_t>(kept++)] = index;
    }
    if (kept == channel.activeCount) return;
    channel.activeCount = kept;
    if (kept == 0) updateActive();
}

void EqBank::runBands(Channel &channel, double *x, qsizetype n) {
    for (int k = 0; k < channel.activeCount; ++k)
        channel.bands[static_cast<std::size_t>(channel.active[static_cast<std::size_t>(k)])].processRun(x, n);
    dropIdleBands(channel);
}

// Both channels must list the same bands, as the caller checks. The lists are shortened only after
// the loop, so one index serves both sides throughout.
void EqBank::runBandPairs(Channel &left, Channel &right, double *xl, double *xr, qsizetype n) {
    for (int k = 0; k < left.activeCount; ++k) {
        const auto index = static_cast<std::size_t>(left.active[static_cast<std::size_t>(k)]);
        EqBand &l = left.bands[index];
        EqBand &r = right.bands[index];
        if (steady(l) && steady(r)) {
            processSteadyPair(l, r, xl, xr, n);
        } else {
            l.processRun(xl, n);
            r.processRun(xr, n);
        }
    }
    dropIdleBands(left);
    dropIdleBands(right);
}

// count is in samples, not frames. Samples after the last whole frame are left as they are: 5
// stereo samples make 2 frames and the fifth is not touched.
void EqBank::process(float *samples, qsizetype count, int channels) {
    if (samples == nullptr || count <= 0) return;
    const qsizetype bankChannels = std::max<qsizetype>(channels_.size(), 1);
    const qsizetype ch = std::min<qsizetype>(bankChannels, channels <= 0 ? 1 : channels);
    const qsizetype frames = count / ch;
    // Even with no band working, samples are still limited and non-finite ones silenced, so the
    // output range does not depend on the settings. A bank not yet configured also ends here.
    if (!active_) {
        for (qsizetype i = 0; i < frames * ch; ++i) samples[i] = static_cast<float>(cleanSample(samples[i]));
        return;
    }
    // Band by band over blocks of frames: each band's output depends only on
    // its own input and state, so this equals the frame-by-frame order.
    constexpr qsizetype kBlock = 256;
    // Each channel gets its own stretch of 256 doubles, so the next channel's samples start at xl
    // + kBlock. 600 frames go through as blocks of 256, 256 and 88.
    scratch_.resize(static_cast<std::size_t>(ch * kBlock));
    for (qsizetype start = 0; start < frames; start += kBlock) {
        const qsizetype n = std::min(kBlock, frames - start);
        float *block = samples + start * ch;
        for (qsizetype c = 0; c < ch; ++c) {
            double *x = scratch_.data() + c * kBlock;
            for (qsizetype i = 0; i < n; ++i) x[i] = cleanSample(block[i * ch + c]);
        }
        // Checked for each block, because the last ramp may have ended in the block before and
        // left no band working.
        if (active_) {
            qsizetype c = 0;
            while (c < ch) {
                Channel &left = channels_[c];
                double *xl = scratch_.data() + c * kBlock;
                if (c + 1 < ch) {
                    Channel &right = channels_[c + 1];
                    // Neighbouring channels run together only when their lists match. Otherwise
                    // the left one runs alone and its neighbour becomes the left of the next try.
                    if (left.activeCount == right.activeCount &&
                        std::equal(left.active.begin(), left.active.begin() + left.activeCount, right.active.begin())) {
                        runBandPairs(left, right, xl, xl + kBlock, n);
                        c += 2;
                        continue;
                    }
                }
                runBands(left, xl, n);
                ++c;
            }
        }
        for (qsizetype c = 0; c < ch; ++c) {
            const double *x = scratch_.data() + c * kBlock;
            for (qsizetype i = 0; i < n; ++i) block[i * ch + c] = static_cast<float>(limitUnit(x[i]));
        }
    }
}

// channel must be below channelCount(); a bad band index throws std::out_of_range.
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

// Configuring the bank flat up front means a later point is a change of gains, not a rebuild, so
// even a point at 0 ms fades in over 480 frames.
EqAutomation::EqAutomation(const QList<EqPoint> &points) : points_(points) {
    bank_.configure(kEqAutomationRate, 2, QList<double>(kEqBandCount, 0.0));
}

// The position and the next point persist between calls, so points take hold at the same frame
// however the track is cut into buffers.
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
            // Due points were consumed above, so this is at least 1 and the loop moves on. A point
            // at 10 ms falls on frame 480: a first buffer of 1,024 frames runs as 480 and then
            // 544.
            const qint64 due = points_.at(nextPoint_).timeMs * kFramesPerMs - frame_;
            run = static_cast<qsizetype>(std::min<qint64>(run, due));
        }
        bank_.process(samples + done * 2, run * 2, 2);
        done += run;
        frame_ += run;
    }
}

} // namespace tonewright
