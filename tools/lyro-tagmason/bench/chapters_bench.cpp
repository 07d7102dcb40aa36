// Chapter work over a tag of 512 chapter frames (509 chapters, two group
// tables and the top-level table): inspection, plans, repair review,
// relocation and the validation entry with its request decoding.
#include "chapter_bytes.h"
#include "id3/chapters.h"
#include "core/json.h"
#include "id3/lib.h"
#include "tagmason.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace lyrotest::chap;

// With the three CTOC frames this makes the 512 chapter frames that BM_PlanEveryTitle checks for,
// so a change here has to be carried to that check too.
constexpr int kChapters = 509;

// Chapters lie end to end, one minute each: chapter 1 runs from 60000 to 120000 ms with byte
// offsets 160000 to 220000. The last start, 508 * 60000 = 30480000, still fits 32 bits.
Bytes chapter_tag() {
    std::vector<RawFrame> frames = {{"TIT2", textFrameBody("Audiobook")}};
    std::vector<std::string> ids, first, second;
    for (int i = 0; i < kChapters; ++i) {
        std::string id = "chp" + std::to_string(i);
        auto start = std::uint32_t(i * 60000);
        frames.push_back({"CHAP", chapBody(id, start, start + 60000, 100000 + start, 160000 + start,
                                           cat({title("Chapter " + std::to_string(i)),
                                                subframe("TXXX", textFrameBody("note"))}))});
        (i < 255 ? first : second).push_back(id);
    }
    // A CTOC frame stores its child count in one byte, so one table can't list 509 chapters. The
    // first 255 go to toc1, the other 254 to toc2, and toc holds the two groups. In the flags, bit
    // 0 means ordered and bit 1 top-level, so only toc, with 3, is the root.
    frames.push_back({"CTOC", ctocBody("toc1", 1, first)});
    frames.push_back({"CTOC", ctocBody("toc2", 1, second)});
    frames.push_back({"CTOC", ctocBody("toc", 3, {"toc1", "toc2"}, title("Contents"))});
    return tagBytes(4, frames, 64);
}

// Each field is initialised from the one above it, so the declaration order has to stay bytes,
// tag, records.
struct Fixture {
    Bytes bytes = chapter_tag();
    lib::Id3Tag tag = *lib::parse_id3v2_tag(bytes);
    // The report is a temporary that is gone after this initialiser, so the array is copied out of
    // it.
    json::Array records = chapters::inspect_chapters(tag).find("records")->as_array();
};

// Built on the first call and shared after that. The benchmarks call it ahead of their timed
// loops, so building the tag is not measured.
const Fixture &fixture() {
    static const Fixture f;
    return f;
}

// Parses from raw bytes on every pass; the difference from BM_Inspect is the cost of the parse.
void BM_ParseAndInspect(benchmark::State &state) {
    const Fixture &f = fixture();
    for (auto _ : state) {
        auto tag = lib::parse_id3v2_tag(f.bytes);
        json::Object report = chapters::inspect_chapters(*tag);
        benchmark::DoNotOptimize(report);
    }
}

void BM_Inspect(benchmark::State &state) {
    const Fixture &f = fixture();
    for (auto _ : state) {
        json::Object report = chapters::inspect_chapters(f.tag);
        benchmark::DoNotOptimize(report);
    }
}

void BM_PlanUnchanged(benchmark::State &state) {
    const Fixture &f = fixture();
    // The records go back exactly as inspection returned them, so the plan has no difference to
    // find.
    json::Value edit(f.records);
    for (auto _ : state) {
        auto plan = chapters::plan_chapters_edit(f.tag, edit);
        benchmark::DoNotOptimize(plan);
    }
}

void BM_PlanEveryTitle(benchmark::State &state) {
    const Fixture &f = fixture();
    // A copy, because the fixture is const and shared with the other benchmarks.
    json::Array records = f.records;
    for (auto &r : records) {
        // Each title takes in the element's own id, so chp7 becomes "Renamed chp7" and no two
        // titles are equal.
        r.as_object().set("title", "Renamed " + std::string(r.get("elementId")->as_string()));
        // toc1 and toc2 are built without a title, so the flag is set along with the text.
        r.as_object().set("titlePresent", true);
    }
    json::Value edit(records);
    for (auto _ : state) {
        auto plan = chapters::plan_chapters_edit(f.tag, edit);
        // 509 chapters plus 3 tables; the TIT2 frame is not part of the plan's count.
        if (!plan || plan->frames.size() != 512) state.SkipWithError("plan failed");
        benchmark::DoNotOptimize(plan);
    }
}

void BM_RepairRebuild(benchmark::State &state) {
    const Fixture &f = fixture();
    // An empty removal list: no record is named for removal.
    json::Value remove(json::Array{});
    for (auto _ : state) {
        auto review = chapters::review_chapter_repair(f.records, remove, true);
        if (!review) state.SkipWithError("review failed");
        benchmark::DoNotOptimize(review);
    }
}

void BM_RelocateGrownTag(benchmark::State &state) {
    const Fixture &f = fixture();
    Bytes grown = f.bytes;
    // Zero bytes at the end act as padding and make the tag 100 bytes longer than the one f.tag
    // was parsed from.
    grown.resize(grown.size() + 100, 0);
    std::uint32_t body = std::uint32_t(grown.size() - 10);
    // The header size has to follow the growth. It leaves out the 10 header bytes and is stored in
    // bytes 6 to 9 with seven bits in each, high bits first: a body of 300 would be 0, 0, 2, 44.
    for (int i = 0; i < 4; ++i) grown[6 + std::size_t(i)] = std::uint8_t((body >> (21 - 7 * i)) & 0x7F);
    for (auto _ : state) {
        // The call gets a writable buffer, so every pass starts from a fresh copy instead of the
        // last pass's result. The copy is part of the measured time.
        Bytes work = grown;
        auto r = chapters::relocate_chapter_offsets(f.tag, work);
        if (!r) state.SkipWithError("relocation failed");
        benchmark::DoNotOptimize(work);
    }
}

// Keeps only the reply's length; context must point to a std::uint64_t that outlives the call.
void reply_sink(const std::uint8_t *, std::uint64_t len, const std::uint8_t *, std::uint64_t, void *context) {
    *static_cast<std::uint64_t *>(context) = len;
}

void BM_ValidationEntry(benchmark::State &state) {
    const Fixture &f = fixture();
    json::Array records = f.records;
    for (auto &r : records) {
        r.as_object().set("title", "Renamed");
        r.as_object().set("titlePresent", true);
    }
    json::Object request;
    request.set("version", 4);
    request.set("source", f.records);
    request.set("writable", true);
    request.set("records", records);
    // Written once before the loop, so the time covers decoding the request but not encoding it.
    std::string text = json::write(request);
    state.counters["requestBytes"] = double(text.size());
    for (auto _ : state) {
        // Reset on each pass, so a call that never replies leaves 0 and fails the check below.
        std::uint64_t len = 0;
        tagmason_chapter_validation(reinterpret_cast<const std::uint8_t *>(text.data()), text.size(), reply_sink, &len);
        // Success is recognised by the reply's length alone, so a reply text of another length
        // needs a new number here.
        if (len != 11) state.SkipWithError("validation failed");
    }
}

BENCHMARK(BM_ParseAndInspect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Inspect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlanUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlanEveryTitle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RepairRebuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RelocateGrownTag)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidationEntry)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
