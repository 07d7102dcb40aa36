// The piecewise json::Writer (declared in core/json_writer.h). Its definitions
// live apart from json.cpp on purpose: beside the reader and the tree writer
// they changed the compiler's inlining there and cost the whole-document read
// and write about 5% more instructions.
#include "core/json_writer.h"

namespace json {

void Writer::boolean(bool b) {
    separate();
    text::put_literal(sink_, b ? std::string_view("true") : std::string_view("false"));
    done_if_top();
}

void Writer::null() {
    separate();
    text::put_literal(sink_, "null");
    done_if_top();
}

void Writer::value(const Value &v) {
    separate();
    text::put_value(sink_, v);
    done_if_top();
}

void Writer::value(const Object &o) {
    begin_object();
    for (const Member &m : o) {
        key(m.key);
        value(m.value);
    }
    end_object();
}

} // namespace json
