// The compact writer of whole values (declared in core/json.h): strings,
// numbers and the tree walk. The walk writes through a cursor into the output
// string's own buffer instead of appending token by token.
#include "core/json.h"

#include "core/json_text_sink.h"
#include "core/lexer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace json {

using text::BlockSink;
using text::StringSink;

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The shortest decimal digits of a finite, non-zero |d| and the power kk with
// 10^(kk-1) <= |d| < 10^kk; returns the digit count.
int shortest_digits(double d, char (&digits)[24], int &kk) {
    // Values with few decimals (durations, gains, scores) skip the general
    // search: when |d| * 10^k rounds to an integer n below 2^52 and n / 10^k
    // gives |d| back, the digits of n are the shortest that round-trip. Any
    // other decimal with no more digits lies at least 10^-k from n / 10^k,
    // more than the spacing of doubles there (below 10^-k since n < 2^52), so
    // it reads back as another value.
    constexpr double kPowers[] = {1, 10, 100, 1000};
    const double magnitude = std::fabs(d);
    for (int k = 0; k < 4; ++k) {
        const double scaled = magnitude * kPowers[k];
        if (!(scaled < 4503599627370496.0)) break; // 2^52
        if (scaled != std::floor(scaled) || scaled / kPowers[k] != magnitude) continue;
        auto n = static_cast<std::uint64_t>(scaled);
        if (n == 0) break;
        auto r = std::to_chars(digits, digits + sizeof digits, n);
        int length = static_cast<int>(r.ptr - digits);
        kk = length - k;
        while (length > 1 && digits[length - 1] == '0') --length;
        return length;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    const char *p = buf;
    int length = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits[length++] = *p;
    int exp10 = 0;
    std::from_chars(p + (p[1] == '+' ? 2 : 1), res.ptr, exp10);
    kk = exp10 + 1;
    return length;
}

} // namespace

// Short text is tested and copied straight from the key or value that holds it.
struct detail::Write {
    static_assert(offsetof(Value::InlineText, bytes) == 2 && sizeof(Value) == 16);
    template <typename Sink>
    static void key(Sink &s, const Key &key) {
        if (key.is_block() || !text::put_short_string<0>(s, key.raw_, key.size())) text::put_string(s, key.view());
    }
    template <typename Sink>
    static void string(Sink &s, const Value &value) {
        if (!(value.head_.tag & kInlineText) ||
            !text::put_short_string<2>(s, reinterpret_cast<const unsigned char *>(&value), value.inline_.size))
            text::put_string(s, value.text());
    }
};

namespace {

template <typename Sink>
void put_value(Sink &s, const Value &value);

template <typename Sink>
void put_object(Sink &s, const Object &object) {
    s.room(2);
    s.put('{');
    bool first = true;
    for (const Member &m : object) {
        if (!first) {
            s.room(1);
            s.put(',');
        }
        first = false;
        detail::Write::key(s, m.key);
        s.room(1);
        s.put(':');
        put_value(s, m.value);
    }
    s.room(1);
    s.put('}');
}

template <typename Sink>
void put_value(Sink &s, const Value &value) {
    switch (value.kind()) {
    case Kind::Null: put_literal(s, "null"); break;
    case Kind::Bool: put_literal(s, value.as_bool() ? "true" : "false"); break;
    case Kind::UInt: put_integer(s, value.as_uint()); break;
    case Kind::Int: put_integer(s, value.as_int()); break;
    case Kind::Float:
        s.room(text::kMaxDoubleChars);
        s.cursor() = text::format_double(s.cursor(), value.as_float());
        break;
    case Kind::String: detail::Write::string(s, value); break;
    case Kind::Sequence: {
        s.room(1);
        s.put('[');
        bool first = true;
        for (const Value &v : value.as_array()) {
            if (!first) {
                s.room(1);
                s.put(',');
            }
            first = false;
            put_value(s, v);
        }
        s.room(1);
        s.put(']');
        break;
    }
    case Kind::Map: put_object(s, value.as_object()); break;
    }
}

} // namespace

namespace text {

std::string_view escape_of(unsigned char c, char (&buf)[6]) {
    switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default:
        std::memcpy(buf, "\\u00", 4);
        buf[4] = kHex[c >> 4];
        buf[5] = kHex[c & 0xF];
        return {buf, 6};
    }
}

char *format_double(char *to, double d) {
    auto put = [&to](std::string_view text) {
        std::memcpy(to, text.data(), text.size());
        to += text.size();
    };
    if (!std::isfinite(d)) {
        put("null");
        return to;
    }
    if (d == 0) {
        put(std::signbit(d) ? "-0.0" : "0.0");
        return to;
    }
    // Shortest digits and decimal exponent, then the familiar layout: plain
    // decimals for moderate magnitudes, "1.5e-7" / "1e100" beyond them.
    char digits[24];
    int kk = 0; // 10^(kk-1) <= |d| < 10^kk
    const int length = shortest_digits(d, digits, kk);
    const int k = kk - length; // |d| = digits * 10^k
    auto put_digits = [&](const char *from, int n) { put(std::string_view(from, static_cast<std::size_t>(n))); };
    auto put_zeros = [&to](int n) {
        std::memset(to, '0', static_cast<std::size_t>(n));
        to += n;
    };
    if (d < 0) *to++ = '-';
    if (0 <= k && kk <= 16) {
        put_digits(digits, length);
        put_zeros(k);
        put(".0");
    } else if (0 < kk && kk <= 16) {
        put_digits(digits, kk);
        *to++ = '.';
        put_digits(digits + kk, length - kk);
    } else if (-5 < kk && kk <= 0) {
        put("0.");
        put_zeros(-kk);
        put_digits(digits, length);
    } else {
        *to++ = digits[0];
        if (length > 1) {
            *to++ = '.';
            put_digits(digits + 1, length - 1);
        }
        *to++ = 'e';
        to = std::to_chars(to, to + 8, kk - 1).ptr;
    }
    return to;
}

void put_value(StringSink &s, const Value &value) { json::put_value(s, value); }

} // namespace text

// Short pieces appended to the caller's text: plain appends cost less here
// than growing the string ahead of a cursor for each piece.
void write_string_to(std::string &out, std::string_view text) {
    out.push_back('"');
    const char *p = text.data();
    const char *end = p + text.size();
    while (p < end) {
        const char *run = p;
        p = lexer::plain_run_end<false>(p, end);
        out.append(run, static_cast<std::size_t>(p - run));
        if (p == end) break;
        char buf[6];
        out.append(text::escape_of(static_cast<unsigned char>(*p++), buf));
    }
    out.push_back('"');
}

void write_double_to(std::string &out, double d) {
    char buf[text::kMaxDoubleChars];
    out.append(buf, text::format_double(buf, d));
}

void write_to(std::string &out, const Value &value) {
    StringSink s(out);
    put_value(s, value);
}

std::string write(const Value &value) {
    BlockSink s;
    put_value(s, value);
    std::string out;
    s.finish(out);
    return out;
}

std::string write(const Object &value) {
    BlockSink s;
    put_object(s, value);
    std::string out;
    s.finish(out);
    return out;
}

} // namespace json
