#include "media/chapter_topology.h"

#include "core/utf8.h"

#include <algorithm>
#include <cstring>

namespace tonewright {

namespace {

using Record = ChapterTopologyInput::Record;
using Bytes = std::vector<std::uint8_t>;

ChapterTopology outcome(std::string status, std::string detail) {
    ChapterTopology result;
    result.status = std::move(status);
    result.detail = std::move(detail);
    return result;
}

// The table atoms are read as plain 8-byte-header atoms lying wholly inside the file.
Bytes payloadOf(ByteSource &source, const Record *record) {
    if (!record || record->size < 8 || record->offset < 0 || record->offset > source.size() ||
        record->size > source.size() - record->offset)
        return {};
    auto bytes = boundedRead(source, record->offset + 8, static_cast<std::uint64_t>(record->size - 8));
    return bytes ? std::move(*bytes) : Bytes{};
}

class Records {
public:
    explicit Records(const std::vector<Record> &records) : records_(records) {}

    std::vector<const Record *> children(const Record &parent, std::string_view type) const {
        std::vector<const Record *> out;
        for (const auto &r : records_)
            if (r.parent == parent.id && r.type == type) out.push_back(&r);
        return out;
    }
    const Record *unique(const Record &parent, std::string_view type) const {
        const auto found = children(parent, type);
        return found.size() == 1 ? found.front() : nullptr;
    }
    const std::vector<Record> &all() const { return records_; }

private:
    const std::vector<Record> &records_;
};

// a < b + s, exactly, without the sum wrapping.
bool belowEnd(std::uint64_t a, std::uint64_t b, std::uint64_t s) { return a < b || a - b < s; }

// Steps that need no file: which track the chapter reference names.
std::optional<ChapterTopology> referencedTrack(const ChapterTopologyInput &input, std::uint64_t &trackId) {
    if (!input.topologyPassed) return outcome("unverified", "MP4 atom topology is not fully bounded.");
    std::size_t references = 0;
    for (const auto &ids : input.trackReferences) {
        if (ids.size() != 1) return outcome("unverified", "Multiple referenced chapter tracks need separate review.");
        trackId = ids.front();
        ++references;
    }
    if (references == 0) return outcome("absent", "No referenced QuickTime chapter track is present.");
    if (references > 1 || trackId == 0) return outcome("unverified", "Chapter track references are ambiguous.");
    return std::nullopt;
}

struct SampleText {
    std::string status;
    std::string text; // title when passed, else the reason
};

SampleText readSampleText(ByteSource &source, const ChapterSampleSlot &slot) {
    Bytes bytes(slot.size);
    const std::int64_t got = source.readAt(static_cast<std::int64_t>(slot.offset), bytes);
    if (got < 0) return {"failed", "Sample could not be seeked."};
    if (got < static_cast<std::int64_t>(slot.size)) return {"failed", "Sample bytes are unreadable."};
    const std::size_t length = be16(bytes.data());
    if (length > bytes.size() - 2) return {"failed", "text length exceeds its sample."};
    const std::string_view text(reinterpret_cast<const char *>(bytes.data() + 2), length);
    if (text.find('\0') != std::string_view::npos || !utf8::is_valid(text))
        return {"failed", "Text is invalid UTF-8."};
    std::size_t at = 2 + length;
    while (at < bytes.size()) {
        const std::size_t left = bytes.size() - at;
        if (left < 8) break;
        const std::uint32_t size = be32(bytes.data() + at);
        if (size < 8 || size > left) break;
        at += size;
    }
    if (at != bytes.size()) return {"unverified", "Unsupported trailing sample data."};
    return {"passed", std::string(text)};
}

} // namespace

ChapterTopologyInput ChapterTopologyInput::from(const Mp4AtomMap &map) {
    ChapterTopologyInput input;
    input.topologyPassed = map.topologyStatus == "passed";
    for (const auto &model : map.chapterModels)
        if (model.kind == Mp4ChapterModel::Kind::TrackReference)
            input.trackReferences.emplace_back(model.trackIds.begin(), model.trackIds.end());
    for (const auto &node : map.nodes)
        input.records.push_back({node.type, static_cast<int>(node.id), node.parent, node.offset, node.size});
    return input;
}

ChapterTopology verifyChapterTopology(ByteSource *source, const ChapterTopologyInput &input,
                                      const CancelFlag &cancel) {
    std::uint64_t trackId = 0;
    if (auto early = referencedTrack(input, trackId)) return std::move(*early);
    if (!source) return outcome("unverified", "Chapter track source is unreadable.");
    ByteSource &file = *source;
    const Records records(input.records);

    // Chapter track resolution.
    const Record *track = nullptr;
    std::size_t matches = 0;
    for (const auto &r : records.all()) {
        if (r.type != "trak") continue;
        const Bytes tkhd = payloadOf(file, records.unique(r, "tkhd"));
        if (tkhd.size() < 24 || tkhd[0] > 1) continue;
        if (be32(tkhd.data() + (tkhd[0] == 0 ? 12 : 20)) == trackId) {
            track = &r;
            ++matches;
        }
    }
    if (matches != 1) return outcome("failed", "Referenced chapter track ID does not resolve to exactly one track.");

    // Edit list.
    const auto edits = records.children(*track, "edts");
    if (edits.size() > 1) return outcome("unverified", "Multiple chapter edit containers are unsupported.");
    if (edits.size() == 1) {
        const Record *elst = records.unique(*edits.front(), "elst");
        if (!elst) return outcome("unverified", "Chapter edit list is missing or ambiguous.");
        const Bytes e = payloadOf(file, elst);
        if (e.size() != 20 || e[0] != 0 || be32(e.data() + 4) != 1 || be32(e.data() + 12) != 0 ||
            be32(e.data() + 16) != 0x00010000)
            return outcome("unverified", "Chapter edit timing needs separate review.");
    }

    // Media.
    const Record *mdia = records.unique(*track, "mdia");
    if (!mdia) return outcome("failed", "Chapter track has no unique media atom.");
    const Record *mdhdRecord = records.unique(*mdia, "mdhd");
    const Record *minf = records.unique(*mdia, "minf");
    if (!mdhdRecord || !minf) return outcome("failed", "Chapter media header or media information is missing.");
    const Bytes mdhd = payloadOf(file, mdhdRecord);
    const std::size_t timescaleAt = !mdhd.empty() && mdhd[0] == 1 ? 20 : 12;
    if (mdhd.empty() || mdhd[0] > 1 || mdhd.size() < timescaleAt + 4 || be32(mdhd.data() + timescaleAt) == 0)
        return outcome("unverified", "Chapter media timescale is unsupported.");
    const std::uint32_t timescale = be32(mdhd.data() + timescaleAt);
    const Record *stbl = records.unique(*minf, "stbl");
    if (!stbl) return outcome("failed", "Chapter sample table is missing.");

    // Sample tables.
    if (!records.children(*stbl, "ctts").empty())
        return outcome("unverified", "Chapter composition offsets need separate review.");
    const Record *stsdRecord = records.unique(*stbl, "stsd");
    const Record *sttsRecord = records.unique(*stbl, "stts");
    const Record *stscRecord = records.unique(*stbl, "stsc");
    const Record *stszRecord = records.unique(*stbl, "stsz");
    const Record *stcoRecord = records.unique(*stbl, "stco");
    const Record *co64Record = records.unique(*stbl, "co64");
    if (stcoRecord && co64Record)
        return outcome("unverified", "Both 32-bit and 64-bit chapter chunk tables are present.");
    const Record *chunkRecord = stcoRecord ? stcoRecord : co64Record;
    const bool wide = !stcoRecord && co64Record;
    const Bytes stsd = payloadOf(file, stsdRecord);
    const Bytes stts = payloadOf(file, sttsRecord);
    const Bytes stsc = payloadOf(file, stscRecord);
    const Bytes stsz = payloadOf(file, stszRecord);
    const Bytes chunkTable = payloadOf(file, chunkRecord);
    if (stsd.size() < 24 || stts.size() < 16 || stsc.size() < 20 || stsz.size() < 12 || chunkTable.size() < 12)
        return outcome("unverified", "Chapter sample table is incomplete or exceeds a payload bound.");
    for (const Bytes *table : {&stsd, &stts, &stsc, &stsz, &chunkTable})
        if (be32(table->data()) != 0)
            return outcome("unverified", "Chapter sample table version or flags are unsupported.");
    const std::uint32_t descriptionSize = be32(stsd.data() + 8);
    if (be32(stsd.data() + 4) != 1 || descriptionSize < 16 || descriptionSize > stsd.size() - 8 ||
        std::memcmp(stsd.data() + 12, "text", 4) != 0 || be16(stsd.data() + 22) != 1)
        return outcome("unverified", "Only one self-contained QuickTime text sample description is supported.");
    const std::uint32_t fixedSize = be32(stsz.data() + 4);
    const std::uint32_t n = be32(stsz.data() + 8);
    if (n < 1 || n > kMaxChapterSamples) return outcome("unverified", "Chapter sample count is empty or exceeds 512.");
    if (fixedSize == 0 && stsz.size() != 12 + 4 * std::size_t{n})
        return outcome("failed", "Chapter sample sizes are truncated.");
    std::vector<std::uint32_t> sizes(n, fixedSize);
    if (fixedSize == 0)
        for (std::uint32_t i = 0; i < n; ++i) sizes[i] = be32(stsz.data() + 12 + 4 * std::size_t{i});
    for (const std::uint32_t size : sizes)
        if (size < kMinChapterSampleBytes || size > kMaxChapterSampleBytes)
            return outcome("unverified", "A chapter text sample is outside the 2–4,096 byte bound.");

    // Sample timing.
    ChapterSampleTable table;
    const std::uint32_t timingEntries = be32(stts.data() + 4);
    if (timingEntries < 1 || timingEntries > kMaxChapterTableEntries || stts.size() != 8 + 8 * std::size_t{timingEntries})
        return outcome("failed", "Chapter time-to-sample table is invalid.");
    std::vector<std::uint64_t> starts;
    std::uint64_t ticks = 0;
    for (std::uint32_t k = 0; k < timingEntries; ++k) {
        const std::uint32_t count = be32(stts.data() + 8 + 8 * std::size_t{k});
        const std::uint32_t delta = be32(stts.data() + 12 + 8 * std::size_t{k});
        if (count == 0 || delta == 0 || count > n - starts.size())
            return outcome("failed", "Chapter sample timing count or duration is invalid.");
        table.timing.push_back({count, delta});
        for (std::uint32_t s = 0; s < count; ++s) {
            starts.push_back(ticks);
            ticks += delta;
        }
    }
    if (starts.size() < n) return outcome("failed", "Chapter timing and sample counts disagree.");

    // Chunk mapping.
    const std::uint32_t chunkCount = be32(chunkTable.data() + 4);
    const std::uint32_t groups = be32(stsc.data() + 4);
    const std::size_t offsetWidth = wide ? 8 : 4;
    if (chunkCount < 1 || chunkCount > kMaxChapterTableEntries || groups < 1 || groups > kMaxChapterTableEntries ||
        chunkTable.size() != 8 + offsetWidth * chunkCount || stsc.size() != 8 + 12 * std::size_t{groups})
        return outcome("unverified", "Chapter chunk table is unsupported or exceeds 512 entries.");
    auto group = [&](std::uint32_t g, int field) { return be32(stsc.data() + 8 + 12 * std::size_t{g} + 4 * std::size_t(field)); };
    if (group(0, 0) != 1) return outcome("failed", "Chapter sample-to-chunk mapping must begin at chunk one.");
    for (std::uint32_t g = 1; g < groups; ++g)
        if (group(g, 0) <= group(g - 1, 0) || group(g, 0) > chunkCount)
            return outcome("failed", "Chapter sample-to-chunk groups are out of order.");
    // A sample whose offset would pass 2^64 cannot lie in any file; it keeps
    // the largest offset and is refused by the placement check below.
    std::vector<std::uint64_t> offsets;
    std::vector<bool> unplaceable;
    std::uint32_t g = 0;
    for (std::uint32_t k = 1; k <= chunkCount; ++k) {
        while (g + 1 < groups && group(g + 1, 0) <= k) ++g;
        const std::uint32_t perChunk = group(g, 1);
        if (perChunk == 0 || group(g, 2) != 1 || perChunk > n - offsets.size())
            return outcome("failed", "Chapter sample-to-chunk mapping is invalid.");
        const std::uint8_t *entry = chunkTable.data() + 8 + offsetWidth * (k - 1);
        const std::uint64_t chunkOffset = wide ? be64(entry) : be32(entry);
        table.chunks.push_back({k - 1, chunkOffset, static_cast<std::uint32_t>(offsets.size()), perChunk});
        std::uint64_t at = chunkOffset;
        bool wrapped = false;
        for (std::uint32_t s = 0; s < perChunk; ++s) {
            const std::uint32_t size = sizes[offsets.size()];
            offsets.push_back(wrapped ? UINT64_MAX : at);
            unplaceable.push_back(wrapped);
            wrapped = wrapped || at > UINT64_MAX - size;
            at += wrapped ? 0 : size;
        }
    }
    if (offsets.size() < n) return outcome("failed", "Chapter chunk mapping does not cover every sample.");

    // Media data placement, compared without wrapping sums.
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = 0; j < i; ++j)
            if (!unplaceable[i] && !unplaceable[j] && belowEnd(offsets[i], offsets[j], sizes[j]) &&
                belowEnd(offsets[j], offsets[i], sizes[i]))
                return outcome("failed", "Chapter text samples overlap in media data.");
    const auto fileSize = static_cast<std::uint64_t>(file.size());
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t offset = offsets[i];
        const std::uint64_t size = sizes[i];
        bool inside = !unplaceable[i] && offset <= fileSize && size <= fileSize - offset;
        bool inMdat = false;
        for (const auto &r : records.all()) {
            if (r.type != "mdat" || r.parent != -1 || r.offset < 0 || r.size < 0) continue;
            const auto mdatStart = static_cast<std::uint64_t>(r.offset);
            const auto mdatSize = static_cast<std::uint64_t>(r.size);
            const std::uint64_t mdatEnd = mdatStart + mdatSize;
            if (mdatSize >= size + 8 && offset >= mdatStart + 8 && offset <= mdatEnd && size <= mdatEnd - offset) {
                inMdat = true;
                break;
            }
        }
        if (!inside || !inMdat)
            return outcome("failed", "Chapter " + std::to_string(i + 1) + " sample points outside media data.");
        table.sampleSlots.push_back({static_cast<int>(i), offset, sizes[i],
                               static_cast<double>(starts[i]) / static_cast<double>(timescale)});
    }

    table.trackId = trackId;
    table.count = n;
    table.timescale = timescale;
    table.durationTicks = ticks;
    table.durationSeconds = static_cast<double>(ticks) / static_cast<double>(timescale);
    table.sttsOffset = sttsRecord->offset;
    table.sttsSize = sttsRecord->size;
    table.stscOffset = stscRecord->offset;
    table.stscSize = stscRecord->size;
    table.stszOffset = stszRecord->offset;
    table.stszSize = stszRecord->size;
    table.fixedSampleSize = fixedSize;
    table.chunkOffsetType = wide ? "co64" : "stco";
    table.chunkOffsetOffset = chunkRecord->offset;
    table.chunkOffsetSize = chunkRecord->size;

    // Sample text.
    ChapterTopology result;
    bool anyUnverified = false, anyFailed = false;
    for (const auto &slot : table.sampleSlots) {
        if (isCancelled(cancel)) return outcome("unverified", "Cancelled chapter sample inspection.");
        const SampleText text = readSampleText(file, slot);
        ChapterSampleRow row{slot, text.status, {}, {}};
        if (text.status == "passed") {
            row.title = text.text;
        } else {
            row.detail = text.text;
            if (!anyUnverified && !anyFailed)
                result.detail = "Chapter " + std::to_string(slot.index + 1) + " " + text.text;
            (text.status == "unverified" ? anyUnverified : anyFailed) = true;
        }
        result.samples.push_back(std::move(row));
    }
    result.status = anyUnverified ? "unverified" : anyFailed ? "failed" : "passed";
    if (result.status == "passed")
        result.detail = std::to_string(n) +
                        " referenced text samples resolved through sample timing, chunk mapping and media bytes.";
    result.sampleTable = std::move(table);
    return result;
}

ChapterTopology verifyChapterTopology(const std::filesystem::path &path, const ChapterTopologyInput &input,
                                      const CancelFlag &cancel) {
    std::uint64_t trackId = 0;
    if (auto early = referencedTrack(input, trackId)) return std::move(*early);
    auto file = FileSource::open(path);
    return verifyChapterTopology(file ? &*file : nullptr, input, cancel);
}

} // namespace tonewright
