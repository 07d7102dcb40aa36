/*
 * Stateless UTF-8 handling over plain byte views. The strict check finds the first faulty
 * sequence, and the repair function runs that same check on one candidate sequence at a time.
 * Decoding does no bounds or validity checks of its own, so it relies on text that has already
 * passed. White space is recognised by decoding the character at one position, and splitting and
 * trimming walk the text through that single test, returning views that live only as long as the
 * caller's text.
 */
#include "core/utf8.h"

#include <cstdint>
#include <cstring>

namespace utf8 {

std::optional<std::string> check(std::string_view bytes) {
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    auto invalid = [](std::size_t len, std::size_t at) {
        return "invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " +
               std::to_string(at);
    };
    auto incomplete = [](std::size_t at) {
        return "incomplete utf-8 byte sequence from index " + std::to_string(at);
    };
    auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    while (i < n) {
        // ASCII runs, the bulk of tag text, pass eight bytes at a time.
        while (n - i >= 8) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            // A set high bit means a non-ASCII byte among the eight. The code below then handles
            // one character and this loop is tried again.
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i == n) break;
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 could only start overlong forms and F5 upwards would pass U+10FFFF, so they
        // get width 0, as a stray continuation byte does.
        std::size_t width = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                            : (c >= 0xF0 && c <= 0xF4)   ? 4
                                                         : 0;
        if (width == 0) return invalid(1, i);
        if (i + 1 >= n) return incomplete(i);
        unsigned char c1 = s[i + 1];
        bool second_ok;
        if (width == 2) {
            second_ok = cont(c1);
        } else if (width == 3) {
            // After E0 a second byte below A0 would be overlong; after ED one above 9F would
            // encode a surrogate.
            second_ok = c == 0xE0 ? (c1 >= 0xA0 && c1 <= 0xBF)
                        : c == 0xED ? (c1 >= 0x80 && c1 <= 0x9F)
                                    : cont(c1);
        } else {
            // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
            // U+10FFFF.
            second_ok = c == 0xF0 ? (c1 >= 0x90 && c1 <= 0xBF)
                        : c == 0xF4 ? (c1 >= 0x80 && c1 <= 0x8F)
                                    : cont(c1);
        }
        if (!second_ok) return invalid(1, i);
        for (std::size_t k = 2; k < width; ++k) {
            // The reported length is the part that was still good: E2 82 41 gives "2 bytes from
            // index 0", while E2 82 at the end of the text is incomplete.
            if (i + k >= n) return incomplete(i);
            if (!cont(s[i + k])) return invalid(k, i);
        }
        i += width;
    }
    return std::nullopt;
}

// The lead byte alone picks the length. E2 82 AC gives 2 << 12 | 2 << 6 | 0x2C, which is U+20AC.
std::size_t decode(std::string_view text, std::size_t at, char32_t &out) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    unsigned char c = b(0);
    if (c < 0x80) {
        out = c;
        return 1;
    }
    if (c < 0xE0) {
        out = (char32_t(c & 0x1F) << 6) | (b(1) & 0x3F);
        return 2;
    }
    if (c < 0xF0) {
        out = (char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        return 3;
    }
    out = (char32_t(c & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
          (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    return 4;
}

std::string replace_invalid(std::string_view bytes) {
    if (is_valid(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[at]);
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // A failed sequence costs one byte, not its whole width, so what follows is still
        // examined: E2 82 41 becomes two U+FFFD and then "A".
        if (n <= bytes.size() - at && is_valid(bytes.substr(at, n))) {
            out.append(bytes.substr(at, n));
            at += n;
        } else {
            append(out, 0xFFFD);
            ++at;
        }
    }
    return out;
}

void append(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string cut_chars(std::string_view text, std::size_t limit) {
    // Counts lead bytes, so it never reads past the text whatever its bytes.
    std::size_t chars = 0, i = 0;
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // Stopping at the next lead byte keeps the last character whole: 61 C3 A9 62 cut to 2
        // characters gives the first three bytes.
        if (chars == limit) break;
        ++chars;
    }
    return std::string(text.substr(0, i));
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::size_t white_space_at(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) return is_white_space(c) ? 1 : 0;
    // These are the only lead bytes that non-ASCII White_Space characters have in UTF-8.
    if (c != 0xC2 && c != 0xE1 && c != 0xE2 && c != 0xE3) return 0; // fast path
    std::size_t len = c == 0xC2 ? 2 : 3;
    if (at + len > text.size()) return 0;
    char32_t cp;
    decode(text, at, cp);
    return is_white_space(cp) ? len : 0;
}

std::vector<std::string_view> split_white_space(std::string_view line) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (std::size_t w = white_space_at(line, i)) i += w;
        if (i >= line.size()) break;
        // Stepping by single bytes cannot split a character, because continuation bytes never
        // count as white space.
        std::size_t start = i;
        while (i < line.size() && white_space_at(line, i) == 0) ++i;
        tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

std::string_view trim(std::string_view text) {
    std::size_t start = 0;
    while (std::size_t w = white_space_at(text, start)) start += w;
    std::size_t end = text.size();
    while (end > start) {
        std::size_t k = end - 1;
        while (k > start && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
        // The character found must end exactly at `end`; stray continuation bytes behind a space
        // therefore stop the trimming.
        std::size_t w = white_space_at(text, k);
        if (w == 0 || k + w != end) break;
        end = k;
    }
    return text.substr(start, end - start);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

} // namespace utf8
