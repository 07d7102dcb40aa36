/*
 * Turns an original filename and a set of rules into a new filename, and holds the C entry point
 * that serves this form and the template form. plan_smart_name splits off the extension, obtains a
 * starting stem and hands it through a fixed sequence of steps, each of which works on the
 * previous step's output and reads its own rules. The first refusal ends the sequence, and its
 * sentence becomes the answer. Numbering comes last, and the finished stem is judged after it, so
 * a stem may be empty or unusable midway if later rules repair it. No state is kept between
 * requests.
 */
#include "names/smart_names.h"

#include "core/capi.h"
#include "names/filename.h"
#include "core/structured.h"
#include "core/utf8.h"

#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace smart_names {

namespace {

using Failure = std::unexpected<std::string>;

// The whole vocabulary of "rules": is_known_rule_key refuses a request with a key that is not
// listed here, so a new rule must be added here as well as read by a step. "index" and "fields"
// are absent because they are read from the request itself.
constexpr std::string_view kRuleKeys[] = {
    "template",    "find",        "replace",       "regex",       "matchCase",
    "firstOnly",   "removeFirst", "removeLast",    "removeAt",    "removeCount",
    "removeChars", "trimChars",   "trimSide",      "cleanSpacing", "case",
    "insert",      "insertAt",    "prefix",        "suffix",      "numberSide",
    "numberStart", "numberStep",  "numberWidth",   "numberSeparator"};
// Catches a lost comma in the list, which would silently join two neighbouring literals into one
// key and lower the count.
static_assert(std::size(kRuleKeys) == 24);

// Rules that count or pick characters work on this form, so that a position means a code point and
// not a byte: "é" as U+00E9 is two bytes but one element. A letter followed by a combining mark
// still counts as two.
std::u32string code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        i += utf8::decode(text, i, cp);
        out.push_back(cp);
    }
    return out;
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) utf8::append(out, cp);
    return out;
}

bool contains(std::u32string_view set, char32_t cp) { return set.find(cp) != std::u32string_view::npos; }

// ---- letter case -----------------------------------------------------------

