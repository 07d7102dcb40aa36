/*
 * Reads the APEv2 tag at the end of an audio file, reports it as JSON and, when given a plan of
 * edits, rewrites it in place. inspect_or_edit locates the tag, through the TAK parser or through
 * read_trailing_tag, and keeps it in a WorkingTag together with the byte span it occupies and what
 * is known of an ID3v1 tail. apply_plan changes a copy of the tag, first fields, then custom
 * items, then artwork, and touches the stream only once the whole plan has been accepted and
 * something differs. The report is then built from the tag as it stands, so the rules for what is
 * shown as writable have to match those the edit steps enforce.
 */
#include "formats/ape.h"

#include "core/span_writer.h"
#include "core/utf8.h"
#include "formats/tak.h"
#include "id3/id3v1.h"
#include "id3/lib.h"
#include "media/fields.h"

#include <algorithm>

namespace ape {

namespace {

constexpr std::string_view kBinaryOrLocator = "[binary/locator]";
constexpr std::string_view kExtraStandardKeys[] = {"ALBUMARTIST", "ALBUM ARTISTS"};
// APEv2 does not allow these as item keys, so they are refused as custom names in whatever case
// they are written.
constexpr std::string_view kIllegalKeys[] = {"ID3", "TAG", "OGGS", "MP+"};

bool same_key(std::string_view a, std::string_view b) { return utf8::equals_ignoring_ascii_case(a, b); }

template <typename Range>
bool any_same(const Range &keys, std::string_view name) {
    return std::any_of(std::begin(keys), std::end(keys), [&](std::string_view k) { return same_key(k, name); });
}

// The position of a key in kCoverArtKeys is the picture type number, so the order of that table
// matters. apply_artwork uses the same table in the other direction.
std::optional<std::uint8_t> cover_art_type(std::string_view key) {
    for (std::size_t t = 0; t < kCoverArtKeys.size(); ++t)
        if (same_key(kCoverArtKeys[t], key)) return static_cast<std::uint8_t>(t);
    return std::nullopt;
}

// Cuts both the number of values and the length of each, counted in characters; a `chars` of
// SIZE_MAX leaves the text whole.
json::Array to_array(const std::vector<std::string> &values, std::size_t limit, std::size_t chars) {
    json::Array out;
    const std::size_t n = std::min(values.size(), limit);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(utf8::cut_chars(values[i], chars));
    return out;
}

// The stored values as a plan's value list would carry them.
bool passes_value_list(const std::vector<std::string> &values) {
    json::Array list;
    list.reserve(values.size());
    for (const auto &v : values) list.emplace_back(v);
    return plan::parse_value_list(json::Value(std::move(list))).has_value();
}

void remove_items(ApeTagRecord &tag, std::string_view key) {
    std::erase_if(tag.items, [&](const ApeItemRecord &i) { return same_key(i.key, key); });
}

// Tells the image type from its leading bytes alone. An empty result means no known signature,
// which describe_cover_art takes as a sign that the bytes after the NUL may not be an image at
// all.
std::string_view image_mime(ByteView image) {
    auto starts = [&](std::initializer_list<std::uint8_t> sig) {
        return image.size() >= sig.size() && std::equal(sig.begin(), sig.end(), image.begin());
    };
    if (starts({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})) return "image/png";
    if (starts({0xFF, 0xD8})) return "image/jpeg";
    if (starts({0x49, 0x49, 0x2A, 0x00}) || starts({0x4D, 0x4D, 0x00, 0x2A})) return "image/tiff";
    if (starts({0x42, 0x4D})) return "image/bmp";
    if (starts({0x47, 0x49, 0x46, 0x38, 0x37, 0x61}) || starts({0x47, 0x49, 0x46, 0x38, 0x39, 0x61}))
        return "image/gif";
    return {};
}

// Works on the caller's copy of the tag, so a refusal halfway leaves the real tag as it was. For
// each field a value list takes precedence over a plain string, and fields the plan does not
// mention are skipped.
plan::Check apply_fields(ApeTagRecord &tag, const json::Object &plan, const json::Object *values, bool &changed) {
    for (const FieldRow &row : kFieldTable) {
        const ApeItemRecord *item = find_item(tag, row.key);
        const bool is_text = item && item->kind == ApeItemKind::Text;
        std::string wanted, current;
        if (const json::Value *list = values ? values->find(row.field) : nullptr) {
            if (!row.multi) return std::unexpected("Multiple-value editing unavailable for this field");
            auto parsed = plan::parse_value_list(*list);
            if (!parsed) return std::unexpected(parsed.error());
            wanted = lib::join_values(*parsed);
            // `current` stays empty for an item that is not text, so a non-empty list for it goes
            // on to the read-only test below.
            if (is_text) current = item->value;
        } else if (const json::Value *v = plan.find(row.field)) {
            if (!v->is_string()) return std::unexpected("Fields must be strings");
            wanted = v->as_string();
            if (wanted.size() > kMaxFieldBytes || wanted.find('\0') != std::string::npos)
                return std::unexpected("Invalid metadata field");
            // A plain string is compared with the first value only. For an item holding "A", NUL,
            // "B", the string "A" changes nothing and keeps both values, while "C" replaces the
            // two with one.
            if (item && item->kind != ApeItemKind::Binary) current = item->value.substr(0, item->value.find('\0'));
        } else {
            continue;
        }
        // This comes before the read-only test so that a plan may repeat the present value of a
        // locked field without being refused.
        if (wanted == current) continue;
        if (tag.read_only || (item && (item->read_only || !is_text)))
            return std::unexpected(std::string(row.field) + " is read-only");
        // Removal goes by key without regard to case, so duplicates of the item go too. It also
        // ends the use of `item`, which points into tag.items. An empty wanted value means the
        // field is simply deleted.
        remove_items(tag, row.key);
        if (!wanted.empty()) tag.items.push_back(ApeItemRecord{std::string(row.key), ApeItemKind::Text, wanted, false});
        changed = true;
    }
    // The loop above looks only for known fields, so names it never asked for must be caught here.
    if (values)
        for (const json::Member &m : *values)
            if (std::none_of(kFieldTable.begin(), kFieldTable.end(),
                             [&](const FieldRow &r) { return r.multi && r.field == m.key; }))
                return std::unexpected("Unknown multiple-value field");
    return {};
}

// Each entry replaces all values of one item, and an empty result deletes it. The edits are
// applied one after another to the caller's copy, which apply_plan drops if a later one fails.
plan::Check apply_custom(ApeTagRecord &tag, const json::Object &custom, bool &changed) {
    if (custom.size() > kMaxCustomEdits) return std::unexpected("At most 128 custom edits are supported");
    std::vector<std::string_view> names;
    for (const json::Member &m : custom) {
        if (auto r = plan::validate_custom_name(m.key); !r) return std::unexpected(r.error());
        // Keys that differ only in case name the same item, so "Mood" and "MOOD" in one plan are
        // refused instead of letting the later one win. `names` holds views into the plan's own
        // keys.
        if (is_reserved_item_key(m.key) || any_same(names, m.key))
            return std::unexpected("Duplicate/reserved custom name; use its dedicated field");
        names.push_back(m.key);
        auto list = plan::parse_value_list(m.value);
        if (!list) return std::unexpected(list.error());
        auto item = make_item(m.key, ApeItemKind::Text, lib::join_values(*list));
        if (!item) return std::unexpected(item.error());
        const ApeItemRecord *old = find_item(tag, m.key);
        if (tag.read_only || (old && (old->read_only || old->kind != ApeItemKind::Text)))
            return std::unexpected("Custom item is read-only or non-text");
        if (old && old->value == item->value) continue;
        remove_items(tag, m.key);
        if (!item->value.empty()) tag.items.push_back(std::move(*item));
        changed = true;
    }
    return {};
}

// The array is the complete wanted set, not a list of changes: a picture left out is removed, and
// an empty array removes them all.
plan::Check apply_artwork(ApeTagRecord &tag, const json::Value &artwork, bool &changed) {
    if (!artwork.is_array()) return std::unexpected("Artwork must be an array");
    const json::Array &wanted = artwork.as_array();
    const std::vector<Picture> current = describe_artwork(tag.items);
    // A list equal to the one reported is no edit, which lets a caller send the artwork of a
    // read-only tag back unchanged.
    if (wanted.size() == current.size() &&
        std::equal(wanted.begin(), wanted.end(), current.begin(), [](const json::Value &w, const Picture &p) {
            return w.is_object() && w.as_object() == p.record;
        }))
        return {};
    if (tag.read_only || std::any_of(current.begin(), current.end(), [](const Picture &p) { return p.item_read_only; }))
        return std::unexpected("APE artwork is read-only");
    if (wanted.size() > kMaxPictures) return std::unexpected("APE permits one picture per type (21 types)");

    std::vector<ApeItemRecord> next;
    std::array<bool, kMaxPictures> used{};
    std::uint64_t total = 0;
    for (const json::Value &entry : wanted) {
        const json::Value *type_value = entry.get("type");
        const auto type = type_value ? type_value->integer_u64() : std::nullopt;
        if (!type || *type >= kMaxPictures) return std::unexpected("Invalid picture type");
        if (used[*type]) return std::unexpected("APE permits only one picture of each type");
        used[*type] = true;
        const json::Value *index = entry.get("sourceIndex");
        const auto at = index ? index->integer_u64() : std::nullopt;
        // An entry that still equals the record reported under its sourceIndex keeps its stored
        // item byte for byte. Anything else is parsed as a new picture and built again.
        if (at && *at < current.size() && entry.as_object() == current[*at].record) {
            next.push_back(*current[*at].item);
        } else {
            auto pic = plan::parse_picture_edit(entry);
            if (!pic) return std::unexpected(pic.error());
            // The stored value is the description, one NUL and then the image bytes, the layout
            // describe_cover_art takes apart.
            std::string value = pic->description;
            value.push_back('\0');
            value.append(pic->image.begin(), pic->image.end());
            auto item = make_item(kCoverArtKeys[*type], ApeItemKind::Binary, std::move(value));
            if (!item) return std::unexpected(item.error());
            next.push_back(std::move(*item));
        }
        // The sum counts the descriptions and their NULs as well as the images, for kept and new
        // pictures alike.
        total += next.back().value.size();
        if (total > kMaxArtworkBytes) return std::unexpected("Artwork exceeds 16 MiB");
    }
    // The old covers may go only now: `current` points into tag.items, and the loop above still
    // copied from there.
    std::erase_if(tag.items, [](const ApeItemRecord &i) { return cover_art_type(i.key).has_value(); });
    for (auto &i : next) tag.items.push_back(std::move(i));
    changed = true;
    return {};
}

bool is_plan_key(std::string_view key) {
    return plan::is_canonical_field(key) || key == plan::kValuesKey || key == plan::kCustomKey ||
           key == plan::kArtworkKey;
}

// "Tak" is absent because inspect_or_edit handles it first, through its own parser.
std::optional<generic::FileKind> reader_kind(std::string_view kind) {
    if (kind == "Ape") return generic::FileKind::Ape;
    if (kind == "Mpc") return generic::FileKind::Mpc;
    if (kind == "WavPack") return generic::FileKind::WavPack;
    return std::nullopt;
}

// Where the stream itself begins: past a leading ID3v2 tag (which Monkey's
// Audio files may have), else at the start.
Result<std::uint64_t> stream_start(stream::CallerStream &s, std::uint64_t n) {
    if (n < 10) return 0;
    auto head = read_span(s, 0, 10);
    if (!head) return std::unexpected(head.error());
    const ByteView h(*head);
    if (!std::equal(h.begin(), h.begin() + 3, "ID3")) return 0;
    // A size that is not syncsafe means the "ID3" was no real tag header, so the stream is taken
    // to begin at 0.
    auto size = lib::decode_syncsafe(h.subspan(6, 4));
    if (!size) return 0;
    // The stored size leaves out the 10-byte header and, in version 4 with flag 0x10, the 10-byte
    // footer. Size bytes 00 00 02 01 mean 257, so the stream starts at 267, or at 277 with a
    // footer.
    return 10 + std::uint64_t{*size} + ((h[3] == 4 && (h[5] & 0x10)) ? 10 : 0);
}

// The APEv2 tag at the end of a Monkey's Audio, Musepack or WavPack file,
// before an ID3v1 tail when there is one. Neither reaches back into a
// leading ID3v2 tag: bytes there that look like a tail are not one, and a
// tag that would start there is a fault (an edit would write into the
// leading tag and the stream header).
Result<WorkingTag> read_trailing_tag(stream::CallerStream &s) {
    auto length = stream::length(s);
    if (!length) return std::unexpected(stream::kFailedOrCancelled);
    const std::uint64_t n = *length;
    auto start = stream_start(s, n);
    if (!start) return std::unexpected(start.error());
    // One read covers a possible ID3v1 tail and the footer before it.
    const std::uint64_t window = std::min<std::uint64_t>(n, tak::kId3v1Bytes + kFrameBytes);
    auto last = read_span(s, n - window, window);
    if (!last) return std::unexpected(last.error());
    const ByteView end(*last);
    std::uint64_t tail_end = n;
    if (n >= tak::kId3v1Bytes && n - tak::kId3v1Bytes >= *start &&
        std::equal(end.end() - tak::kId3v1Bytes, end.end() - tak::kId3v1Bytes + 3, "TAG"))
        tail_end -= tak::kId3v1Bytes;
    // Until a tag is found, the result is an empty tag of size 0 at `tail_end`. An edit then
    // inserts the new tag there, before the ID3v1 tail and not behind it.
    WorkingTag work{{}, tail_end, 0};
    work.id3v1_tail = tail_end != n;
    if (tail_end < kFrameBytes) return work;
    // Turns the file position of the footer into one inside the window. With a 128-byte tail, a
    // 32-byte footer and a file of 1000 bytes, the window starts at 840; the footer is at index 0
    // when a tail follows it and at index 128 otherwise.
    const ByteView footer = end.subspan(static_cast<std::size_t>(window - (n - tail_end) - kFrameBytes), kFrameBytes);
    auto found = read_tag_with_footer(s, tail_end, footer);
    if (!found) return std::unexpected(found.error());
    if (*found) {
        if ((*found)->start < *start) return std::unexpected("APE tag reaches into the leading ID3v2 tag");
        work = WorkingTag{std::move((*found)->tag), (*found)->start, tail_end - (*found)->start, false, tail_end != n};
    }
    return work;
}

// The fields an ID3v1 tail holds, by their canonical names.
constexpr std::string_view kTailFields[] = {"title", "artist", "album", "year", "comment", "track", "genre"};

// The field must have a row in kFieldTable, since the key lookup is dereferenced unchecked. A
// missing or binary item gives an empty string.
std::string first_value(const ApeTagRecord &tag, std::string_view field) {
    const ApeItemRecord *item = find_item(tag, *item_key_name(field));
    const auto values = item ? item_values(*item) : std::nullopt;
    return values ? values->front() : std::string();
}

// The ID3v1 tail behind the tag with the fields the edit changed written
// into it, so that readers which prefer the tail show the new values too.
Result<id3v1::Tail> synced_tail(stream::CallerStream &s, const WorkingTag &work, const ApeTagRecord &edited) {
    // The tail directly follows the old tag span, so this has to run before that span is replaced.
    auto old = read_span(s, work.offset + work.size, tak::kId3v1Bytes);
    if (!old) return std::unexpected(old.error());
    id3v1::Tail tail{};
    std::copy_n(old->begin(), tail.size(), tail.begin());
    std::vector<std::pair<std::string_view, std::string>> changed;
    // The edited tag is compared with the old tag, not with the tail. A field the edit left alone
    // therefore keeps its tail bytes, even where tail and tag disagree.
    for (std::string_view field : kTailFields)
        if (std::string now = first_value(edited, field); now != first_value(work.tag, field))
            changed.emplace_back(field, std::move(now));
    return id3v1::write_fields(tail, changed);
}

} // namespace

std::optional<std::string_view> item_key_name(std::string_view field) {
    for (const FieldRow &r : kFieldTable)
        if (r.field == field) return r.key;
    return std::nullopt;
}

// Both sides use this one test: describe_custom_item hides such keys from the custom list and
// apply_custom refuses them, so they can be edited only through their own fields.
bool is_reserved_item_key(std::string_view name) {
    return any_same(kStandardKeys, name) || any_same(kExtraStandardKeys, name) ||
           std::any_of(kFieldTable.begin(), kFieldTable.end(), [&](const FieldRow &r) { return same_key(r.key, name); }) ||
           cover_art_type(name).has_value() || any_same(kIllegalKeys, name);
}

// Nothing for a binary item, as opposed to a list for text and locator items, so callers can tell
// "no text here" from an empty value.
std::optional<std::vector<std::string>> item_values(const ApeItemRecord &item) {
    if (item.kind == ApeItemKind::Binary) return std::nullopt;
    return plan::split_at_nul(item.value);
}

json::Object describe_item(const ApeItemRecord &item) {
    json::Object out;
    out.append("key", item.key);
    out.append("value", item.kind == ApeItemKind::Text ? json::Value(utf8::cut_chars(item.value, kMaxShownValueChars))
                                                       : json::Value(kBinaryOrLocator));
    out.append("readOnly", item.read_only);
    return out;
}

std::optional<json::Object> describe_custom_item(const ApeItemRecord &item, bool tag_read_only) {
    if (is_reserved_item_key(item.key)) return std::nullopt;
    const bool text = item.kind == ApeItemKind::Text;
    std::vector<std::string> values = item_values(item).value_or(std::vector<std::string>{});
    // An item is offered as editable only if sending its name and full values back would be
    // accepted. The test uses the uncut values, because the shown ones are shortened and could
    // pass where the real ones do not.
    const bool read_only = tag_read_only || !text || item.read_only || !plan::validate_custom_name(item.key) ||
                           !passes_value_list(values);
    std::vector<std::string> shown;
    if (text) {
        json::Array cut = to_array(values, plan::kMaxValues, plan::kMaxValueChars);
        for (auto &v : cut) shown.emplace_back(v.as_string());
    }
    return plan::describe_custom(item.key,
                                 text ? utf8::cut_chars(item.value, kMaxShownValueChars) : std::string(kBinaryOrLocator),
                                 shown, read_only);
}

// Applies only to binary items under a cover key; a text item or locator with such a key is not a
// picture here.
std::optional<CoverArt> describe_cover_art(const ApeItemRecord &item) {
    const auto type = cover_art_type(item.key);
    if (!type || item.kind != ApeItemKind::Binary) return std::nullopt;
    const ByteView value(reinterpret_cast<const std::uint8_t *>(item.value.data()), item.value.size());
    const std::size_t nul = item.value.find('\0');
    std::string_view mime, description;
    ByteView image = value;
    bool marked = false;
    // The text before the NUL counts as a description only if a known image signature follows it.
    // Otherwise the whole value is reported as the image, without type or description, since a NUL
    // may just be part of the image data. "front", a NUL and 8 bytes make 14 bytes: 14 - 5 - 1 is
    // 8, just enough to test.
    if (nul != std::string::npos && value.size() - nul - 1 >= 8) {
        const ByteView after = value.subspan(nul + 1);
        mime = image_mime(after);
        if (!mime.empty()) {
            description = std::string_view(item.value).substr(0, nul);
            if (!utf8::is_valid(description)) description = {}, marked = true;
            image = after;
        }
    }
    json::Object record = plan::describe_picture(mime, *type, description, image, 0);
    if (marked || item.read_only) record.set("readOnly", true);
    // The flag handed on is the item's own, without `marked`. apply_artwork tests this flag, so a
    // description that is not UTF-8 marks its record read-only but does not lock the rest of the
    // artwork.
    return CoverArt{std::move(record), *type, item.read_only};
}

// sourceIndex counts pictures, not items, and is what apply_artwork uses to find them again. Each
// Picture points into `items`, which must outlive the result and not be changed while it is in
// use.
std::vector<Picture> describe_artwork(const std::vector<ApeItemRecord> &items) {
    std::vector<Picture> out;
    for (const ApeItemRecord &item : items) {
        auto art = describe_cover_art(item);
        if (!art) continue;
        art->record.set("sourceIndex", static_cast<std::uint64_t>(out.size()));
        out.push_back(Picture{&item, std::move(art->record), art->read_only});
    }
    return out;
}

json::Object describe(const ApeTagRecord &tag, std::string_view format) {
    json::Object fields, multiple;
    json::Array warnings, writable, multi_writable;
    for (const FieldRow &row : kFieldTable) {
        const ApeItemRecord *item = find_item(tag, row.key);
        const auto values = item ? item_values(*item) : std::nullopt;
        fields.append(std::string(row.field), values ? values->front() : std::string());
        multiple.append(std::string(row.field),
                        values ? to_array(*values, plan::kMaxValues, SIZE_MAX) : json::Array());
        if (values && values->size() > 1)
            warnings.emplace_back(std::string(row.field) + ": multiple values; changing this field replaces them");
        const bool can_write = !tag.read_only && (!item || (item->kind == ApeItemKind::Text && !item->read_only));
        if (!can_write) continue;
        writable.emplace_back(row.field);
        // `values` is set whenever an item exists here, because a writable item is a text item. A
        // field whose stored values would be refused as a list stays editable as a plain string
        // only.
        if (row.multi && (!item || passes_value_list(*values))) multi_writable.emplace_back(row.field);
    }

    // Built once: the same 115 names go into every report.
    static const json::Array kReserved = [] {
        json::Array names;
        names.reserve(kStandardKeys.size() + kFieldTable.size() + kCoverArtKeys.size() + std::size(kIllegalKeys));
        for (std::string_view k : kStandardKeys) names.emplace_back(k);
        for (const FieldRow &r : kFieldTable) names.emplace_back(r.key);
        for (std::string_view k : kCoverArtKeys) names.emplace_back(k);
        for (std::string_view k : kIllegalKeys) names.emplace_back(k);
        return names;
    }();
    json::Array reserved = kReserved;

    json::Array custom, raw, artwork;
    for (const ApeItemRecord &item : tag.items) {
        // The limit counts custom items found, so reserved ones do not use it up; the raw list
        // below just takes the first items of the tag.
        if (custom.size() >= kMaxShownItems) break;
        if (auto c = describe_custom_item(item, tag.read_only)) custom.emplace_back(std::move(*c));
    }
    const std::size_t shown = std::min(tag.items.size(), kMaxShownItems);
    raw.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) raw.emplace_back(describe_item(tag.items[i]));
    for (Picture &p : describe_artwork(tag.items)) artwork.emplace_back(std::move(p.record));

