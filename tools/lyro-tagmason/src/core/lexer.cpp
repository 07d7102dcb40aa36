/*
 * Scans JSON strings and numbers in a text view from a given index, and turns number text into
 * doubles. Strings have a quick check that just finds the closing quote, and a full scan that
 * decodes escapes into an output string and reports a fault with its position. A number is read
 * once into a record of sign, digits and decimal exponent; exact_decimal makes a double of it when
 * one rounding is enough, and to_double otherwise falls back on library conversions. Scans stop at
 * the end of their token, so callers check what follows.
 */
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
    // Past the end this yields 0x100, which fails every range test below, so a sequence cut short
    // counts as invalid without separate length checks.
    auto b = [&](std::size_t k) -> unsigned {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0x100u;
    };
    unsigned c = b(0);
    auto cont = [](unsigned x) { return (x & 0xC0) == 0x80; };
    // Leads C0 and C1 are left out because they could only start overlong forms. The narrower
    // second-byte ranges below refuse overlong forms after E0 and F0, surrogates after ED and
    // values above U+10FFFF after F4: ED A0 80 gives 0.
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
    // Needs i no larger than the size, or the subtraction would wrap. Too few characters move i to
    // the end; a bad digit leaves i on it, which is where scan_string reports the fault.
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

// Returns the index of the closing quote if the text up to it is valid UTF-8 without escapes or
// control bytes. Otherwise kNotPlain, with no reason given; scan_string is the one that names
// faults.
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

// Starts at the first byte after the opening quote and appends to out without clearing it. On
// success `at` is the closing quote's index; after a fault out keeps what was decoded before it.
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
            // Without check_utf8 a high byte is passed over singly and copied unexamined.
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
        // Quote, control and high bytes are dealt with, so this byte is taken as the backslash;
        // its index goes into escape faults.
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
        // The next pending run begins after the escape, so its source characters are not copied.
        start = i;
    }
}

// For "-12.50e3" magnitude is 12, significand 1250, digits 4 and exponent 3 - 2 = 1, so the value
// is -(1250 * 10^1). `at` is the first index not consumed.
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
    // All digits, the fraction's too, go into one integer; past 19 of them
    // it may have wrapped, which `digits` tells.
    const std::size_t whole_from = i;
    std::uint64_t all = 0;
    ++i;
    if (first == '0') {
        // A leading zero must stand alone: "01" faults at index 1.
        if (digit_at(s, i)) return fault(i);
    } else {
        all = static_cast<std::uint64_t>(first - '0');
        for (; digit_at(s, i); ++i) all = all * 10 + static_cast<std::uint64_t>(s[i] - '0');
    }
    const std::size_t whole_digits = i - whole_from;
    r.magnitude = all;
    if (whole_digits >= 20) { // at least 10^19: whether it passes 2^64 - 1 takes a closer look
        std::uint64_t mag = 0;
        for (std::size_t k = whole_from; k < i; ++k) {
            const auto d = static_cast<std::uint64_t>(s[k] - '0');
            // Tested before multiplying, so mag cannot wrap. With mag 1844674407370955161 a next
            // digit 5 just fits 64 bits, while 6 sets overflow and leaves magnitude 0.
            if (mag > (UINT64_MAX - d) / 10) {
                r.overflow = true;
                break;
            }
            mag = mag * 10 + d;
        }
        r.magnitude = r.overflow ? 0 : mag;
    }
    std::size_t fraction_digits = 0;
    if (i < s.size() && s[i] == '.') {
        r.fractional = true;
        ++i;
        if (!digit_at(s, i)) return fault(i);
        const std::size_t from = i;
        for (; digit_at(s, i); ++i) all = all * 10 + static_cast<std::uint64_t>(s[i] - '0');
        fraction_digits = i - from;
    }
    long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        r.fractional = true;
        ++i;
        const bool down = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digit_at(s, i)) return fault(i);
        // All digits are consumed, but the value stops growing once it reaches 100000, so a long
        // exponent cannot overflow.
        for (; digit_at(s, i); ++i)
            if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
        if (down) exponent = -exponent;
    }
    r.significand = all;
    r.digits = whole_digits + fraction_digits;
    r.exponent = static_cast<int>(exponent - static_cast<long>(std::min<std::size_t>(fraction_digits, 100000)));
    r.at = i;
    return r;
}

std::optional<double> exact_decimal(const NumberScan &r) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // Up to 2^53 the significand is exact as a double, and so are the powers up to 10^22; the
    // single multiplication or division then rounds once, correctly. More than 19 digits are
    // refused first, as significand may have wrapped.
    if (r.digits > 19 || r.significand > (std::uint64_t{1} << 53) || r.exponent < -22 || r.exponent > 22)
        return std::nullopt;
    double d = static_cast<double>(r.significand);
    d = r.exponent < 0 ? d / kPowers[-r.exponent] : d * kPowers[r.exponent];
    return r.negative ? -d : d;
}

// The whole text has to be one number: trailing characters and empty text give false.
bool is_number(std::string_view text) {
    NumberScan r = scan_number(text, 0);
    return r.fault == Fault::None && r.at == text.size();
}

std::optional<double> to_double(std::string_view lexeme) {
    if (const NumberScan r = scan_number(lexeme, 0); r.fault == Fault::None && r.at == lexeme.size())
        if (const auto d = exact_decimal(r)) return d;
    double d = 0;
    // Reached when one rounding is not enough. A lexeme that scan_number refuses comes here too,
    // so this function is no syntax check; is_number is.
    auto r = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), d);
    if (r.ec == std::errc() && r.ptr == lexeme.data() + lexeme.size()) return d;
    if (r.ec != std::errc::result_out_of_range) return std::nullopt;
    // from_chars reports overflow and underflow alike, so strtod_l tells them apart: "1e400" gives
    // no value, "1e-400" gives 0. The C locale fixes the decimal point as a dot whatever the
    // program has set.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    std::string copy(lexeme);
    errno = 0;
    d = strtod_l(copy.c_str(), nullptr, c_locale);
    if (std::isinf(d)) return std::nullopt; // overflow
    return d;                               // underflow rounds towards zero
}

} // namespace lexer
