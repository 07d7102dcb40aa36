// The JSON reader (declared in core/json.h): one pass over the text that
// builds the document in an arena (core/json_build.h).
#include "core/json.h"

#include "core/json_build.h"
#include "core/lexer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

namespace json {

// ---------------------------------------------------------------------------
// Reader

namespace {

constexpr char kHex[] = "0123456789abcdef";

struct ParseError {
    std::string message;
};

// A stack of records (values or members) that are forgotten, not destroyed,
// when it shrinks: while a document is read they own nothing (their text and
// blocks are in the arena), and a closed list or object takes them as bytes.
template <typename T>
class RecordStack {
public:
    RecordStack() = default;
    RecordStack(const RecordStack &) = delete;
    RecordStack &operator=(const RecordStack &) = delete;
    ~RecordStack() { ::operator delete(items_); }

    std::size_t size() const { return size_; }
    T *data() { return items_; }
    T &operator[](std::size_t i) { return items_[i]; }
    // A fresh record (a null value, a member with an empty key) on top.
    T &push() {
        if (size_ == capacity_) grow();
        return *new (items_ + size_++) T();
    }
    void truncate(std::size_t n) { size_ = n; }
    // Empties the stack; past `keep` bytes the room goes back too.
    void reset(std::size_t keep) {
        size_ = 0;
        if (capacity_ * sizeof(T) > keep) {
            ::operator delete(items_);
            items_ = nullptr;
            capacity_ = 0;
        }
    }

private:
    void grow() {
        const std::size_t capacity = capacity_ < 64 ? 64 : capacity_ * 2;
        auto *fresh = static_cast<T *>(::operator new(capacity * sizeof(T)));
        if (size_) std::memcpy(static_cast<void *>(fresh), static_cast<const void *>(items_), size_ * sizeof(T));
        ::operator delete(items_);
        items_ = fresh;
        capacity_ = capacity;
    }

    T *items_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Elements and members collect on scratch stacks that each thread keeps
// between documents, so reading does not grow them anew every time.
struct Scratch {
    RecordStack<Value> values;
    RecordStack<Member> members;
    std::string text; // the string being read

    // Past this much, a thread gives the room back after the document.
    static constexpr std::size_t kKeepBytes = std::size_t{4} << 20;
    void reset() {
        values.reset(kKeepBytes);
        members.reset(kKeepBytes);
        text.clear();
        if (text.capacity() > kKeepBytes) std::string().swap(text);
    }
};

class Reader {
public:
    explicit Reader(std::string_view text)
        : s_(text), values_(scratch().values), members_(scratch().members), text_(scratch().text) {
        scratch().reset(); // a document that failed may have left some behind
    }
    ~Reader() {
        scratch().reset();
        if (arena_) arena_->release();
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    Value parse_document() {
        Value v = parse_value();
        check_trailing();
        detail::Build::adopt(v);
        return v;
    }

    Object parse_object_document() {
        skip_ws();
        if (at_end()) fail_peek("EOF while parsing a value");
        if (s_[i_] != '{') fail_invalid_type();
        Value v = parse_value();
        check_trailing();
        detail::Build::adopt(v);
        return std::move(v.as_object());
    }

private:
    bool at_end() const { return i_ >= s_.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(s_[i_]); }

    void skip_ws() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
                ++i_;
            else
                break;
        }
    }

