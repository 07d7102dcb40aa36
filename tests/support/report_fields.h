// Reading a Tagmason report (a JSON object) in tests: its flags, its warnings
// and its lists of text. Header-only, over Tagmason's JSON values.
#pragma once

#include "core/json.h"

#include <string>
#include <string_view>
#include <vector>

namespace lyrotest {

// Whether `key` is there and true.
inline bool flag(const json::Object &report, std::string_view key) {
    const json::Value *v = report.find(key);
    return v && v->is_bool() && v->as_bool();
}

// Whether the report's "warnings" list holds exactly `text`.
inline bool hasWarning(const json::Object &report, std::string_view text) {
    const json::Value *w = report.find("warnings");
    if (!w || !w->is_array()) return false;
    for (const auto &v : w->as_array())
        if (v.is_string() && v.as_string() == text) return true;
    return false;
}

// The elements of a list as text; an element that is not a string shows as
// its JSON. Anything but a list gives no elements.
inline std::vector<std::string> strings(const json::Value &list) {
    std::vector<std::string> out;
    if (const json::Array *a = list.if_array())
        for (const auto &e : *a) out.push_back(e.is_string() ? std::string(e.as_string()) : json::write(e));
    return out;
}

// The same for a member that may be missing (no elements then).
inline std::vector<std::string> strings(const json::Value *list) {
    return list ? strings(*list) : std::vector<std::string>{};
}

} // namespace lyrotest
