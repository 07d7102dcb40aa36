/*
 * Turns the maps published by a structure check, a repair plan or the dialog's graph into
 * yes-or-no answers about one expectation at a time. The small helpers fetch a named row, list,
 * text or number with its type, and the predicates below combine them, some building on
 * mp4RowsPassed or mp4PlanListsRemovalAndRebuild. Nothing here keeps state, so the calls can come
 * in any order. The expected titles, counts and times are those of the fixture and of the edit
 * typed into it, so a change to either has to be matched here.
 */
#include "reports/mp4_chapter_checks.h"

#include <QFileInfo>

namespace tonewright {

namespace {

// A value that is missing or is not a map converts to an empty map, whose status is an empty text
// and so equals none of the expected words.
QVariantMap row(const QVariantMap &check, const char *name) {
    return check.value(QLatin1String(name)).toMap();
}

QString status(const QVariantMap &map) { return map.value(QStringLiteral("status")).toString(); }

bool passed(const QVariantMap &check, const char *name) { return status(row(check, name)) == QLatin1String("passed"); }

QVariantList list(const QVariantMap &map, const char *key) { return map.value(QLatin1String(key)).toList(); }

// value() instead of at(): an index past the end gives an empty map, so asking for entry 2 of a
// shorter list fails the comparison and not the process.
QVariantMap item(const QVariantList &items, qsizetype at) { return items.value(at).toMap(); }

QString text(const QVariantMap &map, const char *key) { return map.value(QLatin1String(key)).toString(); }

// Numbers compare exactly, whether they came as integers or as doubles.
bool numberIs(const QVariantMap &map, const char *key, double expected) {
    bool ok = false;
    const double value = map.value(QLatin1String(key)).toDouble(&ok);
    // A missing key converts to 0 with ok false; without the ok test it would count as a match for
    // an expected 0.
    return ok && value == expected;
}

} // namespace

bool mp4ChapterModelsDistinguished(const QVariantMap &check) {
    const QVariantMap layout = row(check, "containerLayout");
    bool hasList = false;
    bool hasTrack = false;
    // The two flags are set independently, so the models may come in either order and further
    // kinds are ignored.
    for (const QVariant &entry : layout.value(QStringLiteral("chapterModels")).toList()) {
        const QVariantMap model = entry.toMap();
        const QString kind = model.value(QStringLiteral("kind")).toString();
        if (kind == QLatin1String("nero-chpl") && numberIs(model, "count", 2)) hasList = true;
        if (kind == QLatin1String("quicktime-track-reference") && numberIs(model, "count", 1)) hasTrack = true;
    }
    const QVariantList streams = check.value(QStringLiteral("streams")).toList();
    // The size test has to stay ahead of constLast(), which must not be called on an empty list.
    return status(layout) == QLatin1String("passed") && hasList && hasTrack && streams.size() == 2 &&
           streams.constLast().toMap().value(QStringLiteral("chapterTrack")).toBool();
}

// The status does not say how many chapters agreed, so the count is tested as well.
bool mp4ChapterTimelineAgrees(const QVariantMap &check) {
    return passed(check, "chapterTimeline") &&
           row(check, "chapterTimeline").value(QStringLiteral("entries")).toList().size() == 2;
}

bool mp4TextSamplesReadFromMedia(const QVariantMap &check) {
    const QVariantList samples = row(check, "chapterSamples").value(QStringLiteral("samples")).toList();
    // As the size is tested first, constFirst() and constLast() are reached with two samples
    // present.
    return passed(check, "chapterSamples") && samples.size() == 2 &&
           samples.constFirst().toMap().value(QStringLiteral("title")).toString() == QLatin1String("Opening") &&
           samples.constLast().toMap().value(QStringLiteral("title")).toString() == QLatin1String("Middle");
}

// The nodes are a flat list in which "parent" holds the index of another node. One forward pass is
// enough as long as a parent comes before its children: with the sample map at index 5, a later
// "Chapter 1: Opening" node matches when its parent is 5. A second sample map replaces the first
// as the wanted parent.
bool mp4SamplesNestedInAtomTree(const QVariantList &nodes) {
    qsizetype sampleMap = -1;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        const QVariantMap node = nodes.at(i).toMap();
        const QString label = node.value(QStringLiteral("label")).toString();
        if (label.startsWith(QLatin1String("Chapter sample map"))) sampleMap = i;
        bool ok = false;
        const double parent = node.value(QStringLiteral("parent")).toDouble(&ok);
        // A node without a parent value converts to 0, so without ok it would pass for a child of
        // a sample map at index 0.
        if (sampleMap >= 0 && ok && parent == double(sampleMap) && label.startsWith(QLatin1String("Chapter 1: Opening")))
            return true;
    }
    return false;
}

bool mp4WholeFileChecksPassed(const QVariantMap &check) {
    return passed(check, "container") && passed(check, "audioDecode") &&
           status(row(check, "metadata")) == QLatin1String("admitted") &&
           check.value(QStringLiteral("status")).toString() == QLatin1String("checks-passed");
}

