#include "media/mp4_track_copy.h"

#include "media/chapter_atoms.h"
#include "media/mp4_track_plan.h"
#include "media/structure_check.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tonewright {

namespace {

QString str(const char *s) { return QString::fromLatin1(s); }

FileResult fail(const char *message) { return failedFileResult(str(message)); }

const char *const kTablesChanged = "Chapter sample tables changed since review.";
const char *const kAncestryChanged = "The reviewed chapter-list ancestry changed.";

// The encoding atom every rebuilt text sample ends with: UTF-8 text.
const QByteArray &encodingAtom() {
    static const QByteArray atom = QByteArray::fromHex("0000000c656e636400000100");
    return atom;
}

// [relative, relative + size) lies inside the movie bytes and holds an atom
// of `type` whose own size field says `size`.
bool atomAt(const QByteArray &movie, qint64 relative, qint64 size, const char *type) {
    return relative >= 8 && size >= 8 && relative <= movie.size() - size && movie.mid(relative + 4, 4) == type &&
           readBigEndian32(movie, relative) == static_cast<quint64>(size);
}

void storeBigEndian64(QByteArray &bytes, qsizetype offset, quint64 value) {
    storeBigEndian32(bytes, offset, static_cast<quint32>(value >> 32));
    storeBigEndian32(bytes, offset + 4, static_cast<quint32>(value));
}

struct Replacement {
    qint64 offset;
    qint64 length;
    QByteArray bytes;
};

} // namespace

