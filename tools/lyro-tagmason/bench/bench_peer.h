// What the container benchmarks share: our describe of one file through a
// file-backed caller stream, and the peer beside it, TagLib 1.13 opening the
// same file without audio properties and listing its properties.
#pragma once

#include "core/json.h"
#include "file_stream.h"

#include <benchmark/benchmark.h>

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <filesystem>
#include <string>

namespace lyrobench {

// `inspect` takes the caller stream and returns the module's report. With
// `asJson` the reply is also written as the JSON text the C entry hands over.
template <typename Inspect>
void describeThroughFile(benchmark::State &state, const std::filesystem::path &path, Inspect inspect,
                         bool asJson = false) {
    for (auto _ : state) {
        lyrotest::FileStream file(path, false);
        auto s = file.caller();
        auto report = inspect(s);
        if (!report) {
            state.SkipWithError(report.error().c_str());
            return;
        }
        if (asJson) {
            std::string text = json::write(*report);
            benchmark::DoNotOptimize(text);
        }
        benchmark::DoNotOptimize(report);
    }
}

inline void taglibDescribe(benchmark::State &state, const std::filesystem::path &path) {
    for (auto _ : state) {
        TagLib::FileRef ref(path.c_str(), false);
        TagLib::PropertyMap properties = ref.file()->properties();
        benchmark::DoNotOptimize(properties);
    }
}

} // namespace lyrobench
