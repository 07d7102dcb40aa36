// Verification of the QuickTime chapter text track that an MP4's "tref/chap"
// reference names: its sample tables must form one simple, bounded mapping of
// text samples into the file's media data, and every sample must decode.
// Plain C++ over the rows of the atom map and a ByteSource.
#pragma once

#include "base/cancel_flag.h"
#include "media/bounded_read.h"
#include "media/mp4_atoms.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tonewright {

inline constexpr std::uint32_t kMaxChapterSamples = 512;
inline constexpr std::uint32_t kMaxChapterTableEntries = 512;
inline constexpr std::uint32_t kMinChapterSampleBytes = 2;
inline constexpr std::uint32_t kMaxChapterSampleBytes = 4096;

struct ChapterSampleSlot {
    int index = 0;
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    double startTime = 0;
};

struct ChapterChunkRow {
    std::uint32_t index = 0;
    std::uint64_t offset = 0;
    std::uint32_t firstSample = 0;
    std::uint32_t count = 0;
};

struct ChapterTimingRow {
    std::uint32_t count = 0;
    std::uint32_t delta = 0;
};

struct ChapterSampleTable {
    std::uint64_t trackId = 0;
    std::uint32_t count = 0;
    double timescale = 0;
    std::vector<ChapterSampleSlot> sampleSlots;
    std::vector<ChapterChunkRow> chunks;
    std::vector<ChapterTimingRow> timing;
    std::uint64_t durationTicks = 0;
    double durationSeconds = 0;
    std::int64_t sttsOffset = 0, sttsSize = 0;
    std::int64_t stscOffset = 0, stscSize = 0;
    std::int64_t stszOffset = 0, stszSize = 0;
    std::uint32_t fixedSampleSize = 0;
    std::string chunkOffsetType;
    std::int64_t chunkOffsetOffset = 0, chunkOffsetSize = 0;
};

struct ChapterSampleRow {
    ChapterSampleSlot slot;
    std::string status; // "passed", "failed" or "unverified"
    std::string title;  // passed rows
    std::string detail; // other rows
};

struct ChapterTopology {
    std::string status; // "passed", "failed", "unverified" or "absent"
    std::string detail;
    std::vector<ChapterSampleRow> samples;
    std::optional<ChapterSampleTable> sampleTable; // set once the sample text stage was reached
};

// What the verification reads of an atom map.
struct ChapterTopologyInput {
    bool topologyPassed = false;
    std::vector<std::vector<std::uint64_t>> trackReferences; // the IDs of each track reference model, in order
    struct Record {
        std::string type;
        int id = 0;
        int parent = -1;
        std::int64_t offset = 0;
        std::int64_t size = 0;
    };
    std::vector<Record> records;

    static ChapterTopologyInput from(const Mp4AtomMap &map);
};

// The verification of one file. `open` is called only once a chapter track
// reference is there to resolve; it gives null when the file cannot be opened.
ChapterTopology verifyChapterTopology(const std::function<ByteSource *()> &open, const ChapterTopologyInput &input,
                                      const CancelFlag &cancel);

} // namespace tonewright
