// What the GCF decoder and encoder agree on: the bare-key rule, the
// out_of_range sentences, and the failure that unwinds either of them to its
// entry point (it never leaves the gcf module).
#pragma once

#include <string>
#include <string_view>

namespace gcf::syntax {

struct Failure {
    std::string message;
};

[[noreturn]] void fail(std::string message);
[[noreturn]] void fail(std::string_view head, std::string_view tail);

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A key written without quotation marks: [A-Za-z_][A-Za-z0-9_]*.
bool is_bare_key(std::string_view s);

std::string integer_out_of_range(std::string_view number);
std::string float_out_of_range(std::string_view number);

} // namespace gcf::syntax
