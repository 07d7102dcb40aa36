/*
 * Walks the chunks of a Core Audio Format file, reports the strings of its info chunk as tag
 * fields, and applies edits by replacing that one chunk. parse_file checks the structure and loads
 * the info entries. describe turns them into a JSON report that also says which fields may be
 * written. For an edit, inspect_or_edit checks the plan's shape, lets apply_fields and then
 * apply_custom change a copy of the entries, builds a new chunk from it and splices that into the
 * stream. It then parses the stream again and compares the entries. Conditions that only forbid
 * editing set read_only, while structural errors fail the parse.
 */
#include "formats/caf.h"

#include "core/bytes.h"
#include "core/span_writer.h"
#include "core/utf8.h"
#include "id3/plan.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

namespace caf {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kTitleKeys[] = {"title"};
constexpr std::string_view kArtistKeys[] = {"artist"};
constexpr std::string_view kAlbumKeys[] = {"album"};
// The first spelling is the key a new entry gets. The later ones are recognized too, and an edit
// keeps whichever spelling the file already has.
constexpr std::string_view kYearKeys[] = {"year", "date"};
constexpr std::string_view kTrackKeys[] = {"track number", "track", "tracknumber"};
constexpr std::string_view kGenreKeys[] = {"genre"};
constexpr std::string_view kCommentKeys[] = {"comments", "comment"};
constexpr std::string_view kAlbumArtistKeys[] = {"ALBUMARTIST"};
constexpr std::string_view kComposerKeys[] = {"composer"};
constexpr std::string_view kConductorKeys[] = {"CONDUCTOR"};
constexpr std::string_view kLyricistKeys[] = {"lyricist"};
constexpr std::string_view kPublisherKeys[] = {"PUBLISHER"};
constexpr std::string_view kCopyrightKeys[] = {"copyright"};
constexpr std::string_view kLanguageKeys[] = {"LANGUAGE"};
constexpr std::string_view kDiscKeys[] = {"DISCNUMBER"};
constexpr std::string_view kIsrcKeys[] = {"ISRC"};
constexpr std::string_view kKeyKeys[] = {"key signature"};
constexpr std::string_view kBpmKeys[] = {"tempo"};
constexpr std::string_view kGroupingKeys[] = {"GROUPING"};
constexpr std::string_view kSubtitleKeys[] = {"SUBTITLE"};
constexpr std::string_view kCatalogKeys[] = {"CATALOGNUMBER"};
constexpr std::string_view kBarcodeKeys[] = {"BARCODE"};

// The flag in the third column says whether the stored text is a comma-separated list. Only
// flagged fields are split and joined, and only they may appear in the plan's multiple-value
// object. The row index also serves as the index into FieldMatches.
constexpr FieldKeys kFields[] = {
    {"title", kTitleKeys, true},        {"artist", kArtistKeys, true},
    {"album", kAlbumKeys, true},        {"year", kYearKeys, false},
    {"track", kTrackKeys, false},       {"genre", kGenreKeys, true},
    {"comment", kCommentKeys, false},   {"albumArtist", kAlbumArtistKeys, true},
    {"composer", kComposerKeys, true},  {"conductor", kConductorKeys, true},
    {"lyricist", kLyricistKeys, true},  {"publisher", kPublisherKeys, true},
    {"copyright", kCopyrightKeys, false}, {"language", kLanguageKeys, true},
    {"disc", kDiscKeys, false},         {"isrc", kIsrcKeys, false},
    {"key", kKeyKeys, false},           {"bpm", kBpmKeys, false},
    {"grouping", kGroupingKeys, true},  {"subtitle", kSubtitleKeys, true},
    {"catalog", kCatalogKeys, false},   {"barcode", kBarcodeKeys, false},
};
// This compares counts only, so a row must also carry the exact name of its canonical field.
static_assert(std::size(kFields) == plan::kCanonicalFields.size());

// A flat copy of the key arrays above, used by is_mapped_key and reported as the reserved custom
// names. A key added to one of those arrays must be added here too, or it would also be accepted
// as a custom name if it has an uppercase letter.
constexpr std::string_view kMappedKeys[] = {
    "title",    "artist",    "album",     "year",     "date",          "track number", "track",
    "tracknumber", "genre",  "comments",  "comment",  "ALBUMARTIST",   "composer",     "CONDUCTOR",
    "lyricist", "PUBLISHER", "copyright", "LANGUAGE", "DISCNUMBER",    "ISRC",         "key signature",
    "tempo",    "GROUPING",  "SUBTITLE",  "CATALOGNUMBER", "BARCODE",
};
static_assert(std::size(kMappedKeys) == 26);

constexpr const char *kReasonFlags = "Unknown CAF file flags; metadata read only";
constexpr const char *kReasonMultipleInfo = "Multiple CAF Information chunks retained read only";
constexpr const char *kReasonEntries = "Duplicate/invalid UTF-8 CAF entries retained read only";
constexpr const char *kReasonMidi =
    "MIDI takes precedence over CAF key/tempo text; those fields are read only";
constexpr const char *kReasonArtwork =
    "CAF has no standard embedded-picture field; other chunks are preserved";
constexpr const char *kArtworkWarning =
    "CAF has no standard embedded-picture field. Other chunks remain preserved.";
constexpr const char *kInvalidUtf8 = "Invalid CAF UTF-8 retained read only";
constexpr const char *kInfoTooLarge = "CAF Information exceeds 16 MiB";
constexpr const char *kSourceReadOnly = "CAF source is read only";
constexpr const char *kCustomNameRule =
    "CAF custom names need an uppercase character; reserved/private/date names are protected";

using bytes::append_be32;
using bytes::append_be64;
using bytes::be32;
using bytes::be64;

// Names are compared byte for byte. The result points into the static table, so it stays valid,
// and null means the name is not a known field.
const FieldKeys *field_entry(std::string_view field) {
    for (const FieldKeys &f : kFields)
        if (f.field == field) return &f;
    return nullptr;
}

// The first `n` characters of valid UTF-8 (continuation bytes never start one).
std::string_view cut_chars(std::string_view text, std::size_t n) {
    std::size_t chars = 0, i = 0;
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // The limit is tested when the next character starts, so the continuation bytes of the
            // last kept character stay in. With n = 2, the bytes 61 C3 A9 62 stop at index 3 and
            // give the three bytes of "aé".
            if (chars == n) break;
            ++chars;
        }
    }
    return text.substr(0, i);
}

