/*
 * Turns GCF text into a JSON value by recursive descent over whole lines. The header is checked
 * first, then the rest is cut into views of the caller's text, with comments and empty lines
 * dropped. A shared cursor moves down those lines while object bodies, lists, tables and grouped
 * sections call one another with the indentation depth they expect, each leaving the lines it does
 * not take to its caller. Token helpers decode the keys and cells on a line. A failure is thrown
 * as one message and becomes the error result in the entry function at the end.
 */
#include "core/gcf.h"

#include "core/gcf_syntax.h"
#include "core/lexer.h"
#include "core/utf8.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace gcf {

namespace {

using namespace syntax;

constexpr auto npos = std::string_view::npos;

// Goes by the lead byte alone and does not look at the bytes that follow, so the result can reach
// past the end of a cut-off text; callers clamp it. A continuation byte counts as 1.
std::size_t char_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

std::string_view trim(std::string_view s) { return utf8::trim(s); }

// ---------------------------------------------------------------------------
// Scalars (decoder)

enum class Marker { None, Absent, Attach };

// `value` counts only while `marker` is None. A default-built Scalar therefore stands for null,
// which is how a lone "-" is returned.
struct Scalar {
    Marker marker = Marker::None;
    json::Value value;
};

// The sentence of a "\u" escape without four hex digits.
std::string bad_unicode(std::string_view t, std::size_t digits) {
    std::size_t k = digits;
    for (int n = 0; n < 4; ++n) {
        if (k >= t.size()) return "invalid_escape: incomplete unicode";
        k += char_length(static_cast<unsigned char>(t[k]));
    }
    k = std::min(k, t.size());
    return "invalid_escape: invalid unicode \\u" + std::string(t.substr(digits, k - digits));
}

// Puts the scanner's fault into this decoder's own wording. `r.escape` is read as the index of a
// backslash, so the hex digits start two bytes after it.
std::string string_fault(std::string_view t, const lexer::StringScan &r) {
    switch (r.fault) {
    case lexer::Fault::ControlCharacter: {
        static constexpr char kHex[] = "0123456789abcdef";
        auto c = static_cast<unsigned char>(t[r.at]);
        std::string m = "invalid_escape: unescaped control U+00";
        m.push_back(kHex[c >> 4]);
        m.push_back(kHex[c & 0xF]);
        return m;
    }
    case lexer::Fault::UnknownEscape: {
        std::size_t len = std::min(char_length(static_cast<unsigned char>(t[r.at])), t.size() - r.at);
        return "invalid_escape: unknown \\" + std::string(t.substr(r.at, len));
    }
    case lexer::Fault::BadHex: return bad_unicode(t, r.escape + 2);
    case lexer::Fault::LoneLowSurrogate: return "invalid_surrogate: isolated low surrogate";
    case lexer::Fault::MissingLowSurrogate: {
        std::size_t after = r.escape + 6;
        if (after >= t.size() || t[after] == '"') return "invalid_surrogate: isolated high surrogate";
        return "invalid_surrogate: expected low surrogate";
    }
    case lexer::Fault::BadLowSurrogate:
        return "invalid_surrogate: invalid low surrogate \\u" + std::string(t.substr(r.escape + 2, 4));
    default: return "unterminated_quote";
    }
}

// A whole quoted token: the closing mark must end it.
std::string decode_quoted(std::string_view t) {
    std::string out;
    if (t.size() >= 2) out.reserve(t.size() - 2);
    lexer::StringScan r = lexer::scan_string(t, 1, out, false);
    if (r.fault != lexer::Fault::None) fail(string_fault(t, r));
    if (r.at + 1 != t.size()) fail("trailing_characters: after closing quote");
    return out;
}

// Index of the closing quotation mark of the quoted text that starts `s`, or npos.
std::size_t quoted_end(std::string_view s) {
    // Starts past the opening mark, and a backslash skips the character after it: in "a\"b" the
    // mark at index 3 is passed over and 5 is returned.
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"')
            return i;
    }
    return npos;
}

// Integers keep to the signed 64-bit range on both sides, although non-negative ones are stored
// unsigned. An integer zero with a minus sign takes the unsigned branch and comes back as plain 0.
json::Value decode_number(std::string_view t, const lexer::NumberScan &n) {
    if (n.fractional) {
        auto d = lexer::to_double(t);
        if (!d) fail(float_out_of_range(t));
        return json::Value(*d);
    }
    if (n.overflow) fail(integer_out_of_range(t));
    if (!n.negative || n.magnitude == 0) {
        if (n.magnitude > static_cast<std::uint64_t>(INT64_MAX)) fail(integer_out_of_range(t));
        return json::Value(n.magnitude);
    }
    if (n.magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) fail(integer_out_of_range(t));
    // Unsigned negation wraps modulo 2^64 and the cast reads the result as signed: magnitude 5
    // becomes -5, and 2^63 becomes the lowest int64 without a signed overflow.
    return json::Value(static_cast<std::int64_t>(0 - n.magnitude));
}

// A scalar token where the markers are allowed (table cells, attachment values).
Scalar decode_token(std::string_view t) {
    // The first character picks the few tokens it could start; what matches none of them whole
    // falls through to the number test and last to a plain string. So "~" alone is a marker while
    // "~a" is text. Nothing is trimmed here: " 5" with its leading space stays a string.
    Scalar s;
    if (t.empty()) {
        s.value = json::Value(std::string());
        return s;
    }
    switch (t[0]) {
    case '"': s.value = json::Value(decode_quoted(t)); return s;
    case '-':
        if (t.size() == 1) return s; // null
        break;
    case 't':
        if (t == "true") {
            s.value = json::Value(true);
            return s;
        }
        break;
    case 'f':
        if (t == "false") {
            s.value = json::Value(false);
            return s;
        }
        break;
    case '~':
        if (t.size() == 1) s.marker = Marker::Absent;
        break;
    case '^':
        if (t.size() == 1) s.marker = Marker::Attach;
        break;
    default: break;
    }
    if (s.marker != Marker::None) return s;
    if (t[0] == '-' || is_digit(t[0])) {
        // Only a token the scanner consumes to its end is a number: 12 is one, while 12abc leaves
        // characters over and stays a string. A number out of range fails instead of turning into
        // text.
        lexer::NumberScan n = lexer::scan_number(t, 0);
        if (n.fault == lexer::Fault::None && n.at == t.size()) {
            s.value = decode_number(t, n);
            return s;
        }
    }
    s.value = json::Value(std::string(t));
    return s;
}

