/*
 * Reads the 128-byte ID3v1 trailer into a JSON report and plans what becomes of it: kept as it is,
 * removed, or rebuilt from seven fields. A sync builds a fresh tail through apply_field, one field
 * after another, and hands out bytes only when no field has a reason against it. A malformed
 * request fails outright, while text that does not fit comes back as issues in a successful reply,
 * so the caller can send choices or overrides and ask again. review_secondary_tag takes the fields
 * from the leading ID3v2 tag as the draft would leave it, then joins the same path. Calls share
 * nothing but constant tables.
 */
#include "id3/id3v1.h"

#include "core/capi.h"
#include "id3/rich.h"
#include "core/structured.h"
#include "core/utf8.h"

#include <algorithm>
#include <utility>

namespace id3v1 {

// The position of a name is its genre code, so entries must not be reordered or removed: 0 is
// Blues and 17 is Rock. present_report looks names up by code, and resolve_genre returns the index
// of the name it matches.
const std::array<std::string_view, kGenreCount> GENRE_NAMES = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz & Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "Alternative Rock", "Bass", "Soul",
    "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream",
    "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle",
    "Native US", "Cabaret", "New Wave", "Psychedelic", "Rave", "Show Tunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical",
    "Rock \u2019n\u2019 Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing",
    "Fast Fusion", "Bebop", "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde",
    "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock",
    "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera",
    "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire",
    "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul",
    "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A Cappella", "Euro-House", "Dance Hall",
    "Goa Music", "Drum & Bass", "Club-House", "Hardcore Techno", "Terror", "Indie", "BritPop",
    "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal", "Black Metal",
    "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa", "Thrash Metal",
    "Anime", "Jpop", "Synthpop", "Abstract", "Art Rock", "Baroque", "Bhangra", "Big Beat",
    "Breakbeat", "Chillout", "Downtempo", "Dub", "EBM", "Eclectic", "Electro", "Electroclash",
    "Emo", "Experimental", "Garage", "Global", "IDM", "Illbient", "Industro-Goth", "Jam Band",
    "Krautrock", "Leftfield", "Lounge", "Math Rock", "New Romantic", "Nu-Breakz", "Post-Punk",
    "Post-Rock", "Psytrance", "Shoegaze", "Space Rock", "Trop Rock", "World Music", "Neoclassical",
    "Audiobook", "Audio Theatre", "Neue Deutsche Welle", "Podcast", "Indie-Rock", "G-Funk",
    "Dubstep", "Garage Rock", "Psybient",
};

namespace {

// The place of one text field in the tail. The key serves both as the name in the report and as
// the prefix of the field's warnings.
struct TextRange {
    const char *key;
    std::size_t offset;
    std::size_t width;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An empty string does not count as digits. The "track" choice relies on this: "7/" has nothing
// after the slash and is therefore not shortened to "7".
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

// Each Latin-1 byte equals its code point, so byte 0xE9 becomes U+00E9.
std::string latin1_to_utf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Bytes from 0x80 up take two UTF-8 bytes and the rest take one, so twice the input length is
    // enough for every input.
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) utf8::append(out, b);
    return out;
}

// A missing trailer is a normal answer, not an error, so "ok" stays true. The reply has no
// version, encoding or genreCode, and "fields" is an empty object, not seven blanks.
json::Object absent_report() {
    json::Object r;
    r.set("ok", true);
    r.set("present", false);
    r.set("bytes", 0);
    r.set("fields", json::Object());
    r.set("warnings", json::Array());
    return r;
}

// The version 1.1 marker: a zero byte ending the comment and a track byte.
bool is_v11(std::span<const std::uint8_t> tail) { return tail[125] == 0 && tail[126] != 0; }

