/*
 * Turns a JSON value into GCF text, using one encoder object whose methods append to a shared
 * output string. The shape of the root picks the first form, and the methods then call one another
 * for nested data: object members become lines or headings, while arrays of objects and objects of
 * objects become tables where they have usable columns. A table first sorts out its columns, then
 * writes its header, then its rows, and values that don't fit a cell follow their row as
 * attachments. The nesting depth travels down as an argument. A number that can't be written
 * raises a failure, which the public function turns into an error result.
 */
#include "core/gcf.h"

#include "core/gcf_syntax.h"
#include "core/lexer.h"
#include "core/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <unordered_set>
#include <vector>

namespace gcf {

namespace {

using namespace syntax;

bool is_scalar(const json::Value &v) { return !v.is_array() && !v.is_object(); }

// The characters that force quotes beyond ASCII: U+0080..U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF.
bool forcing_non_ascii(std::string_view s, std::size_t i) {
    // Reads past the end give 0, so a sequence cut short at the end of the string is tested
    // without leaving the view. The caller tries continuation bytes too, but those lie in
    // 0x80..0xBF and match none of the lead bytes below.
    auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    unsigned c0 = b(0);
    if (c0 == 0xC2) return b(1) >= 0x80 && b(1) <= 0xA0;
    if (c0 == 0xE1) return b(1) == 0x9A && b(2) == 0x80;
    if (c0 == 0xE2) {
        if (b(1) == 0x80) return b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF;
        return b(1) == 0x81 && b(2) == 0x9F;
    }
    if (c0 == 0xE3) return b(1) == 0x80 && b(2) == 0x80;
    if (c0 == 0xEF) return b(1) == 0xBB && b(2) == 0xBF;
    return false;
}

// Decides whether a string value would be misread if written bare. An empty string needs quotes
// because nothing would mark it.
bool needs_quotes(std::string_view s) {
    const std::size_t n = s.size();
    if (n == 0) return true;
    // These texts have their own meaning in a cell: "-" is null, "^" points to an attachment, "~"
    // is a missing member, and the last two are booleans.
    if (s == "-" || s == "^" || s == "~" || s == "true" || s == "false") return true;
    // Would look like the field list that write_row puts in the first row of an inline column.
    if (s.starts_with("^{") && s.ends_with('}')) return true;
    char c0 = s[0];
    if ((c0 == '-' || is_digit(c0)) && lexer::is_number(s)) return true;
    // Number-like text.
    if (c0 == '+' || c0 == '-') {
        // Catches a sign followed by a digit, with or without a point between, so "+1", "-.5" and
        // "-1x" are quoted while "-x" stays bare.
        std::size_t k = 1;
        if (k < n && s[k] == '.') ++k;
        if (k < n && is_digit(s[k])) return true;
    }
    // Covers ".5" and leading zeros such as "007", which must stay strings.
    if ((c0 == '.' || c0 == '0') && n > 1 && is_digit(s[1])) return true;
    if (c0 == ' ' || s.back() == ' ') return true;
    // A line can begin with a bare string, and these characters open headings, attachments and
    // numbered rows.
    if (c0 == '#' || c0 == '.' || c0 == '@') return true;
    bool open = false; // a '[' since the last ']'
    for (std::size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == '"' || c == ',' || c == '\\' || c == '|') return true;
        if (c >= 0x80) {
            if (forcing_non_ascii(s, i)) return true;
            continue;
        }
        if (c == '[') {
            open = true;
        } else if (c == ']') {
            if (open) {
                // A bracket pair followed by a colon resembles the "[3]: " of a scalar list, even
                // with white space before the colon. So "a[2] : b" is quoted, while "a]: b" is
                // not, as no bracket was open.
                std::size_t k = i + 1;
                while (std::size_t w = utf8::white_space_at(s, k)) k += w;
                if (k < n && s[k] == ':') return true;
            }
            open = false;
        }
    }
    return false;
}

void append_float(std::string &out, double d) {
    if (!std::isfinite(d)) fail(float_out_of_range(std::isnan(d) ? "nan" : d < 0 ? "-inf" : "inf"));
    // True for -0.0 as well, so both zeros are written as "0".
    if (d == 0) {
        out.push_back('0');
        return;
    }
    char buf[64];
    double a = std::fabs(d);
    // Fixed notation from one millionth up to, but not including, 2^53. With no precision given,
    // to_chars writes the shortest digits that read back to the same double, so 2.0 becomes "2".
    if (a >= 0.000001 && a < 9007199254740992.0) {
        auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        out.append(buf, r.ptr);
        return;
    }
    // to_chars pads the exponent to two digits, and the steps below strip that padding: 1.5e-07
    // comes out as "1.5e-7", and 1e+20 is unchanged.
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::size_t e = sci.find('e');
    out.append(sci.substr(0, e + 2)); // mantissa, "e" and the sign
    std::string_view digits = sci.substr(e + 2);
    while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    out.append(digits);
}

void append_integer(std::string &out, std::uint64_t n) {
    // The largest 64-bit value has 20 digits, so the buffer can't be too small.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

// Holds the text written so far. The methods append in output order, so anything that affects the
// start of a line must be known before that line is begun. The depth argument d counts indentation
// steps of two spaces.
class Encoder {
public:
    std::string out;

    // Writes the profile line, then the root. Array and keyed roots get a heading without a name,
    // a scalar gets "=", and other objects put their members at depth 0, so an empty object yields
    // the profile line alone.
    void document(const json::Value &v) {
        out = "GCF profile=generic\n";
        if (v.is_array()) {
            out.append("## ");
            array_form(v.as_array(), 0, true);
        } else if (v.is_object()) {
            const json::Object &o = v.as_object();
            if (keyed_allowed(o)) {
                out.append("## ");
                keyed_form(o, 0);
            } else {
                body(o, 0);
            }
        } else {
            out.push_back('=');
            token(v);
            out.push_back('\n');
        }
    }

private:
    void indent(std::size_t d) { out.append(2 * d, ' '); }

    void string_token(std::string_view s) {
        if (needs_quotes(s))
            json::write_string_to(out, s);
        else
            out.append(s);
    }

    // Member names follow the bare key rule, not needs_quotes, so a text may be bare as a value
    // and quoted as a name.
    void name(std::string_view k) {
        if (is_bare_key(k))
            out.append(k);
        else
            json::write_string_to(out, k);
    }

    // Writes one scalar. Arrays and objects would add nothing, so callers test is_scalar or
    // otherwise know the kind beforehand.
    void token(const json::Value &v) {
        switch (v.kind()) {
        case json::Kind::Null: out.push_back('-'); break;
        case json::Kind::Bool: out.append(v.as_bool() ? "true" : "false"); break;
        case json::Kind::UInt: {
            std::uint64_t n = v.as_uint();
            // Unsigned values are limited to the signed 64-bit range: 9223372036854775807 is
            // written, one more fails.
            if (n > static_cast<std::uint64_t>(INT64_MAX)) fail(integer_out_of_range(std::to_string(n)));
            append_integer(out, n);
            break;
        }
        case json::Kind::Int: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
            out.append(buf, r.ptr);
            break;
        }
        case json::Kind::Float: append_float(out, v.as_float()); break;
        case json::Kind::String: string_token(v.as_string()); break;
        default: break;
        }
    }

    // The text of a constant column: strings with '}' are quoted too.
    std::string constant_text(const json::Value &v) {
        // Lends the output string to token: after the first swap out is empty and collects just
        // this value, and the second swap restores the document text and leaves the value's text
        // in saved. The extra quoting matters because constants sit inside the header's braces,
        // where a bare '}' could be taken for the end.
        std::string saved;
        saved.swap(out);
        if (const auto s = v.if_string(); s && s->find('}') != std::string::npos)
            json::write_string_to(out, *s);
        else
            token(v);
        saved.swap(out);
        return saved;
    }

    // Keys with '>' don't become table columns, so a table needs at least one key without it. An
    // empty object has none.
    static bool has_plain_key(const json::Object &o) {
        for (const json::Member &m : o)
            if (m.key.find('>') == std::string::npos) return true;
        return false;
    }

    // Precondition of keyed_form: two or more members, each one an object, and a plain key in at
    // least one of them. {"a":{"x":1},"b":{}} qualifies, and row b then shows "~" under x.
    static bool keyed_allowed(const json::Object &o) {
        if (o.size() < 2) return false;
        bool plain = false;
        for (const json::Member &m : o) {
            const json::Object *inner = m.value.if_object();
            if (!inner) return false;
            plain = plain || has_plain_key(*inner);
        }
        return plain;
    }

    // Writes, for example, "[3]: 1,2,3" and ends the line. The elements must be scalars; strings
    // holding a comma get quoted, so the separator stays unambiguous.
    void scalar_list(const json::Array &a) {
        out.push_back('[');
        append_integer(out, a.size());
        out.append("]: ");
        bool first = true;
        for (const json::Value &v : a) {
            if (!first) out.push_back(',');
            first = false;
            token(v);
        }
        out.push_back('\n');
    }

    // Writes one entry per member at depth d: "name=value" for scalars, "name[n]: ..." for scalar
    // arrays, and a "## name" heading for the rest.
    void body(const json::Object &o, std::size_t d) {
        for (const json::Member &m : o) {
            indent(d);
            const json::Value &v = m.value;
            if (v.is_object()) {
                out.append("## ");
                name(m.key);
                if (keyed_allowed(v.as_object())) {
                    out.push_back(' ');
                    // Keyed rows stay at the heading's depth, whereas the members of an ordinary
                    // object go one step deeper.
                    keyed_form(v.as_object(), d);
                } else {
                    out.push_back('\n');
                    body(v.as_object(), d + 1);
                }
            } else if (v.is_array()) {
                const json::Array &a = v.as_array();
                // all_of is true for an empty array, hence the separate test; an empty array goes
                // to array_form and becomes "## name [0]".
                if (!a.empty() && std::all_of(a.begin(), a.end(), is_scalar)) {
                    name(m.key);
                    scalar_list(a);
                } else {
                    out.append("## ");
                    name(m.key);
                    out.push_back(' ');
                    array_form(a, d, true);
                }
            } else {
                name(m.key);
                out.push_back('=');
                token(v);
                out.push_back('\n');
            }
        }
    }

    // From the '[' on; rows or items at depth d.
    void array_form(const json::Array &a, std::size_t d, bool constants) {
        // Tries the forms in order: empty, scalar list, table, then numbered items. The empty test
        // has to come first, because all_of would accept an empty array as a scalar list.
        if (a.empty()) {
            out.append("[0]\n");
            return;
        }
        if (std::all_of(a.begin(), a.end(), is_scalar)) {
            scalar_list(a);
            return;
        }
        bool objects = true, plain = false;
        for (const json::Value &v : a) {
            const json::Object *o = v.if_object();
            if (!o) {
                objects = false;
                break;
            }
            plain = plain || has_plain_key(*o);
        }
        // A mixed array, or one whose objects have no plain key, such as [{},{}], can't form a
        // table and falls through to the numbered items.
        if (objects && plain) {
            std::vector<Row> rows;
            rows.reserve(a.size());
            for (const json::Value &v : a) rows.push_back(Row{nullptr, &v.as_object()});
            table(rows, d, constants, false);
            return;
        }
        out.push_back('[');
        append_integer(out, a.size());
        out.append("]\n");
        // Items are numbered from 0, and nested content goes one step deeper than the "@" line.
        for (std::size_t i = 0; i < a.size(); ++i) {
            indent(d);
            out.push_back('@');
            append_integer(out, i);
            out.push_back(' ');
            const json::Value &v = a[i];
            if (v.is_object()) {
                if (keyed_allowed(v.as_object())) {
                    keyed_form(v.as_object(), d + 1);
                } else {
                    out.append("{}\n");
                    body(v.as_object(), d + 1);
                }
            } else if (v.is_array()) {
                // Nested arrays pass false, so their tables repeat equal values in the rows
                // instead of moving them to the header.
                array_form(v.as_array(), d + 1, false);
            } else {
                out.push_back('=');
                token(v);
                out.push_back('\n');
            }
        }
    }

    // Call only after keyed_allowed has accepted the object, since each member value is taken as
    // an object here.
    void keyed_form(const json::Object &o, std::size_t d) {
        std::vector<Row> rows;
        rows.reserve(o.size());
        for (const json::Member &m : o) rows.push_back(Row{&m.key, &m.value.as_object()});
        table(rows, d, false, true);
    }

    // ---- tables

    struct Row {
        // Null for rows that come from an array. Both pointers borrow from the value being
        // encoded.
        const json::Key *key; // member name of a keyed table
        const json::Object *obj;
    };

    // Plain cells hold the value or "^" for an attachment. Constant moves a scalar to the header
    // and drops it from the rows. Inline puts the values of a small object on an unnamed line
    // below the row. Shared lets later rows omit the column names of a nested table that the first
    // row has spelled out.
    enum class ColumnKind { Plain, Constant, Inline, Shared };

    // The name and keys are views into the source objects' keys; the constant is owned because its
    // text is made during encoding.
    struct Column {
        std::string_view name;
        ColumnKind kind = ColumnKind::Plain;
        std::string constant;
        std::vector<std::string_view> keys; // inline field list or shared table columns
    };

    // The value of column `c` (index `j`) in a row; members often sit at the
    // same position as their column.
    static const json::Value *cell_value(const json::Object &o, std::string_view name, std::size_t j) {
        // Tries position j first and searches by name if the key there differs, as happens when
        // members are missing, reordered or preceded by a '>' key. Returns null for an absent
        // member.
        const auto &members = o.members();
        if (j < members.size() && members[j].key == name) return &members[j].value;
        return o.find(name);
    }

    static bool only_scalar_members(const json::Object &o) {
        for (const json::Member &m : o)
            if (!is_scalar(m.value)) return false;
        return true;
    }

    // Order counts: {a,b} and {b,a} differ. Inline values are written by position, so their
    // meaning depends on this.
    static bool same_keys(const json::Object &a, const json::Object &b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a.members()[i].key != b.members()[i].key) return false;
        return true;
    }

