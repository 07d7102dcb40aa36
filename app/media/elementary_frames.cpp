/*
 * Gives the elementary frame scanner a Qt face. A format name is mapped to the scanner's kind, the
 * device is wrapped in a DeviceSource with the cancel flag, and the resulting scan and error
 * sentence are converted back. The header and checksum helpers pass the QByteArray's own bytes on
 * without a copy.
 */
#include "media/elementary_frames.h"

#include "media/device_source.h"
#include "media/elementary_scan.h"

#include <optional>

namespace tonewright {

namespace {

std::optional<elementary::Kind> kindOf(const QString &format) {
    if (format == QLatin1String("MP2")) return elementary::Kind::Mp2;
    if (format == QLatin1String("AC3")) return elementary::Kind::Ac3;
    if (format == QLatin1String("EAC3")) return elementary::Kind::Eac3;
    if (format == QLatin1String("TTA")) return elementary::Kind::Tta;
    return std::nullopt;
}

ElementaryScan fromScan(const elementary::Scan &s) {
    // Filled by position in the order of ElementaryScan's members. Three of them are neighbouring
    // bools, so a changed order there would still compile and mix them up.
    return {s.valid, s.id3v1Trailer, s.trailingBytes, s.apeTrailer, s.audioEnd};
}

} // namespace

ElementaryScan verifyElementaryFrames(QFileDevice &device, qint64 audioOffset, const QString &format,
                                      const CancelFlag &cancel, QString &error) {
    error.clear();
    const auto kind = kindOf(format);
    if (!kind) {
        error = QStringLiteral("No matching elementary audio frame after the leading tag.");
        return {};
    }
    DeviceSource source(device, cancel);
    std::string sentence;
    const elementary::Scan s = elementary::scan(source, audioOffset, *kind, sentence);
    // The scanner clears the sentence first, so this leaves error empty on success.
    error = QString::fromStdString(sentence);
    return fromScan(s);
}

ElementaryScan verifyTtaStructure(QIODevice &device, qint64 audioOffset, const CancelFlag &cancel, QString &error) {
    error.clear();
    DeviceSource source(device, cancel);
    std::string sentence;
    const elementary::Scan s = elementary::scanTta(source, audioOffset, sentence);
    error = QString::fromStdString(sentence);
    return fromScan(s);
}

int parseElementaryFrameHeader(const QByteArray &header, const QString &format) {
    const auto kind = kindOf(format);
    if (!kind) return 0;
    // "TTA" is a known kind but gives 0 here, since its frame lengths come from the seek table.
    return elementary::frameLength(reinterpret_cast<const std::uint8_t *>(header.constData()),
                                   static_cast<std::size_t>(header.size()), *kind);
}

quint32 crc32(const QByteArray &bytes) {
    return elementary::crc32(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                             static_cast<std::size_t>(bytes.size()));
}

} // namespace tonewright
