/*
 * Turns a failure into one line on standard error. The writer puts the prefix and line feed around
 * the diagnostic form, which sends the failure's own text through the quoting step, so a line feed
 * inside that text cannot split the line.
 */
#include "failure.h"

#include "core/utf8.h"

#include <cstdio>

namespace indexer {

namespace {

// Byte length of the UTF-8 character at `at`, or 0 when the bytes there are not one.
std::size_t character_length(std::string_view text, std::size_t at) {
    // Shortest first: no valid character is a prefix of a longer one, so the first length that
    // passes is the whole character.
    for (std::size_t len = 1; len <= 4 && at + len <= text.size(); ++len)
        if (utf8::is_valid(text.substr(at, len))) return len;
    return 0;
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

void append_hex_escape(std::string &out, char32_t cp) {
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
    out.append(buf, static_cast<std::size_t>(n));
}

} // namespace

std::string quote_message(std::string_view message) {
    std::string out = "\"";
    out.reserve(message.size() + 2);
    for (std::size_t i = 0; i < message.size();) {
        std::size_t len = character_length(message, i);
        // Skips one byte, not the whole broken sequence: E2 82 at the end gives two marks.
        if (len == 0) {
            out.append("\xEF\xBF\xBD"); // U+FFFD
            ++i;
            continue;
        }
        char32_t cp = 0;
        utf8::decode(message, i, cp);
        switch (cp) {
        case '\\': out.append("\\\\"); break;
        case '"': out.append("\\\""); break;
        case '\t': out.append("\\t"); break;
        case '\r': out.append("\\r"); break;
        case '\n': out.append("\\n"); break;
        default:
            if (is_control(cp))
                append_hex_escape(out, cp);
            else
                out.append(message.substr(i, len));
        }
        i += len;
    }
    out.push_back('"');
    return out;
}

std::string diagnostic_form(const Failure &failure) {
    // A code of value 0 tests false, even one given to of_system, leaving just the quoted context.
    if (!failure.system) return quote_message(failure.message);
    std::string out = failure.system.category().name();
    out.append(" error ");
    out.append(std::to_string(failure.system.value()));
    out.append(": ");
    out.append(failure.system.message());
    if (!failure.message.empty()) {
        out.append(" · ");
        out.append(quote_message(failure.message));
    }
    return out;
}

void write_error_line(const Failure &failure) {
    std::string line = "Error: " + diagnostic_form(failure) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace indexer
