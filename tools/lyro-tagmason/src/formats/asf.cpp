/*
 * Reports the attributes and pictures of an ASF header as JSON and applies edit plans to the
 * header's object model. Reports are built from one flattened, sorted list of entries; edits
 * remove all values of a name and add the new ones to the objects that store them, and both sides
 * match names through name_key. inspect_or_edit runs the sequence: parse, check the plan's shape,
 * describe, apply, build, replace the header, parse again and compare. The report made before the
 * edit is also an input to it, because plan values equal to the reported ones count as unchanged.
 * Writing starts only after the whole plan was accepted and the header was built, so a refused
 * plan leaves the stream as it was.
 */
#include "formats/asf.h"

#include "core/span_writer.h"
#include "core/utf8.h"
#include "id3/plan.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

namespace asf {

namespace {

std::unexpected<std::string> fail(const char *text) { return std::unexpected(std::string(text)); }

constexpr const char *kScopedValues = "Scoped/non-text native ASF values are read only";



// One attribute of the flattened list with what the report asks of it more than once.
struct Entry {
    AttributeView view;
    std::string key; // name_key of the name
    // Empty when the value has no text form; the report then shows "[non-text]".
    std::optional<std::string> text;
    bool scoped() const { return view.language != 0 || view.stream != 0; }
};

// The order set here decides which value a field reports as its first. current_text_values sorts
// the same way, so report and edit see the values in one order.
std::vector<Entry> entries_of(const std::vector<Object> &objects) {
    std::vector<AttributeView> views = flatten_attributes(objects);
    sort_by_storage(views);
    std::vector<Entry> out;
    out.reserve(views.size());
    for (const AttributeView &v : views) {
        auto text = value_text(v);
        out.push_back({v, name_key(v.name), text ? std::optional<std::string>(std::move(*text)) : std::nullopt});
    }
    return out;
}

// Unscoped, and text (or a whole number for numeric fields): the edit path can
// replace this attribute, if its value also has a text form.
bool replaceable(const AttributeView &v, bool numeric) {
    const std::uint16_t t = v.data_type;
    const bool type_ok = t == 0 || (numeric && (t == 3 || t == 4 || t == 5));
    return type_ok && v.language == 0 && v.stream == 0;
}

// What current_text_values decides, without building the value list: the
// report asks it for every field and custom name.
bool editable(const std::vector<Entry> &entries, const std::string &key, bool numeric) {
    // A name with no entries ends in true, which is how an absent field becomes writable. Empty
    // texts are passed over because current_text_values drops them as well.
    std::size_t values = 0;
    for (const Entry &e : entries) {
        if (e.key != key) continue;
        if (!replaceable(e.view, numeric) || !e.text) return false;
        if (e.text->empty()) continue;
        if (++values > plan::kMaxValues) return false;
        // A UTF-8 text never has more characters than bytes, so the slower count runs only for
        // texts whose byte size is already over the limit.
        if (e.text->size() > plan::kMaxValueChars && utf8::count_chars(*e.text) > plan::kMaxValueChars) return false;
    }
    return true;
}

// The reserved names in their compared (lower-case) form.
const std::vector<std::string> &reserved_keys() {
    // Built once. The order matters: describe takes the field keys by table position and the
    // picture key from the position right after them, so new names belong at the end.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (const FieldRow &row : kFieldTable) out.push_back(name_key(row.attribute));
        out.push_back(name_key(kPictureName));
        out.push_back(name_key("WM/Track"));
        return out;
    }();
    return keys;
}

bool is_reserved_key(const std::string &key) {
    const auto &keys = reserved_keys();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

json::Object raw_entry(const Entry &e) {
    json::Object o;
    o.reserve(7);
    o.append("key", json::Value(e.view.name));
    o.append("value", json::Value(e.text ? utf8::cut_chars(*e.text, kMaxRawValueChars) : std::string("[non-text]")));
    // The full size in bytes, even where the text above was cut.
    o.append("size", json::Value(static_cast<std::uint64_t>(e.view.value.size())));
    o.append("dataType", json::Value(static_cast<std::uint64_t>(e.view.data_type)));
    o.append("stream", json::Value(static_cast<std::uint64_t>(e.view.stream)));
    o.append("language", json::Value(static_cast<std::uint64_t>(e.view.language)));
    // Stricter than the field report: a whole number in a numeric field is marked read only here
    // although the field itself may be replaced.
    o.append("readOnly", json::Value(e.scoped() || e.view.data_type != 0));
    return o;
}


// The value holds a type byte, a 32-bit image length, two zero-terminated UTF-16 strings (MIME
// type and description) and the image. With both strings empty that is 1 + 4 + 2 + 2 = 9 bytes
// before the image, so 8 or fewer cannot be a picture.
Result<json::Object> describe_picture_value(const Entry &e, std::uint64_t index) {
    const ByteView v = e.view.value;
    if (e.view.data_type != 1 || v.size() <= 8) return fail("Invalid ASF picture record");
    if (v[0] > plan::kMaxPictureType) return fail("Unknown ASF picture type");
    const std::uint32_t data_len = bytes::le32(v, 1);
    auto mime = read_picture_string(v, 5);
    if (!mime) return std::unexpected(mime.error());
    auto description = read_picture_string(v, mime->position);
    if (!description) return std::unexpected(description.error());
    // The image must take up exactly the rest of the value. The position lies just past a
    // terminator found inside the value, so the subtraction cannot wrap.
    if (v.size() - description->position != data_len) return fail("ASF picture data-length mismatch");
    json::Object record =
        plan::describe_picture(mime->text, v[0], description->text, v.subspan(description->position), index);
    // Rewritten pictures get language and stream zero, so editing a scoped one would lose its
    // scope.
    if (e.scoped()) record.set("readOnly", json::Value(true));
    return record;
}

} // namespace

bool is_reserved_name(std::string_view name) { return is_reserved_key(name_key(name)); }

Result<PictureString> read_picture_string(ByteView value, std::size_t position) {
    // Steps by whole UTF-16 units, so two zero bytes count as the end only when they form one
    // unit. For "A" at position 5 the bytes are 41 00 00 00: the pair at 5 is the letter, the pair
    // at 7 the terminator, and the next string starts at 9. The zeros at 6 and 7 are not mistaken
    // for it.
    for (std::size_t at = position; at + 2 <= value.size(); at += 2) {
        if (value[at] != 0 || value[at + 1] != 0) continue;
        auto text = decode_utf16(value.subspan(position, at - position));
        if (!text) return std::unexpected(text.error());
        return PictureString{std::move(*text), at + 2};
    }
    return fail("Truncated ASF picture string");
}

// One attribute that cannot be replaced fails the whole name, since an edit removes all values of
// that name together. The rest goes through the same list parser as a plan's values, which makes
// the two lists comparable.
Result<std::vector<std::string>> current_text_values(const std::vector<Object> &objects, std::string_view name,
                                                     bool numeric) {
    std::vector<AttributeView> views = collect_attributes(objects, name);
    sort_by_storage(views);
    json::Array texts;
    for (const AttributeView &v : views) {
        auto text = value_text(v);
        if (!replaceable(v, numeric) || !text) return fail(kScopedValues);
        if (!text->empty()) texts.emplace_back(std::move(*text));
    }
    return plan::parse_value_list(json::Value(std::move(texts)));
}

// More than 64 pictures fail the report as a whole; a damaged picture or a field that cannot be
// edited only adds a warning.
Result<json::Object> describe(const Header &header) {
    const std::vector<Entry> entries = entries_of(header.objects);
    const bool read_only = header.read_only;
    const std::vector<std::string> &row_keys = reserved_keys(); // the field rows first, in table order
    json::Array warnings;
    warnings.reserve(header.notes.size() + 2 * kFieldTable.size() + 4);
    for (const std::string &n : header.notes) warnings.emplace_back(n);

    json::Object fields, multiple;
    fields.reserve(kFieldTable.size());
    multiple.reserve(kFieldTable.size());
    json::Array writable, multi_writable;
    writable.reserve(kFieldTable.size());
    multi_writable.reserve(kFieldTable.size());
    for (std::size_t r = 0; r < kFieldTable.size(); ++r) {
        const FieldRow &row = kFieldTable[r];
        const std::string &key = row_keys[r];
        json::Array list;
        std::size_t found = 0;
        const std::string *first = nullptr;
        for (const Entry &e : entries) {
            // Scoped and non-text values are left out of the field, yet editable still counts
            // them, so a field can show as empty and be read only.
            if (e.key != key || e.scoped() || !e.text || e.text->empty()) continue;
            // Counts past the list limit too, so the multiple-value warning does not depend on how
            // many values were listed.
            if (found++ == 0) first = &*e.text;
            if (list.size() < plan::kMaxValues) list.emplace_back(utf8::cut_chars(*e.text, plan::kMaxValueChars));
        }
        // An absent field is reported as an empty string. apply_plan compares plain edits with
        // this exact text, including any cut.
        fields.append(std::string(row.key), json::Value(first ? utf8::cut_chars(*first, kMaxFieldChars) : std::string()));
        multiple.append(std::string(row.key), json::Value(std::move(list)));
        if (!read_only && editable(entries, key, row.numeric)) {
            writable.emplace_back(row.key);
            if (row.multi) multi_writable.emplace_back(row.key);
        } else {
            warnings.emplace_back(std::string(row.key) + ": scoped/typed or over-limit ASF values; read only");
        }
        if (found > 1)
            warnings.emplace_back(std::string(row.key) + ": multiple values; use Values to retain every entry");
    }

    json::Array raw, custom;
    const std::size_t listed = std::min(entries.size(), plan::kMaxReportEntries);
    raw.reserve(listed);
    for (std::size_t i = 0; i < listed; ++i) {
        const Entry &e = entries[i];
        raw.emplace_back(raw_entry(e));
        // Each custom name is reported once, at its first entry. The search for earlier entries
        // stays within the listed ones, while the values below are gathered from the full list.
        if (is_reserved_key(e.key) ||
            std::any_of(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(i),
                        [&](const Entry &earlier) { return earlier.key == e.key; }))
            continue;
        json::Array values;
        // Scoped text is listed here, unlike in the fields; editable then marks the name read
        // only.
        for (const Entry &n : entries)
            if (n.key == e.key && n.text && !n.text->empty() && values.size() < plan::kMaxValues)
                values.emplace_back(utf8::cut_chars(*n.text, plan::kMaxValueChars));
        // The same conditions the edit path checks, so a name shown as writable is not refused for
        // its current values.
        const bool entry_read_only =
            read_only || !plan::validate_custom_name(e.view.name) || !editable(entries, e.key, false);
        json::Object c;
        c.reserve(4);
        c.append("key", json::Value(e.view.name));
        c.append("values", json::Value(std::move(values)));
        c.append("value", json::Value(e.text ? utf8::cut_chars(*e.text, kMaxRawValueChars) : std::string("[non-text]")));
        c.append("readOnly", json::Value(entry_read_only));
        custom.emplace_back(std::move(c));
    }

    const std::string &picture_key = row_keys[kFieldTable.size()];
    std::vector<const Entry *> pictures;
    for (const Entry &e : entries)
        if (e.key == picture_key) pictures.push_back(&e);
    if (pictures.size() > plan::kMaxReportPictures) return fail("ASF exceeds 64 pictures");
    bool artwork_writable = !read_only;
    json::Array artwork;
    artwork.reserve(pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        // The index counts damaged pictures as well, so the numbers of later ones do not shift
        // when one is skipped.
        auto record = describe_picture_value(*pictures[i], i);
        if (!record) {
            warnings.emplace_back("WM/Picture: " + record.error() + "; retained without editing");
            // An artwork edit removes all pictures and writes only those in the plan. A picture
            // missing from the report would be lost that way, so one damaged record locks the
            // whole list.
            artwork_writable = false;
            continue;
        }
        const json::Value *ro = record->find("readOnly");
        // One read-only picture locks the list for the same reason.
        if (ro != nullptr && ro->is_bool() && ro->as_bool()) artwork_writable = false;
        artwork.emplace_back(std::move(*record));
    }

    json::Array reserved_names;
    reserved_names.reserve(kFieldTable.size() + 2);
    for (const FieldRow &row : kFieldTable) reserved_names.emplace_back(row.attribute);
    reserved_names.emplace_back(kPictureName);
    reserved_names.emplace_back("WM/Track");

    json::Object report;
    report.reserve(17);
    report.append("ok", json::Value(true));
    report.append("format", json::Value("Asf"));
    report.append("tagType", json::Value("Asf"));
    report.append("fields", json::Value(std::move(fields)));
    report.append("multiple", json::Value(std::move(multiple)));
    report.append("writableFields", json::Value(std::move(writable)));
    report.append("multiWritableFields", json::Value(std::move(multi_writable)));
    report.append("customNameStyle", json::Value("asf"));
    report.append("reservedCustomNames", json::Value(std::move(reserved_names)));
    report.append("custom", json::Value(std::move(custom)));
    report.append("customWritable", json::Value(!read_only));
    report.append("customMultiple", json::Value(true));
    report.append("artwork", json::Value(std::move(artwork)));
    report.append("artworkWritable", json::Value(artwork_writable));
    report.append("raw", json::Value(std::move(raw)));
    report.append("warnings", json::Value(std::move(warnings)));
    report.append("sourceReadOnly", json::Value(read_only));
    return report;
}

// ---------------------------------------------------------------- edits

Result<Attribute> encode_attribute(std::string_view name, std::uint16_t data_type, ByteView value, Storage storage) {
    const Bytes encoded_name = encode_utf16z(name);
    // The length goes into a 16-bit word and includes the terminator: 32766 UTF-16 units make
    // 65534 bytes and fit, 32767 make 65536 and fail.
    if (encoded_name.size() >= 65536) return fail("ASF name exceeds WORD length");
    Attribute a;
    a.name = std::string(name);
    a.data_type = data_type;
    a.storage = storage;
    Bytes &r = a.record;
    if (storage == Storage::MetadataLibrary) {
        r.reserve(12 + encoded_name.size() + value.size());
        // The two zero words are language and stream, so a new attribute is unscoped and can be
        // edited again later.
        bytes::append_le16(r, 0);
        bytes::append_le16(r, 0);
        bytes::append_le16(r, encoded_name.size());
        bytes::append_le16(r, data_type);
        bytes::append_le32(r, value.size());
        r.insert(r.end(), encoded_name.begin(), encoded_name.end());
    } else {
        // This layout stores the value length in 16 bits; the metadata library has 32.
        if (value.size() > 0xFFFF) return fail("ASF value needs metadata-library storage");
        r.reserve(6 + encoded_name.size() + value.size());
        bytes::append_le16(r, encoded_name.size());
        r.insert(r.end(), encoded_name.begin(), encoded_name.end());
        bytes::append_le16(r, data_type);
        bytes::append_le16(r, value.size());
    }
    // Taken before the value is appended, when the record's size is exactly where the value
    // begins. The name "Mood" encodes to 10 bytes, so the offset is 12 + 10 = 22 in the library
    // layout and 6 + 10 = 16 in the other.
    a.value_offset = static_cast<std::uint32_t>(r.size());
    a.value_size = static_cast<std::uint32_t>(value.size());
    r.insert(r.end(), value.begin(), value.end());
    return a;
}

namespace {

Object new_attribute_list(const Guid &guid, Storage storage) {
    Object o;
    o.guid = guid;
    o.body = AttributeListBody{storage, {}};
    return o;
}

// The first object of a list with this GUID, appended when there is none.
Object &first_or_append(std::vector<Object> &list, const Guid &guid, Object (*make)()) {
    // The reference leads into the vector and holds until that same vector grows.
    for (Object &o : list)
        if (o.guid == guid) return o;
    list.push_back(make());
    return list.back();
}

} // namespace

void add_attribute(std::vector<Object> &objects, Attribute attribute) {
    if (attribute.storage == Storage::MetadataLibrary) {
        Object &ext = first_or_append(objects, kHeaderExtensionGuid, [] {
            Object o;
            o.guid = kHeaderExtensionGuid;
            o.body = HeaderExtensionBody{};
            return o;
        });
        // The library sits among the children of the header extension. Appending to that inner
        // list does not move the extension object, so `ext` stays valid.
        Object &library = first_or_append(std::get<HeaderExtensionBody>(ext.body).children, kMetadataLibraryGuid,
                                          [] { return new_attribute_list(kMetadataLibraryGuid, Storage::MetadataLibrary); });
        std::get<AttributeListBody>(library.body).attributes.push_back(std::move(attribute));
    } else {
        Object &ecd = first_or_append(objects, kExtendedContentGuid,
                                      [] { return new_attribute_list(kExtendedContentGuid, Storage::ExtendedContent); });
        std::get<AttributeListBody>(ecd.body).attributes.push_back(std::move(attribute));
    }
}

// Looks in all three places a name can be stored, going down into header extensions. Lists that
// become empty stay in the model.
void remove_attributes(std::vector<Object> &objects, std::string_view name) {
    const std::string key = name_key(name);
    for (Object &o : objects) {
        if (auto *cd = std::get_if<ContentDescriptionBody>(&o.body)) {
            // The five content strings have fixed places, so a removed one is emptied and not
            // erased.
            for (std::size_t i = 0; i < 5; ++i)
                if (name_key(kContentNames[i]) == key) cd->strings[i].clear();
        } else if (auto *al = std::get_if<AttributeListBody>(&o.body)) {
            std::erase_if(al->attributes, [&](const Attribute &a) { return a.name == name || name_key(a.name) == key; });
        } else if (auto *ext = std::get_if<HeaderExtensionBody>(&o.body)) {
            remove_attributes(ext->children, name);
        }
    }
}

std::expected<void, std::string> set_attribute_values(std::vector<Object> &objects, std::string_view name,
                                                      const std::vector<std::string> &values) {
    // Old values go first, so an empty list simply deletes the name. If encoding fails further
    // down, the old values are already gone from the model, and the caller must drop it.
    remove_attributes(objects, name);
    const std::string key = name_key(name);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i == 0) {
            const auto slot = std::find_if(kContentNames.begin(), kContentNames.end(),
                                           [&](std::string_view n) { return name_key(n) == key; });
            // Only the first value can use a content description slot. Any further values of such
            // a name go to the metadata library.
            if (slot != kContentNames.end()) {
                Object &cd = first_or_append(objects, kContentDescriptionGuid, [] {
                    Object o;
                    o.guid = kContentDescriptionGuid;
                    o.body = ContentDescriptionBody{};
                    return o;
                });
                std::get<ContentDescriptionBody>(cd.body).strings[static_cast<std::size_t>(slot - kContentNames.begin())] =
                    encode_utf16z(values[0]);
                continue;
            }
        }
        const Bytes bytes = encode_utf16z(values[i]);
        // Three values for a name without a slot give one extended content entry and two library
        // entries. A first value above 65535 bytes also moves to the library, because the other
        // layout cannot hold its length.
        const Storage storage = i > 0 || bytes.size() > 0xFFFF ? Storage::MetadataLibrary : Storage::ExtendedContent;
        auto attribute = encode_attribute(name, 0, bytes, storage);
        if (!attribute) return std::unexpected(attribute.error());
        add_attribute(objects, std::move(*attribute));
    }
    return {};
}

