/*
 * Reads the fixed DSF header, checks it against the physical file length, and reports or replaces
 * the ID3v2 tag behind the sample data. Contradictions that make the layout unusable are errors,
 * while oddities that still allow a report become warnings, and a single warning makes the file
 * read only. An edit runs from parse to report, plan check, new tag in memory, tag write and
 * header write, then parses the file again to confirm the result. The parsed form carries the
 * offsets and sizes between these steps, so it describes the file only until the first write.
 */
#include "formats/dsf.h"

#include "core/bytes.h"
#include "core/span_writer.h"
#include "formats/dsd_tag.h"
#include "id3/lib.h"
#include "id3/rich.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace dsf {

namespace {

using bytes::append_le64;

// Does no bounds check: the caller must have four bytes at this position. The array parameter
// accepts only literals of four characters plus the terminator.
bool tag_at(const Bytes &b, std::size_t at, const char (&id)[5]) {
    return std::memcmp(b.data() + at, id, 4) == 0;
}

// The channel count that a channel type implies; 0 when it implies none.
std::uint64_t channels_of_type(std::uint64_t type) {
    // Types 4 and 5 both imply four channels, so the table cannot be replaced by arithmetic on the
    // type. Since parse_file requires at least one channel, the 0 for an unknown type never
    // matches and leads to a warning.
    static constexpr std::array<std::uint64_t, 8> kCounts{0, 1, 2, 3, 4, 4, 5, 6};
    return type < kCounts.size() ? kCounts[type] : 0;
}

constexpr dsd_tag::Sentences kSentences{"Unknown DSF value field", "Unknown/invalid DSF field edit"};

} // namespace

Result<Bytes> read_bytes_at(stream::CallerStream &s, std::uint64_t offset, std::uint64_t n) {
    return dsd_tag::read_bytes_at(s, offset, n);
}

Result<DsfForm> parse_file(stream::CallerStream &s) {
    auto len = stream::length(s);
    if (!len) return std::unexpected(stream::kFailedOrCancelled);
    const std::uint64_t length = *len;
    // The lower bound also keeps the subtraction of kDataChunkAt from the length further down from
    // wrapping.
    if (length < kHeaderBytes || length > kMaxFileBytes) return std::unexpected("DSF size exceeds bounds");

    auto head = read_bytes_at(s, 0, kHeaderBytes);
    if (!head) return std::unexpected(std::move(head.error()));
    const Bytes &h = *head;
    if (!tag_at(h, 0, "DSD ") || bytes::le64(h, 4) != 28 || !tag_at(h, 28, "fmt ") || bytes::le64(h, 32) != 52 ||
        !tag_at(h, 80, "data"))
        return std::unexpected("Invalid DSF chunk headers");

    const std::uint64_t declared_size = bytes::le64(h, 12);
    const std::uint64_t pointer = bytes::le64(h, 20);
    const std::uint64_t version = bytes::le32(h, 40);
    const std::uint64_t format_id = bytes::le32(h, 44);
    const std::uint64_t channel_type = bytes::le32(h, 48);
    const std::uint64_t channels = bytes::le32(h, 52);
    const std::uint64_t frequency = bytes::le32(h, 56);
    const std::uint64_t bits = bytes::le32(h, 60);
    const std::uint64_t samples = bytes::le64(h, 64);
    const std::uint64_t block_size = bytes::le32(h, 72);
    const std::uint64_t reserved = bytes::le32(h, 76);
    const std::uint64_t data_size = bytes::le64(h, 84);

    if (format_id != 0 || channels < 1 || channels > 6 || (bits != 1 && bits != 8) || block_size != kBlockBytes ||
        frequency < 1 || frequency > kMaxSamplingFrequency || samples == 0)
        return std::unexpected("Unsupported DSF audio description");
    // The data size includes the chunk's own 12-byte header. Bounding it by the file length here
    // means data_end below cannot overflow or pass the end of the file.
    if (data_size < 12 || data_size > length - kDataChunkAt) return std::unexpected("Invalid DSF Data extent");
    if (samples > kMaxSampleCount) return std::unexpected("DSF sample count overflow");
    // At most 2^49 blocks of 2^12 bytes for at most 6 channels: no overflow.
    const std::uint64_t blocks = samples / kSamplesPerBlock + (samples % kSamplesPerBlock != 0);
    // Each channel is padded to whole blocks. For example, 40000 samples in 2 channels need 2
    // blocks per channel, so 2 * 2 * 4096 = 16384 bytes, and the data size must be 16396.
    if (data_size - 12 != channels * blocks * kBlockBytes)
        return std::unexpected("DSF sample count and padded Data size disagree");

    const std::uint64_t data_end = kDataChunkAt + data_size;
    // A pointer of 0 means there is no tag. The test against the length must precede the
    // subtraction, which would wrap otherwise; the 10 bytes are the size of an ID3v2 header.
    if (pointer != 0 && (pointer < data_end || pointer > length || length - pointer < 10))
        return std::unexpected("Invalid DSF metadata pointer");

    DsfForm form;
    form.length = length;
    // Without a tag this is where a new one will be inserted.
    form.metadata_offset = pointer != 0 ? pointer : data_end;
    if (declared_size != length)
        form.warnings.emplace_back("Declared DSF size disagrees with physical file; metadata is read only");
    if (version != 1 || reserved != 0)
        form.warnings.emplace_back("Unknown DSF version/reserved data retained read only");
    if (channels_of_type(channel_type) != channels)
        form.warnings.emplace_back("Unknown/mismatched DSF channel type retained read only");
    // With the data ending at 16476, a pointer of 16480 leaves a 4-byte gap that no field accounts
    // for. The same holds for bytes after the data when the pointer is 0.
    if ((pointer != 0 && pointer != data_end) || (pointer == 0 && length != data_end))
        form.warnings.emplace_back("Unmodeled DSF bytes outside Data/ID3 retained read only");

    if (pointer != 0) {
        // Checked before the read because the region is loaded into memory whole.
        if (length - pointer > kMaxRegionBytes) return std::unexpected("DSF metadata exceeds 16 MiB");
        auto region = read_bytes_at(s, pointer, length - pointer);
        if (!region) return std::unexpected(std::move(region.error()));
        form.region = std::move(*region);
        if (form.region[0] != 'I' || form.region[1] != 'D' || form.region[2] != '3')
            return std::unexpected("DSF metadata pointer does not reference ID3");
        auto size = lib::parse_id3v2_header_strict(form.region);
        if (!size) return std::unexpected(std::move(size.error()));
        // If no size comes back, the tag size is 0 and the scan below meets the "ID3" bytes
        // themselves, which makes the file read only.
        form.tag_size = size->value_or(0);
        // Must come before the scan, whose start iterator would otherwise lie past the end of the
        // region. Zero bytes after the tag are accepted as padding, and an edit keeps them because
        // only tag_size bytes are replaced.
        if (form.region.size() < form.tag_size) return std::unexpected("Truncated DSF ID3");
        if (std::any_of(form.region.begin() + static_cast<std::ptrdiff_t>(form.tag_size), form.region.end(),
                        [](std::uint8_t b) { return b != 0; }))
            form.warnings.emplace_back("Additional/unmodeled DSF trailing metadata retained read only");
    }
    form.read_only = !form.warnings.empty();
    return form;
}

