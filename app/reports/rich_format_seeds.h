// What the rich report's format phases build from bytes and names alone: the
// DSF file it writes itself, the read-only variants of a DSF and a DSDIFF
// file, and where the external fixtures lie and are copied to.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tonewright {

// Mono DSF at 2,822,400 Hz, one 4,096-byte block of 0x69 (the DSD idle
// pattern) per 4,096 sample bytes, no ID3 tag: 286,812 bytes whose DSD data
// starts at byte 92.
QByteArray buildDsfReviewFixture();

// The DSF file with byte 76 (the first byte of the fmt chunk's reserved
// field) set to 1, which an editor must treat as read only. Nothing when the
// bytes hold no DSD and fmt chunk headers at their places.
std::optional<QByteArray> seedDsfReserved(const QByteArray &dsf);

// The DSDIFF file with byte 29 (the minor version of FVER, which comes first)
// set to 6: version 1.6, newer than any reader knows. Nothing when the bytes
// do not start with FRM8, DSD and FVER.
std::optional<QByteArray> seedDffFutureVersion(const QByteArray &dff);

// The external fixtures of the rich report, in the order it runs them.
QString dffNativeFixtureName();
QStringList elementaryFixtureNames();
QStringList takFixtureNames();

// "../formats/" followed by `name`, joined to the folder that holds the
// smoke fixture.
QString richFormatFixturePath(const QString &smokeFixturePath, const QString &name);

// The copies of variant `index` in the report's temporary folder.
struct FormatCopyNames {
    QString source;
    QString copy;
};
// "raw-source-N.S" and "raw-edited-N.S", S the fixture name's suffix.
FormatCopyNames elementaryCopyNames(int index, const QString &fixtureName);
// "tak-source-N.tak" and "tak-copy-N.tak".
FormatCopyNames takCopyNames(int index);

} // namespace tonewright
