// MP4 fixtures for the structure inspection tests: atoms built byte by byte,
// the chaptered M4A that ffmpeg writes, and small file helpers.
#pragma once

#include "process.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Readable failure output for the maps the inspections return.
inline void PrintTo(const QVariant &value, std::ostream *os) {
    const QJsonValue json = QJsonValue::fromVariant(value);
    *os << value.typeName() << " "
        << (json.isObject() ? QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact).toStdString()
            : json.isArray() ? QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact).toStdString()
                             : value.toString().toStdString());
}
inline void PrintTo(const QString &value, std::ostream *os) { *os << '"' << value.toStdString() << '"'; }

namespace mp4test {

using Bytes = QByteArray;

inline Bytes be16(std::uint16_t v) {
    return Bytes{} + char(v >> 8) + char(v);
}
inline Bytes be32(std::uint32_t v) {
    return Bytes{} + char(v >> 24) + char(v >> 16) + char(v >> 8) + char(v);
}
inline Bytes be64(std::uint64_t v) { return be32(std::uint32_t(v >> 32)) + be32(std::uint32_t(v)); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto &p : parts) out += p;
    return out;
}

// A standard atom; `type` is four raw bytes.
inline Bytes atom(std::string_view type, const Bytes &payload = {}) {
    return be32(std::uint32_t(8 + payload.size())) + Bytes(type.data(), 4) + payload;
}

inline Bytes fullAtom(std::string_view type, std::uint8_t version, const Bytes &body) {
    return atom(type, char(version) + Bytes(3, '\0') + body);
}

// --- chapter text track tables (version and flags 0) ---

inline Bytes textStsd() {
    // One 16-byte entry: size, "text", 6 reserved bytes, data reference index 1.
    return fullAtom("stsd", 0, be32(1) + be32(16) + Bytes("text") + Bytes(6, '\0') + be16(1));
}

inline Bytes stts(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> entries) {
    Bytes body = be32(std::uint32_t(entries.size()));
    for (const auto &[count, delta] : entries) body += be32(count) + be32(delta);
    return fullAtom("stts", 0, body);
}

inline Bytes stsc(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> groups, std::uint32_t description = 1) {
    Bytes body = be32(std::uint32_t(groups.size()));
    for (const auto &[first, perChunk] : groups) body += be32(first) + be32(perChunk) + be32(description);
    return fullAtom("stsc", 0, body);
}

inline Bytes stszFixed(std::uint32_t size, std::uint32_t count) {
    return fullAtom("stsz", 0, be32(size) + be32(count));
}

inline Bytes stszList(const std::vector<std::uint32_t> &sizes) {
    Bytes body = be32(0) + be32(std::uint32_t(sizes.size()));
    for (const auto s : sizes) body += be32(s);
    return fullAtom("stsz", 0, body);
}

inline Bytes stco(const std::vector<std::uint32_t> &offsets) {
    Bytes body = be32(std::uint32_t(offsets.size()));
    for (const auto o : offsets) body += be32(o);
    return fullAtom("stco", 0, body);
}

inline Bytes co64(const std::vector<std::uint64_t> &offsets) {
    Bytes body = be32(std::uint32_t(offsets.size()));
    for (const auto o : offsets) body += be64(o);
    return fullAtom("co64", 0, body);
}

inline Bytes tkhd(std::uint32_t trackId, std::uint8_t version = 0) {
    // Version 0: times of 4 bytes, the ID at 12; version 1: times of 8 bytes, the ID at 20.
    const Bytes times = version == 0 ? Bytes(8, '\0') : Bytes(16, '\0');
    return fullAtom("tkhd", version, times + be32(trackId) + Bytes(60, '\0'));
}

inline Bytes mdhd(std::uint32_t timescale) {
    return fullAtom("mdhd", 0, Bytes(8, '\0') + be32(timescale) + be32(0) + Bytes(4, '\0'));
}

inline Bytes elst(std::uint32_t mediaTime = 0, std::uint32_t entries = 1) {
    Bytes body = be32(entries);
    for (std::uint32_t i = 0; i < entries; ++i) body += be32(3000) + be32(mediaTime) + be32(0x00010000);
    return fullAtom("elst", 0, body);
}

