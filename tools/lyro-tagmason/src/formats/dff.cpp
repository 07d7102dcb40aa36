/*
 * Reads the metadata of DFF audio files, describes it as a report and applies edit plans to it in
 * the stream. parse_file walks the nested chunks into a DffForm, describe turns that form into the
 * report, and inspect_or_edit runs both before it changes anything. Structure that breaks the
 * basic layout is an error, while oddities that can still be read become warnings, and one such
 * warning makes the whole file read only. An edit is built as a list of spans against the old
 * offsets, so positions are relocated from that list before a byte is written. The spans are then
 * applied, the form size is set, and the stream is parsed again and compared with the report the
 * new tag should give.
 */
#include "formats/dff.h"

#include "core/bytes.h"
#include "core/span_writer.h"
#include "formats/dsd_tag.h"
#include "id3/chapters.h"
#include "id3/legacy.h"
#include "id3/lib.h"
#include "id3/rich.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace dff {

namespace {

// A failed seek keeps its error kind but gets the fixed message, while a failed read passes its
// own error on.
stream::StreamResult<void> read_into(stream::CallerStream &s, std::uint64_t offset, std::uint8_t *buffer,
                                     std::uint64_t n) {
    if (auto r = stream::seek_to(s, offset); !r)
        return std::unexpected(stream::StreamError{r.error().kind, stream::kFailedOrCancelled});
    return stream::read_exact(s, buffer, n);
}

// Same call shape as the overload above, so the chunk walks can go through a BlockReader while
// single reads use the caller's stream directly.
stream::StreamResult<void> read_into(stream::BlockReader &s, std::uint64_t offset, std::uint8_t *buffer,
                                     std::uint64_t n) {
    return s.read_at(offset, buffer, n);
}

// A chunk header that does not fit its extent.
std::unexpected<stream::StreamError> structural(const char *text) {
    // The InvalidData kind matters: parse_dst uses it to tell a header that does not fit from a
    // stream that failed to read.
    return std::unexpected(stream::StreamError{stream::StreamError::Kind::InvalidData, text});
}

// Both spellings count as an ID3 chunk, and build_id3_chunk writes the old chunk's own spelling
// back.
bool is_id3_id(std::string_view id) { return id == "ID3 " || id == "id3 "; }

// The pointers refer into the given list, so it must outlive them and must not grow or be moved
// meanwhile.
std::vector<const DffChunk *> with_id(const std::vector<DffChunk> &list, std::string_view id) {
    std::vector<const DffChunk *> out;
    for (const auto &c : list)
        if (c.id == id) out.push_back(&c);
    return out;
}

// Compares whole texts, so the same oddity found in several chunks is reported once.
void append_unique(std::vector<std::string> &warnings, std::string text) {
    if (std::find(warnings.begin(), warnings.end(), text) == warnings.end()) warnings.push_back(std::move(text));
}

} // namespace

// For warnings that a chunk walk can raise over and over. A text that meets a full list is
// dropped, which does not alter read_only, since parse_file asks only whether the list is
// non-empty.
void add_warning(std::vector<std::string> &warnings, std::string text) {
    if (warnings.size() < kMaxRepeatedWarnings) append_unique(warnings, std::move(text));
}

Result<Bytes> read_bytes_at(stream::CallerStream &s, std::uint64_t offset, std::uint64_t n) {
    return dsd_tag::read_bytes_at(s, offset, n);
}

// Reads one header at start and proves that the payload and its pad byte end no later than end.
// Callers can therefore add the chunk's extent to their position without leaving the parent chunk.
stream::StreamResult<DffChunk> read_chunk_header(stream::BlockReader &s, std::uint64_t start, std::uint64_t end,
                                                 std::vector<std::string> &warnings) {
    if (end < start || end - start < 12) return structural("DFF chunk extent exceeds bounds");
    std::array<std::uint8_t, 12> h{};
    if (auto r = read_into(s, start, h.data(), h.size()); !r) return std::unexpected(std::move(r.error()));
    // The first character may not be a space but the other three may, so ids such as "FS  " pass.
    const bool printable = h[0] >= 0x21 && h[0] <= 0x7E &&
                           std::all_of(h.begin() + 1, h.begin() + 4, [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; });
    // The size is compared with the room left before it is added to any offset, so a huge 64-bit
    // value cannot wrap around. An odd size also needs its pad byte inside the extent: with 17
    // bytes from start to end the room is 5, so size 4 fits but size 5 is refused.
    const std::uint64_t size = bytes::be64(h.data() + 4);
    const std::uint64_t room = end - start - 12;
    if (!printable || size > room || ((size & 1) && size == room))
        return structural("Invalid DFF chunk header/extent");
    // The pad byte is not part of the stored size. A nonzero one is only a warning, but that
    // warning makes the file read only, so an edit never has to decide what to do with it.
    if (size & 1) {
        std::uint8_t pad = 0;
        if (auto r = read_into(s, start + 12 + size, &pad, 1); !r) return std::unexpected(std::move(r.error()));
        if (pad != 0) add_warning(warnings, "Nonzero DFF alignment padding retained read only");
    }
    return DffChunk{start, size, std::string(reinterpret_cast<const char *>(h.data()), 4)};
}

// Lists sibling chunks from start until end is reached exactly. Each accepted chunk takes at least
// its 12 header bytes, so the walk advances even over empty payloads, and leftover bytes too short
// for a header are an error.
Result<std::vector<DffChunk>> walk_chunks(stream::BlockReader &s, std::uint64_t start, std::uint64_t end,
                                          std::vector<std::string> &warnings) {
    std::vector<DffChunk> list;
    std::uint64_t at = start;
    while (at < end) {
        // Bounds the memory a file made of tiny chunks can claim.
        if (list.size() == kMaxChunks) return std::unexpected("DFF chunk count exceeds bounds");
        auto chunk = read_chunk_header(s, at, end, warnings);
        if (!chunk) return std::unexpected(std::move(chunk.error().message));
        at += chunk->extent();
        list.push_back(std::move(*chunk));
    }
    return list;
}