icu::UnicodeString to_icu(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string from_icu(const icu::UnicodeString &text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Full case mapping: one character may become several ("ß" becomes "SS").
std::string map_case(std::string_view text, bool upper) {
    icu::UnicodeString u = to_icu(text);
    // The root locale keeps the result independent of the machine's settings; under Turkish rules,
    // for example, "i" would become a dotted capital.
    if (upper) u.toUpper(icu::Locale::getRoot());
    else u.toLower(icu::Locale::getRoot());
    return from_icu(u);
}

// An apostrophe, letter or number keeps the word going, so title case gives "Don't" and "2nd"
// rather than "Don'T" and "2Nd".
bool continues_word(char32_t cp) {
    const auto c = static_cast<UChar32>(cp);
    return cp == U'\'' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
           (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

// Maps one character at a time, upper at the start of a word and lower elsewhere, so existing
// capitals are not kept: "rock-N-ROLL" becomes "Rock-N-Roll", because the hyphen does not continue
// a word.
std::string title_case(std::string_view text) {
    std::string out;
    bool start_of_word = true;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        const std::size_t n = utf8::decode(text, i, cp);
        out += map_case(text.substr(i, n), start_of_word);
        start_of_word = !continues_word(cp);
        i += n;
    }
    return out;
}

// ---- regular expressions -----------------------------------------------------

// The engine's Perl classes are ASCII-only; names are matched with their
// Unicode meaning (a digit is any decimal digit, a word character any letter,
// mark, digit or connector, white space the fixed White_Space list).
constexpr std::string_view kUnicodeDigit = "\\p{Nd}";
// Written without brackets so that the same items can be spliced into a class the pattern has
// already opened or be wrapped in a class of their own. The space items below follow the same
// rule.
constexpr std::string_view kUnicodeWordItems = "\\p{L}\\p{Nl}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}";
constexpr std::string_view kUnicodeSpaceItems =
    "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";

// Rewrites the Perl classes for the engine and checks what the engine would
// not: the nesting bound (the engine's own is much deeper), and \C, which
// matches single bytes and could cut a character in two. Literal parentheses
// (escaped, quoted or inside a class) do not count toward the nesting.
std::expected<std::string, std::string> prepare_pattern(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size());
    std::size_t depth = 0;
    bool in_class = false;
    // A single left-to-right pass that copies the pattern and tracks whether it stands inside a
    // class. In `[\w-]+\s` the \w is replaced by bare items within the existing brackets, while
    // the \s outside becomes a bracketed class.
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        // A lone backslash at the very end fails this test and is copied unchanged, leaving the
        // engine to refuse the pattern.
        if (c == '\\' && i + 1 < pattern.size()) {
            const char e = pattern[i + 1];
            // Quoted text is copied whole, so in `\Q(a[\E` the parenthesis adds no depth and the
            // bracket opens no class. Without a closing \E the quote runs to the end of the
            // pattern.
            if (e == 'Q') {
                const std::size_t end = pattern.find("\\E", i + 2);
                const std::size_t stop = end == std::string_view::npos ? pattern.size() : end + 2;
                out.append(pattern.substr(i, stop - i));
                i = stop;
                continue;
            }
            if (e == 'C') return Failure("\\C (any byte) is not allowed");
            std::string_view items = e == 'w' || e == 'W' ? kUnicodeWordItems
                                     : e == 's' || e == 'S' ? kUnicodeSpaceItems
                                                            : std::string_view();
            // \p{Nd} and its negation are valid both inside and outside a class, so digits need no
            // bracket handling, unlike the word and space items.
            if (e == 'd') {
                out += kUnicodeDigit;
            } else if (e == 'D') {
                out += "\\P{Nd}";
            } else if (!items.empty() && in_class && (e == 'w' || e == 's')) {
                out += items;
            } else if (!items.empty() && !in_class) {
                out += (e == 'w' || e == 's') ? "[" : "[^";
                out += items;
                out += "]";
            } else {
                // Negated \W and \S cannot be spliced into a class; they keep the engine's meaning.
                out.append(pattern.substr(i, 2));
            }
            // The backslash and the byte after it are consumed together, so an escaped `\(`, `\[`
            // or `\]` does not reach the structural checks below.
            i += 2;
            continue;
        }
        if (in_class) {
            // A named class such as `[:alpha:]` carries its own closing bracket. Copying it in one
            // piece keeps that bracket from ending the outer class early; if no ":]" follows, just
            // the "[" is copied.
            if (c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
                const std::size_t end = pattern.find(":]", i + 2);
                const std::size_t stop = end == std::string_view::npos ? i + 1 : end + 2;
                out.append(pattern.substr(i, stop - i));
                i = stop;
                continue;
            }
            if (c == ']') in_class = false;
            out.push_back(c);
            ++i;
            continue;
        }
        if (c == '[') {
            in_class = true;
            // For `[^]a]` this copies `[^]` in one go. Taking that bracket as the end would put
            // the rest of the class outside it, and its parentheses would then count as groups.
            std::size_t stop = i + 1;
            if (stop < pattern.size() && pattern[stop] == '^') ++stop;
            if (stop < pattern.size() && pattern[stop] == ']') ++stop; // a leading ] is literal
            out.append(pattern.substr(i, stop - i));
            i = stop;
            continue;
        }
        // The depth is the number of groups open at this point, not the total: `(a)(b)` reaches 1
        // and `((a))` reaches 2. Non-capturing groups count too.
        if (c == '(' && ++depth > kMaxPatternNesting)
            return Failure("groups nested more than " + std::to_string(kMaxPatternNesting) + " deep");
        // A stray ")" must not take the unsigned depth below zero, where it would wrap to a huge
        // value and make the next "(" fail the nesting check. The engine reports the imbalance
        // itself.
        if (c == ')' && depth > 0) --depth;
        out.push_back(c);
        ++i;
    }
    return out;
}

// A replacement text split into literal runs and group numbers.
using ReplacementPiece = std::variant<std::string, int>;

bool is_reference_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A reference made of digits is looked up by number, anything else by group name. A number beyond
// the pattern's groups is refused rather than replaced by nothing.
std::expected<int, std::string> resolve_reference(std::string_view reference, const RE2 &re) {
    const int groups = re.NumberOfCapturingGroups() + 1; // group 0 included
    if (std::all_of(reference.begin(), reference.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Leading zeros are dropped, so "007" means group 7. For "0" or "00" nothing remains and
        // the number stays 0, the whole match. Nine digits at most keep the sum within an int.
        std::string_view digits = reference.substr(std::min(reference.find_first_not_of('0'), reference.size()));
        if (digits.size() <= 9) {
            int number = 0;
            for (char c : digits) number = number * 10 + (c - '0');
            if (number < groups) return number;
        }
    } else {
        const auto &named = re.NamedCapturingGroups();
        if (auto it = named.find(std::string(reference)); it != named.end()) return it->second;
    }
    return Failure("Unknown regex capture: " + std::string(reference));
}

// Runs once before any matching, so a bad reference is refused even when the pattern matches
// nothing. "$1 - $$x" yields group 1 followed by the literal " - $x".
std::expected<std::vector<ReplacementPiece>, std::string> parse_replacement(std::string_view text,
                                                                            const RE2 &re) {
    static constexpr std::string_view kMalformed = "Use $1, ${name}, or $$ in regex replacement text";
    std::vector<ReplacementPiece> pieces;
    std::string literal;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '$') {
            literal.push_back(text[i++]);
            continue;
        }
        std::string_view reference;
        if (i + 1 < text.size() && text[i + 1] == '$') {
            literal.push_back('$');
            i += 2;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '{') {
            std::size_t end = i + 2;
            while (end < text.size() && is_reference_char(text[end])) ++end;
            // Refuses `${}`, `${a-b}` and an unclosed `${a`; the order of the tests keeps
            // text[end] from being read past the end.
            if (end == i + 2 || end >= text.size() || text[end] != '}') return Failure(std::string(kMalformed));
            reference = text.substr(i + 2, end - i - 2);
            i = end + 1;
        } else {
            // Without braces the longest run of letters, digits and underscores is the reference:
            // `$1st` asks for a group called "1st", while `${1}st` is group 1 followed by "st".
            std::size_t end = i + 1;
            while (end < text.size() && is_reference_char(text[end])) ++end;
            if (end == i + 1) return Failure(std::string(kMalformed));
            reference = text.substr(i + 1, end - i - 1);
            i = end;
        }
        auto group = resolve_reference(reference, re);
        if (!group) return Failure(std::move(group.error()));
        if (!literal.empty()) pieces.emplace_back(std::move(literal));
        // A moved-from string has an unspecified value, so it is emptied before the next literal
        // run is collected in it.
        literal.clear();
        pieces.emplace_back(*group);
    }
    if (!literal.empty()) pieces.emplace_back(std::move(literal));
    return pieces;
}

