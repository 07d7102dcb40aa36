// Chapter edits and the reviewed chapter repair. A repair review is bound to
// the file's path, its bytes and the whole draft it was made on, and is made
// again before staging, so a stale or altered review never reaches the draft.
#include "document/audio_document.h"

#include "worker/chapter_workers.h"

namespace {

// Plain chapter edits are checked against the loaded file and then put in the draft. A repair
// takes two calls: reviewChapterRepair plans it and returns a map tied to path, hash and draft,
// and stageChapterRepair takes that map back, plans again and stages the new plan if both agree. A
// staged repair is marked by its key in the draft, which blocks further chapter edits and reviews
// until clearChapterRepair puts back the draft saved at staging.
const QString kChapters = QStringLiteral("__chapters");
const QString kChapterRepair = QStringLiteral("__chapterRepair");

// A key that holds the boolean true itself; a review that came back through
// the interface keeps its booleans as booleans.
bool isTrue(const QVariantMap &map, const QString &key) {
    const QVariant value = map.value(key);
    // toBool alone would also accept the number 1 or the text "true".
    return value.typeId() == QMetaType::Bool && value.toBool();
}

// The looser reading, for file metadata: a missing key is false.
bool flag(const QVariantMap &map, const char *key) { return map.value(QLatin1String(key)).toBool(); }

QString rowStatus(const QVariantMap &report, const char *row) {
    // A missing row or status gives an empty string, which equals none of the statuses asked for,
    // so an incomplete report does not admit a repair.
    return report.value(QLatin1String(row)).toMap().value(QStringLiteral("status")).toString();
}

QVariantMap refusal(const QString &sentence) {
    // The same ok and error keys that the planner's reply is read by, so a caller handles both
    // alike.
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), sentence}};
}

} // namespace

QString AudioDocument::loadedSha256() const { return QString::fromLatin1(snapshot.sha256.toHex()); }

bool AudioDocument::structureCheckAdmitsRepair() const {
    // The stored check counts only for the path and hash loaded now; one made on other bytes fails
    // here even if its rows passed.
    return structureCheck.value(QStringLiteral("path")).toString() == filePath() &&
           structureCheck.value(QStringLiteral("sourceSha256")).toString() == loadedSha256() &&
           rowStatus(structureCheck, "container") == QLatin1String("passed") &&
           rowStatus(structureCheck, "audioDecode") == QLatin1String("passed") &&
           rowStatus(structureCheck, "metadata") == QLatin1String("admitted");
}

QVariantList AudioDocument::chapters() const { return draft.value(kChapters).toList(); }

bool AudioDocument::chaptersWritable() const {
    const QVariantMap &raw = snapshot.raw;
    // The first two flags forbid when set and may be missing; the last must be present and true,
    // so metadata that says nothing about chapters leaves them locked.
    return loaded() && !sourceLocked() && !chapterRepairStaged() && !flag(raw, "sourceReadOnly") &&
           !flag(raw, "requiresConversion") && flag(raw, "chaptersWritable");
}

bool AudioDocument::chapterRepairStaged() const { return draft.contains(kChapterRepair); }

bool AudioDocument::setChapters(QVariantList records) {
    if (busy() || !chaptersWritable()) return false;
    // The reply serves as a verdict only; what is staged below is the caller's own list.
    const QVariantMap reply = tonewright::prepareChaptersEdit(snapshot, records);
    if (!isTrue(reply, QStringLiteral("ok"))) {
        setStatus(QStringLiteral("Chapters were not changed."), reply.value(QStringLiteral("error")).toString());
        return false;
    }
    // Already staged as given: success, with no signal and no new status.
    if (draft.value(kChapters) == QVariant(records)) return true;
    clearRejectedStatus();
    draft.insert(kChapters, records);
    emit fieldsChanged();
    setStatus(QStringLiteral("Chapters staged. Review before Write Metadata or Save Copy."), QString());
    return true;
}

