/*
 * Reviews a batch of metadata edits by trying each one on a temporary copy. The operations are
 * validated once; then each file is inspected, given a plan made of its field model with the
 * operations applied, saved as a copy and read back. The row lists the differences found by that
 * read-back, not the ones requested. An entry that passes carries the snapshot and plan for the
 * later write, while a blocked file leaves the others to go on. Files share the metadata budget
 * and the set of seen paths through ReviewRun.
 */
#include "worker/batch_review.h"

#include "media/field_model.h"
#include "media/file_opening.h"
#include "worker/elementary_save.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QVariantList>

#include <optional>

namespace tonewright {

namespace {

constexpr int kMaxOperations = 7;
constexpr qsizetype kMaxFiles = 128;
constexpr qsizetype kMaxSetLength = 4096;
constexpr qint64 kMetadataBudget = 67108864; // 64 MiB over the whole batch
constexpr qsizetype kMaxFieldValues = 64;    // this many values or more goes to individual review
constexpr qsizetype kMaxJoinedLength = 16384;
constexpr qsizetype kMaxValueLength = 4096;  // a value this long or longer goes to individual review

const QString kAction = QStringLiteral("action");
const QString kValue = QStringLiteral("value");
const QString kValues = QStringLiteral("__values");

const QString kStatus = QStringLiteral("status");
const QString kMessage = QStringLiteral("message");
const QString kChanges = QStringLiteral("changes");

// The field sentences; each follows the field key directly.
const QString kCleanSeparately = QStringLiteral(": clean separate values individually in Meta → Values.");
const QString kTooLarge =
    QStringLiteral(": the complete existing value exceeds batch review limits; use individual Meta review.");
const QString kProtected = QStringLiteral(": this field is protected or unsupported.");
const QString kCafCommas = QStringLiteral(": CAF comma-separated values require individual Values editing.");
const QString kWholeList =
    QStringLiteral(": replacing the complete value list requires individual Values or Compatibility review.");

bool isText(const QVariant &value) { return value.typeId() == QMetaType::QString; }

qint64 compactJsonSize(const QVariantMap &map) {
    return QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact).size();
}

// What one file weighs against the batch's metadata budget: the reply and
// the field model as compact JSON, and the tag bytes the snapshot holds.
qint64 metadataSize(const FileSnapshot &snapshot) {
    return compactJsonSize(snapshot.raw) + compactJsonSize(snapshot.fieldModel) + snapshot.leadingBytes.size() +
           snapshot.trailingBytes.size();
}

// The status starts as "Blocked", so a refusal needs to add only its message; the unchanged and
// ready outcomes overwrite it.
QVariantMap initialRow(const QString &path) {
    const QFileInfo info(path);
    return {{QStringLiteral("path"), info.absoluteFilePath()},
            {QStringLiteral("name"), info.fileName()},
            {QStringLiteral("folder"), info.absolutePath()},
            {kStatus, QStringLiteral("Blocked")},
            {kChanges, QVariantList()}};
}

// Returns the row alone: snapshot and plan stay empty, so a refused file holds no metadata in
// memory.
BatchEntry blocked(QVariantMap row, const QString &message) {
    BatchEntry entry;
    row.insert(kMessage, message);
    entry.row = std::move(row);
    return entry;
}

// The count and single-value bounds refuse at the limit, the joined length only above it. The
// joined text counts its separators: 63 values of 300 characters pass the other two tests but join
// to 18,962 characters and are refused.
bool exceedsReviewLimits(const QStringList &values) {
    if (values.size() >= kMaxFieldValues || values.join(QLatin1Char('\n')).size() > kMaxJoinedLength) return true;
    for (const QString &value : values)
        if (value.size() >= kMaxValueLength) return true;
    return false;
}

// Applies one operation to `plan`; the field sentence (after the key) when
// the field blocks the file, else nothing.
std::optional<QString> applyOperation(const FileSnapshot &snapshot, const QString &field, const QVariantMap &operation,
                                      QVariantMap &plan) {
    const QString action = operation.value(kAction).toString();
    const QString current = snapshot.fieldModel.value(field).toString();
    // For "clear" the value is the empty string, which the rest of the function treats like any
    // other new text.
    QString value = action == QLatin1String("set")     ? operation.value(kValue).toString()
                    : action == QLatin1String("clean") ? current
                                                       : QString();
    const QStringList existing = mergeBatchValues(snapshot, field);
    const bool clean = action == QLatin1String("clean");
    // `current` is one text, so cleaning it would put a single value in place of the whole list.
    if (clean && existing.size() > 1) return kCleanSeparately;
    // A comment keeps its inner spacing and line breaks and loses only the outer ones. In other
    // fields "  A   B " becomes "A B".
    if (clean) value = field == QLatin1String("comment") ? value.trimmed() : value.simplified();

    const bool same = value == current;
    // With several values, even the same text is a change, because it would replace the list.
    // Returning here, ahead of the checks below, lets an operation that changes nothing pass on a
    // protected field.
    if (same && existing.size() <= 1) return std::nullopt;
    if (exceedsReviewLimits(existing)) return kTooLarge;
    if (!snapshot.raw.value(QStringLiteral("writableFields")).toStringList().contains(field)) return kProtected;
    // In a format that separates values by commas, "Soul, Funk" would be read back as two values.
    if (snapshot.raw.value(QStringLiteral("valueSeparator")).toString() == QLatin1String(",") &&
        value.contains(QLatin1Char(',')))
        return kCafCommas;
    if (existing.size() >= 2 &&
        snapshot.raw.value(QStringLiteral("multiWritableFields")).toStringList().contains(field)) {
        // The map is taken out, extended and put back, because value() returns a copy; lists that
        // earlier operations placed there are kept.
        QVariantMap values = plan.value(kValues).toMap();
        values.insert(field, value.isEmpty() ? QVariantList() : QVariantList{value});
        plan.insert(kValues, values);
    } else if (same) {
        // The plain field already holds this text, so a plan could not express that the other
        // values should go.
        return kWholeList;
    }
    plan.insert(field, value);
    return std::nullopt;
}

// Looks at all the metadata keys, not just those operated on, so clearing the last filled field is
// noticed even when it is a single edit. Blank text counts as empty.
bool keepsAnyDescriptiveField(const QVariantMap &plan) {
    for (const QString &key : metadataFieldKeys())
        if (!plan.value(key).toString().trimmed().isEmpty()) return true;
    return false;
}

// The rows' change maps: every operated field whose values read back from
// the staged copy differ from the file's.
QVariantList changesOf(const QVariantMap &operations, const FileSnapshot &before, const FileSnapshot &after) {
    QVariantList changes;
    for (auto it = operations.cbegin(); it != operations.cend(); ++it) {
        const QStringList was = mergeBatchValues(before, it.key());
        const QStringList now = mergeBatchValues(after, it.key());
        if (was != now)
            changes.append(QVariantMap{{QStringLiteral("field"), it.key()},
                                       {QStringLiteral("before"), was},
                                       {QStringLiteral("after"), now}});
    }
    return changes;
}

// completeBaseName() drops only the last suffix, so "song.live.mp3" looks for "song.live.cdg".
// Both spellings are tried for file systems that distinguish case.
bool hasPairedCdg(const QString &path) {
    const QFileInfo info(path);
    const QString base = info.absolutePath() + QLatin1Char('/') + info.completeBaseName();
    return QFileInfo::exists(base + QStringLiteral(".cdg")) || QFileInfo::exists(base + QStringLiteral(".CDG"));
}

// Where the review is run: the batch's running state beside its result.
struct ReviewRun {
    // These refer to reviewBatch()'s arguments, so a run must not outlive that call.
    const QVariantMap &operations;
    const WriteOptions &options;
    const CancelFlag &cancel;
    QString staging; // the private folder the copies are written into
    // Cleaned absolute paths of the files taken up so far, including those that were then blocked.
    QSet<QString> seen;
    qint64 metadataTotal = 0;
    BatchResult result;
};

// The review of one file after its inspection: the plan, the staged copy
// and its read-back.
BatchEntry reviewInspected(ReviewRun &run, QVariantMap row, FileSnapshot snapshot) {
    if (snapshot.format == QLatin1String("Dff"))
        return blocked(row, QStringLiteral("DFF requires an individual native-text review in Meta before writing."));
    if (snapshot.raw.value(QStringLiteral("sourceReadOnly")).toBool() ||
        snapshot.raw.value(QStringLiteral("requiresConversion")).toBool())
        return blocked(row, QStringLiteral("Protected metadata requires individual review in Meta."));
    const qint64 size = metadataSize(snapshot);
    // Tested before adding, so a refused file uses none of the budget: at 60 MiB a file of 10 MiB
    // is blocked, but a later one of 3 MiB still fits. A file that is counted stays counted even
    // if a later step blocks it.
    if (run.metadataTotal + size > kMetadataBudget)
        return blocked(row, QStringLiteral("Batch review metadata exceeds 64 MiB. Use a smaller batch."));
    run.metadataTotal += size;

    QVariantMap plan = snapshot.fieldModel;
    // The first refusal blocks the whole file, and the partly changed plan is dropped with it.
    for (auto it = run.operations.cbegin(); it != run.operations.cend(); ++it)
        if (const auto refusal = applyOperation(snapshot, it.key(), it.value().toMap(), plan))
            return blocked(row, it.key() + *refusal);
    // Comes before the test for an empty result, so a file that had no descriptive fields to begin
    // with is reported as unchanged, not as blocked.
    if (plan == snapshot.fieldModel) {
        BatchEntry unchanged;
        row.insert(kStatus, QStringLiteral("Unchanged"));
        row.insert(kMessage, QStringLiteral("No changes needed."));
        unchanged.row = std::move(row);
        return unchanged;
    }
    if (run.options.preventEmptyWrite && !keepsAnyDescriptiveField(plan))
        return blocked(row, QStringLiteral("Clearing every descriptive field is blocked in Settings."));

    // Each reviewed file appends one entry, so the number of entries is this file's index and the
    // name is unique: the third file, "song.mp3", is staged as "2.mp3".
    const QString target = run.staging + QLatin1Char('/') + QString::number(run.result.entries.size()) +
                           QLatin1Char('.') + QFileInfo(snapshot.path).suffix();
    const FileResult copy = saveCopy(snapshot, plan, target, run.cancel);
    // Each copy goes as soon as it was read back, so up to 128 copies of up to
    // 4 GiB never pile up in the temporary folder and block later files.
    QFile::remove(target);
    // Checked after the removal, so whatever a failed save left at the target is deleted too.
    if (!copy.ok) return blocked(row, copy.message);
    // The read-back is held in `copy.file`, so the comparison does not need the deleted copy.
    const QVariantList changes = changesOf(run.operations, snapshot, copy.file);
    // The plan differed from the file, yet the copy reads back with the same values: the edit did
    // not survive being written.
    if (changes.isEmpty())
        return blocked(row, QStringLiteral("The requested edit could not be represented without additional review."));

    BatchEntry entry;
    row.insert(kChanges, changes);
    row.insert(kStatus, QStringLiteral("Ready"));
    // Has to run before the snapshot is moved into the entry below, because it needs the path.
    row.insert(QStringLiteral("cdg"), hasPairedCdg(snapshot.path));
    row.insert(kMessage, QStringLiteral("Audio and unselected metadata preserved."));
    entry.row = std::move(row);
    entry.snapshot = std::move(snapshot);
    entry.plan = std::move(plan);
    entry.ready = true;
    return entry;
}

BatchEntry reviewFile(ReviewRun &run, const QString &path) {
    QVariantMap row = initialRow(path);
    // Cleaning makes "/music/a/../b.mp3" and "/music/b.mp3" the same path. It works on the text
    // alone, so two links to one file still count as different.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QDir::isRelativePath(path) || run.seen.contains(absolute))
        return blocked(row, QStringLiteral("Choose unique absolute local file paths."));
    // Recorded before the inspection, so a repeated path is blocked even when its first review
    // failed.
    run.seen.insert(absolute);
    FileResult inspected = inspectForOpen(path, run.cancel);
    if (!inspected.ok) return blocked(row, inspected.message);
    return reviewInspected(run, std::move(row), std::move(inspected.file));
}

// The private folder for the staged copies. An empty or missing temporary
// location counts as a failure: Qt would otherwise fall back to "/".
bool temporaryLocationUsable() {
    const QString location = QDir::tempPath();
    return !location.isEmpty() && QFileInfo(location).isDir();
}

} // namespace