std::size_t code_point_length(std::string_view text, std::size_t at) {
    char32_t cp;
    return utf8::decode(text, at, cp);
}

// ---- rule steps --------------------------------------------------------------

std::expected<std::string, std::string> starting_name(const json::Object &request,
                                                      const json::Object &rules,
                                                      std::string_view stem,
                                                      std::string_view extension) {
    auto format = read_rule_text(rules, "template");
    if (!format) return Failure(std::move(format.error()));
    // Without a template the steps start from the original name's stem.
    if (format->empty()) return std::string(stem);
    json::Object templated;
    // plan_template takes a request of its own shape, so one is built from the rule's format, the
    // caller's "fields" and the original extension. Missing fields are passed on as a default
    // value, which leaves the judgement to plan_template.
    templated.set("template", std::move(*format));
    const json::Value *fields = request.find("fields");
    templated.set("fields", fields ? *fields : json::Value());
    templated.set("extension", extension);
    auto planned = filename::plan_template(templated);
    if (!planned) return Failure(std::move(planned.error()));
    const json::Value *made = planned->find("filename");
    if (!made || !made->is_string()) capi::internal_failure("filename reply without a name");
    const std::string_view name = made->as_string();
    // The steps work on a bare stem and plan_smart_name appends the extension later. Cutting at
    // the last dot keeps earlier ones: "Vol. 2.mp3" gives "Vol. 2".
    return std::string(name.substr(0, name.rfind('.')));
}

