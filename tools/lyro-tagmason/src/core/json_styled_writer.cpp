/*
 * Builds JSON text in the caller's string, one token per call, with no tree behind it. Every key,
 * value and opening bracket first passes through separate(), which decides from the depth and two
 * flags what goes before it. Nothing checks the order of calls: the caller must pair brackets and
 * follow each key with one value.
 */
#include "core/json_styled_writer.h"

#include <charconv>

namespace json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

} // namespace

void StyledWriter::new_line(int depth) {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// A value right after its key takes no comma or line break. Otherwise the enclosing container,
// opened at depth_ - 1, decides: with broken_levels 1 and spaced, the members of {"a": [1, 2]} get
// their own lines while the array stays on one.
void StyledWriter::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (depth_ > 0) {
        if (!first_) out_.push_back(',');
        if (broken(depth_ - 1))
            new_line(depth_);
        else if (!first_ && style_.spaced)
            out_.push_back(' ');
    }
    first_ = false;
}

void StyledWriter::open(char bracket) {
    separate();
    out_.push_back(bracket);
    first_ = true;
    ++depth_;
}

// The depth drops first, so the test and the indent are those of the opening bracket; clearing
// first_ makes the closed container count as an element of its parent.
void StyledWriter::close(char bracket) {
    --depth_;
    // A broken container closes on a line of its own, also when empty.
    if (broken(depth_)) new_line(depth_);
    out_.push_back(bracket);
    first_ = false;
}

void StyledWriter::key(std::string_view k) {
    separate();
    put_string(k);
    out_.append(style_.spaced ? ": " : ":");
    after_key_ = true;
}

void StyledWriter::string(std::string_view s) {
    separate();
    put_string(s);
}

void StyledWriter::number(std::uint64_t n) {
    separate();
    // The largest 64-bit value has 20 digits, so the conversion cannot run out of room.
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

void StyledWriter::boolean(bool b) {
    separate();
    out_.append(b ? "true" : "false");
}

void StyledWriter::number_text(std::string_view text) {
    separate();
    out_.append(text);
}

void StyledWriter::put_string(std::string_view s) {
    out_.reserve(out_.size() + s.size() + 2);
    out_.push_back('"');
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out_.append("\\\""); continue;
        case '\\': out_.append("\\\\"); continue;
        case '\t': out_.append("\\t"); continue;
        case '\n': out_.append("\\n"); continue;
        case '\r': out_.append("\\r"); continue;
        case '\b':
            if (!style_.unicode_controls) {
                out_.append("\\b");
                continue;
            }
            break;
        case '\f':
            if (!style_.unicode_controls) {
                out_.append("\\f");
                continue;
            }
            break;
        default: break;
        }
        if (c < 0x20) {
            const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out_.append(escape, sizeof escape);
        } else {
            out_.push_back(ch);
        }
    }
    out_.push_back('"');
}

} // namespace json