    [[noreturn]] void fail_at(std::string_view what, std::size_t index) const {
        std::size_t line = 1, line_start = 0;
        for (std::size_t k = 0; k < index && k < s_.size(); ++k) {
            if (s_[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        }
        std::string msg(what);
        msg += " at line " + std::to_string(line) + " column " + std::to_string(index - line_start);
        throw ParseError{std::move(msg)};
    }
    // An error about the byte under the cursor (or the end of the text).
    [[noreturn]] void fail_peek(std::string_view what) const {
        fail_at(what, std::min(s_.size(), i_ + 1));
    }
    // An error about the byte just consumed.
    [[noreturn]] void fail_here(std::string_view what) const { fail_at(what, i_); }

    void check_trailing() {
        skip_ws();
        if (!at_end()) fail_peek("trailing characters");
    }

    Value parse_value() {
        Value v;
        read_value([&v]() -> Value & { return v; });
        return v;
    }

    // Builds a value over `into`, which holds null.
    template <typename... Args>
    static void emplace(Value &into, Args &&...args) {
        std::destroy_at(&into);
        std::construct_at(&into, std::forward<Args>(args)...);
    }

    detail::Arena &arena() {
        if (!arena_) arena_ = detail::Arena::create(s_.size());
        return *arena_;
    }

    // Reads the value at the cursor into the place `place()` names, which
    // holds null. Scalars and text are written where they are kept instead of
    // being built and moved there (moving a value just written costs a stall
    // on every element). A container is placed once closed: `place` is asked
    // again then, as the stacks may have moved meanwhile.
    template <typename Place>
    void read_value(Place place) {
        skip_ws();
        if (at_end()) fail_peek("EOF while parsing a value");
        switch (peek()) {
        case 'n': parse_ident("null"); return;
        case 't': parse_ident("true"); emplace(place(), true); return;
        case 'f': parse_ident("false"); emplace(place(), false); return;
        case '"': {
            ++i_;
#if defined(__SSE2__)
            if (s_.size() - i_ >= 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s_.data() + i_));
                if (const int n = lexer::short_plain_length(v); n >= 0 && n <= 14) {
                    detail::Build::short_text(place(), v, n);
                    i_ += static_cast<std::size_t>(n) + 1;
                    return;
                }
            }
#endif
            // Text without escapes is taken straight from the input.
            if (const std::size_t close = lexer::plain_string_end(s_, i_); close != lexer::kNotPlain) {
                detail::Build::text(place(), arena(), s_.substr(i_, close - i_));
                i_ = close + 1;
                return;
            }
            text_.clear();
            parse_string(text_);
            detail::Build::text(place(), arena(), text_);
            return;
        }
        case '[': {
            Value v;
            read_array(v);
            detail::Build::place(place(), v);
            return;
        }
        case '{': {
            Value v;
            read_object(v);
            detail::Build::place(place(), v);
            return;
        }
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return read_number(place());
            fail_peek("expected value");
        }
    }

    void parse_ident(std::string_view word) {
        ++i_;
        for (std::size_t k = 1; k < word.size(); ++k) {
            if (at_end()) fail_here("EOF while parsing a value");
            char c = s_[i_++];
            if (c != word[k]) fail_here("expected ident");
        }
    }

    void enter() {
        if (--remaining_depth_ == 0) fail_peek("recursion limit exceeded");
    }
    void leave() { ++remaining_depth_; }

    // Steps to the next element of an array or object: false at the closing
    // bracket, else the cursor stands on the element.
    bool next_element(bool &first, char close, const char *eof, const char *expected) {
        skip_ws();
        if (at_end()) fail_peek(eof);
        if (peek() == static_cast<unsigned char>(close)) {
            ++i_;
            return false;
        }
        if (!first) {
            if (peek() != ',') fail_peek(expected);
            ++i_;
            skip_ws();
            if (at_end()) fail_peek("EOF while parsing a value");
            if (peek() == static_cast<unsigned char>(close)) fail_peek("trailing comma");
        }
        first = false;
        return true;
    }

    // Elements and members collect on shared scratch stacks and move into a
    // container of exactly the right size once it closes: one allocation per
    // container instead of one per growth step.
    // Builds the list at the cursor over `into` (null, and out of the stacks).
    void read_array(Value &into) {
        enter();
        ++i_;
        const std::size_t base = values_.size();
        bool first = true;
        while (next_element(first, ']', "EOF while parsing a list", "expected `,` or `]`")) {
            const std::size_t slot = values_.size();
            values_.push();
            read_value([this, slot]() -> Value & { return values_[slot]; });
        }
        detail::Build::list(into, arena(), values_.data() + base, values_.size() - base);
        values_.truncate(base);
        leave();
    }

