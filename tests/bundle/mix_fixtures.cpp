/*
 * Builds and opens the example bundle for the mix tests, and gives them independent readings of
 * files by running ffmpeg, ffprobe and sha256sum as separate programs. A test usually makes the
 * bundle, opens it, runs a job and then compares the job's output with what these programs report.
 * The tools are started by absolute path, so a test that has changed PATH still gets the real
 * ones. Most helpers return a value and so report problems with EXPECT or ADD_FAILURE: the test is
 * marked as failed but runs on with whatever was returned.
 */
#include "mix_fixtures.h"

#include "bundle/bundle_opening.h"
#include "example_bundle.h"
#include "media_fixtures.h"
#include "process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>

namespace mixtest {

QList<double> vocalLiftGains() { return bundletest::kVocalLift; }

QString qpath(const fs::path &path) { return QString::fromStdString(path.string()); }

fs::path makeExampleBundle(const fs::path &folder, bool loudCapture) {
    const fs::path root = folder / "Example.lyro";
    bundletest::ExampleOptions options;
    if (loudCapture)
        options.captureLavfi = QStringLiteral("aevalsrc=sin(2*PI*440*t)|sin(2*PI*660*t):s=48000:d=6");
    bundletest::makeExampleBundle(qpath(root), options);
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
    // The failure is recorded, and the caller goes on with index 0, so later failures in the same
    // test may just follow from this one.
    ADD_FAILURE() << "no track " << id.toStdString();
    return 0;
}

std::vector<float> decodeFloats(const fs::path &file, const std::string &filters) {
    std::vector<std::string> args{"-hide_banner", "-nostdin", "-v", "error", "-i", file.string()};
    if (!filters.empty()) args.insert(args.end(), {"-af", filters});
    args.insert(args.end(), {"-f", "f32le", "-"});
    const auto run = lyrotest::runProcess("/usr/bin/ffmpeg", args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Four bytes a sample; bytes left over after the last whole float are dropped. The copy avoids
    // reading the byte buffer through a float pointer.
    std::vector<float> samples(run.out.size() / sizeof(float));
    std::memcpy(samples.data(), run.out.data(), samples.size() * sizeof(float));
    return samples;
}

std::string probeEntry(const fs::path &file, const std::string &section, const std::string &entry) {
    std::vector<std::string> args{"-v", "error"};
    // Without this, a file with several streams would print one value for each.
    if (section == "stream") args.insert(args.end(), {"-select_streams", "a:0"});
    // The output format drops section wrappers and key names, leaving the bare value, such as
    // "flac".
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
        // A SHA-256 in hex is 64 characters; the file name that follows it is cut off.
        sums[fs::relative(entry.path(), folder).string()] = run.out.substr(0, 64);
    }
    return sums;
}

std::map<std::string, long long> mtimeList(const fs::path &folder) {
    std::map<std::string, long long> times;
    // The counts are ticks of the file system's clock, meant for comparing two lists, not for
    // reading as dates.
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            times[fs::relative(entry.path(), folder).string()] =
                static_cast<long long>(entry.last_write_time().time_since_epoch().count());
    return times;
}

std::vector<std::string> entriesStartingWith(const fs::path &folder, const std::string &prefix) {
    std::vector<std::string> names;
    // Looks at this folder alone, not below it, and in no fixed order.
    for (const auto &entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
}

} // namespace mixtest
