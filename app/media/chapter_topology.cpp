/*
 * Checks that a referenced chapter text track can be read sample by sample, and reports one row
 * per sample together with the table that located it. verifyChapterTopology runs a fixed list of
 * steps over one shared TrackWalk, from finding the track, through its timing and chunk tables, to
 * placing each sample in media data. Each step relies on fields and bounds that earlier steps have
 * set, so their order matters, and the first step to return an outcome ends the run. Once all
 * steps pass, the table is completed and the sample bytes are read as titles.
 */
#include "media/chapter_topology.h"

#include "core/utf8.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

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
    // A null record, a size below the header or an extent past the end of the file gives an empty
    // payload, which callers refuse through their own size checks. The offset is compared first,
    // so the subtraction cannot go negative.
    if (!record || record->size < 8 || record->offset < 0 || record->offset > source.size() ||
        record->size > source.size() - record->offset)
        return {};
    auto bytes = boundedRead(source, record->offset + 8, static_cast<std::uint64_t>(record->size - 8));
    return bytes ? std::move(*bytes) : Bytes{};
}

// Looks up atoms in the flat record list by parent ID and type. It holds a reference and hands out
// pointers into that list, so the list must outlive it and stay unchanged while the pointers are
// in use.
class Records {
public:
    explicit Records(const std::vector<Record> &records) : records_(records) {}

