/*
 * Checks the chapter records read back from a staged copy against the requested ones, and hands
 * chapter drafts and repair requests to the tag library as encoded JSON. The check starts from the
 * draft's "__chapters" or, without them, the original's records, moves the byte pointers of
 * editable chapters by a rule chosen per format, then compares the whole list with the staged one.
 * Drafts and repairs are first held against the inspection report, and a refusal takes the same
 * "ok" and "error" form as a library reply. Nothing here writes a file.
 */
#include "worker/chapter_workers.h"

#include "media/dff_identity.h"
#include "media/field_model.h"
#include "media/file_opening.h"
#include "media/tag_calls.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace tonewright {

namespace {

constexpr quint64 kNoPointer = 0xFFFFFFFFull; // all bits set: "no offset given" in a CHAP frame

QVariantMap errorMap(const QString &sentence) {
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), sentence}};
}

// A key the report lacks reads as false: a missing "chaptersWritable" refuses an edit, a missing
// "sourceReadOnly" does not.
bool flag(const QVariantMap &report, const char *key) { return report.value(QLatin1String(key)).toBool(); }

// The callback must have run before the entry returns, because it fills a local map through a
// pointer. `bytes` is named so that the span stays valid during the call.
QVariantMap callEntry(void (*entry)(const std::uint8_t *, std::uint64_t, tagmason_reply_callback, void *),
                      const QVariantMap &request) {
    const QByteArray bytes = encodeStructuredRequest(QJsonDocument(QJsonObject::fromVariantMap(request)));
    QVariantMap reply;
    entry(spanData(bytes), spanSize(bytes), &receiveVariantMap, &reply);
    return reply;
}

// Moves one pointer of an editable chapter; nullopt with `error` set when it cannot move soundly.
std::optional<quint64> relocate(const QVariant &value, const FileSnapshot &original, const FileSnapshot &staged,
                                const CancelFlag &cancel, QString &error) {
    bool ok = false;
    const quint64 pointer = value.toULongLong(&ok);
    // A double with a fraction still converts: 12.5 becomes a whole number that no longer equals
    // 12.5 and is refused, while 12.0 passes.
    const bool integral = value.typeId() != QMetaType::Double || value.toDouble() == static_cast<double>(pointer);
    // Refusing the marker and everything above it also keeps the later casts to qint64 and quint32
    // lossless.
    if (!ok || !integral || pointer >= kNoPointer) {
        error = QStringLiteral("Invalid chapter byte pointer.");
        return std::nullopt;
    }
    if (isElementaryStreamFormat(original.format)) {
        // Pointers move with the audio: if it starts at 1500 instead of 1000, 4000 becomes 4500. A
        // pointer of 600 lies before the old audio start, where no single shift applies, so it is
        // refused unless the shift is 0.
        const qint64 shift = staged.audioOffset - original.audioOffset;
        if (shift != 0 && pointer < static_cast<quint64>(original.audioOffset)) {
            error = QStringLiteral("Chapter byte pointer lies inside original metadata.");
            return std::nullopt;
        }
        const qint64 moved = static_cast<qint64>(pointer) + shift;
        // The limit stays one below the marker: 0xFFFFFF00 moved by 0xFF would otherwise read as
        // "no offset given".
        if (moved < 0 || moved > 0xFFFFFFFELL) {
            error = QStringLiteral("Relocated chapter byte pointer exceeds bounds.");
            return std::nullopt;
        }
        return static_cast<quint64>(moved);
    }
    if (original.format == QLatin1String("Dff")) {
        quint32 moved = 0;
        // Both files are named by path, so the original and the staged copy must still be on disk
        // here.
        if (!verifyDffChapterPointers(original.path, staged.path, static_cast<quint32>(pointer), moved, cancel, error))
            return std::nullopt;
        return moved;
    }
    if (original.format == QLatin1String("Dsf")) return pointer;
    error = QStringLiteral("Chapter pointer verification is unavailable for this format.");
    return std::nullopt;
}

} // namespace

