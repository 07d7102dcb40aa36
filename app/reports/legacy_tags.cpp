/*
 * Builds old tag bytes by hand, field by field, so that no tagging library can modernise them. The
 * ID3v1 record is filled in place at fixed offsets, while the ID3v2.2 tag is assembled from
 * frames, unsynchronised as a whole and only then measured for its header.
 */
#include "reports/legacy_tags.h"

namespace tonewright {

namespace {

constexpr qsizetype kRecordBytes = 128;
// The largest size a 28-bit synchsafe field can state.
constexpr qint64 kMaxSynchsafe = (qint64(1) << 28) - 1;

// Replaces exactly as many bytes as it writes, so the record keeps its 128 bytes and a short text
// leaves zeros behind it.
void place(QByteArray &record, qsizetype at, qsizetype width, const QByteArray &text) {
    const QByteArray cut = text.left(width);
    record.replace(at, cut.size(), cut);
}

} // namespace

QByteArray id3v1Record(const QByteArray &title, const QByteArray &year, quint8 track, quint8 genre) {
    QByteArray record(kRecordBytes, '\0');
    place(record, 0, 3, "TAG");
    place(record, 3, 30, title);
    place(record, 93, 4, year);
    // ID3v1.1: a zero at 125 marks byte 126 as the track number.
    record[126] = char(track);
    record[127] = char(genre);
    return record;
}

QByteArray id3v22Frame(const QByteArray &id, const QByteArray &body) {
    const qint64 length = body.size();
    QByteArray frame = id.left(3);
    for (int shift : {16, 8, 0}) frame.append(char((length >> shift) & 0xFF));
    return frame + body;
}

QByteArray unsynchronise(const QByteArray &data) {
    QByteArray out;
    out.reserve(data.size() + data.size() / 16 + 1);
    for (qsizetype i = 0; i < data.size(); ++i) {
        out.append(data.at(i));
        // The next byte is looked up in the input, not in the output: FF FF E0 becomes FF 00 FF 00
        // E0, and FF 41 stays as it is.
        if (quint8(data.at(i)) != 0xFF) continue;
        if (i + 1 == data.size() || data.at(i + 1) == '\0' || quint8(data.at(i + 1)) >= 0xE0) out.append('\0');
    }
    return out;
}

std::optional<QByteArray> olderId3v22Tag(const QByteArray &frontPng) {
    const QByteArray frames = id3v22Frame("TT2", QByteArray(1, '\0') + "Legacy title") +
                              id3v22Frame("TP1", QByteArray(1, '\0') + "Legacy artist") +
                              id3v22Frame("PIC", QByteArray("\x00PNG\x03\x00", 6) + frontPng) +
                              id3v22Frame("ZZZ", QByteArray("opaque\xFF\xE0", 8));
    const QByteArray unsynchronised = unsynchronise(frames);
    const qint64 length = unsynchronised.size();
    if (length > kMaxSynchsafe) return std::nullopt;
    // Version 2.2.0 with the unsynchronisation flag.
    QByteArray tag("ID3\x02\x00\x80", 6);
    // Seven bits go into each byte, high bits first: a length of 300 gives 0, 0, 2, 44.
    for (int shift : {21, 14, 7, 0}) tag.append(char((length >> shift) & 0x7F));
    return tag + unsynchronised;
}

} // namespace tonewright