    json::Object report;
    report.reserve(16);
    report.append("customNameStyle", "ape");
    report.append("reservedCustomNames", std::move(reserved));
    report.append("custom", std::move(custom));
    report.append("customWritable", !tag.read_only);
    report.append("customMultiple", true);
    report.append("multiWritableFields", std::move(multi_writable));
    report.append("ok", true);
    report.append("format", format);
    report.append("tagType", "Ape");
    report.append("fields", std::move(fields));
    report.append("multiple", std::move(multiple));
    report.append("raw", std::move(raw));
    report.append("warnings", std::move(warnings));
    report.append("artwork", std::move(artwork));
    report.append("writableFields", std::move(writable));
    report.append("artworkWritable", !tag.read_only);
    return report;
}

constexpr const char *kLookalikeTail = "Edited APE tag would end where an ID3v1 tail is read";

// Whether "TAG" would stand 128 bytes before the end of the file made of the
// bytes before `offset` and then `bytes`: readers would take it for an ID3v1
// tail and lose the APE tag in front of it.
// Bytes inside a leading ID3v2 tag are no tail, as the reader has it.
Result<bool> tail_lookalike_at_new_end(stream::CallerStream &s, std::uint64_t offset, ByteView bytes) {
    const std::uint64_t n = offset + bytes.size();
    if (n < tak::kId3v1Bytes) return false;
    const std::uint64_t at = n - tak::kId3v1Bytes;
    auto length = stream::length(s);
    if (!length) return std::unexpected(stream::kFailedOrCancelled);
    auto start = stream_start(s, *length);
    if (!start) return std::unexpected(start.error());
    if (at < *start) return false;
    std::uint8_t three[3];
    for (std::uint64_t i = 0; i < 3; ++i) {
        const std::uint64_t p = at + i;
        // The three letters may straddle the seam. With `offset` 1000 and 126 new bytes the end is
        // 1126 and the mark would start at 998: two bytes come from the stream and one from
        // `bytes`.
        if (p >= offset) {
            three[i] = bytes[static_cast<std::size_t>(p - offset)];
            continue;
        }
        auto b = read_span(s, p, 1);
        if (!b) return std::unexpected(b.error());
        three[i] = (*b)[0];
    }
    return std::equal(three, three + 3, "TAG");
}