// A scalar token where the markers have no place.
json::Value value_token(std::string_view t) {
    if (t == "~") fail("invalid_missing: ~ outside tabular row cell");
    if (t == "^") fail("invalid_attachment_marker: ^ outside tabular row cell");
    return decode_token(t).value;
}

// A marker accepted by the syntax but which would have to stand for a value.
json::Value marker_free(Scalar &&s) {
    if (s.marker == Marker::Absent) fail("invalid_missing: ~ in non-tabular context");
    if (s.marker == Marker::Attach) fail("invalid_attachment_marker: ^ in non-tabular context");
    return std::move(s.value);
}

// Splits at `sep` outside quotation marks; inside quotes a backslash keeps the
// next character.
void split_outside_quotes(std::string_view s, char sep, std::vector<std::string_view> &out) {
    // The parts are views into `s`. There is one more part than there are separators, so an empty
    // text gives one empty part, and a|"b|c"| gives a, then "b|c" with its marks, then an empty
    // part.
    out.clear();
    std::size_t start = 0;
    const char *p = s.data();
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        char c = p[i];
        if (c == sep) {
            out.push_back(s.substr(start, i - start));
            start = ++i;
        } else if (c == '"') {
            // A quoted run is skipped wherever it begins, also in the middle of a part. Without a
            // closing mark it swallows the rest of the text, separators included, and `i` may end
            // past `n`.
            ++i;
            while (i < n && p[i] != '"') i += p[i] == '\\' ? 2 : 1;
            ++i;
        } else {
            ++i;
        }
    }
    out.push_back(s.substr(std::min(start, n)));
}

// A count: "0" or decimal digits without a leading zero.
bool parse_count(std::string_view s, std::uint64_t &out) {
    if (s.empty() || (s[0] == '0' && s.size() > 1)) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return false;
        auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so v * 10 + d cannot wrap. For d = 5 the bound is
        // 1844674407370955161, which just yields 18446744073709551615; for d = 6 it is one lower.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

// The name of a key column or group in messages: a string as it is, anything
// else as its compact JSON text.
std::string display_text(const json::Value &v) {
    // The number 7 and the string "7" both come out as 7, so keyed tables, which use this text as
    // the member name, treat them as the same key.
    if (const auto s = v.if_string()) return std::string(*s);
    return json::write(v);
}

// ---------------------------------------------------------------------------
// Decoder

struct Field {
    std::string name;
    bool constant = false;
    bool key = false; // the "@" key column of a grouped section
    json::Value value;
    // Empty when the name has no '>', which `place` takes as the sign for a plain member.
    std::vector<std::string> path; // parts of a name holding '>'
};

// For {id,kind=x,name} there are three fields and `cells` is {0, 2}: cell j of a row belongs to
// fields[cells[j]]. Names are distinct after decoding, and `record` relies on that.
struct Decl {
    std::vector<Field> fields;
    std::vector<std::size_t> cells; // field index of each per-record column
    bool paths = false;             // some name holds '>'
};

using SharedDecl = std::shared_ptr<const Decl>;

// A bracket clause such as [3], [?] or [3:]. `count` stays 0 for a deferred one, so test
// `deferred` before reading it.
struct Clause {
    bool deferred = false;
    bool keyed = false;
    std::uint64_t count = 0;
    std::string_view after; // the text after "]"
};

// `s` must start at the '['. "[2:]{id,n}" gives keyed, count 2 and `after` "{id,n}"; "[?:]" is
// keyed and deferred. The colon comes off first because the rest must then be exactly "?" or a
// count, so "[:]" is refused.
Clause parse_clause(std::string_view s) {
    std::size_t close = s.find(']');
    if (close == npos) fail("invalid_count");
    std::string_view inner = s.substr(1, close - 1);
    Clause c;
    if (!inner.empty() && inner.back() == ':') {
        c.keyed = true;
        inner.remove_suffix(1);
    }
    if (inner == "?")
        c.deferred = true;
    else if (!parse_count(inner, c.count))
        fail("invalid_count: ", inner);
    c.after = s.substr(close + 1);
    return c;
}

std::string count_mismatch(std::uint64_t declared, std::uint64_t got) {
    return "count_mismatch: declared " + std::to_string(declared) + ", got " + std::to_string(got);
}

// Index of the '}' closing the declaration that starts `s` ('{'), outside quotes.
std::size_t declaration_end(std::string_view s) {
    // A '}' inside a quoted name or constant is passed over: `i` lands on the closing mark and the
    // loop steps on from there.
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '"') {
            // An unclosed quote is left to the entry that holds it.
            std::size_t e = quoted_end(s.substr(i));
            if (e != npos) i += e;
        } else if (s[i] == '}') {
            return i;
        }
    }
    fail("invalid field declaration");
}

