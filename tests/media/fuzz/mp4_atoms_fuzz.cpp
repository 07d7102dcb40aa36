// The editor's MP4 atom walker over arbitrary bytes, with the map's own
// invariants as the oracle: every row lies inside its parent and the file,
// rows are numbered in order, and the grade matches what the walk found.
#include "media/mp4_atoms.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Aborting, unlike assert, still works in a build with NDEBUG, and the fuzzer reports the abort
// together with the input that caused it.
void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    tonewright::MemorySource source(std::vector<std::uint8_t>(bytes, bytes + size));
    const tonewright::Mp4AtomMap map = tonewright::readMp4AtomMap(&source, "Mp4", nullptr);
    check(map.nodes.size() <= tonewright::kMaxAtomRows);
    for (std::size_t i = 0; i < map.nodes.size(); ++i) {
        const auto &node = map.nodes[i];
        check(node.id == static_cast<std::int64_t>(i));
        // A parent row comes before its children, so the lookup below reads a row that has already
        // been checked. File-level rows have a negative parent.
        check(node.parent < static_cast<int>(i));
        // Chapter entries and track references are rows one level below their atom, so an atom at
        // the depth limit can still have rows at limit + 1.
        check(node.depth <= tonewright::kMaxAtomDepth + 1);
        check(node.offset >= 0 && node.size >= 0 && node.offset + node.size <= static_cast<std::int64_t>(size));
        if (node.parent < 0) {
            check(node.depth == 0 && node.kind == tonewright::Mp4AtomNode::Kind::Atom);
            continue;
        }
        const auto &parent = map.nodes[static_cast<std::size_t>(node.parent)];
        check(node.depth == parent.depth + 1);
        // A child atom starts behind at least the parent's 8-byte header. For entry and reference
        // rows the parent's type is compared, not its extent.
        if (node.kind == tonewright::Mp4AtomNode::Kind::Atom)
            check(node.offset >= parent.offset + 8 && node.offset + node.size <= parent.offset + parent.size);
        else
            check(parent.type == (node.kind == tonewright::Mp4AtomNode::Kind::ChapterEntry ? "chpl" : "chap"));
    }
    if (size == 0) {
        check(map.status == "unverified" && !map.topologyStatus);
        return 0;
    }
    check(map.topologyStatus.has_value());
    if (map.status == "passed")
        check(map.detail == std::to_string(map.nodes.size()) +
                                " bounded atoms inspected; payloads are not universally validated.");
    for (const auto &model : map.chapterModels) {
        // Other models may have stopped part-way, so order is checked on parsed lists; equal
        // starts are allowed.
        if (model.status != "parsed") continue;
        for (std::size_t i = 1; i < model.chapters.size(); ++i)
            check(model.chapters[i - 1].start100ns <= model.chapters[i].start100ns);
    }
    return 0;
}