// Returns true when the file was rewritten and false when the plan asks for nothing new, in which
// case nothing is written.
Result<bool> apply_plan(stream::CallerStream &s, WorkingTag &work, const json::Value &plan_value) {
    const json::Object *plan = plan_value.if_object();
    if (!plan) return std::unexpected("Edits must be an object");
    // Unknown names are refused before anything else, so a misspelt field fails the whole plan
    // instead of being passed over.
    for (const json::Member &m : *plan)
        if (!is_plan_key(m.key)) return std::unexpected("Unknown metadata field");
    auto values = plan::get_reserved_object(*plan, plan::kValuesKey);
    if (!values) return std::unexpected(values.error());
    auto custom = plan::get_reserved_object(*plan, plan::kCustomKey);
    if (!custom) return std::unexpected(custom.error());

    // All edits go to this copy. `work` keeps the old tag, which synced_tail needs for its
    // comparison and which stays in place on failure.
    ApeTagRecord tag = work.tag;
    bool changed = false;
    if (auto r = apply_fields(tag, *plan, *values, changed); !r) return std::unexpected(r.error());
    if (*custom)
        if (auto r = apply_custom(tag, **custom, changed); !r) return std::unexpected(r.error());
    if (const json::Value *artwork = plan->find(plan::kArtworkKey))
        if (auto r = apply_artwork(tag, *artwork, changed); !r) return std::unexpected(r.error());
    if (!changed) return false;
    if (!tag.items.empty() && item_bytes(tag) > kMaxItemBytes) return std::unexpected("APE metadata exceeds 16 MiB");

    if (auto r = stream::rewind(s); !r) return std::unexpected(r.error().message);
    Bytes bytes = serialize_tag(tag);
    // With a tail present, the old tag and tail are replaced together by the new pair in one step,
    // so the tail stays last in the file.
    std::uint64_t span = work.size;
    if (work.id3v1_tail) {
        auto tail = synced_tail(s, work, tag);
        if (!tail) return std::unexpected(tail.error());
        bytes.insert(bytes.end(), tail->begin(), tail->end());
        span += tak::kId3v1Bytes;
    }
    // A TAK reader that knows where the audio ends reads "TAG" before that
    // end as audio; anywhere else it would take it for an ID3v1 tail.
    const std::uint64_t new_end = work.offset + bytes.size();
    // With `offset` 5000 and 100 new bytes, "TAG" would be looked for at 4972, inside the audio,
    // and the test below is skipped. With 200 bytes it would be at 5072, inside the new tag, and
    // the test is made.
    const bool tag_in_audio =
        work.audio_end_known && new_end >= tak::kId3v1Bytes && new_end - tak::kId3v1Bytes < work.offset;
    if (!work.id3v1_tail && !tag_in_audio) {
        auto lookalike = tail_lookalike_at_new_end(s, work.offset, bytes);
        if (!lookalike) return std::unexpected(lookalike.error());
        if (*lookalike) return std::unexpected(kLookalikeTail);
    }
    if (auto r = span_writer::replace_span(s, work.offset, span, bytes); !r) return std::unexpected(r.error());
    if (work.tak) {
        // Audio bytes that read as an ID3v1 tail at the new end would move
        // the tag out of sight; never report such a file as edited.
        auto layout = tak::parse_stream(s);
        if (!layout) return std::unexpected(layout.error());
        // replace_span has already run by now, so an error here reports the edit as failed
        // although the stream was written to.
        if (!(layout->tag == tag) || layout->ape_offset != work.offset)
            return std::unexpected("Complete TAK metadata readback failed");
    }
    // The offset and size still describe the old span, so a WorkingTag serves for one edit only.
    work.tag = std::move(tag);
    return true;
}

