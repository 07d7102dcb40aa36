// JSON values, reader and compact writer.
//
// Objects keep their keys in insertion order (the order is part of every
// reply); numbers keep their kind, so 1 (unsigned), -1 (signed) and 1.0 (float)
// are distinct values. Equality ignores the key order of objects but not the
// number kind.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace json {

class Value;
struct Member;

enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Sequence, Map };

// Every value, key and member is small and holds no pointer to itself, so the
// containers below move their elements as plain 16- or 32-byte records. A
// value is 16 bytes: text of up to 14 bytes sits inside it, longer text and
// the elements of a list or an object live in a block.
//
// The reader puts all the blocks of a document into one arena (see
// json_build.h); such blocks are borrowed: the values in them own nothing,
// and the arena goes when the last owner of a block that points into it does.
// The document's top-level value is such an owner. A borrowed value never
// leaves its place as it is: moving it out copies its text, or gives its list
// or object an owned block (its elements stay borrowed, so that block keeps
// the arena alive); growing a borrowed list or object does the same; copying
// copies everything. A document that no one could have changed (no list or
// object of it was reached through a non-const accessor) is dropped without a
// walk of its elements: nothing in it owns anything.
//
// The first byte of a value, a list and an object is its tag (the kind,
// whether text sits inline, whether the block is borrowed); the value keeps
// its alternatives in a union whose members all begin with that byte.

namespace detail {
inline constexpr std::uint8_t kKindBits = 0x07;
inline constexpr std::uint8_t kBorrowed = 0x40;
inline constexpr std::uint8_t kInlineText = 0x80;
// On a list or an object whose block names an arena: a non-const access to
// its elements tells the arena that they may be edited (see Arena::edited).
// The bit itself is never written then, so that threads that only read a
// shared document through non-const references still do not race.
inline constexpr std::uint8_t kTellsArena = 0x20;
class Arena;
struct Build;
struct Write;
} // namespace detail

// An object key: text that is read as a view. Up to 15 bytes sit inside the
// key; longer keys own a block, or borrow one in a read document's arena.
class Key {
public:
    Key() noexcept { clear_inline(); }
    Key(std::string_view text) { assign(text); }
    Key(const std::string &text) : Key(std::string_view(text)) {}
    Key(const char *text) : Key(std::string_view(text)) {}
    Key(const Key &other) { assign(other.view()); }
    // A borrowed key is copied: the copy may outlive the document.
    Key(Key &&other) {
        if (other.is_borrowed()) {
            assign(other.view());
            return;
        }
        std::memcpy(raw_, other.raw_, sizeof raw_);
        other.clear_inline();
    }
    Key &operator=(const Key &other) {
        if (this != &other) {
            Key copy(other);
            adopt(copy);
        }
        return *this;
    }
    Key &operator=(Key &&other) {
        if (this != &other) {
            Key taken(std::move(other));
            adopt(taken);
        }
        return *this;
    }
    ~Key() { release(); }

    operator std::string_view() const noexcept { return view(); }
    std::string_view view() const noexcept { return {data(), size()}; }
    const char *data() const noexcept {
        if (!is_block()) return reinterpret_cast<const char *>(raw_);
        const char *block;
        std::memcpy(&block, raw_, sizeof block);
        return block;
    }
    std::size_t size() const noexcept {
        if (!is_block()) return kInlineBytes - raw_[15];
        std::uint32_t n;
        std::memcpy(&n, raw_ + 8, sizeof n);
        return n;
    }
    bool empty() const noexcept { return size() == 0; }
    std::size_t find(char c, std::size_t from = 0) const noexcept { return view().find(c, from); }
    std::size_t find(std::string_view s, std::size_t from = 0) const noexcept { return view().find(s, from); }
    bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
    bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
    std::string_view substr(std::size_t at, std::size_t n = std::string_view::npos) const {
        return view().substr(at, n);
    }