QVariantMap AudioDocument::reviewChapterRepair(QVariantList removals, bool rebuildContents) const {
    // Chapters must still match the file, because staging overwrites the draft's chapter list and
    // would lose edits made there. Edits to other fields do not block a review.
    if (!loaded() || busy() || sourceLocked() || chapterRepairStaged() ||
        draft.value(kChapters) != snapshot.fieldModel.value(kChapters))
        return refusal(QStringLiteral("Finish or revert the current metadata or chapter review before preparing a "
                                      "repair."));
    if (removals.isEmpty() && !rebuildContents)
        return refusal(QStringLiteral("Select a record to remove or choose to rebuild contents."));
    if (!structureCheckAdmitsRepair())
        return refusal(QStringLiteral("Complete current-file metadata, container, stream and audio checks must pass "
                                      "before chapter repair."));
    QVariantMap review = tonewright::planChapterRepair(snapshot, removals, rebuildContents);
    // The planner's own refusal goes back unchanged, without the binding keys added below.
    if (!isTrue(review, QStringLiteral("ok"))) return review;
    review.insert(QStringLiteral("sourcePath"), filePath());
    review.insert(QStringLiteral("sourceSha256"), loadedSha256());
    // The whole draft is kept, not just its chapters, so changing any field afterwards makes the
    // review expire.
    review.insert(QStringLiteral("draftFields"), draft);
    return review;
}

bool AudioDocument::stageChapterRepair(QVariantMap review) {
    if (!isTrue(review, QStringLiteral("acknowledged")) || !isTrue(review, QStringLiteral("ok"))) return false;
    if (review.value(QStringLiteral("sourcePath")).toString() != filePath() ||
        review.value(QStringLiteral("sourceSha256")).toString() != loadedSha256() ||
        review.value(QStringLiteral("draftFields")).toMap() != draft) {
        setStatus(QStringLiteral("Chapter repair review expired."),
                  QStringLiteral("Reopen the repair review for the current file and draft."));
        return false;
    }
    const QVariantMap request = review.value(QStringLiteral("request")).toMap();
    // Planning again also repeats the guards of the review: nothing busy, no repair staged yet,
    // and a structure check that still fits the file.
    const QVariantMap fresh = reviewChapterRepair(request.value(QStringLiteral("remove")).toList(),
                                                  isTrue(request, QStringLiteral("rebuildContents")));
    const auto same = [&](const char *key) {
        return fresh.value(QLatin1String(key)) == review.value(QLatin1String(key));
    };
    // These three entries must be equal; a difference in another entry of the review does not stop
    // staging.
    if (!isTrue(fresh, QStringLiteral("ok")) || !same("request") || !same("records") || !same("removed")) {
        const QString cause = fresh.value(QStringLiteral("error")).toString();
        setStatus(QStringLiteral("Chapter repair was not staged."),
                  cause.isEmpty() ? QStringLiteral("The reviewed plan changed. Review again.") : cause);
        return false;
    }
    // Saved before the inserts below, since clearChapterRepair restores exactly this map.
    chapterRepairBase = draft;
    chapterRepairReview = fresh;
    // The fresh request equals the reviewed one; it is taken because its
    // records are the planner's own, not a copy that went through the interface.
    QVariantMap staged = fresh.value(QStringLiteral("request")).toMap();
    staged.insert(QStringLiteral("reviewed"), true);
    // The presence of this key is what chapterRepairStaged tests, and artwork and custom field
    // edits are refused while it is there.
    draft.insert(kChapterRepair, staged);
    draft.insert(kChapters, fresh.value(QStringLiteral("records")).toList());
    clearRejectedStatus();
    discardDffNative();
    emit fieldsChanged();
    setStatus(QStringLiteral("Chapter repair staged. Review the complete target before saving or writing."), QString());
    return true;
}

void AudioDocument::clearChapterRepair() {
    if (busy() || !chapterRepairStaged()) return;
    if (dffNativeStaged()) {
        setStatus(QStringLiteral("Clear DFF native review first."), QString());
        return;
    }
    // The whole draft goes back to its state at staging, so edits made before the repair survive
    // and the chapter list is the file's again.
    draft = chapterRepairBase;
    chapterRepairBase.clear();
    chapterRepairReview.clear();
    discardDffNative();
    emit fieldsChanged();
    setStatus(QStringLiteral("Chapter repair cleared; earlier metadata edits retained."), QString());
}