// The entries between the braces of a field declaration.
Decl parse_declaration(std::string_view inner, bool grouped) {
    // Each entry is an optional '@', a bare or quoted name, and an optional "=value" that makes
    // the column constant. An empty text returns before the check for a per-record column; since a
    // row splits into at least one cell, a plain table declared that way can hold no rows.
    Decl decl;
    if (inner.empty()) return decl;
    std::vector<std::string_view> entries;
    split_outside_quotes(inner, ',', entries);
    // Holds decoded names, so a and "a" collide.
    std::unordered_set<std::string> seen;
    for (std::string_view raw : entries) {
        std::string_view entry = trim(raw);
        if (entry.empty()) fail("malformed_header_field: empty field entry");
        Field f;
        std::string_view body = entry;
        if (body[0] == '@') {
            if (!grouped)
                fail("invalid field name: " + std::string(entry) +
                     " (an @ key column is valid only in a grouped section)");
            f.key = true;
            body.remove_prefix(1);
        }
        std::string_view token;
        bool constant = false;
        if (!body.empty() && body[0] == '"') {
            std::size_t end = quoted_end(body);
            if (end == npos) fail("unterminated_quote: field name");
            f.name = decode_quoted(body.substr(0, end + 1));
            std::string_view tail = trim(body.substr(end + 1));
            if (!tail.empty()) {
                if (tail[0] != '=')
                    fail("malformed_header_field: unexpected characters after quoted field name");
                constant = true;
                token = trim(tail.substr(1));
            }
        } else {
            // The first '=' ends a bare name; a name with its own '=' has to be quoted.
            std::size_t eq = body.find('=');
            std::string_view name = trim(body.substr(0, eq));
            if (name.empty()) fail("malformed_header_field: empty field name");
            if (!is_bare_key(name)) fail("invalid field name: ", name);
            f.name = std::string(name);
            if (eq != npos) {
                constant = true;
                token = trim(body.substr(eq + 1));
            }
        }
        if (!seen.insert(f.name).second) fail("duplicate_field_name: ", f.name);
        if (constant) {
            if (token.empty())
                fail("invalid_const_value: empty constant value (the empty string is always quoted)");
            if (token == "^") fail("invalid_const_value: attachment marker is not a scalar");
            if (token == "~")
                fail("invalid_const_value: absent marker ~ is not valid in a field declaration");
            f.constant = true;
            f.value = value_token(token);
        }
        if (f.name.find('>') != std::string::npos) {
            decl.paths = true;
            // Splits the decoded name, so quoting does not protect a '>': "a>b>c" gives a, b and
            // c. On the last round `gt` is npos and substr takes all that is left.
            std::size_t start = 0;
            for (;;) {
                std::size_t gt = f.name.find('>', start);
                f.path.push_back(f.name.substr(start, gt - start));
                if (gt == std::string::npos) break;
                start = gt + 1;
            }
        }
        // Takes the index before the push, when size() is still the position this field is about
        // to get.
        if (!f.constant) decl.cells.push_back(decl.fields.size());
        decl.fields.push_back(std::move(f));
    }
    if (decl.cells.empty())
        fail("no_bare_column: every field is constant; a row must carry at least one per-record column");
    return decl;
}

// The names of an inline field list "{a,b,c}" (braces included in `text`).
std::vector<std::string> parse_inline_schema(std::string_view text) {
    std::string_view inner = text.substr(1, text.size() - 2);
    std::vector<std::string> names;
    if (inner.empty()) return names;
    std::vector<std::string_view> entries;
    split_outside_quotes(inner, ',', entries);
    std::unordered_set<std::string> seen;
    for (std::string_view raw : entries) {
        std::string_view entry = trim(raw);
        std::string name;
        if (!entry.empty() && entry[0] == '"' && quoted_end(entry) == entry.size() - 1) {
            name = decode_quoted(entry);
        } else if (is_bare_key(entry)) {
            name = std::string(entry);
        } else {
            fail("invalid field declaration: ", inner);
        }
        if (!seen.insert(name).second) fail("duplicate_field_name: ", name);
        names.push_back(std::move(name));
    }
    return names;
}

// Puts a column's value into a record, nested when the name is a path.
void place(json::Object &record, const Field &f, json::Value value) {
    if (f.path.empty()) {
        record.set(f.name, std::move(value));
        return;
    }
    // A value for a>b>c goes in as {"a":{"b":{"c":...}}}, and a later a>b>d joins the same "b". A
    // step that already holds something other than an object is replaced by a new object.
    json::Object *at = &record;
    for (std::size_t i = 0; i + 1 < f.path.size(); ++i) {
        json::Value *next = at->find(f.path[i]);
        if (!next || !next->is_object()) next = &at->set(f.path[i], json::Object{});
        at = &next->as_object();
    }
    at->set(f.path.back(), std::move(value));
}

// One instance decodes one text: the cursor is not reset. `pos_` names the next unread line, and
// whoever accepts a line moves it on before reading what hangs below. The line views point into
// the caller's text, while decoded strings are copies.
class Decoder {
public:
    json::Value run(std::string_view text) {
        read_header_and_lines(text);
        json::Value root = read_root();
        // Runs last, so an error in the text itself is reported before a count that disagrees with
        // the summary.
        check_deferred_counts();
        return root;
    }

private:
    std::vector<std::string_view> lines_;
    std::size_t pos_ = 0;
    std::string_view summary_;
    bool has_summary_ = false;
    int nesting_ = 0;

    // Guards the recursion: one level per object body or bracket value, released on leaving the
    // scope. With kMaxNesting at 512 the 513th open level fails. A constructor that throws runs no
    // destructor, which does not matter because the failure ends the whole decode.
    struct Nest {
        explicit Nest(int &n) : n_(n) {
            if (++n_ > kMaxNesting)
                fail("nesting_limit: values nest deeper than " + std::to_string(kMaxNesting) + " levels");
        }
        ~Nest() { --n_; }
        Nest(const Nest &) = delete;
        Nest &operator=(const Nest &) = delete;
        int &n_;
    };

    // ---- lines