    friend std::string operator+(std::string a, const Key &b) { return a.append(b.view()); }
    friend std::string operator+(const Key &a, std::string_view b) { return std::string(a.view()).append(b); }
    friend bool operator==(const Key &a, std::string_view b) noexcept { return a.view() == b; }
    // Inline keys are zero-padded, so two of them compare as two words.
    // (A template, so that text compared with a key is never made into a key.)
    template <std::same_as<Key> K>
    friend bool operator==(const Key &a, const K &b) noexcept {
        if (!a.is_block() && !b.is_block()) {
            std::uint64_t x[2], y[2];
            std::memcpy(x, a.raw_, 16);
            std::memcpy(y, b.raw_, 16);
            return x[0] == y[0] && x[1] == y[1];
        }
        return a.view() == b.view();
    }
    friend auto operator<=>(const Key &a, std::string_view b) noexcept { return a.view() <=> b; }

private:
    friend struct detail::Build;
    friend struct detail::Write;
    // Byte 15 holds 15 minus the length of inline text (so a full 15-byte key
    // ends in a zero byte), kBlock or kBorrowedBlock; inline text is padded
    // with zero bytes. A block key keeps its pointer in bytes 0-7 and its
    // length in bytes 8-11.
    static constexpr std::size_t kInlineBytes = 15;
    static constexpr unsigned char kBlock = 0xFF, kBorrowedBlock = 0xFE;
    bool is_borrowed() const noexcept { return raw_[15] == kBorrowedBlock; }
    // Takes from's text (from owns nothing borrowed) and leaves from empty.
    void adopt(Key &from) noexcept {
        release();
        std::memcpy(raw_, from.raw_, sizeof raw_);
        from.clear_inline();
    }
    void clear_inline() noexcept {
        std::memset(raw_, 0, sizeof raw_);
        raw_[15] = kInlineBytes;
    }
    bool is_block() const noexcept { return raw_[15] >= kBorrowedBlock; }
    void assign(std::string_view text);
    void release() noexcept;

    alignas(8) unsigned char raw_[16];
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

    Array() noexcept = default;
    Array(std::initializer_list<Value> values);
    template <typename It>
    Array(It first, It last);
    Array(const Array &other);
    // A borrowed list gets a block of its own first.
    Array(Array &&other);
    Array &operator=(const Array &other);
    Array &operator=(Array &&other);
    ~Array() { release(); }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // The accessors that let elements change tell a read document's arena.
    Value *data() noexcept {
        touch();
        return items_;
    }
    const Value *data() const noexcept { return items_; }
    // Defined after Value, which must be complete first.
    iterator begin() noexcept {
        touch();
        return items_;
    }
    iterator end() noexcept;
    const_iterator begin() const noexcept { return items_; }
    const_iterator end() const noexcept;
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    Value &operator[](std::size_t i) noexcept;
    const Value &operator[](std::size_t i) const noexcept;
    // Bounds-checked; throws std::out_of_range.
    Value &at(std::size_t i);
    const Value &at(std::size_t i) const;
    Value &front() noexcept;
    const Value &front() const noexcept;
    Value &back() noexcept;
    const Value &back() const noexcept;
    std::size_t capacity() const noexcept;

    void reserve(std::size_t n);
    void clear() noexcept;
    void push_back(const Value &v);
    void push_back(Value &&v);
    template <typename... Args>
    Value &emplace_back(Args &&...args);
    void pop_back() noexcept;
    iterator insert(const_iterator at, Value v);
    iterator erase(const_iterator at);
    iterator erase(const_iterator first, const_iterator last);

private:
    friend class Value;
    friend struct detail::Build;
    struct Header;
    Header *header() const noexcept;
    bool borrowed() const noexcept { return tag_ & detail::kBorrowed; }
    void touch() noexcept {
        if (tag_ & detail::kTellsArena) [[unlikely]]
            tell_arena();
    }
    void tell_arena() noexcept;
    void grow_to(std::size_t n);
    // Gives a borrowed list an owned block (its elements stay as they are).
    void detach();
    void steal(Array &other) noexcept;
    void release() noexcept;

    std::uint8_t tag_ = static_cast<std::uint8_t>(Kind::Sequence); // shared with Value
    std::uint32_t size_ = 0;
    // The block starts with a header (capacity, arena) in front of the elements.
    Value *items_ = nullptr;
};

class Object {
public:
    Object() noexcept = default;
    Object(const Object &other);
    // A borrowed object gets a block of its own first.
    Object(Object &&other);
    Object &operator=(const Object &other);
    Object &operator=(Object &&other);
    ~Object() { release(); }

