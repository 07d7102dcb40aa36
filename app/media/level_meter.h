// Sample-by-sample statistics of a measured decode: overall peak and, per
// channel, peak, RMS, DC offset and count; optionally the spectrum capture.
#pragma once

#include "media/frequency_analysis.h"

#include <QByteArray>
#include <QVariantList>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace tonewright {

// One decoded sample: a little-endian 32-bit float.
inline constexpr qsizetype kMeasuredSampleBytes = 4;

class LevelMeter {
public:
    // `channels` interleaved channels; `firstChannel` is the 0-based source
    // channel of the first one (a single chosen channel reports its own number).
    LevelMeter(int channels, int firstChannel, std::optional<SpectrumAccumulator> spectrum);

    // False for a NaN or infinite sample, which is not counted.
    bool addSample(float sample);
    // Takes every whole sample from the front of `pending` (a partial one
    // stays). False at the first non-finite sample; what follows it stays.
    bool consume(QByteArray &pending);

    qint64 sampleCount() const { return samples_; }
    double peak() const { return peak_; }
    bool endsOnWholeFrame() const { return nextChannel_ == 0; }

    // One map per channel: "channel" (1-based), "peak", "rms", "dc", "samples".
    QVariantList channelReport() const;
    // The spectrum report, empty when none was asked for or nothing was added.
    QVariantMap spectrumReport() const;

private:
    struct Channel {
        double peak = 0.0;
        double sum = 0.0;
        double sumOfSquares = 0.0;
        qint64 count = 0;
    };

    // `count` finite samples from `data`, the same sums in the same order as
    // addSample one by one, with whole frames taken channel by channel.
    void addFiniteSamples(const char *data, qsizetype count);
    void addWholeFrames(const char *data, qsizetype frames);

    std::vector<Channel> channels_;
    int firstChannel_ = 0;
    std::optional<SpectrumAccumulator> spectrum_;
    qint64 samples_ = 0;
    // Where the next sample goes, kept as counters: no division per sample.
    std::size_t nextChannel_ = 0;
    qint64 frame_ = 0;
    double peak_ = 0.0;
};

} // namespace tonewright
