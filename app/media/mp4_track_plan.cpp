#include "media/mp4_track_plan.h"

#include "media/chapter_atoms.h"
#include "media/mp4_chapter_plan.h"

#include <QSet>

#include <cmath>
#include <vector>

namespace tonewright {

namespace {

QString str(const char *s) { return QString::fromLatin1(s); }

QString statusOf(const QVariantMap &map, const char *row) {
    return map.value(str(row)).toMap().value(str("status")).toString();
}

const char *const kTopLevel = "A top-level atom is outside the bounded recovery contract.";
const char *const kBounds = "Movie/media atoms or output size exceed bounded recovery limits.";

// [offset, offset + size] lies within the movie atom's payload.
bool insideMovie(qint64 offset, qint64 size, qint64 moovOffset, qint64 moovSize) {
    return offset >= moovOffset + 8 && size >= 0 && size <= moovOffset + moovSize - offset;
}

// The node of `type` with exactly this extent, or an empty map.
QVariantMap nodeWithExtent(const QVariantList &nodes, const QString &type, qint64 offset, qint64 size) {
    for (const QVariant &value : nodes) {
        const QVariantMap node = value.toMap();
        if (node.value(str("type")).toString() == type && node.value(str("offset")).toLongLong() == offset &&
            node.value(str("size")).toLongLong() == size)
            return node;
    }
    return {};
}

} // namespace

QVariantMap planMp4ChapterTrackEdit(const QVariantMap &report, const QVariantList &targets, const QString &mode) {
    const bool chapterEdit = mode == str("chapter-edit");
    const bool titleEdit = mode == str("title-edit");
    const bool edit = chapterEdit || titleEdit;

    const QVariantMap layout = report.value(str("containerLayout")).toMap();
    const QVariantMap chapterSamples = report.value(str("chapterSamples")).toMap();
    const QVariantMap table = chapterSamples.value(str("sampleTable")).toMap();
    if (report.value(str("path")).toString().isEmpty() || report.value(str("sourceSha256")).toString().size() != 64 ||
        layout.value(str("status")).toString() != str("passed") ||
        chapterSamples.value(str("status")).toString() != (edit ? str("passed") : str("failed")) ||
        table.value(str("status")).toString() != str("passed") ||
        (edit && statusOf(report, "chapterTimeline") != str("passed")) || statusOf(report, "container") != str("passed") ||
        statusOf(report, "audioDecode") != str("passed"))
        return errorMap(edit ? str("Chapter editing needs a complete MP4 check with matching chapter representations, "
                                   "valid sample tables and passing container/audio checks.")
                             : str("Text-track recovery needs a complete MP4 check with damaged sample text, valid "
                                   "sample tables, bounded atoms and passing container/audio checks."));

    const QVariantList slotRows = table.value(str("slots")).toList();
    const QVariantList samples = chapterSamples.value(str("samples")).toList();
    const QVariantList chunkRows = table.value(str("chunks")).toList();
    if (slotRows.isEmpty() || slotRows.size() > 512 || slotRows.size() != samples.size() || chunkRows.isEmpty() ||
        chunkRows.size() > 512)
        return errorMap(str("Referenced chapter sample slots are incomplete or outside the review bound."));
    for (const QVariant &value : samples) {
        const QString status = value.toMap().value(str("status")).toString();
        if (status != str("passed") && !(!edit && status == str("failed")))
            return errorMap(str("An unsupported chapter sample is present; its payload cannot be safely rebuilt by this "
                                "path."));
    }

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
            return errorMap(str("An unrelated stream is present; text-track recovery is unavailable."));
        }
    }
    if (audioStreams != 1 || chapterTracks != 1 || chapterTrackId != table.value(str("trackId")).toULongLong())
        return errorMap(str("Recovery requires one audio stream and one matching referenced chapter text track."));

    int lists = 0, references = 0;
    QVariantMap list, reference;
    for (const QVariant &value : layout.value(str("chapterModels")).toList()) {
        const QVariantMap model = value.toMap();
        if (model.value(str("kind")).toString() == str("nero-chpl")) {
            ++lists;
            list = model;
        } else if (model.value(str("kind")).toString() == str("quicktime-track-reference")) {
            ++references;
            reference = model;
        }
    }
    bool referencesTrack = false;
    for (const QVariant &id : reference.value(str("trackIds")).toList())
        referencesTrack = referencesTrack || id.toULongLong() == chapterTrackId;
    if (lists != 1 || references != 1 || list.value(str("status")).toString() != str("parsed") ||
        list.value(str("path")).toString() != str("moov/udta/chpl") || reference.value(str("count")).toLongLong() != 1 ||
        !referencesTrack)
        return errorMap(str("Recovery requires one complete ordinary chapter list and one matching track reference."));

    const QVariantList chapters = list.value(str("chapters")).toList();
    if (chapters.isEmpty() || chapters.size() != slotRows.size())
        return errorMap(str("Chapter-list and text-track sample counts disagree."));
    if (titleEdit && targets.size() != chapters.size()) return errorMap(str("Provide one title for every checked chapter."));
    if (chapterEdit && (targets.isEmpty() || targets.size() > 255))
        return errorMap(str("Keep between 1 and 255 chapters in the reviewed copy."));
    const bool countChanged = chapterEdit && targets.size() != chapters.size();
    const double timescale = table.value(str("timescale")).toDouble();
    const quint64 durationTicks = table.value(str("durationTicks")).toULongLong();
    if (chapterEdit && (!(timescale > 0) || durationTicks == 0))
        return errorMap(str("The checked chapter duration cannot be edited safely."));
    auto listStartOf = [&chapters](qsizetype k) {
        return static_cast<double>(chapters[k].toMap().value(str("start100ns")).toULongLong()) / 10000000.0;
    };
    if (edit)
        for (qsizetype i = 0; i < chapters.size(); ++i) {
            const QVariantMap sample = samples[i].toMap();
            if (sample.value(str("title")).toString() != chapters[i].toMap().value(str("title")).toString() ||
                std::abs(sample.value(str("startTime")).toDouble() - listStartOf(i)) > 0.005)
                return errorMap(str("The checked chapter list and referenced samples disagree; chapter editing is "
                                    "unavailable."));
        }

    // Targets.
    const qsizetype targetCount = chapterEdit ? targets.size() : chapters.size();
    bool changed = countChanged;
    QVariantList sampleSizes, targetEntries;
    std::vector<quint64> ticks;
    qint64 mdatSize = 8;
    qint64 listEntryBytes = 0;
    for (qsizetype k = 0; k < targetCount; ++k) {
        const bool hasChapter = k < chapters.size();
        const QVariantMap chapter = hasChapter ? chapters[k].toMap() : QVariantMap();
        const QString title = edit ? targets[k].toMap().value(str("title")).toString() : chapter.value(str("title")).toString();
        const double listStart = hasChapter ? listStartOf(k) : 0.0;
        double start = chapterEdit ? targets[k].toMap().value(str("startTime")).toDouble() : listStart;
        const QByteArray utf8 = title.toUtf8();
        if (utf8.isEmpty() || utf8.size() > 255 || utf8.contains('\0') || QString::fromUtf8(utf8) != title ||
            !std::isfinite(start) || start < 0 ||
            (!chapterEdit && std::abs(start - slotRows[k].toMap().value(str("startTime")).toDouble()) > 0.005))
            return errorMap(QStringLiteral("Chapter-list entry %1 cannot safely replace its sample timing or text.").arg(k + 1));
        if (chapterEdit) {
            // Compared in double first: a huge start must not reach the integer conversion.
            const double rounded = roundedUnits(start, timescale);
            if (!(rounded < static_cast<double>(durationTicks)) || (k == 0 && rounded != 0) ||
                (k > 0 && static_cast<quint64>(rounded) <= ticks.back()))
                return errorMap(str("Chapter starts must begin at 0, increase strictly and remain before the existing "
                                    "track end."));
            ticks.push_back(static_cast<quint64>(rounded));
            start = static_cast<double>(ticks.back()) / timescale;
        }
        if (!hasChapter || title != chapter.value(str("title")).toString() || std::abs(start - listStart) > 0.0000001)
            changed = true;
        sampleSizes.append(QVariant::fromValue<qint64>(utf8.size() + 14));
        mdatSize += utf8.size() + 14;
        listEntryBytes += 9 + utf8.size();
        targetEntries.append(QVariantMap{{str("startTime"), start}, {str("title"), title}});
    }

    if (edit && !changed) return errorMap(str("Change at least one chapter title or start time before previewing a copy."));
    QVariantList durations;
    for (std::size_t k = 0; chapterEdit && k < ticks.size(); ++k)
        durations.append(QVariant::fromValue<quint64>((k + 1 < ticks.size() ? ticks[k + 1] : durationTicks) - ticks[k]));
    const quint32 fixedSize = table.value(str("fixedSampleSize")).toUInt();
    if (!countChanged && fixedSize != 0)
        for (const QVariant &size : sampleSizes)
            if (size != sampleSizes.first())
                return errorMap(str("Fixed-size chapter samples would become unequal; this sample table needs a "
                                    "different repair path."));
    qint64 placed = 0;
    for (const QVariant &value : chunkRows) {
        const QVariantMap chunk = value.toMap();
        if (chunk.value(str("firstSample")).toLongLong() != placed || chunk.value(str("count")).toLongLong() < 1)
            return errorMap(str("Chapter chunk grouping is incomplete."));
        placed += chunk.value(str("count")).toLongLong();
    }
    if (placed != slotRows.size()) return errorMap(str("Chapter chunk grouping does not cover every sample."));

    // Atoms.
    const QVariantList nodes = layout.value(str("nodes")).toList();
    int chplNodes = 0, moovCount = 0, mdatCount = 0;
    QVariantMap chpl, moov;
    for (const QVariant &value : nodes) {
        const QVariantMap node = value.toMap();
        const QString type = node.value(str("type")).toString();
        if (type == str("chpl")) {
            ++chplNodes;
            chpl = node;
        }
        if (node.value(str("parent")).toLongLong() != -1) continue;
        if ((type != str("ftyp") && type != str("free") && type != str("mdat") && type != str("moov")) ||
            node.value(str("sizeEncoding")).toString() != str("standard"))
            return errorMap(str(kTopLevel));
        if (type == str("moov")) {
            ++moovCount;
            moov = node;
        }
        mdatCount += type == str("mdat") ? 1 : 0;
    }
    const qint64 moovOffset = moov.value(str("offset")).toLongLong();
    const qint64 moovSize = moov.value(str("size")).toLongLong();
    const QString version = list.value(str("version")).toString();
    QVariantMap udta;
    qint64 rebuiltMoov = moovSize;
    if (edit) {
        if (chplNodes != 1 || (version != str("0") && version != str("1")))
            return errorMap(str("Chapter editing needs one ordinary version-0/1 chapter-list atom."));
        udta = mapAt(nodes, chpl.value(str("parent")).toLongLong());
        if (udta.value(str("type")).toString() != str("udta") ||
            udta.value(str("parent")).toLongLong() != moov.value(str("id")).toLongLong())
            return errorMap(str("The chapter list is not directly inside movie user data."));
        rebuiltMoov = moovSize - chpl.value(str("size")).toLongLong() + (version == str("1") ? 17 : 13) + listEntryBytes;
    }

    const bool wide = table.value(str("chunkOffsetType")).toString() == str("co64");
    const qint64 stszOffset = table.value(str("stszOffset")).toLongLong(), stszSize = table.value(str("stszSize")).toLongLong();
    const qint64 stscOffset = table.value(str("stscOffset")).toLongLong(), stscSize = table.value(str("stscSize")).toLongLong();
    const qint64 chunkOffsetOffset = table.value(str("chunkOffsetOffset")).toLongLong();
    const qint64 chunkOffsetSize = table.value(str("chunkOffsetSize")).toLongLong();
    if (!insideMovie(stszOffset, stszSize, moovOffset, moovSize) || !insideMovie(stscOffset, stscSize, moovOffset, moovSize) ||
        !insideMovie(chunkOffsetOffset, chunkOffsetSize, moovOffset, moovSize) ||
        stszSize != (fixedSize != 0 ? 20 : 20 + 4 * slotRows.size()) || stscSize < 28 ||
        chunkOffsetSize != 16 + (wide ? 8 : 4) * chunkRows.size())
        return errorMap(str("Chapter size, sample-to-chunk or chunk-offset atoms do not match the checked movie extents."));
    const qint64 size = report.value(str("size")).toLongLong();
    if (!wide && size > 4294967295LL - mdatSize)
        return errorMap(str("Rebuilt chapter chunk offsets exceed the 32-bit table."));

    QVariantList timingAncestors;
    if (chapterEdit) {
        const qint64 sttsOffset = table.value(str("sttsOffset")).toLongLong();
        const qint64 sttsSize = table.value(str("sttsSize")).toLongLong();
        const QVariantMap stts = nodeWithExtent(nodes, str("stts"), sttsOffset, sttsSize);
        if (stts.isEmpty() || sttsSize < 24 || !insideMovie(sttsOffset, sttsSize, moovOffset, moovSize))
            return errorMap(str("The chapter timing atom does not match the checked movie extent."));
        if (countChanged) {
            const QVariantMap stsz = nodeWithExtent(nodes, str("stsz"), stszOffset, stszSize);
            const QVariantMap stsc = nodeWithExtent(nodes, str("stsc"), stscOffset, stscSize);
            const QVariantMap chunkTable =
                nodeWithExtent(nodes, wide ? str("co64") : str("stco"), chunkOffsetOffset, chunkOffsetSize);
            const QVariant parent = stts.value(str("parent"));
            if (stsz.isEmpty() || stsc.isEmpty() || chunkTable.isEmpty() ||
                stsz.value(str("parent")).toLongLong() != parent.toLongLong() ||
                stsc.value(str("parent")).toLongLong() != parent.toLongLong() ||
                chunkTable.value(str("parent")).toLongLong() != parent.toLongLong())
                return errorMap(str("The chapter sample tables do not share one checked sample-table parent."));
        }
        QByteArray blank(sttsSize, '\0');
        storeBigEndian32(blank, 0, static_cast<quint32>(sttsSize));
        blank.replace(4, 4, "stts");
        QString error;
        const QByteArray newStts = rebuildSttsAtom(blank, durations, error);
        if (newStts.isEmpty()) return errorMap(error);
        QSet<qint64> seen;
        for (qint64 index = stts.value(str("parent")).toLongLong(); index != moov.value(str("id")).toLongLong();) {
            if (index < 0 || seen.contains(index)) return errorMap(str("The chapter timing ancestry is incomplete."));
            seen.insert(index);
            const QVariantMap node = mapAt(nodes, index);
            if (node.isEmpty() || node.value(str("sizeEncoding")).toString() != str("standard") ||
                !insideMovie(node.value(str("offset")).toLongLong(), node.value(str("size")).toLongLong(), moovOffset,
                             moovSize))
                return errorMap(str("The chapter timing ancestry is outside the bounded movie atom."));
            timingAncestors.append(QVariantMap{{str("offset"), node.value(str("offset"))},
                                               {str("size"), node.value(str("size"))},
                                               {str("type"), node.value(str("type"))}});
            index = node.value(str("parent")).toLongLong();
        }
        rebuiltMoov += newStts.size() - sttsSize;
        if (countChanged)
            rebuiltMoov += (targetCount + (wide ? 1 : 0)) * 4 + 68 - stszSize - stscSize - chunkOffsetSize;
    }

    auto inMoovBounds = [](qint64 bytes) { return bytes >= 8 && bytes <= kMaxPlannedMoovBytes; };
    if (moovCount != 1 || mdatCount != 1 || !inMoovBounds(moovSize) || !inMoovBounds(rebuiltMoov) ||
        mdatSize > 4294967295LL || size < 1 || size > kMaxPlannedCopyBytes - rebuiltMoov - mdatSize)
        return errorMap(str(kBounds));

    // The plan.
    const qint64 added = rebuiltMoov + mdatSize;
    const QVariantList chunks =
        countChanged ? QVariantList{QVariantMap{{str("index"), 0},
                                                {str("offset"), QVariant::fromValue<quint64>(static_cast<quint64>(size) + 8)},
                                                {str("firstSample"), 0},
                                                {str("count"), QVariant::fromValue<qint64>(targetCount)}}}
                     : chunkRows;
    auto i64 = [](qint64 v) { return QVariant::fromValue<qint64>(v); };
    QVariantMap request{
        {str("sourcePath"), report.value(str("path")).toString()},
        {str("sourceSha256"), report.value(str("sourceSha256")).toString()},
        {str("sourceSize"), i64(size)},
        {str("moovOffset"), i64(moovOffset)},
        {str("moovSize"), i64(moovSize)},
        {str("stszOffset"), i64(stszOffset)},
        {str("stszSize"), i64(stszSize)},
        {str("stscOffset"), i64(stscOffset)},
        {str("stscSize"), i64(stscSize)},
        {str("chunkOffsetOffset"), i64(chunkOffsetOffset)},
        {str("chunkOffsetSize"), i64(chunkOffsetSize)},
        {str("chunkOffsetType"), table.value(str("chunkOffsetType"))},
        {str("fixedSampleSize"), table.value(str("fixedSampleSize"))},
        {str("oldSamples"), samples},
        {str("chunks"), chunks},
        {str("targetEntries"), targetEntries},
        {str("sampleSizes"), sampleSizes},
        {str("rebuildSampleMap"), countChanged},
        {str("newMdatSize"), i64(mdatSize)},
        {str("expectedOutputSize"), i64(size + added)},
        {str("reviewed"), false},
    };
    if (edit) {
        request.insert(str("mode"), mode);
        request.insert(str("chplOffset"), chpl.value(str("offset")));
        request.insert(str("chplSize"), chpl.value(str("size")));
        request.insert(str("chplVersion"), version.toInt());
        request.insert(str("udtaOffset"), udta.value(str("offset")));
        request.insert(str("udtaSize"), udta.value(str("size")));
    }
    if (chapterEdit) {
        request.insert(str("sttsOffset"), table.value(str("sttsOffset")));
        request.insert(str("sttsSize"), table.value(str("sttsSize")));
        request.insert(str("timingAncestors"), timingAncestors);
        request.insert(str("sampleDurations"), durations);
        request.insert(str("durationTicks"), QVariant::fromValue<quint64>(durationTicks));
    }
    const QString detail =
        chapterEdit ? QStringLiteral("Edit %1 chapters in both the chapter list and referenced text track while "
                                     "preserving the existing track end. Original media bytes stay unchanged; the "
                                     "verified new copy adds %2 bytes.")
                          .arg(targetCount)
                          .arg(added)
        : titleEdit ? QStringLiteral("Retitle %1 chapters in both the chapter list and referenced text samples. "
                                     "Original chapter times and media bytes stay unchanged; the verified new copy adds "
                                     "%2 bytes.")
                          .arg(targetCount)
                          .arg(added)
                    : QStringLiteral("Retire %1 original text-sample references, including damaged entries; append "
                                     "rebuilt samples and a redirected movie atom. Original media offsets and bytes "
                                     "stay unchanged. The new copy adds %2 bytes.")
                          .arg(slotRows.size())
                          .arg(added);
    return {{str("ok"), true},
            {str("request"), request},
            {str("removed"), samples},
            {str("rebuilt"), targetEntries},
            {str("detail"), detail}};
}

QVariantMap previewMp4ChapterEdit(const QVariantMap &report, const QVariantList &entries) {
    return planMp4ChapterTrackEdit(report, entries, str("chapter-edit"));
}

QVariantMap previewMp4TitleEdit(const QVariantMap &report, const QVariantList &titles) {
    QVariantList targets;
    for (const QVariant &title : titles) targets.append(QVariantMap{{str("title"), title}});
    return planMp4ChapterTrackEdit(report, targets, str("title-edit"));
}

QVariantMap previewMp4ChapterTrackRepair(const QVariantMap &report) {
    return planMp4ChapterTrackEdit(report, {}, QString());
}

} // namespace tonewright
