/*
 * Turns the USLT and SYLT frames of a parsed ID3 tag into JSON lyric records, and turns an edited
 * record list into a plan of frames to remove and frames to add. Inspection decodes each frame,
 * and one it cannot decode becomes a read-only record with the reason. Planning matches edited
 * records to inspected ones by sourceIndex, leaves unchanged ones alone and builds new frame
 * bodies for the rest; the first error discards the whole plan. A sourceIndex is a position in the
 * tag's frame list, so records and plan fit only the tag they were made from. The C entry runs the
 * same planner on a draft and reports just whether it would pass.
 */
#include "id3/lyrics.h"

#include "core/bytes.h"
#include "core/capi.h"
#include "core/structured.h"
#include "core/utf8.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace lyrics {

namespace {

constexpr std::string_view kPlain = "plain";
constexpr std::string_view kSynchronized = "synchronized";
constexpr std::string_view kDuplicateReason = "Duplicate language/description records require explicit resolution";
constexpr std::string_view kDuplicateEdit = "Duplicate lyric language/description";
constexpr std::uint8_t kMillisecondStamps = 2;
constexpr std::uint8_t kMpegFrameStamps = 1;

using RecordResult = std::expected<json::Object, std::string>;

bool is_lyrics_frame(const lib::Id3Frame &frame) {
    // An id that is not four characters long becomes 0 and matches neither name.
    const std::uint32_t id = lib::id_word(frame.id);
    return id == lib::id_word("USLT") || id == lib::id_word("SYLT");
}

// Version 2.4 defines two more SYLT content types than 2.3. Reading and writing both use this
// bound, so a type that can be read can also be written back for the same version.
std::uint8_t max_content_type(std::uint8_t version) { return version == 3 ? 6 : 8; }

// Only reinterprets the bytes; the caller still has to check that they are valid UTF-8.
std::string_view as_text(lib::ByteView b) { return {reinterpret_cast<const char *>(b.data()), b.size()}; }

// Has no language or description on purpose: record_identity then returns nothing, which is how
// plan_lyrics_records recognises a source it cannot compare.
json::Object opaque_record(std::uint64_t index, bool synchronized, std::string reason) {
    json::Object r;
    r.set("sourceIndex", index);
    r.set("kind", synchronized ? kSynchronized : kPlain);
    r.set("readOnly", true);
    r.set("reason", std::move(reason));
    return r;
}

// A decoded string of the frame, within its byte limit. UTF-16 strings without
// their own byte-order mark borrow the descriptor's.
std::expected<std::string, std::string> decode_limited(lib::ByteView bytes, std::uint8_t encoding,
                                                       lib::ByteView descriptor, std::size_t limit) {
    auto text = lib::decode_text_value(bytes, encoding, descriptor);
    if (!text) return text;
    // The limit counts decoded UTF-8, not stored bytes: a plain letter takes two bytes in UTF-16
    // but counts as one.
    if (auto ok = check_text_limit(*text, limit); !ok) return std::unexpected(std::move(ok.error()));
    return text;
}

// The record of one lyrics frame, or the reason it stays opaque.
RecordResult decode_record(const lib::Id3Frame &frame, std::uint64_t index, std::uint8_t version) {
    const bool synchronized = frame.id == "SYLT";
    // A flag can mean that the body is compressed, encrypted or has extra bytes in front, so its
    // layout cannot be assumed.
    if (frame.flags[0] != 0 || frame.flags[1] != 0)
        return std::unexpected("Flagged lyrics are preserved without decoding");
    const lib::ByteView body = lib::view(frame.body);
    // Both kinds start with an encoding byte and three language bytes; SYLT adds its timestamp
    // format and content type. The size test below is what allows body[4] and body[5] to be read
    // later.
    const std::size_t header = synchronized ? 6 : 4;
    if (body.size() < header || body.size() > kMaxFrameBodyBytes)
        return std::unexpected("Truncated or over-limit lyrics frame");
    const std::uint8_t encoding = body[0];
    // UTF-16BE and UTF-8 text came with version 2.4; a 2.3 frame may use only encodings 0 and 1.
    if (encoding > lib::kUtf8 || (version == 3 && encoding > lib::kUtf16Bom))
        return std::unexpected("Lyrics encoding is not valid for this ID3 version");
    const std::string_view language = as_text(body.subspan(1, 3));
    if (!utf8::is_valid(language)) return std::unexpected("Invalid lyric language");
    if (auto ok = is_language_code(language); !ok) return std::unexpected(std::move(ok.error()));

    // The descriptor begins right after the fixed bytes and must be terminated; without a
    // terminator there is no telling where the lyrics start.
    auto split = lib::split_terminated_text(body.subspan(header), encoding);
    if (!split) return std::unexpected(std::move(split.error()));
    const lib::ByteView descriptor = split->before;
    // The descriptor is its own reference here, so a UTF-16 descriptor has no other string to
    // borrow a mark from.
    auto description = decode_limited(descriptor, encoding, descriptor, kMaxDescriptionBytes);
    if (!description) return std::unexpected(std::move(description.error()));

    json::Object record;
    record.reserve(synchronized ? 10 : 6); // the members below, and a reason
    record.append("kind", synchronized ? kSynchronized : kPlain);
    record.append("language", language);
    record.append("description", std::move(*description));
    record.append("sourceIndex", index);
    record.append("readOnly", false);

    // In USLT the lyrics are everything after the descriptor's terminator, up to the end of the
    // frame.
    if (!synchronized) {
        auto text = decode_limited(split->after, encoding, descriptor, kMaxTextBytes);
        if (!text) return std::unexpected(std::move(text.error()));
        record.append("text", std::move(*text));
        return record;
    }

    const std::uint8_t format = body[4];
    const std::uint8_t content = body[5];
    // Frame-number stamps are let through here, so that their cues can be shown; the record is
    // made read-only at the end.
    if ((format != kMpegFrameStamps && format != kMillisecondStamps) || content > max_content_type(version))
        return std::unexpected("Unknown lyric timestamp format or content type");

    json::Array cues;
    lib::ByteView rest = split->after;
    std::uint32_t previous = 0;
    std::size_t total = 0;
    // Each cue is a terminated text followed by a four-byte big-endian time. In Latin-1, 48 69 00
    // 00 00 05 DC is "Hi" at 1500. Every pass consumes at least the terminator and the time, so
    // the loop ends.
    while (!rest.empty()) {
        // One cue too many makes the whole frame opaque. A shortened list would lose the remaining
        // cues when the record is written back.
        if (cues.size() == kMaxCues) return std::unexpected("Lyrics exceed 4096 cues");
        auto piece = lib::split_terminated_text(rest, encoding);
        if (!piece) return std::unexpected(std::move(piece.error()));
        // Guards the four-byte read and the subspan below.
        if (piece->after.size() < 4) return std::unexpected("Truncated lyrics timestamp");
        auto text = decode_limited(piece->before, encoding, descriptor, kMaxTextBytes);
        if (!text) return std::unexpected(std::move(text.error()));
        total += text->size();
        if (total > kMaxTextBytes) return std::unexpected("Lyrics exceed 65536 text bytes");
        const std::uint32_t time = bytes::be32(piece->after.data());
        // Equal times pass. A falling time leaves the frame opaque, because append_cues would
        // refuse the same order when writing.
        if (time < previous) return std::unexpected("Unsorted lyrics timestamps are preserved without editing");
        previous = time;
        json::Object cue;
        cue.reserve(2);
        cue.append("time", std::uint64_t{time});
        cue.append("text", std::move(*text));
        cues.emplace_back(std::move(cue));
        rest = piece->after.subspan(4);
    }
    record.set("timestampFormat", unsigned{format});
    record.set("contentType", unsigned{content});
    record.set("cues", std::move(cues));
    if (format == kMpegFrameStamps) {
        // Frame numbers are not milliseconds; rewriting them would need the stream's frame rate.
        record.set("readOnly", true);
        record.set("reason", "MPEG-frame timestamps require explicit time conversion");
    }
    return record;
}

// A missing or non-boolean flag counts as editable. Source records must therefore carry a real
// boolean, which inspect_lyrics sets and the C entry checks.
bool is_read_only(const json::Value &record) {
    const json::Value *flag = record.get("readOnly");
    return flag != nullptr && flag->is_bool() && flag->as_bool();
}

// Empty when the member is absent or is no unsigned integer; callers treat both cases alike.
std::optional<std::uint64_t> source_index_of(const json::Value &record) {
    const json::Value *index = record.get("sourceIndex");
    return index ? index->integer_u64() : std::nullopt;
}

// Text encoding of new frames: UTF-8 in v2.4, UTF-16 with a mark on every string in v2.3.
struct Encoder {
    // Only 4 selects UTF-8; any other value gets UTF-16, matching encode_id3_text.
    std::uint8_t version;

