#include "media/level_meter.h"

#include <QVariantMap>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace tonewright {

LevelMeter::LevelMeter(int channels, int firstChannel, std::optional<SpectrumAccumulator> spectrum)
    : channels_(static_cast<std::size_t>(std::max(channels, 1))), firstChannel_(firstChannel),
      spectrum_(std::move(spectrum)) {}

bool LevelMeter::addSample(float sample) {
    if (!std::isfinite(sample)) return false;
    if (spectrum_) captureSpectrumSample(*spectrum_, samples_, sample);
    const double value = sample;
    const double magnitude = std::fabs(value);
    Channel &channel = channels_[static_cast<std::size_t>(samples_ % static_cast<qint64>(channels_.size()))];
    channel.peak = std::max(channel.peak, magnitude);
    channel.sum += value;
    channel.sumOfSquares += value * value;
    ++channel.count;
    peak_ = std::max(peak_, magnitude);
    ++samples_;
    return true;
}

bool LevelMeter::consume(QByteArray &pending) {
    const qsizetype whole = pending.size() - pending.size() % kMeasuredSampleBytes;
    const char *data = pending.constData();
    qsizetype offset = 0;
    bool finite = true;
    for (; offset < whole; offset += kMeasuredSampleBytes) {
        if (!addSample(qFromLittleEndian<float>(data + offset))) {
            finite = false;
            break;
        }
    }
    pending.remove(0, offset);
    return finite;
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