std::expected<std::string, std::string> remove_at_edges(std::string name, const json::Object &rules) {
    auto first = read_rule_number(rules, "removeFirst", 0, kMaxRemoveChars);
    if (!first) return Failure(std::move(first.error()));
    auto last = read_rule_number(rules, "removeLast", 0, kMaxRemoveChars);
    if (!last) return Failure(std::move(last.error()));
    std::u32string cps = code_points(name);
    // Must come before the subtraction below, which would wrap when the two removals overlap. For
    // "abcde", removing 1 and 2 leaves "bc", while removing 3 and 2 leaves an empty stem, which a
    // later insertion, prefix or number can still fill.
    if (*first + *last >= cps.size()) return std::string();
    return to_utf8(std::u32string_view(cps).substr(*first, cps.size() - *first - *last));
}

std::expected<std::string, std::string> remove_range(std::string name, const json::Object &rules) {
    auto at = read_rule_number(rules, "removeAt", 1, kMaxRemoveChars);
    if (!at) return Failure(std::move(at.error()));
    auto count = read_rule_number(rules, "removeCount", 0, kMaxRemoveChars);
    if (!count) return Failure(std::move(count.error()));
    std::u32string cps = code_points(name);
    // Positions start at 1, and 0 is read as 1. For "abcdef" with removeAt 3 and removeCount 2,
    // start is 2 and "abef" remains. A start past the end changes nothing, and a count reaching
    // past the end is cut to what is there.
    const std::size_t start = std::max<std::uint64_t>(*at, 1) - 1;
    if (*count == 0 || start >= cps.size()) return name;
    cps.erase(start, std::min<std::size_t>(*count, cps.size() - start));
    return to_utf8(cps);
}

std::expected<std::string, std::string> remove_characters(std::string name, const json::Object &rules) {
    auto listed = read_rule_text(rules, "removeChars");
    if (!listed) return Failure(std::move(listed.error()));
    if (listed->empty()) return name;
    // The text is a set of single characters, not a phrase: "-_" deletes every hyphen and every
    // underscore wherever they stand.
    const std::u32string set = code_points(*listed);
    std::u32string cps = code_points(name);
    std::erase_if(cps, [&](char32_t cp) { return contains(set, cp); });
    return to_utf8(cps);
}

std::expected<std::string, std::string> trim_characters(std::string name, const json::Object &rules) {
    auto listed = read_rule_text(rules, "trimChars");
    if (!listed) return Failure(std::move(listed.error()));
    auto side = read_rule_text(rules, "trimSide");
    if (!side) return Failure(std::move(side.error()));
    // A missing side means both edges. The side is checked even when trimChars is empty, in which
    // case the set matches nothing and the stem passes unchanged.
    const bool both = side->empty() || *side == "both";
    const bool start = both || *side == "start";
    const bool end = both || *side == "end";
    if (!start && !end) return Failure("Choose a trim edge");
    const std::u32string set = code_points(*listed);
    std::u32string_view cps;
    // This string owns the characters while cps is a view whose ends move inwards, so it must stay
    // alive and unmodified until the view has been converted back.
    std::u32string all = code_points(name);
    cps = all;
    while (start && !cps.empty() && contains(set, cps.front())) cps.remove_prefix(1);
    while (end && !cps.empty() && contains(set, cps.back())) cps.remove_suffix(1);
    return to_utf8(cps);
}

std::expected<std::string, std::string> clean_spacing(std::string name, const json::Object &rules) {
    auto clean = read_rule_flag(rules, "cleanSpacing");
    if (!clean) return Failure(std::move(clean.error()));
    if (!*clean) return name;
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        if (std::size_t w = utf8::white_space_at(name, i)) {
            i += w;
            continue;
        }
        // Takes the next run without white space. The joining space is added before a run, and
        // only once there is output, so leading and trailing white space disappear: "  A   B "
        // becomes "A B".
        std::size_t end = i;
        while (end < name.size() && utf8::white_space_at(name, end) == 0) end += code_point_length(name, end);
        if (!out.empty()) out.push_back(' ');
        out.append(name, i, end - i);
        i = end;
    }
    return out;
}