// Stops at the first row that did not pass; an empty list of names gives true.
bool mp4RowsPassed(const QVariantMap &check, std::initializer_list<const char *> rows) {
    for (const char *name : rows)
        if (!passed(check, name)) return false;
    return true;
}

bool mp4CopyReadsBack(const QVariantMap &check, const QString &path, std::initializer_list<const char *> rows) {
    // The path ties the check to this copy: a check still published for another file could pass
    // the same rows.
    return QFileInfo::exists(path) && text(check, "path") == QFileInfo(path).absoluteFilePath() &&
           mp4RowsPassed(check, rows);
}

bool mp4DisagreementDetected(const QVariantMap &check) {
    const QVariantMap timeline = row(check, "chapterTimeline");
    return status(timeline) == QLatin1String("failed") && text(timeline, "detail").contains(QLatin1String("chapter 1")) &&
           mp4RowsPassed(check, {"containerLayout", "audioDecode"}) &&
           text(check, "status") == QLatin1String("attention");
}

bool mp4MalformedListIsolated(const QVariantMap &check) {
    const QVariantMap layout = row(check, "containerLayout");
    const QVariantMap timeline = row(check, "chapterTimeline");
    // The layout row carries two verdicts, and here they must differ. The word "malformed" in the
    // timeline's detail tells this case from the disagreement, which is recognised by "chapter 1".
    return status(layout) == QLatin1String("failed") && text(layout, "topologyStatus") == QLatin1String("passed") &&
           status(timeline) == QLatin1String("failed") && text(timeline, "detail").contains(QLatin1String("malformed")) &&
           mp4RowsPassed(check, {"chapterSamples", "audioDecode"});
}

bool mp4DamagedTextSampleIsolated(const QVariantMap &check) {
    const QVariantMap samples = row(check, "chapterSamples");
    const QVariantList entries = list(samples, "samples");
    // The sample table is a map nested in the samples row with a status of its own, so it can pass
    // while the row around it fails.
    return status(samples) == QLatin1String("failed") &&
           status(samples.value(QStringLiteral("sampleTable")).toMap()) == QLatin1String("passed") &&
           entries.size() == 2 && status(item(entries, 0)) == QLatin1String("failed") &&
           status(item(entries, 1)) == QLatin1String("passed") &&
           mp4RowsPassed(check, {"containerLayout", "audioDecode"});
}

bool mp4DamagedSampleMarked(const QVariantList &nodes) {
    for (const QVariant &entry : nodes) {
        const QVariantMap node = entry.toMap();
        if (text(node, "label").startsWith(QLatin1String("Chapter 1: Damaged text")) &&
            node.value(QStringLiteral("problem")).toBool())
            return true;
    }
    return false;
}

bool mp4PlanListsRemovalAndRebuild(const QVariantMap &plan, qsizetype removed, qsizetype rebuilt) {
    const QVariantMap request = plan.value(QStringLiteral("request")).toMap();
    // The contains() test is needed because a missing "reviewed" would also read as false and pass
    // for a request awaiting review.
    return plan.value(QStringLiteral("ok")).toBool() && list(plan, "removed").size() == removed &&
           list(plan, "rebuilt").size() == rebuilt && request.contains(QStringLiteral("reviewed")) &&
           !request.value(QStringLiteral("reviewed")).toBool();
}

bool mp4PlanRemovesMalformedAtom(const QVariantMap &plan) {
    return plan.value(QStringLiteral("ok")).toBool() && plan.value(QStringLiteral("removedCorrupt")).toBool() &&
           text(plan, "removedDetail").contains(QLatin1String("entire malformed chpl atom")) &&
           list(plan, "rebuilt").size() == 2;
}

bool mp4EditPlanShowsBothRepresentations(const QVariantMap &plan) {
    const QVariantList rebuilt = list(plan, "rebuilt");
    // Two entries go and three come back, since the edit adds one chapter to the original two.
    // Index 2 is the last of the three.
    return mp4PlanListsRemovalAndRebuild(plan, 2, 3) &&
           plan.value(QStringLiteral("request")).toMap().value(QStringLiteral("rebuildSampleMap")).toBool() &&
           text(item(rebuilt, 0), "title") == QStringLiteral("Opening \u2014 Reviewed") &&
           numberIs(item(rebuilt, 2), "startTime", 4);
}

bool mp4EditedChaptersReadBack(const QVariantMap &check) {
    const QVariantList samples = list(row(check, "chapterSamples"), "samples");
    const QVariantList entries = list(row(check, "chapterTimeline"), "entries");
    // Samples and timeline are separate rows, so both have to show the edit. The first chapter
    // ends at 2 where "Inserted" starts, and "Mid" starts at 4.
    return samples.size() == 3 && entries.size() == 3 &&
           text(item(samples, 0), "title") == QStringLiteral("Opening \u2014 Reviewed") &&
           text(item(samples, 1), "title") == QLatin1String("Inserted") && numberIs(item(samples, 1), "startTime", 2) &&
           numberIs(item(entries, 0), "endTime", 2) && numberIs(item(entries, 2), "startTime", 4) &&
           text(item(entries, 2), "title") == QLatin1String("Mid");
}

} // namespace tonewright
