/*
 * Rebuilds single MP4 atoms for chapters: the chapter list and the tables for chunk offsets,
 * samples per chunk, sample sizes and durations. The rebuild functions check the old atom first,
 * then build the new one with a size field of zero and write the real length over it as the last
 * step. On failure they return an empty array and put the reason in `error`. The overloads that
 * take a QVariantList convert their lists and pass them on.
 */
#include "media/chapter_atoms.h"

#include "media/chapter_topology.h"
#include "media/mp4_chapter_plan.h"
#include "media/report_text.h"
#include "media/structure_check.h"

#include <cmath>

namespace tonewright {

namespace {

quint32 readBe32(const QByteArray &bytes, qsizetype at) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData() + at);
    return (quint32{p[0]} << 24) | (quint32{p[1]} << 16) | (quint32{p[2]} << 8) | p[3];
}

void appendBe32(QByteArray &out, quint32 value) {
    out.append(static_cast<char>(value >> 24));
    out.append(static_cast<char>(value >> 16));
    out.append(static_cast<char>(value >> 8));
    out.append(static_cast<char>(value));
}

void appendBe64(QByteArray &out, quint64 value) {
    appendBe32(out, static_cast<quint32>(value >> 32));
    appendBe32(out, static_cast<quint32>(value));
}

// The reviewed table atom: long enough, of its type, sized by its own
// 32-bit size field, version and flags zero.
bool isReviewedTable(const QByteArray &atom, const char *type, qsizetype minimum) {
    return atom.size() >= minimum && atom.mid(4, 4) == type && readBe32(atom, 0) == static_cast<quint32>(atom.size()) &&
           readBe32(atom, 8) == 0;
}

// Returns 12 bytes: a size of zero that the caller fills in at the end, the type, and zero version
// and flags.
QByteArray tableHeader(const char *type) {
    QByteArray out(8, '\0');
    out.replace(4, 4, type);
    appendBe32(out, 0);
    return out;
}

QByteArray fail(QString &error, const char *message) {
    error = str(message);
    return {};
}

std::vector<quint64> numbers(const QVariantList &values) {
    std::vector<quint64> out;
    out.reserve(static_cast<std::size_t>(values.size()));
    // A value that cannot be converted becomes 0, which rebuildTimingAtom refuses as a duration.
    for (const QVariant &value : values) out.push_back(value.toULongLong());
    return out;
}

} // namespace

// Overwrites four bytes in place without a bounds check, so they must already exist. The returned
// pointer is the start of the array, not the position written.
char *storeBigEndian32(QByteArray &bytes, qsizetype offset, quint32 value) {
    char *data = bytes.data();
    data[offset] = static_cast<char>(value >> 24);
    data[offset + 1] = static_cast<char>(value >> 16);
    data[offset + 2] = static_cast<char>(value >> 8);
    data[offset + 3] = static_cast<char>(value);
    return data;
}

// Rounds to the nearest unit, because a product that falls just below a whole number would lose a
// unit if it were cut off.
double roundedUnits(double seconds, double unitsPerSecond) { return std::round(seconds * unitsPerSecond); }

QByteArray rebuildChplAtom(const QByteArray &oldAtom, const std::vector<ChapterEntry> &targets, QString &error) {
    // The smallest list has 8 bytes of size and type, 4 of version and flags and 1 for the count.
    // Version 1 has 4 more bytes before the count, hence 17 below.
    if (oldAtom.size() < 13 || oldAtom.mid(4, 4) != "chpl" || readBe32(oldAtom, 0) != static_cast<quint32>(oldAtom.size()))
        return fail(error, "Original chapter-list atom changed.");
    const auto version = static_cast<unsigned char>(oldAtom.at(8));
    if (version > 1 || (version == 1 && oldAtom.size() < 17)) return fail(error, "Unsupported chapter-list version.");
    QByteArray out(8, '\0');
    out.replace(4, 4, "chpl");
    // Carries over what stood between the type and the count, so `out` is 12 or 16 bytes long
    // afterwards.
    out.append(oldAtom.mid(8, version == 1 ? 8 : 4));
    // The count field is one byte wide and has room for at most 255 entries.
    out.append(static_cast<char>(targets.size()));
    for (const ChapterEntry &target : targets) {
        const QByteArray title = target.title.toUtf8();
        const double start = target.startTime;
        // The length is measured in UTF-8 bytes because the length byte written below counts
        // bytes, not characters. NaN would pass both comparisons, so it needs the separate test
        // for a finite value.
        if (title.size() > kMaxChapterTitleBytes || title.contains('\0') || !std::isfinite(start) || start < 0 ||
            start > kMaxChapterStartSeconds)
            return fail(error, "A proposed chapter title or start time exceeds the MP4 list bounds.");
        appendBe64(out, static_cast<quint64>(roundedUnits(start, kChplUnitsPerSecond)));
        out.append(static_cast<char>(title.size()));
        out.append(title);
        // Stops the growth early; the test after the loop reports the error.
        if (out.size() > kMaxRebuiltChplBytes) break;
    }
    if (out.size() > kMaxRebuiltChplBytes) return fail(error, "Rebuilt chapter list exceeds the 16 MiB atom bound.");
    storeBigEndian32(out, 0, static_cast<quint32>(out.size()));
    return out;
}

