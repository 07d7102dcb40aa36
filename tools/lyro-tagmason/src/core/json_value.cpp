// Storage of JSON values (declared in core/json.h): keys, text, lists and
// objects, each in at most one block, owned or borrowed from a document's
// arena (core/json_build.h).
#include "core/json.h"

#include "core/json_build.h"
#include "core/json_chunks.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <variant>

namespace json {

namespace {

// Past this size an object keeps a hash index; below it a linear scan is faster.
constexpr std::size_t kIndexThreshold = 64;

// Counts and text lengths are stored in 32 bits: 4294967295 passes, 4294967296 throws. Code that
// copies text checks before it allocates, so a refusal leaks nothing.
std::uint32_t checked_size(std::size_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("json: too many elements");
    return static_cast<std::uint32_t>(n);
}

// The next capacity of a growing list or object.
std::size_t grown(std::size_t capacity) { return capacity < 4 ? 4 : capacity * 2; }

// Records move as their bytes (see json.h); the source is forgotten, not destroyed.
template <typename T>
void relocate(T *to, const T *from, std::size_t n) noexcept {
    // The ranges may overlap, as when insert and erase shift a tail inside one block, hence
    // memmove. The test keeps the null pointer of a list without a block away from it.
    if (n) std::memmove(static_cast<void *>(to), static_cast<const void *>(from), n * sizeof(T));
}

} // namespace

// ---------------------------------------------------------------------------
// Arena

namespace detail {

Arena *Arena::create(std::size_t expected) {
    // A small request gets a small first chunk; a large document starts at 1 MiB.
    const std::size_t first = std::clamp<std::size_t>(expected * 2, 512, std::size_t{1} << 20);
    return new Arena(first);
}

// Chunks go back whole, and nothing placed in them is destroyed here: heap storage that an edit
// put into an element has to be freed earlier, by the release of the value holding it.
Arena::~Arena() {
    for (const Chunk &c : chunks_) chunks::give(c.bytes, c.size);
}

// Makes a fresh chunk the current one; the rest of the previous chunk stays unused. Sizes double
// up to 16 MiB, while a request larger than the next size gets a chunk of its own length.
void Arena::add_chunk(std::size_t at_least) {
    constexpr std::size_t kLargestChunk = std::size_t{16} << 20;
    const std::size_t size = std::max(at_least, next_chunk_);
    // Room for the record comes first, so that push_back cannot throw after the chunk is taken and
    // lose it.
    chunks_.reserve(chunks_.size() + 1);
    unsigned char *bytes = chunks::take(size);
    chunks_.push_back(Chunk{bytes, size});
    next_chunk_ = std::min(next_chunk_ * 2, kLargestChunk);
    cursor_ = bytes;
    end_ = cursor_ + size;
}

// Bump allocation, with no way to free a single piece. Sizes round up to a multiple of 8 so that
// cursor_ stays aligned for the next header or record: 13 bytes take 16.
void *Arena::allocate(std::size_t bytes) {
    bytes = (bytes + 7) & ~std::size_t{7};
    if (static_cast<std::size_t>(end_ - cursor_) < bytes) add_chunk(bytes);
    void *at = cursor_;
    cursor_ += bytes;
    return at;
}

// The arena owns the index; a block's header stores the plain pointer and must not delete it.
KeyIndex *Arena::new_index() {
    indexes_.push_back(std::make_unique<KeyIndex>());
    return indexes_.back().get();
}

} // namespace detail

// ---------------------------------------------------------------------------
// Key

void Key::assign(std::string_view text) {
    // Overwrites raw_ without freeing, so the key must not own a block on entry.
    if (text.size() <= kInlineBytes) {
        clear_inline();
        if (!text.empty()) std::memcpy(raw_, text.data(), text.size()); // an empty view may hold no pointer
        // The last byte tells the forms apart. For inline text it counts the unused bytes, so a
        // key of full inline length stores 0; kBlock and kBorrowedBlock mark a pointer instead.
        raw_[15] = static_cast<unsigned char>(kInlineBytes - text.size());
        return;
    }
    // Long text puts the pointer at offset 0, the length at 8 and the form at 15. Build::key
    // writes the same layout.
    const std::uint32_t n = checked_size(text.size());
    char *block = new char[n];
    std::memcpy(block, text.data(), n);
    std::memcpy(raw_, &block, sizeof block);
    std::memcpy(raw_ + 8, &n, sizeof n);
    raw_[15] = kBlock;
}

void Key::release() noexcept {
    // Inline text has nothing to free and a borrowed block belongs to the arena. raw_ keeps its
    // old bytes, so the key has to be overwritten or dropped afterwards.
    if (raw_[15] != kBlock) return;
    char *block;
    std::memcpy(&block, raw_, sizeof block);
    delete[] block;
}

// ---------------------------------------------------------------------------
// Array: a block of [Header][elements...]

struct Array::Header {
    std::size_t capacity;
    // The arena that elements of this block may borrow from: held (counted)
    // by an owned block, only named by a borrowed one.
    detail::Arena *arena;
};

namespace {

// Returns the address of the first element slot. The slots are raw memory until a caller
// constructs or relocates records into them.
template <typename Header, typename Element>
Element *allocate_block(std::size_t capacity, detail::Arena *arena) {
    static_assert(sizeof(Header) % alignof(Element) == 0, "elements follow the header aligned");
    void *block = ::operator new(sizeof(Header) + capacity * sizeof(Element));
    Header *h = new (block) Header();
    h->capacity = capacity;
    h->arena = arena;
    return reinterpret_cast<Element *>(static_cast<unsigned char *>(block) + sizeof(Header));
}

// Undoes the offset of allocate_block, so it needs the address of a block's first element, not
// null and not a later one.
template <typename Header, typename Element>
Header *header_of(Element *elements) noexcept {
    return std::launder(reinterpret_cast<Header *>(reinterpret_cast<unsigned char *>(elements) - sizeof(Header)));
}

} // namespace

// Only for a list that has a block.
Array::Header *Array::header() const noexcept { return header_of<Header>(items_); }

Array::Array(std::initializer_list<Value> values) {
    try {
        reserve(values.size());
        for (const Value &v : values) push_back(v);
    } catch (...) {
        release(); // a constructor that throws runs no destructor
        throw;
    }
}

// A deep copy: long text gets heap storage of its own and the new block names no arena, so the
// copy may outlive the document it came from.
Array::Array(const Array &other) {
    try {
        reserve(other.size_);
        for (const Value &v : other) {
            new (items_ + size_) Value(v);
            // Counted one by one, so that release after a throw destroys just the elements already
            // built.
            ++size_;
        }
    } catch (...) {
        release();
        throw;
    }
}

// May throw, because detach allocates. A borrowed block cannot change hands as it is, since it
// holds no reference on the arena; other first gets an owned block that does, or none if it is
// empty.
Array::Array(Array &&other) {
    if (other.borrowed()) other.detach();
    steal(other);
}

// Takes other's block (this holds none, other's is owned) and leaves other empty.
void Array::steal(Array &other) noexcept {
    // The flags describe the block, so they have to travel with it.
    tag_ = other.tag_;
    size_ = std::exchange(other.size_, 0);
    items_ = std::exchange(other.items_, nullptr);
}

Array &Array::operator=(const Array &other) {
    // The copy is complete before the old content goes, so a throw leaves this list as it was.
    if (this != &other) *this = Array(other);
    return *this;
}

Array &Array::operator=(Array &&other) {
    if (this != &other) {
        Array taken(std::move(other)); // other may be an element of this list
        release();
        steal(taken);
    }
    return *this;
}

std::size_t Array::capacity() const noexcept { return items_ ? header()->capacity : 0; }

// Moves the elements into an owned block of n slots; n must be at least size_. The steps that can
// throw come before any change, so a failure leaves the list intact.
void Array::grow_to(std::size_t n) {
    checked_size(n);
    detail::Arena *arena = nullptr;
    if (items_) {
        arena = header()->arena;
    }
    Value *fresh = allocate_block<Header, Value>(n, arena);
    if (arena && items_ && borrowed()) arena->retain(); // an owned block holds its arena; a borrowed one only names it
    relocate(fresh, items_, size_);
    // The reference of an old owned block passes to the new one, so just the memory is freed here.
    // A borrowed block stays where it is in the arena.
    if (items_ && !borrowed()) ::operator delete(header());
    items_ = fresh;
    tag_ = static_cast<std::uint8_t>(tag_ & ~detail::kBorrowed);
}

// Needs a borrowed list: the empty case simply forgets the pointer, which would lose an owned
// block. With no elements left, nothing needs the arena, so no reference is taken.
void Array::detach() {
    if (size_ == 0) {
        items_ = nullptr;
        tag_ = static_cast<std::uint8_t>(tag_ & ~detail::kBorrowed);
        return;
    }
    grow_to(size_);
}

// Marks the whole arena, not just this list; from then on release destroys elements it could
// otherwise skip.
void Array::tell_arena() noexcept {
    if (items_)
        if (detail::Arena *arena = header()->arena; arena && !arena->edited()) arena->mark_edited();
}

void Array::release() noexcept {
    detail::Arena *arena = items_ ? header()->arena : nullptr;
    // In an owned block of an unedited arena the elements keep their storage in that arena, so
    // dropping the block is enough. After an edit some may own heap storage and must be destroyed
    // one by one.
    if (!arena || arena->edited() || borrowed())
        for (std::uint32_t i = 0; i < size_; ++i) items_[i].~Value();
    size_ = 0;
    if (items_ && !borrowed()) {
        ::operator delete(header());
        // Comes last, since the elements destroyed above may still point into the arena.
        if (arena) arena->release();
    }
    items_ = nullptr;
    tag_ = static_cast<std::uint8_t>(tag_ & ~(detail::kBorrowed | detail::kTellsArena));
}

// Handing out a writable reference counts as an edit, because the caller can put heap storage into
// the element.
Value &Array::at(std::size_t i) {
    touch();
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

// Keeps the block and its capacity for reuse.
void Array::clear() noexcept {
    touch();
    for (std::uint32_t i = 0; i < size_; ++i) items_[i].~Value();
    size_ = 0;
}

void Array::push_back(const Value &v) {
    Value copy(v); // v may be an element that growing moves
    push_back(std::move(copy));
}

// Capacity grows 0, 4, 8, 16. A list made by Build::list is full, so its first append moves it to
// an owned block: 5 elements go to 10 slots.
void Array::push_back(Value &&v) {
    touch();
    if (size_ == capacity()) {
        // v may be an element of the block that grow_to frees, so its content is taken out first.
        Value held(std::move(v));
        grow_to(grown(size_));
        new (items_ + size_) Value(std::move(held));
    } else {
        new (items_ + size_) Value(std::move(v));
    }
    ++size_;
}

// Needs a non-empty list: at size_ 0 the unsigned count would wrap.
void Array::pop_back() noexcept {
    touch();
    items_[--size_].~Value();
}

Array::iterator Array::insert(const_iterator at, Value v) {
    // Kept as an offset, since push_back may move the block and leave `at` dangling.
    const std::ptrdiff_t k = at - items_;
    push_back(std::move(v));
    // Rotates the new last element into place, moving records as bytes.
    alignas(Value) unsigned char held[sizeof(Value)];
    // Inserting v at 1 into [a, b, c]: push_back gives [a, b, c, v], v is set aside, b and c shift
    // up one slot, and v lands in slot 1, giving [a, v, b, c].
    std::memcpy(held, static_cast<const void *>(items_ + size_ - 1), sizeof(Value));
    relocate(items_ + k + 1, items_ + k, size_ - 1 - static_cast<std::size_t>(k));
    std::memcpy(static_cast<void *>(items_ + k), held, sizeof(Value));
    return items_ + k;
}

Array::iterator Array::erase(const_iterator at) { return erase(at, at + 1); }

// Erasing from 1 up to 3 in [a, b, c, d, e] destroys b and c, shifts d and e down and leaves size_
// at 3. Capacity stays, and an empty range removes nothing.
Array::iterator Array::erase(const_iterator first, const_iterator last) {
    touch();
    Value *from = items_ + (first - items_);
    Value *to = items_ + (last - items_);
    for (Value *p = from; p != to; ++p) p->~Value();
    relocate(from, to, static_cast<std::size_t>(end() - to));
    size_ = static_cast<std::uint32_t>(size_ - (to - from));
    return from;
}

// ---------------------------------------------------------------------------
// Object: a block of [Header][members...]

struct Object::Header {
    std::size_t capacity;
    detail::Arena *arena; // as for lists
    // Views of the member keys, rebuilt whenever members move: owned by an
    // owned block, by the arena for a borrowed one.
    detail::KeyIndex *index;
};

// Only for an object that has a block.
Object::Header *Object::header() const noexcept { return header_of<Header>(members_); }

std::size_t Object::capacity() const noexcept { return members_ ? header()->capacity : 0; }

// Works as for lists, except that the index cannot come along: a short key lies inside its member
// record, so a view of it goes stale when the record moves. An indexed object gets a new index at
// the end.
void Object::grow_to(std::size_t n) {
    checked_size(n);
    detail::Arena *arena = nullptr;
    bool indexed = false;
    if (members_) {
        Header *old = header();
        arena = old->arena;
        indexed = old->index != nullptr;
    }
    Member *fresh = allocate_block<Header, Member>(n, arena);
    if (arena && members_ && borrowed()) arena->retain();
    header_of<Header>(fresh)->index = nullptr;
    relocate(fresh, members_, size_);
    if (members_ && !borrowed()) {
        Header *old = header();
        delete old->index;
        ::operator delete(old);
    }
    members_ = fresh;
    tag_ = static_cast<std::uint8_t>(tag_ & ~detail::kBorrowed);
    if (indexed) rebuild_index();
}

// Needs a borrowed object, for the same reason as with lists.
void Object::detach() {
    if (size_ == 0) {
        members_ = nullptr;
        tag_ = static_cast<std::uint8_t>(tag_ & ~detail::kBorrowed);
        return;
    }
    grow_to(size_);
}

void Object::tell_arena() noexcept {
    if (members_)
        if (detail::Arena *arena = header()->arena; arena && !arena->edited()) arena->mark_edited();
}

// As for lists.
void Object::release() noexcept {
    detail::Arena *arena = members_ ? header()->arena : nullptr;
    if (!arena || arena->edited() || borrowed())
        for (std::uint32_t i = 0; i < size_; ++i) members_[i].~Member();
    size_ = 0;
    if (members_ && !borrowed()) {
        Header *h = header();
        delete h->index;
        ::operator delete(h);
        if (arena) arena->release();
    }
    members_ = nullptr;
    tag_ = static_cast<std::uint8_t>(tag_ & ~(detail::kBorrowed | detail::kTellsArena));
}

Object::Object(const Object &other) {
    // Leaves early because an empty object may have no block, and header() below needs one.
    if (other.size_ == 0) return;
    try {
        grow_to(other.size_);
        for (const Member &m : other) {
            new (members_ + size_) Member(m);
            ++size_;
        }
        if (other.header()->index) rebuild_index();
    } catch (...) {
        release();
        throw;
    }
}

Object::Object(Object &&other) {
    if (other.borrowed()) other.detach();
    steal(other);
}

// As for lists.
void Object::steal(Object &other) noexcept {
    tag_ = other.tag_;
    size_ = std::exchange(other.size_, 0);
    members_ = std::exchange(other.members_, nullptr);
}

Object &Object::operator=(const Object &other) {
    if (this != &other) *this = Object(other);
    return *this;
}

Object &Object::operator=(Object &&other) {
    if (this != &other) {
        Object taken(std::move(other)); // other may be a member of this object
        release();
        steal(taken);
    }
    return *this;
}

std::span<const Member> Object::members() const noexcept { return {members_, size_}; }
const Member *Object::end() const noexcept { return members_ + size_; }
Member *Object::end() noexcept {
    touch();
    return members_ + size_;
}

// Only for an owned block (a borrowed object's index is built by the reader).
void Object::rebuild_index() noexcept {
    Header *h = header();
    try {
        if (!h->index) h->index = new detail::KeyIndex();
        h->index->clear();
        // Twice the member count leaves room for later appends, 130 entries at 65 members.
        h->index->reserve(size_ * 2);
        for (std::size_t i = 0; i < size_; ++i) h->index->emplace(members_[i].key.view(), i);
    } catch (const std::bad_alloc &) {
        drop_index(); // lookups scan until the next rebuild
    }
}

// Losing the index costs speed, not correctness, as index_of falls back to its scan.
void Object::drop_index() noexcept {
    Header *h = header();
    delete h->index;
    h->index = nullptr;
}

// Gives a position, or -1 for an absent key.
std::ptrdiff_t Object::index_of(std::string_view key) const {
    if (const Header *h = members_ ? header() : nullptr; h && h->index) {
        auto it = h->index->find(key);
        return it == h->index->end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
    }
    // The scan stops at the first match, so of members with equal keys the earliest is found.
    for (std::size_t i = 0; i < size_; ++i)
        if (members_[i].key == key) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// A known key keeps its position and just its value changes; a new one goes to the end.
Value &Object::set(Key key, Value value) {
    touch();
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

// Does not look for an existing member with this key; set does that before calling. The returned
// reference holds until the members next move.
Value &Object::append(Key key, Value value) {
    touch();
    if (size_ == capacity()) grow_to(grown(size_));
    Member *m = new (members_ + size_) Member{std::move(key), std::move(value)};
    ++size_;
    // An existing index takes in the new member. Otherwise the 65th member builds one, and later
    // appends try again if that failed. An object indexed by Build::object starts full, so grow_to
    // has already given it an owned block here.
    if (Header *h = header(); h->index) {
        try {
            h->index->emplace(m->key.view(), size_ - 1);
        } catch (const std::bad_alloc &) {
            drop_index();
        }
    } else if (size_ > kIndexThreshold)
        rebuild_index();
    return m->value;
}

const Value *Object::find(std::string_view key) const {
    auto at = index_of(key);
    return at < 0 ? nullptr : &members_[static_cast<std::size_t>(at)].value;
}

Value *Object::find(std::string_view key) {
    touch();
    auto at = index_of(key);
    return at < 0 ? nullptr : &members_[static_cast<std::size_t>(at)].value;
}

bool Object::erase(std::string_view key) {
    touch();
    // A position rather than a pointer, so it stays good when detach below moves the members.
    auto at = index_of(key);
    if (at < 0) return false;
    // A borrowed block's index belongs to the arena: give it a block of its own
    // first. Without an index the block is edited in place, as set does.
    if (borrowed() && header()->index) detach();
    Member *gone = members_ + at;
    gone->~Member();
    relocate(gone, gone + 1, static_cast<std::size_t>(end() - gone - 1));
    --size_;
    // Later members are now one position lower and their inline keys have moved, so the whole
    // index is rebuilt; each erase from an indexed object costs time in proportion to its size.
    if (header()->index) rebuild_index();
    return true;
}

// ---------------------------------------------------------------------------
// Value

void Value::throw_wrong_kind() { throw std::bad_variant_access(); }

void Value::set_text(std::string_view s) {
    // Overwrites the value without freeing. s must not lie in this value's own inline bytes, which
    // are reset before the copy.
    if (s.size() <= kInlineBytes) {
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

// Long text goes through set_text, so borrowed text becomes owned in the copy. The default kinds
// hold no storage beyond the record.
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

// Needs a borrowed value. A list or object gets just its own block; nested content stays in the
// arena, which the new block keeps alive.
void Value::detach() {
    switch (kind()) {
    case Kind::String: set_text(text()); break; // the borrowed text stays in the arena
    case Kind::Sequence: array_.detach(); break;
    case Kind::Map: object_.detach(); break;
    default: break;
    }
}

void Value::release() noexcept {
    switch (kind()) {
    case Kind::String:
        // The bare tag means owned heap text; with kInlineText or kBorrowed set there is nothing
        // to free. The value is not reset, so callers overwrite it at once.
        if (head_.tag == tag_of(Kind::String)) delete[] block_.bytes;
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

// Move assignment over a value that needs releasing; other owns its storage.
Value &Value::replace(Value &other) noexcept {
    if (this != &other) {
        Value held;
        held.take(other); // other may live inside this value
        release();
        take(held);
    }
    return *this;
}

// ---------------------------------------------------------------------------
// Building a document

namespace detail {

// Short text sits in the value and takes no arena space. For long text kBorrowed keeps
// Value::release from freeing the arena's bytes.
void Build::text(Value &into, Arena &arena, std::string_view text) {
    if (text.size() <= Value::kInlineBytes) {
        into.set_text(text);
        return;
    }
    const std::uint32_t n = checked_size(text.size());
    auto *bytes = static_cast<char *>(arena.allocate(n));
    std::memcpy(bytes, text.data(), n);
    new (&into.block_) Value::BlockText{static_cast<std::uint8_t>(Value::tag_of(Kind::String) | kBorrowed), n, bytes};
}

void Build::key(Key &into, Arena &arena, std::string_view text) {
    if (text.size() <= Key::kInlineBytes) {
        into.assign(text);
        return;
    }
    const std::uint32_t n = checked_size(text.size());
    auto *bytes = static_cast<char *>(arena.allocate(n));
    std::memcpy(bytes, text.data(), n);
    std::memcpy(into.raw_, &bytes, sizeof bytes);
    std::memcpy(into.raw_ + 8, &n, sizeof n);
    // This mark makes Key::release leave the bytes alone.
    into.raw_[15] = Key::kBorrowedBlock;
}

// Takes the n records over as bytes, so the caller must forget them without running their
// destructors.
void Build::list(Value &into, Arena &arena, const Value *items, std::size_t n) {
    Array *list = new (&into.array_) Array();
    if (n == 0) return;
    auto *header = static_cast<Array::Header *>(arena.allocate(sizeof(Array::Header) + n * sizeof(Value)));
    // The arena is named, not retained. A capacity of exactly n leaves no spare slot.
    new (header) Array::Header{n, &arena};
    auto *block = reinterpret_cast<Value *>(header + 1);
    relocate(block, items, n);
    list->items_ = block;
    list->size_ = checked_size(n);
    list->tag_ = static_cast<std::uint8_t>(list->tag_ | kBorrowed | kTellsArena);
}

void Build::object(Value &into, Arena &arena, const Member *members, std::size_t n) {
    Object *object = new (&into.object_) Object();
    if (n == 0) return;
    auto *header = static_cast<Object::Header *>(arena.allocate(sizeof(Object::Header) + n * sizeof(Member)));
    new (header) Object::Header{n, &arena, nullptr};
    auto *block = reinterpret_cast<Member *>(header + 1);
    relocate(block, members, n);
    object->members_ = block;
    object->size_ = checked_size(n);
    object->tag_ = static_cast<std::uint8_t>(object->tag_ | kBorrowed | kTellsArena);
    // 64 members are scanned, 65 get an index. It is built after relocate because the views must
    // point at the keys in their final place.
    if (n > kIndexThreshold) {
        header->index = arena.new_index();
        header->index->reserve(n * 2);
        for (std::size_t i = 0; i < n; ++i) header->index->emplace(block[i].key.view(), i);
    }
}

} // namespace detail

} // namespace json
