/*
 * Turns the CHAP and CTOC frames of an ID3 tag into JSON records and edited records back into
 * frames, and shifts stored byte offsets when the data around them changes size. A record carries
 * its frame's index in the tag; a frame that cannot be parsed becomes a read-only record with a
 * reason. Edit and repair compare the caller's records with inspected ones and give a plan, the
 * frame indexes to drop and new frames to add, leaving the tag alone. Relocation edits finished
 * tag bytes in place, checking all offsets before writing. The C entry points run validation and
 * repair review on JSON requests.
 */
#include "id3/chapters.h"

#include "core/bytes.h"
#include "id3/plan.h"

#include "core/capi.h"
#include "core/structured.h"
#include "tagmason.h"
#include "core/utf8.h"

#include <algorithm>
#include <unordered_map>

namespace chapters {

namespace {

using bytes::append_be32;
using bytes::Bytes;
using Failure = std::unexpected<std::string>;

// Converts to std::expected of whatever value type with a string error, so one helper serves the
// different return types here.
Failure fail(std::string_view sentence) { return Failure(std::string(sentence)); }

// Stores 28 bits as four bytes of seven bits, highest first, so the top bit of each byte stays
// clear. 300 is 2 * 128 + 44 and becomes 00 00 02 2C. Bits above the 28th are dropped, so the
// value must be below 2^28.
void append_syncsafe(Bytes &out, std::uint32_t v) {
    out.push_back(std::uint8_t((v >> 21) & 0x7F));
    out.push_back(std::uint8_t((v >> 14) & 0x7F));
    out.push_back(std::uint8_t((v >> 7) & 0x7F));
    out.push_back(std::uint8_t(v & 0x7F));
}

// Compares byte ranges, so the locale plays no part; lower-case letters are refused.
bool is_id_byte(std::uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'); }

// A Latin-1 byte equals its Unicode code point, so each is appended as one. Bytes from 0x80 up
// take two bytes in UTF-8 (E9 becomes C3 A9), which makes the reserved size a lower bound.
std::string latin1_to_text(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) utf8::append(out, char32_t(b));
    return out;
}

// The text of a title subframe. An empty body is an empty title for every
// encoding; no byte-order mark is lent from elsewhere.
std::expected<std::string, std::string> decode_title(std::span<const std::uint8_t> bytes,
                                                     std::uint8_t encoding) {
    if (bytes.empty()) return std::string();
    return lib::decode_id3_text(bytes, encoding);
}

// The view points into the record's own string and lasts only as long as that. A missing key and a
// value of another type both give nullopt.
std::optional<std::string_view> string_member(const json::Value &record, std::string_view key) {
    const json::Value *v = record.get(key);
    return v ? v->if_string() : std::nullopt;
}

// A record whose kind is missing or not a string matches no kind.
bool is_kind(const json::Value &record, std::string_view kind) {
    const auto k = string_member(record, "kind");
    return k && *k == kind;
}

// A member's value, or null when the key is absent, for JSON comparisons.
const json::Value &member_or_null(const json::Object &record, std::string_view key) {
    // Static because the function returns a reference, which must outlive the call.
    static const json::Value null_value;
    const json::Value *v = record.find(key);
    return v ? *v : null_value;
}

// The key goes into the message as it stands: "startTime" with " must be a uint32" gives "Chapter
// startTime must be a uint32".
std::string key_sentence(std::string_view key, std::string_view ending) {
    std::string s = "Chapter ";
    s += key;
    s += ending;
    return s;
}

} // namespace

// The body is a span over the frame's own bytes, so the view must not outlive the frame. Both flag
// bytes join into one number, so a single comparison with zero tests them together.
FrameView view_of(const lib::Id3Frame &frame) {
    return FrameView{frame.id, bytes::be16(frame.flags.data()),
                     std::span<const std::uint8_t>(frame.body)};
}

// ---- Element IDs and frames -------------------------------------------------------

std::expected<std::string, std::string> check_element_id(std::string_view text) {
    // Gives the ID as Latin-1 bytes, one per character, from UTF-8 text. Validity comes first, so
    // the loop decodes only well-formed sequences.
    if (!utf8::is_valid(text)) return fail("Chapter IDs must use Latin-1 bytes");
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t cp = 0;
        at += utf8::decode(text, at, cp);
        // Latin-1 ends at U+00FF; a higher code point would lose its upper bits in the cast below
        // and could turn into another ID.
        if (cp > 0xFF) return fail("Chapter IDs must use Latin-1 bytes");
        bytes.push_back(static_cast<char>(static_cast<unsigned char>(cp)));
    }
    // The length is judged after conversion: 255 times "é" is 510 bytes of UTF-8 but 255 here, and
    // passes. A NUL inside would end the ID early in the frame, where NUL is the terminator.
    if (bytes.empty() || bytes.size() > kMaxElementIdBytes || bytes.find('\0') != std::string::npos)
        return fail("Chapter IDs need 1\u2013255 non-NUL bytes");
    return bytes;
}

// Reads one NUL-terminated ID and moves the cursor past its terminator. On failure the cursor
// stays where it was, and the returned text is UTF-8 for use in a JSON record.
std::expected<std::string, std::string> parse_element_id(std::span<const std::uint8_t> &cursor) {
    auto zero = std::find(cursor.begin(), cursor.end(), std::uint8_t{0});
    if (zero == cursor.end()) return fail("Unterminated chapter ID");
    std::size_t length = static_cast<std::size_t>(zero - cursor.begin());
    std::string text = latin1_to_text(cursor.first(length));
    // Only the verdict is used: the bytes are Latin-1 already, so this refuses an empty or
    // over-long ID.
    if (auto ok = check_element_id(text); !ok) return Failure(ok.error());
    cursor = cursor.subspan(length + 1);
    return text;
}