    // Small objects find a repeated key by a scan; large ones through a map of
    // their own.
    static constexpr std::size_t kScanLimit = 32;

    // Builds the object at the cursor over `into` (null, and out of the stacks).
    void read_object(Value &into) {
        enter();
        ++i_;
        const std::size_t base = members_.size();
        // Only objects past the scan limit build it.
        std::unique_ptr<std::unordered_map<std::string, std::size_t>> positions;
        std::uint64_t seen = 0;
        bool first = true;
        while (next_element(first, '}', "EOF while parsing an object", "expected `,` or `}`")) {
            if (peek() != '"') fail_peek("key must be a string");
            ++i_;
            // The key takes its slot on the scratch stack before the value is
            // read; nested containers use the stack above it and leave it as found.
            const std::size_t slot = members_.size();
            Key &slot_key = const_cast<Key &>(members_.push().key); // a fresh record, not yet in an object
            read_key(slot_key);
            skip_ws();
            if (at_end()) fail_peek("EOF while parsing an object");
            if (peek() != ':') fail_peek("expected `:`");
            ++i_;
            read_value([this, slot]() -> Value & { return members_[slot].value; });
            // A repeated key keeps its first position and its last value.
            const Key &key = members_[slot].key;
            const std::size_t count = slot - base;
            std::size_t found = count;
            if (count <= kScanLimit) {
                // Each key so far has set one of 64 bits picked by its text:
                // a key whose bit is clear is new without a scan.
                const std::uint64_t bit = std::uint64_t{1} << detail::Build::key_bit(key);
                if (seen & bit) {
                    for (std::size_t k = 0; k < count; ++k)
                        if (members_[base + k].key == key) {
                            found = k;
                            break;
                        }
                }
                seen |= bit;
            } else {
                if (!positions) {
                    positions = std::make_unique<std::unordered_map<std::string, std::size_t>>();
                    for (std::size_t k = 0; k < count; ++k) positions->emplace(members_[base + k].key.view(), k);
                }
                auto [it, inserted] = positions->emplace(key.view(), count);
                if (!inserted) found = it->second;
            }
            if (found < count) {
                Value &kept = members_[base + found].value;
                std::destroy_at(&kept);
                new (&kept) Value();
                detail::Build::place(kept, members_[slot].value);
                members_.truncate(slot);
            }
        }
        detail::Build::object(into, arena(), members_.data() + base, members_.size() - base);
        members_.truncate(base);
        leave();
    }

    // Reads the key at the cursor (after its opening quote) into `into`.
    void read_key(Key &into) {
#if defined(__SSE2__)
        if (s_.size() - i_ >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s_.data() + i_));
            if (const int n = lexer::short_plain_length(v); n >= 0) {
                detail::Build::short_key(into, v, n);
                i_ += static_cast<std::size_t>(n) + 1;
                return;
            }
        }
#endif
        if (const std::size_t close = lexer::plain_string_end(s_, i_); close != lexer::kNotPlain) {
            detail::Build::key(into, arena(), s_.substr(i_, close - i_));
            i_ = close + 1;
            return;
        }
        text_.clear();
        parse_string(text_);
        detail::Build::key(into, arena(), text_);
    }

    // Called after the opening quote.
    void parse_string(std::string &out) {
        lexer::StringScan r = lexer::scan_string(s_, i_, out, true);
        if (r.fault == lexer::Fault::None) {
            i_ = r.at + 1;
            return;
        }
        if (r.at >= s_.size()) fail_at("EOF while parsing a string", s_.size());
        fail_at(string_fault(r.fault), r.at + 1);
    }