// A missing chunk and a duplicate give the same error, so callers need not choose between several
// candidates.
Result<DffChunk> find_single_chunk(const std::vector<DffChunk> &list, std::string_view id) {
    auto found = with_id(list, id);
    if (found.size() != 1) return std::unexpected("DFF requires one " + std::string(id) + " chunk");
    return *found.front();
}

// The size is checked before the read, so a header cannot demand a buffer above the limit. Sound
// chunks do not come through here.
Result<Bytes> read_payload(stream::CallerStream &s, const DffChunk &chunk) {
    if (chunk.size > kMaxPayloadBytes) return std::unexpected("DFF metadata exceeds 16 MiB");
    return read_bytes_at(s, chunk.payload_offset(), chunk.size);
}

// Checks the local chunks of a DST sound chunk and returns the payload offset and size of each
// frame in stored order. parse_file compares these with the DSTI index, and an edit uses the
// offsets to write that index anew. A wrong frame count is an error, while irregular CRC chunks or
// unknown chunks only add warnings.
Result<std::vector<DstFrame>> parse_dst(stream::BlockReader &s, const DffChunk &sound,
                                        std::vector<std::string> &warnings) {
    const std::uint64_t start = sound.payload_offset();
    const std::uint64_t end = start + sound.size;
    constexpr const char *kNoFrameInformation = "DFF DST must start with one Frame Information chunk";
    auto first = read_chunk_header(s, start, end, warnings);
    if (!first) {
        // A header that does not fit is no frame information; a failing stream keeps its own message.
        const bool misfit = first.error().kind == stream::StreamError::Kind::InvalidData;
        return std::unexpected(misfit ? std::string(kNoFrameInformation) : std::move(first.error().message));
    }
    if (first->id != "FRTE" || first->size != 6) return std::unexpected(kNoFrameInformation);
    std::array<std::uint8_t, 6> info{};
    if (auto r = read_into(s, first->payload_offset(), info.data(), info.size()); !r)
        return std::unexpected(std::move(r.error().message));
    // The count is limited before it is used to reserve memory.
    const std::uint64_t frame_count = bytes::be32(info.data());
    const std::uint64_t rate = bytes::be16(info.data() + 4);
    if (frame_count < 1 || frame_count > kMaxDstFrames || rate != kDstFrameRate)
        return std::unexpected("Unsupported DFF DST frame count/rate");

    std::vector<DstFrame> frames;
    frames.reserve(static_cast<std::size_t>(frame_count));
    std::size_t local = 0;
    std::uint64_t crcs = 0;
    std::string previous = "FRTE";
    // Skips the FRTE chunk just read, 12 header bytes and 6 payload bytes; the size is even, so
    // there is no pad byte.
    std::uint64_t at = start + 18;
    while (at < end) {
        if (local == kMaxDstLocalChunks) return std::unexpected("DFF DST chunk count exceeds bounds");
        auto chunk = read_chunk_header(s, at, end, warnings);
        if (!chunk) return std::unexpected(std::move(chunk.error().message));
        ++local;
        if (chunk->id == "FRTE") return std::unexpected("Duplicate DFF DST Frame Information");
        if (chunk->id == "DSTF") {
            // The upper size limit matches the index, whose entries hold the frame size in 32
            // bits. Testing the count here also stops surplus frames at once rather than after the
            // walk.
            if (chunk->size < 1 || chunk->size > 0xFFFFFFFFULL || frames.size() >= frame_count)
                return std::unexpected("DFF DST frame count/size exceeds bounds");
            frames.push_back({chunk->payload_offset(), chunk->size});
        } else if (chunk->id == "DSTC") {
            // A CRC chunk belongs directly after its frame, which is why the id of the previous
            // chunk is tracked.
            if (chunk->size != 4 || previous != "DSTF")
                add_warning(warnings, "Unmodeled DFF DST CRC ordering/size retained read only");
            ++crcs;
        } else {
            add_warning(warnings, "Unknown DFF DST local chunk retained read only");
        }
        at += chunk->extent();
        previous = std::move(chunk->id);
    }
    if (frames.size() != frame_count) return std::unexpected("DFF DST frame count mismatch");
    // CRC chunks are optional, but once one appears there must be as many as frames and the last
    // chunk must be one. With two frames, DSTF DSTC DSTF DSTC passes, while DSTF DSTC DSTF has one
    // CRC for two frames and gets the warning.
    if (crcs > 0 && (previous != "DSTC" || crcs != frame_count))
        add_warning(warnings, "Incomplete DFF DST CRC sequence retained read only");
    return frames;
}

// The payload is a 32-bit big-endian length followed by exactly that many printable ASCII bytes:
// 00 00 00 02 'H' 'i' gives "Hi". The caller turns a failure into a warning, so unusual text makes
// the file read only instead of unreadable.
Result<std::string> decode_native_text(const Bytes &payload) {
    if (payload.size() < 4) return std::unexpected("Truncated DFF native text");
    const std::uint64_t count = bytes::be32(payload.data());
    if (payload.size() != 4 + count || count > kMaxNativeTextBytes ||
        !std::all_of(payload.begin() + 4, payload.end(), [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; }))
        return std::unexpected("Nonstandard DFF native ASCII text retained read only");
    return std::string(payload.begin() + 4, payload.end());
}

