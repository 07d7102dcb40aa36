/*
 * Builds the failures and sentences used on bad input; the two out_of_range builders only return
 * their text, so nothing is thrown until it reaches fail.
 */
#include "core/gcf_syntax.h"

namespace gcf::syntax {

void fail(std::string message) { throw Failure{std::move(message)}; }

void fail(std::string_view head, std::string_view tail) {
    std::string message(head);
    message.append(tail);
    throw Failure{std::move(message)};
}

bool is_bare_key(std::string_view s) {
    // Must come first: s[0] below needs at least one character.
    if (s.empty()) return false;
    auto head = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    // Digits are allowed only after the first character: "a1" passes, "1a" stops here. The ASCII
    // ranges also reject every byte of a non-ASCII UTF-8 character.
    if (!head(s[0])) return false;
    for (char c : s.substr(1))
        if (!head(c) && !is_digit(c)) return false;
    return true;
}

std::string integer_out_of_range(std::string_view number) {
    std::string m = "out_of_range: integer ";
    m.append(number);
    m.append(" is outside the canonical int64 domain [-9223372036854775808, 9223372036854775807]; "
             "model larger values as strings (SPEC 2.3.2)");
    return m;
}

std::string float_out_of_range(std::string_view number) {
    std::string m = "out_of_range: float ";
    m.append(number);
    m.append(" is outside the finite float64 domain; model such values as strings");
    return m;
}

} // namespace gcf::syntax
