// How a verb of lyro-indexer fails, and the one line that reports it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace indexer {

// Either one of the program's own messages or an operating-system error.
struct Failure {
    std::string message;    // the program's own sentence, or the context of a system error
    std::error_code system; // set for operating-system failures

    static Failure of(std::string_view message) { return {std::string(message), {}}; }
    static Failure of_system(std::error_code code, std::string_view context = {}) {
        return {std::string(context), code};
    }
};

using Outcome = std::expected<void, Failure>;

inline std::unexpected<Failure> fail(std::string_view message) {
    return std::unexpected(Failure::of(message));
}

// A message as a quoted string: backslash, double quote and control characters
// escaped (\t, \r, \n, others as \u{hex}); bytes that are not UTF-8 show as U+FFFD.
std::string quote_message(std::string_view message);

// The text after "Error: ": an own message quoted, a system error described by
// its category, code and the system's message.
std::string diagnostic_form(const Failure &failure);

// "Error: " + diagnostic form + line feed, on standard error.
void write_error_line(const Failure &failure);

} // namespace indexer
