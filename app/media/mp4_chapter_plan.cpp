/*
 * Decides from a checked report whether its MP4 chapter list can be replaced, and yields either a
 * filled plan or one refusal sentence. The preview function converts the report map into typed
 * records and hands them to the planner, which checks the report rows, then the streams and
 * chapter models, then the atoms, then the sizes. That order matters: the counting helpers keep
 * the last match or stop early, so what they hold is used only after their counts and flags have
 * been tested. The plan is filled once no check is left that could refuse, so a half-filled plan
 * is not returned.
 */
#include "media/mp4_chapter_plan.h"

#include "media/report_text.h"

#include <cmath>
#include <optional>

namespace tonewright {

namespace {

// The report rows a chapter-list repair starts from: verified samples, and a
// timeline that conflicts with a chapter list while everything else passed.
std::optional<QString> checkRepairRows(const CheckedReport &report) {
    if (report.chapterSamples.status != str("passed"))
        return str("Repair needs independently verified referenced chapter text samples.");
    const CheckedLayout &layout = report.layout;
    // A failed layout is let through here because a malformed chapter list may be what failed it;
    // checkRepairModels then ties that failure to a corrupt list. A timeline that did not fail
    // leaves nothing to repair.
    if (!report.identified() || layout.topologyStatus != str("passed") ||
        (layout.status != str("passed") && layout.status != str("failed")) || report.timeline.status != str("failed") ||
        report.containerStatus != str("passed") || report.audioDecodeStatus != str("passed"))
        return str("Repair requires a complete checked MP4 with a specific chapter-list/timeline conflict and "
                   "passing container/audio checks.");
    const QString &detail = report.timeline.detail;
    // The kind of conflict is recognised by how the detail text begins. These prefixes must match
    // the wording of the timeline check, or repairable files are refused.
    if (!detail.startsWith(str("MP4 chapter list and demuxed timeline")) &&
        !detail.startsWith(str("MP4 chapter list is malformed:")))
        return str("Repair requires a complete demuxed timeline that specifically conflicts with a chapter list "
                   "or exposes a malformed list.");
    // No entries would mean writing an empty list, so that is refused as well. The upper limit of
    // 255 is what the single count byte of the list can hold.
    if (report.timeline.entries.empty() || report.timeline.entries.size() > std::size_t{kMaxPlannedChapters} ||
        layout.nodes.size() > std::size_t{kMaxPlannedAtomNodes})
        return str("Repair exceeds the chapter or atom review bound.");
    return std::nullopt;
}

// One audio stream, one chapter text track, one ordinary chapter list and
// one reference to that track.
std::optional<QString> checkRepairModels(const CheckedReport &report, const PlannedModels &models) {
    const PlannedStreams streams = plannedStreams(report.streams);
    // Tested before the counts, because counting stops at an unrelated stream and leaves them
    // incomplete.
    if (streams.unrelated) return str("An unrelated stream is present; this MP4 repair is unavailable.");
    if (streams.audio != 1 || streams.chapterTracks != 1)
        return str("Repair requires one audio stream and one referenced chapter text track.");
    const CheckedChapterModel &list = models.list;
    const bool corrupt = list.status == str("corrupt");
    // A corrupt list must come with a failed layout and a parsed list with a passed one; a parsed
    // list in a failed layout means that something else is broken. Version -1 is refused because
    // the size of the rebuilt header depends on the version.
    if (models.lists != 1 || models.references != 1 || (!corrupt && list.status != str("parsed")) ||
        corrupt != (report.layout.status == str("failed")) || list.version < 0 || models.reference.count != 1 ||
        list.path != str("moov/udta/chpl") || !models.referencesTrack(streams.chapterTrackId))
        return str("Repair requires one ordinary chapter list and one matching chapter-track reference.");
    return std::nullopt;
}

// The size of the rebuilt chapter list, or the refusal of an entry it cannot hold.
std::expected<qint64, QString> rebuiltListBytes(const std::vector<ChapterEntry> &entries, int version) {
    // Version 1 with titles of 5 and 7 bytes gives 17 + (9 + 5) + (9 + 7) = 47. The caller has
    // already capped the entries at 255, so the sum stays below 70000.
    qint64 bytes = chplHeaderBytes(version);
    for (const ChapterEntry &entry : entries) {
        // The limit applies to encoded bytes, not characters: 100 characters of three bytes each
        // make 300 and are refused.
        const QByteArray title = entry.title.toUtf8();
        const double start = entry.startTime;
        // NaN compares false with both limits, so it needs the isfinite test. The highest start,
        // 900000000000 seconds, is 9e18 units of 100 ns, which still fits in 64 bits.
        if (title.size() > kMaxChapterTitleBytes || title.contains('\0') || !std::isfinite(start) || start < 0 ||
            start > kMaxChapterStartSeconds)
            return std::unexpected(str("A proposed title or start time exceeds the MP4 list bounds."));
        bytes += kChplEntryHeaderBytes + title.size();
    }
    return bytes;
}

} // namespace

QVariantMap errorMap(const QString &message) { return {{str("ok"), false}, {str("error"), message}}; }

// An element that does not convert to a map also comes back empty, so a caller cannot tell it from
// a bad index.
QVariantMap mapAt(const QVariantList &list, qint64 index) {
    return index >= 0 && index < list.size() ? list.at(index).toMap() : QVariantMap();
}

PlannedStreams plannedStreams(const std::vector<CheckedStream> &streams) {
    PlannedStreams counted;
    for (const CheckedStream &stream : streams) {
        // The type is tested first, so an audio stream that is also flagged as a chapter track
        // counts as audio.
        if (stream.type == str("audio")) {
            ++counted.audio;
        } else if (stream.chapterTrack) {
            ++counted.chapterTracks;
            counted.chapterTrackId = stream.trackId;
        } else {
            counted.unrelated = true;
            break;
        }
    }
    return counted;
}

PlannedModels plannedModels(const CheckedLayout &layout) {
    PlannedModels counted;
    // Models of neither kind are passed over without affecting the counts.
    for (const CheckedChapterModel &model : layout.models) {
        if (model.isList()) {
            ++counted.lists;
            counted.list = model;
        } else if (model.isTrackReference()) {
            ++counted.references;
            counted.reference = model;
        }
    }
    return counted;
}

// A default reference has no track IDs, so the answer is false when the layout held no reference.
bool PlannedModels::referencesTrack(quint64 trackId) const {
    for (const quint64 id : reference.trackIds)
        if (id == trackId) return true;
    return false;
}

PlannedTopLevel plannedTopLevel(const CheckedLayout &layout) {
    PlannedTopLevel counted;
    for (const CheckedNode &node : layout.nodes) {
        // Nested atoms are skipped whatever their type; the rules below bind the top level alone.
        if (node.parent != -1) continue;
        const QString &type = node.type;
        if ((type != str("ftyp") && type != str("free") && type != str("mdat") && type != str("moov")) ||
            node.sizeEncoding != str("standard")) {
            // Counts are partial from here on, so callers test this flag before they use them.
            counted.outsideContract = true;
            break;
        }
        if (type == str("moov")) {
            ++counted.moovCount;
            counted.moov = node;
        }
        counted.mdatCount += type == str("mdat") ? 1 : 0;
    }
    return counted;
}

// Eight bytes is a bare atom header, size plus type. Both ends are included: 8 and 16777216 pass,
// 7 and 16777217 do not.
bool withinMovieBounds(qint64 bytes) { return bytes >= 8 && bytes <= kMaxPlannedMoovBytes; }

// The chapters go out as the reported rows, not as the typed targets. The request leaves here with
// "reviewed" false whatever the plan holds.
QVariantMap Mp4ChapterListRequest::toVariant() const {
    auto i64 = [](qint64 v) { return QVariant::fromValue<qint64>(v); };
    return {
        {str("sourcePath"), sourcePath},
        {str("sourceSha256"), sourceSha256},
        {str("sourceSize"), i64(sourceSize)},
        {str("moovOffset"), i64(moovOffset)},
        {str("moovSize"), i64(moovSize)},
        {str("udtaOffset"), i64(udtaOffset)},
        {str("udtaSize"), i64(udtaSize)},
        {str("chplOffset"), i64(chplOffset)},
        {str("chplSize"), i64(chplSize)},
        {str("chplVersion"), chplVersion},
        {str("targetEntries"), targetRows},
        {str("expectedOutputSize"), i64(expectedOutputSize)},
        {str("reviewed"), false},
    };
}

// "ok" is the key that errorMap sets to false, so a caller can tell a plan from a refusal by that
// key alone.
QVariantMap Mp4ChapterListPlan::toVariant() const {
    return {
        {str("ok"), true},
        {str("request"), request.toVariant()},
        {str("removed"), removed},
        {str("removedCorrupt"), removedCorrupt},
        {str("removedDetail"), removedDetail},
        {str("rebuilt"), request.targetRows},
        {str("detail"), detail},
    };
}

std::expected<Mp4ChapterListPlan, QString> planMp4ChapterListRepair(const CheckedReport &report) {
    if (auto refusal = checkRepairRows(report)) return std::unexpected(*refusal);
    const PlannedModels models = plannedModels(report.layout);
    if (auto refusal = checkRepairModels(report, models)) return std::unexpected(*refusal);

    const PlannedTopLevel top = plannedTopLevel(report.layout);
    if (top.outsideContract) return std::unexpected(str("This MP4 has a top-level atom outside the bounded repair contract."));
    // This pointer and udta below point into the report's node list, so their values are copied
    // into the plan before returning.
    const CheckedNode *chpl = nullptr;
    for (const CheckedNode &node : report.layout.nodes)
        if (node.type == str("chpl") && node.parent >= 0) chpl = &node;
    if (top.moovCount != 1 || top.mdatCount != 1 || !chpl)
        return std::unexpected(str("Repair requires one movie atom, one media atom and one chapter-list atom."));
    // The chain must be exactly chpl in udta in moov, so user data inside a track is refused. A
    // parent value serves as a list index here and is compared with an id below, so both must
    // number the nodes alike.
    const CheckedNode *udta = report.layout.nodeAt(chpl->parent);
    if (!udta || udta->type != str("udta") || udta->parent != top.moov.id)
        return std::unexpected(str("The chapter list is not directly inside movie user data."));

    const CheckedChapterModel &list = models.list;
    const auto listBytes = rebuiltListBytes(report.timeline.entries, list.version);
    if (!listBytes) return std::unexpected(listBytes.error());
    const qint64 size = report.size;
    const qint64 moovSize = top.moov.size;
    // With a moov of 5000 bytes, an old list of 100 and a new one of 47, the rebuilt moov is 4947
    // bytes.
    const qint64 rebuiltMoov = moovSize - chpl->size + *listBytes;
    // The rebuilt size is bounded before it is subtracted, and subtracting avoids a sum that a
    // huge source size could overflow.
    if (!withinMovieBounds(moovSize) || !withinMovieBounds(rebuiltMoov) || size < 1 ||
        size > kMaxPlannedCopyBytes - rebuiltMoov)
        return std::unexpected(str("The movie atom or rebuilt copy exceeds the bounded repair size."));

    Mp4ChapterListPlan plan;
    // The output is the whole source plus a complete new moov: 1000000 + 4947 = 1004947 bytes.
    // Designated initialisers must follow the order in which the struct declares its fields.
    plan.request = {.sourcePath = report.path,
                    .sourceSha256 = report.sourceSha256,
                    .sourceSize = size,
                    .moovOffset = top.moov.offset,
                    .moovSize = moovSize,
                    .udtaOffset = udta->offset,
                    .udtaSize = udta->size,
                    .chplOffset = chpl->offset,
                    .chplSize = chpl->size,
                    .chplVersion = list.version,
                    .targets = report.timeline.entries,
                    .targetRows = report.timeline.entryRows,
                    .expectedOutputSize = size + rebuiltMoov};
    plan.removed = list.chapterRows;
    plan.removedCorrupt = list.status == str("corrupt");
    // The detail text is inserted last, so a percent sign followed by a digit inside it is not
    // taken for a later placeholder. For a parsed list removedDetail stays empty.
    if (plan.removedCorrupt)
        plan.removedDetail = QStringLiteral("Delete the entire malformed chpl atom at byte %1 (%2 bytes). %3 complete "
                                            "entries were readable; the remaining bytes cannot be trusted. %4")
                                 .arg(chpl->offset)
                                 .arg(chpl->size)
                                 .arg(list.count)
                                 .arg(list.detail);
    // The byte figure is the full rebuilt moov, not its difference from the old one.
    plan.detail = QStringLiteral("Replace one %1 chapter-list atom; preserve the chapter track and all media bytes "
                                 "at their original offsets. A new copy adds %2 bytes of movie metadata and keeps "
                                 "the original unchanged.")
                      .arg(plan.removedCorrupt ? str("malformed") : str("conflicting"))
                      .arg(rebuiltMoov);
    return plan;
}

QVariantMap previewMp4ChapterListRepair(const QVariantMap &report) {
    const auto plan = planMp4ChapterListRepair(readCheckedReport(report));
    return plan ? plan->toVariant() : errorMap(plan.error());
}

} // namespace tonewright
