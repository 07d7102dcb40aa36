/*
 * Makes test media by running command-line tools and checks results the same way. Helpers that
 * create audio or images go through ffmpeg(), which records a test failure on a non-zero exit,
 * while the probing helpers turn a tool's standard output into strings to compare. Tag splicing
 * works on whole files in memory: read, measure the old tag, write back.
 */
#include "media_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace lyrotest {

TempDir::TempDir() {
    std::random_device rd;
    // create_directory returns false for a folder that already exists, so a taken name leads to
    // another try; other errors throw at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path p = fs::temp_directory_path() / ("lyro-test-" + std::to_string(rd()));
        if (fs::create_directory(p)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

Bytes readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path &p, const Bytes &bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeText(const fs::path &p, const std::string &text) { writeFile(p, bytesOf(text)); }

Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

ProcessResult ffmpeg(const std::vector<std::string> &args) {
    std::vector<std::string> all = {"-hide_banner", "-nostdin", "-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    auto r = runProcess("/usr/bin/ffmpeg", all);
    // EXPECT_EQ records the failure but does not stop the test, so callers such as makeAudio still
    // return their path.
    EXPECT_EQ(r.exitCode, 0) << "ffmpeg failed: " << r.err;
    return r;
}

ProcessResult ffprobe(const std::vector<std::string> &args) {
    std::vector<std::string> all = {"-hide_banner", "-v", "error"};
    all.insert(all.end(), args.begin(), args.end());
    // The exit code is not checked here. probeFormatTags and probeTag ignore it too, so a probe
    // that fails without output looks like a missing tag.
    return runProcess("/usr/bin/ffprobe", all);
}

fs::path makeAudio(const fs::path &out, const std::vector<std::string> &extra) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(out.string());
    ffmpeg(args);
    return out;
}

fs::path makePng(const fs::path &out, int width, int height) {
    ffmpeg({"-f", "lavfi", "-i",
            "color=c=red:s=" + std::to_string(width) + "x" + std::to_string(height) + ":d=1",
            "-frames:v", "1", out.string()});
    return out;
}

std::size_t leadingId3Length(const Bytes &f) {
    if (f.size() < 10 || f[0] != 'I' || f[1] != 'D' || f[2] != '3') return 0;
    // The size has seven bits per byte: 00 00 02 01 is 2 * 128 + 1 = 257, which with the 10-byte
    // header makes 267.
    std::size_t size = (std::size_t(f[6] & 0x7F) << 21) | (std::size_t(f[7] & 0x7F) << 14) |
                       (std::size_t(f[8] & 0x7F) << 7) | std::size_t(f[9] & 0x7F);
    // The footer flag counts only in version 4 tags and adds 10 bytes that the size field leaves
    // out.
    bool footer = f[3] == 4 && (f[5] & 0x10);
    return 10 + size + (footer ? 10 : 0);
}

void spliceLeadingTag(const fs::path &file, const Bytes &tag) {
    Bytes f = readFile(file);
    std::size_t old = leadingId3Length(f);
    Bytes out(tag);
    // Without an old tag this copies from byte 0, so the new tag is simply put in front; an empty
    // tag strips the old one.
    out.insert(out.end(), f.begin() + static_cast<std::ptrdiff_t>(old), f.end());
    writeFile(file, out);
}

std::string probeFormatTags(const fs::path &file) {
    auto r = ffprobe({"-show_entries", "format_tags", "-of", "default=noprint_wrappers=1", file.string()});
    return r.out;
}

std::string probeTag(const fs::path &file, const std::string &key) {
    auto r = ffprobe({"-show_entries", "format_tags=" + key, "-of", "default=noprint_wrappers=1:nokey=1",
                      file.string()});
    std::string v = r.out;
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
}

std::string audioMd5(const fs::path &file) {
    auto r = runProcess("/usr/bin/ffmpeg", {"-hide_banner", "-nostdin", "-v", "error", "-i", file.string(),
                                            "-map", "0:a", "-c", "copy", "-f", "md5", "-"});
    // Two failures must not compare equal as "unchanged audio".
    EXPECT_EQ(r.exitCode, 0) << "ffmpeg md5 of " << file << " failed: " << r.err;
    // rfind with position 0 can match only at the very start of the output.
    EXPECT_EQ(r.out.rfind("MD5=", 0), 0u) << "no MD5 for " << file << ": " << r.out;
    return r.exitCode == 0 ? r.out : "ffmpeg failed on " + file.string();
}

bool decodesCleanly(const fs::path &file) {
    auto r = runProcess("/usr/bin/ffmpeg",
                        {"-hide_banner", "-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"});
    // ffmpeg can report decoding errors and still exit with 0, so the error output must be empty
    // as well.
    return r.exitCode == 0 && r.err.empty();
}

ProcessResult python3(const std::string &script, const std::vector<std::string> &args) {
    std::vector<std::string> all = {"-c", script};
    all.insert(all.end(), args.begin(), args.end());
    return runProcess("/usr/bin/python3", all);
}

} // namespace lyrotest