json::Value string_array(const std::vector<std::string> &values, std::size_t limit) {
    json::Array out;
    out.reserve(std::min(values.size(), limit));
    for (std::size_t i = 0; i < values.size() && i < limit; ++i) out.emplace_back(values[i]);
    return json::Value(std::move(out));
}

// Sends values read from the file through the same parser that plan values go through. A list that
// the parser would refuse as an edit is thereby found before the field is offered as writable.
plan::Check check_value_list(const std::vector<std::string> &values) {
    if (auto r = plan::parse_value_list(string_array(values, values.size())); !r)
        return std::unexpected(r.error());
    return {};
}

// Metadata is nearly always ASCII: whole words of it are skipped before the
// byte-wise check runs on the rest.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        // Everything before i is ASCII, so i is on a character boundary and the check below cannot
        // start inside a character. In 20 bytes with an é at byte 10, the first word is skipped
        // and the check covers the 12 bytes from index 8.
        if (word & 0x8080808080808080ULL) break;
    }
    return utf8::is_valid(text.substr(i));
}

// The field (index into kFields) of a mapped key.
std::optional<std::size_t> field_of_key(std::string_view key) {
    // "year" and "ISRC" are among the shortest keys, "CATALOGNUMBER" and "key signature" the
    // longest. A new key outside 4 to 13 bytes would never be found unless this range grows with
    // it.
    if (key.size() < 4 || key.size() > 13) return std::nullopt; // the mapped keys' lengths
    for (std::size_t f = 0; f < std::size(kFields); ++f)
        for (std::string_view k : kFields[f].keys)
            if (k == key) return f;
    return std::nullopt;
}

using FieldMatches = std::array<std::vector<const CafInfoEntry *>, std::size(kFields)>;

// entries_for_field for every field in one pass over the entries.
FieldMatches match_fields(const CafInfo &info) {
    // The pointers borrow from info.entries and hold only until that vector changes. Each list
    // keeps the entry order, so its front is the first match in the file.
    FieldMatches out;
    for (const CafInfoEntry &e : info.entries)
        if (auto f = field_of_key(e.key)) out[*f].push_back(&e);
    return out;
}

// Decides whether a field can be edited and what its current values are. describe and apply_fields
// both rely on it, so the reported writable fields follow the same rule as the edit. Two matches
// are refused even if they agree, for example when both "year" and "date" are present, because it
// would be unclear which one to rewrite.
Result<std::vector<std::string>> resolve_matches(const CafFile &file, const FieldKeys &f,
                                                 const std::vector<const CafInfoEntry *> &matches) {
    if (matches.size() >= 2) return std::unexpected("Conflicting CAF aliases are read only");
    // Tested before the empty case, so a file with a MIDI chunk refuses key and tempo edits even
    // when it has no such text yet.
    if (file.midi_present && (f.field == "key" || f.field == "bpm"))
        return std::unexpected("MIDI overrides CAF key/tempo text");
    if (matches.empty()) return std::vector<std::string>{};
    auto text = decode_text(matches.front()->value);
    if (!text) return std::unexpected(text.error());
    std::vector<std::string> values = split_values(*text, f.list);
    if (auto r = check_value_list(values); !r) return std::unexpected(r.error());
    return values;
}

