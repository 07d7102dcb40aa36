// Large scratch chunks for the JSON modules (the arena chunks of read
// documents, the blocks of text being written), kept between documents.
//
// Memory fresh from the system costs a page fault for every 4 KiB the first
// time it is written, and for a large document that costs about as much as
// the reading or writing itself. A program that reads and writes large
// documents one after the other takes the chunks the last one gave back
// instead. At most kKeptBytes are kept for the whole process, the most
// recently given back first; smaller chunks go to and from the allocator as
// they are, and so does every chunk in the sanitizer build (a reused chunk
// would hide a value left pointing into a document that is gone).
#pragma once

#include <cstddef>

namespace json::detail::chunks {

inline constexpr std::size_t kPooledFrom = std::size_t{64} << 10;
inline constexpr std::size_t kKeptBytes = std::size_t{64} << 20;

// A chunk of `bytes` (uninitialised); throws std::bad_alloc.
unsigned char *take(std::size_t bytes);
// Gives back a chunk that take() returned for the same size.
void give(unsigned char *chunk, std::size_t bytes) noexcept;

} // namespace json::detail::chunks