// The tail must already have passed is_tail, because bytes up to 127 are read here without another
// size check. Oddities in the content become warnings and do not stop the report.
json::Object present_report(std::span<const std::uint8_t> tail) {
    const bool v11 = is_v11(tail);
    // A 1.1 comment is two bytes shorter, since byte 125 holds the zero marker and byte 126 the
    // track. Read at the full 30 bytes, the track number would be reported as stray data after the
    // NUL.
    const TextRange ranges[] = {{"title", 3, 30},
                                {"artist", 33, 30},
                                {"album", 63, 30},
                                {"year", 93, 4},
                                {"comment", 97, v11 ? std::size_t{28} : std::size_t{30}}};
    json::Object fields;
    json::Array warnings;
    for (const TextRange &r : ranges) {
        auto range = tail.subspan(r.offset, r.width);
        // The text ends at the first zero byte. If there is none, nul is the end of the range and
        // the whole width is text.
        auto nul = std::find(range.begin(), range.end(), std::uint8_t{0});
        auto text = std::span(range.begin(), nul);
        // Zeros and spaces after the NUL are plain padding. Anything else there is lost once the
        // field is rebuilt, so it is reported.
        if (std::any_of(nul, range.end(), [](std::uint8_t b) { return b != 0x00 && b != 0x20; }))
            warnings.emplace_back(std::string(r.key) + ": bytes after NUL are retained only by Preserve");
        // Only the text before the NUL is examined. Latin-1 has control codes at 0x80 to 0x9F, so
        // printable text there suggests another encoding, but the bytes are decoded as Latin-1 all
        // the same.
        if (std::any_of(text.begin(), text.end(), [](std::uint8_t b) { return b >= 0x80 && b <= 0x9F; }))
            warnings.emplace_back(std::string(r.key) +
                                  ": control-range bytes may use a legacy code page; decoded as Latin-1");
        // Padding spaces are dropped after decoding. That cannot cut a character, because a space
        // byte never occurs inside a multi-byte UTF-8 sequence.
        std::string value = latin1_to_utf8(text);
        while (!value.empty() && value.back() == ' ') value.pop_back();
        fields.set(r.key, std::move(value));
    }
    const std::string_view year = fields.find("year")->as_string();
    // A blank year is accepted silently. "99" or "199x" draws the warning but still appears in the
    // report as it was read.
    if (!year.empty() && !(year.size() == 4 && all_digits(year)))
        warnings.emplace_back("year: nonstandard year retained only by Preserve");
    fields.set("track", v11 ? std::to_string(tail[126]) : std::string());
    const std::uint8_t g = tail[127];
    // kNoGenre is the ordinary way to say that no genre is set, so it draws no warning. An unknown
    // code and kNoGenre both give an empty genre name below; "genreCode" in the report keeps the
    // raw number and tells them apart.
    if (g >= kGenreCount && g != kNoGenre)
        warnings.emplace_back("genre: unknown code " + std::to_string(g) + "; retained only by Preserve");
    fields.set("genre", g < kGenreCount ? std::string(GENRE_NAMES[g]) : std::string());

    // "fields" holds the keys in report order, with track and genre after comment.
    json::Object ordered;
    for (const char *k : {"title", "artist", "album", "year", "comment", "track", "genre"})
        ordered.set(k, *fields.find(k));

    json::Object report;
    report.set("ok", true);
    report.set("present", true);
    report.set("version", v11 ? "1.1" : "1.0");
    report.set("encoding", "Latin-1");
    report.set("bytes", 128);
    report.set("genreCode", unsigned{g});
    report.set("fields", std::move(ordered));
    report.set("warnings", std::move(warnings));
    return report;
}

// The size is compared first, so a shorter span is never indexed. Every reader of fixed offsets in
// this code depends on a true result here or on a tail of fixed size.
bool is_tail(std::span<const std::uint8_t> tail) {
    return tail.size() == kTailBytes && tail[0] == 'T' && tail[1] == 'A' && tail[2] == 'G';
}

// An unsigned 8-bit decimal: digits with an optional leading "+".
std::optional<unsigned> parse_u8(std::string_view s) {
    // Removes one plus sign only. "+5" gives 5, while "+" alone leaves an empty string that
    // all_digits refuses.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (!all_digits(s)) return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        v = v * 10 + unsigned(c - '0');
        // Checked after each digit, so v cannot overflow however long the input is: "256" stops at
        // 25 * 10 + 6. Leading zeros do no harm, and "007" gives 7.
        if (v > 255) return std::nullopt;
    }
    return v;
}

// ---- plan -----------------------------------------------------------------

enum class Field { Title, Artist, Album, Year, Track, Genre, Comment };

struct FieldSpec {
    Field field;
    const char *key;
};

// Processing order of a sync.
constexpr FieldSpec kFields[] = {{Field::Title, "title"}, {Field::Artist, "artist"},
                                 {Field::Album, "album"}, {Field::Year, "year"},
                                 {Field::Track, "track"}, {Field::Genre, "genre"},
                                 {Field::Comment, "comment"}};

// Keeps the accepted request keys tied to kFields, so a field added there is recognised here
// without a second list.
bool is_field_key(std::string_view k) {
    return std::any_of(std::begin(kFields), std::end(kFields),
                       [&](const FieldSpec &f) { return k == f.key; });
}

// Must name the same fields as text_layout: these are the ones with a fixed width, and so the only
// ones that "truncate" can shorten.
bool is_text_field(Field f) {
    return f == Field::Title || f == Field::Artist || f == Field::Album || f == Field::Comment;
}

