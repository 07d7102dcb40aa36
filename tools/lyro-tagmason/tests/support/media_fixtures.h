// Fixtures made at test time: temporary folders, real audio from ffmpeg, and
// the independent readers (ffprobe, mutagen) that judge what we wrote.
#pragma once

#include "process.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lyrotest {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system temp dir, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

Bytes readFile(const std::filesystem::path &p);
void writeFile(const std::filesystem::path &p, const Bytes &bytes);
void writeText(const std::filesystem::path &p, const std::string &text);
Bytes bytesOf(const std::string &s);

// Runs ffmpeg quietly ("-hide_banner -v error -y" + args); fails the test on error.
ProcessResult ffmpeg(const std::vector<std::string> &args);
ProcessResult ffprobe(const std::vector<std::string> &args);

// One second of a sine tone encoded by ffmpeg. `extra` goes before the output
// name (metadata, -id3v2_version, codec options, ...). The format follows the
// file extension (mp3, m4a, flac, ogg, opus, wav, aiff, wma, caf, wv ...).
std::filesystem::path makeAudio(const std::filesystem::path &out,
                                const std::vector<std::string> &extra = {});

// A small valid PNG (ffmpeg lavfi colour source), width x height.
std::filesystem::path makePng(const std::filesystem::path &out, int width = 16, int height = 16);

// Length of a leading ID3v2 tag (header + body + footer), 0 when there is none.
std::size_t leadingId3Length(const Bytes &file);
// Replaces the file's leading ID3v2 tag (if any) with `tag`.
void spliceLeadingTag(const std::filesystem::path &file, const Bytes &tag);

// ffprobe's format tags as "key=value" lines (ffprobe -show_entries format_tags).
std::string probeFormatTags(const std::filesystem::path &file);
// The value of one format tag as ffprobe sees it, or empty.
std::string probeTag(const std::filesystem::path &file, const std::string &key);
// MD5 of the audio packets (ffmpeg -map 0:a -c copy -f md5): unchanged audio keeps it.
std::string audioMd5(const std::filesystem::path &file);
// True when ffmpeg decodes the whole file without an error.
bool decodesCleanly(const std::filesystem::path &file);

// Runs Debian's python3 (which has mutagen) with a script and arguments.
ProcessResult python3(const std::string &script, const std::vector<std::string> &args = {});

} // namespace lyrotest