    void read_header_and_lines(std::string_view doc) {
        while (!doc.empty() && (doc.back() == '\n' || doc.back() == '\r')) doc.remove_suffix(1);
        if (doc.empty()) fail("missing_header: empty input");
        std::size_t nl = doc.find('\n');
        std::string_view header = doc.substr(0, nl);
        while (!header.empty() && header.back() == '\r') header.remove_suffix(1);
        read_header(header);
        if (nl == npos) return;
        std::string_view body = doc.substr(nl + 1);
        lines_.reserve(static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')) + 1);
        std::size_t start = 0;
        // `body` cannot end in a newline here, so the last round sets `start` to size + 1 and the
        // loop ends without a false empty line.
        while (start <= body.size()) {
            std::size_t end = body.find('\n', start);
            if (end == npos) end = body.size();
            std::string_view line = body.substr(start, end - start);
            start = end + 1;
            while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            take_line(line);
        }
    }

    static void read_header(std::string_view line) {
        if (line.size() <= 3 || !line.starts_with("GCF "))
            fail("missing_header: first line does not begin with GCF");
        auto tokens = utf8::split_white_space(line);
        std::unordered_set<std::string_view> keys;
        std::optional<std::string_view> profile;
        for (std::size_t i = 1; i < tokens.size(); ++i) {
            std::string_view t = tokens[i];
            std::size_t eq = t.find('=');
            if (eq == npos) fail("malformed_header_field: ", t);
            std::string_view key = t.substr(0, eq);
            if (!keys.insert(key).second) fail("duplicate_header_field: ", key);
            if (key == "profile") profile = t.substr(eq + 1);
        }
        if (!profile) fail("missing_profile");
        // The graph profile has a decoder of its own, which this library does not carry.
        if (*profile != "generic") fail("unknown_profile: ", *profile);
    }

    void take_line(std::string_view line) {
        // This loop only looks for a tab. Other white space counts as leading too, so a tab behind
        // it is still found.
        std::size_t k = 0;
        while (k < line.size()) {
            char c = line[k];
            if (c == ' ') {
                ++k;
                continue;
            }
            if (c == '\t') fail("tab_indentation: tabs in leading whitespace");
            std::size_t w = utf8::white_space_at(line, k);
            if (w == 0) break;
            k += w;
        }
        if (line.empty()) return;
        std::size_t sp = line.find_first_not_of(' ');
        std::string_view text = sp == npos ? std::string_view() : line.substr(sp);
        // Works at any indentation and before parsing, so a comment may stand between the rows of
        // a table. A row whose first cell begins with "# " needs quotation marks.
        if (text.starts_with("# ")) return;
        if (text.starts_with("##! ")) {
            // The last summary line wins; it is kept aside for check_deferred_counts and is no
            // part of the body.
            summary_ = text;
            has_summary_ = true;
            return;
        }
        lines_.push_back(line);
    }

    bool more() const { return pos_ < lines_.size(); }

    // The text of the current line after 2*depth spaces, when it is indented that far.
    bool at_depth(std::size_t depth, std::string_view &rest) const {
        // Also true for deeper lines, whose `rest` then still starts with spaces; callers decide
        // what that means. Depth 1 turns "  a=1" into "a=1", depth 0 leaves it whole. False means
        // a shallower line or the end, with `rest` untouched.
        if (pos_ >= lines_.size()) return false;
        std::string_view line = lines_[pos_];
        std::size_t n = 2 * depth;
        if (line.size() < n) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (line[i] != ' ') return false;
        rest = line.substr(n);
        return true;
    }

    // A line that may be a row or a group subheader at its depth.
    static bool row_text(std::string_view rest) {
        // Deeper lines, section headers and summary marks are no rows. Any other line at the depth
        // is, so a key=value line straight after a table with a deferred count is read as a row.
        return !(rest.starts_with(' ') || rest.starts_with("## ") || rest.starts_with("##!"));
    }

    // ---- root

    json::Value read_root() {
        if (lines_.empty()) return json::Value(json::Object{});
        std::string_view first = lines_[0];
        if (first.starts_with('=')) {
            if (lines_.size() > 1) fail("trailing_characters: extra lines after root scalar");
            return value_token(first.substr(1));
        }
        if (first.starts_with("## [")) {
            pos_ = 1;
            // substr(3) starts at the '['. A table takes only its declared rows, so lines left
            // over here mean the count was too low.
            json::Value v = bracket_value(first.substr(3), 0);
            if (pos_ < lines_.size()) fail("count_mismatch: declared count is fewer than the rows present");
            return v;
        }
        // No check for leftovers is needed: at depth 0 every line is in range, so the body runs to
        // the end or fails.
        return json::Value(object_body(0));
    }

    // ---- object bodies

    [[noreturn]] static void other_line(std::string_view rest) {
        if (rest.find('|') != npos) fail("orphan_inline_attachment: ", rest);
        fail("invalid_line: unexpected content in object body: ", rest);
    }

    static std::string decode_key(std::string_view text) {
        text = trim(text);
        if (!text.empty() && text[0] == '"') return decode_quoted(text);
        return std::string(text);
    }

    json::Object object_body(std::size_t d) {
        Nest nest(nesting_);
        json::Object obj;
        std::string_view rest;
        while (at_depth(d, rest)) {
            // A line of spaces only counts as indentation gone wrong.
            if (rest.empty() || rest.starts_with(' '))
                fail("invalid_indent: indentation increases by more than one level");
            // Moves on first, so a nested body or table starts reading at the line below.
            ++pos_;
            if (rest.starts_with("## ")) {
                section(obj, rest, d);
            } else if (rest.starts_with('@') || rest.starts_with("##")) {
                other_line(rest);
            } else {
                member(obj, rest);
            }
        }
        return obj;
    }

    static void check_new_key(const json::Object &obj, const std::string &key) {
        if (obj.find(key)) fail("duplicate_key: ", key);
    }

    void section(json::Object &obj, std::string_view rest, std::size_t d) {
        // Two shapes: "## name" opens an object whose members stand one level deeper, while "##
        // name [2]{a,b}" opens an array or table whose rows stand at the header's own depth.
        std::string_view s = rest.substr(3);
        std::string key;
        std::string_view clause;
        if (s.starts_with('"')) {
            std::size_t end = quoted_end(s);
            if (end == npos) fail("unterminated_quote");
            key = decode_quoted(s.substr(0, end + 1));
            std::string_view tail = trim(s.substr(end + 1));
            if (!tail.empty()) {
                if (tail[0] != '[') other_line(rest);
                clause = tail;
            }
        } else {
            // The first " [" ends an unquoted name, so a name containing that pair must be quoted.
            std::size_t at = s.find(" [");
            key = std::string(trim(s.substr(0, at)));
            if (at != npos) clause = s.substr(at + 1);
        }
        check_new_key(obj, key);
        if (clause.empty()) {
            json::Object value = object_body(d + 1);
            obj.set(std::move(key), std::move(value));
        } else {
            json::Value value = bracket_value(clause, d);
            obj.set(std::move(key), std::move(value));
        }
    }

    void member(json::Object &obj, std::string_view rest) {
        // The key ends at the first '=' or '[' outside quotation marks.
        std::size_t i = 0;
        // A quoted stretch is jumped whole, so "a=b"=1 has the key a=b. An unclosed quote moves
        // `i` to the end, which counts as no separator found.
        const std::size_t n = rest.size();
        while (i < n) {
            char c = rest[i];
            if (c == '=' || c == '[') break;
            if (c == '"') {
                std::size_t e = quoted_end(rest.substr(i));
                i = e == npos ? n : i + e + 1;
            } else {
                ++i;
            }
        }
        if (i >= n) other_line(rest);
        if (rest[i] == '=') {
            std::string key = decode_key(rest.substr(0, i));
            check_new_key(obj, key);
            // The text after '=' is not trimmed, so a= 5 holds the string " 5".
            json::Value value = value_token(rest.substr(i + 1));
            obj.set(std::move(key), std::move(value));
            return;
        }
        Clause c = parse_clause(rest.substr(i));
        // Inside an object body only the one-line form fits, as in tags[2]: x,y. The line a[0]=1
        // stops at the '[' and is refused here, so such a key needs quotation marks.
        if (c.keyed || !(c.after == ":" || c.after.starts_with(": "))) other_line(rest);
        std::string key = decode_key(rest.substr(0, i));
        check_new_key(obj, key);
        json::Value value = inline_list(c);
        obj.set(std::move(key), std::move(value));
    }

    // ---- bracket clauses

    json::Value inline_list(const Clause &c) {
        // `after` is ":" or begins with ": ", hence two characters to drop. With nothing behind
        // them the list is empty, yet x,,y has three items, the middle one an empty string; a list
        // of one empty string has to be written as "".
        std::string_view items = c.after.size() <= 2 ? std::string_view() : c.after.substr(2);
        json::Array out;
        if (!items.empty()) {
            std::vector<std::string_view> parts;
            split_outside_quotes(items, ',', parts);
            out.reserve(parts.size());
            for (std::string_view p : parts) out.push_back(value_token(trim(p)));
        }
        if (!c.deferred && out.size() != c.count) fail(count_mismatch(c.count, out.size()));
        return json::Value(std::move(out));
    }

    // An array or keyed table from its bracket clause; rows or items at depth `d`.
    // `inherited` is the column's shared declaration, if any; `declared`
    // receives the declaration when the value was a table that declared one.
    json::Value bracket_value(std::string_view text, std::size_t d, const SharedDecl *inherited = nullptr,
                              SharedDecl *declared = nullptr) {
        // The order of the tests decides the shape: keyed table, bare empty array, one-line list,
        // declared table or grouped section, table under an inherited declaration, and last an
        // item list.
        Nest nest(nesting_);
        Clause c = parse_clause(text);
        if (c.keyed) return keyed_table(c, d);
        const bool brace = c.after.starts_with('{');
        // [0] alone needs no lines below it; with braces it goes on, so the declaration is still
        // checked and can be shared.
        if (!c.deferred && c.count == 0 && !brace && !c.after.starts_with(':')) return json::Array{};
        if (c.after == ":" || c.after.starts_with(": ")) return inline_list(c);
        if (brace) {
            std::size_t close = declaration_end(c.after);
            std::string_view inner = c.after.substr(1, close - 1);
            std::string_view tail = c.after.substr(close + 1);
            if (!tail.empty()) {
                std::string_view t = trim(tail);
                if (tail.starts_with(' ') && t.starts_with("group")) return grouped_section(c, inner, t, d);
                fail("malformed_header_field: unexpected content after field declaration: ", t);
            }
            auto decl = std::make_shared<const Decl>(parse_declaration(inner, false));
            if (declared) *declared = decl;
            return table(*decl, c, d);
        }
        std::string_view next;
        // A later attachment of the same column may leave out the field list. A next line starting
        // with '@' still means an item list.
        if (inherited && *inherited && at_depth(d, next) && !next.starts_with('@') && row_text(next))
            return table(**inherited, c, d);
        return item_list(c, d);
    }

    json::Value item_list(const Clause &c, std::size_t d) {
        json::Array items;
        std::string_view rest;
        while ((c.deferred || items.size() < c.count) && at_depth(d, rest) && rest.starts_with('@')) {
            // Items look like "@0 =5", "@1 {}" or "@2 [2]: a,b"; lines that belong to an item
            // stand one level deeper than it.
            std::size_t sp = rest.find(' ');
            std::string_view index = rest.substr(1, sp == npos ? npos : sp - 1);
            // Compared as text with the running position, so gaps, repeats and a form such as @00
            // are refused.
            std::string expected = std::to_string(items.size());
            if (index != expected) fail("invalid_item_id: expected @" + expected + ", got @" + std::string(index));
            ++pos_;
            std::string_view body = sp == npos ? std::string_view() : rest.substr(sp + 1);
            if (body.starts_with('=')) {
                items.push_back(value_token(body.substr(1)));
            } else if (body == "{}") {
                items.push_back(json::Value(object_body(d + 1)));
            } else if (body.starts_with('[')) {
                items.push_back(bracket_value(body, d + 1));
            } else {
                fail("invalid_line: unexpected content in object body: ", rest);
            }
        }
        if (!c.deferred && items.size() != c.count) fail(count_mismatch(c.count, items.size()));
        return json::Value(std::move(items));
    }

    // ---- tables

    // Per-table state that lives across rows.
    struct TableState {
        // Built once per table. `by_name` views the names inside `d`, so the declaration must
        // outlive this state and stay where it is.
        explicit TableState(const Decl &d)
            : decl(d), schema(d.fields.size()), shared(d.fields.size()), attached(d.fields.size(), false),
              slots(d.fields.size()), waiting(d.fields.size(), false), filled(d.fields.size(), false) {
            for (std::size_t i = 0; i < d.fields.size(); ++i) by_name.emplace(d.fields[i].name, i);
        }
        const Decl &decl;
        std::unordered_map<std::string_view, std::size_t> by_name;
        // Set by a ^{a,b} cell and kept for later rows, where a plain ^ is enough.
        std::vector<std::optional<std::vector<std::string>>> schema; // inline field lists
        std::vector<SharedDecl> shared;                              // shared table columns
        std::vector<bool> attached;                                  // a column's first attachment seen
        // Per row:
        std::vector<std::optional<json::Value>> slots;
        // `waiting` marks a column whose cell promised an attachment, `filled` one whose
        // attachment has come. A row is complete when each waiting column is filled.
        std::vector<bool> waiting, filled;
        std::vector<json::Member> extras;
        std::vector<std::string_view> cells;
    };

    // Reads the row at the current line (already known to be row text) into
    // the slots of `t`.
    void read_row(TableState &t, std::string_view rest, std::size_t d) {
        ++pos_;
        // An "@N " prefix says that attachments may follow. Only the digits and the space are
        // checked, not the number itself, and "@x" stays part of the first cell.
        bool marked = false;
        if (rest.starts_with('@')) {
            std::size_t k = 1;
            while (k < rest.size() && is_digit(rest[k])) ++k;
            if (k > 1 && k < rest.size() && rest[k] == ' ') {
                marked = true;
                rest.remove_prefix(k + 1);
            }
        }
        const std::size_t fields = t.decl.fields.size();
        for (std::size_t i = 0; i < fields; ++i) {
            t.slots[i].reset();
            t.waiting[i] = false;
            t.filled[i] = false;
        }
        t.extras.clear();
        split_outside_quotes(rest, '|', t.cells);
        if (t.cells.size() != t.decl.cells.size())
            fail("row_width_mismatch: expected " + std::to_string(t.decl.cells.size()) + " fields, got " +
                 std::to_string(t.cells.size()));
        for (std::size_t j = 0; j < t.cells.size(); ++j) {
            std::size_t fi = t.decl.cells[j];
            std::string_view cell = t.cells[j];
            if (cell.size() >= 3 && cell[0] == '^' && cell[1] == '{' && cell.back() == '}') {
                t.schema[fi] = parse_inline_schema(cell.substr(1));
                t.waiting[fi] = true;
                continue;
            }
            Scalar s = decode_token(cell);
            // An absent marker matches neither branch: the slot stays empty and the member is left
            // out of the record.
            if (s.marker == Marker::Attach)
                t.waiting[fi] = true;
            else if (s.marker == Marker::None)
                t.slots[fi] = std::move(s.value);
        }
        // Without the prefix the next line is taken for the next row, so a ^ cell in an unmarked
        // row fails below.
        if (marked) read_attachments(t, d);
        for (std::size_t i = 0; i < fields; ++i)
            if (t.waiting[i] && !t.filled[i]) fail("missing_attachment: ", t.decl.fields[i].name);
    }

    std::optional<std::size_t> first_waiting(const TableState &t) const {
        for (std::size_t i = 0; i < t.waiting.size(); ++i)
            if (t.waiting[i] && !t.filled[i]) return i;
        return std::nullopt;
    }

    void read_attachments(TableState &t, std::size_t d) {
        std::string_view rest;
        // Lines starting with '.' name their column. Any other row-like line goes to the first
        // column still waiting, in declaration order. Once none waits, the same kind of line is
        // the next row and is left for the caller, so only `waiting` and `filled` tell the two
        // apart.
        while (at_depth(d, rest)) {
            if (rest.starts_with('.') || rest.starts_with("  .")) {
                ++pos_;
                attachment(t, rest.substr(rest[0] == '.' ? 1 : 3), d);
                continue;
            }
            auto w = first_waiting(t);
            if (!w || !row_text(rest)) return;
            const Field &f = t.decl.fields[*w];
            if (!t.schema[*w]) fail("missing inline schema for field: ", f.name);
            ++pos_;
            t.slots[*w] = inline_values(rest, *t.schema[*w], f.name);
            t.filled[*w] = true;
        }
    }

    json::Value inline_values(std::string_view text, const std::vector<std::string> &schema,
                              const std::string &column) {
        std::vector<std::string_view> parts;
        split_outside_quotes(text, '|', parts);
        if (parts.size() != schema.size())
            fail("inline_width_mismatch: " + column + " expected " + std::to_string(schema.size()) + ", got " +
                 std::to_string(parts.size()));
        // With the names x, y, z the text 1|~|3 gives {"x":1,"z":3}: the marker ~ keeps its place
        // in the width but adds no member.
        json::Object obj;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            Scalar s = decode_token(parts[i]);
            if (s.marker == Marker::Absent) continue;
            obj.set(schema[i], marker_free(std::move(s)));
        }
        return json::Value(std::move(obj));
    }