// Tells whether a choice makes sense for a field. "first" picks among several values and so suits
// every field, while "truncate" on a year is refused.
bool choice_applies(std::string_view choice, Field f) {
    if (choice == "first") return true;
    if (choice == "truncate") return is_text_field(f);
    if (choice == "year") return f == Field::Year;
    if (choice == "track") return f == Field::Track;
    return false;
}

bool is_known_choice(std::string_view c) {
    return c == "first" || c == "truncate" || c == "year" || c == "track";
}

// The limit counts characters, not bytes. NUL is refused because a reader stops at the first zero
// byte, so whatever followed it in the tail would be cut off.
bool within_value_bounds(std::string_view v) {
    return utf8::count_chars(v) <= kMaxValueChars && v.find('\0') == std::string::npos;
}

// One byte per character when every character is at most U+00FF.
std::optional<std::string> encode_latin1(std::string_view text) {
    // Text that fails the UTF-8 check is refused before the decode loop steps through it.
    if (utf8::check(text)) return std::nullopt;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        i += utf8::decode(text, i, cp);
        // One character beyond U+00FF rejects the whole text, with no substitute character. "é"
        // becomes the single byte 0xE9, while "Ł" (U+0141) yields no result.
        if (cp > 0xFF) return std::nullopt;
        out.push_back(static_cast<char>(cp));
    }
    return out;
}

const char *const kMultipleValues = "Multiple values require First Value or an explicit replacement";
const char *const kYearIssue = "Only a four-digit year fits; choose Year Only or an explicit replacement";
const char *const kTrackIssue =
    "Track must be blank or 1\u2013255 in v1.1; choose Number Only or an explicit replacement";
const char *const kGenreIssue =
    "Genre needs one recognized name/code (0\u2013191), or an explicit blank replacement";
const char *const kTrailingSpace =
    "Trailing spaces are ambiguous with padding; supply an explicit replacement without trailing spaces";
const char *const kNotLatin1 = "Latin-1 cannot represent this text; supply an explicit replacement or blank";

struct Layout {
    std::size_t offset;
    std::size_t width;
};

// Gives offset and width for the four text fields. Year, track and genre have their own cases in
// the callers; a new Field that gets no case of its own would fall through to here and end in the
// internal failure.
Layout text_layout(Field f, bool v11) {
    switch (f) {
    case Field::Title: return {3, 30};
    case Field::Artist: return {33, 30};
    case Field::Album: return {63, 30};
    case Field::Comment: return {97, v11 ? std::size_t{28} : std::size_t{30}};
    default: capi::internal_failure("not a text field");
    }
}

// Checks one field's value against the tail layout, writing it when it fits.
void apply_field(Field f, std::string value, const std::vector<std::string> &choices, bool v11,
                 std::array<std::uint8_t, kTailBytes> &tail, json::Array &reasons) {
    auto chose = [&](std::string_view c) { return std::find(choices.begin(), choices.end(), c) != choices.end(); };
    // Shortens a date to its year only when four digits are followed by a dash: "2004-05-06"
    // becomes "2004". Any other form is left alone and has to pass the year check below.
    if (chose("year") && value.size() > 4 && all_digits(std::string_view(value).substr(0, 4)) && value[4] == '-')
        value.resize(4);
    // Drops the total from a track such as "7/12", leaving "7". What follows the slash must be all
    // digits, and what precedes it is checked in the track case.
    if (chose("track")) {
        auto slash = value.find('/');
        if (slash != std::string::npos && all_digits(std::string_view(value).substr(slash + 1)))
            value.resize(slash);
    }
    // A reason already present, such as several values without "first", keeps the field from being
    // written. The value is still checked, so the caller sees all its problems in one reply.
    const bool had_issues = !reasons.empty();
    switch (f) {
    case Field::Year:
        // A blank year is valid and copies nothing, so the four bytes keep what the caller put
        // there, which is zeros in both callers.
        if (!value.empty() && !(value.size() == 4 && all_digits(value))) reasons.emplace_back(kYearIssue);
        else if (!had_issues) std::copy(value.begin(), value.end(), tail.begin() + 93);
        break;
    case Field::Track: {
        std::optional<unsigned> n;
        // all_digits comes first because parse_u8 also accepts a leading plus, which a track may
        // not have.
        if (all_digits(value)) n = parse_u8(value);
        const bool valid = value.empty() || (n && *n >= 1);
        // Blank is valid in both versions and "0" in neither, since a zero in byte 126 means no
        // track. Version 1.0 has no place for a track, so there any nonblank value is an issue.
        if (!valid || (!v11 && !value.empty())) reasons.emplace_back(kTrackIssue);
        else if (!had_issues && v11) tail[126] = static_cast<std::uint8_t>(n.value_or(0));
        break;
    }
    case Field::Genre: {
        // A blank genre resolves to kNoGenre and is therefore written, not reported.
        auto code = resolve_genre(value);
        if (!code) reasons.emplace_back(kGenreIssue);
        else if (!had_issues) tail[127] = *code;
        break;
    }
    default: {
        const Layout at = text_layout(f, v11);
        // Spaces at the end would vanish on reading, because readers strip them as padding. This
        // reason does not end the checks, so a length or encoding problem is reported beside it.
        if (!value.empty() && value.back() == ' ') reasons.emplace_back(kTrailingSpace);
        auto bytes = encode_latin1(value);
        if (!bytes) {
            reasons.emplace_back(kNotLatin1);
            break;
        }
        // The width is compared with the Latin-1 bytes, not the UTF-8 input: thirty "é" take 60
        // bytes as UTF-8 but fit a 30-byte title. Cutting after encoding also means that no
        // character is split.
        if (bytes->size() > at.width) {
            if (chose("truncate")) bytes->resize(at.width);
            else reasons.emplace_back("Text exceeds " + std::to_string(at.width) +
                                      " bytes; choose Truncate or an explicit replacement");
        }
        // Tests reasons itself and not had_issues, because the checks just above may have added a
        // reason.
        if (reasons.empty()) std::copy(bytes->begin(), bytes->end(), tail.begin() + static_cast<std::ptrdiff_t>(at.offset));
        break;
    }
    }
}