    std::uint8_t encoding_byte() const { return version == 4 ? lib::kUtf8 : lib::kUtf16Bom; }
    void text(lib::Bytes &out, std::string_view s) const {
        // The encoder puts its encoding byte first, but a lyrics frame holds that byte once, at
        // its start, so it is dropped here. For "A" in version 2.3, 01 FF FE 41 00 is appended as
        // FF FE 41 00, mark included.
        lib::Bytes encoded = lib::encode_id3_text(s, version);
        out.insert(out.end(), encoded.begin() + 1, encoded.end());
    }
    void terminator(lib::Bytes &out) const {
        // Must match the width of the encoding: one zero byte for UTF-8, two for UTF-16.
        out.push_back(0);
        if (version != 4) out.push_back(0);
    }
};

// The names a rewritten record may carry, by kind. "reason" is not among them, so an element that
// still holds one is refused if it differs from its source.
bool key_allowed(std::string_view key, bool synchronized) {
    static constexpr std::string_view common[] = {"kind", "language", "description", "sourceIndex", "readOnly"};
    if (std::find(std::begin(common), std::end(common), key) != std::end(common)) return true;
    if (synchronized) return key == "timestampFormat" || key == "contentType" || key == "cues";
    return key == "text";
}

// The cues of a new or edited SYLT, appended to its body.
std::expected<void, std::string> append_cues(lib::Bytes &body, const json::Object &record, const Encoder &enc) {
    // Checks and writes in one pass, so a failure leaves the body half filled; build_frame then
    // returns the error and drops the frame. An empty array is accepted and gives a SYLT without
    // cues.
    const json::Value *cues = record.find("cues");
    if (cues == nullptr || !cues->is_array()) return std::unexpected("Lyrics cues must be an array");
    if (cues->as_array().size() > kMaxCues) return std::unexpected("At most 4096 lyrics cues are supported");
    std::uint64_t previous = 0;
    std::size_t total = 0;
    for (const json::Value &v : cues->as_array()) {
        const json::Object *cue = v.if_object();
        if (cue == nullptr || cue->size() != 2 || !cue->contains("time") || !cue->contains("text"))
            return std::unexpected("Each cue requires only time and text");
        auto time = cue->find("time")->integer_u64();
        if (!time || *time > UINT32_MAX) return std::unexpected("Lyrics time must be a 32-bit unsigned integer");
        // Starts from 0 and allows equal times, the same order rule decode_record applies when
        // reading.
        if (*time < previous) return std::unexpected("Lyrics cues must be chronological");
        previous = *time;
        auto text = require_string_member(*cue, "text");
        if (!text) return std::unexpected(std::move(text.error()));
        if (auto ok = check_text_limit(*text, kMaxTextBytes); !ok) return ok;
        total += text->size();
        if (total > kMaxTextBytes) return std::unexpected("Lyrics exceed 65536 text bytes");
        // Text, terminator, then time: the order decode_record expects.
        enc.text(body, *text);
        enc.terminator(body);
        const auto t = static_cast<std::uint32_t>(*time);
        bytes::append_be32(body, t);
    }
    return {};
}

// Checks one new or edited record and builds its frame.
std::expected<NewFrame, std::string> build_frame(const json::Value &element, const Encoder &enc) {
    // Checks come before the bytes they concern, and the body is filled strictly in frame order. A
    // missing readOnly is fine, and so is a missing sourceIndex, which marks a new record.
    const json::Object *record = element.if_object();
    if (record == nullptr) return std::unexpected("Lyrics records must be objects");
    auto kind = require_string_member(*record, "kind");
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != kPlain && *kind != kSynchronized) return std::unexpected("Unknown lyrics kind");
    const bool synchronized = *kind == kSynchronized;
    for (const json::Member &m : *record) {
        bool ok = key_allowed(m.key, synchronized);
        // Replaces the name test for this member: it may be absent or false, but true is refused.
        if (m.key == "readOnly") ok = m.value.is_bool() && !m.value.as_bool();
        if (!ok) return std::unexpected("Unknown or protected lyrics record properties");
    }
    auto language = require_string_member(*record, "language");
    if (!language) return std::unexpected(std::move(language.error()));
    if (auto ok = is_language_code(*language); !ok) return std::unexpected(std::move(ok.error()));
    auto description = require_string_member(*record, "description");
    if (!description) return std::unexpected(std::move(description.error()));
    if (auto ok = check_text_limit(*description, kMaxDescriptionBytes); !ok)
        return std::unexpected(std::move(ok.error()));