// Builds the form from the root chunks inward: version, sound properties, audio data, index,
// native text and last the ID3 tag. Errors end the parse. Every entry in the warnings list counts
// towards read_only, so a new warning added here also blocks edits of the files it matches.
Result<DffForm> parse_file(stream::CallerStream &s) {
    auto len = stream::length(s);
    if (!len) return std::unexpected(stream::kFailedOrCancelled);
    const std::uint64_t length = *len;
    if (length < 16 || length > kMaxFileBytes) return std::unexpected("DFF file size exceeds bounds");
    std::array<std::uint8_t, 16> head{};
    if (auto r = read_into(s, 0, head.data(), head.size()); !r) return std::unexpected(std::move(r.error().message));
    if (std::memcmp(head.data(), "FRM8", 4) != 0 || std::memcmp(head.data() + 12, "DSD ", 4) != 0)
        return std::unexpected("Invalid DFF Form");

    DffForm form;
    form.length = length;
    auto &warnings = form.warnings;
    // The stored size leaves out the 12 bytes of id and size, so a 1000-byte file should hold 988.
    // The first comparison keeps the addition from wrapping for sizes near the 64-bit limit.
    const std::uint64_t form_size = bytes::be64(head.data() + 4);
    if (form_size > length || form_size + 12 != length)
        warnings.emplace_back("DFF Form/physical size mismatch retained read only");

    // One reader serves all the header walks, nested ones included; payloads are read from the
    // stream itself.
    stream::BlockReader headers(s, length);
    auto root = walk_chunks(headers, 16, length, warnings);
    if (!root) return std::unexpected(std::move(root.error()));
    form.root = std::move(*root);

    auto fver = find_single_chunk(form.root, "FVER");
    if (!fver) return std::unexpected(std::move(fver.error()));
    if (form.root.front().id != "FVER") warnings.emplace_back("Nonstandard DFF version placement retained read only");
    auto version = read_payload(s, *fver);
    if (!version) return std::unexpected(std::move(version.error()));
    if (version->size() != 4) return std::unexpected("Invalid DFF format version");
    const Bytes &v = *version;
    if (v[0] != 1 || v[1] > 5 || v[2] != 0 || v[3] != 0) warnings.emplace_back("Unknown DFF version retained read only");

    auto prop = find_single_chunk(form.root, "PROP");
    if (!prop) return std::unexpected(std::move(prop.error()));
    form.prop = *prop;
    // The payload begins with a 4-byte type, so a smaller one would put the start of the walk
    // below past the end of the chunk.
    if (prop->size < 4) return std::unexpected("Invalid DFF Sound Property");
    std::array<std::uint8_t, 4> snd{};
    if (auto r = read_into(s, prop->payload_offset(), snd.data(), 4); !r)
        return std::unexpected(std::move(r.error().message));
    if (std::memcmp(snd.data(), "SND ", 4) != 0) return std::unexpected("Invalid DFF Sound Property");
    // The property chunks start 16 bytes after the PROP header begins: 12 for the header and 4 for
    // the "SND " type.
    auto props = walk_chunks(headers, prop->offset + 16, prop->payload_offset() + prop->size, warnings);
    if (!props) return std::unexpected(std::move(props.error()));

    std::array<Bytes, 3> description;
    const std::array<std::string_view, 3> description_ids{"FS  ", "CHNL", "CMPR"};
    // The results keep the order of description_ids, which the references below rely on. Each of
    // the three chunks must occur exactly once.
    for (std::size_t i = 0; i < description_ids.size(); ++i) {
        auto chunk = find_single_chunk(*props, description_ids[i]);
        if (!chunk) return std::unexpected(std::move(chunk.error()));
        auto payload = read_payload(s, *chunk);
        if (!payload) return std::unexpected(std::move(payload.error()));
        description[i] = std::move(*payload);
    }
    const Bytes &fs = description[0], &chnl = description[1], &cmpr = description[2];
    if (fs.size() != 4 || chnl.size() < 2 || cmpr.size() < 5) return std::unexpected("Truncated DFF audio description");
    const std::uint64_t rate = bytes::be32(fs.data());
    const std::uint64_t channels = bytes::be16(chnl.data());
    // The payload sizes must match their own counts exactly. CHNL is a 2-byte count plus 4 bytes
    // per channel, so stereo takes 10 bytes. CMPR is a 4-byte id, a length byte and that many
    // bytes, so a length of 14 makes 19.
    if (rate < 1 || rate > kMaxSampleRate || channels < 1 || channels > kMaxChannels ||
        chnl.size() != 2 + 4 * channels || cmpr.size() != 5 + std::uint64_t{cmpr[4]})
        return std::unexpected("Invalid DFF audio description");
    const std::string compression(reinterpret_cast<const char *>(cmpr.data()), 4);

    std::vector<const DffChunk *> sound;
    for (const auto &c : form.root)
        if (c.id == "DSD " || c.id == "DST ") sound.push_back(&c);
    // Exactly one sound chunk of either kind may exist, and its id must equal the compression id
    // from CMPR. That id alone then decides how the sound is checked below.
    if (sound.size() != 1 || sound.front()->id != compression || sound.front()->size == 0)
        return std::unexpected("DFF sound/compression identity mismatch");
    form.sound = *sound.front();
    if (form.prop.offset >= form.sound.offset)
        warnings.emplace_back("Nonstandard DFF property placement retained read only");
    if (form.sound.id == "DSD ") {
        // The channels share the sound data equally, so its byte count must divide by their
        // number, which was checked above to be at least 1.
        if (form.sound.size % channels != 0) return std::unexpected("DFF interleaved DSD length mismatch");
    } else {
        auto frames = parse_dst(headers, form.sound, warnings);
        if (!frames) return std::unexpected(std::move(frames.error()));
        form.frames = std::move(*frames);
    }

    if (auto dstis = with_id(form.root, "DSTI"); !dstis.empty()) {
        if (dstis.size() > 1) warnings.emplace_back("Duplicate DFF DST indexes retained read only");
        // With duplicates the first index is kept for the report; the warning has already ruled
        // out an edit.
        form.dsti = *dstis.front();
        auto index = read_payload(s, *form.dsti);
        if (!index) return std::unexpected(std::move(index.error()));
        // An index entry is 12 bytes, a 64-bit frame offset and a 32-bit size, so three frames
        // need 36 bytes. Uncompressed sound has no frames, so an index beside it always takes the
        // warning branch.
        if (!form.frames.empty() && index->size() == 12 * form.frames.size()) {
            for (std::size_t i = 0; i < form.frames.size(); ++i) {
                const std::uint8_t *entry = index->data() + 12 * i;
                if (bytes::be64(entry) != form.frames[i].offset || bytes::be32(entry + 8) != form.frames[i].size) {
                    warnings.emplace_back("DFF DST index/frame offsets mismatch retained read only");
                    // One mismatch is enough to make the file read only, so the remaining entries
                    // are not compared.
                    break;
                }
            }
        } else {
            warnings.emplace_back("Unmodeled DFF DST index retained read only");
        }
    }

    if (auto diins = with_id(form.root, "DIIN"); !diins.empty()) {
        if (diins.size() > 1) warnings.emplace_back("Duplicate DFF native containers retained read only");
        form.diin = *diins.front();
        auto subs = walk_chunks(headers, form.diin->payload_offset(), form.diin->payload_offset() + form.diin->size, warnings);
        if (!subs) return std::unexpected(std::move(subs.error()));
        // Title comes before artist whatever their order in the file, so form.native always lists
        // them that way. A duplicate or undecodable text is left out of the form, but its warning
        // keeps the file from being edited.
        for (auto [id, key] : {std::pair<std::string_view, std::string_view>{"DITI", "title"}, {"DIAR", "artist"}}) {
            auto found = with_id(*subs, id);
            if (found.empty()) continue;
            if (found.size() > 1) {
                warnings.push_back("Duplicate native " + std::string(key) + " retained read only");
                continue;
            }
            auto payload = read_payload(s, *found.front());
            if (!payload) return std::unexpected(std::move(payload.error()));
            auto text = decode_native_text(*payload);
            if (!text) {
                append_unique(warnings, std::move(text.error()));
                continue;
            }
            form.native.append(std::string(key), std::move(*text));
        }
    }

    std::vector<std::pair<const DffChunk *, bool>> id3s;
    // Root chunks are collected before property chunks, so a root tag is taken as primary even
    // when the one inside PROP comes first in the file. Several tags make the file read only.
    for (const auto &c : form.root)
        if (is_id3_id(c.id)) id3s.emplace_back(&c, false);
    for (const auto &c : *props)
        if (is_id3_id(c.id)) id3s.emplace_back(&c, true);
    if (!id3s.empty()) {
        if (id3s.size() > 1) warnings.emplace_back("Multiple DFF ID3 tags require explicit source resolution; retained read only");
        form.id3 = *id3s.front().first;
        form.id3_in_prop = id3s.front().second;
        auto payload = read_payload(s, *form.id3);
        if (!payload) return std::unexpected(std::move(payload.error()));
        form.id3_payload = std::move(*payload);
        const Bytes &p = form.id3_payload;
        if (p.size() < 3 || p[0] != 'I' || p[1] != 'D' || p[2] != '3')
            return std::unexpected("DFF ID3 chunk lacks an ID3 header");
        auto size = lib::parse_id3v2_header_strict(p);
        if (!size) return std::unexpected(std::move(size.error()));
        // If the header yields no size, the tag counts as 0 bytes long. The check below then sees
        // the leading 'I' as a nonzero trailing byte and makes the file read only.
        const std::uint64_t tag_size = size->value_or(0);
        if (p.size() < tag_size) return std::unexpected("Truncated DFF ID3");
        if (std::any_of(p.begin() + static_cast<std::ptrdiff_t>(tag_size), p.end(), [](std::uint8_t b) { return b != 0; }))
            warnings.emplace_back("Unmodeled DFF ID3 trailing bytes retained read only");
    }
    form.read_only = !warnings.empty();
    return form;
}