// Normalises one field to a list of values. A string gives one value, even when empty, while an
// empty list gives none. A list over the size limit ends in the same error as a value of the wrong
// type.
std::expected<std::vector<std::string>, std::string> source_values(const json::Value &v) {
    std::vector<std::string> values;
    if (const auto s = v.if_string()) {
        values.emplace_back(*s);
    } else if (const json::Array *a = v.if_array(); a && a->size() <= kMaxFieldValues) {
        auto list = collect_field_list(*a);
        if (!list) return std::unexpected(list.error());
        values = std::move(*list);
    } else {
        return std::unexpected("Fields must be strings or lists of at most 64 strings");
    }
    for (const std::string &s : values)
        if (!within_value_bounds(s))
            return std::unexpected("ID3v1 source values exceed review bounds or contain NUL");
    return values;
}

// Any bad choice fails the whole request instead of becoming an issue. Duplicates are refused by
// searching the choices taken so far.
std::expected<std::vector<std::string>, std::string> resolution_choices(const json::Value &v, Field f) {
    const json::Array *a = v.if_array();
    if (!a) return std::unexpected("Resolution must be an array of choices");
    std::vector<std::string> choices;
    for (const json::Value &c : *a) {
        const auto s = c.if_string();
        if (!s) return std::unexpected("Resolution choices must be strings");
        if (!is_known_choice(*s) || std::find(choices.begin(), choices.end(), *s) != choices.end())
            return std::unexpected("Unknown or duplicate ID3v1 resolution");
        if (!choice_applies(*s, f)) return std::unexpected("Resolution does not apply to this field");
        choices.emplace_back(*s);
    }
    return choices;
}

json::Array strings_array(const std::vector<std::string> &v) {
    json::Array a;
    a.reserve(v.size());
    for (const std::string &s : v) a.emplace_back(s);
    return a;
}

