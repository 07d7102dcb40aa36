#include "media/mp4_chapter_plan.h"

#include <cmath>

namespace tonewright {

namespace {

QString str(const char *s) { return QString::fromLatin1(s); }

QString statusOf(const QVariantMap &report, const char *row) {
    return report.value(str(row)).toMap().value(str("status")).toString();
}

} // namespace

QVariantMap errorMap(const QString &message) { return {{str("ok"), false}, {str("error"), message}}; }

QVariantMap mapAt(const QVariantList &list, qint64 index) {
    return index >= 0 && index < list.size() ? list.at(index).toMap() : QVariantMap();
}

QVariantMap previewMp4ChapterListRepair(const QVariantMap &report) {
    if (statusOf(report, "chapterSamples") != str("passed"))
        return errorMap(str("Repair needs independently verified referenced chapter text samples."));

    const QVariantMap layout = report.value(str("containerLayout")).toMap();
    const QVariantMap timeline = report.value(str("chapterTimeline")).toMap();
    const QString layoutStatus = layout.value(str("status")).toString();
    if (report.value(str("path")).toString().isEmpty() || report.value(str("sourceSha256")).toString().size() != 64 ||
        layout.value(str("topologyStatus")).toString() != str("passed") ||
        (layoutStatus != str("passed") && layoutStatus != str("failed")) ||
        timeline.value(str("status")).toString() != str("failed") || statusOf(report, "container") != str("passed") ||
        statusOf(report, "audioDecode") != str("passed"))
        return errorMap(str("Repair requires a complete checked MP4 with a specific chapter-list/timeline conflict and "
                            "passing container/audio checks."));

    const QString timelineDetail = timeline.value(str("detail")).toString();
    if (!timelineDetail.startsWith(str("MP4 chapter list and demuxed timeline")) &&
        !timelineDetail.startsWith(str("MP4 chapter list is malformed:")))
        return errorMap(str("Repair requires a complete demuxed timeline that specifically conflicts with a chapter list "
                            "or exposes a malformed list."));

    const QVariantList entries = timeline.value(str("entries")).toList();
    const QVariantList nodes = layout.value(str("nodes")).toList();
    if (entries.isEmpty() || entries.size() > kMaxPlannedChapters || nodes.size() > kMaxPlannedAtomNodes)
        return errorMap(str("Repair exceeds the chapter or atom review bound."));

    int audioStreams = 0, chapterTracks = 0;
    quint64 chapterTrackId = 0;
    for (const QVariant &value : report.value(str("streams")).toList()) {
        const QVariantMap stream = value.toMap();
        if (stream.value(str("type")).toString() == str("audio")) {
            ++audioStreams;
        } else if (stream.value(str("chapterTrack")).toBool()) {
            ++chapterTracks;
            chapterTrackId = stream.value(str("trackId")).toULongLong();
        } else {
            return errorMap(str("An unrelated stream is present; this MP4 repair is unavailable."));
        }
    }
    if (audioStreams != 1 || chapterTracks != 1)
        return errorMap(str("Repair requires one audio stream and one referenced chapter text track."));

    int lists = 0, references = 0;
    QVariantMap list, reference;
    for (const QVariant &value : layout.value(str("chapterModels")).toList()) {
        const QVariantMap model = value.toMap();
        const QString kind = model.value(str("kind")).toString();
        if (kind == str("nero-chpl")) {
            ++lists;
            list = model;
        } else if (kind == str("quicktime-track-reference")) {
            ++references;
            reference = model;
        }
    }
    const bool corrupt = list.value(str("status")).toString() == str("corrupt");
    const QString version = list.value(str("version")).toString();
    bool referencesTrack = false;
    for (const QVariant &id : reference.value(str("trackIds")).toList())
        referencesTrack = referencesTrack || id.toULongLong() == chapterTrackId;
    if (lists != 1 || references != 1 || (!corrupt && list.value(str("status")).toString() != str("parsed")) ||
        corrupt != (layoutStatus == str("failed")) || (version != str("0") && version != str("1")) ||
        reference.value(str("count")).toLongLong() != 1 || list.value(str("path")).toString() != str("moov/udta/chpl") ||
        !referencesTrack)
        return errorMap(str("Repair requires one ordinary chapter list and one matching chapter-track reference."));

    int moovCount = 0, mdatCount = 0;
    QVariantMap moov, chpl;
    for (const QVariant &value : nodes) {
        const QVariantMap node = value.toMap();
        const QString type = node.value(str("type")).toString();
        const qint64 parent = node.value(str("parent")).toLongLong();
        if (parent == -1) {
            if ((type != str("ftyp") && type != str("free") && type != str("mdat") && type != str("moov")) ||
                node.value(str("sizeEncoding")).toString() != str("standard"))
                return errorMap(str("This MP4 has a top-level atom outside the bounded repair contract."));
            if (type == str("moov")) {
                ++moovCount;
                moov = node;
            }
            mdatCount += type == str("mdat") ? 1 : 0;
        }
        if (type == str("chpl") && parent >= 0) chpl = node;
    }
    if (moovCount != 1 || mdatCount != 1 || chpl.isEmpty())
        return errorMap(str("Repair requires one movie atom, one media atom and one chapter-list atom."));

    const QVariantMap udta = mapAt(nodes, chpl.value(str("parent")).toLongLong());
    if (udta.value(str("type")).toString() != str("udta") ||
        udta.value(str("parent")).toLongLong() != moov.value(str("id")).toLongLong())
        return errorMap(str("The chapter list is not directly inside movie user data."));

    const int chplVersion = version.toInt();
    qint64 listSize = chplVersion == 1 ? 17 : 13;
    for (const QVariant &value : entries) {
        const QVariantMap entry = value.toMap();
        const QByteArray title = entry.value(str("title")).toString().toUtf8();
        const double start = entry.value(str("startTime")).toDouble();
        if (title.size() > kMaxChapterTitleBytes || title.contains('\0') || !std::isfinite(start) || start < 0 ||
            start > kMaxChapterStartSeconds)
            return errorMap(str("A proposed title or start time exceeds the MP4 list bounds."));
        listSize += 9 + title.size();
    }

    const qint64 size = report.value(str("size")).toLongLong();
    const qint64 moovSize = moov.value(str("size")).toLongLong();
    const qint64 chplSize = chpl.value(str("size")).toLongLong();
    const qint64 rebuiltMoov = moovSize - chplSize + listSize;
    auto inMoovBounds = [](qint64 bytes) { return bytes >= 8 && bytes <= kMaxPlannedMoovBytes; };
    if (!inMoovBounds(moovSize) || !inMoovBounds(rebuiltMoov) || size < 1 || size > kMaxPlannedCopyBytes - rebuiltMoov)
        return errorMap(str("The movie atom or rebuilt copy exceeds the bounded repair size."));

    const QVariantMap request{
        {str("sourcePath"), report.value(str("path")).toString()},
        {str("sourceSha256"), report.value(str("sourceSha256")).toString()},
        {str("sourceSize"), QVariant::fromValue<qint64>(size)},
        {str("moovOffset"), moov.value(str("offset"))},
        {str("moovSize"), QVariant::fromValue<qint64>(moovSize)},
        {str("udtaOffset"), udta.value(str("offset"))},
        {str("udtaSize"), udta.value(str("size"))},
        {str("chplOffset"), chpl.value(str("offset"))},
        {str("chplSize"), QVariant::fromValue<qint64>(chplSize)},
        {str("chplVersion"), chplVersion},
        {str("targetEntries"), entries},
        {str("expectedOutputSize"), QVariant::fromValue<qint64>(size + rebuiltMoov)},
        {str("reviewed"), false},
    };
    const QString removedDetail =
        corrupt ? QStringLiteral("Delete the entire malformed chpl atom at byte %1 (%2 bytes). %3 complete entries were "
                                 "readable; the remaining bytes cannot be trusted. %4")
                      .arg(chpl.value(str("offset")).toLongLong())
                      .arg(chplSize)
                      .arg(list.value(str("count")).toLongLong())
                      .arg(list.value(str("detail")).toString())
                : QString();
    return {
        {str("ok"), true},
        {str("request"), request},
        {str("removed"), list.value(str("chapters")).toList()},
        {str("removedCorrupt"), corrupt},
        {str("removedDetail"), removedDetail},
        {str("rebuilt"), entries},
        {str("detail"), QStringLiteral("Replace one %1 chapter-list atom; preserve the chapter track and all media bytes "
                                       "at their original offsets. A new copy adds %2 bytes of movie metadata and keeps "
                                       "the original unchanged.")
                            .arg(corrupt ? str("malformed") : str("conflicting"))
                            .arg(rebuiltMoov)},
    };
}

} // namespace tonewright