namespace {

// Any other key is refused before the model changes, so a misspelt field does not pass unnoticed.
bool is_accepted_plan_key(std::string_view key) {
    if (key == plan::kValuesKey || key == plan::kCustomKey || key == plan::kArtworkKey) return true;
    return std::any_of(kFieldTable.begin(), kFieldTable.end(), [&](const FieldRow &r) { return r.key == key; });
}

// The counterpart of describe_picture_value; the two must keep the same layout.
Bytes picture_value(const plan::PictureData &p) {
    Bytes v;
    // UTF-16 needs at most two bytes for each UTF-8 byte, and the 4 covers both terminators, so
    // the buffer does not have to grow.
    v.reserve(5 + 2 * (p.mime.size() + p.description.size()) + 4 + p.image.size());
    v.push_back(p.type);
    bytes::append_le32(v, p.image.size());
    append_utf16z(v, p.mime);
    append_utf16z(v, p.description);
    v.insert(v.end(), p.image.begin(), p.image.end());
    return v;
}

// A null member makes apply_plan skip that part of the plan.
struct PlanParts {
    const json::Object *values = nullptr;
    const json::Object *custom = nullptr;
};

// The shape checks that come before anything is read of the header's values.
Result<PlanParts> check_plan_shape(const json::Object &edits) {
    for (const json::Member &m : edits)
        if (!is_accepted_plan_key(m.key)) return fail("Unknown ASF edit field");
    auto values = plan::get_reserved_object(edits, plan::kValuesKey);
    if (!values) return std::unexpected(values.error());
    auto custom = plan::get_reserved_object(edits, plan::kCustomKey);
    if (!custom) return std::unexpected(custom.error());
    // Only rows marked `multi` may be given as a list; other fields take a plain string.
    if (*values != nullptr)
        for (const json::Member &m : **values)
            if (!std::any_of(kFieldTable.begin(), kFieldTable.end(),
                             [&](const FieldRow &r) { return r.multi && r.key == m.key; }))
                return fail("Unknown ASF multiple-value field");
    return PlanParts{*values, *custom};
}

// Applies the plan to the header model. Nothing touches the stream here.
std::expected<void, std::string> apply_plan(Header &header, const json::Object &edits, const PlanParts &parts,
                                            const json::Object &report) {
    // The report must come from describe on this same header before any change. Its entries are
    // used without null checks because describe adds them in every report.
    const json::Object *values = parts.values;
    const json::Object *custom = parts.custom;
    const json::Object &report_fields = report.find("fields")->as_object();
    for (const FieldRow &row : kFieldTable) {
        std::vector<std::string> wanted;
        // A list takes precedence: when a row has one, its plain field is not looked at.
        const json::Value *list = values != nullptr ? values->find(row.key) : nullptr;
        if (list != nullptr) {
            auto parsed = plan::parse_value_list(*list);
            if (!parsed) return std::unexpected(parsed.error());
            wanted = std::move(*parsed);
        } else if (const json::Value *plain = edits.find(row.key)) {
            const auto text = plain->if_string();
            if (!text) return fail("Fields must be strings");
            // The limit is in bytes. Stored strings end at a zero unit, so a NUL inside would cut
            // the text when it is read back.
            if (text->size() > kMaxFieldEditBytes || text->find('\0') != std::string::npos)
                return fail("Invalid ASF field");
            // Sending back the reported text changes nothing, even when the field holds more than
            // it shows. With artists "A" and "B" the report says "A": a plan with "A" keeps both,
            // a plan with "C" replaces both by "C".
            if (*text == report_fields.find(row.key)->as_string()) continue;
            // An empty string leaves the wanted list empty, which removes the field's values.
            if (!text->empty()) wanted.emplace_back(*text);
        } else {
            continue;
        }
        auto current = current_text_values(header.objects, row.attribute, row.numeric);
        if (!current) return std::unexpected(current.error());
        // Compared before the read-only test, so a plan that asks for what is already there
        // succeeds on a read-only header.
        if (*current == wanted) continue;
        if (header.read_only) return fail("Protected/unmodeled ASF is read only");
        if (auto r = set_attribute_values(header.objects, row.attribute, wanted); !r) return r;
    }

    if (custom != nullptr) {
        if (custom->size() > kMaxCustomEdits) return fail("At most 128 custom edits are supported");
        std::unordered_set<std::string> earlier;
        for (const json::Member &m : *custom) {
            if (auto r = plan::validate_custom_name(m.key); !r) return r;
            std::string key = name_key(m.key);
            // The reserved test must come first, because the insert moves the key away. Names that
            // name_key maps to the same key count as duplicates.
            if (is_reserved_key(key) || !earlier.insert(std::move(key)).second)
                return fail("Reserved/duplicate ASF custom name");
            auto wanted = plan::parse_value_list(m.value);
            if (!wanted) return std::unexpected(wanted.error());
            auto current = current_text_values(header.objects, m.key, false);
            if (!current) return std::unexpected(current.error());
            if (*current == *wanted) continue;
            if (header.read_only) return fail("ASF is read only");
            if (auto r = set_attribute_values(header.objects, m.key, *wanted); !r) return r;
        }
    }

    const json::Value *artwork = edits.find(plan::kArtworkKey);
    // An artwork list equal to the reported one is skipped, even where artwork is read only, so a
    // plan may carry the report's list along unchanged.
    if (artwork != nullptr && !(*artwork == *report.find("artwork"))) {
        if (!report.find("artworkWritable")->as_bool()) return fail("ASF native artwork is read only");
        const json::Array *records = artwork->if_array();
        if (records == nullptr) return fail("Artwork must be an array");
        if (records->size() > plan::kMaxReportPictures) return fail("At most 64 pictures are supported");
        // All new pictures are encoded before the old ones are removed, so a bad record ends the
        // edit with the old set still in the model. An empty array removes every picture.
        std::vector<Attribute> pictures;
        for (const json::Value &record : *records) {
            auto picture = plan::parse_picture_edit(record);
            if (!picture) return std::unexpected(picture.error());
            // Metadata library storage, because images often exceed the 65535 bytes the other
            // layout allows.
            auto attribute = encode_attribute(kPictureName, 1, picture_value(*picture), Storage::MetadataLibrary);
            if (!attribute) return std::unexpected(attribute.error());
            pictures.push_back(std::move(*attribute));
        }
        remove_attributes(header.objects, kPictureName);
        for (Attribute &a : pictures) add_attribute(header.objects, std::move(a));
    }
    return {};
}

void set_file_size(std::vector<Object> &objects, std::uint64_t size) {
    // Only the first file properties object is updated; without one, nothing happens. The eight
    // bytes are overwritten in place, so the header keeps its length.
    for (Object &o : objects) {
        if (o.guid != kFilePropertiesGuid) continue;
        Bytes &p = std::get<OpaqueBody>(o.body).payload;
        bytes::store_le64(p.data() + kFileSizeOffset, size);
        return;
    }
}

} // namespace

