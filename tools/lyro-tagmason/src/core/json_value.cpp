// Storage of JSON values (declared in core/json.h): keys, text, lists and
// objects, each in at most one block of its own.
#include "core/json.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <variant>

namespace json {

namespace {

// Past this size an object keeps a hash index; below it a linear scan is faster.
constexpr std::size_t kIndexThreshold = 64;

std::uint32_t checked_size(std::size_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("json: too many elements");
    return static_cast<std::uint32_t>(n);
}

// The next capacity of a growing list or object.
std::size_t grown(std::size_t capacity) { return capacity < 4 ? 4 : capacity * 2; }

} // namespace

// ---------------------------------------------------------------------------
// Key

void Key::assign(std::string_view text) {
    if (text.size() <= kInline) {
        clear_inline();
        if (!text.empty()) std::memcpy(raw_, text.data(), text.size()); // an empty view may hold no pointer
        raw_[15] = static_cast<unsigned char>(kInline - text.size());
        return;
    }
    const std::uint32_t n = checked_size(text.size());
    char *block = new char[n];
    std::memcpy(block, text.data(), n);
    std::memcpy(raw_, &block, sizeof block);
    std::memcpy(raw_ + 8, &n, sizeof n);
    raw_[15] = kBlock;
}

void Key::release() noexcept {
    if (!is_block()) return;
    char *block;
    std::memcpy(&block, raw_, sizeof block);
    delete[] block;
}


// ---------------------------------------------------------------------------
// Array: a block of [capacity (8 bytes)][elements...]

namespace {

Value *allocate_items(std::size_t capacity) {
    void *block = ::operator new(sizeof(std::uint64_t) + capacity * sizeof(Value));
    const std::uint64_t c = capacity;
    std::memcpy(block, &c, sizeof c);
    return reinterpret_cast<Value *>(static_cast<unsigned char *>(block) + sizeof(std::uint64_t));
}

void free_items(Value *items) noexcept {
    if (items) ::operator delete(reinterpret_cast<unsigned char *>(items) - sizeof(std::uint64_t));
}

} // namespace

Array::Array(std::initializer_list<Value> values) {
    reserve(values.size());
    for (const Value &v : values) push_back(v);
}

Array::Array(const Array &other) {
    reserve(other.size_);
    for (const Value &v : other) new (items_ + size_++) Value(v);
}

Array &Array::operator=(const Array &other) {
    if (this != &other) *this = Array(other);
    return *this;
}

Array &Array::operator=(Array &&other) noexcept {
    if (this != &other) {
        release();
        size_ = other.size_;
        items_ = other.items_;
        other.size_ = 0;
        other.items_ = nullptr;
    }
    return *this;
}

std::size_t Array::capacity() const noexcept {
    if (!items_) return 0;
    std::uint64_t c;
    std::memcpy(&c, reinterpret_cast<const unsigned char *>(items_) - sizeof c, sizeof c);
    return static_cast<std::size_t>(c);
}

void Array::grow_to(std::size_t n) {
    checked_size(n);
    Value *fresh = allocate_items(n);
    for (std::uint32_t i = 0; i < size_; ++i) {
        new (fresh + i) Value(std::move(items_[i]));
        items_[i].~Value();
    }
    free_items(items_);
    items_ = fresh;
}

void Array::release() noexcept {
    clear();
    free_items(items_);
    items_ = nullptr;
}

Value &Array::at(std::size_t i) {
    if (i >= size_) throw std::out_of_range("json::Array::at");
    return items_[i];
}

const Value &Array::at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("json::Array::at");
    return items_[i];
}

void Array::reserve(std::size_t n) {
    if (n > capacity()) grow_to(n);
}

void Array::clear() noexcept {
    for (std::uint32_t i = 0; i < size_; ++i) items_[i].~Value();
    size_ = 0;
}

