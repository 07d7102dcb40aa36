// The round trip both MP4 fuzz targets check: describe, build a plan from the
// report (every writable value as reported, plus a new title), edit, and
// describe again. The edit's reply must equal a fresh describe, every other
// field must keep its value, and a refused edit must write nothing.
#pragma once

#include "formats/ilst.h"
#include "memory_stream.h"

#include <cstdlib>
#include <string>

inline void ilst_round_trip(lyrotest::MemoryStream &m) {
    stream::CallerStream reader = m.caller(false);
    auto before = ilst::inspect_or_edit(reader, nullptr);
    if (!before) return;

    json::Object plan;
    const json::Object &fields = before->find("fields")->as_object();
    for (const json::Value &f : before->find("writableFields")->as_array())
        plan.append(f.as_string(), *fields.find(f.as_string()));
    json::Object custom;
    for (const json::Value &c : before->find("custom")->as_array()) {
        const json::Object &record = c.as_object();
        if (!record.find("readOnly")->as_bool())
            custom.set(record.find("key")->as_string(), *record.find("values"));
    }
    plan.append("__custom", json::Value(std::move(custom)));
    if (before->find("artworkWritable")->as_bool()) plan.append("__artwork", *before->find("artwork"));
    const bool title_writable = plan.contains("title");
    if (title_writable) plan.set("title", json::Value("Fuzzed title"));

    const std::vector<std::uint8_t> bytes = m.data;
    stream::CallerStream writer = m.caller(true);
    const json::Value plan_value(std::move(plan));
    auto after = ilst::inspect_or_edit(writer, &plan_value);
    if (!after) {
        if (after.error() == "MP4 native atom readback mismatch; staged stream must not be published") std::abort();
        if (m.data != bytes) std::abort();
        return;
    }
    auto fresh = ilst::inspect_or_edit(reader, nullptr);
    if (!fresh || !(*fresh == *after)) std::abort();
    const json::Object &now = after->find("fields")->as_object();
    for (const json::Member &f : fields) {
        const std::string_view value = now.find(f.key)->as_string();
        if (f.key == "title" && title_writable) {
            if (value != "Fuzzed title") std::abort();
        } else if (!(f.value == json::Value(value))) {
            std::abort();
        }
    }
}
