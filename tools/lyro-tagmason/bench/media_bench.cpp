// Describing whole files through a file-backed stream callback, against
// TagLib opening the same file without audio properties and listing its
// properties, side by side. Files come from ffmpeg: MP3, WAV and AIFF with
// 16 text fields, the MP3 and AIFF with a cover of about 2 KiB; a FLAC with
// the fields and the cover, and an Ogg Vorbis file with the fields.
#include "adapter_call.h"
#include "media_fixtures.h"

#include <benchmark/benchmark.h>

#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Holds one set of test files for both sides of the comparison. The constructor makes the cover,
// then the five audio files, then checks that our reader can describe each of them.
struct Files {
    lyrotest::TempDir dir;
    fs::path mp3, wav, aiff, flac, ogg;

    // The cover must exist before the first call of make, which feeds it to ffmpeg as a second
    // input.
    Files() {
        const fs::path png = dir / "cover.png";
        lyrotest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=72x72:d=1", "-frames:v", "1", png.string()});
        const std::vector<std::string> fields = {
            "-metadata", "title=Title",       "-metadata", "artist=Artist",     "-metadata", "album=Album",
            "-metadata", "date=2024",         "-metadata", "track=3/12",        "-metadata", "genre=Pop",
            "-metadata", "comment=Comment",   "-metadata", "album_artist=AA",   "-metadata", "composer=Comp",
            "-metadata", "performer=Perf",    "-metadata", "publisher=Pub",     "-metadata", "copyright=Copy",
            "-metadata", "language=eng",      "-metadata", "disc=1/2",          "-metadata", "encoded_by=Enc",
            "-metadata", "grouping=Grp",
        };
        // The order of the arguments matters, as ffmpeg applies options to the next file named:
        // inputs come first, then mapping, fields and format options, and the output path last.
        auto make = [&](const char *name, std::vector<std::string> extra, bool cover) {
            std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100"};
            if (cover) {
                // Maps the streams of both inputs into the output. Copying the video stream keeps
                // the PNG encoding, and attached_pic marks it as a cover instead of a moving
                // picture.
                args.insert(args.end(), {"-i", png.string(), "-map", "0", "-map", "1", "-c:v", "copy",
                                         "-disposition:v", "attached_pic"});
            }
            args.insert(args.end(), fields.begin(), fields.end());
            args.insert(args.end(), extra.begin(), extra.end());
            const fs::path out = dir / name;
            args.push_back(out.string());
            lyrotest::ffmpeg(args);
            return out;
        };
        // Asks for ID3v2.4 tags explicitly. The AIFF below needs write_id3v2 because ffmpeg leaves
        // ID3v2 tags out of AIFF by default, and the Ogg file names its encoder so that the audio
        // is Vorbis.
        mp3 = make("song.mp3", {"-id3v2_version", "4"}, true);
        wav = make("song.wav", {}, false);
        aiff = make("song.aiff", {"-write_id3v2", "1"}, true);
        flac = make("song.flac", {}, true);
        ogg = make("song.ogg", {"-c:a", "libvorbis"}, false);
        // Checks every file before any timing, as a reader that fails early would look fast. The
        // text searched for has no spaces, so it relies on the reply being compact JSON.
        for (const fs::path *p : {&mp3, &wav, &aiff, &flac, &ogg}) {
            auto r = lyrotest::callAdapterOnFile(*p);
            if (r.reply.find("\"ok\":true") == std::string::npos) {
                std::fprintf(stderr, "describe failed for %s: %s\n", p->c_str(), r.reply.c_str());
                std::abort();
            }
        }
    }
};

// Created on the first call and shared from then on, so ffmpeg runs once for all the benchmarks.
const Files &files() {
    static const Files f;
    return f;
}

// Maps a benchmark argument to a file; which must be from 0 to 4. The order of the array has to
// match the list of numbers above the registrations, or results would appear under the wrong
// format. The reference stays valid because the files live in a static object.
const fs::path &pick(int which) {
    const Files &f = files();
    const fs::path *all[] = {&f.mp3, &f.wav, &f.aiff, &f.flac, &f.ogg};
    return *all[which];
}

// The path is picked before the loop, so making the files is not timed. Each pass is a complete
// describe call on the file.
void Tagmason_Describe(benchmark::State &state) {
    const fs::path &p = pick(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto r = lyrotest::callAdapterOnFile(p);
        benchmark::DoNotOptimize(r.reply.data());
    }
}

void TagLib_FileRefProperties(benchmark::State &state) {
    const fs::path &p = pick(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The false argument skips the audio properties. The file is opened anew in each pass, so
        // opening and parsing count, as they do on our side.
        TagLib::FileRef ref(p.c_str(), false);
        // file() is null when TagLib could not open the path; an empty map then stands in for the
        // properties.
        TagLib::PropertyMap props = ref.file() ? ref.file()->properties() : TagLib::PropertyMap();
        benchmark::DoNotOptimize(props.size());
    }
}

// 0 MP3, 1 WAV, 2 AIFF, 3 FLAC, 4 Ogg Vorbis
BENCHMARK(Tagmason_Describe)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
// DenseRange includes both ends, so each benchmark runs five times, once per file.
BENCHMARK(TagLib_FileRefProperties)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
