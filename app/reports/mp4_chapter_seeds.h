// The three M4A variants the chapter report checks, seeded from the fixture's
// bytes: each changes the bytes in place and keeps the length, so the checks
// can tell the seeded fault from anything the check itself might change.
#pragma once

#include <QByteArray>
#include <QString>

namespace tonewright {

struct Mp4ChapterSeed {
    QString error;    // empty on success; the report ends with it
    QByteArray bytes; // the variant to write
};

// The last "Opening" (the chapter list's first title) becomes "Changed", so
// the list and the text sample disagree.
Mp4ChapterSeed seedMp4ChapterDisagreement(const QByteArray &fixture);

// The length byte before the last "Opening" becomes 0xFA, so that title runs
// past the end of the chapter list.
Mp4ChapterSeed seedMp4MalformedList(const QByteArray &fixture);

// The byte at offset 44, inside the first chapter text sample, becomes 0x7F.
Mp4ChapterSeed seedMp4DamagedTextSample(const QByteArray &fixture);

} // namespace tonewright
