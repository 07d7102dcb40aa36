/*
 * Checks one audio file without changing it and gathers the findings in a report map. The file is
 * hashed first, then opened by the metadata reader, mapped as atoms, probed and decoded in full,
 * and hashed again; a differing hash discards everything. The stream inspection decides whether
 * the decode runs at all, and for MP4 the chapter times and titles seen by the demuxer are
 * compared with the chapter lists and text samples. The verdict is drawn last from the status of
 * the collected rows, so a step that could not run counts against the file instead of being passed
 * over.
 */
#include "media/structure_check.h"

#include "media/bounded_read.h"
#include "media/file_opening.h"
#include "media/mp4_report_records.h"
#include "media/mp4_reports.h"
#include "media/report_text.h"
#include "media/sha256.h"
#include "media/tool_runner.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <vector>

namespace tonewright {

namespace {

constexpr qint64 kHashPieceBytes = 1048576;

const QString kLayoutSentence = QStringLiteral(
    "This file has an unsupported stream layout; one audio stream with optional cover art or a referenced MP4 "
    "chapter text track is required.");

// Only a JSON true counts as true; any other value is not a flag.
bool isTrue(const QVariant &value) { return value.typeId() == QMetaType::Bool && value.toBool(); }

// A stream "id": a string read as an unsigned 64-bit number in C notation
// (0x hexadecimal, leading 0 octal), or a JSON number of 32 bits.
std::optional<quint64> streamId(const QJsonValue &id) {
    if (id.isString()) {
        bool ok = false;
        const quint64 value = id.toString().toULongLong(&ok, 0);
        return ok ? std::optional<quint64>(value) : std::nullopt;
    }
    if (id.isDouble()) {
        const double value = id.toDouble();
        // The range is tested before the cast because converting a double outside the target
        // type's range is undefined. A fraction is cut off, so 2.7 becomes 2.
        if (value >= 0 && value <= 4294967295.0) return static_cast<quint64>(value);
    }
    return std::nullopt;
}

// One chapter as the probe reports it, with times in seconds.
struct DemuxedChapter {
    double start = 0;
    double end = 0;
    QString title;
};

// The demuxed chapters in order, or the problem with them.
std::optional<QString> readDemuxedChapters(const QJsonArray &values, std::vector<DemuxedChapter> &chapters) {
    for (const QJsonValue &value : values) {
        const QJsonObject chapter = value.toObject();
        bool startOk = false, endOk = false;
        const double start = chapter.value(str("start_time")).toString().toDouble(&startOk);
        const double end = chapter.value(str("end_time")).toString().toDouble(&endOk);
        if (!startOk || !endOk || !std::isfinite(start) || !std::isfinite(end) || start < 0 || !(start < end) ||
            (!chapters.empty() && start < chapters.back().start))
            return str("Demuxer chapter times are missing, invalid or out of order.");
        chapters.push_back({start, end, chapter.value(str("tags")).toObject().value(str("title")).toString()});
    }
    return std::nullopt;
}

// The first chapter list of the atom map that is malformed or disagrees with
// the demuxed chapters; sets `conflictIndex` where one entry is to blame.
std::optional<QString> chapterListConflict(const CheckedLayout &layout, const std::vector<DemuxedChapter> &chapters,
                                           int &conflictIndex) {
    for (const CheckedChapterModel &model : layout.models) {
        if (!model.isList()) continue;
        if (model.status == str("corrupt")) {
            // A malformed list is blamed on the entry whose index equals the model's count.
            conflictIndex = static_cast<int>(model.count);
            return str("MP4 chapter list is malformed: ") + model.detail;
        }
        // A list with any status other than "corrupt" or "parsed" is passed over without a
        // comparison and causes no conflict.
        if (model.status != str("parsed")) continue;
        // A differing count cannot be pinned on one entry, so the conflict index keeps the
        // caller's value.
        if (model.chapterRows.size() != static_cast<qsizetype>(chapters.size()))
            return str("MP4 chapter list and demuxed chapter timeline have different entry counts.");
        for (std::size_t i = 0; i < model.chapters.size(); ++i) {
            const ListedChapter &listed = model.chapters[i];
            const DemuxedChapter &demuxed = chapters[i];
            // Starts may differ by up to the tolerance, since the list and the demuxer express
            // times differently, but titles must match exactly. The index is zero-based and the
            // sentence one-based: a mismatch in the third entry gives index 2 and "chapter 3".
            if (std::abs(listed.startSeconds() - demuxed.start) > kChapterTimeTolerance || listed.title != demuxed.title) {
                conflictIndex = static_cast<int>(i);
                return QStringLiteral("MP4 chapter list and demuxed timeline disagree at chapter %1: list '%2' vs "
                                      "demuxer '%3'.")
                    .arg(i + 1)
                    .arg(listed.title, demuxed.title);
            }
        }
    }
    return std::nullopt;
}

// The verified chapter text samples against the demuxed chapters: `row`
// fails at a different count or at the first sample that disagrees.
void compareChapterSamples(const QVariantMap &chapterSamples, const std::vector<DemuxedChapter> &chapters,
                           QVariantMap &row) {
    const CheckedChapterSamples samples = readCheckedChapterSamples(chapterSamples);
    // Samples that did not pass their own verification prove nothing about the timeline, so the
    // row keeps the result it already has.
    if (samples.status != str("passed")) return;
    if (samples.samples.size() != chapters.size()) {
        row.insert(str("status"), str("failed"));
        row.insert(str("detail"), str("Referenced chapter text samples and demuxed timeline have different entry counts."));
    } else {
        for (std::size_t i = 0; i < samples.samples.size(); ++i) {
            const CheckedSample &sample = samples.samples[i];
            if (sample.title != chapters[i].title || std::abs(sample.startTime - chapters[i].start) > kChapterTimeTolerance) {
                row.insert(str("status"), str("failed"));
                row.insert(str("detail"), QStringLiteral("Chapter text sample and demuxed timeline disagree at chapter %1.")
                                              .arg(i + 1));
                row.insert(str("conflictIndex"), static_cast<int>(i));
                break;
            }
        }
    }
    // Agreeing samples do not lift an earlier failure: the row may have failed on a chapter list,
    // and then its status and detail stay. Only a row that is still passed gets the stronger
    // sentence naming the samples.
    if (row.value(str("status")).toString() == str("passed"))
        row.insert(str("detail"), QStringLiteral("%1 ordered chapters agree across the text samples, demuxer and "
                                                 "recognized chapter lists.")
                                      .arg(chapters.size()));
}

// The chapter timeline row: the demuxed chapters against the chapter lists
// of the atom map and the chapter text samples.
QVariantMap chapterTimeline(const QJsonValue &chaptersValue, const QVariantMap &containerLayout,
                            const QVariantMap &chapterSamples, bool trackReferenced) {
    QVariantMap row{{str("status"), str("unverified")},
                    {str("detail"), str("No bounded demuxer chapter timeline was available.")},
                    {str("entries"), QVariantList()}};
    // A missing or oversized chapter array leaves the row "unverified", not "failed", though the
    // verdict accepts neither. An empty array goes on and can pass with 0 chapters, unless a
    // chapter track is referenced.
    if (!chaptersValue.isArray() || chaptersValue.toArray().size() > kMaxProbeChapters) {
        row.insert(str("detail"), str("Demuxer chapter list is missing or exceeds the 512-entry inspection bound."));
        return row;
    }
    int conflictIndex = -1;
    std::vector<DemuxedChapter> chapters;
    std::optional<QString> problem = readDemuxedChapters(chaptersValue.toArray(), chapters);
    QVariantList entries;
    // The entries are collected before the comparisons, so a failed row still shows the chapters
    // that were read.
    for (const auto &c : chapters)
        entries.append(QVariantMap{{str("startTime"), c.start}, {str("endTime"), c.end}, {str("title"), c.title}});

    // The lists are compared only with a well-formed timeline; otherwise the time problem itself
    // is the finding.
    if (!problem) {
        problem = chapterListConflict(readCheckedLayout(containerLayout), chapters, conflictIndex);
        // An empty timeline of a referenced track outweighs a chapter list's problem.
        if (chapters.empty() && trackReferenced)
            problem = str("Referenced MP4 chapter track has no demuxed chapter entries.");
    }
    row.insert(str("status"), problem ? str("failed") : str("passed"));
    row.insert(str("detail"), problem ? *problem
                                      : QStringLiteral("%1 ordered demuxer chapter entries; recognized chapter lists "
                                                       "agree when present. Sample bytes are not independently "
                                                       "certified.")
                                            .arg(chapters.size()));
    row.insert(str("entries"), entries);
    row.insert(str("conflictIndex"), conflictIndex);
    // This comes last because it reads the status set above and may turn a passed row into a
    // failed one.
    compareChapterSamples(chapterSamples, chapters, row);
    return row;
}

} // namespace

// Returns the 32 raw digest bytes, or an empty array with `error` set. Callers therefore test for
// emptiness, which a successful hash cannot produce, even for an empty file.
QByteArray hashFileForCheck(const QString &path, const CancelFlag &cancel, QString &error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxInspectedFileBytes) {
        error = str("Cannot read this file within the 4 GiB check limit.");
        return {};
    }
    // The size at opening is the reference for the test after the loop.
    const qint64 size = file.size();
    Sha256 hash;
    QByteArray piece(kHashPieceBytes, Qt::Uninitialized);
    qint64 total = 0;
    while (!file.atEnd()) {
        if (isCancelled(cancel)) {
            error = str("Cancelled.");
            return {};
        }
        const qint64 got = file.read(piece.data(), kHashPieceBytes);
        // Not being at the end and yet getting no bytes is a failure; without this the loop could
        // spin forever.
        if (got <= 0) {
            error = str("File read failed.");
            return {};
        }
        total += got;
        // The limit is tested again on the bytes read, because a file can grow after the first
        // size test.
        if (total > kMaxInspectedFileBytes) {
            error = str("File grew beyond the check limit.");
            return {};
        }
        hash.add(piece.constData(), static_cast<std::size_t>(got));
    }
    // Compares the bytes read with the size at opening and with a fresh look at the path, which
    // notices a file that grew, shrank or was replaced by one of another size. A change that keeps
    // the size passes here and is left to the comparison of the two hashes in checkFileStructure.
    if (total != size || total != QFileInfo(path).size()) {
        error = str("File changed during the check.");
        return {};
    }
    const auto digest = hash.finish();
    // This constructor copies the bytes, which is needed because the digest array is local.
    return QByteArray(reinterpret_cast<const char *>(digest.data()), static_cast<qsizetype>(digest.size()));
}

