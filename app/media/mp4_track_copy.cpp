/*
 * Writes a new MP4 made of the source's bytes, with the old movie atom turned into free space,
 * followed by a rebuilt chapter text media atom and a rebuilt movie atom. saveMp4ChapterTrackCopy
 * plans afresh from a new check of the source, refuses if the result differs from the plan it was
 * handed, then stages, reads back and publishes the copy. rebuiltAtoms does the byte work in
 * memory: it verifies the planned layout, fills the media atom and patches fixed-width fields
 * before it swaps in atoms of another length. That order matters because planned offsets describe
 * the unedited movie atom.
 */
#include "media/mp4_track_copy.h"

#include "media/chapter_atoms.h"
#include "media/mp4_track_plan.h"
#include "media/report_text.h"
#include "media/structure_check.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <expected>
#include <limits>
#include <vector>

namespace tonewright {

namespace {

using Refusal = std::optional<QString>;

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
    // Comparing with movie.size() - size avoids adding two values that could overflow, and a size
    // larger than the movie gives a negative limit that no offset from 8 up can meet. Both reads
    // depend on these range tests coming first.
    return relative >= 8 && size >= 8 && relative <= movie.size() - size && movie.mid(relative + 4, 4) == type &&
           readBigEndian32(movie, relative) == static_cast<quint64>(size);
}

void storeBigEndian64(QByteArray &bytes, qsizetype offset, quint64 value) {
    storeBigEndian32(bytes, offset, static_cast<quint32>(value >> 32));
    storeBigEndian32(bytes, offset + 4, static_cast<quint32>(value));
}

// A pending swap of `length` old bytes for `bytes`, which may be longer or shorter. `offset`
// counts from the start of the unedited movie atom, so it holds only while nothing before it has
// changed length.
struct Replacement {
    qint64 offset;
    qint64 length;
    QByteArray bytes;
};

// The reviewed request's table atoms, at offsets relative to the movie atom.
struct MovieTables {
    qint64 stsz = 0, stszSize = 0;
    qint64 stsc = 0, stscSize = 0;
    qint64 chunkTable = 0, chunkTableSize = 0;
};

// Plan offsets count from the start of the file, but the movie atom is held in its own buffer: a
// table at 5200 in a movie atom at 5000 is at 200 here.
MovieTables tablesOf(const Mp4ChapterTrackRequest &r) {
    return {r.stszOffset - r.moovOffset,        r.stszSize, r.stscOffset - r.moovOffset, r.stscSize,
            r.chunkOffsetOffset - r.moovOffset, r.chunkOffsetSize};
}

// The reviewed movie atom, read again from the source.
std::expected<QByteArray, QString> readReviewedMovie(QFile &source, const Mp4ChapterTrackRequest &r) {
    // kMaxMovieAtomBytes caps what is read into memory, and the subtraction keeps offset plus size
    // from overflowing. The seek comes last, so it runs only with an extent inside the planned
    // source size.
    if (r.moovOffset < 0 || r.moovSize < 8 || r.moovSize > kMaxMovieAtomBytes || r.moovOffset > r.sourceSize - r.moovSize ||
        !source.seek(r.moovOffset))
        return std::unexpected(str("The reviewed movie atom moved outside its checked extent."));
    QByteArray original = source.read(r.moovSize);
    if (original.size() < r.moovSize || original.mid(4, 4) != "moov" ||
        readBigEndian32(original, 0) != static_cast<quint64>(r.moovSize))
        return std::unexpected(str("The reviewed movie atom changed."));
    return original;
}

// The table atoms are where review saw them, and every index the patches
// below use lies inside its list or table.
Refusal checkSampleTables(const QByteArray &original, const Mp4ChapterTrackRequest &r, const MovieTables &t) {
    const bool wide = r.wide();
    if (!atomAt(original, t.stsz, t.stszSize, "stsz") || !atomAt(original, t.stsc, t.stscSize, "stsc") ||
        !atomAt(original, t.chunkTable, t.chunkTableSize, wide ? "co64" : "stco"))
        return str(kTablesChanged);
    const auto sizes = static_cast<qint64>(r.sampleSizes.size());
    const auto chunks = static_cast<qint64>(r.chunks.size());
    if (sizes < static_cast<qint64>(r.targets.size())) return str(kTablesChanged);
    // patchKeptTables walks each chunk's samples through the size list. Testing firstSample
    // against sizes - count avoids an overflowing sum and also refuses a count above the list's
    // length, as the limit is then negative.
    for (const CheckedChunk &chunk : r.chunks)
        if (chunk.firstSample < 0 || chunk.count < 0 || chunk.firstSample > sizes - chunk.count) return str(kTablesChanged);
    // Kept tables are overwritten entry by entry, so their length must fit the entry count
    // exactly: three listed sizes need 20 + 4 * 3 = 32 bytes. A fixed size has no list, only 20
    // bytes, and needs at least one sample because patchKeptTables takes the first. Tables about
    // to be replaced whole skip this.
    if (!r.rebuildSampleMap && ((r.fixedSampleSize != 0 ? sizes == 0 || t.stszSize != 20 : t.stszSize != 20 + 4 * sizes) ||
                                t.chunkTableSize != 16 + (wide ? 8 : 4) * chunks))
        return str(kTablesChanged);
    return std::nullopt;
}

// The new media atom: one text sample per target, each its reviewed size.
std::expected<QByteArray, QString> buildTextMedia(const Mp4ChapterTrackRequest &r) {
    const qint64 mdatSize = r.newMdatSize;
    if (mdatSize < 8 || mdatSize > std::numeric_limits<int>::max())
        return std::unexpected(str("Rebuilt chapter media size is invalid."));
    QByteArray mdat(mdatSize, '\0');
    storeBigEndian32(mdat, 0, static_cast<quint32>(mdatSize));
    mdat.replace(4, 4, "mdat");
    qint64 at = 8;
    for (std::size_t k = 0; k < r.targets.size(); ++k) {
        // A sample is a two-byte big-endian length, the title in UTF-8 and the encoding atom. The
        // title Intro takes 2 + 5 + 12 = 19 bytes and starts with 0, 5.
        const QByteArray title = r.targets[k].title.toUtf8();
        const qint64 sampleSize = title.size() + kTextSampleOverheadBytes;
        // The length must fit its two bytes, and the size must match the plan because chunk
        // offsets are derived from the same sizes. The last test keeps the sample inside the
        // buffer, which replace() would otherwise extend.
        if (title.size() > 0xFFFF || sampleSize != static_cast<qint64>(r.sampleSizes[k]) || sampleSize > mdatSize - at)
            return std::unexpected(str("Rebuilt chapter sample differs from review."));
        mdat[at] = static_cast<char>(title.size() >> 8);
        mdat[at + 1] = static_cast<char>(title.size());
        mdat.replace(at + 2, title.size(), title);
        mdat.replace(at + 2 + title.size(), encodingAtom().size(), encodingAtom());
        at += sampleSize;
    }
    if (at != mdatSize) return std::unexpected(str("Rebuilt chapter sample extent differs from review."));
    return mdat;
}

// Kept tables get the new sample sizes and chunk offsets in place; `running`
// ends at the end of the new media atom.
Refusal patchKeptTables(QByteArray &movie, const Mp4ChapterTrackRequest &r, const MovieTables &t, quint64 &running) {
    const auto &sizes = r.sampleSizes;
    if (!r.rebuildSampleMap) {
        // With a fixed size the table holds one value at byte 12 for all samples; the planner has
        // made sure they are equal. Otherwise a list with four bytes per sample begins at byte 20.
        if (r.fixedSampleSize != 0)
            storeBigEndian32(movie, t.stsz + 12, static_cast<quint32>(sizes.front()));
        else
            for (std::size_t i = 0; i < sizes.size(); ++i)
                storeBigEndian32(movie, t.stsz + 20 + 4 * static_cast<qint64>(i), static_cast<quint32>(sizes[i]));
    }
    // The media atom is appended at the old end of the file, so its first payload byte is
    // sourceSize + 8. For a source of 1000 bytes and chunks holding samples of 19 and 21 bytes,
    // then 15, the offsets are 1008 and 1048 and `running` ends at 1063.
    running = static_cast<quint64>(r.sourceSize) + 8;
    for (std::size_t k = 0; k < r.chunks.size(); ++k) {
        if (!r.wide() && running > static_cast<quint64>(kMax32BitField)) return str("A rebuilt chunk offset exceeds its table.");
        const auto entry = static_cast<qint64>(k);
        // When the tables are to be rebuilt nothing is written here, but the walk still runs
        // because rebuiltAtoms compares its end with the planned media size.
        if (!r.rebuildSampleMap) {
            if (r.wide())
                storeBigEndian64(movie, t.chunkTable + 16 + 8 * entry, running);
            else
                storeBigEndian32(movie, t.chunkTable + 16 + 4 * entry, static_cast<quint32>(running));
        }
        const CheckedChunk &chunk = r.chunks[k];
        for (qint64 i = chunk.firstSample; i < chunk.firstSample + chunk.count; ++i)
            running += static_cast<quint32>(sizes[static_cast<std::size_t>(i)]);
    }
    return std::nullopt;
}

// A chapter edit's new timing table and, with a new count, new size,
// sample-to-chunk and chunk-offset tables.
Refusal timingReplacements(const QByteArray &original, const Mp4ChapterTrackRequest &r, const MovieTables &t,
                           std::vector<Replacement> &replacements) {
    const qint64 stts = r.sttsOffset - r.moovOffset;
    if (r.sttsSize < 24 || !atomAt(original, stts, r.sttsSize, "stts")) return str("The reviewed chapter timing atom changed.");
    QString error;
    QByteArray rebuilt = rebuildTimingAtom(original.mid(stts, r.sttsSize), r.sampleDurations, error);
    if (rebuilt.isEmpty()) return error;
    replacements.push_back({stts, r.sttsSize, rebuilt});
    // With an unchanged count the sizes and chunk offsets were already patched in place, and the
    // sample-to-chunk table stays as it is because the grouping is the same.
    if (!r.rebuildSampleMap) return std::nullopt;
    rebuilt = rebuildSampleSizeAtom(original.mid(t.stsz, t.stszSize), r.sampleSizes, error);
    if (rebuilt.isEmpty()) return error;
    replacements.push_back({t.stsz, t.stszSize, rebuilt});
    rebuilt = rebuildStscAtom(original.mid(t.stsc, t.stscSize), static_cast<quint32>(r.targets.size()), error);
    if (rebuilt.isEmpty()) return error;
    replacements.push_back({t.stsc, t.stscSize, rebuilt});
    rebuilt = rebuildChunkOffsetAtom(original.mid(t.chunkTable, t.chunkTableSize), r.wide(),
                                     static_cast<quint64>(r.sourceSize) + 8, error);
    if (rebuilt.isEmpty()) return error;
    replacements.push_back({t.chunkTable, t.chunkTableSize, rebuilt});
    return std::nullopt;
}

// The atoms holding the timing table grow or shrink by `change` bytes.
Refusal patchTimingAncestors(const QByteArray &original, QByteArray &movie, const Mp4ChapterTrackRequest &r, qint64 change) {
    // The timing table is nested in each of these atoms, so each size field takes the same change:
    // with `change` at -8, atoms of 600 and 900 bytes become 592 and 892. `movie` still has its
    // old length, so one offset serves both buffers.
    for (const Mp4TimingAncestor &ancestor : r.timingAncestors) {
        const qint64 offset = ancestor.offset - r.moovOffset;
        const QByteArray type = ancestor.type.toLatin1();
        if (type.size() != 4 || !atomAt(original, offset, ancestor.size, type.constData()))
            return str("The reviewed chapter timing ancestry changed.");
        if (ancestor.size + change < 8 || ancestor.size + change > kMax32BitField)
            return str("A rebuilt chapter sample-table ancestor exceeds its size bound.");
        storeBigEndian32(movie, offset, static_cast<quint32>(ancestor.size + change));
    }
    return std::nullopt;
}

// An edit rebuilds the chapter list (and a chapter edit the timing tables)
// inside the movie atom, and fixes the sizes of the atoms around them.
Refusal rebuildEditedAtoms(const QByteArray &original, QByteArray &movie, const Mp4ChapterTrackRequest &r,
                           const MovieTables &t) {
    const qint64 udta = r.udtaOffset - r.moovOffset;
    const qint64 chpl = r.chplOffset - r.moovOffset;
    // Both offsets are bounded before a header is read. The 13-byte minimum makes the version byte
    // at offset 8 readable, and the version is compared because the planner sized the new list's
    // header from it.
    if (udta < 8 || chpl < udta + 8 || r.chplSize < 13 || chpl > r.moovSize - r.chplSize ||
        original.mid(udta + 4, 4) != "udta" || readBigEndian32(original, udta) != static_cast<quint64>(r.udtaSize) ||
        original.mid(chpl + 4, 4) != "chpl" || readBigEndian32(original, chpl) != static_cast<quint64>(r.chplSize) ||
        static_cast<unsigned char>(original.at(chpl + 8)) != static_cast<unsigned>(r.chplVersion))
        return str(kAncestryChanged);
    QString error;
    std::vector<Replacement> replacements;
    const QByteArray newChpl = rebuildChplAtom(original.mid(chpl, r.chplSize), r.targets, error);
    if (newChpl.isEmpty()) return error;
    // The chapter list has to be the first entry: the sum below skips it, since its bytes lie in
    // udta and not in the atoms around the timing table.
    replacements.push_back({chpl, r.chplSize, newChpl});

    if (r.mode == ChapterTrackMode::ChapterEdit) {
        if (auto refusal = timingReplacements(original, r, t, replacements)) return refusal;
        qint64 change = 0;
        for (auto it = replacements.begin() + 1; it != replacements.end(); ++it) change += it->bytes.size() - it->length;
        if (auto refusal = patchTimingAncestors(original, movie, r, change)) return refusal;
    }

    // Only the chapter list changes inside udta, so its size moves by that difference alone. The
    // field is written before the replacements, while `udta` is still the right offset.
    const qint64 newUdtaSize = r.udtaSize + newChpl.size() - r.chplSize;
    if (newUdtaSize < 8 || newUdtaSize > kMax32BitField) return str(kAncestryChanged);
    storeBigEndian32(movie, udta, static_cast<quint32>(newUdtaSize));
    // Highest offset first, so each replacement leaves those still to come where they were.
    std::sort(replacements.begin(), replacements.end(),
              [](const Replacement &a, const Replacement &b) { return a.offset > b.offset; });
    for (const Replacement &replacement : replacements)
        movie.replace(replacement.offset, replacement.length, replacement.bytes);
    if (movie.size() > kMaxMovieAtomBytes) return str("The edited movie atom exceeds 16 MiB.");
    storeBigEndian32(movie, 0, static_cast<quint32>(movie.size()));
    return std::nullopt;
}

// The rebuilt media and movie atoms: what the copy appends to the source.
std::expected<QByteArray, QString> rebuiltAtoms(QFile &source, const Mp4ChapterTrackRequest &r) {
    // Checks and rebuilds read `original`, while patches go to `movie`, so no check sees a
    // half-edited atom. patchKeptTables runs before rebuildEditedAtoms, which may shift everything
    // behind a replaced atom.
    const auto original = readReviewedMovie(source, r);
    if (!original) return std::unexpected(original.error());
    const MovieTables tables = tablesOf(r);
    if (auto refusal = checkSampleTables(*original, r, tables)) return std::unexpected(*refusal);
    auto mdat = buildTextMedia(r);
    if (!mdat) return mdat;
    QByteArray movie = *original;
    quint64 running = 0;
    if (auto refusal = patchKeptTables(movie, r, tables, running)) return std::unexpected(*refusal);
    if (r.edit())
        if (auto refusal = rebuildEditedAtoms(*original, movie, r, tables)) return std::unexpected(*refusal);
    // Two separate sums must agree with the plan: where the last sample ends, and the length of
    // the whole output. The source counts in full because its old movie atom stays in the copy as
    // free space.
    if (static_cast<quint64>(r.sourceSize + r.newMdatSize) != running ||
        r.sourceSize + movie.size() + r.newMdatSize != r.expectedOutputSize)
        return std::unexpected(str("Rebuilt chapter offsets or output size differ from review."));
    // The media atom goes first, as the chunk offsets were computed for it starting right at the
    // end of the source.
    return *mdat + movie;
}

// The staged copy's text samples carry the targets, in the appended media atom.
bool stagedSamplesMatch(const CheckedChapterSamples &staged, const Mp4ChapterTrackRequest &r) {
    if (staged.samples.size() != r.targets.size()) return false;
    for (std::size_t k = 0; k < staged.samples.size(); ++k) {
        const CheckedSample &row = staged.samples[k];
        // An offset before the appended payload means the movie atom still points at an old
        // sample, even if its title happens to match.
        if (row.title != r.targets[k].title || std::abs(row.startTime - r.targets[k].startTime) > kChapterTimeTolerance ||
            row.offset < static_cast<quint64>(r.sourceSize) + 8)
            return false;
    }
    return true;
}

// The plan the reviewed one must equal, made afresh from the source's check.
std::expected<Mp4ChapterTrackPlan, QString> freshPlan(const QVariantMap &plan, const CheckedReport &report,
                                                     ChapterTrackMode mode) {
    // A recovery takes its titles and starts from the source's own chapter list, so targets in the
    // plan are ignored.
    const std::vector<ChapterEntry> targets =
        mode == ChapterTrackMode::Recovery ? std::vector<ChapterEntry>{}
                                           : chapterEntries(plan.value(str("targetEntries")).toList());
    return planMp4ChapterTrack(report, targets, mode);
}

} // namespace