Result<json::Object> inspect_or_edit(stream::CallerStream &s, const json::Value *plan) {
    auto file = parse_file(s);
    if (!file) return std::unexpected(file.error());
    if (plan == nullptr) return describe(file->header);
    const json::Object *edits = plan->if_object();
    if (edits == nullptr) return fail("Edits must be an object");

    auto parts = check_plan_shape(*edits);
    if (!parts) return std::unexpected(parts.error());
    auto report = describe(file->header);
    if (!report) return report;
    // A copy, because apply_plan changes the objects in place and the comparison below needs the
    // old state.
    const std::vector<Object> before = file->header.objects;
    Header &header = file->header;
    if (auto r = apply_plan(header, *edits, *parts, *report); !r) return std::unexpected(r.error());
    if (auto check = build_header(header); !check) return std::unexpected(check.error());
    // An edit that leaves the model equal to the old one ends here, without writing.
    if (objects_equal(before, header.objects)) return describe(header);

    auto length = stream::length(s);
    if (!length) return std::unexpected(length.error().message);
    auto bytes = build_header(header);
    if (!bytes) return std::unexpected(bytes.error());
    // Everything after the header keeps its length. A file of 1000000 bytes whose header goes from
    // 5000 to 6200 becomes 6200 + 1000000 - 5000 = 1001200 bytes.
    const std::uint64_t new_length = bytes->size() + *length - file->header_size;
    if (new_length > kMaxEditedFileBytes) return fail("Edited ASF exceeds 4 GiB");
    set_file_size(header.objects, new_length);
    // Built again so that the bytes carry the new file size. Storing it does not change the
    // header's length, so new_length still holds.
    bytes = build_header(header);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto r = span_writer::replace_span(s, 0, file->header_size, *bytes); !r) return std::unexpected(r.error());

    auto readback = parse_file(s);
    if (!readback) return std::unexpected(readback.error());
    // The header is compared byte for byte with what was meant to be written. At this point the
    // stream has already changed, so an error here does not mean the old file is still in place.
    if (readback->header_bytes != *bytes) return fail("Complete ASF header readback mismatch; do not publish staging");
    auto fresh = parse_file(s);
    if (!fresh) return std::unexpected(fresh.error());
    // The report describes the header as parsed from the stream after the write, not the edited
    // model in memory.
    return describe(fresh->header);
}

} // namespace asf