// Reads straight into an uninitialised buffer: an info chunk can be 16 MiB.
Result<std::unique_ptr<std::uint8_t[]>> read_buffer(stream::CallerStream &s, std::uint64_t offset,
                                                     std::uint64_t length) {
    // parse_file limits the length before it calls this. The bytes stay indeterminate until
    // read_exact succeeds, and on failure the buffer is dropped unread.
    auto out = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(length));
    if (auto r = stream::seek_to(s, offset); !r) return std::unexpected(r.error().message);
    if (auto r = stream::read_exact(s, out.get(), length); !r) return std::unexpected(r.error().message);
    return out;
}

bool has_uppercase(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp;
        i += utf8::decode(name, i, cp);
        // ASCII capitals are settled without the ICU lookup, which is there for letters such as É.
        if ((cp >= U'A' && cp <= U'Z') || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE))
            return true;
    }
    return false;
}

// Whether two entries share a key: an open-addressing table of entry indices
// keeps this linear, and cache-friendly at 65,536 entries.
bool has_duplicate_keys(const std::vector<CafInfoEntry> &entries) {
    // The table has more than twice as many slots as entries, so a free slot always exists and the
    // probing below must end. Three entries give bit_ceil(7) = 8 slots and mask 7. No entries give
    // one slot and mask 0.
    const std::size_t mask = std::bit_ceil(entries.size() * 2 + 1) - 1;
    std::vector<std::uint32_t> slots(mask + 1, 0); // entry index + 1; 0 is free
    const std::hash<std::string_view> hash;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string_view key = entries[i].key;
        for (std::size_t at = hash(key) & mask;; at = (at + 1) & mask) {
            if (slots[at] == 0) {
                slots[at] = static_cast<std::uint32_t>(i + 1);
                break;
            }
            // Different keys can land on the same slot, so only a full comparison proves a
            // duplicate. Otherwise the probe moves to the next slot and wraps round at the mask.
            if (entries[slots[at] - 1].key == key) return true;
        }
    }
    return false;
}

// Marks the file read only when an entry is not UTF-8 or a key repeats.
void check_entries(CafFile &file) {
    // One bad entry locks the whole file, not just itself. Keys and values are both tested for
    // UTF-8, while duplicates are judged by key alone.
    const auto &entries = file.info.entries;
    const bool invalid = std::any_of(entries.begin(), entries.end(), [](const CafInfoEntry &e) {
        return !valid_utf8(e.key) || !valid_utf8(e.value);
    });
    if (invalid || has_duplicate_keys(entries)) {
        file.read_only = true;
        if (file.reasons.empty()) file.reasons.emplace_back(kReasonEntries);
    }
}

// The payload is a big-endian count followed by that many pairs of NUL-terminated key and value.
// Too few strings for the count is an error, while bytes left over are kept.
Result<CafInfo> parse_info(ByteView chunk) {
    if (chunk.size() < 4) return std::unexpected("Truncated CAF Information count");
    const std::uint32_t count = be32(chunk, 0);
    if (count > kMaxInfoEntries) return std::unexpected("CAF Information exceeds bounds");
    CafInfo info;
    // The count comes from the file, so the reservation is also capped by what the bytes can hold.
    // The smallest entry takes three bytes: a one-byte key and two terminators. A 10-byte chunk
    // therefore reserves at most two entries, whatever count it claims.
    info.entries.reserve(std::min<std::size_t>(count, (chunk.size() - 4) / 3));
    std::size_t pos = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto key = read_string(chunk, pos);
        if (!key) return std::unexpected(key.error());
        // Only keys must be non-empty. An entry with an empty value is kept and still counts as
        // present.
        if (key->empty()) return std::unexpected("Empty CAF Information key");
        auto value = read_string(chunk, pos);
        if (!value) return std::unexpected(value.error());
        info.entries.push_back({std::move(*key), std::move(*value)});
    }
    // Bytes after the last counted entry are carried along so that build_info_chunk can write them
    // back unchanged.
    info.trailing.assign(reinterpret_cast<const char *>(chunk.data() + pos), chunk.size() - pos);
    return info;
}

// A zero in either member means the packets vary in that respect, and parse_file then requires a
// packet table.
struct Description {
    std::uint32_t bytes_per_packet = 0;
    std::uint32_t frames_per_packet = 0;
};

// Expects the 32 payload bytes that the caller has read. The rate is a big-endian double at offset
// 0, and the finite test rejects NaN and infinity before the range is compared.
Result<Description> parse_description(ByteView d) {
    const double rate = std::bit_cast<double>(be64(d, 0));
    const std::uint32_t channels = be32(d, 24);
    if (!std::isfinite(rate) || !(rate > 0.0) || rate > kMaxSampleRate || channels < 1 || channels > kMaxChannels)
        return std::unexpected("CAF rate/channels exceed supported bounds");
    return Description{be32(d, 16), be32(d, 20)};
}