// Returns an empty string when the operations are acceptable; reviewBatch() passes any other text
// on as the error of the whole batch.
QString validateBatchOperations(const QVariantMap &operations) {
    if (operations.isEmpty() || operations.size() > kMaxOperations)
        return QStringLiteral("Choose at least one field to change.");
    const QStringList standard = standardFieldKeys();
    const QStringList actions{QStringLiteral("set"), QStringLiteral("clear"), QStringLiteral("clean")};
    for (auto it = operations.cbegin(); it != operations.cend(); ++it) {
        const QVariant &entry = it.value();
        // An entry that is not a map yields an invalid variant, which isText() then rejects. The
        // type is tested because toString() would also accept a number.
        const QVariant action = entry.typeId() == QMetaType::QVariantMap ? entry.toMap().value(kAction) : QVariant();
        if (!standard.contains(it.key()) || !isText(action) || !actions.contains(action.toString()))
            return QStringLiteral("Batch edits support the seven standard fields only.");
        // "clear" and "clean" take no value, so one that is supplied is ignored.
        if (action.toString() != QLatin1String("set")) continue;
        const QVariant value = entry.toMap().value(kValue);
        const QString text = value.toString();
        // Blank text is refused here, so emptying a field takes an explicit "clear". The length is
        // that of the untrimmed text, with 4,096 itself allowed.
        if (!isText(value) || text.trimmed().isEmpty() || text.size() > kMaxSetLength || text.contains(QChar(0)))
            return QStringLiteral("Enter a value of at most 4,096 characters, or choose Clear explicitly.");
    }
    return {};
}

