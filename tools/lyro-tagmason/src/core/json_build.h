// The arena the reader builds a document in, and the steps that build
// borrowed values there. Internal to the JSON modules.
//
// Bounds: the reader refuses text past its input limit (64 MiB for every
// request and file this library reads), and every byte of input yields at
// most 16 bytes of arena (a one-byte element of a list costs a 16-byte value;
// a member costs 32 bytes for at least five bytes of text; text is copied
// once), plus one header per list or object and chunk slack below 2x. So a
// document's arena stays below about 40 times its text.
#pragma once

#include "core/json.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace json::detail {

using KeyIndex = std::unordered_map<std::string_view, std::size_t>;

// Hands out 8-byte aligned room from chunks that only go all at once. Counted:
// the reader holds one reference while it works; each owned block whose
// elements may point into the arena holds one more.
class Arena {
public:
    // `expected` sizes the first chunk (the length of the input text).
    static Arena *create(std::size_t expected);

    void *allocate(std::size_t bytes);
    // Key indexes of large borrowed objects, freed with the arena.
    KeyIndex *new_index();

    // Whether values of the document may have been edited or moved out: until
    // then every element in its blocks is borrowed, so releasing one of its
    // owned blocks (the top-level one, say) frees nothing inside and need not
    // walk it. Lists and objects tell it at every access that could change an
    // element (see kTellsArena); only the first one writes.
    void mark_edited() noexcept { edited_.store(true, std::memory_order_relaxed); }
    bool edited() const noexcept { return edited_.load(std::memory_order_relaxed); }

    void retain() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

private:
    explicit Arena(std::size_t first_chunk) : next_chunk_(first_chunk) {}
    ~Arena();
    void add_chunk(std::size_t at_least);

    struct Chunk {
        unsigned char *bytes;
        std::size_t size;
    };

    std::atomic<std::size_t> refs_{1};
    std::atomic<bool> edited_{false};
    std::vector<Chunk> chunks_;
    std::vector<std::unique_ptr<KeyIndex>> indexes_;
    unsigned char *cursor_ = nullptr;
    unsigned char *end_ = nullptr;
    std::size_t next_chunk_;
};

// The reader's steps. Each builds over a place that holds null (or an empty
// key); the records handed to list and object are copied as they are and must
// be forgotten by the caller, not destroyed.
struct Build {
    static void text(Value &into, Arena &arena, std::string_view text);
    static void key(Key &into, Arena &arena, std::string_view text);
    static void list(Value &into, Arena &arena, const Value *items, std::size_t n);
    static void object(Value &into, Arena &arena, const Member *members, std::size_t n);
#if defined(__SSE2__)
    // Short text taken straight from the 16 bytes of input `v` that hold it
    // from its first byte (see lexer::short_plain_length): no scan or copy of
    // its own. `n` is at most 15 for a key, 14 for a value.
    static void short_key(Key &into, __m128i v, int n) noexcept {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(into.raw_), _mm_and_si128(v, first_bytes(n)));
        into.raw_[15] = static_cast<unsigned char>(Key::kInlineBytes - static_cast<std::size_t>(n));
    }
    static void short_text(Value &into, __m128i v, int n) noexcept {
        alignas(16) char bytes[16];
        _mm_store_si128(reinterpret_cast<__m128i *>(bytes), _mm_and_si128(v, first_bytes(n)));
        new (&into.inline_) Value::InlineText{static_cast<std::uint8_t>(Value::tag_of(Kind::String) | kInlineText),
                                              static_cast<std::uint8_t>(n), {}};
        std::memcpy(into.inline_.bytes, bytes, Value::kInlineBytes);
    }
#endif
    // One of 64 bits picked by the key's text (equal keys pick the same one).
    static unsigned key_bit(const Key &key) noexcept {
        std::uint64_t mixed;
        if (!key.is_block()) {
            std::uint64_t words[2];
            std::memcpy(words, key.raw_, sizeof words); // zero-padded, so equal text gives equal words
            mixed = words[0] ^ (words[1] * 0x9E3779B97F4A7C15ull);
        } else {
            mixed = std::hash<std::string_view>{}(key.view());
        }
        return static_cast<unsigned>((mixed * 0xD6E8FEB86659FD93ull) >> 58);
    }
    // Moves a value within the document being built, borrowed or not.
    static void place(Value &into, Value &from) noexcept { into.take(from); }
    // The finished document: its top-level value gets storage of its own.
    static void adopt(Value &root) {
        if (root.head_.tag & kBorrowed) root.detach();
    }

private:
#if defined(__SSE2__)
    // All ones in the bytes below n, zero from n on (the zero padding).
    static __m128i first_bytes(int n) noexcept {
        return _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(n)),
                              _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    }
#endif
};

} // namespace json::detail