    // One attachment line; `text` follows the '.'.
    void attachment(TableState &t, std::string_view text, std::size_t d) {
        std::string name;
        std::string_view tail;
        if (text.starts_with('"')) {
            std::size_t end = quoted_end(text);
            if (end == npos) fail("unterminated_quote");
            name = decode_quoted(text.substr(0, end + 1));
            tail = text.substr(end + 1);
        } else {
            std::size_t sp = text.find(' ');
            name = std::string(text.substr(0, sp));
            tail = sp == npos ? std::string_view() : text.substr(sp);
        }
        if (tail.empty() || tail == " ") fail("invalid attachment");
        if (tail[0] != ' ') fail("invalid attachment form: ", tail);
        std::string_view form = tail.substr(1);

        auto it = t.by_name.find(name);
        std::optional<std::size_t> fi;
        // Three outcomes: a waiting column, a free name holding '>', or an orphan. A declared
        // column whose cell held a plain value is not waiting, so an attachment for it is refused
        // unless its name has a '>'.
        if (it != t.by_name.end() && t.waiting[it->second]) {
            fi = it->second;
            if (t.filled[*fi]) fail("duplicate_attachment: ", name);
        } else if (name.find('>') != std::string::npos) {
            for (const json::Member &m : t.extras)
                if (m.key == name) fail("duplicate_attachment: ", name);
        } else {
            fail("orphan_attachment: ", name);
        }

        std::optional<json::Value> value;
        if (form == "{}") {
            // Attachment lines may stand one level under the row, so what belongs to them starts
            // at two: for a table at depth 0, four spaces.
            value = json::Value(object_body(d + 2));
        } else if (form.starts_with('=')) {
            Scalar s = decode_token(form.substr(1));
            // With ~ the column counts as filled but its slot stays empty, so the member is left
            // out.
            if (s.marker != Marker::Absent) value = marker_free(std::move(s));
        } else if (form.starts_with('[')) {
            if (fi) {
                SharedDecl declared;
                // Only the column's first attachment can set the shared declaration; later ones
                // may use it, and one that brings its own field list does not replace it.
                value = bracket_value(form, d + 2, &t.shared[*fi], t.attached[*fi] ? nullptr : &declared);
                if (!t.attached[*fi]) t.shared[*fi] = declared;
            } else {
                value = bracket_value(form, d + 2);
            }
        } else if (fi && t.schema[*fi]) {
            value = inline_values(form, *t.schema[*fi], name);
        } else {
            fail("invalid attachment form: ", form);
        }

        if (fi) {
            t.attached[*fi] = true;
            t.filled[*fi] = true;
            if (value) t.slots[*fi] = std::move(*value);
        } else if (value) {
            t.extras.push_back(json::Member{std::move(name), std::move(*value)});
        }
    }