Result<json::Object> describe(const DsfForm &form) {
    auto tag = dsd_tag::report_tag(form.region);
    if (!tag) return std::unexpected(std::move(tag.error()));
    json::Object &report = tag->report;
    // A tag that only the legacy reader took cannot be rewritten, so it makes the report read only
    // even when the container has no warning.
    const bool read_only = tag->legacy || form.read_only;
    report.set("format", "Dsf");
    report.set("tagType", "Id3v2");
    report.set("sourceReadOnly", read_only);
    report.set("requiresConversion", false);
    report.set("artworkWritable", !read_only);
    report.erase("audioOffset");
    dsd_tag::add_warnings(report, form.warnings);
    if (tag->legacy)
        dsd_tag::add_warnings(report, {"Older/special DSF ID3 is read only; container conversion review remains pending"});
    if (read_only) dsd_tag::mark_read_only(report, true);
    // The name is a reference into the tag result, so without the move the return would copy the
    // report.
    return std::move(report);
}

Result<json::Object> inspect_or_edit(stream::CallerStream &s, const json::Value *edits) {
    auto form = parse_file(s);
    if (!form) return std::unexpected(std::move(form.error()));
    auto before = describe(*form);
    if (!before || !edits) return before;

    const json::Object *plan = edits->if_object();
    if (!plan) return std::unexpected("Edits must be an object");
    auto unchanged = dsd_tag::plan_is_unchanged(*plan, *before, kSentences);
    if (!unchanged) return std::unexpected(std::move(unchanged.error()));
    if (*unchanged) return before;
    // Asks the report and not form->read_only, because only the report also covers the legacy
    // case.
    const json::Value *read_only = before->find("sourceReadOnly");
    if (read_only && read_only->is_bool() && read_only->as_bool())
        return std::unexpected("DSF metadata is read only; unchanged copies preserve exact bytes");

    auto source = lib::parse_id3v2_tag(form->region);
    if (!source) return std::unexpected(std::move(source.error()));
    // The tag starts at or after the end of the sample data, so a new tag size moves no audio and
    // chapter byte offsets stay as they are.
    auto new_tag = rich::rewrite_tag(*source, *plan, rich::ChapterOffsets::Unmoved);
    if (!new_tag) return std::unexpected(std::move(new_tag.error()));
    auto reparsed = lib::parse_id3v2_tag(*new_tag);
    if (!reparsed) return std::unexpected(std::move(reparsed.error()));
    // A plan can differ from the report and still yield identical frames; the file is then left
    // untouched.
    if (dsd_tag::same_frames(*source, *reparsed)) return before;

    // Subtracting first cannot wrap, since the tag lies inside the file. A 20000-byte file whose
    // tag goes from 1000 to 1500 bytes becomes 20500.
    const std::uint64_t new_length = form->length - form->tag_size + new_tag->size();
    if (new_length > kMaxFileBytes) return std::unexpected("Edited DSF exceeds 4 GiB");

    if (auto r = span_writer::replace_span(s, form->metadata_offset, form->tag_size, *new_tag); !r)
        return std::unexpected(std::move(r.error()));
    // Total size and pointer are adjacent 8-byte fields at offset 12, so 16 bytes replace 16 and
    // nothing after them moves. The pointer is written each time because it was 0 if the file had
    // no tag.
    Bytes header_sizes;
    append_le64(header_sizes, new_length);
    append_le64(header_sizes, form->metadata_offset);
    if (auto r = span_writer::replace_span(s, 12, header_sizes.size(), header_sizes); !r)
        return std::unexpected(std::move(r.error()));

    auto after = parse_file(s);
    if (!after) return std::unexpected(std::move(after.error()));
    // The size test must precede std::equal, which takes no end for the region and would read past
    // a shorter one.
    const bool exact = after->metadata_offset == form->metadata_offset && after->length == new_length &&
                       after->region.size() >= new_tag->size() &&
                       std::equal(new_tag->begin(), new_tag->end(), after->region.begin());
    if (!exact) return std::unexpected("Exact DSF ID3/header readback failed");
    return describe(*after);
}

} // namespace dsf
