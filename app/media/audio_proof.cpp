/*
 * Builds the byte string that stands for a file's audio, by a route that proveAudio picks from the
 * format name. Ape, Mpc and WavPack hash what lies in front of the trailing tags, with no outside
 * tool. Tak and the elementary formats take an ffprobe signature first and then hash ranges of the
 * file, Tak adding a hash of its decoded samples. Other formats join ffmpeg's hash of the copied
 * packets, the signature and, for four containers, a hash of their own data. A step that fails
 * returns its sentence as the unexpected value, which verifyAudioPreserved turns into an empty
 * result and a message.
 */
#include "media/audio_proof.h"

#include "base/side_task.h"
#include "media/dff_identity.h"
#include "media/elementary_frames.h"
#include "media/sha256.h"
#include "media/tag_calls.h"
#include "media/tool_runner.h"

#include "tagmason.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <expected>
#include <optional>
#include <vector>

namespace tonewright {

namespace {

constexpr qint64 kReadBytes = 1048576;
constexpr qint64 kMaxFileBytes = 4294967296; // 4 GiB, inclusive
// An APE tag's footer and its optional header have this same length.
constexpr qint64 kApeFrame = 32;
constexpr qint64 kApeMaxTag = 16777216;
constexpr qsizetype kHashLineBytes = 71; // "SHA256=" and 64 hex digits
// Counted in bytes, before the tool's error text is decoded as UTF-8.
constexpr qsizetype kDiagnosticExcerpt = 500;

using Proof = std::expected<QByteArray, QString>;

// Wraps a fixed sentence so that functions with different success types, such as Proof and
// Signature, can return it directly.
std::unexpected<QString> refuse(const char *sentence) { return std::unexpected(QString::fromUtf8(sentence)); }

// The bytes go through quint8 because char may be signed: 0x80 would otherwise widen to 0xFFFFFF80
// and overwrite the higher bytes. The caller must have made sure that four bytes exist from `at`.
quint32 le32(const QByteArray &b, qsizetype at) {
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16 |
           quint32(quint8(b[at + 3])) << 24;
}
quint64 le64(const QByteArray &b, qsizetype at) { return quint64(le32(b, at)) | quint64(le32(b, at + 4)) << 32; }
quint64 be64(const QByteArray &b, qsizetype at) {
    quint64 v = 0;
    for (qsizetype i = 0; i < 8; ++i) v = v << 8 | quint8(b[at + i]);
    return v;
}

// Exactly `length` bytes at `offset`, or nothing.
std::optional<QByteArray> readAt(QFile &file, qint64 offset, qint64 length) {
    if (offset < 0 || !file.seek(offset)) return std::nullopt;
    QByteArray bytes = file.read(length);
    // A short read counts as a failure, so callers can index the whole requested length without
    // checking it again.
    if (bytes.size() != length) return std::nullopt;
    return bytes;
}

// A stretch of file bytes. The order of ranges in a list is the order in which they enter the
// hash, so it is part of the proof.
struct Range {
    qint64 offset;
    qint64 length;
};

// Feeds the ranges into the hash in reads of at most 1 MiB, testing the cancel
// flag before each read; the file's size must still be `size` afterwards.
std::optional<QString> hashRanges(QFile &file, const std::vector<Range> &ranges, Sha256 &hash,
                                  const CancelFlag &cancel, qint64 size, const char *readFailure,
                                  const char *changed) {
    // The result is the failure sentence, so an empty optional means that the ranges were hashed
    // in full.
    for (const Range &range : ranges) {
        // An empty range needs no seek, as with the tail behind a TAK tag that ends the file.
        if (range.length > 0 && !file.seek(range.offset)) return file.errorString();
        for (qint64 done = 0; done < range.length;) {
            if (isCancelled(cancel)) return QStringLiteral("Cancelled.");
            const QByteArray piece = file.read(std::min(kReadBytes, range.length - done));
            // Nothing read before the range is complete means a read error or a file that became
            // shorter. Without this exit `done` would stop growing and the loop would not end.
            if (piece.isEmpty()) return QString::fromUtf8(readFailure);
            hash.add(piece.constData(), static_cast<std::size_t>(piece.size()));
            done += piece.size();
        }
    }
    // Bytes appended while hashing lie outside the ranges, so only the size can reveal them.
    if (file.size() != size) return QString::fromUtf8(changed);
    return std::nullopt;
}

QByteArray hexDigest(Sha256 &hash) { return QByteArray::fromStdString(hash.finishHex()); }

// ---------------------------------------------------------------- trailer-tag formats

Proof trailerTagProof(const QString &path, const CancelFlag &cancel) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(file.errorString());
    const qint64 size = file.size();
    // `end` moves backwards over the tags, and the hash covers what is left from byte 0. With
    // 10000 bytes, an ID3v1 tag and an APE tag of size 200 with a header, it goes from 10000 to
    // 9872, 9672 and 9640.
    qint64 end = size;
    // An ID3v1 tag is 128 bytes long, so a smaller file cannot hold one. It is looked for first
    // because the APE tag sits in front of it.
    if (size > 127) {
        const auto mark = readAt(file, size - 128, 3);
        if (mark && *mark == "TAG") end = size - 128;
    }
    if (end >= kApeFrame) {
        const auto footer = readAt(file, end - kApeFrame, kApeFrame);
        if (footer && footer->startsWith("APETAGEX")) {
            const quint32 tagSize = le32(*footer, 12);
            const quint32 flags = le32(*footer, 20);
            // Only version 2000 is accepted. The size field counts the items and the footer, hence
            // at least 32, and must fit in what is left of the file. Bit 29 marks a header, so it
            // must not be set in a footer.
            if (le32(*footer, 8) != 2000 || tagSize < kApeFrame || tagSize > kApeMaxTag || tagSize > end ||
                (flags & 0x20000000u) != 0)
                return refuse("Unsupported APE trailer extent.");
            end -= tagSize;
            // Bit 31 announces a header in front of the items. The size field does not include it,
            // so another 32 bytes come off, but only after the header has been found at that
            // place.
            if (flags & 0x80000000u) {
                const auto header = end >= kApeFrame ? readAt(file, end - kApeFrame, 8) : std::nullopt;
                if (!header || *header != "APETAGEX") return refuse("Missing APE tag header.");
                end -= kApeFrame;
            }
        }
    }
    // An empty file, or one that consists of tags alone, has nothing to prove.
    if (end <= 0) return refuse("No audio payload found.");
    Sha256 hash;
    // The size is re-read so that only the reads themselves can fail here.
    if (auto failure = hashRanges(file, {{0, end}}, hash, cancel, file.size(), "Cannot verify audio bytes.",
                                  "Cannot verify audio bytes."))
        return std::unexpected(*failure);
    return hexDigest(hash);
}

// ---------------------------------------------------------------- ffprobe signature

const QStringList kSignatureKeys{QStringLiteral("codec_name"),  QStringLiteral("profile"),
                                 QStringLiteral("sample_fmt"),  QStringLiteral("sample_rate"),
                                 QStringLiteral("channels"),    QStringLiteral("channel_layout"),
                                 QStringLiteral("bits_per_sample"), QStringLiteral("bits_per_raw_sample")};

// The text track ffmpeg and iTunes write for M4A chapters: audio-only in every sense that matters.
bool isMp4ChapterTrack(const QJsonObject &stream) {
    const QString type = stream.value(QLatin1String("codec_type")).toString();
    const QString tag = stream.value(QLatin1String("codec_tag_string")).toString();
    const QString codec = stream.value(QLatin1String("codec_name")).toString();
    // The type and the tag have to fit together, while the codec name mov_text is enough by
    // itself.
    return ((type == QLatin1String("data") || type == QLatin1String("subtitle")) &&
            (tag == QLatin1String("text") || tag == QLatin1String("tx3g"))) ||
           codec == QLatin1String("mov_text");
}

bool isAcceptedExtraStream(const QJsonObject &stream, const QString &format) {
    // ffprobe lists embedded cover art as a further stream with this disposition. Without the
    // exception a file with a picture would be refused as not audio-only.
    if (stream.value(QLatin1String("disposition")).toObject().value(QLatin1String("attached_pic")).toInt() == 1)
        return true;
    if (stream.value(QLatin1String("codec_type")).toString() == QLatin1String("attachment") &&
        (format == QLatin1String("Tak") || format == QLatin1String("TTA")))
        return true;
    return format == QLatin1String("Mp4") && isMp4ChapterTrack(stream);
}

// `text` becomes part of the proof, while `stream` lets the TAK and elementary checks look up the
// codec name without parsing that text.
struct Signature {
    QJsonObject stream;
    QByteArray text;
};

std::expected<Signature, QString> streamSignature(const QString &ffprobe, const QString &path, const QString &format,
                                                  const CancelFlag &cancel) {
    // The protocol whitelist limits ffprobe to local files, even if the input refers to something
    // else.
    const QStringList arguments{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-protocol_whitelist"),
                                QStringLiteral("file"), QStringLiteral("-show_streams"), QStringLiteral("-of"),
                                QStringLiteral("json"), absoluteToolPath(path)};
    const ToolBounds bounds{.startWaitMs = 3000, .pollMs = 100, .timeoutMs = 30000, .outputCap = 1048576,
                            .errorCap = 32768, .killWaitMs = 3000};
    const BoundedRun run = runBoundedTool(ffprobe, arguments, bounds, cancel);
    if (run.stop == ToolStop::NotStarted) return refuse("Cannot start audio property verification.");
    // A cancel, a timeout and too much output share this sentence.
    if (run.stop != ToolStop::Finished) return refuse("Audio property verification cancelled or exceeded its bounds.");

    // Output that is not valid JSON gives an empty array here. The audio count then stays 0 and
    // the check after the loop refuses the file.
    const QJsonArray streams =
        QJsonDocument::fromJson(run.standardOutput).object().value(QLatin1String("streams")).toArray();
    int audio = 0;
    QJsonObject signature;
    for (const QJsonValue &value : streams) {
        const QJsonObject stream = value.toObject();
        if (stream.value(QLatin1String("codec_type")).toString() == QLatin1String("audio")) {
            ++audio;
            // A second audio stream replaces the values of the first, which does not matter
            // because the count of 2 is refused below.
            signature = {};
            // Only keys that ffprobe reported are copied, so a property that appears or disappears
            // changes the text as much as a changed value does.
            for (const QString &key : kSignatureKeys)
                if (stream.contains(key)) signature.insert(key, stream.value(key));
            continue;
        }
        if (!isAcceptedExtraStream(stream, format))
            return refuse("Choose audio-only files; video and additional streams are protected.");
    }
    // The exit code is tested after the loop, so a file with a video stream gets the more precise
    // sentence even when ffprobe also failed.
    if (!run.exitedWithZero() || audio != 1 || signature.value(QLatin1String("codec_name")).toString().isEmpty())
        return refuse("Choose a file with one supported audio stream.");
    // QJsonObject keeps its keys sorted, so the same stream always gives the same text.
    return Signature{signature, QJsonDocument(signature).toJson(QJsonDocument::Compact)};
}

// ---------------------------------------------------------------- ffmpeg hash runs

const ToolBounds kHashRunBounds{.startWaitMs = 3000, .pollMs = 100, .timeoutMs = 300000, .outputCap = 4096,
                                .errorCap = 32768, .killWaitMs = 3000};

// `codec` decides what is hashed: `-c:a copy` gives the encoded packets as they are stored, `-c:a
// pcm_s32le` the decoded samples.
QStringList hashArguments(const QString &path, const QStringList &codec, bool explode) {
    QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error")};
    // Asks the decoder to abort on errors it detects. As an input option it has to stand before
    // `-i`.
    if (explode) arguments << QStringLiteral("-err_detect") << QStringLiteral("explode");
    // The map 0:a takes audio streams only, which keeps cover art and chapter text out of the
    // hash. The final dash sends the result to standard output, where hashLine reads it.
    arguments << QStringLiteral("-protocol_whitelist") << QStringLiteral("file") << QStringLiteral("-i")
              << absoluteToolPath(path) << QStringLiteral("-map") << QStringLiteral("0:a") << codec
              << QStringLiteral("-f") << QStringLiteral("hash") << QStringLiteral("-hash") << QStringLiteral("sha256")
              << QStringLiteral("-");
    return arguments;
}

// The trimmed "SHA256=..." line of a clean run, else nothing.
std::optional<QByteArray> hashLine(const BoundedRun &run) {
    // Any further line of output makes the length differ from 71, so only a single complete hash
    // is accepted.
    const QByteArray line = run.standardOutput.trimmed();
    if (!run.exitedWithZero() || line.size() != kHashLineBytes || !line.startsWith("SHA256=")) return std::nullopt;
    return line;
}

QString diagnosticExcerpt(const BoundedRun &run) { return QString::fromUtf8(run.standardError.left(kDiagnosticExcerpt)); }

// ---------------------------------------------------------------- TAK

Proof takProof(const QString &ffmpeg, const QString &path, const Signature &signature, const CancelFlag &cancel) {
    // Joins two separate checks, a hash of the file's own bytes around the APE tag and ffmpeg's
    // hash of the decoded samples, so a change that either of them sees changes the proof.
    if (signature.stream.value(QLatin1String("codec_name")).toString() != QLatin1String("tak"))
        return refuse("Expected a TAK audio stream.");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(file.errorString());
    const qint64 size = file.size();
    const QJsonObject reply = inspectMediaFile(file, std::nullopt, cancel);
    if (!replySucceeded(reply)) return std::unexpected(replyFailureMessage(reply));
    // Gives -1 for a member that is missing or not a number. A double holds whole numbers exactly
    // up to 2^53, far above the 4 GiB limit tested below.
    const auto member = [&](const char *key) {
        const QJsonValue v = reply.value(QLatin1String(key));
        return v.isDouble() ? static_cast<qint64>(v.toDouble()) : qint64(-1);
    };
    qint64 apeOffset = member("apeOffset");
    qint64 apeSize = member("apeSize");
    // No APE tag reported: an empty range at the end, so a first tag write can be proven.
    if (apeOffset == -1 && apeSize == -1) {
        apeOffset = size;
        apeSize = 0;
    }
    // If only one of the two members was reported, the other is still -1 and is refused here.
    // Subtracting from `size` avoids a sum of two reported values that could overflow.
    if (apeOffset < 0 || apeSize < 0 || apeOffset > size - apeSize || size > kMaxFileBytes)
        return refuse("Invalid TAK tag boundary.");
    // The parts before and after the tag run through one hash as if they were adjacent. For a
    // 1000-byte file with a 200-byte tag at 700 the ranges are 0 to 700 and 900 to 1000.
    Sha256 hash;
    if (auto failure = hashRanges(file, {{0, apeOffset}, {apeOffset + apeSize, size - apeOffset - apeSize}}, hash,
                                  cancel, size, "Cannot verify complete TAK native/audio bytes.",
                                  "TAK changed during verification."))
        return std::unexpected(*failure);

    const BoundedRun run = runBoundedTool(
        ffmpeg, hashArguments(path, {QStringLiteral("-c:a"), QStringLiteral("pcm_s32le")}, true), kHashRunBounds,
        cancel);
    if (run.stop == ToolStop::NotStarted) return refuse("Cannot start TAK decoded preservation check.");
    if (run.stop != ToolStop::Finished) return refuse("TAK decoded verification cancelled or exceeded bounds.");
    const auto line = hashLine(run);
    if (!line) return std::unexpected(QStringLiteral("TAK decode verification failed: ") + diagnosticExcerpt(run));
    // The hash line keeps its "SHA256=" prefix here, while streamCopyProof cuts it off. Proofs are
    // compared byte for byte, so both sides of a comparison need the same layout.
    return "TAK=" + hexDigest(hash) + "|PCM=" + *line + signature.text;
}

// ---------------------------------------------------------------- MP2, AC-3, E-AC-3, TTA

Proof elementaryProof(const QString &path, const QString &format, const Signature &signature,
                      const CancelFlag &cancel) {
    // The last case covers TTA alone, because proveAudio sends only MP2, AC3, EAC3 and TTA here. A
    // further format needs its own case.
    const QString expected = format == QLatin1String("MP2")    ? QStringLiteral("mp2")
                             : format == QLatin1String("AC3")  ? QStringLiteral("ac3")
                             : format == QLatin1String("EAC3") ? QStringLiteral("eac3")
                                                               : QStringLiteral("tta");
    if (signature.stream.value(QLatin1String("codec_name")).toString() != expected)
        return refuse("The encoded audio does not match its file extension.");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(file.errorString());
    const qint64 size = file.size();
    // Ten bytes are the length of an ID3v2 header. A shorter file passes on its real length.
    const QByteArray head = file.read(10);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(head.constData());
    const auto length = static_cast<std::uint64_t>(head.size());
    // `start` is where the frame walk begins. When the probe gives a negative value the second
    // function is asked, and only if that is negative too is the file refused.
    qint64 start = tagmason_probe_id3v2_header(bytes, length);
    if (start < 0) start = tagmason_check_id3v2_header(bytes, length);
    if (start < 0 || size > kMaxFileBytes || start >= size) return refuse("Invalid elementary ID3/audio extent.");

    QString error;
    // The walk runs before hashing because it also tells whether an ID3v1 tag ends the file, which
    // decides where the hashed range stops.
    const ElementaryScan scan = verifyElementaryFrames(file, start, format, cancel, error);
    if (!scan.valid) return std::unexpected(error);
    // With 5000 bytes, a start of 500 and an ID3v1 tag, `end` is 4872 and 4372 bytes are hashed.
    const qint64 end = size - (scan.id3v1Trailer ? 128 : 0);
    // The seek only tests that the payload can be reached, since hashRanges positions the file
    // again.
    if (start >= end || !file.seek(start)) return refuse("No elementary audio payload found.");
    Sha256 hash;
    if (auto failure = hashRanges(file, {{start, end - start}}, hash, cancel, size,
                                  "Cannot verify complete elementary audio bytes.",
                                  "Elementary audio changed during verification."))
        return std::unexpected(*failure);
    return "RAWID3=" + hexDigest(hash) + signature.text;
}

// ---------------------------------------------------------------- container data

Proof asfData(QFile &file, const CancelFlag &cancel) {
    static const QByteArray kHeaderGuid = QByteArray::fromHex("3026b2758e66cf11a6d900aa0062ce6c");
    static const QByteArray kDataGuid = QByteArray::fromHex("3626b2758e66cf11a6d900aa0062ce6c");
    const qint64 size = file.size();
    const auto head = readAt(file, 0, 30);
    if (!head || !head->startsWith(kHeaderGuid)) return refuse("Invalid ASF header.");
    // The size of the header object, stored behind its 16-byte GUID, is also the offset of the
    // object that follows it.
    const quint64 headerSize = le64(*head, 16);
    // An ASF header object takes at least 30 bytes and a Data object at least 50, so both must
    // fit. The upper limit is tested before the cast, which keeps the signed value positive.
    if (headerSize < 30 || headerSize > 16777216 || size < 1 || size > kMaxFileBytes ||
        static_cast<qint64>(headerSize) > size - 50)
        return refuse("ASF data extent exceeds bounds.");
    const auto data = static_cast<qint64>(headerSize);
    const auto dataHead = readAt(file, data, 24);
    if (!dataHead || !dataHead->startsWith(kDataGuid)) return refuse("Missing ASF Data object.");
    Sha256 hash;
    // Hashes from the Data object to the end of the file, so index objects behind it count as
    // well. The header object, which holds the metadata, stays out.
    if (auto failure = hashRanges(file, {{data, size - data}}, hash, cancel, size, "Cannot verify complete ASF data.",
                                  "ASF changed during verification."))
        return std::unexpected(*failure);
    return "|ASF=" + hexDigest(hash);
}

Proof cafData(QFile &file, const CancelFlag &cancel) {
    // Four bytes of type and eight bytes of size.
    constexpr qint64 kChunkHeader = 12;
    constexpr int kMaxChunks = 65536;
    const qint64 size = file.size();
    const auto head = size >= 68 && size <= kMaxFileBytes ? readAt(file, 0, 8) : std::nullopt;
    if (!head || !head->startsWith(QByteArray::fromHex("636166660001"))) return refuse("Invalid CAF header.");
    // The "info" chunks carry the text metadata; everything else is the audio's.
    std::vector<Range> ranges{{0, 8}};
    int chunks = 0;
    for (qint64 at = 8; at < size;) {
        // Limits the length of the range list, and refuses a leftover at the end that is too short
        // for a chunk header.
        if (chunks >= kMaxChunks || at > size - kChunkHeader) return refuse("CAF chunk count/extent exceeds bounds.");
        const auto header = readAt(file, at, kChunkHeader);
        if (!header) return refuse("Cannot read CAF chunk header.");
        ++chunks;
        const QByteArray type = header->left(4);
        // A size field with all bits set becomes -1 in the signed type.
        const auto declared = static_cast<qint64>(be64(*header, 4));
        qint64 content = declared;
        // CAF allows the size -1 for the data chunk alone, meaning that it runs to the end of the
        // file. At offset 4096 of 10000 bytes the content is 5892 bytes, which brings `at` to
        // 10000 and ends the loop. Other negative sizes are refused.
        if (declared == -1 && type == "data") content = size - at - kChunkHeader;
        else if (declared < 0 || declared > size - at - kChunkHeader) return refuse("Invalid CAF chunk extent.");
        // The chunk header is hashed with its content, so a changed type or size shows. The offset
        // is not, so chunks that moved because an "info" chunk grew still give the same hash.
        if (type != "info") ranges.push_back({at, kChunkHeader + content});
        at += kChunkHeader + content;
    }
    Sha256 hash;
    if (auto failure = hashRanges(file, ranges, hash, cancel, size, "Cannot verify complete CAF chunks.",
                                  "CAF changed during verification."))
        return std::unexpected(*failure);
    return "|CAF=" + hexDigest(hash);
}

Proof dsfData(QFile &file, const CancelFlag &cancel) {
    const qint64 size = file.size();
    // The fixed part of a DSF file is a 28-byte DSD chunk, a 52-byte format chunk and the 12-byte
    // header of the data chunk, 92 bytes together. The data chunk therefore starts at 80 and its
    // size field at 84.
    const auto head = size >= 92 && size <= kMaxFileBytes ? readAt(file, 0, 92) : std::nullopt;
    if (!head || !head->startsWith("DSD ") || head->mid(80, 4) != "data") return refuse("Invalid DSF audio extent.");
    const quint64 dataSize = le64(*head, 84);
    // The size counts the chunk's own 12-byte header, so a smaller value is invalid, and it is
    // measured from byte 80.
    if (dataSize < 12 || dataSize > static_cast<quint64>(size - 80)) return refuse("Invalid DSF Data size.");
    // Bytes 12 to 27 hold the total size and the metadata pointer, which a tag write changes.
    Sha256 hash;
    // The last range stops where the data chunk ends, which leaves out metadata behind it. For a
    // data size of 4108 it covers 4096 bytes from offset 92.
    if (auto failure = hashRanges(file, {{0, 12}, {28, 64}, {92, static_cast<qint64>(dataSize) - 12}}, hash, cancel,
                                  size, "Cannot verify complete DSF Data.", "DSF changed during verification."))
        return std::unexpected(*failure);
    return "|DSF=" + hexDigest(hash);
}

// An empty array is a success here and means that the format has no suffix. Failures come back as
// the unexpected value.
Proof containerSuffix(const QString &path, const QString &format, const CancelFlag &cancel) {
    if (format == QLatin1String("Dff")) {
        QString error;
        const QByteArray identity = dffIdentity(path, cancel, error);
        if (identity.isEmpty()) return std::unexpected(error);
        return "|DFF=" + identity;
    }
    const bool asf = format == QLatin1String("Asf");
    const bool caf = format == QLatin1String("Caf");
    const bool dsf = format == QLatin1String("Dsf");
    if (!asf && !caf && !dsf) return QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(file.errorString());
    return asf ? asfData(file, cancel) : caf ? cafData(file, cancel) : dsfData(file, cancel);
}

Proof streamCopyProof(BoundedRun run, const QString &path, const QString &format, const Signature &signature,
                      const CancelFlag &cancel) {
    if (run.stop == ToolStop::NotStarted) return refuse("Could not start audio verification.");
    // A cancel and an exceeded bound both end as a run that is not Finished, so the flag decides
    // which sentence is given.
    if (run.stop != ToolStop::Finished)
        return isCancelled(cancel) ? refuse("Cancelled.") : refuse("Audio verification exceeded its bounds.");
    const auto line = hashLine(run);
    if (!line) return std::unexpected(QStringLiteral("Could not verify the encoded audio: ") + diagnosticExcerpt(run));
    const Proof suffix = containerSuffix(path, format, cancel);
    if (!suffix) return suffix;
    // Cuts off the seven characters "SHA256=" and keeps the 64 digits.
    return line->mid(7) + signature.text + *suffix;
}

Proof proveAudio(const QString &path, const CancelFlag &cancel, const QString &format) {
    // Names are compared in exact case, and an unlisted spelling such as "APE" would take the
    // packet-hash route at the end.
    if (format == QLatin1String("Ape") || format == QLatin1String("Mpc") || format == QLatin1String("WavPack"))
        return trailerTagProof(path, cancel);
    const QString ffmpeg = findFfmpeg();
    if (ffmpeg.isEmpty()) return refuse("FFmpeg is required to verify audio preservation for this format.");
    const QString ffprobe = findFfprobe();
    if (ffprobe.isEmpty()) return refuse("FFprobe is required to verify audio properties.");
    if (format == QLatin1String("Tak") || format == QLatin1String("MP2") || format == QLatin1String("AC3") ||
        format == QLatin1String("EAC3") || format == QLatin1String("TTA")) {
        // These formats run one step after the other, because the codec name in the signature is
        // checked before the file is hashed.
        const auto signature = streamSignature(ffprobe, path, format, cancel);
        if (!signature) return std::unexpected(signature.error());
        if (format == QLatin1String("Tak")) return takProof(ffmpeg, path, *signature, cancel);
        return elementaryProof(path, format, *signature, cancel);
    }
    // The packet hash does not depend on the signature, so ffmpeg reads the
    // file while ffprobe describes it; a refused signature stops the hash run
    // and its sentence is the one reported, as when the two ran in turn.
    SideTask<BoundedRun> hashRun(cancel, [&ffmpeg, path](const CancelFlag &own) {
        // The run watches the task's own flag, not the caller's, so it can be stopped alone.
        // `ffmpeg` is captured by reference and must therefore be declared before the task.
        return runBoundedTool(ffmpeg, hashArguments(path, {QStringLiteral("-c:a"), QStringLiteral("copy")}, false),
                              kHashRunBounds, own);
    });
    const auto signature = streamSignature(ffprobe, path, format, cancel);
    if (!signature) return std::unexpected(signature.error());
    return streamCopyProof(hashRun.take(), path, format, *signature, cancel);
}

} // namespace

QByteArray verifyAudioPreserved(const QString &path, const CancelFlag &cancel, QString &message,
                                const QString &format) {
    Proof proof = proveAudio(path, cancel, format);
    if (!proof) {
        message = proof.error();
        return {};
    }
    // The array is a part of `proof` and not a local variable itself, so without the explicit move
    // it would be copied.
    return std::move(*proof);
}

} // namespace tonewright