std::expected<std::string, std::string> change_case(std::string name, const json::Object &rules) {
    auto rule = read_rule_text(rules, "case");
    if (!rule) return Failure(std::move(rule.error()));
    if (rule->empty() || *rule == "keep") return name;
    if (*rule == "lower") return map_case(name, false);
    if (*rule == "upper") return map_case(name, true);
    if (*rule == "title") return title_case(name);
    return Failure("Choose a case rule");
}

std::expected<std::string, std::string> insert_text(std::string name, const json::Object &rules) {
    auto text = read_rule_text(rules, "insert");
    if (!text) return Failure(std::move(text.error()));
    auto at = read_rule_number(rules, "insertAt", 1, kMaxInsertAt);
    if (!at) return Failure(std::move(at.error()));
    if (text->empty()) return name;
    std::u32string cps = code_points(name);
    // Positions start at 1 and are clamped to the end: inserting "X" into "abc" at 2 gives "aXbc",
    // at 99 "abcX". The length is not checked here, because the next step, add_prefix_suffix, does
    // so.
    const std::size_t position = std::min<std::uint64_t>(std::max<std::uint64_t>(*at, 1) - 1, cps.size());
    cps.insert(position, code_points(*text));
    return to_utf8(cps);
}

std::expected<std::string, std::string> add_prefix_suffix(std::string name, const json::Object &rules) {
    auto prefix = read_rule_text(rules, "prefix");
    if (!prefix) return Failure(std::move(prefix.error()));
    auto suffix = read_rule_text(rules, "suffix");
    if (!suffix) return Failure(std::move(suffix.error()));
    // The check runs even with both texts empty, so it also bounds growth from the case change and
    // the insertion before it.
    return check_intermediate_length(*prefix + name + *suffix);
}

std::expected<std::string, std::string> add_number(std::string name, const json::Object &rules,
                                                   const json::Object &request) {
    auto side = read_rule_text(rules, "numberSide");
    if (!side) return Failure(std::move(side.error()));
    // With numbering off, the other number rules are not read, so their values are not checked
    // either.
    if (side->empty() || *side == "none") return name;
    if (*side != "prefix" && *side != "suffix") return Failure("Choose numbering prefix or suffix");
    auto start = read_rule_number(rules, "numberStart", 1, kMaxNumberStart);
    if (!start) return Failure(std::move(start.error()));
    auto step = read_rule_number(rules, "numberStep", 1, kMaxNumberStart);
    if (!step) return Failure(std::move(step.error()));
    // Read from the request, not the rules, so one set of rules can serve a whole batch while this
    // value changes from file to file. Index 0 yields numberStart itself.
    auto index = read_rule_number(request, "index", 0, kMaxBatchIndex);
    if (!index) return Failure(std::move(index.error()));
    auto width = read_rule_number(rules, "numberWidth", 2, kMaxNumberWidth);
    if (!width) return Failure(std::move(width.error()));
    auto separator = read_rule_text(rules, "numberSeparator");
    if (!separator) return Failure(std::move(separator.error()));
    char digits[32];
    // With start 10, step 5 and index 3 the number is 25, which width 4 turns into "0025". The
    // width is a minimum, so longer numbers keep all their digits. The casts match the types that
    // the format's * and llu require.
    std::snprintf(digits, sizeof digits, "%0*llu", static_cast<int>(*width),
                  static_cast<unsigned long long>(*start + *step * *index));
    if (*side == "prefix") return check_intermediate_length(digits + *separator + name);
    return check_intermediate_length(name + *separator + digits);
}