// Walks the frames embedded behind the fixed fields. One TIT2 is decoded into the title; the
// others are copied whole, header included, into opaque, so that build_chapter_frames can write
// them back unchanged.
std::expected<Subframes, std::string> parse_chapter_subframes(std::span<const std::uint8_t> bytes,
                                                              unsigned version) {
    Subframes out;
    std::size_t pos = 0;
    std::size_t count = 0;
    while (pos < bytes.size()) {
        auto rest = bytes.subspan(pos);
        // A tail of nothing but zeros is padding. It has to be caught before the ID test, which
        // zeros would fail, and it is kept in opaque so that a rewrite does not lose it.
        if (std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0; })) {
            out.opaque.insert(out.opaque.end(), rest.begin(), rest.end());
            break;
        }
        // The limit strikes only when another subframe follows the last permitted one; padding is
        // not counted. Ten bytes are the header: four of ID, four of size, two of flags.
        if (count == kMaxSubframes || rest.size() < 10) return fail("Truncated/over-limit chapter subframes");
        if (!std::all_of(rest.begin(), rest.begin() + 4, is_id_byte)) return fail("Invalid chapter subframe ID");
        std::uint64_t size = 0;
        // Version 4 sizes hold seven bits per byte, version 3 sizes are plain big-endian. The
        // bytes 00 00 02 2C mean 300 in the first and 556 in the second, so the wrong version
        // would misplace the following subframes.
        if (version == 4) {
            for (std::size_t i = 4; i < 8; ++i) {
                if (rest[i] >= 0x80) return fail("Invalid ID3 syncsafe size");
                size = (size << 7) | rest[i];
            }
        } else {
            size = bytes::be32(rest, 4);
        }
        // The size is compared with what is left after the header, which cannot wrap since rest
        // has at least ten bytes. Refusing zero also ensures that the encoding byte at whole[10]
        // exists.
        if (size == 0 || size > rest.size() - 10) return fail("Invalid chapter subframe extent");
        ++count;
        std::string_view id(reinterpret_cast<const char *>(rest.data()), 4);
        auto whole = rest.first(10 + static_cast<std::size_t>(size));
        if (id == "TIT2") {
            // The record has room for one title, and write_title_subframe writes zero flags, so a
            // second title or a set flag would be lost on rewriting. Bytes 8 and 9 are the flags;
            // other subframes keep theirs in opaque.
            if (out.title_present || rest[8] != 0 || rest[9] != 0)
                return fail("Multiple/flagged chapter titles require explicit resolution");
            std::uint8_t encoding = whole[10];
            // ID3v2.3 knows encodings 0 and 1 only; 2 (UTF-16BE) and 3 (UTF-8) came with version
            // 2.4.
            if (encoding > 3 || (version != 4 && encoding >= 2)) return fail("Invalid chapter title encoding");
            auto title = decode_title(whole.subspan(11), encoding);
            if (!title) return Failure(title.error());
            // The bound applies to the decoded UTF-8 text, not the stored bytes.
            // build_chapter_frames makes the same two tests, so a title accepted here is not
            // refused there for its length or a NUL.
            if (title->size() > kMaxTitleBytes || title->find('\0') != std::string::npos)
                return fail("Chapter title exceeds text bounds");
            out.title = std::move(*title);
            out.title_present = true;
        } else if (is_chapter_frame_id(id)) {
            // Kept as opaque bytes, a nested chapter would hide its ID from check_toc_graph and
            // its offsets from the relocation.
            return fail("Nested chapter frames require explicit structural review");
        } else {
            out.opaque.insert(out.opaque.end(), whole.begin(), whole.end());
        }
        pos += whole.size();
    }
    return out;
}

// Reads in stored order through one cursor: ID, fixed fields, subframes. A failure gives no
// partial record. A frame that is not CHAP is read as a table of contents, so callers filter with
// is_chapter_frame_id first.
std::expected<json::Object, std::string> parse_chapter_frame(const FrameView &frame,
                                                             std::uint64_t source_index,
                                                             unsigned version) {
    // Frame flags can mean a compressed or encrypted body, or extra bytes in front of it, and then
    // the fields cannot be read by position.
    if (frame.flags != 0) return fail("Flagged chapter frames remain protected");
    auto cursor = frame.body;
    auto element_id = parse_element_id(cursor);
    if (!element_id) return Failure(element_id.error());
    bool chapter = frame.id == "CHAP";
    json::Object record;
    record.reserve(11); // the most a record holds: a chapter's
    record.set("sourceIndex", source_index);
    record.set("readOnly", false);
    record.set("elementId", std::move(*element_id));
    record.set("kind", chapter ? "chapter" : "toc");
    if (chapter) {
        // Four 32-bit numbers: start time, end time, start offset, end offset. This one test
        // covers the reads at 0, 4, 8 and 12.
        if (cursor.size() < 16) return fail("Truncated chapter timing/offsets");
        std::uint32_t start = bytes::be32(cursor, 0);
        std::uint32_t end = bytes::be32(cursor, 4);
        // Equal times pass, so a chapter may have zero length.
        if (end < start) return fail("Chapter end precedes its start");
        record.set("startTime", std::uint64_t{start});
        record.set("endTime", std::uint64_t{end});
        // kNoOffset becomes JSON null, which keeps "no offset" apart from an offset of 0.
        // write_chapter_fields turns null back into kNoOffset.
        for (auto [key, at] : {std::pair{"startOffset", 8}, std::pair{"endOffset", 12}}) {
            std::uint32_t offset = bytes::be32(cursor, static_cast<std::size_t>(at));
            record.set(key, offset == kNoOffset ? json::Value() : json::Value(std::uint64_t{offset}));
        }
        cursor = cursor.subspan(16);
    } else {
        // Bit 0 is ordered and bit 1 is top level, so valid flags run from 0 to 3. A higher bit
        // has no place in the record and would vanish on rewriting.
        if (cursor.size() < 2 || cursor[0] >= 4 || cursor[1] == 0) return fail("Invalid TOC flags or child count");
        std::uint8_t flags = cursor[0];
        std::size_t count = cursor[1];
        cursor = cursor.subspan(2);
        record.set("topLevel", (flags & 2) != 0);
        record.set("ordered", (flags & 1) != 0);
        json::Array children;
        children.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Each call moves the cursor past one ID, so after the loop it stands at the first
            // subframe.
            auto child = parse_element_id(cursor);
            if (!child) return Failure(child.error());
            children.emplace_back(std::move(*child));
        }
        record.set("children", std::move(children));
    }
    auto sub = parse_chapter_subframes(cursor, version);
    if (!sub) return Failure(sub.error());
    // An absent title and an empty one both read as "" here; titlePresent tells them apart.
    // Without it, rewriting an untitled chapter could not know whether to emit a TIT2.
    record.set("title", sub->title.value_or(std::string()));
    record.set("titlePresent", sub->title_present);
    // Base64 carries the raw subframe bytes through a JSON string, and allows them to be compared
    // as text later.
    record.set("extraFrames", plan::base64_encode(sub->opaque));
    return record;
}

// Has no failure of its own: a parse error becomes a read-only record with the reason. That record
// has no elementId, so check_toc_graph refuses a list holding it and the report is not writable.
json::Object describe_chapter_frame(const FrameView &frame, std::uint64_t source_index, unsigned version) {
    auto parsed = parse_chapter_frame(frame, source_index, version);
    if (parsed) return std::move(*parsed);
    json::Object record;
    record.set("sourceIndex", source_index);
    record.set("kind", frame.id == "CHAP" ? "chapter" : "toc");
    record.set("readOnly", true);
    record.set("reason", parsed.error());
    return record;
}