// Starts from the report of the ID3 payload and lays the native text, the warnings and the raw
// chunk list over it. inspect_or_edit uses the result both as the state before an edit and as the
// readback after it, so the groups compared there depend on what is set here.
Result<json::Object> describe(const DffForm &form) {
    auto tag = dsd_tag::report_tag(form.id3_payload);
    if (!tag) return std::unexpected(std::move(tag.error()));
    json::Object &report = tag->report;
    const bool has_id3 = form.id3.has_value();
    // An older tag revision blocks editing even when the container itself raised no warning.
    const bool read_only = form.read_only || tag->legacy;

    // Without an ID3 chunk the native title and artist stand in as the main fields. An empty text
    // gives an empty "multiple" array, not an array holding one empty string.
    if (!has_id3) {
        json::Value *fields = report.find("fields");
        json::Value *multiple = report.find("multiple");
        if (!fields || !fields->is_object()) fields = &report.set("fields", json::Object{});
        if (!multiple || !multiple->is_object()) multiple = &report.set("multiple", json::Object{});
        for (const auto &[key, text] : form.native) {
            fields->as_object().set(key, text);
            multiple->as_object().set(key, text.as_string().empty() ? json::Array{} : json::Array{text});
        }
    }
    report.set("format", "Dff");
    report.set("tagType", has_id3 ? "Id3v2" : "DffNative");
    report.set("requiresConversion", false);
    report.set("sourceReadOnly", read_only);
    json::Object native;
    native.append("fields", form.native);
    native.append("present", !form.native.empty());
    native.append("hasId3", has_id3);
    native.append("id3Location", form.id3_in_prop ? "PROP" : "root");
    native.append("policies", json::Array{"sync", "preserve", "remove"});
    report.set("nativeDff", std::move(native));
    report.erase("audioOffset");

    // Warnings from here on go into a copy. They inform the reader but do not make the file read
    // only, unlike those gathered by parse_file.
    std::vector<std::string> warnings = form.warnings;
    if (tag->legacy)
        warnings.emplace_back("Older/special DFF ID3 retained read only; container conversion review remains pending");
    if (!with_id(form.root, "COMT").empty())
        warnings.emplace_back("Native dated/scoped DFF comments remain preserved; comment editing targets ID3");
    const json::Value *fields = report.find("fields");
    // Only texts present in DIIN are compared, so a title found in ID3 alone gives no warning.
    // Without ID3 the fields were filled from the same texts and match.
    for (const auto &[key, text] : form.native) {
        const json::Value *shown = fields ? fields->get(key) : nullptr;
        if (!shown || *shown != text)
            warnings.push_back("Native DFF " + key + " differs from primary ID3; retained for explicit review");
    }
    dsd_tag::add_warnings(report, warnings);

    json::Value *raw = report.find("raw");
    if (!raw || !raw->is_array()) raw = &report.set("raw", json::Array{});
    json::Array &entries = raw->as_array();
    // The native texts come first, so when the limit cuts the list, chunk entries are lost before
    // them.
    for (const auto &[key, text] : form.native) {
        if (entries.size() >= kMaxRawEntries) break;
        json::Object entry;
        entry.append("key", "DIIN/" + key);
        entry.append("values", json::Array{text});
        entry.append("readOnly", read_only);
        entries.emplace_back(std::move(entry));
    }
    for (const auto &chunk : form.root) {
        if (entries.size() >= kMaxRawEntries) break;
        if (is_id3_id(chunk.id)) continue;
        json::Object entry;
        entry.append("key", chunk.id);
        entry.append("bytes", chunk.size);
        entry.append("readOnly", true);
        entries.emplace_back(std::move(entry));
    }
    report.set("artworkWritable", !read_only);
    if (read_only) dsd_tag::mark_read_only(report, false);
    // report refers into tag, so the explicit move is what avoids copying the whole object.
    return std::move(report);
}

