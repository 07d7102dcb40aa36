/*
 * Turns a parsed audio tag into the JSON report the editor shows, and applies an edit plan back
 * onto that tag in memory. Reading and editing resolve a field name through the same key lookup,
 * so an edit lands on the item the report was read from. build_report gathers single values, value
 * lists, pictures and raw items from one tag of the file. The apply functions compare the wanted
 * state with the present one first and leave whatever is equal untouched. They change the tag step
 * by step and can return an error after earlier fields were changed, so a caller should write the
 * tag out only on success.
 */
#include "media/fields.h"

#include "core/utf8.h"
#include "id3/plan.h"

#include <algorithm>

namespace media {

namespace {

// The names a Vorbis custom field may not take: each has its dedicated field.
constexpr std::array<std::string_view, 81> RESERVED_VORBIS_NAMES = {
    "ALBUM", "DISCSUBTITLE", "GROUPING", "TITLE", "SUBTITLE", "ALBUMSORT", "ALBUMARTISTSORT", "TITLESORT",
    "ARTISTSORT", "ALBUMARTIST", "ALBUMARTISTS", "ARTIST", "ARTISTS", "ARRANGER", "AUTHOR", "COMPOSER",
    "CONDUCTOR", "DIRECTOR", "ENGINEER", "LYRICIST", "DJMIXER", "MIXER", "PERFORMER", "PRODUCER",
    "PUBLISHER", "LABEL", "REMIXER", "DISCNUMBER", "DISCTOTAL", "TRACKNUMBER", "TRACKTOTAL", "RATING",
    "DATE", "YEAR", "RELEASEDATE", "ORIGINALDATE", "ISRC", "BARCODE", "ACOUSTID_ID",
    "ACOUSTID_FINGERPRINT", "CATALOGNUMBER", "WORK", "MOVEMENTNAME", "MOVEMENT", "MOVEMENTTOTAL",
    "RELEASECOUNTRY", "MUSICBRAINZ_TRACKID", "MUSICBRAINZ_RELEASETRACKID", "MUSICBRAINZ_ALBUMID",
    "MUSICBRAINZ_RELEASEGROUPID", "MUSICBRAINZ_ARTISTID", "MUSICBRAINZ_ALBUMARTISTID",
    "MUSICBRAINZ_WORKID", "RELEASETYPE", "COMPILATION", "MEDIA", "ENCODEDBY", "ENCODER", "ENCODING",
    "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK", "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK",
    "R128_TRACK_GAIN", "R128_ALBUM_GAIN", "GENRE", "INITIALKEY", "COLOR", "MOOD", "BPM", "COPYRIGHT",
    "LICENSE", "COMMENT", "DESCRIPTION", "LANGUAGE", "SCRIPT", "LYRICS", "UNSYNCEDLYRICS",
    "METADATA_BLOCK_PICTURE", "COVERART", "COVERARTMIME",
};


using generic::FileKind;
using generic::TagType;

// The bounds act differently: raw items past the first 512 are left out and long raw values are
// cut, while too large a field edit or too much artwork is an error.
constexpr std::size_t kMaxRawItems = 512;
constexpr std::size_t kMaxRawValueChars = 1024;
constexpr std::size_t kMaxFieldBytes = 65536;
constexpr std::uint64_t kMaxArtworkBytes = 16777216;


// Items that belong to a standard field without being its main key: Year backs up the recording
// date, and the two totals supply the part after the slash in "3/12".
constexpr generic::ItemKey kYear = generic::key("Year");
constexpr generic::ItemKey kTrackNumber = generic::key("TrackNumber");
constexpr generic::ItemKey kDiscNumber = generic::key("DiscNumber");
constexpr generic::ItemKey kTrackTotal = generic::key("TrackTotal");
constexpr generic::ItemKey kDiscTotal = generic::key("DiscTotal");

// Known types are matched in any ASCII case and "image/jpg" folds into "image/jpeg". Any other
// type comes back as given, as a view of the argument, so the result must not outlive the string
// passed in.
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

// Values keep the tag's item order. Non-text items are skipped and do not count towards `limit`;
// callers that compare or validate the complete list pass SIZE_MAX.
json::Array text_values(const generic::Tag &tag, generic::ItemKey k, std::size_t limit) {
    json::Array out;
    for (const generic::Item &i : tag.items) {
        if (out.size() >= limit) break;
        if (i.key == k && i.is_text) out.emplace_back(i.text);
    }
    return out;
}

} // namespace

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
    // Vorbis comments keep the tempo under a different key than the table's default. Code that
    // reads or writes a field must come through here, or it would miss the stored item.
    if (field.name == "bpm" && type == TagType::VorbisComments) return generic::key("Bpm");
    return field.key;
}

