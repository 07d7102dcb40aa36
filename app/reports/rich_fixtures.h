// Byte builders for the rich report's fixtures: tags that the editor must
// meet in files, made from the file the run already holds so that the audio
// after them stays the smoke MP3's.
#pragma once

#include <QByteArray>

#include <optional>

namespace tonewright {

// A file with an extra frame appended to its ID3v2 tag, and where its audio
// now starts.
struct ConversionFixture {
    QByteArray bytes;
    qint64 audioOffset = 0;
};

// Appends a UTF-8 TMOO "Happy" frame (mood has no ID3v2.3 equivalent) to the
// ID3v2.4 tag of `file`, whose audio starts at `audioOffset`. The tag body
// keeps every frame and padding before the new frame, so the frame lands
// behind any padding: readers that stop at padding miss it, which is why the
// caller starts from a file whose tag carries none. Nothing when the file
// holds no ID3v2 header or the offset lies outside it.
std::optional<ConversionFixture> buildConversionFixture(const QByteArray &file, qint64 audioOffset);

} // namespace tonewright