    static std::string_view string_fault(lexer::Fault f) {
        switch (f) {
        case lexer::Fault::ControlCharacter: return "control character (\\u0000-\\u001F) found while parsing a string";
        case lexer::Fault::InvalidUtf8: return "invalid unicode code point";
        case lexer::Fault::MissingLowSurrogate: return "unexpected end of hex escape";
        case lexer::Fault::LoneLowSurrogate:
        case lexer::Fault::BadLowSurrogate: return "lone leading surrogate in hex escape";
        default: return "invalid escape"; // an unknown escape or a bad hex digit
        }
    }

    void read_number(Value &into) {
        const std::size_t start = i_;
        lexer::NumberScan r = lexer::scan_number(s_, i_);
        if (r.fault == lexer::Fault::End) fail_at("EOF while parsing a value", s_.size());
        if (r.fault != lexer::Fault::None) fail_at("invalid number", r.at + 1);
        i_ = r.at;
        if (!r.fractional && !r.overflow) {
            if (!r.negative) return emplace(into, r.magnitude);
            if (r.magnitude != 0 && r.magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1)
                return emplace(into, static_cast<std::int64_t>(0 - r.magnitude));
            if (r.magnitude == 0) return emplace(into, -0.0);
        }
        auto d = lexer::exact_decimal(r);
        if (!d) d = lexer::to_double(s_.substr(start, i_ - start));
        if (!d) fail_here("number out of range");
        emplace(into, *d);
    }

    static std::string debug_string(std::string_view s) {
        std::string out = "\"";
        for (char ch : s) {
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u{";
                    if (c >= 0x10) out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                    out += "}";
                } else {
                    out.push_back(static_cast<char>(c));
                }
            }
        }
        return out + "\"";
    }

    // The top-level value is not an object: name what was found.
    [[noreturn]] void fail_invalid_type() {
        std::string found;
        unsigned char c = peek();
        if (c == '[') {
            found = "sequence";
        } else if (c == '"' || c == 'n' || c == 't' || c == 'f' || c == '-' ||
                   (c >= '0' && c <= '9')) {
            Value v = parse_value(); // its own syntax errors come first
            switch (v.kind()) {
            case Kind::Null: found = "null"; break;
            case Kind::Bool: found = v.as_bool() ? "boolean `true`" : "boolean `false`"; break;
            case Kind::UInt: found = "integer `" + std::to_string(v.as_uint()) + "`"; break;
            case Kind::Int: found = "integer `" + std::to_string(v.as_int()) + "`"; break;
            case Kind::Float: {
                std::string f;
                write_double_to(f, v.as_float());
                found = "floating point `" + f + "`";
                break;
            }
            case Kind::String: found = "string " + debug_string(v.as_string()); break;
            default: break;
            }
        } else {
            fail_peek("expected value");
        }
        // A scalar was read whole: the position is its end, not the byte after it.
        if (c == '[') fail_peek("invalid type: " + found + ", expected a map");
        fail_here("invalid type: " + found + ", expected a map");
    }

    std::string_view s_;
    std::size_t i_ = 0;
    int remaining_depth_ = kMaxDepth + 1;
    static Scratch &scratch() {
        thread_local Scratch s;
        return s;
    }
    RecordStack<Value> &values_;
    RecordStack<Member> &members_;
    std::string &text_;
    detail::Arena *arena_ = nullptr; // made at the first text or container that needs it
};

} // namespace

std::expected<Value, std::string> parse(std::string_view text) {
    try {
        return Reader(text).parse_document();
    } catch (ParseError &e) {
        return std::unexpected(std::move(e.message));
    }
}

std::expected<Object, std::string> parse_object(std::string_view text) {
    try {
        return Reader(text).parse_object_document();
    } catch (ParseError &e) {
        return std::unexpected(std::move(e.message));
    }
}

} // namespace json
