// The kept chunks (declared in core/json_chunks.h).
#include "core/json_chunks.h"

#include <array>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define LYRO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LYRO_ASAN 1
#endif
#endif
#ifdef LYRO_ASAN
#include <sanitizer/asan_interface.h>
// A kept chunk is poisoned, so that a value left pointing into a document
// that is gone is still caught as a use after free.
#define LYRO_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define LYRO_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define LYRO_POISON(p, n) ((void)(p), (void)(n))
#define LYRO_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace json::detail::chunks {

namespace {

struct Kept {
    unsigned char *chunk = nullptr;
    std::size_t bytes = 0;
};

struct Pool {
    std::mutex mutex;
    std::array<Kept, 32> kept{};
    std::size_t count = 0;
    std::size_t bytes = 0;
};

Pool &pool() {
    static Pool *p = new Pool; // never destroyed: chunks may come back during exit
    return *p;
}

} // namespace

unsigned char *take(std::size_t bytes) {
    if (bytes >= kPooledFrom) {
        Pool &p = pool();
        std::lock_guard lock(p.mutex);
        for (std::size_t i = p.count; i-- > 0;) {
            if (p.kept[i].bytes != bytes) continue;
            unsigned char *chunk = p.kept[i].chunk;
            p.kept[i] = p.kept[--p.count];
            p.bytes -= bytes;
            LYRO_UNPOISON(chunk, bytes);
            return chunk;
        }
    }
    return static_cast<unsigned char *>(::operator new(bytes));
}

void give(unsigned char *chunk, std::size_t bytes) noexcept {
    if (!chunk) return;
    if (bytes >= kPooledFrom) {
        Pool &p = pool();
        std::lock_guard lock(p.mutex);
        if (p.count < p.kept.size() && p.bytes + bytes <= kKeptBytes) {
            LYRO_POISON(chunk, bytes);
            p.kept[p.count++] = Kept{chunk, bytes};
            p.bytes += bytes;
            return;
        }
    }
    ::operator delete(chunk);
}

} // namespace json::detail::chunks
