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

// The sanitizer build keeps nothing: a reused chunk would hide a value left
// pointing into a document that is gone, which the sanitizer must report.
#ifdef LYRO_ASAN
constexpr bool kKeeps = false;
#else
constexpr bool kKeeps = true;
#endif

unsigned char *take(std::size_t bytes) {
    if (kKeeps && bytes >= kPooledFrom) {
        Pool &p = pool();
        std::lock_guard lock(p.mutex);
        for (std::size_t i = p.count; i-- > 0;) {
            if (p.kept[i].bytes != bytes) continue;
            unsigned char *chunk = p.kept[i].chunk;
            for (std::size_t k = i + 1; k < p.count; ++k) p.kept[k - 1] = p.kept[k]; // oldest stay first
            --p.count;
            p.bytes -= bytes;
            return chunk;
        }
    }
    return static_cast<unsigned char *>(::operator new(bytes));
}

void give(unsigned char *chunk, std::size_t bytes) noexcept {
    if (!chunk) return;
    if (kKeeps && bytes >= kPooledFrom && bytes <= kKeptBytes) {
        Pool &p = pool();
        std::lock_guard lock(p.mutex);
        // The oldest go first, so that sizes that do not come again do not
        // hold the room for good.
        std::size_t gone = 0;
        while (gone < p.count && (p.count - gone == p.kept.size() || p.bytes + bytes > kKeptBytes)) {
            ::operator delete(p.kept[gone].chunk);
            p.bytes -= p.kept[gone].bytes;
            ++gone;
        }
        if (gone) {
            for (std::size_t i = gone; i < p.count; ++i) p.kept[i - gone] = p.kept[i];
            p.count -= gone;
        }
        p.kept[p.count++] = Kept{chunk, bytes};
        p.bytes += bytes;
        return;
    }
    ::operator delete(chunk);
}

} // namespace json::detail::chunks