// A name that every platform stores as given, inside its own folder.
bool is_usable_name(std::string_view name) {
    // The emptiness test comes first because front() and back() need at least one character. A
    // leading dot hides a file on Unix-like systems, and Windows drops trailing dots and spaces.
    if (name.empty() || name.front() == '.' || name.front() == ' ' || name.back() == '.' ||
        name.back() == ' ')
        return false;
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp;
        // Works on whole code points because the controls U+0080 to U+009F take two bytes in UTF-8
        // and cannot be recognised from one byte.
        i += utf8::decode(name, i, cp);
        if (filename::is_control(cp) || filename::is_reserved_character(cp)) return false;
    }
    return true;
}

// The plus sign is needed for the "mp+" extension. The extension is checked for its characters and
// length here, not against kSupportedExtensions.
bool is_extension_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+';
}

} // namespace

// Judges the whole object: true when every key is in kRuleKeys, which includes an object with no
// keys.
bool is_known_rule_key(const json::Object &rules) {
    return std::all_of(rules.begin(), rules.end(), [](const json::Member &m) {
        return std::find(std::begin(kRuleKeys), std::end(kRuleKeys), m.key) != std::end(kRuleKeys);
    });
}

// A missing key reads as empty text, so the steps treat an absent rule and an empty one alike. A
// value of another type is refused rather than converted.
std::expected<std::string, std::string> read_rule_text(const json::Object &rules, std::string_view key) {
    const json::Value *v = rules.find(key);
    if (!v) return std::string();
    if (!v->is_string()) return Failure(std::string(key) + " must be text");
    const std::string_view text = v->as_string();
    // The limit counts bytes, so accented text reaches it with fewer characters. The message
    // spells the number out and has to change together with kMaxRuleTextBytes.
    if (text.size() > kMaxRuleTextBytes || !filename::is_control_free_utf8(text))
        return Failure(std::string(key) + " must contain at most 512 UTF-8 bytes and no controls");
    return std::string(text);
}

// Serves both the rules and the request object. The fallback is returned without being compared
// with the maximum, so callers must pass one that is in range.
std::expected<std::uint64_t, std::string> read_rule_number(const json::Object &object,
                                                           std::string_view key,
                                                           std::uint64_t fallback,
                                                           std::uint64_t maximum) {
    const json::Value *v = object.find(key);
    if (!v) return fallback;
    // Only a number written as a plain non-negative integer is read as one.
    if (!v->is_uint()) return Failure(std::string(key) + " must be a whole nonnegative number");
    if (v->as_uint() > maximum) return Failure(std::string(key) + " exceeds " + std::to_string(maximum));
    return v->as_uint();
}

std::expected<bool, std::string> read_rule_flag(const json::Object &rules, std::string_view key) {
    const json::Value *v = rules.find(key);
    if (!v) return false;
    if (!v->is_bool()) return Failure(std::string(key) + " must be true or false");
    return v->as_bool();
}

// Takes and returns the text by value so that a step can end with this call and pass its result
// straight on.
std::expected<std::string, std::string> check_intermediate_length(std::string text) {
    if (text.size() > kMaxIntermediateBytes) return Failure("Intermediate filename exceeds 4,096 UTF-8 bytes");
    return text;
}

