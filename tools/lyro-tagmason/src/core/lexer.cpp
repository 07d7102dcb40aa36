#include "core/lexer.h"

#include "core/utf8.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace lexer {

namespace {

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence at `i`, or 0.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) -> unsigned {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0x100u;
    };
    unsigned c = b(0);
    auto cont = [](unsigned x) { return (x & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(b(1)) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        unsigned c1 = b(1);
        bool ok = (c == 0xE0) ? (c1 >= 0xA0 && c1 <= 0xBF)
                  : (c == 0xED) ? (c1 >= 0x80 && c1 <= 0x9F)
                                : cont(c1);
        return ok && cont(b(2)) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        unsigned c1 = b(1);
        bool ok = (c == 0xF0) ? (c1 >= 0x90 && c1 <= 0xBF)
                  : (c == 0xF4) ? (c1 >= 0x80 && c1 <= 0x8F)
                                : cont(c1);
        return ok && cont(b(2)) && cont(b(3)) ? 4 : 0;
    }
    return 0;
}

// The four hex digits at `i` as a UTF-16 unit; advances `i` past them.
std::optional<std::uint32_t> hex4(std::string_view s, std::size_t &i) {
    if (s.size() - i < 4) {
        i = s.size();
        return std::nullopt;
    }
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k, ++i) {
        int h = hex_value(static_cast<unsigned char>(s[i]));
        if (h < 0) return std::nullopt;
        n = (n << 4) | static_cast<std::uint32_t>(h);
    }
    return n;
}

bool digit_at(std::string_view s, std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; }

} // namespace

std::size_t plain_string_end_after_high(std::string_view s, std::size_t i) {
    const char *p = s.data() + i;
    const char *end = s.data() + s.size();
    for (;;) {
        if (p == end) return kNotPlain;
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"') return static_cast<std::size_t>(p - s.data());
        if (c < 0x80) return kNotPlain; // an escape or a control byte
        const std::size_t len = utf8_sequence_length(s, static_cast<std::size_t>(p - s.data()));
        if (len == 0) return kNotPlain;
        p = plain_run_end<true>(p + len, end);
    }
}

StringScan scan_string(std::string_view s, std::size_t i, std::string &out, bool check_utf8) {
    const std::size_t n = s.size();
    // Plain bytes and whole UTF-8 sequences stay in one pending run, copied
    // out in one go when an escape, the closing quote or a fault ends it.
    std::size_t start = i;
    auto flush = [&] { out.append(s.data() + start, i - start); };
    auto fault = [&](Fault f, std::size_t at, std::size_t escape = 0) { return StringScan{f, at, escape}; };
    for (;;) {
        i = static_cast<std::size_t>(plain_run_end<true>(s.data() + i, s.data() + n) - s.data());
        if (i >= n) {
            flush();
            return fault(Fault::End, n);
        }
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            std::size_t len = 1;
            if (check_utf8) {
                len = utf8_sequence_length(s, i);
                if (len == 0) {
                    flush();
                    return fault(Fault::InvalidUtf8, i);
                }
            }
            i += len;
            continue;
        }
        flush();
        if (c == '"') return StringScan{Fault::None, i, 0};
        if (c < 0x20) return fault(Fault::ControlCharacter, i);
        const std::size_t escape = i++;
        if (i >= n) return fault(Fault::End, n);
        switch (s[i++]) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
            auto unit = hex4(s, i);
            if (!unit) return fault(Fault::BadHex, i, escape);
            if (*unit >= 0xDC00 && *unit <= 0xDFFF) return fault(Fault::LoneLowSurrogate, i - 1, escape);
            if (*unit >= 0xD800 && *unit <= 0xDBFF) {
                const std::size_t low_escape = i;
                if (i >= n || s[i] != '\\') return fault(Fault::MissingLowSurrogate, i, escape);
                if (++i >= n || s[i] != 'u') return fault(Fault::MissingLowSurrogate, i, escape);
                ++i;
                auto low = hex4(s, i);
                if (!low) return fault(Fault::BadHex, i, low_escape);
                if (*low < 0xDC00 || *low > 0xDFFF) return fault(Fault::BadLowSurrogate, i - 1, low_escape);
                *unit = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
            }
            utf8::append(out, *unit);
            break;
        }
        default: return fault(Fault::UnknownEscape, i - 1, escape);
        }
        start = i;
    }
}