// ---- Inspection and graph -------------------------------------------------------------

json::Object inspect_chapters(const lib::Id3Tag &tag) {
    // Counted apart from the records, so the report gives the true total even when the list is
    // cut. With 600 chapter frames recordCount is 600, records holds 512, limited is true and
    // writable is false.
    std::size_t count = 0;
    for (const auto &frame : tag.frames)
        if (is_chapter_frame_id(frame.id)) ++count;
    json::Array records;
    records.reserve(std::min(count, kMaxChapterRecords));
    for (std::size_t i = 0; i < tag.frames.size() && records.size() < kMaxChapterRecords; ++i) {
        const auto &frame = tag.frames[i];
        if (!is_chapter_frame_id(frame.id)) continue;
        // The ordinal is the index among all frames of the tag, not among the chapters: in a tag
        // of TIT2, APIC, CHAP the chapter gets 2. The drop set of a plan uses the same numbering.
        records.emplace_back(describe_chapter_frame(view_of(frame), i, tag.version));
    }
    // Must run before the records are moved into the report below.
    auto graph = check_toc_graph(records);
    json::Object report;
    report.reserve(5);
    report.set("records", std::move(records));
    report.set("writable", count <= kMaxChapterRecords && graph.has_value());
    report.set("limited", count > kMaxChapterRecords);
    report.set("recordCount", std::uint64_t{count});
    // Tells only of the graph: when just the record limit is exceeded, writable is false and the
    // reason stays empty.
    report.set("reason", graph ? std::string() : graph.error());
    return report;
}

// Works in three passes: collect the IDs and the top-level table, turn child names into record
// indexes, then search for cycles. The maps hold views into the records, which must not change
// meanwhile. A list without tables passes, and so does a chapter that no table lists.
std::expected<void, std::string> check_toc_graph(const json::Array &records) {
    std::unordered_map<std::string_view, std::size_t> by_id;
    by_id.reserve(records.size());
    std::optional<std::string_view> top_level;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto id = string_member(records[i], "elementId");
        // A read-only record without an ID might be the one a table refers to, so the graph cannot
        // be judged with it in the list.
        if (!id) return fail("Opaque chapter identities prevent graph editing");
        if (auto ok = check_element_id(*id); !ok) return Failure(ok.error());
        // Chapters and tables share one set of IDs, because a child entry may name either.
        if (!by_id.emplace(*id, i).second) return fail("Chapter and TOC IDs must be unique");
        if (is_kind(records[i], "toc")) {
            const json::Value *top = records[i].get("topLevel");
            // A missing or non-boolean topLevel counts as false here; write_toc_fields refuses it
            // when the record is built.
            if (top && top->is_bool() && top->as_bool()) {
                if (top_level) return fail("Only one top-level TOC is allowed");
                top_level = id;
            }
        }
    }

    std::vector<std::vector<std::size_t>> edges(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!is_kind(records[i], "toc")) continue;
        const json::Value *children = records[i].get("children");
        if (!children || !children->is_array()) return fail("TOC children must be an array");
        const auto &list = children->as_array();
        if (list.empty() || list.size() > kMaxTocChildren) return fail("Each TOC needs 1\u2013255 children");
        // Made anew for each table: one table may not list a child twice, but two tables may list
        // the same child.
        std::unordered_set<std::string_view> seen;
        for (const auto &child : list) {
            const auto name = child.if_string();
            if (!name) return fail("TOC children must be IDs");
            // The top-level table may not be a child even where no cycle arises. The first pass
            // had to find it, since a table naming it may stand earlier in the list.
            if (!seen.insert(*name).second || (top_level && *name == *top_level))
                return fail("Repeated child or top-level TOC used as a child");
            auto target = by_id.find(*name);
            if (target == by_id.end()) return fail("TOC references a missing chapter/TOC");
            edges[i].push_back(target->second);
        }
    }

    // Depth-first search with its own stack instead of recursion, so a long chain of tables does
    // not deepen the call stack. OnPath marks nodes now on the stack, Finished those whose edges
    // have all been followed.
    enum class State : std::uint8_t { Unvisited, OnPath, Finished };
    std::vector<State> state(records.size(), State::Unvisited);
    std::vector<std::pair<std::size_t, std::size_t>> stack; // node, next edge
    for (std::size_t root = 0; root < records.size(); ++root) {
        if (state[root] != State::Unvisited) continue;
        state[root] = State::OnPath;
        stack.emplace_back(root, 0);
        while (!stack.empty()) {
            // Both names refer into the stack's last element. A push may move the storage and a
            // pop ends the element, so neither may be used after those calls; that is why the edge
            // is advanced before the push.
            auto &[node, next] = stack.back();
            if (next == edges[node].size()) {
                state[node] = State::Finished;
                stack.pop_back();
                continue;
            }
            std::size_t target = edges[node][next++];
            // Meeting a node still on the path closes a loop; a table listing itself is caught
            // here too. A Finished target is no error, only a node reached by a second way, and it
            // is not walked again.
            if (state[target] == State::OnPath) return fail("TOC graph contains a cycle");
            if (state[target] == State::Unvisited) {
                state[target] = State::OnPath;
                stack.emplace_back(target, 0);
            }
        }
    }
    return {};
}

// ---- Field readers and the frame writer ---------------------------------------------------

std::expected<std::uint32_t, std::string> require_u32(const json::Object &record, std::string_view key) {
    // A missing key, a value that is not an unsigned integer and one above 32 bits share the same
    // message.
    const json::Value *v = record.find(key);
    std::optional<std::uint64_t> n = v ? v->integer_u64() : std::nullopt;
    if (!n || *n > 0xFFFFFFFFu) return Failure(key_sentence(key, " must be a uint32"));
    return static_cast<std::uint32_t>(*n);
}

// Nothing is converted: 0, 1 and "true" are refused.
std::expected<bool, std::string> require_bool(const json::Object &record, std::string_view key) {
    const json::Value *v = record.find(key);
    if (!v || !v->is_bool()) return Failure(key_sentence(key, " must be boolean"));
    return v->as_bool();
}

// Returns a copy, so the caller may move from it without changing the record.
std::expected<std::string, std::string> require_string(const json::Object &record, std::string_view key) {
    const json::Value *v = record.find(key);
    if (!v || !v->is_string()) return Failure(key_sentence(key, " must be a string"));
    return std::string(v->as_string());
}