// The plan's checks that need no file state, in the order they are made.
Check check_plan_shape(const json::Object &plan) {
    // Unknown keys are refused instead of being skipped, so a misspelled field cannot pass as an
    // edit that changed nothing.
    for (const json::Member &m : plan) {
        const bool accepted = plan::is_canonical_field(m.key) || m.key == plan::kValuesKey ||
                              m.key == plan::kCustomKey || m.key == plan::kArtworkKey;
        if (!accepted) return std::unexpected("Unknown CAF edit field");
    }
    if (const json::Value *art = plan.find(plan::kArtworkKey)) {
        const json::Array *a = art->if_array();
        // An empty artwork list is accepted because it asks for nothing. Anything else is refused.
        if (a == nullptr || !a->empty()) return std::unexpected("CAF has no standard embedded-picture field");
    }
    auto values = plan::get_reserved_object(plan, plan::kValuesKey);
    if (!values) return std::unexpected(values.error());
    if (auto custom = plan::get_reserved_object(plan, plan::kCustomKey); !custom)
        return std::unexpected(custom.error());
    if (*values != nullptr) {
        for (const json::Member &m : **values) {
            const FieldKeys *f = field_entry(m.key);
            // Fields without the list flag are refused here, so "year" can only be set by its
            // plain string. apply_fields relies on this when it takes just the front value of such
            // a field.
            if (f == nullptr || !f->list) return std::unexpected("Unknown CAF multiple-value field");
        }
    }
    return {};
}

// Applies the canonical fields of the plan to `info`.
Check apply_fields(const CafFile &file, const json::Object &plan, const json::Object &before, CafInfo &info) {
    // check_plan_shape has already refused a value of the wrong type, so null here only means that
    // the plan has no such object.
    const json::Object *values = plan::get_reserved_object(plan, plan::kValuesKey).value_or(nullptr);
    const json::Object &shown = before.find("fields")->as_object();
    for (const FieldKeys &f : kFields) {
        std::vector<std::string> wanted;
        bool from_values = false;
        // An entry in the multiple-value object takes precedence, and the plain string of the same
        // field is then not looked at.
        if (const json::Value *list = values ? values->find(f.field) : nullptr) {
            auto parsed = plan::parse_value_list(*list);
            if (!parsed) return std::unexpected(parsed.error());
            wanted = std::move(*parsed);
            from_values = true;
        } else if (const json::Value *plain = plan.find(f.field)) {
            const auto text = plain->if_string();
            if (!text) return std::unexpected("CAF fields must be strings");
            if (text->size() > kMaxPlanFieldBytes || text->find('\0') != std::string::npos)
                return std::unexpected("Invalid CAF field");
            // The report shows only the first value, cut to a maximum length, so the comparison is
            // with that text and not with the stored one. If the file has "A,B", the report shows
            // "A", and a plan that sends "A" back leaves both values alone. Sending "C" replaces
            // the whole list with "C".
            if (*text == shown.find(f.field)->as_string()) continue;
            // An empty string leaves the list empty, which ends as a removal of the entry.
            if (!text->empty()) wanted.emplace_back(*text);
        } else {
            continue;
        }
        auto current = resolve_field_values(file, f.field);
        if (!current) return std::unexpected(current.error());
        const auto matches = entries_for_field(info, f.field);
        // Equal values need no change, with one exception. An entry stored with an empty value
        // reads as no values, so an explicit empty list equals it, yet the entry still has to be
        // removed.
        if (wanted == *current && !(wanted.empty() && from_values && !matches.empty())) continue;
        // Tested only once a real difference is known, so a plan that repeats the current values
        // does not fail merely because the file is read only.
        if (file.read_only) return std::unexpected(kSourceReadOnly);
        std::string text;
        if (f.list) {
            auto joined = check_list_value(wanted);
            if (!joined) return std::unexpected(joined.error());
            text = std::move(*joined);
        } else if (!wanted.empty()) {
            text = wanted.front();
        }
        // The key must be a copy. The matches point into info.entries, and set_info_entry may move
        // or erase those entries while it still compares against the key.
        const std::string key(matches.empty() ? f.keys.front() : std::string_view(matches.front()->key));
        set_info_entry(info, key, text);
    }
    return {};
}

// Mapped keys are refused as custom names, so this step cannot touch an entry that apply_fields
// has set. Custom values are always treated as comma-separated lists.
Check apply_custom(const CafFile &file, const json::Object &plan, CafInfo &info) {
    const json::Object *custom = plan::get_reserved_object(plan, plan::kCustomKey).value_or(nullptr);
    if (custom == nullptr) return {};
    if (custom->size() > kMaxCustomEdits) return std::unexpected("At most 128 CAF custom edits");
    for (const json::Member &m : *custom) {
        if (auto r = validate_custom_name(m.key); !r) return r;
        auto wanted = plan::parse_value_list(m.value);
        if (!wanted) return std::unexpected(wanted.error());
        const CafInfoEntry *existing = find_entry(info, m.key);
        std::vector<std::string> current;
        if (existing != nullptr) {
            auto text = decode_text(existing->value);
            if (!text) return std::unexpected(text.error());
            current = split_values(*text, true);
        }
        // As with the fields, an empty list still removes an entry whose stored value is empty.
        if (*wanted == current && !(wanted->empty() && existing != nullptr)) continue;
        // An entry whose present values the plan parser would refuse cannot be changed or removed.
        // describe marks such an entry read only by the same check.
        if (auto r = check_value_list(current); !r) return r;
        if (file.read_only) return std::unexpected(kSourceReadOnly);
        auto joined = check_list_value(*wanted);
        if (!joined) return std::unexpected(joined.error());
        set_info_entry(info, m.key, *joined);
    }
    return {};
}

} // namespace

