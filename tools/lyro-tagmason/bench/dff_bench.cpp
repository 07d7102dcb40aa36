// Describing a DST-compressed DSDIFF file of 1,000,000 frames (a DSTF and a
// DSTC each, plus a full DSTI index) through a memory-backed caller stream.
// The counters give the callback calls per DST local chunk. TagLib 1.13 reads
// neither DSDIFF nor DSF, so there is no peer to run beside it.
#include "formats/dff.h"

#include "dsd_files.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

namespace {

struct CountingFile {
    const lyrotest::Bytes *data = nullptr;
    std::uint64_t pos = 0;
    std::uint64_t calls = 0;

    static std::int64_t callback(void *self, std::uint32_t op, std::int64_t offset, std::uint8_t *buffer,
                                 std::uint64_t n) {
        auto &f = *static_cast<CountingFile *>(self);
        ++f.calls;
        const std::uint64_t size = f.data->size();
        switch (op) {
        case CALLER_STREAM_READ: {
            const std::uint64_t take = std::min(n, f.pos < size ? size - f.pos : 0);
            std::memcpy(buffer, f.data->data() + f.pos, take);
            f.pos += take;
            return static_cast<std::int64_t>(take);
        }
        case CALLER_STREAM_SEEK: {
            const std::int64_t base = n == 0 ? 0 : n == 1 ? static_cast<std::int64_t>(size) : static_cast<std::int64_t>(f.pos);
            f.pos = static_cast<std::uint64_t>(base + offset);
            return static_cast<std::int64_t>(f.pos);
        }
        case CALLER_STREAM_LENGTH: return static_cast<std::int64_t>(size);
        default: return -1;
        }
    }
};

const lyrotest::Bytes &dstFile() {
    static const lyrotest::Bytes file = [] {
        lyrotest::DffSpec spec;
        spec.dst = true;
        spec.dstFrames = 1000000;
        spec.dstFrameBytes = 2;
        spec.title = "Native";
        spec.id3Place = lyrotest::Id3Place::Root;
        spec.id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
        return lyrotest::buildDff(spec);
    }();
    return file;
}

void BM_DffDescribeDst1M(benchmark::State &state) {
    const auto &file = dstFile();
    std::uint64_t calls = 0;
    for (auto _ : state) {
        CountingFile f{&file};
        stream::CallerStream s{&CountingFile::callback, &f, false};
        auto form = dff::parse_file(s);
        if (!form || form->frames.size() != 1000000) {
            state.SkipWithError(form ? "wrong frame count" : form.error().c_str());
            return;
        }
        auto report = dff::describe(*form);
        if (!report) {
            state.SkipWithError(report.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(report);
        calls = f.calls;
    }
    const double localChunks = 2.0 * 1000000; // one DSTF and one DSTC per frame
    state.counters["callbackCalls"] = static_cast<double>(calls);
    state.counters["callsPerLocalChunk"] = static_cast<double>(calls) / localChunks;
    state.counters["fileMiB"] = static_cast<double>(file.size()) / 1048576.0;
}
BENCHMARK(BM_DffDescribeDst1M)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
