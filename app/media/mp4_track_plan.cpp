/*
 * Decides whether an MP4's chapter text track can be rewritten and works out the offsets, sizes
 * and durations the copy writer needs, from a check report and without opening the file.
 * planMp4ChapterTrack runs a fixed list of steps over one TrackPlanning object; a step reads the
 * report and what earlier steps stored there, and the first refusal ends the plan. requestOf then
 * turns the collected state into a request, whose map form the writer compares with the plan it is
 * handed. Recovery takes its titles from the chapter list, while the edits take theirs from the
 * caller.
 */
#include "media/mp4_track_plan.h"

#include "media/chapter_atoms.h"
#include "media/chapter_topology.h"
#include "media/mp4_chapter_plan.h"
#include "media/report_text.h"
#include "media/structure_check.h"

#include <QSet>

#include <cmath>
#include <optional>

namespace tonewright {

namespace {

using Refusal = std::optional<QString>;

const char *const kTopLevel = "A top-level atom is outside the bounded recovery contract.";
const char *const kBounds = "Movie/media atoms or output size exceed bounded recovery limits.";
// A planned start closer than this to the listed one leaves the chapter unchanged.
constexpr double kUnchangedStartSeconds = 0.0000001;

// [offset, offset + size] lies within the movie atom's payload.
bool insideMovie(qint64 offset, qint64 size, qint64 moovOffset, qint64 moovSize) {
    // Comparing `size` with the room left avoids adding it to `offset`. In a movie atom at 1000
    // with size 500, a table at 1480 may have 20 bytes but not 21; offsets below 1008 fall in the
    // atom's header.
    return offset >= moovOffset + 8 && size >= 0 && size <= moovOffset + moovSize - offset;
}

// The node of `type` with exactly this extent, or null.
const CheckedNode *nodeWithExtent(const CheckedLayout &layout, const QString &type, qint64 offset, qint64 size) {
    for (const CheckedNode &node : layout.nodes)
        if (node.type == type && node.offset == offset && node.size == size) return &node;
    return nullptr;
}

// The work of one plan: the report, then what each step found.
struct TrackPlanning {
    // The references, and later `chpl`, point into the caller's report and targets, so a
    // TrackPlanning must not outlive them.
    const CheckedReport &report;
    const std::vector<ChapterEntry> &targets;
    ChapterTrackMode mode;
    const CheckedSampleTable &table;
    const std::vector<CheckedSample> &samples;
    bool chapterEdit = false;
    bool titleEdit = false;
    bool edit = false;
    PlannedModels models;
    std::vector<ListedChapter> chapters;
    bool countChanged = false;
    // The targets.
    std::vector<ChapterEntry> planned;
    std::vector<quint64> sampleSizes;
    // Filled only for a chapter edit, one per target: the starts as whole track ticks, then the
    // gaps between them.
    std::vector<quint64> ticks;
    std::vector<quint64> durations;
    qint64 mdatSize = 8;
    qint64 listEntryBytes = 0;
    // The atoms.
    PlannedTopLevel top;
    const CheckedNode *chpl = nullptr;
    CheckedNode udta;
    // The movie atom's size after the rewrite. planMovieAtoms sets it, planTimingRebuild adjusts
    // it, and the bounds and the expected output size rest on it.
    qint64 rebuiltMoov = 0;
    std::vector<Mp4TimingAncestor> timingAncestors;

