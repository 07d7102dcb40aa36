/*
 * Builds an audio filename from a format string with percent placeholders and a set of metadata
 * fields, working on text alone and opening no file. plan_template checks the request, expands the
 * format from left to right through placeholder_field and field_text, and then cleans the result.
 * The order of the cleaning steps matters: unsafe characters, edges, a repeated extension, device
 * names, and last the real extension and the length check. Failures come back as messages meant
 * for the user.
 */
#include "names/filename.h"

#include "core/utf8.h"

#include <algorithm>
#include <set>

namespace filename {

namespace {

using Failure = std::unexpected<std::string>;

// Plain ranges instead of the C library's tests keep the result independent of the locale, and
// bytes of multi-byte characters never count as letters.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

// Trailing dots and spaces are dropped silently by Windows, so a name ending
// in them would not be the name we reported.
void strip_name_edges(std::string &name) {
    // The trim handles white space at both ends, and the loop then removes mixed runs at the end:
    // "Song. ." becomes "Song".
    name = std::string(utf8::trim(name));
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
}

// Works on decoded characters, so an offending one turns into a single underscore however many
// bytes it had.
std::string replace_unsafe_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        std::size_t n = utf8::decode(text, i, cp);
        if (is_control(cp) || is_reserved_character(cp)) out.push_back('_');
        else out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

// The value a placeholder puts into the name, or nothing when the field is empty.
std::expected<std::string, std::string> field_text(const json::Object &fields, std::string_view key) {
    std::string_view value;
    // A missing field and one that is not a string are both treated as empty, and so end up in the
    // caller's list of missing fields.
    if (const json::Value *v = fields.find(key); v && v->is_string()) value = v->as_string();
    if (value.size() > kMaxFieldValueBytes || value.find('\0') != std::string_view::npos ||
        !utf8::is_valid(value))
        return Failure("Metadata value exceeds filename input bounds");
    // Only the number goes into the name: "3/12" gives "3". Without a slash the whole value is
    // kept.
    if (key == "track") value = value.substr(0, value.find('/'));
    value = utf8::trim(value);
    // An empty provider returns here, so it is reported as a field to fill in and not as an
    // invalid code.
    if (value.empty() || key != "karaokeProvider") return std::string(value);
    auto code = normalize_provider_code(value);
    if (!code) return Failure("Karaoke provider must be 1–3 ASCII letters or digits");
    return std::move(*code);
}

} // namespace

std::expected<json::Object, std::string> plan_template(const json::Object &request) {
    const json::Value *template_value = request.find("template");
    if (!template_value || !template_value->is_string()) return Failure("Provide a filename format");
    const std::string_view format = template_value->as_string();
    if (format.empty() || format.size() > kMaxTemplateBytes || !is_control_free_utf8(format))
        return Failure("Filename formats must contain 1–512 UTF-8 bytes and no control characters");

    std::string extension = "mp3";
    // The extension is optional, with mp3 as the default. Lowercasing comes before the lookup, so
    // "FLAC" is accepted as "flac".
    if (const json::Value *e = request.find("extension"); e && e->is_string())
        extension = ascii_lower(e->as_string());
    if (std::find(kSupportedExtensions.begin(), kSupportedExtensions.end(), extension) ==
        kSupportedExtensions.end())
        return Failure("Unsupported audio extension");
    const std::string dotted = "." + extension;

    const json::Value *fields_value = request.find("fields");
    if (!fields_value || !fields_value->is_object()) return Failure("Provide metadata fields");
    const json::Object &fields = fields_value->as_object();

    std::string name;
    // A set also reports a field once when the format uses it twice.
    std::set<std::string> missing; // ordered by byte value, as reported
    bool used_field = false;
    for (std::size_t i = 0; i < format.size();) {
        const char c = format[i];
        if (c == '$')
            return Failure("Winamp functions are not supported. Brackets are literal characters, "
                           "not optional groups");
        // Copying single bytes is sound for UTF-8, since no byte of a multi-byte character can
        // equal '%' or '$'.
        if (c != '%') {
            name.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 == format.size()) return Failure("Use %% for a literal percent sign");
        if (format[i + 1] == '%') {
            name.push_back('%');
            i += 2;
            continue;
        }
        std::optional<std::string_view> key;
        std::size_t next = 0;
        const std::size_t close = format.find('%', i + 1);
        if (close != std::string::npos) {
            std::string_view between = std::string_view(format).substr(i + 1, close - i - 1);
            // The long form is tried first and needs two or more letters between the signs.
            // "%title%" matches, while in "%a-%t" the text between is "a-", so the short form
            // takes over. "%ax%t" is read as the name "ax" and refused, not as %a followed by x.
            if (between.size() >= 2 && std::all_of(between.begin(), between.end(), is_ascii_letter)) {
                key = placeholder_field(between);
                if (!key) return Failure("Unknown filename placeholder: %" + std::string(between) + "%");
                next = close + 1;
            }
        }
        if (!key) {
            // Decodes a whole character so that the error message never quotes part of one.
            char32_t cp;
            const std::size_t n = utf8::decode(format, i + 1, cp);
            std::string_view letter = std::string_view(format).substr(i + 1, n);
            key = placeholder_field(letter);
            if (!key) return Failure("Unknown filename placeholder: %" + std::string(letter));
            next = i + 1 + n;
        }
        used_field = true;
        auto value = field_text(fields, *key);
        if (!value) return Failure(std::move(value.error()));
        // An empty value does not stop the scan, so the final message can name all the missing
        // fields at once.
        if (value->empty()) missing.emplace(*key);
        name += *value;
        // Checked after each field to keep the text from growing without bound; literal text is
        // already limited by the format's own size.
        if (name.size() > kMaxBuildingBytes)
            return Failure("Generated filename is too long. Choose shorter fields or a shorter format");
        i = next;
    }
    if (!used_field) return Failure("Include at least one field, such as %a or %t");
    if (!missing.empty()) {
        std::string list;
        for (const std::string &key : missing) {
            if (!list.empty()) list += ", ";
            list += key;
        }
        return Failure("Fill these fields before saving: " + list);
    }

    // Runs after expansion, so it covers field values as well as the literal text of the format.
    name = replace_unsafe_characters(name);
    strip_name_edges(name);
    // Avoids a doubled extension: "Song.MP3" is cut to "Song" and later becomes "Song.mp3". The
    // edges are stripped again because "Song .mp3" leaves a trailing space.
    if (ascii_lower(name).ends_with(dotted)) {
        name.resize(name.size() - dotted.size());
        strip_name_edges(name);
    }
    if (name.empty()) return Failure("The format produces an empty filename");
    // "CON" becomes "_CON.mp3". The underscore and the extension both count towards the length
    // limit below.
    if (is_reserved_device_name(name)) name.insert(0, "_");
    name += dotted;
    if (name.size() > kMaxFilenameBytes)
        return Failure("Generated filename exceeds 240 UTF-8 bytes. Choose shorter fields or a "
                       "shorter format");

    json::Object reply;
    reply.set("ok", true);
    reply.set("filename", std::move(name));
    return reply;
}


// Changes A to Z only and keeps the byte length, which lets plan_template cut the original name by
// the length found in the lowered copy.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_control_free_utf8(std::string_view text) {
    if (!utf8::is_valid(text)) return false;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        i += utf8::decode(text, i, cp);
        if (is_control(cp)) return false;
    }
    return true;
}