    // The language was checked to be three letters.
    const std::string_view lang = *language;
    // The body starts with the encoding byte and the three language letters, common to both kinds.
    NewFrame frame{synchronized ? "SYLT" : "USLT",
                   {enc.encoding_byte(), std::uint8_t(lang[0]), std::uint8_t(lang[1]), std::uint8_t(lang[2])}};
    lib::Bytes &body = frame.body;
    if (synchronized) {
        const json::Value *format = record->find("timestampFormat");
        // A missing or non-integer format compares as empty and fails too. Only milliseconds are
        // written, as the cue times are taken as they stand.
        if (format == nullptr || format->integer_u64() != std::optional<std::uint64_t>(kMillisecondStamps))
            return std::unexpected("New or edited lyrics require millisecond timestamps");
        const json::Value *content = record->find("contentType");
        auto content_type = content ? content->integer_u64() : std::nullopt;
        if (!content_type || *content_type > max_content_type(enc.version))
            return std::unexpected("Invalid lyrics content type");
        // These two bytes have to precede the description, because decode_record reads them at
        // fixed offsets 4 and 5.
        body.push_back(kMillisecondStamps);
        body.push_back(static_cast<std::uint8_t>(*content_type));
    }
    enc.text(body, *description);
    enc.terminator(body);
    if (synchronized) {
        if (auto ok = append_cues(body, *record, enc); !ok) return std::unexpected(std::move(ok.error()));
    } else {
        auto text = require_string_member(*record, "text");
        if (!text) return std::unexpected(std::move(text.error()));
        if (auto ok = check_text_limit(*text, kMaxTextBytes); !ok) return std::unexpected(std::move(ok.error()));
        // No terminator follows, since the lyrics of a USLT run to the end of the frame.
        enc.text(body, *text);
    }
    return frame;
}

} // namespace