std::expected<std::string, std::string> apply_replace_rule(std::string_view name,
                                                           const json::Object &rules) {
    auto find = read_rule_text(rules, "find");
    if (!find) return Failure(std::move(find.error()));
    // An empty search text switches the rule off before its other keys are read. Otherwise it
    // would match at every position.
    if (find->empty()) return std::string(name);
    auto replace = read_rule_text(rules, "replace");
    if (!replace) return Failure(std::move(replace.error()));
    auto regex = read_rule_flag(rules, "regex");
    if (!regex) return Failure(std::move(regex.error()));
    auto match_case = read_rule_flag(rules, "matchCase");
    if (!match_case) return Failure(std::move(match_case.error()));

    std::string pattern = *find;
    if (*regex) {
        auto prepared = prepare_pattern(pattern);
        if (!prepared) return Failure("Invalid or oversized pattern: " + prepared.error());
        pattern = std::move(*prepared);
    }
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_log_errors(false);
    // Plain text goes through the same engine in literal mode, so "." or "(" in the search text
    // stands for itself and both forms share the loop below.
    options.set_literal(!*regex);
    // An absent matchCase reads as false, so letter case is ignored unless the rules ask for it.
    options.set_case_sensitive(*match_case);
    // The engine has one budget for the compiled program and its match caches.
    options.set_max_mem(kMaxPatternProgramBytes + kMaxPatternCacheBytes);
    const RE2 re(pattern, options);
    if (!re.ok()) return Failure("Invalid or oversized pattern: " + re.error());

    std::vector<ReplacementPiece> pieces;
    // Group 0 is needed in any case to locate the match. Beyond it the count follows the highest
    // reference: `$3` needs 4 entries, so that the index used in the loop stays inside the vector.
    int groups_needed = 1;
    if (*regex) {
        auto parsed = parse_replacement(*replace, re);
        if (!parsed) return Failure(std::move(parsed.error()));
        pieces = std::move(*parsed);
        for (const ReplacementPiece &p : pieces)
            if (const int *g = std::get_if<int>(&p)) groups_needed = std::max(groups_needed, *g + 1);
    } else {
        // In literal mode the replacement is a single piece, so "$1" is inserted as typed.
        pieces.emplace_back(*replace);
    }

    std::vector<re2::StringPiece> groups(static_cast<std::size_t>(groups_needed));
    const re2::StringPiece text(name.data(), name.size());
    std::string out;
    std::size_t copied = 0;             // end of the previous match
    std::optional<std::size_t> last_end; // none before the first match
    std::size_t search = 0;
    // The whole name is passed with a moving start, so anchors and \b still see what comes before
    // it: `^a` replaces one letter of "aaa". Equality is allowed so that an empty match at the
    // very end, such as `$`, can be found.
    while (search <= name.size() &&
           re.Match(text, search, name.size(), RE2::UNANCHORED, groups.data(), groups_needed)) {
        const auto start = static_cast<std::size_t>(groups[0].data() - name.data());
        const std::size_t end = start + groups[0].size();
        // An empty match where the previous one ended would repeat forever, so the search moves on
        // by a whole character. Replacing `x*` with "-" in "axb" accepts matches at 0, 1 and 3,
        // skips the empty ones at 0 and 2, and gives "-a-b-". The skipped character is not lost:
        // copied stays put, and later output includes it.
        if (start == end && last_end == start) {
            if (start >= name.size()) break;
            search = start + code_point_length(name, start);
            continue;
        }
        out.append(name.substr(copied, start - copied));
        for (const ReplacementPiece &p : pieces) {
            if (const std::string *literal = std::get_if<std::string>(&p)) {
                out += *literal;
            } else {
                const re2::StringPiece &g = groups[static_cast<std::size_t>(std::get<int>(p))];
                // A group that took no part in the match has null data and adds nothing: `(a)|(b)`
                // with "$1$2" on "b" gives "b".
                if (g.data() != nullptr) out.append(g.data(), g.size());
            }
        }
        // Tested after every replacement, so that many matches with a long replacement stop soon
        // after passing the bound and not at the end of the name.
        if (out.size() > kMaxIntermediateBytes) return Failure("Replacement produces an oversized filename");
        auto first_only = read_rule_flag(rules, "firstOnly");
        if (!first_only) return Failure(std::move(first_only.error()));
        copied = end;
        last_end = end;
        search = end;
        if (*first_only) break;
    }
    // Adds what follows the last match, or the whole name when nothing matched.
    out.append(name.substr(copied));
    // Matches made of whole characters cannot break the encoding, so a failure here is an internal
    // error and not a refusal. This relies on prepare_pattern rejecting \C.
    if (!utf8::is_valid(out)) capi::internal_failure("a match split a character");
    return check_intermediate_length(std::move(out));
}

