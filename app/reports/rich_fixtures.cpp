/*
 * Rebuilds an ID3v2 file in memory with one more frame at the end of its tag, a new tag size and
 * the audio moved back to match.
 */
#include "reports/rich_fixtures.h"

namespace tonewright {

namespace {

constexpr qint64 kHeaderBytes = 10;
// The largest body a 28-bit synchsafe size can state.
constexpr qint64 kMaxSynchsafe = (qint64(1) << 28) - 1;

// Seven bits go into each byte, highest first: 300 is 2 * 128 + 44, giving 00 00 02 2C.
QByteArray synchsafe(qint64 value) {
    QByteArray size;
    for (int shift : {21, 14, 7, 0}) size.append(char((value >> shift) & 0x7F));
    return size;
}

} // namespace

std::optional<ConversionFixture> buildConversionFixture(const QByteArray &file, qint64 audioOffset) {
    if (file.size() < kHeaderBytes || !file.startsWith("ID3")) return std::nullopt;
    if (audioOffset < kHeaderBytes || audioOffset > file.size()) return std::nullopt;
    // The explicit length 11 keeps the zero bytes. The frame size 6 counts the encoding byte and
    // the five letters.
    static const QByteArray mood = QByteArray("TMOO\x00\x00\x00\x06\x00\x00\x03", 11) + QByteArray("Happy");
    const QByteArray body = file.mid(kHeaderBytes, audioOffset - kHeaderBytes) + mood;
    if (body.size() > kMaxSynchsafe) return std::nullopt;
    ConversionFixture fixture;
    fixture.bytes = file.left(6) + synchsafe(body.size()) + body + file.mid(audioOffset);
    fixture.audioOffset = body.size() + kHeaderBytes;
    return fixture;
}

} // namespace tonewright