// Collects the track ids that chapter references of the atom map point to. With a topology that
// did not pass the set is empty, so a chapter text stream then counts as an additional stream. Id
// 0 is dropped, as MP4 does not allow it for a track.
QSet<quint64> referencedChapterTrackIds(const QVariantMap &containerLayout) {
    QSet<quint64> ids;
    const CheckedLayout layout = readCheckedLayout(containerLayout);
    if (layout.topologyStatus != str("passed")) return ids;
    for (const CheckedChapterModel &model : layout.models) {
        if (!model.isTrackReference()) continue;
        for (const quint64 id : model.trackIds)
            if (id != 0) ids.insert(id);
    }
    return ids;
}

ProbeFindings readProbeReply(const QVariantMap &toolRow, bool exitedWithZero, const QByteArray &reply, bool isMp4,
                             const QVariantMap &containerLayout, const QVariantMap &chapterSamples) {
    ProbeFindings found;
    found.container = toolRow;
    if (isMp4)
        found.chapterTimeline = {{str("status"), str("unverified")},
                                 {str("detail"), str("No bounded demuxer chapter timeline was available.")},
                                 {str("entries"), QVariantList()}};
    // When the tool failed, its own row already tells why; no streams are listed and an MP4
    // timeline stays unverified.
    if (!exitedWithZero) return found;
    const QSet<quint64> chapterIds = isMp4 ? referencedChapterTrackIds(containerLayout) : QSet<quint64>();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply, &parseError);
    const QJsonObject root = document.object();
    if (parseError.error != QJsonParseError::NoError || !document.isObject() || !root.value(str("streams")).isArray() ||
        root.value(str("streams")).toArray().size() > kMaxProbeStreams) {
        found.container.insert(str("status"), str("unverified"));
        found.container.insert(str("detail"), str("Inspection returned an invalid stream description."));
        return found;
    }
    for (const QJsonValue &value : root.value(str("streams")).toArray()) {
        const QJsonObject stream = value.toObject();
        const QString type = stream.value(str("codec_type")).toString();
        const QString codec = stream.value(str("codec_name")).toString();
        const QString tag = stream.value(str("codec_tag_string")).toString();
        const std::optional<quint64> id = streamId(stream.value(str("id")));
        // A text stream is tolerated only if the atom map references its id and both its type and
        // its tag or codec fit. An ordinary subtitle stream that no chapter reference names is
        // therefore additional.
        const bool chapterTrack = id && chapterIds.contains(*id) && (type == str("data") || type == str("subtitle")) &&
                                  (tag == str("text") || tag == str("tx3g") || codec == str("mov_text"));
        const bool coverArt =
            type == str("video") && stream.value(str("disposition")).toObject().value(str("attached_pic")).toInt() == 1;
        // One audio stream with a cover picture and a referenced chapter track gives a count of 1
        // and no additional streams. Moving video lacks the attached picture flag and sets
        // `additionalStreams`.
        if (type == str("audio"))
            ++found.audioStreams;
        else if (!chapterTrack && !coverArt)
            found.additionalStreams = true;
        found.streams.append(QVariantMap{{str("index"), stream.value(str("index")).toInt()},
                                         {str("type"), type},
                                         {str("codec"), codec},
                                         {str("chapterTrack"), chapterTrack},
                                         {str("trackId"), id ? QVariant::fromValue<quint64>(*id) : QVariant()}});
    }
    found.container.insert(str("format"), root.value(str("format")).toObject().value(str("format_name")).toString());
    found.container.insert(str("audioStreams"), found.audioStreams);
    found.container.insert(str("additionalStreams"), found.additionalStreams);
    // No audio stream, or more than one, is as unsupported as an additional stream. Overwriting
    // the tool's status here is also what keeps checkFileStructure from starting the decode.
    if (found.audioStreams != 1 || found.additionalStreams) {
        found.container.insert(str("status"), str("unverified"));
        found.container.insert(str("detail"), kLayoutSentence);
    }
    // The timeline is judged even when the stream layout was just found unsupported, so both
    // findings reach the report.
    if (isMp4)
        found.chapterTimeline =
            chapterTimeline(root.value(str("chapters")), containerLayout, chapterSamples, !chapterIds.isEmpty());
    return found;
}