std::expected<json::Object, std::string> plan_smart_name(const json::Object &request) {
    const json::Value *name_value = request.find("name");
    if (!name_value || !name_value->is_string()) return Failure("Provide the original filename");
    const std::string_view original = name_value->as_string();
    // Slashes of both kinds are refused, so the input is a bare name and not a path.
    if (original.size() > kMaxNameBytes || !filename::is_control_free_utf8(original) ||
        original.find_first_of("/\\") != std::string::npos)
        return Failure("Provide one bounded local filename");
    const std::size_t dot = original.rfind('.');
    // ".mp3" has no stem and "song." has no extension, so both are refused. "a.b.mp3" splits at
    // its last dot into "a.b" and "mp3".
    if (dot == std::string::npos || dot == 0 || dot + 1 == original.size())
        return Failure("An audio extension is required");
    const std::string extension(original.substr(dot + 1));
    if (extension.size() > kMaxExtensionChars ||
        !std::all_of(extension.begin(), extension.end(), is_extension_char))
        return Failure("Invalid extension");

    const json::Value *rules_value = request.find("rules");
    if (!rules_value || !rules_value->is_object()) return Failure("Provide smart filename rules");
    const json::Object &rules = rules_value->as_object();
    // Checked before any step runs, so a misspelt rule is reported instead of being silently
    // ignored.
    if (!is_known_rule_key(rules)) return Failure("Unknown smart filename rule");

    auto name = starting_name(request, rules, std::string_view(original).substr(0, dot), extension);
    using Step = std::expected<std::string, std::string> (*)(std::string, const json::Object &);
    // The order is part of the result. Removal positions count in the text after replacement, and
    // the case change precedes insertion, prefix and suffix, so added text keeps its own letter
    // case. The lambda adapts apply_replace_rule, which takes a view, to the common signature.
    static constexpr Step kSteps[] = {
        [](std::string n, const json::Object &r) { return apply_replace_rule(n, r); },
        remove_at_edges, remove_range, remove_characters, trim_characters,
        clean_spacing,   change_case,  insert_text,       add_prefix_suffix};
    for (Step step : kSteps) {
        // Also catches a refusal from starting_name; dereferencing the result without a value
        // would be undefined behaviour.
        if (!name) break;
        name = step(std::move(*name), rules);
    }
    // Kept out of the table because it needs the request as well, for the index.
    if (name) name = add_number(std::move(*name), rules, request);
    if (!name) return Failure(std::move(name.error()));

    if (!is_usable_name(*name))
        return Failure("Name is empty, hidden, has unsafe characters, or starts/ends with a space or "
                       "dot. Adjust the rules");
    if (filename::is_reserved_device_name(*name)) return Failure("Name is reserved on Windows");
    // The original extension is put back with its letter case unchanged, whatever the template
    // step did with it.
    std::string result = *name + "." + extension;
    // This limit covers the stem, the dot and the extension together, in bytes, and applies to the
    // finished name, while the larger intermediate limit applies along the way.
    if (result.size() > filename::kMaxFilenameBytes) return Failure("Filename exceeds 240 UTF-8 bytes");

    json::Object reply;
    reply.set("ok", true);
    reply.set("filename", std::move(result));
    return reply;
}

} // namespace smart_names

// The one filename entry answers both forms of a request; smart naming builds
// on the template form, so the choice is made here, above both.
extern "C" TAGMASON_API void tagmason_filename_plan(const std::uint8_t *request, std::uint64_t len,
                                                    tagmason_reply_callback reply, void *context) {
    // The callback is the sole way to deliver an answer, so without one there is nothing to do.
    if (reply == nullptr) return;
    const capi::Span span{request, len};
    capi::answer(reply, context, capi::required_span_ok(span, filename::kMaxRequestBytes),
                 capi::EntryTexts{"Invalid filename request buffer", "Tagmason internal failure",
                                  capi::EmptyOutput::Null},
                 [&]() -> capi::BodyResult {
                     return capi::plan_with(span, filename::kMaxRequestBytes, structured::decode_value,
                                            "Provide a filename format", [](const json::Object &object) {
                                                // A missing action, one that is not text, or any
                                                // text other than "smart" selects the template form
                                                // and is not refused here.
                                                const json::Value *action = object.find("action");
                                                const bool smart = action && action->is_string() &&
                                                                   action->as_string() == "smart";
                                                return smart ? smart_names::plan_smart_name(object)
                                                             : filename::plan_template(object);
                                            });
                 });
}
