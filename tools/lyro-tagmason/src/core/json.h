// JSON values, reader and compact writer.
//
// Objects keep their keys in insertion order (the order is part of every
// reply); numbers keep their kind, so 1 (unsigned), -1 (signed) and 1.0 (float)
// are distinct values. Equality ignores the key order of objects but not the
// number kind.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace json {

class Value;
struct Member;

// An object key: owned text that is read as a view.
class Key {
public:
    Key() = default;
    Key(std::string text) : text_(std::move(text)) {}
    Key(std::string_view text) : text_(text) {}
    Key(const char *text) : text_(text) {}

    operator std::string_view() const noexcept { return text_; }
    std::string_view view() const noexcept { return text_; }
    const char *data() const noexcept { return text_.data(); }
    std::size_t size() const noexcept { return text_.size(); }
    bool empty() const noexcept { return text_.empty(); }
    std::size_t find(char c, std::size_t from = 0) const noexcept { return view().find(c, from); }
    std::size_t find(std::string_view s, std::size_t from = 0) const noexcept { return view().find(s, from); }
    bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
    bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
    std::string_view substr(std::size_t at, std::size_t n = std::string_view::npos) const {
        return view().substr(at, n);
    }

    friend std::string operator+(std::string a, const Key &b) { return a.append(b.text_); }
    friend std::string operator+(const Key &a, std::string_view b) { return std::string(a.text_).append(b); }
    friend bool operator==(const Key &a, std::string_view b) noexcept { return a.view() == b; }
    friend auto operator<=>(const Key &a, std::string_view b) noexcept { return a.view() <=> b; }

private:
    std::string text_;
};

// A list of values. Its elements are contiguous; iterators are plain pointers.
class Array {
public:
    using value_type = Value;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = Value &;
    using const_reference = const Value &;
    using iterator = Value *;
    using const_iterator = const Value *;

    Array() = default;
    Array(std::initializer_list<Value> values);
    template <typename It>
    Array(It first, It last) : items_(first, last) {}
    Array(const Array &) = default;
    Array(Array &&) noexcept = default;
    Array &operator=(const Array &) = default;
    Array &operator=(Array &&) noexcept = default;
    ~Array() = default;

    // Defined after Value, which must be complete first.
    std::size_t size() const noexcept;
    bool empty() const noexcept;
    Value *data() noexcept;
    const Value *data() const noexcept;
    iterator begin() noexcept;
    iterator end() noexcept;
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    Value &operator[](std::size_t i);
    const Value &operator[](std::size_t i) const;
    // Bounds-checked; throws std::out_of_range.
    Value &at(std::size_t i);
    const Value &at(std::size_t i) const;
    Value &front();
    const Value &front() const;
    Value &back();
    const Value &back() const;

    void reserve(std::size_t n);
    void clear() noexcept;
    void push_back(const Value &v);
    void push_back(Value &&v);
    template <typename... Args>
    Value &emplace_back(Args &&...args);
    void pop_back();
    iterator insert(const_iterator at, Value v);
    iterator erase(const_iterator at);
    iterator erase(const_iterator first, const_iterator last);

private:
    std::vector<Value> items_;
};

class Object {
public:
    Object() = default;
    Object(const Object &other);
    Object(Object &&) noexcept;
    Object &operator=(const Object &other);
    Object &operator=(Object &&) noexcept;
    ~Object();

    // Replaces the value of an existing key in place, else appends the key.
    Value &set(Key key, Value value);
    // Appends a key the caller knows is not present yet (report builders);
    // skips the lookup that set makes.
    Value &append(Key key, Value value);
    void reserve(std::size_t n);
    // Adopts members whose keys are known to be distinct (the reader has
    // already merged repeated keys).
    static Object from_distinct(std::vector<Member> members);
    const Value *find(std::string_view key) const;
    Value *find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    bool erase(std::string_view key);

    // Defined after Member: clang instantiates the vector's constexpr members at once.
    std::size_t size() const;
    bool empty() const;
    std::span<const Member> members() const;
    const Member *begin() const;
    const Member *end() const;
    Member *begin();
    Member *end();

private:
    std::ptrdiff_t index_of(std::string_view key) const;
    void rebuild_index();

    std::vector<Member> members_;
    // Built only once an object grows large, so small objects stay cheap.
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index_;
};

enum class Kind { Null, Bool, UInt, Int, Float, String, Sequence, Map };

class Value {
public:
    using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double,
                                 std::string, Array, Object>;