// Adds the ten-byte header and the title bytes, in the layout parse_chapter_subframes reads. The
// title must already begin with its encoding byte, as none is added here. The size leaves out the
// header: 6 title bytes are stored as size 6 and take 16 bytes.
void write_title_subframe(std::vector<std::uint8_t> &body, std::span<const std::uint8_t> encoded_title,
                          unsigned version) {
    const char *id = "TIT2";
    body.insert(body.end(), id, id + 4);
    auto size = static_cast<std::uint32_t>(encoded_title.size());
    if (version == 4)
        append_syncsafe(body, size);
    else
        append_be32(body, size);
    body.push_back(0);
    body.push_back(0);
    body.insert(body.end(), encoded_title.begin(), encoded_title.end());
}

namespace {

// The permitted keys depend on the kind, so startTime on a table is refused. The caller turns an
// unknown key into an error; otherwise a value could be accepted and yet not reach the frame.
bool key_allowed(std::string_view key, bool toc) {
    static constexpr std::string_view common[] = {"kind",        "title",       "readOnly",    "elementId",
                                                  "sourceIndex", "extraFrames", "titlePresent"};
    static constexpr std::string_view chapter_keys[] = {"startTime", "endTime", "startOffset", "endOffset"};
    static constexpr std::string_view toc_keys[] = {"topLevel", "ordered", "children"};
    if (std::find(std::begin(common), std::end(common), key) != std::end(common)) return true;
    if (toc) return std::find(std::begin(toc_keys), std::end(toc_keys), key) != std::end(toc_keys);
    return std::find(std::begin(chapter_keys), std::end(chapter_keys), key) != std::end(chapter_keys);
}

// Expects bytes from check_element_id. UTF-8 text would store "é" as two characters, and a NUL
// inside would cut the ID short.
void append_id_bytes(Bytes &body, const std::string &latin1) {
    body.insert(body.end(), latin1.begin(), latin1.end());
    body.push_back(0);
}

// Stored order is flags, child count, then the child IDs. The children need not exist as far as
// this function is concerned; check_toc_graph settles that for the whole list.
std::expected<void, std::string> write_toc_fields(Bytes &body, const json::Object &record) {
    auto top = require_bool(record, "topLevel");
    if (!top) return Failure(top.error());
    auto ordered = require_bool(record, "ordered");
    if (!ordered) return Failure(ordered.error());
    // The same bits parse_chapter_frame reads: ordered alone gives 1, top level alone 2, both 3.
    body.push_back(std::uint8_t((*ordered ? 1 : 0) | (*top ? 2 : 0)));
    const json::Value *children = record.find("children");
    if (!children || !children->is_array()) return fail("TOC children must be an array");
    const auto &list = children->as_array();
    // Has to come before the count is narrowed to one byte, where 256 children would be stored as
    // 0.
    if (list.empty() || list.size() > kMaxTocChildren) return fail("Each TOC needs 1\u2013255 children");
    body.push_back(std::uint8_t(list.size()));
    for (const auto &child : list) {
        const auto name = child.if_string();
        if (!name) return fail("TOC child must be an ID");
        auto bytes = check_element_id(*name);
        if (!bytes) return Failure(bytes.error());
        append_id_bytes(body, *bytes);
    }
    return {};
}

// The source is the inspected record, or null for a new chapter. An offset may be kept exactly or
// cleared with null, but not set or altered, so a new chapter must have both offsets null.
std::expected<void, std::string> write_chapter_fields(Bytes &body, const json::Object &record,
                                                      const json::Object *source) {
    auto start = require_u32(record, "startTime");
    if (!start) return Failure(start.error());
    auto end = require_u32(record, "endTime");
    if (!end) return Failure(end.error());
    if (*end < *start) return fail("Chapter end precedes its start");
    append_be32(body, *start);
    append_be32(body, *end);
    static constexpr std::string_view kKeep = "Keep chapter byte offsets or explicitly clear them to use timestamps";
    for (auto [offset_key, time_key] : {std::pair{"startOffset", "startTime"}, std::pair{"endOffset", "endTime"}}) {
        const json::Value *offset = record.find(offset_key);
        // Clearing must be explicit: a missing key is refused rather than read as null.
        if (!offset || !(offset->is_null() || offset->is_number())) return fail(kKeep);
        if (offset->is_null()) {
            append_be32(body, kNoOffset);
            continue;
        }
        if (!source || !(member_or_null(*source, offset_key) == *offset)) return fail(kKeep);
        // A kept offset requires its own time unchanged. With startOffset 4096, moving startTime
        // from 1000 to 2000 is refused until startOffset is null. The pairs are separate, so a new
        // endTime does not disturb a kept startOffset.
        if (!member_or_null(*source, offset_key).is_null() &&
            !(member_or_null(*source, time_key) == member_or_null(record, time_key)))
            return fail("Changing an indexed chapter time requires explicitly clearing its byte offset");
        auto value = require_u32(record, offset_key);
        if (!value) return Failure(value.error());
        append_be32(body, *value);
    }
    return {};
}

} // namespace

// Builds a frame body in stored order: ID, fixed fields, title, opaque subframes. A TIT2 that
// stood behind other subframes therefore comes back in front of them. Values are checked along the
// way, and a refusal discards the partly built body.
std::expected<ChapterFrame, std::string> build_chapter_frames(const json::Value &value,
                                                              const json::Object *source,
                                                              unsigned version) {
    const json::Object *record = value.if_object();
    if (!record) return fail("Chapter records must be objects");
    auto kind = require_string(*record, "kind");
    if (!kind) return Failure(kind.error());
    if (*kind != "toc" && *kind != "chapter") return fail("Unknown chapter kind");
    bool toc = *kind == "toc";
    for (const auto &member : *record) {
        // readOnly may be absent or false. True, or a value that is not boolean, is refused.
        bool read_only_ok = member.key != "readOnly" || (member.value.is_bool() && !member.value.as_bool());
        if (!key_allowed(member.key, toc) || !read_only_ok) return fail("Unknown/protected chapter properties");
    }
    auto element_id = require_string(*record, "elementId");
    if (!element_id) return Failure(element_id.error());
    auto id_bytes = check_element_id(*element_id);
    if (!id_bytes) return Failure(id_bytes.error());
    // Opaque bytes are compared as base64 text, so the caller must hand the string back as
    // inspected. Without the kind test, an edit could turn a chapter into a table under the same
    // source index.
    if (source && (!(member_or_null(*record, "kind") == member_or_null(*source, "kind")) ||
                   !(member_or_null(*record, "extraFrames") == member_or_null(*source, "extraFrames"))))
        return fail("Original chapter kind and opaque subframes must be retained");

    ChapterFrame frame{toc ? "CTOC" : "CHAP", {}};
    Bytes &body = frame.body;
    append_id_bytes(body, *id_bytes);
    auto fields = toc ? write_toc_fields(body, *record) : write_chapter_fields(body, *record, source);
    if (!fields) return Failure(fields.error());

    auto extra_text = require_string(*record, "extraFrames");
    if (!extra_text) return Failure(extra_text.error());
    auto extra = plan::base64_decode(*extra_text);
    if (!extra) return fail("Invalid opaque chapter subframe encoding");
    // A new record has no original to compare with, so its opaque part must be empty. The key
    // itself is still required.
    if (!source && !extra->empty()) return fail("New chapters cannot inject opaque subframes");

    auto title = require_string(*record, "title");
    if (!title) return Failure(title.error());
    if (title->size() > kMaxTitleBytes || title->find('\0') != std::string::npos)
        return fail("Chapter title exceeds text bounds");
    auto title_present = require_bool(*record, "titlePresent");
    if (!title_present) return Failure(title_present.error());
    // True with "" writes an empty title, false with "" writes none. False with a text is refused,
    // since the title would otherwise be dropped unnoticed.
    if (*title_present) {
        Bytes encoded = lib::encode_id3_text(*title, static_cast<std::uint8_t>(version));
        write_title_subframe(body, encoded, version);
    } else if (!title->empty()) {
        return fail("A named chapter needs titlePresent");
    }
    body.insert(body.end(), extra->begin(), extra->end());
    return frame;
}

