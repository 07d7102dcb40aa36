// The piecewise json::Writer (declared in core/json.h). Its definitions live
// apart from json.cpp on purpose: beside the reader and the tree writer they
// changed the compiler's inlining there and cost the whole-document read and
// write about 5% more instructions.
#include "core/json.h"

#include <charconv>

namespace json {

void Writer::separate() {
    if (after_key_) {
        after_key_ = false;
    } else {
        if (!first_) out_.push_back(',');
        first_ = false;
    }
}

void Writer::open(char bracket) {
    separate();
    out_.push_back(bracket);
    first_ = true;
}

void Writer::close(char bracket) {
    out_.push_back(bracket);
    first_ = false;
}

void Writer::key(std::string_view k) {
    separate();
    write_string_to(out_, k);
    out_.push_back(':');
    after_key_ = true;
}

void Writer::string(std::string_view s) {
    separate();
    write_string_to(out_, s);
}

void Writer::number(std::uint64_t n) {
    separate();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
}

void Writer::boolean(bool b) {
    separate();
    out_.append(b ? "true" : "false");
}

void Writer::null() {
    separate();
    out_.append("null");
}

void Writer::value(const Value &v) {
    separate();
    write_to(out_, v);
}

void Writer::value(const Object &o) {
    begin_object();
    for (const Member &m : o) {
        key(m.key);
        value(m.value);
    }
    end_object();
}

std::string &Writer::in_place() {
    separate();
    return out_;
}

} // namespace json
