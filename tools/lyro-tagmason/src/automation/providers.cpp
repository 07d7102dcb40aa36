/*
 * Works out the karaoke provider of a file, either from a bracketed group in its name or from a
 * TXXX frame of its ID3v2 tag. The name route accepts a code only if the bundled catalog knows it,
 * while the tag route checks only the form of the code and never asks the catalog. The catalog is
 * parsed on first use and shared by all later lookups.
 */
#include "automation/providers.h"

#include "core/utf8.h"
#include "id3/rich.h"
#include "names/filename.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace providers {

// Generated at build time from resources/karaoke/karaoke-providers.json.
extern const unsigned char catalog_bytes[];
// The array is declared without a bound, so sizeof cannot give its length here and it has to come
// separately.
extern const std::size_t catalog_bytes_size;

namespace {

constexpr std::string_view kProviderDescription = "KARAOKE_PROVIDER";

// Unlike std::isspace this leaves out the vertical tab and does not depend on the locale.
bool is_ascii_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Never returns, which is why parse_catalog may use the parsed value right after its test. The
// flush comes first because abort need not write out buffered text.
[[noreturn]] void catalog_is_damaged(const std::string &why) {
    std::fprintf(stderr, "bundled provider catalog cannot be read: %s\n", why.c_str());
    std::fflush(stderr);
    std::abort();
}

json::Value parse_catalog() {
    std::string_view text(reinterpret_cast<const char *>(catalog_bytes), catalog_bytes_size);
    auto parsed = json::parse(text);
    if (!parsed) catalog_is_damaged(parsed.error());
    return std::move(*parsed);
}

// Null when the top is not an object or "providers" is missing or no array. Lookups then find
// nothing, whereas a catalog that does not parse stops the program.
const json::Array *catalog_providers() {
    const json::Object *top = provider_catalog().if_object();
    if (!top) return nullptr;
    const json::Value *list = top->find("providers");
    return list ? list->if_array() : nullptr;
}

std::optional<std::string_view> string_member(const json::Value &element, std::string_view key) {
    const json::Object *object = element.if_object();
    if (!object) return std::nullopt;
    const json::Value *member = object->find(key);
    return member ? member->if_string() : std::nullopt;
}

// A frame that does not decode counts as no provider frame. The text is stored only on a match,
// and a null pointer asks for the test alone.
bool is_provider_frame(const lib::Id3Frame &frame, std::string *value) {
    if (frame.id != "TXXX") return false;
    auto text = rich::decode_user_text_frame(frame);
    if (!text || text->description != kProviderDescription) return false;
    if (value) *value = std::move(text->value);
    return true;
}

} // namespace

// A local static is initialised once, even when several threads make the first call together.
const json::Value &provider_catalog() {
    static const json::Value catalog = parse_catalog();
    return catalog;
}

// The comparison is exact, including case, so the code must be normalised beforehand.
bool find_catalog_provider(std::string_view code) {
    const json::Array *list = catalog_providers();
    if (!list) return false;
    return std::any_of(list->begin(), list->end(), [&](const json::Value &element) {
        const auto c = string_member(element, "code");
        return c && *c == code;
    });
}

// Several elements may share a code. Each adds its name in catalog order, and one without a string
// name is passed over.
std::vector<std::string> catalog_provider_names(std::string_view code) {
    std::vector<std::string> names;
    const json::Array *list = catalog_providers();
    if (!list) return names;
    for (const json::Value &element : *list) {
        const auto c = string_member(element, "code");
        if (!c || *c != code) continue;
        if (const auto name = string_member(element, "name")) names.emplace_back(*name);
    }
    return names;
}

std::string_view trim_ascii_white_space(std::string_view text) {
    while (!text.empty() && is_ascii_white_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_white_space(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<std::string> accept_catalog_code(const std::optional<std::string> &code,
                                               std::string_view raw) {
    if (!code) return std::nullopt;
    // Either kind of white space around the bracket text means it was not written as a code.
    if (trim_ascii_white_space(raw) != raw || utf8::trim(raw) != raw) return std::nullopt;
    if (!find_catalog_provider(*code)) return std::nullopt;
    return code;
}

FileNameProvider provider_from_file_name(std::string_view stem) {
    const std::string_view s = trim_ascii_white_space(stem);
    // The answer for every refusal below: the whole trimmed stem, brackets included, and no code.
    FileNameProvider none{std::string(s), std::nullopt};
    const std::size_t open = s.find('[');
    const std::size_t close = s.find(']');
    if (open == std::string_view::npos || close == std::string_view::npos || open > close) return none;
    // The first of each bracket was found above, so another one later means a second or nested
    // group, and the name is left whole.
    if (s.find('[', open + 1) != std::string_view::npos || s.find(']', close + 1) != std::string_view::npos)
        return none;
    // The group must touch an end. In "A [X] B" the brackets are at 2 and 4 while the last index
    // is 6, so it is refused.
    if (open != 0 && close != s.size() - 1) return none;

    const std::string_view raw = s.substr(open + 1, close - open - 1);
    auto code = accept_catalog_code(filename::normalize_provider_code(raw), raw);
    if (!code) return none;
    // As the group touches an end, one of these two pieces is empty and the join closes no gap in
    // the middle.
    std::string rest(s.substr(0, open));
    rest.append(s.substr(close + 1));
    const std::string_view trimmed = trim_ascii_white_space(rest);
    // A stem that is nothing but the group keeps it as its text, so the text does not become empty
    // because of a code.
    if (trimmed.empty()) return none;
    return {std::string(trimmed), std::move(code)};
}

// Also true for a flagged frame or one with a bad value, for which provider_from_tags gives no
// code.
bool has_provider_tag(std::span<const lib::Id3Frame> frames) {
    return std::any_of(frames.begin(), frames.end(),
                       [](const lib::Id3Frame &frame) { return is_provider_frame(frame, nullptr); });
}

std::optional<std::string> provider_from_tags(std::span<const lib::Id3Frame> frames) {
    std::optional<std::string> code;
    for (const lib::Id3Frame &frame : frames) {
        std::string value;
        if (!is_provider_frame(frame, &value)) continue;
        // The loop goes on after a good frame because a second one must cancel the result; code
        // being set already is the sign of it.
        if (frame.flags[0] != 0 || frame.flags[1] != 0 || code) return std::nullopt;
        const std::string_view trimmed = trim_ascii_white_space(value);
        // The length is counted after trimming: " ab1 " leaves 3 bytes, passes and becomes "AB1".
        if (trimmed.empty() || trimmed.size() > 3 || !std::all_of(trimmed.begin(), trimmed.end(), is_ascii_alnum))
            return std::nullopt;
        std::string upper(trimmed);
        for (char &c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        code = std::move(upper);
    }
    return code;
}

} // namespace providers