    // Members are initialised in the order they are declared, so `edit` must stay declared after
    // the two flags it combines.
    TrackPlanning(const CheckedReport &r, const std::vector<ChapterEntry> &t, ChapterTrackMode m)
        : report(r), targets(t), mode(m), table(r.chapterSamples.table), samples(r.chapterSamples.samples),
          chapterEdit(m == ChapterTrackMode::ChapterEdit), titleEdit(m == ChapterTrackMode::TitleEdit),
          edit(chapterEdit || titleEdit) {}
    // Meaningful only once checkListedChapters has filled `chapters`. A title edit has one target
    // per listed chapter, so that count serves it as well as a recovery.
    qsizetype targetCount() const {
        return static_cast<qsizetype>(chapterEdit ? targets.size() : chapters.size());
    }
};

// The report rows and sample slots every mode starts from.
Refusal checkTrackRows(const TrackPlanning &p) {
    const CheckedReport &report = p.report;
    // Edits start from samples that passed, a recovery from samples that failed, so neither mode
    // accepts a file meant for the other. The timeline row is required for edits only.
    if (!report.identified() || report.layout.status != str("passed") ||
        report.chapterSamples.status != (p.edit ? str("passed") : str("failed")) || p.table.status != str("passed") ||
        (p.edit && report.timeline.status != str("passed")) || report.containerStatus != str("passed") ||
        report.audioDecodeStatus != str("passed"))
        return p.edit ? str("Chapter editing needs a complete MP4 check with matching chapter representations, "
                            "valid sample tables and passing container/audio checks.")
                      : str("Text-track recovery needs a complete MP4 check with damaged sample text, valid "
                            "sample tables, bounded atoms and passing container/audio checks.");
    const std::size_t slotCount = p.table.slotStarts.size();
    if (slotCount == 0 || slotCount > kMaxChapterSamples || slotCount != p.samples.size() || p.table.chunks.empty() ||
        p.table.chunks.size() > kMaxChapterTableEntries)
        return str("Referenced chapter sample slots are incomplete or outside the review bound.");
    // A recovery may replace failed samples, but a status other than passed or failed stops either
    // mode.
    for (const CheckedSample &sample : p.samples)
        if (sample.status != str("passed") && !(!p.edit && sample.status == str("failed")))
            return str("An unsupported chapter sample is present; its payload cannot be safely rebuilt by this path.");
    return std::nullopt;
}

// One audio stream, the one chapter track the sample table reads, one
// ordinary chapter list and one reference to that track.
Refusal checkTrackModels(TrackPlanning &p) {
    // The track found among the streams, the one the sample table was read from and the one the
    // reference names must share an id; otherwise the rewrite could touch a different track from
    // the referenced one.
    const PlannedStreams streams = plannedStreams(p.report.streams);
    if (streams.unrelated) return str("An unrelated stream is present; text-track recovery is unavailable.");
    const quint64 chapterTrackId = streams.chapterTrackId;
    if (streams.audio != 1 || streams.chapterTracks != 1 || chapterTrackId != p.table.trackId)
        return str("Recovery requires one audio stream and one matching referenced chapter text track.");
    p.models = plannedModels(p.report.layout);
    const CheckedChapterModel &list = p.models.list;
    if (p.models.lists != 1 || p.models.references != 1 || list.status != str("parsed") ||
        list.path != str("moov/udta/chpl") || p.models.reference.count != 1 || !p.models.referencesTrack(chapterTrackId))
        return str("Recovery requires one complete ordinary chapter list and one matching track reference.");
    return std::nullopt;
}

// The listed chapters against the samples and the targets.
Refusal checkListedChapters(TrackPlanning &p) {
    p.chapters = p.models.list.chapters;
    // From here on chapters, slots and samples have the same length, which the title comparison
    // below and the slot lookup in planTargets depend on.
    if (p.chapters.empty() || p.chapters.size() != p.table.slotStarts.size())
        return str("Chapter-list and text-track sample counts disagree.");
    if (p.titleEdit && p.targets.size() != p.chapters.size()) return str("Provide one title for every checked chapter.");
    if (p.chapterEdit && (p.targets.empty() || p.targets.size() > std::size_t{kMaxPlannedChapters}))
        return str("Keep between 1 and 255 chapters in the reviewed copy.");
    p.countChanged = p.chapterEdit && p.targets.size() != p.chapters.size();
    if (p.chapterEdit && (!(p.table.timescale > 0) || p.table.durationTicks == 0))
        return str("The checked chapter duration cannot be edited safely.");
    if (p.edit)
        for (std::size_t i = 0; i < p.chapters.size(); ++i)
            if (p.samples[i].title != p.chapters[i].title ||
                std::abs(p.samples[i].startTime - p.chapters[i].startSeconds()) > kChapterTimeTolerance)
                return str("The checked chapter list and referenced samples disagree; chapter editing is unavailable.");
    return std::nullopt;
}

// Target `k`'s start on the track's ticks, added to `ticks`; a start must
// begin at 0, increase strictly and stay before the track end.
std::optional<double> snappedStart(TrackPlanning &p, std::size_t k, double start) {
    // Compared in double first: a huge start must not reach the integer conversion.
    const double rounded = roundedUnits(start, p.table.timescale);
    // Written as a negated less-than so that NaN is refused too. Two starts that round to the same
    // tick also fail, as the later one would not increase. An accepted tick of 12346 at a
    // timescale of 1000 returns 12.346, the start the track can express.
    if (!(rounded < static_cast<double>(p.table.durationTicks)) || (k == 0 && rounded != 0) ||
        (k > 0 && static_cast<quint64>(rounded) <= p.ticks.back()))
        return std::nullopt;
    p.ticks.push_back(static_cast<quint64>(rounded));
    return static_cast<double>(p.ticks.back()) / p.table.timescale;
}

// Each target's title and start, checked, with the sizes of what it becomes.
Refusal planTargets(TrackPlanning &p) {
    // Dropping the last chapter leaves the remaining ones equal to the list, so a different count
    // has to be a change by itself.
    bool changed = p.countChanged;
    for (std::size_t k = 0; k < static_cast<std::size_t>(p.targetCount()); ++k) {
        // A chapter edit may have more targets than the list has chapters; the extra ones have
        // nothing to be compared with and count as changes.
        const bool hasChapter = k < p.chapters.size();
        const ListedChapter chapter = hasChapter ? p.chapters[k] : ListedChapter{};
        const QString title = p.edit ? p.targets[k].title : chapter.title;
        const double listStart = hasChapter ? chapter.startSeconds() : 0.0;
        double start = p.chapterEdit ? p.targets[k].startTime : listStart;
        const QByteArray utf8 = title.toUtf8();
        // The round trip through UTF-8 refuses text it cannot carry, such as an unpaired
        // surrogate. Modes that keep the listed starts also need each to match its sample slot,
        // since their timing table stays untouched. Slots are read only in those modes, where `k`
        // stays below their number.
        if (utf8.isEmpty() || utf8.size() > kMaxChapterTitleBytes || utf8.contains('\0') ||
            QString::fromUtf8(utf8) != title || !std::isfinite(start) || start < 0 ||
            (!p.chapterEdit && std::abs(start - p.table.slotStarts[k]) > kChapterTimeTolerance))
            return QStringLiteral("Chapter-list entry %1 cannot safely replace its sample timing or text.").arg(k + 1);
        if (p.chapterEdit) {
            const auto snapped = snappedStart(p, k, start);
            if (!snapped)
                return str("Chapter starts must begin at 0, increase strictly and remain before the existing track end.");
            start = *snapped;
        }
        // The snapped start is compared: if the listed start is on a tick, a move that rounds back
        // to it is no change.
        if (!hasChapter || title != chapter.title || std::abs(start - listStart) > kUnchangedStartSeconds) changed = true;
        // Sizes count UTF-8 bytes, not characters. The three totals grow together because the
        // writer checks its samples and media atom against the first two, and the expected output
        // size includes the last two.
        p.sampleSizes.push_back(static_cast<quint64>(utf8.size() + kTextSampleOverheadBytes));
        p.mdatSize += utf8.size() + kTextSampleOverheadBytes;
        p.listEntryBytes += kChplEntryHeaderBytes + utf8.size();
        p.planned.push_back({start, title});
    }
    if (p.edit && !changed) return str("Change at least one chapter title or start time before previewing a copy.");
    // Each chapter lasts until the next start, the last until the unchanged track end. Starts at
    // 0, 4000 and 9000 in a track of 10000 ticks give 4000, 5000 and 1000. Strictly increasing
    // ticks below the end keep every duration above zero.
    for (std::size_t k = 0; p.chapterEdit && k < p.ticks.size(); ++k)
        p.durations.push_back((k + 1 < p.ticks.size() ? p.ticks[k + 1] : p.table.durationTicks) - p.ticks[k]);
    return std::nullopt;
}

// Kept sample tables must still describe the rebuilt samples: equal sizes
// under a fixed size, and chunks that group every sample in order.
Refusal checkSampleGrouping(const TrackPlanning &p) {
    // The kept table stores one size for all samples, so titles of 5 and 6 UTF-8 bytes cannot
    // share it. A changed count gets a new table and is exempt.
    if (!p.countChanged && p.table.fixedSampleSize != 0)
        for (const quint64 size : p.sampleSizes)
            if (size != p.sampleSizes.front())
                return str("Fixed-size chapter samples would become unequal; this sample table needs a different "
                           "repair path.");
    qint64 placed = 0;
    for (const CheckedChunk &chunk : p.table.chunks) {
        // Each chunk must begin where the last one ended: (0, 2) then (2, 3) covers five samples.
        // A gap or overlap would make the writer's running offsets disagree with the media atom,
        // where the samples lie in order.
        if (chunk.firstSample != placed || chunk.count < 1) return str("Chapter chunk grouping is incomplete.");
        placed += chunk.count;
    }
    if (placed != static_cast<qint64>(p.table.slotStarts.size()))
        return str("Chapter chunk grouping does not cover every sample.");
    return std::nullopt;
}

// The top-level atoms, and for edits the chapter list inside movie user data.
Refusal planMovieAtoms(TrackPlanning &p) {
    const CheckedLayout &layout = p.report.layout;
    // Counted to the end rather than stopped at the first, as an edit needs exactly one. A
    // recovery does not use the node and leaves the count untested.
    int chplNodes = 0;
    for (const CheckedNode &node : layout.nodes)
        if (node.type == str("chpl")) {
            ++chplNodes;
            p.chpl = &node;
        }
    p.top = plannedTopLevel(layout);
    if (p.top.outsideContract) return str(kTopLevel);
    p.rebuiltMoov = p.top.moov.size;
    if (!p.edit) return std::nullopt;
    const int version = p.models.list.version;
    if (chplNodes != 1 || version < 0) return str("Chapter editing needs one ordinary version-0/1 chapter-list atom.");
    const CheckedNode *udta = layout.nodeAt(p.chpl->parent);
    p.udta = udta ? *udta : CheckedNode{};
    if (p.udta.type != str("udta") || p.udta.parent != p.top.moov.id)
        return str("The chapter list is not directly inside movie user data.");
    // The old list goes out and a new one of header plus entries comes in. With a movie atom of
    // 1000 bytes, an old list of 60 and a new one of 75, the result is 1015.
    p.rebuiltMoov = p.top.moov.size - p.chpl->size + chplHeaderBytes(version) + p.listEntryBytes;
    return std::nullopt;
}

// The size, sample-to-chunk and chunk-offset tables lie in the movie atom
// with the sizes their entries give.
Refusal checkTableExtents(const TrackPlanning &p) {
    const CheckedSampleTable &t = p.table;
    const qint64 moovOffset = p.top.moov.offset, moovSize = p.top.moov.size;
    const auto slotCount = static_cast<qint64>(t.slotStarts.size());
    const auto chunks = static_cast<qint64>(t.chunks.size());
    // The writer overwrites entries at computed positions, so table lengths must follow from their
    // counts: three listed sizes need 32 bytes, two 32-bit chunk offsets 24. A sample-to-chunk
    // table with one entry takes 28.
    if (!insideMovie(t.stszOffset, t.stszSize, moovOffset, moovSize) ||
        !insideMovie(t.stscOffset, t.stscSize, moovOffset, moovSize) ||
        !insideMovie(t.chunkOffsetOffset, t.chunkOffsetSize, moovOffset, moovSize) ||
        t.stszSize != (t.fixedSampleSize != 0 ? 20 : 20 + 4 * slotCount) || t.stscSize < 28 ||
        t.chunkOffsetSize != 16 + (t.wide() ? 8 : 4) * chunks)
        return str("Chapter size, sample-to-chunk or chunk-offset atoms do not match the checked movie extents.");
    // The new media atom begins at the end of the source, so if its end fits in 32 bits, every
    // chunk offset in it does.
    if (!t.wide() && p.report.size > kMax32BitField - p.mdatSize)
        return str("Rebuilt chapter chunk offsets exceed the 32-bit table.");
    return std::nullopt;
}

// A changed sample count rewrites the size, sample-to-chunk and chunk-offset
// tables, so they must share the timing table's parent.
Refusal checkSharedSampleTable(const TrackPlanning &p, const CheckedNode &stts) {
    const CheckedSampleTable &t = p.table;
    const CheckedLayout &layout = p.report.layout;
    // collectTimingAncestors follows only the timing table's parents, and the writer applies one
    // total change to them. A table under another parent would leave its own ancestors with stale
    // sizes.
    const CheckedNode *stsz = nodeWithExtent(layout, str("stsz"), t.stszOffset, t.stszSize);
    const CheckedNode *stsc = nodeWithExtent(layout, str("stsc"), t.stscOffset, t.stscSize);
    const CheckedNode *chunkTable =
        nodeWithExtent(layout, t.wide() ? str("co64") : str("stco"), t.chunkOffsetOffset, t.chunkOffsetSize);
    if (!stsz || !stsc || !chunkTable || stsz->parent != stts.parent || stsc->parent != stts.parent ||
        chunkTable->parent != stts.parent)
        return str("The chapter sample tables do not share one checked sample-table parent.");
    return std::nullopt;
}

// The atoms from the timing table's parent up to the movie atom, whose sizes
// the rebuilt timing table changes.
Refusal collectTimingAncestors(TrackPlanning &p, const CheckedNode &stts) {
    const CheckedLayout &layout = p.report.layout;
    // Guards against parent links that form a loop, which would otherwise never reach the movie
    // atom.
    QSet<qint64> seen;
    for (qint64 index = stts.parent; index != p.top.moov.id;) {
        if (index < 0 || seen.contains(index)) return str("The chapter timing ancestry is incomplete.");
        seen.insert(index);
        const CheckedNode *node = layout.nodeAt(index);
        // The writer patches a 32-bit size field at the start of each ancestor, so a node with
        // another size encoding is refused.
        if (!node || node->sizeEncoding != str("standard") ||
            !insideMovie(node->offset, node->size, p.top.moov.offset, p.top.moov.size))
            return str("The chapter timing ancestry is outside the bounded movie atom.");
        // Innermost first, and without the movie atom, whose size the writer sets separately.
        p.timingAncestors.push_back({node->offset, node->size, node->type});
        index = node->parent;
    }
    return std::nullopt;
}

// A chapter edit rewrites the timing table (and with a new count the other
// tables); the movie atom grows or shrinks by the difference.
Refusal planTimingRebuild(TrackPlanning &p) {
    const CheckedSampleTable &t = p.table;
    const CheckedNode *stts = nodeWithExtent(p.report.layout, str("stts"), t.sttsOffset, t.sttsSize);
    if (!stts || t.sttsSize < 24 || !insideMovie(t.sttsOffset, t.sttsSize, p.top.moov.offset, p.top.moov.size))
        return str("The chapter timing atom does not match the checked movie extent.");
    if (p.countChanged)
        if (auto refusal = checkSharedSampleTable(p, *stts)) return refusal;
    // Only the length of the rebuilt table matters here, so a zeroed atom with the right size and
    // type is enough as input; the writer rebuilds from the source's real bytes.
    QByteArray blank(t.sttsSize, '\0');
    storeBigEndian32(blank, 0, static_cast<quint32>(t.sttsSize));
    blank.replace(4, 4, "stts");
    QString error;
    const QByteArray newStts = rebuildTimingAtom(blank, p.durations, error);
    if (newStts.isEmpty()) return error;
    if (auto refusal = collectTimingAncestors(p, *stts)) return refusal;
    // The second sum, worked for five targets with 32-bit chunk offsets, is (5 + 0) * 4 + 68 = 88,
    // or 40 + 28 + 20, less the old tables; wide offsets make it 92.
    p.rebuiltMoov += newStts.size() - t.sttsSize;
    // The rebuilt size (20 + 4n), sample-to-chunk (28) and one-entry chunk
    // offset (20, or 24 wide) tables replace the checked ones.
    if (p.countChanged)
        p.rebuiltMoov +=
            (p.targetCount() + (t.wide() ? 1 : 0)) * 4 + 68 - t.stszSize - t.stscSize - t.chunkOffsetSize;
    return std::nullopt;
}

// Runs last, when both rebuilt sizes are final. Subtracting them from the copy limit, after each
// has been bounded, avoids an overflow from adding them to the source size.
Refusal checkOutputBounds(const TrackPlanning &p) {
    const qint64 size = p.report.size;
    if (p.top.moovCount != 1 || p.top.mdatCount != 1 || !withinMovieBounds(p.top.moov.size) ||
        !withinMovieBounds(p.rebuiltMoov) || p.mdatSize > kMax32BitField || size < 1 ||
        size > kMaxPlannedCopyBytes - p.rebuiltMoov - p.mdatSize)
        return str(kBounds);
    return std::nullopt;
}

// Only for a plan whose steps all passed: an edit dereferences `chpl`, which planMovieAtoms has
// then set.
Mp4ChapterTrackRequest requestOf(const TrackPlanning &p) {
    const CheckedSampleTable &t = p.table;
    const qint64 size = p.report.size;
    Mp4ChapterTrackRequest r;
    r.mode = p.mode;
    r.sourcePath = p.report.path;
    r.sourceSha256 = p.report.sourceSha256;
    r.sourceSize = size;
    r.moovOffset = p.top.moov.offset;
    r.moovSize = p.top.moov.size;
    r.stszOffset = t.stszOffset;
    r.stszSize = t.stszSize;
    r.stscOffset = t.stscOffset;
    r.stscSize = t.stscSize;
    r.chunkOffsetOffset = t.chunkOffsetOffset;
    r.chunkOffsetSize = t.chunkOffsetSize;
    r.chunkOffsetType = t.chunkOffsetType;
    r.fixedSampleSize = t.fixedSampleSize;
    r.oldSamples = p.report.chapterSamples.sampleRows;
    r.rebuildSampleMap = p.countChanged;
    if (p.countChanged) {
        // All rebuilt samples in one chunk at the start of the new media atom's payload.
        r.chunks = {{0, p.targetCount()}};
        r.chunkRows = {QVariantMap{{str("index"), 0},
                                   {str("offset"), QVariant::fromValue<quint64>(static_cast<quint64>(size) + 8)},
                                   {str("firstSample"), 0},
                                   {str("count"), QVariant::fromValue<qint64>(p.targetCount())}}};
    } else {
        r.chunks = t.chunks;
        r.chunkRows = t.chunkRows;
    }
    r.targets = p.planned;
    r.sampleSizes = p.sampleSizes;
    r.newMdatSize = p.mdatSize;
    // The source counts in full: its old movie atom stays in the copy as free space, so both
    // rebuilt atoms add to the size.
    r.expectedOutputSize = size + p.rebuiltMoov + p.mdatSize;
    if (p.edit) {
        r.chplOffset = p.chpl->offset;
        r.chplSize = p.chpl->size;
        r.chplVersion = p.models.list.version;
        r.udtaOffset = p.udta.offset;
        r.udtaSize = p.udta.size;
    }
    if (p.chapterEdit) {
        r.sttsOffset = t.sttsOffset;
        r.sttsSize = t.sttsSize;
        r.timingAncestors = p.timingAncestors;
        r.sampleDurations = p.durations;
        r.durationTicks = t.durationTicks;
    }
    return r;
}

QString detailOf(const TrackPlanning &p, qint64 added) {
    if (p.chapterEdit)
        return QStringLiteral("Edit %1 chapters in both the chapter list and referenced text track while preserving "
                              "the existing track end. Original media bytes stay unchanged; the verified new copy "
                              "adds %2 bytes.")
            .arg(p.targetCount())
            .arg(added);
    if (p.titleEdit)
        return QStringLiteral("Retitle %1 chapters in both the chapter list and referenced text samples. Original "
                              "chapter times and media bytes stay unchanged; the verified new copy adds %2 bytes.")
            .arg(p.targetCount())
            .arg(added);
    return QStringLiteral("Retire %1 original text-sample references, including damaged entries; append rebuilt "
                          "samples and a redirected movie atom. Original media offsets and bytes stay unchanged. The "
                          "new copy adds %2 bytes.")
        .arg(p.table.slotStarts.size())
        .arg(added);
}

// The inverse of chapterTrackMode. A recovery has an empty text, the only one the writer accepts
// for that mode.
QString modeText(ChapterTrackMode mode) {
    return mode == ChapterTrackMode::ChapterEdit ? str("chapter-edit")
           : mode == ChapterTrackMode::TitleEdit ? str("title-edit")
                                                 : QString();
}

QVariantList variantList(const std::vector<quint64> &values, bool asSigned) {
    QVariantList out;
    for (const quint64 value : values)
        out.append(asSigned ? QVariant::fromValue<qint64>(static_cast<qint64>(value)) : QVariant::fromValue<quint64>(value));
    return out;
}

} // namespace

// Unknown text falls through to Recovery, so a caller that must tell a misspelling from an empty
// mode has to test the text as well.
ChapterTrackMode chapterTrackMode(const QString &mode) {
    return mode == str("chapter-edit") ? ChapterTrackMode::ChapterEdit
           : mode == str("title-edit") ? ChapterTrackMode::TitleEdit
                                       : ChapterTrackMode::Recovery;
}

bool Mp4ChapterTrackRequest::wide() const { return chunkOffsetType == str("co64"); }

// The writer passes this form to sameReviewedRequest along with the plan it was given, so keys and
// value types must stay the same for equal requests.
QVariantMap Mp4ChapterTrackRequest::toVariant() const {
    auto i64 = [](qint64 v) { return QVariant::fromValue<qint64>(v); };
    QVariantMap out{
        {str("sourcePath"), sourcePath},
        {str("sourceSha256"), sourceSha256},
        {str("sourceSize"), i64(sourceSize)},
        {str("moovOffset"), i64(moovOffset)},
        {str("moovSize"), i64(moovSize)},
        {str("stszOffset"), i64(stszOffset)},
        {str("stszSize"), i64(stszSize)},
        {str("stscOffset"), i64(stscOffset)},
        {str("stscSize"), i64(stscSize)},
        {str("chunkOffsetOffset"), i64(chunkOffsetOffset)},
        {str("chunkOffsetSize"), i64(chunkOffsetSize)},
        {str("chunkOffsetType"), chunkOffsetType},
        {str("fixedSampleSize"), QVariant::fromValue<quint32>(fixedSampleSize)},
        {str("oldSamples"), oldSamples},
        {str("chunks"), chunkRows},
        {str("targetEntries"), chapterEntryRows(targets)},
        {str("sampleSizes"), variantList(sampleSizes, true)},
        {str("rebuildSampleMap"), rebuildSampleMap},
        {str("newMdatSize"), i64(newMdatSize)},
        {str("expectedOutputSize"), i64(expectedOutputSize)},
        {str("reviewed"), false},
    };
    if (edit()) {
        out.insert(str("mode"), modeText(mode));
        out.insert(str("chplOffset"), i64(chplOffset));
        out.insert(str("chplSize"), i64(chplSize));
        out.insert(str("chplVersion"), chplVersion);
        out.insert(str("udtaOffset"), i64(udtaOffset));
        out.insert(str("udtaSize"), i64(udtaSize));
    }
    if (mode == ChapterTrackMode::ChapterEdit) {
        QVariantList ancestors;
        for (const Mp4TimingAncestor &a : timingAncestors)
            ancestors.append(QVariantMap{{str("offset"), i64(a.offset)}, {str("size"), i64(a.size)}, {str("type"), a.type}});
        out.insert(str("sttsOffset"), i64(sttsOffset));
        out.insert(str("sttsSize"), i64(sttsSize));
        out.insert(str("timingAncestors"), ancestors);
        out.insert(str("sampleDurations"), variantList(sampleDurations, false));
        out.insert(str("durationTicks"), QVariant::fromValue<quint64>(durationTicks));
    }
    return out;
}

QVariantMap Mp4ChapterTrackPlan::toVariant() const {
    return {{str("ok"), true},
            {str("request"), request.toVariant()},
            {str("removed"), request.oldSamples},
            {str("rebuilt"), chapterEntryRows(request.targets)},
            {str("detail"), detail}};
}

std::expected<Mp4ChapterTrackPlan, QString> planMp4ChapterTrack(const CheckedReport &report,
                                                                const std::vector<ChapterEntry> &targets,
                                                                ChapterTrackMode mode) {
    TrackPlanning p(report, targets, mode);
    using Step = Refusal (*)(TrackPlanning &);
    // The order is fixed by what each step leaves behind: checkListedChapters gives planTargets
    // its chapters, planTargets gives planMovieAtoms the entry bytes, and planMovieAtoms gives the
    // extent checks the movie atom. The lambdas adapt functions with a const parameter, whose type
    // differs from Step, and skip the timing step outside a chapter edit.
    const Step steps[] = {
        [](TrackPlanning &q) { return checkTrackRows(q); },
        checkTrackModels,
        checkListedChapters,
        planTargets,
        [](TrackPlanning &q) { return checkSampleGrouping(q); },
        planMovieAtoms,
        [](TrackPlanning &q) { return checkTableExtents(q); },
        [](TrackPlanning &q) { return q.chapterEdit ? planTimingRebuild(q) : Refusal(); },
        [](TrackPlanning &q) { return checkOutputBounds(q); },
    };
    for (const Step step : steps)
        if (auto refusal = step(p)) return std::unexpected(*refusal);
    Mp4ChapterTrackPlan plan;
    plan.request = requestOf(p);
    plan.detail = detailOf(p, p.rebuiltMoov + p.mdatSize);
    return plan;
}

QVariantMap planMp4ChapterTrackEdit(const QVariantMap &report, const QVariantList &targets, const QString &mode) {
    // The report and target temporaries live until the end of this full expression, long enough
    // for the references inside TrackPlanning; the returned plan holds its own copies.
    const auto plan = planMp4ChapterTrack(readCheckedReport(report), chapterEntries(targets), chapterTrackMode(mode));
    return plan ? plan->toVariant() : errorMap(plan.error());
}

QVariantMap previewMp4ChapterEdit(const QVariantMap &report, const QVariantList &entries) {
    return planMp4ChapterTrackEdit(report, entries, str("chapter-edit"));
}

QVariantMap previewMp4TitleEdit(const QVariantMap &report, const QVariantList &titles) {
    QVariantList targets;
    // Only titles are wrapped: a title edit takes its starts from the chapter list, so a start
    // time can be left out.
    for (const QVariant &title : titles) targets.append(QVariantMap{{str("title"), title}});
    return planMp4ChapterTrackEdit(report, targets, str("title-edit"));
}

QVariantMap previewMp4ChapterTrackRepair(const QVariantMap &report) {
    return planMp4ChapterTrackEdit(report, {}, QString());
}

} // namespace tonewright