// Returns an error for a malformed request and a reply with issues for values that do not fit. The
// old tail only decides "removedBytes"; none of its bytes reach the new tail.
std::expected<PlanResult, std::string> plan_sync(std::span<const std::uint8_t> old_tail,
                                                 json::Object original, const json::Object &request) {
    std::string version = "1.1";
    if (const json::Value *v = request.find("version")) {
        if (!v->is_string()) return std::unexpected("Version must be a string");
        if (v->as_string() != "1.0" && v->as_string() != "1.1")
            return std::unexpected("ID3v1 version must be 1.0 or 1.1");
        version = v->as_string();
    }
    auto fields = optional_object(request, "fields");
    if (!fields) return std::unexpected(fields.error());
    // optional_object gives a null pointer for a key that is not there. That is fine for overrides
    // and resolutions, but without fields there is nothing to write.
    if (!*fields) return std::unexpected("Sync requires fields");
    auto overrides = optional_object(request, "overrides");
    if (!overrides) return std::unexpected(overrides.error());
    auto resolutions = optional_object(request, "resolutions");
    if (!resolutions) return std::unexpected(resolutions.error());
    for (const json::Object *o : {*fields, *overrides, *resolutions}) {
        if (!o) continue;
        for (const json::Member &m : *o)
            if (!is_field_key(m.key)) return std::unexpected("Unknown ID3v1 field");
    }
    // An override does not replace the source: all seven keys must be in "fields" even when some
    // are overridden.
    for (const FieldSpec &f : kFields)
        if (!(*fields)->contains(f.key))
            return std::unexpected("Sync requires all seven fields; omitted values must not silently clear trailers");

    const bool v11 = version == "1.1";
    std::array<std::uint8_t, kTailBytes> tail{};
    tail[0] = 'T';
    tail[1] = 'A';
    tail[2] = 'G';
    // Zero is the code for Blues, so a zero-filled tail would claim a genre. The byte has to start
    // as kNoGenre.
    tail[127] = kNoGenre;
    json::Array issues;
    json::Array changes;
    // Every field starts with its own empty reasons, so a problem in one does not keep the others
    // from being checked. Issues and changes come out in kFields order.
    for (const FieldSpec &f : kFields) {
        // Source values are validated even when an override will take their place, since they are
        // also listed in "changes".
        auto sources = source_values(*(*fields)->find(f.key));
        if (!sources) return std::unexpected(sources.error());
        const json::Value *override_value = *overrides ? (*overrides)->find(f.key) : nullptr;
        if (override_value) {
            if (!override_value->is_string()) return std::unexpected("Overrides must be strings");
            if (!within_value_bounds(override_value->as_string()))
                return std::unexpected("Invalid override value");
        }
        std::vector<std::string> choices;
        if (const json::Value *r = *resolutions ? (*resolutions)->find(f.key) : nullptr) {
            auto c = resolution_choices(*r, f.field);
            if (!c) return std::unexpected(c.error());
            choices = std::move(*c);
        }

        json::Array reasons;
        std::string value;
        // An override wins over the sources and never raises the several-values reason; an empty
        // one blanks the field. Without an override, an empty list leaves the value blank too.
        if (override_value) {
            value = override_value->as_string();
        } else if (!sources->empty()) {
            value = sources->front();
            // With several values and no "first", the first is still passed on for checking, but
            // the reason recorded here stops it from being written.
            if (sources->size() > 1 && std::find(choices.begin(), choices.end(), "first") == choices.end())
                reasons.emplace_back(kMultipleValues);
        }
        apply_field(f.field, std::move(value), choices, v11, tail, reasons);

        if (!reasons.empty()) {
            json::Object issue;
            issue.set("field", f.key);
            issue.set("reasons", std::move(reasons));
            issues.emplace_back(std::move(issue));
        }
        json::Object change;
        change.set("field", f.key);
        change.set("source", strings_array(*sources));
        change.set("override", override_value ? *override_value : json::Value(nullptr));
        change.set("choices", strings_array(choices));
        changes.emplace_back(std::move(change));
    }

    const bool ready = issues.empty();
    PlanResult result;
    json::Object &reply = result.reply;
    reply.set("ok", true);
    reply.set("ready", ready);
    reply.set("action", "sync");
    reply.set("requestedVersion", version);
    reply.set("original", std::move(original));
    if (ready) {
        // The target is read back from the bytes just built, so it shows what a reader will see. A
        // 1.1 request with a blank track has zero in byte 126 and therefore reads back as version
        // 1.0, while "requestedVersion" still says 1.1.
        auto target = parse_id3v1(tail);
        if (!target) capi::internal_failure("a built tail does not read back");
        reply.set("target", std::move(*target));
        result.output.assign(tail.begin(), tail.end());
    } else {
        reply.set("target", nullptr);
    }
    reply.set("removedBytes", is_tail(old_tail) ? 128 : 0);
    // Counted before the array is moved into the reply.
    const std::size_t unresolved = issues.size();
    reply.set("issues", std::move(issues));
    reply.set("unresolved", std::uint64_t{unresolved});
    reply.set("changes", std::move(changes));
    return result;
}

} // namespace

// Too many bytes is an error, but too few, or 128 without the leading "TAG", simply means that
// there is no trailer.
std::expected<json::Object, std::string> parse_id3v1(std::span<const std::uint8_t> tail) {
    if (tail.size() > kTailBytes) return std::unexpected("ID3v1 tail must be at most 128 bytes");
    if (!is_tail(tail)) return absent_report();
    return present_report(tail);
}