    // The record of the current row, in declaration order; `skip` leaves one field out.
    json::Object record(TableState &t, std::optional<std::size_t> skip = std::nullopt) {
        // Moves the values out of the slots, so it may run once per row, and a caller that still
        // needs a value reads it first. Constants are copied.
        json::Object rec;
        if (!t.decl.paths && t.extras.empty()) {
            // Declared names are distinct: no lookups needed.
            rec.reserve(t.decl.fields.size());
            for (std::size_t i = 0; i < t.decl.fields.size(); ++i) {
                if (skip && *skip == i) continue;
                const Field &f = t.decl.fields[i];
                if (f.constant)
                    rec.append(f.name, f.value);
                else if (t.slots[i])
                    rec.append(f.name, std::move(*t.slots[i]));
            }
            return rec;
        }
        for (std::size_t i = 0; i < t.decl.fields.size(); ++i) {
            if (skip && *skip == i) continue;
            const Field &f = t.decl.fields[i];
            if (f.constant)
                place(rec, f, f.value);
            else if (t.slots[i])
                place(rec, f, std::move(*t.slots[i]));
        }
        // Set last and under the whole name: an extra called a>b becomes one member "a>b", not a
        // nested object.
        for (json::Member &m : t.extras) rec.set(std::move(m.key), std::move(m.value));
        return rec;
    }

