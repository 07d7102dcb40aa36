/*
 * Runs ffprobe on the audio streams of one file and turns its JSON reply into a property map. The
 * helpers reduce missing or unreadable numbers to 0, and the main function leaves out numeric
 * properties that are not positive, so an absent key means unknown. When the tool is missing,
 * fails or does not report exactly one audio stream, the map holds just a "warning" sentence. A
 * cancel seen before the tool starts gives an empty map instead.
 */
#include "media/technical_properties.h"

#include "media/tool_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace tonewright {

namespace {

const QString kWarning = QStringLiteral("warning");

QVariantMap warning(const char *text) { return {{kWarning, QString::fromUtf8(text)}}; }

// ffprobe writes most numbers as strings; both forms read alike, anything else as 0.
double number(const QJsonObject &object, const char *key) {
    const QVariant value = object.value(QLatin1String(key)).toVariant();
    bool ok = false;
    // Text such as "N/A" fails the conversion and gives 0. The finite test is separate because
    // "inf" and "nan" do convert.
    const double n = value.toDouble(&ok);
    return ok && std::isfinite(n) ? n : 0.0;
}

qint64 integer(const QJsonObject &object, const char *key) {
    const double n = number(object, key);
    // The range is tested before the cast, since converting a double outside the range of qint64
    // is undefined. Fractions are cut toward zero.
    return n >= -9.0e18 && n <= 9.0e18 ? static_cast<qint64>(n) : 0;
}

const QStringList kLossless{QStringLiteral("flac"), QStringLiteral("alac"), QStringLiteral("ape"),
                            QStringLiteral("tta"), QStringLiteral("tak")};
const QStringList kLossy{QStringLiteral("mp3"),       QStringLiteral("mp2"),       QStringLiteral("aac"),
                         QStringLiteral("vorbis"),    QStringLiteral("opus"),      QStringLiteral("speex"),
                         QStringLiteral("musepack7"), QStringLiteral("musepack8"), QStringLiteral("ac3"),
                         QStringLiteral("wmav1"),     QStringLiteral("wmav2"),     QStringLiteral("wmapro")};

} // namespace

// PCM and DSD are matched by prefix because each is a family of names, such as pcm_s16le; the
// lists need the exact lower-case name. A codec in neither list, or an empty name, is "Unknown".
QString compressionClass(const QString &codec) {
    if (codec.startsWith(QLatin1String("pcm_")) || codec.startsWith(QLatin1String("dsd_")))
        return QStringLiteral("Uncompressed");
    if (kLossless.contains(codec)) return QStringLiteral("Lossless");
    if (kLossy.contains(codec)) return QStringLiteral("Lossy");
    return QStringLiteral("Unknown");
}

QVariantMap inspectTechnicalProperties(const QString &path, const CancelFlag &cancel) {
    const QString ffprobe = findFfprobe();
    if (ffprobe.isEmpty()) return warning("FFprobe is needed to inspect technical audio properties.");
    if (isCancelled(cancel)) return {};

    // Only the fields read below are requested, which keeps the reply small, and ffprobe may open
    // nothing but local files.
    const QStringList arguments{
        QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-protocol_whitelist"), QStringLiteral("file"),
        QStringLiteral("-select_streams"), QStringLiteral("a"), QStringLiteral("-show_entries"),
        QStringLiteral("stream=codec_name,profile,sample_rate,channels,channel_layout,bits_per_sample,"
                       "bits_per_raw_sample,bit_rate,duration:format=duration,bit_rate"),
        QStringLiteral("-of"), QStringLiteral("json"), absoluteToolPath(path)};
    const ToolBounds bounds{.startWaitMs = 2000, .pollMs = 50, .timeoutMs = 10000, .outputCap = 65536,
                            .errorCap = 8192, .killWaitMs = 2000};
    const BoundedRun run = runBoundedTool(ffprobe, arguments, bounds, cancel);
    if (run.stop == ToolStop::NotStarted) return warning("Audio inspection could not start.");
    // Output from a run that was stopped early may be cut off, so it is not parsed.
    if (run.stop != ToolStop::Finished) return warning("Audio inspection cancelled or exceeded its bounds.");

    // Invalid JSON yields an empty object and therefore no streams, so the count test below
    // rejects it as well.
    const QJsonObject top = QJsonDocument::fromJson(run.standardOutput).object();
    const QJsonArray streams = top.value(QLatin1String("streams")).toArray();
    if (!run.exitedWithZero() || streams.size() != 1)
        return warning("Technical properties unavailable: expected one decodable audio stream.");

    const QJsonObject s = streams.first().toObject();
    const QJsonObject f = top.value(QLatin1String("format")).toObject();
    QVariantMap map;
    const QString codec = s.value(QLatin1String("codec_name")).toString();
    map.insert(QStringLiteral("codec"), codec);
    map.insert(QStringLiteral("profile"), s.value(QLatin1String("profile")).toString());
    map.insert(QStringLiteral("channelLayout"), s.value(QLatin1String("channel_layout")).toString());
    const qint64 sampleRate = integer(s, "sample_rate");
    if (sampleRate > 0) map.insert(QStringLiteral("sampleRate"), sampleRate);
    const qint64 channels = integer(s, "channels");
    if (channels > 0) map.insert(QStringLiteral("channels"), channels);
    // Either field may be 0 or missing, so the larger one is used: FLAC can report 0 bits per
    // sample and 24 raw bits, which gives 24.
    const qint64 bits = std::max(integer(s, "bits_per_sample"), integer(s, "bits_per_raw_sample"));
    if (bits > 0 && bits <= INT_MAX) map.insert(QStringLiteral("bitDepth"), static_cast<int>(bits));

    // ffprobe counts DSD rates in bytes per channel, eight one-bit samples each: 352800 becomes
    // 2822400. This must follow the general bit depth insert, because it replaces that value with
    // 1.
    if (codec.startsWith(QLatin1String("dsd_")) && sampleRate > 0) {
        map.insert(QStringLiteral("dsdSampleRate"), 8 * sampleRate);
        map.insert(QStringLiteral("bitDepth"), 1);
    }

    double seconds = number(s, "duration");
    // Some containers state a duration for the whole file only, so the format's value stands in
    // when the stream has none.
    if (!(seconds > 0)) seconds = number(f, "duration");
    // The upper bound keeps the milliseconds far inside the integer range. Rounding is to the
    // nearest: 215.4567 seconds is stored as 215457.
    if (std::isfinite(seconds) && seconds > 0 && seconds < 100000000.0)
        map.insert(QStringLiteral("durationMs"), static_cast<qint64>(std::llround(seconds * 1000.0)));

    const qint64 streamRate = integer(s, "bit_rate");
    const qint64 formatRate = integer(f, "bit_rate");
    // The stream's own rate is preferred, because the container average also counts tags and
    // pictures. The source is stored beside the rate so the two can be told apart; with neither
    // known, both keys stay absent.
    if (streamRate > 0) {
        map.insert(QStringLiteral("bitrate"), streamRate);
        map.insert(QStringLiteral("bitrateSource"), QStringLiteral("Audio stream"));
    } else if (formatRate > 0) {
        map.insert(QStringLiteral("bitrate"), formatRate);
        map.insert(QStringLiteral("bitrateSource"), QStringLiteral("Container average"));
    }
    map.insert(QStringLiteral("compression"), compressionClass(codec));
    return map;
}

} // namespace tonewright