// Accepts a code, a code in parentheses or a name, and tries the number first: "17", "(17)" and
// "rock" all give 17.
std::optional<std::uint8_t> resolve_genre(std::string_view text) {
    if (text.empty()) return kNoGenre;
    std::string_view numeric = text;
    // The parentheses come off for the number only. The name search uses the full text, so
    // "(Rock)" matches nothing.
    if (text.size() > 1 && text.front() == '(' && text.back() == ')') numeric = text.substr(1, text.size() - 2);
    // A number outside the table falls through to the name search, where it finds no match either,
    // so "200" is not resolved.
    if (auto n = parse_u8(numeric); n && *n < kGenreCount) return static_cast<std::uint8_t>(*n);
    for (std::size_t i = 0; i < kGenreCount; ++i)
        if (utf8::equals_ignoring_ascii_case(text, GENRE_NAMES[i])) return static_cast<std::uint8_t>(i);
    return std::nullopt;
}

std::expected<std::vector<std::string>, std::string> collect_field_list(const json::Array &values) {
    std::vector<std::string> out;
    out.reserve(values.size());
    for (const json::Value &v : values) {
        const auto s = v.if_string();
        if (!s) return std::unexpected("Field lists must contain strings");
        out.emplace_back(*s);
    }
    return out;
}

// Separates three outcomes: an error for a value of the wrong type, a null pointer for a missing
// key, and otherwise a pointer into the request, which must outlive it.
std::expected<const json::Object *, std::string> optional_object(const json::Object &request,
                                                                 std::string_view key) {
    const json::Value *v = request.find(key);
    if (!v) return nullptr;
    if (!v->is_object()) return std::unexpected(std::string(key) + " must be an object");
    return &v->as_object();
}

// Edits a copy of an existing tail without a review. Each named field is cleared first and then
// written if it fits, so bytes of a longer old value cannot remain behind a shorter new one.
Tail write_fields(const Tail &tail, const std::vector<std::pair<std::string_view, std::string>> &fields) {
    Tail out = tail;
    // Byte 125 free: the comment ends there and byte 126 is the track.
    const bool v11 = out[125] == 0;
    for (const auto &field : fields) {
        const auto spec = std::find_if(std::begin(kFields), std::end(kFields),
                                       [&](const FieldSpec &f) { return field.first == f.key; });
        // Names outside the seven fields are skipped without an error.
        if (spec == std::end(kFields)) continue;
        const Field f = spec->field;
        std::string value = field.second;
        std::vector<std::string> choices;
        switch (f) {
        case Field::Year: std::fill_n(out.begin() + 93, 4, 0), choices = {"year"}; break;
        // Without the zero in byte 125, byte 126 belongs to the comment, so it is left as it is,
        // and apply_field will not write a track there either.
        case Field::Track: out[126] = v11 ? 0 : out[126], choices = {"track"}; break;
        // Cleared to kNoGenre and not to zero, which would mean Blues. A genre that cannot be
        // resolved therefore ends up unset.
        case Field::Genre: out[127] = kNoGenre; break;
        default: {
            const Layout at = text_layout(f, v11);
            std::fill_n(out.begin() + std::ptrdiff_t(at.offset), at.width, 0);
            // Readers drop trailing spaces as padding.
            while (!value.empty() && value.back() == ' ') value.pop_back();
            choices = {"truncate"};
        }
        }
        // The reasons are thrown away: a value that still does not fit after the choices above
        // leaves its field cleared instead of reporting a failure.
        json::Array reasons;
        apply_field(f, std::move(value), choices, v11, out, reasons);
    }
    return out;
}

