/*
 * Converts the report map into the typed records that the planners work on, and offers small
 * queries on those records. readCheckedReport is the top of the path: it takes the scalar values
 * itself and passes each nested section to its own reader, which walks that section's lists in
 * order. The readers do not validate or refuse; a missing section becomes a record with an empty
 * status, and the code using it has to test for "passed".
 */
#include "media/mp4_report_records.h"

#include "media/report_text.h"

namespace tonewright {

namespace {

// The values are matched to fields by position, and four neighbours share one type, so reordering
// the struct would swap them silently. A node without a parent key reads as parent 0, not as top
// level.
CheckedNode readNode(const QVariantMap &node) {
    return {node.value(str("type")).toString(),         node.value(str("id")).toLongLong(),
            node.value(str("parent")).toLongLong(),     node.value(str("offset")).toLongLong(),
            node.value(str("size")).toLongLong(),       node.value(str("sizeEncoding")).toString()};
}

CheckedChapterModel readModel(const QVariantMap &model) {
    CheckedChapterModel out;
    out.kind = model.value(str("kind")).toString();
    out.status = model.value(str("status")).toString();
    out.path = model.value(str("path")).toString();
    out.detail = model.value(str("detail")).toString();
    const QString version = model.value(str("version")).toString();
    // Read as text so that a missing version becomes -1; a numeric conversion would turn it into
    // 0, which is a valid version. "2" gives -1 too.
    out.version = version == str("0") ? 0 : version == str("1") ? 1 : -1;
    // Taken from the report's own count, not from the number of rows below.
    out.count = model.value(str("count")).toLongLong();
    out.chapterRows = model.value(str("chapters")).toList();
    out.chapters = listedChapters(out.chapterRows);
    for (const QVariant &id : model.value(str("trackIds")).toList()) out.trackIds.push_back(id.toULongLong());
    return out;
}

CheckedSampleTable readSampleTable(const QVariantMap &table) {
    CheckedSampleTable out;
    out.status = table.value(str("status")).toString();
    out.trackId = table.value(str("trackId")).toULongLong();
    out.timescale = table.value(str("timescale")).toDouble();
    out.durationTicks = table.value(str("durationTicks")).toULongLong();
    out.fixedSampleSize = table.value(str("fixedSampleSize")).toUInt();
    out.chunkOffsetType = table.value(str("chunkOffsetType")).toString();
    out.sttsOffset = table.value(str("sttsOffset")).toLongLong();
    out.sttsSize = table.value(str("sttsSize")).toLongLong();
    out.stscOffset = table.value(str("stscOffset")).toLongLong();
    out.stscSize = table.value(str("stscSize")).toLongLong();
    out.stszOffset = table.value(str("stszOffset")).toLongLong();
    out.stszSize = table.value(str("stszSize")).toLongLong();
    out.chunkOffsetOffset = table.value(str("chunkOffsetOffset")).toLongLong();
    out.chunkOffsetSize = table.value(str("chunkOffsetSize")).toLongLong();
    // Only the start time of each slot is kept, in slot order.
    for (const QVariant &slot : table.value(str("slots")).toList())
        out.slotStarts.push_back(slot.toMap().value(str("startTime")).toDouble());
    out.chunkRows = table.value(str("chunks")).toList();
    // The typed chunks hold two values each, while chunkRows keeps every key that the report gave.
    for (const QVariant &value : out.chunkRows) {
        const QVariantMap chunk = value.toMap();
        out.chunks.push_back({chunk.value(str("firstSample")).toLongLong(), chunk.value(str("count")).toLongLong()});
    }
    return out;
}

CheckedTimeline readTimeline(const QVariantMap &timeline) {
    CheckedTimeline out;
    out.status = timeline.value(str("status")).toString();
    out.detail = timeline.value(str("detail")).toString();
    out.entryRows = timeline.value(str("entries")).toList();
    // Built from the stored rows, so entries and entryRows have equal length and order. The
    // planner measures the first and copies both into its request.
    out.entries = chapterEntries(out.entryRows);
    return out;
}

} // namespace

// Each row gives one entry. A row that is not a map becomes start 0 with an empty title instead of
// being dropped, which keeps the indexes aligned.
std::vector<ChapterEntry> chapterEntries(const QVariantList &rows) {
    std::vector<ChapterEntry> out;
    out.reserve(static_cast<std::size_t>(rows.size()));
    for (const QVariant &value : rows) {
        const QVariantMap row = value.toMap();
        out.push_back({row.value(str("startTime")).toDouble(), row.value(str("title")).toString()});
    }
    return out;
}

// The reverse of chapterEntries for these two keys; other keys of the original rows are not
// restored.
QVariantList chapterEntryRows(const std::vector<ChapterEntry> &entries) {
    QVariantList out;
    for (const ChapterEntry &entry : entries)
        out.append(QVariantMap{{str("startTime"), entry.startTime}, {str("title"), entry.title}});
    return out;
}

std::vector<ListedChapter> listedChapters(const QVariantList &rows) {
    std::vector<ListedChapter> out;
    out.reserve(static_cast<std::size_t>(rows.size()));
    for (const QVariant &value : rows) {
        const QVariantMap row = value.toMap();
        // Starts stay whole 100-ns units, so nothing is rounded on reading: 1.5 seconds is
        // 15000000.
        out.push_back({row.value(str("start100ns")).toULongLong(), row.value(str("title")).toString()});
    }
    return out;
}

// These two names must match what modelToVariant writes. A model of another kind answers false to
// both queries.
bool CheckedChapterModel::isList() const { return kind == str("nero-chpl"); }
bool CheckedChapterModel::isTrackReference() const { return kind == str("quicktime-track-reference"); }

const CheckedNode *CheckedLayout::nodeAt(qint64 index) const {
    // The size is cast to a signed type so that -1, the parent of a top-level node, is rejected
    // instead of comparing as a huge index. The pointer is valid only while the node list is
    // unchanged.
    return index >= 0 && index < static_cast<qint64>(nodes.size()) ? &nodes[static_cast<std::size_t>(index)] : nullptr;
}

CheckedLayout readCheckedLayout(const QVariantMap &containerLayout) {
    CheckedLayout out;
    out.status = containerLayout.value(str("status")).toString();
    out.topologyStatus = containerLayout.value(str("topologyStatus")).toString();
    // List order must be kept, because parents are looked up by index in it.
    for (const QVariant &node : containerLayout.value(str("nodes")).toList()) out.nodes.push_back(readNode(node.toMap()));
    for (const QVariant &model : containerLayout.value(str("chapterModels")).toList())
        out.models.push_back(readModel(model.toMap()));
    return out;
}

// co64 tables hold 64-bit chunk offsets; any other type text, even an empty one, counts as not
// wide.
bool CheckedSampleTable::wide() const { return chunkOffsetType == str("co64"); }

CheckedChapterSamples readCheckedChapterSamples(const QVariantMap &chapterSamples) {
    CheckedChapterSamples out;
    out.status = chapterSamples.value(str("status")).toString();
    out.sampleRows = chapterSamples.value(str("samples")).toList();
    for (const QVariant &value : out.sampleRows) {
        const QVariantMap sample = value.toMap();
        // A sample that did not pass is reported without a title and reads as an empty one, so
        // look at its status before using the title.
        out.samples.push_back({sample.value(str("status")).toString(), sample.value(str("title")).toString(),
                               sample.value(str("startTime")).toDouble(), sample.value(str("offset")).toULongLong()});
    }
    out.table = readSampleTable(chapterSamples.value(str("sampleTable")).toMap());
    return out;
}

// A digest of 63 or 65 characters leaves the report unidentified, just as an empty path does.
bool CheckedReport::identified() const { return !path.isEmpty() && sourceSha256.size() == kSha256HexChars; }

CheckedReport readCheckedReport(const QVariantMap &report) {
    CheckedReport out;
    out.path = report.value(str("path")).toString();
    out.sourceSha256 = report.value(str("sourceSha256")).toString();
    out.size = report.value(str("size")).toLongLong();
    // Of these three sections only the status is kept.
    out.containerStatus = statusOf(report, "container");
    out.audioDecodeStatus = statusOf(report, "audioDecode");
    out.metadataStatus = statusOf(report, "metadata");
    for (const QVariant &value : report.value(str("streams")).toList()) {
        const QVariantMap stream = value.toMap();
        out.streams.push_back({stream.value(str("type")).toString(), stream.value(str("chapterTrack")).toBool(),
                               stream.value(str("trackId")).toULongLong()});
    }
    // An absent section arrives as an empty map, so its status is empty and the planner's
    // comparisons with "passed" fail.
    out.layout = readCheckedLayout(report.value(str("containerLayout")).toMap());
    out.chapterSamples = readCheckedChapterSamples(report.value(str("chapterSamples")).toMap());
    out.timeline = readTimeline(report.value(str("chapterTimeline")).toMap());
    return out;
}

} // namespace tonewright