    // Replaces the value of an existing key in place, else appends the key.
    Value &set(Key key, Value value);
    // Appends a key the caller knows is not present yet (report builders);
    // skips the lookup that set makes.
    Value &append(Key key, Value value);
    void reserve(std::size_t n);
    const Value *find(std::string_view key) const;
    Value *find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    bool erase(std::string_view key);

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::span<const Member> members() const noexcept;
    const Member *begin() const noexcept { return members_; }
    const Member *end() const noexcept;
    Member *begin() noexcept {
        touch();
        return members_;
    }
    Member *end() noexcept;

private:
    friend class Value;
    friend struct detail::Build;
    struct Header;
    Header *header() const noexcept;
    bool borrowed() const noexcept { return tag_ & detail::kBorrowed; }
    void touch() noexcept {
        if (tag_ & detail::kTellsArena) [[unlikely]]
            tell_arena();
    }
    void tell_arena() noexcept;
    std::size_t capacity() const noexcept;
    void grow_to(std::size_t n);
    void detach();
    void steal(Object &other) noexcept;
    void release() noexcept;
    std::ptrdiff_t index_of(std::string_view key) const;
    void rebuild_index() noexcept;
    void drop_index() noexcept; // only for an owned block

    std::uint8_t tag_ = static_cast<std::uint8_t>(Kind::Map); // shared with Value
    std::uint32_t size_ = 0;
    // The block starts with a header (capacity, arena, and the key index that
    // large objects build) in front of the members.
    Member *members_ = nullptr;
};

class Value {
public:
    Value() noexcept { num_.tag = tag_of(Kind::Null); }
    Value(std::nullptr_t) noexcept : Value() {}
    Value(bool b) noexcept { set_number(Kind::Bool).b = b; }
    Value(std::uint64_t n) noexcept { set_number(Kind::UInt).u = n; }
    Value(std::int64_t n) noexcept { set_number(Kind::Int).i = n; }
    Value(unsigned n) noexcept { set_number(Kind::UInt).u = n; }
    // Plain int literals: non-negative ones are unsigned, as the reader makes them.
    Value(int n) noexcept {
        if (n < 0)
            set_number(Kind::Int).i = n;
        else
            set_number(Kind::UInt).u = static_cast<std::uint64_t>(n);
    }
    Value(double d) noexcept { set_number(Kind::Float).d = d; }
    Value(std::string_view s) { set_text(s); }
    Value(const std::string &s) : Value(std::string_view(s)) {}
    Value(const char *s) : Value(std::string_view(s)) {}
    Value(Array a) noexcept { new (&array_) Array(std::move(a)); }
    Value(Object o) noexcept { new (&object_) Object(std::move(o)); }

    Value(const Value &other);
    // A borrowed value gets storage of its own first (see above).
    Value(Value &&other) {
        if (other.head_.tag & detail::kBorrowed) other.detach();
        take(other);
    }
    Value &operator=(const Value &other);
    Value &operator=(Value &&other) {
        if (other.head_.tag & detail::kBorrowed) other.detach();
        if (!needs_release()) {
            if (this != &other) take(other);
            return *this;
        }
        return replace(other);
    }
    ~Value() {
        if (needs_release()) release();
    }

    Kind kind() const noexcept { return static_cast<Kind>(head_.tag & detail::kKindBits); }
    bool is_null() const noexcept { return kind() == Kind::Null; }
    bool is_bool() const noexcept { return kind() == Kind::Bool; }
    bool is_uint() const noexcept { return kind() == Kind::UInt; }
    bool is_int() const noexcept { return kind() == Kind::Int; }
    bool is_float() const noexcept { return kind() == Kind::Float; }
    bool is_number() const noexcept { return is_uint() || is_int() || is_float(); }
    bool is_string() const noexcept { return kind() == Kind::String; }
    bool is_array() const noexcept { return kind() == Kind::Sequence; }
    bool is_object() const noexcept { return kind() == Kind::Map; }

    // Each as_ accessor throws std::bad_variant_access on another kind.
    bool as_bool() const { return expect(Kind::Bool).num_.b; }
    std::uint64_t as_uint() const { return expect(Kind::UInt).num_.u; }
    std::int64_t as_int() const { return expect(Kind::Int).num_.i; }
    double as_float() const { return expect(Kind::Float).num_.d; }
    std::string_view as_string() const {
        expect(Kind::String);
        return text();
    }
    const Array &as_array() const { return expect(Kind::Sequence).array_; }
    Array &as_array() { return const_cast<Value &>(expect(Kind::Sequence)).array_; }
    const Object &as_object() const { return expect(Kind::Map).object_; }
    Object &as_object() { return const_cast<Value &>(expect(Kind::Map)).object_; }