// ---- Edit plan ------------------------------------------------------------------------

std::expected<ChapterFramePlan, std::string> plan_chapters_edit(const lib::Id3Tag &tag,
                                                                const json::Value &edit) {
    // The report owns the records that the call below borrows. The plan has only indexes and built
    // frames, so it does not depend on the report afterwards.
    json::Object report = inspect_chapters(tag);
    const json::Value *writable = report.find("writable");
    return plan_chapter_records(tag.version, report.find("records")->as_array(),
                                writable && writable->is_bool() && writable->as_bool(), edit);
}

// Matches edited records to the source by sourceIndex. An equal record is left alone, a changed
// one is dropped and rebuilt, a source record that is not named is dropped, and a record without
// an index becomes a new frame.
std::expected<ChapterFramePlan, std::string> plan_chapter_records(unsigned version,
                                                                  const json::Array &source,
                                                                  bool writable,
                                                                  const json::Value &edit) {
    const json::Array *records = edit.if_array();
    if (!records) return fail("__chapters must be an array");
    // Comes before the writable test, so handing back the inspected list succeeds with an empty
    // plan even when the chapters are protected.
    if (*records == source) return ChapterFramePlan{};
    if (!writable || records->size() > kMaxChapterRecords)
        return fail("Chapter graph is protected or exceeds 512 records");
    // Judges the list as it would stand after the edit: removing a chapter that a table still
    // lists fails here.
    if (auto graph = check_toc_graph(*records); !graph) return Failure(graph.error());

    // Holds pointers into the source, which must stay unchanged until the plan is done.
    std::unordered_map<std::uint64_t, const json::Object *> by_source;
    for (const auto &s : source) {
        const json::Value *index = s.get("sourceIndex");
        auto n = index ? index->integer_u64() : std::nullopt;
        if (n && s.is_object()) by_source.emplace(*n, &s.as_object());
    }

    ChapterFramePlan plan;
    // Gathers the indexes of unchanged records as well, since the last loop treats a source record
    // not found here as removed.
    std::unordered_set<std::uint64_t> named;
    for (const auto &record : *records) {
        const json::Object *origin = nullptr;
        std::optional<std::uint64_t> n;
        if (const json::Value *index = record.get("sourceIndex")) {
            n = index->integer_u64();
            if (!n) return fail("Invalid chapter source index");
            if (!named.insert(*n).second) return fail("Repeated chapter source index");
            auto found = by_source.find(*n);
            if (found == by_source.end()) return fail("Unknown chapter source index");
            origin = found->second;
            // An equal record is neither dropped nor re-encoded, so its frame keeps its bytes. A
            // list that differs from the source only in order thus gives an empty plan.
            if (record.as_object() == *origin) continue;
            const json::Value *read_only = origin->find("readOnly");
            if (read_only && read_only->is_bool() && read_only->as_bool())
                return fail("Protected chapter cannot be edited");
        }
        auto frame = build_chapter_frames(record, origin, version);
        if (!frame) return Failure(frame.error());
        plan.frames.push_back(std::move(*frame));
        // A changed record counts as a replacement: a new title for source index 2 puts 2 into
        // drop and the new frame into frames. A record without an index only adds a frame.
        if (n) plan.drop.insert(*n);
    }
    // What the edited list does not name is removed, unless it is read-only; leaving such a record
    // out is an error.
    for (const auto &s : source) {
        const json::Value *index = s.get("sourceIndex");
        auto n = index ? index->integer_u64() : std::nullopt;
        if (!n || named.contains(*n)) continue;
        const json::Value *read_only = s.get("readOnly");
        if (read_only && read_only->is_bool() && read_only->as_bool())
            return fail("Protected chapter cannot be removed");
        plan.drop.insert(*n);
    }
    return plan;
}

// ---- Repair review ------------------------------------------------------------------------

void sort_by_start_time(json::Array &records) {
    // A start time that is missing or not an unsigned integer counts as 0 and sorts to the front.
    // The sort is stable, so chapters with the same start keep their order.
    auto start = [](const json::Value &r) {
        const json::Value *t = r.get("startTime");
        return t ? t->integer_u64().value_or(0) : 0;
    };
    std::stable_sort(records.begin(), records.end(),
                     [&](const json::Value &a, const json::Value &b) { return start(a) < start(b); });
}

// The counter and the set belong to the caller and carry over between calls, so no ID is given
// twice. If the prefix followed by 1 is already a chapter's ID, the first result ends in 2.
std::string next_contents_id(std::uint64_t &counter, std::unordered_set<std::string> &used) {
    for (;;) {
        ++counter;
        std::string candidate = std::string(kContentsIdPrefix) + std::to_string(counter);
        if (used.insert(candidate).second) return candidate;
    }
}

// Keeps the order of the records and skips those without an ID, so the result may be shorter than
// the list.
std::vector<std::string> collect_element_ids(const json::Array &records) {
    std::vector<std::string> ids;
    ids.reserve(records.size());
    for (const auto &r : records)
        if (const auto id = string_member(r, "elementId")) ids.emplace_back(*id);
    return ids;
}

// Counts records that are not chapters as protected too. The rebuild calls it after the tables
// have been taken out, so only chapters may remain. A missing readOnly does not protect.
bool has_protected_records(const json::Array &records) {
    return std::any_of(records.begin(), records.end(), [](const json::Value &r) {
        const json::Value *read_only = r.get("readOnly");
        return !is_kind(r, "chapter") || (read_only && read_only->is_bool() && read_only->as_bool());
    });
}

