// JSON text for people and line-based readers: members on lines of their
// own down to a chosen depth, ": " and ", " between the tokens nested
// deeper, and a choice of how control bytes are escaped. Written piece by
// piece like json::Writer, but with plain appends, so the string always
// holds exactly the text written so far and can be streamed as it grows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace json {

struct Style {
    // Containers opened at a depth below this put each element on a line of
    // its own, indented two spaces a level; 0 keeps the whole value on one
    // line.
    int broken_levels = 0;
    // ": " after a key and ", " between elements on one line, rather than
    // ":" and ",".
    bool spaced = false;
    // Control bytes other than tab, line feed and carriage return as
    // \u00xx; otherwise backspace and form feed take their short escapes too.
    bool unicode_controls = false;
};

class StyledWriter {
public:
    StyledWriter(std::string &out, Style style) : out_(out), style_(style) {}
    StyledWriter(const StyledWriter &) = delete;
    StyledWriter &operator=(const StyledWriter &) = delete;

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // A member's key; its value comes next.
    void key(std::string_view k);
    void string(std::string_view s);
    void number(std::uint64_t n);
    void boolean(bool b);
    // A number the caller has already formatted (a fixed count of decimals,
    // say); the text goes out as it is.
    void number_text(std::string_view text);

private:
    void separate();
    void open(char bracket);
    void close(char bracket);
    void put_string(std::string_view s);
    bool broken(int depth) const { return depth < style_.broken_levels; }
    void new_line(int depth);

    std::string &out_;
    Style style_;
    int depth_ = 0;          // containers open
    bool first_ = true;      // nothing written yet at the current level
    bool after_key_ = false; // a key waits for its value
};

} // namespace json
