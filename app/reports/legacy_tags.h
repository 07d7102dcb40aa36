// Byte builders for the older tag forms the rich report meets in karaoke
// libraries: the 128-byte ID3v1 record at a file's end and the unsynchronised
// ID3v2.2 tag at its start.
#pragma once

#include <QByteArray>

#include <optional>

namespace tonewright {

// A 128-byte ID3v1 record: "TAG", the title (30 bytes), artist and album
// left zero, the year (4 bytes), then the comment zero. A track number
// other than 0 takes the ID3v1.1 form: byte 125 zero, byte 126 the track.
// Longer texts are cut to their fields.
QByteArray id3v1Record(const QByteArray &title, const QByteArray &year, quint8 track, quint8 genre);

// An ID3v2.2 frame: the 3-byte id, the body length as a 24-bit big-endian
// number (its low 24 bits), then the body.
QByteArray id3v22Frame(const QByteArray &id, const QByteArray &body);

// ID3v2 unsynchronisation: a 0x00 goes after every 0xFF that ends the data
// or comes before a 0x00 or a byte of 0xE0 and above, so that no false MPEG
// sync remains and a reader can take the inserted bytes out again.
QByteArray unsynchronise(const QByteArray &data);

// The older ID3v2.2 tag: title "Legacy title", artist "Legacy artist", the
// PNG `frontPng` as a front cover, and a frame of an id no version defines,
// unsynchronised. Its size field counts the bytes after unsynchronisation.
// Nothing when the frames do not fit a 28-bit size.
std::optional<QByteArray> olderId3v22Tag(const QByteArray &frontPng);

} // namespace tonewright