void Array::push_back(const Value &v) {
    if (size_ == capacity()) {
        Value copy(v); // v may be an element that growing moves
        grow_to(grown(size_));
        new (items_ + size_) Value(std::move(copy));
    } else {
        new (items_ + size_) Value(v);
    }
    ++size_;
}

void Array::push_back(Value &&v) {
    if (size_ == capacity()) {
        Value held(std::move(v));
        grow_to(grown(size_));
        new (items_ + size_) Value(std::move(held));
    } else {
        new (items_ + size_) Value(std::move(v));
    }
    ++size_;
}

void Array::pop_back() noexcept { items_[--size_].~Value(); }

Array::iterator Array::insert(const_iterator at, Value v) {
    const std::ptrdiff_t k = at - items_;
    push_back(std::move(v));
    std::rotate(items_ + k, items_ + size_ - 1, items_ + size_);
    return items_ + k;
}

Array::iterator Array::erase(const_iterator at) { return erase(at, at + 1); }

Array::iterator Array::erase(const_iterator first, const_iterator last) {
    Value *from = items_ + (first - items_);
    Value *to = items_ + (last - items_);
    Value *new_end = std::move(to, end(), from);
    for (Value *p = new_end; p != end(); ++p) p->~Value();
    size_ = static_cast<std::uint32_t>(new_end - items_);
    return from;
}

// ---------------------------------------------------------------------------
// Object: a block of [Header][members...]

struct Object::Header {
    std::size_t capacity;
    // Views of the member keys; rebuilt whenever members move.
    std::unordered_map<std::string_view, std::size_t> *index;
};


// Only for an object that has a block.
Object::Header *Object::header() const noexcept {
    return std::launder(reinterpret_cast<Header *>(reinterpret_cast<unsigned char *>(members_) - sizeof(Header)));
}

std::size_t Object::capacity() const noexcept { return members_ ? header()->capacity : 0; }

void Object::grow_to(std::size_t n) {
    static_assert(sizeof(Header) % alignof(Member) == 0, "members follow the header aligned");
    checked_size(n);
    void *block = ::operator new(sizeof(Header) + n * sizeof(Member));
    Header *h = new (block) Header{n, nullptr};
    auto *fresh = reinterpret_cast<Member *>(static_cast<unsigned char *>(block) + sizeof(Header));
    for (std::uint32_t i = 0; i < size_; ++i) {
        new (fresh + i) Member(std::move(members_[i]));
        members_[i].~Member();
    }
    if (members_) {
        Header *old = header();
        h->index = old->index;
        old->~Header();
        ::operator delete(old);
    }
    members_ = fresh;
    if (h->index) rebuild_index();
}

void Object::release() noexcept {
    if (!members_) return;
    for (std::uint32_t i = 0; i < size_; ++i) members_[i].~Member();
    Header *h = header();
    delete h->index;
    h->~Header();
    ::operator delete(h);
    members_ = nullptr;
    size_ = 0;
}

Object::Object(const Object &other) {
    if (other.size_ == 0) return;
    grow_to(other.size_);
    for (const Member &m : other) new (members_ + size_++) Member(m);
    if (other.header()->index) rebuild_index();
}

Object &Object::operator=(const Object &other) {
    if (this != &other) *this = Object(other);
    return *this;
}

Object &Object::operator=(Object &&other) noexcept {
    if (this != &other) {
        release();
        size_ = other.size_;
        members_ = other.members_;
        other.size_ = 0;
        other.members_ = nullptr;
    }
    return *this;
}

std::span<const Member> Object::members() const noexcept { return {members_, size_}; }
const Member *Object::end() const noexcept { return members_ + size_; }
Member *Object::end() noexcept { return members_ + size_; }

void Object::rebuild_index() {
    Header *h = header();
    if (!h->index) h->index = new std::unordered_map<std::string_view, std::size_t>();
    h->index->clear();
    h->index->reserve(size_ * 2);
    for (std::size_t i = 0; i < size_; ++i) h->index->emplace(members_[i].key.view(), i);
}