FileResult saveMp4ChapterTrackCopy(const QVariantMap &plan, const QString &destinationPath, const CancelFlag &cancel,
                                   const Mp4CopyHooks &hooks) {
    if (isCancelled(cancel)) return failedFileResult(str("Cancelled."), true);
    const QString mode = plan.value(str("mode")).toString();
    const bool chapterEdit = mode == str("chapter-edit");
    const bool titleEdit = mode == str("title-edit");
    const bool edit = chapterEdit || titleEdit;
    if (!mode.isEmpty() && !edit) return fail("Unknown MP4 chapter copy plan.");
    FileResult checked;
    if (auto refusal =
            checkReviewedSource(plan, destinationPath, str("A reviewed MP4 chapter plan is required."), cancel, checked))
        return *refusal;
    const QString sourcePath = plan.value(str("sourcePath")).toString();
    const QVariantMap &report = checked.structureCheck;
    QVariantMap fresh;
    if (titleEdit) {
        QVariantList titles;
        for (const QVariant &entry : plan.value(str("targetEntries")).toList()) titles.append(entry.toMap().value(str("title")));
        fresh = previewMp4TitleEdit(report, titles);
    } else {
        fresh = planMp4ChapterTrackEdit(report, chapterEdit ? plan.value(str("targetEntries")).toList() : QVariantList(),
                                        chapterEdit ? mode : QString());
    }
    if (!fresh.value(str("ok")).toBool()) return failedFileResult(fresh.value(str("error")).toString());
    // The fresh request is read from here on: equal to the reviewed one, in the planner's own types.
    const QVariantMap request = fresh.value(str("request")).toMap();
    if (!sameReviewedRequest(plan, request))
        return fail("The MP4 source or chapter text-track plan changed. Review it again.");
    hooks.at(Mp4CopyStep::SourceChecked);

    QFile source;
    QByteArray firstDigest;
    if (auto refusal = openReviewedSource(sourcePath, request, cancel, source, firstDigest)) return *refusal;
    const qint64 sourceSize = request.value(str("sourceSize")).toLongLong();
    QString message;

    const qint64 moovOffset = request.value(str("moovOffset")).toLongLong();
    const qint64 moovSize = request.value(str("moovSize")).toLongLong();
    if (moovOffset < 0 || moovSize < 8 || moovSize > kMaxMovieAtomBytes || moovOffset > sourceSize - moovSize ||
        !source.seek(moovOffset))
        return fail("The reviewed movie atom moved outside its checked extent.");
    const QByteArray original = source.read(moovSize);
    if (original.size() < moovSize || original.mid(4, 4) != "moov" ||
        readBigEndian32(original, 0) != static_cast<quint64>(moovSize))
        return fail("The reviewed movie atom changed.");

    const bool wide = request.value(str("chunkOffsetType")).toString() == str("co64");
    const qint64 stsz = request.value(str("stszOffset")).toLongLong() - moovOffset;
    const qint64 stszSize = request.value(str("stszSize")).toLongLong();
    const qint64 stsc = request.value(str("stscOffset")).toLongLong() - moovOffset;
    const qint64 stscSize = request.value(str("stscSize")).toLongLong();
    const qint64 chunkTable = request.value(str("chunkOffsetOffset")).toLongLong() - moovOffset;
    const qint64 chunkTableSize = request.value(str("chunkOffsetSize")).toLongLong();
    if (!atomAt(original, stsz, stszSize, "stsz") || !atomAt(original, stsc, stscSize, "stsc") ||
        !atomAt(original, chunkTable, chunkTableSize, wide ? "co64" : "stco"))
        return fail(kTablesChanged);

    // Every index the patches below use is proved inside its list or table first.
    const QVariantList targets = request.value(str("targetEntries")).toList();
    const QVariantList sampleSizes = request.value(str("sampleSizes")).toList();
    const QVariantList chunks = request.value(str("chunks")).toList();
    const bool rebuildMap = request.value(str("rebuildSampleMap")).toBool();
    const quint32 fixedSize = request.value(str("fixedSampleSize")).toUInt();
    if (sampleSizes.size() < targets.size()) return fail(kTablesChanged);
    for (const QVariant &value : chunks) {
        const qint64 first = value.toMap().value(str("firstSample")).toLongLong();
        const qint64 count = value.toMap().value(str("count")).toLongLong();
        if (first < 0 || count < 0 || first > sampleSizes.size() - count) return fail(kTablesChanged);
    }
    if (!rebuildMap && ((fixedSize != 0 ? sampleSizes.isEmpty() || stszSize != 20 : stszSize != 20 + 4 * sampleSizes.size()) ||
                        chunkTableSize != 16 + (wide ? 8 : 4) * chunks.size()))
        return fail(kTablesChanged);

    const qint64 mdatSize = request.value(str("newMdatSize")).toLongLong();
    if (mdatSize < 8 || mdatSize > std::numeric_limits<int>::max()) return fail("Rebuilt chapter media size is invalid.");
    QByteArray mdat(mdatSize, '\0');
    storeBigEndian32(mdat, 0, static_cast<quint32>(mdatSize));
    mdat.replace(4, 4, "mdat");
    qint64 at = 8;
    for (qsizetype k = 0; k < targets.size(); ++k) {
        const QByteArray title = targets[k].toMap().value(str("title")).toString().toUtf8();
        const qint64 sampleSize = title.size() + 14;
        if (title.size() > 0xFFFF || sampleSize != sampleSizes[k].toLongLong() || sampleSize > mdatSize - at)
            return fail("Rebuilt chapter sample differs from review.");
        mdat[at] = static_cast<char>(title.size() >> 8);
        mdat[at + 1] = static_cast<char>(title.size());
        mdat.replace(at + 2, title.size(), title);
        mdat.replace(at + 2 + title.size(), encodingAtom().size(), encodingAtom());
        at += sampleSize;
    }
    if (at != mdatSize) return fail("Rebuilt chapter sample extent differs from review.");

    QByteArray movie = original;
    if (!rebuildMap) {
        if (fixedSize != 0)
            storeBigEndian32(movie, stsz + 12, sampleSizes.first().toUInt());
        else
            for (qsizetype i = 0; i < sampleSizes.size(); ++i) storeBigEndian32(movie, stsz + 20 + 4 * i, sampleSizes[i].toUInt());
    }
    quint64 running = static_cast<quint64>(sourceSize) + 8;
    for (qsizetype k = 0; k < chunks.size(); ++k) {
        if (!wide && running > 4294967295ULL) return fail("A rebuilt chunk offset exceeds its table.");
        if (!rebuildMap) {
            if (wide)
                storeBigEndian64(movie, chunkTable + 16 + 8 * k, running);
            else
                storeBigEndian32(movie, chunkTable + 16 + 4 * k, static_cast<quint32>(running));
        }
        const QVariantMap chunk = chunks[k].toMap();
        const qint64 first = chunk.value(str("firstSample")).toLongLong();
        for (qint64 i = first; i < first + chunk.value(str("count")).toLongLong(); ++i)
            running += sampleSizes[i].toUInt();
    }

    if (edit) {
        const qint64 udta = request.value(str("udtaOffset")).toLongLong() - moovOffset;
        const qint64 udtaSize = request.value(str("udtaSize")).toLongLong();
        const qint64 chpl = request.value(str("chplOffset")).toLongLong() - moovOffset;
        const qint64 chplSize = request.value(str("chplSize")).toLongLong();
        if (udta < 8 || chpl < udta + 8 || chplSize < 13 || chpl > moovSize - chplSize ||
            original.mid(udta + 4, 4) != "udta" || readBigEndian32(original, udta) != static_cast<quint64>(udtaSize) ||
            original.mid(chpl + 4, 4) != "chpl" || readBigEndian32(original, chpl) != static_cast<quint64>(chplSize) ||
            static_cast<unsigned char>(original.at(chpl + 8)) != request.value(str("chplVersion")).toUInt())
            return fail(kAncestryChanged);
        QString error;
        std::vector<Replacement> replacements;
        const QByteArray newChpl = rebuildChplAtom(original.mid(chpl, chplSize), targets, error);
        if (newChpl.isEmpty()) return failedFileResult(error);
        replacements.push_back({chpl, chplSize, newChpl});

        if (chapterEdit) {
            const qint64 stts = request.value(str("sttsOffset")).toLongLong() - moovOffset;
            const qint64 sttsSize = request.value(str("sttsSize")).toLongLong();
            if (sttsSize < 24 || !atomAt(original, stts, sttsSize, "stts"))
                return fail("The reviewed chapter timing atom changed.");
            const qint64 replacedBefore = static_cast<qint64>(replacements.size());
            QByteArray rebuilt = rebuildSttsAtom(original.mid(stts, sttsSize), request.value(str("sampleDurations")).toList(), error);
            if (rebuilt.isEmpty()) return failedFileResult(error);
            replacements.push_back({stts, sttsSize, rebuilt});
            if (rebuildMap) {
                rebuilt = rebuildStszAtom(original.mid(stsz, stszSize), sampleSizes, error);
                if (rebuilt.isEmpty()) return failedFileResult(error);
                replacements.push_back({stsz, stszSize, rebuilt});
                rebuilt = rebuildStscAtom(original.mid(stsc, stscSize), static_cast<quint32>(targets.size()), error);
                if (rebuilt.isEmpty()) return failedFileResult(error);
                replacements.push_back({stsc, stscSize, rebuilt});
                rebuilt = rebuildChunkOffsetAtom(original.mid(chunkTable, chunkTableSize), wide,
                                                 static_cast<quint64>(sourceSize) + 8, error);
                if (rebuilt.isEmpty()) return failedFileResult(error);
                replacements.push_back({chunkTable, chunkTableSize, rebuilt});
            }
            qint64 change = 0;
            for (auto r = replacements.begin() + replacedBefore; r != replacements.end(); ++r)
                change += r->bytes.size() - r->length;
            for (const QVariant &value : request.value(str("timingAncestors")).toList()) {
                const QVariantMap ancestor = value.toMap();
                const qint64 offset = ancestor.value(str("offset")).toLongLong() - moovOffset;
                const qint64 size = ancestor.value(str("size")).toLongLong();
                const QByteArray type = ancestor.value(str("type")).toString().toLatin1();
                if (type.size() != 4 || !atomAt(original, offset, size, type.constData()))
                    return fail("The reviewed chapter timing ancestry changed.");
                if (size + change < 8 || size + change > 4294967295LL)
                    return fail("A rebuilt chapter sample-table ancestor exceeds its size bound.");
                storeBigEndian32(movie, offset, static_cast<quint32>(size + change));
            }
        }

        const qint64 newUdtaSize = udtaSize + newChpl.size() - chplSize;
        if (newUdtaSize < 8 || newUdtaSize > 4294967295LL) return fail(kAncestryChanged);
        storeBigEndian32(movie, udta, static_cast<quint32>(newUdtaSize));
        // Highest offset first, so each replacement leaves those still to come where they were.
        std::sort(replacements.begin(), replacements.end(),
                  [](const Replacement &a, const Replacement &b) { return a.offset > b.offset; });
        for (const Replacement &r : replacements) movie.replace(r.offset, r.length, r.bytes);
        if (movie.size() > kMaxMovieAtomBytes) return fail("The edited movie atom exceeds 16 MiB.");
        storeBigEndian32(movie, 0, static_cast<quint32>(movie.size()));
    }

    if (static_cast<quint64>(sourceSize + mdatSize) != running ||
        sourceSize + movie.size() + mdatSize != request.value(str("expectedOutputSize")).toLongLong())
        return fail("Rebuilt chapter offsets or output size differ from review.");

    StagedMp4Copy staged(destinationPath, str(".tonewright-mp4-track-XXXXXX."));
    if (!staged.open(message)) return failedFileResult(message);
    bool cancelled = false;
    if (!source.seek(0)) return failedFileResult(str("Could not stage unchanged MP4 bytes."), isCancelled(cancel));
    if (!copyUnchangedBytes(source, staged.file(), moovOffset, cancel, staged.hash(), message))
        return failedFileResult(message, isCancelled(cancel));
    hooks.at(Mp4CopyStep::BeforeZeroFill);
    if (!staged.writeFreeAtom(moovSize, cancel, "Could not stage the old movie atom as free space.", message, cancelled))
        return failedFileResult(message, cancelled);
    if (!source.seek(moovOffset + moovSize))
        return failedFileResult(str("Could not stage unchanged MP4 bytes."), isCancelled(cancel));
    if (!copyUnchangedBytes(source, staged.file(), sourceSize - moovOffset - moovSize, cancel, staged.hash(), message))
        return failedFileResult(message, isCancelled(cancel));
    if (!staged.write(mdat) || !staged.write(movie) || !staged.finish(source))
        return fail("Could not finish rebuilt chapter media/movie atoms.");
    source.close();

    const FileResult stagedCheck = checkFileStructure(staged.path(), cancel);
    if (!stagedCheck.ok) return failedFileResult(stagedCheck.message, stagedCheck.cancelled);
    hooks.at(Mp4CopyStep::StagedChecked);
    const QVariantMap &readBack = stagedCheck.structureCheck;
    const QVariantList samples = readBack.value(str("chapterSamples")).toMap().value(str("samples")).toList();
    bool samplesMatch = samples.size() == targets.size();
    for (qsizetype k = 0; samplesMatch && k < samples.size(); ++k) {
        const QVariantMap row = samples[k].toMap();
        const QVariantMap target = targets[k].toMap();
        samplesMatch = row.value(str("title")).toString() == target.value(str("title")).toString() &&
                       std::abs(row.value(str("startTime")).toDouble() - target.value(str("startTime")).toDouble()) <=
                           kChapterTimeTolerance &&
                       row.value(str("offset")).toULongLong() >= static_cast<quint64>(sourceSize) + 8;
    }
    if (!samplesMatch || !stagedRowsPassed(readBack, report, staged.writtenSha256()) || !stagedListMatches(readBack, targets))
        return fail("Staged MP4 text samples, chapter list, streams or audio differ from review. Original preserved.");

    const FileResult published = staged.publish(sourcePath, firstDigest, cancel, hooks);
    if (!published.ok) return published;
    return publishedCopyResult(published.outputPath, readBack);
}

FileResult saveMp4ChapterEditCopy(const QVariantMap &plan, const QString &destinationPath, const CancelFlag &cancel,
                                  const Mp4CopyHooks &hooks) {
    if (plan.value(str("mode")).toString() != str("chapter-edit")) return fail("A reviewed MP4 chapter edit plan is required.");
    return saveMp4ChapterTrackCopy(plan, destinationPath, cancel, hooks);
}

FileResult saveMp4TitleEditCopy(const QVariantMap &plan, const QString &destinationPath, const CancelFlag &cancel,
                                const Mp4CopyHooks &hooks) {
    if (plan.value(str("mode")).toString() != str("title-edit")) return fail("A reviewed MP4 chapter-title plan is required.");
    return saveMp4ChapterTrackCopy(plan, destinationPath, cancel, hooks);
}

} // namespace tonewright
