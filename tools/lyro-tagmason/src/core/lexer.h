// The tokens that the JSON reader and the GCF decoder share: quoted strings
// with JSON escapes and JSON numbers. A scan reports a fault kind and the
// byte at fault; each reader words the fault in its own sentence.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lexer {

enum class Fault : std::uint8_t {
    None,
    End,                 // the text ended inside the token
    ControlCharacter,    // a byte below 0x20 inside the quotes
    InvalidUtf8,         // no valid UTF-8 sequence starts here (only when asked to check)
    UnknownEscape,       // `at` is the character after the backslash
    BadHex,              // "\u" without four hex digits; `at` is the first bad one or the end
    LoneLowSurrogate,    // a low surrogate escape with no high one before it
    MissingLowSurrogate, // a high surrogate escape not followed by "\u"
    BadLowSurrogate,     // a high surrogate escape followed by a unit that is no low surrogate
    BadNumber,           // the byte at `at` breaks the number grammar
};

// The bytes of the word `w` (eight bytes loaded from memory) that end a plain
// run, each flagged by its top bit; see plain_run_end.
template <bool stop_at_high>
inline std::uint64_t plain_flags(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    const std::uint64_t quote = w ^ (kOnes * '"'), backslash = w ^ (kOnes * '\\');
    std::uint64_t flags = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((w - kOnes * 0x20) & ~w);
    if constexpr (stop_at_high) flags |= w;
    return flags & kHighs;
}

#if defined(__SSE2__)
// One bit for each of the 16 bytes of `v` that a string cannot copy as it
// stands: the quotation mark, the backslash and control bytes (a byte is at
// most 0x1F when its unsigned maximum with 0x1F is 0x1F).
inline unsigned escape_bits(__m128i v) {
    const __m128i control = _mm_set1_epi8(0x1F);
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                     _mm_cmpeq_epi8(_mm_max_epu8(v, control), control))));
}
#endif

// The end of the run of bytes from `from` that a string copies as they are:
// the first quotation mark, backslash or control byte (and, with
// `stop_at_high`, the first byte of 0x80 or above), or `end`. Eight bytes are
// tested at a time: each test below flags a byte by its top bit, and a borrow
// only ever runs towards higher bytes, so the lowest flag is always exact.
template <bool stop_at_high>
inline const char *plain_run_end(const char *from, const char *end) {
#if defined(__SSE2__)
    // Sixteen bytes a step where the text has them (with stop_at_high, a byte
    // with its top bit set stops the run too).
    while (end - from >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        unsigned mask = escape_bits(v);
        if constexpr (stop_at_high) mask |= static_cast<unsigned>(_mm_movemask_epi8(v));
        if (mask) return from + std::countr_zero(mask);
        from += 16;
    }
#endif
    while (end - from >= 8) {
        std::uint64_t w;
        std::memcpy(&w, from, 8);
        const std::uint64_t flags = plain_flags<stop_at_high>(w);
        if (flags) {
            if constexpr (std::endian::native == std::endian::little)
                return from + (std::countr_zero(flags) >> 3);
            else
                break; // the byte loop below finds it
        }
        from += 8;
    }
    for (; from < end; ++from) {
        const auto c = static_cast<unsigned char>(*from);
        if (c == '"' || c == '\\' || c < 0x20 || (stop_at_high && c >= 0x80)) break;
    }
    return from;
}

struct StringScan {
    Fault fault = Fault::None;
    // On success the index of the closing quotation mark; on a fault the last
    // byte read when the fault became certain, or text.size() at the end.
    std::size_t at = 0;
    // The backslash of the escape at fault (for a bad low surrogate: its own "\u").
    std::size_t escape = 0;
};

// Scans quoted text from `start`, the byte after the opening quotation mark,
// appending the decoded characters to `out`.
StringScan scan_string(std::string_view text, std::size_t start, std::string &out, bool check_utf8);

// What plain_string_end gives for text it cannot take as it stands. A plain
// index rather than an optional: the readers call it for every string, and an
// optional coming back in two halves is reloaded as one, which stalls.
inline constexpr std::size_t kNotPlain = static_cast<std::size_t>(-1);

// As plain_string_end, from the first byte that is not plain ASCII.
std::size_t plain_string_end_after_high(std::string_view text, std::size_t at);

// The index of the closing quotation mark of quoted text from `start` (the
// byte after the opening mark) when the text holds no escape and is valid
// UTF-8 as it stands, so that it is its own decoded and written form;
// kNotPlain when it has an escape or a fault (scan_string then reads it).
// Inline, as the readers call it for every key and string; text with bytes
// of 0x80 and above goes on in plain_string_end_after_high.
inline std::size_t plain_string_end(std::string_view text, std::size_t start) {
    const char *p = plain_run_end<true>(text.data() + start, text.data() + text.size());
    if (p != text.data() + text.size() && *p == '"') return static_cast<std::size_t>(p - text.data());
    return plain_string_end_after_high(text, static_cast<std::size_t>(p - text.data()));
}

#if defined(__SSE2__)
// The length of plain ASCII text closed by a quotation mark within the 16
// bytes `v` (loaded from the byte after the opening mark), or -1 when a
// backslash, a control byte or a byte of 0x80 and above comes first, or the
// text goes on past them. Most keys and many strings are such short text.
inline int short_plain_length(__m128i v) {
    const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
    const unsigned stops = escape_bits(v) | static_cast<unsigned>(_mm_movemask_epi8(v));
    if (stops == 0) return -1;
    const int at = std::countr_zero(stops);
    return (quotes >> at) & 1 ? at : -1;
}
#endif

struct NumberScan {
    Fault fault = Fault::None; // End or BadNumber
    // On success the index after the number; on a fault the byte at fault, or
    // text.size() (with Fault::End) when the text ended inside the number.
    std::size_t at = 0;
    bool negative = false;
    bool fractional = false;     // a fraction or an exponent is present
    bool overflow = false;       // the integer digits exceed 2^64 - 1
    std::uint64_t magnitude = 0; // the integer digits, when they do not overflow
    // Every digit, the fraction's too, as one integer (meaningful up to 19
    // digits), and the power of ten that scales it to the number.
    std::uint64_t significand = 0;
    std::size_t digits = 0;
    int exponent = 0;
};

// Scans the longest JSON number at `start`.
NumberScan scan_number(std::string_view text, std::size_t start);

// True when the whole of `text` is one JSON number.
bool is_number(std::string_view text);

// Most numbers in replies and files are short decimals ("-12.25", "3.5e2").
// When the digits, read as one integer, are at most 2^53 and the power of ten
// is within 22, both are exact doubles, so one multiplication or division
// rounds correctly and gives what the general conversion would (Clinger's
// fast path). Nothing for any other number.
std::optional<double> exact_decimal(const NumberScan &scan);

// A number's value independently of the process locale (the Qt programs set
// the user's, which may use a decimal comma). An overflow gives nothing; an
// underflow rounds towards zero.
std::optional<double> to_double(std::string_view lexeme);

} // namespace lexer