std::ptrdiff_t Object::index_of(std::string_view key) const {
    if (const Header *h = members_ ? header() : nullptr; h && h->index) {
        auto it = h->index->find(key);
        return it == h->index->end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
    }
    for (std::size_t i = 0; i < size_; ++i)
        if (members_[i].key == key) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

Value &Object::set(Key key, Value value) {
    auto at = index_of(key);
    if (at >= 0) {
        Value &slot = members_[static_cast<std::size_t>(at)].value;
        slot = std::move(value);
        return slot;
    }
    return append(std::move(key), std::move(value));
}

void Object::reserve(std::size_t n) {
    if (n > capacity()) grow_to(n);
}

Object Object::from_distinct(Member *first, Member *last) {
    Object o;
    const auto n = static_cast<std::size_t>(last - first);
    if (n == 0) return o;
    o.grow_to(n);
    for (; first != last; ++first) new (o.members_ + o.size_++) Member(std::move(*first));
    if (o.size_ > kIndexThreshold) o.rebuild_index();
    return o;
}

Value &Object::append(Key key, Value value) {
    if (size_ == capacity()) grow_to(grown(size_));
    Member *m = new (members_ + size_) Member{std::move(key), std::move(value)};
    ++size_;
    if (Header *h = header(); h->index)
        h->index->emplace(m->key.view(), size_ - 1);
    else if (size_ > kIndexThreshold)
        rebuild_index();
    return m->value;
}

const Value *Object::find(std::string_view key) const {
    auto at = index_of(key);
    return at < 0 ? nullptr : &members_[static_cast<std::size_t>(at)].value;
}

Value *Object::find(std::string_view key) {
    auto at = index_of(key);
    return at < 0 ? nullptr : &members_[static_cast<std::size_t>(at)].value;
}

bool Object::erase(std::string_view key) {
    auto at = index_of(key);
    if (at < 0) return false;
    Member *new_end = std::move(members_ + at + 1, end(), members_ + at);
    new_end->~Member();
    --size_;
    if (header()->index) rebuild_index();
    return true;
}

// ---------------------------------------------------------------------------
// Value

void Value::throw_wrong_kind() { throw std::bad_variant_access(); }

void Value::set_text(std::string_view s) {
    if (s.size() <= kInlineText) {
        new (&inline_) InlineText{static_cast<std::uint8_t>(tag_of(Kind::String) | detail::kInlineText),
                                  static_cast<std::uint8_t>(s.size()), {}};
        if (!s.empty()) std::memcpy(inline_.bytes, s.data(), s.size()); // an empty view may hold no pointer
        return;
    }
    const std::uint32_t n = checked_size(s.size());
    char *bytes = new char[n];
    std::memcpy(bytes, s.data(), n);
    new (&block_) BlockText{tag_of(Kind::String), n, bytes};
}

Value::Value(const Value &other) {
    switch (other.kind()) {
    case Kind::String:
        if (other.head_.tag & detail::kInlineText)
            new (&inline_) InlineText(other.inline_);
        else
            set_text(other.text());
        break;
    case Kind::Sequence: new (&array_) Array(other.array_); break;
    case Kind::Map: new (&object_) Object(other.object_); break;
    default: new (&num_) Number(other.num_); break;
    }
}

void Value::release() noexcept {
    switch (kind()) {
    case Kind::String:
        if (!(head_.tag & detail::kInlineText)) delete[] block_.bytes;
        break;
    case Kind::Sequence: array_.~Array(); break;
    case Kind::Map: object_.~Object(); break;
    default: break;
    }
}

Value &Value::operator=(const Value &other) {
    if (this != &other) {
        Value copy(other); // other may live inside this value
        release();
        take(copy);
    }
    return *this;
}

// Move assignment over a value that owns a block.
Value &Value::replace(Value &other) noexcept {
    if (this != &other) {
        Value held(std::move(other)); // other may live inside this value
        release();
        take(held);
    }
    return *this;
}

} // namespace json