bool verifyWrittenChapters(const FileSnapshot &original, const QVariantMap &draft, const FileSnapshot &staged,
                           const CancelFlag &cancel, QString &error) {
    const QString chapters = QStringLiteral("chapters");
    const QString draftChapters = QStringLiteral("__chapters");
    if (isCancelled(cancel)) {
        error = QStringLiteral("Cancelled before chapter verification.");
        return false;
    }
    // A draft with "__id3" passes without any chapter comparison.
    if (draft.contains(QStringLiteral("__id3"))) return true;
    // The keys are tested, not their contents: an empty "__chapters" list is still a request and
    // goes on to the comparison.
    if (!original.raw.contains(chapters) && !draft.contains(draftChapters)) return true;
    if (!staged.raw.contains(chapters)) {
        error = QStringLiteral("Chapter metadata disappeared during staging. Original preserved.");
        return false;
    }
    // The draft's list replaces the original's rather than merging with it, so a record left out
    // of it is expected to be gone from the staged copy.
    QVariantList expected = draft.contains(draftChapters) ? draft.value(draftChapters).toList()
                                                          : original.raw.value(chapters).toList();
    const QString count = QStringLiteral("chapterRecordCount");
    // For a limited report the record count must match as well as the list, even when the draft
    // brings its own "__chapters".
    if (flag(original.raw, "chaptersLimited") && original.raw.value(count) != staged.raw.value(count)) {
        error = QStringLiteral("Complete chapter count changed during staging.");
        return false;
    }
    for (QVariant &item : expected) {
        QVariantMap record = item.toMap();
        // Other kinds and read-only records keep their pointers, so they are compared unmoved.
        if (record.value(QStringLiteral("kind")).toString() != QLatin1String("chapter") || flag(record, "readOnly"))
            continue;
        for (const QString &key : {QStringLiteral("startOffset"), QStringLiteral("endOffset")}) {
            const QVariant value = record.value(key);
            if (!record.contains(key) || value.isNull()) continue;
            const auto moved = relocate(value, original, staged, cancel, error);
            if (!moved) return false;
            record.insert(key, static_cast<qint64>(*moved));
        }
        // toMap() gave a copy, so the moved pointers count only once the record is put back in the
        // list.
        item = record;
    }
    if (canonicalRecordSet(expected) != canonicalRecordSet(staged.raw.value(chapters))) {
        error = QStringLiteral("Complete chapter titles, timing, TOC or byte pointers differ from the requested "
                               "metadata. Original preserved.");
        return false;
    }
    return true;
}

QVariantMap prepareChaptersEdit(const FileSnapshot &snapshot, const QVariantList &records) {
    const QVariantMap &report = snapshot.raw;
    if (!flag(report, "chaptersWritable") || flag(report, "sourceReadOnly") || flag(report, "requiresConversion"))
        return errorMap(QStringLiteral("Chapter metadata is read only for this source."));
    // "writable" can be a constant because the gate above has already refused every other case.
    // The reply goes back as it is, success or failure.
    return callEntry(&tagmason_chapter_validation,
                     {{QStringLiteral("version"), report.value(QStringLiteral("chaptersVersion"))},
                      {QStringLiteral("source"), report.value(QStringLiteral("chapters")).toList()},
                      {QStringLiteral("writable"), true},
                      {QStringLiteral("records"), records}});
}

QVariantMap planChapterRepair(const FileSnapshot &snapshot, const QVariantList &remove, bool rebuildContents) {
    const QVariantMap &report = snapshot.raw;
    const int version = report.value(QStringLiteral("chaptersVersion")).toInt();
    const QVariantList source = report.value(QStringLiteral("chapters")).toList();
    const bool eligibleFormat = isElementaryStreamFormat(snapshot.format) || snapshot.format == QLatin1String("Dsf") ||
                                snapshot.format == QLatin1String("Dff");
    // The list must be complete: 5 records against a count of 8 are refused. A missing version
    // converts to 0 and is refused too.
    if ((version != 3 && version != 4) || flag(report, "sourceReadOnly") || flag(report, "requiresConversion") ||
        flag(report, "chaptersLimited") ||
        source.size() != report.value(QStringLiteral("chapterRecordCount")).toLongLong() || !eligibleFormat)
        return errorMap(QStringLiteral("Repair requires complete ordinary strict-ID3 chapter inspection for this source."));
    QVariantMap request{{QStringLiteral("source"), source},
                        {QStringLiteral("remove"), remove},
                        {QStringLiteral("rebuildContents"), rebuildContents}};
    QVariantMap reply = callEntry(&tagmason_chapter_repair_review, request);
    if (!replySucceeded(reply)) return reply;
    // Added after the call, so the library reviews the request without this key. A failed reply
    // has already returned without any "request".
    request.insert(QStringLiteral("reviewed"), false);
    reply.insert(QStringLiteral("request"), request);
    return reply;
}

} // namespace tonewright
