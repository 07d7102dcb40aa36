/*
 * Reads the ID3v2 tag at the front of an audio stream through the tag library's C calls, applies a
 * plan to it, and builds the reviews that let a later rewrite be checked against approved bytes. A
 * draft is one map holding field edits beside reserved "__id3" keys, which are stripped or kept
 * depending on which library call receives it. A preview runs the conversion on snapshot bytes and
 * returns the result. With a plan, the inspection step repeats the conversion on bytes read from
 * the device and goes on only if their digest equals the one stored in the plan.
 */
#include "media/id3_previews.h"

#include "media/audio_formats.h"
#include "media/field_model.h"
#include "media/sha256.h"

#include <QJsonDocument>

namespace tonewright {

namespace {

// Reserved keys sharing the draft map with the field edits. They must be removed before the draft
// is compared with a field model, or a staged review would itself count as an edit.
const QString kId3 = QStringLiteral("__id3");
const QString kId3Expected = QStringLiteral("__id3Expected");
const QString kId3v1 = QStringLiteral("__id3v1");
const QString kId3v1Expected = QStringLiteral("__id3v1Expected");

// A negative probe clears `strict` and hands the decision to the second, separate check. The
// result can mean "no tag", so callers compare or clamp it before using it as a size.
qint64 leadingTagLength(const QByteArray &head, bool &strict) {
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(head.constData());
    const auto length = static_cast<std::uint64_t>(head.size());
    const qint64 probed = tagmason_probe_id3v2_header(bytes, length);
    strict = probed >= 0;
    return strict ? probed : tagmason_check_id3v2_header(bytes, length);
}

QByteArray encode(const QVariantMap &request) {
    return encodeStructuredRequest(QJsonDocument(QJsonObject::fromVariantMap(request)));
}

// An empty request only inspects the tag; a filled one also returns the rewritten bytes. The
// callback fills the local `reply` through the pointer, so it has to run before the library call
// returns.
TagReply richMetadata(const QByteArray &tag, const QByteArray &request) {
    TagReply reply;
    tagmason_rich_metadata(spanData(tag), spanSize(tag), spanData(request), spanSize(request), &receiveJsonAndBytes,
                           &reply);
    return reply;
}

// Both entries share one signature. `legacy` selects the one for tags that need conversion or that
// the strict reading refused; the other plans a version change for an ordinary tag.
TagReply conversionEntry(bool legacy, const QByteArray &tag, const QByteArray &request) {
    TagReply reply;
    (legacy ? tagmason_legacy_review : tagmason_compatibility_plan)(
        spanData(tag), spanSize(tag), spanData(request), spanSize(request), &receiveJsonAndBytes, &reply);
    return reply;
}

TagReply errorReply(const QString &sentence) {
    return {QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), sentence}}, {}};
}

// A digest of the draft may be held as text or as bytes; only 64 characters count.
QString digestOf(const QVariant &value) {
    // Any other length, such as 63 characters or a missing value, becomes an empty string, which
    // the approval test rejects outright.
    const QString text = value.toString();
    return text.size() == 64 ? text : QString();
}

// The map is taken by value, so the caller's draft keeps its keys; absent keys are ignored.
QVariantMap without(QVariantMap map, std::initializer_list<QString> keys) {
    for (const QString &key : keys) map.remove(key);
    return map;
}

bool requiresConversion(const QVariantMap &raw) {
    return raw.value(QStringLiteral("requiresConversion")).toBool();
}

} // namespace

