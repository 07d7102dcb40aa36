// The waveform's peak buckets: decoded stereo frames in, a fixed number of
// peaks out, in bounded memory whatever the length of the file.
#pragma once

#include <QByteArray>
#include <QVariantList>
#include <QtGlobal>

#include <vector>

namespace tonewright {

inline constexpr int kWaveformPeakCount = 2048;
inline constexpr qint64 kFirstBucketFrames = 64;
// Reaching this many buckets halves them by merging neighbours.
inline constexpr std::size_t kMaxWaveformBuckets = 4096;
// One frame of the decode: two little-endian 32-bit floats.
inline constexpr qsizetype kWaveformFrameBytes = 8;

class WaveformBuckets {
public:
    // A frame with a NaN or infinite sample counts but raises no peak;
    // peaks are clamped to 1.0.
    void addFrame(float left, float right);
    // Takes every whole frame from the front of `pending`; a partial frame
    // stays for the next piece.
    void consume(QByteArray &pending);
    // Closes a partly filled bucket at the end of the output (no merge).
    void finish();

    qint64 frameCount() const { return frames_; }
    qint64 bucketFrames() const { return bucketFrames_; }
    const std::vector<float> &buckets() const { return buckets_; }

    // kWaveformPeakCount values, each the bucket under its slot: short input
    // repeats its buckets, long input picks among them. Empty without buckets.
    QVariantList peaks() const;

private:
    void closeBucket();

    std::vector<float> buckets_;
    qint64 bucketFrames_ = kFirstBucketFrames;
    qint64 framesInBucket_ = 0;
    float maximum_ = 0.0F;
    qint64 frames_ = 0;
};

} // namespace tonewright