NumberScan scan_number(std::string_view s, std::size_t i) {
    NumberScan r;
    auto fault = [&](std::size_t at) {
        r.fault = at >= s.size() ? Fault::End : Fault::BadNumber;
        r.at = std::min(at, s.size());
        return r;
    };
    if (i < s.size() && s[i] == '-') {
        r.negative = true;
        ++i;
    }
    if (i >= s.size()) return fault(i);
    const char first = s[i];
    if (first < '0' || first > '9') return fault(i);
    ++i;
    if (first == '0' && digit_at(s, i)) return fault(i);
    std::uint64_t mag = static_cast<std::uint64_t>(first - '0');
    while (digit_at(s, i)) {
        auto d = static_cast<std::uint64_t>(s[i] - '0');
        if (mag > (UINT64_MAX - d) / 10)
            r.overflow = true;
        else
            mag = mag * 10 + d;
        ++i;
    }
    if (i < s.size() && s[i] == '.') {
        r.fractional = true;
        ++i;
        if (!digit_at(s, i)) return fault(i);
        while (digit_at(s, i)) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        r.fractional = true;
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digit_at(s, i)) return fault(i);
        while (digit_at(s, i)) ++i;
    }
    r.magnitude = mag;
    r.at = i;
    return r;
}

bool is_number(std::string_view text) {
    NumberScan r = scan_number(text, 0);
    return r.fault == Fault::None && r.at == text.size();
}

namespace {

// Most numbers in replies and files are short decimals ("-12.25", "3.5e2").
// When the digits, read as one integer, are at most 2^53 and the decimal
// exponent is within 22, both the integer and the power of ten are exact
// doubles, so one multiplication or division rounds correctly and gives what
// the general conversion would (Clinger's fast path). Anything else, odd
// text included, is left to the general conversion.
std::optional<double> short_decimal(std::string_view lexeme) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char *p = lexeme.data();
    const char *end = p + lexeme.size();
    const bool negative = *p == '-';
    p += negative;
    std::uint64_t digits = 0;
    int count = 0, exponent = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p, ++count) digits = digits * 10 + static_cast<unsigned>(*p - '0');
    if (p != end && *p == '.') {
        for (++p; p != end && *p >= '0' && *p <= '9'; ++p, ++count, --exponent)
            digits = digits * 10 + static_cast<unsigned>(*p - '0');
    }
    if (count == 0 || count > 19) return std::nullopt; // past 19 digits they may have wrapped
    if (p != end) {
        if (*p != 'e' && *p != 'E') return std::nullopt;
        ++p;
        const bool down = p != end && *p == '-';
        if (p != end && (*p == '-' || *p == '+')) ++p;
        if (p == end) return std::nullopt;
        int e = 0;
        for (; p != end; ++p) {
            if (*p < '0' || *p > '9' || e > 1000) return std::nullopt;
            e = e * 10 + (*p - '0');
        }
        exponent += down ? -e : e;
    }
    if (digits > (std::uint64_t{1} << 53) || exponent < -22 || exponent > 22) return std::nullopt;
    double d = static_cast<double>(digits);
    d = exponent < 0 ? d / kPowers[-exponent] : d * kPowers[exponent];
    return negative ? -d : d;
}

} // namespace

std::optional<double> to_double(std::string_view lexeme) {
    if (const auto d = short_decimal(lexeme)) return d;
    double d = 0;
    auto r = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), d);
    if (r.ec == std::errc() && r.ptr == lexeme.data() + lexeme.size()) return d;
    if (r.ec != std::errc::result_out_of_range) return std::nullopt;
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    std::string copy(lexeme);
    errno = 0;
    d = strtod_l(copy.c_str(), nullptr, c_locale);
    if (std::isinf(d)) return std::nullopt; // overflow
    return d;                               // underflow rounds towards zero
}

} // namespace lexer
