// Compact JSON text written piece by piece, for replies too hot to build as a
// tree first; the bytes are those json::write gives for the same tree.
#pragma once

#include "core/json.h"
#include "core/json_text_sink.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace json {

// Writes through a cursor into room grown ahead in the output string, so a
// token costs a room check and a copy. The string holds exactly the text
// written each time a top-level value is complete (and when the writer
// goes); in between it may hold room not yet written. The caller keeps the
// nesting balanced; the writer places commas and colons.
class Writer {
public:
    explicit Writer(std::string &out) : sink_(out) {}
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // A member's key; its value comes next.
    void key(std::string_view k) {
        separate();
        text::put_string(sink_, k);
        sink_.room(1);
        sink_.put(':');
        after_key_ = true;
    }
    void string(std::string_view s) {
        separate();
        text::put_string(sink_, s);
        done_if_top();
    }
    void number(std::uint64_t n) {
        separate();
        text::put_integer(sink_, n);
        done_if_top();
    }
    void boolean(bool b);
    void null();
    void value(const Value &v);
    void value(const Object &o);

    // Room for a value of at most `n` bytes that the caller writes itself (a
    // long string encoded straight into the reply, say): the separator before
    // it is written, the bytes go at the pointer returned, and `placed` takes
    // the end the caller reached.
    char *place(std::size_t n) {
        separate();
        sink_.room(n);
        return sink_.cursor();
    }
    void placed(char *end) {
        sink_.cursor() = end;
        done_if_top();
    }
private:
    void separate() {
        if (after_key_) {
            after_key_ = false;
        } else if (!first_) {
            sink_.room(1);
            sink_.put(',');
        }
        first_ = false;
    }
    void open(char bracket) {
        separate();
        sink_.room(1);
        sink_.put(bracket);
        first_ = true;
        ++depth_;
    }
    void close(char bracket) {
        sink_.room(1);
        sink_.put(bracket);
        first_ = false;
        --depth_;
        done_if_top();
    }
    // A finished top-level value leaves the string whole.
    void done_if_top() {
        if (depth_ == 0) sink_.flush();
    }

    text::StringSink sink_;
    int depth_ = 0;
    bool first_ = true;      // nothing written yet at the current level
    bool after_key_ = false; // a key waits for its value
};

} // namespace json