// What makes a record distinct: kind, language and description. Plain and synchronized lyrics with
// the same language and description do not clash. Nothing is returned unless all three are
// strings.
std::optional<Identity> record_identity(const json::Value &record) {
    const json::Value *kind = record.get("kind");
    const json::Value *language = record.get("language");
    const json::Value *description = record.get("description");
    if (!kind || !language || !description || !kind->is_string() || !language->is_string() ||
        !description->is_string())
        return std::nullopt;
    return Identity{std::string(kind->as_string()), std::string(language->as_string()),
                    std::string(description->as_string())};
}

// Despite its name this returns no bool: success is an empty expected and failure carries the
// message. "XXX" needs no special case, being three letters.
std::expected<void, std::string> is_language_code(std::string_view text) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.size() != 3 || !std::all_of(text.begin(), text.end(), letter))
        return std::unexpected("Use a three-letter language code, or XXX for unknown");
    return {};
}

std::expected<void, std::string> check_text_limit(std::string_view text, std::size_t limit) {
    // NUL terminates strings inside the frame, so a text holding one would be cut short or shift
    // all that follows it.
    if (text.size() > limit || text.find('\0') != std::string_view::npos)
        return std::unexpected("Lyrics text must be at most " + std::to_string(limit) + " UTF-8 bytes with no NUL");
    return {};
}

