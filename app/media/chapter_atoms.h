// Rebuilders of the chapter atoms that the MP4 chapter copies splice into a
// new movie atom: the Nero chapter list and the chapter track's chunk-offset,
// sample-to-chunk, sample-size and time-to-sample tables. Each first proves
// that it was handed the reviewed atom, then builds its replacement.
#pragma once

#include "media/mp4_report_records.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <vector>

namespace tonewright {

inline constexpr qint64 kMaxRebuiltChplBytes = 16777216;

// Writes `value` big-endian at `offset` (the array is detached first) and
// returns the array's data.
char *storeBigEndian32(QByteArray &bytes, qsizetype offset, quint32 value);

// Seconds to a whole count of `unitsPerSecond`, halves away from zero.
double roundedUnits(double seconds, double unitsPerSecond);

QByteArray rebuildChplAtom(const QByteArray &oldAtom, const std::vector<ChapterEntry> &targets, QString &error);
QByteArray rebuildChunkOffsetAtom(const QByteArray &oldAtom, bool wide, quint64 chunkOffset, QString &error);
QByteArray rebuildStscAtom(const QByteArray &oldAtom, quint32 samplesPerChunk, QString &error);
QByteArray rebuildSampleSizeAtom(const QByteArray &oldAtom, const std::vector<quint64> &sizes, QString &error);
QByteArray rebuildTimingAtom(const QByteArray &oldAtom, const std::vector<quint64> &durations, QString &error);

// True when read-back chapter-list rows carry the target entries in order.
bool chapterListMatchesEntries(const std::vector<ListedChapter> &rows, const std::vector<ChapterEntry> &targets);

// The same over the variant rows of a request: targets {"title",
// "startTime"}, read-back rows {"title", "start100ns"}, numbers as variants.
QByteArray rebuildChplAtom(const QByteArray &oldAtom, const QVariantList &targets, QString &error);
QByteArray rebuildStszAtom(const QByteArray &oldAtom, const QVariantList &sizes, QString &error);
QByteArray rebuildSttsAtom(const QByteArray &oldAtom, const QVariantList &durations, QString &error);
bool chapterListMatchesTargets(const QVariantList &rows, const QVariantList &targets);

} // namespace tonewright