// Leaves out sourceIndex on purpose of use: plan_chapter_repair_edit recognises a generated table
// by its absence and builds frames for those records only.
json::Object contents_toc_record(std::string element_id, bool top_level, const std::vector<std::string> &children) {
    json::Object record;
    record.set("kind", "toc");
    record.set("elementId", std::move(element_id));
    record.set("title", "Contents");
    record.set("titlePresent", true);
    record.set("extraFrames", "");
    record.set("topLevel", top_level);
    record.set("ordered", true);
    json::Array list;
    list.reserve(children.size());
    for (const auto &c : children) list.emplace_back(c);
    record.set("children", std::move(list));
    return record;
}

namespace {

constexpr std::string_view kExplicitRemoval = "Explicit removal";
constexpr std::string_view kContentsRemoval =
    "Contents reconstruction replaces the complete old TOC, including its nested metadata";

// Appends the generated tables listing `kept` (already sorted) to `records`.
void append_contents_tables(json::Array &records, const json::Array &kept) {
    std::vector<std::string> ids = collect_element_ids(kept);
    if (ids.empty()) return;
    // Starts with the chapters' own IDs, so a generated table cannot take one of them.
    std::unordered_set<std::string> used(ids.begin(), ids.end());
    std::uint64_t counter = 0;
    // The child count is one byte, so a single table serves up to 255 chapters; more need a second
    // level.
    if (ids.size() <= kMaxTocChildren) {
        records.emplace_back(contents_toc_record(next_contents_id(counter, used), true, ids));
        return;
    }
    std::vector<std::string> groups;
    // 300 chapters give one table of 255 and one of 45, then a top-level table listing those two.
    // The group tables are not top level, as only one such table may exist and it may not be a
    // child.
    for (std::size_t at = 0; at < ids.size(); at += kMaxTocChildren) {
        std::size_t end = std::min(ids.size(), at + kMaxTocChildren);
        std::vector<std::string> group(ids.begin() + static_cast<std::ptrdiff_t>(at),
                                       ids.begin() + static_cast<std::ptrdiff_t>(end));
        groups.push_back(next_contents_id(counter, used));
        records.emplace_back(contents_toc_record(groups.back(), false, group));
    }
    records.emplace_back(contents_toc_record(next_contents_id(counter, used), true, groups));
}

} // namespace

namespace {

// Inspected records handed back by a caller: each needs its own ordinal and a
// readOnly flag. Gives the set of ordinals.
std::expected<std::unordered_set<std::uint64_t>, std::string> check_inspected_source(const json::Array &source,
                                                                                    std::string_view invalid) {
    std::unordered_set<std::uint64_t> ordinals;
    for (const auto &record : source) {
        const json::Value *index = record.get("sourceIndex");
        auto n = index ? index->integer_u64() : std::nullopt;
        if (!n || *n > kMaxSourceOrdinal) return fail("Invalid inspected chapter ordinal");
        const json::Value *read_only = record.get("readOnly");
        if (!ordinals.insert(*n).second || !read_only || !read_only->is_bool()) return fail(invalid);
    }
    return ordinals;
}

} // namespace

// Works out the records left after a repair and the removed ones with their causes, without
// touching a tag. plan_chapter_repair_edit runs it again on a fresh inspection and compares the
// result with what was approved.
std::expected<json::Object, std::string> review_chapter_repair(const json::Array &source,
                                                               const json::Value &remove,
                                                               bool rebuild_contents) {
    if (source.size() > kMaxChapterRecords)
        return fail("Repair requires all chapter records within the 512-record limit");
    auto checked = check_inspected_source(source, "Invalid inspected repair source");
    if (!checked) return Failure(checked.error());
    const std::unordered_set<std::uint64_t> &ordinals = *checked;
    const json::Array *removals = remove.if_array();
    // Null is not an array and is refused, so a repair that removes nothing needs an empty array.
    if (!removals || removals->size() > kMaxRepairRemovals)
        return fail("Repair removals must be an array of at most 512 source ordinals");
    std::unordered_set<std::uint64_t> removed_set;
    for (const auto &entry : *removals) {
        auto n = entry.integer_u64();
        if (!n) return fail("Repair removals must be source ordinals");
        if (!ordinals.contains(*n) || !removed_set.insert(*n).second)
            return fail("Unknown or repeated repair removal ordinal");
    }

    json::Array kept;
    json::Array removed;
    for (const auto &record : source) {
        // The dereference relies on check_inspected_source, which has refused records without a
        // usable sourceIndex.
        std::uint64_t n = *record.get("sourceIndex")->integer_u64();
        std::string_view cause;
        if (removed_set.contains(n))
            cause = kExplicitRemoval;
        else if (rebuild_contents && is_kind(record, "toc"))
            cause = kContentsRemoval;
        if (cause.empty()) {
            kept.push_back(record);
            continue;
        }
        json::Object entry;
        entry.set("sourceIndex", *record.get("sourceIndex"));
        entry.set("record", record);
        entry.set("cause", cause);
        removed.emplace_back(std::move(entry));
    }

    json::Array records;
    if (rebuild_contents) {
        // The new tables must list all remaining chapters, and a protected record may have no ID
        // to list.
        if (has_protected_records(kept))
            return fail("Remove or resolve protected chapter records before rebuilding contents");
        // These tests come before sorting and listing, which would otherwise take a bad start time
        // as 0 and leave out a record without an ID.
        std::unordered_set<std::string> ids;
        for (const auto &record : kept) {
            const json::Object &object = record.as_object();
            auto id = require_string(object, "elementId");
            if (!id) return Failure(id.error());
            if (auto ok = check_element_id(*id); !ok) return Failure(ok.error());
            if (!ids.insert(*id).second)
                return fail("Choose which duplicate chapter ID to retain before rebuilding contents");
            if (auto t = require_u32(object, "startTime"); !t) return Failure(t.error());
            if (auto t = require_u32(object, "endTime"); !t) return Failure(t.error());
        }
        sort_by_start_time(kept);
        // A copy, because the tables are appended to records while kept is still being read.
        records = kept;
        append_contents_tables(records, kept);
    } else {
        records = std::move(kept);
    }
    // The generated tables count as well: 509 chapters need two groups and a top-level table, 512
    // records in all, while 510 would make 513.
    if (records.size() > kMaxChapterRecords) return fail("Rebuilt contents would exceed the 512-record limit");
    // Without a rebuild the old tables stay, so removing a chapter that one of them still lists is
    // refused here.
    if (auto graph = check_toc_graph(records); !graph) return Failure(graph.error());

    json::Object review;
    review.set("records", std::move(records));
    review.set("removed", std::move(removed));
    review.set("rebuildContents", rebuild_contents);
    return review;
}

