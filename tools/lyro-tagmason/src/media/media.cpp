/*
 * Reads an audio file through a caller-supplied stream and answers with a JSON report of its tags,
 * after first applying an edit plan if one was given. The C entry point calls inspect_or_edit,
 * which sorts the stream by its first 16 bytes and sends it either to a container module through
 * kRoutes or to generic_path. The generic path edits the primary tag in memory in a fixed order
 * (single fields, value lists, artwork) and touches the stream only once those steps have
 * succeeded. Vorbis comments take a detour through a native copy of the comment block and are read
 * again after writing. A null edit pointer means describe only, all the way down.
 */
#include "media/media.h"

#include "core/capi.h"
#include "core/structured.h"
#include "core/utf8.h"
#include "formats/asf.h"
#include "formats/caf.h"
#include "formats/dff.h"
#include "formats/dsf.h"
#include "id3/plan.h"
#include "media/vorbis.h"

#include <algorithm>

namespace media {

namespace {

using generic::FileKind;
using generic::TagType;

// The next two limits only shorten the report: items past the 512th are left out and long values
// are cut. The two after them cause refusals instead.
constexpr std::size_t kMaxRawItems = 512;
constexpr std::size_t kMaxRawValueChars = 1024;
constexpr std::size_t kMaxFieldBytes = 65536;
// 16 MiB, applied in two places: to the sum of newly supplied images in a plan, and to the sum of
// embedded images a report may describe.
constexpr std::uint64_t kMaxArtworkBytes = 16777216;


// These keys need special handling because one visible field can be spread over two items: a date
// may sit under Year, and "3/12" is stored as a number and a separate total.
constexpr generic::ItemKey kYear = generic::key("Year");
constexpr generic::ItemKey kTrackNumber = generic::key("TrackNumber");
constexpr generic::ItemKey kDiscNumber = generic::key("DiscNumber");
constexpr generic::ItemKey kTrackTotal = generic::key("TrackTotal");
constexpr generic::ItemKey kDiscTotal = generic::key("DiscTotal");

// ---------------------------------------------------------------- dispatch

// A container module's entry: the stream, the container kind it is handed
// (a file kind's name, or "Tak") and the decoded plan (null: describe only).
using ModuleEntry = Result (*)(stream::CallerStream &, std::string_view kind, const json::Value *plan);

// Where the containers with a module of their own go. A module not built
// into this library yet answers with a plain failure; each container module
// replaces its null here with its entry.
enum class Route : std::uint8_t { Asf, Caf, Dsf, Dff, Tak, Mp4, Ape };

// A null entry makes run_module answer "not supported yet". An empty name makes that message use
// the kind passed by the caller instead.
struct RouteEntry {
    Route route;
    std::string_view name;
    ModuleEntry entry;
};

// The four adapters give each module the common ModuleEntry signature. They drop the kind, since
// each of these modules is reached by a single route.
Result run_asf(stream::CallerStream &s, std::string_view, const json::Value *plan) {
    return asf::inspect_or_edit(s, plan);
}
Result run_caf(stream::CallerStream &s, std::string_view, const json::Value *plan) {
    return caf::inspect_or_edit(s, plan);
}
Result run_dsf(stream::CallerStream &s, std::string_view, const json::Value *plan) {
    return dsf::inspect_or_edit(s, plan);
}
Result run_dff(stream::CallerStream &s, std::string_view, const json::Value *plan) {
    return dff::inspect_or_edit(s, plan);
}

// Searched by route value, so the order of rows carries no meaning, but a route without a row ends
// in "Unsupported container".
constexpr RouteEntry kRoutes[] = {
    {Route::Asf, "ASF", run_asf},
    {Route::Caf, "CAF", run_caf},
    {Route::Dsf, "DSF", run_dsf},
    {Route::Dff, "DSDIFF", run_dff},
    {Route::Tak, "TAK", nullptr}, // APEv2 tag, then the TAK stream layout
    {Route::Mp4, {}, nullptr}, // the generic kinds name themselves (Mp4, Flac, WavPack ...)
    {Route::Ape, {}, nullptr},
};

// Has three outcomes: an error for an undecodable plan, an empty optional when there is no edit,
// and otherwise the decoded value. Callers must test the outer result before looking at the
// optional.
std::expected<std::optional<json::Value>, std::string> decode_plan(const std::uint8_t *edit,
                                                                   std::uint64_t length) {
    // The pointer decides, not the length: a non-null pointer with length 0 still goes to the
    // decoder as an empty text.
    if (edit == nullptr) return std::nullopt;
    auto value = structured::decode_value(
        std::string_view(reinterpret_cast<const char *>(edit), static_cast<std::size_t>(length)), kMaxPlanBytes);
    if (!value) return std::unexpected(value.error());
    return std::optional<json::Value>(std::move(*value));
}

// The plan is decoded before the route is looked up, so a malformed plan is reported as such even
// for a container whose entry is null.
Result run_module(Route route, std::string_view kind, stream::CallerStream &s, const std::uint8_t *edit,
                  std::uint64_t edit_length) {
    auto plan = decode_plan(edit, edit_length);
    if (!plan) return std::unexpected(plan.error());
    for (const RouteEntry &r : kRoutes) {
        if (r.route != route) continue;
        if (r.entry == nullptr)
            return std::unexpected(std::string(r.name.empty() ? kind : r.name) + " files are not supported yet");
        // The entry gets a pointer into the local plan, valid only until this call returns. A
        // module must not keep it.
        return r.entry(s, kind, *plan ? &**plan : nullptr);
    }
    return std::unexpected(std::string("Unsupported container"));
}

// ---------------------------------------------------------------- generic path

// Carries the edited tag and "__custom" into the container, writes it and
// describes the file as read again.
Result write_vorbis(stream::CallerStream &cs, VorbisContainer &container, const generic::Tag &before,
                    const generic::Tag &edited, const json::Object *custom, FileKind kind) {
    // Fields, custom edits and the size check all work on the in-memory container, so a refusal at
    // any of them returns before write_vorbis_container has run.
    if (auto r = apply_standard_fields(container, before, edited); !r) return std::unexpected(r.error());
    if (custom)
        if (auto r = apply_vorbis_custom_edits(container, *custom); !r) return std::unexpected(r.error());
    if (auto r = check_vorbis_size(container); !r) return std::unexpected(r.error());
    stream::MediaStream ms{cs};
    // Earlier reads left the stream at an unknown position, so it is rewound and measured again
    // just before writing.
    if (auto r = stream::rewind(cs); !r) return std::unexpected(r.error().message);
    auto length = stream::length(cs);
    if (!length) return std::unexpected(length.error().message);
    if (auto r = write_vorbis_container(ms, *length, kind, container); !r)
        return std::unexpected(format_write_error(r.error()));

    // The write may have changed the file's size, so the length is taken anew and recognition
    // starts over. The report then shows what is really in the stream, not what was meant to be
    // written.
    if (auto r = stream::rewind(cs); !r) return std::unexpected(r.error().message);
    auto new_length = stream::length(cs);
    if (!new_length) return std::unexpected(new_length.error().message);
    generic::Source source{ms, *new_length, {}};
    auto again = generic::recognise(source);
    if (!again) return std::unexpected(again.error().message);
    if (!*again) return std::unexpected(format_parse_error(std::nullopt));
    auto file = generic::read_file(source, **again);
    if (!file) return std::unexpected(format_parse_error(file.error()));
    auto read_back = read_vorbis_container(ms, *new_length, **again);
    if (!read_back) return std::unexpected(read_back.error());
    // The comment block is read separately from read_file, so its tag has to be added by hand
    // before build_report looks for the primary one. generic_path does the same.
    file->tags.push_back(vorbis_tag(*read_back));
    return build_report(*file, describe_vorbis_custom_items(read_back->comments));
}

// Anything outside this list makes generic_path refuse the whole plan, so a misspelt field name is
// an error and not a silent no-op.
bool is_plan_key(std::string_view key) {
    return plan::is_canonical_field(key) || key == plan::kValuesKey || key == plan::kCustomKey ||
           key == plan::kArtworkKey;
}

// Recognises the file, reads it, and then either reports or edits its primary tag. Edits made
// through the tag pointer land in the file object, which is what gets saved and described.
Result generic_path(stream::CallerStream &cs, std::uint64_t length, const std::uint8_t *edit,
                    std::uint64_t edit_length) {
    stream::MediaStream ms{cs};
    generic::Source source{ms, length, {}};
    auto kind = generic::recognise(source);
    if (!kind) return std::unexpected(kind.error().message);
    if (!*kind) return std::unexpected(format_parse_error(std::nullopt));
    const FileKind k = **kind;
    const TagType primary = generic::primary_tag_type(k);
    const std::string_view kind_name = generic::kind_name(k);
    // MP4 and APE kinds leave here, before the file is parsed, and have their plan decoded by
    // run_module.
    if (primary == TagType::Mp4Ilst) return run_module(Route::Mp4, kind_name, cs, edit, edit_length);
    if (primary == TagType::Ape) return run_module(Route::Ape, kind_name, cs, edit, edit_length);

    // Vorbis comments are edited through a native copy of the comment block,
    // read before the plan is looked at.
    std::optional<VorbisContainer> container;
    if (primary == TagType::VorbisComments) {
        auto c = read_vorbis_container(ms, length, k);
        if (!c) return std::unexpected(c.error());
        container = std::move(*c);
    }
    auto file = generic::read_file(source, k);
    if (!file) return std::unexpected(format_parse_error(file.error()));
    // Added before the primary tag is looked up, so that both the report and the edit steps below
    // find the Vorbis tag in the file.
    if (container) file->tags.push_back(vorbis_tag(*container));
    if (edit == nullptr)
        return build_report(*file, container ? describe_vorbis_custom_items(container->comments) : json::Array());

    auto decoded = decode_plan(edit, edit_length);
    if (!decoded) return std::unexpected(decoded.error());
    // The inner optional is known to be filled here: edit is not null, and decode_plan returns an
    // empty one only for a null edit.
    if (!(*decoded)->is_object()) return std::unexpected("Edits must be an object");
    const json::Object &plan = (*decoded)->as_object();
    for (const json::Member &m : plan)
        if (!is_plan_key(m.key)) return std::unexpected("Unknown metadata field");

    // A file without a primary tag gets an empty one, so a plan can add fields to an untagged
    // file.
    generic::Tag *tag = file->tag_of(primary);
    if (!tag) tag = &file->insert_tag(primary);
    // A text snapshot of the fields as a report would show them. apply_fields compares the plan
    // with it to tell real changes from values merely sent back.
    const json::Object before = read_standard_fields(*tag);

    auto values = plan::get_reserved_object(plan, plan::kValuesKey);
    if (!values) return std::unexpected(values.error());
    auto custom = plan::get_reserved_object(plan, plan::kCustomKey);
    if (!custom) return std::unexpected(custom.error());
    // Without a Vorbis container only non-empty objects are refused. A caller may send empty ones
    // along for any format.
    if (!container) {
        if (*values && !(*values)->empty())
            return std::unexpected("Multiple-value editing unavailable for this container");
        if (*custom && !(*custom)->empty()) return std::unexpected("Custom editing unavailable for this container");
    }
    // Must be copied before the first edit: write_vorbis passes it with the edited tag to
    // apply_standard_fields, which needs both states.
    const generic::Tag original = *tag;

    // Each step may leave the tag half changed when it fails, which does no harm because the error
    // returns before anything is saved.
    if (auto r = apply_fields(*tag, plan, before, primary); !r) return std::unexpected(r.error());
    if (*values)
        if (auto r = apply_values(*tag, **values, primary); !r) return std::unexpected(r.error());
    if (auto r = apply_artwork(*tag, plan); !r) return std::unexpected(r.error());

    // The custom edits are handed on as a pointer that is null when the plan has none.
    // write_vorbis then skips that step.
    if (container) return write_vorbis(cs, *container, original, *tag, *custom, k);
    if (auto r = generic::save_file(ms, *file); !r) return std::unexpected(format_write_error(r.error()));
    // Describes the edited object in memory; unlike the Vorbis branch, this one does not read the
    // file back.
    return build_report(*file);
}

// Counts decoded characters, not bytes, so a multi-byte character is never split. With a limit of
// 2, "éab" yields "éa", which is three bytes long.
std::string cut_chars(std::string_view text, std::size_t limit) {
    std::size_t at = 0, chars = 0;
    while (at < text.size() && chars < limit) {
        char32_t cp;
        at += utf8::decode(text, at, cp);
        ++chars;
    }
    return std::string(text.substr(0, at));
}

// An unlisted type is returned as the same view that came in, so the result may live no longer
// than the caller's string. "image/JPG" becomes "image/jpeg".
std::string_view normalized_mime(std::string_view mime) {
    if (utf8::equals_ignoring_ascii_case(mime, "image/png")) return "image/png";
    if (utf8::equals_ignoring_ascii_case(mime, "image/jpeg") || utf8::equals_ignoring_ascii_case(mime, "image/jpg"))
        return "image/jpeg";
    if (utf8::equals_ignoring_ascii_case(mime, "image/tiff")) return "image/tiff";
    if (utf8::equals_ignoring_ascii_case(mime, "image/bmp")) return "image/bmp";
    if (utf8::equals_ignoring_ascii_case(mime, "image/gif")) return "image/gif";
    return mime;
}

const StandardField *find_field(std::string_view name) {
    for (const StandardField &f : STANDARD_FIELDS)
        if (f.name == name) return &f;
    return nullptr;
}

// The limit counts collected values, not scanned items: non-text items and other keys do not use
// it up. Callers pass SIZE_MAX when they need the complete list. Tag order is kept.
json::Array text_values(const generic::Tag &tag, generic::ItemKey k, std::size_t limit) {
    json::Array out;
    for (const generic::Item &i : tag.items) {
        if (out.size() >= limit) break;
        if (i.key == k && i.is_text) out.emplace_back(i.text);
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------- sniffing

Container classify_signature(const std::optional<Signature> &signature) {
    // A stream too short to fill the signature is left to the generic path, which decides whether
    // it can be recognised.
    if (!signature) return Container::Generic;
    static constexpr Signature kAsfHeader = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                             0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    const Signature &s = *signature;
    // Offset plus magic must stay within the 16 signature bytes, as nothing here checks it. The
    // furthest use, 12 + 4, ends exactly at the end.
    auto at = [&](std::size_t offset, std::string_view magic) {
        return std::equal(magic.begin(), magic.end(), s.begin() + static_cast<std::ptrdiff_t>(offset),
                          [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    };
    if (s == kAsfHeader) return Container::Asf;
    if (at(0, "caff")) return Container::Caf;
    if (at(0, "DSD ")) return Container::Dsf;
    // FRM8 alone names just the outer chunk. Its id (4 bytes) and size (8 bytes) put the form type
    // at offset 12, and only "DSD " there selects this module.
    if (at(0, "FRM8") && at(12, "DSD ")) return Container::Dff;
    if (at(0, "tBaK")) return Container::Tak;
    return Container::Generic;
}

Result inspect_or_edit(CallerStreamCallback callback, void *user_data, const std::uint8_t *edit,
                       std::uint64_t edit_length) {
    stream::CallerStream cs{callback, user_data, edit != nullptr};
    auto length = stream::length(cs);
    if (!length) return std::unexpected(length.error().message);
    // Checked before any byte is read, so an oversized stream costs no more than a length query.
    if (*length > kMaxStreamBytes) return std::unexpected("Audio stream exceeds 4 GiB");
    if (auto r = stream::rewind(cs); !r) return std::unexpected(r.error().message);

    std::optional<Signature> signature;
    Signature bytes{};
    // A failed read is an error only if its message equals kFailedOrCancelled. Other failures
    // leave the signature empty, which leads to Container::Generic. The test compares message
    // text, so that constant and what read_exact reports must stay in step.
    if (auto r = stream::read_exact(cs, bytes.data(), bytes.size()); r) {
        signature = bytes;
    } else if (r.error().message == stream::kFailedOrCancelled) {
        // The host refused or cancelled: that ends the call, it is no short file.
        return std::unexpected(r.error().message);
    }
    const Container container = classify_signature(signature);
    // The probe moved the stream, and modules and the generic path are to start from the
    // beginning.
    if (auto r = stream::rewind(cs); !r) return std::unexpected(r.error().message);

    switch (container) {
    case Container::Asf: return run_module(Route::Asf, "Asf", cs, edit, edit_length);
    case Container::Caf: return run_module(Route::Caf, "Caf", cs, edit, edit_length);
    case Container::Dsf: return run_module(Route::Dsf, "Dsf", cs, edit, edit_length);
    case Container::Dff: return run_module(Route::Dff, "Dff", cs, edit, edit_length);
    case Container::Tak: return run_module(Route::Tak, "Tak", cs, edit, edit_length);
    case Container::Generic: break;
    }
    return generic_path(cs, *length, edit, edit_length);
}

// Without a kind the file was not recognised or the failing layer named none, so the message stays
// general.
std::string format_parse_error(std::optional<generic::FileKind> kind) {
    if (!kind) return "failed to parse file";
    return "failed to parse " + std::string(generic::kind_name(*kind)) + " file";
}

std::string format_write_error(std::optional<generic::FileKind> kind) {
    if (!kind) return "failed to write to file";
    return "failed to write " + std::string(generic::kind_name(*kind)) + " file";
}

// ---------------------------------------------------------------- fields

generic::ItemKey field_key(const StandardField &field, TagType type) {
    // The one field whose key depends on the tag type. Code that reads or writes a standard field
    // should go through here, or bpm would be looked up under different keys.
    if (field.name == "bpm" && type == TagType::VorbisComments) return generic::key("Bpm");
    return field.key;
}

// Returns an entry for each standard field, with an empty string where the tag has nothing.
// Because of that, sending "" for an absent field counts as unchanged in apply_fields.
json::Object read_standard_fields(const generic::Tag &tag) {
    json::Object out;
    out.reserve(STANDARD_FIELDS.size());
    for (const StandardField &f : STANDARD_FIELDS) {
        const std::string *first = tag.first_text(field_key(f, tag.type));
        std::string value = first ? *first : std::string();
        // An older-style Year item stands in only when the recording date is missing or empty.
        if (f.key == generic::key("RecordingDate") && value.empty())
            if (const std::string *year = tag.first_text(kYear)) value = *year;
        // Joins number and total for display: "3" and "12" give "3/12". A total without a number
        // is not shown.
        if (!value.empty() && (f.key == kTrackNumber || f.key == kDiscNumber))
            if (const std::string *total = tag.first_text(f.key == kTrackNumber ? kTrackTotal : kDiscTotal))
                (value += '/') += *total;
        out.append(std::string(f.name), std::move(value));
    }
    return out;
}

// Cuts at the first slash: "3/12" gives "3" and "12", "3/" gives "3" and an empty total, and
// "1/2/3" gives "1" and "2/3". Text without a slash gives nothing, which callers read as "no total
// supplied".
std::optional<std::pair<std::string, std::string>> split_number_total(std::string_view text) {
    auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return std::pair{std::string(text.substr(0, slash)), std::string(text.substr(slash + 1))};
}

// Keys follow the primary type, not the type of the tag passed in, which may be a fallback chosen
// by build_report. With no tag, each field still gets an empty array.
json::Object collect_multiple_values(const generic::Tag *tag, TagType primary) {
    json::Object out;
    out.reserve(STANDARD_FIELDS.size());
    for (const StandardField &f : STANDARD_FIELDS)
        out.append(std::string(f.name), tag ? text_values(*tag, field_key(f, primary), plan::kMaxValues) : json::Array());
    return out;
}

json::Array multiple_value_warnings(const json::Object &multiple) {
    json::Array out;
    for (const json::Member &m : multiple)
        if (m.value.is_array() && m.value.as_array().size() > 1)
            out.emplace_back(m.key + ": multiple values; changing this field replaces them");
    return out;
}

json::Object describe_raw_item(const generic::Item &item) {
    json::Object out;
    out.append("key", generic::ITEM_KEYS[item.key]);
    out.append("value", item.is_text ? cut_chars(item.text, kMaxRawValueChars) : std::string("[non-text]"));
    return out;
}

// Serves both the report and the comparison in apply_artwork. The two must use the same
// description, or a picture sent back untouched would no longer be recognised.
json::Object describe_tag_picture(const generic::Picture &p, std::uint64_t index) {
    return plan::describe_picture(normalized_mime(p.mime), p.type, p.description, p.data, index);
}

// A field qualifies only in Vorbis comments, and only if its present values would themselves pass
// as a plan's value list. Otherwise a caller could not send the list back as it was read.
bool is_multi_writable(std::string_view field, const json::Object &multiple, TagType primary,
                       const generic::Tag *tag) {
    if (primary != TagType::VorbisComments) return false;
    const json::Value *listed = multiple.find(field);
    if (!listed || !plan::parse_value_list(*listed)) return false;
    if (!tag) return true;
    const StandardField *f = find_field(field);
    if (!f) return false;
    // The listed values stop at kMaxValues, so the check is repeated on the uncapped list to take
    // in what the cap left out.
    return plan::parse_value_list(json::Value(text_values(*tag, field_key(*f, primary), SIZE_MAX))).has_value();
}

// Walks the field table, not the plan, so the order of keys in the plan has no effect. A field
// absent from the plan is kept, an empty string deletes it, and other text replaces it.
std::expected<void, std::string> apply_fields(generic::Tag &tag, const json::Object &plan,
                                              const json::Object &before, TagType primary) {
    const json::Value *values = plan.find(plan::kValuesKey);
    for (const StandardField &f : STANDARD_FIELDS) {
        // A field that also appears in the value lists is left to apply_values, so the two steps
        // never write the same field.
        if (values && values->is_object() && values->as_object().contains(f.name)) continue;
        const json::Value *v = plan.find(f.name);
        if (!v) continue;
        if (!v->is_string()) return std::unexpected("Fields must be strings");
        const std::string &text = v->as_string();
        // Unchanged text must not be rewritten: the snapshot shows only the first of several
        // values, and writing it back would drop the others. It also lets existing text past the
        // limits below.
        if (const json::Value *old = before.find(f.name); old && old->is_string() && old->as_string() == text)
            continue;
        if (text.size() > kMaxFieldBytes || text.find('\0') != std::string::npos)
            return std::unexpected("Invalid metadata field");
        const generic::ItemKey k = field_key(f, primary);
        const bool paired = k == kTrackNumber || k == kDiscNumber;
        // Has meaning only when paired is true; for other fields it holds the disc total key and
        // is not used.
        const generic::ItemKey total_key = k == kTrackNumber ? kTrackTotal : kDiscTotal;
        tag.remove(k);
        // The reader falls back to the Year item, so leaving it would make a cleared date reappear
        // with its old value.
        if (f.name == "year") tag.remove(kYear);
        // The text stands for the pair as a whole. Changing "3/12" to "4" therefore removes the
        // total 12 as well.
        if (paired) tag.remove(total_key);
        if (text.empty()) continue;
        std::string number = text;
        std::optional<std::string> total;
        if (paired)
            if (auto split = split_number_total(text)) number = std::move(split->first), total = std::move(split->second);
        if (!tag.insert_text(k, std::move(number)))
            return std::unexpected(std::string(f.name) + " is not writable in this format");
        if (total && !tag.insert_text(total_key, std::move(*total)))
            return std::unexpected("Track total is not writable");
    }
    return {};
}

// Replaces a field's complete list, in the order given. An empty list that parses simply removes
// the field.
std::expected<void, std::string> apply_values(generic::Tag &tag, const json::Object &values, TagType primary) {
    for (const json::Member &m : values) {
        if (std::find(MULTI_VALUE_FIELDS.begin(), MULTI_VALUE_FIELDS.end(), m.key) == MULTI_VALUE_FIELDS.end())
            return std::unexpected("Unknown multiple-value field");
        auto list = plan::parse_value_list(m.value);
        if (!list) return std::unexpected(list.error());
        const StandardField *f = find_field(m.key);
        if (!f) return std::unexpected("Unknown multiple-value field");
        const generic::ItemKey k = field_key(*f, primary);
        json::Array present = text_values(tag, k, SIZE_MAX);
        // Sizes are compared first, which keeps both indexes in range. Order matters: present A, B
        // against wanted B, A counts as a change and is rewritten.
        bool same = present.size() == list->size();
        for (std::size_t i = 0; same && i < list->size(); ++i) same = present[i].as_string() == (*list)[i];
        if (same) continue;
        tag.remove(k);
        for (auto &v : *list)
            if (!tag.append_text(k, std::move(v))) return std::unexpected("Multiple-value field is unavailable");
    }
    return {};
}

// The array is the full wanted picture list, not a set of changes: leaving the key out keeps the
// pictures, an empty array removes them, and a different order reorders them.
std::expected<void, std::string> apply_artwork(generic::Tag &tag, const json::Object &plan) {
    const json::Value *artwork = plan.find(plan::kArtworkKey);
    if (!artwork) return {};
    if (!artwork->is_array()) return std::unexpected("Artwork must be an array");
    const json::Array &wanted = artwork->as_array();
    std::vector<json::Object> present;
    present.reserve(tag.pictures.size());
    for (std::size_t i = 0; i < tag.pictures.size(); ++i) present.push_back(describe_tag_picture(tag.pictures[i], i));
    // An identical list returns before the count limit and before set_pictures, so artwork that
    // was only sent back stays untouched.
    if (wanted.size() == present.size()) {
        bool same = true;
        for (std::size_t i = 0; same && i < wanted.size(); ++i)
            same = wanted[i].is_object() && wanted[i].as_object() == present[i];
        if (same) return {};
    }
    if (wanted.size() > plan::kMaxReportPictures) return std::unexpected("At most 64 pictures are supported");

    std::vector<generic::Picture> kept = tag.pictures;
    std::vector<generic::Picture> next;
    std::uint64_t new_bytes = 0;
    for (const json::Value &element : wanted) {
        const json::Value *index = element.get("sourceIndex");
        auto at = index ? index->integer_u64() : std::nullopt;
        // An entry equal to the description at its sourceIndex is copied from the original, image
        // data included, and adds nothing to new_bytes. Any difference sends it on to
        // parse_picture_edit as a new picture.
        if (at && *at < kept.size() && element.is_object() && element.as_object() == present[*at]) {
            next.push_back(kept[*at]);
            continue;
        }
        auto pic = plan::parse_picture_edit(element);
        if (!pic) return std::unexpected(pic.error());
        // The sum runs over all new images: one of 10 MiB passes, and a second of 7 MiB brings it
        // to 17 and is refused. Exactly 16 MiB is still allowed.
        new_bytes += pic->image.size();
        if (new_bytes > kMaxArtworkBytes) return std::unexpected("Artwork exceeds 16 MiB");
        next.push_back(generic::Picture{std::move(pic->mime), pic->type, std::move(pic->description),
                                        std::move(pic->image), {}});
    }
    // The tag's pictures are replaced only here, after each entry was accepted, so an error in the
    // loop leaves them as they were.
    tag.set_pictures(std::move(next));
    return {};
}

Result build_report(const generic::File &file, json::Array custom) {
    const TagType primary = generic::primary_tag_type(file.kind);
    const generic::Tag *tag = file.tag_of(primary);
    // A file with only a secondary tag is still described from its first tag, while the writable
    // lists further down keep referring to the primary type.
    if (!tag && !file.tags.empty()) tag = &file.tags.front();

    // Checked before the report is built. Too much artwork fails the report as a whole instead of
    // cutting the picture list.
    if (tag) {
        std::uint64_t bytes = 0;
        for (const auto &p : tag->pictures) bytes += p.data.size();
        if (tag->pictures.size() > plan::kMaxReportPictures || bytes > kMaxArtworkBytes)
            return std::unexpected("Embedded artwork exceeds 64 pictures/16 MiB inspection bounds");
    }

    json::Object report;
    // Room for the sixteen keys appended below; adjust it when one is added.
    report.reserve(16);
    report.append("customNameStyle", "vorbis");
    json::Array reserved;
    reserved.reserve(RESERVED_VORBIS_NAMES.size());
    for (std::string_view n : RESERVED_VORBIS_NAMES) reserved.emplace_back(n);
    report.append("reservedCustomNames", std::move(reserved));
    report.append("custom", std::move(custom));
    const bool vorbis = primary == TagType::VorbisComments;
    report.append("customWritable", vorbis);
    report.append("customMultiple", vorbis);

    json::Object multiple = collect_multiple_values(tag, primary);
    json::Array multi_writable;
    for (std::string_view f : MULTI_VALUE_FIELDS)
        if (is_multi_writable(f, multiple, primary, tag)) multi_writable.emplace_back(f);
    report.append("multiWritableFields", std::move(multi_writable));
    report.append("ok", true);
    report.append("fields", tag ? read_standard_fields(*tag) : json::Object());

    json::Array artwork;
    json::Array raw;
    if (tag) {
        artwork.reserve(tag->pictures.size());
        for (std::size_t i = 0; i < tag->pictures.size(); ++i) artwork.emplace_back(describe_tag_picture(tag->pictures[i], i));
        const std::size_t n = std::min(tag->items.size(), kMaxRawItems);
        raw.reserve(n);
        for (std::size_t i = 0; i < n; ++i) raw.emplace_back(describe_raw_item(tag->items[i]));
    }
    report.append("artwork", std::move(artwork));
    report.append("raw", std::move(raw));
    // Has to be computed before the next line moves the lists into the report.
    json::Array warnings = multiple_value_warnings(multiple);
    report.append("multiple", std::move(multiple));
    report.append("warnings", std::move(warnings));
    report.append("format", generic::kind_name(file.kind));
    report.append("tagType", generic::tag_type_name(primary));
    report.append("artworkWritable", true);

    // A writable field: its item key has a place in the primary tag type.
    generic::Tag probe;
    // An empty tag with only its type set is enough, so the answer is the same whether or not the
    // file has a tag.
    probe.type = primary;
    json::Array writable;
    for (const StandardField &f : STANDARD_FIELDS)
        if (probe.has_place(field_key(f, primary))) writable.emplace_back(f.name);
    report.append("writableFields", std::move(writable));
    return report;
}

} // namespace media

extern "C" TAGMASON_API void tagmason_media_adapter(CallerStreamCallback stream, void *stream_context,
                                                    const std::uint8_t *edit, std::uint64_t edit_len,
                                                    tagmason_reply_callback reply, void *context) {
    // Without a reply callback there is no way to report an error, and without a stream there is
    // nothing to read, so both end silently.
    if (stream == nullptr || reply == nullptr) return;
    const bool spans_ok = capi::optional_span_ok(capi::Span{edit, edit_len}, TAGMASON_MAX_PLAN_BYTES);
    // Built once on the first call and shared by later ones, hence const.
    static const capi::EntryTexts texts{"Invalid edit span", "Tagmason media adapter failed",
                                        capi::EmptyOutput::Null};
    capi::answer(reply, context, spans_ok, texts, [&]() -> capi::BodyResult {
        auto report = media::inspect_or_edit(stream, stream_context, edit, edit_len);
        if (!report) return std::unexpected(std::move(report.error()));
        return capi::Success{std::move(*report), {}};
    });
}