// `plan` has the form Mp4ChapterTrackRequest::toVariant makes. Its offsets are not used for
// writing: they only have to equal those of the plan made again from the source.
FileResult saveMp4ChapterTrackCopy(const QVariantMap &plan, const QString &destinationPath, const CancelFlag &cancel,
                                   const Mp4CopyHooks &hooks) {
    if (isCancelled(cancel)) return failedFileResult(str("Cancelled."), true);
    const QString modeText = plan.value(str("mode")).toString();
    const ChapterTrackMode mode = chapterTrackMode(modeText);
    // chapterTrackMode turns every text it does not know into Recovery, so only an empty text may
    // mean a recovery; a misspelt mode is refused instead of being run as one.
    if (!modeText.isEmpty() && mode == ChapterTrackMode::Recovery) return fail("Unknown MP4 chapter copy plan.");
    FileResult checked;
    if (auto refusal =
            checkReviewedSource(plan, destinationPath, str("A reviewed MP4 chapter plan is required."), cancel, checked))
        return *refusal;
    const QString sourcePath = plan.value(str("sourcePath")).toString();
    const QVariantMap &report = checked.structureCheck;
    const auto fresh = freshPlan(plan, readCheckedReport(report), mode);
    if (!fresh) return failedFileResult(fresh.error());
    // The fresh request is read from here on: equal to the reviewed one.
    const Mp4ChapterTrackRequest &request = fresh->request;
    if (!sameReviewedRequest(plan, request.toVariant()))
        return fail("The MP4 source or chapter text-track plan changed. Review it again.");
    hooks.at(Mp4CopyStep::SourceChecked);

    QFile source;
    QByteArray firstDigest;
    if (auto refusal = openReviewedSource(sourcePath, request.sourceSha256, request.sourceSize, cancel, source, firstDigest))
        return *refusal;
    auto appended = rebuiltAtoms(source, request);
    if (!appended) return failedFileResult(appended.error());

    StagedMp4Copy staged(destinationPath, str(".tonewright-mp4-track-XXXXXX."));
    if (auto refusal = stageMovieRelocation(staged, source,
                                            {request.sourceSize, request.moovOffset, request.moovSize,
                                             std::move(*appended), "Could not stage the old movie atom as free space.",
                                             "Could not finish rebuilt chapter media/movie atoms."},
                                            cancel, hooks))
        return *refusal;
    // The copy's own check must show the target samples, rows that pass against the source's
    // report and the target chapter list. The lambda holds references to locals such as `request`
    // and `staged`, so it must not outlive this call.
    const auto readBackMatches = [&](const QVariantMap &readBack) {
        const CheckedReport copy = readCheckedReport(readBack);
        return stagedSamplesMatch(copy.chapterSamples, request) &&
               stagedRowsPassed(readBack, report, staged.writtenSha256()) && stagedListMatches(copy.layout, request.targets);
    };
    return publishVerifiedCopy(staged, sourcePath, firstDigest, readBackMatches,
                               "Staged MP4 text samples, chapter list, streams or audio differ from review. Original "
                               "preserved.",
                               cancel, hooks);
}

FileResult saveMp4ChapterEditCopy(const QVariantMap &plan, const QString &destinationPath, const CancelFlag &cancel,
                                  const Mp4CopyHooks &hooks) {
    // The shared writer accepts all three modes, so the mode is tested here first; a title edit or
    // recovery plan stops before the source is opened.
    if (plan.value(str("mode")).toString() != str("chapter-edit")) return fail("A reviewed MP4 chapter edit plan is required.");
    return saveMp4ChapterTrackCopy(plan, destinationPath, cancel, hooks);
}

FileResult saveMp4TitleEditCopy(const QVariantMap &plan, const QString &destinationPath, const CancelFlag &cancel,
                                const Mp4CopyHooks &hooks) {
    if (plan.value(str("mode")).toString() != str("title-edit")) return fail("A reviewed MP4 chapter-title plan is required.");
    return saveMp4ChapterTrackCopy(plan, destinationPath, cancel, hooks);
}

} // namespace tonewright
