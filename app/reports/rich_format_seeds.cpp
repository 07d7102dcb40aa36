/*
 * Makes test files as byte arrays and works out fixture names and paths, without reading or
 * writing a file. The DSF builder appends its chunks in file order from the constants below, and
 * the two seed functions change one byte of a copy after checking the chunk names that fix its
 * position.
 */
#include "reports/rich_format_seeds.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>

namespace tonewright {

namespace {

// The sizes depend on one another. The data starts at 28 + 52 + 12 = 92, and 70 blocks of 4096
// bytes make 286720, so the file has 286812 bytes. At eight samples a byte that is 2293760
// samples, or 0x230000.
constexpr qint64 kDsfSize = 286812;
constexpr qint64 kDsfDataStart = 92;
constexpr quint32 kDsdRate = 2822400;
constexpr quint64 kDsfSampleCount = 0x230000;
constexpr quint32 kDsfBlockSize = 4096;
constexpr char kDsdIdle = 0x69;
// The fmt chunk starts at 28 and its reserved field 48 bytes later, after the block size: 28 + 48
// = 76.
constexpr qsizetype kDsfReservedByte = 76;
// FVER starts at 16 and has a 12-byte header, so its version begins at 28 and the second byte of
// it is 29.
constexpr qsizetype kDffMinorVersionByte = 29;

// Callers name T because it sets the width written: a plain 28 would otherwise go out as a
// four-byte int where DSF wants eight.
template <typename T> void appendLittle(QByteArray &bytes, T value) {
    char buffer[sizeof(T)];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, sizeof(T));
}

// Near the end of the data mid() returns fewer than four bytes, which simply do not match.
bool hasAt(const QByteArray &bytes, qsizetype at, const char *text) {
    return bytes.mid(at, 4) == QByteArray(text);
}

} // namespace

QByteArray buildDsfReviewFixture() {
    QByteArray bytes;
    bytes.reserve(kDsfSize);
    bytes.append("DSD ");
    appendLittle<quint64>(bytes, 28);
    appendLittle<quint64>(bytes, kDsfSize);
    appendLittle<quint64>(bytes, 0); // no ID3 tag
    bytes.append("fmt ");
    appendLittle<quint64>(bytes, 52);
    appendLittle<quint32>(bytes, 1); // format version
    appendLittle<quint32>(bytes, 0); // DSD raw
    appendLittle<quint32>(bytes, 1); // mono
    appendLittle<quint32>(bytes, 1); // one channel
    appendLittle<quint32>(bytes, kDsdRate);
    appendLittle<quint32>(bytes, 1); // bits per sample
    appendLittle<quint64>(bytes, kDsfSampleCount);
    appendLittle<quint32>(bytes, kDsfBlockSize);
    appendLittle<quint32>(bytes, 0); // reserved
    bytes.append("data");
    // A DSF chunk size includes its own 12-byte header: 286720 + 12 = 286732.
    appendLittle<quint64>(bytes, quint64(kDsfSize - kDsfDataStart + 12));
    bytes.append(QByteArray(kDsfSize - kDsfDataStart, kDsdIdle));
    return bytes;
}

std::optional<QByteArray> seedDsfReserved(const QByteArray &dsf) {
    if (dsf.size() <= kDsfReservedByte || !hasAt(dsf, 0, "DSD ") || !hasAt(dsf, 28, "fmt ")) return std::nullopt;
    QByteArray bytes = dsf;
    bytes[kDsfReservedByte] = 1;
    return bytes;
}

std::optional<QByteArray> seedDffFutureVersion(const QByteArray &dff) {
    if (dff.size() <= kDffMinorVersionByte || !hasAt(dff, 0, "FRM8") || !hasAt(dff, 12, "DSD ") ||
        !hasAt(dff, 16, "FVER"))
        return std::nullopt;
    QByteArray bytes = dff;
    bytes[kDffMinorVersionByte] = 6;
    return bytes;
}

QString dffNativeFixtureName() { return QStringLiteral("Tonewright Test - DFF Native.dff"); }

QStringList elementaryFixtureNames() {
    return {QStringLiteral("Tonewright Test - MP2.mp2"),       QStringLiteral("Tonewright Test - MP2 MPEG2.mp2"),
            QStringLiteral("Tonewright Test - AC3.ac3"),       QStringLiteral("Tonewright Test - AC3 48k.ac3"),
            QStringLiteral("Tonewright Test - EAC3.eac3"),     QStringLiteral("Tonewright Test - TTA PCM16.tta"),
            QStringLiteral("Tonewright Test - TTA PCM24.tta")};
}

QStringList takFixtureNames() {
    return {QStringLiteral("Tonewright Test - TAK 2_2_0.tak"), QStringLiteral("Tonewright Test - TAK No Last Frame.tak")};
}

QString richFormatFixturePath(const QString &smokeFixturePath, const QString &name) {
    // The ".." stays in the path: a smoke fixture in /a/smoke gives /a/smoke/../formats/ and the
    // name.
    return QDir(QFileInfo(smokeFixturePath).absolutePath()).filePath(QStringLiteral("../formats/") + name);
}

FormatCopyNames elementaryCopyNames(int index, const QString &fixtureName) {
    // "Tonewright Test - AC3.ac3" at index 2 gives raw-source-2.ac3. A name without a dot would be
    // used whole as the suffix.
    const QString suffix = fixtureName.mid(fixtureName.lastIndexOf(QLatin1Char('.')) + 1);
    return {QStringLiteral("raw-source-%1.%2").arg(index).arg(suffix),
            QStringLiteral("raw-edited-%1.%2").arg(index).arg(suffix)};
}

FormatCopyNames takCopyNames(int index) {
    return {QStringLiteral("tak-source-%1.tak").arg(index), QStringLiteral("tak-copy-%1.tak").arg(index)};
}

} // namespace tonewright
