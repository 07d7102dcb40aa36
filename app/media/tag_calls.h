// The adapter between the app's functions and Tagmason's C entries: request
// encoding, reply callbacks and a caller stream over an open Qt file.
#pragma once

#include "base/cancel_flag.h"

#include "tagmason.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>

class QFileDevice;

namespace tonewright {

// Both members start empty, so a callback that never ran reads as "ok" false.
struct TagReply {
    QJsonObject reply;
    QByteArray bytes; // the entry's output span: a rewritten tag or tail
};

struct DeviceStreamContext {
    QFileDevice *device = nullptr; // not owned
    CancelFlag cancel;             // a copy keeps the flag alive for the call
};

// Caller-stream bounds: the tag library never streams past 4 GiB, and one
// transfer moves at most 1 MiB (the stream layer loops over the rest).
inline constexpr std::int64_t kStreamLimitBytes = 4294967296;
inline constexpr std::int64_t kStreamTransferBytes = 1048576;

// The span of bytes handed to an entry: a null pointer when there are none, as
// the entries expect for an absent request.
inline const std::uint8_t *spanData(const QByteArray &bytes) {
    return bytes.isEmpty() ? nullptr : reinterpret_cast<const std::uint8_t *>(bytes.constData());
}
inline std::uint64_t spanSize(const QByteArray &bytes) { return static_cast<std::uint64_t>(bytes.size()); }

// tagmason_write_callback: replaces the QByteArray behind `context` with the bytes.
void storeConverterOutput(const std::uint8_t *bytes, std::uint64_t len, void *context);

// The converter's output for `format`, or empty bytes when it refuses.
QByteArray convertStructuredData(const QByteArray &input, std::uint32_t format);

// Compact JSON through the converter; empty when the converter refused. The
// automatic format sends GCF only when it round-trips exactly and is shorter.
QByteArray encodeStructuredRequest(const QJsonDocument &document,
                                   std::uint32_t format = TAGMASON_FORMAT_AUTO);

// tagmason_reply_callback implementations. A reply that is not a JSON object
// gives an empty object (or map); spans are copied, never kept.
void receiveJsonObject(const std::uint8_t *reply, std::uint64_t replyLen, const std::uint8_t *output,
                       std::uint64_t outputLen, void *context);
void receiveJsonAndBytes(const std::uint8_t *reply, std::uint64_t replyLen, const std::uint8_t *output,
                         std::uint64_t outputLen, void *context);
void receiveVariantMap(const std::uint8_t *reply, std::uint64_t replyLen, const std::uint8_t *output,
                       std::uint64_t outputLen, void *context);

// "ok" read as a boolean that defaults to false.
bool replySucceeded(const QJsonObject &reply);
bool replySucceeded(const QVariantMap &reply);

// The failure sentence of a failed reply. A reply without "error" text (none
// came, or it was not a JSON object) still gets a sentence, never an empty one.
QString replyFailureMessage(const QJsonObject &reply);
QString replyFailureMessage(const QVariantMap &reply);

// CallerStreamCallback over DeviceStreamContext; -1 on any failure or once
// the cancel flag is set.
std::int64_t deviceStreamCallback(void *context, std::uint32_t operation, std::int64_t offset,
                                  std::uint8_t *buffer, std::uint64_t lengthOrWhence);

// The media adapter over an open file; with edits the device must be writable.
QJsonObject inspectMediaFile(QFileDevice &device, const std::optional<QVariantMap> &edits,
                             const CancelFlag &cancel);

// The ID3v1 tail report of up to 128 tail bytes.
TagReply readId3v1Tail(const QByteArray &tail);

// The request the secondary-tag review receives: the plan without the
// document's digest markers, which stay on this side.
QByteArray secondaryTagReviewRequest(const QVariantMap &plan);

TagReply reviewSecondaryTags(const QByteArray &leadingTag, const QByteArray &tail, const QVariantMap &plan);

} // namespace tonewright