QByteArray rebuildChunkOffsetAtom(const QByteArray &oldAtom, bool wide, quint64 chunkOffset, QString &error) {
    // Size, type, version with flags, and the entry count take 16 bytes, followed by one offset of
    // 8 or 4 bytes.
    const qsizetype length = wide ? 24 : 20;
    if (!isReviewedTable(oldAtom, wide ? "co64" : "stco", length) || (!wide && chunkOffset > 0xFFFFFFFFu))
        return fail(error, "Original chapter chunk-offset atom changed or the rebuilt offset is unsupported.");
    QByteArray out = tableHeader(wide ? "co64" : "stco");
    // The table has a single entry, so all chapter samples must lie in one chunk, which is also
    // what rebuildStscAtom describes.
    appendBe32(out, 1);
    if (wide)
        appendBe64(out, chunkOffset);
    else
        appendBe32(out, static_cast<quint32>(chunkOffset));
    storeBigEndian32(out, 0, static_cast<quint32>(out.size()));
    return out;
}

QByteArray rebuildStscAtom(const QByteArray &oldAtom, quint32 samplesPerChunk, QString &error) {
    if (!isReviewedTable(oldAtom, "stsc", 28) || samplesPerChunk == 0 || samplesPerChunk > kMaxChapterSamples)
        return fail(error, "Original chapter sample-to-chunk atom changed or the target count is unsupported.");
    QByteArray out = tableHeader("stsc");
    // In order: one entry, starting at chunk 1, with this many samples per chunk, using sample
    // description 1. For 12 samples the values are 1, 1, 12, 1.
    appendBe32(out, 1);
    appendBe32(out, 1);
    appendBe32(out, samplesPerChunk);
    appendBe32(out, 1);
    storeBigEndian32(out, 0, static_cast<quint32>(out.size()));
    return out;
}

QByteArray rebuildSampleSizeAtom(const QByteArray &oldAtom, const std::vector<quint64> &sizes, QString &error) {
    if (!isReviewedTable(oldAtom, "stsz", 20)) return fail(error, "Original chapter size atom changed.");
    if (sizes.empty() || sizes.size() > kMaxChapterSamples)
        return fail(error, "The rebuilt chapter sample count is outside the supported bound.");
    QByteArray out = tableHeader("stsz");
    // A common sample size of zero says that a separate size follows for each sample.
    appendBe32(out, 0);
    appendBe32(out, static_cast<quint32>(sizes.size()));
    for (const quint64 size : sizes) {
        if (size < kMinChapterSampleBytes || size > kMaxChapterSampleBytes)
            return fail(error, "A rebuilt chapter sample size is outside the supported bound.");
        appendBe32(out, static_cast<quint32>(size));
    }
    storeBigEndian32(out, 0, static_cast<quint32>(out.size()));
    return out;
}

QByteArray rebuildTimingAtom(const QByteArray &oldAtom, const std::vector<quint64> &durations, QString &error) {
    if (!isReviewedTable(oldAtom, "stts", 24)) return fail(error, "Original chapter timing atom changed.");
    // The table stores runs of equal neighbours as count and duration: 1000, 1000, 500 becomes (2,
    // 1000) and (1, 500).
    QList<std::pair<quint32, quint32>> runs;
    for (const quint64 duration : durations) {
        if (duration == 0 || duration > 0xFFFFFFFFu)
            return fail(error, "A proposed chapter duration exceeds the MP4 timing bounds.");
        if (!runs.isEmpty() && runs.last().second == duration)
            ++runs.last().first;
        else
            runs.append({1, static_cast<quint32>(duration)});
    }
    QByteArray out = tableHeader("stts");
    appendBe32(out, static_cast<quint32>(runs.size()));
    for (const auto &[count, duration] : runs) {
        appendBe32(out, count);
        appendBe32(out, duration);
    }
    storeBigEndian32(out, 0, static_cast<quint32>(out.size()));
    return out;
}

bool chapterListMatchesEntries(const std::vector<ListedChapter> &rows, const std::vector<ChapterEntry> &targets) {
    if (rows.size() != targets.size()) return false;
    // Entries are compared by position, so the same chapters in another order do not match. Titles
    // must be equal, while start times may differ by the tolerance.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].title != targets[i].title ||
            std::abs(rows[i].startSeconds() - targets[i].startTime) > kChapterTimeTolerance)
            return false;
    return true;
}

QByteArray rebuildChplAtom(const QByteArray &oldAtom, const QVariantList &targets, QString &error) {
    return rebuildChplAtom(oldAtom, chapterEntries(targets), error);
}

QByteArray rebuildStszAtom(const QByteArray &oldAtom, const QVariantList &sizes, QString &error) {
    return rebuildSampleSizeAtom(oldAtom, numbers(sizes), error);
}

QByteArray rebuildSttsAtom(const QByteArray &oldAtom, const QVariantList &durations, QString &error) {
    return rebuildTimingAtom(oldAtom, numbers(durations), error);
}

bool chapterListMatchesTargets(const QVariantList &rows, const QVariantList &targets) {
    return chapterListMatchesEntries(listedChapters(rows), chapterEntries(targets));
}

} // namespace tonewright