// The view points into the record, which has to stay alive and unchanged while the view is used.
std::expected<std::string_view, std::string> require_string_member(const json::Object &record,
                                                                   std::string_view key) {
    const json::Value *v = record.find(key);
    if (v == nullptr || !v->is_string()) return std::unexpected("Lyrics " + std::string(key) + " must be a string");
    return std::string_view(v->as_string());
}

json::Object inspect_lyrics(const lib::Id3Tag &tag) {
    // Counts all lyrics frames, including those past the record limit, because the report must
    // tell whether some were left out.
    std::uint64_t record_count = 0;
    for (const lib::Id3Frame &f : tag.frames)
        if (is_lyrics_frame(f)) ++record_count;

    json::Array records;
    // Decoding stops at kMaxRecords. The index i counts every frame of the tag, not just lyrics,
    // so a USLT behind one title frame gets sourceIndex 1.
    for (std::size_t i = 0; i < tag.frames.size() && records.size() < kMaxRecords; ++i) {
        const lib::Id3Frame &frame = tag.frames[i];
        if (!is_lyrics_frame(frame)) continue;
        RecordResult record = decode_record(frame, i, tag.version);
        // A failed decode still yields a record, so the frame stays visible and an edit cannot
        // drop it unnoticed.
        records.emplace_back(record ? std::move(*record)
                                    : opaque_record(i, frame.id == "SYLT", std::move(record.error())));
    }

    // Two records of one identity cannot be told apart by an edit; both stay as they are.
    std::vector<std::optional<Identity>> identities;
    identities.reserve(records.size());
    for (const json::Value &r : records) identities.push_back(record_identity(r));
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Opaque records have no identity and are left out, or all of them would count as
        // duplicates of one another.
        if (!identities[i]) continue;
        // The count includes the record itself, so 2 means one other record shares the identity.
        auto same = std::count(identities.begin(), identities.end(), identities[i]);
        if (same < 2) continue;
        json::Object &r = records[i].as_object();
        r.set("readOnly", true);
        // Replaces an earlier reason, such as the one for frame-number timestamps.
        r.set("reason", kDuplicateReason);
    }

    json::Object report;
    report.reserve(4);
    report.set("records", std::move(records));
    // With more frames than records, an edit would be made on an incomplete list, so the whole set
    // becomes read-only.
    report.set("writable", record_count <= kMaxRecords);
    report.set("limited", record_count > kMaxRecords);
    report.set("recordCount", record_count);
    return report;
}

// Inspects the tag afresh, so the edit is compared with what the tag holds now. The report always
// has both members fetched below.
std::expected<LyricsPlan, std::string> plan_lyrics_edit(const lib::Id3Tag &tag, const json::Value &edit) {
    json::Object report = inspect_lyrics(tag);
    return plan_lyrics_records(tag.version, report.find("records")->as_array(),
                               report.find("writable")->as_bool(), edit);
}

