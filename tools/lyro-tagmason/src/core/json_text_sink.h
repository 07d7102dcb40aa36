// The cursor sinks and token writers that the compact writers share: the
// tree writer and the text rewriter. Internal to the JSON modules.
#pragma once

#include "core/json.h"
#include "core/json_chunks.h"
#include "core/lexer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace json::text {

// The longest text format_double gives: a sign, "0.0000" and 17 digits.
constexpr std::size_t kMaxDoubleChars = 32;

// The escape JSON requires for a byte that plain_run_end stops at: the
// quotation mark, the backslash or a control byte; written into `buf`.
std::string_view escape_of(unsigned char c, char (&buf)[6]);
// Writes the form write_double_to documents at `to` (room for
// kMaxDoubleChars); returns the end.
char *format_double(char *to, double d);

// The writers below put their bytes through a cursor into room made ahead,
// so a token costs one room check and a copy rather than a call per piece.
class Cursor {
public:
    Cursor() = default;
    Cursor(const Cursor &) = delete;
    Cursor &operator=(const Cursor &) = delete;

    // These write into room already made.
    void put(char c) { *p_++ = c; }
    void put(const char *from, std::size_t n) {
        std::memcpy(p_, from, n);
        p_ += n;
    }
    char *&cursor() { return p_; }

protected:
    bool fits(std::size_t n) const { return static_cast<std::size_t>(end_ - p_) >= n; }

    char *p_ = nullptr;
    char *end_ = nullptr;
};

// Appends to a string in place: the string is grown ahead of the cursor (its
// size covers the room, the bytes beyond the cursor are not yet written) and
// cut back to the cursor when the sink goes. For values that callers append
// to text of their own.
class StringSink : public Cursor {
public:
    explicit StringSink(std::string &out) : out_(out) { p_ = end_ = out.data() + out.size(); }
    // Also when a write throws: the string never keeps unwritten room.
    ~StringSink() { out_.resize(used()); }

    // Makes room for n more bytes at the cursor.
    void room(std::size_t n) {
        if (!fits(n)) grow(n);
    }
    // Cuts the string back to the cursor, so it holds exactly what is
    // written; the next room() grows it again (within its capacity, without
    // moving it).
    void flush() {
        out_.resize(used());
        end_ = p_;
    }

private:
    std::size_t used() const { return static_cast<std::size_t>(p_ - out_.data()); }

    void grow(std::size_t n) {
        const std::size_t at = used();
        // The capacity there is first; past it the string doubles as usual.
        const std::size_t size = std::max(at + n, out_.capacity());
        // The bytes past the cursor are written before the sink keeps them.
        // GCC 12 hands the operation the whole new capacity, not `size`: all
        // of it is room, so it is taken as the new size.
        out_.resize_and_overwrite(size, [](char *, std::size_t m) { return m; });
        p_ = out_.data() + at;
        end_ = out_.data() + out_.size();
    }

    std::string &out_;
};

// Writes a whole value into blocks of growing size, then copies them into the
// result, which is allocated once at its exact size. A string doubling as it
// goes would hold up to three times the text while it regrows (the old buffer
// and one twice its size) and keep up to twice the text afterwards; here the
// peak is the text plus the largest block, as each block is released once
// copied.
class BlockSink : public Cursor {
public:
    BlockSink() = default;
    ~BlockSink() {
        for (const Block &b : blocks_) detail::chunks::give(b.data, b.size);
    }

    void room(std::size_t n) {
        if (!fits(n)) grow(n);
    }
    void finish(std::string &out) {
        close_block();
        std::size_t total = 0;
        for (const Block &b : blocks_) total += b.used;
        out.reserve(out.size() + total);
        for (Block &b : blocks_) {
            out.append(reinterpret_cast<const char *>(b.data), b.used);
            detail::chunks::give(b.data, b.size);
            b.data = nullptr;
        }
        blocks_.clear();
    }

private:
    static constexpr std::size_t kFirstBlock = 4096;
    static constexpr std::size_t kLargestBlock = std::size_t{16} << 20;

    struct Block {
        unsigned char *data;
        std::size_t size;
        std::size_t used;
    };

    void close_block() {
        if (!blocks_.empty()) blocks_.back().used = static_cast<std::size_t>(p_ - reinterpret_cast<char *>(blocks_.back().data));
    }