// Every standard field gets an entry, with an empty string when the tag has no text for it. Where
// an item repeats, only the first value shows here; collect_multiple_values lists the others.
json::Object read_standard_fields(const generic::Tag &tag) {
    json::Object out;
    out.reserve(STANDARD_FIELDS.size());
    for (const StandardField &f : STANDARD_FIELDS) {
        const std::string *first = tag.first_text(field_key(f, tag.type));
        std::string value = first ? *first : std::string();
        // The plain year stands in only when the recording date is missing or empty, so a fuller
        // date wins.
        if (f.key == generic::key("RecordingDate") && value.empty())
            if (const std::string *year = tag.first_text(kYear)) value = *year;
        // Number 3 with total 12 reads "3/12". A total without a number is not shown, since the
        // value would otherwise begin with a slash.
        if (!value.empty() && (f.key == kTrackNumber || f.key == kDiscNumber))
            if (const std::string *total = tag.first_text(f.key == kTrackNumber ? kTrackTotal : kDiscTotal))
                (value += '/') += *total;
        out.append(std::string(f.name), std::move(value));
    }
    return out;
}

// Splits at the first slash only: "3/12" gives "3" and "12", and "1/2/3" gives "1" and "2/3". No
// slash gives nullopt, which differs from an empty total as in "3/". Neither part is checked for
// being a number.
std::optional<std::pair<std::string, std::string>> split_number_total(std::string_view text) {
    auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return std::pair{std::string(text.substr(0, slash)), std::string(text.substr(slash + 1))};
}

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

// The item key doubles as an index into ITEM_KEYS, which gives the name to show.
json::Object describe_raw_item(const generic::Item &item) {
    json::Object out;
    out.append("key", generic::ITEM_KEYS[item.key]);
    out.append("value", item.is_text ? utf8::cut_chars(item.text, kMaxRawValueChars) : std::string("[non-text]"));
    return out;
}

// Both build_report and apply_artwork describe pictures through this function. That is what lets a
// picture handed back unedited compare equal to a fresh description, so a change to the form has
// to reach both sides.
json::Object describe_tag_picture(const generic::Picture &p, std::uint64_t index) {
    return plan::describe_picture(normalized_mime(p.mime), p.type, p.description, p.data, index);
}

// A field qualifies only if its present values would themselves pass as an edit. `multiple` was
// collected with a cap, so its list can pass although the tag holds more; the second check
// therefore parses the uncapped list.
bool is_multi_writable(std::string_view field, const json::Object &multiple, TagType primary,
                       const generic::Tag *tag) {
    if (primary != TagType::VorbisComments) return false;
    const json::Value *listed = multiple.find(field);
    if (!listed || !plan::parse_value_list(*listed)) return false;
    if (!tag) return true;
    const StandardField *f = find_field(field);
    if (!f) return false;
    return plan::parse_value_list(json::Value(text_values(*tag, field_key(*f, primary), SIZE_MAX))).has_value();
}