// Every condition must hold, and a row that is absent from the report reads as an empty status and
// so fails. An MP4 without chapter samples can pass because "absent" is accepted for that one row;
// its layout and timeline must be "passed". Other formats skip these three rows. The report must
// hold all its rows before this is called.
QString structureVerdict(const QVariantMap &report, const QVariantMap &metadataReply, bool admitted, bool isMp4) {
    const QString samples = statusOf(report, "chapterSamples");
    const bool passed =
        admitted && metadataReply.value(str("chapterWarning")).toString().isEmpty() &&
        !isTrue(metadataReply.value(str("chaptersLimited"))) && !isTrue(metadataReply.value(str("sourceReadOnly"))) &&
        !isTrue(metadataReply.value(str("requiresConversion"))) && statusOf(report, "container") == str("passed") &&
        (!isMp4 || (statusOf(report, "containerLayout") == str("passed") &&
                    (samples == str("absent") || samples == str("passed")) &&
                    statusOf(report, "chapterTimeline") == str("passed"))) &&
        statusOf(report, "audioDecode") == str("passed");
    return passed ? str("checks-passed") : str("attention");
}

FileResult checkFileStructure(const QString &path, const CancelFlag &cancel, const StructureCheckHooks &hooks) {
    const QFileInfo info(path);
    // The link test must use the path as given, since the canonical path taken below has its links
    // resolved.
    if (info.isSymLink() || !info.isFile() || !info.isReadable() || info.size() < 1 ||
        info.size() > kMaxInspectedFileBytes)
        return failedFileResult(str("Choose a nonempty regular readable file up to 4 GiB; symbolic links are not checked."));
    const QString canonical = info.canonicalFilePath();
    const qint64 size = info.size();

    QString error;
    const QByteArray firstHash = hashFileForCheck(canonical, cancel, error);
    if (firstHash.isEmpty()) return failedFileResult(error, isCancelled(cancel));
    QVariantMap report{{str("path"), canonical},
                       {str("sourceSha256"), QString::fromLatin1(firstHash.toHex())},
                       {str("size"), QVariant::fromValue<qint64>(size)}};

    const FileResult opened = inspectForOpen(canonical, cancel);
    if (isCancelled(cancel)) return failedFileResult(str("Cancelled."), true);
    const bool admitted = opened.ok;
    const QVariantMap metadataReply = opened.file.raw;
    // Protection changes only the sentence shown; the status remains "admitted", and
    // structureVerdict tests the same two flags again to withhold a pass.
    const bool protectedMetadata =
        admitted && (isTrue(metadataReply.value(str("sourceReadOnly"))) || isTrue(metadataReply.value(str("requiresConversion"))));
    report.insert(str("metadata"),
                  QVariantMap{{str("status"), admitted ? str("admitted") : str("unverified")},
                              {str("detail"), protectedMetadata ? str("Metadata is protected or requires separate "
                                                                      "reviewed conversion. Original bytes are retained.")
                                                                : opened.message},
                              {str("readOnly"), admitted ? metadataReply.value(str("sourceReadOnly")) : QVariant()},
                              {str("format"), admitted ? opened.file.format : QString()}});
    if (admitted) {
        // The metadata reader supplies a hash of its own, and a difference means it saw other
        // bytes than the first hash did. A refused file is not compared and continues through the
        // remaining inspections.
        if (opened.file.sha256 != firstHash) return failedFileResult(str("The file changed during metadata inspection."));
        for (const char *key : {"chapters", "chapterWarning", "chaptersLimited"})
            report.insert(str(key), metadataReply.value(str(key)));
    }

    const QString suffix = info.suffix().toLower();
    // The recognized format decides where there is one. A file that was not admitted falls back on
    // its suffix in lower case, so a damaged "book.M4B" still gets the MP4 checks.
    const bool isMp4 = admitted ? opened.file.format == str("Mp4")
                                : (suffix == str("mp4") || suffix == str("m4a") || suffix == str("m4b"));
    // The atom map comes first because the sample verification and the reading of the probe reply
    // both build on it.
    const QVariantMap layout = mp4AtomMap(canonical, isMp4 ? str("Mp4") : QString(), cancel);
    report.insert(str("containerLayout"), layout);
    QVariantMap chapterSamples;
    if (isMp4) {
        chapterSamples = verifyMp4ChapterTopology(canonical, layout, cancel);
        report.insert(str("chapterSamples"), chapterSamples);
    }

    // The protocol whitelist keeps the probe to local files, even if the content refers to
    // something elsewhere.
    const ToolRun probe = runInspectionTool(
        findFfprobe(),
        {str("-v"), str("error"), str("-protocol_whitelist"), str("file"), str("-show_streams"), str("-show_format"),
         str("-show_chapters"), str("-of"), str("json"), canonical},
        30000, cancel);
    const ProbeFindings found =
        readProbeReply(toolRunRow(probe), probe.exitCodeZero, probe.standardOutput, isMp4, layout, chapterSamples);
    if (isMp4) report.insert(str("chapterTimeline"), found.chapterTimeline);
    report.insert(str("container"), found.container);
    report.insert(str("streams"), found.streams);

    if (hooks.beforeDecode) hooks.beforeDecode();
    // A long decode is started only for a file with exactly one audio stream and a passed
    // container row. Otherwise the row is written as unverified, which rules out a passing
    // verdict.
    if (found.audioStreams == 1 && !found.additionalStreams &&
        found.container.value(str("status")).toString() == str("passed")) {
        // The decoded audio goes to the null muxer, so nothing is written to disk. The options
        // "-xerror" and "explode" make ffmpeg stop with an error where it would otherwise conceal
        // damage and carry on, which lets the exit code speak for the whole stream.
        const ToolRun decode = runInspectionTool(
            findFfmpeg(),
            {str("-nostdin"), str("-hide_banner"), str("-v"), str("error"), str("-xerror"), str("-err_detect"),
             str("explode"), str("-protocol_whitelist"), str("file,pipe"), str("-i"), canonical, str("-map"),
             str("0:a:0"), str("-vn"), str("-sn"), str("-dn"), str("-f"), str("null"), str("-")},
            600000, cancel);
        report.insert(str("audioDecode"), toolRunRow(decode));
    } else {
        report.insert(str("audioDecode"), QVariantMap{{str("status"), str("unverified")},
                                                      {str("detail"), str("Audio decode was not admitted by stream "
                                                                          "inspection.")}});
    }
    // The tool runs return rows even after a cancellation, so it is tested here before another
    // full read of the file begins.
    if (isCancelled(cancel)) return failedFileResult(str("Cancelled."), true);

    if (hooks.beforeSecondHash) hooks.beforeSecondHash();
    // Repeating the hash after the last tool covers the whole span in which the file was read by
    // path. If it changed in between, the rows could describe different contents, so no partial
    // report is returned.
    const QByteArray secondHash = hashFileForCheck(canonical, cancel, error);
    if (secondHash.isEmpty()) return failedFileResult(error, isCancelled(cancel));
    if (secondHash != firstHash)
        return failedFileResult(str("The file changed during the check. Results were discarded."), isCancelled(cancel));

    // Set last, since the verdict reads the rows inserted above.
    report.insert(str("status"), structureVerdict(report, metadataReply, admitted, isMp4));
    report.insert(str("scope"),
                  str("Complete file identity; metadata parser admission; bounded MP4 atom topology and supported "
                      "referenced text samples when applicable; container/stream inspection; strict complete audio "
                      "decode. Unknown atom payloads, unsupported chapter-track layouts and codec CRCs are not "
                      "certified. This is not repair authorization."));
    FileResult result;
    // This says that the check ran to its end, not that the file passed; a report with the status
    // "attention" is returned the same way.
    result.ok = true;
    result.structureCheck = report;
    return result;
}

} // namespace tonewright