    json::Value table(const Decl &decl, const Clause &c, std::size_t d) {
        TableState t(decl);
        json::Array rows;
        // Bounded by the lines that remain, so a header claiming billions of rows reserves no more
        // than the text could supply.
        if (!c.deferred) rows.reserve(std::min<std::uint64_t>(c.count, lines_.size() - pos_));
        std::string_view rest;
        // Stops at the declared count even if more rows follow; a surplus row is left for the
        // enclosing body to judge.
        while ((c.deferred || rows.size() < c.count) && at_depth(d, rest) && row_text(rest)) {
            read_row(t, rest, d);
            rows.push_back(json::Value(record(t)));
        }
        if (!c.deferred && rows.size() != c.count) fail(count_mismatch(c.count, rows.size()));
        return json::Value(std::move(rows));
    }

    json::Value keyed_table(const Clause &c, std::size_t d) {
        // The first column names the members and the others form each member's object: [2:]{id,n}
        // with the rows a|1 and b|2 gives {"a":{"n":1},"b":{"n":2}}.
        if (!c.after.starts_with('{')) fail("keyed_map: missing field declaration");
        if (!c.deferred && c.count == 0)
            fail("keyed_map: zero count [0:] is invalid (an empty object uses Section 7.7)");
        std::size_t close = declaration_end(c.after);
        std::string_view tail = c.after.substr(close + 1);
        if (!tail.empty())
            fail("malformed_header_field: unexpected content after field declaration: ", trim(tail));
        Decl decl = parse_declaration(c.after.substr(1, close - 1), false);
        if (decl.fields.size() < 2) fail("keyed_map: header must declare at least two fields");
        TableState t(decl);
        json::Object out;
        std::uint64_t n = 0;
        std::string_view rest;
        const Field &key_field = decl.fields[0];
        while ((c.deferred || n < c.count) && at_depth(d, rest) && row_text(rest)) {
            read_row(t, rest, d);
            ++n;
            const json::Value *key_value = key_field.constant ? &key_field.value
                                           : t.slots[0]       ? &*t.slots[0]
                                                              : nullptr;
            if (!key_value) fail("keyed_map: row missing key column ", key_field.name);
            std::string key = display_text(*key_value);
            if (out.find(key)) fail("keyed_map: duplicate member key ", key);
            out.set(std::move(key), json::Value(record(t, 0)));
        }
        if (!c.deferred && n != c.count) fail(count_mismatch(c.count, n));
        return json::Value(std::move(out));
    }

    // ---- grouped sections

    json::Value grouped_section(const Clause &c, std::string_view inner, std::string_view clause,
                                std::size_t d) {
        // clause: "group=" and a column name
        if (!clause.starts_with("group=")) fail("invalid_group_header: malformed group clause");
        std::string_view name_text = clause.substr(6);
        std::string group;
        if (name_text.starts_with('"') && quoted_end(name_text) == name_text.size() - 1)
            group = decode_quoted(name_text);
        else if (is_bare_key(name_text))
            group = std::string(name_text);
        else
            fail("invalid_group_header: malformed group clause");

        // [3]{@id,kind,n} group=kind declares id as the key; a subheader such as kind=x [2] then
        // supplies the group column for its rows, and a row 7|1 gives {"id":7,"kind":"x","n":1}.
        Decl decl = parse_declaration(inner, true);
        std::optional<std::size_t> key_index, group_index;
        std::size_t keys = 0;
        for (std::size_t i = 0; i < decl.fields.size(); ++i) {
            if (decl.fields[i].key) {
                ++keys;
                key_index = i;
            }
            if (decl.fields[i].name == group) group_index = i;
        }
        if (keys != 1) fail("invalid_group_header: a grouped section requires exactly one @ key column");
        if (!group_index) fail("invalid_group_header: group column " + group + " is not a declared field");
        if (decl.fields[*group_index].constant)
            fail("invalid_group_header: group column " + group + " is a constant column");
        if (*group_index == *key_index)
            fail("invalid_group_header: group column " + group + " is the key column");

        // The columns that have a cell in each row: for the header above, fields 0 and 2.
        std::vector<std::size_t> row_fields;
        for (std::size_t fi : decl.cells)
            if (fi != *group_index) row_fields.push_back(fi);

        json::Array records;
        std::unordered_set<std::string> groups, keys_seen;
        std::vector<std::string_view> cells;
        std::vector<std::optional<json::Value>> slots(decl.fields.size());
        std::string_view rest;
        // The total is tested only between groups. A last group may run past it, say 2 + 2 rows
        // under [3], and the check at the end reports 4.
        while ((c.deferred || records.size() < c.count) && at_depth(d, rest) && row_text(rest)) {
            ++pos_;
            auto [value, declared] = subheader(rest, group);
            std::string shown = display_text(value);
            // Compared as JSON text, so the number 7 and the string "7" are two groups.
            if (!groups.insert(json::write(value)).second) fail("duplicate_group: ", shown);
            for (std::uint64_t r = 0; r < declared; ++r) {
                if (!at_depth(d, rest) || !row_text(rest))
                    fail("count_mismatch: group " + shown + " declared " + std::to_string(declared) +
                         " rows, found fewer");
                ++pos_;
                if (rest.starts_with('@')) {
                    std::size_t k = 1;
                    while (k < rest.size() && is_digit(rest[k])) ++k;
                    if (k > 1 && k < rest.size() && rest[k] == ' ') rest.remove_prefix(k + 1);
                }
                split_outside_quotes(rest, '|', cells);
                if (cells.size() != row_fields.size())
                    fail("row_width_mismatch: expected " + std::to_string(row_fields.size()) + " fields, got " +
                         std::to_string(cells.size()));
                for (auto &s : slots) s.reset();
                // Copied for each row, because building the record moves the slots out.
                slots[*group_index] = value;
                for (std::size_t j = 0; j < cells.size(); ++j) {
                    std::string_view cell = cells[j];
                    if (cell == "^" || (cell.size() >= 3 && cell.starts_with("^{") && cell.back() == '}'))
                        fail("invalid_group_header: grouped records must not carry attachments");
                    Scalar s = decode_token(cell);
                    if (s.marker == Marker::None) slots[row_fields[j]] = std::move(s.value);
                }
                const Field &kf = decl.fields[*key_index];
                const json::Value *key = kf.constant ? &kf.value : slots[*key_index] ? &*slots[*key_index] : nullptr;
                if (!key) fail("invalid_group_header: record missing key column ", kf.name);
                // Keys are unique over the whole section, not only inside one group.
                if (!keys_seen.insert(json::write(*key)).second) fail("duplicate_key: ", display_text(*key));
                json::Object rec;
                for (std::size_t i = 0; i < decl.fields.size(); ++i) {
                    const Field &f = decl.fields[i];
                    if (f.constant)
                        place(rec, f, f.value);
                    else if (slots[i])
                        place(rec, f, std::move(*slots[i]));
                }
                records.push_back(json::Value(std::move(rec)));
            }
        }
        if (!c.deferred && records.size() != c.count) fail(count_mismatch(c.count, records.size()));
        return json::Value(std::move(records));
    }

