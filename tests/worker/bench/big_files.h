// The large files the worker benchmarks open and save, made once per run in a
// temporary folder that lives as long as the program.
#pragma once

#include "media_fixtures.h"

#include <filesystem>
#include <string>
#include <vector>

namespace benchfiles {

namespace fs = std::filesystem;

inline lyrotest::TempDir &folder() {
    static lyrotest::TempDir dir;
    return dir;
}

// A minute of 320 kb/s stereo MP3 frames repeated behind `tag` up to
// 100 MiB, as big.mp3.
inline fs::path makeBigMp3(lyrotest::Bytes tag) {
    const fs::path seed = folder() / "seed.mp3";
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=60", "-ac", "2", "-b:a", "320k", "-write_xing",
                      "0", "-id3v2_version", "0", seed.string()});
    const lyrotest::Bytes frames = lyrotest::readFile(seed);
    fs::remove(seed);
    lyrotest::Bytes all = std::move(tag);
    all.reserve(100u * 1024 * 1024 + frames.size());
    while (all.size() < 100u * 1024 * 1024) all.insert(all.end(), frames.begin(), frames.end());
    const fs::path out = folder() / "big.mp3";
    lyrotest::writeFile(out, all);
    return out;
}

// `seconds` of stereo white noise (it barely compresses) at 44.1 kHz in FLAC
// titled "Big", as big.flac; `options` go to the encoder.
inline fs::path makeBigFlac(int seconds, const std::vector<std::string> &options = {}) {
    const fs::path out = folder() / "big.flac";
    const std::string noise = "anoisesrc=d=" + std::to_string(seconds) + ":c=white:r=44100:a=0.5";
    std::vector<std::string> args{"-f", "lavfi", "-i", noise, "-ac", "2"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-metadata", "title=Big", out.string()});
    lyrotest::ffmpeg(args);
    return out;
}

} // namespace benchfiles