// Goes through the edited elements, then compares identities across the list, then treats sources
// not mentioned as removed. With editable sources 1 and 3, an edit holding a changed 3 and one new
// record of another identity removes both 1 and 3 and adds two frames.
std::expected<LyricsPlan, std::string> plan_lyrics_records(std::uint8_t version, const json::Array &source,
                                                           bool writable, const json::Value &edit) {
    if (!edit.is_array()) return std::unexpected("__lyrics must be an array");
    const json::Array &elements = edit.as_array();
    LyricsPlan plan;

    // An untouched list gives an empty plan. This has to precede the writable test, so that a tag
    // with too many lyrics frames can still be saved with its lyrics unchanged.
    if (elements.size() == source.size() && std::equal(elements.begin(), elements.end(), source.begin()))
        return plan;
    if (!writable || elements.size() > kMaxRecords)
        return std::unexpected("At most 64 lyrics records may be edited; original preserved");

    // Maps a sourceIndex to its place in the source array; the two differ as soon as other frames
    // stand between the lyrics.
    std::unordered_map<std::uint64_t, std::size_t> source_at;
    bool opaque_source = false;
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (auto index = source_index_of(source[i])) source_at.emplace(*index, i);
        // One unreadable source is enough to restrict additions and renames below, as it may
        // already hold the identity in question.
        if (!record_identity(source[i])) opaque_source = true;
    }

    const Encoder enc{version};
    // Source indexes claimed by the edit. They stop two elements from naming one source, and show
    // at the end which sources were left out.
    std::unordered_set<std::uint64_t> named;
    std::vector<Identity> used;
    std::vector<bool> unchanged(elements.size(), false);
    std::vector<std::optional<Identity>> identities(elements.size());
    auto already_used = [&](const Identity &id) { return std::find(used.begin(), used.end(), id) != used.end(); };

    for (std::size_t e = 0; e < elements.size(); ++e) {
        const json::Value &element = elements[e];
        identities[e] = record_identity(element);
        const json::Value *source_record = nullptr;
        std::optional<std::uint64_t> index;
        // An element without this member is a new record; with it, the element must refer to
        // exactly one known source.
        if (const json::Value *member = element.get("sourceIndex")) {
            index = member->integer_u64();
            if (!index) return std::unexpected("Invalid lyric source index");
            if (!named.insert(*index).second) return std::unexpected("Repeated lyric source index");
            auto found = source_at.find(*index);
            if (found == source_at.end()) return std::unexpected("Unknown lyric source index");
            source_record = &source[found->second];

            // Equal to its source: no frame is built and nothing is removed, so the stored frame
            // stays byte for byte.
            if (element == *source_record) {
                unchanged[e] = true;
                if (identities[e]) {
                    // Read-only duplicates already share an identity in the tag and may stay so.
                    // An editable record may not join an identity seen earlier in the list.
                    if (already_used(*identities[e]) && !is_read_only(element))
                        return std::unexpected(std::string(kDuplicateEdit));
                    used.push_back(*identities[e]);
                }
                continue;
            }
            // Asks the source, not the edited element, so sending readOnly as false does not
            // unlock a record.
            if (is_read_only(*source_record)) return std::unexpected("Protected lyric record cannot be edited");
        }
        // Changing the text or cues of a known record is still allowed here, as long as its
        // identity stays the same.
        if (opaque_source && (source_record == nullptr || identities[e] != record_identity(*source_record)))
            return std::unexpected(
                "Opaque lyric records prevent adding or renaming records; their identities cannot be verified");

        auto frame = build_frame(element, enc);
        if (!frame) return std::unexpected(std::move(frame.error()));
        // The identity is present: build_frame has just required kind, language and description to
        // be strings.
        if (already_used(*identities[e])) return std::unexpected(std::string(kDuplicateEdit));
        used.push_back(*identities[e]);
        // An edit is a removal plus a new frame; a new record has no index and only adds.
        if (index) plan.removed.insert(*index);
        plan.frames.push_back(std::move(*frame));
    }

    // An unchanged read-only record may share an identity with an earlier one,
    // but never with a record that is written anew, wherever it stands.
    for (std::size_t a = 0; a < elements.size(); ++a) {
        // Covers the order the first loop lets through: a new record at position 0 and an
        // unchanged read-only one at position 1 with the same identity. The exemption for
        // read-only records passes the second, and this comparison refuses the pair.
        if (unchanged[a]) continue;
        for (std::size_t b = 0; b < elements.size(); ++b) {
            if (a == b || !identities[b] || identities[a] != identities[b]) continue;
            if (!(elements[a] == elements[b])) return std::unexpected(std::string(kDuplicateEdit));
        }
    }

    // Leaving a source out of the edit means deleting it, which a read-only record does not
    // permit; such records must be sent back unchanged.
    for (const json::Value &s : source) {
        auto index = source_index_of(s);
        if (!index || named.contains(*index)) continue;
        if (is_read_only(s)) return std::unexpected("Protected lyric record cannot be removed");
        plan.removed.insert(*index);
    }
    return plan;
}

} // namespace lyrics