// The comparison is case-sensitive: "title" is mapped, "Title" is not.
bool is_mapped_key(std::string_view key) {
    return std::find(std::begin(kMappedKeys), std::end(kMappedKeys), key) != std::end(kMappedKeys);
}

// An unknown field gives an empty span, so entries_for_field then finds nothing.
std::span<const std::string_view> info_key_for_field(std::string_view field) {
    const FieldKeys *f = field_entry(field);
    return f ? f->keys : std::span<const std::string_view>{};
}

// The entry order is kept, so the front is the entry whose key an edit reuses. The pointers hold
// only until info.entries changes.
std::vector<const CafInfoEntry *> entries_for_field(const CafInfo &info, std::string_view field) {
    // Mapped keys are ASCII, so a byte-equal key is valid UTF-8 as well.
    const auto keys = info_key_for_field(field);
    std::vector<const CafInfoEntry *> out;
    for (const CafInfoEntry &e : info.entries)
        if (std::find(keys.begin(), keys.end(), e.key) != keys.end()) out.push_back(&e);
    return out;
}

// An unknown name is not an error here and gives an empty list.
Result<std::vector<std::string>> resolve_field_values(const CafFile &file, std::string_view field) {
    const FieldKeys *f = field_entry(field);
    if (f == nullptr) return std::vector<std::string>{};
    return resolve_matches(file, *f, entries_for_field(file.info, field));
}

// The shared plan rules come first, then the CAF ones. "mood" fails for want of an uppercase
// letter, ".Mood" for its leading dot, and "Release date" for its ending. describe uses the same
// test for the readOnly mark of each raw entry.
Check validate_custom_name(std::string_view name) {
    if (auto r = plan::validate_custom_name(name); !r) return r;
    if (name.starts_with(".") || name.ends_with(" date") || !has_uppercase(name) || is_mapped_key(name))
        return std::unexpected(kCustomNameRule);
    return {};
}

// Empty text means no values, not one empty value. Otherwise nothing is trimmed or dropped: "A, B"
// gives "A" and " B", and "A,,B" gives three values with an empty one in the middle. Joining the
// parts with commas therefore restores the exact text.
std::vector<std::string> split_values(std::string_view text, bool list_field) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    if (!list_field) {
        out.emplace_back(text);
        return out;
    }
    for (;;) {
        const std::size_t comma = text.find(',');
        out.emplace_back(text.substr(0, comma));
        if (comma == std::string_view::npos) return out;
        text.remove_prefix(comma + 1);
    }
}

// Nothing is converted or copied. The returned view is the argument itself and lives only as long
// as the bytes behind it.
Result<std::string_view> decode_text(std::string_view bytes) {
    if (!valid_utf8(bytes)) return std::unexpected(kInvalidUtf8);
    return bytes;
}

// On success the position moves past the terminator, so calls can be chained: from "ab", NUL, "c",
// NUL the first call returns "ab" and leaves position 3. On failure the position is unchanged. A
// position at the very end is allowed but finds no terminator and fails.
Result<std::string> read_string(ByteView chunk, std::size_t &position) {
    if (position > chunk.size()) return std::unexpected("Missing CAF string terminator");
    const auto *start = chunk.data() + position;
    const void *nul = std::memchr(start, 0, chunk.size() - position);
    if (nul == nullptr) return std::unexpected("Missing CAF string terminator");
    const auto *end = static_cast<const std::uint8_t *>(nul);
    std::string out(reinterpret_cast<const char *>(start), static_cast<std::size_t>(end - start));
    position += out.size() + 1;
    return out;
}

Result<Bytes> read_at(stream::CallerStream &s, std::uint64_t offset, std::uint64_t length) {
    if (auto r = stream::seek_to(s, offset); !r) return std::unexpected(r.error().message);
    Bytes out(static_cast<std::size_t>(length));
    if (auto r = stream::read_exact(s, out.data(), length); !r) return std::unexpected(r.error().message);
    return out;
}