// ---- Editing -------------------------------------------------------------------------

namespace {

constexpr dsd_tag::Sentences kSentences{"Unknown DFF value field", "Unknown/invalid DFF field"};
constexpr std::string_view kNativeNeedsAscii =
    "DFF native title/artist needs one ASCII value; explicitly preserve or remove native text before using "
    "Unicode/lists";
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kNativeKeys{{{"title", "DITI"},
                                                                                   {"artist", "DIAR"}}};

// A lasting null object that the lookups below can return by reference, so an absent member
// compares like a JSON null and needs no separate test.
const json::Value kNull;

const json::Value &member(const json::Object &report, std::string_view group, std::string_view key) {
    const json::Value *g = report.find(group);
    const json::Value *v = g ? g->get(key) : nullptr;
    return v ? *v : kNull;
}

const json::Value &top(const json::Object &report, std::string_view key) {
    const json::Value *v = report.find(key);
    return v ? *v : kNull;
}

// Absent text and empty text look the same to callers, which fits append_native_text, where empty
// text writes no chunk.
std::string native_text(const DffForm &form, std::string_view key) {
    const json::Value *v = form.native.find(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

std::size_t value_count(const json::Object &report, std::string_view key) {
    const json::Value &v = member(report, "multiple", key);
    return v.is_array() ? v.as_array().size() : 0;
}

// Bytes from 0x80 up fail whether char is signed or not: they are either negative or above 0x7E.
// Empty text passes, so a field can be cleared.
bool printable_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// An absent member or one of another type counts as empty.
bool is_empty_array(const json::Object &report, std::string_view key) {
    const json::Value &v = top(report, key);
    return !v.is_array() || v.as_array().empty();
}

// Takes the "__dff" member out of the plan so the generic tag code sees only ordinary fields.
// explicit_action records that the member was there, because a requested "sync" does more than the
// default one: it also repairs native text that already differs.
Result<NativeAction> take_policy(json::Object &plan, bool &explicit_action) {
    const json::Value *policy = plan.find("__dff");
    explicit_action = policy != nullptr;
    if (!policy) return NativeAction::Sync;
    // This must be a copy, since the erase below destroys the value that policy points to.
    const json::Value value = *policy;
    plan.erase("__dff");
    const json::Object *o = value.if_object();
    if (!o) return std::unexpected("DFF policy must be an object");
    if (o->size() != 1 || !o->contains("native")) return std::unexpected("Unknown DFF policy key");
    const auto action = o->find("native")->if_string();
    if (!action) return std::unexpected("DFF policy needs a native action");
    if (*action == "sync") return NativeAction::Sync;
    if (*action == "preserve") return NativeAction::Preserve;
    if (*action == "remove") return NativeAction::Remove;
    return std::unexpected("Unknown DFF native policy");
}

// A file without ID3 chunk starts its tag from the native text, so a new tag
// keeps the title and artist that DIIN held.
Result<lib::Id3Tag> seeded_tag(const DffForm &form, lib::Id3Tag tag) {
    // Builds a small tag in memory from the native text and parses it like a stored one. With an
    // ID3 chunk present the native text is not used, so it cannot override the tag.
    if (form.id3 || form.native.empty()) return tag;
    Bytes frames;
    for (auto [key, id] : {std::pair<std::string_view, std::string_view>{"title", "TIT2"}, {"artist", "TPE1"}}) {
        const std::string text = native_text(form, key);
        if (text.empty()) continue;
        frames.insert(frames.end(), id.begin(), id.end());
        // The frame size counts the encoding byte as well as the text. For "Hi" it is 3, and the
        // whole frame takes 13 bytes: id 4, size 4, flags 2, encoding 1, text 2.
        const auto size = lib::encode_syncsafe(static_cast<std::uint32_t>(text.size() + 1));
        frames.insert(frames.end(), size.begin(), size.end());
        frames.insert(frames.end(), {0, 0, lib::kUtf8});
        frames.insert(frames.end(), text.begin(), text.end());
    }
    if (frames.empty()) return tag;
    // The major version is 4, matching the syncsafe frame sizes and the UTF-8 encoding byte used
    // above.
    Bytes whole{'I', 'D', '3', 4, 0, 0};
    const auto size = lib::encode_syncsafe(static_cast<std::uint32_t>(frames.size()));
    whole.insert(whole.end(), size.begin(), size.end());
    whole.insert(whole.end(), frames.begin(), frames.end());
    auto seeded = lib::parse_id3v2_tag(whole);
    if (!seeded) return std::unexpected(std::move(seeded.error()));
    seeded->size.reset(); // still no tag in the file
    return seeded;
}

// Gives the report that the readback is compared with, taken from the tag bytes as they will be
// written.
Result<json::Object> report_of(const Bytes &tag_bytes) {
    auto tag = lib::parse_id3v2_tag(tag_bytes);
    if (!tag) return std::unexpected(std::move(tag.error()));
    return rich::inspect_tag(*tag);
}

// Replaces the span already queued at the same offset. The ID3 chunk can be built twice, the
// second time with moved chapter offsets, and both versions target the same old range, so only the
// later one may be applied.
void queue(std::vector<DffSpan> &spans, DffSpan span) {
    auto same = std::find_if(spans.begin(), spans.end(), [&](const DffSpan &s) { return s.offset == span.offset; });
    if (same != spans.end()) *same = std::move(span);
    else spans.push_back(std::move(span));
}

} // namespace

// The stored size leaves out the pad byte: a 5-byte payload gives 18 bytes, 12 of header, 5 of
// payload and 1 of padding, with 5 in the size field. The id must be four characters, as its
// length is not checked.
Bytes write_chunk(std::string_view id, const Bytes &payload) {
    Bytes out;
    out.reserve(12 + payload.size() + 1);
    out.insert(out.end(), id.begin(), id.end());
    bytes::append_be64(out, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() & 1) out.push_back(0);
    return out;
}

// Writes the layout that decode_native_text reads. Empty text adds nothing, so clearing a title
// removes its sub-chunk.
void append_native_text(Bytes &buffer, std::string_view id, std::string_view text) {
    if (text.empty()) return;
    Bytes payload;
    payload.reserve(4 + text.size());
    bytes::append_be32(payload, text.size());
    payload.insert(payload.end(), text.begin(), text.end());
    const Bytes chunk = write_chunk(id, payload);
    buffer.insert(buffer.end(), chunk.begin(), chunk.end());
}

// Maps a position in the old file to its place after all spans are applied; the spans must still
// carry old offsets.
Result<std::uint64_t> relocate_offset(const std::vector<DffSpan> &spans, std::uint64_t position) {
    // Signed arithmetic over 64 bits: every term is bounded by the 4 GiB stream and 16 MiB spans.
    std::int64_t moved = static_cast<std::int64_t>(position);
    // Only spans that end at or before the position shift it. If 20 bytes at offset 100 become 30,
    // position 120 moves to 130 and position 119 stays. An insertion at the end of the file has
    // old length 0, so it does count for the file length itself.
    for (const auto &s : spans)
        if (s.offset + s.old_length <= position)
            moved += static_cast<std::int64_t>(s.bytes.size()) - static_cast<std::int64_t>(s.old_length);
    if (moved < 0 || static_cast<std::uint64_t>(moved) > kMaxFileBytes)
        return std::unexpected("DFF relocated offset exceeds bounds");
    return static_cast<std::uint64_t>(moved);
}

// Returns the span that replaces the whole DIIN chunk, or nothing when it can stay as it is. A
// file without DIIN never gets one here; its text then has to live in the ID3 tag.
Result<std::optional<DffSpan>> edit_native_text(stream::CallerStream &s, const DffForm &form,
                                                const json::Object &before, const json::Object &after,
                                                NativeAction action, bool explicit_action) {
    if (!form.diin || action == NativeAction::Preserve) return std::nullopt;
    if (action == NativeAction::Remove && form.native.empty()) return std::nullopt;

    json::Object new_values;
    if (action == NativeAction::Sync) {
        for (auto [key, id] : kNativeKeys) {
            // By default only a key that this edit changed is carried over, so an older difference
            // in the other key survives. An explicit sync looks at both keys.
            if (!explicit_action && member(before, "fields", key) == member(after, "fields", key) &&
                member(before, "multiple", key) == member(after, "multiple", key))
                continue;
            const json::Value &value = member(after, "fields", key);
            const std::string text = value.is_string() ? std::string(value.as_string()) : std::string();
            // The native chunk holds one ASCII string. Anything else refuses the whole edit, so
            // that text is not shortened or altered silently.
            if (value_count(after, key) > 1 || !printable_ascii(text)) return std::unexpected(std::string(kNativeNeedsAscii));
            if (text == native_text(form, key)) continue;
            new_values.append(std::string(key), text);
        }
        if (new_values.empty()) return std::nullopt;
    }

    auto payload = read_payload(s, *form.diin);
    if (!payload) return std::unexpected(std::move(payload.error()));
    const Bytes &old = *payload;
    Bytes rebuilt;
    rebuilt.reserve(old.size());
    // parse_file has walked these sub-chunks already; the bounds checks only guard the copy.
    for (std::size_t at = 0; at + 12 <= old.size();) {
        const std::string id(reinterpret_cast<const char *>(old.data() + at), 4);
        const std::uint64_t size = bytes::be64(old.data() + at + 4);
        const std::uint64_t extent = 12 + size + (size & 1);
        if (extent > old.size() - at) return std::unexpected("Invalid DFF chunk header/extent");
        // Remove drops the title and artist sub-chunks, a changed text is written in the old one's
        // place, and all other sub-chunks are copied byte for byte with their padding.
        const auto name = std::find_if(kNativeKeys.begin(), kNativeKeys.end(), [&](const auto &k) { return k.second == id; });
        if (name != kNativeKeys.end() && action == NativeAction::Remove) {
        } else if (name != kNativeKeys.end() && new_values.contains(name->first)) {
            append_native_text(rebuilt, id, new_values.find(name->first)->as_string());
            // What is still in new_values after the loop had no sub-chunk to replace.
            new_values.erase(name->first);
        } else {
            rebuilt.insert(rebuilt.end(), old.begin() + static_cast<std::ptrdiff_t>(at),
                           old.begin() + static_cast<std::ptrdiff_t>(at + extent));
        }
        at += static_cast<std::size_t>(extent);
    }
    // Appends the texts that had no sub-chunk yet, title before artist.
    for (auto [key, id] : kNativeKeys)
        if (const json::Value *v = new_values.find(key)) append_native_text(rebuilt, id, v->as_string());
    if (rebuilt == old) return std::nullopt;
    // If no sub-chunk remains, the span carries no bytes and the DIIN chunk disappears, header
    // included.
    return DffSpan{form.diin->offset, form.diin->extent(), rebuilt.empty() ? Bytes{} : write_chunk(form.diin->id, rebuilt)};
}

// Returns the span that puts the tag into the file at the place the old one had. Without an old
// tag, that is a root chunk inserted at the end of the file, replacing nothing.
Result<DffSpan> build_id3_chunk(stream::CallerStream &s, const DffForm &form, const Bytes &tag) {
    Bytes payload = tag;
    if (!form.id3) return DffSpan{form.length, 0, write_chunk("ID3 ", payload)};

    // Zero bytes after the old tag keep their length after the new one.
    auto old_size = lib::parse_id3v2_header_strict(form.id3_payload);
    if (!old_size) return std::unexpected(std::move(old_size.error()));
    // The minimum keeps the start of the copied tail inside the payload.
    const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(old_size->value_or(0), form.id3_payload.size()));
    payload.insert(payload.end(), form.id3_payload.begin() + static_cast<std::ptrdiff_t>(tail), form.id3_payload.end());
    Bytes chunk = write_chunk(form.id3->id, payload);
    if (!form.id3_in_prop) return DffSpan{form.id3->offset, form.id3->extent(), std::move(chunk)};

    // A tag inside PROP changes the size of PROP too, so the whole property chunk is rebuilt and
    // replaced as one span.
    auto prop = read_payload(s, form.prop);
    if (!prop) return std::unexpected(std::move(prop.error()));
    // Turns the file offset of the ID3 header into an index into the PROP payload. With the
    // payload at 52 and the ID3 chunk at 92, the first 40 bytes are copied, then the new chunk,
    // then whatever followed the old extent.
    const std::uint64_t at = form.id3->offset - form.prop.payload_offset();
    Bytes rebuilt(prop->begin(), prop->begin() + static_cast<std::ptrdiff_t>(at));
    rebuilt.insert(rebuilt.end(), chunk.begin(), chunk.end());
    rebuilt.insert(rebuilt.end(), prop->begin() + static_cast<std::ptrdiff_t>(at + form.id3->extent()), prop->end());
    return DffSpan{form.prop.offset, form.prop.extent(), write_chunk(form.prop.id, rebuilt)};
}

// Plans the whole edit from the old state, writes it, then proves the result by parsing the stream
// again. Null edits, and plans that change nothing, return the first report without a write.
Result<json::Object> inspect_or_edit(stream::CallerStream &s, const json::Value *edits) {
    auto form = parse_file(s);
    if (!form) return std::unexpected(std::move(form.error()));
    auto before = describe(*form);
    if (!before || !edits) return before;

    if (!edits->is_object()) return std::unexpected("Edits must be an object");
    json::Object plan = edits->as_object();
    bool explicit_action = false;
    auto action = take_policy(plan, explicit_action);
    if (!action) return std::unexpected(std::move(action.error()));

    // An explicit sync can need work even when the plan changes no field, namely when the native
    // text already differs from the main fields or a field has several values.
    bool sync_needed = false;
    if (explicit_action && *action == NativeAction::Sync && form->diin) {
        for (auto [key, id] : kNativeKeys)
            if (member(*before, "fields", key) != json::Value(native_text(*form, key)) || value_count(*before, key) > 1)
                sync_needed = true;
    }
    auto unchanged = dsd_tag::plan_is_unchanged(plan, *before, kSentences);
    if (!unchanged) return std::unexpected(std::move(unchanged.error()));
    const bool native_present = !form->native.empty();
    // This comes before the read-only test, so a plan without changes succeeds on a read-only file
    // too.
    if (!sync_needed && *unchanged && !(*action == NativeAction::Remove && native_present)) return before;
    if (const json::Value &ro = top(*before, "sourceReadOnly"); ro.is_bool() && ro.as_bool())
        return std::unexpected("DFF metadata is read only; unchanged copies preserve exact bytes");

    auto parsed = lib::parse_id3v2_tag(form->id3_payload);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    auto source = seeded_tag(*form, std::move(*parsed));
    if (!source) return std::unexpected(std::move(source.error()));
    // Chapter offsets are written unmoved for now, because the shift of the sound data is known
    // only once the spans exist.
    auto new_tag = rich::rewrite_tag(*source, plan, rich::ChapterOffsets::Unmoved);
    if (!new_tag) return std::unexpected(std::move(new_tag.error()));
    auto new_parsed = lib::parse_id3v2_tag(*new_tag);
    if (!new_parsed) return std::unexpected(std::move(new_parsed.error()));
    const json::Object after = rich::inspect_tag(*new_parsed);

    std::vector<DffSpan> spans;
    auto native_span = edit_native_text(s, *form, *before, after, *action, explicit_action);
    if (!native_span) return std::unexpected(std::move(native_span.error()));
    if (*native_span) spans.push_back(std::move(**native_span));

    const bool tag_unchanged = dsd_tag::same_frames(*source, *new_parsed);
    bool want_chunk = !tag_unchanged;
    // Without an ID3 chunk, one is added only when DIIN cannot hold the result. The result is
    // plain when it has at most one title and one artist and nothing else.
    if (!form->id3) {
        bool plain = is_empty_array(after, "artwork") && is_empty_array(after, "custom") &&
                     is_empty_array(after, "chapters") && is_empty_array(after, "lyrics") &&
                     value_count(after, "title") <= 1 && value_count(after, "artist") <= 1;
        if (const json::Value *fields = after.find("fields"); fields && fields->is_object())
            for (const auto &[key, value] : fields->as_object())
                if (key != "title" && key != "artist" && !(value.is_string() && value.as_string().empty())) plain = false;
        bool keep_native = false;
        // Sync can rely on native text that exists, as it has just been updated. Preserve leaves
        // that text old, so a changed tag needs a chunk. Remove deletes it, so whenever native
        // text was present the title and artist move into a new ID3 chunk.
        switch (*action) {
        case NativeAction::Sync: keep_native = native_present || tag_unchanged; break;
        case NativeAction::Preserve: keep_native = tag_unchanged; break;
        case NativeAction::Remove: keep_native = tag_unchanged && !native_present; break;
        }
        want_chunk = !(plain && keep_native);
    }
    Bytes final_tag = *new_tag;
    if (want_chunk) {
        auto span = build_id3_chunk(s, *form, final_tag);
        if (!span) return std::unexpected(std::move(span.error()));
        spans.push_back(std::move(*span));
    }
    if (spans.empty()) return before;

    auto sound_start = relocate_offset(spans, form->sound.payload_offset());
    if (!sound_start) return std::unexpected(std::move(sound_start.error()));
    // Chapters need new offsets only if the sound data moves. A tag placed after the sound changes
    // the file length but not the start of the sound, and this block is skipped.
    if (*sound_start != form->sound.payload_offset() && !is_empty_array(after, "chapters")) {
        const chapters::SoundChunk sound[] = {{form->sound.offset, form->sound.size}};
        std::vector<chapters::SizeChange> changes;
        for (const auto &span : spans) changes.push_back({span.offset, span.old_length, span.bytes.size()});
        if (auto r = chapters::relocate_dff_chapter_offsets(final_tag, sound, changes); !r)
            return std::unexpected(std::move(r.error()));
        // The chunk is built again from the corrected tag and takes the place of the first version
        // in the list.
        if (final_tag != *new_tag) {
            auto span = build_id3_chunk(s, *form, final_tag);
            if (!span) return std::unexpected(std::move(span.error()));
            queue(spans, std::move(*span));
        }
    }
    // Taken after the chapter step, so the expected report holds the final offsets.
    auto expected = report_of(final_tag);
    if (!expected) return std::unexpected(std::move(expected.error()));
    // Must be computed while the spans still describe old positions. The index span added below
    // keeps its length and would not alter the result.
    auto new_length = relocate_offset(spans, form->length);
    if (!new_length) return std::unexpected(std::move(new_length.error()));

    if (form->dsti) {
        auto index = read_payload(s, *form->dsti);
        if (!index) return std::unexpected(std::move(index.error()));
        Bytes moved = *index;
        // Only the offsets are rewritten, since no edit changes the frames themselves or their
        // sizes.
        const std::size_t entries = std::min(form->frames.size(), moved.size() / 12);
        for (std::size_t i = 0; i < entries; ++i) {
            auto offset = relocate_offset(spans, form->frames[i].offset);
            if (!offset) return std::unexpected(std::move(offset.error()));
            // Stores the offset in big-endian order: b = 0 takes the top byte with a shift of 56,
            // b = 7 the lowest with a shift of 0.
            for (std::size_t b = 0; b < 8; ++b) moved[12 * i + b] = static_cast<std::uint8_t>(*offset >> (8 * (7 - b)));
        }
        if (moved != *index) spans.push_back({form->dsti->offset, form->dsti->extent(), write_chunk(form->dsti->id, moved)});
    }
    // The limit applies to each span by itself. It is tested here because up to this point the
    // stream has only been read, so a refusal leaves the file as it was.
    for (const auto &span : spans)
        if (span.bytes.size() > kMaxPayloadBytes)
            return std::unexpected("DFF changed metadata exceeds the complete 16 MiB span budget");

    // Highest offset first, so no applied span shifts one still to come.
    std::sort(spans.begin(), spans.end(), [](const DffSpan &a, const DffSpan &b) { return a.offset > b.offset; });
    for (const auto &span : spans)
        if (auto r = span_writer::replace_span(s, span.offset, span.old_length, span.bytes); !r)
            return std::unexpected(std::move(r.error()));
    // Overwrites the 8-byte size after the "FRM8" id with the new length less 12, so a 1000-byte
    // file stores 988. The field keeps its length and shifts nothing.
    Bytes form_size;
    bytes::append_be64(form_size, *new_length - 12);
    if (auto r = span_writer::replace_span(s, 4, 8, form_size); !r) return std::unexpected(std::move(r.error()));

    auto reread = parse_file(s);
    if (!reread) return std::unexpected(std::move(reread.error()));
    auto report = describe(*reread);
    if (!report) return report;
    const json::Value &ro = top(*report, "sourceReadOnly");
    // The new file must still be editable and have the computed length. A warning raised while
    // parsing the output therefore fails the edit, even if the fields match.
    bool same = !(ro.is_bool() && ro.as_bool()) && reread->length == *new_length;
    // Only these groups are compared. Warnings and raw entries are left out, as they depend on the
    // container and not just on the tag that expected was made from.
    for (std::string_view key : {"fields", "multiple", "artwork", "custom", "chapters", "lyrics"})
        same = same && top(*report, key) == top(*expected, key);
    if (!same) return std::unexpected("DFF complete metadata/index readback failed");
    return report;
}

} // namespace dff
