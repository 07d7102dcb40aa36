/*
 * Keeps the loudest sample of each run of frames in a bucket, and doubles the bucket width
 * whenever the list is full. Callers feed consume, call finish once at the end, then read peaks.
 */
#include "media/waveform_peaks.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace tonewright {

void WaveformBuckets::addFrame(float left, float right) {
    if (std::isfinite(left) && std::isfinite(right))
        maximum_ = std::max({maximum_, std::fabs(left), std::fabs(right)});
    ++frames_;
    if (++framesInBucket_ < bucketFrames_) return;
    closeBucket();
    if (buckets_.size() < kMaxWaveformBuckets) return;
    // The list fills only as a bucket closes, so no partly filled one is open: 4096 buckets of 64
    // frames become 2048 of 128.
    for (std::size_t j = 0; j < kMaxWaveformBuckets / 2; ++j)
        buckets_[j] = std::max(buckets_[2 * j], buckets_[2 * j + 1]);
    buckets_.resize(kMaxWaveformBuckets / 2);
    bucketFrames_ *= 2;
}

void WaveformBuckets::consume(QByteArray &pending) {
    // With 20 bytes pending, 16 are taken and 4 stay.
    const qsizetype whole = pending.size() - pending.size() % kWaveformFrameBytes;
    const char *data = pending.constData();
    for (qsizetype offset = 0; offset < whole; offset += kWaveformFrameBytes)
        addFrame(qFromLittleEndian<float>(data + offset), qFromLittleEndian<float>(data + offset + 4));
    pending.remove(0, whole);
}

void WaveformBuckets::finish() {
    if (framesInBucket_ > 0) closeBucket();
}

void WaveformBuckets::closeBucket() {
    buckets_.push_back(std::min(maximum_, 1.0F));
    maximum_ = 0.0F;
    framesInBucket_ = 0;
}

QVariantList WaveformBuckets::peaks() const {
    QVariantList result;
    if (buckets_.empty()) return result;
    result.reserve(kWaveformPeakCount);
    const auto last = static_cast<qint64>(buckets_.size()) - 1;
    for (qint64 k = 0; k < kWaveformPeakCount; ++k) {
        // With 6400 frames in 100 buckets, slot 1024 reads bucket 3200 / 64 = 50. The cap matters
        // before finish, when frames of the open bucket have no entry yet.
        const qint64 index = std::min((k * frames_ / kWaveformPeakCount) / bucketFrames_, last);
        result.append(QVariant::fromValue(buckets_[static_cast<std::size_t>(index)]));
    }
    return result;
}

} // namespace tonewright
