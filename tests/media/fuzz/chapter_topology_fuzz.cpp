// The chapter text track verification over arbitrary files, after the atom
// walk as the structure check runs it. Oracle: a passed track has every
// sample inside the file and inside one file-level mdat payload, without
// overlap, and a result that reached the sample text stage has one row per
// sample.
#include "media/chapter_topology.h"

#include <cstdlib>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    tonewright::MemorySource source(std::vector<std::uint8_t>(bytes, bytes + size));
    const tonewright::Mp4AtomMap map = tonewright::readMp4AtomMap(&source, "Mp4", nullptr);
    const auto input = tonewright::ChapterTopologyInput::from(map);
    const tonewright::ChapterTopology result =
        tonewright::verifyChapterTopology([&source] { return &source; }, input, nullptr);
    if (!result.sampleTable) {
        check(result.samples.empty() && result.status != "passed");
        return 0;
    }
    const auto &table = *result.sampleTable;
    check(result.samples.size() == table.count && table.sampleSlots.size() == table.count);
    check(table.count >= 1 && table.count <= tonewright::kMaxChapterSamples);
    for (std::size_t i = 0; i < table.sampleSlots.size(); ++i) {
        const auto &slot = table.sampleSlots[i];
        check(slot.offset <= size && slot.size <= size - slot.offset);
        bool inMdat = false;
        for (const auto &node : map.nodes)
            if (node.type == "mdat" && node.parent == -1 && slot.offset >= static_cast<std::uint64_t>(node.offset) + 8 &&
                slot.offset + slot.size <= static_cast<std::uint64_t>(node.offset + node.size))
                inMdat = true;
        check(inMdat);
        for (std::size_t j = 0; j < i; ++j) {
            const auto &other = table.sampleSlots[j];
            check(slot.offset >= other.offset + other.size || other.offset >= slot.offset + slot.size);
        }
        const auto &row = result.samples[i];
        if (row.status == "passed") check(row.detail.empty());
        else check(!row.detail.empty() && row.title.empty());
    }
    return 0;
}