    const bool *if_bool() const noexcept { return is_bool() ? &num_.b : nullptr; }
    std::optional<std::string_view> if_string() const noexcept {
        if (!is_string()) return std::nullopt;
        return text();
    }
    const Array *if_array() const noexcept { return is_array() ? &array_ : nullptr; }
    const Object *if_object() const noexcept { return is_object() ? &object_ : nullptr; }
    Object *if_object() noexcept { return is_object() ? &object_ : nullptr; }

    // The value as an unsigned integer when it is a non-negative integer of
    // either integer kind; floats are never integers here.
    std::optional<std::uint64_t> integer_u64() const;
    // The value as an integer when it is an integer that fits.
    std::optional<std::int64_t> integer_i64() const;

    // Member lookup on an object; null for any other kind or a missing key.
    const Value *get(std::string_view key) const;

private:
    struct Head {
        std::uint8_t tag;
    };
    struct Number {
        std::uint8_t tag;
        union {
            bool b;
            std::uint64_t u;
            std::int64_t i;
            double d;
        };
    };
    static constexpr std::size_t kInlineBytes = 14;
    struct InlineText {
        std::uint8_t tag;
        std::uint8_t size;
        char bytes[kInlineBytes];
    };
    struct BlockText {
        std::uint8_t tag;
        std::uint32_t size;
        char *bytes;
    };

    static constexpr std::uint8_t tag_of(Kind k) noexcept { return static_cast<std::uint8_t>(k); }
    Number &set_number(Kind k) noexcept {
        num_.tag = tag_of(k);
        num_.u = 0;
        return num_;
    }
    const Value &expect(Kind k) const {
        if (kind() != k) throw_wrong_kind();
        return *this;
    }
    [[noreturn]] static void throw_wrong_kind();
    std::string_view text() const noexcept {
        if (head_.tag & detail::kInlineText) return {inline_.bytes, inline_.size};
        return {block_.bytes, block_.size};
    }
    void set_text(std::string_view s);
    // Moves other's contents here (this holds nothing) and leaves other null.
    // Every alternative is a plain record that points at most to a block of
    // its own, never into itself, so moving one is copying its 16 bytes.
    void take(Value &other) noexcept {
        std::memcpy(static_cast<void *>(this), static_cast<const void *>(&other), sizeof(Value));
        other.head_.tag = tag_of(Kind::Null);
    }
    // Owned text in a block, or a list or an object (whose elements may own
    // blocks even when its own block is borrowed).
    bool needs_release() const noexcept {
        const std::uint8_t t = head_.tag;
        return t == tag_of(Kind::String) ||
               (t & ~(detail::kBorrowed | detail::kTellsArena | 1)) == tag_of(Kind::Sequence);
    }
    void release() noexcept;
    Value &replace(Value &other) noexcept;
    // Gives a borrowed value storage of its own.
    void detach();
    friend struct detail::Build;
    friend struct detail::Write;

    union {
        Head head_;
        Number num_;
        InlineText inline_;
        BlockText block_;
        Array array_;
        Object object_;
    };
};

// The key is const: a large object's index holds views of its members' keys,
// so a key must not change (or go) while it is a member. Take one out by copy.
struct Member {
    const Key key;
    Value value;
};

static_assert(sizeof(Key) == 16 && sizeof(Value) == 16 && sizeof(Member) == 32);

inline Array::iterator Array::end() noexcept {
    touch();
    return items_ + size_;
}
inline Array::const_iterator Array::end() const noexcept { return items_ + size_; }
inline Value &Array::operator[](std::size_t i) noexcept {
    touch();
    return items_[i];
}
inline const Value &Array::operator[](std::size_t i) const noexcept { return items_[i]; }
inline Value &Array::front() noexcept {
    touch();
    return items_[0];
}
inline const Value &Array::front() const noexcept { return items_[0]; }
inline Value &Array::back() noexcept {
    touch();
    return items_[size_ - 1];
}
inline const Value &Array::back() const noexcept { return items_[size_ - 1]; }

template <typename It>
Array::Array(It first, It last) {
    try {
        for (; first != last; ++first) emplace_back(*first);
    } catch (...) {
        release(); // a constructor that throws runs no destructor
        throw;
    }
}

template <typename... Args>
Value &Array::emplace_back(Args &&...args) {
    // Built first: an argument may refer to an element that growing moves.
    Value v(std::forward<Args>(args)...);
    push_back(std::move(v));
    return back();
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
