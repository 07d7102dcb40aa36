// The audio files the editor admits: the extensions, the size bound, the
// elementary-stream formats, and which extensions each content format may carry.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace tonewright {

inline constexpr qint64 kMaxAudioFileBytes = 4294967296; // 4 GiB, inclusive

// 30 lower-case extensions without a dot; the comparison is exact, so callers
// lower-case a suffix before looking it up.
QStringList supportedAudioExtensions();

// Empty when the path may be opened or saved, else the refusal sentence.
QString admitAudioFile(const QString &path);

// "MP3", "MP2", "TTA", "AC3" or "EAC3" for those extensions (any case), else empty.
QString elementaryFormatForExtension(const QString &path);

// True exactly for "MP3", "MP2", "AC3", "EAC3" and "TTA".
bool isElementaryStreamFormat(const QString &format);

// Content format to the lower-case extensions a file of that content may carry.
const QMap<QString, QStringList> &formatExtensionTable();

} // namespace tonewright
