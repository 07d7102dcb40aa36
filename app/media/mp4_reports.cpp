/*
 * Runs the MP4 atom and chapter sample checks on a file and converts their results into the
 * variant maps that reports are made of. Control goes in two stages: mp4AtomMap produces the atom
 * map first, and verifyMp4ChapterTopology takes that map back, turns it into typed input and
 * checks the samples against the same file. The converters write the keys that the report record
 * readers look up, so a key must be renamed on both sides. Optional values are left out instead of
 * being written empty.
 */
#include "media/mp4_reports.h"

#include "media/device_source.h"
#include "media/mp4_report_records.h"

#include <QFile>
#include <QFileInfo>

namespace tonewright {

namespace {

// Decodes the bytes as UTF-8; invalid sequences become replacement characters instead of failing.
QString text(const std::string &s) { return QString::fromStdString(s); }

// Opens a regular file read-only; false for anything else.
bool openRegular(QFile &file) { return QFileInfo(file.fileName()).isFile() && file.open(QIODevice::ReadOnly); }

// Key presence depends on the node: a detail is written only when there is one.
QVariantMap nodeToVariant(const Mp4AtomNode &node) {
    QVariantMap row;
    row.insert(QStringLiteral("id"), QVariant::fromValue<qint64>(node.id));
    row.insert(QStringLiteral("parent"), node.parent);
    row.insert(QStringLiteral("depth"), node.depth);
    row.insert(QStringLiteral("type"), text(node.type));
    row.insert(QStringLiteral("offset"), QVariant::fromValue<qint64>(node.offset));
    // Nodes of other kinds carry no size encoding. Read back, it is empty and not "standard", so
    // the planner refuses such a node at the top level.
    if (node.kind == Mp4AtomNode::Kind::Atom) {
        row.insert(QStringLiteral("size"), QVariant::fromValue<qint64>(node.size));
        row.insert(QStringLiteral("sizeEncoding"), text(node.sizeEncoding));
    } else {
        row.insert(QStringLiteral("size"), static_cast<int>(node.size));
    }
    row.insert(QStringLiteral("label"), text(node.label));
    row.insert(QStringLiteral("problem"), node.problem);
    if (node.detail) row.insert(QStringLiteral("detail"), text(*node.detail));
    return row;
}

// The keys depend on the kind and status, and each early return below leaves a smaller map.
QVariantMap modelToVariant(const Mp4ChapterModel &model) {
    QVariantMap out;
    const bool list = model.kind == Mp4ChapterModel::Kind::NeroChpl;
    out.insert(QStringLiteral("kind"), list ? QStringLiteral("nero-chpl") : QStringLiteral("quicktime-track-reference"));
    out.insert(QStringLiteral("path"), text(model.path));
    out.insert(QStringLiteral("status"), text(model.status));
    // A track reference has IDs but no version or chapters; its version reads back as -1.
    if (!list) {
        QVariantList ids;
        for (const std::uint32_t id : model.trackIds) ids.append(QVariant::fromValue<quint32>(id));
        out.insert(QStringLiteral("trackIds"), ids);
        out.insert(QStringLiteral("count"), QVariant::fromValue<qint64>(model.count()));
        return out;
    }
    // An unverified list gives its reason and no content, so it reads back with count 0 and no
    // chapters.
    if (model.status == "unverified") {
        out.insert(QStringLiteral("detail"), text(model.detail));
        return out;
    }
    out.insert(QStringLiteral("version"), model.version);
    QVariantList chapters;
    // Corrupt lists get here too, so the entries that could be read are still shown, and the
    // planner can list them as removed.
    for (const auto &chapter : model.chapters)
        chapters.append(QVariantMap{{QStringLiteral("start100ns"), QVariant::fromValue<quint64>(chapter.start100ns)},
                                    {QStringLiteral("title"), text(chapter.title)}});
    out.insert(QStringLiteral("chapters"), chapters);
    out.insert(QStringLiteral("count"), QVariant::fromValue<qint64>(model.count()));
    // The place and size are added for a corrupt list, whose extent cannot be worked out from its
    // chapters.
    if (model.status == "corrupt") {
        out.insert(QStringLiteral("detail"), text(model.detail));
        out.insert(QStringLiteral("offset"), QVariant::fromValue<qint64>(model.offset));
        out.insert(QStringLiteral("size"), QVariant::fromValue<qint64>(model.size));
    }
    return out;
}

// Used both for the slots of the table and as the base of each sample row, so both carry the same
// four keys.
QVariantMap slotToVariant(const ChapterSampleSlot &slot) {
    return {{QStringLiteral("index"), slot.index},
            {QStringLiteral("offset"), QVariant::fromValue<quint64>(slot.offset)},
            {QStringLiteral("size"), QVariant::fromValue<quint32>(slot.size)},
            {QStringLiteral("startTime"), slot.startTime}};
}

// The status is fixed because this is called only when a table exists; without one the caller
// writes an empty map, which reads back with an empty status.
QVariantMap sampleTableToVariant(const ChapterSampleTable &table) {
    QVariantList slotList, chunks, timing;
    for (const auto &slot : table.sampleSlots) slotList.append(slotToVariant(slot));
    for (const auto &chunk : table.chunks)
        chunks.append(QVariantMap{{QStringLiteral("index"), QVariant::fromValue<quint32>(chunk.index)},
                                  {QStringLiteral("offset"), QVariant::fromValue<quint64>(chunk.offset)},
                                  {QStringLiteral("firstSample"), QVariant::fromValue<quint32>(chunk.firstSample)},
                                  {QStringLiteral("count"), QVariant::fromValue<quint32>(chunk.count)}});
    for (const auto &row : table.timing)
        timing.append(QVariantMap{{QStringLiteral("count"), QVariant::fromValue<quint32>(row.count)},
                                  {QStringLiteral("delta"), QVariant::fromValue<quint32>(row.delta)}});
    // std::int64_t and qint64 can be different C++ types of equal width, such as long and long
    // long. Going through this gives the stored values one type on each platform.
    auto i64 = [](std::int64_t v) { return QVariant::fromValue<qint64>(v); };
    return {{QStringLiteral("status"), QStringLiteral("passed")},
            {QStringLiteral("trackId"), QVariant::fromValue<quint64>(table.trackId)},
            {QStringLiteral("count"), QVariant::fromValue<quint32>(table.count)},
            {QStringLiteral("timescale"), table.timescale},
            {QStringLiteral("slots"), slotList},
            {QStringLiteral("chunks"), chunks},
            {QStringLiteral("timing"), timing},
            {QStringLiteral("durationTicks"), QVariant::fromValue<quint64>(table.durationTicks)},
            {QStringLiteral("durationSeconds"), table.durationSeconds},
            {QStringLiteral("sttsOffset"), i64(table.sttsOffset)},
            {QStringLiteral("sttsSize"), i64(table.sttsSize)},
            {QStringLiteral("stscOffset"), i64(table.stscOffset)},
            {QStringLiteral("stscSize"), i64(table.stscSize)},
            {QStringLiteral("stszOffset"), i64(table.stszOffset)},
            {QStringLiteral("stszSize"), i64(table.stszSize)},
            {QStringLiteral("fixedSampleSize"), QVariant::fromValue<quint32>(table.fixedSampleSize)},
            {QStringLiteral("chunkOffsetType"), text(table.chunkOffsetType)},
            {QStringLiteral("chunkOffsetOffset"), i64(table.chunkOffsetOffset)},
            {QStringLiteral("chunkOffsetSize"), i64(table.chunkOffsetSize)}};
}

} // namespace

QVariantMap atomMapToVariant(const Mp4AtomMap &map) {
    QVariantMap out;
    out.insert(QStringLiteral("status"), text(map.status));
    // When left out, the status reads back as empty, which fails the comparison with "passed" in
    // chapterTopologyInput and in the planner.
    if (map.topologyStatus) out.insert(QStringLiteral("topologyStatus"), text(*map.topologyStatus));
    out.insert(QStringLiteral("detail"), text(map.detail));
    QVariantList nodes, models;
    // Written in map order, since a node's parent is later used as an index into this list.
    for (const auto &node : map.nodes) nodes.append(nodeToVariant(node));
    for (const auto &model : map.chapterModels) models.append(modelToVariant(model));
    out.insert(QStringLiteral("nodes"), nodes);
    out.insert(QStringLiteral("chapterModels"), models);
    if (map.scope) out.insert(QStringLiteral("scope"), text(*map.scope));
    return out;
}

// The count is taken from the list itself, so the two cannot disagree. As it takes plain values, a
// caller can build this shape without a ChapterTopology.
QVariantMap sampleTableSummary(const QString &status, const QString &detail, const QVariantList &samples,
                               const QVariantMap &sampleTable) {
    return {{QStringLiteral("status"), status},
            {QStringLiteral("detail"), detail},
            {QStringLiteral("samples"), samples},
            {QStringLiteral("count"), QVariant::fromValue<qint64>(samples.size())},
            {QStringLiteral("sampleTable"), sampleTable}};
}

QVariantMap chapterTopologyToVariant(const ChapterTopology &topology) {
    QVariantList samples;
    for (const auto &row : topology.samples) {
        // Starts from the slot's keys and adds the outcome: a title if the sample passed,
        // otherwise a detail, but not both.
        QVariantMap sample = slotToVariant(row.slot);
        sample.insert(QStringLiteral("status"), text(row.status));
        if (row.status == "passed")
            sample.insert(QStringLiteral("title"), text(row.title));
        else
            sample.insert(QStringLiteral("detail"), text(row.detail));
        samples.append(sample);
    }
    // A topology without a table still gets the "sampleTable" key, holding an empty map.
    return sampleTableSummary(text(topology.status), text(topology.detail), samples,
                              topology.sampleTable ? sampleTableToVariant(*topology.sampleTable) : QVariantMap{});
}

// Goes back through the same reader that the planner uses, so both see one interpretation of the
// atom map.
ChapterTopologyInput chapterTopologyInput(const QVariantMap &atomMap) {
    const CheckedLayout layout = readCheckedLayout(atomMap);
    ChapterTopologyInput input;
    input.topologyPassed = layout.topologyStatus == QStringLiteral("passed");
    // Each track reference keeps its own group of IDs, so two references stay apart instead of
    // merging into one list. Chapter lists are passed over.
    for (const CheckedChapterModel &model : layout.models)
        if (model.isTrackReference())
            input.trackReferences.emplace_back(model.trackIds.begin(), model.trackIds.end());
    // Order is kept here too, so that parent indexes still point at the right record. The
    // top-level parent -1 survives the cast.
    for (const CheckedNode &node : layout.nodes)
        input.records.push_back({node.type.toStdString(), static_cast<int>(node.id), static_cast<int>(node.parent),
                                 node.offset, node.size});
    return input;
}

QVariantMap mp4AtomMap(const QString &path, const QString &format, const CancelFlag &cancel) {
    QFile file(path);
    DeviceSource source(file, cancel);
    // The format is tested first, so a file of another format is not opened at all. In that case,
    // or when opening fails, the reader is given a null source and its answer is still converted
    // into a map.
    const bool opened = format == QStringLiteral("Mp4") && openRegular(file);
    return atomMapToVariant(readMp4AtomMap(opened ? &source : nullptr, format.toStdString(), cancel));
}

QVariantMap verifyMp4ChapterTopology(const QString &path, const QVariantMap &atomMap, const CancelFlag &cancel) {
    QFile file(path);
    // Declared after the file, so it is destroyed before the file it was built on.
    DeviceSource source(file, cancel);
    // Opening is left to the verifier: the file is untouched until it calls this, and null tells
    // it that opening failed. The lambda refers to locals of this function, so it must not be kept
    // beyond the call.
    const auto open = [&]() -> ByteSource * { return openRegular(file) ? &source : nullptr; };
    // The atom map must come from this same file, as its offsets are applied to these bytes.
    return chapterTopologyToVariant(verifyChapterTopology(open, chapterTopologyInput(atomMap), cancel));
}

} // namespace tonewright