// The file's list of values wins; without one, the single text of the field model stands in, and
// an empty text means no values at all. Used on both the original and the copy, so the two sides
// are compared in the same form.
QStringList mergeBatchValues(const FileSnapshot &snapshot, const QString &field) {
    QStringList values;
    for (const QVariant &value : snapshot.raw.value(QStringLiteral("multiple")).toMap().value(field).toList())
        values.append(value.toString());
    if (!values.isEmpty()) return values;
    const QString single = snapshot.fieldModel.value(field).toString();
    return single.isEmpty() ? QStringList() : QStringList{single};
}

BatchResult reviewBatch(const QStringList &paths, const QVariantMap &operations, const WriteOptions &options,
                        const CancelFlag &cancel) {
    // Returned for faults that concern the whole batch: it has an error and no entries.
    BatchResult refused;
    refused.error = validateBatchOperations(operations);
    if (!refused.error.isEmpty()) return refused;
    if (paths.isEmpty() || paths.size() > kMaxFiles) {
        refused.error = QStringLiteral("Choose between 1 and 128 files for one batch.");
        return refused;
    }
    // Optional so that no folder is made before the location is checked. It lives until the
    // function returns, and its destructor then removes the folder, so it must outlast every
    // reviewFile() call.
    std::optional<QTemporaryDir> staging;
    if (temporaryLocationUsable()) staging.emplace();
    if (!staging || !staging->isValid()) {
        refused.error = QStringLiteral("Unable to create batch review staging.");
        return refused;
    }

    ReviewRun run{operations, options, cancel, staging->path(), {}, 0, {}};
    for (const QString &path : paths) {
        // Tested between files; the rows reviewed so far stay in the result beside the error.
        if (isCancelled(cancel)) {
            run.result.error = QStringLiteral("Batch review cancelled. No files were written.");
            break;
        }
        run.result.entries.append(reviewFile(run, path));
    }
    // A member of a local object is not moved on return by itself, so without this the whole
    // result would be copied.
    return std::move(run.result);
}

} // namespace tonewright