// Visits each chunk header in file order and loads payload bytes only for desc, info and pakt.
// Audio data and unknown chunks are recorded by type, offset and size and then stepped over.
Result<CafFile> parse_file(stream::CallerStream &s) {
    auto length = stream::length(s);
    if (!length) return std::unexpected(stream::kFailedOrCancelled);
    const std::uint64_t file_length = *length;
    if (file_length < kMinFileBytes || file_length > kMaxFileBytes)
        return std::unexpected("CAF file length exceeds bounds");

    CafFile file;
    auto header = read_at(s, 0, 8);
    if (!header) return std::unexpected(header.error());
    const Bytes &h = *header;
    if (std::memcmp(h.data(), "caff", 4) != 0 || h[4] != 0 || h[5] != 1)
        return std::unexpected("Unsupported CAF header/version");
    // Unknown flags do not stop the parse, since the entries can still be shown. They only forbid
    // editing.
    if (h[6] != 0 || h[7] != 0) {
        file.reasons.emplace_back(kReasonFlags);
        file.read_only = true;
    }

    std::optional<Description> description;
    bool data_seen = false, pakt_seen = false;
    std::uint64_t info_total = 0;
    std::uint64_t pos = 8;
    while (pos < file_length) {
        // Besides capping the chunk list, this ensures a full header fits, so the subtraction for
        // the bytes left below cannot wrap.
        if (file.chunks.size() >= kMaxChunks || file_length - pos < kChunkHeaderBytes)
            return std::unexpected("CAF chunk count/extent exceeds bounds");
        auto head = read_at(s, pos, kChunkHeaderBytes);
        if (!head) return std::unexpected(head.error());
        CafChunk chunk;
        chunk.offset = pos;
        std::memcpy(chunk.type.data(), head->data(), 4);
        const auto declared = static_cast<std::int64_t>(be64(*head, 4));
        const std::uint64_t left = file_length - pos - kChunkHeaderBytes;
        // In CAF a data size of -1 means that the audio runs to the end of the file. The chunk
        // then takes the remaining bytes and is the last one the loop sees.
        if (chunk.is("data") && declared == -1) {
            chunk.size = left;
        } else {
            if (declared < 0) return std::unexpected("Unsupported negative CAF chunk extent");
            if (static_cast<std::uint64_t>(declared) > left) return std::unexpected("Truncated CAF chunk");
            chunk.size = static_cast<std::uint64_t>(declared);
        }
        const std::uint64_t payload = pos + kChunkHeaderBytes;
        // Since the first chunk must be the description, it is set by the time the loop ends, and
        // the check after the loop can dereference it.
        if (file.chunks.empty() && !(chunk.is("desc") && chunk.size == 32))
            return std::unexpected("CAF description must be first and 32 bytes");

        if (chunk.is("desc")) {
            if (description) return std::unexpected("Ambiguous CAF description");
            auto bytes = read_at(s, payload, 32);
            if (!bytes) return std::unexpected(bytes.error());
            auto d = parse_description(*bytes);
            if (!d) return std::unexpected(d.error());
            description = *d;
        } else if (chunk.is("data")) {
            if (chunk.size < 4 || data_seen) return std::unexpected("CAF requires exactly one Audio Data chunk");
            data_seen = true;
        } else if (chunk.is("midi")) {
            file.midi_present = true;
        } else if (chunk.is("info")) {
            info_total += chunk.size;
            // The sum over the info chunks is limited, not each one alone, and the test comes
            // before the buffer is allocated.
            if (info_total > kMaxInfoBytes) return std::unexpected(kInfoTooLarge);
            auto bytes = read_buffer(s, payload, chunk.size);
            if (!bytes) return std::unexpected(bytes.error());
            // A second info chunk is parsed as well, so a malformed one fails the file even though
            // its entries are not kept.
            auto info = parse_info(ByteView(bytes->get(), static_cast<std::size_t>(chunk.size)));
            if (!info) return std::unexpected(info.error());
            if (file.info_present) {
                file.reasons.emplace_back(kReasonMultipleInfo);
                file.read_only = true;
            } else {
                file.info_present = true;
                // The chunk is appended at the end of this pass, so the present list size is the
                // index it will get.
                file.info_index = file.chunks.size();
                file.info = std::move(*info);
            }
        } else if (chunk.is("pakt")) {
            if (chunk.size < 24 || pakt_seen) return std::unexpected("Invalid/duplicate CAF Packet Table");
            pakt_seen = true;
            auto bytes = read_at(s, payload, 24);
            if (!bytes) return std::unexpected(bytes.error());
            const ByteView p = *bytes;
            const bool negative = static_cast<std::int64_t>(be64(p, 0)) < 0 ||
                                  static_cast<std::int64_t>(be64(p, 8)) < 0 ||
                                  static_cast<std::int32_t>(be32(p, 16)) < 0 ||
                                  static_cast<std::int32_t>(be32(p, 20)) < 0;
            if (negative) return std::unexpected("Invalid CAF Packet Table counts");
        }
        file.chunks.push_back(chunk);
        // The size was checked against the bytes left, so this cannot pass the end of the file,
        // and the loop stops exactly there.
        pos = payload + chunk.size;
    }

    if (!data_seen) return std::unexpected("Missing CAF Audio Data");
    // Has to wait until the whole list is read, because the packet table may come after the audio
    // data.
    if ((description->bytes_per_packet == 0 || description->frames_per_packet == 0) && !pakt_seen)
        return std::unexpected("Variable CAF packets require a Packet Table");
    // Must run before the two notes below are added, because check_entries gives its reason only
    // while the list is still empty.
    check_entries(file);
    if (file.midi_present) file.reasons.emplace_back(kReasonMidi);
    file.reasons.emplace_back(kReasonArtwork);
    return file;
}