// A chapter text sample: length, text, then any trailing bytes.
inline Bytes textSample(const Bytes &text, const Bytes &trailing = {}) {
    return be16(std::uint16_t(text.size())) + text + trailing;
}

inline Bytes encdAtom() { return atom("encd", be32(0x100)); }

// The sample-table children of a chapter track; every piece can be replaced.
struct ChapterTrack {
    std::uint32_t trackId = 2;
    std::uint32_t referencedId = 2;
    Bytes referenceIds; // empty: referencedId alone
    std::uint32_t timescale = 1000;
    Bytes edts;      // empty: no edit list
    Bytes stsd = textStsd();
    Bytes stts;
    Bytes stsc;
    Bytes stsz;
    Bytes chunkOffsets;
    Bytes extraStbl; // further children of stbl
    Bytes tkhdAtom;  // empty: a version-0 tkhd with trackId
};

// mdat (at 0, payload from 8) holding `media`, then a moov with an audio-less
// referring track (ID 1, tref/chap) and the chapter track.
inline Bytes chapterFile(const Bytes &media, const ChapterTrack &t) {
    const Bytes stbl = atom("stbl", t.stsd + t.stts + t.stsc + t.stsz + t.chunkOffsets + t.extraStbl);
    const Bytes mdia = atom("mdia", mdhd(t.timescale) + atom("minf", stbl));
    const Bytes chapterTrak = atom("trak", (t.tkhdAtom.isEmpty() ? tkhd(t.trackId) : t.tkhdAtom) + t.edts + mdia);
    const Bytes referringTrak = atom("trak", tkhd(1) + atom("tref", atom("chap", t.referenceIds.isEmpty() ? be32(t.referencedId) : t.referenceIds)));
    return atom("mdat", media) + atom("moov", referringTrak + chapterTrak);
}

// --- files ---

inline bool writeFile(const QString &path, const Bytes &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline Bytes readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : Bytes();
}

// ch.m4a: three seconds of stereo AAC with the chapters Intro (0-1 s) and
// Verse (1-3 s), written by ffmpeg with both a chapter list and a chapter
// text track. Empty on failure.
inline QString makeChapterM4a(const QString &dir, const QString &name = QStringLiteral("ch.m4a"),
                              const std::vector<std::string> &extra = {}) {
    const std::string wav = (dir + QStringLiteral("/tone.wav")).toStdString();
    const std::string meta = (dir + QStringLiteral("/ch.txt")).toStdString();
    const QString out = dir + QLatin1Char('/') + name;
    if (!writeFile(QString::fromStdString(meta), QByteArray(";FFMETADATA1\ntitle=Song\n"
                                                            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Intro\n"
                                                            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=3000\ntitle=Verse\n")))
        return {};
    if (lyrotest::runProcess("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        "sine=frequency=440:duration=3", "-ac", "2", wav})
            .exitCode != 0)
        return {};
    std::vector<std::string> args = {"-nostdin", "-v", "error", "-y", "-i", wav, "-i", meta,
                                     "-map_metadata", "1", "-map_chapters", "1", "-c:a", "aac"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(out.toStdString());
    if (lyrotest::runProcess("/usr/bin/ffmpeg", args).exitCode != 0) return {};
    return out;
}

// The first row of an atom map's "nodes" whose "type" is `type`, after `skip` earlier ones.
inline QVariantMap nodeOf(const QVariantMap &map, const QString &type, int skip = 0) {
    for (const QVariant &node : map.value(QStringLiteral("nodes")).toList())
        if (node.toMap().value(QStringLiteral("type")).toString() == type && skip-- == 0) return node.toMap();
    return {};
}

inline qint64 offsetOf(const QVariantMap &map, const QString &type, int skip = 0) {
    return nodeOf(map, type, skip).value(QStringLiteral("offset")).toLongLong();
}

inline void put(Bytes &bytes, qint64 at, const Bytes &with) { bytes.replace(at, with.size(), with); }

} // namespace mp4test