std::expected<ChapterFramePlan, std::string> plan_chapter_repair_edit(const lib::Id3Tag &tag,
                                                                      const json::Value &repair,
                                                                      const json::Value &approved) {
    const json::Object *request = repair.if_object();
    if (!request) return fail("Chapter repair must be an object");
    const json::Value *reviewed = request->find("reviewed");
    // Source, remove, rebuildContents and reviewed are each demanded here or further on, so a size
    // of four leaves no room for an unknown key.
    if (request->size() != 4 || !reviewed || !reviewed->is_bool() || !reviewed->as_bool())
        return fail("Chapter repair requires source/remove/rebuildContents and explicit reviewed approval");
    json::Object report = inspect_chapters(tag);
    const json::Array &records = report.find("records")->as_array();
    const json::Value *source = request->find("source");
    // The source must equal a fresh inspection of this tag, so a review made before the tag
    // changed is not applied. A limited report is refused because it leaves records out.
    if (report.find("limited")->as_bool() || !source || !(*source == json::Value(records)))
        return fail("Chapter repair source is incomplete or changed; review again");
    const json::Value *rebuild = request->find("rebuildContents");
    if (!rebuild || !rebuild->is_bool()) return fail("Rebuild choice must be boolean");
    auto review = review_chapter_repair(records, member_or_null(*request, "remove"), rebuild->as_bool());
    if (!review) return Failure(review.error());
    const json::Value &target = *review->find("records");
    // The target is computed again and compared in full; the approved value serves only for this
    // comparison and is not written.
    if (!(approved == target)) return fail("Chapter repair differs from the approved complete target");

    ChapterFramePlan plan;
    for (const auto &entry : review->find("removed")->as_array())
        plan.drop.insert(entry.get("sourceIndex")->as_uint());
    for (const auto &record : target.as_array()) {
        // A kept record has its sourceIndex and its frame stays as it is in the tag. Only the
        // generated tables are built, with no source, so they carry no opaque bytes.
        if (record.get("sourceIndex")) continue;
        auto frame = build_chapter_frames(record, nullptr, tag.version);
        if (!frame) return Failure(frame.error());
        plan.frames.push_back(std::move(*frame));
    }
    return plan;
}

// ---- Offset relocation ----------------------------------------------------------------------

namespace {

// Sums of 64-bit size changes cannot wrap in 128 bits.
__extension__ typedef __int128 wide;

// A CHAP or CTOC frame of a tag about to be relocated, with the positions of
// its offset fields inside the tag bytes (CHAP only).
struct OffsetField {
    // Counted from the first byte of the tag header.
    std::size_t position;
    // The stored offset when collected; the relocation replaces it with the new one before publish
    // writes it.
    std::uint32_t value;
};

// Checks every chapter frame as the relocation demands and collects the CHAP
// offset fields that hold an offset.
std::expected<std::vector<OffsetField>, std::string> offset_fields(std::span<const std::uint8_t> tag_bytes) {
    auto tag = lib::parse_id3v2_tag(tag_bytes);
    if (!tag) return Failure(tag.error());
    std::vector<OffsetField> fields;
    // The first frame is taken to follow the ten-byte tag header. The position advances before the
    // filter below, because frames that are not chapters take up room too.
    std::size_t frame_start = 10;
    for (const auto &frame : tag->frames) {
        std::size_t this_start = frame_start;
        frame_start += 10 + frame.body.size();
        if (!is_chapter_frame_id(frame.id)) continue;
        FrameView view = view_of(frame);
        auto cursor = view.body;
        // Moves the cursor past the ID; the distance moved is needed for the field positions
        // below.
        if (auto id = parse_element_id(cursor); !id) return Failure(id.error());
        if (view.flags != 0) return fail("Cannot relocate flagged chapter data");
        if (frame.id == "CTOC") {
            // A table holds no offsets and is parsed only as a check. The record is thrown away,
            // so the index 0 has no effect.
            if (auto parsed = parse_chapter_frame(view, 0, tag->version); !parsed) return Failure(parsed.error());
            continue;
        }
        if (cursor.size() < 16) return fail("Cannot relocate truncated chapter data");
        if (auto sub = parse_chapter_subframes(cursor.subspan(16), tag->version); !sub) return Failure(sub.error());
        // The difference in brackets is the ID with its NUL. For a frame at 10 with the ID "ch1"
        // it is 4, so the times begin at 10 + 10 + 4 = 24 and the offsets stand at 32 and 36.
        std::size_t timing = this_start + 10 + (view.body.size() - cursor.size());
        for (std::size_t at : {std::size_t{8}, std::size_t{12}}) {
            std::uint32_t value = bytes::be32(cursor, at);
            // A field without an offset is not collected, so it keeps kNoOffset through the
            // relocation.
            if (value != kNoOffset) fields.push_back({timing + at, value});
        }
    }
    return fields;
}

// Overwrites four bytes per field, so lengths and frame sizes stay the same. The positions hold
// only for the very bytes that offset_fields read.
void publish(std::span<std::uint8_t> tag, const std::vector<OffsetField> &moved) {
    for (const auto &f : moved) bytes::store_be32(tag.data() + f.position, f.value);
}

} // namespace

std::expected<void, std::string> relocate_chapter_offsets(const lib::Id3Tag &old_tag,
                                                          std::span<std::uint8_t> new_tag) {
    // Offsets count from the start of the file, where the tag stands, so what follows moves by the
    // difference in length. With an old tag of 1000 bytes and a new one of 1500, offset 5000
    // becomes 5500.
    std::uint64_t old_length = old_tag.size.value_or(0);
    std::uint64_t new_length = new_tag.size();
    if (new_length == old_length) return {};
    // Asking the old tag is enough: build_chapter_frames gives a chapter offsets only when they
    // are copied from its source.
    if (std::none_of(old_tag.frames.begin(), old_tag.frames.end(),
                     [](const lib::Id3Frame &f) { return is_chapter_frame_id(f.id); }))
        return {};
    auto fields = offset_fields(new_tag);
    if (!fields) return Failure(fields.error());
    // Every field is checked before any is written, so a refusal leaves the bytes untouched.
    for (auto &f : *fields) {
        // An offset equal to the old length is the first byte after the tag and passes. The test
        // also keeps the subtraction below from wrapping.
        if (f.value < old_length) return fail("Chapter byte offset points inside original metadata");
        std::uint64_t moved = std::uint64_t{f.value} - old_length + new_length;
        if (moved > 0xFFFFFFFFull) return fail("Relocated chapter byte offset overflows");
        // Stored as it is, this value would read as having no offset at all.
        if (moved == kNoOffset) return fail("Relocated chapter offset collides with ignore sentinel");
        f.value = static_cast<std::uint32_t>(moved);
    }
    publish(new_tag, *fields);
    return {};
}