// Only serializes and replaces. The size limit, the tail update and the lookalike test are steps
// of apply_plan and do not happen here.
plan::Check write_tag_span(stream::CallerStream &s, const ApeTagRecord &tag, std::uint64_t ape_offset,
                           std::uint64_t ape_size) {
    const Bytes bytes = serialize_tag(tag);
    return span_writer::replace_span(s, ape_offset, ape_size, bytes);
}

Result<json::Object> inspect_or_edit(stream::CallerStream &s, std::string_view kind, const json::Value *plan) {
    if (auto r = stream::rewind(s); !r) return std::unexpected(stream::kFailedOrCancelled);
    WorkingTag work;
    if (kind == "Tak") {
        auto layout = tak::parse_stream(s);
        if (!layout) return std::unexpected(layout.error());
        work = WorkingTag{std::move(layout->tag), layout->ape_offset, layout->ape_size, true,
                          layout->secondary_id3v1_present, layout->native_audio_end_known};
    } else if (const auto file_kind = reader_kind(kind)) {
        auto read = read_trailing_tag(s);
        // The reader's own sentence is dropped for the general parse error of that file kind.
        if (!read) return std::unexpected(media::format_parse_error(*file_kind));
        work = std::move(*read);
    } else {
        return std::unexpected("Not an APE-tagged container");
    }

    // Cover data is added up before any record is built or edit applied, so an oversized tag is
    // refused even for plain inspection.
    std::uint64_t art_bytes = 0;
    for (const ApeItemRecord &i : work.tag.items)
        if (i.kind == ApeItemKind::Binary && cover_art_type(i.key)) art_bytes += i.value.size();
    if (art_bytes > kMaxArtworkBytes) return std::unexpected("Artwork exceeds 16 MiB inspection bounds");

    if (plan)
        if (auto r = apply_plan(s, work, *plan); !r) return std::unexpected(r.error());
    // After an edit this describes the updated tag in memory; a plan that changed nothing gives
    // the same report as an inspection.
    return describe(work.tag, kind);
}

} // namespace ape