// The report doubles as the base for edits: apply_fields compares plain strings with the "fields"
// object built here, so a change to how those texts are cut changes what counts as an edit.
json::Object describe(const CafFile &file) {
    json::Array warnings;
    for (const std::string &r : file.reasons) warnings.emplace_back(r);

    json::Object fields, multiple;
    json::Array writable, multi_writable;
    const FieldMatches all_matches = match_fields(file.info);
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
        const FieldKeys &f = kFields[i];
        const auto &matches = all_matches[i];
        std::string_view text;
        // With several matches the first is shown, although the field is then read only. Text that
        // is not valid UTF-8 shows as empty.
        if (!matches.empty()) text = decode_text(matches.front()->value).value_or(std::string_view{});
        const std::vector<std::string> values = split_values(text, f.list);
        fields.append(std::string(f.field),
                      json::Value(values.empty() ? std::string_view{} : cut_chars(values.front(), kMaxFieldChars)));
        multiple.append(std::string(f.field), string_array(values, plan::kMaxValues));
        if (!file.read_only && resolve_matches(file, f, matches)) {
            writable.emplace_back(f.field);
            if (f.list) multi_writable.emplace_back(f.field);
        } else {
            warnings.emplace_back(std::string(f.field) + ": native CAF values are read only");
        }
        if (values.size() >= 2)
            warnings.emplace_back(std::string(f.field) +
                                  ": comma-separated values; use Values to keep every entry");
    }

    json::Array raw, custom;
    // Both lists below are filled in this one loop, so entries past the limit appear in neither of
    // them.
    const std::size_t shown = std::min(file.info.entries.size(), plan::kMaxReportEntries);
    for (std::size_t i = 0; i < shown; ++i) {
        const CafInfoEntry &e = file.info.entries[i];
        const std::string_view key = decode_text(e.key).value_or("[invalid key]"sv);
        const std::string_view value = decode_text(e.value).value_or("[invalid UTF-8]"sv);
        const bool is_private = key.starts_with(".");
        const bool read_only = file.read_only || !validate_custom_name(key);
        const std::string_view value_shown = cut_chars(value, kMaxShownValueChars);
        json::Object item;
        item.append("key", json::Value(key));
        item.append("value", json::Value(is_private ? "[private CAF value retained]"sv : value_shown));
        // The size is the full stored length in bytes, even when the shown value is cut or
        // withheld.
        item.append("size", json::Value(std::uint64_t{e.value.size()}));
        item.append("readOnly", json::Value(read_only));
        raw.emplace_back(std::move(item));
        if (is_mapped_key(key) || is_private) continue;
        const std::vector<std::string> values = split_values(value, true);
        const std::vector<std::string> first(values.begin(),
                                             values.begin() + static_cast<std::ptrdiff_t>(
                                                                  std::min(values.size(), plan::kMaxValues)));
        // The check covers the complete list, not just the values shown, because apply_custom
        // tests the complete list too.
        custom.emplace_back(plan::describe_custom(key, value_shown, first,
                                                  read_only || !check_value_list(values)));
    }

    json::Array reserved;
    for (std::string_view k : kMappedKeys) reserved.emplace_back(k);

    json::Object report;
    report.append("ok", json::Value(true));
    report.append("format", json::Value("Caf"));
    report.append("tagType", json::Value("CafInfo"));
    report.append("fields", json::Value(std::move(fields)));
    report.append("multiple", json::Value(std::move(multiple)));
    report.append("writableFields", json::Value(std::move(writable)));
    report.append("multiWritableFields", json::Value(std::move(multi_writable)));
    report.append("customNameStyle", json::Value("caf"));
    report.append("reservedCustomNames", json::Value(std::move(reserved)));
    report.append("custom", json::Value(std::move(custom)));
    report.append("customWritable", json::Value(!file.read_only));
    report.append("customMultiple", json::Value(true));
    report.append("artwork", json::Value(json::Array{}));
    report.append("artworkWritable", json::Value(false));
    report.append("artworkWarning", json::Value(kArtworkWarning));
    report.append("raw", json::Value(std::move(raw)));
    report.append("warnings", json::Value(std::move(warnings)));
    report.append("sourceReadOnly", json::Value(file.read_only));
    report.append("valueSeparator", json::Value(","));
    return report;
}