extern "C" TAGMASON_API void tagmason_lyrics_validation(const std::uint8_t *request, std::uint64_t len,
                                                        tagmason_reply_callback reply, void *context) {
    // With no callback there is nobody to answer, so the request is not even read.
    if (reply == nullptr) return;
    capi::Span span{request, len};
    const capi::EntryTexts texts{"Invalid lyrics validation span", "Lyrics validation failed",
                                 capi::EmptyOutput::Null};
    capi::answer(reply, context, capi::required_span_ok(span, lyrics::kMaxRequestBytes), texts,
                 [&]() -> capi::BodyResult {
                     return capi::plan_with(
                         span, lyrics::kMaxRequestBytes, structured::decode_value, "Lyrics request must be an object",
                         [&](const json::Object &req) -> capi::BodyResult {
                             // Four members, each looked up by name and refused when absent, leave
                             // no room for an unknown one.
                             if (req.size() != 4 || !req.contains("records"))
                                 return std::unexpected("Use version/source/limited/records for lyric draft validation");

                             const json::Value *version = req.find("version");
                             auto major = version ? version->integer_u64() : std::nullopt;
                             // The version decides the text encoding and the highest content type,
                             // so the draft is checked for the tag it is meant for. A missing
                             // version compares as empty and fails.
                             if (major != 3u && major != 4u) return std::unexpected("Lyrics ID3 version must be 3 or 4");
                             const json::Value *source = req.find("source");
                             if (source == nullptr || !source->is_array() || source->as_array().size() > lyrics::kMaxRecords)
                                 return std::unexpected("Invalid inspected lyric source");
                             const json::Value *limited = req.find("limited");
                             if (limited == nullptr || !limited->is_bool())
                                 return std::unexpected("Lyrics limited must be a boolean");

                             // The source list comes from the request rather than from a tag, so
                             // what inspect_lyrics would guarantee is checked here. With a
                             // repeated index the planner would look up only the first record, and
                             // without a boolean readOnly it would take the record as editable.
                             std::unordered_set<std::uint64_t> seen;
                             for (const json::Value &record : source->as_array()) {
                                 const json::Value *member = record.get("sourceIndex");
                                 auto index = member ? member->integer_u64() : std::nullopt;
                                 if (!index || *index > lyrics::kMaxSourceIndex)
                                     return std::unexpected("Invalid inspected lyric source index");
                                 const json::Value *read_only = record.get("readOnly");
                                 if (!seen.insert(*index).second || read_only == nullptr || !read_only->is_bool())
                                     return std::unexpected("Invalid or duplicated inspected lyric source");
                             }

                             // The limited flag is the opposite of writable. The planner itself
                             // checks that records is an array.
                             auto plan = lyrics::plan_lyrics_records(static_cast<std::uint8_t>(*major), source->as_array(),
                                                                     !limited->as_bool(), *req.find("records"));
                             if (!plan) return std::unexpected(std::move(plan.error()));
                             // The plan is dropped: the reply says only that the draft would be
                             // accepted, and nothing is written.
                             json::Object ok;
                             ok.set("ok", true);
                             return capi::Success{std::move(ok), {}};
                         });
                 });
}