std::expected<void, std::string> apply_fields(generic::Tag &tag, const json::Object &plan,
                                              const json::Object &before, TagType primary) {
    const json::Value *values = plan.find(plan::kValuesKey);
    for (const StandardField &f : STANDARD_FIELDS) {
        // A field that also has an entry in the value lists is left to apply_values, so the single
        // value cannot overwrite the list.
        if (values && values->is_object() && values->as_object().contains(f.name)) continue;
        const json::Value *v = plan.find(f.name);
        if (!v) continue;
        if (!v->is_string()) return std::unexpected("Fields must be strings");
        const std::string_view text = v->as_string();
        // An unchanged text must not reach the removal below: a genre stored as "Rock" and "Jazz"
        // shows as "Rock", and sending "Rock" back would otherwise drop "Jazz". It also comes
        // before the size check, so an old value is not refused for its length.
        if (const json::Value *old = before.find(f.name); old && old->is_string() && old->as_string() == text)
            continue;
        if (text.size() > kMaxFieldBytes || text.find('\0') != std::string::npos)
            return std::unexpected("Invalid metadata field");
        const generic::ItemKey k = field_key(f, primary);
        const bool paired = k == kTrackNumber || k == kDiscNumber;
        const generic::ItemKey total_key = k == kTrackNumber ? kTrackTotal : kDiscTotal;
        tag.remove(k);
        // The old Year item goes too, because read_standard_fields falls back to it and a cleared
        // date would show it again.
        if (f.name == "year") tag.remove(kYear);
        // The text carries number and total together, so the old total goes with the number:
        // changing "3/12" to "4" leaves no total, while "4/12" stores both anew.
        if (paired) tag.remove(total_key);
        // An empty text means delete, and the removals above have already done it.
        if (text.empty()) continue;
        std::string number(text);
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

// Each list replaces all text values of its field. A name must be in MULTI_VALUE_FIELDS and also
// in the standard table, which supplies the key.
std::expected<void, std::string> apply_values(generic::Tag &tag, const json::Object &values, TagType primary) {
    for (const json::Member &m : values) {
        if (std::find(MULTI_VALUE_FIELDS.begin(), MULTI_VALUE_FIELDS.end(), m.key) == MULTI_VALUE_FIELDS.end())
            return std::unexpected("Unknown multiple-value field");
        auto list = plan::parse_value_list(m.value);
        if (!list) return std::unexpected(list.error());
        const StandardField *f = find_field(m.key);
        if (!f) return std::unexpected("Unknown multiple-value field");
        const generic::ItemKey k = field_key(*f, primary);
        // Read without a cap, so that a tag with extra values beyond the wanted ones is not taken
        // for equal. Order counts as well: "A", "B" against "B", "A" is a change.
        json::Array present = text_values(tag, k, SIZE_MAX);
        bool same = present.size() == list->size();
        for (std::size_t i = 0; same && i < list->size(); ++i) same = present[i].as_string() == (*list)[i];
        if (same) continue;
        // The values are appended one by one, so the old ones have to go first or they would stay
        // in front of the new.
        tag.remove(k);
        for (auto &v : *list)
            if (!tag.append_text(k, std::move(v))) return std::unexpected("Multiple-value field is unavailable");
    }
    return {};
}

// The plan's array is the complete wanted picture list in its final order: a picture left out is
// dropped, and an empty array removes them all. A plan without the key leaves the pictures alone.
// The tag is touched only by set_pictures at the end, so an error here keeps its pictures as they
// were.
std::expected<void, std::string> apply_artwork(generic::Tag &tag, const json::Object &plan) {
    const json::Value *artwork = plan.find(plan::kArtworkKey);
    if (!artwork) return {};
    if (!artwork->is_array()) return std::unexpected("Artwork must be an array");
    const json::Array &wanted = artwork->as_array();
    std::vector<json::Object> present;
    present.reserve(tag.pictures.size());
    for (std::size_t i = 0; i < tag.pictures.size(); ++i) present.push_back(describe_tag_picture(tag.pictures[i], i));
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
        // An entry equal to the description of the picture it points at is copied over whole,
        // without passing through the edit parser. With two pictures, sending the second
        // description and then the first just swaps them. Any difference, or an index out of
        // range, makes the entry a new picture.
        if (at && *at < kept.size() && element.is_object() && element.as_object() == present[*at]) {
            next.push_back(kept[*at]);
            continue;
        }
        auto pic = plan::parse_picture_edit(element);
        if (!pic) return std::unexpected(pic.error());
        // The limit is on the running sum, not on each image: new images of 9 MiB and 8 MiB are
        // refused at the second.
        new_bytes += pic->image.size();
        if (new_bytes > kMaxArtworkBytes) return std::unexpected("Artwork exceeds 16 MiB");
        next.push_back(generic::Picture{std::move(pic->mime), pic->type, std::move(pic->description),
                                        std::move(pic->image), {}});
    }
    tag.set_pictures(std::move(next));
    return {};
}

Report build_report(const generic::File &file, json::Array custom) {
    const TagType primary = generic::primary_tag_type(file.kind);
    const generic::Tag *tag = file.tag_of(primary);
    // Without a tag of the primary type the first tag present is shown instead. `tag` stays null
    // only when the file has none, and the report then has empty fields, artwork and raw lists.
    if (!tag && !file.tags.empty()) tag = &file.tags.front();

    if (tag) {
        std::uint64_t bytes = 0;
        for (const auto &p : tag->pictures) bytes += p.data.size();
        // Checked before any picture is described, and it fails the whole report rather than
        // shortening the list. Exactly 16 MiB still passes.
        if (tag->pictures.size() > plan::kMaxReportPictures || bytes > kMaxArtworkBytes)
            return std::unexpected("Embedded artwork exceeds 64 pictures/16 MiB inspection bounds");
    }

    json::Object report;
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
    // The warnings are built from `multiple` before the next line moves it into the report; the
    // order must stay.
    json::Array warnings = multiple_value_warnings(multiple);
    report.append("multiple", std::move(multiple));
    report.append("warnings", std::move(warnings));
    report.append("format", generic::kind_name(file.kind));
    report.append("tagType", generic::tag_type_name(primary));
    report.append("artworkWritable", true);

    // A writable field: its item key has a place in the primary tag type.
    generic::Tag probe;
    // An empty tag of the primary type answers for the format itself, so the list is the same
    // whether the file has no tag or shows one of another type.
    probe.type = primary;
    json::Array writable;
    for (const StandardField &f : STANDARD_FIELDS)
        if (probe.has_place(field_key(f, primary))) writable.emplace_back(f.name);
    report.append("writableFields", std::move(writable));
    return report;
}

} // namespace media