    // A group subheader: column "=" value " [" count "]".
    static std::pair<json::Value, std::uint64_t> subheader(std::string_view rest, const std::string &group) {
        std::size_t eq = npos;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == '"') {
                std::size_t e = quoted_end(rest.substr(i));
                if (e == npos) break;
                i += e;
            } else if (rest[i] == '=') {
                eq = i;
                break;
            }
        }
        if (eq == npos) fail("invalid_group_header: subheader missing '='");
        std::string column = decode_key(rest.substr(0, eq));
        if (column != group)
            fail("invalid_group_header: subheader column " + column + " does not match group column " + group);
        std::string_view after = rest.substr(eq + 1);
        std::size_t open = npos;
        if (after.starts_with('"')) {
            std::size_t e = quoted_end(after);
            if (e != npos && after.substr(e + 1).starts_with(" [")) open = e + 2;
        } else {
            // The last " [" is taken, so kind=a [b [2] has the value "a [b" and the count 2.
            std::size_t at = after.rfind(" [");
            if (at != npos) open = at + 1;
        }
        if (open == npos || !after.ends_with(']')) fail("invalid_group_header: subheader missing count bracket");
        std::string_view token = trim(after.substr(0, open - 1));
        if (token.empty()) fail("invalid_const_value: empty constant value (the empty string is always quoted)");
        if (token == "^") fail("invalid_const_value: attachment marker is not a scalar");
        if (token == "~") fail("invalid_const_value: absent marker ~ is not valid in a field declaration");
        json::Value value = value_token(token);
        // Drops both brackets: for "x [2]", with size 5 and `open` 2, it takes one character from
        // index 3.
        std::string_view count_text = after.substr(open + 1, after.size() - open - 2);
        std::uint64_t count = 0;
        if (!parse_count(count_text, count)) fail("invalid_count: ", count_text);
        if (count == 0) fail("invalid_count: a group names at least one record");
        return {std::move(value), count};
    }

    // ---- deferred counts

    void check_deferred_counts() const {
        // Without a summary, or without a counts= word in it, deferred counts go unchecked.
        if (!has_summary_) return;
        std::string_view counts;
        bool found = false;
        for (std::string_view t : utf8::split_white_space(summary_)) {
            if (t.starts_with("counts=")) {
                counts = t.substr(7);
                found = true;
                break;
            }
        }
        if (!found) return;
        std::vector<std::string_view> entries;
        // An empty "counts=" must mean no entries, while splitting an empty text would give one
        // empty part.
        if (!counts.empty()) split_outside_quotes(counts, ',', entries);
        std::vector<std::size_t> sections;
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            std::string_view text = lines_[i].substr(std::min(lines_[i].find_first_not_of(' '), lines_[i].size()));
            // Found by their text alone, in document order and at any depth; entry s belongs to
            // section s. Bracket clauses of members and attachments are not looked at.
            if (text.starts_with("## ") &&
                (text.find("[?]") != npos || text.find("[?:]") != npos))
                sections.push_back(i);
        }
        if (entries.size() != sections.size())
            fail("count_mismatch: summary has " + std::to_string(entries.size()) + " count entries but " +
                 std::to_string(sections.size()) + " deferred sections");
        std::vector<std::uint64_t> declared;
        for (std::string_view e : entries) {
            std::uint64_t v = 0;
            bool ok = !e.empty();
            for (char ch : e) {
                if (!is_digit(ch) || v > (UINT64_MAX - static_cast<std::uint64_t>(ch - '0')) / 10) {
                    ok = false;
                    break;
                }
                v = v * 10 + static_cast<std::uint64_t>(ch - '0');
            }
            if (!ok) fail("count_mismatch: invalid count value '" + std::string(e) + "'");
            declared.push_back(v);
        }
        for (std::size_t s = 0; s < sections.size(); ++s) {
            // Counts lines up to the next section header, at any depth and without dotted
            // attachment lines. It goes by lines, not by decoded values, so whatever else stands
            // under the header adds to it.
            std::uint64_t actual = 0;
            for (std::size_t i = sections[s] + 1; i < lines_.size(); ++i) {
                std::string_view line = lines_[i];
                std::string_view text = line.substr(std::min(line.find_first_not_of(' '), line.size()));
                if (text.starts_with("## ")) break;
                if (!text.starts_with('.')) ++actual;
            }
            if (actual != declared[s])
                fail("count_mismatch: section " + std::to_string(s) + " declared " + std::to_string(declared[s]) +
                     " in summary, actual " + std::to_string(actual));
        }
    }
};

} // namespace

std::expected<json::Value, std::string> decode(std::string_view text) {
    try {
        // `fail` throws and this is the one place that catches it, so the parsers above need not
        // pass errors along. Other exceptions, such as running out of memory, go on to the caller.
        return Decoder().run(text);
    } catch (Failure &f) {
        return std::unexpected(std::move(f.message));
    }
}

} // namespace gcf