    // Union of the keys of an array of objects, in first-seen order.
    static std::vector<std::string_view> key_union(const json::Array &a) {
        std::vector<std::string_view> keys;
        std::unordered_set<std::string_view> seen;
        for (const json::Value &v : a)
            for (const json::Member &m : v.as_object())
                if (seen.insert(m.key).second) keys.push_back(m.key);
        return keys;
    }

    // The first row must hold an object of at least three members, because its cell carries the
    // field list for the whole column. The other objects must repeat those keys in the same order
    // and hold scalars.
    static bool inline_column(const std::vector<Row> &rows, std::string_view name, std::size_t j) {
        const json::Value *first = cell_value(*rows[0].obj, name, j);
        if (!first || !first->is_object() || first->as_object().size() < 3) return false;
        const json::Object &schema = first->as_object();
        for (const Row &r : rows) {
            const json::Value *v = cell_value(*r.obj, name, j);
            // Absent and null cells are allowed, since they show as "~" or "-" and write no value
            // line.
            if (!v || v->is_null()) continue;
            if (!v->is_object() || !only_scalar_members(v->as_object()) || !same_keys(v->as_object(), schema))
                return false;
        }
        return true;
    }

    // Accepts a column of non-empty arrays of flat objects whose key unions agree, order included.
    // The result goes to columns, which may stay filled when a later row causes a false return;
    // the column is then Plain, and its keys aren't read.
    static bool shared_column(const std::vector<Row> &rows, std::string_view name, std::size_t j,
                              std::vector<std::string_view> &columns) {
        const json::Value *first = cell_value(*rows[0].obj, name, j);
        if (!first || !first->is_array()) return false;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const json::Value *v = cell_value(*rows[i].obj, name, j);
            if (!v || v->is_null()) continue;
            if (!v->is_array() || v->as_array().empty()) return false;
            for (const json::Value &e : v->as_array()) {
                if (!e.is_object() || !only_scalar_members(e.as_object())) return false;
                // Such a key would become an attachment in the first row's nested table, so the
                // column list there would no longer match the cells of later rows.
                for (const json::Member &m : e.as_object())
                    if (m.key.find('>') != std::string::npos) return false;
            }
            auto keys = key_union(v->as_array());
            // Row 0 has passed the array test above and can't be skipped as null, so columns is
            // set before a later row is compared with it.
            if (i == 0) {
                if (keys.empty()) return false;
                columns = std::move(keys);
            } else if (keys != columns) {
                return false;
            }
        }
        return true;
    }

    // Works in a fixed order: collect columns, choose a free name for the key column, find
    // constants, classify the remaining columns, write the header, write the rows. The rows must
    // not be empty, as classification reads rows[0].
    void table(const std::vector<Row> &rows, std::size_t d, bool constants, bool keyed) {
        // Columns: union of the keys without '>', then the '>' keys for attachments.
        std::vector<Column> columns;
        std::vector<std::string_view> paths;
        {
            std::unordered_set<std::string_view> seen;
            const json::Object *previous = nullptr;
            for (const Row &r : rows) {
                // Rows with the same keys as the previous one add nothing.
                if (previous && same_keys(*previous, *r.obj)) continue;
                previous = r.obj;
                for (const json::Member &m : *r.obj) {
                    if (!seen.insert(m.key).second) continue;
                    if (m.key.find('>') != std::string::npos)
                        paths.push_back(m.key);
                    else
                        columns.push_back(Column{m.key, ColumnKind::Plain, {}, {}});
                }
            }
        }
        std::string key_name = "key";
        if (keyed) {
            for (;;) {
                bool taken = false;
                for (const Column &c : columns) taken = taken || c.name == key_name;
                if (!taken) break;
                // Adds underscores until the name is free: with columns "key" and "_key" the key
                // column becomes "__key".
                key_name.insert(key_name.begin(), '_');
            }
        }
        if (constants && rows.size() >= 2) {
            std::size_t constant_count = 0;
            for (std::size_t j = 0; j < columns.size(); ++j) {
                Column &c = columns[j];
                std::optional<std::string> text;
                bool constant = true;
                for (const Row &r : rows) {
                    const json::Value *v = cell_value(*r.obj, c.name, j);
                    // A column missing from even one row can't be constant, because the header
                    // would hide the gap.
                    if (!v || !is_scalar(*v)) {
                        constant = false;
                        break;
                    }
                    // Compares written text, not JSON kinds, so integer 2 and float 2.0 count as
                    // equal, while the string "2" is quoted and differs.
                    std::string t = constant_text(*v);
                    if (!text) {
                        text = std::move(t);
                    } else if (*text != t) {
                        constant = false;
                        break;
                    }
                }
                if (constant) {
                    c.kind = ColumnKind::Constant;
                    c.constant = std::move(*text);
                    ++constant_count;
                }
            }
            // Keeps one column in the rows so that they aren't blank: [{"a":1},{"a":1}] gives
            // "[2]{a}" and two rows of "1".
            if (constant_count == columns.size() && !columns.empty()) columns.back().kind = ColumnKind::Plain;
        }
        // Runs after the constant search so that constant columns, which hold scalars, are left
        // alone.
        for (std::size_t j = 0; j < columns.size(); ++j) {
            Column &c = columns[j];
            if (c.kind != ColumnKind::Plain) continue;
            if (inline_column(rows, c.name, j)) {
                c.kind = ColumnKind::Inline;
                for (const json::Member &m : cell_value(*rows[0].obj, c.name, j)->as_object())
                    c.keys.push_back(m.key);
            } else if (shared_column(rows, c.name, j, c.keys)) {
                c.kind = ColumnKind::Shared;
            }
        }

        // The colon marks a keyed table: "[2:]{key,x}" against "[2]{kind=a,id}", where kind is a
        // constant.
        out.push_back('[');
        append_integer(out, rows.size());
        out.append(keyed ? ":]{" : "]{");
        bool first = true;
        if (keyed) {
            name(key_name);
            first = false;
        }
        for (const Column &c : columns) {
            if (!first) out.push_back(',');
            first = false;
            name(c.name);
            if (c.kind == ColumnKind::Constant) {
                out.push_back('=');
                out.append(c.constant);
            }
        }
        out.append("}\n");

        for (std::size_t i = 0; i < rows.size(); ++i) write_row(rows[i], i, d, columns, paths);
    }

    // Writes the line of cells, then the attachments it refers to. With an inline column p, the
    // first row may read "@0 1|^{x,y,z}" followed by "1|2|3", and the next "@1 2|^" followed by
    // "4|5|6".
    void write_row(const Row &r, std::size_t index, std::size_t d, const std::vector<Column> &columns,
                   const std::vector<std::string_view> &paths) {
        const json::Object &o = *r.obj;
        // Looks ahead, because the "@index " prefix comes before the cells and is written just for
        // rows with attachments. A '>' key counts even when its value is scalar.
        bool attachments = false;
        for (std::size_t j = 0; j < columns.size() && !attachments; ++j) {
            if (columns[j].kind == ColumnKind::Constant) continue;
            const json::Value *v = cell_value(o, columns[j].name, j);
            attachments = v && !is_scalar(*v);
        }
        for (std::size_t k = 0; k < paths.size() && !attachments; ++k) attachments = o.contains(paths[k]);

        indent(d);
        if (attachments) {
            out.push_back('@');
            append_integer(out, index);
            out.push_back(' ');
        }
        bool first = true;
        if (r.key) {
            string_token(*r.key);
            first = false;
        }
        for (std::size_t j = 0; j < columns.size(); ++j) {
            const Column &c = columns[j];
            if (c.kind == ColumnKind::Constant) continue;
            if (!first) out.push_back('|');
            first = false;
            const json::Value *v = cell_value(o, c.name, j);
            if (!v) {
                out.push_back('~');
            } else if (is_scalar(*v)) {
                // inline_column guarantees an object in row 0, so the field list appears there
                // before later rows rely on it.
                token(*v);
            } else if (c.kind == ColumnKind::Inline && index == 0) {
                out.append("^{");
                for (std::size_t k = 0; k < c.keys.size(); ++k) {
                    if (k) out.push_back(',');
                    name(c.keys[k]);
                }
                out.push_back('}');
            } else {
                out.push_back('^');
            }
        }
        out.push_back('\n');
        if (!attachments) return;

        // Follows the same column order as the cells, which is what ties an unnamed inline line to
        // its "^".
        for (std::size_t j = 0; j < columns.size(); ++j) {
            const Column &c = columns[j];
            if (c.kind == ColumnKind::Constant) continue;
            const json::Value *v = cell_value(o, c.name, j);
            if (!v || is_scalar(*v)) continue;
            indent(d);
            if (c.kind == ColumnKind::Inline) {
                bool firstValue = true;
                for (const json::Member &m : v->as_object()) {
                    if (!firstValue) out.push_back('|');
                    firstValue = false;
                    token(m.value);
                }
                out.push_back('\n');
                continue;
            }
            out.push_back('.');
            name(c.name);
            out.push_back(' ');
            // The first row goes through attachment_value and so writes the nested table with its
            // column names; shared_column has ensured that later rows have the same ones.
            if (c.kind == ColumnKind::Shared && index > 0)
                shared_rows(v->as_array(), c.keys, d + 2);
            else
                attachment_value(*v, d + 2);
        }
        // The '>' keys have no cell, so their named lines come last, in first-seen order.
        for (std::string_view p : paths) {
            const json::Value *v = o.find(p);
            if (!v) continue;
            indent(d);
            out.push_back('.');
            name(p);
            out.push_back(' ');
            attachment_value(*v, d + 2);
        }
    }

    // Writes the value after an attachment's name. Unlike a member in body, an ordinary object
    // gets a "{}" marker and its members at depth d itself, the caller having added the
    // indentation already.
    void attachment_value(const json::Value &v, std::size_t d) {
        if (v.is_object()) {
            if (keyed_allowed(v.as_object())) {
                keyed_form(v.as_object(), d);
            } else {
                out.append("{}\n");
                body(v.as_object(), d);
            }
        } else if (v.is_array()) {
            array_form(v.as_array(), d, false);
        } else {
            out.push_back('=');
            token(v);
            out.push_back('\n');
        }
    }

    // Writes the count and the cells but no column names. Elements may lack a member, shown as
    // "~"; shared_column has checked that the values are scalars, as token needs.
    void shared_rows(const json::Array &a, const std::vector<std::string_view> &columns, std::size_t d) {
        out.push_back('[');
        append_integer(out, a.size());
        out.append("]\n");
        for (const json::Value &e : a) {
            indent(d);
            for (std::size_t j = 0; j < columns.size(); ++j) {
                if (j) out.push_back('|');
                const json::Value *v = cell_value(e.as_object(), columns[j], j);
                if (v)
                    token(*v);
                else
                    out.push_back('~');
            }
            out.push_back('\n');
        }
    }
};

} // namespace

// Returns the text, or the failure's message as the error. Partly written output is dropped with
// the encoder, and exceptions of other types pass through to the caller.
std::expected<std::string, std::string> encode(const json::Value &value) {
    try {
        Encoder e;
        e.document(value);
        return std::move(e.out);
    } catch (Failure &f) {
        return std::unexpected(std::move(f.message));
    }
}

} // namespace gcf
