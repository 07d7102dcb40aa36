// The audio fixtures the rich report makes with ffmpeg: the smoke MP3's first
// audio stream, stripped of its metadata, in another container and codec.
#pragma once

#include <QString>

#include <optional>

namespace tonewright {

// Runs ffmpeg on the GUI thread, bounded to 15 s and a 3 s kill wait. Nothing
// on success; otherwise `prefix` followed by ffmpeg's standard error. The
// child's input is closed at its start: an ffmpeg asking whether to
// overwrite an existing output then declines at once instead of waiting out
// the time limit.
std::optional<QString> makeIsolatedFixture(const QString &smokeFixture, const QString &codec,
                                           const QString &output, const QString &prefix);

} // namespace tonewright