// Decides between preserve, sync and remove, with preserve as the default for an empty request.
// Keys are checked before the action, so a misspelt key fails whatever the action is.
std::expected<PlanResult, std::string> plan_id3v1(std::span<const std::uint8_t> tail,
                                                  const json::Object &request) {
    auto original = parse_id3v1(tail);
    if (!original) return std::unexpected(original.error());
    const bool present = is_tail(tail);

    for (const json::Member &m : request) {
        if (m.key != "action" && m.key != "fields" && m.key != "version" && m.key != "overrides" &&
            m.key != "resolutions")
            return std::unexpected("Unknown ID3v1 request key: " + m.key);
    }
    std::string action = "preserve";
    if (const json::Value *a = request.find("action")) {
        if (!a->is_string()) return std::unexpected("Action must be a string");
        action = a->as_string();
        if (action != "preserve" && action != "sync" && action != "remove")
            return std::unexpected("ID3v1 action must be preserve, sync or remove");
    }
    // Sync leaves here with its own checks; the rules below cover preserve and remove only.
    if (action == "sync") return plan_sync(tail, std::move(*original), request);

    // A lone "fields", "overrides" or "resolutions" shows a sync that lost its
    // action; preserving silently would drop what the caller asked for.
    const bool stray_sync_key = request.contains("fields") || request.contains("overrides") ||
                                request.contains("resolutions");
    if (request.size() > 1 || stray_sync_key) return std::unexpected("Preserve/remove accepts only its action");

    PlanResult result;
    json::Object &reply = result.reply;
    reply.set("ok", true);
    reply.set("ready", true);
    reply.set("action", action);
    if (action == "preserve") {
        // Copied first and moved second, because both entries show the same report.
        reply.set("original", *original);
        reply.set("target", std::move(*original));
        reply.set("removedBytes", 0);
        // Preserve returns the exact input bytes, so data after a NUL or an unknown genre code
        // survives. When there was no trailer the output stays empty, as it does for remove.
        if (present) result.output.assign(tail.begin(), tail.end());
    } else {
        reply.set("original", std::move(*original));
        reply.set("target", absent_report());
        reply.set("removedBytes", present ? 128 : 0);
    }
    reply.set("unresolved", 0);
    reply.set("changes", json::Array());
    return result;
}

// Returns pointers into the given vector in tag order, so they are valid only while that vector
// lives unchanged.
std::vector<const lib::Id3Frame *> matching_frames(const std::vector<lib::Id3Frame> &frames,
                                                   std::string_view field) {
    struct Source {
        std::string_view field;
        std::string_view id;
    };
    constexpr Source kSources[] = {{"title", "TIT2"}, {"artist", "TPE1"}, {"album", "TALB"}, {"year", "TDRC"},
                                   {"track", "TRCK"}, {"genre", "TCON"},  {"comment", "COMM"}};
    std::string_view id;
    for (const Source &s : kSources)
        if (s.field == field) id = s.id;
    std::vector<const lib::Id3Frame *> out;
    // Year accepts both TDRC and TYER. A tag that carries both yields two values, which a sync
    // then reports unless "first" is chosen.
    for (const lib::Id3Frame &f : frames)
        if (f.id == id || (field == "year" && f.id == "TYER")) out.push_back(&f);
    return out;
}

// Builds the "fields" object that a sync needs. All seven keys are set, with an empty list where
// the tag has no frame, because plan_sync refuses a request that lacks one.
std::expected<json::Object, std::string> collect_sync_fields(const lib::Id3Tag &tag) {
    json::Object fields;
    for (const FieldSpec &spec : kFields) {
        json::Array values;
        for (const lib::Id3Frame *f : matching_frames(tag.frames, spec.key)) {
            // Any frame flag stops the whole collection, since the body is read below as plain
            // text. The test comes before the one for empty bodies, so a flagged empty frame fails
            // too.
            if (f->flags[0] != 0 || f->flags[1] != 0)
                return std::unexpected("Flagged primary fields cannot be synchronized");
            if (f->body.empty()) continue;
            // The first body byte names the text encoding. The empty check above makes this read
            // valid.
            const std::uint8_t encoding = f->body[0];
            if (spec.field != Field::Comment) {
                auto decoded = lib::decode_text_values(lib::view(f->body).subspan(1), encoding);
                if (!decoded) return std::unexpected(decoded.error());
                for (std::string &v : *decoded) values.emplace_back(std::move(v));
                continue;
            }
            auto parts = lib::split_comment_frame(lib::view(f->body));
            if (!parts) return std::unexpected(parts.error());
            auto description = lib::decode_text_value(parts->description, encoding, parts->description);
            if (!description) return std::unexpected(description.error());
            // Only comments without a description stand for the ID3v1 comment; those with one are
            // passed over and do not count as extra values.
            if (!description->empty()) continue;
            auto text = lib::decode_text_value(parts->text, encoding, parts->description);
            if (!text) return std::unexpected(text.error());
            values.emplace_back(std::move(*text));
        }
        fields.set(spec.key, std::move(values));
    }
    return fields;
}

