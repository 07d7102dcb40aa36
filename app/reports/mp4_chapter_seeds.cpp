/*
 * Makes the damaged M4A variants by overwriting bytes in a copy of the fixture, so the caller's
 * bytes stay intact; a fixture that lacks the place to damage gives an error text and no bytes.
 */
#include "reports/mp4_chapter_seeds.h"

namespace tonewright {

namespace {

const QByteArray kListTitle = QByteArrayLiteral("Opening");
constexpr qsizetype kTextSampleByte = 44;

} // namespace

Mp4ChapterSeed seedMp4ChapterDisagreement(const QByteArray &fixture) {
    const qsizetype at = fixture.lastIndexOf(kListTitle);
    if (at < 0) return {QStringLiteral("Missing chapter-list title in M4A fixture"), {}};
    QByteArray bytes = fixture;
    // Both words have seven bytes, so nothing after the title moves and its length byte still
    // fits.
    bytes.replace(at, kListTitle.size(), QByteArrayLiteral("Changed"));
    return {{}, bytes};
}

Mp4ChapterSeed seedMp4MalformedList(const QByteArray &fixture) {
    // The title's length byte sits just before it, so a title at offset 0
    // has none to damage.
    const qsizetype at = fixture.lastIndexOf(kListTitle);
    if (at < 1) return {QStringLiteral("Missing MP4 list title for malformed repair"), {}};
    QByteArray bytes = fixture;
    bytes[at - 1] = char(0xFA);
    return {{}, bytes};
}

Mp4ChapterSeed seedMp4DamagedTextSample(const QByteArray &fixture) {
    // Offset 44 exists from a size of 45 bytes on, hence <= and not <.
    if (fixture.size() <= kTextSampleByte) return {QStringLiteral("Missing MP4 chapter text sample fixture"), {}};
    QByteArray bytes = fixture;
    bytes[kTextSampleByte] = char(0x7F);
    return {{}, bytes};
}

} // namespace tonewright
