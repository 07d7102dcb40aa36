// Fixtures of the bundle mix, copy, export and analysis tests: the example
// bundle and bundles derived from it, raw samples as ffmpeg decodes them, and
// the independent judges (sha256sum, ffprobe, Debian's python3).
#pragma once

#include "bundle/recording_bundle.h"

#include <QString>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace mixtest {

namespace fs = std::filesystem;

// The "Vocal Lift" preset's band gains.
QList<double> vocalLiftGains();

// The bundle-format tests' example bundle as "Example.lyro" in `folder`; its
// path. `loudCapture` makes both capture channels full-scale sines.
fs::path makeExampleBundle(const fs::path &folder, bool loudCapture = false);

// Opens `path`; the test fails when it does not open.
tonewright::RecordingBundle openBundle(const fs::path &path);

// Index of the track `id` in `bundle` (the test fails when there is none).
int trackIndex(const tonewright::RecordingBundle &bundle, const QString &id);

// The samples ffmpeg decodes from `file` through `filters` (none when empty)
// as interleaved 32-bit floats.
std::vector<float> decodeFloats(const fs::path &file, const std::string &filters = {});

// One ffprobe entry of the first audio stream or the format ("codec_name",
// "channels", "sample_rate", "format_name", "duration").
std::string probeEntry(const fs::path &file, const std::string &section, const std::string &entry);

// sha256sum of every file below `folder`, by path relative to it.
std::map<std::string, std::string> sha256List(const fs::path &folder);

// Modification times of every file below `folder`, by relative path.
std::map<std::string, long long> mtimeList(const fs::path &folder);

// Names in `folder` that start with `prefix`.
std::vector<std::string> entriesStartingWith(const fs::path &folder, const std::string &prefix);

QString qpath(const fs::path &path);

} // namespace mixtest