// Here the changes may lie at several places in the file, so each offset moves by the sum of those
// before it. All fields are checked against the sound chunks and the 32-bit range before one is
// written.
std::expected<void, std::string> relocate_dff_chapter_offsets(std::span<std::uint8_t> tag,
                                                              std::span<const SoundChunk> sound,
                                                              std::span<const SizeChange> changes) {
    auto fields = offset_fields(tag);
    if (!fields) return Failure(fields.error());
    constexpr std::uint64_t kFourGiB = 4294967296ull;
    for (auto &f : *fields) {
        std::uint64_t offset = f.value;
        bool inside = std::any_of(sound.begin(), sound.end(), [&](const SoundChunk &c) {
            // The 12 bytes are a DSDIFF chunk header, a four-byte ID and an eight-byte size.
            // Comparing before subtracting keeps the unsigned difference from wrapping.
            if (c.header_offset > offset || offset - c.header_offset < 12) return false;
            // Equality passes, so an end offset may point just past the last payload byte.
            return offset - c.header_offset - 12 <= c.payload_size;
        });
        if (!inside) return fail("DFF chapter byte offset lies outside sound payload");
        wide moved = offset;
        // A change counts when its old extent ends at or before the offset. Replacing 50 bytes at
        // 100 by 80 moves offset 1000 to 1030, while a change at 2000 leaves it alone. The first
        // comparison guards the subtraction in the second.
        for (const auto &c : changes)
            if (c.old_length <= offset && c.offset <= offset - c.old_length)
                moved += wide(c.new_length) - wide(c.old_length);
        if (moved < 0 || moved > wide(kFourGiB)) return fail("DFF relocated offset exceeds bounds");
        // Exactly 4294967296 passes the range test above but is the first value that does not fit
        // the 32-bit field.
        if (moved == kFourGiB) return fail("DFF chapter offset overflows");
        if (moved == kNoOffset) return fail("Relocated chapter offset collides with ignore sentinel");
        f.value = static_cast<std::uint32_t>(moved);
    }
    publish(tag, *fields);
    return {};
}

} // namespace chapters

// A trial run of plan_chapter_records: the plan is built in full and discarded, and the reply
// carries only success or the error.
extern "C" TAGMASON_API void tagmason_chapter_validation(const std::uint8_t *request, std::uint64_t len,
                                                        tagmason_reply_callback reply, void *context) {
    // Without a callback there is nowhere to send an answer, so the request is not even read.
    if (reply == nullptr) return;
    capi::Span span{request, len};
    capi::EntryTexts texts{"Invalid chapter validation span", "Chapter validation failed", capi::EmptyOutput::Null};
    capi::answer(reply, context, capi::required_span_ok(span, chapters::kMaxRequestBytes), texts,
                 [&]() -> capi::BodyResult {
                     using Failure = std::unexpected<std::string>;
                     return capi::plan_with(
                         span, chapters::kMaxRequestBytes, structured::decode_value, "Chapter validation needs an object",
                         [&](const json::Object &req) -> capi::BodyResult {
                             // The count together with the tests below, each of which demands one
                             // key, leaves no room for an unknown member.
                             if (req.size() != 4) return Failure("Use version/source/writable/records for chapter validation");
                             const json::Value *version = req.find("version");
                             auto v = version ? version->integer_u64() : std::nullopt;
                             if (!v || (*v != 3 && *v != 4)) return Failure("Chapter version must be 3 or 4");
                             const json::Value *source = req.find("source");
                             if (!source || !source->is_array() || source->as_array().size() > chapters::kMaxChapterRecords)
                                 return Failure("Invalid inspected chapter source");
                             auto checked = chapters::check_inspected_source(source->as_array(), "Invalid inspected chapter source");
                             if (!checked) return Failure(checked.error());
                             const json::Value *writable = req.find("writable");
                             if (!writable || !writable->is_bool()) return Failure("Chapter writable must be boolean");
                             const json::Value *records = req.find("records");
                             // Missing records are passed as null, which the planner refuses
                             // because it is not an array. The version matters since it decides
                             // how titles and their sizes are encoded.
                             auto plan = chapters::plan_chapter_records(static_cast<unsigned>(*v), source->as_array(),
                                                                        writable->as_bool(), records ? *records : json::Value());
                             if (!plan) return Failure(plan.error());
                             json::Object ok;
                             ok.set("ok", true);
                             return capi::Success{std::move(ok), {}};
                         });
                 });
}

// Replies with the whole review: the target records, the removed ones with their causes, and the
// rebuild choice. It sees no tag, so it judges the source only as the caller gives it.
extern "C" TAGMASON_API void tagmason_chapter_repair_review(const std::uint8_t *request, std::uint64_t len,
                                                           tagmason_reply_callback reply, void *context) {
    if (reply == nullptr) return;
    capi::Span span{request, len};
    capi::EntryTexts texts{"Invalid chapter repair span", "Chapter repair review failed", capi::EmptyOutput::Null};
    capi::answer(reply, context, capi::required_span_ok(span, chapters::kMaxRequestBytes), texts,
                 [&]() -> capi::BodyResult {
                     using Failure = std::unexpected<std::string>;
                     return capi::plan_with(
                         span, chapters::kMaxRequestBytes, structured::decode_value, "Chapter repair review must be an object",
                         [&](const json::Object &req) -> capi::BodyResult {
                             if (req.size() != 3) return Failure("Use source/remove/rebuildContents for repair review");
                             const json::Value *source = req.find("source");
                             if (!source || !source->is_array()) return Failure("Complete inspected source records are required");
                             const json::Value *rebuild = req.find("rebuildContents");
                             if (!rebuild || !rebuild->is_bool()) return Failure("Rebuild choice must be boolean");
                             const json::Value *remove = req.find("remove");
                             // A missing remove is passed as null and refused by the review, so
                             // the caller must send an array even when it is empty.
                             auto review = chapters::review_chapter_repair(source->as_array(), remove ? *remove : json::Value(),
                                                                           rebuild->as_bool());
                             if (!review) return Failure(review.error());
                             // Added to the review object itself, so it stands beside records,
                             // removed and rebuildContents in the reply.
                             review->set("ok", true);
                             return capi::Success{std::move(*review), {}};
                         });
                 });
}
