/*
 * Carries requests to the tag library's C entries and turns their replies into Qt values. A caller
 * places an empty result object on the stack and passes its address as the context pointer. The
 * receive callback casts that pointer back and fills the object before the entry returns, so the
 * object's type must match the callback exactly. File access runs the other way: the library calls
 * deviceStreamCallback, which dispatches to the device helpers, and these move the device's one
 * shared position. Failures come back as empty values or -1, not as exceptions.
 */
#include "media/tag_calls.h"

#include <QFileDevice>
#include <QJsonParseError>

#include <algorithm>

namespace tonewright {

namespace {

QByteArray copySpan(const std::uint8_t *bytes, std::uint64_t len) {
    if (bytes == nullptr || len == 0) return {};
    return QByteArray(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(len));
}

// Malformed JSON and valid JSON with another top level, such as an array, both end as an empty
// object, which replySucceeded then reads as a failure.
QJsonObject parseReply(const std::uint8_t *reply, std::uint64_t len) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(copySpan(reply, len), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return {};
    return document.object();
}

const QString kNoUsableReply = QStringLiteral("The tag library gave no usable reply.");

// Moves the smallest of the request, one transfer and the distance to the stream limit. Ten bytes
// before the limit, a request for 4096 reads 10; at the limit it returns 0, like an end of file.
// The inner minimum is taken unsigned, so a huge request cannot turn negative in the cast.
std::int64_t readDevice(QFileDevice &device, std::uint8_t *buffer, std::uint64_t wanted) {
    const std::int64_t position = device.pos();
    if (position < 0 || position > kStreamLimitBytes) return -1;
    const std::int64_t count =
        std::min({static_cast<std::int64_t>(std::min<std::uint64_t>(wanted, kStreamTransferBytes)),
                  kStreamLimitBytes - position});
    // Tested before the buffer, so a zero-length request may come with a null pointer.
    if (count == 0) return 0;
    if (buffer == nullptr) return -1;
    return device.read(reinterpret_cast<char *>(buffer), count);
}

std::int64_t writeDevice(QFileDevice &device, const std::uint8_t *buffer, std::uint64_t offered) {
    const std::int64_t position = device.pos();
    const auto count = static_cast<std::int64_t>(std::min<std::uint64_t>(offered, kStreamTransferBytes));
    // Unlike a read, a write that would cross the limit is refused whole instead of shortened: at
    // position 4294967290, 10 offered bytes give -1 and nothing is written.
    if (position < 0 || position > kStreamLimitBytes - count) return -1;
    if (count == 0) return 0;
    if (buffer == nullptr) return -1;
    return device.write(reinterpret_cast<const char *>(buffer), count);
}

// Returns the new absolute position. In a 1000-byte file, offset -128 from the end gives 872,
// while -1001 gives -1 because it falls before the start.
std::int64_t seekDevice(QFileDevice &device, std::int64_t offset, std::uint64_t whence) {
    std::int64_t base = 0;
    switch (whence) {
    case CALLER_STREAM_FROM_START: base = 0; break;
    case CALLER_STREAM_FROM_END: base = device.size(); break;
    case CALLER_STREAM_FROM_CURRENT: base = device.pos(); break;
    default: return -1;
    }
    // Checked against the base first, so the sum cannot overflow.
    if (base < 0 || offset < -base || offset > kStreamLimitBytes - base) return -1;
    const std::int64_t target = base + offset;
    return device.seek(target) ? target : -1;
}

} // namespace

void storeConverterOutput(const std::uint8_t *bytes, std::uint64_t len, void *context) {
    *static_cast<QByteArray *>(context) = copySpan(bytes, len);
}

QByteArray convertStructuredData(const QByteArray &input, std::uint32_t format) {
    QByteArray result;
    // The context must be a QByteArray, as storeConverterOutput casts to that. On refusal,
    // whatever the callback stored is dropped.
    if (!tagmason_convert_structured(spanData(input), spanSize(input), format, &storeConverterOutput, &result))
        return {};
    return result;
}

QByteArray encodeStructuredRequest(const QJsonDocument &document, std::uint32_t format) {
    return convertStructuredData(document.toJson(QJsonDocument::Compact), format);
}

void receiveJsonObject(const std::uint8_t *reply, std::uint64_t replyLen, const std::uint8_t *, std::uint64_t,
                       void *context) {
    *static_cast<QJsonObject *>(context) = parseReply(reply, replyLen);
}

// The two members are filled independently, so bytes can hold output even when the reply did not
// parse. Success is judged from the reply, not from bytes being present.
void receiveJsonAndBytes(const std::uint8_t *reply, std::uint64_t replyLen, const std::uint8_t *output,
                         std::uint64_t outputLen, void *context) {
    auto *target = static_cast<TagReply *>(context);
    target->reply = parseReply(reply, replyLen);
    target->bytes = copySpan(output, outputLen);
}

void receiveVariantMap(const std::uint8_t *reply, std::uint64_t replyLen, const std::uint8_t *, std::uint64_t,
                       void *context) {
    *static_cast<QVariantMap *>(context) = parseReply(reply, replyLen).toVariantMap();
}

bool replySucceeded(const QJsonObject &reply) { return reply.value(QStringLiteral("ok")).toBool(false); }

// QVariant would convert text or numbers to a boolean, so the type is tested first; otherwise the
// string "1" would count as success. The QJsonObject overload needs no such test, since its toBool
// falls back to the default for other types.
bool replySucceeded(const QVariantMap &reply) {
    const QVariant ok = reply.value(QStringLiteral("ok"));
    return ok.typeId() == QMetaType::Bool && ok.toBool();
}

QString replyFailureMessage(const QJsonObject &reply) {
    const QString error = reply.value(QStringLiteral("error")).toString();
    return error.isEmpty() ? kNoUsableReply : error;
}

QString replyFailureMessage(const QVariantMap &reply) {
    const QVariant error = reply.value(QStringLiteral("error"));
    const QString text = error.typeId() == QMetaType::QString ? error.toString() : QString();
    return text.isEmpty() ? kNoUsableReply : text;
}

// The last argument is a byte count for reads and writes but the origin for a seek; offset serves
// the seek and the new length. The flag is tested on every call, so a cancelled job stops at the
// library's next stream operation.
std::int64_t deviceStreamCallback(void *context, std::uint32_t operation, std::int64_t offset,
                                  std::uint8_t *buffer, std::uint64_t lengthOrWhence) {
    const auto *stream = static_cast<const DeviceStreamContext *>(context);
    if (stream == nullptr || isCancelled(stream->cancel)) return -1;
    if (stream->device == nullptr) return -1;
    QFileDevice &device = *stream->device;
    switch (operation) {
    case CALLER_STREAM_READ: return readDevice(device, buffer, lengthOrWhence);
    case CALLER_STREAM_WRITE: return writeDevice(device, buffer, lengthOrWhence);
    case CALLER_STREAM_SEEK: return seekDevice(device, offset, lengthOrWhence);
    case CALLER_STREAM_LENGTH: return device.size();
    case CALLER_STREAM_SET_LENGTH:
        if (offset < 0 || offset > kStreamLimitBytes) return -1;
        return device.resize(offset) ? 0 : -1;
    case CALLER_STREAM_FLUSH: return device.flush() ? 0 : -1;
    default: return -1;
    }
}

QJsonObject inspectMediaFile(QFileDevice &device, const std::optional<QVariantMap> &edits,
                             const CancelFlag &cancel) {
    // The reply built here has no "ok" but carries the device's error text, so callers handle it
    // like a failed library reply.
    if (!device.seek(0)) return QJsonObject{{QStringLiteral("error"), device.errorString()}};
    QByteArray editBytes;
    if (edits) editBytes = encodeStructuredRequest(QJsonDocument(QJsonObject::fromVariantMap(*edits)));
    // The library holds plain pointers to this context and to the reply, so both must outlive the
    // call below.
    DeviceStreamContext stream{&device, cancel};
    QJsonObject reply;
    tagmason_media_adapter(&deviceStreamCallback, &stream, spanData(editBytes), spanSize(editBytes),
                           &receiveJsonObject, &reply);
    return reply;
}

TagReply readId3v1Tail(const QByteArray &tail) {
    TagReply reply;
    // The null, zero-length second span means no changes are requested with the tail.
    tagmason_id3v1_plan(spanData(tail), spanSize(tail), nullptr, 0, &receiveJsonAndBytes, &reply);
    return reply;
}

QByteArray secondaryTagReviewRequest(const QVariantMap &plan) {
    QVariantMap request = plan;
    request.remove(QStringLiteral("__id3v1Expected"));
    request.remove(QStringLiteral("__id3Expected"));
    return encodeStructuredRequest(QJsonDocument(QJsonObject::fromVariantMap(request)));
}

TagReply reviewSecondaryTags(const QByteArray &leadingTag, const QByteArray &tail, const QVariantMap &plan) {
    // Kept in a local because the pointer and the size below must describe one buffer that lives
    // until the entry returns.
    const QByteArray request = secondaryTagReviewRequest(plan);
    TagReply reply;
    tagmason_secondary_tag_review(spanData(leadingTag), spanSize(leadingTag), spanData(tail), spanSize(tail),
                                  spanData(request), spanSize(request), &receiveJsonAndBytes, &reply);
    return reply;
}

} // namespace tonewright
