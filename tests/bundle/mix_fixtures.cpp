#include "mix_fixtures.h"

#include "bundle/bundle_opening.h"
#include "media_fixtures.h"
#include "process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace mixtest {

QList<double> vocalLiftGains() {
    return {-2.0, -1.5, -1.0, -0.5, 0.0, 1.0, 1.5, 2.0, 1.5, 1.0, 0.0, -0.5, -1.0, -1.5, -2.0};
}

QString qpath(const fs::path &path) { return QString::fromStdString(path.string()); }

namespace {

void writeText(const fs::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string gainsText() {
    std::string text;
    for (const double gain : vocalLiftGains()) {
        if (!text.empty()) text += ", ";
        std::ostringstream one;
        one << gain;
        text += one.str();
    }
    return text;
}

} // namespace

fs::path makeExampleBundle(const fs::path &folder, bool loudCapture) {
    const fs::path root = folder / "Example.lyro";
    fs::create_directories(root / "original-media");
    fs::create_directories(root / "capture");
    fs::create_directories(root / "automation");
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=f=220:d=6", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k",
                      (root / "original-media/backing.mp3").string()});
    const std::string level = loudCapture ? "1.0" : "0.25";
    lyrotest::ffmpeg({"-f", "lavfi", "-i",
                      "aevalsrc=" + level + "*sin(2*PI*440*t)|" + level + "*sin(2*PI*660*t):s=48000:d=6", "-c:a",
                      "flac", (root / "capture/multitrack-dry.flac").string()});
    writeText(root / "original-media/backing.cdg", std::string(1800 * 24, '\0'));
    writeText(root / "manifest.json", R"json({
  "schema": "ca.vantelodigital.lyro.recording-bundle",
  "schemaVersion": 1,
  "status": "saved",
  "futureField": {"kept": [1, 2, 3]},
  "automation": {"effectsPath": "automation/effects.json"},
  "originalAssets": [
    {"role": "karaoke-audio", "bundlePath": "original-media/backing.mp3", "fileName": "Backing track", "id": "asset-audio"},
    {"role": "karaoke-cdg", "bundlePath": "original-media/backing.cdg", "fileName": "backing.cdg", "id": "asset-cdg"}
  ],
  "capture": {"path": "capture/multitrack-dry.flac", "channelCount": 2},
  "tracks": [
    {"id": "microphone-dry", "captured": true, "ordinal": 0, "name": "Microphone (dry)", "deviceInput": true},
    {"id": "vocal-b", "captured": true, "ordinal": 1, "name": "Vocal B"},
    {"id": "karaoke-original", "captured": false, "ordinal": 2, "name": "Backing track"}
  ]
})json");
    writeText(root / "automation/effects.json", R"json({
  "schema": "ca.vantelodigital.lyro.recording-automation",
  "schemaVersion": 1,
  "recorderNote": {"kept": true},
  "tracks": [
    {"targetTrackId": "microphone-dry", "effects": [
      {"type": "equalizer", "mode": "automation", "events": [
        {"timeSeconds": 1.5, "action": "setParameters", "parameters": {"gainsDb": [)json" +
                                                      gainsText() + R"json(]}}
      ]},
      {"type": "gain", "mode": "automation", "events": []}
    ]}
  ]
})json");
    return root;
}

tonewright::RecordingBundle openBundle(const fs::path &path) {
    auto opened = tonewright::openRecordingBundle(qpath(path), {});
    EXPECT_TRUE(opened.ok) << opened.message.toStdString();
    return opened.bundle;
}

int trackIndex(const tonewright::RecordingBundle &bundle, const QString &id) {
    for (qsizetype i = 0; i < bundle.tracks.size(); ++i)
        if (bundle.tracks[i].id == id) return static_cast<int>(i);
    ADD_FAILURE() << "no track " << id.toStdString();
    return 0;
}

std::vector<float> decodeFloats(const fs::path &file, const std::string &filters) {
    std::vector<std::string> args{"-hide_banner", "-nostdin", "-v", "error", "-i", file.string()};
    if (!filters.empty()) args.insert(args.end(), {"-af", filters});
    args.insert(args.end(), {"-f", "f32le", "-"});
    const auto run = lyrotest::runProcess("/usr/bin/ffmpeg", args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<float> samples(run.out.size() / sizeof(float));
    std::memcpy(samples.data(), run.out.data(), samples.size() * sizeof(float));
    return samples;
}

std::string probeEntry(const fs::path &file, const std::string &section, const std::string &entry) {
    std::vector<std::string> args{"-v", "error"};
    if (section == "stream") args.insert(args.end(), {"-select_streams", "a:0"});
    args.insert(args.end(), {"-show_entries", section + "=" + entry, "-of", "default=nw=1:nk=1", file.string()});
    auto run = lyrotest::runProcess("/usr/bin/ffprobe", args);
    while (!run.out.empty() && (run.out.back() == '\n' || run.out.back() == '\r')) run.out.pop_back();
    return run.out;
}

std::map<std::string, std::string> sha256List(const fs::path &folder) {
    std::map<std::string, std::string> sums;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const auto run = lyrotest::runProcess("/usr/bin/sha256sum", {entry.path().string()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        sums[fs::relative(entry.path(), folder).string()] = run.out.substr(0, 64);
    }
    return sums;
}

std::map<std::string, long long> mtimeList(const fs::path &folder) {
    std::map<std::string, long long> times;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            times[fs::relative(entry.path(), folder).string()] =
                static_cast<long long>(entry.last_write_time().time_since_epoch().count());
    return times;
}

std::vector<std::string> entriesStartingWith(const fs::path &folder, const std::string &prefix) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
}

} // namespace mixtest