// The part before the first dot decides, so "con.live" is reserved too. Case is ignored.
bool is_reserved_device_name(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    // Trailing white space only: a leading space is part of the name on Windows.
    while (!base.empty()) {
        // Steps back over UTF-8 continuation bytes (10xxxxxx) to the start of the last character,
        // which is dropped only if it is white space reaching exactly to the end.
        std::size_t start = base.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(base[start]) & 0xC0) == 0x80) --start;
        if (utf8::white_space_at(base, start) != base.size() - start) break;
        base = base.substr(0, start);
    }
    std::string upper(base);
    for (char &c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    // Matches COM1 to COM9 and LPT1 to LPT9; "COM0" and the five-character "COM10" pass as
    // ordinary names.
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
           upper[3] >= '1' && upper[3] <= '9';
}

// Matching is case-sensitive, so "T" and "Title" are unknown. The returned view points at a string
// literal and stays valid after the call.
std::optional<std::string_view> placeholder_field(std::string_view placeholder) {
    struct Entry {
        std::string_view name;
        std::string_view key;
    };
    // Letters and names are separate tables: a one-letter text is always a letter.
    static constexpr Entry kLetters[] = {{"t", "title"}, {"a", "artist"}, {"l", "album"},
                                         {"y", "year"},  {"n", "track"},  {"g", "genre"},
                                         {"c", "comment"}, {"p", "karaokeProvider"}};
    static constexpr Entry kNames[] = {
        {"title", "title"},     {"artist", "artist"},   {"album", "album"},
        {"year", "year"},       {"track", "track"},     {"tracknumber", "track"},
        {"genre", "genre"},     {"comment", "comment"}, {"provider", "karaokeProvider"},
        {"karaokeprovider", "karaokeProvider"}};
    if (placeholder.size() == 1) {
        for (const Entry &e : kLetters)
            if (e.name == placeholder) return e.key;
        return std::nullopt;
    }
    for (const Entry &e : kNames)
        if (e.name == placeholder) return e.key;
    return std::nullopt;
}

// Trims and uppercases: " ab1 " gives "AB1". The size is counted in bytes, which equals characters
// for any code that also passes the ASCII test.
std::optional<std::string> normalize_provider_code(std::string_view text) {
    if (!utf8::is_valid(text)) return std::nullopt;
    std::string_view code = utf8::trim(text);
    if (code.empty() || code.size() > kMaxProviderCodeChars || !std::all_of(code.begin(), code.end(), is_ascii_alnum))
        return std::nullopt;
    std::string out(code);
    for (char &c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

} // namespace filename