    void grow(std::size_t n) {
        close_block();
        const std::size_t size = std::max(n, next_size_);
        blocks_.reserve(blocks_.size() + 1);
        blocks_.push_back(Block{detail::chunks::take(size), size, 0});
        next_size_ = std::min(next_size_ * 2, kLargestBlock);
        p_ = reinterpret_cast<char *>(blocks_.back().data);
        end_ = p_ + size;
    }

    std::vector<Block> blocks_;
    std::size_t next_size_ = kFirstBlock;
};

template <typename Sink>
void put_literal(Sink &s, std::string_view text) {
    s.room(text.size());
    s.put(text.data(), text.size());
}

template <typename Sink>
void put_string(Sink &s, std::string_view text) {
    const char *p = text.data();
    const char *end = p + text.size();
    // Room for the quotes and the bytes as they are. An escape takes up to six
    // bytes for the one budgeted; room for it is made as it comes.
    s.room(text.size() + 2);
    s.put('"');
    char *o = s.cursor();
    const char *plain_from = p; // the text from here on is copied as it is
    for (;;) {
        // Bytes are copied a word at a time as they are tested (bytes past
        // the first one to escape are written over afterwards); the room
        // left always covers the rest of the text and a quote.
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            const std::uint64_t flags = lexer::plain_flags<false>(w);
            std::memcpy(o, &w, 8);
            if (flags) {
                if constexpr (std::endian::native == std::endian::little) {
                    const auto n = static_cast<std::size_t>(std::countr_zero(flags) >> 3);
                    p += n;
                    o += n;
                }
                break; // the byte loop below stops at it
            }
            p += 8;
            o += 8;
        }
        // A tail shorter than a word is tested and copied whole too: as the
        // last word, overlapping bytes already copied as they are, when a
        // word of such bytes precedes it since the last escape; else, from
        // four bytes on, as two overlapping halves of a word.
        if (const auto left = static_cast<std::size_t>(end - p); left != 0 && left < 8) {
            if (end - plain_from >= 8) {
                std::uint64_t w;
                std::memcpy(&w, end - 8, 8);
                if (!lexer::plain_flags<false>(w)) {
                    std::memcpy(o + left - 8, &w, 8);
                    o += left;
                    p = end;
                }
            } else if (left >= 4) {
                std::uint32_t head, tail;
                std::memcpy(&head, p, 4);
                std::memcpy(&tail, end - 4, 4);
                if (!lexer::plain_flags<false>(head | std::uint64_t{tail} << 32)) {
                    std::memcpy(o, &head, 4);
                    std::memcpy(o + left - 4, &tail, 4);
                    o += left;
                    p = end;
                }
            }
        }
        for (; p < end; ++p, ++o) {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\' || c < 0x20) break;
            *o = *p;
        }
        if (p == end) break;
        s.cursor() = o;
        s.room(static_cast<std::size_t>(end - p) + 6);
        char buf[6];
        const std::string_view escape = escape_of(static_cast<unsigned char>(*p++), buf);
        s.put(escape.data(), escape.size());
        o = s.cursor();
        plain_from = p;
    }
    s.cursor() = o;
    s.put('"');
}

// Text of at most 16 - `offset` bytes that sits inside 16 readable bytes at
// `raw`, from byte `offset` (a key keeps up to 15 bytes so at offset 0, a
// value up to 14 at offset 2): when no byte of it
// needs an escape, tested and copied as one 16-byte piece. False, with
// nothing written, when it needs one.
template <int offset, typename Sink>
bool put_short_string(Sink &s, const unsigned char *raw, std::size_t size) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(raw));
    const unsigned in_text = ((1u << size) - 1) << offset;
    if (lexer::escape_bits(v) & in_text) return false;
    s.room(18); // the quotes and all 16 bytes, of which `size` count
    s.put('"');
    _mm_storeu_si128(reinterpret_cast<__m128i *>(s.cursor()), _mm_srli_si128(v, offset));
    s.cursor() += size;
    s.put('"');
    return true;
#else
    (void)s, (void)raw, (void)size;
    return false;
#endif
}

// A whole value, as the tree writer writes it.
void put_value(StringSink &s, const Value &value);

template <typename Sink, typename Integer>
void put_integer(Sink &s, Integer n) {
    s.room(24);
    s.cursor() = std::to_chars(s.cursor(), s.cursor() + 24, n).ptr;
}

} // namespace json::text