QByteArray sha256Hex(const QByteArray &bytes) {
    Sha256 hash;
    hash.add(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return QByteArray::fromStdString(hash.finishHex());
}

TagReply inspectId3Conversion(QFileDevice &device, QByteArray &leading, const std::optional<QVariantMap> &plan) {
    // Ten bytes are the fixed ID3v2 header, enough to learn the tag's length. The rest is read
    // only when that length exceeds what is already held, so an untagged file costs one small
    // read.
    leading = device.read(10);
    bool strict = false;
    const qint64 tagLength = leadingTagLength(leading, strict);
    if (tagLength > leading.size()) leading += device.read(tagLength - leading.size());
    if (device.error() != QFileDevice::NoError) return {QJsonObject{{QStringLiteral("error"), device.errorString()}}, {}};

    TagReply inspection;
    // The rich reading is tried only on a header the strict probe accepted. If it refuses the tag,
    // the legacy review replaces its reply, and that reply decides whether a conversion is needed.
    if (strict) inspection = richMetadata(leading, {});
    if (!strict || !replySucceeded(inspection.reply)) inspection = conversionEntry(true, leading, {});
    if (!plan || !replySucceeded(inspection.reply)) return inspection;

    const bool conversion = inspection.reply.value(QStringLiteral("requiresConversion")).toBool();
    QVariantMap request;
    // A tag needing conversion accepts no edits in the same step: apart from the two conversion
    // keys, the plan must equal the field model just read from the file. One changed title is
    // enough to be refused. Only the conversion options are then sent.
    if (conversion) {
        if (!plan->contains(kId3) ||
            without(*plan, {kId3, kId3Expected}) != fieldModelFromReply(inspection.reply))
            return errorReply(QStringLiteral(
                "This tag needs reviewed conversion before metadata editing or saving. Convert the unchanged source first."));
        request = plan->value(kId3).toMap();
    } else {
        // The "__id3" options stay in the request when present, so field edits and version change
        // are planned together.
        request = without(*plan, {kId3Expected, kId3v1, kId3v1Expected});
    }
    const QByteArray encoded = encode(request);
    // The conversion branch has already insisted on "__id3", so only ordinary edits leave here,
    // without a digest check.
    if (!plan->contains(kId3)) return richMetadata(leading, encoded);

    TagReply converted = conversionEntry(conversion, leading, encoded);
    if (!replySucceeded(converted.reply)) return converted;
    const QString expected = digestOf(plan->value(kId3Expected));
    // The conversion was just redone from the device's bytes, so a changed file or changed options
    // give another digest and fail here. A missing limitedConversions count reads as -1 and is
    // refused like a nonzero one.
    const bool accepted = converted.reply.value(QStringLiteral("ready")).toBool() &&
                          converted.reply.value(QStringLiteral("limitedConversions")).toInteger(-1) == 0 &&
                          !expected.isEmpty() && expected.toLatin1() == sha256Hex(converted.bytes);
    if (!accepted)
        return errorReply(QStringLiteral("Conversion no longer matches a complete approved review. Review it again."));
    QJsonObject target = converted.reply.value(QStringLiteral("target")).toObject();
    target.insert(QStringLiteral("ok"), true);
    // This is the old tag's length in the source, not the new tag's: the audio to be kept starts
    // there. A negative length becomes 0.
    target.insert(QStringLiteral("audioOffset"), std::max<qint64>(tagLength, 0));
    return {target, converted.bytes};
}

FileResult previewId3Conversion(const FileSnapshot &snapshot, const QVariantMap &draft, const QVariantMap &options,
                                const CancelFlag &cancel) {
    if (isCancelled(cancel)) return failedFileResult(QStringLiteral("Cancelled."), true);
    if (!isElementaryStreamFormat(snapshot.format))
        return failedFileResult(QStringLiteral("Version conversion requires a leading ID3 audio file."));
    const bool conversion = requiresConversion(snapshot.raw);
    // A conversion staged earlier is replaced by this review, so it is not an edit.
    if (conversion && without(draft, {kId3, kId3Expected}) != snapshot.fieldModel)
        return failedFileResult(QStringLiteral("Convert the unchanged source before editing its metadata."));
    QVariantMap plan = without(draft, {kId3Expected});
    plan.insert(kId3, options);
    // For a required conversion the request is the options alone, as in inspectId3Conversion, so
    // unchanged bytes and options can reproduce the reviewed digest. Otherwise the draft's fields
    // go along with the options.
    const TagReply reply = conversionEntry(conversion, snapshot.leadingBytes, encode(conversion ? options : plan));
    if (isCancelled(cancel)) return failedFileResult(QStringLiteral("Cancelled."), true);
    if (!replySucceeded(reply.reply)) return failedFileResult(replyFailureMessage(reply.reply));
    FileResult result;
    result.ok = true;
    result.review = reply.reply.toVariantMap();
    result.reviewBytes = reply.bytes;
    return result;
}

FileResult previewSecondaryTags(const FileSnapshot &snapshot, const QVariantMap &draft, const QVariantMap &options,
                                const CancelFlag &cancel) {
    if (isCancelled(cancel)) return failedFileResult(QStringLiteral("Cancelled."), true);
    // The digest below covers a leading tag made by a plain metadata edit, so a pending or
    // required ID3v2 conversion has to be settled first.
    if (!isElementaryStreamFormat(snapshot.format) || requiresConversion(snapshot.raw) || draft.contains(kId3))
        return failedFileResult(QStringLiteral(
            "Save or clear ID3v2 conversion first; secondary review is for leading ID3 audio files."));
    QVariantMap plan = without(draft, {kId3v1Expected});
    plan.insert(kId3v1, options);
    const TagReply review = reviewSecondaryTags(snapshot.leadingBytes, snapshot.trailingBytes, plan);
    if (isCancelled(cancel)) return failedFileResult(QStringLiteral("Cancelled."), true);
    if (!replySucceeded(review.reply)) return failedFileResult(replyFailureMessage(review.reply));
    // The leading tag is rebuilt without the ID3v1 options, which concern only the tail.
    const TagReply leading = richMetadata(snapshot.leadingBytes, encode(without(plan, {kId3v1})));
    if (!replySucceeded(leading.reply)) return failedFileResult(replyFailureMessage(leading.reply));
    FileResult result;
    result.ok = true;
    result.review = review.reply.toVariantMap();
    // One digest covers both tags, leading bytes first, so a later change to either one
    // invalidates the approval. The order is part of the result.
    result.review.insert(QStringLiteral("approvedHash"), sha256Hex(leading.bytes + review.bytes));
    result.reviewBytes = review.bytes;
    return result;
}

} // namespace tonewright