    std::vector<const Record *> children(const Record &parent, std::string_view type) const {
        std::vector<const Record *> out;
        for (const auto &r : records_)
            if (r.parent == parent.id && r.type == type) out.push_back(&r);
        return out;
    }
    // Gives null both when no child matches and when several do, so a duplicated atom is treated
    // like a missing one. Callers that must tell the two apart use children instead.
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
    // trackId is overwritten by each reference in turn and means something only when this returns
    // nullopt, which requires exactly one reference with a nonzero ID. A reference that lists no
    // IDs is refused in the loop, just like one that lists several.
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

// A sample is a 2-byte big-endian length, that many bytes of text, then optional atoms that must
// fill the rest exactly. The slot must hold at least 2 bytes, which readSampleTables has checked,
// or reading the length would run past the buffer.
SampleText readSampleText(ByteSource &source, const ChapterSampleSlot &slot) {
    Bytes bytes(slot.size);
    if (!source.seek(static_cast<std::int64_t>(slot.offset))) return {"failed", "Sample could not be seeked."};
    // A read may deliver less than was asked, so the loop continues until the buffer is full; zero
    // or a negative count fails the sample.
    for (std::size_t got = 0; got < bytes.size();) {
        const std::int64_t n = source.read(bytes.data() + got, static_cast<std::int64_t>(bytes.size() - got));
        if (n <= 0) return {"failed", "Sample bytes are unreadable."};
        got += static_cast<std::size_t>(n);
    }
    const std::size_t length = be16(bytes.data());
    // A length of 0 in a 2-byte sample passes with an empty title. In a 7-byte sample a length of
    // 5 just fits and 6 is refused.
    if (length > bytes.size() - 2) return {"failed", "text length exceeds its sample."};
    const std::string_view text(reinterpret_cast<const char *>(bytes.data() + 2), length);
    if (text.find('\0') != std::string_view::npos || !utf8::is_valid(text))
        return {"failed", "Text is invalid UTF-8."};
    // Steps over trailing atoms by their size fields without reading their contents. With a 5-byte
    // title in a 19-byte sample the walk starts at 7; an atom of size 12 brings it to 19 and the
    // sample passes. Fewer than 8 bytes left over, or a size that does not fit, stops it short and
    // gives "unverified".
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

// Copies what the verification needs out of the atom map. Each track reference model keeps its own
// entry, so two references stay distinguishable from one reference with two IDs.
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

namespace {

using Early = std::optional<ChapterTopology>;

// What the steps of one verification learn, in the order they learn it.
struct TrackWalk {
    // The file and the records are borrowed, and the record pointers below point into the caller's
    // input, so all of these must outlive the walk.
    ByteSource &file;
    const Records &records;
    std::uint64_t trackId = 0;
    const Record *track = nullptr;
    const Record *stbl = nullptr;
    std::uint32_t timescale = 0;
    // Kept beside the payloads because completeTable reports where each table atom lies in the
    // file.
    const Record *sttsRecord = nullptr, *stscRecord = nullptr, *stszRecord = nullptr, *chunkRecord = nullptr;
    bool wide = false;
    Bytes stts, stsc, chunkTable;
    std::uint32_t fixedSize = 0;
    std::uint32_t n = 0;
    std::vector<std::uint32_t> sizes;
    // starts, offsets and unplaceable run parallel to sizes, with one entry per sample. The starts
    // are in timescale units.
    std::vector<std::uint64_t> starts;
    // Cannot overflow: at most 512 samples are added, each with a 32-bit duration.
    std::uint64_t ticks = 0;
    std::vector<std::uint64_t> offsets;
    std::vector<bool> unplaceable;
    ChapterSampleTable table;

    TrackWalk(ByteSource &source, const Records &all, std::uint64_t id) : file(source), records(all), trackId(id) {}
};

// Chapter track resolution: exactly one track carries the referenced ID.
Early resolveTrack(TrackWalk &w) {
    // Every track is visited even after a match, so that a second track with the same ID is
    // noticed. w.track then holds the last match and is used only when there was one.
    std::size_t matches = 0;
    for (const auto &r : w.records.all()) {
        if (r.type != "trak") continue;
        const Bytes tkhd = payloadOf(w.file, w.records.unique(r, "tkhd"));
        if (tkhd.size() < 24 || tkhd[0] > 1) continue;
        // Version 0 has 4-byte creation and modification times before the track ID, which puts it
        // at byte 12; version 1 has 8-byte times, which puts it at 20. The 24-byte minimum above
        // covers both layouts.
        if (be32(tkhd.data() + (tkhd[0] == 0 ? 12 : 20)) == w.trackId) {
            w.track = &r;
            ++matches;
        }
    }
    if (matches != 1) return outcome("failed", "Referenced chapter track ID does not resolve to exactly one track.");
    return std::nullopt;
}

// An edit list, when there is one, must map the whole track unchanged.
Early checkEditList(TrackWalk &w) {
    // A track without an edit container passes. Otherwise the list must be version 0 with a single
    // entry, 20 bytes in all, whose media time is 0 and whose rate is 1.0 in 16.16 fixed point, so
    // that sample times need no shift or scaling.
    const auto edits = w.records.children(*w.track, "edts");
    if (edits.size() > 1) return outcome("unverified", "Multiple chapter edit containers are unsupported.");
    if (edits.size() == 1) {
        const Record *elst = w.records.unique(*edits.front(), "elst");
        if (!elst) return outcome("unverified", "Chapter edit list is missing or ambiguous.");
        const Bytes e = payloadOf(w.file, elst);
        if (e.size() != 20 || e[0] != 0 || be32(e.data() + 4) != 1 || be32(e.data() + 12) != 0 ||
            be32(e.data() + 16) != 0x00010000)
            return outcome("unverified", "Chapter edit timing needs separate review.");
    }
    return std::nullopt;
}

// The media header's timescale and the sample table atom.
Early readMedia(TrackWalk &w) {
    const Record *mdia = w.records.unique(*w.track, "mdia");
    if (!mdia) return outcome("failed", "Chapter track has no unique media atom.");
    const Record *mdhdRecord = w.records.unique(*mdia, "mdhd");
    const Record *minf = w.records.unique(*mdia, "minf");
    if (!mdhdRecord || !minf) return outcome("failed", "Chapter media header or media information is missing.");
    const Bytes mdhd = payloadOf(w.file, mdhdRecord);
    // The timescale follows two 4-byte times in version 0 and two 8-byte times in version 1. An
    // empty payload falls to 12 here and is refused by the first test below. Zero is refused
    // because later steps divide by the timescale.
    const std::size_t timescaleAt = !mdhd.empty() && mdhd[0] == 1 ? 20 : 12;
    if (mdhd.empty() || mdhd[0] > 1 || mdhd.size() < timescaleAt + 4 || be32(mdhd.data() + timescaleAt) == 0)
        return outcome("unverified", "Chapter media timescale is unsupported.");
    w.timescale = be32(mdhd.data() + timescaleAt);
    w.stbl = w.records.unique(*minf, "stbl");
    if (!w.stbl) return outcome("failed", "Chapter sample table is missing.");
    return std::nullopt;
}

// The sample tables: one text description, and the sample sizes in bounds.
Early readSampleTables(TrackWalk &w) {
    const Records &records = w.records;
    const Record &stbl = *w.stbl;
    // Composition offsets would move presentation times away from the sums of durations computed
    // here. Using children rather than unique refuses duplicated tables as well.
    if (!records.children(stbl, "ctts").empty())
        return outcome("unverified", "Chapter composition offsets need separate review.");
    const Record *stsdRecord = records.unique(stbl, "stsd");
    w.sttsRecord = records.unique(stbl, "stts");
    w.stscRecord = records.unique(stbl, "stsc");
    w.stszRecord = records.unique(stbl, "stsz");
    const Record *stcoRecord = records.unique(stbl, "stco");
    const Record *co64Record = records.unique(stbl, "co64");
    if (stcoRecord && co64Record)
        return outcome("unverified", "Both 32-bit and 64-bit chapter chunk tables are present.");
    w.chunkRecord = stcoRecord ? stcoRecord : co64Record;
    w.wide = !stcoRecord && co64Record;
    const Bytes stsd = payloadOf(w.file, stsdRecord);
    w.stts = payloadOf(w.file, w.sttsRecord);
    w.stsc = payloadOf(w.file, w.stscRecord);
    const Bytes stsz = payloadOf(w.file, w.stszRecord);
    w.chunkTable = payloadOf(w.file, w.chunkRecord);
    // Each minimum covers the fixed fields read below, for instance 8 + 12 bytes for stsc with one
    // group. Since a null record gives an empty payload, passing this also proves that all the
    // record pointers are set, which completeTable depends on.
    if (stsd.size() < 24 || w.stts.size() < 16 || w.stsc.size() < 20 || stsz.size() < 12 || w.chunkTable.size() < 12)
        return outcome("unverified", "Chapter sample table is incomplete or exceeds a payload bound.");
    for (const Bytes *table : std::initializer_list<const Bytes *>{&stsd, &w.stts, &w.stsc, &stsz, &w.chunkTable})
        if (be32(table->data()) != 0)
            return outcome("unverified", "Chapter sample table version or flags are unsupported.");
    // The first description starts at byte 8 with its size, then its format at 12 and its data
    // reference index at 22. The size must fit in what follows the 8-byte table head.
    const std::uint32_t descriptionSize = be32(stsd.data() + 8);
    if (be32(stsd.data() + 4) != 1 || descriptionSize < 16 || descriptionSize > stsd.size() - 8 ||
        std::memcmp(stsd.data() + 12, "text", 4) != 0 || be16(stsd.data() + 22) != 1)
        return outcome("unverified", "Only one self-contained QuickTime text sample description is supported.");
    // A nonzero size here applies to every sample. Zero means that one 4-byte size per sample
    // follows, so 3 samples need a payload of exactly 24 bytes.
    w.fixedSize = be32(stsz.data() + 4);
    w.n = be32(stsz.data() + 8);
    const std::uint32_t n = w.n;
    // The count is bounded before the vector is sized from it, and every later loop over samples
    // relies on this limit.
    if (n < 1 || n > kMaxChapterSamples) return outcome("unverified", "Chapter sample count is empty or exceeds 512.");
    if (w.fixedSize == 0 && stsz.size() != 12 + 4 * std::size_t{n})
        return outcome("failed", "Chapter sample sizes are truncated.");
    w.sizes.assign(n, w.fixedSize);
    if (w.fixedSize == 0)
        for (std::uint32_t i = 0; i < n; ++i) w.sizes[i] = be32(stsz.data() + 12 + 4 * std::size_t{i});
    // The lower bound lets readSampleText read its length field, and the upper bound limits the
    // buffer it allocates.
    for (const std::uint32_t size : w.sizes)
        if (size < kMinChapterSampleBytes || size > kMaxChapterSampleBytes)
            return outcome("unverified", "A chapter text sample is outside the 2–4,096 byte bound.");
    return std::nullopt;
}

// Sample timing: every sample's start tick from the time-to-sample runs.
Early readSampleTiming(TrackWalk &w) {
    const Bytes &stts = w.stts;
    const std::uint32_t n = w.n;
    const std::uint32_t timingEntries = be32(stts.data() + 4);
    if (timingEntries < 1 || timingEntries > kMaxChapterTableEntries || stts.size() != 8 + 8 * std::size_t{timingEntries})
        return outcome("failed", "Chapter time-to-sample table is invalid.");
    // Expands the runs into start ticks. With 3 samples, the runs (2, 1000) and (1, 500) give
    // starts 0, 1000 and 2000 and a total of 2500 ticks. Each count is compared with the samples
    // still missing, so starts never grows past n.
    for (std::uint32_t k = 0; k < timingEntries; ++k) {
        const std::uint32_t count = be32(stts.data() + 8 + 8 * std::size_t{k});
        const std::uint32_t delta = be32(stts.data() + 12 + 8 * std::size_t{k});
        if (count == 0 || delta == 0 || count > n - w.starts.size())
            return outcome("failed", "Chapter sample timing count or duration is invalid.");
        w.table.timing.push_back({count, delta});
        for (std::uint32_t s = 0; s < count; ++s) {
            w.starts.push_back(w.ticks);
            w.ticks += delta;
        }
    }
    if (w.starts.size() < n) return outcome("failed", "Chapter timing and sample counts disagree.");
    return std::nullopt;
}

// Chunk mapping: every sample's offset from the chunk offsets and the
// sample-to-chunk groups.
Early mapSampleChunks(TrackWalk &w) {
    const Bytes &stsc = w.stsc, &chunkTable = w.chunkTable;
    const std::uint32_t n = w.n;
    const std::uint32_t chunkCount = be32(chunkTable.data() + 4);
    const std::uint32_t groups = be32(stsc.data() + 4);
    const std::size_t offsetWidth = w.wide ? 8 : 4;
    if (chunkCount < 1 || chunkCount > kMaxChapterTableEntries || groups < 1 || groups > kMaxChapterTableEntries ||
        chunkTable.size() != 8 + offsetWidth * chunkCount || stsc.size() != 8 + 12 * std::size_t{groups})
        return outcome("unverified", "Chapter chunk table is unsupported or exceeds 512 entries.");
    // Field 0 is the group's first chunk, counted from 1, field 1 its samples per chunk and field
    // 2 its description index.
    auto group = [&](std::uint32_t g, int field) { return be32(stsc.data() + 8 + 12 * std::size_t{g} + 4 * std::size_t(field)); };
    if (group(0, 0) != 1) return outcome("failed", "Chapter sample-to-chunk mapping must begin at chunk one.");
    // First chunks must rise strictly and stay within the chunk count, so each group covers at
    // least one chunk and the loop below can move forward through them.
    for (std::uint32_t g = 1; g < groups; ++g)
        if (group(g, 0) <= group(g - 1, 0) || group(g, 0) > chunkCount)
            return outcome("failed", "Chapter sample-to-chunk groups are out of order.");
    // A sample whose offset would pass 2^64 cannot lie in any file; it keeps
    // the largest offset and is refused by the placement check below.
    std::uint32_t g = 0;
    // A group applies until the next one's first chunk. With 4 chunks, the groups (1, 2, 1) and
    // (3, 1, 1) put two samples in chunks 1 and 2 and one in chunks 3 and 4, six in all.
    for (std::uint32_t k = 1; k <= chunkCount; ++k) {
        while (g + 1 < groups && group(g + 1, 0) <= k) ++g;
        const std::uint32_t perChunk = group(g, 1);
        // The check against the remaining samples also keeps the index into w.sizes in range
        // below.
        if (perChunk == 0 || group(g, 2) != 1 || perChunk > n - w.offsets.size())
            return outcome("failed", "Chapter sample-to-chunk mapping is invalid.");
        const std::uint8_t *entry = chunkTable.data() + 8 + offsetWidth * (k - 1);
        const std::uint64_t chunkOffset = w.wide ? be64(entry) : be32(entry);
        w.table.chunks.push_back({k - 1, chunkOffset, static_cast<std::uint32_t>(w.offsets.size()), perChunk});
        std::uint64_t at = chunkOffset;
        bool wrapped = false;
        // Samples lie back to back within a chunk: from offset 1000, sizes 12 and 20 give offsets
        // 1000 and 1012. Once the sum would wrap, the rest of the chunk is marked unplaceable; the
        // next chunk starts afresh from its own offset.
        for (std::uint32_t s = 0; s < perChunk; ++s) {
            const std::uint32_t size = w.sizes[w.offsets.size()];
            w.offsets.push_back(wrapped ? UINT64_MAX : at);
            w.unplaceable.push_back(wrapped);
            wrapped = wrapped || at > UINT64_MAX - size;
            at += wrapped ? 0 : size;
        }
    }
    if (w.offsets.size() < n) return outcome("failed", "Chapter chunk mapping does not cover every sample.");
    return std::nullopt;
}

// Media data placement, compared without wrapping sums: no two samples
// overlap, and each lies inside the file and inside one top-level media atom.
Early placeSamples(TrackWalk &w) {
    const std::uint32_t n = w.n;
    const auto &offsets = w.offsets;
    const auto &sizes = w.sizes;
    // Two samples overlap when each starts before the other ends, so 10 bytes at 100 and 5 bytes
    // at 110 merely touch and pass. Unplaceable samples are left out because their offsets are
    // placeholders; the next loop refuses them. At 512 samples this makes 130,816 comparisons.
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = 0; j < i; ++j)
            if (!w.unplaceable[i] && !w.unplaceable[j] && belowEnd(offsets[i], offsets[j], sizes[j]) &&
                belowEnd(offsets[j], offsets[i], sizes[i]))
                return outcome("failed", "Chapter text samples overlap in media data.");
    const auto fileSize = static_cast<std::uint64_t>(w.file.size());
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t offset = offsets[i];
        const std::uint64_t size = sizes[i];
        bool inside = !w.unplaceable[i] && offset <= fileSize && size <= fileSize - offset;
        bool inMdat = false;
        for (const auto &r : w.records.all()) {
            if (r.type != "mdat" || r.parent != -1 || r.offset < 0 || r.size < 0) continue;
            const auto mdatStart = static_cast<std::uint64_t>(r.offset);
            const auto mdatSize = static_cast<std::uint64_t>(r.size);
            const std::uint64_t mdatEnd = mdatStart + mdatSize;
            // The sample must begin after the 8-byte atom header and end by the atom's end. For an
            // atom of 100 bytes at 1000, a 20-byte sample may start anywhere from 1008 to 1080.
            if (mdatSize >= size + 8 && offset >= mdatStart + 8 && offset <= mdatEnd && size <= mdatEnd - offset) {
                inMdat = true;
                break;
            }
        }
        if (!inside || !inMdat)
            return outcome("failed", "Chapter " + std::to_string(i + 1) + " sample points outside media data.");
        // The slot's index counts from 0 while messages count from 1. A start of 2500 ticks at a
        // timescale of 1000 becomes 2.5 seconds.
        w.table.sampleSlots.push_back({static_cast<int>(i), offset, sizes[i],
                                       static_cast<double>(w.starts[i]) / static_cast<double>(w.timescale)});
    }
    return std::nullopt;
}

// The table the later stages and the report read.
void completeTable(TrackWalk &w) {
    // Must run after all steps have passed, when the record pointers are known to be set, and
    // before readSampleTexts moves the table into the result.
    ChapterSampleTable &table = w.table;
    table.trackId = w.trackId;
    table.count = w.n;
    table.timescale = w.timescale;
    table.durationTicks = w.ticks;
    table.durationSeconds = static_cast<double>(w.ticks) / static_cast<double>(w.timescale);
    table.sttsOffset = w.sttsRecord->offset;
    table.sttsSize = w.sttsRecord->size;
    table.stscOffset = w.stscRecord->offset;
    table.stscSize = w.stscRecord->size;
    table.stszOffset = w.stszRecord->offset;
    table.stszSize = w.stszRecord->size;
    table.fixedSampleSize = w.fixedSize;
    table.chunkOffsetType = w.wide ? "co64" : "stco";
    table.chunkOffsetOffset = w.chunkRecord->offset;
    table.chunkOffsetSize = w.chunkRecord->size;
}

// Sample text: each sample read and graded; the first problem names the result.
ChapterTopology readSampleTexts(TrackWalk &w, const CancelFlag &cancel) {
    // A bad sample does not stop the loop, so every sample gets a row. "unverified" outranks
    // "failed" in the overall status, while the detail names the first problem: if chapter 2 fails
    // and chapter 5 is unverified, the status is "unverified" and the detail is about chapter 2.
    ChapterTopology result;
    bool anyUnverified = false, anyFailed = false;
    for (const auto &slot : w.table.sampleSlots) {
        // Cancelling discards the rows gathered so far and returns no sample table.
        if (isCancelled(cancel)) return outcome("unverified", "Cancelled chapter sample inspection.");
        const SampleText text = readSampleText(w.file, slot);
        ChapterSampleRow row{slot, text.status, {}, {}};
        if (text.status == "passed") {
            row.title = text.text;
        } else {
            row.detail = text.text;
            // Tested before the flags are updated below, so that only the first problem sets the
            // detail.
            if (!anyUnverified && !anyFailed)
                result.detail = "Chapter " + std::to_string(slot.index + 1) + " " + text.text;
            (text.status == "unverified" ? anyUnverified : anyFailed) = true;
        }
        result.samples.push_back(std::move(row));
    }
    result.status = anyUnverified ? "unverified" : anyFailed ? "failed" : "passed";
    if (result.status == "passed")
        result.detail = std::to_string(w.n) +
                        " referenced text samples resolved through sample timing, chunk mapping and media bytes.";
    // Moved only after the loop, which iterates over the slots inside this table. It is handed
    // over even when some samples did not pass.
    result.sampleTable = std::move(w.table);
    return result;
}

} // namespace

ChapterTopology verifyChapterTopology(const std::function<ByteSource *()> &open, const ChapterTopologyInput &input,
                                      const CancelFlag &cancel) {
    std::uint64_t trackId = 0;
    if (auto early = referencedTrack(input, trackId)) return std::move(*early);
    // The source is borrowed: it is used until this function returns and is not deleted here.
    ByteSource *source = open();
    if (!source) return outcome("unverified", "Chapter track source is unreadable.");
    const Records records(input.records);
    TrackWalk walk(*source, records, trackId);
    using Step = Early (*)(TrackWalk &);
    for (const Step step : std::initializer_list<Step>{resolveTrack, checkEditList, readMedia, readSampleTables,
                                                       readSampleTiming, mapSampleChunks, placeSamples})
        if (auto early = step(walk)) return std::move(*early);
    completeTable(walk);
    return readSampleTexts(walk, cancel);
}

} // namespace tonewright
