// Value queries, equality and the error reply (declared in core/json.h).
#include "core/json.h"

namespace json {

// ---------------------------------------------------------------------------
// Value

std::optional<std::uint64_t> Value::integer_u64() const {
    if (is_uint()) return as_uint();
    // The sign is tested before the cast, which would turn -1 into 18446744073709551615.
    if (is_int() && as_int() >= 0) return static_cast<std::uint64_t>(as_int());
    return std::nullopt;
}

std::optional<std::int64_t> Value::integer_i64() const {
    if (is_int()) return as_int();
    // Compared as unsigned, so 9223372036854775807 converts and 9223372036854775808 gives nullopt
    // instead of wrapping negative.
    if (is_uint() && as_uint() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(as_uint());
    return std::nullopt;
}

// The result points into the object's own storage, so growing or destroying the object invalidates
// it.
const Value *Value::get(std::string_view key) const {
    const Object *o = if_object();
    return o ? o->find(key) : nullptr;
}

bool operator==(const Object &a, const Object &b) {
    if (a.size() != b.size()) return false;
    for (const Member &m : a) {
        // With equal sizes and no repeated key, looking up a's keys in b is enough; append relies
        // on its caller for that uniqueness.
        const Value *other = b.find(m.key);
        if (!other || !(m.value == *other)) return false;
    }
    return true;
}

bool operator==(const Value &a, const Value &b) {
    // Value(1) is UInt but Value(std::int64_t{1}) is Int, so they differ here.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return a.as_bool() == b.as_bool();
    case Kind::UInt: return a.as_uint() == b.as_uint();
    case Kind::Int: return a.as_int() == b.as_int();
    // NaN differs from itself, so a value holding one is unequal even to its copy; 0.0 equals
    // -0.0.
    case Kind::Float: return a.as_float() == b.as_float();
    case Kind::String: return a.as_string() == b.as_string();
    case Kind::Sequence: {
        const Array &x = a.as_array(), &y = b.as_array();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!(x[i] == y[i])) return false;
        return true;
    }
    case Kind::Map: return a.as_object() == b.as_object();
    }
    return false;
}

Object error_reply(std::string_view sentence) {
    Object o;
    // Set first because insertion order is the order written.
    o.set("ok", false);
    o.set("error", std::string(sentence));
    return o;
}

} // namespace json