// The byte comparison comes first, so the UTF-8 check runs only on a key that already matches.
const CafInfoEntry *find_entry(const CafInfo &info, std::string_view name) {
    for (const CafInfoEntry &e : info.entries)
        if (e.key == name && valid_utf8(e.key)) return &e;
    return nullptr;
}

// An empty value removes each matching entry. Otherwise the first match is changed in place, which
// keeps the entry order, and a new key goes to the end.
void set_info_entry(CafInfo &info, std::string_view key, std::string_view value) {
    auto matches = [&](const CafInfoEntry &e) { return e.key == key && valid_utf8(e.key); };
    if (value.empty()) {
        std::erase_if(info.entries, matches);
        return;
    }
    auto it = std::find_if(info.entries.begin(), info.entries.end(), matches);
    if (it != info.entries.end()) it->value = value;
    else info.entries.push_back({std::string(key), std::string(value)});
}

// The inverse of split_values. A comma inside a value is refused because it would come back as two
// values. An empty list gives an empty string, which set_info_entry takes as a removal.
Result<std::string> check_list_value(const std::vector<std::string> &values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i].find(',') != std::string::npos)
            return std::unexpected("CAF list values cannot contain commas; commas separate native values");
        if (i > 0) out.push_back(',');
        out += values[i];
    }
    return out;
}

Result<Bytes> build_info_chunk(const CafInfo &info) {
    if (info.entries.size() > kMaxInfoEntries) return std::unexpected("CAF Information count exceeds bounds");
    // The payload is the 4-byte count, the strings with two terminators per entry, and the
    // trailing bytes. A single entry "title" = "Hi" with no trailing bytes gives 4 + 5 + 2 + 2 =
    // 13.
    std::uint64_t payload = 4 + info.trailing.size();
    for (const CafInfoEntry &e : info.entries) payload += e.key.size() + e.value.size() + 2;
    if (payload > kMaxInfoPayloadBytes) return std::unexpected(kInfoTooLarge);
    Bytes out;
    out.reserve(static_cast<std::size_t>(kChunkHeaderBytes + payload));
    out.insert(out.end(), {'i', 'n', 'f', 'o'});
    append_be64(out, payload);
    append_be32(out, static_cast<std::uint32_t>(info.entries.size()));
    auto put_text = [&out](std::string_view t) {
        out.insert(out.end(), t.begin(), t.end());
        out.push_back(0);
    };
    for (const CafInfoEntry &e : info.entries) {
        put_text(e.key);
        put_text(e.value);
    }
    out.insert(out.end(), info.trailing.begin(), info.trailing.end());
    return out;
}

// Without a plan this only reads. With one, nothing is written until the plan has passed its
// checks and the new chunk has been built.
Result<json::Object> inspect_or_edit(stream::CallerStream &s, const json::Value *plan_value) {
    auto file = parse_file(s);
    if (!file) return std::unexpected(file.error());
    if (plan_value == nullptr) return describe(*file);

    const json::Object *plan = plan_value->if_object();
    if (plan == nullptr) return std::unexpected("Edits must be an object");
    if (auto r = check_plan_shape(*plan); !r) return std::unexpected(r.error());

    const json::Object before = describe(*file);
    // Edits go to a copy, so the parsed entries remain the reference for current values and for
    // the test whether anything changed.
    CafInfo info = file->info;
    if (auto r = apply_fields(*file, *plan, before, info); !r) return std::unexpected(r.error());
    if (auto r = apply_custom(*file, *plan, info); !r) return std::unexpected(r.error());
    // A plan that changes nothing returns the earlier report and leaves the stream untouched.
    if (info == file->info) return before;

    auto chunk = build_info_chunk(info);
    if (!chunk) return std::unexpected(chunk.error());
    std::uint64_t offset = 0, old_length = 0;
    if (file->info_present) {
        // The old chunk is replaced with its header. If the edits removed the last entry, the
        // chunk stays in the file with a count of zero.
        const CafChunk &old = file->chunks[file->info_index];
        offset = old.offset;
        old_length = kChunkHeaderBytes + old.size;
    } else {
        // A new Information chunk goes right before the audio data.
        auto data = std::find_if(file->chunks.begin(), file->chunks.end(),
                                 [](const CafChunk &c) { return c.is("data"); });
        // parse_file has ensured that a data chunk exists. The place matters because audio of
        // undeclared size runs to the end of the file and would swallow a chunk put after it.
        offset = data->offset;
    }
    if (auto r = span_writer::replace_span(s, offset, old_length, *chunk); !r) return std::unexpected(r.error());

    // The new bytes are parsed from the start, so the chunk structure is checked again along with
    // the entries. The final report comes from this second parse, not from the edited copy.
    auto written = parse_file(s);
    if (!written) return std::unexpected(written.error());
    if (!(written->info == info)) return std::unexpected("Complete CAF metadata readback failed");
    return describe(*written);
}

} // namespace caf
