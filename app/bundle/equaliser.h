// The 15-band peaking equaliser of bundle tracks (the audio-EQ cookbook's
// peaking filter, Q 1.2) and the automation step that applies EQ points
// sample-accurately while a track is rendered.
#pragma once

#include "bundle/recording_bundle.h"

#include <QList>
#include <QtGlobal>

#include <array>
#include <vector>

namespace tonewright {

inline constexpr std::array<double, kEqBandCount> kEqFrequencies{
    31.5, 50, 80, 125, 200, 315, 500, 800, 1250, 2000, 3150, 5000, 8000, 12500, 16000};
inline constexpr double kDefaultEqRate = 44100.0;
inline constexpr int kMaxEqChannels = 16;
inline constexpr double kFlatGainDb = 0.01; // below this a band is bypassed
inline constexpr double kEqQ = 1.2;
inline constexpr double kEqAutomationRate = 48000.0;

struct EqCoefficients {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    bool operator==(const EqCoefficients &) const = default;
};

// One peaking filter (direct form I) whose coefficients ramp linearly.
struct EqBand {
    EqCoefficients current;
    EqCoefficients target;
    EqCoefficients step{0.0, 0.0, 0.0, 0.0, 0.0};
    quint32 rampRemaining = 0;
    bool bypass = true;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    // A new target for `gainDb` at `frequency`, reached over `rampSamples`.
    void configure(double sampleRate, double frequency, double gainDb, quint32 rampSamples);
    // One sample; input and output limited to -1..+1, non-finite input is 0.
    double process(double x);
    // Bypassed with no ramp left: passes samples through untouched.
    bool idle() const { return bypass && rampRemaining == 0; }
    // `process` over a run of samples that are already finite and within
    // -1..+1 (what the bank and every band hand on): the same arithmetic in
    // the same order, so the output is bit-identical.
    void processRun(double *x, qsizetype n);
};

// 15 bands per channel, visiting only the bands that work.
class EqBank {
public:
    // Applies gains (dB; past 15 ignored, missing or non-finite 0, limited to
    // ±12). A change of rate or channel count rebuilds without a transition;
    // otherwise changed bands ramp over 10 ms.
    void configure(double rate, int channels, const QList<double> &gains);
    // Interleaved samples filtered in place and limited to -1..+1.
    void process(float *samples, qsizetype count, int channels);

    bool configured() const { return configured_; }
    bool active() const { return active_; }
    double sampleRate() const { return sampleRate_; }
    int channelCount() const { return static_cast<int>(channels_.size()); }
    const std::array<double, kEqBandCount> &gains() const { return gains_; }
    const EqBand &band(int channel, int index) const;
    // Ascending indices of the channel's working bands.
    QList<int> activeBands(int channel) const;

private:
    struct Channel {
        std::array<EqBand, kEqBandCount> bands;
        std::array<int, kEqBandCount> active{};
        int activeCount = 0;
    };
    void rebuildActiveList(Channel &channel);
    void updateActive();
    void runBands(Channel &channel, double *x, qsizetype n);
    void runBandPairs(Channel &left, Channel &right, double *xl, double *xr, qsizetype n);
    void dropIdleBands(Channel &channel);

    std::vector<double> scratch_; // one block per channel, deinterleaved

    double sampleRate_ = kDefaultEqRate;
    bool configured_ = false;
    bool active_ = false;
    std::array<double, kEqBandCount> gains_{};
    QList<Channel> channels_;
};

// A track's EQ points over its decoded 48 kHz stereo frames, counted from the
// start of the source: a point applies before frame timeMs x 48.
class EqAutomation {
public:
    explicit EqAutomation(const QList<EqPoint> &points);
    // The next `frames` interleaved stereo frames, filtered in place.
    void process(float *samples, qsizetype frames);
    qint64 nextFrame() const { return frame_; }
    const EqBank &bank() const { return bank_; }

private:
    QList<EqPoint> points_;
    qsizetype nextPoint_ = 0;
    qint64 frame_ = 0;
    EqBank bank_;
};

} // namespace tonewright