// Reviews the trailer against the tag as it would be after saving, not as it is now. The draft
// without its "__id3v1" part is written out and parsed again, and a sync takes its fields from
// that result.
std::expected<PlanResult, std::string> review_secondary_tag(std::span<const std::uint8_t> tag,
                                                            std::span<const std::uint8_t> tail,
                                                            const json::Object &draft) {
    json::Object edits = draft;
    const json::Value *found = edits.find("__id3v1");
    if (!found) return std::unexpected("Secondary-tag plan required");
    // Copied before the erase, which would otherwise remove the value that found points to. The
    // rewrite must see only the other edits.
    json::Value secondary = *found;
    edits.erase("__id3v1");
    if (edits.contains("__id3")) return std::unexpected("Save or clear ID3v2 conversion before secondary-tag review");

    // The leading tag as the draft's other edits would write it.
    auto parsed = lib::parse_id3v2_tag(tag);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    auto rewritten = rich::rewrite_tag(*parsed, edits, rich::ChapterOffsets::FollowLeadingTag);
    if (!rewritten) return std::unexpected(std::move(rewritten.error()));
    auto planned = lib::parse_id3v2_tag(lib::view(*rewritten));
    if (!planned) return std::unexpected(std::move(planned.error()));

    // Points into the local copy, so the fields added below do not alter the caller's draft.
    json::Object *request = secondary.if_object();
    if (!request) return std::unexpected("Secondary-tag plan must be an object");
    // Fields sent by the caller are refused, because they could differ from what the rewritten tag
    // really holds.
    if (request->contains("fields")) return std::unexpected("Draft review obtains fields from the actual leading tag");
    const json::Value *action = request->find("action");
    // Only a sync needs fields. Any other action, even one of the wrong type, goes on unchanged to
    // plan_id3v1, which does the checking.
    if (action && action->is_string() && action->as_string() == "sync") {
        auto fields = collect_sync_fields(*planned);
        if (!fields) return std::unexpected(std::move(fields.error()));
        request->set("fields", std::move(*fields));
    }
    return plan_id3v1(tail, *request);
}

} // namespace id3v1

extern "C" TAGMASON_API void tagmason_id3v1_plan(const std::uint8_t *tail, std::uint64_t tail_len,
                                                 const std::uint8_t *plan, std::uint64_t plan_len,
                                                 tagmason_reply_callback reply, void *context) {
    // Replies travel through the callback alone, so without one there is nothing to do.
    if (reply == nullptr) return;
    const capi::Span tail_span{tail, tail_len};
    const capi::Span plan_span{plan, plan_len};
    const bool spans_ok = capi::optional_span_ok(tail_span, id3v1::kTailBytes) &&
                          capi::optional_span_ok(plan_span, id3v1::kMaxPlanBytes);
    const capi::EntryTexts texts{"Invalid ID3v1 buffer", "Tagmason internal failure", capi::EmptyOutput::NonNull};
    // The lambdas capture by reference, including the spans over the caller's buffers, so they are
    // good only within this call.
    capi::answer(reply, context, spans_ok, texts, [&]() -> capi::BodyResult {
        // A tail that is not there becomes an empty span, which parse_id3v1 reports as absent and
        // not as an error.
        const auto tail_bytes = tail_span.present() ? tail_span.bytes() : std::span<const std::uint8_t>();
        return capi::describe_or_plan(
            plan_span, id3v1::kMaxPlanBytes, structured::decode_value, "ID3v1 plan must be an object",
            [&] { return id3v1::parse_id3v1(tail_bytes); },
            [&](const json::Object &request) { return id3v1::plan_id3v1(tail_bytes, request); });
    });
}

extern "C" TAGMASON_API void tagmason_secondary_tag_review(const std::uint8_t *tag, std::uint64_t tag_len,
                                                           const std::uint8_t *tail, std::uint64_t tail_len,
                                                           const std::uint8_t *plan, std::uint64_t plan_len,
                                                           tagmason_reply_callback reply, void *context) {
    if (reply == nullptr) return;
    const capi::Span tag_span{tag, tag_len};
    const capi::Span tail_span{tail, tail_len};
    const capi::Span plan_span{plan, plan_len};
    // The leading tag and the plan are required here, while the tail stays optional so that a sync
    // can add a trailer to a file that has none.
    const bool spans_ok = capi::required_span_ok(tag_span, TAGMASON_MAX_TAG_SPAN_BYTES) &&
                          capi::optional_span_ok(tail_span, id3v1::kTailBytes) &&
                          capi::required_span_ok(plan_span, TAGMASON_MAX_PLAN_BYTES);
    const capi::EntryTexts texts{"Invalid secondary-tag span", "Tagmason internal failure",
                                 capi::EmptyOutput::NonNull};
    capi::answer(reply, context, spans_ok, texts, [&]() -> capi::BodyResult {
        const auto tail_bytes = tail_span.len ? tail_span.bytes() : std::span<const std::uint8_t>();
        return capi::plan_with(plan_span, TAGMASON_MAX_PLAN_BYTES, structured::decode_object,
                               [&](const json::Object &draft) {
                                   return id3v1::review_secondary_tag(tag_span.bytes(), tail_bytes, draft);
                               });
    });
}