    Value() : v_(nullptr) {}
    Value(std::nullptr_t) : v_(nullptr) {}
    Value(bool b) : v_(b) {}
    Value(std::uint64_t n) : v_(n) {}
    Value(std::int64_t n) : v_(n) {}
    Value(unsigned n) : v_(std::uint64_t{n}) {}
    // Plain int literals: non-negative ones are unsigned, as the reader makes them.
    Value(int n) : v_(n < 0 ? Storage(std::int64_t{n}) : Storage(std::uint64_t(n))) {}
    Value(double d) : v_(d) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char *s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_uint() const { return kind() == Kind::UInt; }
    bool is_int() const { return kind() == Kind::Int; }
    bool is_float() const { return kind() == Kind::Float; }
    bool is_number() const { return is_uint() || is_int() || is_float(); }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Sequence; }
    bool is_object() const { return kind() == Kind::Map; }

    bool as_bool() const { return std::get<bool>(v_); }
    std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }
    std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
    double as_float() const { return std::get<double>(v_); }
    std::string_view as_string() const { return std::get<std::string>(v_); }
    const Array &as_array() const { return std::get<Array>(v_); }
    Array &as_array() { return std::get<Array>(v_); }
    const Object &as_object() const { return std::get<Object>(v_); }
    Object &as_object() { return std::get<Object>(v_); }

    const bool *if_bool() const { return std::get_if<bool>(&v_); }
    std::optional<std::string_view> if_string() const {
        if (const auto *s = std::get_if<std::string>(&v_)) return *s;
        return std::nullopt;
    }
    const Array *if_array() const { return std::get_if<Array>(&v_); }
    const Object *if_object() const { return std::get_if<Object>(&v_); }
    Object *if_object() { return std::get_if<Object>(&v_); }

    // The value as an unsigned integer when it is a non-negative integer of
    // either integer kind; floats are never integers here.
    std::optional<std::uint64_t> integer_u64() const;
    // The value as a signed integer when it is an integer that fits.
    std::optional<std::int64_t> integer_i64() const;

    // Member lookup on an object; null for any other kind or a missing key.
    const Value *get(std::string_view key) const;

private:
    Storage v_;
};

struct Member {
    Key key;
    Value value;
};

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }

inline Array::Array(std::initializer_list<Value> values) : items_(values) {}
inline std::size_t Array::size() const noexcept { return items_.size(); }
inline bool Array::empty() const noexcept { return items_.empty(); }
inline Value *Array::data() noexcept { return items_.data(); }
inline const Value *Array::data() const noexcept { return items_.data(); }
inline Array::iterator Array::begin() noexcept { return items_.data(); }
inline Array::iterator Array::end() noexcept { return items_.data() + items_.size(); }
inline Array::const_iterator Array::begin() const noexcept { return items_.data(); }
inline Array::const_iterator Array::end() const noexcept { return items_.data() + items_.size(); }
inline Value &Array::operator[](std::size_t i) { return items_[i]; }
inline const Value &Array::operator[](std::size_t i) const { return items_[i]; }
inline Value &Array::at(std::size_t i) { return items_.at(i); }
inline const Value &Array::at(std::size_t i) const { return items_.at(i); }
inline Value &Array::front() { return items_.front(); }
inline const Value &Array::front() const { return items_.front(); }
inline Value &Array::back() { return items_.back(); }
inline const Value &Array::back() const { return items_.back(); }
inline void Array::reserve(std::size_t n) { items_.reserve(n); }
inline void Array::clear() noexcept { items_.clear(); }
inline void Array::push_back(const Value &v) { items_.push_back(v); }
inline void Array::push_back(Value &&v) { items_.push_back(std::move(v)); }
template <typename... Args>
Value &Array::emplace_back(Args &&...args) {
    return items_.emplace_back(std::forward<Args>(args)...);
}
inline void Array::pop_back() { items_.pop_back(); }
inline Array::iterator Array::insert(const_iterator at, Value v) {
    const auto k = at - data();
    return items_.insert(items_.begin() + k, std::move(v)) - items_.begin() + data();
}
inline Array::iterator Array::erase(const_iterator at) { return erase(at, at + 1); }
inline Array::iterator Array::erase(const_iterator first, const_iterator last) {
    const auto k = first - data();
    items_.erase(items_.begin() + k, items_.begin() + (last - data()));
    return data() + k;
}

// Order-insensitive for object keys, strict about number kinds.
bool operator==(const Value &a, const Value &b);
bool operator==(const Object &a, const Object &b);

// Compact serialisation: no whitespace, keys in insertion order, only the
// escapes JSON requires (see escape_string).
std::string write(const Value &value);
std::string write(const Object &value);
void write_to(std::string &out, const Value &value);
void write_string_to(std::string &out, std::string_view text);
// Shortest round-trip form that always keeps a fraction or an exponent.
void write_double_to(std::string &out, double d);

// Parser limits.
inline constexpr int kMaxDepth = 127;

// Parses one JSON value; failures carry the reader's sentence with
// " at line L column C".
std::expected<Value, std::string> parse(std::string_view text);
// As parse, but the top-level value must be an object; anything else fails with
// "invalid type: ..., expected a map at line L column C".
std::expected<Object, std::string> parse_object(std::string_view text);

// The compact text write(*parse(text)) gives, written while reading, without
// building the value. Nothing when the text has a fault, an object repeats a
// key or the nesting is too deep: parse and write answer those.
std::optional<std::string> rewrite(std::string_view text);

// Convenience for building replies: {"ok": false, "error": sentence}.
Object error_reply(std::string_view sentence);

} // namespace json
