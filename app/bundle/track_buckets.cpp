#include "bundle/track_buckets.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace tonewright {

namespace {

// Largest value of any index range in constant time: a track is asked for
// every (bucket, span) pair, and 64 spans that each repeat the whole source
// would otherwise rescan all 2,048 peaks per span.
class RangeMax {
public:
    explicit RangeMax(const QList<double> &values) {
        const std::size_t n = static_cast<std::size_t>(values.size());
        levels.emplace_back(values.begin(), values.end());
        for (std::size_t width = 2; width <= n; width *= 2) {
            const std::vector<double> &below = levels.back();
            std::vector<double> level(n - width + 1);
            for (std::size_t i = 0; i < level.size(); ++i) level[i] = std::max(below[i], below[i + width / 2]);
            levels.push_back(std::move(level));
        }
    }

    // Largest value of [first, last); `first` < `last`.
    double max(std::size_t first, std::size_t last) const {
        const std::size_t length = last - first;
        const auto k = static_cast<std::size_t>(std::bit_width(length) - 1);
        const std::vector<double> &level = levels[k];
        return std::max(level[first], level[last - (std::size_t{1} << k)]);
    }

private:
    std::vector<std::vector<double>> levels;
};

} // namespace

QList<double> peakValues(const QVariantList &peaks) {
    QList<double> values;
    values.reserve(peaks.size());
    for (const QVariant &peak : peaks) values.append(peak.toDouble());
    return values;
}

QList<double> bucketTrackPeaks(const QList<double> &peaks, qint64 durationMs, const EditList &spans, qint64 outputMs,
                               int bucketCount) {
    if (durationMs <= 0 || outputMs <= 0 || bucketCount <= 0) return {};
    QList<double> buckets(bucketCount, 0.0);
    const qsizetype count = peaks.size();
    if (count == 0) return buckets;
    const RangeMax ranges(peaks);
    const double total = static_cast<double>(outputMs);
    const double duration = static_cast<double>(durationMs);
    const double n = static_cast<double>(count);

    qint64 spanOutput = 0;
    for (const EditSpan &span : spans) {
        const qint64 length = span.end - span.start;
        const double o = static_cast<double>(spanOutput);
        const double oEnd = static_cast<double>(spanOutput + length);
        const double start = static_cast<double>(span.start);
        spanOutput += length;
        if (length <= 0) continue;
        // Only the buckets around the span's output extent can overlap it; the
        // exact test below decides, so one bucket of slack on each side is safe.
        const auto firstBucket = std::max<qint64>(0, static_cast<qint64>(std::floor(o * bucketCount / total)) - 1);
        const auto lastBucket =
            std::min<qint64>(bucketCount - 1, static_cast<qint64>(std::ceil(oEnd * bucketCount / total)) + 1);
        for (qint64 b = firstBucket; b <= lastBucket; ++b) {
            const double bucketStart = static_cast<double>(b) * total / bucketCount;
            const double bucketEnd = static_cast<double>(b + 1) * total / bucketCount;
            const double lo = std::max(bucketStart, o);
            const double hi = std::min(oEnd, bucketEnd);
            if (!(hi > lo)) continue;
            const double first = std::floor((start + lo - o) / duration * n);
            const double last = std::ceil((start + hi - o) / duration * n);
            const double from = std::max(first, 0.0);
            const double to = std::min(last, n);
            if (!(from < to)) continue;
            double &bucket = buckets[static_cast<qsizetype>(b)];
            bucket = std::max(bucket, ranges.max(static_cast<std::size_t>(from), static_cast<std::size_t>(to)));
        }
    }
    return buckets;
}

} // namespace tonewright
